#include "nettopo/GeoNetTopoBuild.h"

#include "base/Language.h"
#include "base/Strings.h"
#include "base/Utf8.h"
#include "base/WindowsFunc.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace {

INetProgressWindow* gProgressWindow = nullptr;

std::size_t at(int index) { return static_cast<std::size_t>(index); }

// ---- UTF-16 ordinal order ----

/// Walks a UTF-8 text as UTF-16 code units.
class Utf16Units {
 public:
  explicit Utf16Units(std::string_view text) : text_(text) {}

  /// The next unit, or false at the end.
  bool next(char16_t& unit) {
    if (hasLow_) {
      unit = low_;
      hasLow_ = false;
      return true;
    }
    if (offset_ >= text_.size()) return false;
    const char32_t c = utf8_decodeAt(text_, offset_);
    if (c < 0x10000) {
      unit = static_cast<char16_t>(c);
      return true;
    }
    const char32_t v = c - 0x10000;
    unit = static_cast<char16_t>(0xD800 + (v >> 10));
    low_ = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    hasLow_ = true;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t offset_ = 0;
  char16_t low_ = 0;
  bool hasLow_ = false;
};

// ---- Build helpers ----

/// The table's layer, found by its name (table name, then layer name); -1 when missing.
int tableLayer(const TGeoSet& geoSet, const TNetTopoTable& table) {
  return geoData_getLayerIndex(geoSet, table.tableName, true);
}

/// Usable for the net: exists, enabled, not deleted.
bool isUsable(const TGeoSet& geoSet, int layerIndex, int elementIndex) {
  return geoData_isElemValid(geoSet, layerIndex, elementIndex);
}

char vertexTypeOf(const TElement& element, int pointIndex) {
  if (element.startPointIndex == element.endPointIndex) return geoNet_vertexPoint;
  if (pointIndex == element.startPointIndex) return geoNet_vertexStart;
  if (pointIndex == element.endPointIndex) return geoNet_vertexEnd;
  return geoNet_vertexInner;
}

int totalElementCount(const TGeoSet& geoSet, const TGeoNet& net) {
  int total = 0;
  for (const TNetTopoTable& table : net.aNetTopoTables) {
    const int layerIndex = tableLayer(geoSet, table);
    if (layerIndex >= 0) total += geoSet.aLayers[at(layerIndex)].elementCount;
  }
  return total;
}

/// Shows the registered progress window for the build and hides it again at the end
/// (unless it was visible before).
class BuildProgress {
 public:
  BuildProgress(const TGeoSet& geoSet, const TGeoNet& net) : window_(gProgressWindow) {
    if (window_ == nullptr) return;
    wasVisible_ = window_->isVisible();
    window_->show();
    window_->setLabel(language().LoadStr(3401, "Build Net Topology..."));
    window_->setProgress(totalElementCount(geoSet, net), 0);
    windowsFunc_processMessages(true);
  }
  ~BuildProgress() {
    if (window_ == nullptr) return;
    window_->setProgress(0, 0);
    if (!wasVisible_) window_->close();
  }
  BuildProgress(const BuildProgress&) = delete;
  BuildProgress& operator=(const BuildProgress&) = delete;

 private:
  INetProgressWindow* window_;
  bool wasVisible_ = false;
};

// ---- Type 1: nodes where element points coincide ----

void collectTableVertices(const TGeoSet& geoSet, const TNetTopoTable& table,
                          std::vector<TVertexPnt>& vertices) {
  const int layerIndex = tableLayer(geoSet, table);
  if (layerIndex < 0) return;
  const TLayer& layer = geoSet.aLayers[at(layerIndex)];
  const int subNetColumn = table.colNameSubNetId.empty()
                               ? -1
                               : geoData_getColumnIndex(geoSet, layerIndex, table.colNameSubNetId);
  for (std::size_t slot = 0; slot < layer.aPoints.size(); ++slot) {
    const TPnt& point = layer.aPoints[slot];
    if (point.elemIndex < 0 || !isUsable(geoSet, layerIndex, point.elemIndex)) continue;
    const TElement& element = layer.aElements[at(point.elemIndex)];
    if (!element.isDisplay1) continue;
    TVertexPnt vertex;
    vertex.tableId = table.tableId;
    vertex.elementId = point.elemIndex;
    vertex.x = point.x;
    vertex.y = point.y;
    vertex.subNetId = geoData_getRowValue(element, subNetColumn);
    vertex.vertexType = vertexTypeOf(element, static_cast<int>(slot));
    vertices.push_back(std::move(vertex));
  }
}

std::vector<TVertexPnt> collectVertices(const TGeoSet& geoSet, const TGeoNet& net) {
  std::size_t pointTotal = 0;
  for (const TNetTopoTable& table : net.aNetTopoTables) {
    const int layerIndex = tableLayer(geoSet, table);
    if (layerIndex >= 0) pointTotal += geoSet.aLayers[at(layerIndex)].aPoints.size();
  }
  std::vector<TVertexPnt> vertices;
  vertices.reserve(pointTotal);
  for (const TNetTopoTable& table : net.aNetTopoTables) {
    collectTableVertices(geoSet, table, vertices);
  }
  return vertices;
}

void roundVertices(std::vector<TVertexPnt>& vertices, int decimals) {
  if (decimals < 0) return;
  for (TVertexPnt& vertex : vertices) {
    vertex.x = geoNet_roundCoordinate(vertex.x, decimals);
    vertex.y = geoNet_roundCoordinate(vertex.y, decimals);
  }
}

void sortVertices(std::vector<TVertexPnt>& vertices) {
  const int count = static_cast<int>(vertices.size());
  if (count < 2) return;
  geoNet_quickSort(
      vertices, 0, count - 1, [](const TVertexPnt& v) -> const std::string& { return v.subNetId; },
      [](const std::string& a, const std::string& b) { return geoNet_compareUtf16Ordinal(a, b); });
  int runStart = 0;
  for (int i = 1; i <= count; ++i) {
    if (i < count && vertices[at(i)].subNetId == vertices[at(runStart)].subNetId) continue;
    if (i - 1 > runStart) {
      geoNet_quickSort(
          vertices, runStart, i - 1, [](const TVertexPnt& v) { return v.x; },
          geoNet_compareNumbers);
    }
    runStart = i;
  }
}

/// Vertices whose y lies in one cell of this height are kept together while linking.
constexpr double kCellHeight = geoNet_nodeTolerance;
/// Beyond this |y| the cell number would no longer be exact; the plain sweep links then.
constexpr double kCellableLimit = 1e12;

/// The vertices of one sub-net (a run of equal sub-net ids) can take the cell sweep when
/// their coordinates are finite and their x ascend, which is what the build's sort gives.
bool isCellSweepable(const std::vector<TVertexPnt>& vertices) {
  for (std::size_t i = 0; i < vertices.size(); ++i) {
    const TVertexPnt& v = vertices[i];
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || std::fabs(v.y) > kCellableLimit) {
      return false;
    }
    if (i > 0 && vertices[i - 1].subNetId == v.subNetId && vertices[i - 1].x > v.x) return false;
  }
  return true;
}

std::int64_t cellOf(double y) { return static_cast<std::int64_t>(std::floor(y / kCellHeight)); }

/// The vertices of the sweep window, by cell of y. Each cell lists positions in
/// ascending order; positions behind the current vertex are dropped as they turn up.
class WindowCells {
 public:
  void clear() { cells_.clear(); }
  void add(const TVertexPnt& vertex, int position) {
    cells_[cellOf(vertex.y)].positions.push_back(position);
  }
  /// Calls `visit` with every position above `after` in the cells around y (two cells
  /// either way: the division by the cell height may round a neighbour one cell off).
  template <typename Visit>
  void forEachNear(double y, int after, Visit visit) {
    const std::int64_t centre = cellOf(y);
    for (std::int64_t cell = centre - 2; cell <= centre + 2; ++cell) {
      const auto found = cells_.find(cell);
      if (found == cells_.end()) continue;
      Cell& c = found->second;
      while (c.start < c.positions.size() && c.positions[c.start] <= after) ++c.start;
      for (std::size_t k = c.start; k < c.positions.size(); ++k) visit(c.positions[k]);
    }
  }

 private:
  struct Cell {
    std::vector<int> positions;
    std::size_t start = 0;
  };
  std::unordered_map<std::int64_t, Cell> cells_;
};

bool coincide(const TVertexPnt& a, const TVertexPnt& b) {
  const double dx = a.x - b.x;
  const double dy = a.y - b.y;
  return std::sqrt(dx * dx + dy * dy) <= geoNet_nodeTolerance;
}

/// The sweep over one run [first, end) of equal sub-net ids with ascending x. The
/// followers of vertex i that the plain sweep compares are those up to the first one
/// more than the tolerance away in x; that bound only moves forward with i, so the
/// window's vertices are added once, and only those near in y are compared. The links
/// and counts come out as in the plain sweep: vertices are taken in the same order, the
/// same ones are compared with the same test, and the order of the followers of one
/// vertex does not matter.
void linkRunByCells(std::vector<TVertexPnt>& vertices, int first, int end, WindowCells& cells) {
  cells.clear();
  int windowEnd = first;
  for (int i = first; i < end; ++i) {
    TVertexPnt& main = vertices[static_cast<std::size_t>(i)];
    if (windowEnd <= i) windowEnd = i + 1;
    while (windowEnd < end &&
           std::fabs(main.x - vertices[static_cast<std::size_t>(windowEnd)].x) <=
               geoNet_nodeTolerance) {
      cells.add(vertices[static_cast<std::size_t>(windowEnd)], windowEnd);
      ++windowEnd;
    }
    if (main.mainVertexLink != -1) continue;
    cells.forEachNear(main.y, i, [&](int j) {
      TVertexPnt& follower = vertices[static_cast<std::size_t>(j)];
      if (coincide(main, follower)) {
        follower.mainVertexLink = i;
        ++main.connectionCount;
      }
    });
  }
}

}  // namespace

void geoNet_linkCoincidingVerticesBySweep(std::vector<TVertexPnt>& vertices) {
  const std::size_t count = vertices.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (vertices[i].mainVertexLink != -1) continue;
    for (std::size_t j = i + 1; j < count; ++j) {
      if (std::fabs(vertices[i].x - vertices[j].x) > geoNet_nodeTolerance) break;
      if (vertices[i].subNetId != vertices[j].subNetId) break;
      const double dx = vertices[i].x - vertices[j].x;
      const double dy = vertices[i].y - vertices[j].y;
      if (std::sqrt(dx * dx + dy * dy) <= geoNet_nodeTolerance) {
        vertices[j].mainVertexLink = static_cast<int>(i);
        ++vertices[i].connectionCount;
      }
    }
  }
}

void geoNet_linkCoincidingVertices(std::vector<TVertexPnt>& vertices) {
  if (!isCellSweepable(vertices)) {
    geoNet_linkCoincidingVerticesBySweep(vertices);
    return;
  }
  WindowCells cells;
  const int count = static_cast<int>(vertices.size());
  int runStart = 0;
  for (int i = 1; i <= count; ++i) {
    if (i < count && vertices[static_cast<std::size_t>(i)].subNetId ==
                         vertices[static_cast<std::size_t>(runStart)].subNetId) {
      continue;
    }
    linkRunByCells(vertices, runStart, i, cells);
    runStart = i;
  }
}

namespace {

void createNodes(std::vector<TVertexPnt>& vertices, TGeoNet& net) {
  for (TVertexPnt& vertex : vertices) {
    if (vertex.connectionCount <= 1) continue;
    TNetnode node;
    node.nodeId = net.nodeCounter + 1;
    node.x = vertex.x;
    node.y = vertex.y;
    vertex.nodeIndex = net.nodeCounter;
    net.aNodes.push_back(std::move(node));
    ++net.nodeCounter;
  }
}

void createConnections(const std::vector<TVertexPnt>& vertices, TGeoNet& net) {
  for (const TVertexPnt& vertex : vertices) {
    int nodeIndex = -1;
    if (vertex.connectionCount > 1) {
      nodeIndex = vertex.nodeIndex;
    } else if (vertex.mainVertexLink != -1) {
      nodeIndex = vertices[at(vertex.mainVertexLink)].nodeIndex;
    } else {
      continue;
    }
    TNetElemConnection connection;
    connection.nodeId = net.aNodes[at(nodeIndex)].nodeId;
    connection.tableId = vertex.tableId;
    connection.elementId = vertex.elementId;
    connection.vertexType = vertex.vertexType;
    net.aConnections.push_back(connection);
    ++net.connectionCounter;
  }
}

void sortConnectionsByNode(TGeoNet& net) {
  geoNet_sortByNumber(net.aConnections, net.connectionCounter,
                      [](const TNetElemConnection& c) { return static_cast<double>(c.nodeId); });
}

void buildFromGeometry(const TGeoSet& geoSet, TGeoNet& net) {
  std::vector<TVertexPnt> vertices = collectVertices(geoSet, net);
  roundVertices(vertices, net.coordPrecisionDecimalCounts);
  sortVertices(vertices);
  geoNet_linkCoincidingVertices(vertices);
  createNodes(vertices, net);
  createConnections(vertices, net);
  sortConnectionsByNode(net);
}

// ---- Type 2: nodes from a node table ----

using NodeIdsByName = std::unordered_map<std::string, int>;

NodeIdsByName createNamedNodes(const TGeoSet& geoSet, TGeoNet& net) {
  NodeIdsByName nodeIds;
  const int layerIndex = geoData_getLayerIndex(geoSet, net.nodeTablename, true);
  if (layerIndex < 0) return nodeIds;
  const TLayer& layer = geoSet.aLayers[at(layerIndex)];
  const int nameColumn = geoData_getColumnIndex(geoSet, layerIndex, net.nodeNameColname);
  for (int e = 0; e < layer.elementCount; ++e) {
    if (!isUsable(geoSet, layerIndex, e)) continue;
    const TElement& element = layer.aElements[at(e)];
    if (element.startPointIndex < 0) continue;
    std::string nodeName = geoData_getRowValue(element, nameColumn);
    if (nodeName.empty()) continue;
    const TPnt& first = layer.aPoints[at(element.startPointIndex)];
    const TPnt& last = layer.aPoints[at(element.endPointIndex)];
    TNetnode node;
    node.nodeId = net.nodeCounter + 1;
    node.x = (first.x + last.x) / 2;
    node.y = (first.y + last.y) / 2;
    node.nodeName = nodeName;
    nodeIds.emplace(strings_lowerAscii(nodeName), node.nodeId);  // the first of a name wins
    net.aNodes.push_back(std::move(node));
    ++net.nodeCounter;
  }
  return nodeIds;
}

void appendNamedConnection(const NodeIdsByName& nodeIds, const std::string& nodeName,
                           int tableId, int elementId, char vertexType, TGeoNet& net) {
  const auto found = nodeIds.find(strings_lowerAscii(nodeName));
  TNetElemConnection connection;
  connection.nodeId = found == nodeIds.end() ? 0 : found->second;
  connection.tableId = tableId;
  connection.elementId = elementId;
  connection.vertexType = vertexType;
  net.aConnections.push_back(connection);
  ++net.connectionCounter;
}

void connectTableByNodeNames(const TGeoSet& geoSet, const TNetTopoTable& table,
                             const NodeIdsByName& nodeIds, TGeoNet& net) {
  const int layerIndex = tableLayer(geoSet, table);
  if (layerIndex < 0) return;
  const TLayer& layer = geoSet.aLayers[at(layerIndex)];
  const int startColumn = geoData_getColumnIndex(geoSet, layerIndex, table.colNameStartNode);
  const int endColumn = geoData_getColumnIndex(geoSet, layerIndex, table.colNameEndNode);
  for (int e = 0; e < layer.elementCount; ++e) {
    if (!isUsable(geoSet, layerIndex, e)) continue;
    const TElement& element = layer.aElements[at(e)];
    if (!element.isDisplay1) continue;
    const bool isLine = element.startPointIndex < element.endPointIndex;
    const std::string startName = geoData_getRowValue(element, startColumn);
    if (!startName.empty()) {
      appendNamedConnection(nodeIds, startName, table.tableId, e,
                            isLine ? geoNet_vertexStart : geoNet_vertexPoint, net);
    }
    const std::string endName = geoData_getRowValue(element, endColumn);
    if (!endName.empty()) {
      appendNamedConnection(nodeIds, endName, table.tableId, e,
                            isLine ? geoNet_vertexEnd : geoNet_vertexPoint, net);
    }
  }
}

void buildFromNodeTable(const TGeoSet& geoSet, TGeoNet& net) {
  const NodeIdsByName nodeIds = createNamedNodes(geoSet, net);
  geoNet_sortByNumber(net.aNodes, net.nodeCounter,
                      [](const TNetnode& node) { return static_cast<double>(node.nodeId); });
  for (const TNetTopoTable& table : net.aNetTopoTables) {
    connectTableByNodeNames(geoSet, table, nodeIds, net);
  }
  sortConnectionsByNode(net);
}

// ---- Element values ----

double elementWeight(const TElement& element, int weightColumn, bool hasWeightColumn) {
  if (!hasWeightColumn) return 1.0;
  return strings_textToFloat(geoData_getRowValue(element, weightColumn), 0);
}

void appendTableValues(const TGeoSet& geoSet, const TNetTopoTable& table, TGeoNet& net) {
  const int layerIndex = tableLayer(geoSet, table);
  if (layerIndex < 0) return;
  const TLayer& layer = geoSet.aLayers[at(layerIndex)];
  auto column = [&](const std::string& name) {
    return geoData_getColumnIndex(geoSet, layerIndex, name);
  };
  const bool hasWeightColumn = !table.colNameWeight.empty();
  const int weightColumn = column(table.colNameWeight);
  const int attrColumns[4] = {column(table.colNameAttr1), column(table.colNameAttr2),
                              column(table.colNameAttr3), column(table.colNameAttr4)};
  for (int e = 0; e < layer.elementCount; ++e) {
    if (!isUsable(geoSet, layerIndex, e)) continue;
    const TElement& element = layer.aElements[at(e)];
    TNetElemValue value;
    value.tableId = table.tableId;
    value.elementId = e;
    value.elemLength = geoData_getElemLength(geoSet, layerIndex, e);
    value.weight = elementWeight(element, weightColumn, hasWeightColumn);
    value.attr1 = geoData_getRowValue(element, attrColumns[0]);
    value.attr2 = geoData_getRowValue(element, attrColumns[1]);
    value.attr3 = geoData_getRowValue(element, attrColumns[2]);
    // The fourth attribute column is kept like the other three, so that a filter or an
    // edge direction on it sees the element's value rather than an empty text.
    value.attr4 = geoData_getRowValue(element, attrColumns[3]);
    net.aNetElemValues.push_back(std::move(value));
    ++net.netElemValueCounter;
  }
}

}  // namespace

int geoNet_compareUtf16Ordinal(std::string_view a, std::string_view b) {
  Utf16Units unitsA(a);
  Utf16Units unitsB(b);
  for (;;) {
    char16_t ua = 0;
    char16_t ub = 0;
    const bool hasA = unitsA.next(ua);
    const bool hasB = unitsB.next(ub);
    if (!hasA || !hasB) return hasA ? 1 : (hasB ? -1 : 0);
    if (ua != ub) return ua < ub ? -1 : 1;
  }
}

double geoNet_roundHalfEven(double value) {
  if (!std::isfinite(value)) return value;
  const double lower = std::floor(value);
  const double fraction = value - lower;
  if (fraction > 0.5) return lower + 1;
  if (fraction < 0.5) return lower;
  return std::fmod(lower, 2.0) == 0 ? lower : lower + 1;
}

double geoNet_roundCoordinate(double value, int decimals) {
  if (decimals < 0) return value;
  double factor = 1;
  for (int i = 0; i < decimals; ++i) factor *= 10;
  const double scaled = value * factor;
  if (!std::isfinite(scaled)) return value;
  return geoNet_roundHalfEven(scaled) / factor;
}

void geoNet_buildTopology(const TGeoSet& geoSet, TGeoNet& net) {
  BuildProgress progress(geoSet, net);
  net.aNodes.clear();
  net.nodeCounter = 0;
  net.aConnections.clear();
  net.connectionCounter = 0;
  if (net.netType == 2) {
    buildFromNodeTable(geoSet, net);
  } else {
    buildFromGeometry(geoSet, net);
  }
  net.isTopoBuilded = true;
}

void geoNet_buildElemValues(const TGeoSet& geoSet, TGeoNet& net) {
  net.aNetElemValues.clear();
  net.netElemValueCounter = 0;
  for (const TNetTopoTable& table : net.aNetTopoTables) appendTableValues(geoSet, table, net);
  geoNet_sortByNumber(net.aNetElemValues, net.netElemValueCounter, [](const TNetElemValue& v) {
    return geoNet_elemValueKey(v.tableId, v.elementId);
  });
}

void geoNet_rebuildNet(const TGeoSet& geoSet, TGeoNet& net) {
  net.isTopoBuilded = false;
  net.nodeCounter = 0;
  net.connectionCounter = 0;
  net.netElemValueCounter = 0;
  for (TNetTopoTable& table : net.aNetTopoTables) table.tableId = tableLayer(geoSet, table);
  geoNet_buildTopology(geoSet, net);
  geoNet_buildElemValues(geoSet, net);
}

int geoNet_findElemValue(const TGeoNet& net, int tableId, int elementId) {
  const double key = geoNet_elemValueKey(tableId, elementId);
  int lo = 0;
  int hi = net.netElemValueCounter - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    const TNetElemValue& value = net.aNetElemValues[at(mid)];
    const double midKey = geoNet_elemValueKey(value.tableId, value.elementId);
    if (midKey < key) {
      lo = mid + 1;
    } else if (midKey > key) {
      hi = mid - 1;
    } else {
      return mid;
    }
  }
  return -1;
}

std::string geoNet_getElemAttr(const TGeoNet& net, int tableId, int elementId,
                               const std::string& colName) {
  if (colName.empty()) return "";
  const int position = geoNet_findElemValue(net, tableId, elementId);
  if (position < 0) return "";
  const TNetTopoTable* table = nullptr;
  for (const TNetTopoTable& candidate : net.aNetTopoTables) {
    if (candidate.tableId == tableId) {
      table = &candidate;
      break;
    }
  }
  if (table == nullptr) return "";
  const TNetElemValue& value = net.aNetElemValues[at(position)];
  std::string result;
  if (strings_sameText(colName, table->colNameAttr1)) result = value.attr1;
  if (strings_sameText(colName, table->colNameAttr2)) result = value.attr2;
  if (strings_sameText(colName, table->colNameAttr3)) result = value.attr3;
  if (strings_sameText(colName, table->colNameAttr4)) result = value.attr4;
  return result;
}

void geoNet_setProgressWindow(INetProgressWindow* window) { gProgressWindow = window; }

INetProgressWindow* geoNet_progressWindow() { return gProgressWindow; }
