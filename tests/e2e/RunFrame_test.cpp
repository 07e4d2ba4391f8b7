// The run as a user sees it: the failure cases with their log lines and exit status,
// the command-line forms, the golden run log and the debug-mode dumps.

#include "E2eSupport.h"

#include <functional>

namespace e2e {
namespace {

// The UTF-8 byte order mark; with kHeader and a CRLF it makes up the whole content of a LEG file
// that holds only its header line.
const std::string kBom = "\xEF\xBB\xBF";
const std::string kHeader =
    "Strasse;Hausnummer;PLZ;Ort;Gemeinde;Netzanschlusspunkt;Trafostation;Unterwerk;X-Code;"
    "Dienstleister";

// Runs the program with --version and keeps the first line of standard output without its
// "legexport " prefix. at(0) throws on empty output, so a silent program fails the test instead of
// giving an empty version.
std::string legexportVersion(const TempFolder& folder) {
  const std::string out = runProgram(kLegexport, {"--version"}, folder.path()).out;
  return splitLines(out).at(0).substr(std::string("legexport ").size());
}

// The seven lines a run log starts with, the last one empty. The failure cases append their own
// expected lines after these and pass "" as qualifier because none of them gives one.
std::vector<std::string> logHeader(const std::string& version, const std::string& db,
                                   const std::string& qualifier, const std::string& xml,
                                   const std::string& leg) {
  return {"Leg Export V" + version,
          "",
          "GeoDatabase: " + db,
          "Qualifier: " + qualifier,
          "XML definition file: " + xml,
          "Export file: " + leg,
          ""};
}

// Each case gets a fresh folder with a minimal def.xml and an empty net.dgf, then its prepare
// step. The test then checks the exit status, a part of standard error, that the definition file
// is untouched, the LEG file and the log line by line.
TEST(RunFrame, FailureCasesReportAndExitHonestly) {
  struct Case {
    const char* name;
    std::function<void(const TempFolder&)> prepare;
    std::vector<std::string> args;  // "%DIR%" stands for the test folder
    int exitCode;
    std::vector<std::string> logAfterHeader;  // empty: no log file expected
    const char* stderrPart;
    const char* legFile;  // "header": the LEG file holds the header only; nullptr: none
    // Only the case whose export file is DEF.XML overrides this; it expects its log as DEF.log.
    const char* logName = "leg.log";
  };
  const Case cases[] = {
      {"geodatabase missing",
       [](const TempFolder&) {},
       {"db=%DIR%/none.gdb", "configfile=%DIR%/def.xml", "exportfile=%DIR%/leg.csv"},
       1,
       {"Error: DB-File \"%DIR%/none.gdb\" not found.", "Error: Workspace can not be opened.",
        "Time use: # secs"},
       "",
       nullptr},
      {"definition missing",
       [](const TempFolder&) {},
       {"db=%DIR%/net.dgf", "configfile=%DIR%/none.xml", "exportfile=%DIR%/leg.csv"},
       1,
       {"Error: XML-File \"%DIR%/none.xml\" not found.", "Error: Workspace can not be opened.",
        "Time use: # secs"},
       "",
       nullptr},
      {"LEG file is the definition",
       [](const TempFolder&) {},
       {"db=%DIR%/net.dgf", "configfile=%DIR%/def.xml", "exportfile=%DIR%/DEF.XML"},
       1,
       {"Error: Output file is the same as the Definition file.",
        "Error: Workspace can not be opened.", "Time use: # secs"},
       "",
       nullptr,
       "DEF.log"},
      {"definition is not well-formed",
       [](const TempFolder& f) {
         // The exportdef left open before </legexport> makes the definition not well-formed, which
         // gives the mismatched-tag error the case expects.
         writeFile(f.path() / "def.xml", "<legexport><exportdef></legexport>");
       },
       {"db=%DIR%/net.dgf", "configfile=%DIR%/def.xml", "exportfile=%DIR%/leg.csv"},
       1,
       // The box's text holds a line break: in the saved log it takes two lines. No word of
       // a workspace the run never tried to open.
       {"Error: Exception, XML file not valid: Invalid XML file, line 1, column 25.",
        "mismatched tag", "Time use: # secs"},
       "Exception, XML file not valid: ",
       nullptr},
      {"workspace cannot be opened",
       [](const TempFolder& f) { fs::create_directory(f.path() / "broken.gdb"); },
       {"db=%DIR%/broken.gdb", "configfile=%DIR%/def.xml", "exportfile=%DIR%/leg.csv"},
       1,
       {"Error: Workspace kann nicht geöffnet werden.",
        "Error: Geodatabase \"%DIR%/broken.gdb\" could not be opened: *", "Time use: # secs"},
       "Workspace kann nicht geöffnet werden.",
       nullptr},
      {"DGF input skips the geodatabase",
       [](const TempFolder&) {},
       {"db=%DIR%/net.dgf", "configfile=%DIR%/def.xml", "exportfile=%DIR%/leg.csv"},
       0,
       {"Warning: No house connection was loaded (table \"ele_hausanschluss\"): the LEG file "
        "holds its header line only",
        "Time use: # secs"},
       "",
       "header"},
      {"empty LEG path is a usage error",
       [](const TempFolder&) {},
       {"db=%DIR%/net.dgf", "configfile=%DIR%/def.xml", "exportfile="},
       2,
       {},
       "missing the LEG file",
       nullptr},
      {"LEG path names a folder",
       [](const TempFolder& f) { fs::create_directory(f.path() / "leg.csv"); },
       {"db=%DIR%/net.dgf", "configfile=%DIR%/def.xml", "exportfile=%DIR%/leg.csv"},
       1,
       {"Warning: No house connection was loaded (table \"ele_hausanschluss\"): the LEG file "
        "holds its header line only",
        "Error: LEG file \"%DIR%/leg.csv\" could not be written: *", "Time use: # secs"},
       "",
       nullptr},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    // Used only to replace "%DIR%" in the case arguments with this folder's path.
    const std::string dir = folder.path().string();
    const std::string definition = "<legexport><exportdef/></legexport>";
    writeFile(folder.path() / "def.xml", definition);
    // An empty DGF file is enough input for the run to exit 0 with no house connection loaded and
    // a header-only LEG file.
    writeFile(folder.path() / "net.dgf", "");
    c.prepare(folder);
    // Read after prepare, so the unchanged check compares against what the case wrote, such as the
    // malformed definition.
    const std::string definitionBefore = readFile(folder.path() / "def.xml");
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(replaceAll(arg, "%DIR%", dir));

    const ProcessResult run = runProgram(kLegexport, args, folder.path());

    EXPECT_EQ(run.exitCode, c.exitCode) << c.name << "\n" << run.err;
    // Cases with "" as stderrPart pass this check whatever standard error holds, since find of an
    // empty string gives 0.
    EXPECT_NE(run.err.find(c.stderrPart), std::string::npos) << c.name << ": " << run.err;
    EXPECT_EQ(readFile(folder.path() / "def.xml"), definitionBefore) << c.name;
    const fs::path leg = folder.path() / "leg.csv";
    if (c.legFile != nullptr) {
      EXPECT_EQ(readFile(leg), kBom + kHeader + "\r\n") << c.name;
    } else {
      // Checks for a regular file, not mere existence: in the "LEG path names a folder" case a
      // folder named leg.csv stays behind and must not count as a LEG file.
      EXPECT_FALSE(fs::is_regular_file(leg)) << c.name;
    }
    const fs::path logFile = folder.path() / c.logName;
    // Only the usage error case expects no log; its run stops before any log file exists.
    if (c.logAfterHeader.empty()) {
      EXPECT_FALSE(fs::exists(logFile)) << c.name;
      continue;
    }
    // Rebuilds the logged paths from the arguments: 3 and 11 are the lengths of "db=" and of
    // "configfile=" / "exportfile=". For example, "db=/t/x/none.gdb" with dir "/t/x" gives
    // "%DIR%/none.gdb".
    std::vector<std::string> expected = logHeader(
        legexportVersion(folder), "%DIR%" + args[0].substr(3 + dir.size()), "",
        "%DIR%" + args[1].substr(11 + dir.size()), "%DIR%" + args[2].substr(11 + dir.size()));
    expected.insert(expected.end(), c.logAfterHeader.begin(), c.logAfterHeader.end());
    std::vector<std::string> actual = splitLines(normalizeLog(readFile(logFile), folder.path()));
    // A "*" at the end of an expected line stands for a system message.
    ASSERT_EQ(actual.size(), expected.size()) << c.name << "\n" << readFile(logFile);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      // A trailing '*' turns the check into a prefix match: rfind at position 0 returns 0 only
      // when actual starts with the text before the star.
      if (!expected[i].empty() && expected[i].back() == '*') {
        EXPECT_EQ(actual[i].rfind(expected[i].substr(0, expected[i].size() - 1), 0), 0u)
            << c.name << ": " << actual[i];
      } else {
        EXPECT_EQ(actual[i], expected[i]) << c.name;
      }
    }
    // Standard output must carry exactly the lines written to the log file.
    EXPECT_EQ(splitLines(run.out), splitLines(readFile(logFile))) << c.name;
  }
}

TEST(RunFrame, PositionalFormTakesTheQualifierFromTheEnvironment) {
  TempFolder folder;
  const GeneratedNet net = generateNet(folder, 4, 10);
  const std::string leg = folder.file("leg.csv");
  // Three bare arguments stand for db, configfile and exportfile. The qualifier comes from the
  // environment, and logfile= sends the log to run.txt, so no leg.log may appear.
  const ProcessResult run = runProgram(
      kLegexport, {net.gdb, definitionPath("default"), leg, "logfile=" + folder.file("run.txt")},
      folder.path(), {{"qualifier", "sde.."}});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(readFile(leg) == readFile(net.expected.at("default")));
  const std::vector<std::string> log = splitLines(readFile(folder.file("run.txt")));
  ASSERT_GT(log.size(), 3u);
  // Index 3 is the qualifier line in logHeader's order. The environment value "sde.." is expected
  // to show without its trailing dots.
  EXPECT_EQ(log[3], "Qualifier: sde");
  EXPECT_FALSE(fs::exists(folder.file("leg.log")));
}

TEST(RunFrame, RunLogMatchesTheGoldenLog) {
  TempFolder folder;
  const GeneratedNet net = generateNet(folder, 1, 20);
  const std::string leg = folder.file("leg.csv");
  const ProcessResult run = runProgram(kLegexport,
                                       {"db=" + net.gdb, "configfile=" + definitionPath("sample"),
                                        "exportfile=" + leg, "qualifier=sde."},
                                       folder.path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(readFile(leg) == readFile(net.expected.at("sample")));
  std::string log = normalizeLog(readFile(folder.file("leg.log")), folder.path());
  // The definition path comes from definitionPath rather than the test folder, so it is masked up
  // to the line end before comparing with the golden log.
  log = maskAfter(log, "XML definition file: ", "\r\n", "%SAMPLE%");
  EXPECT_EQ(log, golden("run_seed1_h20_sample.log"));
  // With a non-terminal standard error, as under runProgram, the run must write nothing there.
  EXPECT_EQ(run.err, "") << "nothing but progress goes to standard error, and only on a terminal";
}

std::string normalizeDump(const std::string& dump) {
  // Replaces the lastsavetimestamp value, which differs between runs, with "#".
  return maskAfter(dump, "\"lastsavetimestamp\", \"", "\"", "#");
}

TEST(RunFrame, DebugModeWritesTheDumpsOfEveryTrace) {
  TempFolder folder;
  const GeneratedNet net = generateNet(folder, 1, 8);
  const std::string leg = folder.file("out/leg.csv");
  // The export folder has to exist before the run: the LEG file, its log and the dumps all land in
  // out.
  fs::create_directory(folder.path() / "out");
  const ProcessResult run = runProgram(
      kLegexport,
      {"db=" + net.gdb, "configfile=" + definitionPath("default"), "exportfile=" + leg, "--debug"},
      folder.path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(readFile(leg) == readFile(net.expected.at("default")));

  std::vector<std::string> dumps;
  for (const auto& entry : fs::directory_iterator(folder.path() / "out")) {
    if (entry.path().extension() == ".dgf") dumps.push_back(entry.path().filename().string());
  }
  std::sort(dumps.begin(), dumps.end());
  // One dump per traced house connection, named after its object id as the log shows it.
  std::vector<std::string> fromLog;
  for (const std::string& line : splitLines(readFile(folder.path() / "out/leg.log"))) {
    if (line.rfind("Hausanschluss ", 0) == 0) {
      // Drops the 14-character "Hausanschluss " prefix and the line's last character. A
      // 17-character line therefore gives the 2 characters from index 14 as the object id in the
      // dump name.
      fromLog.push_back("leg_hanet_" + line.substr(14, line.size() - 15) + ".dgf");
    }
  }
  for (const std::string& name : fromLog) {
    // binary_search relies on the sort of dumps above; without it, names that are present could be
    // reported missing.
    EXPECT_TRUE(std::binary_search(dumps.begin(), dumps.end(), name)) << name;
  }
  std::string listing;
  for (const std::string& name : dumps) listing += name + "\n";
  // Comparing the full listing with the golden file also catches dumps beyond those the log names.
  EXPECT_EQ(listing, golden("debug_seed1_h8/files.txt"));
  // Compares these five dumps in full after masking their timestamps.
  for (const char* name : {"leg_msnet.dgf", "leg_nsnet1.dgf", "leg_nsnet2.dgf", "leg_trnet_1.dgf",
                           "leg_hanet_1.dgf"}) {
    EXPECT_TRUE(normalizeDump(readFile(folder.path() / "out" / name)) ==
                golden(std::string("debug_seed1_h8/") + name))
        << name << " differs from its golden file";
  }
}

}  // namespace
}  // namespace e2e
