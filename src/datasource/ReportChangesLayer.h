#pragma once

#include "report/NetReport.h"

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
