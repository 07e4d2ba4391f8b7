/*
 * netgen's definition helpers are checked here: exact membership in semicolon-separated filter
 * lists, leg lines and station and connection names under both the default and the sample
 * definition, and agreement between the shipped XML definition files and the settings netgen
 * assumes. The files are read with GDAL's CPL minixml, the way the export applies them.
 */
#include "netgen/Definitions.h"

#include <cpl_minixml.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace netgen;

namespace {

TEST(NetgenDefinitions, FilterListMembershipIsExact) {
  const struct {
    const char* value;
    const char* list;
    bool member;
  } cases[] = {{"9", "9", true},   {"1", "1;2;3;4", true}, {"12", "1;2", false}, {" 3", "3", false},
               {"", "1;;2", true}, {"a", "A", false},      {"", "3", false}};
  for (const auto& c : cases)
    EXPECT_EQ(isInFilterList(c.value, c.list), c.member) << c.value << " in " << c.list;
}

Row house() {
  Row h;
  h.table = Table::Hausanschluss;
  h.oid = 77;
  // Name and street carry stray spaces, so the tests show that both are trimmed in the lines.
  h.name = "Bärenweg ";  // read back trimmed
  h.nummer = "12a";
  h.strasse = " Bärenweg";
  h.hausnummer = "12";
  h.zusatz = "a";
  h.plz = 8001;
  h.ort = "Zürich";
  h.gemeinde = "Zürich";
  h.egid = 302045678;
  return h;
}

TEST(NetgenDefinitions, LegLinesOfBothDefinitions) {
  // The default definition writes fixed texts for postcode, place and municipality. The sample one
  // takes them from the row, upper-casing the municipality's ASCII letters only, and adds the
  // EGID.
  EXPECT_EQ(legLine(DefinitionKind::Default, house(), "TR_12,TR_15", "TS Seefeld", "Seefeld"),
            "Bärenweg;12a;0000;Ortschaft;Gemeinde;TR_12,TR_15;TS Seefeld;Seefeld;;");
  EXPECT_EQ(legLine(DefinitionKind::Sample, house(), "K1001", "TS Seefeld", "UW Seefeld"),
            "Bärenweg;12a;8001;Zürich;ZüRICH;K1001;TS Seefeld;UW Seefeld;302045678;");
  Row bare = house();
  bare.plz.reset();
  bare.egid.reset();
  bare.zusatz.clear();
  bare.gemeinde = "Küsnacht";
  // With no postcode, no EGID and no suffix, the postcode and EGID fields stay empty and the
  // number falls back to "12".
  EXPECT_EQ(legLine(DefinitionKind::Sample, bare, "", "", ""), "Bärenweg;12;;Zürich;KüSNACHT;;;;;");
}

TEST(NetgenDefinitions, NamesFallBackWhenTheSettingIsEmpty) {
  Row station;
  station.table = Table::Station;
  station.oid = 4711;
  EXPECT_EQ(substationName(DefinitionKind::Default, station), "Oid=4711");
  // The sample formula prefixes "UW " even to an empty name, so it never falls back to the object
  // id.
  EXPECT_EQ(substationName(DefinitionKind::Sample, station), "UW ")
      << "a formula never gives the empty text";
  EXPECT_EQ(trafoStationName(DefinitionKind::Sample, station), "Oid=4711");
  EXPECT_EQ(cabinetTerminalConnectionName(DefinitionKind::Default, &station, 9), "VK_");
  EXPECT_EQ(cabinetTerminalConnectionName(DefinitionKind::Sample, &station, 9), "KVK_9");
  // Without a station, the default definition gives the same "KVK_" form as the sample one.
  EXPECT_EQ(cabinetTerminalConnectionName(DefinitionKind::Default, nullptr, 9), "KVK_9");
  EXPECT_EQ(cabinetPointConnectionName(DefinitionKind::Sample, station), "KVK_4711");
  station.name = " Oerlikon ";
  station.nummer = "K1234";
  EXPECT_EQ(substationName(DefinitionKind::Default, station), "Oerlikon");
  EXPECT_EQ(substationName(DefinitionKind::Sample, station), "UW Oerlikon");
  EXPECT_EQ(cabinetPointConnectionName(DefinitionKind::Default, station), "VK_K1234");
  EXPECT_EQ(cabinetPointConnectionName(DefinitionKind::Sample, station), "K1234");
}

struct XmlCloser {
  // Lets unique_ptr free a parsed minixml tree with CPLDestroyXMLNode.
  void operator()(CPLXMLNode* node) const { CPLDestroyXMLNode(node); }
};

/// Settings of a definition file read the way the export applies them (attributedef
/// and filtertypevalue inside exportdef elements of the document element).
std::vector<std::pair<std::string, std::string>> readDefinitionFile(const std::string& path) {
  std::unique_ptr<CPLXMLNode, XmlCloser> doc(CPLParseXMLFile(path.c_str()));
  EXPECT_TRUE(doc) << path;
  std::vector<std::pair<std::string, std::string>> settings;
  if (!doc) return settings;
  const CPLXMLNode* root = doc.get();
  while (root && (root->eType != CXT_Element || root->pszValue[0] == '?')) root = root->psNext;
  if (!root) return settings;
  for (const CPLXMLNode* def = root->psChild; def; def = def->psNext) {
    if (def->eType != CXT_Element || !EQUAL(def->pszValue, "exportdef")) continue;
    for (const CPLXMLNode* e = def->psChild; e; e = e->psNext) {
      if (e->eType != CXT_Element) continue;
      if (EQUAL(e->pszValue, "attributedef")) {
        const std::string column = CPLGetXMLValue(e, "colname", "");
        // A setting with a column name is recorded as "col:" plus that name. Otherwise the formula
        // text is recorded, possibly empty.
        settings.emplace_back(
            CPLGetXMLValue(e, "attribute", ""),
            column.empty() ? std::string(CPLGetXMLValue(e, "formula", "")) : "col:" + column);
      } else if (EQUAL(e->pszValue, "filtertypevalue")) {
        // Filter settings are keyed "filter:" plus their class, so they compare in the same list
        // as the attribute settings.
        settings.emplace_back(std::string("filter:") + CPLGetXMLValue(e, "class", ""),
                              CPLGetXMLValue(e, "filter", ""));
      }
    }
  }
  return settings;
}

// The ground truth knows the shipped definitions built in; the files must say the same.
TEST(NetgenDefinitions, ShippedDefinitionFilesSayWhatTheGroundTruthAssumes) {
  const std::string folder = std::string(NETGEN_SAMPLE_DEFINITIONS_DIR) + "/";
  // The comparison is order-sensitive, since the settings are compared as vectors.
  EXPECT_EQ(readDefinitionFile(folder + "legexport-default.xml"),
            definitionFileSettings(DefinitionKind::Default));
  EXPECT_EQ(readDefinitionFile(folder + "legexport-sample.xml"),
            definitionFileSettings(DefinitionKind::Sample));
  const FilterLists lists = filterListsOf(DefinitionKind::Sample);
  const auto sample = definitionFileSettings(DefinitionKind::Sample);
  // The filter lists netgen uses for the sample definition must appear verbatim among its file
  // settings.
  for (const auto& [key, list] :
       {std::pair<std::string, std::string>{"filter:substation", lists.substation},
        {"filter:cabine", lists.cabine},
        {"filter:splitconn", lists.splitconn}})
    EXPECT_NE(std::find(sample.begin(), sample.end(), std::make_pair(key, list)), sample.end())
        << key;
}

}  // namespace
