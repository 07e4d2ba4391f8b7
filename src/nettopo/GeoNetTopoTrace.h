#pragma once

#include "base/Strings.h"
#include "geodata/GeoData.h"
#include "nettopo/GeoNetTopoDef.h"

#include <string>
#include <vector>

/// The trace walks a net from the selected elements and selects every element it
/// reaches. A trace algorithm sets how it walks: filters that act as barriers, classes of
/// start elements it selects itself, direction rules and limits. The walk is breadth
/// first over the built nodes, in trace-index order, each element being reached once,
/// from the first element that finds it. Trace type 1 finds the cheapest route between
/// exactly two selected elements instead (the path trace).

/// A barrier: a neighbour of table `tableId` whose attribute values equal `colValue` and
/// `colValue2` stops the trace (a line is left out; at a point the trace does not pass its
/// node). The columns must be attribute columns of the table; any other reads "".
struct TTraceFilter {
  int tableId = -1;
  std::string colName;
  std::string colValue;
  std::string colName2;
  std::string colValue2;
  int filterType = 0;  ///< kept with the filter; every filter acts the same way
};

/// A class of start elements: the trace selects every element of the table whose column
/// value equals `colValue` (all of them when `colName` is empty).
struct TTraceStartElems {
  int tableId = -1;
  std::string colName;
  std::string colValue;
};

/// Elements of the table whose attribute `dirColName` equals `dirColValue` are walked only
/// along their digitising direction.
struct TEdgeDirection {
  int tableId = -1;
  std::string dirColName;
  std::string dirColValue;
};

struct TTraceAlogorithm {
  std::string netName;  ///< net whose table ids the start element classes refer to
  std::string name;     ///< label, e.g. "MS" or "NS"
  /// 0 flood; 1 path between two objects; 2 flood along the digitising direction; 3 flood
  /// against it; 4 flood with limits.
  int traceType = 0;
  double maxTraceLen = 0;  ///< length limit of trace type 4 when above 0
  double maxWheight = 0;   ///< weight limit of trace type 4 when above 0
  std::vector<TTraceFilter> aTraceFilters;
  std::vector<TTraceStartElems> aTraceStartElems;
  std::vector<TEdgeDirection> aEdgeDirections;
};

/// One reached element; its position in traceElements is its trace index.
struct TTraceElement {
  int tableId = -1;
  int elementId = -1;
  bool isTraced = false;         ///< expanded, or not to be expanded
  bool isTracedAborted = false;  ///< excluded from the result (limit exceeded)
  int parentTraceIndex = -1;     ///< element it was reached from; -1 for a start object
  int originElemIndex = 0;       ///< position of the start object of its tree
  double weight = 0;
  double elemLength = 0;
  double weightTotalTraced = 0;      ///< sum of the weights from its start object to it
  double elemLengthTotalTraced = 0;  ///< sum of the lengths from its start object to it
  int beforePntIndexEntry = -1;
  int pntIndexExit = -1;
};

struct TTraceStartObject {
  int tableId = -1;
  int elementId = -1;
};

struct TSearchResult {
  int tableId = -1;
  int elementId = -1;
  int nodeId = 0;
};

struct TTraceElementIndex {
  double tableElemCombiVal = 0;  ///< geoNet_elemValueKey(tableId, elementId)
  int traceIndex = -1;
};

struct TConnectionElemIndex {
  double tableElemCombiVal = 0;  ///< geoNet_elemValueKey(tableId, elementId)
  int connectionIndex = -1;
};

/// A meeting of two trees of a path trace.
struct TTracePath {
  int traceElemIndex1 = -1;
  int traceElemIndex2 = -1;
  int originElemIndex1 = -1;
  int originElemIndex2 = -1;
  double totalWeight = 0;  ///< sum of the trace weights of both chains
  double totalLength = 0;  ///< sum of the lengths of both chains
};

// ---------------------------------------------------------------------------------
// Module state (process-wide): the algorithms and the results of the last trace
// ---------------------------------------------------------------------------------

extern std::vector<TTraceAlogorithm> traceAlgorithms;
extern std::vector<TTraceElement> traceElements;
extern int traceElementCount;
/// Elements at which a point barrier stopped the trace (tableId, elementId, isTraced).
extern std::vector<TTraceElement> traceStopElements;
extern int traceStopElementCount;
extern std::vector<TTracePath> tracePaths;
/// Exist only while geoNet_traceAll runs.
extern std::vector<TTraceElementIndex> traceElementIndex;
extern std::vector<TConnectionElemIndex> connectionElemIndex;

/// Empties the algorithms, the results, the indexes and the second start object,
/// detaches the trace log and leaves the reference mode of the batch trace (tests).
void geoNet_resetTraceState();

/// Empties traceElements, traceStopElements and tracePaths (counts 0) and forgets the
/// second start object: the state at the start of every trace.
void geoNet_clearTraceResults();

/// The second start object of the last path trace (-1, -1 when there is none).
TTraceStartObject geoNet_secondStartObject();

// ---------------------------------------------------------------------------------
// Trace
// ---------------------------------------------------------------------------------

/// Rebuilds the net (geoNet_rebuildNet) and runs geoNet_traceOnBuiltNet. The selection
/// only grows: elements selected before stay selected. Problems (no net tables, no start
/// object, no result, a path trace without exactly two start objects) are shown as
/// message boxes; nothing is raised. An algorithm index outside traceAlgorithms is
/// reported as a diagnostic and changes nothing.
void geoNet_trace(TGeoSet& geoSet, TGeoNet& net, int algorithmIndex, bool selectStopElements);

/// The walk of a trace on a net that is already built for this geo data set: selects the
/// start element classes, collects the selected elements as start objects, runs the
/// trace and selects the result (with `selectStopElements` also the elements at which a
/// point barrier stopped it). Gives the same result as geoNet_trace on an unchanged set.
void geoNet_traceOnBuiltNet(TGeoSet& geoSet, TGeoNet& net, const TTraceAlogorithm& algorithm,
                            bool selectStopElements);

/// Runs one trace from the start objects (maxPasses -1: no pass limit) and, for a path
/// trace, works out the paths.
void geoNet_runTrace(TGeoNet& net, const TTraceAlogorithm& algorithm,
                     const std::vector<TTraceStartObject>& startObjects, int maxPasses);

/// The expansion: builds the connection index, expands passes in trace-index order until
/// a pass expands nothing (or `maxPasses` passes when above 0), discards the indexes.
void geoNet_traceAll(TGeoNet& net, const TTraceAlogorithm& algorithm, int maxPasses);

/// The expansion passes alone, on a connection index built beforehand.
void geoNet_expandTrace(TGeoNet& net, const TTraceAlogorithm& algorithm, int maxPasses);

/// Expands trace element `traceIndex` of start object `originElemIndex`.
void traceElement(TGeoNet& net, int traceIndex, int originElemIndex,
                  const TTraceAlogorithm& algorithm);

/// The neighbours of an element: the other elements at its nodes, without nodes where
/// lines only cross at inner points and with the direction rules of the algorithm
/// applied. `fromFirstStart` tells whether the element belongs to the first start
/// object's tree.
std::vector<TSearchResult> geoNet_searchConnectedElements(const TGeoNet& net, int tableId,
                                                          int elementId, bool fromFirstStart,
                                                          const TTraceAlogorithm& algorithm);

/// True when the algorithm has an edge direction for the element's table (the first one
/// counts) and the element's attribute equals its dirColValue exactly.
bool geoNet_isEdgeDirection(const TGeoNet& net, const TTraceAlogorithm& algorithm, int tableId,
                            int elementId);

/// (100 / w + 1) * length, where w is the element's weight (1 when it is 0); 1 with a
/// length of 0 when the element has no value record.
double geoNet_getTraceWeight(const TGeoNet& net, int tableId, int elementId, double& elemLength);

/// Builds connectionElemIndex: one entry per connection in use, sorted by element key.
void geoNet_buildConnectionIndex(const TGeoNet& net);
/// The same index for the first `count` of the given connections.
std::vector<TConnectionElemIndex> geoNet_connectionIndexOf(
    const std::vector<TNetElemConnection>& connections, int count);
/// The first index entry of the element in connectionElemIndex, or -1.
int geoNet_findConnectionIndex(int tableId, int elementId);
/// The trace index of the element, or -1.
int geoNet_findTraceElement(int tableId, int elementId);

/// Attaches a list that receives the trace log lines (nullptr: no log, the default).
/// Each trace starts the list afresh.
void geoNet_attachTraceLog(TStringList* log);
/// Appends the local time ("yyyymmdd.hhnnss.zzz"), a blank and the text to the attached
/// log; without one the line is dropped.
void geoNet_traceLog(const std::string& text);
/// The attached trace log, nullptr when none is attached.
TStringList* geoNet_attachedTraceLog();
/// Starts the attached log afresh with the tables of the net and the filters of the
/// algorithm, as every trace does; nothing without an attached log.
void geoNet_writeTraceLogHeader(const TGeoNet& net, const TTraceAlogorithm& algorithm);

// ---------------------------------------------------------------------------------
// Path trace (trace type 1)
// ---------------------------------------------------------------------------------

/// Makes trace element `m` the parent of every trace element whose parent is `oldParent`
/// and that lists m among its neighbours.
void geoNet_relinkChildren(const TGeoNet& net, int m, int oldParent, bool fromFirstStart,
                           const TTraceAlogorithm& algorithm);
/// Totals, sorts and thins out the paths after the expansion.
void geoNet_workOutPaths(const TGeoNet& net);
/// The index of the path with the smallest trace weight (the first of equal ones), or -1.
int geoNet_findShortestPath();
/// Selects the elements of the best path and returns their number (0 without a path).
int geoNet_selectShortestPath(TGeoSet& geoSet, const TGeoNet& net);
