/*
 * Tests cli_parseCommandLine, which turns the arguments after the program name, plus a qualifier
 * taken from the environment, into TCliOptions. The result holds the input files, log file,
 * report, map and comparison settings, the help, version and debug flags, and a usageError text
 * that is empty when the command line is accepted. Each test puts "legexport" first as argument 0
 * and then checks either the filled fields or a part of the error message. The last test checks
 * that cli_usageText names every parameter and exit code.
 */
#include "cli/CommandLine.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// The expected inputs, in the order the cases list them: geodatabase, qualifier, export
// definition, LEG file and log file.
struct Expected {
  std::string db;
  std::string qualifier;
  std::string config;
  std::string exportFile;
  std::string logFile;
};

TEST(CommandLine, ParametersFillTheInputs) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // Passed as the second argument of cli_parseCommandLine. The cases show it taken, without
    // trailing dots, only in the positional form; in the named form "env" yields no qualifier.
    const char* environmentQualifier;
    Expected expected;
  };
  // Names match with or without a leading dash and in any letter case, and values keep their
  // letter case. Only the first equals sign splits name from value, and qualifier= drops trailing
  // dots, so "sde.." becomes "sde".
  const Case cases[] = {
      {"named parameters",
       {"db=/d/n.gdb", "configfile=/d/def.xml", "exportfile=/o/leg.csv"},
       "env",
       {"/d/n.gdb", "", "/d/def.xml", "/o/leg.csv", ""}},
      {"dash form and any letter case, values keep theirs",
       {"-DB=/D/N.gdb", "-ConfigFile=/d/Def.xml", "EXPORTFILE=/o/Leg.csv"},
       "",
       {"/D/N.gdb", "", "/d/Def.xml", "/o/Leg.csv", ""}},
      {"qualifier loses its trailing dots",
       {"db=a.gdb", "qualifier=sde..", "configfile=d.xml", "exportfile=l.csv"},
       "",
       {"a.gdb", "sde", "d.xml", "l.csv", ""}},
      {"log file",
       {"db=a.gdb", "configfile=d.xml", "exportfile=l.csv", "logfile=/x/run.txt"},
       "",
       {"a.gdb", "", "d.xml", "l.csv", "/x/run.txt"}},
      {"value holding an equals sign",
       {"db=/d/a=b.gdb", "configfile=d.xml", "exportfile=l.csv"},
       "",
       {"/d/a=b.gdb", "", "d.xml", "l.csv", ""}},
      {"positional form: geodatabase, definition, LEG file; qualifier from the environment",
       {"/d/n.gdb", "/d/def.xml", "/o/leg.csv"},
       "sde.",
       {"/d/n.gdb", "sde", "/d/def.xml", "/o/leg.csv", ""}},
      {"positional form with log file and debug option",
       {"--debug", "/d/n.gdb", "logfile=r.log", "/d/def.xml", "/o/leg.csv"},
       "",
       {"/d/n.gdb", "", "/d/def.xml", "/o/leg.csv", "r.log"}},
      {"positional path holding an equals sign",
       {"/d/a=b.gdb", "d.xml", "l.csv"},
       "",
       {"/d/a=b.gdb", "", "d.xml", "l.csv", ""}},
  };
  for (const Case& c : cases) {
    // Argument 0 is the program name, so each case lists only what a user types after it.
    std::vector<std::string> args{"legexport"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const TCliOptions options = cli_parseCommandLine(args, c.environmentQualifier);
    EXPECT_EQ(options.usageError, "") << c.name;
    // The LEG file given by exportfile= lands in neplanFilename; the field names differ from the
    // parameter names.
    EXPECT_EQ(options.inputs.dbFilename, c.expected.db) << c.name;
    EXPECT_EQ(options.inputs.dbQualifier, c.expected.qualifier) << c.name;
    EXPECT_EQ(options.inputs.xmlFilename, c.expected.config) << c.name;
    EXPECT_EQ(options.inputs.neplanFilename, c.expected.exportFile) << c.name;
    EXPECT_EQ(options.logFilename, c.expected.logFile) << c.name;
    EXPECT_FALSE(options.showHelp) << c.name;
  }
}

TEST(CommandLine, OptionsAreRecognised) {
  struct Case {
    std::vector<std::string> args;
    bool help;
    bool version;
    bool debug;
  };
  // --help, -h and --version are accepted alone, without the inputs a run needs. --debug may stand
  // before positional arguments or after named ones.
  const Case cases[] = {
      {{"--help"}, true, false, false},
      {{"-h"}, true, false, false},
      {{"--version"}, false, true, false},
      {{"--debug", "a.gdb", "d.xml", "l.csv"}, false, false, true},
      {{"db=a.gdb", "configfile=d.xml", "exportfile=l.csv", "--debug"}, false, false, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"legexport"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const TCliOptions options = cli_parseCommandLine(args, "");
    EXPECT_EQ(options.usageError, "") << args[1];
    EXPECT_EQ(options.showHelp, c.help) << args[1];
    EXPECT_EQ(options.showVersion, c.version) << args[1];
    EXPECT_EQ(options.debugMode, c.debug) << args[1];
  }
}

TEST(CommandLine, UnusableCommandLinesAreUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* messagePart;
  };
  // The errors cover missing inputs (an empty exportfile= counts as missing), more than three
  // positional arguments, named and positional inputs mixed, unknown names or options, and a
  // parameter given twice. reporttolerance must be a plain number of metres from 0 to 10, and
  // reportindex must be yes or no.
  const Case cases[] = {
      {{}, "missing the geodatabase"},
      {{"db=a.gdb", "exportfile=l.csv"}, "missing the export definition (configfile=)"},
      {{"db=a.gdb", "configfile=d.xml"}, "missing the LEG file"},
      {{"db=a.gdb", "configfile=d.xml", "exportfile="}, "missing the LEG file"},
      {{"a.gdb", "d.xml"}, "missing the LEG file"},
      {{"a.gdb", "d.xml", "l.csv", "extra"}, "too many arguments"},
      {{"db=a.gdb", "d.xml", "l.csv"}, "not both"},
      {{"db=a.gdb", "configfile=d.xml", "exportfile=l.csv", "exportfle=x"},
       "unknown parameter \"exportfle\""},
      {{"db=a.gdb", "configfile=d.xml", "exportfile=l.csv", "--verbose"},
       "unknown option \"--verbose\""},
      {{"db=a.gdb", "db=b.gdb", "configfile=d.xml", "exportfile=l.csv"}, "\"db\" given twice"},
      {{"db=a.gdb", "configfile=d.xml", "exportfile=l.csv", "reportfile=r.sqlite"},
       "must name a GeoPackage file: a name ending in \".gpkg\""},
      // The extension alone names no file (GDAL would take it for a hidden file without
      // extension).
      {{"db=a.gdb", "configfile=d.xml", "exportfile=l.csv", "reportfile=.gpkg"},
       "reportfile=.gpkg must name a GeoPackage file: a name ending in \".gpkg\""},
      {{"db=a.gdb", "configfile=d.xml", "exportfile=l.csv", "reportfile=out/.GPKG"},
       "must name a GeoPackage file"},
      {{"db=a.gdb", "configfile=d.xml", "exportfile=l.csv", "mapfile=out/.png"},
       "must name a PNG file"},
      {{"db=a.gdb", "configfile=d.xml", "exportfile=l.gpkg", "reportfile=L.GPKG"},
       "names a file the run reads or writes already"},
      {{"db=a.gdb", "configfile=d.xml", "exportfile=l.csv", "reporttolerance=-1"},
       "is not a number of metres from 0 to 10"},
      {{"db=a.gdb", "configfile=d.xml", "exportfile=l.csv", "reporttolerance=10.5"},
       "is not a number of metres from 0 to 10"},
      {{"db=a.gdb", "configfile=d.xml", "exportfile=l.csv", "reporttolerance=5mm"},
       "is not a number of metres from 0 to 10"},
      {{"db=a.gdb", "configfile=d.xml", "exportfile=l.csv", "reportindex=1"},
       "reportindex=1 is not yes or no"},
      {{"db=a.gdb", "configfile=d.xml", "exportfile=l.csv", "mapfile=m.jpg"},
       "must name a PNG file: a name ending in \".png\""},
      {{"db=a.gdb", "configfile=d.xml", "exportfile=l.csv", "mapfile=map"},
       "must name a PNG file: a name ending in \".png\""},
      {{"db=a.gdb", "configfile=d.xml", "exportfile=l.csv", "logfile=x.png", "mapfile=X.PNG"},
       "names a file the run reads or writes already"},
      {{"db=a.gdb", "configfile=d.xml", "exportfile=l.csv", "mapfile=m.png", "mapfile=n.png"},
       "\"mapfile\" given twice"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"legexport"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const TCliOptions options = cli_parseCommandLine(args, "");
    // Only a part of the message is checked. File names must end in .gpkg or .png in any letter
    // case and hold more than the extension. Names are compared without regard to letter case, so
    // L.GPKG clashes with l.gpkg and X.PNG with x.png.
    EXPECT_NE(options.usageError.find(c.messagePart), std::string::npos)
        << "got \"" << options.usageError << "\", expected it to name: " << c.messagePart;
  }
}

TEST(CommandLine, TheReportIsAskedForWithItsFileToleranceAndIndex) {
  struct Case {
    std::vector<std::string> args;
    std::string file;
    double tolerance;
    // Defaults to false, so cases that leave the index unset need not name it.
    bool indexLargeLayers = false;
  };
  // Without reportfile= the tolerance is 0.5 and large layers are not indexed. A comma works as
  // decimal separator, so "0,25" gives 0.25, and reportindex accepts yes or no in any letter case.
  const Case cases[] = {
      {{"db=a.gdb", "configfile=d.xml", "exportfile=l.csv"}, "", 0.5},
      {{"db=a.gdb", "configfile=d.xml", "exportfile=l.csv", "ReportFile=/o/R.GPKG"},
       "/o/R.GPKG",
       0.5},
      {{"db=a.gdb", "configfile=d.xml", "exportfile=l.csv", "reportfile=r.gpkg",
        "-reporttolerance=0,25"},
       "r.gpkg",
       0.25},
      {{"a.gdb", "d.xml", "l.csv", "reportfile=r.gpkg", "reporttolerance=0"}, "r.gpkg", 0},
      {{"a.gdb", "d.xml", "l.csv", "reportfile=r.gpkg", "ReportIndex=YES"}, "r.gpkg", 0.5, true},
      {{"a.gdb", "d.xml", "l.csv", "reportfile=r.gpkg", "reportindex=no"}, "r.gpkg", 0.5, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"legexport"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const TCliOptions options = cli_parseCommandLine(args, "");
    EXPECT_EQ(options.usageError, "") << c.file;
    EXPECT_EQ(options.report.reportFilename, c.file);
    EXPECT_DOUBLE_EQ(options.report.tolerance, c.tolerance) << c.file;
    EXPECT_EQ(options.report.indexLargeLayers, c.indexLargeLayers) << c.file;
    // In these cases the report is wanted exactly when a report file is named.
    EXPECT_EQ(options.report.isWanted(), !c.file.empty());
  }
}

TEST(CommandLine, TheMapIsAskedForWithItsFileAndWidth) {
  struct Case {
    std::vector<std::string> extra;
    std::string file;  ///< "" with usageError for a refused command line
    int width;
    std::string usageError;
  };
  const std::string notPixels = "is not a number of pixels from 500 to 6000";
  // Widths are whole pixels from 500 to 6000, with 2000 as default. Surrounding spaces are ignored
  // and an empty value keeps the default. A number too large for an int is refused like any other
  // width out of range.
  const Case cases[] = {
      {{}, "", 2000, ""},
      {{"MapFile=/o/Map.PNG"}, "/o/Map.PNG", 2000, ""},
      {{"mapfile=m.png", "-mapwidth=800"}, "m.png", 800, ""},
      {{"mapfile=m.png", "mapwidth=500"}, "m.png", 500, ""},
      {{"mapfile=m.png", "mapwidth=6000"}, "m.png", 6000, ""},
      {{"mapfile=m.png", "mapwidth= 1200 "}, "m.png", 1200, ""},
      // A width alone changes nothing, as a tolerance alone does.
      {{"mapwidth=1000"}, "", 1000, ""},
      {{"mapfile=m.png", "mapwidth=499"}, "", 0, "mapwidth=499 " + notPixels},
      {{"mapfile=m.png", "mapwidth=6001"}, "", 0, "mapwidth=6001 " + notPixels},
      {{"mapfile=m.png", "mapwidth=1200.5"}, "", 0, "mapwidth=1200.5 " + notPixels},
      {{"mapfile=m.png", "mapwidth=-800"}, "", 0, "mapwidth=-800 " + notPixels},
      {{"mapfile=m.png", "mapwidth=800px"}, "", 0, "mapwidth=800px " + notPixels},
      {{"mapfile=m.png", "mapwidth="}, "m.png", 2000, ""},
      {{"mapfile=m.png", "mapwidth=99999999999"}, "", 0, "mapwidth=99999999999 " + notPixels},
  };
  for (const Case& c : cases) {
    // Every case starts from a complete named command line, so any error comes from the extra
    // arguments.
    std::vector<std::string> args{"legexport", "db=a.gdb", "configfile=d.xml", "exportfile=l.csv"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const TCliOptions options = cli_parseCommandLine(args, "");
    const std::string shown = c.extra.empty() ? "(none)" : c.extra.back();
    EXPECT_EQ(options.usageError, c.usageError) << shown;
    // Only accepted command lines have their fields compared.
    if (!c.usageError.empty()) continue;
    EXPECT_EQ(options.report.mapFilename, c.file) << shown;
    EXPECT_EQ(options.report.mapWidth, c.width) << shown;
    // A map needs the report's outcomes, also without a report file.
    EXPECT_EQ(options.report.isWanted(), !c.file.empty()) << shown;
    // Asking for a map never adds a report file.
    EXPECT_EQ(options.report.reportFilename, "") << shown;
  }
}

TEST(CommandLine, TheComparisonIsAskedForWithItsFilesAndGuard) {
  struct Case {
    std::vector<std::string> extra;
    std::string changeFile;
    std::string previousFile;
    // Empty when maxchange is absent or its value is empty, so "not given" stays distinct from 0.
    std::optional<double> maxChange;
    std::string usageError;
  };
  const std::string notPercent = "is not a share in percent from 0 to 100";
  const std::string sameFile = "names a file the run reads or writes already";
  // maxchange takes a percentage from 0 to 100, with a comma accepted as decimal separator.
  // changefile must differ, in any letter case, from the LEG file, the export definition, the
  // previous file and the report file. previousfile must not be the geodatabase, but it may be the
  // LEG file.
  const Case cases[] = {
      {{}, "", "", std::nullopt, ""},
      {{"ChangeFile=/o/Changes.CSV"}, "/o/Changes.CSV", "", std::nullopt, ""},
      {{"changefile=c.csv", "previousfile=/sent/leg.csv"},
       "c.csv",
       "/sent/leg.csv",
       std::nullopt,
       ""},
      {{"maxchange=5"}, "", "", 5.0, ""},
      {{"-maxchange=0,5", "changefile=c.csv"}, "c.csv", "", 0.5, ""},
      {{"maxchange=0"}, "", "", 0.0, ""},
      {{"maxchange=100"}, "", "", 100.0, ""},
      // The LEG file is the previous file anyway.
      {{"previousfile=L.csv"}, "", "L.csv", std::nullopt, ""},
      {{"maxchange=100.5"}, "", "", std::nullopt, "maxchange=100.5 " + notPercent},
      {{"maxchange=-1"}, "", "", std::nullopt, "maxchange=-1 " + notPercent},
      {{"maxchange=5%"}, "", "", std::nullopt, "maxchange=5% " + notPercent},
      {{"maxchange="}, "", "", std::nullopt, ""},
      {{"changefile=l.csv"}, "", "", std::nullopt, "changefile=l.csv " + sameFile},
      {{"changefile=D.XML"}, "", "", std::nullopt, "changefile=D.XML " + sameFile},
      {{"changefile=p.csv", "previousfile=p.csv"},
       "",
       "",
       std::nullopt,
       "changefile=p.csv " + sameFile},
      {{"reportfile=r.gpkg", "changefile=r.gpkg"},
       "",
       "",
       std::nullopt,
       "changefile=r.gpkg " + sameFile},
      {{"previousfile=a.gdb"},
       "",
       "",
       std::nullopt,
       "previousfile=a.gdb names another file the run reads or writes"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"legexport", "db=a.gdb", "configfile=d.xml", "exportfile=l.csv"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const TCliOptions options = cli_parseCommandLine(args, "");
    const std::string shown = c.extra.empty() ? "(none)" : c.extra.back();
    EXPECT_EQ(options.usageError, c.usageError) << shown;
    if (!c.usageError.empty()) continue;
    EXPECT_EQ(options.changes.changeFilename, c.changeFile) << shown;
    EXPECT_EQ(options.changes.previousFilename, c.previousFile) << shown;
    EXPECT_EQ(options.changes.maxChangePercent, c.maxChange) << shown;
    // The comparison is wanted when changefile, previousfile or maxchange carries a value. In
    // every accepted case that value is the last extra argument, and only "maxchange=" is given
    // empty.
    EXPECT_EQ(options.changes.isWanted(), !c.extra.empty() && c.extra.back() != "maxchange=")
        << shown;
  }
}

TEST(CommandLine, UsageNamesEveryParameterAndExitCode) {
  // Besides every parameter and option, the text must state the meaning of exit codes 0, 1 and 2.
  const std::string usage = cli_usageText();
  for (const char* word :
       {"db", "qualifier", "configfile", "exportfile", "logfile", "reportfile", "reporttolerance",
        "reportindex", "mapfile", "mapwidth", "changefile", "previousfile", "maxchange", "--debug",
        "--version", "--help",
        "0  the LEG file and the run log (and the report and the map, when asked for)",
        "1  the run failed", "2  usage error"}) {
    EXPECT_NE(usage.find(word), std::string::npos) << word;
  }
}

}  // namespace
