/*
 * Checks how an export definition tree becomes the process-wide TExportSettings and which warning
 * lines the run log gets on the way, then checks the helpers that work on those settings: the
 * column check against loaded tables, filter-list membership and evaluating a setting on one
 * element. Definitions go from XML text through parseDefinition into
 * legExport_readExportDefinition, and the results are read back through legExport_settings and
 * logLines. Settings and log are shared process state, so each table-driven case calls startCase
 * first; otherwise the values and warning lines of one case would show up in the next.
 */
#include "app/ExportDefinition.h"

#include "AppTestSupport.h"

#include <functional>
#include <stdexcept>

namespace apptest {
namespace {

// Adds nothing to AppTest: its SetUp and TearDown give every test a reset export state and a fresh
// mainGeoSet.
class ExportDefinitionTest : public AppTest {};

// Puts `body` inside a legexport document element, the root name that draws no root warning, so
// only the body's own warnings are expected.
std::string wrap(const std::string& body) {
  return "<legexport>" + body + "</legexport>";
}

// Compares fourteen fields of the current settings with `expected` one at a time, so a failure
// names the field that differs; `caseName` tags every failure because the callers loop over
// tables.
void expectSettings(const TExportSettings& expected, const std::string& caseName) {
  const TExportSettings& actual = legExport_settings();
  EXPECT_EQ(actual.streetname, expected.streetname) << caseName;
  EXPECT_EQ(actual.housnbrname, expected.housnbrname) << caseName;
  EXPECT_EQ(actual.citycode, expected.citycode) << caseName;
  EXPECT_EQ(actual.city, expected.city) << caseName;
  EXPECT_EQ(actual.community, expected.community) << caseName;
  EXPECT_EQ(actual.substationname, expected.substationname) << caseName;
  EXPECT_EQ(actual.trafostationname, expected.trafostationname) << caseName;
  EXPECT_EQ(actual.netconn_trafo, expected.netconn_trafo) << caseName;
  EXPECT_EQ(actual.netconn_cabine, expected.netconn_cabine) << caseName;
  EXPECT_EQ(actual.netconn_conn, expected.netconn_conn) << caseName;
  EXPECT_EQ(actual.xcode, expected.xcode) << caseName;
  EXPECT_EQ(actual.substation, expected.substation) << caseName;
  EXPECT_EQ(actual.cabine, expected.cabine) << caseName;
  EXPECT_EQ(actual.splitconn, expected.splitconn) << caseName;
}

// A null root reads no definition at all, so legExport_settings then holds each setting's start
// value; a leading "col:" marks a column name, and any other text is a formula or a fixed value.
TEST_F(ExportDefinitionTest, DefaultsAreTheDocumentedOnes) {
  legExport_readExportDefinition(nullptr);
  const TExportSettings& s = legExport_settings();
  const std::pair<std::string, std::string> expected[] = {
      {s.streetname, "col:name"},
      {s.housnbrname, "col:nummer"},
      {s.citycode, "0000"},
      {s.city, "Ortschaft"},
      {s.community, "Gemeinde"},
      {s.substationname, "col:name"},
      {s.trafostationname, "col:name"},
      {s.netconn_trafo, "TR_[objectid]"},
      {s.netconn_cabine, "VK_[nummer]"},
      {s.netconn_conn, "Muffe_[objectid]"},
      {s.xcode, ""},
      {s.substation, "9"},
      {s.cabine, "3"},
      {s.splitconn, "1;2;3;4"},
  };
  // The pairs hold copies of the fields taken after the read, so each comparison sees the value
  // the read left.
  for (const auto& [actual, want] : expected) EXPECT_EQ(actual, want);
}

// Each case gives its XML, a change applied to a default TExportSettings to build the expected
// settings, and the exact warning lines; a case without warnings expects an empty log.
TEST_F(ExportDefinitionTest, DefinitionElementsSetTheSettings) {
  struct Case {
    const char* name;
    std::string xml;
    std::function<void(TExportSettings&)> change;
    /// A name that names no setting, and every element and attribute name the definition
    /// does not use, is ignored with one warning line: a misspelt name must never change
    /// the LEG file without a word.
    std::vector<std::string> warnings = {};
  };
  const std::string prolog = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // Together the cases pin down the reading rules: a non-empty colname wins over formula and is
  // stored as "col:" plus the name; an empty colname falls back to the formula, and with neither
  // the value stays. Keys, filter classes and element names ignore letter case, while a key with a
  // trailing blank names nothing. A filter without a list empties it, and a list is kept as
  // written. A later exportdef replaces earlier values with one warning, a root of another name is
  // read with a warning, and anything outside exportdef or unknown is warned about and ignored.
  const Case cases[] = {
      {"empty document element keeps every default", "<legexport/>", [](TExportSettings&) {}},
      {"example definition",
       wrap("<exportdef>"
            "<attributedef attribute=\"streetname\" colname=\"strassenname\"/>"
            "<attributedef attribute=\"housnbrname\" formula=\"[hausnummer][zusatz]\"/>"
            "<attributedef attribute=\"citycode\" colname=\"plz\"/>"
            "<attributedef attribute=\"x-code\" colname=\"egid\"/>"
            "<filtertypevalue class=\"substation\" filter=\"9;10\"/>"
            "<filtertypevalue class=\"cabine\" filter=\"3\"/>"
            "</exportdef>"),
       [](TExportSettings& s) {
         // Only fields that differ from the defaults change: the cabine filter "3" is its default
         // already, and the key "x-code" fills xcode.
         s.streetname = "col:strassenname";
         s.housnbrname = "[hausnummer][zusatz]";
         s.citycode = "col:plz";
         s.xcode = "col:egid";
         s.substation = "9;10";
       }},
      {"every value key",
       wrap("<exportdef>"
            "<attributedef attribute=\"city\" formula=\"Bern\"/>"
            "<attributedef attribute=\"community\" formula=\"G\"/>"
            "<attributedef attribute=\"substationname\" formula=\"UW [name]\"/>"
            "<attributedef attribute=\"trafostationname\" colname=\"bezeichnung\"/>"
            "<attributedef attribute=\"netconn_trafo\" formula=\"T[objectid]\"/>"
            "<attributedef attribute=\"netconn_cabine\" formula=\"K[nummer]\"/>"
            "<attributedef attribute=\"netconn_conn\" formula=\"M[objectid]\"/>"
            "<filtertypevalue class=\"splitconn\" filter=\"7\"/>"
            "</exportdef>"),
       [](TExportSettings& s) {
         // Covers the remaining keys and the splitconn class, so across this case and the one
         // before each of the fourteen settings is named once.
         s.city = "Bern";
         s.community = "G";
         s.substationname = "UW [name]";
         s.trafostationname = "col:bezeichnung";
         s.netconn_trafo = "T[objectid]";
         s.netconn_cabine = "K[nummer]";
         s.netconn_conn = "M[objectid]";
         s.splitconn = "7";
       }},
      {"column wins over formula",
       wrap("<exportdef><attributedef attribute=\"city\" colname=\"ort\" "
            "formula=\"X\"/></exportdef>"),
       [](TExportSettings& s) { s.city = "col:ort"; }},
      {"empty column falls back to the formula",
       wrap("<exportdef><attributedef attribute=\"city\" colname=\"\" formula=\"X\"/></exportdef>"),
       [](TExportSettings& s) { s.city = "X"; }},
      {"neither column nor formula keeps the value",
       wrap("<exportdef><attributedef attribute=\"city\" colname=\"\" formula=\"\"/>"
            "<attributedef attribute=\"community\"/></exportdef>"),
       [](TExportSettings&) {}},
      {"key in other letter case",
       wrap("<exportdef><attributedef attribute=\"StreetName\" colname=\"s\"/></exportdef>"),
       [](TExportSettings& s) { s.streetname = "col:s"; }},
      {"key with trailing blank names nothing",
       wrap("<exportdef><attributedef attribute=\"streetname \" colname=\"s\"/></exportdef>"),
       [](TExportSettings&) {},
       {"Warning: Export definition, line 1: unknown setting \"streetname \""}},
      {"unknown or missing key is ignored",
       wrap("<exportdef><attributedef attribute=\"strasse\" colname=\"s\"/>\n"
            "<attributedef colname=\"s\"/></exportdef>"),
       [](TExportSettings&) {},
       {"Warning: Export definition, line 1: unknown setting \"strasse\"",
        "Warning: Export definition, line 2: unknown setting \"\""}},
      {"formula starting with col: reads a column",
       wrap("<exportdef><attributedef attribute=\"city\" formula=\"col:ort\"/></exportdef>"),
       [](TExportSettings& s) { s.city = "col:ort"; }},
      {"filter without list empties it",
       wrap("<exportdef><filtertypevalue class=\"cabine\"/></exportdef>"),
       [](TExportSettings& s) { s.cabine = ""; }},
      {"filter class in other letter case",
       wrap("<exportdef><filtertypevalue class=\"SplitConn\" filter=\"1\"/></exportdef>"),
       [](TExportSettings& s) { s.splitconn = "1"; }},
      {"unknown filter class is ignored",
       wrap("<exportdef><filtertypevalue class=\"joint\" filter=\"1\"/></exportdef>"),
       [](TExportSettings&) {},
       {"Warning: Export definition, line 1: unknown filter class \"joint\""}},
      {"filter list taken as it stands",
       wrap("<exportdef><filtertypevalue class=\"substation\" filter=\" 9 ; 10\"/></exportdef>"),
       [](TExportSettings& s) { s.substation = " 9 ; 10"; }},
      {"later exportdef wins",
       wrap("<exportdef><attributedef attribute=\"city\" formula=\"A\"/></exportdef>"
            "<exportdef><attributedef attribute=\"city\" formula=\"B\"/></exportdef>"),
       [](TExportSettings& s) { s.city = "B"; },
       {"Warning: Export definition, line 1: a further \"exportdef\" section (the first is at "
        "line 1): the settings it names replace those before"}},
      {"element names ignore letter case",
       wrap("<ExportDef><AttributeDef attribute=\"city\" formula=\"A\"/>"
            "<FilterTypeValue class=\"cabine\" filter=\"4\"/></ExportDef>"),
       [](TExportSettings& s) {
         // Both come from elements spelt in mixed case, so element names are matched without
         // regard to letter case.
         s.city = "A";
         s.cabine = "4";
       }},
      {"settings outside exportdef are ignored",
       wrap("<attributedef attribute=\"city\" formula=\"A\"/>"
            "<other><attributedef attribute=\"city\" formula=\"B\"/></other>"
            "<exportdef><group><attributedef attribute=\"city\" "
            "formula=\"C\"/></group></exportdef>"),
       [](TExportSettings&) {},
       {"Warning: Export definition, line 1: unknown element \"attributedef\" inside "
        "\"legexport\"",
        "Warning: Export definition, line 1: unknown element \"other\" inside \"legexport\"",
        "Warning: Export definition, line 1: unknown element \"group\" inside \"exportdef\""}},
      {"document element of any name",
       "<anything><exportdef><attributedef attribute=\"city\" "
       "formula=\"Z\"/></exportdef></anything>",
       [](TExportSettings& s) { s.city = "Z"; },
       {"Warning: Export definition, line 1: the root element is \"anything\", not "
        "\"legexport\""}},
      {"misspelt attribute of a filter",
       prolog + "<legexport>\n<exportdef>\n<filtertypevalue class=\"substation\" filtr=\"9\"/>\n"
                "</exportdef>\n</legexport>",
       [](TExportSettings& s) { s.substation = ""; },
       {"Warning: Export definition, line 4: unknown attribute \"filtr\" of \"filtertypevalue\""}},
      {"misspelt element and attribute of a setting",
       prolog + "<legexport>\n<exportdef>\n<atributedef attribute=\"city\" colname=\"ort\"/>\n"
                "<attributedef attribute=\"community\" colnme=\"gemeinde\" Formula=\"G\"/>\n"
                "</exportdef>\n</legexport>",
       [](TExportSettings& s) { s.community = "G"; },
       {"Warning: Export definition, line 4: unknown element \"atributedef\" inside "
        "\"exportdef\"",
        "Warning: Export definition, line 5: unknown attribute \"colnme\" of \"attributedef\""}},
      {"misspelt section",
       prolog + "<legexport>\n<exportdeff>\n<attributedef attribute=\"city\" formula=\"X\"/>\n"
                "</exportdeff>\n</legexport>",
       [](TExportSettings&) {},
       {"Warning: Export definition, line 3: unknown element \"exportdeff\" inside "
        "\"legexport\""}},
      {"a wrong root and a repeated section",
       prolog + "<exportdef>\n<exportdef>\n<attributedef attribute=\"city\" formula=\"A\"/>\n"
                "</exportdef>\n<exportdef>\n<attributedef attribute=\"city\" formula=\"B\"/>\n"
                "</exportdef>\n</exportdef>",
       [](TExportSettings& s) { s.city = "B"; },
       {"Warning: Export definition, line 2: the root element is \"exportdef\", not "
        "\"legexport\"",
        "Warning: Export definition, line 6: a further \"exportdef\" section (the first is at "
        "line 3): the settings it names replace those before"}},
      {"attributes of root and section, a child of a setting",
       prolog + "<legexport version=\"2\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                "xsi:noNamespaceSchemaLocation=\"legexport.xsd\">\n<exportdef id=\"1\">\n"
                "<attributedef attribute=\"city\" formula=\"A\"><note/></attributedef>\n"
                "</exportdef>\n</legexport>",
       [](TExportSettings& s) { s.city = "A"; },
       {"Warning: Export definition, line 2: unknown attribute \"version\" of \"legexport\"",
        "Warning: Export definition, line 3: unknown attribute \"id\" of \"exportdef\"",
        "Warning: Export definition, line 4: unknown element \"note\" inside \"attributedef\""}},
  };
  // startCase resets the settings, the log and mainGeoSet, so each case reads its definition into
  // a fresh state.
  for (const Case& c : cases) {
    startCase();
    // A value from an earlier definition must not survive the next reading.
    legExport_settings().city = "stale";
    // Neither stale value matches a default or a case's change, so a case passes only when reading
    // starts from the defaults, also for a root that names nothing.
    legExport_settings().cabine = "stale";
    const std::unique_ptr<TDefTreeNode> root = parseDefinition(c.xml);
    legExport_readExportDefinition(root.get());
    // A default-constructed TExportSettings equals what reading an empty legexport leaves, as the
    // first case shows, so `change` need only set what the case alters.
    TExportSettings expected;
    c.change(expected);
    expectSettings(expected, c.name);
    // Vectors compare element by element, so the warnings must match in text, number and order.
    EXPECT_EQ(logLines(), c.warnings) << c.name;
  }
}

// A column reference to a column the table lacks gives an empty value for every element:
// one warning line per such setting. Formulas, and tables that are not there or have no
// columns (the reader has warned about them), give none.
TEST_F(ExportDefinitionTest, ColumnsTheTablesLackAreWarnedAbout) {
  // Three point layers with chosen columns: ele_hausanschluss lacks "ortschaft", ele_station lacks
  // "bezeichnung" and ele_muffe has none at all.
  addLayer("ele_hausanschluss", 1, {"objectid", "name", "nummer", "ort"});
  addLayer("ele_station", 1, {"objectid", "name"});
  addLayer("ele_muffe", 1, {});
  TExportSettings& settings = legExport_settings();
  settings.streetname = "col:NAME";               // letter case does not matter
  settings.city = "col:ortschaft";                // missing
  settings.community = "[gemeinde]";              // a formula
  settings.trafostationname = "col:bezeichnung";  // missing
  settings.netconn_conn = "col:nummer";           // table without columns
  settings.netconn_trafo = "col:nummer";          // table not loaded
  // Only city and trafostationname warn, in that order: "col:NAME" finds "name" despite the letter
  // case, and the formula and the references to a column-less or absent table are left alone.
  legExport_warnMissingSettingColumns();
  EXPECT_EQ(logLines(),
            (std::vector<std::string>{
                "Warning: Setting \"city\" reads column \"ortschaft\", which table "
                "\"ele_hausanschluss\" does not have",
                "Warning: Setting \"trafostationname\" reads column \"bezeichnung\", which "
                "table \"ele_station\" does not have"}));
}

/// A node whose attributes cannot be read, standing for any error while a child of the
/// definition is applied.
class UnreadableNode : public TDefTreeNode {
 public:
  // Every attribute read throws, so the reader fails on this child as soon as it reads its first
  // attribute.
  std::string ReadStrAttribute(const std::string&, const std::string&) const override {
    throw std::runtime_error("attribute store damaged");
  }
};

TEST_F(ExportDefinitionTest, ErrorInOneChildIsLoggedAndTheNextChildIsApplied) {
  std::unique_ptr<TDefTreeNode> root = parseDefinition(
      wrap("<exportdef><attributedef attribute=\"city\" formula=\"First\"/></exportdef>"
           "<exportdef><attributedef attribute=\"community\" formula=\"Second\"/></exportdef>"));
  // The first exportdef applies "city", then meets the unreadable node; its later
  // elements are skipped.
  TDefTreeNode* first = root->GetChild(0);
  // Named attributedef so the reader treats it as a setting and reads its attributes, which
  // throws; it becomes child 1 of the first exportdef, after the city setting.
  auto* broken = new UnreadableNode;
  broken->SetName("attributedef");
  first->AddChild(broken);
  // A good setting after the broken one, child 2; it asks for citycode "9999", and the expected
  // "0000" below shows it is never applied.
  first->AddChild("attributedef")->WriteStrAttribute("attribute", "citycode");
  first->GetChild(2)->WriteStrAttribute("formula", "9999");

  legExport_readExportDefinition(root.get());

  EXPECT_EQ(legExport_settings().city, "First");
  EXPECT_EQ(legExport_settings().citycode, "0000");
  EXPECT_EQ(legExport_settings().community, "Second");
  EXPECT_EQ(logLines(), (std::vector<std::string>{
                            "Exception: attribute store damaged",
                            "Warning: Export definition, line 1: a further \"exportdef\" section "
                            "(the first is at line 1): the settings it names replace those "
                            "before"}));
}

// The definitions the program ships and the tests use are good: not one warning.
TEST_F(ExportDefinitionTest, GoodDefinitionsGiveNoWarning) {
  // LEGEXPORT_TEST_DATA_DIR is a macro naming the test data folder; the two shipped samples lie
  // two levels above it under data/sample.
  const std::string folder = LEGEXPORT_TEST_DATA_DIR;
  for (const std::string& file :
       {folder + "/../../data/sample/legexport-default.xml",
        folder + "/../../data/sample/legexport-sample.xml", folder + "/gui/definition.xml"}) {
    startCase();
    const std::string xml = readFile(file);
    // Stops at a missing or empty file, which would test nothing about the shipped definitions.
    ASSERT_FALSE(xml.empty()) << file;
    const std::unique_ptr<TDefTreeNode> root = parseDefinition(xml);
    legExport_readExportDefinition(root.get());
    EXPECT_EQ(logLines(), std::vector<std::string>{}) << file;
  }
}

// Runs without the AppTest fixture; each case is a value, a semicolon-separated list and whether
// the value counts as a member.
TEST(ExportDefinitionFilterList, MembershipIsExact) {
  struct Case {
    const char* value;
    const char* list;
    bool expected;
  };
  // Items are compared as exact text: no trimming (" 3"), no letter-case folding ("a" against
  // "A"), no numeric reading ("09" against "9") and no substring match ("2" in "12;22"). An empty
  // value is found in an empty list or beside an empty item, and "9;10" matches a list that is the
  // same text.
  const Case cases[] = {
      {"9", "9", true},       {"1", "1;2;3;4", true}, {"4", "1;2;3;4", true}, {"12", "1;2", false},
      {"2", "12;22", false},  {" 3", "3", false},     {"3", " 3", false},     {"", "1;;2", true},
      {"", "", true},         {"1", "", false},       {"a", "A", false},      {"09", "9", false},
      {"9;10", "9;10", true}, {"", "9", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(legExport_isInFilterList(c.value, c.list), c.expected)
        << "\"" << c.value << "\" in \"" << c.list << "\"";
  }
}

TEST_F(ExportDefinitionTest, SettingIsEvaluatedOnOneElement) {
  // Two elements in one point layer; addElement also writes each object id to the objectid column,
  // which "[objectid]" reads below.
  const int houses = addLayer("ele_hausanschluss", 1, {"objectid", "name", "hausnummer", "zusatz"});
  addElement(houses, 10, {{0, 0}}, {{"name", "Bärenweg"}, {"hausnummer", "12"}, {"zusatz", "a"}});
  const int h = addElement(houses, 11, {{5, 0}},
                           {{"name", "Seestrasse"}, {"hausnummer", "3"}, {"zusatz", ""}});
  struct Case {
    const char* setting;
    const char* expected;
  };
  // Only a lowercase "col:" prefix reads a column, whose name then matches without letter case,
  // and a missing or empty column name gives ""; any other text is a formula where "[column]"
  // becomes the element's value, so an empty zusatz gives "3" and objectid gives "TR_11".
  const Case cases[] = {
      {"col:name", "Seestrasse"},
      {"col:NAME", "Seestrasse"},
      {"col:missing", ""},
      {"col:", ""},
      {"COL:name", "COL:name"},
      {"0000", "0000"},
      {"", ""},
      {"[hausnummer][zusatz]", "3"},
      {"UW [name]", "UW Seestrasse"},
      {"TR_[objectid]", "TR_11"},
  };
  for (const Case& c : cases) {
    // h is the second element (object id 11), so each value comes from its row.
    EXPECT_EQ(legExport_evalSetting(houses, h, c.setting), c.expected) << c.setting;
  }
  // Element 0 is the first one added, object id 10: name, a blank, then number and suffix give
  // "Bärenweg 12a".
  EXPECT_EQ(legExport_evalSetting(houses, 0, "[name] [hausnummer][zusatz]"), "Bärenweg 12a");
}

}  // namespace
}  // namespace apptest
