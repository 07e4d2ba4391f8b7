#pragma once

#include "base/Strings.h"
#include "geodata/GeoData.h"
#include "nettopo/GeoNetTopoTrace.h"

#include <string>

/// Helpers shared by the substation and low-voltage stages. All of them work on
/// mainGeoSet and on the one net "Ele" at geoNets[0].

/// The first layer whose table name is `tableName` (ignoring case), or -1.
int legExport_layerIndex(const std::string& tableName);
/// The layer at a valid index of mainGeoSet.
TLayer& legExport_layer(int layerIndex);

/// Empties geoNets and defines the net "Ele" without node table, coordinates compared
/// with 3 decimals; returns its index (0).
int legExport_defineEleNet();
/// Adds a table to the net "Ele" with no node, weight or sub-net columns and `colNameAttr1`
/// as its first attribute column. A table without layer is left out by the net itself.
void legExport_addEleNetTable(const std::string& tableName, const std::string& colNameAttr1);
/// A filter of the trace algorithm on the net "Ele": elements of `tableName` whose
/// `colName` equals `colValue` stop the trace.
TTraceFilter legExport_eleFilter(const std::string& tableName, const std::string& colName,
                                 const std::string& colValue);

/// Traces the net "Ele" from the selected elements with the first trace algorithm and
/// selects every reached element, stop elements included.
void legExport_traceSelection();

/// Selects exactly element `elementIndex` of layer `layerIndex` (every other selection
/// cleared) and traces from it.
void legExport_traceFromElement(int layerIndex, int elementIndex);

/// The base name of the debug dumps: logFilename cut before its last ".".
std::string legExport_dumpBase();
/// In debug mode, writes all layers of mainGeoSet as a DGF dump to dump base + suffix.
void legExport_dumpAllLayers(const std::string& suffix);
/// In debug mode, writes the selected elements of mainGeoSet to dump base + suffix.
void legExport_dumpSelection(const std::string& suffix);

/// The part after the first "=" of the first line whose part before it equals `key`
/// ignoring case; "" when no line does.
std::string legExport_lookupValue(const TStringList& lines, const std::string& key);
