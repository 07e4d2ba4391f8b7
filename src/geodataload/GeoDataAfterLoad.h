#pragma once

#include "geodata/GeoData.h"

#include <string>
#include <string_view>

/// Processing that ends a table load: recognises CAD columns, computes each element's
/// derived values (labels, extent, category index, time range), applies the deletion
/// marks stored in the data ("lasteditstate" 4) and marks the data as not modified.
///
/// Element ranges: a first index below 0 means 0, a last index below 0 (or beyond the
/// used slots) means elementCount - 1.

/// Runs every step on the elements first..last of the layer (-1, -1 for all). Afterwards
/// the layer's isDataProcessed is true and isDataUnsaved false, and every element of
/// the range is enabled and not modified.
void geoData_processDataAfterLoad(TGeoSet& geoSet, int layerIndex, int firstElementIndex,
                                  int lastElementIndex);

/// Recognises the column sets of CAD blocks, CAD lines/areas (with dimensions) and CAD
/// texts and fills the layer's CAD and label settings; may turn graphicType 1 into 4
/// and 2 into 5 and append the columns "cadfontstyle" and "cadTextBorder".
void geoData_detectCadColumns(TGeoSet& geoSet, int layerIndex);

/// Labels, extents, category index and time range of the elements first..last.
void geoData_updateElemDerivedValues(TGeoSet& geoSet, int layerIndex, int firstElementIndex,
                                     int lastElementIndex);

/// Resolves the label and point column indexes from their names and computes the
/// label fields of the elements first..last: from the label text column, or from the
/// layer's labelFormatString (evaluated as a label-string row, character references
/// decoded); empty labels when the layer has no label source. A CAD layer with a
/// "caddraworder" column gets its drawing order rebuilt.
void geoData_resolveLabelColumns(TGeoSet& geoSet, int layerIndex, int firstElementIndex,
                                 int lastElementIndex);

/// Sets xl, yl, xh, yh of the elements first..last to the bounding box of their points
/// (points with a NaN coordinate skipped); the empty extent for elements without points.
void geoData_updateElemExtents(TGeoSet& geoSet, int layerIndex, int firstElementIndex,
                               int lastElementIndex);

/// categoryDrawIndex of the elements first..last from categoryColName1/2 and
/// categoryStrings.
void geoData_updateElemCategories(TGeoSet& geoSet, int layerIndex, int firstElementIndex,
                                  int lastElementIndex);

/// timebasedStart/timebasedEnd of the elements first..last from the columns
/// "timebased_start" and "timebased_end"; NaN when not set or below 0.000001.
void geoData_updateElemTimeRange(TGeoSet& geoSet, int layerIndex, int firstElementIndex,
                                 int lastElementIndex);

/// aElementDrawOrderIndexies := the valid elements that have points, ordered by the
/// integer value of column `colIndex` (shifted so that negative values sort first),
/// then by element index.
void geoData_buildDrawOrder(TGeoSet& geoSet, int layerIndex, int colIndex);

/// Decodes the character references of a computed label: "&#" decimal digits ";" (a
/// Unicode code point), "&gt;" to ">", "&lt;" and "&st;" to "<", "&quot;" to "'".
/// Malformed references stay as they are.
std::string geoData_decodeLabelCharRefs(std::string_view text);
