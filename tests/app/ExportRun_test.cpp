/*
 * Runs legExport_runExport end to end on files in a temporary folder and checks what a run leaves:
 * the result flags, the run log lines and the saved log file, message boxes, calls to the window's
 * front end, the LEG file, the published qualifier and the picture handed to a report request's
 * map writer. ExportRunTest writes, before each test, a definition that keeps every default and a
 * small data-file input. Unattended mode, the log file name and the clock are process-wide, so
 * each table case starts with startCase and sets isUnattended again. MapWidth checks the width
 * parser alone.
 */
#include "app/ExportRun.h"

#include "AppTestSupport.h"
#include "BuildInfo.h"
#include "base/DateTime.h"
#include "base/Format.h"

#include <functional>

namespace apptest {
namespace {

// The UTF-8 byte order mark the LEG file begins with, as the data-file test expects.
const std::string kBom = "\xEF\xBB\xBF";
// The LEG file's header line: ten column names separated by semicolons, without the line end.
const std::string kHeader =
    "Strasse;Hausnummer;PLZ;Ort;Gemeinde;Netzanschlusspunkt;Trafostation;Unterwerk;X-Code;"
    "Dienstleister";

/// Records what the run asks of the window.
struct FrontEndRecorder {
  // The front-end requests in the order the run made them: "enable" or "disable" for the buttons,
  // "close" for the main window.
  std::vector<std::string> calls;
  // Both callbacks capture `this`, so the recorder has to outlive the run given the returned front
  // end.
  TExportFrontEnd frontEnd() {
    TExportFrontEnd f;
    f.setButtonsEnabled = [this](bool on) { calls.push_back(on ? "enable" : "disable"); };
    f.closeMainWindow = [this] { calls.push_back("close"); };
    return f;
  }
};

class ExportRunTest : public AppTest {
 public:
  // The base SetUp resets the process state first; then a definition with an empty exportdef,
  // which keeps every default, and a data-file input that needs no geodatabase are written into
  // this test's folder.
  void SetUp() override {
    AppTest::SetUp();
    definition = folder.file("def.xml");
    writeFile(definition, "<legexport><exportdef/></legexport>");
    dgfInput = folder.file("net.dgf");
    writeFile(dgfInput, "TABLE = x;\r\n");
  }

  // Brace initialisation fills TExportInputs in field order, so the qualifier is the second value
  // though it is the last parameter.
  TExportInputs inputs(const std::string& db, const std::string& xml, const std::string& leg,
                       const std::string& qualifier = "") const {
    return TExportInputs{db, qualifier, xml, leg};
  }

  // The seven lines every run log starts with, blank lines included; the paths are printed as
  // given.
  std::vector<std::string> header(const TExportInputs& in) const {
    return {"Leg Export V" + legExport_getFileVersion(),
            "",
            "GeoDatabase: " + in.dbFilename,
            "Qualifier: " + in.dbQualifier,
            "XML definition file: " + in.xmlFilename,
            "Export file: " + in.neplanFilename,
            ""};
  }

  TempFolder folder;
  std::string definition;
  std::string dgfInput;
};

// The version is the four build numbers joined by dots, and it also heads every run log through
// header().
TEST_F(ExportRunTest, FileVersionComesFromTheBuild) {
  EXPECT_EQ(legExport_getFileVersion(),
            strings_format("%d.%d.%d.%d", buildinfo::kVersionMajor, buildinfo::kVersionMinor,
                           buildinfo::kVersionPatch, buildinfo::kVersionBuild));
}

TEST_F(ExportRunTest, FailedChecksAreLoggedAndNothingIsWritten) {
  struct Case {
    const char* name;
    std::function<TExportInputs(const ExportRunTest&)> makeInputs;
    std::vector<std::string> errors;  // the log lines between header and time line
  };
  // In the third case the LEG path equals the definition path, yet with both inputs missing no
  // same-file error appears; the last case shows paths are compared after resolving "." and "..",
  // and the one before that letter case is ignored.
  const Case cases[] = {
      {"geodatabase missing",
       [](const ExportRunTest& t) {
         return t.inputs(t.folder.file("none.gdb"), t.definition, t.folder.file("leg.csv"));
       },
       {"Error: DB-File \"%DIR%/none.gdb\" not found.", "Error: Workspace can not be opened."}},
      {"definition missing",
       [](const ExportRunTest& t) {
         return t.inputs(t.dgfInput, t.folder.file("none.xml"), t.folder.file("leg.csv"));
       },
       {"Error: XML-File \"%DIR%/none.xml\" not found.", "Error: Workspace can not be opened."}},
      {"both missing: both reported, no path comparison",
       [](const ExportRunTest& t) {
         return t.inputs(t.folder.file("none.gdb"), t.folder.file("leg.csv"),
                         t.folder.file("leg.csv"));
       },
       {"Error: DB-File \"%DIR%/none.gdb\" not found.",
        "Error: XML-File \"%DIR%/leg.csv\" not found.", "Error: Workspace can not be opened."}},
      {"LEG file is the definition in other letter case",
       [](const ExportRunTest& t) {
         return t.inputs(t.dgfInput, t.definition, t.folder.file("DEF.XML"));
       },
       {"Error: Output file is the same as the Definition file.",
        "Error: Workspace can not be opened."}},
      {"LEG file is the definition under another spelling",
       [](const ExportRunTest& t) {
         return t.inputs(t.dgfInput, t.definition, t.folder.file("./sub/../def.xml"));
       },
       {"Error: Output file is the same as the Definition file.",
        "Error: Workspace can not be opened."}},
  };
  for (const Case& c : cases) {
    startCase();
    // Created so that "./sub/../def.xml" passes through an existing folder.
    std::filesystem::create_directories(folder.path() / "sub");
    // Unattended, errors go to the run log only; the check below expects no message box.
    isUnattended = true;
    const TExportInputs in = c.makeInputs(*this);
    const TExportRunResult result = legExport_runExport(in, TExportFrontEnd{});
    EXPECT_FALSE(result.legFileWritten) << c.name;
    EXPECT_FALSE(result.ok) << c.name;
    std::vector<std::string> expected = header(in);
    for (const std::string& error : c.errors) {
      // %DIR% stands for the case's folder, only known at run time.
      expected.push_back(strings_replaceText(error, "%DIR%", folder.path().string(), true));
    }
    // A failed run still ends with the time line; a run this short counts 0 whole seconds.
    expected.push_back("Time use: 0 secs");
    EXPECT_EQ(logLines(), expected) << c.name;
    EXPECT_TRUE(messageBoxes.empty()) << c.name << ": unattended runs show no error boxes";
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "leg.csv")) << c.name;
    // A failed run creates no LEG file and leaves the definition untouched.
    EXPECT_EQ(readFile(definition), "<legexport><exportdef/></legexport>") << c.name;
    std::string logText;
    // The saved log file holds the same lines joined by CR LF, with no line end after the last.
    for (std::size_t i = 0; i < expected.size(); ++i) logText += (i ? "\r\n" : "") + expected[i];
    EXPECT_EQ(readFile(logFilename), logText) << c.name;
    // Removed so the next case can only read a log file its own run wrote.
    std::filesystem::remove(logFilename);
  }
}

// isUnattended keeps its reset value here, and each error comes as a box with the log line's text
// minus "Error: "; the run disables the buttons and enables them again but does not close the
// window.
TEST_F(ExportRunTest, AttendedRunShowsEachErrorInAMessageBox) {
  const TExportInputs in =
      inputs(folder.file("none.gdb"), folder.file("none.xml"), folder.file("leg.csv"));
  FrontEndRecorder window;
  legExport_runExport(in, window.frontEnd());
  const std::vector<std::string> expected = {
      "DB-File \"" + folder.file("none.gdb") + "\" not found.",
      "XML-File \"" + folder.file("none.xml") + "\" not found.", "Workspace can not be opened."};
  EXPECT_EQ(messageBoxes, expected);
  EXPECT_EQ(window.calls, (std::vector<std::string>{"disable", "enable"}));
}

// The box is shown in every mode; unattended nobody reads it, so its text is also an error
// line of the saved run log.
TEST_F(ExportRunTest, MalformedDefinitionShowsItsMessageInEveryMode) {
  // The exportdef start tag is never closed, so parsing the definition fails before any workspace
  // is opened.
  writeFile(definition, "<legexport><exportdef></legexport>");
  // Both modes must give the same box and the same log lines, so one loop checks them.
  for (const bool unattended : {true, false}) {
    startCase();
    isUnattended = unattended;
    const TExportInputs in = inputs(dgfInput, definition, folder.file("leg.csv"));
    const TExportRunResult result = legExport_runExport(in, TExportFrontEnd{});
    EXPECT_FALSE(result.legFileWritten);
    // The box and the log say what is wrong with the definition, and nothing about a
    // workspace the run never tried to open.
    ASSERT_EQ(messageBoxes.size(), 1u);
    EXPECT_EQ(messageBoxes[0],
              "Exception, XML file not valid: Invalid XML file, line 1, column 25.\r\n"
              "mismatched tag");
    std::vector<std::string> expected = header(in);
    expected.push_back("Error: " + messageBoxes[0]);
    expected.push_back("Time use: 0 secs");
    EXPECT_EQ(logLines(), expected);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "leg.csv"));
  }
}

TEST_F(ExportRunTest, FolderThatIsNoGeodatabaseCannotBeOpened) {
  // An existing folder whose name ends in none of the geodatabase extensions the error line lists.
  std::filesystem::create_directories(folder.path() / "plain");
  for (const bool unattended : {true, false}) {
    startCase();
    isUnattended = unattended;
    const TExportInputs in = inputs(folder.file("plain"), definition, folder.file("leg.csv"));
    const TExportRunResult result = legExport_runExport(in, TExportFrontEnd{});
    EXPECT_FALSE(result.legFileWritten);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(messageBoxes, std::vector<std::string>{"Workspace kann nicht geöffnet werden."});
    std::vector<std::string> expected = header(in);
    // The box comes in both modes; only unattended does the log get its text and the reason, which
    // names the accepted extensions.
    if (unattended) {
      expected.push_back("Error: Workspace kann nicht geöffnet werden.");
      expected.push_back("Error: Geodatabase \"" + folder.file("plain") +
                         "\" could not be opened: its name ends in none of .gdb, .gdbtable, "
                         ".mdb, .sde");
    }
    expected.push_back("Time use: 0 secs");
    EXPECT_EQ(logLines(), expected);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "leg.csv"));
  }
}

TEST_F(ExportRunTest, DataFileInputSkipsTheGeodatabaseAndWritesTheHeaderOnly) {
  // Extensions match without letter case, and an empty input file is enough since no geodatabase
  // is opened.
  for (const char* extension : {".dgf", ".DGF", ".nplbasedata", ".nplbasenetdata"}) {
    startCase();
    isUnattended = true;
    const std::string db = folder.file(std::string("net") + extension);
    writeFile(db, "");
    const TExportInputs in = inputs(db, definition, folder.file("leg.csv"));
    FrontEndRecorder window;
    const TExportRunResult result = legExport_runExport(in, window.frontEnd());
    EXPECT_TRUE(result.legFileWritten) << extension;
    EXPECT_TRUE(result.ok) << extension;
    // Byte order mark, header line and CR LF, with no data rows.
    EXPECT_EQ(readFile(folder.path() / "leg.csv"), kBom + kHeader + "\r\n") << extension;
    std::vector<std::string> expected = header(in);
    // A LEG file without house connections is never written without a word.
    expected.push_back(
        "Warning: No house connection was loaded (table \"ele_hausanschluss\"): the LEG file "
        "holds its header line only");
    expected.push_back("Time use: 0 secs");
    EXPECT_EQ(logLines(), expected) << extension;
    // A successful run closes the main window after enabling the buttons again.
    EXPECT_EQ(window.calls, (std::vector<std::string>{"disable", "enable", "close"})) << extension;
    EXPECT_TRUE(messageBoxes.empty()) << extension;
  }
}

TEST_F(ExportRunTest, QualifierIsPublishedWithOneTrailingDot) {
  struct Case {
    const char* field;
    const char* published;
  };
  // A qualifier without a dot gets one, one with a dot keeps it, and an empty one publishes an
  // empty value.
  const Case cases[] = {{"sde", "sde."}, {"sde.", "sde."}, {"", ""}};
  for (const Case& c : cases) {
    startCase();
    isUnattended = true;
    // "stale" shows the run overwrites the variable, also with an empty qualifier.
    windowsFunc_setEnvVar("qualifier", "stale");
    const TExportInputs in = inputs(dgfInput, definition, folder.file("leg.csv"), c.field);
    legExport_runExport(in, TExportFrontEnd{});
    EXPECT_EQ(windowsFunc_getEnvVar("qualifier"), c.published) << c.field;
    // The fourth log line holds the qualifier as typed, not as published.
    EXPECT_EQ(logLines().at(3), std::string("Qualifier: ") + c.field);
  }
}

TEST_F(ExportRunTest, LogFileFollowsTheLegFileUnlessGiven) {
  struct Case {
    const char* leg;
    const char* log;
  };
  // The log file name is the LEG path with its last extension replaced by .log, or with .log added
  // when there is none; the dot in the folder name "out.d" is not taken for an extension.
  const Case cases[] = {
      {"leg.csv", "leg.log"},
      {"leg", "leg.log"},
      {"out.d/leg", "out.d/leg.log"},
      {"out.d/leg.v2.csv", "out.d/leg.v2.log"},
  };
  // The subfolder has to exist for the LEG and log files to be written in it.
  std::filesystem::create_directories(folder.path() / "out.d");
  for (const Case& c : cases) {
    startCase();
    isUnattended = true;
    legExport_runExport(inputs(dgfInput, definition, folder.file(c.leg)), TExportFrontEnd{});
    EXPECT_EQ(logFilename, folder.file(c.log)) << c.leg;
    EXPECT_TRUE(std::filesystem::exists(folder.file(c.log))) << c.leg;
    EXPECT_TRUE(std::filesystem::exists(folder.file(c.leg))) << c.leg;
  }
  // A log file given on the command line stays for every run.
  startCase();
  logFilename = folder.file("run.txt");
  // With isLogFilenameGiven set, logFilename stays as set for every run instead of following the
  // LEG path.
  isLogFilenameGiven = true;
  legExport_runExport(inputs(dgfInput, definition, folder.file("a.csv")), TExportFrontEnd{});
  legExport_runExport(inputs(dgfInput, definition, folder.file("b.csv")), TExportFrontEnd{});
  EXPECT_EQ(logFilename, folder.file("run.txt"));
  // run.txt holds the second run's header, and no a.log appears beside the first LEG file.
  EXPECT_NE(readFile(folder.file("run.txt")).find("Export file: " + folder.file("b.csv")),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(folder.file("a.log")));
}

TEST_F(ExportRunTest, EmptyLegPathRunsTheChecksAndWritesNoLogFile) {
  isUnattended = true;
  // An empty LEG path still gets the geodatabase check, and no log file is written: the folder
  // keeps only the two files SetUp made.
  const TExportInputs in = inputs(folder.file("none.gdb"), definition, "");
  const TExportRunResult result = legExport_runExport(in, TExportFrontEnd{});
  EXPECT_FALSE(result.legFileWritten);
  std::vector<std::string> expected = header(in);
  expected.push_back("Error: DB-File \"" + folder.file("none.gdb") + "\" not found.");
  expected.push_back("Error: Workspace can not be opened.");
  expected.push_back("Time use: 0 secs");
  EXPECT_EQ(logLines(), expected);
  EXPECT_EQ(folder.entries(), (std::vector<std::string>{"def.xml", "net.dgf"}));
}

TEST_F(ExportRunTest, EmptyLegPathWithGoodInputsReportsTheWriteError) {
  isUnattended = true;
  const TExportRunResult result =
      legExport_runExport(inputs(dgfInput, definition, ""), TExportFrontEnd{});
  EXPECT_FALSE(result.legFileWritten);
  EXPECT_FALSE(result.ok);
  const std::vector<std::string> log = logLines();
  // Guards the index below; the last line is the time line.
  ASSERT_GE(log.size(), 2u);
  // The error line a failed run promises, not an exception's text.
  EXPECT_EQ(log[log.size() - 2], "Error: LEG file \"\" could not be written: no file name");
  EXPECT_EQ(folder.entries(), (std::vector<std::string>{"def.xml", "net.dgf"}));
}

TEST_F(ExportRunTest, TimeUseCountsWholeSecondsOfTheRun) {
  struct Case {
    double seconds;
    int expected;
  };
  const Case cases[] = {{0.4, 0}, {1.0, 1}, {3.7, 3}, {61.2, 61}};
  for (const Case& c : cases) {
    startCase();
    isUnattended = true;
    // TDateTime counts days as a double, so a case moves the clock by seconds / 86400: 3.7 s is
    // about 0.0000428 days, and the run reports the whole 3 seconds.
    TDateTime now = 46000.5;
    // The clock returns `now` through the reference, so each call sees the value the sink last
    // moved it to.
    windowsFunc_setClock([&] { return now; });
    // The clock moves on once the header is written, i.e. after the start was taken.
    TRunLogSink sink;
    sink.lineAppended = [&](const std::string& line) {
      // rfind at position 0 tests whether the line starts with the text.
      if (line.rfind("Export file: ", 0) == 0) now += c.seconds / 86400.0;
    };
    legExport_setLogSink(sink);
    legExport_runExport(inputs(dgfInput, definition, folder.file("leg.csv")), TExportFrontEnd{});
    EXPECT_EQ(logLines().back(), strings_format("Time use: %d secs", c.expected)) << c.seconds;
  }
}

TEST_F(ExportRunTest, RunLogStartsEmptyAndReachesTheSink) {
  isUnattended = true;
  // A line left in the log before the run; the run clears it, and the sink is told of the clearing
  // first.
  legExport_log("from an earlier run");
  std::vector<std::string> shown;
  TRunLogSink sink;
  sink.cleared = [&] { shown.clear(); };
  sink.lineAppended = [&](const std::string& line) { shown.push_back(line); };
  legExport_setLogSink(sink);
  legExport_runExport(inputs(dgfInput, definition, folder.file("leg.csv")), TExportFrontEnd{});
  // The sink saw the clearing and then every line, so it ends up with exactly the run's log,
  // beginning with the version line.
  EXPECT_EQ(shown, logLines());
  EXPECT_EQ(shown.front(), "Leg Export V" + legExport_getFileVersion());
}

TEST_F(ExportRunTest, DefinitionOfTheRunReplacesTheSettingsOfTheLastOne) {
  isUnattended = true;
  writeFile(definition,
            "<legexport><exportdef><attributedef attribute=\"city\" formula=\"Bern\"/>"
            "</exportdef></legexport>");
  // Each run reads its definition from the defaults: after "Bern", a definition naming nothing
  // gives the default "Ortschaft" back.
  legExport_runExport(inputs(dgfInput, definition, folder.file("leg.csv")), TExportFrontEnd{});
  EXPECT_EQ(legExport_settings().city, "Bern");
  writeFile(definition, "<legexport/>");
  legExport_runExport(inputs(dgfInput, definition, folder.file("leg.csv")), TExportFrontEnd{});
  EXPECT_EQ(legExport_settings().city, "Ortschaft");
}

// The map is drawn by the front end's writer after the LEG file; the run checks its file
// name like the report's, and a map that cannot be drawn or written is an error of the
// run that keeps the LEG file.
TEST_F(ExportRunTest, TheMapGoesThroughTheWriterAfterTheLegFile) {
  // A folder named like a geodatabase, so that a map path inside it can be refused.
  std::filesystem::create_directories(folder.path() / "n.gdb");
  const std::string mapError =
      "Error: map \"" + folder.file("map.png") + "\" could not be written: ";
  // legWritten and drawn say whether the run reports the LEG file written and whether the writer
  // was called.
  struct Case {
    const char* what;
    std::string db;
    std::string map;
    std::string report;
    int width;
    const char* writerAnswer;  ///< nullptr: no writer
    std::string error;         ///< the error line, "" for none
    bool legWritten;
    bool drawn;
  };
  // Name checks stop the run before the LEG file: a map path equal to any file the run reads or
  // writes, also under another spelling, one inside the geodatabase, or one not ending in .png
  // gives legWritten false. A width outside 500 to 6000 and a failing or absent writer are errors
  // after the LEG file, which stays written; an empty writer answer means success.
  const Case cases[] = {
      {"drawn", dgfInput, folder.file("map.png"), "", 1200, "", "", true, true},
      {"writer fails", dgfInput, folder.file("map.png"), "", 2000, "disk full",
       mapError + "disk full", true, true},
      {"no writer", dgfInput, folder.file("map.png"), "", 2000, nullptr,
       mapError + "this program draws no maps", true, false},
      {"width out of range", dgfInput, folder.file("map.png"), "", 100, "",
       "Error: Map width: not a number of pixels from 500 to 6000.", true, false},
      {"map is the LEG file", dgfInput, folder.file("leg.csv"), "", 2000, "",
       "Error: Map file is the same as a file the run reads or writes.", false, false},
      {"map is the definition", dgfInput, definition, "", 2000, "",
       "Error: Map file is the same as a file the run reads or writes.", false, false},
      {"map is the input", dgfInput, folder.file("sub/../net.dgf"), "", 2000, "",
       "Error: Map file is the same as a file the run reads or writes.", false, false},
      {"map is the log file", dgfInput, folder.file("leg.log"), "", 2000, "",
       "Error: Map file is the same as a file the run reads or writes.", false, false},
      {"map is the report", dgfInput, folder.file("r.gpkg"), folder.file("r.gpkg"), 2000, "",
       "Error: Map file is the same as a file the run reads or writes.", false, false},
      {"map inside the geodatabase", folder.file("n.gdb"), folder.file("n.gdb/map.png"), "", 2000,
       "", "Error: Map file lies inside the geodatabase.", false, false},
      // The window takes the names from its command line as they stand: the run refuses
      // what the command line refuses.
      {"map that is no PNG", dgfInput, folder.file("m.txt"), "", 2000, "",
       "Error: Map file: the name must end in \".png\".", false, false},
      {"map named by the extension only", dgfInput, folder.file(".PNG"), "", 2000, "",
       "Error: Map file: the name must end in \".png\".", false, false},
      {"report named by the extension only", dgfInput, folder.file("m.png"), folder.file(".gpkg"),
       2000, "", "Error: Report file: the name must end in \".gpkg\".", false, false},
  };
  std::filesystem::create_directories(folder.path() / "sub");
  const std::string definitionText = readFile(definition);
  for (const Case& c : cases) {
    startCase();
    isUnattended = true;
    // Removed so each case starts without a LEG file from the case before.
    std::filesystem::remove(folder.file("leg.csv"));
    std::vector<TMapPicture> drawn;
    TReportRequest request;
    request.mapFilename = c.map;
    request.reportFilename = c.report;
    request.mapWidth = c.width;
    if (c.writerAnswer != nullptr) {
      // The writer records the picture it is asked to draw and returns the case's answer, where
      // empty text means written.
      request.mapWriter = [&drawn, &c](const TNetReport&, const TMapPicture& picture) {
        drawn.push_back(picture);
        return std::string(c.writerAnswer);
      };
    }
    const TExportInputs in = inputs(c.db, definition, folder.file("leg.csv"));
    const TExportRunResult result = legExport_runExport(in, TExportFrontEnd{}, request);
    EXPECT_EQ(result.legFileWritten, c.legWritten) << c.what;
    // ok and mapWritten both hold exactly when the case expects no error line.
    EXPECT_EQ(result.ok, c.error.empty()) << c.what;
    EXPECT_EQ(result.mapWritten, c.error.empty()) << c.what;
    const std::vector<std::string> log = logLines();
    const bool errorLogged = std::find(log.begin(), log.end(), c.error) != log.end();
    // Without an expected error, no log line may start with "Error"; with one, that exact line
    // must be present.
    EXPECT_TRUE(c.error.empty() ? std::none_of(log.begin(), log.end(),
                                               [](const std::string& line) {
                                                 return line.rfind("Error", 0) == 0;
                                               })
                                : errorLogged)
        << c.what << ": " << testing::PrintToString(log);
    // ASSERT so that drawn[0] below exists whenever the case expects a drawing.
    ASSERT_EQ(drawn.size(), c.drawn ? 1u : 0u) << c.what;
    EXPECT_EQ(readFile(definition), definitionText) << c.what;
    if (!c.drawn) continue;
    EXPECT_EQ(drawn[0].filename, c.map);
    EXPECT_EQ(drawn[0].width, c.width);
    // The picture carries the input's file name without its folder.
    EXPECT_EQ(drawn[0].geodatabaseName, "net.dgf");
    EXPECT_EQ(drawn[0].date, dateTime_format(windowsFunc_now(), "yyyy-mm-dd"));
    // The run log of a run with a map is that of a run without one, but for the error.
    std::vector<std::string> withoutMap = log;
    if (!c.error.empty())
      withoutMap.erase(std::remove(withoutMap.begin(), withoutMap.end(), c.error),
                       withoutMap.end());
    // The same inputs run again without a request, to compare the two logs.
    startCase();
    isUnattended = true;
    legExport_runExport(in, TExportFrontEnd{});
    EXPECT_EQ(withoutMap, logLines()) << c.what;
  }
}

TEST(MapWidth, WholePixelsInTheRange) {
  struct Case {
    const char* text;
    bool read;
    int width;
  };
  // Accepted are whole numbers from 500 to 6000, with blanks around them or leading zeros; a sign,
  // exponent, decimal point, inner blank, empty text or too large a number is refused, and a
  // refused text leaves width at 7.
  const Case cases[] = {{"500", true, 500},  {"6000", true, 6000}, {" 1600 ", true, 1600},
                        {"499", false, 7},   {"6001", false, 7},   {"", false, 7},
                        {"1e3", false, 7},   {"800.0", false, 7},  {"+800", false, 7},
                        {"0800", true, 800}, {"80 0", false, 7},   {"9999999", false, 7}};
  for (const Case& c : cases) {
    int width = 7;
    EXPECT_EQ(legExport_parseMapWidth(c.text, width), c.read) << c.text;
    EXPECT_EQ(width, c.width) << c.text;
  }
}

}  // namespace
}  // namespace apptest
