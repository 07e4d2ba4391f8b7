/*
 * Builds the station, cable and house-connection rows of a TNetReport. rows_addStations gives each
 * valid station element a report index. CableRows appends every cable's points and station
 * references to arrays that all cables share, and keeps only each cable's offset and count into
 * them. rows_addHouses runs twice over the house layer: first it fills the LEG values and outcomes
 * and collects the net pieces of incomplete houses, then it adds the reasons, findings and
 * per-station house counts. Because it increments report.stations by the indexes SupplyStations
 * gives, the stations' rows must already be in the report.
 */
#include "app/ReportRows.h"

#include "app/ExportDefinition.h"
#include "app/ExportRun.h"
#include "app/LegFile.h"
#include "app/ReportReasons.h"
#include "base/Utf8.h"
#include "report/LegLine.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <utility>

namespace reportparts {

namespace {

/// Builds the cables' rows into a report, one cable after the other.
class CableRows {
 public:
  // Keeps references only: the report and the supply stations must outlive the rows.
  CableRows(TNetReport& report, const SupplyStations& supply) : report_(report), supply_(supply) {}

  /// Stations and substations of the transformers that reached a cable, in trace order,
  /// after those `substations` holds; `supply` the report station of the last one's.
  void viaTransformers(std::span<const int> transformers, std::vector<int>& stations,
                       std::vector<int>& substations, int& supply) const {
    // Each station and each substation is added once, in the order first reached. For example,
    // transformers 7 and 9 of station 3 give stations [3]. Substations the caller already placed
    // in the vector stay ahead of these.
    for (const int t : transformers) {
      const int station = supply_.stationOf(t);
      if (station >= 0 && std::find(stations.begin(), stations.end(), station) == stations.end())
        stations.push_back(station);
      for (const int s : supply_.substationsOfTransformer.of(t)) {
        if (std::find(substations.begin(), substations.end(), s) == substations.end())
          substations.push_back(s);
      }
    }
    // Without transformers, `supply` keeps the caller's value, which is -1 in the callers shown.
    if (!transformers.empty())
      supply = supply_.reportStation(supply_.stationOf(transformers.back()));
  }

  void add(int table, int objectId, TVoltageLevel voltage, const std::vector<TReportPoint>& points,
           const std::vector<int>& stations, const std::vector<int>& substations, int supply) {
    TReportCable cable;
    cable.table = table;
    cable.objectId = objectId;
    cable.voltage = voltage;
    // The offset is the number of points stored before this cable. If 40 points are stored and
    // this cable has 3, firstPoint is 40 and the cable's points are 40 to 42.
    cable.firstPoint = report_.cablePoints.size();
    cable.pointCount = static_cast<std::uint32_t>(points.size());
    report_.cablePoints.insert(report_.cablePoints.end(), points.begin(), points.end());
    // Station and substation references share cableStationRefs, with a cable's substations
    // directly after its stations. Each count is only the references that addRefs actually kept.
    cable.firstStation = report_.cableStationRefs.size();
    cable.stationCount = addRefs(stations);
    cable.firstSubstation = report_.cableStationRefs.size();
    cable.substationCount = addRefs(substations);
    cable.supplyStation = supply;
    report_.cables.push_back(cable);
  }

 private:
  // Maps station elements to report indexes and skips those without a report row, so the count can
  // be smaller than the vector.
  std::uint32_t addRefs(const std::vector<int>& stationElements) {
    std::uint32_t count = 0;
    for (const int s : stationElements) {
      const int r = supply_.reportStation(s);
      if (r < 0) continue;
      report_.cableStationRefs.push_back(static_cast<std::uint32_t>(r));
      ++count;
    }
    return count;
  }

  TNetReport& report_;
  const SupplyStations& supply_;
};

/// The voltage of a cable link by its "spannung": 2 medium, 3 low.
TVoltageLevel linkVoltage(const std::string& spannung) {
  // Any other value, including an empty one, gives Unknown.
  return spannung == "2"   ? TVoltageLevel::Medium
         : spannung == "3" ? TVoltageLevel::Low
                           : TVoltageLevel::Unknown;
}

/// The cables of one low-voltage layer; `mediumReach` (cable links only) adds the
/// substations whose traces reached a link and its voltage from its "spannung".
void addLowVoltageLayer(CableRows& rows, const TGeoSet& geoSet, const CableRowsInput& input,
                        const char* table, const ElementPairs& reach,
                        const ElementPairs* mediumReach) {
  // A table missing from the set adds no rows.
  const int layer = geoData_getLayerIndex(geoSet, table, false);
  if (layer < 0) return;
  const int tableIndex = input.tables.indexOf(table);
  const Groups transformersOf(reach);
  // Plain cables get an empty Groups, so their substations come from their transformers alone.
  const Groups substationsOf = mediumReach ? Groups(*mediumReach) : Groups();
  std::vector<int> stations;
  std::vector<int> substations;
  std::vector<TReportPoint> points;
  // The column index is read only for cable links; for cables it stays -1 and is never used.
  const int voltageColumn =
      mediumReach != nullptr ? geoData_getColumnIndex(geoSet, layer, "spannung") : -1;
  // Invalid elements get no row, so a layer can give fewer rows than its elementCount.
  for (int c = 0; c < geoSet.aLayers[at(layer)].elementCount; ++c) {
    if (!geoData_isElemValid(geoSet, layer, c)) continue;
    // The buffers are reused from cable to cable. Substations start with those the medium-voltage
    // traces reached directly, and the transformers' substations are appended after them.
    stations.clear();
    const std::span<const int> direct = substationsOf.of(c);
    substations.assign(direct.begin(), direct.end());
    int supply = -1;
    rows.viaTransformers(transformersOf.of(c), stations, substations, supply);
    const TVoltageLevel voltage =
        mediumReach != nullptr
            ? linkVoltage(geoData_getRowValue(elementAt(geoSet, layer, c), voltageColumn))
            : TVoltageLevel::Low;
    points.clear();
    appendPointsOf(geoSet, layer, c, points);
    rows.add(tableIndex, elementAt(geoSet, layer, c).objectId, voltage, points, stations,
             substations, supply);
  }
}

/// The outcome of a house connection from its LEG values: the first network column that
/// is empty.
THouseOutcome outcomeOf(const TReportHouse& house, bool isDeleted) {
  // The checks go in column order, and the first empty column decides. A house with both station
  // and substation empty is NoTransformerStation.
  if (isDeleted) return THouseOutcome::Deleted;
  if (house.connectionPoint.empty()) return THouseOutcome::NoConnectionPoint;
  if (house.station.empty()) return THouseOutcome::NoTransformerStation;
  if (house.substation.empty()) return THouseOutcome::NoSubstation;
  return THouseOutcome::Complete;
}

/// The report station that supplies a house connection: the station of the last
/// transformer that reached it (-1 for none or when it is deleted).
int supplyStationOf(const TElement& house, std::span<const int> transformers,
                    const SupplyStations& supply) {
  if (house.isDeleted || transformers.empty()) return -1;
  return supply.reportStation(supply.stationOf(transformers.back()));
}

}  // namespace

// With no station layer, `reportStationOf` is left as the caller passed it.
void rows_addStations(TNetReport& report, std::vector<int>& reportStationOf, const TGeoSet& geoSet,
                      int stationLayer) {
  if (stationLayer < 0) return;
  const TExportSettings& settings = legExport_settings();
  const TLayer& layer = geoSet.aLayers[at(stationLayer)];
  // Invalid elements keep -1 and get no report row.
  reportStationOf.assign(at(layer.elementCount), -1);
  for (int s = 0; s < layer.elementCount; ++s) {
    if (!geoData_isElemValid(geoSet, stationLayer, s)) continue;
    TReportStation station;
    station.objectId = elementAt(geoSet, stationLayer, s).objectId;
    const auto value = [&](const char* column) {
      return geoData_getElemValue(geoSet, stationLayer, s, column);
    };
    std::string name;
    // A station whose "art" is in the substation list is a substation, whatever its "station_typ".
    // Other stations stay at the default kind of TReportStation unless their "station_typ" makes
    // them a cabinet or "2".
    if (legExport_isInFilterList(value("art"), settings.substation)) {
      station.kind = TStationKind::Substation;
      name = legExport_evalSetting(stationLayer, s, settings.substationname);
    } else {
      if (legExport_isInFilterList(value("station_typ"), settings.cabine)) {
        station.kind = TStationKind::Cabinet;
      } else if (value("station_typ") == "2") {
        station.kind = TStationKind::StationWithoutSchema;
      }
      name = legExport_evalSetting(stationLayer, s, settings.trafostationname);
    }
    // Names go to GIS programs, terminals and the map as they are: never invalid UTF-8 or
    // escape sequences.
    station.name = utf8_printable(name.empty() ? "Oid=" + value("objectid") : name);
    station.hasPosition = firstPointOf(geoSet, stationLayer, s, station.position);
    // The index is the report size before the push, so it points at this station's row.
    reportStationOf[at(s)] = static_cast<int>(report.stations.size());
    report.stations.push_back(std::move(station));
  }
}

CableCounts rows_cableCounts(const TGeoSet& geoSet, std::span<const SavedCable> mediumVoltage) {
  // Counts every element of the cable layers, valid or not, so the counts can exceed the rows
  // rows_addCables makes.
  CableCounts counts{mediumVoltage.size(), 0};
  for (const SavedCable& cable : mediumVoltage) counts.points += cable.points.size();
  for (const char* table : {kCableTable, kLinkTable}) {
    const int layer = geoData_getLayerIndex(geoSet, table, false);
    if (layer < 0) continue;
    counts.cables += at(geoSet.aLayers[at(layer)].elementCount);
    counts.points += geoSet.aLayers[at(layer)].aPoints.size();
  }
  return counts;
}

TNetReport rows_cablesAhead(CableCounts counts) {
  TNetReport report;
  // Resized and cleared: the memory stays, touched once.
  report.cables.resize(counts.cables);
  report.cables.clear();
  report.cablePoints.resize(counts.points);
  report.cablePoints.clear();
  // Room for two references per cable.
  report.cableStationRefs.resize(counts.cables * 2);
  report.cableStationRefs.clear();
  return report;
}

void rows_addCables(TNetReport& report, const TGeoSet& geoSet, const CableRowsInput& input) {
  const CableCounts counts = rows_cableCounts(geoSet, input.mediumVoltageCables);
  // These are the same sizes rows_cablesAhead reserves, so a report it made needs no new memory
  // here.
  report.cables.reserve(counts.cables);
  report.cablePoints.reserve(counts.points);
  report.cableStationRefs.reserve(counts.cables * 2);
  CableRows rows(report, input.supply);
  // Medium-voltage cables come first, with no stations, supply station -1 and their saved
  // substations. The cable layer follows, then the link layer.
  for (const SavedCable& cable : input.mediumVoltageCables)
    rows.add(cable.table, cable.objectId, cable.voltage, cable.points, {}, cable.substations, -1);
  addLowVoltageLayer(rows, geoSet, input, kCableTable, input.lvCables, nullptr);
  addLowVoltageLayer(rows, geoSet, input, kLinkTable, input.lvLinks, &input.mvLinks);
}

void rows_addHouses(TNetReport& report, const ReportFacts& facts,
                    std::span<const SavedLoose* const> looseEnds, const TStringList* legLines) {
  const int houses = facts.layers.houses;
  // A missing house layer leaves the report unchanged.
  if (houses < 0) return;
  const TGeoSet& geoSet = facts.geoSet;
  const Groups transformersOf(facts.reach.lvHouses);
  const int count = geoSet.aLayers[at(houses)].elementCount;
  // The run's LEG lines hold the values of the house connections not deleted, in their
  // order, when they are lines of this layer (one after the header for each).
  const bool linesFit = [&] {
    if (legLines == nullptr || &geoSet != &mainGeoSet ||
        houses != geoData_getLayerIndex(geoSet, "ele_hausanschluss", false))
      return false;
    std::size_t lines = 1;
    for (int h = 0; h < count; ++h) lines += elementAt(geoSet, houses, h).isDeleted ? 0 : 1;
    return legLines->size() == lines;
  }();
  // Starts at 1 to skip the header line.
  std::size_t line = 1;
  std::set<int> unexplainedPieces;
  // Rows made ahead (rows_defaultHouses) are taken as they are.
  if (report.houses.size() != at(count)) report.houses.resize(at(count));
  TLegValues values;
  for (int h = 0; h < count; ++h) {
    TReportHouse& house = report.houses[at(h)];
    const TElement& element = elementAt(geoSet, houses, h);
    house.objectId = element.objectId;
    house.hasPosition = firstPointOf(geoSet, houses, h, house.position);
    // A line splits back into the values the LEG file wrote (repaired already); a line
    // whose values hold ";" is read again.
    if (!linesFit || element.isDeleted || !legLine_split((*legLines)[line], values)) {
      values = legExport_legValues(houses, h);
      legLine_repairUtf8(values);
    }
    // The line index advances even when the line's values were read afresh, so later houses stay
    // matched to their own lines.
    if (linesFit && !element.isDeleted) ++line;
    legLine_keep(std::move(values), house);
    house.outcome = outcomeOf(house, element.isDeleted);
    // Deleted houses get no transformers and keep the default supply station.
    if (!element.isDeleted) {
      const std::span<const int> reached = transformersOf.of(h);
      for (const int t : reached)
        house.transformerIds.push_back(elementAt(geoSet, facts.layers.transformers, t).objectId);
      house.supplyStation = supplyStationOf(element, reached, facts.supply);
      // Only incomplete houses are collected, and only when a low-voltage topology exists. All
      // their pieces are explained together before the second pass.
      if (house.outcome != THouseOutcome::Complete && facts.lv.topology)
        unexplainedPieces.insert(facts.lv.topology->pieceOf(houses, h));
    }
  }
  const std::map<int, PieceFacts> pieces = reasons_factsOfPieces(unexplainedPieces, facts);
  const PlaceFinder places(report);
  const LooseEndFinder looseEndFinder(looseEnds);
  std::vector<int> unsupplied;
  StationsOfHouses stationsOfHouses;
  // The second pass needs every house's outcome and every piece's facts, which the first pass
  // completed.
  for (int h = 0; h < count; ++h) {
    TReportHouse& house = report.houses[at(h)];
    const std::span<const int> reached = transformersOf.of(h);
    // Deleted houses get their reason too, but take no part in the counts and findings.
    reasons_explainHouse(house, h, reached, pieces, facts, places, looseEndFinder);
    if (house.outcome == THouseOutcome::Deleted) continue;
    reasons_noteStations(stationsOfHouses, h, reached, facts);
    if (reached.empty()) unsupplied.push_back(h);
    // A house is counted at the station of its last transformer, and again at each substation of
    // that transformer that has a report row.
    if (house.supplyStation >= 0) ++report.stations[at(house.supplyStation)].houses;
    if (!reached.empty()) {
      for (const int s : facts.supply.substationsOfTransformer.of(reached.back())) {
        const int r = facts.supply.reportStation(s);
        if (r >= 0) ++report.stations[at(r)].houses;
      }
    }
  }
  reasons_addUnsuppliedPieces(report, unsupplied, facts);
  reasons_addMultipleStations(report, stationsOfHouses, facts);
  // Cabinets and stations without detail schema count the house connections whose net
  // connection point they are.
  const std::set<std::pair<int, int>> namedStations(facts.reach.connectionStations.begin(),
                                                    facts.reach.connectionStations.end());
  for (const auto& [h, s] : namedStations) {
    const int r = facts.supply.reportStation(s);
    if (r < 0) continue;
    const TStationKind kind = report.stations[at(r)].kind;
    if (kind == TStationKind::Cabinet || kind == TStationKind::StationWithoutSchema)
      ++report.stations[at(r)].houses;
  }
}

// Only houses with a position are kept, so a row's index need not match its element index. A
// deleted house with a position is kept with supply station -1.
std::vector<TAreaHouse> rows_areaHouses(const TGeoSet& geoSet, int houseLayer,
                                        const ElementPairs& transformersOfHouses,
                                        const SupplyStations& supply) {
  std::vector<TAreaHouse> houses;
  if (houseLayer < 0) return houses;
  const Groups transformersOf(transformersOfHouses);
  const int count = geoSet.aLayers[at(houseLayer)].elementCount;
  houses.reserve(at(count));
  for (int h = 0; h < count; ++h) {
    TAreaHouse house;
    if (!firstPointOf(geoSet, houseLayer, h, house.position)) continue;
    house.supplyStation =
        supplyStationOf(elementAt(geoSet, houseLayer, h), transformersOf.of(h), supply);
    houses.push_back(house);
  }
  return houses;
}

// rows_addHouses keeps these rows when their number matches the layer's elements.
std::vector<TReportHouse> rows_defaultHouses(std::size_t count) {
  return std::vector<TReportHouse>(count);
}

}  // namespace reportparts
