#pragma once

#include <string>

/// Writes, with GDAL, a small file geodatabase at `path`: "ele_kabel" (cables with a
/// straight-and-arc curve, a full circle, a two-part line and one without shape; a
/// coded domain "KabelTyp" on "typ"), "ele_station" (one point at 10 E 50 N, WGS 84),
/// "gn_lookup" with one German row for ele_kabel.spannung and its table "lk_spannung".
/// Reports failures through GoogleTest.
void networkGdb_write(const std::string& path);
