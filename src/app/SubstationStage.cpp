/*
 * Runs the substation stage: it loads the medium-voltage tables, names each transformer's station,
 * then traces the net "Ele" from every substation and records on each reached transformer which
 * substations reached it. Station names and station indexes come from the same lookup of
 * detail-schema references (buildStationLookup read through TLookupIndex), so a transformer's
 * `_ts_name` and its index from legExport_transformerStations point at the same station. The trace
 * needs this order: `_ts_name` is filled first, then the net and algorithm "MS" are defined, and
 * only then does the one TEleTracePass trace, building the net at its first trace. Each
 * substation's result is read from the pass's selection before the next trace clears it.
 */
#include "app/SubstationStage.h"

#include "app/ExportDefinition.h"
#include "app/ExportRun.h"
#include "app/StageCommon.h"
#include "base/Format.h"
#include "base/Strings.h"
#include "datasource/DatasourceEsri.h"
#include "geodata/GeoData.h"
#include "nettopo/GeoNetTopoTrace.h"

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// legExport_loadMediumVoltageTables loads these entries in this order, and
// legExport_mediumVoltageLoads hands out the same list; an empty where clause loads every row.
constexpr TStageTableLoad kMediumVoltageLoads[] = {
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

// Only ele_ds_trennpunkt gets an attribute column here: schaltzustand, the column the supply
// filters test on that table to stop a trace.
constexpr NetTable kMediumVoltageNetTables[] = {
    {"ele_station", ""},
    {"ele_kabel", ""},
    {"ele_ds_kabelverbindung", ""},
    {"ele_ds_verbinder", ""},
    {"ele_ds_trennpunkt", "schaltzustand"},
    {"ele_ds_transformer", ""},
    {"ele_ds_klemme", ""},
};

std::string elemValue(int layerIndex, int elementIndex, const char* colName) {
  return geoData_getElemValue(mainGeoSet, layerIndex, elementIndex, colName);
}

// Deleted elements still count in elementCount, so each loop over a layer in this file skips them
// with this check.
bool isLiveElement(int layerIndex, int elementIndex) {
  return !legExport_layer(layerIndex).aElements[static_cast<std::size_t>(elementIndex)].isDeleted;
}

// ---- Station names of the detail schemas ----

/// Lines "ref=<value of the station>" in station order, the low-voltage schema of a
/// station before its medium-voltage one; the first line whose key matches wins.
template <typename ValueOf>
TStringList buildStationLookup(ValueOf valueOf) {
  TStringList lookup;
  const int stations = legExport_layerIndex("ele_station");
  if (stations < 0) return lookup;
  for (int s = 0; s < legExport_layer(stations).elementCount; ++s) {
    if (!isLiveElement(stations, s)) continue;
    const std::string dsns = elemValue(stations, s, "dsns_ref");
    const std::string dsms = elemValue(stations, s, "dsms_ref");
    // valueOf runs for each live station, even one that has neither reference and so adds no line.
    const std::string value = valueOf(stations, s);
    // TLookupIndex keeps the first line of a key, so when two stations share a reference the
    // earlier station wins.
    if (!dsns.empty()) lookup.push_back(dsns + "=" + value);
    if (!dsms.empty()) lookup.push_back(dsms + "=" + value);
  }
  return lookup;
}

std::string stationName(int stations, int s) {
  std::string name = legExport_evalSetting(stations, s, legExport_settings().trafostationname);
  // Without a configured name the station is named by its objectid, so every matched transformer
  // gets a non-empty name.
  if (name.empty()) name = "Oid=" + elemValue(stations, s, "objectid");
  return name;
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
  algorithm.aTraceFilters = legExport_supplyFilters();
  // assign(1, ...) replaces every defined algorithm, so "MS" is the first one, which is the one
  // the pass traces with.
  traceAlgorithms.assign(1, algorithm);
}

/// Appends `uw` to `_uw_name` of every transformer the last trace selected and logs it;
/// returns how many transformers were selected.
int collectReachedTransformers(const TEleTracePass& pass, const std::string& uw) {
  const int transformers = legExport_layerIndex("ele_ds_transformer");
  if (transformers < 0) return 0;
  TLayer& layer = legExport_layer(transformers);
  geoData_addColumn(layer, "_uw_name", "");
  int reached = 0;
  for (const int t : pass.selectedInLayer(transformers)) {
    const TElement& transformer = layer.aElements[static_cast<std::size_t>(t)];
    // A transformer that is selected but deleted is neither named nor counted.
    if (transformer.isDeleted) continue;
    std::string names = elemValue(transformers, t, "_uw_name");
    const std::string ts = elemValue(transformers, t, "_ts_name");
    // Names add up across substations in trace order: a transformer reached from "A" and then from
    // "B" holds "A,B".
    if (!names.empty()) names += ",";
    names += uw;
    geoData_setElemValue(mainGeoSet, transformers, t, "_uw_name", names);
    ++reached;
    // `_ts_name` was filled by legExport_assignTrafoStationNames before the net was defined.
    legExport_log(strings_format("  Trafo \"%s\" (oid=%d) verbunden mit UW \"%s\".", ts,
                                 transformer.objectId, uw));
  }
  return reached;
}

/// The medium-voltage terminals of each detail schema: not deleted, by their ds_ref
/// (letter case counting), in layer order.
class DetailSchemaTerminals {
 public:
  // Grouping the terminals once by their exact ds_ref costs one map look-up per substation instead
  // of a scan of the layer; without the layer, layerIndex_ is -1 and the map stays empty.
  DetailSchemaTerminals() : layerIndex_(legExport_layerIndex("ele_ds_klemme")) {
    if (layerIndex_ < 0) return;
    const TLayer& layer = legExport_layer(layerIndex_);
    for (int k = 0; k < layer.elementCount; ++k) {
      if (!isLiveElement(layerIndex_, k)) continue;
      bySchema_[elemValue(layerIndex_, k, "ds_ref")].push_back(k);
    }
  }

  int layerIndex() const { return layerIndex_; }

  const std::vector<int>& of(const std::string& dsms) const {
    // A static empty list is returned for an unknown schema, so the returned reference stays valid
    // and traceFromElements selects nothing.
    static const std::vector<int> none;
    const auto it = bySchema_.find(dsms);
    return it == bySchema_.end() ? none : it->second;
  }

 private:
  int layerIndex_;
  std::unordered_map<std::string, std::vector<int>> bySchema_;
};

void traceSubstation(TEleTracePass& pass, const DetailSchemaTerminals& terminals, int stations,
                     int s) {
  const std::string dsms = elemValue(stations, s, "dsms_ref");
  std::string uw = legExport_evalSetting(stations, s, legExport_settings().substationname);
  if (uw.empty()) uw = "Oid=" + elemValue(stations, s, "objectid");
  legExport_log(strings_format("UW \"%s\":", uw));

  // The observer is told after each trace and before the selection is read, because
  // substationTraced must see that trace's own results.
  IStageObserver* observer = legExport_stageObserver();
  pass.traceFromElement(stations, s);
  if (observer != nullptr) observer->substationTraced(stations, s);
  // The retry runs only when the station point reached no transformer; a count of 0 means nothing
  // was appended, so no transformer can get the same substation twice.
  if (collectReachedTransformers(pass, uw) > 0) return;

  // The station point is not connected to its feeders: start again from the terminals
  // of its medium-voltage detail schema (none at all selects nothing, and the trace
  // says so).
  pass.traceFromElements(terminals.layerIndex(), terminals.of(dsms));
  if (observer != nullptr) observer->substationTraced(stations, s);
  collectReachedTransformers(pass, uw);
}

}  // namespace

void legExport_assignTrafoStationNames() {
  // Transformers match by ds_ref against the stations' dsns_ref or dsms_ref; a live transformer
  // without a match gets "".
  const TLookupIndex lookup(buildStationLookup(stationName));
  const int transformers = legExport_layerIndex("ele_ds_transformer");
  if (transformers < 0) return;
  TLayer& layer = legExport_layer(transformers);
  geoData_addColumn(layer, "_ts_name", "");
  for (int t = 0; t < layer.elementCount; ++t) {
    if (!isLiveElement(transformers, t)) continue;
    const std::string name = lookup.value(elemValue(transformers, t, "ds_ref"));
    geoData_setElemValue(mainGeoSet, transformers, t, "_ts_name", name);
  }
}

std::vector<int> legExport_transformerStations() {
  // Uses the same lookup as the names, but with the station's element index as text, which is
  // parsed back below: a transformer whose ds_ref names a schema of station 7 gets 7.
  const TLookupIndex lookup(buildStationLookup([](int, int s) { return std::to_string(s); }));
  const int transformers = legExport_layerIndex("ele_ds_transformer");
  if (transformers < 0) return {};
  // The -1 stays for deleted transformers and for those that match no station.
  std::vector<int> stations(static_cast<std::size_t>(legExport_layer(transformers).elementCount),
                            -1);
  for (std::size_t t = 0; t < stations.size(); ++t) {
    if (!isLiveElement(transformers, static_cast<int>(t))) continue;
    const std::string station =
        lookup.value(elemValue(transformers, static_cast<int>(t), "ds_ref"));
    if (!station.empty()) stations[t] = strings_textToInt(station);
  }
  return stations;
}

void legExport_traceSubstations() {
  legExport_assignTrafoStationNames();
  defineMediumVoltageNet();
  setMediumVoltageAlgorithm();
  const int stations = legExport_layerIndex("ele_station");
  // The pass is made even without a station layer, so the observer below always gets one; the net
  // is built only if some trace runs.
  TEleTracePass pass("medium-voltage net build");
  if (stations >= 0) {
    const std::string& substationFilter = legExport_settings().substation;
    // Collected once, after the loads, and shared by the fallback trace of every substation.
    const DetailSchemaTerminals terminals;
    for (int s = 0; s < legExport_layer(stations).elementCount; ++s) {
      if (!isLiveElement(stations, s)) continue;
      // Only stations whose "art" is in the substation setting's filter list are traced.
      if (!legExport_isInFilterList(elemValue(stations, s, "art"), substationFilter)) continue;
      traceSubstation(pass, terminals, stations, s);
    }
  }
  // Called after the loop, whether or not any substation was traced.
  if (IStageObserver* observer = legExport_stageObserver()) observer->mediumVoltageTraced(pass);
}

std::span<const TStageTableLoad> legExport_mediumVoltageLoads() {
  return kMediumVoltageLoads;
}

void legExport_loadMediumVoltageTables(const std::string& dbFilename) {
  for (const TStageTableLoad& load : kMediumVoltageLoads) {
    datasourceEsri_loadTable(mainGeoSet, load.tableName, dbFilename, load.whereClause);
  }
}

void legExport_runSubstationStage(const std::string& dbFilename) {
  {
    const TStageTimer timer("load medium-voltage tables");
    // Reading ahead first lets the loads below take rows that were already read; in the trace
    // reference mode it does nothing and each load reads its own table.
    legExport_readStageTablesAhead(dbFilename);
    legExport_loadMediumVoltageTables(dbFilename);
  }
  {
    const TStageTimer timer("substation pass");
    legExport_traceSubstations();
  }
  // Each earlier timer lives in its own block so that loading, the pass and the dump are measured
  // separately; this one runs until the function returns.
  const TStageTimer timer("dump _msnet");
  legExport_dumpAllLayers("_msnet.dgf");
}
