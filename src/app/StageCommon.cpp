/*
 * Holds what the export stages share over mainGeoSet. It defines the "Ele" net with its tables and
 * trace filters, and runs traces through TEleTracePass, which begins its batch on first use and
 * ends it when destroyed. TStageTimer reports wall and thread processor time to a hook that is
 * stored process-wide. Alongside these are the stage observer, glibc heap tuning for a stage,
 * debug dumps and key=value look-ups. The hook and the observer live in function-local statics, so
 * setting either one affects every caller.
 */
#include "app/StageCommon.h"

#include "app/ExportRun.h"
#include "app/LowVoltageStage.h"
#include "app/SubstationStage.h"
#include "base/DebugMessages.h"
#include "base/FileFunc.h"
#include "base/Strings.h"
#include "datasource/DatasourceDgf.h"
#include "datasource/DatasourceEsri.h"
#include "nettopo/GeoNetTopoDef.h"
#include "nettopo/GeoNetTopoTrace.h"

#include <cstddef>
#include <cstdint>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

constexpr const char* kEleNetName = "Ele";
// legExport_defineEleNet resets all nets before defining this one, and the functions here address
// it by index 0.
constexpr int kEleNetIndex = 0;
constexpr int kEleCoordDecimals = 3;
constexpr int kTraceAlgorithmIndex = 0;
constexpr bool kSelectStopElements = true;

std::size_t at(int index) {
  return static_cast<std::size_t>(index);
}

std::string dumpFileName(const std::string& suffix) {
  return legExport_dumpBase() + suffix;
}

// A function-local static is made on first use; while it is empty, TStageTimer reports nothing.
TStageTimingHook& stageTimingHook() {
  static TStageTimingHook hook;
  return hook;
}

/// The processor time of the calling thread, in seconds (std::clock() would count every
/// thread of the process, the report's beside the passes among them).
double threadCpuSeconds() {
#ifdef _WIN32
  // FILETIME counts 100 ns units in two 32-bit halves, so 10,000,000 ticks is one second. If the
  // call fails, the result is 0 seconds.
  FILETIME creation, exit, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &creation, &exit, &kernel, &user)) return 0;
  const auto ticks = [](const FILETIME& t) {
    return static_cast<double>(static_cast<std::uint64_t>(t.dwHighDateTime) << 32 |
                               t.dwLowDateTime);
  };
  return (ticks(kernel) + ticks(user)) * 100e-9;
#else
  timespec now{};
  // Measures the calling thread's processor time only; a failure gives 0.
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return 0;
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
#endif
}

// Returns a reference so the setter can assign through it.
IStageObserver*& stageObserver() {
  static IStageObserver* observer = nullptr;
  return observer;
}

}  // namespace

void legExport_readStageTablesAhead(const std::string& dbFilename) {
  // In trace reference mode nothing is read ahead.
  if (geoNet_isTraceReferenceMode()) return;
  std::vector<TDatasourceLoad> loads;
  // Gathers the medium-voltage stage's loads, then the low-voltage stage's, into a single
  // read-ahead.
  for (const auto& stage : {legExport_mediumVoltageLoads(), legExport_lowVoltageLoads()}) {
    for (const TStageTableLoad& load : stage) loads.push_back({load.tableName, load.whereClause});
  }
  datasourceEsri_readAhead(dbFilename, loads);
}

int legExport_layerIndex(const std::string& tableName) {
  return geoData_getLayerIndex(mainGeoSet, tableName, false);
}

TLayer& legExport_layer(int layerIndex) {
  return mainGeoSet.aLayers[at(layerIndex)];
}

int legExport_defineEleNet() {
  // Drops every earlier net, so this net is defined afresh.
  geoNet_resetNets();
  return geoNet_defineNet(mainGeoSet, kEleNetName, "", "", kEleCoordDecimals);
}

void legExport_addEleNetTable(const std::string& tableName, const std::string& colNameAttr1) {
  geoNet_addNetTopoTable(mainGeoSet, kEleNetIndex, tableName, "", "", "", colNameAttr1, "", "", "",
                         "");
}

TTraceFilter legExport_eleFilter(const std::string& tableName, const std::string& colName,
                                 const std::string& colValue) {
  TTraceFilter filter;
  filter.tableId = geoNet_getTableId(kEleNetIndex, tableName);
  filter.colName = colName;
  filter.colValue = colValue;
  filter.filterType = 1;
  return filter;
}

std::vector<TTraceFilter> legExport_supplyFilters() {
  return {legExport_eleFilter("ele_ds_trennpunkt", "schaltzustand", "2")};
}

// ---- The traces of a pass ----

TEleTracePass::TEleTracePass(std::string buildStep) : buildStep_(std::move(buildStep)) {}

TEleTracePass::~TEleTracePass() {
  geoNetBatch_end(batch_);
}

TNetTraceBatch& TEleTracePass::batch() {
  // The batch begins on first use, and its building is timed under the pass's build step.
  if (!batch_) {
    const TStageTimer timer(buildStep_);
    batch_ = geoNetBatch_begin(mainGeoSet, kEleNetIndex);
  }
  return *batch_;
}

void TEleTracePass::traceFromElements(int layerIndex, const std::vector<int>& elementIndexes) {
  // The selection is cleared first, so only this trace's elements end up selected. The start
  // elements are both marked selected and passed in as starts.
  geoNetBatch_clearSelection(batch());
  std::vector<TTraceStartObject> startElements;
  // A negative layer traces with no start elements.
  if (layerIndex >= 0) {
    TLayer& layer = legExport_layer(layerIndex);
    for (const int e : elementIndexes) {
      layer.aElements[at(e)].isSelected = true;
      startElements.push_back({layerIndex, e});
    }
  }
  geoNetBatch_trace(batch(), kTraceAlgorithmIndex, kSelectStopElements, startElements);
}

void TEleTracePass::traceFromElement(int layerIndex, int elementIndex) {
  traceFromElements(layerIndex, {elementIndex});
}

std::vector<int> TEleTracePass::selectedInLayer(int layerIndex) const {
  if (layerIndex < 0) return {};
  return geoNetBatch_selectedInLayer(batch(), layerIndex);
}

bool TEleTracePass::canTraceAlone(int layerIndex, int elementIndex) {
  // Always false in debug mode.
  return !debug_isDebugMode() &&
         geoNetBatch_canTraceAlone(batch(), kTraceAlgorithmIndex, layerIndex, elementIndex);
}

std::vector<std::vector<int>> TEleTracePass::reachOfEach(int layerIndex,
                                                         const std::vector<int>& elementIndexes,
                                                         const std::vector<int>& layers,
                                                         const std::function<void()>& meanwhile) {
  // With nothing to trace, `meanwhile` still runs once, so the caller's work happens either way.
  if (elementIndexes.empty()) {
    if (meanwhile) meanwhile();
    return {};
  }
  std::vector<TTraceStartObject> starts;
  starts.reserve(elementIndexes.size());
  for (const int e : elementIndexes) starts.push_back({layerIndex, e});
  std::vector<std::vector<int>> reach = geoNetBatch_reachOfEach(
      batch(), kTraceAlgorithmIndex, kSelectStopElements, starts, layers, true, meanwhile);
  // What the last trace leaves behind (its selection, the module's results) is what
  // tracing one by one leaves.
  traceFromElement(layerIndex, elementIndexes.back());
  return reach;
}

void TEleTracePass::dumpSelection(const std::string& suffix) {
  if (!debug_isDebugMode()) return;
  constexpr double noBound = datasourceDgf_noBound;
  // In reference mode the batch's selection is exported as it stands.
  if (geoNetBatch_isReferenceMode(batch())) {
    datasourceDgf_exportSelected(mainGeoSet, dumpFileName(suffix), false, noBound, noBound, noBound,
                                 noBound);
    return;
  }
  // The geographic layers are worked out on the first dump only and reused after that.
  if (!hasGeographicLayers_) {
    geographicLayers_ = datasourceDgf_geographicLayers(mainGeoSet);
    hasGeographicLayers_ = true;
  }
  std::vector<std::vector<int>> selected(mainGeoSet.aLayers.size());
  for (std::size_t l = 0; l < selected.size(); ++l) {
    selected[l] = selectedInLayer(static_cast<int>(l));
  }
  datasourceDgf_exportListedSelection(mainGeoSet, dumpFileName(suffix), false, noBound, noBound,
                                      noBound, noBound, selected, geographicLayers_);
}

// ---- Observer ----

void legExport_setStageObserver(IStageObserver* observer) {
  stageObserver() = observer;
}

IStageObserver* legExport_stageObserver() {
  return stageObserver();
}

// ---- Step timing ----

void legExport_setStageTimingHook(TStageTimingHook hook) {
  stageTimingHook() = std::move(hook);
}

// Processor time is measured on the thread that runs the code, so the timer must be destroyed on
// the thread that made it.
TStageTimer::TStageTimer(std::string step)
    : step_(std::move(step)),
      start_(std::chrono::steady_clock::now()),
      cpuStart_(threadCpuSeconds()) {}

TStageTimer::~TStageTimer() {
  // Without a hook nothing is measured at the end.
  if (!stageTimingHook()) return;
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
  stageTimingHook()(step_, elapsed.count(), threadCpuSeconds() - cpuStart_);
}

// ---- Memory of the stages ----

namespace {

#ifdef __GLIBC__
/// The C library's thresholds (its documented defaults): blocks from 128 KiB on get
/// mappings of their own, and a free heap top beyond 128 KiB goes back to the system.
constexpr int kDefaultMmapThreshold = 128 * 1024;
// Both thresholds are raised to 1 GiB while a stage runs, so large blocks stay in the heap and
// freed memory is kept for reuse. The destructor restores the defaults, not the earlier values,
// and trims the heap.
constexpr int kDefaultTrimThreshold = 128 * 1024;
/// Beyond any array of a run.
constexpr int kKeptThreshold = 1 << 30;
#endif

}  // namespace

TStageHeapScope::TStageHeapScope() {
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, kKeptThreshold);
  mallopt(M_TRIM_THRESHOLD, kKeptThreshold);
#endif
}

TStageHeapScope::~TStageHeapScope() {
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, kDefaultMmapThreshold);
  mallopt(M_TRIM_THRESHOLD, kDefaultTrimThreshold);
  malloc_trim(0);
#endif
}

void legExport_returnFreedMemory() {
#ifdef __GLIBC__
  // malloc_trim(0) hands free heap memory back to the system; outside glibc this does nothing.
  malloc_trim(0);
#endif
}

// ---- Dumps ----

std::string legExport_dumpBase() {
  // Dumps take the log file's name without its extension.
  return fileFunc_removeExtension(logFilename, "");
}

void legExport_dumpAllLayers(const std::string& suffix) {
  if (!debug_isDebugMode()) return;
  constexpr double noBound = datasourceDgf_noBound;
  datasourceDgf_exportAll(mainGeoSet, dumpFileName(suffix), false, noBound, noBound, noBound,
                          noBound);
}

// ---- Look-up lists ----

std::string legExport_lookupValue(const TStringList& lines, const std::string& key) {
  // Keys are compared with strings_sameText, and the first matching line wins. The value is
  // everything after the first '=', so "a=b=c" gives "b=c" for key "a". Lines without '=' are
  // skipped, and a missing key gives "", the same as an empty value.
  for (const std::string& line : lines) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (strings_sameText(std::string_view(line).substr(0, eq), key)) return line.substr(eq + 1);
  }
  return "";
}

TLookupIndex::TLookupIndex(const TStringList& lines) {
  values_.reserve(lines.size());
  // Keys are stored lowercased with strings_lowerAscii, and value() lowercases its key the same
  // way, so look-ups ignore ASCII case.
  for (const std::string& line : lines) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // try_emplace keeps the first line of a key.
    values_.try_emplace(strings_lowerAscii(std::string_view(line).substr(0, eq)),
                        line.substr(eq + 1));
  }
}

std::string TLookupIndex::value(std::string_view key) const {
  const auto it = values_.find(strings_lowerAscii(key));
  // An unknown key gives an empty string.
  return it == values_.end() ? std::string() : it->second;
}
