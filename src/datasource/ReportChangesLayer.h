#pragma once

#include "report/LegLine.h"
#include "report/NetReport.h"

#include <array>
#include <string>

class GDALDataset;
class OGRSpatialReference;

/// The layer "changes" of the report GeoPackage, written only when the run compared its
/// LEG content with a previous LEG file (TNetReport::hasComparison): one point per house
/// connection whose LEG line was added, removed or changed, with its key, the kind of
/// change, the LEG columns that changed and the values before and after (docs/changes.md).
/// A removed house connection, and one without a position a map holds, has no geometry.
/// Throws std::runtime_error when the layer cannot be written.
void datasourceReport_writeChanges(GDALDataset& dataset, const OGRSpatialReference* reference,
                                   const TNetReport& report);

/// The names of the fields that hold the ten LEG values of one side of a change, after
/// the prefix "old_" or "new_": the house_connections layer's names of the first nine and
/// "service_provider" for the tenth.
std::array<std::string, legLine_valueCount> datasourceReport_changeValueFields();
