// The comparison inside a run: the previous LEG file, the change file, the guard and the
// checks of the files. The input is a DGF file without house connections, so the new
// content has none and every house connection of a previous file counts as removed.

#include "app/LegChangeStep.h"

#include "AppTestSupport.h"

#include <gmock/gmock.h>

#include <optional>

namespace apptest {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// The byte-order mark every expected LEG file starts with.
const std::string kBom = "\xEF\xBB\xBF";
const std::string kHeader =
    "Strasse;Hausnummer;PLZ;Ort;Gemeinde;Netzanschlusspunkt;Trafostation;Unterwerk;X-Code;"
    "Dienstleister";
// What the run writes from the DGF input, which has no house connections: mark, header and CR LF
// only. A LEG file equal to this after a run was replaced; one still equal to legFileWith(n) was
// not.
const std::string kEmptyLegFile = kBom + kHeader + "\r\n";

class LegChangeStepTest : public AppTest {
 public:
  // Each test gets its own folder: a minimal export definition, a DGF input with one table line,
  // and a LEG path left unwritten. A test that writes nothing there runs as the first night,
  // without a previous LEG file.
  void SetUp() override {
    AppTest::SetUp();
    definition = folder.file("def.xml");
    writeFile(definition, "<legexport><exportdef/></legexport>");
    dgfInput = folder.file("net.dgf");
    writeFile(dgfInput, "TABLE = x;\r\n");
    leg = folder.file("leg.csv");
  }

  /// A LEG file with `houses` house connections, numbered from 1.
  static std::string legFileWith(int houses) {
    // For houses = 2 this adds "Seeweg;1;…;101;" and "Seeweg;2;…;102;". Each line has ten values,
    // distinct X-Codes and an empty Dienstleister, and ends in CR LF as the strict reader
    // requires.
    std::string text = kEmptyLegFile;
    for (int i = 1; i <= houses; ++i) {
      text += "Seeweg;" + std::to_string(i) + ";8001;Zürich;ZÜRICH;TR_1;TS A;UW B;" +
              std::to_string(100 + i) + ";\r\n";
    }
    return text;
  }

  // Only the change request varies from run to run. startCase and isUnattended are set before each
  // call, in the same order the path checks use when they call the export themselves.
  TExportRunResult run(const TChangeRequest& request) {
    startCase();
    isUnattended = true;
    return legExport_runExport(TExportInputs{dgfInput, "", definition, leg}, TExportFrontEnd{},
                               TReportRequest{}, request);
  }

  // True when any log line contains text anywhere, not only at its start.
  bool logHas(const std::string& text) const {
    const std::vector<std::string> log = logLines();
    return std::any_of(log.begin(), log.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    });
  }

  // rfind at position 0 only tests the prefix, so this keeps the lines that begin with "Error: ",
  // in log order.
  std::vector<std::string> errorLines() const {
    std::vector<std::string> errors;
    for (const std::string& line : logLines())
      if (line.rfind("Error: ", 0) == 0) errors.push_back(line);
    return errors;
  }

  TempFolder folder;
  std::string definition;
  std::string dgfInput;
  std::string leg;
};

// With no change file, limit or previous file, nothing is compared, and the two house connections
// are dropped without a guard.
TEST_F(LegChangeStepTest, WithoutParametersTheRunLogHasNoComparison) {
  writeFile(leg, legFileWith(2));
  const TExportRunResult result = run(TChangeRequest{});
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.changes, nullptr);
  EXPECT_FALSE(logHas("Change"));
  EXPECT_EQ(readFile(leg), kEmptyLegFile);
}

TEST_F(LegChangeStepTest, TheGuardStopsJustAboveItsThreshold) {
  // Four house connections before, none now: 100 % removed.
  struct Case {
    double maxChange;
    bool replaced;
  };
  // Removing 4 of 4 is exactly 100 %. A limit of 100 lets that through because only a share above
  // the limit stops; 99.99 and 0 both stop it.
  for (const Case c : {Case{100.0, true}, Case{99.99, false}, Case{0.0, false}}) {
    const std::string what = "maxchange=" + strings_floatToText(c.maxChange);
    writeFile(leg, legFileWith(4));
    // Removed before each case, so a change file found afterwards was written by this run.
    std::filesystem::remove(folder.file("changes.csv"));
    TChangeRequest request;
    request.changeFilename = folder.file("changes.csv");
    request.maxChangePercent = c.maxChange;
    const TExportRunResult result = run(request);
    EXPECT_EQ(result.ok, c.replaced) << what;
    EXPECT_EQ(result.legFileWritten, c.replaced) << what;
    EXPECT_EQ(readFile(leg), c.replaced ? kEmptyLegFile : legFileWith(4)) << what;
    // The change file shows what would have changed, replaced or not.
    EXPECT_TRUE(result.changeFileWritten) << what;
    const std::string changes = readFile(folder.file("changes.csv"));
    // Five line ends: the change file's header plus one line for each removed house connection.
    EXPECT_EQ(std::count(changes.begin(), changes.end(), '\n'), 5) << what;
    ASSERT_NE(result.changes, nullptr) << what;
    EXPECT_EQ(result.changes->figures.removed, 4) << what;
    EXPECT_THAT(logLines(), Contains("  removed: 4")) << what;
    if (c.replaced) {
      EXPECT_TRUE(errorLines().empty()) << what;
      EXPECT_TRUE(logHas("Change guard: 4 of 4 house connections (100 %)")) << what;
    } else {
      // %% in the format gives the literal % of the message. The single error names the limit as
      // strings_floatToText writes it, and names the LEG file that stayed in place.
      EXPECT_THAT(errorLines(),
                  ::testing::ElementsAre(strings_format(
                      "Error: Change guard: 4 of 4 house connections of the previous LEG file "
                      "(100 %%) would be removed or lose or change their Trafostation or "
                      "Unterwerk, more than maxchange=%s %%. The LEG file \"%s\" was not "
                      "replaced.",
                      strings_floatToText(c.maxChange), leg)))
          << what;
    }
  }
}

TEST_F(LegChangeStepTest, TheGuardLetsThroughWithoutPreviousHouseConnections) {
  TChangeRequest request;
  // A limit of 0 would stop any removal, so passing here shows the guard is skipped, not just
  // satisfied.
  request.maxChangePercent = 0.0;
  // No LEG file yet: the first night.
  TExportRunResult result = run(request);
  EXPECT_TRUE(result.ok);
  EXPECT_TRUE(logHas("Change guard: no previous LEG file \"" + leg + "\""));
  EXPECT_TRUE(logHas("no previous LEG file \"" + leg + "\" (all count as added)"));
  // A previous file with the header only.
  writeFile(leg, kEmptyLegFile);
  // A header alone means zero previous house connections, so there is no share to compute.
  result = run(request);
  EXPECT_TRUE(result.ok);
  EXPECT_TRUE(logHas("has no house connections; the LEG file is written unguarded."));
}

TEST_F(LegChangeStepTest, APreviousFileThatIsNoLegFileReplacesNothing) {
  struct Case {
    const char* name;
    std::string content;
    const char* why;
  };
  const Case cases[] = {
      {"another header", kBom + "Name;Ort\r\nA;B\r\n", "the first line is not the LEG header"},
      {"a broken line", legFileWith(2) + "Seeweg;3\r\n", "line 4 has 2 values instead of 10"},
      {"cut short", legFileWith(2) + "Seeweg;3;8001", "line 4 does not end with CR LF"},
      {"empty", "", "the file is empty"},
  };
  for (const Case& c : cases) {
    // Each broken content is tried once as the LEG file itself and once as a separate previous
    // file named in the request.
    for (const bool explicitPrevious : {false, true}) {
      const std::string previous = explicitPrevious ? folder.file("sent.csv") : leg;
      // When previous is the LEG path, the second write overwrites the first, so the run finds the
      // broken content at the LEG path.
      writeFile(leg, legFileWith(1));
      writeFile(previous, c.content);
      std::filesystem::remove(folder.file("changes.csv"));
      TChangeRequest request;
      request.changeFilename = folder.file("changes.csv");
      if (explicitPrevious) request.previousFilename = previous;
      const TExportRunResult result = run(request);
      const std::string what = std::string(c.name) + (explicitPrevious ? ", previousfile=" : "");
      EXPECT_FALSE(result.ok) << what;
      EXPECT_FALSE(result.legFileWritten) << what;
      EXPECT_EQ(readFile(previous), c.content) << what;
      // Only a separate previous file leaves the LEG file holding legFileWith(1); otherwise the
      // check just above already covers it.
      if (explicitPrevious) {
        EXPECT_EQ(readFile(leg), legFileWith(1)) << what;
      }
      EXPECT_FALSE(std::filesystem::exists(folder.file("changes.csv"))) << what;
      ASSERT_EQ(errorLines().size(), 1u) << what;
      EXPECT_THAT(errorLines()[0], HasSubstr("LEG file \"" + previous + "\": " + c.why)) << what;
      EXPECT_THAT(errorLines()[0], HasSubstr("nothing was compared and the LEG file \"" + leg +
                                             "\" was not replaced."))
          << what;
    }
  }
}

// A missing LEG file counts as the first night, but a previous file named explicitly must exist.
// The LEG file stays untouched.
TEST_F(LegChangeStepTest, AMissingPreviousFileNamedOnTheCommandLineIsAnError) {
  writeFile(leg, legFileWith(1));
  TChangeRequest request;
  request.previousFilename = folder.file("none.csv");
  const TExportRunResult result = run(request);
  EXPECT_FALSE(result.legFileWritten);
  EXPECT_EQ(readFile(leg), legFileWith(1));
  EXPECT_TRUE(logHas("LEG file \"" + request.previousFilename + "\": not found"));
}

TEST_F(LegChangeStepTest, TheComparedFilesAreCheckedLikeTheOtherOutputs) {
  // An existing folder that serves as the database input in the cases about paths inside the
  // geodatabase.
  std::filesystem::create_directories(folder.path() / "n.gdb");
  struct Case {
    const char* name;
    std::string changeFile;
    std::string previousFile;
    std::string db;
    const char* error;
  };
  // The previous file is given as ./p.csv and the change file as p.csv; the same file under two
  // spellings is still caught.
  const Case cases[] = {
      {"change file is the LEG file", leg, "", dgfInput,
       "Error: Change file is the same as a file the run reads or writes."},
      {"change file is the definition", definition, "", dgfInput,
       "Error: Change file is the same as a file the run reads or writes."},
      {"change file is the log", folder.file("leg.log"), "", dgfInput,
       "Error: Change file is the same as a file the run reads or writes."},
      {"change file is the previous file", folder.file("p.csv"), folder.file("./p.csv"), dgfInput,
       "Error: Change file is the same as a file the run reads or writes."},
      {"change file inside the geodatabase", folder.file("n.gdb/c.csv"), "", folder.file("n.gdb"),
       "Error: Change file lies inside the geodatabase."},
      {"previous file is the definition", "", definition, dgfInput,
       "Error: Previous file is the same as another file the run reads or writes."},
      {"previous file inside the geodatabase", "", folder.file("n.gdb/leg.csv"),
       folder.file("n.gdb"), "Error: Previous file lies inside the geodatabase."},
  };
  // Kept to show that no case overwrites the definition, including the case that names it as the
  // change file.
  const std::string definitionText = readFile(definition);
  for (const Case& c : cases) {
    writeFile(leg, legFileWith(1));
    startCase();
    isUnattended = true;
    TChangeRequest request;
    request.changeFilename = c.changeFile;
    request.previousFilename = c.previousFile;
    // Called directly rather than through run because the database input differs per case.
    const TExportRunResult result = legExport_runExport(
        TExportInputs{c.db, "", definition, leg}, TExportFrontEnd{}, TReportRequest{}, request);
    EXPECT_FALSE(result.ok) << c.name;
    EXPECT_THAT(logLines(), Contains(c.error)) << c.name;
    EXPECT_EQ(readFile(leg), legFileWith(1)) << c.name;
    EXPECT_EQ(readFile(definition), definitionText) << c.name;
  }
  // The LEG file named as the previous file is what the run compares with anyway.
  TChangeRequest request;
  // Spelled with ./ so that matching the LEG path does not depend on identical text.
  request.previousFilename = folder.file("./leg.csv");
  EXPECT_TRUE(run(request).ok);
}

TEST_F(LegChangeStepTest, AMaxChangeThatDidNotReadIsAnErrorBeforeAnythingIsRead) {
  writeFile(leg, legFileWith(1));
  TChangeRequest request;
  // NaN is a maxchange that did not read. It is refused before any file is read, so the LEG file
  // keeps its content.
  request.maxChangePercent = std::numeric_limits<double>::quiet_NaN();
  const TExportRunResult result = run(request);
  EXPECT_FALSE(result.legFileWritten);
  EXPECT_THAT(logLines(), Contains("Error: maxchange: not a share in percent from 0 to 100."));
  EXPECT_EQ(readFile(leg), legFileWith(1));
}

}  // namespace
}  // namespace apptest
