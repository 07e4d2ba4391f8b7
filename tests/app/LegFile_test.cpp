#include "app/LegFile.h"

#include "AppTestSupport.h"

#include <algorithm>
#include <filesystem>
#include <functional>

namespace apptest {
namespace {

// The UTF-8 byte order mark: legExport_writeLegFile puts it before the header, and
// legExport_writeLogFile never writes it.
const std::string kBom = "\xEF\xBB\xBF";
// Ten column names joined by ";" with no trailing separator; every result of
// legExport_buildLegLines starts with this line, even when there are no houses.
const std::string kHeader =
    "Strasse;Hausnummer;PLZ;Ort;Gemeinde;Netzanschlusspunkt;Trafostation;Unterwerk;X-Code;"
    "Dienstleister";

class LegFileTest : public AppTest {
 protected:
  // The layer holds source columns (name, nummer, plz, egid) and the result columns
  // _netzanschluss, _ts_name and _uw_name, which fill the Netzanschlusspunkt, Trafostation and
  // Unterwerk columns; the returned layer id is what addElement and element take.
  int addHouseLayer() {
    return addLayer(
        "ele_hausanschluss", 1,
        {"objectid", "name", "nummer", "plz", "egid", "_netzanschluss", "_ts_name", "_uw_name"});
  }
};

TEST_F(LegFileTest, HeaderOnlyWithoutHouseConnections) {
  // With no house layer, and again with an empty one, only the header comes out.
  EXPECT_EQ(legExport_buildLegLines(), std::vector<std::string>{kHeader});
  addHouseLayer();
  EXPECT_EQ(legExport_buildLegLines(), std::vector<std::string>{kHeader});
}

TEST_F(LegFileTest, OneLinePerLiveHouseConnectionInLayerOrder) {
  const int houses = addHouseLayer();
  // Commas inside values such as "TR_12,TR_15" are kept as they are, because only ";" separates
  // columns.
  addElement(houses, 7, {{0, 0}},
             {{"name", "Bärenweg"},
              {"nummer", "4"},
              {"plz", "8001"},
              {"egid", "190"},
              {"_netzanschluss", "TR_12,TR_15"},
              {"_ts_name", "TS Nord"},
              {"_uw_name", "A,B"}});
  // A deleted element gives no line and no warning, so the lines skip from objectid 7 to 9.
  const int deleted = addElement(houses, 8, {{1, 0}}, {{"name", "Weg"}});
  element(houses, deleted).isDeleted = true;
  addElement(houses, 9, {{2, 0}}, {{"name", "Gasse"}});
  // These settings route plz into the PLZ column and egid into X-Code; Ort and Gemeinde come out
  // as "Ortschaft" and "Gemeinde" in every expected line here, and the last column stays empty.
  legExport_settings().citycode = "col:plz";
  legExport_settings().xcode = "col:egid";

  const std::vector<std::string> expected = {
      kHeader,
      "Bärenweg;4;8001;Ortschaft;Gemeinde;TR_12,TR_15;TS Nord;A,B;190;",
      "Gasse;;;Ortschaft;Gemeinde;;;;;",
  };
  EXPECT_EQ(legExport_buildLegLines(), expected);
  // Plain values give no warning at all.
  EXPECT_TRUE(logLines().empty());
}

TEST_F(LegFileTest, ResultColumnsMissingOnTheLayerGiveEmptyValues) {
  const int houses = addLayer("ele_hausanschluss", 1, {"objectid", "name"});
  addElement(houses, 1, {{0, 0}}, {{"name", "A"}});
  // Without a city code setting the PLZ column reads 0000, and result columns the layer lacks come
  // out empty rather than failing.
  EXPECT_EQ(legExport_buildLegLines().at(1), "A;;0000;Ortschaft;Gemeinde;;;;;");
}

TEST_F(LegFileTest, SeparatorsInValuesAreWrittenAsTheyStandWithOneWarningPerHouse) {
  struct Case {
    const char* name;
    const char* street;
    const char* number;
    const char* expectedLine;
    bool warns;
  };
  // Values are neither quoted nor escaped: a ";" adds a column and shifts the rest, and a line
  // break stays inside the line; a house whose street and number both hold ";" still gives one
  // warning.
  const Case cases[] = {
      {"plain", "Seeweg", "1", "Seeweg;1;0000;Ortschaft;Gemeinde;;;;;", false},
      {"semicolon shifts the values", "See;weg", "1", "See;weg;1;0000;Ortschaft;Gemeinde;;;;;",
       true},
      {"two values with semicolons, one warning", "a;b", "1;2",
       "a;b;1;2;0000;Ortschaft;Gemeinde;;;;;", true},
      {"line feed", "See\nweg", "1", "See\nweg;1;0000;Ortschaft;Gemeinde;;;;;", true},
      {"carriage return", "See\rweg", "1", "See\rweg;1;0000;Ortschaft;Gemeinde;;;;;", true},
  };
  for (const Case& c : cases) {
    startCase();
    const int houses = addHouseLayer();
    addElement(houses, 42, {{0, 0}}, {{"name", c.street}, {"nummer", c.number}});
    const std::vector<std::string> lines = legExport_buildLegLines();
    ASSERT_EQ(lines.size(), 2u) << c.name;
    EXPECT_EQ(lines[1], c.expectedLine) << c.name;
    const std::vector<std::string> log = logLines();
    if (c.warns) {
      ASSERT_EQ(log.size(), 1u) << c.name;
      EXPECT_EQ(log[0],
                "Warning: Hausanschluss 42: a value holds \";\" or a line break and is written as "
                "it stands")
          << c.name;
    } else {
      EXPECT_TRUE(log.empty()) << c.name;
    }
  }
}

// The LEG file declares UTF-8: what is not becomes U+FFFD, with one warning per house.
TEST_F(LegFileTest, InvalidUtf8BecomesReplacementCharactersWithOneWarningPerHouse) {
  // U+FFFD, the replacement character, as its three UTF-8 bytes.
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string street;
    std::string number;
    std::string expectedStart;
    bool warns;
  };
  // The 0xFC alone and the cut lead byte each become one U+FFFD. The stray continuation at the
  // start of the number becomes one more, with one warning for the whole house. The overlong pair
  // C0 AF becomes two, one per byte.
  const Case cases[] = {
      {"valid umlauts stay", "Zürich", "1", "Zürich;1;", false},
      {"a windows-1252 umlaut", "Z\xFCrich", "1", "Z" + fffd + "rich;1;", true},
      {"a cut sequence and a stray continuation byte, one warning", "Z\xC3",
       "\x80"
       "2",
       "Z" + fffd + ";" + fffd + "2;", true},
      {"an overlong slash",
       "a\xC0\xAF"
       "b",
       "1", "a" + fffd + fffd + "b;1;", true},
  };
  for (const Case& c : cases) {
    startCase();
    const int houses = addHouseLayer();
    addElement(houses, 42, {{0, 0}}, {{"name", c.street}, {"nummer", c.number}});
    const std::vector<std::string> lines = legExport_buildLegLines();
    ASSERT_EQ(lines.size(), 2u) << c.name;
    // rfind with position 0 returns 0 only when the line starts with expectedStart, so only the
    // leading columns are compared.
    EXPECT_EQ(lines[1].rfind(c.expectedStart, 0), 0u) << c.name << ": " << lines[1];
    const std::vector<std::string> expectedLog =
        c.warns ? std::vector<std::string>{"Warning: Hausanschluss 42: a value is not valid "
                                           "UTF-8; its invalid bytes are written as U+FFFD"}
                : std::vector<std::string>{};
    EXPECT_EQ(logLines(), expectedLog) << c.name;
  }
}

// A value beyond legExport_maxValueBytes is cut there, never within a character, with one
// warning per house connection; values up to the limit stay whole.
TEST_F(LegFileTest, OverlongValuesAreCutWithOneWarningPerHouse) {
  // The expected warning names 1000 bytes, so these cases hold only while legExport_maxValueBytes
  // is 1000.
  const std::size_t limit = legExport_maxValueBytes;
  struct Case {
    const char* name;
    std::string street;
    std::string number;
    std::string expectedStreet;
    std::string expectedNumber;
  };
  // "ü" is two bytes: placed so that it would straddle the limit.
  const std::string straddling = std::string(limit - 1, 'a') + "ü" + "tail";
  // With a limit of 1000, the straddling street has 999 'a' and then "ü" in bytes 999 and 1000.
  // Keeping only part of "ü" would cut a character, so the whole "ü" is dropped and 999 bytes
  // remain. The 3000-byte number is cut to 1000, yet the house gives one warning.
  const Case cases[] = {
      {"at the limit", std::string(limit, 's'), "1", std::string(limit, 's'), "1"},
      {"one byte beyond", std::string(limit + 1, 's'), "1", std::string(limit, 's'), "1"},
      {"a character across the limit", straddling, std::string(3 * limit, '7'),
       std::string(limit - 1, 'a'), std::string(limit, '7')},
  };
  for (const Case& c : cases) {
    startCase();
    const int houses = addHouseLayer();
    addElement(houses, 42, {{0, 0}}, {{"name", c.street}, {"nummer", c.number}});
    // House 43 follows the cut one, to show that cutting does not spill into the next line and
    // that only 42 is named in the log.
    addElement(houses, 43, {{0, 0}}, {{"name", "Dorfstrasse"}, {"nummer", "2"}});
    const std::vector<std::string> lines = legExport_buildLegLines();
    ASSERT_EQ(lines.size(), 3u) << c.name;
    EXPECT_EQ(lines[1].rfind(c.expectedStreet + ";" + c.expectedNumber + ";", 0), 0u) << c.name;
    EXPECT_EQ(lines[2].rfind("Dorfstrasse;2;", 0), 0u) << c.name;
    // A value of exactly the limit is not cut, so the "at the limit" case expects an empty log.
    const bool cut = c.street.size() > limit || c.number.size() > limit;
    EXPECT_EQ(logLines(),
              cut ? std::vector<std::string>{"Warning: Hausanschluss 42: a value is longer than "
                                             "1000 bytes; it is cut to its first 1000"}
                  : std::vector<std::string>{})
        << c.name;
  }
}

// Enough house connections for the lines to be made in two halves: every line, deleted
// elements left out, and every warning come in layer order, across the halves' border
// too; a setting that calls a function (made on one thread) gives the same.
TEST_F(LegFileTest, ManyHouseConnectionsGiveLinesAndWarningsInLayerOrder) {
  // Twice the split minimum plus three, so each half holds more than the minimum; middle is where
  // the halves meet, e.g. 2*m+3 elements give middle m+1.
  const int count = 2 * legExport_legLinesSplitMinimum + 3;
  const int middle = count / 2;
  const std::string fffd = "\xEF\xBF\xBD";
  // What element e holds and gives: street, expected street, deleted, warnings.
  struct House {
    std::string street;
    std::string expectedStreet;
    bool isDeleted = false;
    bool holdsSeparator = false;
    bool isRepaired = false;
  };
  // Element e gets ";a" when e%7 is 0, a trailing 0xFF when e%11 is 0, and is deleted when e%13 is
  // 5. For example, element 0 gets both and keeps its line; element 5 is deleted; elements
  // middle-1 and middle always get ";a".
  auto houseAt = [&](int e) {
    House h;
    h.street = "Weg " + std::to_string(e);
    // The elements on both sides of the middle warn, whatever the pattern below says.
    const bool border = e == middle - 1 || e == middle;
    if (e % 7 == 0 || border) h.street += ";a";
    h.holdsSeparator = e % 7 == 0 || border;
    if (e % 11 == 0 || e == middle) {
      h.street += "\xFF";
      h.isRepaired = true;
    }
    // The 0xFF is the last byte, so only it is swapped for U+FFFD.
    h.expectedStreet = h.isRepaired ? h.street.substr(0, h.street.size() - 1) + fffd : h.street;
    // Border elements are never deleted, so the warnings on both sides of the split are always
    // checked.
    h.isDeleted = e % 13 == 5 && !border;
    return h;
  };
  struct Case {
    const char* name;
    const char* streetSetting;
  };
  // The same expected lines and log are required whichever way the street name setting reads the
  // name column.
  const Case cases[] = {
      {"a column", "col:name"},
      {"a column reference", "[name]"},
      {"a function call", "%trim([name])"},
  };
  for (const Case& c : cases) {
    startCase();
    const int houses = addHouseLayer();
    legExport_settings().streetname = c.streetSetting;
    std::vector<std::string> expectedLines{kHeader};
    std::vector<std::string> expectedLog;
    for (int e = 0; e < count; ++e) {
      const House h = houseAt(e);
      const int objectId = 1000 + e;
      const int added =
          addElement(houses, objectId, {{0, 0}},
                     {{"name", h.street}, {"_netzanschluss", "VK_" + std::to_string(e)}});
      if (h.isDeleted) {
        element(houses, added).isDeleted = true;
        continue;
      }
      // Only the street and the Netzanschlusspunkt (VK_e) vary, so a line out of order shows up at
      // once.
      expectedLines.push_back(h.expectedStreet + ";;0000;Ortschaft;Gemeinde;VK_" +
                              std::to_string(e) + ";;;;");
      // Within one house, the separator warning comes before the UTF-8 warning.
      if (h.holdsSeparator) {
        expectedLog.push_back("Warning: Hausanschluss " + std::to_string(objectId) +
                              ": a value holds \";\" or a line break and is written as it stands");
      }
      if (h.isRepaired) {
        expectedLog.push_back("Warning: Hausanschluss " + std::to_string(objectId) +
                              ": a value is not valid UTF-8; its invalid bytes are written as "
                              "U+FFFD");
      }
    }
    EXPECT_EQ(legExport_buildLegLines(), expectedLines) << c.name;
    EXPECT_EQ(logLines(), expectedLog) << c.name;
  }
}

// However a setting takes its value (a column, by any case of its name, a missing or
// empty column name, a template, a plain text, doubled brackets, a call), and whatever
// the row holds (encoded "#" and "&", fewer values than columns, a layer without the
// result columns), each line joins what legExport_legValues gives for the house.
TEST_F(LegFileTest, LinesJoinTheValuesOfEachHouseConnection) {
  // Settings cover case variants, a missing and an empty column name, templates, plain text,
  // doubled brackets, a function call and an empty setting; the same one goes into street, city
  // and X-Code.
  const char* const settings[] = {
      "col:name",  "col:NAME", "col:missing",     "col:", "[name]", "Weg [nummer] [plz]",
      "Ortschaft", "a]]b[[c",  "%trim([nummer])", ""};
  for (const bool withResultColumns : {true, false}) {
    for (const char* setting : settings) {
      SCOPED_TRACE(std::string(setting) + (withResultColumns ? "" : ", no result columns"));
      startCase();
      const int houses =
          withResultColumns
              ? addHouseLayer()
              : addLayer("ele_hausanschluss", 1, {"objectid", "name", "nummer", "plz", "egid"});
      addElement(houses, 1, {{0, 0}},
                 {{"name", "Hash#weg & Co"},
                  {"nummer", " 4a "},
                  {"plz", "8001"},
                  {"egid", "7"},
                  {"_netzanschluss", "TR_1#2"},
                  {"_ts_name", "TS & Nord"},
                  {"_uw_name", "[U]"}});
      addElement(houses, 2, {{1, 0}}, {{"name", "Weg"}});
      // This row's column values are set as a raw string after adding, so it holds fewer values
      // than the layer has columns.
      const int shortRow = addElement(houses, 3, {{2, 0}}, {});
      element(houses, shortRow).sColumnValues = "3#Kurz";
      legExport_settings().streetname = setting;
      legExport_settings().city = setting;
      legExport_settings().xcode = setting;
      const std::vector<std::string> lines = legExport_buildLegLines();
      ASSERT_EQ(lines.size(), 4u);
      for (int e = 0; e < 3; ++e) {
        // The expected line is rebuilt from legExport_legValues, legLine_repairUtf8 and
        // legLine_join, so legExport_buildLegLines must give the same result as this sequence for
        // each house.
        TLegValues values = legExport_legValues(houses, e);
        legLine_repairUtf8(values);
        EXPECT_EQ(lines[static_cast<std::size_t>(e) + 1], legLine_join(values)) << "house " << e;
      }
    }
  }
}

TEST_F(LegFileTest, WrittenWithByteOrderMarkAndCrLfAfterEveryLine) {
  TempFolder folder;
  const std::string path = folder.file("leg.csv");
  // CRLF follows every line, the last one too, and no other file is left beside the target.
  legExport_writeLegFile(path, {kHeader, "Zürich;1", "x"});
  EXPECT_EQ(readFile(path), kBom + kHeader + "\r\nZürich;1\r\nx\r\n");
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"leg.csv"});
}

TEST_F(LegFileTest, ReplacesAnExistingFile) {
  TempFolder folder;
  const std::string path = folder.file("leg.csv");
  // The old content is longer than the new one, so a file that was only overwritten in place would
  // keep a tail; the expectation requires exactly the new bytes.
  writeFile(path, "old content that is longer than the new one\r\n");
  legExport_writeLegFile(path, {kHeader});
  EXPECT_EQ(readFile(path), kBom + kHeader + "\r\n");
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"leg.csv"});
}

TEST_F(LegFileTest, FailedWriteLeavesTheTargetAndNoTemporaryFile) {
  struct Case {
    const char* name;
    std::function<std::string(const TempFolder&)> prepare;  // returns the target path
    std::vector<std::string> entriesAfter;
  };
  // A missing parent folder, a folder standing where the file should go, and an empty path must
  // each throw, leaving only what was there before.
  const Case cases[] = {
      {"folder missing", [](const TempFolder& f) { return f.file("missing/leg.csv"); }, {}},
      {"target is a folder with content",
       [](const TempFolder& f) {
         std::filesystem::create_directory(f.path() / "leg.csv");
         writeFile(f.path() / "leg.csv" / "keep.txt", "keep");
         return f.file("leg.csv");
       },
       {"leg.csv"}},
      {"empty path", [](const TempFolder&) { return std::string(); }, {}},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    const std::string target = c.prepare(folder);
    EXPECT_THROW(legExport_writeLegFile(target, {kHeader, "a;b"}), ELegFileError) << c.name;
    EXPECT_EQ(folder.entries(), c.entriesAfter) << c.name;
  }
  // The folder in the way keeps its content after the failed write.
  TempFolder folder;
  std::filesystem::create_directory(folder.path() / "leg.csv");
  writeFile(folder.path() / "leg.csv" / "keep.txt", "keep");
  EXPECT_THROW(legExport_writeLegFile(folder.file("leg.csv"), {kHeader}), ELegFileError);
  EXPECT_EQ(readFile(folder.path() / "leg.csv" / "keep.txt"), "keep");
}

TEST_F(LegFileTest, LogFileHasCrLfBetweenLinesAndNoByteOrderMark) {
  TempFolder folder;
  const std::string path = folder.file("leg.log");
  writeFile(path, "an older run log that is longer");
  // The log joins lines with CRLF, with none after the last line and no byte order mark; the
  // longer old content is gone.
  EXPECT_TRUE(legExport_writeLogFile(path, {"Leg Export V1", "", "Zürich", "Time use: 0 secs"}));
  EXPECT_EQ(readFile(path), "Leg Export V1\r\n\r\nZürich\r\nTime use: 0 secs");
  std::string whyNot;
  // The optional whyNot receives the system's error text when the write fails.
  EXPECT_FALSE(legExport_writeLogFile(folder.file("missing/leg.log"), {"x"}, &whyNot));
  EXPECT_EQ(whyNot, "No such file or directory");
  // An empty path fails, and leaving out whyNot is allowed.
  EXPECT_FALSE(legExport_writeLogFile("", {"x"}));
}

// The log is replaced as the LEG file is: a log that cannot be written leaves the old one,
// a link is followed and stays, and nothing else is left in the folder.
TEST_F(LegFileTest, LogFileIsReplacedOnlyWhenComplete) {
  TempFolder folder;
  writeFile(folder.path() / "old.log", "last night's log");
  // run.log is a relative link to old.log; the write must go through the link to old.log and leave
  // the link itself in place.
  std::filesystem::create_symlink("old.log", folder.path() / "run.log");
  EXPECT_TRUE(legExport_writeLogFile(folder.file("run.log"), {"new", "log"}));
  EXPECT_TRUE(std::filesystem::is_symlink(folder.path() / "run.log"));
  EXPECT_EQ(readFile(folder.path() / "old.log"), "new\r\nlog");
  std::string whyNot;
  // Writing to /dev/full fails for lack of space, so this line needs a system that has that
  // device.
  EXPECT_FALSE(legExport_writeLogFile("/dev/full", {"x"}, &whyNot));
  EXPECT_EQ(whyNot, "No space left on device");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  // Only the two names remain, so no temporary file is left behind by either the good write or the
  // failed one.
  EXPECT_EQ(names, (std::vector<std::string>{"old.log", "run.log"}));
}

}  // namespace
}  // namespace apptest
