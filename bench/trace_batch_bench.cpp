// Trace per start element on a generated low-voltage net held in memory: the literal
// trace (clear the whole selection, rebuild the net, walk) against the batch trace (net
// built once per pass, reset and walk at the cost of what a trace reaches).
//
// The sizes (elements of the net, about) come from the environment variable
// LEGEXPORT_BENCH_TRACE_ELEMENTS, a comma-separated list; default "10000,100000".
//
//   build/bench/trace_batch_bench --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>

#include "base/UiHooks.h"
#include "base/WindowsFunc.h"
#include "geodata/GeoData.h"
#include "nettopo/GeoNetTopoDef.h"
#include "nettopo/GeoNetTopoTrace.h"
#include "nettopo/GeoNetTraceBatch.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using XY = std::pair<double, double>;

constexpr int kSegmentsPerFeeder = 5;
constexpr double kSegmentLength = 20;
constexpr double kHouseCableLength = 8;
/// Transformer areas lie this far apart, so that the ends of facing feeders meet at an
/// open switching point half-way.
constexpr double kAreaSpacing = 2 * kSegmentsPerFeeder * kSegmentLength;
/// Elements of one area: per feeder its cables and, between them, branch joints with two
/// house connections and their cables; the station, the transformer, two switching points.
constexpr int kElementsPerArea = 4 * (kSegmentsPerFeeder + (kSegmentsPerFeeder - 1) * 5) + 4;

/// Layers of the generated set, in the order the low-voltage pass loads them.
enum Layer { kStation, kKabel, kMuffe, kHausanschluss, kTrennpunkt, kTransformer };

/// A net like the low-voltage net of a town: transformer stations on a grid, each feeding
/// four feeders of cables joined by branch joints with two house connections each; facing
/// feeders of neighbouring stations meet at open switching points.
class LowVoltageNet {
 public:
  explicit LowVoltageNet(int elements) {
    geoData_initGeoSet(geoSet);
    addLayer("ele_station", 1, {"station_typ"});
    addLayer("ele_kabel", 2, {});
    addLayer("ele_muffe", 1, {"_abzweigmuffe"});
    addLayer("ele_hausanschluss", 1, {});
    addLayer("ele_ds_trennpunkt", 1, {"schaltzustand"});
    addLayer("ele_ds_transformer", 1, {});
    int side = 1;
    while (side * side * kElementsPerArea < elements) ++side;
    for (int i = 0; i < side; ++i) {
      for (int j = 0; j < side; ++j) addArea(i, j, side);
    }
  }

  /// Defines the net "Ele" of the low-voltage pass as the only net; the algorithms of the
  /// transformer pass (0) and of the house-connection pass (1).
  void defineNet() const {
    geoNet_resetNets();
    const int net = geoNet_defineNet(geoSet, "Ele", "", "", 3);
    geoNet_addNetTopoTable(geoSet, net, "ele_station", "", "", "", "", "", "", "", "");
    geoNet_addNetTopoTable(geoSet, net, "ele_kabel", "", "", "", "", "", "", "", "");
    geoNet_addNetTopoTable(geoSet, net, "ele_muffe", "", "", "", "_abzweigmuffe", "", "", "", "");
    geoNet_addNetTopoTable(geoSet, net, "ele_hausanschluss", "", "", "", "", "", "", "", "");
    geoNet_addNetTopoTable(geoSet, net, "ele_ds_trennpunkt", "", "", "", "schaltzustand", "", "",
                           "", "");
    geoNet_addNetTopoTable(geoSet, net, "ele_ds_transformer", "", "", "", "", "", "", "", "");
    TTraceAlogorithm fromTransformer;
    fromTransformer.netName = "Ele";
    fromTransformer.name = "NS";
    fromTransformer.aTraceFilters = {filter("ele_ds_trennpunkt", "schaltzustand", "2")};
    TTraceAlogorithm fromHouse = fromTransformer;
    fromHouse.aTraceFilters.push_back(filter("ele_muffe", "_abzweigmuffe", "1"));
    traceAlgorithms = {fromTransformer, fromHouse};
  }

  int elementCount() const {
    int count = 0;
    for (const TLayer& layer : geoSet.aLayers) count += layer.elementCount;
    return count;
  }

  TGeoSet geoSet;

 private:
  static TTraceFilter filter(const char* table, const char* column, const char* value) {
    TTraceFilter result;
    result.tableId = geoNet_getTableId(0, table);
    result.colName = column;
    result.colValue = value;
    result.filterType = 1;
    return result;
  }

  void addLayer(const std::string& tableName, int graphicType,
                const std::vector<std::string>& columns) {
    const int layerIndex = geoData_addLayer(geoSet);
    TLayer& layer = geoSet.aLayers[static_cast<std::size_t>(layerIndex)];
    layer.tableName = tableName;
    layer.graphicType = graphicType;
    for (const std::string& column : columns) geoData_addColumn(layer, column, "");
  }

  void add(Layer layer, const std::vector<XY>& xy, const char* column = "",
           const char* value = "") {
    const int e = geoData_addElement(geoSet, layer, false, 1000);
    std::vector<TPnt> points(xy.size());
    for (std::size_t i = 0; i < xy.size(); ++i) {
      points[i].x = xy[i].first;
      points[i].y = xy[i].second;
    }
    geoData_setElemPoints(geoSet, layer, e, points);
    if (*column != '\0') geoData_setElemValue(geoSet, layer, e, column, value);
  }

  void addArea(int i, int j, int side) {
    const XY centre = {i * kAreaSpacing, j * kAreaSpacing};
    add(kStation, {centre}, "station_typ", "1");
    add(kTransformer, {centre});
    const XY directions[4] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (const XY& d : directions) {
      XY from = centre;
      for (int s = 1; s <= kSegmentsPerFeeder; ++s) {
        const XY to = {centre.first + d.first * s * kSegmentLength,
                       centre.second + d.second * s * kSegmentLength};
        // A bend half-way gives the cable an inner vertex.
        const XY bend = {(from.first + to.first) / 2 + d.second,
                         (from.second + to.second) / 2 + d.first};
        add(kKabel, {from, bend, to});
        if (s < kSegmentsPerFeeder) addBranch(to, d);
        from = to;
      }
      // The east and north feeders end at the switching point shared with the next area.
      const bool hasNeighbour = (d.first > 0 && i + 1 < side) || (d.second > 0 && j + 1 < side);
      if (hasNeighbour) add(kTrennpunkt, {from}, "schaltzustand", "2");
    }
  }

  /// A branch joint with a house connection on either side of the feeder.
  void addBranch(const XY& at, const XY& d) {
    add(kMuffe, {at}, "_abzweigmuffe", "1");
    for (double side : {1.0, -1.0}) {
      const XY house = {at.first + side * d.second * kHouseCableLength,
                        at.second + side * d.first * kHouseCableLength};
      add(kKabel, {at, house});
      add(kHausanschluss, {house});
    }
  }
};

/// One net per size, built on first use and kept for all benchmarks of that size.
LowVoltageNet& netOfSize(int elements) {
  static std::map<int, std::unique_ptr<LowVoltageNet>> nets;
  std::unique_ptr<LowVoltageNet>& net = nets[elements];
  if (!net) net = std::make_unique<LowVoltageNet>(elements);
  net->defineNet();
  return *net;
}

void silenceMessages() {
  UiHooks hooks;
  hooks.messageBox = [](const std::string&) {};
  ui_setHooks(std::move(hooks));
}

/// Start elements are taken in turn from the layer, as the passes do.
struct Starts {
  Starts(const TGeoSet& geoSet, Layer layer) : count(geoSet.aLayers[layer].elementCount) {}
  int next() {
    const int e = position;
    position = (position + 1) % count;
    return e;
  }
  int count;
  int position = 0;
};

void reportCounters(benchmark::State& state, const LowVoltageNet& net) {
  state.counters["elements"] = net.elementCount();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void literalTraces(benchmark::State& state, Layer startLayer, int algorithmIndex) {
  silenceMessages();
  LowVoltageNet& net = netOfSize(static_cast<int>(state.range(0)));
  Starts starts(net.geoSet, startLayer);
  for (auto _ : state) {
    const int e = starts.next();
    geoData_clearSelection(net.geoSet);
    net.geoSet.aLayers[startLayer].aElements[static_cast<std::size_t>(e)].isSelected = true;
    geoNet_trace(net.geoSet, geoNets[0], algorithmIndex, true);
    benchmark::DoNotOptimize(traceElementCount);
  }
  reportCounters(state, net);
}

std::vector<bool> selectionOf(const TGeoSet& geoSet) {
  std::vector<bool> flags;
  for (const TLayer& layer : geoSet.aLayers) {
    for (const TElement& element : layer.aElements) flags.push_back(element.isSelected);
  }
  return flags;
}

/// Measuring a batch that traces differently would be pointless: the first starts are
/// traced both ways and must select the same.
bool batchAgreesWithLiteral(LowVoltageNet& net, TNetTraceBatch& batch, Layer startLayer,
                            int algorithmIndex) {
  Starts starts(net.geoSet, startLayer);
  for (int i = 0; i < 3; ++i) {
    const int e = starts.next();
    geoData_clearSelection(net.geoSet);
    net.geoSet.aLayers[startLayer].aElements[static_cast<std::size_t>(e)].isSelected = true;
    geoNet_trace(net.geoSet, geoNets[0], algorithmIndex, true);
    const std::vector<bool> literal = selectionOf(net.geoSet);
    geoNetBatch_forgetSelection(batch);
    geoNetBatch_clearSelection(batch);
    net.geoSet.aLayers[startLayer].aElements[static_cast<std::size_t>(e)].isSelected = true;
    geoNetBatch_trace(batch, algorithmIndex, true, {{startLayer, e}});
    if (selectionOf(net.geoSet) != literal) return false;
  }
  return true;
}

void batchTraces(benchmark::State& state, Layer startLayer, int algorithmIndex) {
  silenceMessages();
  LowVoltageNet& net = netOfSize(static_cast<int>(state.range(0)));
  std::unique_ptr<TNetTraceBatch> batch = geoNetBatch_begin(net.geoSet, 0);
  if (!batchAgreesWithLiteral(net, *batch, startLayer, algorithmIndex)) {
    state.SkipWithError("the batch trace selects other elements than the literal trace");
    return;
  }
  Starts starts(net.geoSet, startLayer);
  for (auto _ : state) {
    const int e = starts.next();
    geoNetBatch_clearSelection(*batch);
    net.geoSet.aLayers[startLayer].aElements[static_cast<std::size_t>(e)].isSelected = true;
    geoNetBatch_trace(*batch, algorithmIndex, true, {{startLayer, e}});
    benchmark::DoNotOptimize(traceElementCount);
  }
  geoNetBatch_end(batch);
  reportCounters(state, net);
}

void BM_LiteralTraceFromHouseConnection(benchmark::State& state) {
  literalTraces(state, kHausanschluss, 1);
}
void BM_BatchTraceFromHouseConnection(benchmark::State& state) {
  batchTraces(state, kHausanschluss, 1);
}
void BM_LiteralTraceFromTransformer(benchmark::State& state) {
  literalTraces(state, kTransformer, 0);
}
void BM_BatchTraceFromTransformer(benchmark::State& state) {
  batchTraces(state, kTransformer, 0);
}

/// The price of a batch: one build of the net and of the arrays of the walk.
void BM_BatchBegin(benchmark::State& state) {
  silenceMessages();
  LowVoltageNet& net = netOfSize(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::unique_ptr<TNetTraceBatch> batch = geoNetBatch_begin(net.geoSet, 0);
    benchmark::DoNotOptimize(batch.get());
  }
  reportCounters(state, net);
}

std::vector<int> benchmarkSizes() {
  std::string text = windowsFunc_getEnvVar("LEGEXPORT_BENCH_TRACE_ELEMENTS");
  if (text.empty()) text = "10000,100000";
  std::vector<int> sizes;
  std::stringstream list(text);
  std::string item;
  while (std::getline(list, item, ',')) {
    try {
      const int size = std::stoi(item);
      if (size > 0) sizes.push_back(size);
    } catch (const std::exception&) {
      // Not a number: left out.
    }
  }
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  using Benchmark = void (*)(benchmark::State&);
  const std::pair<const char*, Benchmark> benchmarks[] = {
      {"BM_BatchBegin", BM_BatchBegin},
      {"BM_LiteralTraceFromHouseConnection", BM_LiteralTraceFromHouseConnection},
      {"BM_BatchTraceFromHouseConnection", BM_BatchTraceFromHouseConnection},
      {"BM_LiteralTraceFromTransformer", BM_LiteralTraceFromTransformer},
      {"BM_BatchTraceFromTransformer", BM_BatchTraceFromTransformer},
  };
  for (const auto& [name, function] : benchmarks) {
    benchmark::internal::Benchmark* registered = benchmark::RegisterBenchmark(name, function);
    for (int size : benchmarkSizes()) registered->Arg(size);
    registered->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
