#include "app/LowVoltageStage.h"

#include "app/ExportDefinition.h"
#include "app/ExportRun.h"
#include "app/StageCommon.h"
#include "app/SubstationStage.h"
#include "base/DebugMessages.h"
#include "base/Format.h"
#include "base/Strings.h"
#include "base/WindowsFunc.h"
#include "datasource/DatasourceEsri.h"
#include "geodata/GeoData.h"
#include "nettopo/GeoNetTopoDef.h"
#include "nettopo/GeoNetTopoTrace.h"
#include "nettopo/GeoNetTraceBatch.h"

#include <array>
#include <cstddef>
#include <future>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr const char* kMediumVoltageLayersToReplace[] = {"ele_kabel", "ele_ds_verbinder",
                                                         "ele_ds_trennpunkt", "ele_ds_klemme"};

constexpr TStageTableLoad kLowVoltageLoads[] = {
    {"ele_kabel", "spannung in (3) and (status is null or status in (1))"},
    {"ele_muffe", "spannung in (3) and (status is null or status in (1))"},
    {"ele_hausanschluss", "(status is null or status in (1))"},
    {"ele_ds_verbinder", "spannung in (3) and (status is null or status in (1))"},
    {"ele_ds_trennpunkt", "spannung in (3) and (status is null or status in (1))"},
    {"ele_ds_klemme", "spannung in (3)"},
    {"ele_ds_transformer", "(status is null or status in (1))"},
};

struct NetTable {
  const char* tableName;
  const char* colNameAttr1;
};

constexpr NetTable kLowVoltageNetTables[] = {
    {"ele_station", ""},
    {"ele_kabel", ""},
    {"ele_muffe", "_abzweigmuffe"},
    {"ele_hausanschluss", ""},
    {"ele_ds_kabelverbindung", ""},
    {"ele_ds_verbinder", ""},
    {"ele_ds_klemme", "_verteiler"},
    {"ele_ds_trennpunkt", "schaltzustand"},
    {"ele_ds_transformer", ""},
};

std::string elemValue(int layerIndex, int elementIndex, const char* colName) {
  return geoData_getElemValue(mainGeoSet, layerIndex, elementIndex, colName);
}

const TElement& elementAt(int layerIndex, int elementIndex) {
  return legExport_layer(layerIndex).aElements[static_cast<std::size_t>(elementIndex)];
}

// ---- Preparing the low-voltage data ----

/// Lines "globalid=objectid" of the stations whose station_typ is in the cabinet list.
TStringList buildCabinetList() {
  TStringList cabinets;
  const int stations = legExport_layerIndex("ele_station");
  if (stations < 0) return cabinets;
  const std::string& cabinetFilter = legExport_settings().cabine;
  for (int s = 0; s < legExport_layer(stations).elementCount; ++s) {
    if (elementAt(stations, s).isDeleted) continue;
    if (!legExport_isInFilterList(elemValue(stations, s, "station_typ"), cabinetFilter)) continue;
    cabinets.push_back(elemValue(stations, s, "globalid") + "=" +
                       elemValue(stations, s, "objectid"));
  }
  return cabinets;
}

void flagDistributorTerminals(const TLookupIndex& cabinets) {
  const int terminals = legExport_layerIndex("ele_ds_klemme");
  if (terminals < 0) return;
  TLayer& layer = legExport_layer(terminals);
  geoData_addColumn(layer, "_verteiler", "");
  geoData_addColumn(layer, "_verteileroid", "");
  for (int k = 0; k < layer.elementCount; ++k) {
    if (elementAt(terminals, k).isDeleted) continue;
    const std::string cabinetOid = cabinets.value(elemValue(terminals, k, "station_ref"));
    if (cabinetOid.empty()) continue;
    geoData_setElemValue(mainGeoSet, terminals, k, "_verteiler", "1");
    geoData_setElemValue(mainGeoSet, terminals, k, "_verteileroid", cabinetOid);
  }
}

void flagBranchJoints() {
  const int joints = legExport_layerIndex("ele_muffe");
  if (joints < 0) return;
  TLayer& layer = legExport_layer(joints);
  geoData_addColumn(layer, "_abzweigmuffe", "");
  const std::string& jointFilter = legExport_settings().splitconn;
  for (int m = 0; m < layer.elementCount; ++m) {
    if (elementAt(joints, m).isDeleted) continue;
    if (legExport_isInFilterList(elemValue(joints, m, "typ"), jointFilter)) {
      geoData_setElemValue(mainGeoSet, joints, m, "_abzweigmuffe", "1");
    }
  }
}

void defineLowVoltageNet() {
  legExport_defineEleNet();
  for (const NetTable& table : kLowVoltageNetTables) {
    legExport_addEleNetTable(table.tableName, table.colNameAttr1);
  }
}

/// The algorithm "NS": open switching points stop the trace; with `toConnectionPoint`
/// branch joints and distributor terminals stop it too.
void setLowVoltageAlgorithm(bool toConnectionPoint) {
  TTraceAlogorithm algorithm;
  algorithm.netName = "Ele";
  algorithm.name = "NS";
  algorithm.aTraceFilters = legExport_supplyFilters();
  if (toConnectionPoint) {
    algorithm.aTraceFilters.push_back(legExport_eleFilter("ele_muffe", "_abzweigmuffe", "1"));
    algorithm.aTraceFilters.push_back(legExport_eleFilter("ele_ds_klemme", "_verteiler", "1"));
  }
  traceAlgorithms.assign(1, algorithm);
}

// ---- Transformer pass ----

/// Copies the names of transformer t to the house connections its trace reached
/// (`reachedHouses`, element order; houses is their layer, -1 when there is none).
void copyTransformerNamesToReachedHouses(int transformers, int t, int houses,
                                         const std::vector<int>& reachedHouses) {
  if (houses < 0) return;
  const std::string uw = elemValue(transformers, t, "_uw_name");
  const std::string ts = elemValue(transformers, t, "_ts_name");
  TLayer& layer = legExport_layer(houses);
  geoData_addColumn(layer, "_uw_name", "");
  geoData_addColumn(layer, "_ts_name", "");
  for (const int h : reachedHouses) {
    if (elementAt(houses, h).isDeleted) continue;
    geoData_setElemValue(mainGeoSet, houses, h, "_uw_name", uw);
    geoData_setElemValue(mainGeoSet, houses, h, "_ts_name", ts);
  }
}

/// The layers whose reach the transformer pass keeps per trace: the house connections'
/// first, then those the observer asks for (observerLayers).
struct TransformerReach {
  int houses = -1;
  std::vector<int> observerLayers;
  std::vector<int> layers;

  explicit TransformerReach(int houseLayer) : houses(houseLayer) {
    if (IStageObserver* observer = legExport_stageObserver())
      observerLayers = observer->transformerReachLayers();
    layers.push_back(houses);
    layers.insert(layers.end(), observerLayers.begin(), observerLayers.end());
  }
};

/// Tells the observer what the trace from transformer t reached in its layers
/// (`reached`, one list per layer of TransformerReach::observerLayers).
void tellTransformerTraced(int transformers, int t, std::span<const std::vector<int>> reached) {
  if (IStageObserver* observer = legExport_stageObserver())
    observer->transformerTraced(transformers, t, reached);
}

void traceTransformer(TEleTracePass& pass, int transformers, int t, const TransformerReach& reach) {
  pass.traceFromElement(transformers, t);
  if (legExport_stageObserver() != nullptr) {
    std::vector<std::vector<int>> reached;
    for (const int layer : reach.observerLayers) reached.push_back(pass.selectedInLayer(layer));
    tellTransformerTraced(transformers, t, reached);
  }
  copyTransformerNamesToReachedHouses(transformers, t, reach.houses,
                                      pass.selectedInLayer(reach.houses));
  pass.dumpSelection(strings_format("_trnet_%d.dgf", elementAt(transformers, t).objectId));
}

/// How many transformers the pass traces on two threads at once before it copies their
/// names (in transformer order, so that a house connection reached from several keeps
/// the names of the last, as tracing one by one gives).
constexpr std::size_t kTransformersPerRound = 1024;

void runTransformerPass(TEleTracePass& pass) {
  const int transformers = legExport_layerIndex("ele_ds_transformer");
  if (transformers < 0) return;
  const int houses = legExport_layerIndex("ele_hausanschluss");
  const TransformerReach reachLayers(houses);
  const int count = legExport_layer(transformers).elementCount;
  progress_setText("Netzverfolgung von TS aus");
  progress_setMax(count);
  progress_setPosition(0);
  // The progress shows every transformer in turn, as when they are traced one by one.
  int shown = 0;
  auto showUpTo = [&](int end) {
    while (shown < end) progress_setPosition(++shown);
  };
  std::vector<int> round;
  // The last round traced whose names are not copied yet, with what each reached.
  std::vector<int> traced;
  std::vector<std::vector<int>> tracedReach;
  auto copyTracedNames = [&] {
    const std::size_t layerCount = reachLayers.layers.size();
    for (std::size_t i = 0; i < traced.size(); ++i) {
      const std::span<const std::vector<int>> reached =
          std::span(tracedReach).subspan(i * layerCount, layerCount);
      tellTransformerTraced(transformers, traced[i], reached.subspan(1));
      copyTransformerNamesToReachedHouses(transformers, traced[i], houses, reached[0]);
    }
    traced.clear();
    tracedReach.clear();
  };
  // Without an observer, the names of a round are copied while this thread's partner
  // traces the next round: the traces read nothing of the layers, and the names are
  // copied in transformer order all the same.
  const bool copiesBeside = legExport_stageObserver() == nullptr;
  auto traceRound = [&](int end) {
    std::vector<std::vector<int>> reach =
        copiesBeside ? pass.reachOfEach(transformers, round, reachLayers.layers, copyTracedNames)
                     : pass.reachOfEach(transformers, round, reachLayers.layers);
    copyTracedNames();
    traced = std::move(round);
    tracedReach = std::move(reach);
    if (!copiesBeside) copyTracedNames();
    round.clear();
    showUpTo(end);
  };
  for (int t = 0; t < count; ++t) {
    if (elementAt(transformers, t).isDeleted) {
      // nothing to trace
    } else if (pass.canTraceAlone(transformers, t)) {
      round.push_back(t);
      if (round.size() >= kTransformersPerRound) traceRound(t + 1);
      continue;
    } else {
      traceRound(t);
      copyTracedNames();
      traceTransformer(pass, transformers, t, reachLayers);
    }
    if (round.empty()) showUpTo(t + 1);
  }
  traceRound(count);
  copyTracedNames();
  progress_setPosition(0);
  progress_setText("");
}

// ---- House-connection pass ----

/// What the names of the net connection points need besides the trace: the cabinet
/// stations by object id (the first valid element of an id, as
/// geoData_findElemByObjectId), found once per pass.
struct ConnectionNaming {
  int stations = -1;
  TObjectIdIndex stationsByObjectId;

  ConnectionNaming()
      : stations(legExport_layerIndex("ele_station")), stationsByObjectId(mainGeoSet, stations) {}
};

/// One level of the search for the net connection point: the reached elements of one
/// layer that meet the level's condition, each contributing one name.
struct ConnectionLevel {
  const char* tableName;
  const char* conditionColumn;  ///< nullptr: every reached element qualifies
  const char* conditionValue;
  const char* logTemplate;  ///< nullptr: no log line
  std::string (*nameOf)(const ConnectionNaming& naming, int layerIndex, int elementIndex);
};

std::string withFallback(std::string name, const char* prefix, int layerIndex, int elementIndex) {
  if (name.empty()) name = prefix + elemValue(layerIndex, elementIndex, "objectid");
  return name;
}

std::string transformerName(const ConnectionNaming& /*naming*/, int layerIndex, int elementIndex) {
  return withFallback(
      legExport_evalSetting(layerIndex, elementIndex, legExport_settings().netconn_trafo), "Trafo_",
      layerIndex, elementIndex);
}

std::string directStationName(const ConnectionNaming& /*naming*/, int layerIndex,
                              int elementIndex) {
  return "Station_" + elemValue(layerIndex, elementIndex, "objectid");
}

std::string distributorTerminalName(const ConnectionNaming& naming, int layerIndex,
                                    int elementIndex) {
  const int cabinetOid = strings_textToInt(elemValue(layerIndex, elementIndex, "_verteileroid"));
  const int cabinet = naming.stationsByObjectId.find(cabinetOid);
  std::string name;
  if (cabinet >= 0) {
    name = legExport_evalSetting(naming.stations, cabinet, legExport_settings().netconn_cabine);
  }
  return withFallback(name, "KVK_", layerIndex, elementIndex);
}

std::string directCabinetName(const ConnectionNaming& /*naming*/, int layerIndex,
                              int elementIndex) {
  return withFallback(
      legExport_evalSetting(layerIndex, elementIndex, legExport_settings().netconn_cabine), "KVK_",
      layerIndex, elementIndex);
}

std::string branchJointName(const ConnectionNaming& /*naming*/, int layerIndex, int elementIndex) {
  return withFallback(
      legExport_evalSetting(layerIndex, elementIndex, legExport_settings().netconn_conn), "Muffe_",
      layerIndex, elementIndex);
}

const ConnectionLevel kConnectionLevels[] = {
    {"ele_ds_transformer", nullptr, nullptr, nullptr, transformerName},
    {"ele_station", "station_typ", "2",
     "TS \"%s\": direkte Kabelverbindungen auf Stationspunkt anstatt Detailschema",
     directStationName},
    {"ele_ds_klemme", "_verteiler", "1", nullptr, distributorTerminalName},
    {"ele_station", "station_typ", "3",
     "VK \"%s\": direkte Kabelverbindungen auf Stationspunkt anstatt Detailschema",
     directCabinetName},
    {"ele_muffe", "_abzweigmuffe", "1", nullptr, branchJointName},
};

constexpr std::size_t kLevelCount = std::size(kConnectionLevels);

/// The layer of each level, found once per pass (the pass adds no layers).
std::array<int, kLevelCount> levelLayers() {
  std::array<int, kLevelCount> layers{};
  for (std::size_t l = 0; l < kLevelCount; ++l) {
    layers[l] = legExport_layerIndex(kConnectionLevels[l].tableName);
  }
  return layers;
}

/// The names one level gives from the reached elements of its layer (element order);
/// `log` takes the level's run-log lines, `found` each element that gave a name.
template <typename Log, typename Found>
std::string namesOfLevel(std::span<const int> reached, const ConnectionNaming& naming,
                         std::size_t levelIndex, int layerIndex, Log log, Found found) {
  std::string names;
  const ConnectionLevel& level = kConnectionLevels[levelIndex];
  for (const int e : reached) {
    if (elementAt(layerIndex, e).isDeleted) continue;
    if (level.conditionColumn != nullptr &&
        elemValue(layerIndex, e, level.conditionColumn) != level.conditionValue) {
      continue;
    }
    if (level.logTemplate != nullptr) {
      log(strings_format(level.logTemplate, elemValue(layerIndex, e, "nummer")));
    }
    if (!names.empty()) names += ",";
    names += level.nameOf(naming, layerIndex, e);
    found(layerIndex, e);
  }
  return names;
}

/// The names of the net connection points the last trace reached: the first level that
/// gives any name.
std::string findNetConnectionPoint(const TEleTracePass& pass, const ConnectionNaming& naming,
                                   const std::array<int, kLevelCount>& layers) {
  std::string names;
  for (std::size_t l = 0; l < kLevelCount && names.empty(); ++l) {
    names = namesOfLevel(
        pass.selectedInLayer(layers[l]), naming, l, layers[l],
        [](const std::string& line) { legExport_log(line); },
        [](int layerIndex, int e) {
          if (IStageObserver* observer = legExport_stageObserver())
            observer->connectionPointElement(layerIndex, e);
        });
  }
  return names;
}

/// The run-log lines that close a house connection's trace, whichever thread names it.
std::array<std::string, 2> houseConnectionLogLines(int objectId,
                                                   const std::string& connectionPoint) {
  return {strings_format("Hausanschluss %d:", objectId),
          strings_format("  connected to: %s:", connectionPoint)};
}

void traceHouseConnection(TEleTracePass& pass, const ConnectionNaming& naming,
                          const std::array<int, kLevelCount>& layers, int houses, int h) {
  const int objectId = elementAt(houses, h).objectId;
  pass.traceFromElement(houses, h);
  if (IStageObserver* observer = legExport_stageObserver())
    observer->houseConnectionTraced(houses, h);
  const std::string connectionPoint = findNetConnectionPoint(pass, naming, layers);
  for (const std::string& line : houseConnectionLogLines(objectId, connectionPoint))
    legExport_log(line);
  geoData_setElemValue(mainGeoSet, houses, h, "_netzanschluss", connectionPoint);
  pass.dumpSelection(strings_format("_hanet_%d.dgf", objectId));
}

// ---- Naming beside the traces ----

/// What naming a chunk of house connections needs of their traces: per house connection
/// the elements it reached in the layer of each level (element order), all in one array
/// (the chunk goes to another thread, and one array is one allocation to hand over).
struct TracedHouses {
  std::vector<int> houses;
  std::vector<int> reached;
  /// Where the elements of house i and level l begin in `reached` (index i * levels + l),
  /// with the end of the last one behind.
  std::vector<std::size_t> begins{0};

  std::span<const int> reachedAt(std::size_t i, std::size_t level) const {
    const std::size_t k = i * kLevelCount + level;
    return std::span<const int>(reached).subspan(begins[k], begins[k + 1] - begins[k]);
  }
};

/// The names of a chunk's net connection points and their run-log lines, in house order,
/// as one text: house i's lines end at lineEnds[firstLines[i]] ... before
/// lineEnds[firstLines[i + 1]], and its name is the last of its lines.
///
/// With `keepsElements` (for the observer) it keeps the elements that gave the names too:
/// house i's are elements[firstElements[i]] ... before elements[firstElements[i + 1]] as
/// (layer, element), in the order of the names.
struct NamedHouses {
  std::vector<int> houses;
  std::string text;
  std::vector<std::size_t> lineEnds;
  std::vector<std::size_t> firstLines{0};
  bool keepsElements = false;
  std::vector<std::pair<int, int>> elements;
  std::vector<std::size_t> firstElements{0};
};

/// Names traced house connections as traceHouseConnection names them; the observer is
/// told later, from the run's thread (see NamedHouses). Reads of mainGeoSet only the
/// layers of the levels, which nothing changes while the pass runs, and evaluates the
/// labels of the names: while it runs no other thread evaluates labels.
NamedHouses nameHouses(const TracedHouses& traced, std::shared_ptr<const ConnectionNaming> naming,
                       std::array<int, kLevelCount> layers, int houses, bool keepsElements) {
  NamedHouses named;
  named.houses = traced.houses;
  named.keepsElements = keepsElements;
  auto addLine = [&](std::string_view line) {
    named.text += line;
    named.lineEnds.push_back(named.text.size());
  };
  for (std::size_t i = 0; i < traced.houses.size(); ++i) {
    std::string connectionPoint;
    for (std::size_t l = 0; l < kLevelCount && connectionPoint.empty(); ++l) {
      connectionPoint = namesOfLevel(
          traced.reachedAt(i, l), *naming, l, layers[l],
          [&](const std::string& line) { addLine(line); },
          [&](int layerIndex, int e) {
            if (keepsElements) named.elements.emplace_back(layerIndex, e);
          });
    }
    for (const std::string& line :
         houseConnectionLogLines(elementAt(houses, traced.houses[i]).objectId, connectionPoint))
      addLine(line);
    addLine(connectionPoint);
    named.firstLines.push_back(named.lineEnds.size());
    if (keepsElements) named.firstElements.push_back(named.elements.size());
  }
  return named;
}

/// The house-connection pass with the names on a second thread: this thread traces a
/// chunk of house connections and keeps what each reached in the levels' layers, then
/// hands the chunk to a naming task and traces the next one meanwhile. The names come
/// back through the task's future and are written (run-log lines, `_netzanschluss`, the
/// observer's calls) in house order, so the run log, the values and what the observer is
/// told are those of traceHouseConnection. Only
/// for traces that show nothing (see canNameBeside): the traces and the written results
/// of other house connections would interleave otherwise.
class HouseNamingPipeline {
 public:
  HouseNamingPipeline(std::shared_ptr<const ConnectionNaming> naming,
                      const std::array<int, kLevelCount>& layers, int houses)
      : naming_(std::move(naming)), layers_(layers), houses_(houses) {}
  HouseNamingPipeline(const HouseNamingPipeline&) = delete;
  HouseNamingPipeline& operator=(const HouseNamingPipeline&) = delete;
  ~HouseNamingPipeline() {
    if (named_.valid()) named_.wait();
  }

  /// Traces house connection h and queues it for naming: at once, or with the next
  /// traces on two threads when it can be traced beside others (canTraceAlone).
  void trace(TEleTracePass& pass, int h) {
    if (pass.canTraceAlone(houses_, h)) {
      toTrace_.push_back(h);
      if (chunk_.houses.size() + toTrace_.size() >= kChunkSize) startNaming(pass);
      return;
    }
    traceQueued(pass);
    pass.traceFromElement(houses_, h);
    std::array<std::vector<int>, kLevelCount> reached;
    for (std::size_t l = 0; l < kLevelCount; ++l) {
      const std::size_t same = firstLevelOfLayer(l);
      reached[l] = same < l ? reached[same] : pass.selectedInLayer(layers_[l]);
    }
    addTraced(h, [&](std::size_t l) -> const std::vector<int>& { return reached[l]; });
    if (chunk_.houses.size() >= kChunkSize) startNaming(pass);
  }

  /// Names and writes everything traced so far; afterwards no naming task runs.
  void finish(TEleTracePass& pass) {
    startNaming(pass);
    writeNamed();
  }

 private:
  static constexpr std::size_t kChunkSize = 2048;

  std::size_t firstLevelOfLayer(std::size_t level) const {
    for (std::size_t l = 0; l < level; ++l) {
      if (layers_[l] == layers_[level]) return l;
    }
    return level;
  }

  template <typename ReachedAt>
  void addTraced(int h, ReachedAt reachedAt) {
    chunk_.houses.push_back(h);
    for (std::size_t l = 0; l < kLevelCount; ++l) {
      const std::vector<int>& reached = reachedAt(l);
      chunk_.reached.insert(chunk_.reached.end(), reached.begin(), reached.end());
      chunk_.begins.push_back(chunk_.reached.size());
    }
  }

  /// Traces the queued house connections, two threads at once, and adds what each
  /// reached to the chunk in house order.
  void traceQueued(TEleTracePass& pass) {
    if (toTrace_.empty()) return;
    std::vector<int> distinctLayers;
    std::array<std::size_t, kLevelCount> listOfLevel{};
    for (std::size_t l = 0; l < kLevelCount; ++l) {
      const std::size_t same = firstLevelOfLayer(l);
      if (same < l) {
        listOfLevel[l] = listOfLevel[same];
      } else {
        listOfLevel[l] = distinctLayers.size();
        distinctLayers.push_back(layers_[l]);
      }
    }
    const std::vector<std::vector<int>> reach = pass.reachOfEach(houses_, toTrace_, distinctLayers);
    for (std::size_t i = 0; i < toTrace_.size(); ++i) {
      addTraced(toTrace_[i], [&](std::size_t l) -> const std::vector<int>& {
        return reach[i * distinctLayers.size() + listOfLevel[l]];
      });
    }
    toTrace_.clear();
  }

  void startNaming(TEleTracePass& pass) {
    traceQueued(pass);
    writeNamed();
    if (chunk_.houses.empty()) return;
    named_ = std::async(std::launch::async, nameHouses, std::move(chunk_), naming_, layers_,
                        houses_, legExport_stageObserver() != nullptr);
    chunk_ = {};
  }

  void writeNamed() {
    if (!named_.valid()) return;
    const NamedHouses named = named_.get();
    const std::string_view text = named.text;
    auto line = [&](std::size_t k) {
      const std::size_t begin = k == 0 ? 0 : named.lineEnds[k - 1];
      return std::string(text.substr(begin, named.lineEnds[k] - begin));
    };
    const std::size_t count = named.firstLines.size() - 1;
    IStageObserver* observer = named.keepsElements ? legExport_stageObserver() : nullptr;
    for (std::size_t i = 0; i < count; ++i) {
      if (observer != nullptr) {
        observer->houseConnectionTraced(houses_, named.houses[i]);
        for (std::size_t k = named.firstElements[i]; k < named.firstElements[i + 1]; ++k)
          observer->connectionPointElement(named.elements[k].first, named.elements[k].second);
      }
      const std::size_t nameLine = named.firstLines[i + 1] - 1;
      for (std::size_t k = named.firstLines[i]; k < nameLine; ++k) legExport_log(line(k));
      geoData_setElemValue(mainGeoSet, houses_, named.houses[i], "_netzanschluss", line(nameLine));
    }
  }

  std::shared_ptr<const ConnectionNaming> naming_;
  std::array<int, kLevelCount> layers_;
  int houses_;
  std::vector<int> toTrace_;
  TracedHouses chunk_;
  std::future<NamedHouses> named_;
};

/// Whether the pass may name beside its traces: no dumps (debug mode), no trace log, not
/// the reference mode, and a net holding the house connections' layer with an algorithm
/// to trace it, so that a trace from a valid, displayed house connection reaches at least
/// that one and shows no message. The observer is told in house order as the names are
/// written.
bool canNameBeside(int houses) {
  const int net = geoNet_getNetIndex("Ele");
  return !debug_isDebugMode() && geoNet_attachedTraceLog() == nullptr &&
         !geoNet_isTraceReferenceMode() && !traceAlgorithms.empty() && net >= 0 &&
         geoNet_getTableId(net, "ele_hausanschluss") == houses;
}

void runHouseConnectionPass(TEleTracePass& pass) {
  const int houses = legExport_layerIndex("ele_hausanschluss");
  if (houses < 0) return;
  setLowVoltageAlgorithm(true);
  const int count = legExport_layer(houses).elementCount;
  progress_setText("Netzverfolgung von HA aus");
  progress_setMax(count);
  progress_setPosition(0);
  geoData_addColumn(legExport_layer(houses), "_netzanschluss", "");
  const auto naming = std::make_shared<const ConnectionNaming>();
  const std::array<int, kLevelCount> layers = levelLayers();
  if (canNameBeside(houses)) {
    HouseNamingPipeline pipeline(naming, layers, houses);
    for (int h = 0; h < count; ++h) {
      if (elementAt(houses, h).isDeleted) {
        // nothing to trace
      } else if (geoData_isElemValid(mainGeoSet, houses, h) && elementAt(houses, h).isDisplay1) {
        pipeline.trace(pass, h);
      } else {
        pipeline.finish(pass);
        traceHouseConnection(pass, *naming, layers, houses, h);
      }
      progress_setPosition(h + 1);
    }
    pipeline.finish(pass);
  } else {
    for (int h = 0; h < count; ++h) {
      if (!elementAt(houses, h).isDeleted) traceHouseConnection(pass, *naming, layers, houses, h);
      progress_setPosition(h + 1);
    }
  }
  progress_setPosition(0);
  progress_setText("");
}

}  // namespace

std::span<const TStageTableLoad> legExport_lowVoltageLoads() {
  return kLowVoltageLoads;
}

void legExport_loadLowVoltageTables(const std::string& dbFilename) {
  for (const char* tableName : kMediumVoltageLayersToReplace) {
    const int layerIndex = legExport_layerIndex(tableName);
    if (layerIndex >= 0) geoData_deleteLayer(mainGeoSet, layerIndex);
  }
  // The transformer layer of the substation stage stays: a second one is loaded behind
  // it, and every look-up by name keeps finding the first with its `_uw_name`.
  for (const TStageTableLoad& load : kLowVoltageLoads) {
    datasourceEsri_loadTable(mainGeoSet, load.tableName, dbFilename, load.whereClause);
  }
  // The last loads of the run: whatever was read ahead and not taken goes, and with the
  // medium-voltage layers its memory goes back before the low-voltage net is built.
  datasourceEsri_endReadAhead();
  legExport_returnFreedMemory();
}

void legExport_traceLowVoltage() {
  {
    const TStageTimer timer("low-voltage preparation");
    legExport_assignTrafoStationNames();
    flagDistributorTerminals(TLookupIndex(buildCabinetList()));
    flagBranchJoints();
    defineLowVoltageNet();
    setLowVoltageAlgorithm(false);
  }
  // Both passes trace the same net: between them only the algorithm and columns the net
  // does not read change (the transformer names on the house connections), so the net
  // is built once for both.
  TEleTracePass pass("low-voltage net build");
  if (IStageObserver* observer = legExport_stageObserver()) observer->lowVoltageNetDefined(pass);
  {
    const TStageTimer timer("transformer pass");
    runTransformerPass(pass);
  }
  if (IStageObserver* observer = legExport_stageObserver()) observer->lowVoltageSupplyTraced(pass);
  {
    const TStageTimer timer("dump _nsnet1");
    legExport_dumpAllLayers("_nsnet1.dgf");
  }
  {
    const TStageTimer timer("house-connection pass");
    runHouseConnectionPass(pass);
  }
  const TStageTimer timer("dump _nsnet2");
  legExport_dumpAllLayers("_nsnet2.dgf");
}

void legExport_runLowVoltageStage(const std::string& dbFilename) {
  {
    const TStageTimer timer("load low-voltage tables");
    legExport_loadLowVoltageTables(dbFilename);
  }
  legExport_traceLowVoltage();
}
