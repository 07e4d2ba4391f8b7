#include "app/ExportRun.h"

#include "BuildInfo.h"
#include "app/ExportDefinition.h"
#include "app/LegChangeStep.h"
#include "app/LegFile.h"
#include "app/LowVoltageStage.h"
#include "app/ReportCollector.h"
#include "app/StageCommon.h"
#include "app/SubstationStage.h"
#include "base/DateTime.h"
#include "base/FileFunc.h"
#include "base/Format.h"
#include "base/ReplacingFile.h"
#include "base/Strings.h"
#include "base/UiHooks.h"
#include "base/Utf8.h"
#include "base/WindowsFunc.h"
#include "datasource/ArcGisInitialize.h"
#include "datasource/DatasourceEsri.h"
#include "datasource/GdalDrivers.h"
#include "deftree/DefReaderXml.h"
#include "deftree/DefTree.h"
#include "expressions/GeoFunctionLibrary.h"
#include "nettopo/GeoNetTraceBatch.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>

bool isUnattended = false;
std::string logFilename;
bool isLogFilenameGiven = false;
TGeoSet mainGeoSet;

namespace {

struct RunLogState {
  TStringList lines;
  TRunLogSink sink;
};

RunLogState& runLogState() {
  static RunLogState state;
  return state;
}

namespace fs = std::filesystem;

/// Run-local state shared by the steps of one run.
struct ExportRunContext {
  ExportRunContext(const TExportInputs& runInputs, const TReportRequest& reportRequest,
                   const TChangeRequest& runChangeRequest)
      : inputs(runInputs), request(reportRequest), changeRequest(runChangeRequest) {}
  const TExportInputs& inputs;
  const TReportRequest& request;
  const TChangeRequest& changeRequest;
  bool ok = true;
  bool legFileWritten = false;
  std::shared_ptr<const TNetReport> report;
  bool reportWritten = false;
  bool mapWritten = false;
  std::shared_ptr<const TLegComparison> changes;
  bool changeFileWritten = false;
  bool skipsGeodatabaseRuntime = false;
  /// The log file would overwrite an input or the LEG file: the run log is not saved.
  bool logFileRefused = false;
  /// Why the run log could not be saved; "" when it was or was not to be saved.
  std::string logFileError;
  TDateTime startTime = 0;
  std::unique_ptr<TDefTreeNode> definitionRoot;
  std::shared_ptr<IGdbWorkspace> workspace;
  /// The LEG lines the run made, until the report has read their values.
  TStringList legLines;
};

/// Ends a run whose data could not be read; the run log already says why.
class ERunStopped : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Sends the reader's problems to the run log while it lives. A table that is missing is
/// a warning; a table that is there but cannot be read ends the run, so that a LEG file
/// built from damaged tables never replaces a good one.
class ReaderProblemsToRunLog {
 public:
  ReaderProblemsToRunLog() {
    datasourceEsri_setWarningHook([](DatasourceEsriSeverity severity, const std::string& message) {
      if (severity == DatasourceEsriSeverity::Warning) {
        legExport_log("Warning: " + message);
        return;
      }
      legExport_log("Error: " + message);
      throw ERunStopped(message);
    });
  }
  ~ReaderProblemsToRunLog() { datasourceEsri_setWarningHook(nullptr); }
  ReaderProblemsToRunLog(const ReaderProblemsToRunLog&) = delete;
  ReaderProblemsToRunLog& operator=(const ReaderProblemsToRunLog&) = delete;
};

/// Unattended, nobody reads the message boxes of a run: while it lives their texts also
/// become lines of the run log, so that the saved log always says why a run failed. A box
/// shown once the run has failed (the box of the failure itself comes after run.ok is
/// cleared) is an "Error: " line; the others, after which the run goes on (the trace's
/// "Kein Startobjekt selektiert."), are "Warning: " lines. A run that ends with exit
/// status 0 thus has no "Error: " line.
class UnattendedMessagesToRunLog {
 public:
  explicit UnattendedMessagesToRunLog(const ExportRunContext& run) {
    if (isUnattended) {
      ui_setMessageTap([&run](const std::string& text) {
        legExport_log((run.ok ? "Warning: " : "Error: ") + text);
      });
    }
  }
  ~UnattendedMessagesToRunLog() { ui_setMessageTap(nullptr); }
  UnattendedMessagesToRunLog(const UnattendedMessagesToRunLog&) = delete;
  UnattendedMessagesToRunLog& operator=(const UnattendedMessagesToRunLog&) = delete;
};

void callFrontEnd(const std::function<void(bool)>& action, bool value) {
  if (action) action(value);
}

// ---- Start of a run: window, log, qualifier, log file name, header ----

void lockWindowAndClearLog(const TExportFrontEnd& frontEnd) {
  callFrontEnd(frontEnd.setButtonsEnabled, false);
  ui_setBusyCursor(true);
  legExport_clearRunLog();
  windowsFunc_processMessages(false);
}

void publishQualifier(const std::string& qualifierField) {
  std::string qualifier = qualifierField;
  if (!qualifier.empty() && qualifier.back() != '.') qualifier += '.';
  windowsFunc_setEnvVar("qualifier", qualifier);
}

void chooseLogFilename(const TExportInputs& inputs) {
  if (!isLogFilenameGiven) logFilename = legExport_defaultLogFilename(inputs.neplanFilename);
}

void writeLogHeader(const TExportInputs& inputs) {
  legExport_log("Leg Export V" + legExport_getFileVersion());
  legExport_log("");
  legExport_log("GeoDatabase: " + inputs.dbFilename);
  legExport_log("Qualifier: " + inputs.dbQualifier);
  legExport_log("XML definition file: " + inputs.xmlFilename);
  legExport_log("Export file: " + inputs.neplanFilename);
  legExport_log("");
}

// ---- Checks of the inputs and of the files the run writes; the definition ----

bool isDataFileWithoutRuntime(const std::string& dbFilename) {
  const std::string extension = strings_lowerAscii(fileFunc_getExtension(dbFilename));
  return extension == ".nplbasedata" || extension == ".nplbasenetdata" || extension == ".dgf";
}

/// True when both names lead to the same existing file, whatever their spelling.
bool namesSameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  return fs::equivalent(fs::path(a), fs::path(b), error) && !error;
}

/// The absolute path with links, "." and ".." resolved as far as it exists; empty for an
/// empty name.
fs::path normalPath(const std::string& name) {
  if (name.empty()) return {};
  std::error_code error;
  fs::path path = fs::weakly_canonical(fs::absolute(name, error), error);
  return error ? fs::absolute(name, error).lexically_normal() : path;
}

/// A device or a pipe: writing through it destroys no file, so it collides with nothing.
bool isDeviceOrPipe(const std::string& name) {
  std::error_code error;
  const fs::file_status status = fs::status(name, error);
  return !error && fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status);
}

/// The file a name is written to: the end of its chain of links, also a link to a file not
/// yet there (as the replacing writer follows it), spelled out as normalPath does.
fs::path writtenPath(const std::string& name) {
  return normalPath(replacingFile_finalPath(name));
}

/// True when writing `written` would overwrite `other`: the same existing file, or the
/// same path once spelled out (for a file that is not there yet).
bool wouldOverwrite(const std::string& written, const std::string& other) {
  if (written.empty() || other.empty() || isDeviceOrPipe(written)) return false;
  return namesSameFile(written, other) || writtenPath(written) == writtenPath(other);
}

/// The folder of a file geodatabase the path names (the folder itself, or the one that
/// holds a table file); empty for other geodatabases.
fs::path geodatabaseFolderOf(const std::string& dbFilename) {
  const std::string extension = strings_lowerAscii(fileFunc_getExtension(dbFilename));
  if (extension == ".gdbtable") return normalPath(fileFunc_getFolder(dbFilename));
  if (fileFunc_directoryExists(dbFilename) || extension == ".gdb") return normalPath(dbFilename);
  return {};
}

bool liesInside(const std::string& name, const fs::path& folder) {
  if (name.empty() || folder.empty()) return false;
  const fs::path path = writtenPath(name);
  return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first ==
         folder.end();
}

/// The change file may overwrite no file the run reads or writes; the previous LEG file
/// (read only) may be no other file of the run but the LEG file it is by default.
template <typename Refuse>
void checkChangeFiles(const ExportRunContext& run, const Refuse& refuse,
                      const fs::path& geodatabaseFolder) {
  const TExportInputs& inputs = run.inputs;
  const TChangeRequest& changes = run.changeRequest;
  const std::string* const runFiles[] = {
      &inputs.dbFilename,          &inputs.xmlFilename,      &logFilename,
      &run.request.reportFilename, &run.request.mapFilename, &inputs.neplanFilename};
  const auto collides = [&](const std::string& file, std::size_t count) {
    return std::any_of(std::begin(runFiles), std::begin(runFiles) + count,
                       [&](const std::string* other) { return wouldOverwrite(file, *other); });
  };
  const std::string& changeFile = changes.changeFilename;
  const std::string& previousFile = changes.previousFilename;
  if (!changeFile.empty()) {
    if (collides(changeFile, std::size(runFiles)) || wouldOverwrite(changeFile, previousFile))
      refuse("Change file is the same as a file the run reads or writes.");
    if (liesInside(changeFile, geodatabaseFolder))
      refuse("Change file lies inside the geodatabase.");
  }
  if (!previousFile.empty()) {
    if (collides(previousFile, std::size(runFiles) - 1))
      refuse("Previous file is the same as another file the run reads or writes.");
    if (liesInside(previousFile, geodatabaseFolder))
      refuse("Previous file lies inside the geodatabase.");
  }
}

/// A LEG or log file that would overwrite an input, each other, or a file of the
/// geodatabase is refused: the run writes nothing over it. A refused log file is not
/// saved at all; otherwise the saved log says why the run was refused.
void checkFileCollisions(ExportRunContext& run) {
  const TExportInputs& inputs = run.inputs;
  const fs::path geodatabaseFolder = geodatabaseFolderOf(inputs.dbFilename);
  const auto refuse = [&run](const char* message) {
    legExport_logError(message);
    run.ok = false;
  };
  if (wouldOverwrite(inputs.neplanFilename, inputs.dbFilename)) {
    refuse("Output file is the same as the DB-File.");
  }
  if (liesInside(inputs.neplanFilename, geodatabaseFolder)) {
    refuse("Output file lies inside the geodatabase.");
  }
  // The report and the map may overwrite neither an input, nor another output of the
  // run, nor each other; their names say what they are (the window takes them from its
  // command line as they stand).
  const std::string& reportFile = run.request.reportFilename;
  const std::string& mapFile = run.request.mapFilename;
  if (!reportFile.empty() && !legExport_hasNameWithExtension(reportFile, legExport_reportExtension))
    refuse("Report file: the name must end in \".gpkg\".");
  if (!mapFile.empty() && !legExport_hasNameWithExtension(mapFile, legExport_mapExtension))
    refuse("Map file: the name must end in \".png\".");
  const std::string* const otherFiles[] = {&inputs.dbFilename, &inputs.xmlFilename,
                                           &inputs.neplanFilename, &logFilename};
  const auto checkExtraOutput = [&](const std::string& file, const std::string& otherOutput,
                                    const char* sameMessage, const char* insideMessage) {
    if (file.empty()) return;
    const bool overwrites =
        wouldOverwrite(file, otherOutput) ||
        std::any_of(std::begin(otherFiles), std::end(otherFiles),
                    [&](const std::string* other) { return wouldOverwrite(file, *other); });
    if (overwrites) refuse(sameMessage);
    if (liesInside(file, geodatabaseFolder)) refuse(insideMessage);
  };
  checkExtraOutput(reportFile, std::string(),
                   "Report file is the same as a file the run reads or writes.",
                   "Report file lies inside the geodatabase.");
  checkExtraOutput(mapFile, reportFile, "Map file is the same as a file the run reads or writes.",
                   "Map file lies inside the geodatabase.");
  checkChangeFiles(run, refuse, geodatabaseFolder);
  // Without a LEG file name no log is saved, so it cannot overwrite anything.
  if (inputs.neplanFilename.empty()) return;
  const auto refuseLog = [&](const char* message) {
    refuse(message);
    run.logFileRefused = true;
  };
  if (wouldOverwrite(logFilename, inputs.neplanFilename)) {
    refuseLog("Log file is the same as the Export file.");
  }
  if (wouldOverwrite(logFilename, inputs.xmlFilename)) {
    refuseLog("Log file is the same as the Definition file.");
  }
  if (wouldOverwrite(logFilename, inputs.dbFilename)) {
    refuseLog("Log file is the same as the DB-File.");
  }
  if (liesInside(logFilename, geodatabaseFolder)) {
    refuseLog("Log file lies inside the geodatabase.");
  }
}

void checkInputs(ExportRunContext& run) {
  const TExportInputs& inputs = run.inputs;
  const bool dbFound =
      fileFunc_fileExists(inputs.dbFilename) || fileFunc_directoryExists(inputs.dbFilename);
  if (!dbFound) {
    legExport_logError(strings_format("DB-File \"%s\" not found.", inputs.dbFilename));
    run.ok = false;
  }
  const bool xmlFound = fileFunc_fileExists(inputs.xmlFilename);
  if (!xmlFound) {
    legExport_logError(strings_format("XML-File \"%s\" not found.", inputs.xmlFilename));
    run.ok = false;
  }
  if (!dbFound || !xmlFound) return;
  // Beyond the plain text comparison, a LEG path that is another spelling of the
  // definition file (relative path, link) would also overwrite the definition.
  if (strings_lowerAscii(inputs.xmlFilename) == strings_lowerAscii(inputs.neplanFilename) ||
      namesSameFile(inputs.xmlFilename, inputs.neplanFilename)) {
    legExport_logError("Output file is the same as the Definition file.");
    run.ok = false;
  }
}

/// Reads the definition into run.definitionRoot; a document that does not parse ends the
/// run with a message box (and the same text as an error line of the log). Returns false
/// then. Errors while reading the file itself go to the run's guard.
bool readDefinitionFile(ExportRunContext& run) {
  TDefReaderXml reader(false, true);
  const TStringList lines = defReaderXml_readDefinitionLines(run.inputs.xmlFilename);
  try {
    reader.ParseDocument(lines, run.definitionRoot);
    return true;
  } catch (const std::exception& error) {
    const std::string text =
        strings_format("Exception, XML file not valid: %s", std::string(error.what()));
    run.ok = false;
    ui_messageBox(text);
    // Unattended, the box's text is an error line already.
    if (!isUnattended) legExport_log("Error: " + text);
    return false;
  }
}

// ---- Workspace, stages, LEG file, report and map ----

bool openWorkspace(ExportRunContext& run) {
  if (run.skipsGeodatabaseRuntime) return true;
  std::string whyNot;
  run.workspace = datasourceEsri_openWorkspace(run.inputs.dbFilename, 0, &whyNot);
  if (run.workspace) return true;
  run.ok = false;
  ui_messageBox("Workspace kann nicht geöffnet werden.");
  // The box says only that it failed; a log read the morning after must say why.
  if (isUnattended && !whyNot.empty()) legExport_log("Error: " + whyNot);
  return false;
}

void prepareDataSet() {
  datasourceEsri_setLoadOptions(true, true);
  datasourceEsri_forgetUnusableElements();
  geoData_initGeoSet(mainGeoSet);
  // Verification runs ask for the literal trace of every start element; the results
  // are the same, only slower.
  if (geoNet_isTraceReferenceModeRequested()) geoNet_setTraceReferenceMode(true);
}

void runStages(const std::string& dbFilename) {
  ReaderProblemsToRunLog problems;
  const TStageHeapScope heap;
  legExport_runSubstationStage(dbFilename);
  legExport_runLowVoltageStage(dbFilename);
}

/// Installs the report collector as the stages' observer while it lives.
class StageObserverScope {
 public:
  explicit StageObserverScope(IStageObserver* observer) { legExport_setStageObserver(observer); }
  ~StageObserverScope() { legExport_setStageObserver(nullptr); }
  StageObserverScope(const StageObserverScope&) = delete;
  StageObserverScope& operator=(const StageObserverScope&) = delete;
};

/// The collector for a run that asks for a report; none (and an error) for a tolerance
/// out of range.
std::unique_ptr<TReportCollector> reportCollectorFor(ExportRunContext& run) {
  if (!run.request.isWanted()) return nullptr;
  const double tolerance = run.request.tolerance;
  if (!(tolerance >= 0 && tolerance <= legExport_maxReportTolerance)) {
    legExport_logError(strings_format("Report tolerance: not a number of metres from 0 to %s.",
                                      strings_floatToText(legExport_maxReportTolerance)));
    run.ok = false;
    return nullptr;
  }
  auto collector = std::make_unique<TReportCollector>(
      tolerance, run.request.reportFilename, run.inputs.dbFilename, run.request.indexLargeLayers);
  collector->describeRun(
      {run.inputs.dbFilename, run.inputs.xmlFilename, legExport_getFileVersion()});
  return collector;
}

void writeReport(ExportRunContext& run, TReportCollector& collector) {
  const TStageTimer timer("report");
  run.report = collector.finishReport(run.changes.get(), &run.legLines);
}

/// The report's GeoPackage, written beside the map, put in place.
void placeReportFile(ExportRunContext& run, TReportCollector& collector) {
  const TStageTimer timer("report file");
  const std::string writeError = collector.waitForReportFile();
  if (!writeError.empty()) {
    legExport_logError(writeError);
    run.ok = false;
  } else {
    run.reportWritten = !run.request.reportFilename.empty();
  }
}

/// The map picture's width out of range is an error of the run; the map is then left out.
bool mapWidthIsValid(const ExportRunContext& run) {
  const int width = run.request.mapWidth;
  if (width >= legExport_minMapWidth && width <= legExport_maxMapWidth) return true;
  legExport_logError(strings_format("Map width: not a number of pixels from %d to %d.",
                                    legExport_minMapWidth, legExport_maxMapWidth));
  return false;
}

/// "net.gdb" for ".../net.gdb", ".../net.gdb/" and ".../net.gdb/a00000009.gdbtable".
std::string geodatabaseNameOf(const std::string& dbFilename) {
  fs::path path = fs::path(dbFilename).lexically_normal();
  if (!path.has_filename()) path = path.parent_path();
  if (strings_lowerAscii(fileFunc_getExtension(dbFilename)) == ".gdbtable")
    path = path.parent_path();
  return path.filename().string();
}

/// Draws the map of the run's report into its file through the front end's writer.
void writeMap(ExportRunContext& run) {
  const TReportRequest& request = run.request;
  if (request.mapFilename.empty() || !run.report) return;
  if (!mapWidthIsValid(run)) {
    run.ok = false;
    return;
  }
  const TStageTimer timer("map");
  TMapPicture picture;
  picture.filename = request.mapFilename;
  picture.width = request.mapWidth;
  picture.geodatabaseName = geodatabaseNameOf(run.inputs.dbFilename);
  picture.date = dateTime_format(run.startTime, "yyyy-mm-dd");
  const std::string reason =
      request.mapWriter ? request.mapWriter(*run.report, picture) : "this program draws no maps";
  if (!reason.empty()) {
    legExport_logError(
        strings_format("map \"%s\" could not be written: %s", request.mapFilename, reason));
    run.ok = false;
    return;
  }
  run.mapWritten = true;
}

/// A LEG file of the header line alone replaces a good one only when nothing stops it: the
/// log says so, whatever the cause (empty tables, a where clause no row meets).
void warnWithoutHouseConnections(const TStringList& legLines) {
  if (legLines.size() > 1) return;
  const int layer = geoData_getLayerIndex(mainGeoSet, "ele_hausanschluss", false);
  const int loaded =
      layer < 0 ? 0 : mainGeoSet.aLayers[static_cast<std::size_t>(layer)].elementCount;
  legExport_log(
      loaded == 0
          ? std::string("Warning: No house connection was loaded (table \"ele_hausanschluss\"): "
                        "the LEG file holds its header line only")
          : strings_format("Warning: All %d house connections loaded are marked deleted: the "
                           "LEG file holds its header line only",
                           loaded));
}

void writeLegFile(ExportRunContext& run) {
  const TStageTimer timer("LEG file");
  legExport_warnMissingSettingColumns();
  run.legLines = legExport_buildLegLines();
  const TStringList& lines = run.legLines;
  warnWithoutHouseConnections(lines);
  if (run.changeRequest.isWanted()) {
    TChangeStepOutcome outcome =
        legExport_compareChanges(run.changeRequest, run.inputs.neplanFilename, lines);
    run.changes = std::move(outcome.comparison);
    run.changeFileWritten = outcome.changeFileWritten;
    run.ok = run.ok && outcome.ok;
    if (!outcome.mayReplaceLegFile) return;
  }
  try {
    legExport_writeLegFile(run.inputs.neplanFilename, lines);
  } catch (const ELegFileError& error) {
    // A failed run always says why with an error line; the report and the map are not
    // made then.
    legExport_logError(error.what());
    throw ERunStopped(error.what());
  }
  run.legFileWritten = true;
}

/// A run sees the geodatabase as it is now and gives what a new process would give: what
/// an earlier run of this process kept (the reader's open workspace and verdicts, the
/// code tables of lookupvalue and catalog, the trace reference mode) goes.
void forgetEarlierRuns() {
  datasourceEsri_forgetWorkspace();
  geoFunctionParser_resetLookupCache();
  geoNet_setTraceReferenceMode(false);
}

/// From the checks to the map: the steps that share one error guard.
void runGuardedSteps(ExportRunContext& run) {
  forgetEarlierRuns();
  run.skipsGeodatabaseRuntime = isDataFileWithoutRuntime(run.inputs.dbFilename);
  if (!run.skipsGeodatabaseRuntime) arcGIS_initialize();
  checkInputs(run);
  checkFileCollisions(run);
  if (!legExport_checkChangeRequest(run.changeRequest)) run.ok = false;
  // After a definition that does not parse, the log names that error and no other.
  if (run.ok && !readDefinitionFile(run)) return;
  if (!run.ok) {
    legExport_logError("Workspace can not be opened.");
    return;
  }
  if (openWorkspace(run)) {
    legExport_readExportDefinition(run.definitionRoot.get());
    prepareDataSet();
    const std::unique_ptr<TReportCollector> collector = reportCollectorFor(run);
    {
      const StageObserverScope observing(collector.get());
      runStages(run.inputs.dbFilename);
    }
    writeLegFile(run);
    if (collector) writeReport(run, *collector);
    run.legLines = TStringList();
    writeMap(run);
    if (collector) placeReportFile(run, *collector);
  }
  run.workspace.reset();
}

void runWithErrorGuard(ExportRunContext& run) {
  try {
    runGuardedSteps(run);
  } catch (const ERunStopped&) {
    run.ok = false;
  } catch (const std::exception& error) {
    legExport_log(strings_format("Exception: %s", std::string(error.what())));
    run.ok = false;
  } catch (...) {
    legExport_log("Exception: unknown error");
    run.ok = false;
  }
  run.workspace.reset();
}

// ---- End of a run: time, log file, buttons, window ----

int wholeSecondsSince(TDateTime start) {
  const double elapsedMs = std::round((windowsFunc_now() - start) * 86400000.0);
  return elapsedMs <= 0 ? 0 : static_cast<int>(elapsedMs / 1000.0);
}

/// A log that cannot be saved fails the run; the saved log cannot say so, so the front
/// end shows the message (standard error, the window), and the old log stays.
void saveRunLog(ExportRunContext& run) {
  if (run.inputs.neplanFilename.empty() || run.logFileRefused) return;
  std::string whyNot;
  if (legExport_writeLogFile(logFilename, legExport_runLog(), &whyNot)) return;
  run.logFileError =
      strings_format("Log file \"%s\" could not be written: %s", logFilename, whyNot);
  run.ok = false;
  if (!isUnattended) ui_messageBox(run.logFileError);
}

void finishRun(ExportRunContext& run, const TExportFrontEnd& frontEnd) {
  legExport_log(strings_format("Time use: %d secs", wholeSecondsSince(run.startTime)));
  saveRunLog(run);
  callFrontEnd(frontEnd.setButtonsEnabled, true);
  ui_setBusyCursor(false);
  if (isUnattended && frontEnd.closeMainWindow) frontEnd.closeMainWindow();
}

}  // namespace

void legExport_log(const std::string& line) {
  RunLogState& state = runLogState();
  // Values of the network reach the log (names, warnings): a damaged table must neither
  // make the log invalid UTF-8 nor send escape sequences to a terminal.
  state.lines.push_back(utf8_printable(line));
  if (state.sink.lineAppended) state.sink.lineAppended(state.lines.back());
}

void legExport_logError(const std::string& text) {
  if (!isUnattended) ui_messageBox(text);
  legExport_log("Error: " + text);
}

const TStringList& legExport_runLog() {
  return runLogState().lines;
}

void legExport_clearRunLog() {
  RunLogState& state = runLogState();
  state.lines.clear();
  if (state.sink.cleared) state.sink.cleared();
}

void legExport_setLogSink(TRunLogSink sink) {
  runLogState().sink = std::move(sink);
}

std::string legExport_getFileVersion() {
  return strings_format("%d.%d.%d.%d", buildinfo::kVersionMajor, buildinfo::kVersionMinor,
                        buildinfo::kVersionPatch, buildinfo::kVersionBuild);
}

std::string legExport_defaultLogFilename(const std::string& neplanFilename) {
  // Only the file name's own extension is replaced: a "." in a folder name stays.
  std::filesystem::path path(neplanFilename);
  path.replace_extension(".log");
  return path.string();
}

bool legExport_hasNameWithExtension(const std::string& path, std::string_view extension) {
  const std::string name = fs::path(path).filename().string();
  return name.size() > extension.size() &&
         strings_sameText(std::string_view(name).substr(name.size() - extension.size()), extension);
}

bool legExport_parseReportTolerance(const std::string& text, double& tolerance) {
  double value = 0;
  if (!strings_tryTextToFloat(strings_trim(text), value, '.') &&
      !strings_tryTextToFloat(strings_trim(text), value, ','))
    return false;
  if (!(value >= 0 && value <= legExport_maxReportTolerance)) return false;
  tolerance = value;
  return true;
}

bool legExport_parseReportIndex(const std::string& text, bool& indexLargeLayers) {
  const std::string value = strings_trim(text);
  if (strings_sameText(value, "yes")) {
    indexLargeLayers = true;
  } else if (strings_sameText(value, "no")) {
    indexLargeLayers = false;
  } else {
    return false;
  }
  return true;
}

bool legExport_parseMapWidth(const std::string& text, int& width) {
  const std::string digits = strings_trim(text);
  if (digits.empty() || digits.size() > 6 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const int value = std::stoi(digits);
  if (value < legExport_minMapWidth || value > legExport_maxMapWidth) return false;
  width = value;
  return true;
}

TExportRunResult legExport_runExport(const TExportInputs& inputs, const TExportFrontEnd& frontEnd,
                                     const TReportRequest& report, const TChangeRequest& changes) {
  ExportRunContext run(inputs, report, changes);
  // Before the run starts its threads (the read-ahead, the report's).
  datasourceGdal_registerDrivers();
  lockWindowAndClearLog(frontEnd);
  strings_setDecimalSeparator('.');
  publishQualifier(inputs.dbQualifier);
  chooseLogFilename(inputs);
  run.startTime = windowsFunc_now();
  writeLogHeader(inputs);
  {
    const UnattendedMessagesToRunLog messages(run);
    runWithErrorGuard(run);
  }
  finishRun(run, frontEnd);
  return TExportRunResult{run.legFileWritten,    run.ok && run.legFileWritten,
                          std::move(run.report), run.reportWritten,
                          run.mapWritten,        std::move(run.changes),
                          run.changeFileWritten, std::move(run.logFileError)};
}

void legExport_resetState() {
  isUnattended = false;
  logFilename.clear();
  isLogFilenameGiven = false;
  runLogState() = RunLogState{};
  mainGeoSet = TGeoSet{};
  legExport_resetSettings();
}
