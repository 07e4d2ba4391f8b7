#include "app/ReportCollector.h"

#include "app/ExportRun.h"
#include "app/LegChanges.h"
#include "app/LowVoltageStage.h"
#include "app/ReportCauses.h"
#include "app/ReportNetAnalysis.h"
#include "app/ReportParts.h"
#include "app/ReportReasons.h"
#include "app/ReportRows.h"
#include "app/SubstationStage.h"
#include "base/Strings.h"
#include "datasource/DatasourceEsri.h"
#include "datasource/ReportGeoPackage.h"
#include "nettopo/GeoNetTopoDef.h"
#include "nettopo/GeoNetTraceSteps.h"
#include "report/ReportAreas.h"

#include <chrono>
#include <cstdint>
#include <future>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

using namespace reportparts;

namespace {

// ---- The report's threads ----
//
// While the low-voltage net is built, two short tasks make the house connections' rows
// (empty) and the memory of the cables' rows: the build leaves a core idle, and fresh
// memory is most of what those rows cost. They read nothing but their counts.
// Two tasks run beside the low-voltage passes, each on a thread of its own
// (std::async): the analysis of the low-voltage net beside the transformer pass, and
// the cables' rows and GeoPackage layer beside the house-connection pass. The supply
// areas are made beside the rest of the report (they take of the house connections only
// their positions and the transformers that reached them, known since the transformer
// pass); another task writes the GeoPackage's other layers once the report is made,
// beside the map. Each takes its input by value when it starts and hands its result (or what it
// threw) back through its future; a future that goes unread waits for its thread, so a run that
// ends early never leaves one running. Of mainGeoSet a task reads only the geometry, the element
// flags, the table names and the cable layers' rows, which no pass changes (TEleTracePass);
// everything else it reads is its own or shared and unchanging (the cables' rows, the finished
// report).

AnalysedNet analyseLowVoltageNet(NetAnalysisInput input) {
  const TStageTimer timer("low-voltage report analysis (beside the passes)");
  return netAnalysis_run(mainGeoSet, input);
}

/// Everything the cables task reads but the cable layers, by value.
struct CablesInput {
  CableRowsInput rows;
  /// The stations of the report, for the stations the GeoPackage names per cable.
  std::vector<TReportStation> stations;
  std::string reportFilename;  ///< "" for none
  std::string spatialReferenceWkt;
  bool indexLargeLayers = false;
  /// The rows' memory made ahead (rows_cablesAhead); none to make it here.
  std::future<TNetReport> rowsAhead;
};

/// With a report file, the GeoPackage with its cables layer; when it could not be
/// written, none and why.
struct CablesResult {
  std::unique_ptr<TReportGeoPackage> geoPackage;
  std::string fileError;
};

/// The cables' rows, handed to the report through `rowsMade` as soon as they are made
/// (unchanged while this task runs; the report copies them, or moves them once the task
/// has ended), then their GeoPackage layer.
CablesResult makeCables(CablesInput input, std::promise<std::shared_ptr<TNetReport>> rowsMade) {
  std::shared_ptr<TNetReport> rows;
  try {
    rows = std::make_shared<TNetReport>(input.rowsAhead.valid() ? input.rowsAhead.get()
                                                                : TNetReport());
    const TStageTimer timer("report cables (beside the passes)");
    rows_addCables(*rows, mainGeoSet, input.rows);
  } catch (...) {
    rowsMade.set_exception(std::current_exception());
    throw;
  }
  rows->stations = std::move(input.stations);
  rows->tableNames = input.rows.tables.names();
  rowsMade.set_value(rows);
  CablesResult result;
  if (input.reportFilename.empty()) return result;
  const TStageTimer timer("report GeoPackage cables (beside the passes)");
  try {
    result.geoPackage = std::make_unique<TReportGeoPackage>(
        input.reportFilename, input.spatialReferenceWkt, input.indexLargeLayers);
    result.geoPackage->writeCables(*rows);
  } catch (const EReportWriteError& error) {
    result.geoPackage.reset();
    result.fileError = error.what();
  }
  return result;
}

/// The supply areas from the house connections' positions and stations, the cables'
/// rows (shared, unchanging) and the number of stations.
std::vector<TReportArea> makeSupplyAreas(std::vector<TAreaHouse> houses,
                                         std::shared_ptr<const TNetReport> cables,
                                         std::size_t stationCount) {
  const TStageTimer timer("report supply areas (beside the report)");
  return report_supplyAreas(houses, *cables, stationCount);
}

/// Once the cables layer is written, the other layers of the finished report; puts the
/// GeoPackage in place. Why it could not be written, "" when it was.
std::string writeReportFile(std::future<CablesResult> cables,
                            std::shared_ptr<const TNetReport> report) {
  CablesResult part = cables.get();
  if (!part.geoPackage) return part.fileError;
  const TStageTimer timer("report GeoPackage (beside the map)");
  try {
    part.geoPackage->writeOtherLayers(*report);
    part.geoPackage->finish();
  } catch (const EReportWriteError& error) {
    return error.what();
  }
  return {};
}

/// Whether one of the stage's loads of the table has the where clause.
bool isLoadOf(std::span<const TStageTableLoad> loads, const TExcludedElement& element) {
  return std::any_of(loads.begin(), loads.end(), [&](const TStageTableLoad& load) {
    return strings_sameText(load.tableName, element.object.table) &&
           element.whereClause == load.whereClause;
  });
}

/// The elements the stage leaves out: the rows its loads exclude for their status and
/// the loaded rows marked deleted (its layers in mainGeoSet now).
std::vector<TExcludedElement> excludedOfStage(std::span<const TStageTableLoad> loads,
                                              TVoltageLevel voltage) {
  std::vector<TExcludedElement> excluded;
  for (const TExcludedElement& element : datasourceEsri_excludedElements()) {
    if (!isLoadOf(loads, element)) continue;
    TExcludedElement& kept = excluded.emplace_back(element);
    kept.object.table = strings_lowerAscii(kept.object.table);
    kept.voltage = voltage;
  }
  causes_addDeletedElements(mainGeoSet, excluded);
  return excluded;
}

/// Notes (element, source) in the list of its table for every element of those tables
/// the last trace selected.
void recordTraced(int source, std::initializer_list<std::pair<const char*, ElementPairs*>> tables) {
  std::vector<std::pair<int, ElementPairs*>> lists;
  for (const auto& [table, list] : tables) lists.emplace_back(legExport_layerIndex(table), list);
  geoNetTrace_selectTraceResult(true, [&](int tableId, int elementId) {
    for (const auto& [layer, list] : lists) {
      if (layer >= 0 && layer == tableId) list->emplace_back(elementId, source);
    }
    return true;
  });
}

}  // namespace

struct TReportCollector::Impl {
  Impl(double tol, std::string filename, std::string db, bool indexLarge)
      : tolerance(tol),
        reportFilename(std::move(filename)),
        dbFilename(std::move(db)),
        indexLargeLayers(indexLarge) {}

  double tolerance;
  std::string reportFilename;
  std::string dbFilename;
  bool indexLargeLayers;

  // ---- What the traces reached (main thread) ----
  TableNames tables;
  TraceReach reach;
  MediumVoltageSide mv;
  int currentHouse = -1;
  int connectionStationLayer = -1;
  int connectionTerminalLayer = -1;
  /// The stations by object id, for the cabinets that distributor terminals name.
  std::optional<TObjectIdIndex> stationsByObjectId;

  // ---- The report's tasks (see above) ----
  std::future<AnalysedNet> lowVoltageAnalysis;
  /// The cables' rows: the cables task reads them until it ends, the report takes them.
  std::future<std::shared_ptr<TNetReport>> cableRows;
  std::future<CablesResult> cables;
  /// The house connections' rows and the cables' memory, made while the low-voltage net
  /// is built.
  std::future<std::vector<TReportHouse>> houseRows;
  std::future<TNetReport> cableRowsAhead;
  bool hasSupplyPart = false;
  /// After the report is made: the rest of its GeoPackage (declared last: it waits for
  /// `cables` it holds before the other tasks go).
  std::future<std::string> reportFile;

  // ---- The report (main thread): the stations after the transformer pass, the rest at
  // the end ----
  TNetReport built;
  ReportLayers layers;
  SupplyStations supply;
  LowVoltageSide lv;

  /// Lists the tables of every layer: the tasks get a copy that names them all.
  void listLayerTables() {
    for (const TLayer& layer : mainGeoSet.aLayers) tables.add(layer.tableName);
  }

  void saveMediumVoltageCables() {
    const int cableLayer = legExport_layerIndex(kCableTable);
    if (cableLayer < 0) return;
    const Groups substationsOf(reach.mvCables);
    const int table = tables.add(kCableTable);
    const TLayer& layer = legExport_layer(cableLayer);
    for (int c = 0; c < layer.elementCount; ++c) {
      if (!geoData_isElemValid(mainGeoSet, cableLayer, c)) continue;
      const std::span<const int> substations = substationsOf.of(c);
      SavedCable& cable = mv.cables.emplace_back();
      cable.table = table;
      cable.objectId = elementAt(mainGeoSet, cableLayer, c).objectId;
      cable.voltage = TVoltageLevel::Medium;
      appendPointsOf(mainGeoSet, cableLayer, c, cable.points);
      cable.substations.assign(substations.begin(), substations.end());
    }
  }

  /// The pieces of the medium-voltage net that the substations' traces reached are fed;
  /// the elements the stage leaves out cut the others off.
  void saveMediumVoltageCauses(const TNetTopology& topology) {
    std::vector<char> fed(at(topology.pieceCount()), 0);
    const auto feed = [&](const char* table, const ElementPairs& pairs, bool bySource) {
      const int layer = legExport_layerIndex(table);
      if (layer < 0) return;
      for (const auto& [element, source] : pairs) {
        const int piece = topology.pieceOf(layer, bySource ? source : element);
        if (piece >= 0) fed[at(piece)] = 1;
      }
    };
    feed(kCableTable, reach.mvCables, false);
    feed(kLinkTable, reach.mvLinks, false);
    feed(kTransformerTable, reach.mvTransformers, false);
    feed(kStationTable, reach.mvTransformers, true);
    mv.causes =
        causes_analyse(mainGeoSet, topology,
                       excludedOfStage(legExport_mediumVoltageLoads(), TVoltageLevel::Medium), fed);
  }

  /// The medium-voltage net, analysed at once: its layers go with the next stage.
  void saveMediumVoltageNet(TEleTracePass& pass) {
    if (geoNets.empty()) return;
    listLayerTables();
    const AnalysedNet analysed =
        netAnalysis_run(mainGeoSet, netAnalysis_takeInput(pass, tolerance, tables));
    mv.net = analysed.saved;
    std::vector<int> tableOfLayer(mainGeoSet.aLayers.size(), -1);
    analysed.topology.forEachElement([&](int layer, int element, int) {
      int& table = tableOfLayer[at(layer)];
      if (table < 0) table = tables.indexOf(mainGeoSet.aLayers[at(layer)].tableName);
      mv.elements.insert(
          static_cast<std::uint64_t>(table) << 32 |
          static_cast<std::uint32_t>(elementAt(mainGeoSet, layer, element).objectId));
    });
    saveMediumVoltageCauses(analysed.topology);
    const int transformers = legExport_layerIndex(kTransformerTable);
    if (transformers < 0) return;
    mv.pieceOfTransformer.assign(at(legExport_layer(transformers).elementCount), -1);
    for (std::size_t t = 0; t < mv.pieceOfTransformer.size(); ++t)
      mv.pieceOfTransformer[t] = analysed.topology.pieceOf(transformers, static_cast<int>(t));
  }

  /// Beside the transformer pass: the low-voltage net does not change from its build on.
  void startLowVoltageAnalysis(TEleTracePass& pass) {
    if (lowVoltageAnalysis.valid() || hasSupplyPart) return;
    listLayerTables();
    if (geoNets.empty()) return;
    // The net is built next, on one thread: the rows' memory is made on the other core.
    const int houseLayer = legExport_layerIndex(kHouseTable);
    if (houseLayer >= 0 && !houseRows.valid()) {
      houseRows = std::async(std::launch::async, rows_defaultHouses,
                             at(legExport_layer(houseLayer).elementCount));
    }
    if (!cableRowsAhead.valid()) {
      cableRowsAhead =
          std::async(std::launch::async, rows_cablesAhead, rows_cableCounts(mainGeoSet, mv.cables));
    }
    NetAnalysisInput input = netAnalysis_takeInput(pass, tolerance, tables);
    input.excluded = excludedOfStage(legExport_lowVoltageLoads(), TVoltageLevel::Low);
    input.fedLayer = legExport_layerIndex(kTransformerTable);
    lowVoltageAnalysis = std::async(std::launch::async, analyseLowVoltageNet, std::move(input));
  }

  /// After the transformer pass everything the stations and cables need is known: the
  /// stations are made here, the cables beside the house-connection pass.
  void startSupplyPart(TEleTracePass* pass) {
    if (hasSupplyPart) return;
    if (pass != nullptr) startLowVoltageAnalysis(*pass);
    hasSupplyPart = true;
    listLayerTables();
    layers = {legExport_layerIndex(kHouseTable), legExport_layerIndex(kStationTable),
              legExport_layerIndex(kTransformerTable)};
    built.tolerance = tolerance;
    built.spatialReferenceWkt = datasourceEsri_spatialReferenceWkt(dbFilename, kHouseTable);
    supply.stationOfTransformer = legExport_transformerStations();
    supply.substationsOfTransformer = Groups(reach.mvTransformers);
    rows_addStations(built, supply.reportStationOf, mainGeoSet, layers.stations);
    // The reach of the cables is complete: the house-connection pass adds none.
    CablesInput input{{std::move(mv.cables), std::move(reach.lvCables), std::move(reach.lvLinks),
                       std::move(reach.mvLinks), supply, tables},
                      built.stations,
                      reportFilename,
                      built.spatialReferenceWkt,
                      indexLargeLayers,
                      std::move(cableRowsAhead)};
    std::promise<std::shared_ptr<TNetReport>> rowsMade;
    cableRows = rowsMade.get_future();
    cables = std::async(std::launch::async, makeCables, std::move(input), std::move(rowsMade));
  }

  std::shared_ptr<const TNetReport> finishReport(const TLegComparison* changes,
                                                 const TStringList* legLines) {
    // Without the low-voltage stage's passes there is no low-voltage net to read.
    startSupplyPart(nullptr);
    // The house connections' positions and supply stations are known since the
    // transformer pass: their supply areas are made beside the rest of the report (the
    // cables task goes on with their GeoPackage layer).
    std::shared_ptr<TNetReport> rows = cableRows.get();
    std::future<std::vector<TReportArea>> areas =
        std::async(std::launch::async, makeSupplyAreas,
                   rows_areaHouses(mainGeoSet, layers.houses, reach.lvHouses, supply),
                   std::shared_ptr<const TNetReport>(rows), built.stations.size());
    if (lowVoltageAnalysis.valid()) {
      AnalysedNet analysed = lowVoltageAnalysis.get();
      lv.topology.emplace(std::move(analysed.topology));
      lv.net = std::move(analysed.saved);
      lv.causes = std::move(analysed.causes);
    }
    netAnalysis_judgeLooseEnds(mainGeoSet, mv, lv);
    const ReportFacts facts{mainGeoSet, layers, tables, reach,
                            supply,     mv,     lv,     reasons_excludedStationsByRef(lv, mv)};
    netAnalysis_addNearMisses(built, mv.net, lv.net);
    const std::vector<const SavedLoose*> looseEnds =
        netAnalysis_danglingEnds(mv, lv, netAnalysis_nearPositions(mv.net, lv.net));
    netAnalysis_addDanglingEnds(built, looseEnds);
    if (houseRows.valid()) built.houses = houseRows.get();
    rows_addHouses(built, facts, looseEnds, legLines);
    if (changes != nullptr) legChanges_addToReport(*changes, built);
    reasons_addTransformerFindings(built, facts);
    netAnalysis_addDirectConnections(built, facts);
    report_addUnusableElements(built, datasourceEsri_unusableElements());
    causes_rankFindings(built, lv.causes, mv.causes, PlaceFinder(built));
    built.tableNames = tables.names();
    built.areas = areas.get();
    takeCables(std::move(rows));
    auto report = std::make_shared<const TNetReport>(std::move(built));
    if (!reportFilename.empty())
      reportFile = std::async(std::launch::async, writeReportFile, std::move(cables), report);
    return report;
  }

  /// The cables' rows into the report: moved once no task reads them any more (the
  /// cables task has ended, the areas are made), copied while the cables task still
  /// writes their GeoPackage layer. Either way the report holds the same rows.
  void takeCables(std::shared_ptr<TNetReport> rows) {
    const bool cablesTaskEnded =
        cables.valid() && cables.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    if (cablesTaskEnded && rows.use_count() == 1) {
      built.cables = std::move(rows->cables);
      built.cablePoints = std::move(rows->cablePoints);
      built.cableStationRefs = std::move(rows->cableStationRefs);
      return;
    }
    built.cables = rows->cables;
    built.cablePoints = rows->cablePoints;
    built.cableStationRefs = rows->cableStationRefs;
  }

  std::string waitForReportFile() {
    if (reportFile.valid()) return reportFile.get();
    // Without a report file the cables task ends with their rows.
    if (cables.valid()) return cables.get().fileError;
    return {};
  }
};

// ---- The collector ----

TReportCollector::TReportCollector(double tolerance, std::string reportFilename,
                                   std::string dbFilename, bool indexLargeLayers)
    : impl_(std::make_unique<Impl>(tolerance, std::move(reportFilename), std::move(dbFilename),
                                   indexLargeLayers)) {
  // The loads of this run keep the rows they exclude for their status: the causes.
  datasourceEsri_keepExcludedRows(true);
}

// A run that ends early waits here for the report's tasks (their futures join); an
// unfinished GeoPackage goes with the task's result.
TReportCollector::~TReportCollector() {
  datasourceEsri_keepExcludedRows(false);
}

void TReportCollector::substationTraced(int /*stationLayer*/, int station) {
  recordTraced(station, {{kTransformerTable, &impl_->reach.mvTransformers},
                         {kCableTable, &impl_->reach.mvCables},
                         {kLinkTable, &impl_->reach.mvLinks}});
}

void TReportCollector::mediumVoltageTraced(TEleTracePass& pass) {
  const TStageTimer timer("medium-voltage report analysis");
  impl_->saveMediumVoltageCables();
  impl_->saveMediumVoltageNet(pass);
}

std::vector<int> TReportCollector::transformerReachLayers() {
  return {legExport_layerIndex(kHouseTable), legExport_layerIndex(kCableTable),
          legExport_layerIndex(kLinkTable)};
}

void TReportCollector::transformerTraced(int /*transformerLayer*/, int transformer,
                                         std::span<const std::vector<int>> reached) {
  // In the order of transformerReachLayers.
  ElementPairs* const lists[] = {&impl_->reach.lvHouses, &impl_->reach.lvCables,
                                 &impl_->reach.lvLinks};
  for (std::size_t k = 0; k < std::size(lists) && k < reached.size(); ++k) {
    for (const int element : reached[k]) lists[k]->emplace_back(element, transformer);
  }
}

void TReportCollector::houseConnectionTraced(int /*houseLayer*/, int house) {
  if (impl_->currentHouse < 0) {
    // The pass adds no layers: they are found once.
    impl_->connectionStationLayer = legExport_layerIndex(kStationTable);
    impl_->connectionTerminalLayer = legExport_layerIndex(kTerminalTable);
  }
  impl_->currentHouse = house;
}

void TReportCollector::connectionPointElement(int layer, int element) {
  const int stations = impl_->connectionStationLayer;
  ElementPairs& named = impl_->reach.connectionStations;
  if (layer == stations) {
    named.emplace_back(impl_->currentHouse, element);
    return;
  }
  if (layer != impl_->connectionTerminalLayer || stations < 0) return;
  // A distributor terminal names the cabinet whose object id it carries.
  const std::string cabinet = geoData_getElemValue(mainGeoSet, layer, element, "_verteileroid");
  if (cabinet.empty()) return;
  if (!impl_->stationsByObjectId) impl_->stationsByObjectId.emplace(mainGeoSet, stations);
  const int station = impl_->stationsByObjectId->find(strings_textToInt(cabinet));
  if (station >= 0) named.emplace_back(impl_->currentHouse, station);
}

void TReportCollector::lowVoltageNetDefined(TEleTracePass& pass) {
  impl_->startLowVoltageAnalysis(pass);
}

void TReportCollector::lowVoltageSupplyTraced(TEleTracePass& pass) {
  const TStageTimer timer("report stations");
  impl_->startSupplyPart(&pass);
}

void TReportCollector::describeRun(TReportRun run) {
  impl_->built.run = std::move(run);
}

std::shared_ptr<const TNetReport> TReportCollector::finishReport(const TLegComparison* changes,
                                                                 const TStringList* legLines) {
  return impl_->finishReport(changes, legLines);
}

std::string TReportCollector::waitForReportFile() {
  return impl_->waitForReportFile();
}

TNetReport TReportCollector::finish(std::string& writeError, const TLegComparison* changes) {
  std::shared_ptr<const TNetReport> report = finishReport(changes);
  writeError = waitForReportFile();
  return *report;
}
