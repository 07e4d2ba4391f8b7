// legexport: the unattended command-line front end of the export.

#include "app/ExportRun.h"
#include "base/DebugMessages.h"
#include "base/SettingsStore.h"
#include "base/UiHooks.h"
#include "base/WindowsFunc.h"
#include "cli/CommandLine.h"
#include "map/MapPicture.h"
#include "qtsettings/QtSettingsStore.h"

#include <QGuiApplication>

#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#define legexport_isatty _isatty
#else
#include <unistd.h>
#define legexport_isatty isatty
#endif

namespace {

/// Progress goes to standard error only when it is a terminal; log lines printed in
/// between first wipe the progress line.
class TerminalProgress {
 public:
  explicit TerminalProgress(bool enabled) : enabled_(enabled) {}

  void show(int percent, const std::string& text) {
    if (!enabled_) return;
    if (text.empty() && percent == 0) {
      clear();
      return;
    }
    std::fprintf(stderr, "\r\033[K[%3d%%] %s", percent, text.c_str());
    std::fflush(stderr);
    visible_ = true;
  }

  void clear() {
    if (!visible_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    visible_ = false;
  }

 private:
  bool enabled_;
  bool visible_ = false;
};

TerminalProgress& progress() {
  static TerminalProgress instance(legexport_isatty(2) != 0);
  return instance;
}

void installHooks() {
  debug_setMessageHook([](const std::string&, int, const std::string&) {});
  UiHooks hooks;
  hooks.messageBox = [](const std::string& text) {
    progress().clear();
    std::cerr << text << std::endl;
  };
  ui_setHooks(std::move(hooks));
  progress_setHook([](int percent, const std::string& text) { progress().show(percent, text); });
  TRunLogSink sink;
  sink.lineAppended = [](const std::string& line) {
    progress().clear();
    std::cout << line << std::endl;
  };
  legExport_setLogSink(std::move(sink));
}

void installSettingsStore() {
  auto store = std::make_shared<QtSettingsStore>();
  settings_setStore(store);
  debug_initExitGuards(*store);
}

int runExport(const TCliOptions& options) {
  isUnattended = true;
  logFilename = options.logFilename;
  isLogFilenameGiven = !logFilename.empty();
  windowsFunc_setAlwaysProcessMessages(windowsFunc_getEnvVar("ProcessMessages") == "1");
  if (options.debugMode) debug_setDebugMode(true);
  TReportRequest report = options.report;
  // Qt draws the map's texts only with an application object; a run without a map
  // starts none.
  std::unique_ptr<QGuiApplication> mapApplication;
  if (!report.mapFilename.empty()) {
    mapApplication = map_startOffscreenApplication();
    report.mapWriter = map_writePng;
  }
  const TExportRunResult result =
      legExport_runExport(options.inputs, TExportFrontEnd{}, report, options.changes);
  progress().clear();
  if (!result.logFileError.empty()) std::cerr << "Error: " << result.logFileError << std::endl;
  // The summary is no part of the run log: it goes to standard error only.
  if (result.report) {
    for (const std::string& line : report_summaryLines(*result.report)) std::cerr << line << "\n";
    std::cerr.flush();
  }
  // The comparison's figures are in the run log too; standard error has them for the
  // scheduler's mail.
  if (result.changes) {
    for (const std::string& line : legChanges_summaryLines(*result.changes)) {
      std::cerr << line << "\n";
    }
    std::cerr.flush();
  }
  return result.ok ? cli_exitLegWritten : cli_exitRunFailed;
}

}  // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
  // A reader of standard output that goes away (legexport ... | head -1) must not end the
  // run: the LEG file and the log are written all the same, the output is simply lost.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  try {
    std::vector<std::string> args(argv, argv + argc);
    windowsFunc_setCommandLine(args);
    windowsFunc_setAppName("LegExport");
    const TCliOptions options = cli_parseCommandLine(args, windowsFunc_getEnvVar("qualifier"));
    if (!options.usageError.empty()) {
      std::cerr << "legexport: " << options.usageError << "\n\n" << cli_usageText();
      return cli_exitUsageError;
    }
    if (options.showHelp) {
      std::cout << cli_usageText();
      return cli_exitLegWritten;
    }
    if (options.showVersion) {
      std::cout << "legexport " << legExport_getFileVersion() << std::endl;
      return cli_exitLegWritten;
    }
    installSettingsStore();
    installHooks();
    return runExport(options);
  } catch (const std::exception& error) {
    progress().clear();
    std::cerr << "legexport: " << error.what() << std::endl;
    return cli_exitRunFailed;
  }
}
