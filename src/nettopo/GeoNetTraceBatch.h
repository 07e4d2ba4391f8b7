#pragma once

#include "geodata/GeoData.h"
#include "nettopo/GeoNetTopoDef.h"
#include "nettopo/GeoNetTopoTrace.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

/// Batch trace: the many traces of one pass over one net and one geo set, each giving
/// exactly what geoNet_trace gives, without rebuilding the net for every trace.
///
/// geoNet_trace rebuilds the whole topology, the element values and the connection
/// index at every call, and the passes clear every selection flag of the geo set before
/// every trace; both grow with the size of the net. A batch builds the net once per pass,
/// straight into arrays of its own: per table the connections of each element
/// (geoNet_buildConnections, the nodes and order of the build every trace makes), and
/// its trace weight and attribute values (geoNet_forEachElemValue, on a second thread
/// while the connections are made). A trace then costs what it reaches: neighbours come
/// from those arrays, the visited test is a stamp per element, and the selection is reset
/// by undoing what the batch saw selected.
///
/// The sequence of a pass:
///
///     auto batch = geoNetBatch_begin(geoSet, netIndex);
///     for each start element:
///       geoNetBatch_clearSelection(*batch);        // instead of geoData_clearSelection
///       element.isSelected = true;                 // the pass selects as before ...
///       geoNetBatch_trace(*batch, 0, true, {{layerIndex, elementIndex}});  // ... and says so
///       read the selection (geoNetBatch_selectedInLayer, or isSelected as before)
///     geoNetBatch_end(batch);
///
/// Every rule of the walk is that of geoNet_trace: the same start objects (net-table
/// order, then element order), the same neighbour order, filters, stop elements and
/// breadth-first order, the same traceElements and traceStopElements, the same
/// selection, message boxes, busy cursor, progress labels and trace-log lines. An
/// algorithm with start element classes, a path trace (type 1) and nets with a table
/// listed twice (whose elements get two value records, of which the literal search picks
/// one) take the walk of geoNet_traceOnBuiltNet on the batch's net instead, with the same
/// results at the literal cost. Layers of any size take the batch's own walk.
///
/// Validity: a batch holds while the geometry, the isEnabled / isDeleted / isDisplay1
/// flags, the attribute, weight and sub-net columns of the net's tables and the net
/// definition stay as they were at its build. Added or deleted layers, elements or points,
/// columns added that the net reads, removed columns, a changed net definition or moved
/// arrays are noticed before each trace and the batch is rebuilt; columns appended that
/// the net does not read (the passes' result columns) leave it as it is. Changes made in
/// place (a flag, a coordinate, an attribute value) are not noticed and need
/// geoNetBatch_invalidate.
///
/// The net: the batch refreshes the net's table ids as a trace does and builds straight
/// into arrays of its own; the net's nodes, connections and element values are left
/// empty (isTopoBuilded false) unless a trace takes the literal walk, which builds them
/// as geoNet_trace does.
///
/// Selection: the batch knows the selection while every element selected since its last
/// reset was either handed to geoNetBatch_trace as a start element or selected by one of
/// its traces. Until its first reset, after a trace with start element classes or a path
/// trace, after a rebuild and after geoNetBatch_forgetSelection it does not know it: the next reset
/// then clears every flag of the geo set (geoData_clearSelection) and a trace before that reset
/// collects its start objects from all elements of the net's tables.
///
/// Reference mode (geoNet_setTraceReferenceMode, switched on by the environment variable
/// LEGEXPORT_TRACE_REFERENCE=1, which the export run reads): for verification, a batch
/// begun in reference mode builds nothing and runs the literal steps:
/// geoData_clearSelection for the reset and geoNet_trace for every trace.

/// The environment variable that asks for the reference mode ("1").
inline constexpr const char* geoNet_traceReferenceVariable = "LEGEXPORT_TRACE_REFERENCE";

/// Switches the reference mode for batches begun from now on (process-wide, off by
/// default; geoNet_resetTraceState switches it off).
void geoNet_setTraceReferenceMode(bool isOn);
bool geoNet_isTraceReferenceMode();
/// True when the environment variable LEGEXPORT_TRACE_REFERENCE is "1".
bool geoNet_isTraceReferenceModeRequested();

/// A batch: the net built once for one geo set, with the arrays of the walk and the
/// elements it knows to be selected. Used through the geoNetBatch_ functions.
class TNetTraceBatch {
 public:
  struct Impl;
  TNetTraceBatch(TGeoSet& geoSet, int netIndex, bool isReferenceMode);
  ~TNetTraceBatch();
  TNetTraceBatch(const TNetTraceBatch&) = delete;
  TNetTraceBatch& operator=(const TNetTraceBatch&) = delete;

  Impl& impl() { return *impl_; }
  const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

/// Begins a batch over net `netIndex` of geoNets on `geoSet` and builds it (nothing in
/// reference mode). The batch refers to both: they must outlive it. A net index that
/// names no net gives a batch whose traces report it as a diagnostic and do nothing.
std::unique_ptr<TNetTraceBatch> geoNetBatch_begin(TGeoSet& geoSet, int netIndex);
/// Ends the batch and frees what it built (the batch becomes empty).
void geoNetBatch_end(std::unique_ptr<TNetTraceBatch>& batch);

/// Forces a rebuild before the next trace: for changes made in place to geometry, flags
/// or attribute values of the net's tables.
void geoNetBatch_invalidate(TNetTraceBatch& batch);
/// Tells the batch that elements were selected or deselected outside of it: the next
/// reset clears every flag of the geo set.
void geoNetBatch_forgetSelection(TNetTraceBatch& batch);

/// The reset before a trace: afterwards no element of the geo set is selected, exactly
/// as after geoData_clearSelection, provided that nothing outside the batch selected
/// elements since its last reset without geoNetBatch_forgetSelection. Clears only what
/// the batch knows to be selected when it knows the selection, every flag otherwise.
void geoNetBatch_clearSelection(TNetTraceBatch& batch);

/// geoNet_trace(geoSet, geoNets[netIndex], algorithmIndex, selectStopElements) on the
/// batch's net. `startElements` are the elements (tableId = layer index, elementId =
/// element index) the caller selected since the last reset; the trace starts, as
/// geoNet_trace does, from every selected, valid and displayed element of the net's
/// tables, and the batch relies on the list to know which those are. Elements of other
/// layers, and invalid or hidden ones, may be in the list: they are reset later and take
/// no part, as in geoNet_trace. An algorithm index outside traceAlgorithms is reported
/// as a diagnostic ("Trace: algorithm index %d not defined.") and changes nothing.
void geoNetBatch_trace(TNetTraceBatch& batch, int algorithmIndex, bool selectStopElements,
                       const std::vector<TTraceStartObject>& startElements);

/// The selected elements of the layer in element order. While the batch knows the
/// selection this costs what the traces since the last reset selected; otherwise it reads
/// the whole layer. Slots beyond elementCount are not listed.
std::vector<int> geoNetBatch_selectedInLayer(const TNetTraceBatch& batch, int layerIndex);

/// The neighbours of an element as geoNet_searchConnectedElements finds them on the
/// batch's build (same elements, nodes and order). The module's connectionElemIndex is
/// left as it was.
std::vector<TSearchResult> geoNetBatch_searchConnectedElements(TNetTraceBatch& batch, int tableId,
                                                               int elementId, bool fromFirstStart,
                                                               const TTraceAlogorithm& algorithm);

/// The connections of the batch's build, sorted by node id exactly as geoNet_buildTopology
/// leaves them in aConnections: what a report reads to explain the traces on the same
/// topology. Rebuilds a stale batch first; in the reference mode the net is built anew.
std::vector<TNetElemConnection> geoNetBatch_connections(TNetTraceBatch& batch);

/// geoNet_getTraceWeight and geoNet_getElemAttr as the batch's build answers them (for
/// comparing a batch with the net geoNet_trace builds).
double geoNetBatch_getTraceWeight(TNetTraceBatch& batch, int tableId, int elementId,
                                  double& elemLength);
std::string geoNetBatch_getElemAttr(TNetTraceBatch& batch, int tableId, int elementId,
                                    const std::string& colName);

/// Whether a trace from the element alone (geoNetBatch_clearSelection, the element
/// selected, geoNetBatch_trace with the algorithm) may run beside other such traces in
/// geoNetBatch_reachOfEach: the batch's own walk of a flood over a current build (a stale
/// batch is rebuilt first), from a valid and displayed element of one of the net's
/// tables, which reaches at least itself and so shows no message, with no trace log
/// attached and no progress window registered. False in the reference mode.
bool geoNetBatch_canTraceAlone(TNetTraceBatch& batch, int algorithmIndex, int layerIndex,
                               int elementIndex);

/// For each start element, what a trace from it alone (see geoNetBatch_canTraceAlone)
/// selects in each of `layers`: the list of start i in layers[k] is element
/// i * layers.size() + k of the result, in element order, as geoNetBatch_selectedInLayer
/// lists it after that trace. The walks touch nothing the caller sees (selection flags,
/// the module's trace results, messages, trace log); the busy cursor is on while they
/// run. With `twoThreads` a second thread walks beside the calling one, each with a walk
/// state of its own, taking the starts in small blocks; the result does not depend on
/// it. Every start must pass geoNetBatch_canTraceAlone, and nothing may change the geo
/// set, the nets or traceAlgorithms meanwhile.
///
/// `meanwhile` (when given) runs on the calling thread once the second thread walks,
/// before the calling thread joins the walks (without a second thread, before the walks):
/// work of the caller that needs neither the walks nor what they read (the batch's build,
/// the nets, traceAlgorithms), such as writing values of columns the net does not read.
/// The walks read nothing of the geo set.
std::vector<std::vector<int>> geoNetBatch_reachOfEach(TNetTraceBatch& batch, int algorithmIndex,
                                                      bool selectStopElements,
                                                      const std::vector<TTraceStartObject>& starts,
                                                      const std::vector<int>& layers,
                                                      bool twoThreads,
                                                      const std::function<void()>& meanwhile = {});

/// True for a batch begun in reference mode.
bool geoNetBatch_isReferenceMode(const TNetTraceBatch& batch);
/// True while the batch knows which elements are selected (see Selection above).
bool geoNetBatch_knowsSelection(const TNetTraceBatch& batch);
/// How often the batch has built the net (1 after geoNetBatch_begin, 0 in reference
/// mode); it grows with every rebuild after a change.
int geoNetBatch_buildCount(const TNetTraceBatch& batch);
