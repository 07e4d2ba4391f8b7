/*
 * Keeps the process-wide list of net definitions and the look-ups on it. geoNet_defineNet appends
 * a net and returns its index, and every other function here takes that index to address the net.
 * geoNet_addNetTopoTable then attaches tables to the net, binds each one to the index of its layer
 * in the geo data set, and checks the columns it names. Problems are only written to the debug log
 * under geoNet_moduleName and are never raised. A bad net index makes a call do nothing, or answer
 * -1 or "".
 */
#include "nettopo/GeoNetTopoDef.h"

#include "base/DebugMessages.h"
#include "base/Format.h"
#include "base/Strings.h"

#include <cstddef>

// Indexes handed out by geoNet_defineNet stay valid until geoNet_resetNets empties the list;
// nothing here removes a single net.
std::vector<TGeoNet> geoNets;

void geoNet_resetNets() {
  geoNets.clear();
}

namespace {

/// Net look-ups expect an existing net; an index outside the list finds nothing instead
/// of reading foreign memory.
const TGeoNet* netAt(int netIndex) {
  // The sign is checked before the cast, so a negative index cannot turn into a huge unsigned
  // value that passes the size test.
  if (netIndex < 0 || static_cast<std::size_t>(netIndex) >= geoNets.size()) return nullptr;
  return &geoNets[static_cast<std::size_t>(netIndex)];
}

void reportProblem(const std::string& text) {
  // Reports at level 0 under this module's name; callers carry on after reporting.
  debugMessage(geoNet_moduleName, 0, text);
}

}  // namespace

void geoNet_initNet(TGeoNet& net) {
  // Value-initialising replaces every field, so vectors and counters left from an earlier use are
  // dropped.
  net = TGeoNet{};
}

int geoNet_defineNet(const TGeoSet& /*geoSet*/, const std::string& name,
                     const std::string& nodeTablename, const std::string& nodeNameColname,
                     int coordPrecisionDecimalCounts) {
  TGeoNet net;
  geoNet_initNet(net);
  net.name = name;
  net.nodeTablename = nodeTablename;
  net.nodeNameColname = nodeNameColname;
  // The net type depends on the node table name alone: an empty name gives 1 (nodes where points
  // meet), any other name gives 2; nodeNameColname is not checked.
  net.netType = nodeTablename.empty() ? 1 : 2;
  net.coordPrecisionDecimalCounts = coordPrecisionDecimalCounts;
  geoNets.push_back(std::move(net));
  // The new net is last, so its index is size - 1. A net whose name already exists is still
  // appended, and geoNet_getNetIndex then finds only the first one.
  return static_cast<int>(geoNets.size()) - 1;
}

void geoNet_addNetTopoTable(const TGeoSet& geoSet, int netIndex, const std::string& tableName,
                            const std::string& colNameStartNode, const std::string& colNameEndNode,
                            const std::string& colNameWeight, const std::string& colNameAttr1,
                            const std::string& colNameAttr2, const std::string& colNameAttr3,
                            const std::string& colNameAttr4, const std::string& colNameSubNetId) {
  // For an out-of-range index nothing is added and nothing is reported.
  if (netIndex < 0 || static_cast<std::size_t>(netIndex) >= geoNets.size()) return;
  const int layerIndex = geoData_getLayerIndex(geoSet, tableName, true);
  if (layerIndex < 0) {
    // A table the geo data set lacks is not added, so later look-ups by its name answer -1.
    reportProblem(strings_format("Net-Topotable: tablename \"%s\" not found legend.", tableName));
    return;
  }
  const TLayer& layer = geoSet.aLayers[static_cast<std::size_t>(layerIndex)];

  TNetTopoTable table;
  table.tableName = tableName;
  // The id is the layer index, so it only has meaning for this geo data set.
  table.tableId = layerIndex;
  table.colNameStartNode = colNameStartNode;
  table.colNameEndNode = colNameEndNode;
  table.colNameWeight = colNameWeight;
  table.colNameAttr1 = colNameAttr1;
  table.colNameAttr2 = colNameAttr2;
  table.colNameAttr3 = colNameAttr3;
  table.colNameAttr4 = colNameAttr4;
  table.colNameSubNetId = colNameSubNetId;
  table.graphicType = layer.graphicType;
  geoNets[static_cast<std::size_t>(netIndex)].aNetTopoTables.push_back(std::move(table));

  // The weight column is checked only when a weight column was named and the layer has any columns
  // at all.
  if (!layer.aColumns.empty() && !colNameWeight.empty() &&
      geoData_getColumnIndex(geoSet, layerIndex, colNameWeight) < 0) {
    reportProblem(strings_format("Net-Topotable: column \"%s\" not found in tablename \"%s\".",
                                 colNameWeight, tableName));
  }
  // Each attribute and sub-net column is compared with the first entry of this table name in the
  // net; empty names are skipped in that check.
  for (const std::string* column :
       {&colNameAttr1, &colNameAttr2, &colNameAttr3, &colNameAttr4, &colNameSubNetId}) {
    geoNet_checkTopoTableColumn(geoSet, netIndex, tableName, "Net-Topotable", *column);
  }
}

int geoNet_getNetIndex(const std::string& name) {
  for (std::size_t i = 0; i < geoNets.size(); ++i) {
    // The first match wins, and names are compared without regard to case.
    if (strings_sameText(geoNets[i].name, name)) return static_cast<int>(i);
  }
  return -1;
}

int geoNet_getTopoTableIndex(int netIndex, const std::string& tableName) {
  const TGeoNet* net = netAt(netIndex);
  if (net == nullptr) return -1;
  for (std::size_t i = 0; i < net->aNetTopoTables.size(); ++i) {
    if (strings_sameText(net->aNetTopoTables[i].tableName, tableName)) return static_cast<int>(i);
  }
  return -1;
}

int geoNet_getTableId(int netIndex, const std::string& tableName) {
  // A position of 0 or more means the net index was in range, so geoNets can be indexed directly.
  const int position = geoNet_getTopoTableIndex(netIndex, tableName);
  if (position < 0) return -1;
  return geoNets[static_cast<std::size_t>(netIndex)]
      .aNetTopoTables[static_cast<std::size_t>(position)]
      .tableId;
}

std::string geoNet_getTableName(int netIndex, int tableId) {
  const TGeoNet* net = netAt(netIndex);
  if (net == nullptr) return "";
  for (const TNetTopoTable& table : net->aNetTopoTables) {
    // Several entries can share a tableId when a table was added twice; the first one found is
    // returned.
    if (table.tableId == tableId) return table.tableName;
  }
  return "";
}

void geoNet_checkTopoTableColumn(const TGeoSet& geoSet, int netIndex, const std::string& tableName,
                                 const std::string& caller, const std::string& colName) {
  if (colName.empty()) return;
  // A table the geo data set lacks is not reported here; geoNet_addNetTopoTable reports that case
  // itself.
  if (geoData_getLayerIndex(geoSet, tableName, true) < 0) return;
  const int position = geoNet_getTopoTableIndex(netIndex, tableName);
  if (position < 0) return;
  const TNetTopoTable& table = geoNets[static_cast<std::size_t>(netIndex)]
                                   .aNetTopoTables[static_cast<std::size_t>(position)];
  for (const std::string* defined : {&table.colNameAttr1, &table.colNameAttr2, &table.colNameAttr3,
                                     &table.colNameAttr4, &table.colNameSubNetId}) {
    // One match is enough. The start node, end node and weight columns are not in the list, so
    // naming one of them here gets reported.
    if (strings_sameText(*defined, colName)) return;
  }
  reportProblem(
      strings_format("%s: column \"%s\" in tablename \"%s\" not defined in net table definition.",
                     caller, colName, tableName));
}
