#include "nettopo/GeoNetTraceBatch.h"

#include "base/DebugMessages.h"
#include "base/Format.h"
#include "base/WindowsFunc.h"
#include "nettopo/GeoNetTopoBuild.h"
#include "nettopo/GeoNetTraceSteps.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace {

bool gReferenceMode = false;

constexpr int kAttrFields = 4;
/// Pool id of the empty text: the attribute value of a column that is not named and of
/// an element without a value record.
constexpr int kEmptyValueId = 0;
/// A wanted value that no element has.
constexpr int kNoValueId = -1;

std::size_t at(int index) {
  return static_cast<std::size_t>(index);
}

const std::string& attrField(const TNetElemValue& value, int field) {
  switch (field) {
    case 0:
      return value.attr1;
    case 1:
      return value.attr2;
    case 2:
      return value.attr3;
    default:
      return value.attr4;
  }
}

const std::string& attrColumnName(const TNetTopoTable& table, int field) {
  switch (field) {
    case 0:
      return table.colNameAttr1;
    case 1:
      return table.colNameAttr2;
    case 2:
      return table.colNameAttr3;
    default:
      return table.colNameAttr4;
  }
}

bool sameTopoTable(const TNetTopoTable& a, const TNetTopoTable& b) {
  return a.tableName == b.tableName && a.whereClause == b.whereClause && a.tableId == b.tableId &&
         a.colNameStartNode == b.colNameStartNode && a.colNameEndNode == b.colNameEndNode &&
         a.colNameWeight == b.colNameWeight && a.colNameAttr1 == b.colNameAttr1 &&
         a.colNameAttr2 == b.colNameAttr2 && a.colNameAttr3 == b.colNameAttr3 &&
         a.colNameAttr4 == b.colNameAttr4 && a.colNameSubNetId == b.colNameSubNetId &&
         a.graphicType == b.graphicType;
}

bool sameAlgorithm(const TTraceAlogorithm& a, const TTraceAlogorithm& b) {
  auto sameFilter = [](const TTraceFilter& x, const TTraceFilter& y) {
    return x.tableId == y.tableId && x.colName == y.colName && x.colValue == y.colValue &&
           x.colName2 == y.colName2 && x.colValue2 == y.colValue2 && x.filterType == y.filterType;
  };
  auto sameStartClass = [](const TTraceStartElems& x, const TTraceStartElems& y) {
    return x.tableId == y.tableId && x.colName == y.colName && x.colValue == y.colValue;
  };
  auto sameDirection = [](const TEdgeDirection& x, const TEdgeDirection& y) {
    return x.tableId == y.tableId && x.dirColName == y.dirColName && x.dirColValue == y.dirColValue;
  };
  return a.netName == b.netName && a.name == b.name && a.traceType == b.traceType &&
         a.maxTraceLen == b.maxTraceLen && a.maxWheight == b.maxWheight &&
         std::equal(a.aTraceFilters.begin(), a.aTraceFilters.end(), b.aTraceFilters.begin(),
                    b.aTraceFilters.end(), sameFilter) &&
         std::equal(a.aTraceStartElems.begin(), a.aTraceStartElems.end(),
                    b.aTraceStartElems.begin(), b.aTraceStartElems.end(), sameStartClass) &&
         std::equal(a.aEdgeDirections.begin(), a.aEdgeDirections.end(), b.aEdgeDirections.begin(),
                    b.aEdgeDirections.end(), sameDirection);
}

bool byElement(const TTraceStartObject& a, const TTraceStartObject& b) {
  return a.tableId != b.tableId ? a.tableId < b.tableId : a.elementId < b.elementId;
}

bool sameElement(const TTraceStartObject& a, const TTraceStartObject& b) {
  return a.tableId == b.tableId && a.elementId == b.elementId;
}

/// What a build depended on in one layer: when any of it differs, the build is stale.
struct LayerShape {
  int layerIndex = -1;
  int elementCount = 0;
  std::size_t elementSlots = 0;
  std::size_t pointSlots = 0;
  std::size_t columnCount = 0;
  const TElement* elements = nullptr;
  const TPnt* points = nullptr;

  static LayerShape of(const TGeoSet& geoSet, int layerIndex) {
    const TLayer& layer = geoSet.aLayers[at(layerIndex)];
    return {layerIndex,           layer.elementCount,    layer.aElements.size(),
            layer.aPoints.size(), layer.aColumns.size(), layer.aElements.data(),
            layer.aPoints.data()};
  }
  bool operator==(const LayerShape&) const = default;
};

/// What finding a layer by name looks at.
struct LayerNames {
  bool isQueryLayer = false;
  std::string tableName;
  std::string layerName;
};

/// One table (layer) of the net with what the walk needs of its elements.
struct TableSlot {
  int tableId = -1;
  int elementCount = 0;
  /// Attribute column names of the net's first table entry with this table id, which
  /// decide what a column name reads (as in geoNet_getElemAttr).
  std::array<std::string, kAttrFields> attrNames;
  /// The number of the slot's first element among the elements of all slots.
  int base = 0;
  /// Pool ids of the attribute values, for the fields the table names; empty otherwise.
  std::array<std::vector<int>, kAttrFields> attrIds;
};

/// One connection of the build, in node order; the neighbour search reads the
/// connections of a node one after another, so what it needs of each lies together.
struct BatchConnection {
  int element = 0;  ///< the element's number among the elements of all slots
  int run = 0;      ///< its node's run of connections
  int slot = 0;
  char vertexType = geoNet_vertexInner;
  char ownType = geoNet_vertexInner;  ///< vertex type of the element's last connection there
};

/// The connections at one node, a run of aConnections with one nodeId.
struct NodeRun {
  int first = 0;
  int end = 0;
  int nodeId = 0;
  bool isCrossingOnly = false;  ///< two or more inner points and no end: not passable
};

struct FilterPlan {
  int tableId = -1;
  int slot = -1;
  int field1 = -1;
  int field2 = -1;
  int want1 = kNoValueId;
  int want2 = kNoValueId;
};

struct EdgePlan {
  bool isSet = false;
  int field = -1;
  int want = kNoValueId;
};

/// What one walk writes besides its trace elements: the serials of the last trace that
/// reached each element and of the last search that found it, and the buffers of the
/// neighbour search. The batch has one for the traces of its thread; a walk on another
/// thread at the same time has one of its own.
struct WalkState {
  /// Per element of all slots (number slot base + element index).
  std::vector<std::uint32_t> visitedSerials;
  std::vector<std::uint32_t> foundSerials;
  std::uint32_t traceSerial = 0;
  std::uint32_t searchSerial = 0;
  std::vector<TSearchResult> searchResult;
  std::vector<TTraceNeighbour> neighbours;

  void size(std::size_t total) {
    geoData_reserveLarge(visitedSerials, total);
    visitedSerials.assign(total, 0);
    geoData_reserveLarge(foundSerials, total);
    foundSerials.assign(total, 0);
    traceSerial = 0;
    searchSerial = 0;
  }
};

}  // namespace

struct TNetTraceBatch::Impl {
  Impl(TGeoSet& set, int net, bool referenceMode)
      : geoSet(set), netIndex(net), isReferenceMode(referenceMode) {}

  TGeoSet& geoSet;
  const int netIndex;
  const bool isReferenceMode;
  int buildCount = 0;
  bool needsBuild = true;
  bool usesLiteralWalk = false;
  bool hasNetArrays = false;  ///< the net holds the build of geoNet_rebuildNet
  bool knowsSelection = false;
  /// Every element selected since the last reset, when knowsSelection.
  std::vector<TTraceStartObject> selectedSinceReset;

  // What the build depended on.
  std::vector<TNetTopoTable> builtTables;
  int builtNetType = 0;
  int builtDecimals = 0;
  std::string builtNodeTablename;
  std::string builtNodeNameColname;
  int builtNodeLayer = -1;
  std::size_t builtLayerCount = 0;
  /// Updated when columns the net does not read were appended, so that they are looked
  /// at once.
  mutable std::vector<LayerShape> builtShapes;
  std::vector<LayerNames> builtNames;

  // The build.
  std::vector<int> slotOfLayer;
  std::vector<TableSlot> slots;
  std::vector<BatchConnection> batchConnections;
  /// Per element of all slots (number slot base + element index): its connections are
  /// elemConnections[connBegin[g] .. connBegin[g + 1]), in the order of the connection
  /// index; its trace weight and length.
  std::size_t elementTotal = 0;
  std::vector<int> connBegin;
  std::vector<int> elemConnections;
  std::vector<double> traceWeights;
  std::vector<double> elemLengths;
  std::vector<NodeRun> runs;
  std::vector<std::string> valuePool;  ///< attribute values; id 0 is ""
  std::unordered_map<std::string, int> valueIds;

  // The algorithm of the last trace, resolved against the build.
  bool hasPlan = false;
  TTraceAlogorithm planned;
  std::vector<FilterPlan> filterPlans;
  std::vector<EdgePlan> edgePlans;  ///< per slot
  /// False for a flood without edge directions: then no way is closed at a node.
  bool hasDirectionRules = false;

  /// The walk state of the traces on the batch's own thread.
  WalkState walkState;
  /// The walk state of the second thread of reachOfEach, kept for the next call.
  WalkState besideState;

  bool hasNet() const { return netIndex >= 0 && at(netIndex) < geoNets.size(); }
  TGeoNet& net() const { return geoNets[at(netIndex)]; }

  // ---- Build ----

  int nodeLayer() const {
    return net().netType == 2 ? geoData_getLayerIndex(geoSet, net().nodeTablename, true) : -1;
  }

  void rememberBuild() {
    const TGeoNet& n = net();
    builtTables = n.aNetTopoTables;
    builtNetType = n.netType;
    builtDecimals = n.coordPrecisionDecimalCounts;
    builtNodeTablename = n.nodeTablename;
    builtNodeNameColname = n.nodeNameColname;
    builtNodeLayer = nodeLayer();
    builtLayerCount = geoSet.aLayers.size();
    // Every layer, not only the net's: the remembered selection names elements of any
    // layer, and a layer that moved or shrank would make those names wrong.
    builtShapes.clear();
    builtNames.clear();
    for (std::size_t l = 0; l < geoSet.aLayers.size(); ++l) {
      const TLayer& layer = geoSet.aLayers[l];
      builtShapes.push_back(LayerShape::of(geoSet, static_cast<int>(l)));
      builtNames.push_back({layer.isQueryLayer, layer.tableName, layer.layerName});
    }
  }

  /// True while the geo set and the net still look as they did at the build.
  bool isCurrent() const {
    if (needsBuild || !hasNet()) return false;
    const TGeoNet& n = net();
    if (n.netType != builtNetType || n.coordPrecisionDecimalCounts != builtDecimals ||
        n.nodeTablename != builtNodeTablename || n.nodeNameColname != builtNodeNameColname ||
        !std::equal(n.aNetTopoTables.begin(), n.aNetTopoTables.end(), builtTables.begin(),
                    builtTables.end(), sameTopoTable) ||
        geoSet.aLayers.size() != builtLayerCount) {
      return false;
    }
    // Layers are found by their names: with every name as it was, every table and the
    // node table still find the layers they found at the build.
    if (!layerNamesAsBuilt()) {
      for (const TNetTopoTable& table : builtTables) {
        if (geoData_getLayerIndex(geoSet, table.tableName, true) != table.tableId) return false;
      }
      if (nodeLayer() != builtNodeLayer) return false;
    }
    for (LayerShape& shape : builtShapes) {
      const LayerShape now = LayerShape::of(geoSet, shape.layerIndex);
      if (now == shape) continue;
      if (!onlyUnreadColumnsAppended(shape, now)) return false;
      shape.columnCount = now.columnCount;  // the appended columns were looked at
    }
    return true;
  }

  bool layerNamesAsBuilt() const {
    for (std::size_t l = 0; l < builtNames.size(); ++l) {
      const TLayer& layer = geoSet.aLayers[l];
      const LayerNames& names = builtNames[l];
      if (layer.isQueryLayer != names.isQueryLayer || layer.tableName != names.tableName ||
          layer.layerName != names.layerName) {
        return false;
      }
    }
    return true;
  }

  /// Columns appended to a layer leave the build as it was unless the net reads one of
  /// them (a node, weight, attribute or sub-net column of the layer's tables, of which a
  /// column missing at the build read ""). The passes add their result columns so.
  bool onlyUnreadColumnsAppended(const LayerShape& built, const LayerShape& now) const {
    LayerShape sameColumns = now;
    sameColumns.columnCount = built.columnCount;
    if (!(sameColumns == built) || now.columnCount < built.columnCount) return false;
    if (built.layerIndex == builtNodeLayer) return false;
    const TLayer& layer = geoSet.aLayers[at(built.layerIndex)];
    for (std::size_t c = built.columnCount; c < now.columnCount; ++c) {
      if (netReadsColumn(built.layerIndex, layer.aColumns[c].name)) return false;
    }
    return true;
  }

  bool netReadsColumn(int layerIndex, const std::string& colName) const {
    for (const TNetTopoTable& table : builtTables) {
      if (table.tableId != layerIndex) continue;
      for (const std::string* read :
           {&table.colNameStartNode, &table.colNameEndNode, &table.colNameWeight,
            &table.colNameAttr1, &table.colNameAttr2, &table.colNameAttr3, &table.colNameAttr4,
            &table.colNameSubNetId}) {
        if (!read->empty() && strings_sameText(*read, colName)) return true;
      }
    }
    return false;
  }

  void clearBuild() {
    slotOfLayer.clear();
    slots.clear();
    batchConnections.clear();
    connBegin.clear();
    elemConnections.clear();
    traceWeights.clear();
    elemLengths.clear();
    elementTotal = 0;
    walkState = WalkState{};
    besideState = WalkState{};
    runs.clear();
    valuePool.clear();
    valueIds.clear();
    hasPlan = false;
    usesLiteralWalk = false;
    hasNetArrays = false;
  }

  /// Builds the net as every trace does, straight into the arrays of the walk. The net
  /// itself is left without a build (the trace's first step resets it anyway); only the
  /// literal walk asks for it (netArrays).
  void build() {
    clearBuild();
    needsBuild = false;
    knowsSelection = false;
    if (!hasNet()) return;
    TGeoNet& n = net();
    geoNet_refreshTableIds(geoSet, n);
    geoNet_clearBuild(n);
    ++buildCount;
    rememberBuild();
    if (!createSlots()) {
      // A table in the net twice gives its elements two value records, of which the
      // binary search of the element values picks one. Such nets take the literal walk,
      // on the net built as every trace builds it.
      clearBuild();
      usesLiteralWalk = true;
      netArrays();
      return;
    }
    internValue("");
    // The element values read nothing the connections are made of, and the connections
    // nothing of them: a second thread makes the values meanwhile. Its future hands back
    // what it threw, and waits for it on every way out of the block.
    bool hasConnections = false;
    {
      std::future<void> values =
          std::async(std::launch::async, [this, &n] { createElementValues(n); });
      int nodeCount = 0;
      hasConnections = createConnections(geoNet_buildConnections(geoSet, n, nodeCount));
      values.get();
    }
    if (!hasConnections) {
      clearBuild();
      usesLiteralWalk = true;
      netArrays();
    }
  }

  /// The net built as geoNet_trace builds it, for the literal walk; built once per build
  /// of the batch.
  TGeoNet& netArrays() {
    TGeoNet& n = net();
    if (!hasNetArrays) {
      geoNet_rebuildNet(geoSet, n);
      hasNetArrays = true;
    }
    return n;
  }

  /// One slot per table of the net; false when a table is in the net twice.
  bool createSlots() {
    slotOfLayer.assign(geoSet.aLayers.size(), -1);
    for (const TNetTopoTable& table : net().aNetTopoTables) {
      const int tableId = table.tableId;
      if (tableId < 0 || at(tableId) >= geoSet.aLayers.size()) continue;
      if (slotOfLayer[at(tableId)] >= 0) return false;
      slotOfLayer[at(tableId)] = static_cast<int>(slots.size());
      TableSlot slot;
      slot.tableId = tableId;
      slot.elementCount = std::max(geoSet.aLayers[at(tableId)].elementCount, 0);
      for (int field = 0; field < kAttrFields; ++field) {
        slot.attrNames[at(field)] = attrColumnName(table, field);
      }
      slot.base = slots.empty() ? 0 : slots.back().base + slots.back().elementCount;
      slots.push_back(std::move(slot));
    }
    elementTotal = slots.empty() ? 0 : at(slots.back().base + slots.back().elementCount);
    walkState.size(elementTotal);
    return true;
  }

  /// The element's number among the elements of all slots.
  int globalOf(int slot, int elementId) const { return slots[at(slot)].base + elementId; }

  int slotOf(int tableId) const {
    if (tableId < 0 || at(tableId) >= slotOfLayer.size()) return -1;
    return slotOfLayer[at(tableId)];
  }

  bool hasElement(int slot, int elementId) const {
    return slot >= 0 && elementId >= 0 && elementId < slots[at(slot)].elementCount;
  }

  /// Copies the connections, groups them per node and, per element, lists them in the
  /// order of the connection index, which is the order the neighbour search visits them.
  /// The connections of the build go (their memory with them) once the index is made.
  bool createConnections(std::vector<TNetElemConnection> built) {
    const int count = static_cast<int>(built.size());
    geoData_reserveLarge(batchConnections, at(count));
    batchConnections.resize(at(count));
    for (int c = 0; c < count; ++c) {
      const TNetElemConnection& connection = built[at(c)];
      const int slot = slotOf(connection.tableId);
      if (!hasElement(slot, connection.elementId)) return false;
      BatchConnection& record = batchConnections[at(c)];
      record.element = globalOf(slot, connection.elementId);
      record.slot = slot;
      record.vertexType = connection.vertexType;
    }
    createNodeRuns(built);
    findOwnTypes();
    if (std::optional<std::vector<std::uint32_t>> keyBase = compactKeyBases()) {
      std::vector<TNetElemConnection>().swap(built);
      std::vector<TNetCompactSortEntry> index = compactConnectionIndex(*keyBase);
      groupConnectionsByElement(index, [](const TNetCompactSortEntry& e) { return e.index; });
    } else {
      std::vector<TConnectionElemIndex> index =
          geoNet_connectionIndexOf(built, static_cast<int>(built.size()));
      std::vector<TNetElemConnection>().swap(built);
      groupConnectionsByElement(index,
                                [](const TConnectionElemIndex& e) { return e.connectionIndex; });
    }
    return true;
  }

  /// Per slot the first whole-number key of its elements: slots in the order of their
  /// table ids, the elements of each in element order, so that the key of an element
  /// (key base of its slot + element index) orders as its key geoNet_elemValueKey(tableId,
  /// elementId) does; none when the keys would not fit in 32 bits or a table id is too
  /// large for that key to be exact.
  std::optional<std::vector<std::uint32_t>> compactKeyBases() const {
    if (elementTotal > UINT32_MAX) return std::nullopt;
    std::vector<int> byTable(slots.size());
    for (std::size_t s = 0; s < slots.size(); ++s) {
      if (slots[s].tableId >= (1 << 20)) return std::nullopt;
      byTable[s] = static_cast<int>(s);
    }
    std::sort(byTable.begin(), byTable.end(),
              [&](int a, int b) { return slots[at(a)].tableId < slots[at(b)].tableId; });
    std::vector<std::uint32_t> keyBase(slots.size());
    std::uint32_t next = 0;
    for (const int s : byTable) {
      keyBase[at(s)] = next;
      next += static_cast<std::uint32_t>(slots[at(s)].elementCount);
    }
    return keyBase;
  }

  /// The connection index as geoNet_connectionIndexOf makes and sorts it (the same
  /// order of connections), on compact entries of the connections' element keys.
  std::vector<TNetCompactSortEntry> compactConnectionIndex(
      const std::vector<std::uint32_t>& keyBase) const {
    std::vector<TNetCompactSortEntry> index;
    geoData_reserveLarge(index, batchConnections.size());
    index.resize(batchConnections.size());
    for (std::size_t c = 0; c < batchConnections.size(); ++c) {
      const BatchConnection& connection = batchConnections[c];
      const int slot = connection.slot;
      const auto elementId = static_cast<std::uint32_t>(connection.element - slots[at(slot)].base);
      index[c] = {keyBase[at(slot)] + elementId, static_cast<std::uint32_t>(c)};
    }
    geoNet_sortCompact(index);
    return index;
  }

  void createNodeRuns(const std::vector<TNetElemConnection>& built) {
    const int count = static_cast<int>(built.size());
    for (int c = 0; c < count; ++c) {
      const int nodeId = built[at(c)].nodeId;
      if (runs.empty() || runs.back().nodeId != nodeId || runs.back().end != c) {
        runs.push_back({c, c, nodeId, false});
      }
      runs.back().end = c + 1;
      batchConnections[at(c)].run = static_cast<int>(runs.size()) - 1;
    }
    for (NodeRun& run : runs) {
      int innerCount = 0;
      int endCount = 0;
      for (int k = run.first; k < run.end; ++k) {
        if (batchConnections[at(k)].vertexType == geoNet_vertexInner) {
          ++innerCount;
        } else {
          ++endCount;
        }
      }
      run.isCrossingOnly = innerCount >= 2 && endCount == 0;
    }
  }

  /// An element with several connections at one node (a ring closed on itself) leaves it
  /// by the vertex type of its last connection there.
  void findOwnTypes() {
    std::vector<std::uint32_t>& foundSerials = walkState.foundSerials;
    std::vector<char> lastType(elementTotal, 0);
    for (std::size_t r = 0; r < runs.size(); ++r) {
      const std::uint32_t serial = static_cast<std::uint32_t>(r) + 1;
      for (int k = runs[r].end - 1; k >= runs[r].first; --k) {
        BatchConnection& connection = batchConnections[at(k)];
        const std::size_t g = at(connection.element);
        if (foundSerials[g] != serial) {
          foundSerials[g] = serial;
          lastType[g] = connection.vertexType;
        }
        connection.ownType = lastType[g];
      }
    }
    std::fill(foundSerials.begin(), foundSerials.end(), 0);
  }

  /// Groups the connections per element in the order of the connection index, built and
  /// sorted exactly as the trace builds it, so that the connections of an element keep the
  /// order in which its neighbours are searched.
  /// `connectionOf(entry)`: the connection an entry of the index stands for.
  template <typename Entry, typename ConnectionOf>
  void groupConnectionsByElement(const std::vector<Entry>& index, ConnectionOf connectionOf) {
    geoData_reserveLarge(connBegin, elementTotal + 1);
    connBegin.assign(elementTotal + 1, 0);
    for (const Entry& entry : index) {
      ++connBegin[at(batchConnections[at(static_cast<int>(connectionOf(entry)))].element) + 1];
    }
    for (std::size_t g = 1; g < connBegin.size(); ++g) connBegin[g] += connBegin[g - 1];
    std::vector<int> cursor(connBegin.begin(), connBegin.end() - 1);
    geoData_reserveLarge(elemConnections, at(connBegin.back()));
    elemConnections.resize(at(connBegin.back()));
    for (const Entry& entry : index) {
      const int connection = static_cast<int>(connectionOf(entry));
      int& position = cursor[at(batchConnections[at(connection)].element)];
      elemConnections[at(position)] = connection;
      ++position;
    }
  }

  int internValue(const std::string& value) {
    const auto [it, isNew] = valueIds.try_emplace(value, static_cast<int>(valuePool.size()));
    if (isNew) valuePool.push_back(value);
    return it->second;
  }

  int valueIdOf(const std::string& value) const {
    const auto it = valueIds.find(value);
    return it == valueIds.end() ? kNoValueId : it->second;
  }

  /// Per element what the walk reads of its value record: the trace weight, the length
  /// and the attribute values of the fields the table names (usable elements only; the
  /// others keep weight 1, length 0 and empty attributes, as without a record).
  void createElementValues(const TGeoNet& n) {
    geoData_reserveLarge(traceWeights, elementTotal);
    traceWeights.assign(elementTotal, 1.0);
    geoData_reserveLarge(elemLengths, elementTotal);
    elemLengths.assign(elementTotal, 0.0);
    for (TableSlot& slot : slots) {
      for (int field = 0; field < kAttrFields; ++field) {
        if (!slot.attrNames[at(field)].empty()) {
          slot.attrIds[at(field)].assign(at(slot.elementCount), kEmptyValueId);
        }
      }
    }
    for (const TNetTopoTable& table : n.aNetTopoTables) {
      const int s = slotOf(table.tableId);
      if (s < 0) continue;
      TableSlot& slot = slots[at(s)];
      geoNet_forEachElemValue(geoSet, table, [&](const TNetElemValue& value) {
        const std::size_t e = at(value.elementId);
        const std::size_t g = at(slot.base) + e;
        // geoNet_getTraceWeight on the element's record.
        const double w = value.weight == 0 ? 1.0 : value.weight;
        elemLengths[g] = value.elemLength;
        traceWeights[g] = (100.0 / w + 1.0) * value.elemLength;
        for (int field = 0; field < kAttrFields; ++field) {
          std::vector<int>& ids = slot.attrIds[at(field)];
          if (!ids.empty()) ids[e] = internValue(attrField(value, field));
        }
      });
    }
  }

  /// Rebuilds when the build is stale (a build forgets the selection).
  void refresh() {
    if (!isCurrent()) build();
  }

  /// The net a look-up reads literally: rebuilt for every look-up in the reference mode,
  /// the batch's net when the batch takes the literal walk; nullptr when the batch's own
  /// arrays answer.
  TGeoNet* literalNet() {
    if (isReferenceMode) {
      geoNet_rebuildNet(geoSet, net());
      return &net();
    }
    refresh();
    return usesLiteralWalk ? &netArrays() : nullptr;
  }

  // ---- The algorithm, resolved against the build ----

  /// The attribute field a column name reads for a table (the last of the four that
  /// carries the name in the net's first entry of the table), -1 when it reads "".
  int fieldOf(int slot, const std::string& colName) const {
    if (colName.empty() || slot < 0) return -1;
    int field = -1;
    for (int f = 0; f < kAttrFields; ++f) {
      if (strings_sameText(colName, slots[at(slot)].attrNames[at(f)])) field = f;
    }
    return field;
  }

  void plan(const TTraceAlogorithm& algorithm) {
    if (hasPlan && sameAlgorithm(planned, algorithm)) return;
    planned = algorithm;
    filterPlans.clear();
    for (const TTraceFilter& filter : planned.aTraceFilters) {
      FilterPlan p;
      p.tableId = filter.tableId;
      p.slot = slotOf(filter.tableId);
      p.field1 = fieldOf(p.slot, filter.colName);
      p.field2 = fieldOf(p.slot, filter.colName2);
      p.want1 = valueIdOf(filter.colValue);
      p.want2 = valueIdOf(filter.colValue2);
      filterPlans.push_back(p);
    }
    edgePlans.assign(slots.size(), EdgePlan{});
    for (std::size_t s = 0; s < slots.size(); ++s) {
      for (const TEdgeDirection& direction : planned.aEdgeDirections) {
        if (direction.tableId != slots[s].tableId) continue;
        edgePlans[s] = {true, fieldOf(static_cast<int>(s), direction.dirColName),
                        valueIdOf(direction.dirColValue)};
        break;
      }
    }
    hasDirectionRules = planned.traceType == geoNetTrace_typeAlongDirection ||
                        planned.traceType == geoNetTrace_typeAgainstDirection ||
                        std::any_of(edgePlans.begin(), edgePlans.end(),
                                    [](const EdgePlan& edge) { return edge.isSet; });
    hasPlan = true;
  }

  int attrIdOf(int slot, int elementId, int field) const {
    if (field < 0 || !hasElement(slot, elementId)) return kEmptyValueId;
    return slots[at(slot)].attrIds[at(field)][at(elementId)];
  }

  bool isEdgeDirection(int slot, int elementId) const {
    const EdgePlan& edge = edgePlans[at(slot)];
    return edge.isSet && attrIdOf(slot, elementId, edge.field) == edge.want;
  }

  // ---- Neighbour search ----

  static void nextSearchSerial(WalkState& w) {
    if (++w.searchSerial != 0) return;
    std::fill(w.foundSerials.begin(), w.foundSerials.end(), 0);
    w.searchSerial = 1;
  }

  bool leavingBlocked(int slot, int elementId, char ownType, bool fromFirstStart) const {
    return geoNetTrace_leavingBlocked(planned.traceType, ownType, fromFirstStart,
                                      [&] { return isEdgeDirection(slot, elementId); });
  }

  bool enteringBlocked(int slot, int elementId, char otherType, bool fromFirstStart) const {
    return geoNetTrace_enteringBlocked(planned.traceType, otherType, fromFirstStart,
                                       [&] { return isEdgeDirection(slot, elementId); });
  }

  /// geoNet_searchConnectedElements for the planned algorithm, into w.searchResult.
  void search(WalkState& w, int tableId, int elementId, bool fromFirstStart) const {
    w.searchResult.clear();
    const int slot = slotOf(tableId);
    if (!hasElement(slot, elementId)) return;
    nextSearchSerial(w);
    const int g = globalOf(slot, elementId);
    for (int i = connBegin[at(g)]; i < connBegin[at(g) + 1]; ++i) {
      const BatchConnection& own = batchConnections[at(elemConnections[at(i)])];
      const NodeRun& run = runs[at(own.run)];
      // Node id 0 records a node name that names no node: such ends meet nothing.
      if (run.nodeId <= 0) continue;
      // Lines that only cross at inner points do not connect.
      if (run.isCrossingOnly) continue;
      if (hasDirectionRules && leavingBlocked(slot, elementId, own.ownType, fromFirstStart)) {
        continue;
      }
      for (int k = run.first; k < run.end; ++k) {
        const BatchConnection& other = batchConnections[at(k)];
        if (other.element == g) continue;
        std::uint32_t& wasFound = w.foundSerials[at(other.element)];
        if (wasFound == w.searchSerial) continue;
        const TableSlot& otherSlot = slots[at(other.slot)];
        const int otherElement = other.element - otherSlot.base;
        if (hasDirectionRules &&
            enteringBlocked(other.slot, otherElement, other.vertexType, fromFirstStart)) {
          continue;
        }
        wasFound = w.searchSerial;
        w.searchResult.push_back({otherSlot.tableId, otherElement, run.nodeId});
      }
    }
  }

  // ---- The walk ----

  static void nextTraceSerial(WalkState& w) {
    if (++w.traceSerial != 0) return;
    std::fill(w.visitedSerials.begin(), w.visitedSerials.end(), 0);
    w.traceSerial = 1;
  }

  bool isVisited(const WalkState& w, int tableId, int elementId) const {
    const int slot = slotOf(tableId);
    return hasElement(slot, elementId) &&
           w.visitedSerials[at(globalOf(slot, elementId))] == w.traceSerial;
  }

  void markVisited(WalkState& w, int tableId, int elementId) const {
    const int slot = slotOf(tableId);
    if (hasElement(slot, elementId)) {
      w.visitedSerials[at(globalOf(slot, elementId))] = w.traceSerial;
    }
  }

  double traceWeightOf(int tableId, int elementId, double& elemLength) const {
    const int slot = slotOf(tableId);
    if (!hasElement(slot, elementId)) {
      elemLength = 0;
      return 1;
    }
    const std::size_t g = at(globalOf(slot, elementId));
    elemLength = elemLengths[g];
    return traceWeights[g];
  }

  void applyFilters(std::vector<TTraceNeighbour>& neighbours, int parentIndex,
                    const TTraceOutput& output) const {
    for (std::size_t k = 0; k < neighbours.size(); ++k) {
      for (const FilterPlan& filter : filterPlans) {
        const TSearchResult& n = neighbours[k].found;
        if (n.tableId != filter.tableId) continue;
        const int slot = slotOf(n.tableId);
        const int value1 = attrIdOf(slot, n.elementId, filter.field1);
        const int value2 = attrIdOf(slot, n.elementId, filter.field2);
        geoNetTrace_log("  filter: tableid=%d elem=%d val=%s", n.tableId, n.elementId,
                        valuePool[at(value1)]);
        if (value1 == filter.want1 && value2 == filter.want2) {
          geoNetTrace_applyFilterMatch(net(), neighbours, k, parentIndex, output);
        }
      }
    }
  }

  void appendNewTraceElement(WalkState& w, const TTraceNeighbour& neighbour, int parentIndex,
                             int originIndex, const TTraceOutput& output) const {
    const int tableId = neighbour.found.tableId;
    const int elementId = neighbour.found.elementId;
    double elemLength = 0;
    const double weight = traceWeightOf(tableId, elementId, elemLength);
    markVisited(w, tableId, elementId);
    geoNetTrace_appendNewTraceElement(planned, neighbour, parentIndex, originIndex, weight,
                                      elemLength, output);
  }

  void expandElement(WalkState& w, int traceIndex, int originElemIndex,
                     const TTraceOutput& output) const {
    const int tableId = (*output.elements)[at(traceIndex)].tableId;
    const int elementId = (*output.elements)[at(traceIndex)].elementId;
    geoNetTrace_log("traceElement: traceIndex=%d tableId=%d elemId=%d", traceIndex, tableId,
                    elementId);
    geoNetTrace_log("parentOriginElemIndex=%d", originElemIndex);
    search(w, tableId, elementId, originElemIndex == 0);
    w.neighbours.clear();
    for (const TSearchResult& found : w.searchResult) w.neighbours.push_back({found, false, false});
    applyFilters(w.neighbours, traceIndex, output);
    for (const TTraceNeighbour& neighbour : w.neighbours) {
      const TSearchResult& n = neighbour.found;
      if (neighbour.isDropped) {
        geoNetTrace_log("  get new trace elem: tableId=%d elemId=%d", -1, -1);
        continue;
      }
      const bool isKnown = isVisited(w, n.tableId, n.elementId);
      geoNetTrace_log(isKnown ? "  get trace elem: tableId=%d elemId=%d"
                              : "  get new trace elem: tableId=%d elemId=%d",
                      n.tableId, n.elementId);
      if (!isKnown) appendNewTraceElement(w, neighbour, traceIndex, originElemIndex, output);
    }
  }

  void appendStartTraceElements(WalkState& w, const std::vector<TTraceStartObject>& startObjects,
                                const TTraceOutput& output) const {
    for (std::size_t i = 0; i < startObjects.size(); ++i) {
      TTraceElement element;
      element.tableId = startObjects[i].tableId;
      element.elementId = startObjects[i].elementId;
      element.originElemIndex = static_cast<int>(i);
      markVisited(w, element.tableId, element.elementId);
      output.elements->push_back(element);
      ++*output.elementCount;
    }
  }

  /// Breadth first in trace-index order: elements found while expanding are appended and
  /// expanded in the same loop.
  void expandAll(WalkState& w, const TTraceOutput& output) const {
    std::vector<TTraceElement>& elements = *output.elements;
    for (int j = 0; j < *output.elementCount; ++j) {
      if (elements[at(j)].isTraced) continue;
      elements[at(j)].isTraced = true;
      expandElement(w, j, elements[at(j)].originElemIndex, output);
    }
  }

  // ---- Start objects and selection ----

  bool isStartObject(int tableId, int elementId) const {
    if (!geoData_isElemValid(geoSet, tableId, elementId)) return false;
    const TElement& element = geoSet.aLayers[at(tableId)].aElements[at(elementId)];
    return element.isSelected && element.isDisplay1;
  }

  /// The selected, valid and displayed elements of the net's tables, in table order and
  /// then element order: from what the batch saw selected when it knows the selection,
  /// from every element of the tables otherwise.
  std::vector<TTraceStartObject> collectStartObjects() const {
    std::vector<TTraceStartObject> startObjects;
    std::vector<TTraceStartObject> candidates;
    if (knowsSelection) {
      candidates = selectedSinceReset;
      std::sort(candidates.begin(), candidates.end(), byElement);
      candidates.erase(std::unique(candidates.begin(), candidates.end(), sameElement),
                       candidates.end());
    }
    for (const TNetTopoTable& table : net().aNetTopoTables) {
      const int tableId = table.tableId;
      if (tableId < 0 || at(tableId) >= geoSet.aLayers.size()) continue;
      if (!knowsSelection) {
        for (int e = 0; e < geoSet.aLayers[at(tableId)].elementCount; ++e) {
          if (isStartObject(tableId, e)) startObjects.push_back({tableId, e});
        }
        continue;
      }
      const auto first = std::lower_bound(candidates.begin(), candidates.end(),
                                          TTraceStartObject{tableId, -1}, byElement);
      for (auto it = first; it != candidates.end() && it->tableId == tableId; ++it) {
        if (isStartObject(tableId, it->elementId)) startObjects.push_back(*it);
      }
    }
    return startObjects;
  }

  int selectTraceResult(bool selectStopElements) {
    return geoNetTrace_selectTraceResult(selectStopElements, [&](int tableId, int elementId) {
      if (!geoNetTrace_selectElement(geoSet, tableId, elementId)) return false;
      selectedSinceReset.push_back({tableId, elementId});
      return true;
    });
  }

  // ---- Operations ----

  void clearSelection() {
    if (isReferenceMode) {
      geoData_clearSelection(geoSet);
      return;
    }
    refresh();
    if (knowsSelection) {
      for (const TTraceStartObject& selected : selectedSinceReset) {
        // The layers are those the names were taken in (the build is current), but a
        // name must never reach beyond its layer.
        if (at(selected.tableId) >= geoSet.aLayers.size()) continue;
        TLayer& layer = geoSet.aLayers[at(selected.tableId)];
        if (at(selected.elementId) < layer.aElements.size()) {
          layer.aElements[at(selected.elementId)].isSelected = false;
        }
      }
    } else {
      geoData_clearSelection(geoSet);
    }
    selectedSinceReset.clear();
    knowsSelection = true;
  }

  /// What a flood of the literal walk selected: its trace elements (not those beyond a
  /// limit) and, with `selectStopElements`, its stop elements.
  void rememberTraceResult(bool selectStopElements) {
    std::vector<TTraceStartObject> selected;
    geoNetTrace_selectTraceResult(selectStopElements, [&](int tableId, int elementId) {
      selected.push_back({tableId, elementId});
      return true;
    });
    rememberSelected(selected);
  }

  void rememberSelected(const std::vector<TTraceStartObject>& elements) {
    for (const TTraceStartObject& element : elements) {
      if (element.tableId < 0 || element.elementId < 0 ||
          at(element.tableId) >= geoSet.aLayers.size() ||
          at(element.elementId) >= geoSet.aLayers[at(element.tableId)].aElements.size()) {
        continue;  // names no element slot, so nothing there can be selected
      }
      selectedSinceReset.push_back(element);
    }
  }

  void trace(int algorithmIndex, bool selectStopElements,
             const std::vector<TTraceStartObject>& startElements) {
    // The caller selected them whatever becomes of the trace; the next reset undoes them.
    rememberSelected(startElements);
    if (!hasNet()) {
      debugMessage(geoNet_moduleName, 0,
                   strings_format("Trace: net index %d not defined.", netIndex));
      return;
    }
    if (isReferenceMode) {
      geoNet_trace(geoSet, net(), algorithmIndex, selectStopElements);
      return;
    }
    if (algorithmIndex < 0 || at(algorithmIndex) >= traceAlgorithms.size()) {
      debugMessage(geoNet_moduleName, 0,
                   strings_format("Trace: algorithm index %d not defined.", algorithmIndex));
      return;
    }
    refresh();
    const TTraceAlogorithm& algorithm = traceAlgorithms[at(algorithmIndex)];
    const bool isFlood =
        algorithm.traceType != geoNetTrace_typePath && algorithm.aTraceStartElems.empty();
    if (usesLiteralWalk || !isFlood) {
      // Start element classes select elements the batch does not see, and the path trace
      // rearranges its trees; both take the literal walk on the batch's net. A flood
      // selects what it reached, as the batch's own walk does.
      const TTraceAlogorithm copy = algorithm;
      geoNet_traceOnBuiltNet(geoSet, netArrays(), copy, selectStopElements);
      if (isFlood) {
        rememberTraceResult(selectStopElements);
      } else {
        knowsSelection = false;
      }
      return;
    }
    plan(algorithm);
    walk(selectStopElements);
  }

  void walk(bool selectStopElements) {
    geoNet_clearTraceResults();
    const std::vector<TTraceStartObject> startObjects = collectStartObjects();
    if (net().aNetTopoTables.empty()) {
      geoNetTrace_showMessage(3408, "Kein Netzwerk definiert.");
      return;
    }
    if (startObjects.empty()) {
      geoNetTrace_showMessage(3405, "Kein Startobjekt selektiert.");
      return;
    }
    TTraceBusyCursor busy;
    {
      TTraceProgressScope progress;
      geoNet_writeTraceLogHeader(net(), planned);
      geoNet_clearTraceResults();
      const TTraceOutput output = geoNetTrace_moduleOutput();
      nextTraceSerial(walkState);
      appendStartTraceElements(walkState, startObjects, output);
      expandAll(walkState, output);
      connectionElemIndex.clear();
      traceElementIndex.clear();
    }
    const int count = selectTraceResult(selectStopElements);
    if (count == 0) geoNetTrace_showMessage(3407, "Kein Netzverfolgungs-Resultat vorhanden.");
  }

  // ---- Traces from lone start elements, on two threads ----

  /// Whether trace() from the element alone, after a reset, takes the batch's own walk
  /// and shows nothing: a flood on a current build, a valid and displayed element of one
  /// of the net's tables (so that it reaches at least itself), no trace log and no
  /// progress window to tell.
  bool canWalkAlone(int algorithmIndex, int tableId, int elementId) {
    if (isReferenceMode || !hasNet() || algorithmIndex < 0 ||
        at(algorithmIndex) >= traceAlgorithms.size() || geoNet_attachedTraceLog() != nullptr ||
        geoNet_progressWindow() != nullptr) {
      return false;
    }
    refresh();
    const TTraceAlogorithm& algorithm = traceAlgorithms[at(algorithmIndex)];
    if (usesLiteralWalk || algorithm.traceType == geoNetTrace_typePath ||
        !algorithm.aTraceStartElems.empty() || net().aNetTopoTables.empty()) {
      return false;
    }
    return hasElement(slotOf(tableId), elementId) &&
           geoData_isElemValid(geoSet, tableId, elementId) &&
           geoSet.aLayers[at(tableId)].aElements[at(elementId)].isDisplay1;
  }

  /// What the walk from one start element selects in each of `layers` (element order,
  /// below each layer's element count in `counts`), appended to `reach`.
  void walkAlone(WalkState& w, TTraceOwnResults& results, const TTraceStartObject& start,
                 bool selectStopElements, const std::vector<int>& layers,
                 const std::vector<int>& counts, std::vector<std::vector<int>>& reach) const {
    results.clear();
    const TTraceOutput output = results.output();
    nextTraceSerial(w);
    appendStartTraceElements(w, {start}, output);
    expandAll(w, output);
    const std::size_t first = reach.size();
    reach.resize(first + layers.size());
    geoNetTrace_selectTraceResult(selectStopElements, output, [&](int tableId, int elementId) {
      for (std::size_t k = 0; k < layers.size(); ++k) {
        if (tableId == layers[k] && elementId >= 0 && elementId < counts[k]) {
          reach[first + k].push_back(elementId);
        }
      }
      return true;
    });
    for (std::size_t k = first; k < reach.size(); ++k) {
      std::sort(reach[k].begin(), reach[k].end());
      reach[k].erase(std::unique(reach[k].begin(), reach[k].end()), reach[k].end());
    }
  }

  /// The reach of the starts taken from `next` in blocks until none is left: per block its
  /// first start and the lists of its starts, one after another.
  struct WalkedBlocks {
    WalkState state;
    std::vector<std::pair<std::size_t, std::vector<std::vector<int>>>> blocks;
  };

  static constexpr std::size_t kStartsPerBlock = 16;

  WalkedBlocks walkBlocks(WalkState w, const std::vector<TTraceStartObject>& starts,
                          std::atomic<std::size_t>& next, bool selectStopElements,
                          const std::vector<int>& layers, const std::vector<int>& counts) const {
    WalkedBlocks walked{std::move(w), {}};
    TTraceOwnResults results;
    for (;;) {
      const std::size_t first = next.fetch_add(kStartsPerBlock);
      if (first >= starts.size()) break;
      const std::size_t end = std::min(starts.size(), first + kStartsPerBlock);
      std::vector<std::vector<int>> reach;
      for (std::size_t i = first; i < end; ++i) {
        walkAlone(walked.state, results, starts[i], selectStopElements, layers, counts, reach);
      }
      walked.blocks.emplace_back(first, std::move(reach));
    }
    return walked;
  }

  std::vector<std::vector<int>> reachOfEach(int algorithmIndex, bool selectStopElements,
                                            const std::vector<TTraceStartObject>& starts,
                                            const std::vector<int>& layers, bool twoThreads,
                                            const std::function<void()>& meanwhile) {
    plan(traceAlgorithms[at(algorithmIndex)]);
    std::vector<int> counts;
    for (const int layer : layers) {
      counts.push_back(layer >= 0 && at(layer) < geoSet.aLayers.size()
                           ? geoSet.aLayers[at(layer)].elementCount
                           : 0);
    }
    // The walks read the build, the plan and the net, which nothing changes while they
    // run; each writes only the walk state it was handed and the lists it hands back.
    std::atomic<std::size_t> next{0};
    std::vector<WalkedBlocks> walked;
    // The walk states are away while the walks run: should one throw, the next trace
    // rebuilds the batch instead of walking without them.
    needsBuild = true;
    {
      std::future<WalkedBlocks> beside;
      if (twoThreads && starts.size() > kStartsPerBlock) {
        if (besideState.visitedSerials.size() != elementTotal) besideState.size(elementTotal);
        beside =
            std::async(std::launch::async, [this, state = std::move(besideState), &starts, &next,
                                            selectStopElements, &layers, &counts]() mutable {
              return walkBlocks(std::move(state), starts, next, selectStopElements, layers, counts);
            });
        besideState = WalkState{};
      }
      // A throw here leaves through the future's destructor, which waits for the thread.
      if (meanwhile) meanwhile();
      walked.push_back(
          walkBlocks(std::move(walkState), starts, next, selectStopElements, layers, counts));
      walkState = std::move(walked.back().state);
      if (beside.valid()) {
        walked.push_back(beside.get());
        besideState = std::move(walked.back().state);
      }
    }
    needsBuild = false;
    std::vector<std::vector<int>> reach(starts.size() * layers.size());
    for (WalkedBlocks& part : walked) {
      for (auto& [first, lists] : part.blocks) {
        std::move(lists.begin(), lists.end(),
                  reach.begin() + static_cast<std::ptrdiff_t>(first * layers.size()));
      }
    }
    return reach;
  }

  std::vector<int> selectedInLayer(int layerIndex) const {
    std::vector<int> result;
    if (layerIndex < 0 || at(layerIndex) >= geoSet.aLayers.size()) return result;
    const TLayer& layer = geoSet.aLayers[at(layerIndex)];
    // The remembered selection names elements by layer index: it holds while the layers
    // are where they were.
    const bool readsRememberedSelection = !isReferenceMode && knowsSelection &&
                                          geoSet.aLayers.size() == builtLayerCount &&
                                          layerNamesAsBuilt();
    if (!readsRememberedSelection) {
      for (int e = 0; e < layer.elementCount; ++e) {
        if (layer.aElements[at(e)].isSelected) result.push_back(e);
      }
      return result;
    }
    for (const TTraceStartObject& selected : selectedSinceReset) {
      const int e = selected.elementId;
      if (selected.tableId == layerIndex && e < layer.elementCount &&
          layer.aElements[at(e)].isSelected) {
        result.push_back(e);
      }
    }
    std::sort(result.begin(), result.end());
    result.erase(std::unique(result.begin(), result.end()), result.end());
    return result;
  }
};

void geoNet_setTraceReferenceMode(bool isOn) {
  gReferenceMode = isOn;
}

bool geoNet_isTraceReferenceMode() {
  return gReferenceMode;
}

bool geoNet_isTraceReferenceModeRequested() {
  return windowsFunc_getEnvVar(geoNet_traceReferenceVariable) == "1";
}

TNetTraceBatch::TNetTraceBatch(TGeoSet& geoSet, int netIndex, bool isReferenceMode)
    : impl_(std::make_unique<Impl>(geoSet, netIndex, isReferenceMode)) {}

TNetTraceBatch::~TNetTraceBatch() = default;

std::unique_ptr<TNetTraceBatch> geoNetBatch_begin(TGeoSet& geoSet, int netIndex) {
  auto batch = std::make_unique<TNetTraceBatch>(geoSet, netIndex, gReferenceMode);
  if (!gReferenceMode) batch->impl().build();
  return batch;
}

void geoNetBatch_end(std::unique_ptr<TNetTraceBatch>& batch) {
  batch.reset();
}

void geoNetBatch_invalidate(TNetTraceBatch& batch) {
  batch.impl().needsBuild = true;
}

void geoNetBatch_forgetSelection(TNetTraceBatch& batch) {
  batch.impl().knowsSelection = false;
}

void geoNetBatch_clearSelection(TNetTraceBatch& batch) {
  batch.impl().clearSelection();
}

void geoNetBatch_trace(TNetTraceBatch& batch, int algorithmIndex, bool selectStopElements,
                       const std::vector<TTraceStartObject>& startElements) {
  batch.impl().trace(algorithmIndex, selectStopElements, startElements);
}

std::vector<int> geoNetBatch_selectedInLayer(const TNetTraceBatch& batch, int layerIndex) {
  return batch.impl().selectedInLayer(layerIndex);
}

std::vector<TSearchResult> geoNetBatch_searchConnectedElements(TNetTraceBatch& batch, int tableId,
                                                               int elementId, bool fromFirstStart,
                                                               const TTraceAlogorithm& algorithm) {
  TNetTraceBatch::Impl& impl = batch.impl();
  if (!impl.hasNet()) return {};
  if (TGeoNet* net = impl.literalNet()) {
    // The search needs the module's connection index; whatever it held is put back.
    std::vector<TConnectionElemIndex> held;
    held.swap(connectionElemIndex);
    geoNet_buildConnectionIndex(*net);
    std::vector<TSearchResult> result =
        geoNet_searchConnectedElements(*net, tableId, elementId, fromFirstStart, algorithm);
    connectionElemIndex.swap(held);
    return result;
  }
  impl.plan(algorithm);
  impl.search(impl.walkState, tableId, elementId, fromFirstStart);
  return impl.walkState.searchResult;
}

std::vector<TNetElemConnection> geoNetBatch_connections(TNetTraceBatch& batch) {
  TNetTraceBatch::Impl& impl = batch.impl();
  if (!impl.hasNet()) return {};
  if (TGeoNet* net = impl.literalNet()) {
    const auto count = static_cast<std::size_t>(net->connectionCounter);
    return {net->aConnections.begin(),
            net->aConnections.begin() + static_cast<std::ptrdiff_t>(count)};
  }
  std::vector<TNetElemConnection> connections;
  connections.reserve(impl.batchConnections.size());
  for (const BatchConnection& record : impl.batchConnections) {
    const TableSlot& slot = impl.slots[at(record.slot)];
    connections.push_back({impl.runs[at(record.run)].nodeId, slot.tableId,
                           record.element - slot.base, record.vertexType});
  }
  return connections;
}

double geoNetBatch_getTraceWeight(TNetTraceBatch& batch, int tableId, int elementId,
                                  double& elemLength) {
  TNetTraceBatch::Impl& impl = batch.impl();
  elemLength = 0;
  if (!impl.hasNet()) return 1;
  if (TGeoNet* net = impl.literalNet()) {
    return geoNet_getTraceWeight(*net, tableId, elementId, elemLength);
  }
  return impl.traceWeightOf(tableId, elementId, elemLength);
}

std::string geoNetBatch_getElemAttr(TNetTraceBatch& batch, int tableId, int elementId,
                                    const std::string& colName) {
  TNetTraceBatch::Impl& impl = batch.impl();
  if (!impl.hasNet()) return "";
  if (TGeoNet* net = impl.literalNet())
    return geoNet_getElemAttr(*net, tableId, elementId, colName);
  const int slot = impl.slotOf(tableId);
  return impl.valuePool[at(impl.attrIdOf(slot, elementId, impl.fieldOf(slot, colName)))];
}

bool geoNetBatch_canTraceAlone(TNetTraceBatch& batch, int algorithmIndex, int layerIndex,
                               int elementIndex) {
  return batch.impl().canWalkAlone(algorithmIndex, layerIndex, elementIndex);
}

std::vector<std::vector<int>> geoNetBatch_reachOfEach(TNetTraceBatch& batch, int algorithmIndex,
                                                      bool selectStopElements,
                                                      const std::vector<TTraceStartObject>& starts,
                                                      const std::vector<int>& layers,
                                                      bool twoThreads,
                                                      const std::function<void()>& meanwhile) {
  if (starts.empty()) {
    if (meanwhile) meanwhile();
    return {};
  }
  const TTraceBusyCursor busy;
  return batch.impl().reachOfEach(algorithmIndex, selectStopElements, starts, layers, twoThreads,
                                  meanwhile);
}

bool geoNetBatch_isReferenceMode(const TNetTraceBatch& batch) {
  return batch.impl().isReferenceMode;
}

bool geoNetBatch_knowsSelection(const TNetTraceBatch& batch) {
  return !batch.impl().isReferenceMode && batch.impl().knowsSelection;
}

int geoNetBatch_buildCount(const TNetTraceBatch& batch) {
  return batch.impl().buildCount;
}
