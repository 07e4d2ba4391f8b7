#pragma once

#include "app/LegChanges.h"
#include "base/Strings.h"
#include "geodata/GeoData.h"
#include "report/MapRequest.h"
#include "report/NetReport.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

/// The four inputs of an export, as the main window's fields hold them.
struct TExportInputs {
  std::string dbFilename;      ///< geodatabase path (folder, .mdb, .sde, table file)
  std::string dbQualifier;     ///< database qualifier, without trailing "."
  std::string xmlFilename;     ///< export definition
  std::string neplanFilename;  ///< LEG file to write
};

/// The few window actions a run needs; an empty member does nothing.
struct TExportFrontEnd {
  /// Enables (true) or disables (false) the Export and Close buttons.
  std::function<void(bool enabled)> setButtonsEnabled;
  /// Closes the main window at the end of an unattended run.
  std::function<void()> closeMainWindow;
};

/// Metres within which two ends count as a near miss unless the run is told otherwise.
inline constexpr double legExport_defaultReportTolerance = 0.5;
/// The largest tolerance a run takes.
inline constexpr double legExport_maxReportTolerance = 10.0;

/// Width in pixels of the map picture unless the run is told otherwise, and the range
/// a run takes.
inline constexpr int legExport_defaultMapWidth = 2000;
inline constexpr int legExport_minMapWidth = 500;
inline constexpr int legExport_maxMapWidth = 6000;

/// Draws the map of a report into its file; returns "" when the file was written,
/// otherwise why not (and no file stays). The export engine draws nothing itself: the
/// front ends that offer the map install the drawing (map_writePng).
using TMapWriter = std::function<std::string(const TNetReport& report, const TMapPicture& picture)>;

/// The outcome report a run is asked for (docs/report.md), and its map (docs/map.md).
/// Without either the run collects nothing for a report and its files are those of a run
/// without report.
struct TReportRequest {
  /// The GeoPackage to write ("" for none); it must end in ".gpkg".
  std::string reportFilename;
  /// Metres within which a loose end and another end count as a near miss (0 to
  /// legExport_maxReportTolerance; 0: no near misses).
  double tolerance = legExport_defaultReportTolerance;
  /// reportindex=yes: the report's house connections and cables get a spatial index too
  /// (the other layers always have one); it costs more than the rest of the report on
  /// large networks.
  bool indexLargeLayers = false;
  /// Builds the report in memory also without a file.
  bool buildWithoutFile = false;
  /// The map picture to write ("" for none); it must end in ".png".
  std::string mapFilename;
  /// Pixels, legExport_minMapWidth to legExport_maxMapWidth.
  int mapWidth = legExport_defaultMapWidth;
  /// Draws the map; a run asked for a map without it logs that the map could not be
  /// written.
  TMapWriter mapWriter;

  bool isWanted() const {
    return !reportFilename.empty() || !mapFilename.empty() || buildWithoutFile;
  }
};

/// The extensions the report's and the map's file names must end in (any letter case).
inline constexpr std::string_view legExport_reportExtension = ".gpkg";
inline constexpr std::string_view legExport_mapExtension = ".png";

/// True when the file name (the last part of the path) ends in `extension`, in any letter
/// case, with a name before it: "r.gpkg" and "out/R.GPKG", not ".gpkg" or "out/.gpkg".
bool legExport_hasNameWithExtension(const std::string& path, std::string_view extension);

/// Reads a tolerance in metres: a decimal number ("." or ",") from 0 to
/// legExport_maxReportTolerance. False (tolerance unchanged) for anything else.
bool legExport_parseReportTolerance(const std::string& text, double& tolerance);

/// Reads reportindex=: "yes" or "no" in any letter case. False (value unchanged) for
/// anything else.
bool legExport_parseReportIndex(const std::string& text, bool& indexLargeLayers);

/// Reads a map width: a whole number of pixels from legExport_minMapWidth to
/// legExport_maxMapWidth. False (width unchanged) for anything else.
bool legExport_parseMapWidth(const std::string& text, int& width);

/// What the run achieved, for the front ends' exit codes.
struct TExportRunResult {
  /// The LEG file was written completely (it replaced the target).
  bool legFileWritten = false;
  /// No check failed and no error was raised during the run (a report that was asked
  /// for and not written counts as an error).
  bool ok = false;
  /// The report, when one was asked for and the run got as far as the LEG file.
  std::shared_ptr<const TNetReport> report;
  /// The report's GeoPackage was written completely.
  bool reportWritten = false;
  /// The map picture was written completely.
  bool mapWritten = false;
  /// The comparison with the previous LEG file, when one was asked for and made.
  std::shared_ptr<const TLegComparison> changes;
  /// The change file was written completely.
  bool changeFileWritten = false;
  /// "Log file \"...\" could not be written: <reason>" when the run log could not be saved
  /// (the run then failed; the old log file is as it was); "" otherwise. Not in the run
  /// log: the front end shows it.
  std::string logFileError;
};

/// Receives the run log as it grows: every appended line, and the emptying at the start
/// of a run.
struct TRunLogSink {
  std::function<void(const std::string& line)> lineAppended;
  std::function<void()> cleared;
};

// ---- Process-wide state of the application ----

/// Set by the front end when all inputs came from the command line: no message boxes
/// from legExport_logError, and the run closes the main window at its end.
extern bool isUnattended;
/// Path of the run log file; recomputed from the LEG file path for every run unless
/// isLogFilenameGiven.
extern std::string logFilename;
extern bool isLogFilenameGiven;
/// The geo data set into which the export loads its tables.
extern TGeoSet mainGeoSet;

// ---- Run log ----

/// Appends one line (an empty text appends an empty line).
void legExport_log(const std::string& line);
/// Shows `text` in a message box unless unattended, then logs "Error: " + text.
void legExport_logError(const std::string& text);
/// The lines of the current run log.
const TStringList& legExport_runLog();
void legExport_clearRunLog();
/// Installs the sink that shows the run log (the window's box, the command line's
/// standard output); an empty sink shows nothing.
void legExport_setLogSink(TRunLogSink sink);

/// The program's file version "major.minor.patch.build" from the build.
std::string legExport_getFileVersion();

/// The log file of a LEG file: its extension replaced by ".log", or ".log" appended when
/// the file name has none.
std::string legExport_defaultLogFilename(const std::string& neplanFilename);

/// One export run from the inputs: checks, reads the definition, opens the geodatabase,
/// runs the substation and low-voltage stages, writes the LEG file and saves the run log.
/// Never throws: every outcome goes to the run log and the result. A run log that cannot
/// be saved fails the run (TExportRunResult::logFileError, a message box unless
/// unattended); the LEG file stays written. With the environment
/// variable LEGEXPORT_TRACE_REFERENCE set to "1" the stages trace in the reference mode
/// (geoNet_setTraceReferenceMode): the literal trace of every start element, for verifying
/// that both give the same LEG file, run log and dumps.
///
/// With a report request the stages collect what their traces reach, and after the LEG
/// file the run builds the report and writes its GeoPackage; a report that cannot be
/// written is logged as an error ("Error: report ... could not be written: ...") and
/// leaves no file behind, while the LEG file stays written. Nothing of the report goes
/// to the run log otherwise. A map is drawn from the report after it, through the
/// request's map writer; a map that cannot be written is an error in the same way
/// ("Error: map ... could not be written: ...").
///
/// With a change request the run compares the new LEG content with the previous LEG file
/// before writing it (legExport_compareChanges, docs/changes.md): the summary goes to the
/// run log, the change file is written, and the guard may keep the previous LEG file
/// (the run then fails).
TExportRunResult legExport_runExport(const TExportInputs& inputs, const TExportFrontEnd& frontEnd,
                                     const TReportRequest& report = {},
                                     const TChangeRequest& changes = {});

/// Restores the start state of the application (not unattended, no log file name, empty
/// run log without sink, empty mainGeoSet, default export settings); for tests.
void legExport_resetState();
