#include "app/LowVoltageStage.h"
#include "app/SubstationStage.h"

#include "AppTestSupport.h"

#include <functional>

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

class StagesTest : public AppTest {
 public:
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

TEST_F(StagesTest, TransformerStationNamesComeFromTheFirstMatchingDetailSchema) {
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
      {"X", "One"}, {"x", "One"}, {"Y", "One"}, {"V", "Two"}, {"Z", ""},
      {"W", "Oid=44"}, {"", ""}, {"Q", ""},
  };
  int oid = 100;
  for (const Case& c : cases) addElement(l.transformer, oid++, {{9, 9}}, {{"ds_ref", c.dsRef}});
  // An earlier value is replaced, also by the empty text.
  geoData_addColumn(mainGeoSet.aLayers[static_cast<std::size_t>(l.transformer)], "_ts_name", "");
  geoData_setElemValue(mainGeoSet, l.transformer, 7, "_ts_name", "old");

  legExport_assignTrafoStationNames();

  for (int t = 0; t < static_cast<int>(std::size(cases)); ++t) {
    EXPECT_EQ(value(l.transformer, t, "_ts_name"), cases[t].expected) << "ds_ref " << cases[t].dsRef;
  }
}

TEST_F(StagesTest, TransformerStationNameFollowsTheSetting) {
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

TEST_F(StagesTest, SubstationsNameTheTransformersTheyReach) {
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
      "UW \"A\":",
      "  Trafo \"TS Eins\" (oid=101) verbunden mit UW \"A\".",
      "UW \"B\":",
      "  Trafo \"TS Eins\" (oid=101) verbunden mit UW \"B\".",
      "UW \"Oid=33\":",
      "  Trafo \"\" (oid=102) verbunden mit UW \"Oid=33\".",
      "UW \"E\":",
      "  Trafo \"\" (oid=104) verbunden mit UW \"E\".",
      "UW \"F\":",
  };
  EXPECT_EQ(logLines(), expectedLog);
  // F's fallback finds no terminal: the trace itself reports the empty start.
  EXPECT_EQ(messageBoxes, std::vector<std::string>{"Kein Startobjekt selektiert."});
}

TEST_F(StagesTest, SubstationFilterAndNameSettingsApply) {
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

TEST_F(StagesTest, SubstationStageWithoutLayersTracesNothing) {
  legExport_traceSubstations();
  EXPECT_TRUE(logLines().empty());
  EXPECT_TRUE(messageBoxes.empty());
}

// ---- Low-voltage stage ----

TEST_F(StagesTest, HouseConnectionsTakeTheNamesOfTheLastTransformerThatReachesThem) {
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
  progress_setHook([&](int percent, const std::string& text) { progress.emplace_back(percent, text); });

  legExport_traceLowVoltage();

  EXPECT_EQ(value(l.hausanschluss, 0, "_uw_name"), "UB");
  EXPECT_EQ(value(l.hausanschluss, 0, "_ts_name"), "TSB");
  EXPECT_EQ(value(l.hausanschluss, 1, "_uw_name"), "");
  EXPECT_EQ(value(l.hausanschluss, 1, "_ts_name"), "");
  // Both transformers are reached from house 21 and named with the default setting.
  EXPECT_EQ(value(l.hausanschluss, 0, "_netzanschluss"), "TR_11,TR_12");
  EXPECT_EQ(value(l.hausanschluss, 1, "_netzanschluss"), "");
  const std::vector<std::string> expectedLog = {
      "Hausanschluss 21:", "  connected to: TR_11,TR_12:",
      "Hausanschluss 22:", "  connected to: :",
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

TEST_F(StagesTest, NetConnectionPointLevels) {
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
       [] {}, "TR_12", {}},
      {"transformer name from setting falls back",
       [&](StagesTest& t, const NetLayers& l) {
         t.addElement(l.transformer, 12, {nearEnd});
         t.cable(l, nearEnd, house);
       },
       [] { legExport_settings().netconn_trafo = "col:missing"; }, "Trafo_12", {}},
      {"station without detail schema",
       [&](StagesTest& t, const NetLayers& l) {
         t.addElement(l.station, 20, {nearEnd}, {{"station_typ", "2"}, {"nummer", "S20"}});
         t.cable(l, nearEnd, house);
       },
       [] {}, "Station_20",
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
       [] {}, "VK_K7", {}},
      {"distributor terminal of a cabinet no longer valid",
       [&](StagesTest& t, const NetLayers& l) {
         const int s = t.addElement(l.station, 30, {{900, 900}},
                                    {{"station_typ", "3"}, {"nummer", "K7"}, {"globalid", "G"}});
         t.element(l.station, s).isEnabled = false;
         t.addElement(l.klemme, 40, {nearEnd}, {{"station_ref", "G"}});
         t.cable(l, nearEnd, house);
       },
       [] {}, "KVK_40", {}},
      {"terminal of a station that is no cabinet is no barrier",
       [&](StagesTest& t, const NetLayers& l) {
         t.addElement(l.station, 30, {{900, 900}}, {{"station_typ", "1"}, {"globalid", "G"}});
         t.addElement(l.klemme, 40, {nearEnd}, {{"station_ref", "G"}});
         t.cable(l, nearEnd, house);
         t.cable(l, nearEnd, {-50, 0});
         t.addElement(l.transformer, 12, {{-50, 0}});
       },
       [] {}, "TR_12", {}},
      {"cabinet without detail schema",
       [&](StagesTest& t, const NetLayers& l) {
         t.addElement(l.station, 50, {nearEnd}, {{"station_typ", "3"}, {"nummer", "V5"}});
         t.cable(l, nearEnd, house);
       },
       [] {}, "VK_V5",
       {"VK \"V5\": direkte Kabelverbindungen auf Stationspunkt anstatt Detailschema"}},
      {"cabinet without detail schema and without number",
       [&](StagesTest& t, const NetLayers& l) {
         t.addElement(l.station, 50, {nearEnd}, {{"station_typ", "3"}});
         t.cable(l, nearEnd, house);
       },
       [] { legExport_settings().netconn_cabine = "col:nummer"; }, "KVK_50",
       {"VK \"\": direkte Kabelverbindungen auf Stationspunkt anstatt Detailschema"}},
      {"branch joint stops the trace",
       [&](StagesTest& t, const NetLayers& l) {
         t.addElement(l.muffe, 60, {nearEnd}, {{"typ", "1"}});
         t.cable(l, nearEnd, house);
         t.cable(l, nearEnd, {-50, 0});
         t.addElement(l.transformer, 12, {{-50, 0}});
       },
       [] {}, "Muffe_60", {}},
      {"joint type outside the list is passed",
       [&](StagesTest& t, const NetLayers& l) {
         t.addElement(l.muffe, 60, {nearEnd}, {{"typ", "5"}});
         t.cable(l, nearEnd, house);
         t.cable(l, nearEnd, {-50, 0});
         t.addElement(l.transformer, 12, {{-50, 0}});
       },
       [] {}, "TR_12", {}},
      {"joint list from the definition",
       [&](StagesTest& t, const NetLayers& l) {
         t.addElement(l.muffe, 60, {nearEnd}, {{"typ", "5"}});
         t.cable(l, nearEnd, house);
         t.cable(l, nearEnd, {-50, 0});
         t.addElement(l.transformer, 12, {{-50, 0}});
       },
       [] { legExport_settings().splitconn = "5"; }, "Muffe_60", {}},
      {"open switching point stops the trace",
       [&](StagesTest& t, const NetLayers& l) {
         t.addElement(l.trennpunkt, 70, {nearEnd}, {{"schaltzustand", "2"}});
         t.cable(l, nearEnd, house);
         t.cable(l, nearEnd, {-50, 0});
         t.addElement(l.transformer, 12, {{-50, 0}});
       },
       [] {}, "", {}},
      {"closed switching point is passed",
       [&](StagesTest& t, const NetLayers& l) {
         t.addElement(l.trennpunkt, 70, {nearEnd}, {{"schaltzustand", "1"}});
         t.cable(l, nearEnd, house);
         t.cable(l, nearEnd, {-50, 0});
         t.addElement(l.transformer, 12, {{-50, 0}});
       },
       [] {}, "TR_12", {}},
      {"transformer wins over a station reached at the same time",
       [&](StagesTest& t, const NetLayers& l) {
         t.addElement(l.station, 20, {nearEnd}, {{"station_typ", "2"}, {"nummer", "S20"}});
         t.addElement(l.transformer, 12, {nearEnd});
         t.cable(l, nearEnd, house);
       },
       [] {}, "TR_12", {}},
      {"two joints of one level are joined",
       [&](StagesTest& t, const NetLayers& l) {
         t.addElement(l.muffe, 61, {nearEnd}, {{"typ", "2"}});
         t.addElement(l.muffe, 62, {{100, 0}}, {{"typ", "3"}});
         t.cable(l, nearEnd, house);
         t.cable(l, house, {100, 0});
       },
       [] {}, "Muffe_61,Muffe_62", {}},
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

TEST_F(StagesTest, DistributorTerminalsAndBranchJointsAreFlagged) {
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

  const std::pair<const char*, const char*> terminals[] = {{"1", "30"}, {"", ""}, {"", ""}, {"", ""}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(value(l.klemme, k, "_verteiler"), terminals[k].first) << "terminal " << k;
    EXPECT_EQ(value(l.klemme, k, "_verteileroid"), terminals[k].second) << "terminal " << k;
  }
  const char* joints[] = {"1", "", ""};
  for (int m = 0; m < 3; ++m) EXPECT_EQ(value(l.muffe, m, "_abzweigmuffe"), joints[m]) << m;
}

TEST_F(StagesTest, DeletedHouseConnectionsAreNotTraced) {
  const NetLayers l = addNetLayers();
  addElement(l.transformer, 12, {{0, 0}});
  cable(l, {0, 0}, {50, 0});
  const int h = addElement(l.hausanschluss, 1, {{50, 0}});
  element(l.hausanschluss, h).isDeleted = true;
  legExport_traceLowVoltage();
  EXPECT_TRUE(logLines().empty());
  EXPECT_EQ(value(l.hausanschluss, h, "_netzanschluss"), "");
}

}  // namespace
}  // namespace apptest
