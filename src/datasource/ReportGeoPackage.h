#pragma once

#include "report/NetReport.h"

#include <stdexcept>
#include <string>

/// Writes an outcome report as a GeoPackage through GDAL, with the layers
///   house_connections (points), cables (lines), stations (points),
///   supply_areas (polygons, one per transformer station that supplies anything: a
///   concave hull of its house connections and cable points, buffered by
///   datasourceReport_areaBuffer metres, through GEOS) and findings (points),
/// each in the report's spatial reference. The fields are listed in docs/report.md. The
/// large layers (house connections, cables) carry no spatial index.

/// Raised when the report cannot be written; the target is then left as it was.
class EReportWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Metres by which a supply area reaches beyond the middle of the outermost 10 m cell
/// that holds a house connection or a cable point (an area's points are thinned to one
/// per cell), so that every one lies inside.
inline constexpr double datasourceReport_areaBuffer = 8.0;

/// Writes the report to `path` (which must end in ".gpkg") through a temporary file in
/// the same folder that replaces the target only when complete. Throws EReportWriteError;
/// then no temporary file remains and the target is unchanged.
void datasourceReport_writeGeoPackage(const std::string& path, const TNetReport& report);
