#include "app/LowVoltageStage.h"
#include "app/SubstationStage.h"

#include "AppTestSupport.h"
#include "app/ReportCollector.h"
#include "app/StageCommon.h"
#include "base/Format.h"
#include "nettopo/GeoNetTraceBatch.h"

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace apptest {
namespace {

/// The layers of the medium- or low-voltage net in mainGeoSet.
struct NetLayers {
  int station = -1;
  int kabel = -1;
  int muffe = -1;
  int hausanschluss = -1;
  int kabelverbindung = -1;
  int verbinder = -1;
  int trennpunkt = -1;
  int klemme = -1;
  int transformer = -1;
};

/// Every stage test runs twice: as the program traces (each pass builds its net once)
/// and in the trace reference mode (the literal trace of every start element).
class StagesTest : public AppTest, public ::testing::WithParamInterface<bool> {
 public:
  void SetUp() override { startCase(); }

  /// A fresh export state in the mode of the test.
  void startCase() {
    AppTest::startCase();
    geoNet_setTraceReferenceMode(GetParam());
  }

  NetLayers addNetLayers() {
    NetLayers l;
    l.station = addLayer("ele_station", 1,
                         {"objectid", "globalid", "name", "nummer", "art", "station_typ",
                          "dsms_ref", "dsns_ref", "bezeichnung"});
    l.kabel = addLayer("ele_kabel", 2, {"objectid"});
    l.muffe = addLayer("ele_muffe", 1, {"objectid", "typ"});
    l.hausanschluss = addLayer("ele_hausanschluss", 1, {"objectid", "name"});
    l.kabelverbindung = addLayer("ele_ds_kabelverbindung", 2, {"objectid", "ds_ref"});
    l.verbinder = addLayer("ele_ds_verbinder", 1, {"objectid"});
    l.trennpunkt = addLayer("ele_ds_trennpunkt", 1, {"objectid", "schaltzustand"});
    l.klemme = addLayer("ele_ds_klemme", 1, {"objectid", "ds_ref", "station_ref"});
    l.transformer = addLayer("ele_ds_transformer", 1, {"objectid", "ds_ref", "_uw_name"});
    return l;
  }

  int cable(const NetLayers& l, XY from, XY to) {
    return addElement(l.kabel, 900 + nextCable_++, {from, to});
  }

  int nextCable_ = 0;
};

// ---- Station names of transformers ----

TEST_P(StagesTest, TransformerStationNamesComeFromTheFirstMatchingDetailSchema) {
  const NetLayers l = addNetLayers();
  addElement(l.station, 41, {{0, 0}}, {{"name", "One"}, {"dsns_ref", "X"}, {"dsms_ref", "Y"}});
  addElement(l.station, 42, {{1, 0}}, {{"name", "Two"}, {"dsns_ref", "Y"}, {"dsms_ref", "V"}});
  const int deleted = addElement(l.station, 43, {{2, 0}}, {{"name", "Gone"}, {"dsns_ref", "Z"}});
  element(l.station, deleted).isDeleted = true;
  addElement(l.station, 44, {{3, 0}}, {{"name", ""}, {"dsms_ref", "W"}});
  struct Case {
    const char* dsRef;
    const char* expected;
  };
  const Case cases[] = {
      {"X", "One"}, {"x", "One"},    {"Y", "One"}, {"V", "Two"},
      {"Z", ""},    {"W", "Oid=44"}, {"", ""},     {"Q", ""},
  };
  int oid = 100;
  for (const Case& c : cases) addElement(l.transformer, oid++, {{9, 9}}, {{"ds_ref", c.dsRef}});
  // An earlier value is replaced, also by the empty text.
  geoData_addColumn(mainGeoSet.aLayers[static_cast<std::size_t>(l.transformer)], "_ts_name", "");
  geoData_setElemValue(mainGeoSet, l.transformer, 7, "_ts_name", "old");

  legExport_assignTrafoStationNames();

  for (int t = 0; t < static_cast<int>(std::size(cases)); ++t) {
    EXPECT_EQ(value(l.transformer, t, "_ts_name"), cases[t].expected)
        << "ds_ref " << cases[t].dsRef;
  }
}

TEST_P(StagesTest, TransformerStationNameFollowsTheSetting) {
  const NetLayers l = addNetLayers();
  addElement(l.station, 1, {{0, 0}}, {{"name", "N"}, {"bezeichnung", "Bez"}, {"dsns_ref", "D"}});
  addElement(l.transformer, 2, {{9, 9}}, {{"ds_ref", "D"}});
  legExport_settings().trafostationname = "col:bezeichnung";
  legExport_assignTrafoStationNames();
  EXPECT_EQ(value(l.transformer, 0, "_ts_name"), "Bez");
  legExport_settings().trafostationname = "TS [name]/[nummer]";
  legExport_assignTrafoStationNames();
  EXPECT_EQ(value(l.transformer, 0, "_ts_name"), "TS N/");
}

// ---- Substation stage ----

TEST_P(StagesTest, SubstationsNameTheTransformersTheyReach) {
  const NetLayers l = addNetLayers();
  // A --- T1 --- B --- open point --- T2 --- C(no name); T3 alone; D ("09") is no
  // substation; E reaches T4 only through its detail-schema terminal; F reaches nothing.
  addElement(l.station, 31, {{0, 0}}, {{"name", "A"}, {"art", "9"}});
  addElement(l.station, 32, {{200, 0}}, {{"name", "B"}, {"art", "9"}});
  addElement(l.station, 33, {{400, 0}}, {{"name", ""}, {"art", "9"}});
  addElement(l.station, 34, {{500, 500}}, {{"name", "TS Eins"}, {"art", "1"}, {"dsns_ref", "DS1"}});
  addElement(l.station, 35, {{100, 50}}, {{"name", "D"}, {"art", "09"}});
  addElement(l.station, 36, {{1000, 0}}, {{"name", "E"}, {"art", "9"}, {"dsms_ref", "MS-E"}});
  addElement(l.station, 37, {{2000, 0}}, {{"name", "F"}, {"art", "9"}, {"dsms_ref", "none"}});
  cable(l, {0, 0}, {100, 0});
  cable(l, {100, 0}, {200, 0});
  cable(l, {200, 0}, {250, 0});
  cable(l, {250, 0}, {300, 0});
  cable(l, {300, 0}, {400, 0});
  addElement(l.trennpunkt, 50, {{250, 0}}, {{"schaltzustand", "2"}});
  addElement(l.transformer, 101, {{100, 0}}, {{"ds_ref", "DS1"}});
  addElement(l.transformer, 102, {{300, 0}});
  addElement(l.transformer, 103, {{700, 700}});
  addElement(l.klemme, 60, {{1100, 0}}, {{"ds_ref", "MS-E"}});
  addElement(l.kabelverbindung, 61, {{1100, 0}, {1200, 0}});
  addElement(l.transformer, 104, {{1200, 0}});

  legExport_traceSubstations();

  const std::vector<std::pair<int, std::string>> expectedNames = {
      {0, "A,B"}, {1, "Oid=33"}, {2, ""}, {3, "E"}};
  for (const auto& [t, names] : expectedNames) {
    EXPECT_EQ(value(l.transformer, t, "_uw_name"), names) << "transformer " << t;
  }
  const std::vector<std::string> expectedLog = {
      "UW \"A\":",      "  Trafo \"TS Eins\" (oid=101) verbunden mit UW \"A\".",
      "UW \"B\":",      "  Trafo \"TS Eins\" (oid=101) verbunden mit UW \"B\".",
      "UW \"Oid=33\":", "  Trafo \"\" (oid=102) verbunden mit UW \"Oid=33\".",
      "UW \"E\":",      "  Trafo \"\" (oid=104) verbunden mit UW \"E\".",
      "UW \"F\":",
  };
  EXPECT_EQ(logLines(), expectedLog);
  // F's fallback finds no terminal: the trace itself reports the empty start.
  EXPECT_EQ(messageBoxes, std::vector<std::string>{"Kein Startobjekt selektiert."});
}

TEST_P(StagesTest, SubstationFilterAndNameSettingsApply) {
  const NetLayers l = addNetLayers();
  addElement(l.station, 1, {{0, 0}}, {{"name", "Nord"}, {"art", "10"}});
  addElement(l.station, 2, {{0, 0}}, {{"name", "Sued"}, {"art", "9"}});
  cable(l, {0, 0}, {10, 0});
  addElement(l.transformer, 3, {{10, 0}});
  legExport_settings().substation = "10";
  legExport_settings().substationname = "UW [name]";
  legExport_traceSubstations();
  EXPECT_EQ(value(l.transformer, 0, "_uw_name"), "UW Nord");
  EXPECT_EQ(logLines().front(), "UW \"UW Nord\":");
}

TEST_P(StagesTest, SubstationStageWithoutLayersTracesNothing) {
  legExport_traceSubstations();
  EXPECT_TRUE(logLines().empty());
  EXPECT_TRUE(messageBoxes.empty());
}

// ---- Low-voltage stage ----

TEST_P(StagesTest, HouseConnectionsTakeTheNamesOfTheLastTransformerThatReachesThem) {
  const NetLayers l = addNetLayers();
  addElement(l.station, 1, {{900, 900}}, {{"name", "TSA"}, {"dsns_ref", "DA"}});
  addElement(l.station, 2, {{901, 900}}, {{"name", "TSB"}, {"dsns_ref", "DB"}});
  addElement(l.transformer, 11, {{0, 0}}, {{"ds_ref", "DA"}, {"_uw_name", "UA"}});
  addElement(l.transformer, 12, {{100, 0}}, {{"ds_ref", "DB"}, {"_uw_name", "UB"}});
  cable(l, {0, 0}, {50, 0});
  cable(l, {50, 0}, {100, 0});
  addElement(l.hausanschluss, 21, {{50, 0}});
  addElement(l.hausanschluss, 22, {{500, 0}});
  std::vector<std::pair<int, std::string>> progress;
  progress_setHook(
      [&](int percent, const std::string& text) { progress.emplace_back(percent, text); });

  legExport_traceLowVoltage();

  EXPECT_EQ(value(l.hausanschluss, 0, "_uw_name"), "UB");
  EXPECT_EQ(value(l.hausanschluss, 0, "_ts_name"), "TSB");
  EXPECT_EQ(value(l.hausanschluss, 1, "_uw_name"), "");
  EXPECT_EQ(value(l.hausanschluss, 1, "_ts_name"), "");
  // Both transformers are reached from house 21 and named with the default setting.
  EXPECT_EQ(value(l.hausanschluss, 0, "_netzanschluss"), "TR_11,TR_12");
  EXPECT_EQ(value(l.hausanschluss, 1, "_netzanschluss"), "");
  const std::vector<std::string> expectedLog = {
      "Hausanschluss 21:",
      "  connected to: TR_11,TR_12:",
      "Hausanschluss 22:",
      "  connected to: :",
  };
  EXPECT_EQ(logLines(), expectedLog);
  bool sawTransformerPass = false;
  bool sawHousePass = false;
  for (const auto& [percent, text] : progress) {
    sawTransformerPass = sawTransformerPass || text == "Netzverfolgung von TS aus";
    sawHousePass = sawHousePass || text == "Netzverfolgung von HA aus";
  }
  EXPECT_TRUE(sawTransformerPass);
  EXPECT_TRUE(sawHousePass);
  // Each pass runs to 100 % and the bar returns to 0 at the end.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().first, 0);
  int fullPasses = 0;
  for (const auto& [percent, text] : progress) fullPasses += percent == 100 ? 1 : 0;
  EXPECT_EQ(fullPasses, 2);
}

/// What the low-voltage passes trace on: the batch's builds seen at each trace.
class BuildCountObserver : public IStageObserver {
 public:
  void substationTraced(int, int) override {}
  void mediumVoltageTraced(TEleTracePass&) override {}
  std::vector<int> transformerReachLayers() override { return {}; }
  void transformerTraced(int, int, std::span<const std::vector<int>>) override {
    transformerBuilds.push_back(builds());
  }
  void houseConnectionTraced(int, int) override { houseBuilds.push_back(builds()); }
  void connectionPointElement(int, int) override {}
  void lowVoltageNetDefined(TEleTracePass& pass) override { pass_ = &pass; }
  void lowVoltageSupplyTraced(TEleTracePass&) override {}

  std::vector<int> transformerBuilds;
  std::vector<int> houseBuilds;

 private:
  int builds() const { return geoNetBatch_buildCount(pass_->batch()); }
  TEleTracePass* pass_ = nullptr;
};

TEST_P(StagesTest, BothLowVoltagePassesTraceOneBuildOfTheNet) {
  const NetLayers l = addNetLayers();
  addElement(l.station, 1, {{900, 900}}, {{"name", "TSA"}, {"dsns_ref", "DA"}});
  addElement(l.transformer, 11, {{0, 0}}, {{"ds_ref", "DA"}, {"_uw_name", "UA"}});
  addElement(l.transformer, 12, {{100, 0}}, {{"ds_ref", "DA"}, {"_uw_name", "UA"}});
  addElement(l.muffe, 31, {{50, 0}}, {{"typ", "1"}});
  cable(l, {0, 0}, {50, 0});
  cable(l, {50, 0}, {100, 0});
  cable(l, {50, 0}, {50, 50});
  addElement(l.hausanschluss, 21, {{50, 50}});
  addElement(l.hausanschluss, 22, {{100, 0}});
  BuildCountObserver observer;
  legExport_setStageObserver(&observer);
  legExport_traceLowVoltage();
  legExport_setStageObserver(nullptr);

  // The result columns the passes add and the algorithm of the second pass leave the
  // net as it was built for the first.
  const int expected = GetParam() ? 0 : 1;  // the reference mode builds no batch
  EXPECT_EQ(observer.transformerBuilds, std::vector<int>(2, expected));
  EXPECT_EQ(observer.houseBuilds, std::vector<int>(2, expected));
  EXPECT_EQ(value(l.hausanschluss, 0, "_ts_name"), "TSA");
}

TEST_P(StagesTest, NetConnectionPointLevels) {
  struct Case {
    const char* name;
    /// Builds the net around the house connection at (50, 0), which the case adds itself.
    std::function<void(StagesTest&, const NetLayers&)> build;
    std::function<void()> settings;
    const char* expected;
    std::vector<std::string> levelLog;  // log lines before "Hausanschluss 1:"
  };
  const XY house{50, 0};
  const XY nearEnd{0, 0};
  const Case cases[] = {
      {"transformer",
       [&](StagesTest& t, const NetLayers& l) {
         t.addElement(l.transformer, 12, {nearEnd});
         t.cable(l, nearEnd, house);
       },
       [] {},
       "TR_12",
       {}},
      {"transformer name from setting falls back",
       [&](StagesTest& t, const NetLayers& l) {
         t.addElement(l.transformer, 12, {nearEnd});
         t.cable(l, nearEnd, house);
       },
       [] { legExport_settings().netconn_trafo = "col:missing"; },
       "Trafo_12",
       {}},
      {"station without detail schema",
       [&](StagesTest& t, const NetLayers& l) {
         t.addElement(l.station, 20, {nearEnd}, {{"station_typ", "2"}, {"nummer", "S20"}});
         t.cable(l, nearEnd, house);
       },
       [] {},
       "Station_20",
       {"TS \"S20\": direkte Kabelverbindungen auf Stationspunkt anstatt Detailschema"}},
      {"distributor terminal named by its cabinet",
       [&](StagesTest& t, const NetLayers& l) {
         t.addElement(l.station, 30, {{900, 900}},
                      {{"station_typ", "3"}, {"nummer", "K7"}, {"globalid", "{AB-30}"}});
         t.addElement(l.klemme, 40, {nearEnd}, {{"station_ref", "{ab-30}"}});
         t.cable(l, nearEnd, house);
         // Beyond the terminal: a transformer the trace must not reach.
         t.cable(l, nearEnd, {-50, 0});
         t.addElement(l.transformer, 12, {{-50, 0}});
       },
       [] {},
       "VK_K7",
       {}},
      {"distributor terminal of a cabinet no longer valid",
       [&](StagesTest& t, const NetLayers& l) {
         const int s = t.addElement(l.station, 30, {{900, 900}},
                                    {{"station_typ", "3"}, {"nummer", "K7"}, {"globalid", "G"}});
         t.element(l.station, s).isEnabled = false;
         t.addElement(l.klemme, 40, {nearEnd}, {{"station_ref", "G"}});
         t.cable(l, nearEnd, house);
       },
       [] {},
       "KVK_40",
       {}},
      {"terminal of a station that is no cabinet is no barrier",
       [&](StagesTest& t, const NetLayers& l) {
         t.addElement(l.station, 30, {{900, 900}}, {{"station_typ", "1"}, {"globalid", "G"}});
         t.addElement(l.klemme, 40, {nearEnd}, {{"station_ref", "G"}});
         t.cable(l, nearEnd, house);
         t.cable(l, nearEnd, {-50, 0});
         t.addElement(l.transformer, 12, {{-50, 0}});
       },
       [] {},
       "TR_12",
       {}},
      {"cabinet without detail schema",
       [&](StagesTest& t, const NetLayers& l) {
         t.addElement(l.station, 50, {nearEnd}, {{"station_typ", "3"}, {"nummer", "V5"}});
         t.cable(l, nearEnd, house);
       },
       [] {},
       "VK_V5",
       {"VK \"V5\": direkte Kabelverbindungen auf Stationspunkt anstatt Detailschema"}},
      {"cabinet without detail schema and without number",
       [&](StagesTest& t, const NetLayers& l) {
         t.addElement(l.station, 50, {nearEnd}, {{"station_typ", "3"}});
         t.cable(l, nearEnd, house);
       },
       [] { legExport_settings().netconn_cabine = "col:nummer"; },
       "KVK_50",
       {"VK \"\": direkte Kabelverbindungen auf Stationspunkt anstatt Detailschema"}},
      {"branch joint stops the trace",
       [&](StagesTest& t, const NetLayers& l) {
         t.addElement(l.muffe, 60, {nearEnd}, {{"typ", "1"}});
         t.cable(l, nearEnd, house);
         t.cable(l, nearEnd, {-50, 0});
         t.addElement(l.transformer, 12, {{-50, 0}});
       },
       [] {},
       "Muffe_60",
       {}},
      {"joint type outside the list is passed",
       [&](StagesTest& t, const NetLayers& l) {
         t.addElement(l.muffe, 60, {nearEnd}, {{"typ", "5"}});
         t.cable(l, nearEnd, house);
         t.cable(l, nearEnd, {-50, 0});
         t.addElement(l.transformer, 12, {{-50, 0}});
       },
       [] {},
       "TR_12",
       {}},
      {"joint list from the definition",
       [&](StagesTest& t, const NetLayers& l) {
         t.addElement(l.muffe, 60, {nearEnd}, {{"typ", "5"}});
         t.cable(l, nearEnd, house);
         t.cable(l, nearEnd, {-50, 0});
         t.addElement(l.transformer, 12, {{-50, 0}});
       },
       [] { legExport_settings().splitconn = "5"; },
       "Muffe_60",
       {}},
      {"open switching point stops the trace",
       [&](StagesTest& t, const NetLayers& l) {
         t.addElement(l.trennpunkt, 70, {nearEnd}, {{"schaltzustand", "2"}});
         t.cable(l, nearEnd, house);
         t.cable(l, nearEnd, {-50, 0});
         t.addElement(l.transformer, 12, {{-50, 0}});
       },
       [] {},
       "",
       {}},
      {"closed switching point is passed",
       [&](StagesTest& t, const NetLayers& l) {
         t.addElement(l.trennpunkt, 70, {nearEnd}, {{"schaltzustand", "1"}});
         t.cable(l, nearEnd, house);
         t.cable(l, nearEnd, {-50, 0});
         t.addElement(l.transformer, 12, {{-50, 0}});
       },
       [] {},
       "TR_12",
       {}},
      {"transformer wins over a station reached at the same time",
       [&](StagesTest& t, const NetLayers& l) {
         t.addElement(l.station, 20, {nearEnd}, {{"station_typ", "2"}, {"nummer", "S20"}});
         t.addElement(l.transformer, 12, {nearEnd});
         t.cable(l, nearEnd, house);
       },
       [] {},
       "TR_12",
       {}},
      {"two joints of one level are joined",
       [&](StagesTest& t, const NetLayers& l) {
         t.addElement(l.muffe, 61, {nearEnd}, {{"typ", "2"}});
         t.addElement(l.muffe, 62, {{100, 0}}, {{"typ", "3"}});
         t.cable(l, nearEnd, house);
         t.cable(l, house, {100, 0});
       },
       [] {},
       "Muffe_61,Muffe_62",
       {}},
  };
  for (const Case& c : cases) {
    startCase();
    nextCable_ = 0;
    const NetLayers l = addNetLayers();
    c.build(*this, l);
    addElement(l.hausanschluss, 1, {house});
    c.settings();

    legExport_traceLowVoltage();

    EXPECT_EQ(value(l.hausanschluss, 0, "_netzanschluss"), c.expected) << c.name;
    std::vector<std::string> expectedLog = c.levelLog;
    expectedLog.push_back("Hausanschluss 1:");
    expectedLog.push_back(std::string("  connected to: ") + c.expected + ":");
    EXPECT_EQ(logLines(), expectedLog) << c.name;
  }
}

TEST_P(StagesTest, DistributorTerminalsAndBranchJointsAreFlagged) {
  const NetLayers l = addNetLayers();
  addElement(l.station, 30, {{0, 0}}, {{"station_typ", "3"}, {"globalid", "G30"}});
  const int deletedCabinet =
      addElement(l.station, 31, {{5, 0}}, {{"station_typ", "3"}, {"globalid", "G31"}});
  element(l.station, deletedCabinet).isDeleted = true;
  addElement(l.station, 32, {{9, 0}}, {{"station_typ", "1"}, {"globalid", "G32"}});
  addElement(l.klemme, 40, {{1, 1}}, {{"station_ref", "G30"}});
  addElement(l.klemme, 41, {{2, 1}}, {{"station_ref", "G31"}});
  addElement(l.klemme, 42, {{3, 1}}, {{"station_ref", "G32"}});
  addElement(l.klemme, 43, {{4, 1}}, {{"station_ref", ""}});
  addElement(l.muffe, 60, {{1, 2}}, {{"typ", "4"}});
  addElement(l.muffe, 61, {{2, 2}}, {{"typ", "5"}});
  addElement(l.muffe, 62, {{3, 2}}, {{"typ", ""}});

  legExport_traceLowVoltage();

  const std::pair<const char*, const char*> terminals[] = {
      {"1", "30"}, {"", ""}, {"", ""}, {"", ""}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(value(l.klemme, k, "_verteiler"), terminals[k].first) << "terminal " << k;
    EXPECT_EQ(value(l.klemme, k, "_verteileroid"), terminals[k].second) << "terminal " << k;
  }
  const char* joints[] = {"1", "", ""};
  for (int m = 0; m < 3; ++m) EXPECT_EQ(value(l.muffe, m, "_abzweigmuffe"), joints[m]) << m;
}

TEST_P(StagesTest, DeletedHouseConnectionsAreNotTraced) {
  const NetLayers l = addNetLayers();
  addElement(l.transformer, 12, {{0, 0}});
  cable(l, {0, 0}, {50, 0});
  const int h = addElement(l.hausanschluss, 1, {{50, 0}});
  element(l.hausanschluss, h).isDeleted = true;
  legExport_traceLowVoltage();
  EXPECT_TRUE(logLines().empty());
  EXPECT_EQ(value(l.hausanschluss, h, "_netzanschluss"), "");
}

TEST_P(StagesTest, ManyHouseConnectionsAreNamedInOrderAroundOneThatCannotBeTraced) {
  // More house connections than the pass names in one go beside its traces, and one that
  // is no longer valid in the middle: its trace shows "Kein Startobjekt selektiert." in a
  // message box, which the run log (the message tap of an unattended run) must see after
  // the lines of every house connection before it and before those of every one after it.
  UiHooks hooks;
  hooks.messageBox = [this](const std::string& text) {
    messageBoxes.push_back(text);
    legExport_log("box: " + text);
  };
  ui_setHooks(std::move(hooks));
  const NetLayers l = addNetLayers();
  // The reference mode traces literally (the whole net built at every trace) and names
  // nothing beside its traces: a few house connections show the same order there.
  const bool isReferenceMode = GetParam();
  const int kHouses = isReferenceMode ? 7 : 2 * 2048 + 5;
  const int kInvalid = isReferenceMode ? 3 : 2050;
  std::vector<int> houses;
  for (int k = 0; k < kHouses; ++k) {
    const XY at{10.0 * k, 0};
    const XY transformer{10.0 * k, 5};
    addElement(l.transformer, 100000 + k, {transformer});
    cable(l, transformer, at);
    houses.push_back(addElement(l.hausanschluss, 1 + k, {at}));
  }
  element(l.hausanschluss, houses[kInvalid]).isEnabled = false;
  legExport_traceLowVoltage();

  std::vector<std::string> expectedLog;
  for (int k = 0; k < kHouses; ++k) {
    const bool isInvalid = k == kInvalid;
    if (isInvalid) expectedLog.push_back("box: Kein Startobjekt selektiert.");
    expectedLog.push_back(strings_format("Hausanschluss %d:", 1 + k));
    expectedLog.push_back(strings_format("  connected to: %s:",
                                         isInvalid ? "" : strings_format("TR_%d", 100000 + k)));
  }
  const std::vector<std::string> log = logLines();
  // The transformer pass logs nothing here; every line is the house-connection pass's.
  ASSERT_EQ(log.size(), expectedLog.size());
  EXPECT_EQ(log, expectedLog);
  EXPECT_EQ(value(l.hausanschluss, houses[0], "_netzanschluss"), "TR_100000");
  EXPECT_EQ(value(l.hausanschluss, houses[kInvalid], "_netzanschluss"), "");
  EXPECT_EQ(value(l.hausanschluss, houses[kHouses - 1], "_netzanschluss"),
            strings_format("TR_%d", 100000 + kHouses - 1));
}

/// What the low-voltage passes leave on a net where several transformers reach each house
/// connection: a line of cables with a transformer and a house connection at every node,
/// an open switching point after every third node, and one transformer in the middle that
/// is no longer valid (its trace shows a message box, which the run log sees).
struct ChainOutcome {
  std::vector<std::string> values;
  std::vector<std::string> log;
};

/// Every call of the stage observer in order, as text naming objects by table and object
/// id; each call is handed on to `next` (a report collector, say) when there is one.
class RecordingObserver : public IStageObserver {
 public:
  /// `reachTables`: the tables whose reach it asks for (a table that is not there gives
  /// a layer index of -1).
  RecordingObserver(std::vector<std::string> reachTables, IStageObserver* next)
      : reachTables_(std::move(reachTables)), next_(next) {}

  void substationTraced(int stationLayer, int station) override {
    calls.push_back("substation " + object(stationLayer, station));
    if (next_ != nullptr) next_->substationTraced(stationLayer, station);
  }
  void mediumVoltageTraced(TEleTracePass& pass) override {
    if (next_ != nullptr) next_->mediumVoltageTraced(pass);
  }
  std::vector<int> transformerReachLayers() override {
    reachLayers_.clear();
    for (const std::string& table : reachTables_)
      reachLayers_.push_back(legExport_layerIndex(table));
    nextReachLayers_ = next_ != nullptr ? next_->transformerReachLayers() : std::vector<int>{};
    std::vector<int> layers = reachLayers_;
    layers.insert(layers.end(), nextReachLayers_.begin(), nextReachLayers_.end());
    return layers;
  }
  void transformerTraced(int transformerLayer, int transformer,
                         std::span<const std::vector<int>> reached) override {
    std::string call = "transformer " + object(transformerLayer, transformer);
    EXPECT_EQ(reached.size(), reachLayers_.size() + nextReachLayers_.size());
    for (std::size_t k = 0; k < reachLayers_.size() && k < reached.size(); ++k) {
      call += " |";
      for (const int e : reached[k]) call += " " + object(reachLayers_[k], e);
    }
    calls.push_back(call);
    if (next_ != nullptr && reached.size() >= reachLayers_.size())
      next_->transformerTraced(transformerLayer, transformer, reached.subspan(reachLayers_.size()));
  }
  void houseConnectionTraced(int houseLayer, int house) override {
    calls.push_back("house " + object(houseLayer, house));
    if (next_ != nullptr) next_->houseConnectionTraced(houseLayer, house);
  }
  void connectionPointElement(int layer, int element) override {
    calls.push_back("  named by " + object(layer, element));
    if (next_ != nullptr) next_->connectionPointElement(layer, element);
  }
  void lowVoltageNetDefined(TEleTracePass& pass) override {
    calls.push_back("low-voltage net");
    if (next_ != nullptr) next_->lowVoltageNetDefined(pass);
  }
  void lowVoltageSupplyTraced(TEleTracePass& pass) override {
    calls.push_back("transformers traced");
    if (next_ != nullptr) next_->lowVoltageSupplyTraced(pass);
  }

  std::vector<std::string> calls;

 private:
  static std::string object(int layer, int element) {
    if (layer < 0) return "none";
    const TLayer& l = mainGeoSet.aLayers[static_cast<std::size_t>(layer)];
    return l.tableName + ":" +
           std::to_string(l.aElements[static_cast<std::size_t>(element)].objectId);
  }

  std::vector<std::string> reachTables_;
  std::vector<int> reachLayers_;
  std::vector<int> nextReachLayers_;
  IStageObserver* next_;
};

/// The rows of a report that the traces decide, as text.
std::vector<std::string> tracedRows(const TNetReport& report) {
  std::vector<std::string> rows;
  auto ids = [](const auto& list) {
    std::string text;
    for (const auto id : list) text += " " + std::to_string(id);
    return text;
  };
  for (const TReportHouse& h : report.houses) {
    rows.push_back(strings_format("house %d [%s] [%s] [%s] %d %d [%s] to%s supply %d", h.objectId,
                                  h.connectionPoint, h.station, h.substation,
                                  static_cast<int>(h.outcome), static_cast<int>(h.reasonKind),
                                  h.reason, ids(h.transformerIds), h.supplyStation));
  }
  for (const TReportCable& c : report.cables) {
    rows.push_back(strings_format("cable %d stations%s substations%s supply %d", c.objectId,
                                  ids(report.stationsOf(c)), ids(report.substationsOf(c)),
                                  c.supplyStation));
  }
  for (const TReportStation& s : report.stations) {
    rows.push_back(strings_format("station %d [%s] houses %d", s.objectId, s.name, s.houses));
  }
  for (const TReportFinding& f : report.findings) {
    rows.push_back(strings_format("finding %d cuts %d [%s]", static_cast<int>(f.kind),
                                  f.housesCutOff, f.message));
  }
  return rows;
}

class TransformerChainTest : public StagesTest {
 protected:
  /// With `observer` installed (nullptr: none) and with `cabinets` a side branch behind
  /// a distributor terminal at every fifth node: a house connection whose net connection
  /// point is the terminal's cabinet.
  ChainOutcome traceChain(int nodes, bool oneByOne, IStageObserver* observer = nullptr,
                          bool cabinets = false) {
    startCase();
    nextCable_ = 0;
    UiHooks hooks;
    hooks.messageBox = [](const std::string& text) { legExport_log("box: " + text); };
    ui_setHooks(std::move(hooks));
    const NetLayers l = addNetLayers();
    addElement(l.station, 1, {{-900, 900}}, {{"name", "TSA"}, {"dsns_ref", "DA"}});
    addElement(l.station, 2, {{-901, 900}}, {{"name", "TSB"}, {"dsns_ref", "DB"}});
    std::vector<int> houses;
    int invalid = -1;
    for (int k = 0; k < nodes; ++k) {
      const XY at{10.0 * k, 0};
      const int t = addElement(
          l.transformer, 100000 + k, {at},
          {{"ds_ref", k % 2 == 0 ? "DA" : "DB"}, {"_uw_name", strings_format("U%d", k)}});
      if (k == nodes / 2) invalid = t;
      houses.push_back(addElement(l.hausanschluss, 1 + k, {at}));
      if (k + 1 == nodes) continue;
      const XY next{10.0 * (k + 1), 0};
      if (k % 3 == 2) {
        const XY between{10.0 * k + 5, 0};
        addElement(l.trennpunkt, 500000 + k, {between}, {{"schaltzustand", "2"}});
        cable(l, at, between);
        cable(l, between, next);
      } else {
        cable(l, at, next);
      }
    }
    element(l.transformer, invalid).isEnabled = false;
    for (int k = 4; cabinets && k < nodes; k += 5) {
      const XY at{10.0 * k, 0};
      const XY terminal{10.0 * k, -10};
      const XY side{10.0 * k, -20};
      addElement(l.station, 700000 + k, {{-900, 1000.0 + k}},
                 {{"station_typ", "3"},
                  {"nummer", strings_format("K%d", k)},
                  {"globalid", strings_format("{C-%d}", k)}});
      addElement(l.klemme, 600000 + k, {terminal}, {{"station_ref", strings_format("{C-%d}", k)}});
      cable(l, at, terminal);
      cable(l, terminal, side);
      houses.push_back(addElement(l.hausanschluss, 800000 + k, {side}));
    }
    // A trace log sees every trace: the passes then trace one by one.
    TStringList traceLog;
    if (oneByOne) geoNet_attachTraceLog(&traceLog);
    legExport_setStageObserver(observer);
    legExport_traceLowVoltage();
    legExport_setStageObserver(nullptr);
    geoNet_attachTraceLog(nullptr);
    ChainOutcome outcome;
    for (const int h : houses) {
      for (const char* column : {"_uw_name", "_ts_name", "_netzanschluss"}) {
        outcome.values.push_back(value(l.hausanschluss, h, column));
      }
    }
    outcome.log = logLines();
    return outcome;
  }
};

TEST_P(TransformerChainTest, PassesOnTwoThreadsGiveWhatTracingOneByOneGives) {
  // More transformers than one round of the transformer pass traces at once.
  const int nodes = GetParam() ? 40 : 2 * 1024 + 7;
  const ChainOutcome beside = traceChain(nodes, false);
  const ChainOutcome oneByOne = traceChain(nodes, true);
  EXPECT_EQ(beside.values, oneByOne.values);
  EXPECT_EQ(beside.log, oneByOne.log);
  // House connection 4 (node 3) is reached by the transformers of nodes 3 to 5, of
  // which the last names it; the switching point after node 5 separates node 6.
  ASSERT_GT(beside.values.size(), 3u * 7);
  EXPECT_EQ(beside.values[3 * 3], "U5");
  EXPECT_EQ(beside.values[3 * 3 + 1], "TSB");
  EXPECT_EQ(beside.values[3 * 3 + 2], "TR_100003,TR_100004,TR_100005");
  EXPECT_EQ(beside.values[3 * 6], "U8");
  if (nodes > 1026) {
    // Node 1023 is reached by the transformers of nodes 1023 to 1025: the first in the
    // first round of the transformer pass, the last, which names it, in the second.
    EXPECT_EQ(beside.values[3 * 1023], "U1025");
    EXPECT_EQ(beside.values[3 * 1023 + 2], "TR_101023,TR_101024,TR_101025");
  }
  EXPECT_EQ(std::count(beside.log.begin(), beside.log.end(), "box: Kein Startobjekt selektiert."),
            1);
}

TEST_P(TransformerChainTest, WithAnObserverPassesOnTwoThreadsTellWhatTracingOneByOneTells) {
  // The observer (here a recorder in front of a report collector) is told the same calls
  // in the same order, with the same reach, whether the passes trace in rounds on two
  // threads or one by one, and the report collected is the same.
  const int nodes = GetParam() ? 40 : 2 * 1024 + 7;
  struct Run {
    ChainOutcome outcome;
    std::vector<std::string> calls;
    std::vector<std::string> report;
  };
  auto run = [&](bool oneByOne) {
    Run result;
    TReportCollector collector(0.5, "", "", false);
    RecordingObserver recorder({"ele_kabel", "ele_hausanschluss", "ele_ds_klemme", "no_such_table"},
                               &collector);
    result.outcome = traceChain(nodes, oneByOne, &recorder, true);
    result.calls = recorder.calls;
    std::string writeError;
    result.report = tracedRows(collector.finish(writeError));
    EXPECT_EQ(writeError, "");
    return result;
  };
  const Run beside = run(false);
  const Run oneByOne = run(true);
  EXPECT_EQ(beside.outcome.values, oneByOne.outcome.values);
  EXPECT_EQ(beside.outcome.log, oneByOne.outcome.log);
  ASSERT_EQ(beside.calls.size(), oneByOne.calls.size());
  for (std::size_t i = 0; i < beside.calls.size(); ++i)
    ASSERT_EQ(beside.calls[i], oneByOne.calls[i]) << "call " << i;
  EXPECT_EQ(beside.report, oneByOne.report);

  // What the calls say: the transformer of node 3 reaches the house connections of nodes
  // 3 to 5 and, behind the terminal at node 4, the side one; the side house connection
  // is named by that terminal, whose cabinet the report then names.
  const auto has = [&](const std::string& text) {
    return std::find(beside.calls.begin(), beside.calls.end(), text) != beside.calls.end();
  };
  const auto callAt = [&](const std::string& prefix) {
    return std::find_if(beside.calls.begin(), beside.calls.end(),
                        [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
  };
  const auto transformer3 = callAt("transformer ele_ds_transformer:100003 |");
  ASSERT_NE(transformer3, beside.calls.end());
  EXPECT_NE(transformer3->find("| ele_hausanschluss:4 ele_hausanschluss:5 ele_hausanschluss:6 "
                               "ele_hausanschluss:800004 | ele_ds_klemme:600004 |"),
            std::string::npos)
      << *transformer3;
  const auto side = callAt("house ele_hausanschluss:800004");
  ASSERT_NE(side, beside.calls.end());
  EXPECT_EQ(*std::next(side), "  named by ele_ds_klemme:600004");
  EXPECT_TRUE(has("transformers traced"));
  EXPECT_NE(std::find_if(beside.report.begin(), beside.report.end(),
                         [](const std::string& row) {
                           return row.rfind("station 700004 ", 0) == 0 &&
                                  row.ends_with(" houses 1");
                         }),
            beside.report.end());
  // House connection 4 (node 3): reached by the transformers of nodes 3 to 5 in turn.
  EXPECT_NE(std::find_if(beside.report.begin(), beside.report.end(),
                         [](const std::string& row) {
                           return row.rfind("house 4 [TR_100003,TR_100004,TR_100005]", 0) == 0 &&
                                  row.find(" to 100003 100004 100005 ") != std::string::npos;
                         }),
            beside.report.end());
}

INSTANTIATE_TEST_SUITE_P(Modes, TransformerChainTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& mode) {
                           return mode.param ? "ReferenceMode" : "Batch";
                         });

// ---- Look-up helpers of the passes ----

TEST(StageLookups, IndexFindsWhatTheLineByLineLookupFinds) {
  const TStringList lines = {
      "ABC=first",    "abc=second", "X=1=2",   "=empty key",     "\xc3\x84rger=upper umlaut",
      "no separator", "Q=",         "Q=later", "k y=with blank", "DS-7=seven",
  };
  const TLookupIndex index(lines);
  const char* keys[] = {
      "ABC",          "abc",          "aBc",          "X", "X=1", "",    "\xc3\x84rger",
      "\xc3\xa4rger", "\xc3\xa4RGER", "no separator", "Q", "q",   "k y", "ky",
      "ds-7",         "DS-7 ",        "missing"};
  for (const char* key : keys) {
    EXPECT_EQ(index.value(key), legExport_lookupValue(lines, key)) << "key \"" << key << "\"";
  }
  // The first line of a key wins, letter case of A-Z aside.
  EXPECT_EQ(index.value("abc"), "first");
  EXPECT_EQ(index.value("Q"), "");
  EXPECT_EQ(TLookupIndex({}).value("ABC"), "");
}

TEST(StageLookups, ObjectIdIndexFindsWhatTheScanFinds) {
  std::mt19937 rng(20260310);
  for (int round = 0; round < 20; ++round) {
    resetAppState();
    geoData_initGeoSet(mainGeoSet);
    const int layer = geoData_addLayer(mainGeoSet);
    const int count = 1 + static_cast<int>(rng() % 60);
    for (int e = 0; e < count; ++e) {
      geoData_addElement(mainGeoSet, layer, false, 1 + static_cast<int>(rng() % 5));
      TElement& element = mainGeoSet.aLayers[0].aElements[static_cast<std::size_t>(e)];
      // Few object ids, so that ids repeat; some elements deleted or disabled.
      element.objectId = static_cast<int>(rng() % 25) - 2;
      element.isDeleted = rng() % 5 == 0;
      element.isEnabled = rng() % 6 != 0;
    }
    const TObjectIdIndex index(mainGeoSet, layer);
    for (int objectId = -4; objectId < 26; ++objectId) {
      EXPECT_EQ(index.find(objectId), geoData_findElemByObjectId(mainGeoSet, layer, objectId))
          << "round " << round << ", object id " << objectId;
    }
  }
  const TObjectIdIndex noLayer(mainGeoSet, -1);
  EXPECT_EQ(noLayer.find(0), -1);
  resetAppState();
}

// ---- Debug dumps of both ways of tracing ----

class StageDumpsTest : public AppTest {
 public:
  /// A medium- and low-voltage net with every kind of net connection point, a
  /// substation reached only through its detail schema, an open switching point, a
  /// two-transformer station and a deleted house connection; all coordinates within
  /// +-200 in some layers (dumped with 8 decimals) and beyond in others.
  void buildNet() {
    const int station = addLayer(
        "ele_station", 1,
        {"objectid", "globalid", "name", "nummer", "art", "station_typ", "dsms_ref", "dsns_ref"});
    const int kabel = addLayer("ele_kabel", 2, {"objectid"});
    const int muffe = addLayer("ele_muffe", 1, {"objectid", "typ"});
    const int haus = addLayer("ele_hausanschluss", 1, {"objectid", "name"});
    const int verbindung = addLayer("ele_ds_kabelverbindung", 2, {"objectid"});
    addLayer("ele_ds_verbinder", 1, {"objectid"});
    const int trenn = addLayer("ele_ds_trennpunkt", 1, {"objectid", "schaltzustand"});
    const int klemme = addLayer("ele_ds_klemme", 1, {"objectid", "ds_ref", "station_ref"});
    const int trafo = addLayer("ele_ds_transformer", 1, {"objectid", "ds_ref"});
    addElement(station, 1, {{0, 0}}, {{"name", "UW A"}, {"art", "9"}});
    addElement(station, 2, {{900, 0}}, {{"name", "UW B"}, {"art", "9"}, {"dsms_ref", "MS-B"}});
    addElement(station, 3, {{50, 50}}, {{"name", "TS 1"}, {"dsns_ref", "NS1"}});
    addElement(station, 4, {{-80, 0}}, {{"station_typ", "2"}, {"nummer", "S4"}});
    addElement(station, 5, {{300, 300}},
               {{"station_typ", "3"}, {"nummer", "K5"}, {"globalid", "G5"}});
    addElement(station, 6, {{-80, -60}}, {{"station_typ", "3"}, {"nummer", "K6"}});
    int oid = 100;
    auto cable = [&](XY from, XY to) { addElement(kabel, oid++, {from, to}); };
    cable({0, 0}, {40, 0});
    addElement(trafo, 11, {{40, 0}}, {{"ds_ref", "NS1"}});
    addElement(trafo, 12, {{40, 0}}, {{"ds_ref", "NS1"}});
    cable({40, 0}, {100, 0});
    addElement(muffe, 21, {{100, 0}}, {{"typ", "1"}});
    cable({100, 0}, {100, 30});
    addElement(haus, 31, {{100, 30}});
    cable({100, 0}, {150, 0});
    addElement(haus, 32, {{150, 0}});
    cable({150, 0}, {180, 0});
    addElement(trenn, 41, {{180, 0}}, {{"schaltzustand", "2"}});
    cable({180, 0}, {190, 0});
    addElement(haus, 33, {{190, 0}});
    cable({40, 0}, {-80, 0});
    cable({-80, 0}, {-80, -30});
    addElement(haus, 34, {{-80, -30}});
    cable({-80, -30}, {-80, -60});
    cable({300, 300}, {300, 330});
    addElement(haus, 35, {{300, 330}});
    addElement(klemme, 51, {{250, 250}}, {{"station_ref", "G5"}});
    cable({250, 250}, {250, 280});
    addElement(haus, 36, {{250, 280}});
    const int deleted = addElement(haus, 37, {{250, 280}});
    element(haus, deleted).isDeleted = true;
    addElement(klemme, 52, {{950, 0}}, {{"ds_ref", "MS-B"}});
    addElement(verbindung, 61, {{950, 0}, {40, 0}});
  }

  /// Runs both stages in debug mode with the dumps beside `folder`/leg.log; the run log
  /// and every file written, save stamps masked.
  std::map<std::string, std::string> runInDebugMode(const TempFolder& folder, bool referenceMode) {
    startCase();
    geoNet_setTraceReferenceMode(referenceMode);
    debug_setDebugMode(true);
    logFilename = folder.file("leg.log");
    buildNet();
    legExport_traceSubstations();
    legExport_dumpAllLayers("_msnet.dgf");
    legExport_traceLowVoltage();
    std::map<std::string, std::string> files;
    for (const std::string& name : folder.entries()) {
      std::string text = readFile(folder.path() / name);
      const std::string stamp = "\"lastsavetimestamp\", \"";
      for (std::size_t at = text.find(stamp); at != std::string::npos;
           at = text.find(stamp, at + 1)) {
        const std::size_t from = at + stamp.size();
        text.replace(from, text.find('"', from) - from, "#");
      }
      files[name] = text;
    }
    std::string log;
    for (const std::string& line : logLines()) log += line + "\n";
    files["run log"] = log;
    files["message boxes"] = std::to_string(messageBoxes.size());
    return files;
  }
};

TEST_F(StageDumpsTest, ReferenceModeWritesTheSameDumps) {
  TempFolder batchFolder;
  TempFolder referenceFolder;
  const auto batch = runInDebugMode(batchFolder, false);
  const auto reference = runInDebugMode(referenceFolder, true);
  ASSERT_EQ(batch.size(), reference.size());
  for (const auto& [name, text] : batch) {
    ASSERT_EQ(reference.count(name), 1U) << name;
    EXPECT_EQ(text, reference.at(name)) << name;
  }
  // One dump per transformer and per house connection that is not deleted, besides the
  // three net dumps.
  EXPECT_EQ(batch.count("leg_trnet_11.dgf") + batch.count("leg_trnet_12.dgf"), 2U);
  for (int house = 31; house <= 36; ++house) {
    EXPECT_EQ(batch.count("leg_hanet_" + std::to_string(house) + ".dgf"), 1U) << house;
  }
  EXPECT_EQ(batch.count("leg_hanet_37.dgf"), 0U);
  EXPECT_EQ(batch.count("leg_nsnet2.dgf"), 1U);
  // The dump of house 31 holds it, its cable and the branch joint that stops the trace.
  const std::string& house31 = batch.at("leg_hanet_31.dgf");
  EXPECT_NE(house31.find("DATA = \"31\""), std::string::npos);
  EXPECT_NE(house31.find("DATA = \"21\""), std::string::npos);
  EXPECT_EQ(house31.find("DATA = \"32\""), std::string::npos);
  // Layers whose points all lie within +-200 are written with 8 decimals.
  EXPECT_NE(house31.find("POINT = 100.00000000"), std::string::npos);
  debug_setDebugMode(false);
}

INSTANTIATE_TEST_SUITE_P(Modes, StagesTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& mode) {
                           return mode.param ? "ReferenceMode" : "Batch";
                         });

}  // namespace
}  // namespace apptest
