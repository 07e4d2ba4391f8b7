#include "app/LegChanges.h"

#include "AppTestSupport.h"

#include <gmock/gmock.h>

namespace apptest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string kBom = "\xEF\xBB\xBF";
const std::string kHeader =
    "Strasse;Hausnummer;PLZ;Ort;Gemeinde;Netzanschlusspunkt;Trafostation;Unterwerk;X-Code;"
    "Dienstleister";

/// A house connection's ten values from the parts that matter here.
TLegRow house(const std::string& street, const std::string& number, const std::string& point,
                 const std::string& station, const std::string& substation,
                 const std::string& xCode = "") {
  return {street, number, "8001", "Zürich", "ZÜRICH", point, station, substation, xCode, ""};
}

std::string legFile(const std::vector<std::string>& lines) {
  std::string text = kBom + kHeader + "\r\n";
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

TEST(LegChangesParse, ReadsTheLinesOfALegFile) {
  const std::vector<TLegRow> rows = legChanges_parseLegFile(
      legFile({"Seeweg;1;8001;Zürich;ZÜRICH;TR_1;TS A;UW B;190;", ";;;;;;;;;"}), "prev.csv");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], house("Seeweg", "1", "TR_1", "TS A", "UW B", "190"));
  EXPECT_EQ(rows[1], TLegRow(10, ""));
  // Without byte-order mark, and with only the header.
  EXPECT_EQ(legChanges_parseLegFile(kHeader + "\r\nA;1;;;;;;;;\r\n", "x").size(), 1u);
  EXPECT_TRUE(legChanges_parseLegFile(legFile({}), "x").empty());
}

TEST(LegChangesParse, RefusesWhatIsNoCompleteLegFile) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* why;
  };
  const Case cases[] = {
      {"empty file", "", "has no LEG header"},
      {"other header", kBom + "Name;Station\r\nA;B\r\n", "is not the LEG header"},
      {"header in other letter case", kBom + strings_lowerAscii(kHeader) + "\r\n",
       "is not the LEG header"},
      {"too few values", legFile({"A;1;8001;Zürich;Z;TR_1;TS;UW;190"}),
       "line 2 has 9 values instead of 10"},
      {"too many values", legFile({"A;1;;;;;;;;", "See;weg;1;;;;;;;;"}),
       "line 3 has 11 values instead of 10"},
      {"cut short", legFile({"A;1;;;;;;;;"}) + "B;2;;;", "line 3 does not end with CR LF"},
      {"line feeds only", kHeader + "\nA;1;;;;;;;;\n", "line 1 does not end with CR LF"},
  };
  for (const Case& c : cases) {
    try {
      legChanges_parseLegFile(c.bytes, "prev.csv");
      ADD_FAILURE() << c.name << ": no error";
    } catch (const ELegChangesError& error) {
      EXPECT_THAT(error.what(), HasSubstr("LEG file \"prev.csv\"")) << c.name;
      EXPECT_THAT(error.what(), HasSubstr(c.why)) << c.name;
    }
  }
}

TEST(LegChangesCompare, PairsByXCodeOrAddressAndListsEveryDifference) {
  const std::vector<TLegRow> previous = {
      house("Seeweg", "1", "TR_1", "TS A", "UW 1", "100"),  // station changes
      house("Seeweg", "2", "TR_1", "TS A", "UW 1"),         // unchanged, by address
      house("Seeweg", "3", "TR_1", "TS A", "UW 1", "300"),  // removed
      house("Altweg", "4", "TR_1", "TS A", "UW 1", "400"),  // address changes, same X-Code
      house("Seeweg", "5", "Muffe_9", "TS A", "UW 1"),      // loses station and substation
  };
  const std::vector<TLegRow> current = {
      house("Seeweg", "5", "", "", ""),
      house("Seeweg", "1", "TR_7", "TS B", "UW 1", "100"),
      house("Neuweg", "4", "TR_1", "TS A", "UW 1", "400"),
      house("Seeweg", "2", "TR_1", "TS A", "UW 1"),
      house("Seeweg", "6", "TR_1", "TS A", "UW 1", "600"),  // added
  };
  const TLegComparison comparison = legChanges_compare(previous, current);
  const TLegChangeFigures& f = comparison.figures;
  EXPECT_EQ(f.previous, 5);
  EXPECT_EQ(f.current, 5);
  EXPECT_EQ(f.unchanged, 1);
  EXPECT_EQ(f.added, 1);
  EXPECT_EQ(f.removed, 1);
  EXPECT_EQ(f.stationChanged, 2);
  EXPECT_EQ(f.substationChanged, 1);
  EXPECT_EQ(f.connectionPointChanged, 2);
  EXPECT_EQ(f.addressChanged, 1);
  EXPECT_EQ(f.otherChanged, 0);
  EXPECT_EQ(f.guarded, 3);  // the removed one, the station change, the lost station
  EXPECT_DOUBLE_EQ(legChanges_guardedPercent(f), 60.0);

  ASSERT_EQ(comparison.changes.size(), 5u);
  const TLegChange& lost = comparison.changes[0];
  EXPECT_EQ(lost.kind, TLegChangeKind::Changed);
  EXPECT_FALSE(lost.keyIsXCode);
  EXPECT_EQ(lost.key, "Seeweg, 5, 8001, Zürich");
  EXPECT_THAT(lost.changedColumns, ElementsAre(5, 6, 7));
  EXPECT_EQ(lost.previousIndex, 4);
  EXPECT_EQ(lost.newIndex, 0);
  EXPECT_TRUE(comparison.changes[2].keyIsXCode);
  EXPECT_EQ(comparison.changes[2].key, "400");
  EXPECT_THAT(comparison.changes[2].changedColumns, ElementsAre(0));
  EXPECT_EQ(comparison.changes[3].kind, TLegChangeKind::Added);
  EXPECT_EQ(comparison.changes[3].newIndex, 4);
  EXPECT_EQ(comparison.changes[3].previousIndex, -1);
  EXPECT_EQ(comparison.changes[4].kind, TLegChangeKind::Removed);
  EXPECT_EQ(comparison.changes[4].previousIndex, 2);
  EXPECT_EQ(comparison.changes[4].newIndex, -1);
  EXPECT_TRUE(comparison.changes[4].newValues.empty());
}

TEST(LegChangesCompare, RepeatedKeysArePairedInFileOrder) {
  // Three house connections without X-Code at one address; the second one is gone.
  const std::vector<TLegRow> previous = {
      house("Hof", "1", "TR_1", "TS A", "UW"),
      house("Hof", "1", "TR_2", "TS A", "UW"),
      house("Hof", "1", "TR_3", "TS A", "UW"),
  };
  const std::vector<TLegRow> current = {
      house("Hof", "1", "TR_1", "TS A", "UW"),
      house("Hof", "1", "TR_3", "TS A", "UW"),
  };
  const TLegComparison comparison = legChanges_compare(previous, current);
  // In file order: the second new line pairs with the second previous one, the third is
  // removed.
  EXPECT_EQ(comparison.figures.unchanged, 1);
  EXPECT_EQ(comparison.figures.connectionPointChanged, 1);
  EXPECT_EQ(comparison.figures.removed, 1);
  ASSERT_EQ(comparison.changes.size(), 2u);
  EXPECT_EQ(comparison.changes[0].previousIndex, 1);
  EXPECT_EQ(comparison.changes[0].newIndex, 1);
  EXPECT_EQ(comparison.changes[1].kind, TLegChangeKind::Removed);
  EXPECT_EQ(comparison.changes[1].previousIndex, 2);
}

TEST(LegChangesCompare, AnXCodeAndAnAddressAreDifferentKeys) {
  // The same address, once without and once with an X-Code: nothing pairs.
  const TLegComparison comparison = legChanges_compare(
      {house("Hof", "1", "TR_1", "TS", "UW")}, {house("Hof", "1", "TR_1", "TS", "UW", "77")});
  EXPECT_EQ(comparison.figures.added, 1);
  EXPECT_EQ(comparison.figures.removed, 1);
  // An address whose parts run into each other differently is another address.
  const TLegComparison shifted =
      legChanges_compare({house("Hof 1", "2", "", "", "")}, {house("Hof", "1 2", "", "", "")});
  EXPECT_EQ(shifted.figures.added, 1);
}

TEST(LegChangesCompare, GainingAStationIsNoGuardedChange) {
  const TLegComparison comparison =
      legChanges_compare({house("Hof", "1", "", "", "")}, {house("Hof", "1", "TR_1", "TS", "UW")});
  EXPECT_EQ(comparison.figures.stationChanged, 1);
  EXPECT_EQ(comparison.figures.guarded, 0);
  EXPECT_DOUBLE_EQ(legChanges_guardedPercent(legChanges_compare({}, {}).figures), 0.0);
}

TEST(LegChangesFile, OneLinePerHouseAddedOrRemovedAndPerChangedColumn) {
  TLegRow quoted = house("See;weg", "1", "TR \"1\"", "TS A", "UW", "9");
  const TLegComparison comparison = legChanges_compare(
      {house("Seeweg", "1", "TR_1", "TS A", "UW", "100"), house("Alt", "2", "", "", "")},
      {house("Seeweg", "1", "TR_2", "TS B", "UW", "100"), quoted});
  const std::vector<std::string> lines = legChanges_changeFileLines(comparison);
  EXPECT_THAT(
      lines,
      ElementsAre(
          "change;column;old;new;" + kHeader + ";key;previous line;new line",
          "changed;Netzanschlusspunkt;TR_1;TR_2;Seeweg;1;8001;Zürich;ZÜRICH;TR_2;TS B;UW;100;;"
          "X-Code;2;2",
          "changed;Trafostation;TS A;TS B;Seeweg;1;8001;Zürich;ZÜRICH;TR_2;TS B;UW;100;;X-Code;"
          "2;2",
          "added;;;;\"See;weg\";1;8001;Zürich;ZÜRICH;\"TR \"\"1\"\"\";TS A;UW;9;;X-Code;;3",
          "removed;;;;Alt;2;8001;Zürich;ZÜRICH;;;;;;address;3;"));

  TempFolder folder;
  const std::string path = folder.file("changes.csv");
  legChanges_writeChangeFile(path, comparison);
  std::string expected = kBom;
  for (const std::string& line : lines) expected += line + "\r\n";
  EXPECT_EQ(readFile(path), expected);
  EXPECT_THROW(legChanges_writeChangeFile(folder.file("no/such/folder.csv"), comparison),
               ELegChangesError);
}

TEST(LegChangesRequest, MaxChangeIsAPercentFromZeroToHundred) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  const Case cases[] = {{"5", true, 5},     {"0", true, 0},       {"100", true, 100},
                        {"2.5", true, 2.5}, {"2,5", true, 2.5},   {" 7 ", true, 7},
                        {"-1", false, 0},   {"100.01", false, 0}, {"", false, 0},
                        {"5%", false, 0},   {"nan", false, 0},    {"1e1", true, 10}};
  for (const Case& c : cases) {
    double percent = -42;
    EXPECT_EQ(legChanges_parseMaxChange(c.text, percent), c.ok) << c.text;
    EXPECT_DOUBLE_EQ(percent, c.ok ? c.value : -42) << c.text;
  }
}

}  // namespace
}  // namespace apptest
