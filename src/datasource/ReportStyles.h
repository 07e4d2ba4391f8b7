#pragma once

#include <string>
#include <vector>

class GDALDataset;

/// The styles a report GeoPackage carries so that QGIS opens its layers drawn as the map
/// draws the report: house connections by outcome (complete in the first colour of the
/// areas' palette, not complete in red, deleted in grey and switched off), findings by
/// severity in the findings' colour, the supply areas as light polygons, cables as thin
/// grey lines, stations as black squares, changes in the changes' colour. They go into the
/// table "layer_styles" in the form QGIS reads and writes (one QML style per layer, the
/// default style of its layer).

/// The QML style of a layer of the report; "" for a layer without one.
std::string datasourceReport_layerStyle(const std::string& layer);

/// Writes "layer_styles" with the style of each of `layers` that the dataset holds and
/// that has one (its geometry column "geom"). Throws std::runtime_error when it cannot.
void datasourceReport_writeLayerStyles(GDALDataset& dataset,
                                       const std::vector<std::string>& layers);
