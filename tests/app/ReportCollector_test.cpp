// The report as the stages' traces and the nets' topology explain it: each house
// connection's outcome and reason kind, the findings, and what reached each house
// connection; in both trace modes.

#include "app/ReportCollector.h"

#include "AppTestSupport.h"
#include "app/LegFile.h"
#include "app/LowVoltageStage.h"
#include "app/ReportCauses.h"
#include "app/ReportRows.h"
#include "app/SubstationStage.h"
#include "nettopo/GeoNetTraceBatch.h"
#include "report/LegLine.h"
#include "report/ReportAreas.h"

#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>

namespace apptest {
namespace {

class ReportCollectorTest : public AppTest, public ::testing::WithParamInterface<bool> {
 public:
  void SetUp() override {
    startCase();
    geoNet_setTraceReferenceMode(GetParam());
  }
  void TearDown() override {
    legExport_setStageObserver(nullptr);
    AppTest::TearDown();
  }

  struct Layers {
    int station, cable, house, switches, transformer;
  };
  /// The layers of a net: stations, cables, house connections, switching points and
  /// transformers; with substation 1 "North" at (0, 0) and station 2 "Bahnhof" at (100,
  /// 100), whose detail schema "DA" is.
  Layers addNetLayers() {
    const Layers layers{addLayer("ele_station", 1, {"objectid", "name", "art", "dsns_ref"}),
                        addLayer("ele_kabel", 2, {"objectid"}),
                        addLayer("ele_hausanschluss", 1, {"objectid", "name"}),
                        addLayer("ele_ds_trennpunkt", 1, {"objectid", "schaltzustand"}),
                        addLayer("ele_ds_transformer", 1, {"objectid", "ds_ref"})};
    addElement(layers.station, 1, {{0, 0}}, {{"name", "North"}, {"art", "9"}});
    addElement(layers.station, 2, {{100, 100}}, {{"name", "Bahnhof"}, {"dsns_ref", "DA"}});
    return layers;
  }

  /// Both stages on the layers as they are, with a collector watching; its report.
  TNetReport traceWithReport() {
    TReportCollector collector(0.5, "", "", false);
    legExport_setStageObserver(&collector);
    legExport_traceSubstations();
    legExport_traceLowVoltage();
    legExport_setStageObserver(nullptr);
    std::string writeError;
    TNetReport report = collector.finish(writeError);
    EXPECT_EQ(writeError, "");
    return report;
  }

  /// The same with the LEG lines made after the stages handed to the report (the lines
  /// legExport_buildLegLines makes when `edit` is null, else what it makes of them).
  TNetReport traceWithReportAndLines(const std::function<void(TStringList&)>& edit = nullptr) {
    TReportCollector collector(0.5, "", "", false);
    legExport_setStageObserver(&collector);
    legExport_traceSubstations();
    legExport_traceLowVoltage();
    legExport_setStageObserver(nullptr);
    TStringList lines = legExport_buildLegLines();
    if (edit) edit(lines);
    TNetReport report = *collector.finishReport(nullptr, &lines);
    EXPECT_EQ(collector.waitForReportFile(), "");
    return report;
  }
};

/// The supply areas are made before the house connections' rows: they must be the areas of
/// the finished report's house connections and cables.
void expectAreasOfTheFinishedRows(const TNetReport& report) {
  const std::vector<TReportArea> expected = report_supplyAreas(report);
  ASSERT_EQ(report.areas.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(report.areas[i].station, expected[i].station) << i;
    EXPECT_EQ(report.areas[i].polygons, expected[i].polygons) << i;
  }
}

TEST_P(ReportCollectorTest, EveryHouseConnectionGetsItsOutcomeAndReasonKind) {
  const Layers layers = addNetLayers();
  const int station = layers.station, cable = layers.cable, house = layers.house;
  const int switches = layers.switches, transformer = layers.transformer;
  addElement(cable, 901, {{0, 0}, {10, 0}});
  addElement(transformer, 11, {{10, 0}}, {{"ds_ref", "DA"}});
  // Supplied: from the transformer through a cable.
  addElement(cable, 902, {{10, 0}, {20, 0}});
  addElement(house, 21, {{20, 0}});
  // 12 mm beside the end of that cable.
  addElement(house, 22, {{20, 0.012}});
  // Behind an open switching point.
  addElement(cable, 903, {{10, 0}, {10, 20}});
  addElement(switches, 31, {{10, 20}}, {{"schaltzustand", "2"}});
  addElement(cable, 904, {{10, 20}, {10, 40}});
  addElement(house, 23, {{10, 40}});
  // Touching nothing, and deleted.
  addElement(house, 24, {{500, 500}});
  addElement(house, 25, {{20, 0}});
  element(house, 4).isDeleted = true;
  // A transformer booked to no station, reached from no substation.
  addElement(transformer, 12, {{200, 0}}, {{"ds_ref", "NONE"}});
  addElement(cable, 905, {{200, 0}, {210, 0}});
  addElement(house, 26, {{210, 0}});
  // A station without detail schema on whose point a cable ends: the feed of house
  // connection 27 is cut there.
  addElement(station, 3, {{300, 300}}, {{"name", "Mühle"}});
  addElement(cable, 906, {{300, 300}, {310, 300}});
  addElement(house, 27, {{310, 300}});
  // A cable whose end meets a deleted cable: no dangling end, it meets that cable.
  addElement(cable, 907, {{210, 0}, {220, 0}});
  addElement(cable, 908, {{220, 0}, {230, 0}});
  element(cable, 7).isDeleted = true;
  // Cut off by a deleted cable that meets the supplied cable's end.
  addElement(cable, 909, {{20, 0}, {20, -20}});
  element(cable, 8).isDeleted = true;
  addElement(cable, 910, {{20, -20}, {20, -40}});
  addElement(house, 28, {{20, -40}});

  const TNetReport report = traceWithReport();

  std::map<int, std::string> outcomes;
  std::map<int, std::vector<int>> reached;
  for (const TReportHouse& h : report.houses) {
    outcomes[h.objectId] =
        std::string(report_outcomeName(h.outcome)) + "/" + report_reasonKindName(h.reasonKind);
    reached[h.objectId] = h.transformerIds;
    if (h.outcome != THouseOutcome::Complete) {
      EXPECT_NE(h.reason.find("ele_"), std::string::npos) << h.objectId << ": " << h.reason;
    }
  }
  const std::map<int, std::string> expected = {
      {21, "complete/"},
      {22, "no connection point/near_miss"},
      {23, "no connection point/open_switch"},
      {24, "no connection point/unconnected"},
      {25, "not exported because deleted/deleted"},
      {26, "no transformer station/transformer_without_station"},
      {27, "no connection point/station_without_schema"},
      {28, "no connection point/dead_end"},
  };
  EXPECT_EQ(outcomes, expected);
  EXPECT_EQ(reached[21], std::vector<int>{11});
  EXPECT_EQ(reached[26], std::vector<int>{12});
  EXPECT_TRUE(reached[23].empty());
  EXPECT_TRUE(reached[28].empty());

  std::multiset<std::string> findings;
  for (const TReportFinding& f : report.findings) {
    std::string line = report_findingKindName(f.kind);
    for (const TReportObject& o : f.objects) line += " " + report_objectText(o);
    findings.insert(line);
  }
  // One finding per cause: the house connections cut off by the near miss, the station
  // without detail schema and the deleted cable are in those findings; those behind the
  // open switching point and touching nothing have no other finding that says why.
  const std::multiset<std::string> expectedFindings = {
      "near_miss ele_kabel 902 ele_hausanschluss 21 ele_hausanschluss 22",
      "house_without_transformer ele_hausanschluss 23",
      "house_without_transformer ele_hausanschluss 24",
      "transformer_without_substation ele_ds_transformer 12",
      "transformer_without_station ele_ds_transformer 12",
      // The substation's cable on its point is normal modelling: it cuts no feed.
      "direct_connection ele_station 3 ele_kabel 906",
      "excluded_element ele_kabel 909",
  };
  EXPECT_EQ(findings, expectedFindings);
  std::map<std::string, int> cutOff;
  for (const TReportFinding& f : report.findings) {
    if (f.kind == TFindingKind::NearMiss || f.kind == TFindingKind::DirectConnection ||
        f.kind == TFindingKind::ExcludedElement)
      cutOff[report_objectText(f.objects.front())] = f.housesCutOff;
  }
  const std::map<std::string, int> expectedCutOff = {
      {"ele_kabel 902", 1}, {"ele_station 3", 1}, {"ele_kabel 909", 1}};
  EXPECT_EQ(cutOff, expectedCutOff);
  // Each of them cuts a house connection off: an error.
  for (const TReportFinding& f : report.findings) {
    if (f.kind == TFindingKind::NearMiss || f.kind == TFindingKind::DirectConnection) {
      EXPECT_EQ(f.severity, TFindingSeverity::Error) << report_objectText(f.objects.front());
    }
  }

  // The station of the transformer supplies house connection 21; its supply area holds
  // the cable that reached it.
  int bahnhof = -1;
  for (std::size_t s = 0; s < report.stations.size(); ++s) {
    if (report.stations[s].objectId == 2) bahnhof = static_cast<int>(s);
  }
  ASSERT_GE(bahnhof, 0);
  EXPECT_EQ(report.stations[static_cast<std::size_t>(bahnhof)].houses, 1);
  EXPECT_EQ(report.stations[static_cast<std::size_t>(bahnhof)].kind,
            TStationKind::TransformerStation);
  int supplied = 0;
  for (const TReportCable& c : report.cables) supplied += c.supplyStation == bahnhof ? 1 : 0;
  EXPECT_EQ(supplied, 3);  // 902, 903 and, through the transformer's point, 901
  EXPECT_FALSE(report.areas.empty());
  expectAreasOfTheFinishedRows(report);
}

// A piece behind a piece that has a cause of its own (bounded by an open switching point,
// fed from a station point without detail schema, its transformer deleted) is cut off by
// the left-out element between the two; the piece in front keeps its own cause.
TEST_P(ReportCollectorTest, PiecesBehindAPieceWithACauseOfItsOwnNameTheElementBetween) {
  const Layers layers = addNetLayers();
  const int station = layers.station, cable = layers.cable, house = layers.house;
  const int switches = layers.switches, transformer = layers.transformer;
  struct Front {
    const char* what;
    int x;              // where the piece in front starts
    const char* cause;  // the cause of the house connection in front
  };
  const Front fronts[] = {{"open switching point", 1000, "ele_ds_trennpunkt 41"},
                          {"station without detail schema", 2000, "ele_station 3"},
                          {"deleted transformer", 3000, "ele_ds_transformer 13"}};
  addElement(switches, 41, {{1000, 0}}, {{"schaltzustand", "2"}});
  addElement(station, 3, {{2000, 0}}, {{"name", "Mühle"}});
  addElement(transformer, 13, {{3000, 0}}, {{"ds_ref", "DA"}});
  element(transformer, 0).isDeleted = true;
  int cableIndex = 0;
  for (const Front& front : fronts) {
    const double x = front.x;
    const int id = front.x;
    // The piece in front: a cable from the switching point, station or transformer to a
    // house connection; then a deleted cable, and behind it a cable to a house connection.
    addElement(cable, id + 1, {{x, 0}, {x + 10, 0}});
    addElement(house, id + 50, {{x + 10, 0}});
    addElement(cable, id + 2, {{x + 10, 0}, {x + 20, 0}});
    element(cable, cableIndex + 1).isDeleted = true;
    addElement(cable, id + 3, {{x + 20, 0}, {x + 30, 0}});
    addElement(house, id + 51, {{x + 30, 0}});
    cableIndex += 3;
  }

  const TNetReport report = traceWithReport();

  std::map<int, std::string> causes;
  for (const TReportHouse& h : report.houses) {
    causes[h.objectId] = h.causeTable.empty() ? "" : report_objectText({h.causeTable, h.causeId});
  }
  for (const Front& front : fronts) {
    EXPECT_EQ(causes[front.x + 50], front.cause) << front.what;
    EXPECT_EQ(causes[front.x + 51], "ele_kabel " + std::to_string(front.x + 2)) << front.what;
  }
}

// A house connection at whose point no cable ends names the nearest cable end that meets
// nothing within 10 m, and the gap; that end's dangling_end finding names the house
// connection too. Farther away, nothing is named.
TEST_P(ReportCollectorTest, AHouseConnectionWithoutCableNamesTheNearestLooseEndAndTheGap) {
  const Layers layers = addNetLayers();
  const int cable = layers.cable, house = layers.house;
  struct Case {
    const char* what;
    int house;
    const char* reason;  // up to the place
    const char* cause;
  };
  const Case cases[] = {
      {"1.5 m beside the last point of a cable", 60,
       "ele_hausanschluss 60 touches no element of the low-voltage net: no cable ends at its "
       "point; the nearest loose cable end, the last point of ele_kabel 950, lies 1.50 m away",
       "ele_kabel 950"},
      {"0.8 m and 2.2 m from two loose ends", 62,
       "ele_hausanschluss 62 touches no element of the low-voltage net: no cable ends at its "
       "point; the nearest loose cable end, the first point of ele_kabel 953, lies 800 mm away",
       "ele_kabel 953"},
      {"11 m from the nearest loose end", 61,
       "ele_hausanschluss 61 touches no element of the low-voltage net: no cable ends at its "
       "point",
       ""},
  };
  addElement(cable, 950, {{1000, 0}, {1010, 0}});
  addElement(house, 60, {{1011.5, 0}});
  addElement(cable, 951, {{1980, 0}, {1989, 0}});
  addElement(house, 61, {{2000, 0}});
  addElement(cable, 952, {{2990, 0}, {3000, 3}});
  addElement(cable, 953, {{3000, 0}, {3010, 0}});
  addElement(house, 62, {{3000, 0.8}});

  const TNetReport report = traceWithReport();

  std::map<int, const TReportHouse*> houses;
  for (const TReportHouse& h : report.houses) houses[h.objectId] = &h;
  for (const Case& c : cases) {
    ASSERT_TRUE(houses.contains(c.house)) << c.what;
    const TReportHouse& h = *houses[c.house];
    EXPECT_EQ(h.reasonKind, TReasonKind::Unconnected) << c.what;
    EXPECT_EQ(h.reason.substr(0, h.reason.find("; place: ")), c.reason) << c.what;
    EXPECT_EQ(h.causeTable.empty() ? "" : report_objectText({h.causeTable, h.causeId}), c.cause)
        << c.what;
  }
  // The loose ends' findings: those nearest a house connection name it and the gap.
  std::map<std::string, std::string> danglingEnds;
  for (const TReportFinding& f : report.findings) {
    if (f.kind != TFindingKind::DanglingEnd) continue;
    std::string objects;
    for (const TReportObject& o : f.objects) objects += report_objectText(o) + ";";
    danglingEnds[objects + " " + f.message] =
        std::isnan(f.distance) ? "" : std::to_string(std::lround(f.distance * 1000)) + " mm";
  }
  const std::map<std::string, std::string> expected = {
      {"ele_kabel 950; ele_kabel 950: its first point meets nothing", ""},
      {"ele_kabel 950;ele_hausanschluss 60; ele_kabel 950: its last point meets nothing; "
       "ele_hausanschluss 60, at whose point no cable ends, lies 1.50 m away",
       "1500 mm"},
      {"ele_kabel 951; ele_kabel 951: its first point meets nothing", ""},
      {"ele_kabel 951; ele_kabel 951: its last point meets nothing", ""},
      {"ele_kabel 952; ele_kabel 952: its first point meets nothing", ""},
      {"ele_kabel 952; ele_kabel 952: its last point meets nothing", ""},
      {"ele_kabel 953;ele_hausanschluss 62; ele_kabel 953: its first point meets nothing; "
       "ele_hausanschluss 62, at whose point no cable ends, lies 800 mm away",
       "800 mm"},
      {"ele_kabel 953; ele_kabel 953: its last point meets nothing", ""},
  };
  EXPECT_EQ(danglingEnds, expected);
}

// The report keeps the LEG values of the run's lines when it is given them, and reads
// again those of a line that cannot tell its values apart (a value holds ";"); deleted
// house connections have no line.
TEST_P(ReportCollectorTest, TheHouseConnectionsKeepTheValuesOfTheRunsLegLines) {
  const Layers layers = addNetLayers();
  addElement(layers.cable, 901, {{0, 0}, {10, 0}});
  addElement(layers.transformer, 11, {{10, 0}}, {{"ds_ref", "DA"}});
  addElement(layers.cable, 902, {{10, 0}, {20, 0}});
  struct House {
    int objectId;
    const char* name;
    bool isDeleted;
  };
  const House houses[] = {{21, "Seeweg", false},     {22, "See;weg", false}, {23, "Feldweg", true},
                          {24, "Zu\xFCrich", false}, {25, "", false},        {26, "a;b;c", false}};
  for (const House& h : houses) {
    const int e = addElement(layers.house, h.objectId, {{20, 0}}, {{"name", h.name}});
    element(layers.house, e).isDeleted = h.isDeleted;
  }
  const TNetReport read = traceWithReport();
  SetUp();
  const Layers again = addNetLayers();
  addElement(again.cable, 901, {{0, 0}, {10, 0}});
  addElement(again.transformer, 11, {{10, 0}}, {{"ds_ref", "DA"}});
  addElement(again.cable, 902, {{10, 0}, {20, 0}});
  for (const House& h : houses) {
    const int e = addElement(again.house, h.objectId, {{20, 0}}, {{"name", h.name}});
    element(again.house, e).isDeleted = h.isDeleted;
  }
  const TNetReport given = traceWithReportAndLines();
  ASSERT_EQ(given.houses.size(), read.houses.size());
  for (std::size_t i = 0; i < read.houses.size(); ++i) {
    SCOPED_TRACE(read.houses[i].objectId);
    EXPECT_EQ(legLine_ofHouse(given.houses[i]), legLine_ofHouse(read.houses[i]));
    EXPECT_EQ(given.houses[i].street, read.houses[i].street);
    EXPECT_EQ(given.houses[i].station, read.houses[i].station);
  }
  EXPECT_EQ(read.houses[1].street, "See;weg");
  EXPECT_EQ(read.houses[2].street, "Feldweg") << "a deleted one keeps its address";
  // The values come from the lines: a line changed shows in the report, one whose
  // values cannot be told apart does not.
  SetUp();
  const Layers third = addNetLayers();
  for (const House& h : houses) {
    const int e = addElement(third.house, h.objectId, {{20, 0}}, {{"name", h.name}});
    element(third.house, e).isDeleted = h.isDeleted;
  }
  const TNetReport edited = traceWithReportAndLines([](TStringList& lines) {
    ASSERT_EQ(lines.size(), 6u);  // the header and five lines, none of the deleted one
    lines[1] = "Given;1;2;3;4;5;6;7;8;";
    lines[2] = "Given;2;;;;;;;;;;";
    // The line of the first house connection after the deleted one.
    lines[3] = "Third;3;;;;;;;9;";
    lines[5] = "Fifth;5;;;;;;;;";
  });
  EXPECT_EQ(edited.houses[0].street, "Given");
  EXPECT_EQ(edited.houses[0].xCode, "8");
  EXPECT_EQ(edited.houses[1].street, "See;weg");
  EXPECT_EQ(edited.houses[2].street, "Feldweg");
  EXPECT_EQ(edited.houses[3].street, "Third");
  EXPECT_EQ(edited.houses[3].xCode, "9");
  EXPECT_EQ(edited.houses[4].street, "");
  EXPECT_EQ(edited.houses[5].street, "Fifth");
}

INSTANTIATE_TEST_SUITE_P(Modes, ReportCollectorTest, ::testing::Values(false, true));

class ReportAreaHousesTest : public AppTest {};

// What the supply areas take of each house connection, made from the transformer pass's
// reach before the rows: a row's position and supply station, for the rows with a position.
TEST_F(ReportAreaHousesTest, PositionAndSupplyStationAsTheRowsHaveThem) {
  const int houses = addLayer("ele_hausanschluss", 1, {"objectid"});
  struct Case {
    const char* what;
    std::vector<XY> points;
    bool deleted;
    std::vector<int> transformers;  ///< that reached it, in trace order
    bool kept;
    int station;  ///< report station
  };
  const std::vector<Case> cases = {
      {"reached from a transformer of the first station", {{10, 20}}, false, {0}, true, 0},
      {"reached from both stations' transformers: the last one's",
       {{11, 20}},
       false,
       {0, 1},
       true,
       1},
      {"reached in the other order", {{12, 20}, {13, 20}}, false, {1, 0}, true, 0},
      {"reached from a transformer of no station", {{14, 20}}, false, {2}, true, -1},
      {"reached from a transformer the stations do not list", {{15, 20}}, false, {7}, true, -1},
      {"station element without report station", {{16, 20}}, false, {3}, true, -1},
      {"reached from no transformer", {{17, 20}}, false, {}, true, -1},
      {"deleted", {{18, 20}}, true, {0}, true, -1},
      {"without points", {}, false, {0}, false, -1},
      {"at no usable position", {{2e9, 20}}, false, {0}, false, -1},
  };
  reportparts::ElementPairs reach;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const int h = addElement(houses, 100 + static_cast<int>(i), cases[i].points);
    element(houses, h).isDeleted = cases[i].deleted;
    for (const int t : cases[i].transformers) reach.emplace_back(h, t);
  }
  reportparts::SupplyStations supply;
  supply.stationOfTransformer = {0, 1, -1, 2};  // station elements of the transformers
  supply.reportStationOf = {0, 1, -1};          // report stations of the station elements

  const std::vector<TAreaHouse> got =
      reportparts::rows_areaHouses(mainGeoSet, houses, reach, supply);
  std::size_t next = 0;
  for (const Case& c : cases) {
    if (!c.kept) continue;
    ASSERT_LT(next, got.size()) << c.what;
    EXPECT_EQ(got[next].position.x, c.points.front().first) << c.what;
    EXPECT_EQ(got[next].position.y, c.points.front().second) << c.what;
    EXPECT_EQ(got[next].supplyStation, c.station) << c.what;
    ++next;
  }
  EXPECT_EQ(next, got.size());
  // No house layer: none.
  EXPECT_TRUE(reportparts::rows_areaHouses(mainGeoSet, -1, reach, supply).empty());
}

// The cables' rows made into memory made ahead are the rows made into a fresh report; with
// room enough they take no other memory, with too little they grow.
TEST_F(ReportAreaHousesTest, CableRowsMadeAheadAreTheRowsMadeAfresh) {
  const int cables = addLayer("ele_kabel", 2, {"objectid"});
  const int links = addLayer("ele_ds_kabelverbindung", 2, {"objectid", "spannung"});
  addElement(cables, 901, {{0, 0}, {10, 0}});
  addElement(cables, 902, {{10, 0}, {20, 0}, {20, 5}});
  addElement(cables, 903, {{20, 5}, {30, 5}});
  element(cables, 2).isDeleted = true;
  addElement(links, 951, {{5, 5}, {6, 6}}, {{"spannung", "3"}});
  reportparts::CableRowsInput input;
  reportparts::SavedCable& medium = input.mediumVoltageCables.emplace_back();
  medium.table = 0;
  medium.objectId = 801;
  medium.voltage = TVoltageLevel::Medium;
  medium.points = {{1, 1}, {2, 2}};
  medium.substations = {0};
  input.lvCables = {{0, 0}, {1, 0}, {1, 1}};
  input.lvLinks = {{0, 1}};
  input.mvLinks = {{0, 0}};
  input.supply.stationOfTransformer = {0, 1};
  input.supply.reportStationOf = {0, 1};
  input.supply.substationsOfTransformer = reportparts::Groups(reportparts::ElementPairs{{0, 0}});
  input.tables.add("ele_kabel");
  input.tables.add("ele_ds_kabelverbindung");

  TNetReport fresh;
  reportparts::rows_addCables(fresh, mainGeoSet, input);
  const reportparts::CableCounts counts =
      reportparts::rows_cableCounts(mainGeoSet, input.mediumVoltageCables);
  EXPECT_EQ(counts.cables, 5u);  // the saved one, three cables (one deleted), one link
  // The saved points and the layers' point arrays (which may hold room beyond the points).
  EXPECT_GE(counts.points, 2u + 7u + 2u);
  ASSERT_EQ(fresh.cables.size(), 4u);
  ASSERT_FALSE(fresh.cableStationRefs.empty());
  const reportparts::CableCounts tooFew[] = {counts, {1, 1}, {0, 0}};
  for (const reportparts::CableCounts& room : tooFew) {
    SCOPED_TRACE(std::to_string(room.cables) + " cables, " + std::to_string(room.points));
    TNetReport ahead = reportparts::rows_cablesAhead(room);
    EXPECT_TRUE(ahead.cables.empty() && ahead.cablePoints.empty() &&
                ahead.cableStationRefs.empty());
    EXPECT_GE(ahead.cables.capacity(), room.cables);
    EXPECT_GE(ahead.cablePoints.capacity(), room.points);
    const TReportCable* cablesBefore = ahead.cables.data();
    const TReportPoint* pointsBefore = ahead.cablePoints.data();
    reportparts::rows_addCables(ahead, mainGeoSet, input);
    if (room.cables == counts.cables) {
      EXPECT_EQ(ahead.cables.data(), cablesBefore);
      EXPECT_EQ(ahead.cablePoints.data(), pointsBefore);
    }
    ASSERT_EQ(ahead.cables.size(), fresh.cables.size());
    for (std::size_t c = 0; c < fresh.cables.size(); ++c) {
      const TReportCable& a = ahead.cables[c];
      const TReportCable& f = fresh.cables[c];
      EXPECT_EQ(std::tie(a.table, a.objectId, a.voltage, a.firstPoint, a.pointCount, a.firstStation,
                         a.stationCount, a.firstSubstation, a.substationCount, a.supplyStation),
                std::tie(f.table, f.objectId, f.voltage, f.firstPoint, f.pointCount, f.firstStation,
                         f.stationCount, f.firstSubstation, f.substationCount, f.supplyStation))
          << c;
    }
    EXPECT_EQ(ahead.cablePoints, fresh.cablePoints);
    EXPECT_EQ(ahead.cableStationRefs, fresh.cableStationRefs);
  }
}

// LEG lines without a value: an error; one that cuts none stays a warning. The other
// kinds keep their kind's severity whatever they cut off.
TEST(ReportSeverity, ByKindAndWhetherTheFindingCutsHouseConnectionsOff) {
  struct Case {
    TFindingKind kind;
    int housesCutOff;
    TFindingSeverity severity;
  };
  const Case cases[] = {
      {TFindingKind::NearMiss, 0, TFindingSeverity::Warning},
      {TFindingKind::NearMiss, 3, TFindingSeverity::Error},
      {TFindingKind::DirectConnection, 0, TFindingSeverity::Warning},
      {TFindingKind::DirectConnection, 1, TFindingSeverity::Error},
      {TFindingKind::ExcludedElement, 2, TFindingSeverity::Error},
      {TFindingKind::HouseWithoutTransformer, 0, TFindingSeverity::Error},
      {TFindingKind::MultipleStations, 4, TFindingSeverity::Warning},
      {TFindingKind::DanglingEnd, 0, TFindingSeverity::Info},
      {TFindingKind::InvalidCoordinates, 0, TFindingSeverity::Warning},
  };
  for (const Case& c : cases) {
    TReportFinding finding;
    finding.kind = c.kind;
    finding.housesCutOff = c.housesCutOff;
    EXPECT_EQ(reportparts::causes_severityOf(finding), c.severity)
        << report_findingKindName(c.kind) << ", " << c.housesCutOff << " cut off";
  }
}

}  // namespace
}  // namespace apptest
