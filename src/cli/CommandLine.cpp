/*
 * Turns the program's argument list into TCliOptions and does not stop at the first problem. Each
 * argument is tried as a fixed option, then as a known name=value parameter, and otherwise is kept
 * as a positional argument. A named value is stored in the options, or kept as text in ParseState
 * to be checked later. Positional arguments fill the three inputs only when no named input was
 * given, and then the inputs, the report settings and the change settings are checked. fail keeps
 * only the first message, so usageError names the earliest problem found in that order while
 * parsing goes on.
 */
#include "cli/CommandLine.h"

#include "base/Strings.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <optional>
#include <string_view>

namespace {

enum class Parameter {
  Db,
  Qualifier,
  ConfigFile,
  ExportFile,
  LogFile,
  ReportFile,
  ReportTolerance,
  ReportIndex,
  MapFile,
  MapWidth,
  ChangeFile,
  PreviousFile,
  MaxChange
};

struct ParameterName {
  std::string_view name;
  Parameter parameter;
};

// Kept in the enumerators' order, because takeNamed uses an enumerator's value as the index into
// this table and into ParseState::seen; an entry placed differently here would name the wrong
// parameter in the "given twice" message.
constexpr ParameterName kParameters[] = {
    {"db", Parameter::Db},
    {"qualifier", Parameter::Qualifier},
    {"configfile", Parameter::ConfigFile},
    {"exportfile", Parameter::ExportFile},
    {"logfile", Parameter::LogFile},
    {"reportfile", Parameter::ReportFile},
    {"reporttolerance", Parameter::ReportTolerance},
    {"reportindex", Parameter::ReportIndex},
    {"mapfile", Parameter::MapFile},
    {"mapwidth", Parameter::MapWidth},
    {"changefile", Parameter::ChangeFile},
    {"previousfile", Parameter::PreviousFile},
    {"maxchange", Parameter::MaxChange},
};

// The geodatabase, definition and LEG file, filled in that order by applyPositional.
constexpr std::size_t kMaxPositional = 3;

std::optional<Parameter> parameterNamed(std::string_view name) {
  for (const ParameterName& entry : kParameters) {
    // Names match ignoring the case of A-Z only, so DB=, Db= and db= are the same parameter.
    if (strings_sameText(entry.name, name)) return entry.parameter;
  }
  return std::nullopt;
}

/// A word that can only be meant as a parameter name (letters, digits, "_", "-"), unlike
/// a path that happens to hold "=".
bool looksLikeParameterName(std::string_view name) {
  // An empty name, from an argument such as "=x" or "-=x", is no parameter name, so the argument
  // falls through to takeArgument's other cases.
  if (name.empty()) return false;
  for (const char c : name) {
    // Any other character, such as ":", "/", "." or a backslash, marks the text as a path. For
    // example "C:\data\a=b.gdb" has the name "C:\data\a" and is then taken as a positional
    // argument.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  }
  return true;
}

struct ParseState {
  TCliOptions options;
  std::vector<std::string> positional;
  // Set by any of db, qualifier, configfile or exportfile, and it rules out positional inputs.
  bool namedInputGiven = false;
  // One flag per parameter, indexed by the enumerator, to detect a parameter given twice.
  bool seen[std::size(kParameters)] = {};
  // These numeric and yes/no values stay as text until checkReport and checkChanges convert them,
  // so a bad value can be quoted in its message.
  std::string reportTolerance;
  std::string reportIndex;
  std::string mapWidth;
  std::string maxChange;
};

std::string& fieldOf(ParseState& state, Parameter parameter) {
  TCliOptions& options = state.options;
  // Returns the string a parameter's value is written to. Every enumerator has a case, and LogFile
  // leaves the switch to reach the final return.
  switch (parameter) {
    case Parameter::Db:
      return options.inputs.dbFilename;
    case Parameter::Qualifier:
      return options.inputs.dbQualifier;
    case Parameter::ConfigFile:
      return options.inputs.xmlFilename;
    case Parameter::ExportFile:
      return options.inputs.neplanFilename;
    case Parameter::ReportFile:
      return options.report.reportFilename;
    case Parameter::ReportTolerance:
      return state.reportTolerance;
    case Parameter::ReportIndex:
      return state.reportIndex;
    case Parameter::MapFile:
      return options.report.mapFilename;
    case Parameter::MapWidth:
      return state.mapWidth;
    case Parameter::ChangeFile:
      return options.changes.changeFilename;
    case Parameter::PreviousFile:
      return options.changes.previousFilename;
    case Parameter::MaxChange:
      return state.maxChange;
    case Parameter::LogFile:
      break;
  }
  return options.logFilename;
}

bool isInput(Parameter parameter) {
  return parameter == Parameter::Db || parameter == Parameter::Qualifier ||
         parameter == Parameter::ConfigFile || parameter == Parameter::ExportFile;
}

void fail(ParseState& state, const std::string& message) {
  // Only the first failure is kept, so later checks cannot overwrite the message about the
  // earliest problem.
  if (state.options.usageError.empty()) state.options.usageError = message;
}

bool takeOption(ParseState& state, const std::string& arg) {
  // Options are matched exactly and only in this letter case, and they may be repeated or appear
  // anywhere among the arguments.
  if (arg == "--help" || arg == "-h" || arg == "-?") {
    state.options.showHelp = true;
  } else if (arg == "--version") {
    state.options.showVersion = true;
  } else if (arg == "--debug") {
    state.options.debugMode = true;
  } else {
    return false;
  }
  return true;
}

bool takeNamed(ParseState& state, const std::string& arg) {
  const std::size_t eq = arg.find('=');
  // An argument without "=" is never a named parameter.
  if (eq == std::string::npos) return false;
  std::string_view name = std::string_view(arg).substr(0, eq);
  // One leading "-" is dropped, so "-db=x" equals "db=x". "--db=x" keeps "-db" as the name, which
  // looksLikeParameterName accepts, so it fails as an unknown parameter.
  if (!name.empty() && name.front() == '-') name.remove_prefix(1);
  const std::optional<Parameter> parameter = parameterNamed(name);
  if (!parameter) {
    // A name with other characters is not claimed, so the argument can still be a positional path
    // holding "=". An unknown but well-formed name is consumed with a failure.
    if (!looksLikeParameterName(name)) return false;
    fail(state, "unknown parameter \"" + std::string(name) + "\"");
    return true;
  }
  const auto slot = static_cast<std::size_t>(*parameter);
  // A repeated parameter fails, yet its later value still replaces the earlier one.
  if (state.seen[slot])
    fail(state, "parameter \"" + std::string(kParameters[slot].name) + "\" given twice");
  state.seen[slot] = true;
  fieldOf(state, *parameter) = arg.substr(eq + 1);
  if (isInput(*parameter)) state.namedInputGiven = true;
  return true;
}

void takeArgument(ParseState& state, const std::string& arg) {
  if (takeOption(state, arg) || takeNamed(state, arg)) return;
  // A lone "-" is no option and becomes a positional argument; any other unrecognised text
  // starting with "-" fails.
  if (arg.size() > 1 && arg.front() == '-') {
    fail(state, "unknown option \"" + arg + "\"");
    return;
  }
  state.positional.push_back(arg);
}

void applyPositional(ParseState& state, const std::string& qualifierFromEnvironment) {
  if (state.positional.empty()) return;
  // Mixing the forms fails even when the only named input is qualifier=, since isInput counts it.
  if (state.namedInputGiven) {
    fail(state,
         "give the inputs either as name=value parameters or as positional arguments, not both");
    return;
  }
  if (state.positional.size() > kMaxPositional) {
    fail(state, "too many arguments: expected geodatabase, definition and LEG file");
    return;
  }
  TExportInputs& inputs = state.options.inputs;
  // Positions not given are read as "", which requireInputs then reports; two arguments, for
  // example, leave the LEG file empty.
  const auto at = [&](std::size_t i) {
    return i < state.positional.size() ? state.positional[i] : "";
  };
  inputs.dbFilename = at(0);
  inputs.xmlFilename = at(1);
  inputs.neplanFilename = at(2);
  // In the positional form the qualifier comes only from the environment value the caller passes
  // in.
  inputs.dbQualifier = qualifierFromEnvironment;
}

// Example: "owner.." becomes "owner" and "..." becomes "", because the loop stops only at a
// character other than "." or at an empty string.
void removeTrailingDots(std::string& qualifier) {
  while (!qualifier.empty() && qualifier.back() == '.') qualifier.pop_back();
}

void requireInputs(ParseState& state) {
  const TExportInputs& inputs = state.options.inputs;
  std::string missing;
  // need appends each missing input to one comma-separated list, so a single message names them
  // all, e.g. "missing the export definition (configfile=), the LEG file (exportfile=)".
  const auto need = [&](const std::string& value, const char* what) {
    if (!value.empty()) return;
    if (!missing.empty()) missing += ", ";
    missing += what;
  };
  need(inputs.dbFilename, "the geodatabase (db=)");
  need(inputs.xmlFilename, "the export definition (configfile=)");
  need(inputs.neplanFilename, "the LEG file (exportfile=)");
  if (!missing.empty()) fail(state, "missing " + missing);
}

/// An output file of its own besides the LEG file: the right extension, and no other
/// file of the run under the same name.
void checkOutputFile(ParseState& state, const char* parameter, const std::string& file,
                     std::string_view extension, const char* kind,
                     const std::vector<const std::string*>& others) {
  // An output that was not asked for is not checked.
  if (file.empty()) return;
  // Names are compared after folding A-Z only, so "Out.GPKG" and "out.gpkg" count as the same
  // file.
  const std::string lower = strings_lowerAscii(file);
  // When the extension test fails, the name is not also compared with the other files.
  if (!legExport_hasNameWithExtension(file, extension)) {
    fail(state, std::string(parameter) + "=" + file + " must name " + kind +
                    " file: a name ending in \"" + std::string(extension) + "\"");
    return;
  }
  for (const std::string* other : others) {
    // Each collision calls fail, but only the first message is kept.
    if (lower == strings_lowerAscii(*other))
      fail(state,
           std::string(parameter) + "=" + file + " names a file the run reads or writes already");
  }
}

void checkReport(ParseState& state) {
  TReportRequest& report = state.options.report;
  // Empty text means the parameter was not given, and the request keeps the value it already had.
  if (!state.reportTolerance.empty() &&
      !legExport_parseReportTolerance(state.reportTolerance, report.tolerance)) {
    fail(state,
         "reporttolerance=" + state.reportTolerance + " is not a number of metres from 0 to 10");
  }
  if (!state.reportIndex.empty() &&
      !legExport_parseReportIndex(state.reportIndex, report.indexLargeLayers)) {
    fail(state, "reportindex=" + state.reportIndex + " is not yes or no");
  }
  if (!state.mapWidth.empty() && !legExport_parseMapWidth(state.mapWidth, report.mapWidth)) {
    fail(state, "mapwidth=" + state.mapWidth + " is not a number of pixels from " +
                    std::to_string(legExport_minMapWidth) + " to " +
                    std::to_string(legExport_maxMapWidth));
  }
  const TExportInputs& inputs = state.options.inputs;
  // The report may name none of the inputs or the log file, and the map additionally may not name
  // the report, so reportfile and mapfile cannot be the same.
  const std::vector<const std::string*> others = {
      &inputs.dbFilename, &inputs.xmlFilename, &inputs.neplanFilename, &state.options.logFilename};
  checkOutputFile(state, "reportfile", report.reportFilename, legExport_reportExtension,
                  "a GeoPackage", others);
  std::vector<const std::string*> mapOthers = others;
  mapOthers.push_back(&report.reportFilename);
  checkOutputFile(state, "mapfile", report.mapFilename, legExport_mapExtension, "a PNG", mapOthers);
}

/// The change file may name no other file of the run; the previous LEG file (read only)
/// none but the LEG file.
void checkChanges(ParseState& state) {
  TChangeRequest& changes = state.options.changes;
  // maxChangePercent is set only from a value that parses; a bad value leaves it as it was and
  // fails.
  if (!state.maxChange.empty()) {
    double percent = 0;
    if (legChanges_parseMaxChange(state.maxChange, percent)) {
      changes.maxChangePercent = percent;
    } else {
      fail(state, "maxchange=" + state.maxChange + " is not a share in percent from 0 to 100");
    }
  }
  const TExportInputs& inputs = state.options.inputs;
  const TReportRequest& report = state.options.report;
  // The change file is compared with all of these and also with the LEG file and the previous
  // file. The previous file is compared only with these, so previousfile= may name the LEG file.
  const std::vector<const std::string*> readOrWritten = {
      &inputs.dbFilename, &inputs.xmlFilename, &state.options.logFilename, &report.reportFilename,
      &report.mapFilename};
  const auto sameAsAny = [](const std::string& file,
                            const std::vector<const std::string*>& others) {
    const std::string lower = strings_lowerAscii(file);
    return std::any_of(others.begin(), others.end(), [&](const std::string* other) {
      return lower == strings_lowerAscii(*other);
    });
  };
  if (!changes.changeFilename.empty() &&
      (sameAsAny(changes.changeFilename, readOrWritten) ||
       sameAsAny(changes.changeFilename, {&inputs.neplanFilename, &changes.previousFilename}))) {
    fail(state,
         "changefile=" + changes.changeFilename + " names a file the run reads or writes already");
  }
  if (!changes.previousFilename.empty() && sameAsAny(changes.previousFilename, readOrWritten)) {
    fail(state, "previousfile=" + changes.previousFilename +
                    " names another file the run reads or writes");
  }
}

}  // namespace

TCliOptions cli_parseCommandLine(const std::vector<std::string>& args,
                                 const std::string& qualifierFromEnvironment) {
  ParseState state;
  // args[0] is the program path and is skipped. The other arguments are taken in order, so for a
  // repeated parameter the last value wins.
  for (std::size_t i = 1; i < args.size(); ++i) takeArgument(state, args[i]);
  // Positional arguments are applied after all named ones, so namedInputGiven already holds its
  // final value.
  applyPositional(state, qualifierFromEnvironment);
  // Trailing dots are removed whichever way the qualifier was given.
  removeTrailingDots(state.options.inputs.dbQualifier);
  // With --help or --version missing inputs are no failure, but report and change values given are
  // still checked.
  if (!state.options.showHelp && !state.options.showVersion) requireInputs(state);
  checkReport(state);
  checkChanges(state);
  return state.options;
}

std::string cli_usageText() {
  // The help text lists every parameter in kParameters and the three options, so a parameter added
  // there needs its lines here too.
  return "Usage: legexport db=<geodatabase> configfile=<definition.xml> exportfile=<leg.csv>\n"
         "                 [qualifier=<owner>] [logfile=<run.log>]\n"
         "                 [reportfile=<report.gpkg> [reporttolerance=<metres>]\n"
         "                  [reportindex=yes|no]]\n"
         "                 [mapfile=<map.png> [mapwidth=<pixels>]]\n"
         "                 [changefile=<changes.csv>] [previousfile=<leg.csv>]\n"
         "                 [maxchange=<percent>] [--debug]\n"
         "       legexport <geodatabase> <definition.xml> <leg.csv> [--debug]\n"
         "       legexport --help | --version\n"
         "\n"
         "Exports the house connections of a network geodatabase to a LEG file, unattended.\n"
         "\n"
         "Parameters (name=value or -name=value, names in any letter case):\n"
         "  db          file geodatabase folder (.gdb), personal geodatabase (.mdb),\n"
         "              enterprise connection file (.sde) or a table file (.gdbtable).\n"
         "              A connection file holds NAME=VALUE lines: INSTANCE (host or\n"
         "              host:port), DATABASE, USER and optionally CONNECT_TIMEOUT (seconds\n"
         "              connecting may take, 2 to 3600, default 30) and STATEMENT_TIMEOUT\n"
         "              (seconds one query may take on the server, waiting for locks\n"
         "              included, 1 to 86400, default 600).\n"
         "  qualifier   database qualifier (owner of the tables); trailing \".\" are removed\n"
         "  configfile  the XML export definition\n"
         "  exportfile  the LEG file to write (UTF-8, \";\"-separated). An existing file is\n"
         "              replaced only by a complete new one; a symbolic link is followed,\n"
         "              a device or pipe (/dev/stdout) is written through.\n"
         "  logfile     where to save the run log (default: the LEG file with \".log\")\n"
         "  reportfile  also write the outcome report, a GeoPackage (.gpkg): every house\n"
         "              connection with its LEG values, outcome and the reason in plain\n"
         "              words, the traced cables, stations, supply areas and data-quality\n"
         "              findings; a summary goes to standard error (see docs/report.md)\n"
         "  reporttolerance\n"
         "              metres within which a loose end and another end count as a near\n"
         "              miss (0 to 10, default 0.5)\n"
         "  reportindex\n"
         "              yes: the report's house connections and cables get a spatial index\n"
         "              too (its other layers always have one); on large networks that\n"
         "              costs more than the rest of the report (default no)\n"
         "  mapfile     also draw the map of the run, a PNG picture (.png): the cables in\n"
         "              the colour of the transformer station that supplies them, every\n"
         "              house connection whose LEG line lacks a value as a red marker,\n"
         "              stations, a legend with the counts per outcome, a scale bar and\n"
         "              the geodatabase and date as title (see docs/map.md)\n"
         "  mapwidth    width of the map in pixels (500 to 6000, default 2000); its height\n"
         "              follows the network's shape\n"
         "  changefile  also compare the new LEG content with the LEG file it replaces (or\n"
         "              previousfile=) and write every house connection added or removed\n"
         "              and every column changed, with old and new value, to this CSV file\n"
         "              (\";\"-separated, UTF-8); a house connection is identified by its\n"
         "              X-Code, else by Strasse, Hausnummer, PLZ and Ort. The summary goes\n"
         "              to the run log and to standard error (see docs/changes.md)\n"
         "  previousfile\n"
         "              the LEG file to compare with, e.g. the last one sent to the LEG\n"
         "              platform (default: the LEG file the run replaces)\n"
         "  maxchange   the guard: when more than this share in percent (0 to 100) of the\n"
         "              previous file's house connections are removed or lose or change\n"
         "              their Trafostation or Unterwerk, the LEG file is not replaced and\n"
         "              the run fails; the change file is written all the same\n"
         "Run nightly with changefile= and maxchange= so that a broken edit in the GIS\n"
         "never replaces a good LEG file unnoticed.\n"
         "The LEG file, the log file, the report, the map and the change file must not be\n"
         "the same file, nor the definition, the geodatabase file or a file inside the file\n"
         "geodatabase: such a run is refused.\n"
         "In the positional form the qualifier comes from the environment variable\n"
         "\"qualifier\".\n"
         "\n"
         "Options:\n"
         "  --debug     debug mode: also write DGF dumps of the traced nets beside the log\n"
         "  --version   print the program version\n"
         "  -h, --help  print this text\n"
         "\n"
         "The run log is printed on standard output; messages and progress go to standard\n"
         "error.\n"
         "\n"
         "Exit status:\n"
         "  0  the LEG file and the run log (and the report and the map, when asked for)\n"
         "     were written\n"
         "  1  the run failed (input check, definition, geodatabase, a table that exists but\n"
         "     cannot be read, or an error during the run); the LEG file was not written and\n"
         "     a file of that name is left as it was, and the run log says why. When only the\n"
         "     run log, the report, the map or the change file could not be written, the LEG\n"
         "     file was written all the same; a run log that could not be written is an error\n"
         "     on standard error, and the old log file is left as it was. A previous LEG file\n"
         "     that cannot be read (another header, broken lines) or the guard (maxchange=)\n"
         "     keeps the LEG file as it was.\n"
         "  2  usage error\n"
         "\n"
         "A table that does not exist gives a warning and an empty table. Warnings also name\n"
         "setting names the definition misspells, element and attribute names it does not\n"
         "use, a root other than legexport and a second exportdef section (with their\n"
         "lines), columns its col: settings name that the table lacks, a run that loads no\n"
         "house connection, values that are not valid UTF-8 (written as U+FFFD) or longer\n"
         "than 1000 bytes (cut), and elements with coordinates that are not a number,\n"
         "infinite or beyond 1e9 (left out of the report and the map).\n";
}
