#include "app/LowVoltageStage.h"

#include "app/ExportDefinition.h"
#include "app/ExportRun.h"
#include "app/StageCommon.h"
#include "app/SubstationStage.h"
#include "base/Format.h"
#include "base/Strings.h"
#include "base/WindowsFunc.h"
#include "datasource/DatasourceEsri.h"
#include "geodata/GeoData.h"
#include "nettopo/GeoNetTopoTrace.h"

#include <array>
#include <cstddef>
#include <iterator>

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

void copyTransformerNamesToReachedHouses(const TEleTracePass& pass, const std::string& uw,
                                         const std::string& ts) {
  const int houses = legExport_layerIndex("ele_hausanschluss");
  if (houses < 0) return;
  TLayer& layer = legExport_layer(houses);
  geoData_addColumn(layer, "_uw_name", "");
  geoData_addColumn(layer, "_ts_name", "");
  for (const int h : pass.selectedInLayer(houses)) {
    if (elementAt(houses, h).isDeleted) continue;
    geoData_setElemValue(mainGeoSet, houses, h, "_uw_name", uw);
    geoData_setElemValue(mainGeoSet, houses, h, "_ts_name", ts);
  }
}

void runTransformerPass(TEleTracePass& pass) {
  const int transformers = legExport_layerIndex("ele_ds_transformer");
  if (transformers < 0) return;
  const int count = legExport_layer(transformers).elementCount;
  progress_setText("Netzverfolgung von TS aus");
  progress_setMax(count);
  progress_setPosition(0);
  for (int t = 0; t < count; ++t) {
    if (!elementAt(transformers, t).isDeleted) {
      const std::string uw = elemValue(transformers, t, "_uw_name");
      const std::string ts = elemValue(transformers, t, "_ts_name");
      pass.traceFromElement(transformers, t);
      if (IStageObserver* observer = legExport_stageObserver())
        observer->transformerTraced(transformers, t);
      copyTransformerNamesToReachedHouses(pass, uw, ts);
      pass.dumpSelection(strings_format("_trnet_%d.dgf", elementAt(transformers, t).objectId));
    }
    progress_setPosition(t + 1);
  }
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

std::string namesOfLevel(const TEleTracePass& pass, const ConnectionNaming& naming,
                         std::size_t levelIndex, int layerIndex) {
  std::string names;
  const ConnectionLevel& level = kConnectionLevels[levelIndex];
  for (const int e : pass.selectedInLayer(layerIndex)) {
    if (elementAt(layerIndex, e).isDeleted) continue;
    if (level.conditionColumn != nullptr &&
        elemValue(layerIndex, e, level.conditionColumn) != level.conditionValue) {
      continue;
    }
    if (level.logTemplate != nullptr) {
      legExport_log(strings_format(level.logTemplate, elemValue(layerIndex, e, "nummer")));
    }
    if (!names.empty()) names += ",";
    names += level.nameOf(naming, layerIndex, e);
    if (IStageObserver* observer = legExport_stageObserver())
      observer->connectionPointElement(layerIndex, e);
  }
  return names;
}

/// The names of the net connection points the last trace reached: the first level that
/// gives any name.
std::string findNetConnectionPoint(const TEleTracePass& pass, const ConnectionNaming& naming,
                                   const std::array<int, kLevelCount>& layers) {
  std::string names;
  for (std::size_t l = 0; l < kLevelCount && names.empty(); ++l) {
    names = namesOfLevel(pass, naming, l, layers[l]);
  }
  return names;
}

void traceHouseConnection(TEleTracePass& pass, const ConnectionNaming& naming,
                          const std::array<int, kLevelCount>& layers, int houses, int h) {
  const int objectId = elementAt(houses, h).objectId;
  pass.traceFromElement(houses, h);
  if (IStageObserver* observer = legExport_stageObserver())
    observer->houseConnectionTraced(houses, h);
  const std::string connectionPoint = findNetConnectionPoint(pass, naming, layers);
  legExport_log(strings_format("Hausanschluss %d:", objectId));
  legExport_log(strings_format("  connected to: %s:", connectionPoint));
  geoData_setElemValue(mainGeoSet, houses, h, "_netzanschluss", connectionPoint);
  pass.dumpSelection(strings_format("_hanet_%d.dgf", objectId));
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
  const ConnectionNaming naming;
  const std::array<int, kLevelCount> layers = levelLayers();
  for (int h = 0; h < count; ++h) {
    if (!elementAt(houses, h).isDeleted) traceHouseConnection(pass, naming, layers, houses, h);
    progress_setPosition(h + 1);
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
