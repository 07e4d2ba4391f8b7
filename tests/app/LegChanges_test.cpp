/*
 * Tests the LEG comparison from the bytes it reads to the outputs it writes. A previous LEG file
 * is checked strictly (header, ten values per line, CR LF endings), while the run's own lines are
 * cut or filled to ten values. legChanges_compare pairs previous and new house connections by
 * X-Code, or by street, number, PLZ and Ort when there is none, and counts the figures the guard
 * uses. The resulting TLegComparison feeds both the report and the change file.
 */
#include "app/LegChanges.h"

#include "AppTestSupport.h"

#include <gmock/gmock.h>

#include <tuple>

namespace apptest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string kBom = "\xEF\xBB\xBF";
const std::string kHeader =
    "Strasse;Hausnummer;PLZ;Ort;Gemeinde;Netzanschlusspunkt;Trafostation;Unterwerk;X-Code;"
    "Dienstleister";

/// A house connection's ten values from the parts that matter here.
TLegValues house(const std::string& street, const std::string& number, const std::string& point,
                 const std::string& station, const std::string& substation,
                 const std::string& xCode = "") {
  return {street, number, "8001", "Zürich", "ZÜRICH", point, station, substation, xCode, ""};
}

// LEG bytes as the run writes them: mark, header, and each given line ended by CR LF.
std::string legFile(const std::vector<std::string>& lines) {
  std::string text = kBom + kHeader + "\r\n";
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

TEST(LegChangesParse, ReadsTheLinesOfALegFile) {
  // Nine semicolons give ten empty values, equal to TLegValues{}. The last line shows that value 0
  // and value 9 fill the first and tenth columns.
  const TLegTable rows = legChanges_parseLegFile(
      legFile({"Seeweg;1;8001;Zürich;ZÜRICH;TR_1;TS A;UW B;190;", ";;;;;;;;;", "A;;;;;;;;;x"}),
      "prev.csv");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows.values(0), house("Seeweg", "1", "TR_1", "TS A", "UW B", "190"));
  EXPECT_EQ(rows.values(1), TLegValues{});
  EXPECT_EQ(rows.value(2, 0), "A");
  EXPECT_EQ(rows.value(2, 9), "x");
  // Without byte-order mark, and with only the header.
  EXPECT_EQ(legChanges_parseLegFile(kHeader + "\r\nA;1;;;;;;;;\r\n", "x").size(), 1u);
  // A file with only the header parses to zero rows, not to an error.
  EXPECT_EQ(legChanges_parseLegFile(legFile({}), "x").size(), 0u);

  TempFolder folder;
  const std::string path = folder.file("leg.csv");
  writeFile(path, legFile({"Seeweg;1;8001;Zürich;ZÜRICH;TR_1;TS A;UW B;190;"}));
  EXPECT_EQ(legChanges_readLegFile(path).values(0),
            house("Seeweg", "1", "TR_1", "TS A", "UW B", "190"));
  // A file that cannot be read raises the same ELegChangesError as a malformed one.
  EXPECT_THROW(legChanges_readLegFile(folder.file("missing.csv")), ELegChangesError);
}

// The run's own lines are split as they stand: a value holding ";" moves the others, the
// line is cut or filled up to ten values.
TEST(LegChangesParse, TheRunsLinesAreSplitAsTheyStand) {
  // The first line is the header and gives no row, so five lines yield four. "See;weg;1;;;;;;;;;x"
  // has twelve values and loses its last two, "A;1" is filled with empty values, and an empty line
  // gives ten empty values.
  const TLegTable rows =
      legChanges_tableOfLines({kHeader, "Seeweg;1;8001;Zürich;ZÜRICH;TR_1;TS A;UW B;190;",
                               "See;weg;1;;;;;;;;;x", "A;1", ""});
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows.values(0), house("Seeweg", "1", "TR_1", "TS A", "UW B", "190"));
  EXPECT_EQ(rows.values(1), (TLegValues{"See", "weg", "1", "", "", "", "", "", "", ""}));
  EXPECT_EQ(rows.values(2), (TLegValues{"A", "1", "", "", "", "", "", "", "", ""}));
  EXPECT_EQ(rows.values(3), TLegValues{});
  // Values held one by one keep what they hold.
  const TLegValues quoted = house("See;weg", "1", "TR \"1\"", "TS A", "UW", "9");
  EXPECT_EQ(legChanges_tableOfValues({quoted, {"A"}}).values(0), quoted);
  EXPECT_EQ(legChanges_tableOfValues({quoted, {"A"}}).values(1),
            (TLegValues{"A", "", "", "", "", "", "", "", "", ""}));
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
  // Every case must throw, and the message must name the file as given and say what is wrong.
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
  // Pairs: new 0 with previous 4 and new 3 with previous 1, both by address; new 1 with previous 0
  // and new 2 with previous 3, both by X-Code. New 4 and previous 2 have no partner.
  const std::vector<TLegValues> previous = {
      house("Seeweg", "1", "TR_1", "TS A", "UW 1", "100"),  // station changes
      house("Seeweg", "2", "TR_1", "TS A", "UW 1"),         // unchanged, by address
      house("Seeweg", "3", "TR_1", "TS A", "UW 1", "300"),  // removed
      house("Altweg", "4", "TR_1", "TS A", "UW 1", "400"),  // address changes, same X-Code
      house("Seeweg", "5", "Muffe_9", "TS A", "UW 1"),      // loses station and substation
  };
  const std::vector<TLegValues> current = {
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
  // Previous 0 and previous 4 both change Netzanschlusspunkt and Trafostation; only previous 4
  // loses its Unterwerk. Altweg to Neuweg is the one address change.
  EXPECT_EQ(f.stationChanged, 2);
  EXPECT_EQ(f.substationChanged, 1);
  EXPECT_EQ(f.connectionPointChanged, 2);
  EXPECT_EQ(f.addressChanged, 1);
  EXPECT_EQ(f.otherChanged, 0);
  EXPECT_EQ(f.guarded, 3);  // the removed one, the station change, the lost station
  // guarded divided by previous: 3 of 5 = 60 %.
  EXPECT_DOUBLE_EQ(legChanges_guardedPercent(f), 60.0);

  // Changes follow the order of the new lines, with unchanged pairs left out and removed lines
  // last: new 0, 1 and 2, then added new 4, then removed previous 2.
  ASSERT_EQ(comparison.changes.size(), 5u);
  const TLegChange& lost = comparison.changes[0];
  EXPECT_EQ(lost.kind, TLegChangeKind::Changed);
  EXPECT_FALSE(lost.keyIsXCode);
  // An address key joins street, number, PLZ and Ort with ", ". Columns count from 0, so 5, 6 and
  // 7 are Netzanschlusspunkt, Trafostation and Unterwerk.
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
  // A removed change has no new line: its index is -1 and its new values are empty.
  EXPECT_EQ(comparison.changes[4].newValues, TLegValues{});
}

TEST(LegChangesCompare, RepeatedKeysArePairedInFileOrder) {
  // Three house connections without X-Code at one address; the second one is gone.
  const std::vector<TLegValues> previous = {
      house("Hof", "1", "TR_1", "TS A", "UW"),
      house("Hof", "1", "TR_2", "TS A", "UW"),
      house("Hof", "1", "TR_3", "TS A", "UW"),
  };
  const std::vector<TLegValues> current = {
      house("Hof", "1", "TR_1", "TS A", "UW"),
      house("Hof", "1", "TR_3", "TS A", "UW"),
  };
  // All three lines share one address key, so pairing falls back to file order. New 1 takes
  // previous 1, the first free line, even though previous 2 holds exactly its values.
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
  // When either line has an X-Code, the X-Codes decide, so an empty X-Code and 77 never match.
  EXPECT_EQ(comparison.figures.added, 1);
  EXPECT_EQ(comparison.figures.removed, 1);
  // An address whose parts run into each other differently is another address.
  const TLegComparison shifted =
      legChanges_compare({house("Hof 1", "2", "", "", "")}, {house("Hof", "1 2", "", "", "")});
  // Run together, both addresses would read "Hof 1 2"; the key keeps street and number apart.
  EXPECT_EQ(shifted.figures.added, 1);
}

// Thousands of house connections, many keys repeated, some X-Codes equal to addresses'
// parts: the hash table pairs as a plain search in file order does.
TEST(LegChangesCompare, PairsAsAPlainSearchDoesOnManyHouseConnections) {
  std::vector<TLegValues> previous, current;
  // A fixed seed and a linear congruential step make the data the same on every run. next(below)
  // takes the bits from 8 upward, modulo below.
  unsigned state = 12345;
  auto next = [&](unsigned below) {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % below;
  };
  for (int i = 0; i < 4000; ++i) {
    const std::string street = "Weg " + std::to_string(next(300));
    const std::string number = std::to_string(next(5));
    // About a third of the lines have no X-Code. Drawing 4000 lines from 2500 X-Codes and 300 × 5
    // addresses repeats keys often.
    const std::string xCode = next(3) == 0 ? "" : std::to_string(next(2500));
    previous.push_back(house(street, number, "TR_" + std::to_string(next(4)), "TS", "UW", xCode));
  }
  for (const TLegValues& values : previous) {
    if (next(10) == 0) continue;  // removed
    TLegValues changed = values;
    if (next(8) == 0) changed[5] = "TR_9";
    // Changing the number gives a line without X-Code a different address key. It may then show as
    // removed plus added, or pair with another previous line at that address.
    if (next(20) == 0) changed[1] += "a";
    current.push_back(changed);
    // No previous street is "Neu", so these lines are always added, although many share one key.
    if (next(30) == 0) current.push_back(house("Neu", "1", "", "", ""));  // added
  }
  // The plain search: for each new line the first previous line with its key not taken.
  auto sameKey = [](const TLegValues& a, const TLegValues& b) {
    if (!a[8].empty() || !b[8].empty()) return a[8] == b[8];
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
  };
  // taken marks previous lines already paired, so a repeated key goes to the first free line.
  std::vector<char> taken(previous.size(), 0);
  std::vector<std::tuple<TLegChangeKind, int, int, std::vector<int>>> expected;
  int unchanged = 0;
  for (std::size_t n = 0; n < current.size(); ++n) {
    std::size_t p = 0;
    while (p < previous.size() && (taken[p] != 0 || !sameKey(previous[p], current[n]))) ++p;
    if (p == previous.size()) {
      expected.emplace_back(TLegChangeKind::Added, -1, static_cast<int>(n), std::vector<int>{});
      continue;
    }
    taken[p] = 1;
    std::vector<int> columns;
    for (int c = 0; c < 10; ++c)
      if (previous[p][static_cast<std::size_t>(c)] != current[n][static_cast<std::size_t>(c)])
        columns.push_back(c);
    if (columns.empty()) {
      ++unchanged;
      continue;
    }
    expected.emplace_back(TLegChangeKind::Changed, static_cast<int>(p), static_cast<int>(n),
                          columns);
  }
  // Unpaired previous lines come after all other entries, in previous-file order, as
  // comparison.changes lists them.
  for (std::size_t p = 0; p < previous.size(); ++p)
    if (taken[p] == 0)
      expected.emplace_back(TLegChangeKind::Removed, static_cast<int>(p), -1, std::vector<int>{});

  const TLegComparison comparison = legChanges_compare(previous, current);
  std::vector<std::tuple<TLegChangeKind, int, int, std::vector<int>>> got;
  for (const TLegChange& change : comparison.changes)
    got.emplace_back(change.kind, change.previousIndex, change.newIndex, change.changedColumns);
  // Makes sure the random data produced enough differences for the comparison to mean something.
  EXPECT_GT(expected.size(), 500u);
  EXPECT_TRUE(got == expected);
  EXPECT_EQ(comparison.figures.unchanged, unchanged);
}

TEST(LegChangesCompare, GainingAStationIsNoGuardedChange) {
  const TLegComparison comparison =
      legChanges_compare({house("Hof", "1", "", "", "")}, {house("Hof", "1", "TR_1", "TS", "UW")});
  EXPECT_EQ(comparison.figures.stationChanged, 1);
  EXPECT_EQ(comparison.figures.guarded, 0);
  // With no previous house connections the share is 0 %.
  EXPECT_DOUBLE_EQ(legChanges_guardedPercent(legChanges_compare({}, {}).figures), 0.0);
}

// The report's house connections include the deleted ones, which have no LEG line: a
// change of the n-th LEG line belongs to the n-th house connection that is not deleted.
TEST(LegChangesReport, EachChangeFindsItsHouseConnectionPastTheDeletedOnes) {
  TNetReport report;
  for (const THouseOutcome outcome :
       {THouseOutcome::Deleted, THouseOutcome::Complete, THouseOutcome::Deleted,
        THouseOutcome::Deleted, THouseOutcome::NoTransformerStation, THouseOutcome::Complete}) {
    TReportHouse house;
    house.objectId = static_cast<int>(report.houses.size()) + 100;
    house.outcome = outcome;
    report.houses.push_back(house);
  }
  // LEG lines: 0 = house 1, 1 = house 4, 2 = house 5.
  const TLegComparison comparison = legChanges_compare(
      {house("Seeweg", "1", "TR_1", "TS A", "UW", "10"), house("Seeweg", "2", "", "", "", "20"),
       house("Hof", "9", "TR_1", "TS A", "UW")},
      {house("Seeweg", "1", "TR_1", "TS A", "UW", "10"),
       house("Seeweg", "2", "TR_2", "TS B", "UW", "20"),
       house("Neu", "3", "TR_1", "TS A", "UW", "30")});
  legChanges_addToReport(comparison, report);
  EXPECT_TRUE(report.hasComparison);
  ASSERT_EQ(report.changes.size(), 3u);
  const TReportChange& changed = report.changes[0];
  EXPECT_EQ(changed.kind, TChangeKind::Changed);
  EXPECT_EQ(changed.house, 4);
  EXPECT_EQ(changed.key, "20");
  EXPECT_EQ(changed.oldValues, std::vector<std::string>(comparison.changes[0].oldValues.begin(),
                                                        comparison.changes[0].oldValues.end()));
  EXPECT_EQ(changed.newValues[6], "TS B");
  const TReportChange& added = report.changes[1];
  EXPECT_EQ(added.kind, TChangeKind::Added);
  EXPECT_EQ(added.house, 5);
  EXPECT_TRUE(added.oldValues.empty());
  EXPECT_EQ(added.newValues.size(), 10u);
  const TReportChange& removed = report.changes[2];
  EXPECT_EQ(removed.kind, TChangeKind::Removed);
  // A removed house connection has no house in this report, so house is -1 and only the old values
  // are set.
  EXPECT_EQ(removed.house, -1);
  EXPECT_EQ(removed.key, "Hof, 9, 8001, Zürich");
  EXPECT_EQ(removed.oldValues[0], "Hof");
  EXPECT_TRUE(removed.newValues.empty());

  // Nothing changed: still a comparison, without changes.
  legChanges_addToReport(legChanges_compare({}, {}), report);
  EXPECT_TRUE(report.hasComparison);
  EXPECT_TRUE(report.changes.empty());
}

TEST(LegChangesFile, OneLinePerHouseAddedOrRemovedAndPerChangedColumn) {
  TLegValues quoted = house("See;weg", "1", "TR \"1\"", "TS A", "UW", "9");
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
  // The file holds the mark and then the lines above, each ended by CR LF.
  std::string expected = kBom;
  for (const std::string& line : lines) expected += line + "\r\n";
  EXPECT_EQ(readFile(path), expected);
  // A path into a folder that does not exist throws ELegChangesError.
  EXPECT_THROW(legChanges_writeChangeFile(folder.file("no/such/folder.csv"), comparison),
               ELegChangesError);
}

TEST(LegChangesRequest, MaxChangeIsAPercentFromZeroToHundred) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  // A comma also works as the decimal separator, and spaces around the number and an exponent are
  // accepted. A percent sign, a value outside 0 to 100, empty text and nan are refused.
  const Case cases[] = {{"5", true, 5},     {"0", true, 0},       {"100", true, 100},
                        {"2.5", true, 2.5}, {"2,5", true, 2.5},   {" 7 ", true, 7},
                        {"-1", false, 0},   {"100.01", false, 0}, {"", false, 0},
                        {"5%", false, 0},   {"nan", false, 0},    {"1e1", true, 10}};
  for (const Case& c : cases) {
    // -42 lies outside the accepted range, so it shows whether a refused text left percent
    // untouched.
    double percent = -42;
    EXPECT_EQ(legChanges_parseMaxChange(c.text, percent), c.ok) << c.text;
    EXPECT_DOUBLE_EQ(percent, c.ok ? c.value : -42) << c.text;
  }
}

}  // namespace
}  // namespace apptest
