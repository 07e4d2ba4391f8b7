#include "app/ReportCollector.h"

#include "app/ExportDefinition.h"
#include "app/ExportRun.h"
#include "app/LegFile.h"
#include "app/SubstationStage.h"
#include "base/Format.h"
#include "base/Strings.h"
#include "base/Utf8.h"
#include "datasource/DatasourceEsri.h"
#include "datasource/ReportGeoPackage.h"
#include "nettopo/GeoNetTopoDef.h"
#include "nettopo/GeoNetTraceBatch.h"
#include "nettopo/GeoNetTraceSteps.h"
#include "report/NetTopology.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace {

constexpr const char* kStationTable = "ele_station";
constexpr const char* kCableTable = "ele_kabel";
constexpr const char* kLinkTable = "ele_ds_kabelverbindung";
constexpr const char* kTransformerTable = "ele_ds_transformer";
constexpr const char* kHouseTable = "ele_hausanschluss";
/// Objects named in one reason or message before "and N more".
constexpr std::size_t kObjectsNamed = 6;

std::size_t at(int index) {
  return static_cast<std::size_t>(index);
}

using ElementPairs = std::vector<std::pair<int, int>>;

/// The second members of the pairs grouped by the first (an element index), each group
/// in the order recorded (the order of the traces), repeats removed.
class Groups {
 public:
  Groups() = default;
  explicit Groups(const ElementPairs& pairs) {
    int keys = 0;
    for (const auto& [first, second] : pairs) keys = std::max(keys, first + 1);
    std::vector<int> begin(at(keys) + 1, 0);
    for (const auto& [first, second] : pairs) ++begin[at(first) + 1];
    for (std::size_t k = 1; k < begin.size(); ++k) begin[k] += begin[k - 1];
    std::vector<int> filled(begin.begin(), begin.end() - 1);
    std::vector<int> values(pairs.size());
    for (const auto& [first, second] : pairs) values[at(filled[at(first)]++)] = second;
    begin_.assign(begin.size(), 0);
    values_.reserve(values.size());
    for (std::size_t k = 0; k + 1 < begin.size(); ++k) {
      const auto groupStart = static_cast<std::ptrdiff_t>(values_.size());
      for (int i = begin[k]; i < begin[k + 1]; ++i) {
        if (std::find(values_.begin() + groupStart, values_.end(), values[at(i)]) == values_.end())
          values_.push_back(values[at(i)]);
      }
      begin_[k + 1] = static_cast<int>(values_.size());
    }
  }

  std::span<const int> of(int key) const {
    if (key < 0 || at(key) + 1 >= begin_.size()) return {};
    return {values_.data() + begin_[at(key)], at(begin_[at(key) + 1] - begin_[at(key)])};
  }

 private:
  std::vector<int> begin_;
  std::vector<int> values_;
};

TReportPoint midpoint(const TReportPoint& a, const TReportPoint& b) {
  return {(a.x + b.x) / 2, (a.y + b.y) / 2};
}

std::string distanceText(double metres) {
  if (metres < 1.0) return strings_format("%d mm", static_cast<int>(std::lround(metres * 1000)));
  return strings_format("%1.2f m", metres);
}

std::string objectsText(const std::vector<TReportObject>& objects) {
  std::string text;
  for (std::size_t i = 0; i < objects.size() && i < kObjectsNamed; ++i) {
    if (i > 0) text += ", ";
    text += report_objectText(objects[i]);
  }
  if (objects.size() > kObjectsNamed)
    text += strings_format(" and %d more", static_cast<int>(objects.size() - kObjectsNamed));
  return text;
}

/// Ends are told apart by their element and which of its points they are.
std::uint64_t endKey(std::uint64_t objectKey, char vertexType) {
  const std::uint64_t code = vertexType == geoNet_vertexEnd ? 2 : (vertexType == 's' ? 1 : 0);
  return objectKey << 2 | code;
}

using PositionKey = std::pair<std::int64_t, std::int64_t>;

PositionKey millimetres(const TReportPoint& p) {
  return {std::llround(p.x * 1000), std::llround(p.y * 1000)};
}

/// A loose end of one net, kept beyond the life of its layers.
struct SavedLoose {
  TReportObject object;
  std::uint64_t key = 0;  ///< endKey
  char vertexType = 'p';
  TReportPoint position;
  int piece = -1;
  bool isCandidate = false;
  TElementRef ref;  ///< valid while the layers of its net are loaded
};

struct SavedPair {
  TReportPoint a;
  TReportPoint b;
  double distance = 0;
  std::vector<TReportObject> atA;
  std::vector<TReportObject> atB;
  int looseA = -1;  ///< into the loose ends of the same net
  int looseB = -1;
};

struct SavedBarrier {
  TReportObject object;
  std::vector<int> pieces;
};

struct SavedDirect {
  int station = -1;  ///< element of the station layer (kept by both stages)
  TReportPoint position;
  std::vector<TReportObject> cables;
  int piece = -1;
};

/// What the report keeps of one traced net.
struct SavedNet {
  std::vector<SavedLoose> loose;
  std::unordered_set<std::uint64_t> looseKeys;
  std::vector<SavedPair> pairs;
  std::vector<SavedBarrier> barriers;
  std::vector<SavedDirect> directs;
  std::vector<bool> looseOverall;
};

struct SavedCable {
  int table = 0;
  int objectId = 0;
  TVoltageLevel voltage = TVoltageLevel::Unknown;
  std::vector<TReportPoint> points;
  std::vector<int> substations;  ///< elements of the station layer
};

/// What explains a net piece: the barrier points it touches, the near misses and the
/// loose ends in it, the station points with cables in it, the transformers in it.
struct PieceFacts {
  std::vector<TReportObject> switches;
  std::vector<const SavedPair*> pairs;
  std::vector<TReportObject> looseEnds;
  std::vector<const SavedDirect*> directs;
  bool hasTransformer = false;
  std::vector<TReportObject> members;  ///< a few elements, for a piece otherwise unexplained
};

}  // namespace

/// An attribute column of a filter's table, read for the analysis before it runs
/// beside the house-connection pass (which must not share the batch with it).
struct FilterColumn {
  int tableId = -1;
  std::string colName;
  std::vector<std::string> values;  ///< per element
};

struct TReportCollector::Impl {
  Impl(double tol, std::string filename, std::string db)
      : tolerance(tol), reportFilename(std::move(filename)), dbFilename(std::move(db)) {}

  double tolerance;
  std::string reportFilename;
  std::string dbFilename;
  std::vector<std::string> tableNames;
  /// The report as it grows: stations and cables while the house-connection pass runs,
  /// the rest at the end.
  TNetReport built;
  /// Per transformer its station, per station element its index in the report, per
  /// transformer the substations that reached it.
  std::vector<int> stationOfTransformer;
  std::vector<int> reportStationOfStation;
  Groups substationsReaching;
  std::optional<TReportGeoPackage> geoPackage;
  std::string fileError;  ///< why the GeoPackage could not be written

  // ---- The part built beside the house-connection pass ----
  std::thread worker;
  std::mutex mutex;
  std::condition_variable handedOver;
  std::condition_variable analysed;
  bool hasSupplyPart = false;        ///< guarded by mutex while the thread waits for it
  bool isAbandoned = false;          ///< guarded by mutex
  bool isAnalysed = false;           ///< guarded by mutex
  std::exception_ptr analysisError;  ///< guarded by mutex until isAnalysed
  std::exception_ptr workerError;
  TGeoNet supplyNet;
  std::vector<TNetElemConnection> supplyConnections;
  std::vector<FilterColumn> filterColumns;

  // ---- Medium voltage ----
  ElementPairs mvTransformerReach;  ///< (transformer, substation station element)
  ElementPairs mvCableReach;        ///< (cable of the medium-voltage layer, substation)
  ElementPairs mvLinkReach;         ///< (cable link, substation)
  std::vector<SavedCable> mvCables;
  SavedNet mv;
  std::unordered_set<std::uint64_t> mvElements;  ///< object keys of the medium-voltage net
  std::vector<int> mvPieceOfTransformer;

  // ---- Low voltage ----
  ElementPairs lvHouseReach;        ///< (house connection, transformer)
  ElementPairs lvCableReach;        ///< (cable of the low-voltage layer, transformer)
  ElementPairs lvLinkReach;         ///< (cable link, transformer)
  ElementPairs connectionStations;  ///< (house connection, station element it names)
  int currentHouse = -1;
  int connectionStationLayer = -1;
  int connectionTerminalLayer = -1;
  /// The stations by object id, for the cabinets that distributor terminals name (the
  /// station layer does not change during the house-connection pass).
  std::optional<TObjectIdIndex> stationsByObjectId;
  std::optional<TNetTopology> lvTopology;
  SavedNet lv;

  // ---- Layers of the finished run ----
  int housesLayer = -1;
  int stationsLayer = -1;
  int transformersLayer = -1;

  // ---- Objects ----

  int tableIndexOf(const std::string& name) {
    const std::string lower = strings_lowerAscii(name);
    const auto it = std::find(tableNames.begin(), tableNames.end(), lower);
    if (it != tableNames.end()) return static_cast<int>(it - tableNames.begin());
    tableNames.push_back(lower);
    return static_cast<int>(tableNames.size()) - 1;
  }

  const TElement& elementAt(int layer, int element) const {
    return mainGeoSet.aLayers[at(layer)].aElements[at(element)];
  }

  TReportObject objectOf(int layer, int element) const {
    return {strings_lowerAscii(mainGeoSet.aLayers[at(layer)].tableName),
            elementAt(layer, element).objectId};
  }

  std::uint64_t keyOf(const TReportObject& object) {
    return static_cast<std::uint64_t>(tableIndexOf(object.table)) << 32 |
           static_cast<std::uint32_t>(object.objectId);
  }

  std::vector<TReportObject> objectsOf(const std::vector<TElementRef>& refs) const {
    std::vector<TReportObject> objects;
    for (const TElementRef& ref : refs) objects.push_back(objectOf(ref.layer, ref.element));
    return objects;
  }

  void appendPointsOf(int layer, int element, std::vector<TReportPoint>& points) const {
    const TLayer& l = mainGeoSet.aLayers[at(layer)];
    const TElement& e = l.aElements[at(element)];
    if (e.startPointIndex < 0) return;
    const std::size_t before = points.size();
    for (int p = e.startPointIndex; p <= e.endPointIndex; ++p)
      points.push_back({l.aPoints[at(p)].x, l.aPoints[at(p)].y});
    // A line with a point no map holds has no geometry in the report (a finding says so).
    if (!std::all_of(points.begin() + static_cast<std::ptrdiff_t>(before), points.end(),
                     [](const TReportPoint& p) { return report_isUsablePosition(p); }))
      points.resize(before);
  }

  std::vector<TReportPoint> pointsOf(int layer, int element) const {
    std::vector<TReportPoint> points;
    appendPointsOf(layer, element, points);
    return points;
  }

  /// The first point of the element; false (and NaN) when it has none a map holds.
  bool firstPointOf(int layer, int element, TReportPoint& point) const {
    const TLayer& l = mainGeoSet.aLayers[at(layer)];
    const TElement& e = l.aElements[at(element)];
    point = {std::nan(""), std::nan("")};
    if (e.startPointIndex < 0) return false;
    const TPnt& first = l.aPoints[at(e.startPointIndex)];
    if (report_isUsablePosition(first.x, first.y)) point = {first.x, first.y};
    return report_isUsablePosition(point);
  }

  // ---- Reading a trace ----

  /// Notes (element, source) in the list of its table for every element of those
  /// tables the last trace selected.
  static void recordTraced(int source,
                           std::initializer_list<std::pair<const char*, ElementPairs*>> tables) {
    std::vector<std::pair<int, ElementPairs*>> lists;
    for (const auto& [table, list] : tables) lists.emplace_back(legExport_layerIndex(table), list);
    geoNetTrace_selectTraceResult(true, [&](int tableId, int elementId) {
      for (const auto& [layer, list] : lists) {
        if (layer >= 0 && layer == tableId) list->emplace_back(elementId, source);
      }
      return true;
    });
  }

  // ---- Reading a net ----

  SavedNet saveNet(const TNetTopology& topology) {
    SavedNet saved;
    for (const TLooseEnd& loose : topology.looseEnds) {
      SavedLoose s;
      s.object = objectOf(loose.element.layer, loose.element.element);
      s.key = endKey(keyOf(s.object), loose.vertexType);
      s.vertexType = loose.vertexType;
      s.position = loose.position;
      s.piece = loose.piece;
      s.isCandidate = loose.isCandidate;
      s.ref = loose.element;
      saved.looseKeys.insert(s.key);
      saved.loose.push_back(std::move(s));
    }
    for (const TNearPair& pair : topology.nearPairs) {
      saved.pairs.push_back({pair.a, pair.b, pair.distance, objectsOf(pair.atA),
                             objectsOf(pair.atB), pair.looseA, pair.looseB});
    }
    for (const TBarrierTouch& touch : topology.barriers) {
      saved.barriers.push_back(
          {objectOf(touch.barrier.layer, touch.barrier.element), touch.pieces});
    }
    for (const TDirectStation& direct : topology.directStations) {
      saved.directs.push_back(
          {direct.station.element, direct.position, objectsOf(direct.cables), direct.piece});
    }
    return saved;
  }

  TNetTopologyOptions analysisOptions() const {
    TNetTopologyOptions options;
    options.tolerance = tolerance;
    options.barriers = legExport_supplyFilters();
    options.stationTable = kStationTable;
    options.cableTable = kCableTable;
    return options;
  }

  TNetTopology analyse(TEleTracePass& pass) {
    TNetTraceBatch& batch = pass.batch();
    const std::vector<TNetElemConnection> connections = geoNetBatch_connections(batch);
    const TElemAttrReader attr = [&batch](int tableId, int elementId, const std::string& col) {
      return geoNetBatch_getElemAttr(batch, tableId, elementId, col);
    };
    return report_analyseNet(mainGeoSet, geoNets.at(0), connections, attr, analysisOptions());
  }

  /// What the analysis of the low-voltage net reads of the batch and the net, taken
  /// while the pass is between its traces.
  void takeSupplyNet(TEleTracePass& pass) {
    TNetTraceBatch& batch = pass.batch();
    supplyConnections = geoNetBatch_connections(batch);
    supplyNet = geoNets.at(0);
    for (const TTraceFilter& filter : legExport_supplyFilters()) {
      if (filter.tableId < 0) continue;
      for (const std::string* column : {&filter.colName, &filter.colName2}) {
        if (column->empty()) continue;
        FilterColumn read{filter.tableId, *column, {}};
        const int count = legExport_layer(filter.tableId).elementCount;
        for (int e = 0; e < count; ++e)
          read.values.push_back(geoNetBatch_getElemAttr(batch, filter.tableId, e, *column));
        filterColumns.push_back(std::move(read));
      }
    }
  }

  TNetTopology analyseSupplyNet() const {
    const TElemAttrReader attr = [this](int tableId, int elementId, const std::string& col) {
      for (const FilterColumn& column : filterColumns) {
        if (column.tableId == tableId && column.colName == col && elementId >= 0 &&
            at(elementId) < column.values.size())
          return column.values[at(elementId)];
      }
      return std::string();
    };
    return report_analyseNet(mainGeoSet, supplyNet, supplyConnections, attr, analysisOptions());
  }

  void saveMediumVoltageCables() {
    const int cables = legExport_layerIndex(kCableTable);
    if (cables < 0) return;
    const Groups substationsOf(mvCableReach);
    const int table = tableIndexOf(kCableTable);
    const TLayer& layer = legExport_layer(cables);
    for (int c = 0; c < layer.elementCount; ++c) {
      if (!geoData_isElemValid(mainGeoSet, cables, c)) continue;
      const std::span<const int> substations = substationsOf.of(c);
      mvCables.push_back({table,
                          elementAt(cables, c).objectId,
                          TVoltageLevel::Medium,
                          pointsOf(cables, c),
                          {substations.begin(), substations.end()}});
    }
  }

  void saveMediumVoltageNet(TEleTracePass& pass) {
    if (geoNets.empty()) return;
    const TNetTopology topology = analyse(pass);
    mv = saveNet(topology);
    std::vector<int> tableOfLayer(mainGeoSet.aLayers.size(), -1);
    topology.forEachElement([&](int layer, int element, int) {
      int& table = tableOfLayer[at(layer)];
      if (table < 0) table = tableIndexOf(mainGeoSet.aLayers[at(layer)].tableName);
      mvElements.insert(static_cast<std::uint64_t>(table) << 32 |
                        static_cast<std::uint32_t>(elementAt(layer, element).objectId));
    });
    const int transformers = legExport_layerIndex(kTransformerTable);
    if (transformers < 0) return;
    mvPieceOfTransformer.assign(at(legExport_layer(transformers).elementCount), -1);
    for (std::size_t t = 0; t < mvPieceOfTransformer.size(); ++t)
      mvPieceOfTransformer[t] = topology.pieceOf(transformers, static_cast<int>(t));
  }

  // ---- Finishing ----

  /// Ends loose in their own net are loose overall when the other net does not hold
  /// their element, or holds it with the same end loose.
  void judgeLooseEnds() {
    lv.looseOverall.assign(lv.loose.size(), false);
    for (std::size_t i = 0; i < lv.loose.size(); ++i) {
      const SavedLoose& loose = lv.loose[i];
      lv.looseOverall[i] = !mvElements.contains(loose.key >> 2) || mv.looseKeys.contains(loose.key);
    }
    mv.looseOverall.assign(mv.loose.size(), false);
    std::map<std::string, std::optional<TObjectIdIndex>> indexOfTable;
    for (std::size_t i = 0; i < mv.loose.size(); ++i) {
      const SavedLoose& loose = mv.loose[i];
      mv.looseOverall[i] =
          !isInLowVoltageNet(loose.object, indexOfTable) || lv.looseKeys.contains(loose.key);
    }
  }

  bool isInLowVoltageNet(const TReportObject& object,
                         std::map<std::string, std::optional<TObjectIdIndex>>& indexOfTable) {
    if (!lvTopology) return false;
    const int layer = legExport_layerIndex(object.table);
    if (layer < 0) return false;
    std::optional<TObjectIdIndex>& index = indexOfTable[object.table];
    if (!index) index.emplace(mainGeoSet, layer);
    return lvTopology->contains(layer, index->find(object.objectId));
  }

  static bool keepsPair(const SavedNet& net, const SavedPair& pair) {
    return (pair.looseA >= 0 && net.looseOverall[at(pair.looseA)]) ||
           (pair.looseB >= 0 && net.looseOverall[at(pair.looseB)]);
  }

  static bool looseSideInPiece(const SavedNet& net, const SavedPair& pair, int piece) {
    for (const int side : {pair.looseA, pair.looseB}) {
      if (side >= 0 && net.looseOverall[at(side)] && net.loose[at(side)].piece == piece)
        return true;
    }
    return false;
  }

  static bool isCableTable(const std::string& table) {
    return table == kCableTable || table == kLinkTable;
  }

  static std::string pairText(const SavedPair& pair) {
    return strings_format("%s and %s lie %s apart without touching", objectsText(pair.atA),
                          objectsText(pair.atB), distanceText(pair.distance));
  }

  void addNearMisses(TNetReport& report, std::set<PositionKey>& nearPositions) const {
    std::map<std::pair<PositionKey, PositionKey>, std::size_t> findingOf;
    for (const SavedNet* net : {&mv, &lv}) {
      for (const SavedPair& pair : net->pairs) {
        if (!keepsPair(*net, pair)) continue;
        const PositionKey a = millimetres(pair.a);
        const PositionKey b = millimetres(pair.b);
        nearPositions.insert(a);
        nearPositions.insert(b);
        const auto [it, isNew] = findingOf.try_emplace({a, b}, report.findings.size());
        if (isNew) {
          TReportFinding finding;
          finding.kind = TFindingKind::NearMiss;
          finding.distance = pair.distance;
          finding.position = midpoint(pair.a, pair.b);
          finding.message = pairText(pair);
          report.findings.push_back(std::move(finding));
        }
        std::vector<TReportObject>& objects = report.findings[it->second].objects;
        for (const auto* side : {&pair.atA, &pair.atB}) {
          for (const TReportObject& object : *side) {
            if (std::find(objects.begin(), objects.end(), object) == objects.end())
              objects.push_back(object);
          }
        }
      }
    }
  }

  void addDanglingEnds(TNetReport& report, const std::set<PositionKey>& nearPositions) const {
    std::set<std::uint64_t> reported;
    for (const SavedNet* net : {&mv, &lv}) {
      for (std::size_t i = 0; i < net->loose.size(); ++i) {
        const SavedLoose& loose = net->loose[i];
        if (!net->looseOverall[i] || !isCableTable(loose.object.table)) continue;
        if (nearPositions.contains(millimetres(loose.position))) continue;
        if (!reported.insert(loose.key).second) continue;
        TReportFinding finding;
        finding.kind = TFindingKind::DanglingEnd;
        finding.objects = {loose.object};
        finding.position = loose.position;
        finding.message =
            strings_format("%s: its %s point meets nothing", report_objectText(loose.object),
                           std::string(loose.vertexType == geoNet_vertexEnd ? "last" : "first"));
        report.findings.push_back(std::move(finding));
      }
    }
  }

  void addDirectConnections(TNetReport& report, const std::vector<int>& reportStationOf) const {
    std::map<int, std::size_t> findingOfStation;
    const int stations = stationsLayer;
    for (const SavedNet* net : {&mv, &lv}) {
      for (const SavedDirect& direct : net->directs) {
        const auto [it, isNew] =
            findingOfStation.try_emplace(direct.station, report.findings.size());
        if (isNew) {
          TReportFinding finding;
          finding.kind = TFindingKind::DirectConnection;
          finding.objects = {objectOf(stations, direct.station)};
          finding.position = direct.position;
          report.findings.push_back(std::move(finding));
        }
        std::vector<TReportObject>& objects = report.findings[it->second].objects;
        for (const TReportObject& cable : direct.cables) {
          if (std::find(objects.begin(), objects.end(), cable) == objects.end())
            objects.push_back(cable);
        }
      }
    }
    for (const auto& [station, index] : findingOfStation) {
      TReportFinding& finding = report.findings[index];
      const std::vector<TReportObject> cables(finding.objects.begin() + 1, finding.objects.end());
      const int reportStation =
          station < static_cast<int>(reportStationOf.size()) ? reportStationOf[at(station)] : -1;
      const std::string name = reportStation >= 0 ? report.stations[at(reportStation)].name : "";
      finding.message =
          strings_format("%s (%s): %s end on the station point instead of its detail schema",
                         report_objectText(finding.objects.front()), name, objectsText(cables));
    }
  }

  /// Why a transformer is reached from no substation, from its medium-voltage piece.
  std::string mediumVoltageExplanation(int transformer) const {
    const int piece = transformer >= 0 && at(transformer) < mvPieceOfTransformer.size()
                          ? mvPieceOfTransformer[at(transformer)]
                          : -1;
    if (piece < 0) return "it takes no part in the medium-voltage net";
    for (const SavedPair& pair : mv.pairs) {
      if (looseSideInPiece(mv, pair, piece))
        return "its medium-voltage net piece is cut off where " + pairText(pair);
    }
    std::vector<TReportObject> switches;
    for (const SavedBarrier& barrier : mv.barriers) {
      if (std::find(barrier.pieces.begin(), barrier.pieces.end(), piece) != barrier.pieces.end())
        switches.push_back(barrier.object);
    }
    if (!switches.empty())
      return "its medium-voltage net piece is cut off by the open switching points " +
             objectsText(switches);
    std::vector<TReportObject> looseEnds;
    for (std::size_t i = 0; i < mv.loose.size(); ++i) {
      if (mv.looseOverall[i] && mv.loose[i].piece == piece && mv.loose[i].isCandidate)
        looseEnds.push_back(mv.loose[i].object);
    }
    if (!looseEnds.empty())
      return "its medium-voltage net piece ends at the loose ends of " + objectsText(looseEnds);
    return "its medium-voltage net piece holds no substation";
  }

  void startNetAnalysis(TEleTracePass* pass);
  void startSupplyPart(TEleTracePass* pass);
  void waitForAnalysis();
  void joinSupplyPart();
  void abandonWorker();
  TNetReport finish(std::string& writeError);
  void addStations(TNetReport& report, std::vector<int>& reportStationOf) const;
  void addHouses(TNetReport& report, const std::vector<int>& transformerStation,
                 const std::vector<int>& reportStationOf, const Groups& substationsOfTransformer);
  void addCables(TNetReport& report, const std::vector<int>& transformerStation,
                 const std::vector<int>& reportStationOf, const Groups& substationsOfTransformer);
  void addTransformerFindings(TNetReport& report, const std::vector<int>& transformerStation,
                              const Groups& substationsOf);
  void addHouseFindings(TNetReport& report, const TReportHouse& house, int houseElement,
                        std::span<const int> reached, const std::vector<int>& transformerStation,
                        const std::vector<int>& reportStationOf) const;
  std::map<int, PieceFacts> factsOfPieces(const std::set<int>& pieces) const;
  void explainHouse(TReportHouse& house, int houseElement, std::span<const int> reached,
                    const std::vector<int>& transformerStation,
                    const std::map<int, PieceFacts>& facts) const;
};

// ---- Stations ----

void TReportCollector::Impl::addStations(TNetReport& report,
                                         std::vector<int>& reportStationOf) const {
  const int stations = stationsLayer;
  if (stations < 0) return;
  const TExportSettings& settings = legExport_settings();
  const TLayer& layer = legExport_layer(stations);
  reportStationOf.assign(at(layer.elementCount), -1);
  for (int s = 0; s < layer.elementCount; ++s) {
    if (!geoData_isElemValid(mainGeoSet, stations, s)) continue;
    TReportStation station;
    station.objectId = elementAt(stations, s).objectId;
    const auto value = [&](const char* column) {
      return geoData_getElemValue(mainGeoSet, stations, s, column);
    };
    std::string name;
    if (legExport_isInFilterList(value("art"), settings.substation)) {
      station.kind = TStationKind::Substation;
      name = legExport_evalSetting(stations, s, settings.substationname);
    } else {
      if (legExport_isInFilterList(value("station_typ"), settings.cabine)) {
        station.kind = TStationKind::Cabinet;
      } else if (value("station_typ") == "2") {
        station.kind = TStationKind::StationWithoutSchema;
      }
      name = legExport_evalSetting(stations, s, settings.trafostationname);
    }
    // Names go to GIS programs, terminals and the map as they are: never invalid UTF-8 or
    // escape sequences.
    station.name = utf8_printable(name.empty() ? "Oid=" + value("objectid") : name);
    station.hasPosition = firstPointOf(stations, s, station.position);
    reportStationOf[at(s)] = static_cast<int>(report.stations.size());
    report.stations.push_back(std::move(station));
  }
}

// ---- Cables ----

void TReportCollector::Impl::addCables(TNetReport& report,
                                       const std::vector<int>& transformerStation,
                                       const std::vector<int>& reportStationOf,
                                       const Groups& substationsOfTransformer) {
  const auto reportStation = [&](int station) {
    return station >= 0 && at(station) < reportStationOf.size() ? reportStationOf[at(station)] : -1;
  };
  const auto addRefs = [&](const std::vector<int>& stationElements, std::uint32_t& count) {
    count = 0;
    for (const int s : stationElements) {
      const int r = reportStation(s);
      if (r < 0) continue;
      report.cableStationRefs.push_back(static_cast<std::uint32_t>(r));
      ++count;
    }
  };
  /// Stations and substations of the transformers that reached a cable, in trace order.
  const auto viaTransformers = [&](std::span<const int> transformers, std::vector<int>& stations,
                                   std::vector<int>& substations, int& supply) {
    for (const int t : transformers) {
      const int station = at(t) < transformerStation.size() ? transformerStation[at(t)] : -1;
      if (station >= 0 && std::find(stations.begin(), stations.end(), station) == stations.end())
        stations.push_back(station);
      for (const int s : substationsOfTransformer.of(t)) {
        if (std::find(substations.begin(), substations.end(), s) == substations.end())
          substations.push_back(s);
      }
    }
    if (!transformers.empty()) {
      const int last = transformers.back();
      supply =
          reportStation(at(last) < transformerStation.size() ? transformerStation[at(last)] : -1);
    }
  };
  const auto addCable =
      [&](int table, int objectId, TVoltageLevel voltage, const std::vector<TReportPoint>& points,
          const std::vector<int>& stations, const std::vector<int>& substations, int supply) {
        TReportCable cable;
        cable.table = table;
        cable.objectId = objectId;
        cable.voltage = voltage;
        cable.firstPoint = report.cablePoints.size();
        cable.pointCount = static_cast<std::uint32_t>(points.size());
        report.cablePoints.insert(report.cablePoints.end(), points.begin(), points.end());
        cable.firstStation = report.cableStationRefs.size();
        addRefs(stations, cable.stationCount);
        cable.firstSubstation = report.cableStationRefs.size();
        addRefs(substations, cable.substationCount);
        cable.supplyStation = supply;
        report.cables.push_back(cable);
      };

  std::size_t cableCount = mvCables.size();
  std::size_t pointCount = 0;
  for (const SavedCable& cable : mvCables) pointCount += cable.points.size();
  for (const char* table : {kCableTable, kLinkTable}) {
    const int layer = legExport_layerIndex(table);
    if (layer < 0) continue;
    cableCount += at(legExport_layer(layer).elementCount);
    pointCount += legExport_layer(layer).aPoints.size();
  }
  report.cables.reserve(cableCount);
  report.cablePoints.reserve(pointCount);
  report.cableStationRefs.reserve(cableCount * 2);
  for (const SavedCable& cable : mvCables) {
    addCable(cable.table, cable.objectId, cable.voltage, cable.points, {}, cable.substations, -1);
  }
  const auto lowVoltageLayer = [&](const char* table, const ElementPairs& reach,
                                   const ElementPairs* mediumReach) {
    const int layer = legExport_layerIndex(table);
    if (layer < 0) return;
    const int tableIndex = tableIndexOf(table);
    const Groups transformersOf(reach);
    const Groups substationsOf = mediumReach ? Groups(*mediumReach) : Groups();
    std::vector<int> stations;
    std::vector<int> substations;
    std::vector<TReportPoint> points;
    const int voltageColumn =
        mediumReach != nullptr ? geoData_getColumnIndex(mainGeoSet, layer, "spannung") : -1;
    for (int c = 0; c < legExport_layer(layer).elementCount; ++c) {
      if (!geoData_isElemValid(mainGeoSet, layer, c)) continue;
      stations.clear();
      const std::span<const int> direct = substationsOf.of(c);
      substations.assign(direct.begin(), direct.end());
      int supply = -1;
      viaTransformers(transformersOf.of(c), stations, substations, supply);
      TVoltageLevel voltage = TVoltageLevel::Low;
      if (mediumReach != nullptr) {
        const std::string spannung = geoData_getRowValue(elementAt(layer, c), voltageColumn);
        voltage = spannung == "2"   ? TVoltageLevel::Medium
                  : spannung == "3" ? TVoltageLevel::Low
                                    : TVoltageLevel::Unknown;
      }
      points.clear();
      appendPointsOf(layer, c, points);
      addCable(tableIndex, elementAt(layer, c).objectId, voltage, points, stations, substations,
               supply);
    }
  };
  lowVoltageLayer(kCableTable, lvCableReach, nullptr);
  lowVoltageLayer(kLinkTable, lvLinkReach, &mvLinkReach);
}

// ---- House connections ----

std::map<int, PieceFacts> TReportCollector::Impl::factsOfPieces(const std::set<int>& pieces) const {
  std::map<int, PieceFacts> facts;
  for (const int piece : pieces) facts[piece];
  const auto factsOf = [&](int piece) -> PieceFacts* {
    const auto it = facts.find(piece);
    return it == facts.end() ? nullptr : &it->second;
  };
  for (const SavedBarrier& barrier : lv.barriers) {
    for (const int piece : barrier.pieces) {
      if (PieceFacts* f = factsOf(piece)) f->switches.push_back(barrier.object);
    }
  }
  for (const SavedPair& pair : lv.pairs) {
    for (const int side : {pair.looseA, pair.looseB}) {
      if (side < 0 || !lv.looseOverall[at(side)]) continue;
      PieceFacts* f = factsOf(lv.loose[at(side)].piece);
      if (f != nullptr && (f->pairs.empty() || f->pairs.back() != &pair)) f->pairs.push_back(&pair);
    }
  }
  for (std::size_t i = 0; i < lv.loose.size(); ++i) {
    if (!lv.looseOverall[i] || !lv.loose[i].isCandidate) continue;
    if (PieceFacts* f = factsOf(lv.loose[i].piece)) f->looseEnds.push_back(lv.loose[i].object);
  }
  for (const SavedDirect& direct : lv.directs) {
    if (PieceFacts* f = factsOf(direct.piece)) f->directs.push_back(&direct);
  }
  const int transformers = transformersLayer;
  if (transformers >= 0 && lvTopology) {
    for (int t = 0; t < legExport_layer(transformers).elementCount; ++t) {
      if (PieceFacts* f = factsOf(lvTopology->pieceOf(transformers, t))) f->hasTransformer = true;
    }
  }
  bool wantsMembers = false;
  for (const auto& [piece, f] : facts) {
    wantsMembers = wantsMembers || (f.switches.empty() && f.pairs.empty() && f.looseEnds.empty() &&
                                    f.directs.empty() && !f.hasTransformer);
  }
  if (wantsMembers && lvTopology) {
    lvTopology->forEachElement([&](int layer, int element, int piece) {
      PieceFacts* f = factsOf(piece);
      if (f != nullptr && f->members.size() <= kObjectsNamed)
        f->members.push_back(objectOf(layer, element));
    });
  }
  return facts;
}

void TReportCollector::Impl::explainHouse(TReportHouse& house, int houseElement,
                                          std::span<const int> reached,
                                          const std::vector<int>& transformerStation,
                                          const std::map<int, PieceFacts>& facts) const {
  const int houses = housesLayer;
  const std::string self = report_objectText({kHouseTable, house.objectId});
  if (house.outcome == THouseOutcome::Deleted) {
    house.reasonKind = TReasonKind::Deleted;
    house.reason = self + " is marked deleted: it gets no LEG line";
    return;
  }
  if (house.outcome == THouseOutcome::Complete) return;
  const int piece = lvTopology ? lvTopology->pieceOf(houses, houseElement) : -1;
  const auto factsIt = facts.find(piece);
  if (piece < 0 || factsIt == facts.end()) {
    house.reasonKind = TReasonKind::Unconnected;
    house.reason = self + " takes no part in the low-voltage net (it has no point there)";
    return;
  }
  const PieceFacts& f = factsIt->second;
  const std::uint64_t houseEnd =
      endKey(static_cast<std::uint64_t>(
                 std::find(tableNames.begin(), tableNames.end(), kHouseTable) - tableNames.begin())
                     << 32 |
                 static_cast<std::uint32_t>(house.objectId),
             geoNet_vertexPoint);
  if (lv.looseKeys.contains(houseEnd)) {
    if (!f.pairs.empty()) {
      house.reasonKind = TReasonKind::NearMiss;
      house.reason = self + " touches nothing: " + pairText(*f.pairs.front());
    } else {
      house.reasonKind = TReasonKind::Unconnected;
      house.reason =
          self + " touches no element of the low-voltage net: no cable ends at its point";
    }
    return;
  }
  const std::string piecePrefix = "The net piece of " + self + " reaches no transformer: ";
  if (!f.hasTransformer) {
    if (!f.pairs.empty()) {
      house.reasonKind = TReasonKind::NearMiss;
      house.reason = piecePrefix + "it is cut off where " + pairText(*f.pairs.front());
      if (f.pairs.size() > 1)
        house.reason +=
            strings_format(" (and %d more near misses)", static_cast<int>(f.pairs.size() - 1));
    } else if (!f.directs.empty()) {
      const SavedDirect& direct = *f.directs.front();
      const int stations = stationsLayer;
      house.reasonKind = TReasonKind::StationWithoutSchema;
      house.reason = piecePrefix + "it is fed from the point of " +
                     report_objectText(objectOf(stations, direct.station)) + ", on which " +
                     objectsText(direct.cables) +
                     " end instead of its detail schema, and holds no transformer";
    } else if (!f.switches.empty()) {
      house.reasonKind = TReasonKind::OpenSwitch;
      house.reason =
          piecePrefix + "it is cut off by the open switching points " + objectsText(f.switches);
    } else {
      house.reasonKind = TReasonKind::DeadEnd;
      house.reason =
          piecePrefix + (f.looseEnds.empty()
                             ? "it holds " + objectsText(f.members) +
                                   " and no transformer, and no open switching point "
                                   "bounds it"
                             : "it ends at the loose ends of " + objectsText(f.looseEnds));
    }
    return;
  }
  const int last = reached.empty() ? -1 : reached.back();
  const int transformers = transformersLayer;
  const std::string transformerText =
      last >= 0 ? report_objectText(objectOf(transformers, last)) : std::string();
  if (house.outcome == THouseOutcome::NoTransformerStation && last >= 0 &&
      (at(last) >= transformerStation.size() || transformerStation[at(last)] < 0)) {
    house.reasonKind = TReasonKind::TransformerWithoutStation;
    house.reason = strings_format(
        "%s supplies %s, but its detail schema \"%s\" belongs to no loaded station",
        transformerText, self, geoData_getElemValue(mainGeoSet, transformers, last, "ds_ref"));
  } else if (house.outcome == THouseOutcome::NoSubstation && last >= 0) {
    house.reasonKind = TReasonKind::TransformerWithoutSubstation;
    house.reason =
        strings_format("%s of station \"%s\" supplies %s, but no substation reaches it: %s",
                       transformerText, house.station, self, mediumVoltageExplanation(last));
  } else {
    house.reasonKind = TReasonKind::Unexplained;
    house.reason = self + ": the traces reach a transformer, yet the LEG value is empty";
  }
}

void TReportCollector::Impl::addHouses(TNetReport& report,
                                       const std::vector<int>& transformerStation,
                                       const std::vector<int>& reportStationOf,
                                       const Groups& substationsOfTransformer) {
  const int houses = housesLayer;
  if (houses < 0) return;
  tableIndexOf(kHouseTable);
  const int transformers = transformersLayer;
  const Groups transformersOf(lvHouseReach);
  const TLayer& layer = legExport_layer(houses);
  std::set<int> unexplainedPieces;
  for (int h = 0; h < layer.elementCount; ++h) {
    TReportHouse house;
    const TElement& element = elementAt(houses, h);
    house.objectId = element.objectId;
    house.hasPosition = firstPointOf(houses, h, house.position);
    std::vector<std::string> values = legExport_legValues(houses, h);
    for (std::string& value : values) {
      if (!utf8_isValid(value)) value = utf8_repaired(value);
    }
    house.street = values[0];
    house.houseNumber = values[1];
    house.postcode = values[2];
    house.city = values[3];
    house.community = values[4];
    house.connectionPoint = values[5];
    house.station = values[6];
    house.substation = values[7];
    house.xCode = values[8];
    if (element.isDeleted) {
      house.outcome = THouseOutcome::Deleted;
    } else if (house.connectionPoint.empty()) {
      house.outcome = THouseOutcome::NoConnectionPoint;
    } else if (house.station.empty()) {
      house.outcome = THouseOutcome::NoTransformerStation;
    } else if (house.substation.empty()) {
      house.outcome = THouseOutcome::NoSubstation;
    }
    if (!element.isDeleted) {
      const std::span<const int> reached = transformersOf.of(h);
      for (const int t : reached)
        house.transformerIds.push_back(elementAt(transformers, t).objectId);
      if (!reached.empty() && at(reached.back()) < transformerStation.size()) {
        const int station = transformerStation[at(reached.back())];
        if (station >= 0 && at(station) < reportStationOf.size())
          house.supplyStation = reportStationOf[at(station)];
      }
      if (house.outcome != THouseOutcome::Complete && lvTopology)
        unexplainedPieces.insert(lvTopology->pieceOf(houses, h));
    }
    report.houses.push_back(std::move(house));
  }
  const std::map<int, PieceFacts> facts = factsOfPieces(unexplainedPieces);
  std::set<std::pair<int, int>> namedStations(connectionStations.begin(), connectionStations.end());
  for (int h = 0; h < layer.elementCount; ++h) {
    TReportHouse& house = report.houses[at(h)];
    const std::span<const int> reached = transformersOf.of(h);
    explainHouse(house, h, reached, transformerStation, facts);
    if (house.outcome == THouseOutcome::Deleted) continue;
    addHouseFindings(report, house, h, reached, transformerStation, reportStationOf);
    if (house.supplyStation >= 0) ++report.stations[at(house.supplyStation)].houses;
    if (!reached.empty()) {
      for (const int s : substationsOfTransformer.of(reached.back())) {
        if (at(s) < reportStationOf.size() && reportStationOf[at(s)] >= 0)
          ++report.stations[at(reportStationOf[at(s)])].houses;
      }
    }
  }
  for (const auto& [h, s] : namedStations) {
    const TReportStation* station = at(s) < reportStationOf.size() && reportStationOf[at(s)] >= 0
                                        ? &report.stations[at(reportStationOf[at(s)])]
                                        : nullptr;
    if (station != nullptr && (station->kind == TStationKind::Cabinet ||
                               station->kind == TStationKind::StationWithoutSchema))
      ++report.stations[at(reportStationOf[at(s)])].houses;
  }
}

void TReportCollector::Impl::addHouseFindings(TNetReport& report, const TReportHouse& house,
                                              int houseElement, std::span<const int> reached,
                                              const std::vector<int>& transformerStation,
                                              const std::vector<int>& reportStationOf) const {
  const int houses = housesLayer;
  const TReportObject self = objectOf(houses, houseElement);
  if (reached.empty()) {
    TReportFinding finding;
    finding.kind = TFindingKind::HouseWithoutTransformer;
    finding.objects = {self};
    finding.position = house.position;
    finding.message = report_objectText(self) + " is reached from no transformer";
    if (!house.reason.empty()) finding.message += ": " + house.reason;
    report.findings.push_back(std::move(finding));
    return;
  }
  std::vector<int> stations;
  for (const int t : reached) {
    const int station = at(t) < transformerStation.size() ? transformerStation[at(t)] : -1;
    if (station >= 0 && std::find(stations.begin(), stations.end(), station) == stations.end())
      stations.push_back(station);
  }
  if (stations.size() < 2) return;
  const int stationLayer = stationsLayer;
  TReportFinding finding;
  finding.kind = TFindingKind::MultipleStations;
  finding.objects = {self};
  std::string names;
  for (const int s : stations) {
    finding.objects.push_back(objectOf(stationLayer, s));
    if (!names.empty()) names += ", ";
    const int r = at(s) < reportStationOf.size() ? reportStationOf[at(s)] : -1;
    names += strings_format("\"%s\" (%s)", r >= 0 ? report.stations[at(r)].name : std::string(),
                            report_objectText(finding.objects.back()));
  }
  finding.position = house.position;
  finding.message = strings_format(
      "%s is reached from transformers of %d stations: %s; the LEG line names the last",
      report_objectText(self), static_cast<int>(stations.size()), names);
  report.findings.push_back(std::move(finding));
}

// ---- Transformers ----

void TReportCollector::Impl::addTransformerFindings(TNetReport& report,
                                                    const std::vector<int>& transformerStation,
                                                    const Groups& substationsOf) {
  const int transformers = transformersLayer;
  if (transformers < 0) return;
  for (int t = 0; t < legExport_layer(transformers).elementCount; ++t) {
    if (!geoData_isElemValid(mainGeoSet, transformers, t)) continue;
    const TReportObject self = objectOf(transformers, t);
    TReportPoint position;
    firstPointOf(transformers, t, position);
    if (substationsOf.of(t).empty()) {
      TReportFinding finding;
      finding.kind = TFindingKind::TransformerWithoutSubstation;
      finding.objects = {self};
      finding.position = position;
      finding.message = report_objectText(self) +
                        " is reached from no substation: " + mediumVoltageExplanation(t);
      report.findings.push_back(std::move(finding));
    }
    if (at(t) >= transformerStation.size() || transformerStation[at(t)] < 0) {
      TReportFinding finding;
      finding.kind = TFindingKind::TransformerWithoutStation;
      finding.objects = {self};
      finding.position = position;
      finding.message = strings_format("%s: its detail schema \"%s\" belongs to no loaded station",
                                       report_objectText(self),
                                       geoData_getElemValue(mainGeoSet, transformers, t, "ds_ref"));
      report.findings.push_back(std::move(finding));
    }
  }
}

// ---- The report ----

/// The report's own thread works beside the low-voltage passes: it analyses the
/// low-voltage net while the transformer pass runs (the net does not change from its
/// build on), and once that pass is done it makes the cables and their layer in the
/// GeoPackage while the house-connection pass runs. It reads only what the passes do not
/// write (the net's geometry and element flags other than the selection, the cables'
/// rows) and what the stage hands over before: the connections of the build, the filter
/// columns, the stations. Everything else of the report is made at the end.
void TReportCollector::Impl::startNetAnalysis(TEleTracePass* pass) {
  if (worker.joinable() || hasSupplyPart) return;
  // Every table the thread names is known before it starts: it only reads the list.
  for (const TLayer& layer : mainGeoSet.aLayers) tableIndexOf(layer.tableName);
  built.tableNames = tableNames;
  const bool hasNet = pass != nullptr && !geoNets.empty();
  if (hasNet) takeSupplyNet(*pass);
  worker = std::thread([this, hasNet] {
    std::exception_ptr failure;
    try {
      if (hasNet) {
        const TStageTimer timer("low-voltage report analysis (beside the passes)");
        lvTopology.emplace(analyseSupplyNet());
        lv = saveNet(*lvTopology);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::unique_lock<std::mutex> lock(mutex);
      analysisError = failure;
      isAnalysed = true;
      analysed.notify_all();
      handedOver.wait(lock, [this] { return hasSupplyPart || isAbandoned; });
      if (isAbandoned || failure) return;
    }
    try {
      {
        const TStageTimer timer("report cables (beside the passes)");
        addCables(built, stationOfTransformer, reportStationOfStation, substationsReaching);
      }
      if (reportFilename.empty()) return;
      const TStageTimer timer("report GeoPackage cables (beside the passes)");
      try {
        geoPackage.emplace(reportFilename, built.spatialReferenceWkt);
        geoPackage->writeCables(built);
      } catch (const EReportWriteError& error) {
        geoPackage.reset();
        fileError = error.what();
      }
    } catch (...) {
      workerError = std::current_exception();
    }
  });
}

/// After the transformer pass: everything the stations and cables need is known.
void TReportCollector::Impl::startSupplyPart(TEleTracePass* pass) {
  if (hasSupplyPart) return;
  if (!worker.joinable()) startNetAnalysis(pass);
  housesLayer = legExport_layerIndex(kHouseTable);
  stationsLayer = legExport_layerIndex(kStationTable);
  transformersLayer = legExport_layerIndex(kTransformerTable);
  built.tolerance = tolerance;
  built.spatialReferenceWkt = datasourceEsri_spatialReferenceWkt(dbFilename, kHouseTable);
  stationOfTransformer = legExport_transformerStations();
  substationsReaching = Groups(mvTransformerReach);
  addStations(built, reportStationOfStation);
  {
    const std::lock_guard<std::mutex> lock(mutex);
    hasSupplyPart = true;
  }
  handedOver.notify_one();
}

void TReportCollector::Impl::waitForAnalysis() {
  if (worker.joinable()) {
    std::unique_lock<std::mutex> lock(mutex);
    analysed.wait(lock, [this] { return isAnalysed; });
  }
  if (analysisError) {
    abandonWorker();
    std::rethrow_exception(std::exchange(analysisError, nullptr));
  }
}

void TReportCollector::Impl::joinSupplyPart() {
  if (worker.joinable()) worker.join();
  supplyConnections = {};
  filterColumns.clear();
  if (workerError) std::rethrow_exception(std::exchange(workerError, nullptr));
}

void TReportCollector::Impl::abandonWorker() {
  if (!worker.joinable()) return;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    isAbandoned = true;
  }
  handedOver.notify_one();
  worker.join();
}

TNetReport TReportCollector::Impl::finish(std::string& writeError) {
  // Without the low-voltage stage's passes there is no low-voltage net to read.
  if (!hasSupplyPart) startSupplyPart(nullptr);
  // The house connections and findings are made while the thread still writes the
  // cables: it reads only the cables, the stations' names and the table names, and
  // this adds only house connections, findings and the stations' counts.
  waitForAnalysis();
  judgeLooseEnds();
  std::set<PositionKey> nearPositions;
  addNearMisses(built, nearPositions);
  addDanglingEnds(built, nearPositions);
  addHouses(built, stationOfTransformer, reportStationOfStation, substationsReaching);
  addTransformerFindings(built, stationOfTransformer, substationsReaching);
  addDirectConnections(built, reportStationOfStation);
  report_addUnusableElements(built, datasourceEsri_unusableElements());
  joinSupplyPart();
  built.tableNames = tableNames;
  if (geoPackage) {
    const TStageTimer timer("report GeoPackage");
    try {
      geoPackage->writeOtherLayers(built);
      geoPackage->finish();
    } catch (const EReportWriteError& error) {
      fileError = error.what();
    }
    geoPackage.reset();
  }
  writeError = fileError;
  return std::move(built);
}

// ---- The collector ----

TReportCollector::TReportCollector(double tolerance, std::string reportFilename,
                                   std::string dbFilename)
    : impl_(std::make_unique<Impl>(tolerance, std::move(reportFilename), std::move(dbFilename))) {}

TReportCollector::~TReportCollector() {
  // A run that ends early still waits for the thread; an unfinished file goes.
  impl_->abandonWorker();
}

void TReportCollector::substationTraced(int /*stationLayer*/, int station) {
  impl_->recordTraced(station, {{kTransformerTable, &impl_->mvTransformerReach},
                                {kCableTable, &impl_->mvCableReach},
                                {kLinkTable, &impl_->mvLinkReach}});
}

void TReportCollector::mediumVoltageTraced(TEleTracePass& pass) {
  const TStageTimer timer("medium-voltage report analysis");
  impl_->saveMediumVoltageCables();
  impl_->saveMediumVoltageNet(pass);
}

void TReportCollector::transformerTraced(int /*transformerLayer*/, int transformer) {
  impl_->recordTraced(transformer, {{kHouseTable, &impl_->lvHouseReach},
                                    {kCableTable, &impl_->lvCableReach},
                                    {kLinkTable, &impl_->lvLinkReach}});
}

void TReportCollector::houseConnectionTraced(int /*houseLayer*/, int house) {
  if (impl_->currentHouse < 0) {
    // The pass adds no layers: they are found once.
    impl_->connectionStationLayer = legExport_layerIndex(kStationTable);
    impl_->connectionTerminalLayer = legExport_layerIndex("ele_ds_klemme");
  }
  impl_->currentHouse = house;
}

void TReportCollector::connectionPointElement(int layer, int element) {
  const int stations = impl_->connectionStationLayer;
  if (layer == stations) {
    impl_->connectionStations.emplace_back(impl_->currentHouse, element);
    return;
  }
  if (layer != impl_->connectionTerminalLayer || stations < 0) return;
  // A distributor terminal names the cabinet whose object id it carries.
  const std::string cabinet = geoData_getElemValue(mainGeoSet, layer, element, "_verteileroid");
  if (cabinet.empty()) return;
  if (!impl_->stationsByObjectId) impl_->stationsByObjectId.emplace(mainGeoSet, stations);
  const int station = impl_->stationsByObjectId->find(strings_textToInt(cabinet));
  if (station >= 0) impl_->connectionStations.emplace_back(impl_->currentHouse, station);
}

void TReportCollector::lowVoltageNetDefined(TEleTracePass& pass) {
  impl_->startNetAnalysis(&pass);
}

void TReportCollector::lowVoltageSupplyTraced(TEleTracePass& pass) {
  const TStageTimer timer("report stations");
  impl_->startSupplyPart(&pass);
}

TNetReport TReportCollector::finish(std::string& writeError) {
  return impl_->finish(writeError);
}
