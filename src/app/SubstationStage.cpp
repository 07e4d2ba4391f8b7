#include "app/SubstationStage.h"

#include "app/ExportDefinition.h"
#include "app/ExportRun.h"
#include "app/StageCommon.h"
#include "base/Format.h"
#include "base/Strings.h"
#include "datasource/DatasourceEsri.h"
#include "geodata/GeoData.h"
#include "nettopo/GeoNetTopoTrace.h"

namespace {

struct TableLoad {
  const char* tableName;
  const char* whereClause;
};

constexpr TableLoad kMediumVoltageLoads[] = {
    {"ele_station", "(status is null or status in (1))"},
    {"ele_kabel", "spannung in (2) and (status is null or status in (1))"},
    {"ele_ds_kabelverbindung", ""},
    {"ele_ds_verbinder", "spannung in (2) and (status is null or status in (1))"},
    {"ele_ds_trennpunkt", "spannung in (2) and (status is null or status in (1))"},
    {"ele_ds_klemme", "spannung in (2)"},
    {"ele_ds_transformer", "(status is null or status in (1))"},
};

struct NetTable {
  const char* tableName;
  const char* colNameAttr1;
};

constexpr NetTable kMediumVoltageNetTables[] = {
    {"ele_station", ""},        {"ele_kabel", ""},
    {"ele_ds_kabelverbindung", ""}, {"ele_ds_verbinder", ""},
    {"ele_ds_trennpunkt", "schaltzustand"}, {"ele_ds_transformer", ""},
    {"ele_ds_klemme", ""},
};

std::string elemValue(int layerIndex, int elementIndex, const char* colName) {
  return geoData_getElemValue(mainGeoSet, layerIndex, elementIndex, colName);
}

bool isLiveElement(int layerIndex, int elementIndex) {
  return !legExport_layer(layerIndex).aElements[static_cast<std::size_t>(elementIndex)].isDeleted;
}

// ---- Station names of the detail schemas ----

/// Lines "ref=name"; the first line whose key matches wins.
TStringList buildStationLookup() {
  TStringList lookup;
  const int stations = legExport_layerIndex("ele_station");
  if (stations < 0) return lookup;
  const std::string& setting = legExport_settings().trafostationname;
  for (int s = 0; s < legExport_layer(stations).elementCount; ++s) {
    if (!isLiveElement(stations, s)) continue;
    const std::string dsns = elemValue(stations, s, "dsns_ref");
    const std::string dsms = elemValue(stations, s, "dsms_ref");
    std::string name = legExport_evalSetting(stations, s, setting);
    if (name.empty()) name = "Oid=" + elemValue(stations, s, "objectid");
    if (!dsns.empty()) lookup.push_back(dsns + "=" + name);
    if (!dsms.empty()) lookup.push_back(dsms + "=" + name);
  }
  return lookup;
}

// ---- The medium-voltage trace ----

void defineMediumVoltageNet() {
  legExport_defineEleNet();
  for (const NetTable& table : kMediumVoltageNetTables) {
    legExport_addEleNetTable(table.tableName, table.colNameAttr1);
  }
}

void setMediumVoltageAlgorithm() {
  TTraceAlogorithm algorithm;
  algorithm.netName = "Ele";
  algorithm.name = "MS";
  algorithm.aTraceFilters.push_back(
      legExport_eleFilter("ele_ds_trennpunkt", "schaltzustand", "2"));
  traceAlgorithms.assign(1, algorithm);
}

/// Appends `uw` to `_uw_name` of every selected transformer and logs it; returns how
/// many transformers were selected.
int collectReachedTransformers(const std::string& uw) {
  const int transformers = legExport_layerIndex("ele_ds_transformer");
  if (transformers < 0) return 0;
  TLayer& layer = legExport_layer(transformers);
  geoData_addColumn(layer, "_uw_name", "");
  int reached = 0;
  for (int t = 0; t < layer.elementCount; ++t) {
    const TElement& transformer = layer.aElements[static_cast<std::size_t>(t)];
    if (transformer.isDeleted || !transformer.isSelected) continue;
    std::string names = elemValue(transformers, t, "_uw_name");
    const std::string ts = elemValue(transformers, t, "_ts_name");
    if (!names.empty()) names += ",";
    names += uw;
    geoData_setElemValue(mainGeoSet, transformers, t, "_uw_name", names);
    ++reached;
    legExport_log(strings_format("  Trafo \"%s\" (oid=%d) verbunden mit UW \"%s\".", ts,
                                 transformer.objectId, uw));
  }
  return reached;
}

/// Selects the medium-voltage terminals of the substation's detail schema (ds_ref equal
/// to dsms, letter case counting).
void selectDetailSchemaTerminals(const std::string& dsms) {
  geoData_clearSelection(mainGeoSet);
  const int terminals = legExport_layerIndex("ele_ds_klemme");
  if (terminals < 0) return;
  TLayer& layer = legExport_layer(terminals);
  for (int k = 0; k < layer.elementCount; ++k) {
    TElement& terminal = layer.aElements[static_cast<std::size_t>(k)];
    if (!terminal.isDeleted && elemValue(terminals, k, "ds_ref") == dsms) {
      terminal.isSelected = true;
    }
  }
}

void traceSubstation(int stations, int s) {
  const std::string dsms = elemValue(stations, s, "dsms_ref");
  std::string uw = legExport_evalSetting(stations, s, legExport_settings().substationname);
  if (uw.empty()) uw = "Oid=" + elemValue(stations, s, "objectid");
  legExport_log(strings_format("UW \"%s\":", uw));

  legExport_traceFromElement(stations, s);
  if (collectReachedTransformers(uw) > 0) return;

  // The station point is not connected to its feeders: start again from the terminals
  // of its medium-voltage detail schema.
  selectDetailSchemaTerminals(dsms);
  legExport_traceSelection();
  collectReachedTransformers(uw);
}

void loadMediumVoltageTables(const std::string& dbFilename) {
  for (const TableLoad& load : kMediumVoltageLoads) {
    datasourceEsri_loadTable(mainGeoSet, load.tableName, dbFilename, load.whereClause);
  }
}

}  // namespace

void legExport_assignTrafoStationNames() {
  const TStringList lookup = buildStationLookup();
  const int transformers = legExport_layerIndex("ele_ds_transformer");
  if (transformers < 0) return;
  TLayer& layer = legExport_layer(transformers);
  geoData_addColumn(layer, "_ts_name", "");
  for (int t = 0; t < layer.elementCount; ++t) {
    if (!isLiveElement(transformers, t)) continue;
    const std::string name = legExport_lookupValue(lookup, elemValue(transformers, t, "ds_ref"));
    geoData_setElemValue(mainGeoSet, transformers, t, "_ts_name", name);
  }
}

void legExport_traceSubstations() {
  legExport_assignTrafoStationNames();
  defineMediumVoltageNet();
  setMediumVoltageAlgorithm();
  const int stations = legExport_layerIndex("ele_station");
  if (stations < 0) return;
  const std::string& substationFilter = legExport_settings().substation;
  for (int s = 0; s < legExport_layer(stations).elementCount; ++s) {
    if (!isLiveElement(stations, s)) continue;
    if (!legExport_isInFilterList(elemValue(stations, s, "art"), substationFilter)) continue;
    traceSubstation(stations, s);
  }
}

void legExport_runSubstationStage(const std::string& dbFilename) {
  loadMediumVoltageTables(dbFilename);
  legExport_traceSubstations();
  legExport_dumpAllLayers("_msnet.dgf");
}
