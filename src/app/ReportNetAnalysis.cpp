/*
 * Turns the traced nets into report findings. netAnalysis_takeInput copies what the analysis needs
 * from a trace pass, so netAnalysis_run can read no pass while it builds a topology and its saved
 * form (loose ends, near pairs, barriers, stations on cables). Once both nets are saved,
 * netAnalysis_judgeLooseEnds must run first: it fills looseOverall, which every near-miss and
 * dangling-end step reads. The add functions append findings to the report; a near miss or
 * dangling end at one spot yields one finding even when both nets see it.
 */
#include "app/ReportNetAnalysis.h"

#include "app/ReportCauses.h"
#include "app/ReportReasons.h"
#include "app/StageCommon.h"
#include "base/Format.h"
#include "nettopo/GeoNetTraceBatch.h"

#include <map>
#include <optional>
#include <utility>

namespace reportparts {

namespace {

// Resolves each element to its table and object id, so the saved net names objects by id. The
// loose keys set lets the other net's judgement test an end in one lookup.
SavedNet saveNet(const TGeoSet& geoSet, const TNetTopology& topology, const TableNames& tables) {
  SavedNet saved;
  for (const TLooseEnd& loose : topology.looseEnds) {
    SavedLoose s;
    s.object = objectOf(geoSet, loose.element.layer, loose.element.element);
    s.key = endKey(tables.keyOf(s.object), loose.vertexType);
    s.vertexType = loose.vertexType;
    s.position = loose.position;
    s.piece = loose.piece;
    s.isCandidate = loose.isCandidate;
    saved.looseKeys.insert(s.key);
    saved.loose.push_back(std::move(s));
  }
  for (const TNearPair& pair : topology.nearPairs) {
    saved.pairs.push_back({pair.a, pair.b, pair.distance, objectsOf(geoSet, pair.atA),
                           objectsOf(geoSet, pair.atB), pair.looseA, pair.looseB});
  }
  for (const TBarrierTouch& touch : topology.barriers) {
    saved.barriers.push_back(
        {objectOf(geoSet, touch.barrier.layer, touch.barrier.element), touch.pieces});
  }
  for (const TDirectStation& direct : topology.directStations) {
    saved.directs.push_back(
        {direct.station.element, direct.position, objectsOf(geoSet, direct.cables), direct.piece});
  }
  return saved;
}

// Returns false when there is no low-voltage topology or the table has no layer. Each table's
// object-id index is built on first use and kept in `indexOfTable`, so many loose ends of one
// table cost one index.
bool isInLowVoltageNet(const TGeoSet& geoSet, const LowVoltageSide& lv, const TReportObject& object,
                       std::map<std::string, std::optional<TObjectIdIndex>>& indexOfTable) {
  if (!lv.topology) return false;
  const int layer = geoData_getLayerIndex(geoSet, object.table, false);
  if (layer < 0) return false;
  std::optional<TObjectIdIndex>& index = indexOfTable[object.table];
  if (!index) index.emplace(geoSet, layer);
  return lv.topology->contains(layer, index->find(object.objectId));
}

// A looseA or looseB of -1 means that side of the pair is no loose end. The pair counts only when
// one of its loose ends stays loose across both nets.
bool keepsPair(const SavedNet& net, const SavedPair& pair) {
  return (pair.looseA >= 0 && net.looseOverall[at(pair.looseA)]) ||
         (pair.looseB >= 0 && net.looseOverall[at(pair.looseB)]);
}

bool isCableTable(const std::string& table) {
  return table == kCableTable || table == kLinkTable;
}

}  // namespace

// Copies the connections, the first net, the options and every barrier column's value of every
// element. A filter with a negative table id, or an empty column name, reads nothing.
NetAnalysisInput netAnalysis_takeInput(TEleTracePass& pass, double tolerance,
                                       const TableNames& tables) {
  NetAnalysisInput input;
  TNetTraceBatch& batch = pass.batch();
  input.connections = geoNetBatch_connections(batch);
  input.net = geoNets.at(0);
  input.options.tolerance = tolerance;
  input.options.barriers = legExport_supplyFilters();
  input.options.stationTable = kStationTable;
  input.options.cableTable = kCableTable;
  for (const TTraceFilter& filter : input.options.barriers) {
    if (filter.tableId < 0) continue;
    for (const std::string* column : {&filter.colName, &filter.colName2}) {
      if (column->empty()) continue;
      FilterColumn read{filter.tableId, *column, {}};
      const int count = legExport_layer(filter.tableId).elementCount;
      for (int e = 0; e < count; ++e)
        read.values.push_back(geoNetBatch_getElemAttr(batch, filter.tableId, e, *column));
      input.filterColumns.push_back(std::move(read));
    }
  }
  input.tables = tables;
  return input;
}

// The attribute reader serves only the copied columns and gives an empty string for any other
// column or element out of range. Causes are analysed only when `fedLayer` is set: a piece counts
// as fed when it holds any element of that layer. For example, pieces 0..3 with fed elements in
// pieces 1 and 3 give fed = {0,1,0,1}.
AnalysedNet netAnalysis_run(const TGeoSet& geoSet, const NetAnalysisInput& input) {
  const TElemAttrReader attr = [&input](int tableId, int elementId, const std::string& col) {
    for (const FilterColumn& column : input.filterColumns) {
      if (column.tableId == tableId && column.colName == col && elementId >= 0 &&
          at(elementId) < column.values.size())
        return column.values[at(elementId)];
    }
    return std::string();
  };
  AnalysedNet analysed{
      report_analyseNet(geoSet, input.net, input.connections, attr, input.options), {}, {}};
  analysed.saved = saveNet(geoSet, analysed.topology, input.tables);
  if (input.fedLayer >= 0) {
    std::vector<char> fed(at(analysed.topology.pieceCount()), 0);
    const int count = geoSet.aLayers[at(input.fedLayer)].elementCount;
    for (int e = 0; e < count; ++e) {
      const int piece = analysed.topology.pieceOf(input.fedLayer, e);
      if (piece >= 0) fed[at(piece)] = 1;
    }
    analysed.causes = causes_analyse(geoSet, analysed.topology, input.excluded, fed);
  }
  return analysed;
}

// An end stays loose in one net when the other net lacks its element, or also finds that same end
// loose. The key without its two lowest bits stands for the element in mv.elements. For the
// medium-voltage side, the low-voltage net's membership is tested by table and object id.
void netAnalysis_judgeLooseEnds(const TGeoSet& geoSet, MediumVoltageSide& mv, LowVoltageSide& lv) {
  lv.net.looseOverall.assign(lv.net.loose.size(), false);
  for (std::size_t i = 0; i < lv.net.loose.size(); ++i) {
    const SavedLoose& loose = lv.net.loose[i];
    lv.net.looseOverall[i] =
        !mv.elements.contains(loose.key >> 2) || mv.net.looseKeys.contains(loose.key);
  }
  mv.net.looseOverall.assign(mv.net.loose.size(), false);
  std::map<std::string, std::optional<TObjectIdIndex>> indexOfTable;
  for (std::size_t i = 0; i < mv.net.loose.size(); ++i) {
    const SavedLoose& loose = mv.net.loose[i];
    mv.net.looseOverall[i] = !isInLowVoltageNet(geoSet, lv, loose.object, indexOfTable) ||
                             lv.net.looseKeys.contains(loose.key);
  }
}

// Positions are rounded to millimetres, and the ordered pair of them is the key. The first pair at
// a key sets the distance, the midpoint and the message. Later pairs at that key, from either net,
// only add their objects, each object once.
void netAnalysis_addNearMisses(TNetReport& report, const SavedNet& mv, const SavedNet& lv) {
  std::map<std::pair<PositionKey, PositionKey>, std::size_t> findingOf;
  for (const SavedNet* net : {&mv, &lv}) {
    for (const SavedPair& pair : net->pairs) {
      if (!keepsPair(*net, pair)) continue;
      const PositionKey a = millimetres(pair.a);
      const PositionKey b = millimetres(pair.b);
      const auto [it, isNew] = findingOf.try_emplace({a, b}, report.findings.size());
      if (isNew) {
        TReportFinding finding;
        finding.kind = TFindingKind::NearMiss;
        finding.distance = pair.distance;
        finding.position = {(pair.a.x + pair.b.x) / 2, (pair.a.y + pair.b.y) / 2};
        finding.message = reasons_pairText(pair);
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

// Holds the same kept pairs as netAnalysis_addNearMisses, so an end counted there is left out of
// the dangling ends.
std::set<PositionKey> netAnalysis_nearPositions(const SavedNet& mv, const SavedNet& lv) {
  std::set<PositionKey> positions;
  for (const SavedNet* net : {&mv, &lv}) {
    for (const SavedPair& pair : net->pairs) {
      if (!keepsPair(*net, pair)) continue;
      positions.insert(millimetres(pair.a));
      positions.insert(millimetres(pair.b));
    }
  }
  return positions;
}

// Only cables and cable links qualify. The taken set holds end keys, so an end loose in both nets
// is listed once, from the medium-voltage net first. The pointers point into mv.net and lv.net,
// which must outlive the result.
std::vector<const SavedLoose*> netAnalysis_danglingEnds(
    const MediumVoltageSide& mv, const LowVoltageSide& lv,
    const std::set<PositionKey>& nearPositions) {
  std::vector<const SavedLoose*> ends;
  std::set<std::uint64_t> taken;
  for (const SavedNet* net : {&mv.net, &lv.net}) {
    for (std::size_t i = 0; i < net->loose.size(); ++i) {
      const SavedLoose& loose = net->loose[i];
      if (!net->looseOverall[i] || !isCableTable(loose.object.table)) continue;
      if (nearPositions.contains(millimetres(loose.position))) continue;
      // The end meets an element that is out of service or deleted: the model is sound
      // there, and what that element cuts off is its own finding.
      if (mv.causes.endingAt(loose.position) != nullptr ||
          lv.causes.endingAt(loose.position) != nullptr)
        continue;
      if (taken.insert(loose.key).second) ends.push_back(&loose);
    }
  }
  return ends;
}

// Any vertex type other than geoNet_vertexEnd counts as the first point.
const char* netAnalysis_pointName(const SavedLoose& end) {
  return end.vertexType == geoNet_vertexEnd ? "last" : "first";
}

// One finding per end, in the order netAnalysis_danglingEnds gave them.
void netAnalysis_addDanglingEnds(TNetReport& report, std::span<const SavedLoose* const> ends) {
  for (const SavedLoose* loose : ends) {
    TReportFinding finding;
    finding.kind = TFindingKind::DanglingEnd;
    finding.objects = {loose->object};
    finding.position = loose->position;
    finding.message =
        strings_format("%s: its %s point meets nothing", report_objectText(loose->object),
                       std::string(netAnalysis_pointName(*loose)));
    report.findings.push_back(std::move(finding));
  }
}

void netAnalysis_addDirectConnections(TNetReport& report, const ReportFacts& facts) {
  // Cabinets and stations on whose point cables end are normal modelling, unless the
  // station is what cuts house connections off.
  std::set<int> causes;
  // A house already Complete or Deleted does not make its station a cause.
  for (const TReportHouse& house : report.houses) {
    if (house.outcome != THouseOutcome::Complete && house.outcome != THouseOutcome::Deleted &&
        house.causeTable == kStationTable)
      causes.insert(house.causeId);
  }
  // One finding per station element, shared by both nets. The station is the finding's first
  // object, and its cables follow, each once.
  std::map<int, std::size_t> findingOfStation;
  for (const SavedNet* net : {&facts.mv.net, &facts.lv.net}) {
    for (const SavedDirect& direct : net->directs) {
      if (!causes.contains(elementAt(facts.geoSet, facts.layers.stations, direct.station).objectId))
        continue;
      const auto [it, isNew] = findingOfStation.try_emplace(direct.station, report.findings.size());
      if (isNew) {
        TReportFinding finding;
        finding.kind = TFindingKind::DirectConnection;
        finding.objects = {objectOf(facts.geoSet, facts.layers.stations, direct.station)};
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
  // The message is worded only after both nets are walked, because a station's cable list can grow
  // in the second net. A station with no report station gets an empty name.
  for (const auto& [station, index] : findingOfStation) {
    TReportFinding& finding = report.findings[index];
    const std::vector<TReportObject> cables(finding.objects.begin() + 1, finding.objects.end());
    const int reportStation = facts.supply.reportStation(station);
    const std::string name = reportStation >= 0 ? report.stations[at(reportStation)].name : "";
    finding.message = strings_format(
        "%s (%s): %s end on the station point instead of its detail schema",
        report_objectText(finding.objects.front()), name, reasons_objectsText(cables));
  }
}

}  // namespace reportparts
