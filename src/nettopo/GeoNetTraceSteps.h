#pragma once

#include "base/Format.h"
#include "nettopo/GeoNetTopoBuild.h"
#include "nettopo/GeoNetTopoDef.h"
#include "nettopo/GeoNetTopoTrace.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

/// Steps of the walk that the literal trace (geoNet_trace) and the batch trace
/// (geoNetBatch_trace) take alike, so that both follow one set of rules: the direction
/// rules at a node, the filters at a neighbour, new trace elements, the selection of the
/// result, and what a trace shows (messages, busy cursor, progress, trace log).

inline constexpr int geoNetTrace_typeFlood = 0;
inline constexpr int geoNetTrace_typePath = 1;
inline constexpr int geoNetTrace_typeAlongDirection = 2;
inline constexpr int geoNetTrace_typeAgainstDirection = 3;
inline constexpr int geoNetTrace_typeLimited = 4;

/// A trace log line; formatted only when a log is attached (the walk asks for many, so
/// without a log nothing of them is built, not even the pattern's text).
template <typename... Args>
void geoNetTrace_log(const char* pattern, Args&&... args) {
  if (geoNet_attachedTraceLog() == nullptr) return;
  geoNet_traceLog(strings_format(pattern, std::forward<Args>(args)...));
}
template <typename... Args>
void geoNetTrace_log(const std::string& pattern, Args&&... args) {
  geoNetTrace_log(pattern.c_str(), std::forward<Args>(args)...);
}

/// The message box of a trace with the language text of the number.
void geoNetTrace_showMessage(int textNumber, const std::string& defaultText);

/// The busy cursor for the duration of a trace, set back also when an exception leaves it.
class TTraceBusyCursor {
 public:
  TTraceBusyCursor();
  ~TTraceBusyCursor();
  TTraceBusyCursor(const TTraceBusyCursor&) = delete;
  TTraceBusyCursor& operator=(const TTraceBusyCursor&) = delete;
};

/// Shows the registered trace progress window while the walk runs.
class TTraceProgressScope {
 public:
  TTraceProgressScope();
  ~TTraceProgressScope();
  TTraceProgressScope(const TTraceProgressScope&) = delete;
  TTraceProgressScope& operator=(const TTraceProgressScope&) = delete;

 private:
  INetProgressWindow* window_;
};

/// Every 100 trace elements the registered progress window shows the count.
void geoNetTrace_reportTracedCount();

/// The direction rule at a node: `firstStartType` is the vertex type at which the rule
/// closes the way for the first start object's tree; the other end type closes it for
/// the other trees.
bool geoNetTrace_directionBlocks(char vertexType, bool fromFirstStart, char firstStartType);

/// Whether the direction rules close the way through a node at `vertexType` there.
/// `alongType` is the vertex type at which the digitising direction closes it (the
/// first point for leaving an element, the last for entering one); against the direction
/// it is the other end. `isEdgeDirection` (whether the algorithm's edge direction holds
/// for the element) is asked only when it matters.
template <typename IsEdgeDirection>
bool geoNetTrace_directionRulesBlock(int traceType, char vertexType, bool fromFirstStart,
                                     char alongType, IsEdgeDirection isEdgeDirection) {
  const char againstType = alongType == geoNet_vertexStart ? geoNet_vertexEnd : geoNet_vertexStart;
  const bool alongBlocked = geoNetTrace_directionBlocks(vertexType, fromFirstStart, alongType);
  const bool againstBlocked = geoNetTrace_directionBlocks(vertexType, fromFirstStart, againstType);
  if (alongBlocked && isEdgeDirection()) return true;
  if (traceType == geoNetTrace_typeAlongDirection && alongBlocked) return true;
  if (traceType == geoNetTrace_typeAgainstDirection && againstBlocked) return true;
  return false;
}

/// An element may not leave through a node at its own vertex type there; along the
/// digitising direction it is not left at its first point.
template <typename IsEdgeDirection>
bool geoNetTrace_leavingBlocked(int traceType, char ownType, bool fromFirstStart,
                                IsEdgeDirection isEdgeDirection) {
  return geoNetTrace_directionRulesBlock(traceType, ownType, fromFirstStart, geoNet_vertexStart,
                                         isEdgeDirection);
}

/// A neighbour may not be entered through a node at its vertex type there; along the
/// digitising direction it is not entered at its last point.
template <typename IsEdgeDirection>
bool geoNetTrace_enteringBlocked(int traceType, char otherType, bool fromFirstStart,
                                 IsEdgeDirection isEdgeDirection) {
  return geoNetTrace_directionRulesBlock(traceType, otherType, fromFirstStart, geoNet_vertexEnd,
                                         isEdgeDirection);
}

/// Where a walk puts its trace and stop elements: the module's results (traceElements,
/// traceStopElements and their counts, with the progress window told) or a walk's own,
/// which no other walk and no window sees.
struct TTraceOutput {
  std::vector<TTraceElement>* elements;
  int* elementCount;
  std::vector<TTraceElement>* stopElements;
  int* stopElementCount;
  bool reportsProgress;
};

/// The module's results, as geoNet_trace fills them.
TTraceOutput geoNetTrace_moduleOutput();

/// The trace and stop elements of one walk of its own (a walk on another thread).
struct TTraceOwnResults {
  std::vector<TTraceElement> elements;
  int elementCount = 0;
  std::vector<TTraceElement> stopElements;
  int stopElementCount = 0;

  void clear();
  TTraceOutput output() {
    return {&elements, &elementCount, &stopElements, &stopElementCount, false};
  }
};

/// A neighbour found while an element is expanded, with what the filters made of it.
struct TTraceNeighbour {
  TSearchResult found;
  bool isMatched = false;
  bool isDropped = false;
};

/// The graphicType of the net's first table with the id, 0 when there is none.
int geoNetTrace_graphicTypeOfTable(const TGeoNet& net, int tableId);

/// A filter matched neighbour k: a matching line is left out; at a matching point the
/// trace stops (the point becomes a stop element and every other neighbour found at its
/// node is left out).
void geoNetTrace_applyFilterMatch(const TGeoNet& net, std::vector<TTraceNeighbour>& neighbours,
                                  std::size_t k, int parentIndex);
/// The same into `output`.
void geoNetTrace_applyFilterMatch(const TGeoNet& net, std::vector<TTraceNeighbour>& neighbours,
                                  std::size_t k, int parentIndex, const TTraceOutput& output);

/// Appends the trace element of a new neighbour reached from trace element
/// `parentIndex` of start object `originIndex`, with its trace weight and length; a
/// limited trace (type 4) marks it aborted beyond the algorithm's limits.
void geoNetTrace_appendNewTraceElement(const TTraceAlogorithm& algorithm,
                                       const TTraceNeighbour& neighbour, int parentIndex,
                                       int originIndex, double weight, double elemLength);
/// The same into `output`.
void geoNetTrace_appendNewTraceElement(const TTraceAlogorithm& algorithm,
                                       const TTraceNeighbour& neighbour, int parentIndex,
                                       int originIndex, double weight, double elemLength,
                                       const TTraceOutput& output);

/// Selects the result of a flood: every trace element not aborted and, with
/// `selectStopElements`, every stop element, through `select(tableId, elementId)`, which
/// tells whether an element slot was there to select. Returns how many were selected.
template <typename Select>
int geoNetTrace_selectTraceResult(bool selectStopElements, const TTraceOutput& output,
                                  Select select) {
  int count = 0;
  for (int i = 0; i < *output.elementCount; ++i) {
    const TTraceElement& element = (*output.elements)[static_cast<std::size_t>(i)];
    if (element.isTracedAborted) continue;
    if (select(element.tableId, element.elementId)) ++count;
  }
  if (selectStopElements) {
    for (int i = 0; i < *output.stopElementCount; ++i) {
      const TTraceElement& element = (*output.stopElements)[static_cast<std::size_t>(i)];
      if (select(element.tableId, element.elementId)) ++count;
    }
  }
  return count;
}
template <typename Select>
int geoNetTrace_selectTraceResult(bool selectStopElements, Select select) {
  return geoNetTrace_selectTraceResult(selectStopElements, geoNetTrace_moduleOutput(), select);
}

/// Sets isSelected of the element slot; false when there is no such slot.
bool geoNetTrace_selectElement(TGeoSet& geoSet, int tableId, int elementId);
