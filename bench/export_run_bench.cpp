// Measurements of whole export runs on a geodatabase, for bench/run-benchmarks. Each
// mode prints "name=value" lines on standard output (times in seconds, memory in KiB).
//
//   export_run_bench read GDB
//       The read baseline: the table loads of a run (the same tables in the same order
//       with the same where clauses, through the stages' own load functions) and
//       nothing else.
//   export_run_bench stages GDB DEFINITION LEGFILE
//       A whole run in this process with the time of each step, one line per step:
//       "step NAME=SECONDS cpu=SECONDS memory_kib=N peak_memory_kib=N" (the processor time
//       of the thread that ran the step; the resident set after it and its peak so far).
//   export_run_bench report GDB DEFINITION LEGFILE REPORTFILE [MAPFILE]
//       A whole run that also writes the outcome report (reportfile=), with the time of
//       each step, the report's among them; with MAPFILE it also draws the map picture
//       (mapfile=, the default width), as a run with both files does.
//   export_run_bench changes GDB DEFINITION LEGFILE CHANGEFILE MAXCHANGE
//       A whole run that compares its LEG content with the LEG file it replaces
//       (changefile=, maxchange=), with the time of each step, the comparison's among them
//       ("step changes", within "step LEG file"); LEGFILE must exist.
//   export_run_bench map GDB DEFINITION LEGFILE MAPFILE [WIDTH]
//       A whole run that draws the map picture (mapfile=, mapwidth=) without a report
//       file, with the time of each step, the map's among them ("step map": drawing,
//       encoding and writing the PNG), then the map drawn again on its own: the
//       preparation of the map (colours, batches, grid), the drawing of the picture and
//       the PNG encoding, each timed, and the pictures the map window draws of the whole
//       net and at street level.
//   export_run_bench rebuild GDB DEFINITION LEGFILE N
//       A whole run, then the batch of the low-voltage net built N times more.
//   export_run_bench reference GDB DEFINITION N
//       The reference mode (literal trace of every start element) on a slice: the first
//       N start elements of each pass, after the passes ran in batch mode; the time per
//       start element times the number of start elements of the pass gives the
//       extrapolated time of the pass in the reference mode.

#include "app/ExportDefinition.h"
#include "app/ExportRun.h"
#include "app/LegChanges.h"
#include "app/LowVoltageStage.h"
#include "app/StageCommon.h"
#include "app/SubstationStage.h"
#include "base/DebugMessages.h"
#include "base/Strings.h"
#include "base/UiHooks.h"
#include "base/WindowsFunc.h"
#include "datasource/ArcGisInitialize.h"
#include "datasource/DatasourceEsri.h"
#include "datasource/GdalDrivers.h"
#include "deftree/DefReaderXml.h"
#include "deftree/DefTree.h"
#include "geodata/GeoData.h"
#include "map/MapPicture.h"
#include "map/NetMap.h"
#include "nettopo/GeoNetTopoTrace.h"
#include "nettopo/GeoNetTraceBatch.h"

#include <QBuffer>
#include <QByteArray>
#include <QGuiApplication>
#include <QImage>

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

/// Processor time of this process, for comparing runs on a machine that other work
/// shares.
double cpuSecondsSince(std::clock_t start) {
  return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

long peakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

/// The resident set of this process now, in KiB (0 where /proc does not tell).
std::int64_t residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
  }
  return 0;
}

void print(const std::string& name, double value) {
  std::printf("%s=%.3f\n", name.c_str(), value);
}

void print(const std::string& name, std::int64_t value) {
  std::printf("%s=%lld\n", name.c_str(), static_cast<long long>(value));
}

/// The process set up as a run sets it up before its stages: hooks that show nothing,
/// "." as decimal separator, the reader enabled, an empty mainGeoSet.
void prepareLikeARun() {
  debug_setMessageHook([](const std::string&, int, const std::string&) {});
  ui_setHooks(UiHooks{});
  windowsFunc_setAppName("LegExport");
  strings_setDecimalSeparator('.');
  datasourceGdal_registerDrivers();
  arcGIS_initialize();
  datasourceEsri_setLoadOptions(true, true);
  geoData_initGeoSet(mainGeoSet);
}

void readDefinition(const std::string& path) {
  TDefReaderXml reader(false, true);
  std::unique_ptr<TDefTreeNode> root;
  reader.ParseDocument(defReaderXml_readDefinitionLines(path), root);
  legExport_readExportDefinition(root.get());
}

std::int64_t elementsOfLayers(std::size_t firstLayer) {
  std::int64_t count = 0;
  for (std::size_t l = firstLayer; l < mainGeoSet.aLayers.size(); ++l) {
    count += mainGeoSet.aLayers[l].elementCount;
  }
  return count;
}

// ---- read ----

int readBaseline(const std::string& gdb) {
  prepareLikeARun();
  const auto start = Clock::now();
  const std::clock_t cpuStart = std::clock();
  legExport_readStageTablesAhead(gdb);
  legExport_loadMediumVoltageTables(gdb);
  const std::int64_t mediumVoltageRows = elementsOfLayers(0);
  print("read_medium_voltage_seconds", secondsSince(start));
  const auto lowVoltageStart = Clock::now();
  legExport_loadLowVoltageTables(gdb);
  print("read_low_voltage_seconds", secondsSince(lowVoltageStart));
  const std::size_t layersKept = mainGeoSet.aLayers.size() - legExport_lowVoltageLoads().size();
  const std::int64_t lowVoltageRows = elementsOfLayers(layersKept);
  print("read_seconds", secondsSince(start));
  print("read_cpu_seconds", cpuSecondsSince(cpuStart));
  print("read_rows", mediumVoltageRows + lowVoltageRows);
  print("read_peak_rss_kib", static_cast<std::int64_t>(peakRssKiB()));
  return 0;
}

// ---- stages ----

int runStages(const std::string& gdb, const std::string& definition, const std::string& legFile,
              const TReportRequest& report = {}, TExportRunResult* runResult = nullptr,
              const TChangeRequest& changes = {}) {
  debug_setMessageHook([](const std::string&, int, const std::string&) {});
  ui_setHooks(UiHooks{});
  windowsFunc_setAppName("LegExport");
  isUnattended = true;
  // Called from the report's threads too: one whole line per step, in one call.
  legExport_setStageTimingHook([](const std::string& step, double seconds, double cpuSeconds) {
    std::printf("step %s=%.3f cpu=%.3f memory_kib=%lld peak_memory_kib=%lld\n", step.c_str(),
                seconds, cpuSeconds, static_cast<long long>(residentKiB()),
                static_cast<long long>(peakRssKiB()));
  });
  const auto start = Clock::now();
  const std::clock_t cpuStart = std::clock();
  const TExportRunResult result =
      legExport_runExport({gdb, "", definition, legFile}, {}, report, changes);
  print("run_seconds", secondsSince(start));
  print("run_cpu_seconds", cpuSecondsSince(cpuStart));
  print("run_peak_rss_kib", static_cast<std::int64_t>(peakRssKiB()));
  const bool ok = result.ok;
  if (runResult != nullptr) *runResult = result;
  return ok ? 0 : 1;
}

// ---- map ----

/// A whole run with the map picture, then the map's parts timed on their own.
int runWithMap(const std::string& gdb, const std::string& definition, const std::string& legFile,
               const std::string& mapFile, int width) {
  const std::unique_ptr<QGuiApplication> application = map_startOffscreenApplication();
  TReportRequest request;
  request.mapFilename = mapFile;
  request.mapWidth = width;
  request.mapWriter = map_writePng;
  TExportRunResult result;
  const int status = runStages(gdb, definition, legFile, request, &result);
  if (!result.report) return 1;
  auto start = Clock::now();
  const TNetMap map(result.report);
  print("map_prepare_seconds", secondsSince(start));
  start = Clock::now();
  const QImage image = map_renderPicture(map, TMapPicture{"", width, "bench", "today"});
  print("map_draw_seconds", secondsSince(start));
  start = Clock::now();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  print("map_png_seconds", secondsSince(start));
  print("map_png_bytes", static_cast<std::int64_t>(bytes.size()));
  // What the map window draws in its thread: a picture of a 900 x 700 window with half a
  // window more on every side, of the whole net and at street level in its middle.
  QImage window(1800, 1400, QImage::Format_ARGB32_Premultiplied);
  const TMapTransform whole = map.fitView(QRectF(450, 350, 900, 700), 20);
  TMapTransform street;
  street.scale = 1.5;
  street.left = (map.lowerLeft().x + map.upperRight().x) / 2 - 900 / street.scale;
  street.top = (map.lowerLeft().y + map.upperRight().y) / 2 + 700 / street.scale;
  for (const auto& [name, view] : {std::pair{"whole", whole}, std::pair{"street", street}}) {
    window.fill(Qt::white);
    start = Clock::now();
    map.draw(window, view, TMapDrawOptions{});
    print(std::string("map_window_") + name + "_seconds", secondsSince(start));
  }
  print("map_cables", static_cast<std::int64_t>(result.report->cables.size()));
  print("map_houses", static_cast<std::int64_t>(result.report->houses.size()));
  return status;
}

/// After a whole run the low-voltage net is still defined: builds its batch again and
/// again, for a steady measure of the build alone.
int rebuildLowVoltageNet(const std::string& gdb, const std::string& definition,
                         const std::string& legFile, int times) {
  const int status = runStages(gdb, definition, legFile);
  for (int i = 0; i < times; ++i) {
    const auto start = Clock::now();
    const std::clock_t cpuStart = std::clock();
    std::unique_ptr<TNetTraceBatch> batch = geoNetBatch_begin(mainGeoSet, 0);
    print("low_voltage_net_build_seconds", secondsSince(start));
    print("low_voltage_net_build_cpu_seconds", cpuSecondsSince(cpuStart));
    geoNetBatch_end(batch);
  }
  return status;
}

// ---- reference ----

/// Times the first `limit` start elements of a pass traced in the reference mode.
struct Slice {
  int traced = 0;
  double seconds = 0;
};

Slice referenceSlice(const std::vector<int>& startElements, int limit,
                     const std::function<void(TEleTracePass&, int)>& traceOne) {
  geoNet_setTraceReferenceMode(true);
  Slice slice;
  {
    TEleTracePass pass("reference net build");
    const auto start = Clock::now();
    for (const int e : startElements) {
      if (slice.traced == limit) break;
      traceOne(pass, e);
      ++slice.traced;
    }
    slice.seconds = secondsSince(start);
  }
  geoNet_setTraceReferenceMode(false);
  return slice;
}

std::vector<int> liveElements(int layerIndex, const std::function<bool(int)>& isStart) {
  std::vector<int> elements;
  if (layerIndex < 0) return elements;
  for (int e = 0; e < legExport_layer(layerIndex).elementCount; ++e) {
    if (!legExport_layer(layerIndex).aElements[static_cast<std::size_t>(e)].isDeleted &&
        isStart(e)) {
      elements.push_back(e);
    }
  }
  return elements;
}

void printSlice(const std::string& pass, const Slice& slice, std::size_t starts) {
  print("reference_" + pass + "_starts", static_cast<std::int64_t>(starts));
  print("reference_" + pass + "_slice_starts", static_cast<std::int64_t>(slice.traced));
  print("reference_" + pass + "_slice_seconds", slice.seconds);
  const double perStart = slice.traced > 0 ? slice.seconds / slice.traced : 0;
  print("reference_" + pass + "_extrapolated_seconds", perStart * static_cast<double>(starts));
}

/// The substation pass as the stage runs it, per substation: the trace from the station
/// and, when it reaches no transformer, the trace from its detail schema's terminals.
void sliceSubstationPass(int limit) {
  const int stations = legExport_layerIndex("ele_station");
  const int transformers = legExport_layerIndex("ele_ds_transformer");
  const int terminals = legExport_layerIndex("ele_ds_klemme");
  const std::vector<int> substations = liveElements(stations, [&](int s) {
    return legExport_isInFilterList(geoData_getElemValue(mainGeoSet, stations, s, "art"),
                                    legExport_settings().substation);
  });
  const Slice slice = referenceSlice(substations, limit, [&](TEleTracePass& pass, int s) {
    pass.traceFromElement(stations, s);
    if (!pass.selectedInLayer(transformers).empty()) return;
    const std::string dsms = geoData_getElemValue(mainGeoSet, stations, s, "dsms_ref");
    const std::vector<int> schema = liveElements(terminals, [&](int k) {
      return geoData_getElemValue(mainGeoSet, terminals, k, "ds_ref") == dsms;
    });
    pass.traceFromElements(terminals, schema);
    pass.selectedInLayer(transformers);
  });
  printSlice("substation_pass", slice, substations.size());
}

void sliceTransformerPass(int limit) {
  const int transformers = legExport_layerIndex("ele_ds_transformer");
  const int houses = legExport_layerIndex("ele_hausanschluss");
  TTraceAlogorithm algorithm;
  algorithm.netName = "Ele";
  algorithm.name = "NS";
  algorithm.aTraceFilters.push_back(legExport_eleFilter("ele_ds_trennpunkt", "schaltzustand", "2"));
  const std::vector<TTraceAlogorithm> houseAlgorithms = traceAlgorithms;
  traceAlgorithms.assign(1, algorithm);
  const std::vector<int> starts = liveElements(transformers, [](int) { return true; });
  const Slice slice = referenceSlice(starts, limit, [&](TEleTracePass& pass, int t) {
    pass.traceFromElement(transformers, t);
    pass.selectedInLayer(houses);
  });
  traceAlgorithms = houseAlgorithms;
  printSlice("transformer_pass", slice, starts.size());
}

void sliceHouseConnectionPass(int limit) {
  const int houses = legExport_layerIndex("ele_hausanschluss");
  const int levelLayers[] = {
      legExport_layerIndex("ele_ds_transformer"), legExport_layerIndex("ele_station"),
      legExport_layerIndex("ele_ds_klemme"), legExport_layerIndex("ele_muffe")};
  const std::vector<int> starts = liveElements(houses, [](int) { return true; });
  const Slice slice = referenceSlice(starts, limit, [&](TEleTracePass& pass, int h) {
    pass.traceFromElement(houses, h);
    for (const int layer : levelLayers) pass.selectedInLayer(layer);
  });
  printSlice("house_connection_pass", slice, starts.size());
}

int measureReferenceSlices(const std::string& gdb, const std::string& definition, int limit) {
  prepareLikeARun();
  readDefinition(definition);
  legExport_loadMediumVoltageTables(gdb);
  legExport_traceSubstations();
  sliceSubstationPass(limit);
  legExport_loadLowVoltageTables(gdb);
  // The batch passes leave the low-voltage net and the house-connection algorithm.
  legExport_traceLowVoltage();
  sliceTransformerPass(limit);
  sliceHouseConnectionPass(limit);
  return 0;
}

int usage() {
  std::cerr << "usage: export_run_bench read GDB | stages GDB DEFINITION LEGFILE |"
               " report GDB DEFINITION LEGFILE REPORTFILE [MAPFILE] |"
               " changes GDB DEFINITION LEGFILE CHANGEFILE MAXCHANGE |"
               " map GDB DEFINITION LEGFILE MAPFILE [WIDTH] |"
               " rebuild GDB DEFINITION LEGFILE N | reference GDB DEFINITION N\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 2 && args[0] == "read") return readBaseline(args[1]);
    if (args.size() == 4 && args[0] == "stages") return runStages(args[1], args[2], args[3]);
    if ((args.size() == 5 || args.size() == 6) && args[0] == "report") {
      TReportRequest report;
      report.reportFilename = args[4];
      if (args.size() == 5) return runStages(args[1], args[2], args[3], report);
      const std::unique_ptr<QGuiApplication> application = map_startOffscreenApplication();
      report.mapFilename = args[5];
      report.mapWriter = map_writePng;
      return runStages(args[1], args[2], args[3], report);
    }
    if (args.size() == 6 && args[0] == "changes") {
      TChangeRequest changes;
      changes.changeFilename = args[4];
      double percent = 0;
      if (!legChanges_parseMaxChange(args[5], percent)) return usage();
      changes.maxChangePercent = percent;
      if (!std::filesystem::is_regular_file(args[3])) {
        std::cerr << "export_run_bench: the LEG file to compare with, " << args[3]
                  << ", does not exist\n";
        return 2;
      }
      return runStages(args[1], args[2], args[3], {}, nullptr, changes);
    }
    if ((args.size() == 5 || args.size() == 6) && args[0] == "map") {
      const int width = args.size() == 6 ? std::atoi(args[5].c_str()) : legExport_defaultMapWidth;
      return runWithMap(args[1], args[2], args[3], args[4], width);
    }
    if (args.size() == 5 && args[0] == "rebuild") {
      return rebuildLowVoltageNet(args[1], args[2], args[3], std::atoi(args[4].c_str()));
    }
    if (args.size() == 4 && args[0] == "reference") {
      return measureReferenceSlices(args[1], args[2], std::atoi(args[3].c_str()));
    }
  } catch (const std::exception& error) {
    std::cerr << "export_run_bench: " << error.what() << "\n";
    return 1;
  }
  return usage();
}
