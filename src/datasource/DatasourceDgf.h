#pragma once

#include "geodata/GeoData.h"

#include <functional>
#include <limits>
#include <string>
#include <vector>

/// The DGF dump: the system's own line-oriented text format for a geo data set. Per
/// layer a block of records (table, properties, geometry type, columns) followed by one
/// data record per element with its attribute values and its points; each block ends
/// with an empty line. Lines end with CR LF; text is UTF-8. Property values and element
/// values are written with numeric character references for the characters
/// & # ; , " ' < > = $ | and for codes below 32 or above 254, so a value never holds a
/// raw line break, semicolon or double quote. Only writing is part of this system.
///
/// Layer properties that steer the coordinates (names ignoring case):
/// "coordtransformationscale" (0 or no number: 1), "coordtransformationoffsetx",
/// "coordtransformationoffsety" (no number: 0) and "coordexportprecision" (decimals
/// 0..10; the value "0" writes whole numbers as IPOINT/IARCPT). Without a precision a
/// layer writes the shortest number form, or 8 decimals when it looks geographic.

/// Receives one record line (without line end).
using dgfLineWriter = std::function<void(const std::string& line)>;

/// A bound that switches the extent filter off (all four must be numbers to filter).
inline constexpr double datasourceDgf_noBound = std::numeric_limits<double>::quiet_NaN();

/// Writes every layer that is neither protected nor a query layer (with `onlyDisplayed`
/// only displayed ones) with all its elements to `fileName`. A target that is not an
/// absolute path on a local file system is built in the private temporary folder and
/// copied over. Any failure is shown as "Datei \"<name>\" kann nicht gespeichert werden."
/// (text 503) through debug_errorMessage; nothing is raised. The layers' property lists
/// receive the entry "lastsavetimestamp".
void datasourceDgf_exportAll(TGeoSet& geoSet, const std::string& fileName, bool onlyDisplayed,
                             double xl, double yl, double xh, double yh);
/// The same as datasourceDgf_exportAll, but only elements whose isSelected is set.
void datasourceDgf_exportSelected(TGeoSet& geoSet, const std::string& fileName, bool onlyDisplayed,
                                  double xl, double yl, double xh, double yh);

/// Per layer of the geo set (by layer index) whether it counts as geographic
/// (geoData_isGeographicLayer): computed once for a series of dumps of layers whose
/// geometry, deleted flags and transformation do not change between the dumps.
std::vector<bool> datasourceDgf_geographicLayers(const TGeoSet& geoSet);

/// The same file as datasourceDgf_exportSelected, for a caller that knows the selection:
/// `selectedElements[l]` lists, in ascending order, element indexes of layer l among which
/// are all its selected elements (a layer beyond the list has none), and
/// `geographicLayers` holds the verdicts of datasourceDgf_geographicLayers for the layers
/// as they are now. A dump then costs the layer headers and the listed elements instead
/// of a walk over every element. Listed elements that are not selected, or that the
/// export would skip for other reasons, are not written.
void datasourceDgf_exportListedSelection(TGeoSet& geoSet, const std::string& fileName,
                                         bool onlyDisplayed, double xl, double yl, double xh,
                                         double yh,
                                         const std::vector<std::vector<int>>& selectedElements,
                                         const std::vector<bool>& geographicLayers);

/// Writes the block of one layer (without the trailing empty line) through `writeLine`,
/// one call per record, and returns the number of elements written. The bounds
/// (minimum x, minimum y, maximum x, maximum y) filter the elements by extent and cut
/// their points when none of them is NaN. The process decimal separator is "." while the
/// block is written and is restored afterwards, also when `writeLine` throws.
int datasourceDgf_writeLayer(TGeoSet& geoSet, int layerIndex, const dgfLineWriter& writeLine,
                             bool onlySelected, double xl, double yl, double xh, double yh);

/// The part of the geometry inside the rectangle, as points with the same fields: line
/// mode cuts every part into the pieces inside; polygon mode cuts every ring to the
/// rectangle. Points on the cut are inserted; parts are numbered 0, 1, ... again. A part
/// that lies inside as a whole is kept as it is (arc points included); cut parts are made
/// of straight pieces. A geometry entirely outside gives an empty list.
std::vector<TPnt> geoFunc_clipPointsToRect(const std::vector<TPnt>& points, bool isPolygon,
                                           double xl, double yl, double xh, double yh);
