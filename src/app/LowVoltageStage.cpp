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

namespace {

struct TableLoad {
  const char* tableName;
  const char* whereClause;
};

constexpr const char* kMediumVoltageLayersToReplace[] = {"ele_kabel", "ele_ds_verbinder",
                                                         "ele_ds_trennpunkt", "ele_ds_klemme"};

constexpr TableLoad kLowVoltageLoads[] = {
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

bool isReached(int layerIndex, int elementIndex) {
  const TElement& element = elementAt(layerIndex, elementIndex);
  return !element.isDeleted && element.isSelected;
}

// ---- Preparing the low-voltage data ----

void replaceMediumVoltageLayers(const std::string& dbFilename) {
  for (const char* tableName : kMediumVoltageLayersToReplace) {
    const int layerIndex = legExport_layerIndex(tableName);
    if (layerIndex >= 0) geoData_deleteLayer(mainGeoSet, layerIndex);
  }
  // The transformer layer of the substation stage stays: a second one is loaded behind
  // it, and every look-up by name keeps finding the first with its `_uw_name`.
  for (const TableLoad& load : kLowVoltageLoads) {
    datasourceEsri_loadTable(mainGeoSet, load.tableName, dbFilename, load.whereClause);
  }
}

/// Lines "globalid=objectid" of the stations whose station_typ is in the cabinet list.
TStringList buildCabinetList() {
  TStringList cabinets;
  const int stations = legExport_layerIndex("ele_station");
  if (stations < 0) return cabinets;
  const std::string& cabinetFilter = legExport_settings().cabine;
  for (int s = 0; s < legExport_layer(stations).elementCount; ++s) {
    if (elementAt(stations, s).isDeleted) continue;
    if (!legExport_isInFilterList(elemValue(stations, s, "station_typ"), cabinetFilter)) continue;
    cabinets.push_back(elemValue(stations, s, "globalid") + "=" + elemValue(stations, s, "objectid"));
  }
  return cabinets;
}

void flagDistributorTerminals(const TStringList& cabinets) {
  const int terminals = legExport_layerIndex("ele_ds_klemme");
  if (terminals < 0) return;
  TLayer& layer = legExport_layer(terminals);
  geoData_addColumn(layer, "_verteiler", "");
  geoData_addColumn(layer, "_verteileroid", "");
  for (int k = 0; k < layer.elementCount; ++k) {
    if (elementAt(terminals, k).isDeleted) continue;
    const std::string cabinetOid =
        legExport_lookupValue(cabinets, elemValue(terminals, k, "station_ref"));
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
  algorithm.aTraceFilters.push_back(
      legExport_eleFilter("ele_ds_trennpunkt", "schaltzustand", "2"));
  if (toConnectionPoint) {
    algorithm.aTraceFilters.push_back(legExport_eleFilter("ele_muffe", "_abzweigmuffe", "1"));
    algorithm.aTraceFilters.push_back(legExport_eleFilter("ele_ds_klemme", "_verteiler", "1"));
  }
  traceAlgorithms.assign(1, algorithm);
}

// ---- Transformer pass ----

void copyTransformerNamesToReachedHouses(const std::string& uw, const std::string& ts) {
  const int houses = legExport_layerIndex("ele_hausanschluss");
  if (houses < 0) return;
  TLayer& layer = legExport_layer(houses);
  geoData_addColumn(layer, "_uw_name", "");
  geoData_addColumn(layer, "_ts_name", "");
  for (int h = 0; h < layer.elementCount; ++h) {
    if (!isReached(houses, h)) continue;
    geoData_setElemValue(mainGeoSet, houses, h, "_uw_name", uw);
    geoData_setElemValue(mainGeoSet, houses, h, "_ts_name", ts);
  }
}

void runTransformerPass() {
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
      legExport_traceFromElement(transformers, t);
      copyTransformerNamesToReachedHouses(uw, ts);
      legExport_dumpSelection(
          strings_format("_trnet_%d.dgf", elementAt(transformers, t).objectId));
    }
    progress_setPosition(t + 1);
  }
  progress_setPosition(0);
  progress_setText("");
}

// ---- House-connection pass ----

/// One level of the search for the net connection point: the reached elements of one
/// layer that meet the level's condition, each contributing one name.
struct ConnectionLevel {
  const char* tableName;
  const char* conditionColumn;  ///< nullptr: every reached element qualifies
  const char* conditionValue;
  const char* logTemplate;  ///< nullptr: no log line
  std::string (*nameOf)(int layerIndex, int elementIndex);
};

std::string withFallback(std::string name, const char* prefix, int layerIndex, int elementIndex) {
  if (name.empty()) name = prefix + elemValue(layerIndex, elementIndex, "objectid");
  return name;
}

std::string transformerName(int layerIndex, int elementIndex) {
  return withFallback(
      legExport_evalSetting(layerIndex, elementIndex, legExport_settings().netconn_trafo), "Trafo_",
      layerIndex, elementIndex);
}

std::string directStationName(int layerIndex, int elementIndex) {
  return "Station_" + elemValue(layerIndex, elementIndex, "objectid");
}

std::string distributorTerminalName(int layerIndex, int elementIndex) {
  const int stations = legExport_layerIndex("ele_station");
  const int cabinetOid = strings_textToInt(elemValue(layerIndex, elementIndex, "_verteileroid"));
  const int cabinet = geoData_findElemByObjectId(mainGeoSet, stations, cabinetOid);
  std::string name;
  if (cabinet >= 0) {
    name = legExport_evalSetting(stations, cabinet, legExport_settings().netconn_cabine);
  }
  return withFallback(name, "KVK_", layerIndex, elementIndex);
}

std::string directCabinetName(int layerIndex, int elementIndex) {
  return withFallback(
      legExport_evalSetting(layerIndex, elementIndex, legExport_settings().netconn_cabine), "KVK_",
      layerIndex, elementIndex);
}

std::string branchJointName(int layerIndex, int elementIndex) {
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

std::string namesOfLevel(const ConnectionLevel& level) {
  std::string names;
  const int layerIndex = legExport_layerIndex(level.tableName);
  if (layerIndex < 0) return names;
  for (int e = 0; e < legExport_layer(layerIndex).elementCount; ++e) {
    if (!isReached(layerIndex, e)) continue;
    if (level.conditionColumn != nullptr &&
        elemValue(layerIndex, e, level.conditionColumn) != level.conditionValue) {
      continue;
    }
    if (level.logTemplate != nullptr) {
      legExport_log(strings_format(level.logTemplate, elemValue(layerIndex, e, "nummer")));
    }
    if (!names.empty()) names += ",";
    names += level.nameOf(layerIndex, e);
  }
  return names;
}

/// The names of the net connection points the last trace reached: the first level that
/// gives any name.
std::string findNetConnectionPoint() {
  std::string names;
  for (const ConnectionLevel& level : kConnectionLevels) {
    names = namesOfLevel(level);
    if (!names.empty()) break;
  }
  return names;
}

void traceHouseConnection(int houses, int h) {
  const int objectId = elementAt(houses, h).objectId;
  legExport_traceFromElement(houses, h);
  const std::string connectionPoint = findNetConnectionPoint();
  legExport_log(strings_format("Hausanschluss %d:", objectId));
  legExport_log(strings_format("  connected to: %s:", connectionPoint));
  geoData_setElemValue(mainGeoSet, houses, h, "_netzanschluss", connectionPoint);
  legExport_dumpSelection(strings_format("_hanet_%d.dgf", objectId));
}

void runHouseConnectionPass() {
  const int houses = legExport_layerIndex("ele_hausanschluss");
  if (houses < 0) return;
  setLowVoltageAlgorithm(true);
  const int count = legExport_layer(houses).elementCount;
  progress_setText("Netzverfolgung von HA aus");
  progress_setMax(count);
  progress_setPosition(0);
  geoData_addColumn(legExport_layer(houses), "_netzanschluss", "");
  for (int h = 0; h < count; ++h) {
    if (!elementAt(houses, h).isDeleted) traceHouseConnection(houses, h);
    progress_setPosition(h + 1);
  }
  progress_setPosition(0);
  progress_setText("");
}

}  // namespace

void legExport_traceLowVoltage() {
  legExport_assignTrafoStationNames();
  flagDistributorTerminals(buildCabinetList());
  flagBranchJoints();
  defineLowVoltageNet();
  setLowVoltageAlgorithm(false);
  runTransformerPass();
  legExport_dumpAllLayers("_nsnet1.dgf");
  runHouseConnectionPass();
  legExport_dumpAllLayers("_nsnet2.dgf");
}

void legExport_runLowVoltageStage(const std::string& dbFilename) {
  replaceMediumVoltageLayers(dbFilename);
  legExport_traceLowVoltage();
}
