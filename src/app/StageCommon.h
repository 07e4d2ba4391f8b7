#pragma once

#include "base/Strings.h"
#include "geodata/GeoData.h"
#include "nettopo/GeoNetTopoTrace.h"
#include "nettopo/GeoNetTraceBatch.h"

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

/// Helpers shared by the substation and low-voltage stages. All of them work on
/// mainGeoSet and on the one net "Ele" at geoNets[0].

/// A table a stage loads, with its where clause ("" for all rows).
struct TStageTableLoad {
  const char* tableName;
  const char* whereClause;
};

/// Starts reading the tables of both stages' loads from `dbFilename` ahead, in the order
/// the stages load them (datasourceEsri_readAhead): the loads then take the rows read
/// ahead, with every layer, message and warning as before. Nothing in the trace reference
/// mode, whose loads read their tables one by one.
void legExport_readStageTablesAhead(const std::string& dbFilename);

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

/// The filters of the traces that supply: from the substations and from the
/// transformers, open switching points ("ele_ds_trennpunkt" with "schaltzustand" "2")
/// stop them.
std::vector<TTraceFilter> legExport_supplyFilters();

/// The traces of one pass over the net "Ele" with the first trace algorithm, each from
/// a fresh selection, selecting every reached element (stop elements included).
///
/// The net is built once when the pass begins and each trace costs what it reaches: the
/// selection of the previous trace is undone element by element and the pass reads the
/// selection back from what the trace selected. In the trace reference mode
/// (geoNet_setTraceReferenceMode, LEGEXPORT_TRACE_REFERENCE=1) every trace clears every
/// selection flag, rebuilds the net and traces literally, and the selection is read back
/// by walking the layers. Both give the same selections, messages and dumps.
///
/// While a pass lives, the stage changes only attribute values of columns the net does
/// not read and adds such columns; geometry, element flags and layers stay as they are.
class TEleTracePass {
 public:
  /// The net is built at the first trace; `buildStep` names that step for the timing
  /// hook.
  explicit TEleTracePass(std::string buildStep);
  ~TEleTracePass();
  TEleTracePass(const TEleTracePass&) = delete;
  TEleTracePass& operator=(const TEleTracePass&) = delete;

  /// Clears every selection, selects the listed elements of the layer (none for a layer
  /// index of -1) and traces from the selection.
  void traceFromElements(int layerIndex, const std::vector<int>& elementIndexes);
  /// Clears every selection, selects the element and traces from it.
  void traceFromElement(int layerIndex, int elementIndex);

  /// The selected elements of the layer in element order (none for a layer index of -1).
  std::vector<int> selectedInLayer(int layerIndex) const;

  /// Whether a trace from the element may run beside others in reachOfEach: nothing
  /// sees the traces one by one (no debug mode, no trace log, no progress window, not the
  /// reference mode) and the trace shows no message (geoNetBatch_canTraceAlone). The
  /// stage observer is no reason to trace one by one: it is told what the traces
  /// reached, in order.
  bool canTraceAlone(int layerIndex, int elementIndex);
  /// For each element of the layer in turn, what traceFromElement selects in each of
  /// `layers` (selectedInLayer; the list of element i in layers[k] is at
  /// i * layers.size() + k), the traces on two threads at once. Afterwards the selection
  /// and the trace results are those of a trace from the last element, as after tracing
  /// each in turn. Every element must pass canTraceAlone. `meanwhile` runs on this thread
  /// while the other one traces (geoNetBatch_reachOfEach), before the last trace; without
  /// elements, at once.
  std::vector<std::vector<int>> reachOfEach(int layerIndex, const std::vector<int>& elementIndexes,
                                            const std::vector<int>& layers,
                                            const std::function<void()>& meanwhile = {});

  /// In debug mode, writes the selected elements of mainGeoSet to dump base + suffix.
  void dumpSelection(const std::string& suffix);

  /// The batch the pass traces with (built at the first use).
  TNetTraceBatch& batch();

 private:
  const TNetTraceBatch& batch() const { return const_cast<TEleTracePass*>(this)->batch(); }

  std::string buildStep_;
  std::unique_ptr<TNetTraceBatch> batch_;
  std::vector<bool> geographicLayers_;  ///< for the dumps, worked out at the first one
  bool hasGeographicLayers_ = false;
};

/// Receives what the traces of the stages reached, for the outcome report. Installed only
/// when a report is asked for: without an observer the stages collect nothing and cost
/// what they cost before. Every call comes from the run's thread, in the order of the
/// traces one by one. An observer does not make the low-voltage passes trace one by one:
/// their traces may run in rounds on two threads, and what a trace reached is then
/// handed over with the call (transformerTraced) or found by the pass
/// (connectionPointElement), after later traces have run. Only substationTraced arrives
/// right after its trace: the last trace's results (traceElements, traceStopElements)
/// are then what that trace selected.
class IStageObserver {
 public:
  virtual ~IStageObserver() = default;
  /// A trace of the substation at `station` of the station layer has just run (from its
  /// point, or from the terminals of its detail schema).
  virtual void substationTraced(int stationLayer, int station) = 0;
  /// Every substation is traced; the medium-voltage layers are still loaded.
  virtual void mediumVoltageTraced(TEleTracePass& pass) = 0;
  /// The layers whose reached elements transformerTraced hands over (a layer index of -1
  /// gets an empty list). Asked once when the transformer pass begins; the pass adds no
  /// layers.
  virtual std::vector<int> transformerReachLayers() = 0;
  /// The trace from the transformer at `transformer` of its layer has run; `reached`
  /// holds, for each of transformerReachLayers in turn, the elements it selected in that
  /// layer in element order (stop elements included). In transformer order.
  virtual void transformerTraced(int transformerLayer, int transformer,
                                 std::span<const std::vector<int>> reached) = 0;
  /// The trace from the house connection has run and its net connection point is named;
  /// the elements that named it follow (connectionPointElement). In house order.
  virtual void houseConnectionTraced(int houseLayer, int house) = 0;
  /// An element whose name went into the net connection point of the house connection
  /// of the last houseConnectionTraced, in the order of the names.
  virtual void connectionPointElement(int layer, int element) = 0;
  /// The low-voltage net is defined and the passes are about to trace it; the net does
  /// not change from its build on.
  virtual void lowVoltageNetDefined(TEleTracePass& pass) = 0;
  /// The transformer pass is done (the house-connection pass follows on the same net).
  virtual void lowVoltageSupplyTraced(TEleTracePass& pass) = 0;
};

/// Installs the observer of the stages (nullptr: none, the default). The caller keeps it
/// alive while installed.
void legExport_setStageObserver(IStageObserver* observer);
IStageObserver* legExport_stageObserver();

/// Receives the wall time and the processor time (both in seconds) of each step of a run
/// (loading, net builds, passes, dumps, the report's parts) when a benchmark installs
/// it; nothing of it reaches the run log. The processor time is that of the thread that
/// ran the step (the threads a step starts for itself, such as the read-ahead's or a
/// sort's second thread, are not counted). The hook is called from the thread that ran
/// the step: from the report's threads too, at the same time as from the main thread.
/// It must therefore be safe to call from any thread and should write each step as one
/// whole line.
using TStageTimingHook =
    std::function<void(const std::string& step, double seconds, double cpuSeconds)>;
/// Installs the hook (an empty one switches the timing off, the default). Not while a
/// run runs: the report's threads read it.
void legExport_setStageTimingHook(TStageTimingHook hook);

/// Measures one step for the timing hook, from its construction to its destruction,
/// which happen on one thread.
class TStageTimer {
 public:
  explicit TStageTimer(std::string step);
  ~TStageTimer();
  TStageTimer(const TStageTimer&) = delete;
  TStageTimer& operator=(const TStageTimer&) = delete;

 private:
  std::string step_;
  std::chrono::steady_clock::time_point start_;
  double cpuStart_ = 0;
};

/// While it lives, the memory the stages free stays with the process and serves their
/// next arrays: the loads, the net builds and the passes make and free arrays of tens
/// or hundreds of megabytes one after another, and memory handed back to the system and
/// taken anew costs a page fault for every page touched again. Large blocks come from
/// the heap instead of their own mappings, and the heap's free top is kept. When the
/// scope ends the allocator's defaults return and the free memory goes back to the
/// system. Process-wide (the C library's allocator); for one run at a time.
class TStageHeapScope {
 public:
  TStageHeapScope();
  ~TStageHeapScope();
  TStageHeapScope(const TStageHeapScope&) = delete;
  TStageHeapScope& operator=(const TStageHeapScope&) = delete;
};

/// Gives the free memory of every allocator arena back to the system. The tables are read
/// ahead on worker threads, so their rows live in the workers' arenas, and what the stages
/// free of them (the medium-voltage layers, what was read ahead and not taken) cannot
/// serve the main thread's next arrays: handed back, it no longer adds to the peak.
void legExport_returnFreedMemory();

/// The base name of the debug dumps: logFilename cut before its last ".".
std::string legExport_dumpBase();
/// In debug mode, writes all layers of mainGeoSet as a DGF dump to dump base + suffix.
void legExport_dumpAllLayers(const std::string& suffix);

/// The part after the first "=" of the first line whose part before it equals `key`
/// ignoring case; "" when no line does.
std::string legExport_lookupValue(const TStringList& lines, const std::string& key);

/// Lines "key=value" looked up as legExport_lookupValue does, each look-up in constant
/// time: the first line of a key (ignoring the case of A-Z) wins.
class TLookupIndex {
 public:
  explicit TLookupIndex(const TStringList& lines);
  /// The value of the first line of the key, "" when there is none.
  std::string value(std::string_view key) const;

 private:
  std::unordered_map<std::string, std::string> values_;
};
