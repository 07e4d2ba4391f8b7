#pragma once

#include "app/ExportRun.h"

#include <string>
#include <vector>

/// What the command line of `legexport` asks for.
struct TCliOptions {
  bool showHelp = false;
  bool showVersion = false;
  bool debugMode = false;
  TExportInputs inputs;
  std::string logFilename;  ///< "" when no log file was named
  /// The outcome report: reportfile= (a ".gpkg" file), reporttolerance= (metres) and
  /// reportindex= (yes or no);
  /// its map: mapfile= (a ".png" file) and mapwidth= (pixels).
  TReportRequest report;
  /// The comparison with the previous LEG file: changefile=, previousfile= and
  /// maxchange= (percent).
  TChangeRequest changes;
  /// Why the command line cannot be used; "" when it can.
  std::string usageError;
};

/// Reads the arguments (args[0] is the program): the parameters db, qualifier,
/// configfile, exportfile, logfile, reportfile, reporttolerance, reportindex, mapfile,
/// mapwidth, changefile, previousfile and maxchange as name=value or -name=value (names
/// ignore case, values keep theirs), or the positional form
/// "geodatabase definition leg-file" with the qualifier taken from
/// `qualifierFromEnvironment`; and the options --help (-h), --version and --debug.
/// Trailing "." are removed from the qualifier. Unless help or the version is asked for,
/// the geodatabase, the definition and the LEG file must all be given; the report file
/// must end in ".gpkg", the map file in ".png", each differ from the other files; the
/// tolerance must be a number of metres from 0 to 10, reportindex yes or no, the map
/// width a whole number of pixels from 500 to 6000, maxchange a share in percent from 0 to 100; the
/// change file must differ from every other file, the previous file from every file but the LEG
/// file; anything else sets usageError.
TCliOptions cli_parseCommandLine(const std::vector<std::string>& args,
                                 const std::string& qualifierFromEnvironment);

/// The text of --help: parameters, options and exit codes.
std::string cli_usageText();

/// Exit codes of `legexport`.
inline constexpr int cli_exitLegWritten = 0;
inline constexpr int cli_exitRunFailed = 1;
inline constexpr int cli_exitUsageError = 2;
