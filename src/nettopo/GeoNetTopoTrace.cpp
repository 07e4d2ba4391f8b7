/*
 * Runs a net trace on a built net. Starting from the selected elements, it grows a tree of trace
 * elements outwards through the net's nodes, and for a path trace it records where the trees of
 * the start objects meet. geoNet_runTrace clears the results, appends one trace element per start
 * object and expands them pass by pass in geoNet_expandTrace; for path traces it then totals,
 * sorts and thins tracePaths. Each expansion finds neighbours through the key-sorted
 * connectionElemIndex and the node-sorted aConnections, filters them, and either appends new trace
 * elements or links trees and moves elements below cheaper routes. traceElementIndex and its hash
 * look-up find elements already traced; both indexes live only for one trace.
 */
#include "nettopo/GeoNetTopoTrace.h"

#include "base/DateTime.h"
#include "base/DebugMessages.h"
#include "base/Format.h"
#include "base/WindowsFunc.h"
#include "expressions/GeoFunctionParser.h"
#include "nettopo/GeoNetTopoBuild.h"
#include "nettopo/GeoNetTraceBatch.h"
#include "nettopo/GeoNetTraceSteps.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <unordered_map>
#include <utility>

// Algorithms are addressed by index in geoNet_trace and are emptied only by
// geoNet_resetTraceState.
std::vector<TTraceAlogorithm> traceAlgorithms;
// Each entry names its parent by trace index (-1 for a start object) and its origin by the
// position of its start object.
std::vector<TTraceElement> traceElements;
// Number of entries in use; geoNet_traceAll trims the vector to this count after the expansion.
int traceElementCount = 0;
std::vector<TTraceElement> traceStopElements;
int traceStopElementCount = 0;
// Each path joins a trace element of one tree with one of another tree, or with the second start
// object.
std::vector<TTracePath> tracePaths;
// Pairs of a table-element key and a trace index, filled in blocks by extendTraceElementIndex.
std::vector<TTraceElementIndex> traceElementIndex;
// Connection keys sorted by value. They are valid from geoNet_buildConnectionIndex to the end of
// geoNet_traceAll.
std::vector<TConnectionElemIndex> connectionElemIndex;

namespace {

/// Blocks of new trace elements larger than this are moved into the sorted index.
constexpr int kTraceIndexBlock = 1000;
/// The best path is searched below this bound.
constexpr double kNoPathWeight = 1e18;

// Not owned; while it is null, the log functions write nothing.
TStringList* gTraceLog = nullptr;
// In a path trace, the start object whose tree is not grown; other traces leave it empty.
TTraceStartObject gSecondStart;
// Trace index of that start object, which equals its position among the start objects; -1 when
// there is none.
int gSecondStartTraceIndex = -1;

std::size_t at(int index) {
  return static_cast<std::size_t>(index);
}

/// The look-up of traceElementIndex. While no key is in it twice, the index keeps its
/// entries in the order they came and a hash of the keys answers: a sorted index would give
/// the one entry of a key as well, without sorting ever more entries for every block.
/// Only a trace whose start objects name an element twice (a table listed twice in the
/// net) puts a key in twice; then the index is sorted as the net code always sorted it
/// (the entries before were all different, so their sorted order is the same whatever
/// their history) and the binary search picks among the equal keys as it always did.
struct TraceIndexLookUp {
  // Maps a key to its trace index and is filled only while no key has come twice. Once isSorted is
  // set, it stays empty and a binary search over the sorted traceElementIndex answers instead.
  std::unordered_map<double, int> traceIndexOfKey;
  bool isSorted = false;

  void clear() {
    traceIndexOfKey.clear();
    isSorted = false;
  }
};

TraceIndexLookUp gTraceIndexLookUp;

bool sameElement(int tableId1, int elementId1, int tableId2, int elementId2) {
  return tableId1 == tableId2 && elementId1 == elementId2;
}

/// Calls `visit` for the element and each of its ancestors up to the start object. The
/// walk ends after traceElementCount steps, so a damaged parent chain cannot hold it.
void forEachInChain(int traceIndex, const std::function<void(int)>& visit) {
  int steps = 0;
  // The walk stops at a parent of -1, at an index past the elements in use, or after as many steps
  // as there are elements.
  for (int i = traceIndex; i >= 0 && i < traceElementCount && steps < traceElementCount; ++steps) {
    visit(i);
    i = traceElements[at(i)].parentTraceIndex;
  }
}

bool isInChain(int traceIndex, int candidate) {
  bool found = false;
  // True when candidate is traceIndex itself or one of its ancestors.
  forEachInChain(traceIndex, [&](int i) { found = found || i == candidate; });
  return found;
}

// ---- Start objects ----

void selectStartElementClass(TGeoSet& geoSet, const TTraceAlogorithm& algorithm,
                             const TTraceStartElems& startClass) {
  const int netIndex = geoNet_getNetIndex(algorithm.netName);
  if (netIndex < 0) return;
  const std::string tableName = geoNet_getTableName(netIndex, startClass.tableId);
  if (tableName.empty()) return;
  const int layerIndex = geoData_getLayerIndex(geoSet, tableName, true);
  if (layerIndex < 0) return;
  TLayer& layer = geoSet.aLayers[at(layerIndex)];
  const int column = geoData_getColumnIndex(geoSet, layerIndex, startClass.colName);
  // Only the configured value is expanded ("$(name)" markers and function calls). The
  // element's own value is data from the geodatabase and is compared as it is: data must
  // not be able to run functions that probe or write paths, or read the environment.
  const std::string wanted =
      startClass.colName.empty()
          ? std::string()
          : replaceEnvVarMarkerInText(startClass.colValue, &geoSet.slEnvVariables);
  // With no column, or with a configured value that expands to "", every valid displayed element
  // of the table is selected; otherwise only elements whose row value equals the expanded value
  // exactly. Elements are only ever added to the selection here, never removed.
  for (int e = 0; e < layer.elementCount; ++e) {
    if (!geoData_isElemValid(geoSet, layerIndex, e)) continue;
    TElement& element = layer.aElements[at(e)];
    if (!element.isDisplay1) continue;
    if (startClass.colName.empty() || wanted.empty() ||
        geoData_getRowValue(element, column) == wanted) {
      element.isSelected = true;
    }
  }
}

std::vector<TTraceStartObject> collectStartObjects(const TGeoSet& geoSet, const TGeoNet& net) {
  std::vector<TTraceStartObject> startObjects;
  // Start objects come table by table in the net's order, then by element index. A table listed
  // twice yields its selected elements twice.
  for (const TNetTopoTable& table : net.aNetTopoTables) {
    // A table whose id lies outside the geo data set adds nothing.
    if (table.tableId < 0 || at(table.tableId) >= geoSet.aLayers.size()) continue;
    const TLayer& layer = geoSet.aLayers[at(table.tableId)];
    for (int e = 0; e < layer.elementCount; ++e) {
      if (!geoData_isElemValid(geoSet, table.tableId, e)) continue;
      const TElement& element = layer.aElements[at(e)];
      if (element.isSelected && element.isDisplay1) startObjects.push_back({table.tableId, e});
    }
  }
  return startObjects;
}

int selectTraceResult(TGeoSet& geoSet, bool selectStopElements) {
  // Returns the count from geoNetTrace_selectTraceResult; each element is selected through
  // geoNetTrace_selectElement.
  return geoNetTrace_selectTraceResult(selectStopElements, [&](int tableId, int elementId) {
    return geoNetTrace_selectElement(geoSet, tableId, elementId);
  });
}

// ---- Neighbour search ----

/// An element may not leave through node P at its own vertex type.
bool leavingBlocked(const TGeoNet& net, const TTraceAlogorithm& algorithm, int tableId,
                    int elementId, char ownType, bool fromFirstStart) {
  // The edge-direction test is passed as a callback; it reads the first edge-direction entry of
  // the element's table.
  return geoNetTrace_leavingBlocked(algorithm.traceType, ownType, fromFirstStart, [&] {
    return geoNet_isEdgeDirection(net, algorithm, tableId, elementId);
  });
}

/// A neighbour may not be entered through node P at its vertex type.
bool enteringBlocked(const TGeoNet& net, const TTraceAlogorithm& algorithm, int tableId,
                     int elementId, char otherType, bool fromFirstStart) {
  return geoNetTrace_enteringBlocked(algorithm.traceType, otherType, fromFirstStart, [&] {
    return geoNet_isEdgeDirection(net, algorithm, tableId, elementId);
  });
}

int firstConnectionOfNode(const TGeoNet& net, int connectionIndex) {
  const int nodeId = net.aConnections[at(connectionIndex)].nodeId;
  // aConnections is sorted by nodeId once built, so a node's connections sit next to each other
  // and stepping back finds the first. Example: node ids 3, 5, 5, 5 and index 3 give 1.
  while (connectionIndex > 0 && net.aConnections[at(connectionIndex - 1)].nodeId == nodeId) {
    --connectionIndex;
  }
  return connectionIndex;
}

bool resultContains(const std::vector<TSearchResult>& result, int tableId, int elementId) {
  for (const TSearchResult& entry : result) {
    // A linear scan, so an element met at several nodes is listed once, with the node where it was
    // found first.
    if (sameElement(entry.tableId, entry.elementId, tableId, elementId)) return true;
  }
  return false;
}

/// Adds the neighbours found at the node whose connections start at `first`.
void searchAtNode(const TGeoNet& net, int first, int tableId, int elementId, bool fromFirstStart,
                  const TTraceAlogorithm& algorithm, std::vector<TSearchResult>& result) {
  const int nodeId = net.aConnections[at(first)].nodeId;
  int innerCount = 0;
  int endCount = 0;
  char ownType = 0;
  // The first pass counts inner and end vertices at the node and notes the traced element's own
  // vertex type there. If the element sits at the node more than once, the last connection seen
  // decides; ownType stays 0 when it is not there at all.
  for (int k = first; k < net.connectionCounter && net.aConnections[at(k)].nodeId == nodeId; ++k) {
    const TNetElemConnection& connection = net.aConnections[at(k)];
    if (connection.vertexType == geoNet_vertexInner) {
      ++innerCount;
    } else {
      ++endCount;
    }
    if (sameElement(connection.tableId, connection.elementId, tableId, elementId)) {
      ownType = connection.vertexType;
    }
  }
  // Lines that only cross at inner points do not connect.
  if (innerCount >= 2 && endCount == 0) return;
  // Example: two lines crossing mid-span give innerCount 2 and endCount 0 and stop above, while a
  // single line end at the node keeps it open. Past that check, the traced element's own vertex
  // type can still forbid leaving here, and then no neighbour at this node is taken.
  if (leavingBlocked(net, algorithm, tableId, elementId, ownType, fromFirstStart)) return;

  for (int k = first; k < net.connectionCounter && net.aConnections[at(k)].nodeId == nodeId; ++k) {
    const TNetElemConnection& connection = net.aConnections[at(k)];
    // The traced element itself, and elements already found at this node or an earlier one, are
    // skipped.
    if (sameElement(connection.tableId, connection.elementId, tableId, elementId)) continue;
    if (resultContains(result, connection.tableId, connection.elementId)) continue;
    if (enteringBlocked(net, algorithm, connection.tableId, connection.elementId,
                        connection.vertexType, fromFirstStart)) {
      continue;
    }
    // The node where the neighbour was met is kept with it.
    result.push_back({connection.tableId, connection.elementId, nodeId});
  }
}

// ---- Expansion of one element ----

void applyFilters(const TGeoNet& net, const TTraceAlogorithm& algorithm,
                  std::vector<TTraceNeighbour>& neighbours, int parentIndex) {
  for (std::size_t k = 0; k < neighbours.size(); ++k) {
    // Every filter of the neighbour's table is tried, and each match calls
    // geoNetTrace_applyFilterMatch with the neighbour's position, so several filters can act on
    // one neighbour. Both attribute values must be exactly equal.
    for (const TTraceFilter& filter : algorithm.aTraceFilters) {
      const TSearchResult& n = neighbours[k].found;
      if (n.tableId != filter.tableId) continue;
      const std::string value1 = geoNet_getElemAttr(net, n.tableId, n.elementId, filter.colName);
      const std::string value2 = geoNet_getElemAttr(net, n.tableId, n.elementId, filter.colName2);
      geoNetTrace_log("  filter: tableid=%d elem=%d val=%s", n.tableId, n.elementId, value1);
      if (value1 == filter.colValue && value2 == filter.colValue2) {
        geoNetTrace_applyFilterMatch(net, neighbours, k, parentIndex);
      }
    }
  }
}

void appendNewTraceElement(const TGeoNet& net, const TTraceAlogorithm& algorithm,
                           const TTraceNeighbour& neighbour, int parentIndex, int originIndex) {
  double elemLength = 0;
  // Weight and length come from the net's element values; see geoNet_getTraceWeight for the
  // defaults used when none exist.
  const double weight =
      geoNet_getTraceWeight(net, neighbour.found.tableId, neighbour.found.elementId, elemLength);
  geoNetTrace_appendNewTraceElement(algorithm, neighbour, parentIndex, originIndex, weight,
                                    elemLength);
}

// ---- Path trace ----

void appendPath(const TTracePath& path, const char* kind) {
  // The path is appended before it is logged, so the index shown in the log is that of the last
  // entry.
  tracePaths.push_back(path);
  const TTraceElement& first = traceElements[at(path.traceElemIndex1)];
  const TTraceElement& second = traceElements[at(path.traceElemIndex2)];
  geoNetTrace_log(
      std::string("    tracepath[%d] ") + kind +
          " : tab1=%d elem1=%d originElemIndex1=%d tab2=%d elem2=%d originElemIndex2=%d",
      static_cast<int>(tracePaths.size()) - 1, first.tableId, first.elementId,
      path.originElemIndex1, second.tableId, second.elementId, path.originElemIndex2);
}

void logParent(const char* pattern, int traceIndex) {
  if (traceIndex < 0) {
    // A start object has no parent to name.
    geoNetTrace_log(pattern, -1, -1, 0.0);
    return;
  }
  const TTraceElement& element = traceElements[at(traceIndex)];
  geoNetTrace_log(pattern, element.tableId, element.elementId, element.weightTotalTraced);
}

/// Element b of the same tree was found again from a: when the route through a is cheaper,
/// b and, step by step, its former ancestors are hung below the cheaper route.
void redirectShorterPath(const TGeoNet& net, int a, int b, int origin,
                         const TTraceAlogorithm& algorithm) {
  geoNetTrace_log("    check shorter path for tableId=%d elemId=%d", traceElements[at(b)].tableId,
                  traceElements[at(b)].elementId);
  logParent("      old parent: tableId=%d elemId=%d weight=%1.1f",
            traceElements[at(b)].parentTraceIndex);
  logParent("      new parent: tableId=%d elemId=%d weight=%1.1f", a);
  // Walks upwards from b. Each step hangs moved below newParent and then climbs one level, so b's
  // former parent is next weighed against b as its new parent. The walk stops at a start object,
  // or once the old parent's total is no greater than the new parent's. Example: b's parent has
  // total 10 and a has 6, so b moves below a; then b's former parent is compared with b's new
  // total.
  int newParent = a;
  int moved = b;
  for (;;) {
    const int oldParent = traceElements[at(moved)].parentTraceIndex;
    if (oldParent == -1 || traceElements[at(oldParent)].weightTotalTraced <=
                               traceElements[at(newParent)].weightTotalTraced) {
      break;
    }
    // Hanging an element below one of its own descendants would close a loop, which only
    // weights below zero can bring about; the route is then left as it is.
    if (isInChain(newParent, moved)) break;
    TTraceElement& element = traceElements[at(moved)];
    const TTraceElement& parent = traceElements[at(newParent)];
    geoNetTrace_log("      redirect tableId=%d elemId=%d to new parent tableId=%d elemId=%d",
                    element.tableId, element.elementId, parent.tableId, parent.elementId);
    element.parentTraceIndex = newParent;
    // Only the moved element's total changes here; its descendants keep their stored totals.
    element.weightTotalTraced = element.weight + parent.weightTotalTraced;
    geoNetTrace_log("        new weight=%1.1f", element.weightTotalTraced);
    // Children of the old parent that touch the moved element are hung below it too.
    geoNet_relinkChildren(net, moved, oldParent, origin == 0, algorithm);
    geoNetTrace_log("    shorter path.");
    newParent = moved;
    moved = oldParent;
  }
}

void pathSteps(const TGeoNet& net, const TTraceAlogorithm& algorithm, const TSearchResult& n, int a,
               int origin, int b) {
  // Reaching the second start object closes a path from a to it, with origin 0 for a's side and
  // the second start's index for the other.
  if (gSecondStartTraceIndex >= 0 &&
      sameElement(n.tableId, n.elementId, gSecondStart.tableId, gSecondStart.elementId)) {
    appendPath({a, gSecondStartTraceIndex, 0, gSecondStartTraceIndex, 0, 0}, "add");
  }
  // A neighbour not traced yet has no tree to join.
  if (b < 0) return;
  const int originB = traceElements[at(b)].originElemIndex;
  // A neighbour already grown from another start object joins the two trees; the path is recorded
  // and no redirect is tried.
  if (originB != origin) {
    appendPath({b, a, originB, traceElements[at(a)].originElemIndex, 0, 0}, "add2");
    return;
  }
  const int parentA = traceElements[at(a)].parentTraceIndex;
  const int parentB = traceElements[at(b)].parentTraceIndex;
  // A redirect is tried only when a and b differ, neither is the other's parent, and they do not
  // share a parent; b being recorded as its own parent is excluded too.
  if (b != a && parentB != b && parentB != a && parentB != parentA && parentA != a &&
      parentA != b) {
    redirectShorterPath(net, a, b, origin, algorithm);
  }
}

std::vector<int> chainOf(int traceIndex) {
  // Lists the element first, then its ancestors up to its start object.
  std::vector<int> chain;
  forEachInChain(traceIndex, [&](int i) { chain.push_back(i); });
  return chain;
}

double chainSum(int traceIndex, double TTraceElement::*field) {
  // Sums one field over the element and all its ancestors. Example: chain weights 3, 2 and 5 give
  // 10.
  double sum = 0;
  forEachInChain(traceIndex, [&](int i) { sum += traceElements[at(i)].*field; });
  return sum;
}

bool chainHasElement(const std::vector<int>& chain, const TTraceElement& element) {
  for (int i : chain) {
    const TTraceElement& other = traceElements[at(i)];
    if (sameElement(other.tableId, other.elementId, element.tableId, element.elementId)) {
      return true;
    }
  }
  return false;
}

/// Both chains of the path hold the same elements.
bool chainsCoverEachOther(const TTracePath& path) {
  // Elements are compared by table and element rather than by trace index, so the same element in
  // two trees counts as shared.
  const std::vector<int> first = chainOf(path.traceElemIndex1);
  const std::vector<int> second = chainOf(path.traceElemIndex2);
  for (int i : first) {
    if (!chainHasElement(second, traceElements[at(i)])) return false;
  }
  for (int i : second) {
    if (!chainHasElement(first, traceElements[at(i)])) return false;
  }
  return true;
}

void totalPaths() {
  for (TTracePath& path : tracePaths) {
    // Both chains include their start object, so the totals cover the route from one start object
    // through the meeting point to the other.
    path.totalWeight = chainSum(path.traceElemIndex1, &TTraceElement::weight) +
                       chainSum(path.traceElemIndex2, &TTraceElement::weight);
    path.totalLength = chainSum(path.traceElemIndex1, &TTraceElement::elemLength) +
                       chainSum(path.traceElemIndex2, &TTraceElement::elemLength);
  }
}

void sortPaths(const TGeoNet& net) {
  if (tracePaths.empty()) return;
  // Weights are compared when any table of the net names a weight column; otherwise lengths are
  // compared.
  bool weighted = false;
  for (const TNetTopoTable& table : net.aNetTopoTables) {
    weighted = weighted || !table.colNameWeight.empty();
  }
  const std::size_t count = tracePaths.size();
  // A bubble sort with as many passes as paths. It swaps only strictly greater neighbours, so
  // paths with equal totals keep the order in which they were recorded.
  for (std::size_t pass = 0; pass < count; ++pass) {
    for (std::size_t i = 0; i + 1 < count; ++i) {
      const TTracePath& left = tracePaths[i];
      const TTracePath& right = tracePaths[i + 1];
      const bool swap =
          weighted ? left.totalWeight > right.totalWeight : left.totalLength > right.totalLength;
      if (swap) std::swap(tracePaths[i], tracePaths[i + 1]);
    }
  }
}

void removeDuplicatePaths() {
  std::size_t i = 0;
  // After sorting, paths with equal totals are adjacent. When one is erased, i stays put, so the
  // following path is compared with the same one.
  while (i + 1 < tracePaths.size()) {
    const TTracePath& path = tracePaths[i];
    const TTracePath& next = tracePaths[i + 1];
    // The later path is dropped when both totals match exactly and the current path's two chains
    // do not hold the same elements; otherwise the walk moves on.
    if (path.totalWeight == next.totalWeight && path.totalLength == next.totalLength &&
        !chainsCoverEachOther(path)) {
      tracePaths.erase(tracePaths.begin() + static_cast<std::ptrdiff_t>(i + 1));
    } else {
      ++i;
    }
  }
}

void appendStartTraceElements(const TTraceAlogorithm& algorithm,
                              const std::vector<TTraceStartObject>& startObjects) {
  for (std::size_t i = 0; i < startObjects.size(); ++i) {
    TTraceElement element;
    element.tableId = startObjects[i].tableId;
    element.elementId = startObjects[i].elementId;
    // The origin is the start object's position, so origin 0 always means the first start object.
    element.originElemIndex = static_cast<int>(i);
    // With more than two start objects, each later one is marked traced, and the last one becomes
    // gSecondStart.
    if (algorithm.traceType == geoNetTrace_typePath && i > 0) {
      // Only the first start object's tree grows; every other one is a target.
      element.isTraced = true;
      gSecondStart = startObjects[i];
      gSecondStartTraceIndex = static_cast<int>(i);
    }
    traceElements.push_back(element);
    ++traceElementCount;
  }
}

}  // namespace

void geoNet_resetTraceState() {
  // Also drops the algorithms, both indexes and the attached log, and turns reference mode off;
  // geoNet_clearTraceResults leaves those alone.
  traceAlgorithms.clear();
  geoNet_clearTraceResults();
  traceElementIndex.clear();
  gTraceIndexLookUp = TraceIndexLookUp{};
  connectionElemIndex.clear();
  gTraceLog = nullptr;
  geoNet_setTraceReferenceMode(false);
}

void geoNet_clearTraceResults() {
  traceElements.clear();
  traceElementCount = 0;
  traceStopElements.clear();
  traceStopElementCount = 0;
  tracePaths.clear();
  gSecondStart = TTraceStartObject{};
  gSecondStartTraceIndex = -1;
}

TTraceStartObject geoNet_secondStartObject() {
  return gSecondStart;
}

void geoNet_trace(TGeoSet& geoSet, TGeoNet& net, int algorithmIndex, bool selectStopElements) {
  // An out-of-range index is reported at level 0 and nothing is traced.
  if (algorithmIndex < 0 || at(algorithmIndex) >= traceAlgorithms.size()) {
    debugMessage(geoNet_moduleName, 0,
                 strings_format("Trace: algorithm index %d not defined.", algorithmIndex));
    return;
  }
  // Takes a copy, so the algorithm stays fixed for this trace.
  const TTraceAlogorithm algorithm = traceAlgorithms[at(algorithmIndex)];
  // The net is rebuilt from geoSet before every trace through this entry; geoNet_traceOnBuiltNet
  // skips that step.
  geoNet_rebuildNet(geoSet, net);
  geoNet_traceOnBuiltNet(geoSet, net, algorithm, selectStopElements);
}

void geoNet_traceOnBuiltNet(TGeoSet& geoSet, TGeoNet& net, const TTraceAlogorithm& algorithm,
                            bool selectStopElements) {
  // Start classes add to the existing selection before start objects are collected, so elements
  // already selected remain start objects.
  for (const TTraceStartElems& startClass : algorithm.aTraceStartElems) {
    selectStartElementClass(geoSet, algorithm, startClass);
  }
  // Results of the previous trace are cleared even when a check below ends this trace.
  geoNet_clearTraceResults();
  const std::vector<TTraceStartObject> startObjects = collectStartObjects(geoSet, net);
  if (net.aNetTopoTables.empty()) {
    geoNetTrace_showMessage(3408, "Kein Netzwerk definiert.");
    return;
  }
  if (startObjects.empty()) {
    geoNetTrace_showMessage(3405, "Kein Startobjekt selektiert.");
    return;
  }
  // For a path trace with other than two start objects the user is only told; the trace still
  // runs.
  if (algorithm.traceType == geoNetTrace_typePath && startObjects.size() != 2) {
    geoNetTrace_showMessage(3406,
                            "Eine Pfad-Verfolgung kann nur genau zwischen 2 Objekte erfolgen.");
  }
  TTraceBusyCursor busy;
  geoNet_runTrace(net, algorithm, startObjects, -1);
  // A path trace counts the elements selected on the cheapest path; other traces count the
  // selected trace result.
  const int count = algorithm.traceType == geoNetTrace_typePath
                        ? geoNet_selectShortestPath(geoSet, net)
                        : selectTraceResult(geoSet, selectStopElements);
  if (count == 0) geoNetTrace_showMessage(3407, "Kein Netzverfolgungs-Resultat vorhanden.");
}

void geoNet_runTrace(TGeoNet& net, const TTraceAlogorithm& algorithm,
                     const std::vector<TTraceStartObject>& startObjects, int maxPasses) {
  TTraceProgressScope progress;
  geoNet_writeTraceLogHeader(net, algorithm);
  // Cleared again here because geoNet_runTrace can also be called on its own.
  geoNet_clearTraceResults();
  appendStartTraceElements(algorithm, startObjects);
  geoNet_traceAll(net, algorithm, maxPasses);
  if (algorithm.traceType == geoNetTrace_typePath) geoNet_workOutPaths(net);
}

void geoNet_traceAll(TGeoNet& net, const TTraceAlogorithm& algorithm, int maxPasses) {
  // The connection index has to exist before the expansion, which looks neighbours up through it.
  geoNet_buildConnectionIndex(net);
  traceElementIndex.clear();
  geoNet_expandTrace(net, algorithm, maxPasses);
  connectionElemIndex.clear();
  traceElementIndex.clear();
  gTraceIndexLookUp = TraceIndexLookUp{};
  // Shrinks the vectors to their counters, dropping any entries beyond them.
  traceElements.resize(at(traceElementCount));
  traceStopElements.resize(at(traceStopElementCount));
}

void geoNet_expandTrace(TGeoNet& net, const TTraceAlogorithm& algorithm, int maxPasses) {
  // A maxPasses of 0 or less means no limit. Example: maxPasses 1 expands the start objects and
  // everything found during that same pass, then stops.
  int passes = 0;
  for (;;) {
    bool expanded = false;
    // The count is read anew at every step: elements found during a pass are expanded in
    // the same pass, which makes the walk breadth first in trace-index order.
    for (int j = 0; j < traceElementCount; ++j) {
      if (traceElements[at(j)].isTraced) continue;
      traceElements[at(j)].isTraced = true;
      traceElement(net, j, traceElements[at(j)].originElemIndex, algorithm);
      expanded = true;
    }
    ++passes;
    // A pass that expands nothing ends the walk.
    if (!expanded || (maxPasses > 0 && passes >= maxPasses)) break;
  }
}

void traceElement(TGeoNet& net, int traceIndex, int originElemIndex,
                  const TTraceAlogorithm& algorithm) {
  const int tableId = traceElements[at(traceIndex)].tableId;
  const int elementId = traceElements[at(traceIndex)].elementId;
  geoNetTrace_log("traceElement: traceIndex=%d tableId=%d elemId=%d", traceIndex, tableId,
                  elementId);
  geoNetTrace_log("parentOriginElemIndex=%d", originElemIndex);

  std::vector<TTraceNeighbour> neighbours;
  // fromFirstStart is true for elements grown from the first start object (origin 0) and is passed
  // on to the direction checks.
  for (const TSearchResult& found :
       geoNet_searchConnectedElements(net, tableId, elementId, originElemIndex == 0, algorithm)) {
    neighbours.push_back({found, false, false});
  }
  // Filters may mark neighbours as dropped before any neighbour becomes a trace element.
  applyFilters(net, algorithm, neighbours, traceIndex);

  for (const TTraceNeighbour& neighbour : neighbours) {
    const TSearchResult& n = neighbour.found;
    if (neighbour.isDropped) {
      geoNetTrace_log("  get new trace elem: tableId=%d elemId=%d", -1, -1);
      continue;
    }
    // Looks the neighbour up among the elements traced so far; -1 means it is new.
    const int b = geoNet_findTraceElement(n.tableId, n.elementId);
    geoNetTrace_log(b >= 0 ? "  get trace elem: tableId=%d elemId=%d"
                           : "  get new trace elem: tableId=%d elemId=%d",
                    n.tableId, n.elementId);
    if (algorithm.traceType == geoNetTrace_typePath) {
      pathSteps(net, algorithm, n, traceIndex, originElemIndex, b);
    }
    // A neighbour already traced is not appended again; in a path trace pathSteps has handled it
    // above.
    if (b < 0) appendNewTraceElement(net, algorithm, neighbour, traceIndex, originElemIndex);
  }
}

std::vector<TSearchResult> geoNet_searchConnectedElements(const TGeoNet& net, int tableId,
                                                          int elementId, bool fromFirstStart,
                                                          const TTraceAlogorithm& algorithm) {
  std::vector<TSearchResult> result;
  // Position of the first index entry with this element's key; -1 when the element has no
  // connection.
  const int first = geoNet_findConnectionIndex(tableId, elementId);
  if (first < 0) return result;
  const double key = geoNet_elemValueKey(tableId, elementId);
  // Every entry with this key is one of this element's connections, one per vertex it has at a
  // node.
  for (std::size_t i = at(first);
       i < connectionElemIndex.size() && connectionElemIndex[i].tableElemCombiVal == key; ++i) {
    const int connection = connectionElemIndex[i].connectionIndex;
    // Entries outside the connections in use are passed over.
    if (connection < 0 || connection >= net.connectionCounter) continue;
    // Node ids start at 1. Node id 0 records a node name that names no node (or a net
    // without its node table): such ends meet nothing, rather than every other end that
    // names a missing node.
    if (net.aConnections[at(connection)].nodeId <= 0) continue;
    // The node is searched once for each connection the element has there; searchAtNode skips
    // neighbours already found.
    searchAtNode(net, firstConnectionOfNode(net, connection), tableId, elementId, fromFirstStart,
                 algorithm, result);
  }
  return result;
}

bool geoNet_isEdgeDirection(const TGeoNet& net, const TTraceAlogorithm& algorithm, int tableId,
                            int elementId) {
  // Only the first entry for the table decides. With no entry the element has no direction, and
  // false is returned.
  for (const TEdgeDirection& direction : algorithm.aEdgeDirections) {
    if (direction.tableId != tableId) continue;
    return geoNet_getElemAttr(net, tableId, elementId, direction.dirColName) ==
           direction.dirColValue;
  }
  return false;
}

double geoNet_getTraceWeight(const TGeoNet& net, int tableId, int elementId, double& elemLength) {
  const int position = geoNet_findElemValue(net, tableId, elementId);
  // An element without values counts with weight 1 and length 0.
  if (position < 0) {
    elemLength = 0;
    return 1;
  }
  const TNetElemValue& value = net.aNetElemValues[at(position)];
  // A weight of 0 counts as 1, which also keeps the division below from dividing by zero.
  const double w = value.weight == 0 ? 1.0 : value.weight;
  elemLength = value.elemLength;
  // Higher weights make an element cheaper. Example: length 10 with weight 100 gives (1 + 1) * 10
  // = 20, while weight 0 or 1 gives 101 * 10 = 1010.
  return (100.0 / w + 1.0) * value.elemLength;
}

std::vector<TConnectionElemIndex> geoNet_connectionIndexOf(
    const std::vector<TNetElemConnection>& connections, int count) {
  std::vector<TConnectionElemIndex> index;
  geoData_reserveLarge(index, at(count));
  for (int k = 0; k < count; ++k) {
    const TNetElemConnection& connection = connections[at(k)];
    // The key folds table and element into one number, so all connections of one element share it.
    index.push_back({geoNet_elemValueKey(connection.tableId, connection.elementId), k});
  }
  // Sorted by key so that geoNet_findConnectionIndex can binary-search it.
  geoNet_sortByNumber(index, static_cast<int>(index.size()),
                      [](const TConnectionElemIndex& entry) { return entry.tableElemCombiVal; });
  return index;
}

void geoNet_buildConnectionIndex(const TGeoNet& net) {
  // Replaces the whole index and takes only the first connectionCounter connections.
  connectionElemIndex = geoNet_connectionIndexOf(net.aConnections, net.connectionCounter);
}

int geoNet_findConnectionIndex(int tableId, int elementId) {
  const double key = geoNet_elemValueKey(tableId, elementId);
  int lo = 0;
  int hi = static_cast<int>(connectionElemIndex.size()) - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    const double midKey = connectionElemIndex[at(mid)].tableElemCombiVal;
    if (midKey < key) {
      lo = mid + 1;
    } else if (midKey > key) {
      hi = mid - 1;
    } else {
      // The search can land on any entry in a run of equal keys, so stepping back returns the
      // first. Example: keys 4, 7, 7, 7 with a hit at position 2 give 1.
      int found = mid;
      while (found > 0 && connectionElemIndex[at(found - 1)].tableElemCombiVal == key) --found;
      return found;
    }
  }
  return -1;
}

namespace {

void sortTraceElementIndex() {
  geoNet_sortByNumber(traceElementIndex, static_cast<int>(traceElementIndex.size()),
                      [](const TTraceElementIndex& entry) { return entry.tableElemCombiVal; });
}

/// Moves the trace elements not yet in traceElementIndex into it (see TraceIndexLookUp).
void extendTraceElementIndex() {
  TraceIndexLookUp& lookUp = gTraceIndexLookUp;
  // Entries from this position on are the block being added.
  const int indexed = static_cast<int>(traceElementIndex.size());
  bool hasTwice = false;
  for (int i = indexed; i < traceElementCount; ++i) {
    const TTraceElement& element = traceElements[at(i)];
    const double key = geoNet_elemValueKey(element.tableId, element.elementId);
    traceElementIndex.push_back({key, i});
    // try_emplace keeps the first trace index of a key, and a failed insert reveals a duplicate.
    // Once the index is sorted, the hash is no longer filled.
    if (!lookUp.isSorted && !lookUp.traceIndexOfKey.try_emplace(key, i).second) hasTwice = true;
  }
  if (hasTwice) {
    // The entries before this block in key order, as the earlier sorts had left them.
    std::sort(traceElementIndex.begin(), traceElementIndex.begin() + indexed,
              [](const TTraceElementIndex& a, const TTraceElementIndex& b) {
                return a.tableElemCombiVal < b.tableElemCombiVal;
              });
    // The hash is dropped for good; from now on the whole index is sorted again after each block.
    lookUp.traceIndexOfKey.clear();
    lookUp.isSorted = true;
  }
  // In sorted mode the older entries and the new block are sorted together by key.
  if (lookUp.isSorted) sortTraceElementIndex();
}

/// The trace index of the key among the indexed elements, or -1.
int findIndexedTraceElement(double key) {
  // In hash mode the answer is the first trace index stored for the key.
  if (!gTraceIndexLookUp.isSorted) {
    const auto found = gTraceIndexLookUp.traceIndexOfKey.find(key);
    return found == gTraceIndexLookUp.traceIndexOfKey.end() ? -1 : found->second;
  }
  int lo = 0;
  int hi = static_cast<int>(traceElementIndex.size()) - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    const double midKey = traceElementIndex[at(mid)].tableElemCombiVal;
    if (midKey < key) {
      lo = mid + 1;
    } else if (midKey > key) {
      hi = mid - 1;
    } else {
      // When several entries share the key, whichever one the search lands on is returned.
      return traceElementIndex[at(mid)].traceIndex;
    }
  }
  return -1;
}

}  // namespace

int geoNet_findTraceElement(int tableId, int elementId) {
  // The index was emptied since the last look-up (a new trace): so is the hash.
  if (traceElementIndex.empty()) gTraceIndexLookUp.clear();
  // Elements beyond the index are searched linearly. The index is extended only once more than
  // kTraceIndexBlock of them are waiting: 1001 unindexed elements trigger it, 1000 do not.
  if (traceElementCount - static_cast<int>(traceElementIndex.size()) > kTraceIndexBlock) {
    extendTraceElementIndex();
  }
  const int found = findIndexedTraceElement(geoNet_elemValueKey(tableId, elementId));
  if (found >= 0) return found;
  // The unindexed tail is searched in trace-index order.
  for (int i = static_cast<int>(traceElementIndex.size()); i < traceElementCount; ++i) {
    const TTraceElement& element = traceElements[at(i)];
    if (sameElement(element.tableId, element.elementId, tableId, elementId)) return i;
  }
  return -1;
}

void geoNet_attachTraceLog(TStringList* log) {
  // The caller keeps ownership; passing nullptr stops the logging.
  gTraceLog = log;
}

TStringList* geoNet_attachedTraceLog() {
  return gTraceLog;
}

void geoNet_writeTraceLogHeader(const TGeoNet& net, const TTraceAlogorithm& algorithm) {
  // Without an attached log nothing is cleared, formatted or written.
  if (gTraceLog == nullptr) return;
  gTraceLog->clear();
  geoNet_traceLog("TopoTables:");
  for (const TNetTopoTable& table : net.aNetTopoTables) {
    geoNet_traceLog(strings_format("  table id=%d name=%s", table.tableId, table.tableName));
  }
  geoNet_traceLog("");
  geoNet_traceLog("Filters:");
  for (const TTraceFilter& filter : algorithm.aTraceFilters) {
    geoNet_traceLog(strings_format("  filter: tableid=%d colname=%s val=%s", filter.tableId,
                                   filter.colName, filter.colValue));
  }
  geoNet_traceLog("");
}

void geoNet_traceLog(const std::string& text) {
  if (gTraceLog == nullptr) return;
  // Each line starts with the local time stamp down to the millisecond.
  gTraceLog->push_back(dateTime_format(windowsFunc_now(), "yyyymmdd.hhnnss.zzz") + " " + text);
}

void geoNet_relinkChildren(const TGeoNet& net, int m, int oldParent, bool fromFirstStart,
                           const TTraceAlogorithm& algorithm) {
  const int tableId = traceElements[at(m)].tableId;
  const int elementId = traceElements[at(m)].elementId;
  // Each element whose parent was oldParent is checked. If it touches m at a node, m becomes its
  // parent, unless it is m itself or one of m's ancestors.
  for (int i = 0; i < traceElementCount; ++i) {
    if (traceElements[at(i)].parentTraceIndex != oldParent) continue;
    const std::vector<TSearchResult> neighbours =
        geoNet_searchConnectedElements(net, traceElements[at(i)].tableId,
                                       traceElements[at(i)].elementId, fromFirstStart, algorithm);
    // An element never becomes the child of one of its own descendants.
    if (resultContains(neighbours, tableId, elementId) && !isInChain(m, i)) {
      traceElements[at(i)].parentTraceIndex = m;
    }
  }
}

void geoNet_workOutPaths(const TGeoNet& net) {
  // Totals come first because sorting and duplicate removal compare them.
  totalPaths();
  sortPaths(net);
  removeDuplicatePaths();
}

int geoNet_findShortestPath() {
  int best = -1;
  // Paths whose weight reaches kNoPathWeight are never chosen; when no path is below it, -1 is
  // returned.
  double bestWeight = kNoPathWeight;
  for (std::size_t p = 0; p < tracePaths.size(); ++p) {
    // Weights are summed again from both chains, and the first path with the lowest sum wins.
    const double weight = chainSum(tracePaths[p].traceElemIndex1, &TTraceElement::weight) +
                          chainSum(tracePaths[p].traceElemIndex2, &TTraceElement::weight);
    if (weight < bestWeight) {
      bestWeight = weight;
      best = static_cast<int>(p);
    }
  }
  return best;
}

int geoNet_selectShortestPath(TGeoSet& geoSet, const TGeoNet& /*net*/) {
  const int best = geoNet_findShortestPath();
  if (best < 0) return 0;
  int count = 0;
  // A copy, so the path stays at hand while elements are selected.
  const TTracePath path = tracePaths[at(best)];
  for (int chainStart : {path.traceElemIndex1, path.traceElemIndex2}) {
    forEachInChain(chainStart, [&](int i) {
      const TTraceElement& element = traceElements[at(i)];
      const std::string layerName =
          element.tableId >= 0 && at(element.tableId) < geoSet.aLayers.size()
              ? geoSet.aLayers[at(element.tableId)].tableName
              : std::string();
      // Logs each element of the path at debug level 3.
      debugMessage("", 3,
                   strings_format("traceIndex=%d tab=%d=%s elem=%d", i, element.tableId, layerName,
                                  element.elementId));
      // Only elements that geoNetTrace_selectElement reports as selected are counted.
      if (geoNetTrace_selectElement(geoSet, element.tableId, element.elementId)) ++count;
    });
  }
  return count;
}
