/*
 * The shared steps of a net trace: the message box, the busy cursor and progress window scopes,
 * the direction test at a vertex, filter matches, the appending of trace elements and the
 * selection of one element. Every step that records results writes through a TTraceOutput, which
 * points either at the module's traceElements and traceStopElements with their counts
 * (geoNetTrace_moduleOutput, which also reports progress) or at results a caller owns. The
 * overloads without an output write to the module. An appended element reads its parent from the
 * same output, so parentIndex must name an element already appended there.
 */
#include "nettopo/GeoNetTraceSteps.h"

#include "base/Language.h"
#include "base/UiHooks.h"
#include "nettopo/GeoNetTopoBuild.h"

#include <cstdint>

void geoNetTrace_showMessage(int textNumber, const std::string& defaultText) {
  ui_messageBox(language().LoadStr(textNumber, defaultText));
}

TTraceBusyCursor::TTraceBusyCursor() {
  ui_setBusyCursor(true);
}

TTraceBusyCursor::~TTraceBusyCursor() {
  ui_setBusyCursor(false);
}

// Takes whatever progress window is registered at construction; with none, both construction and
// destruction do nothing.
TTraceProgressScope::TTraceProgressScope() : window_(geoNet_progressWindow()) {
  if (window_ == nullptr) return;
  window_->show();
  window_->setLabel(language().LoadStr(3403, "0 Objects traced"));
}

TTraceProgressScope::~TTraceProgressScope() {
  if (window_ != nullptr) window_->close();
}

// The label changes only on multiples of 100: at 100 and 200 traced elements it is rewritten, at
// 150 it is left as it was.
void geoNetTrace_reportTracedCount() {
  INetProgressWindow* window = geoNet_progressWindow();
  if (window == nullptr || traceElementCount % 100 != 0) return;
  window->setLabel(language().FmtLoadStr(3402, {static_cast<std::int64_t>(traceElementCount)},
                                         "%d Objects traced"));
  window->repaint();
}

// With firstStartType start, a start vertex blocks when walking from the first start and an end
// vertex blocks when not. A start vertex reached with fromFirstStart false passes. Any
// firstStartType other than start makes start the other type.
bool geoNetTrace_directionBlocks(char vertexType, bool fromFirstStart, char firstStartType) {
  const char otherType =
      firstStartType == geoNet_vertexStart ? geoNet_vertexEnd : geoNet_vertexStart;
  return (vertexType == firstStartType && fromFirstStart) ||
         (vertexType == otherType && !fromFirstStart);
}

// Takes the first table with the id. An id outside the net gives 0, which applyFilterMatch treats
// as neither dropping nor stopping.
int geoNetTrace_graphicTypeOfTable(const TGeoNet& net, int tableId) {
  for (const TNetTopoTable& table : net.aNetTopoTables) {
    if (table.tableId == tableId) return table.graphicType;
  }
  return 0;
}

namespace {

// The entry stays in the vector, so the indices of the other neighbours do not shift.
void dropNeighbour(TTraceNeighbour& neighbour) {
  neighbour.found.tableId = -1;
  neighbour.found.elementId = -1;
  neighbour.isDropped = true;
}

void appendStopElement(const TSearchResult& found, const TTraceOutput& output) {
  TTraceElement stop;
  stop.tableId = found.tableId;
  stop.elementId = found.elementId;
  stop.isTraced = true;
  output.stopElements->push_back(stop);
  ++*output.stopElementCount;
}

// A limit of zero or less is off, and a total equal to the limit passes: with maxWheight 10, a
// total of 10 goes on and 10.5 aborts.
bool exceedsLimits(const TTraceAlogorithm& algorithm, const TTraceElement& element) {
  return (algorithm.maxWheight > 0 && element.weightTotalTraced > algorithm.maxWheight) ||
         (algorithm.maxTraceLen > 0 && element.elemLengthTotalTraced > algorithm.maxTraceLen);
}

}  // namespace

TTraceOutput geoNetTrace_moduleOutput() {
  return {&traceElements, &traceElementCount, &traceStopElements, &traceStopElementCount, true};
}

void TTraceOwnResults::clear() {
  elements.clear();
  elementCount = 0;
  stopElements.clear();
  stopElementCount = 0;
}

void geoNetTrace_applyFilterMatch(const TGeoNet& net, std::vector<TTraceNeighbour>& neighbours,
                                  std::size_t k, int parentIndex) {
  geoNetTrace_applyFilterMatch(net, neighbours, k, parentIndex, geoNetTrace_moduleOutput());
}

// Graphic type 2 drops the matched neighbour itself. Type 1 keeps it, records it as a stop element
// and drops every other neighbour at the same node. Any other type only marks it matched. The log
// line is written in every case.
void geoNetTrace_applyFilterMatch(const TGeoNet& net, std::vector<TTraceNeighbour>& neighbours,
                                  std::size_t k, int parentIndex, const TTraceOutput& output) {
  TTraceNeighbour& neighbour = neighbours[k];
  neighbour.isMatched = true;
  const TSearchResult matched = neighbour.found;
  const int graphicType = geoNetTrace_graphicTypeOfTable(net, matched.tableId);
  if (graphicType == 2) {
    dropNeighbour(neighbour);
  } else if (graphicType == 1) {
    appendStopElement(matched, output);
    for (std::size_t other = 0; other < neighbours.size(); ++other) {
      if (other != k && neighbours[other].found.nodeId == matched.nodeId) {
        dropNeighbour(neighbours[other]);
      }
    }
  }
  geoNetTrace_log("  abort idx=%d parent=%d tableId=%d elemId=%d", static_cast<int>(k), parentIndex,
                  matched.tableId, matched.elementId);
}

void geoNetTrace_appendNewTraceElement(const TTraceAlogorithm& algorithm,
                                       const TTraceNeighbour& neighbour, int parentIndex,
                                       int originIndex, double weight, double elemLength) {
  geoNetTrace_appendNewTraceElement(algorithm, neighbour, parentIndex, originIndex, weight,
                                    elemLength, geoNetTrace_moduleOutput());
}

void geoNetTrace_appendNewTraceElement(const TTraceAlogorithm& algorithm,
                                       const TTraceNeighbour& neighbour, int parentIndex,
                                       int originIndex, double weight, double elemLength,
                                       const TTraceOutput& output) {
  // The parent reference is read only before push_back, which may reallocate the vector it points
  // into.
  const TTraceElement& parent = (*output.elements)[static_cast<std::size_t>(parentIndex)];
  TTraceElement element;
  element.tableId = neighbour.found.tableId;
  element.elementId = neighbour.found.elementId;
  element.isTraced = neighbour.isMatched;
  element.parentTraceIndex = parentIndex;
  element.originElemIndex = originIndex;
  element.weight = weight;
  element.elemLength = elemLength;
  element.weightTotalTraced = parent.weightTotalTraced + element.weight;
  element.elemLengthTotalTraced = parent.elemLengthTotalTraced + element.elemLength;
  geoNetTrace_log("    new trace elem tableId=%d elemId=%d weight=%1.1f totalweight=%1.1f",
                  element.tableId, element.elementId, element.weight, element.weightTotalTraced);
  // Limits apply only to limited traces; an element beyond them is kept but marked traced, so the
  // walk does not go on from it.
  if (algorithm.traceType == geoNetTrace_typeLimited && exceedsLimits(algorithm, element)) {
    element.isTracedAborted = true;
    element.isTraced = true;
  }
  output.elements->push_back(element);
  ++*output.elementCount;
  if (output.reportsProgress) geoNetTrace_reportTracedCount();
}

// Ids outside the layers or their element arrays return false and leave the geo set unchanged.
bool geoNetTrace_selectElement(TGeoSet& geoSet, int tableId, int elementId) {
  if (tableId < 0 || elementId < 0 || static_cast<std::size_t>(tableId) >= geoSet.aLayers.size()) {
    return false;
  }
  TLayer& layer = geoSet.aLayers[static_cast<std::size_t>(tableId)];
  if (static_cast<std::size_t>(elementId) >= layer.aElements.size()) return false;
  layer.aElements[static_cast<std::size_t>(elementId)].isSelected = true;
  return true;
}
