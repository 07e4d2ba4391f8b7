#pragma once

#include "app/ExportRun.h"
#include "base/DebugMessages.h"
#include "base/SettingsStore.h"
#include "base/UiHooks.h"
#include "base/WindowsFunc.h"
#include "gui/WindowSettings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

/// Start state for every window test: no command line, an empty in-memory settings
/// store, a 1920 x 1080 desktop, no outside tool, no environment left over.
class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetAll();
    store = std::make_shared<MemorySettingsStore>();
    settings_setStore(store);
    windowsFunc_setAppName("LegExport");
    windowsSettings_setDesktopAreaProvider([this] { return desktop; });
    windowsSettings_setDialogScaleNotifier(
        [this](const std::string& payload) { notifications.push_back(payload); });
  }

  void TearDown() override {
    resetAll();
    settings_setStore(nullptr);
  }

  static void resetAll() {
    windowsFunc_reset();
    debug_reset();
    legExport_resetState();
    windowsSettings_reset();
    ui_resetHooks();
    progress_setHook(nullptr);
    for (const char* name :
         {"qualifier", "ProcessMessages", "virtualscreenwidth", "virtualscreenheight"}) {
      windowsFunc_setEnvVar(name, "");
    }
  }

  /// Sets the command line; the program path comes first.
  static void commandLine(std::vector<std::string> args) {
    args.insert(args.begin(), "/opt/legexport/legexport-gui");
    windowsFunc_setCommandLine(std::move(args));
  }

  std::optional<std::string> stored(const std::string& key, const std::string& value) {
    return store->readValue(SettingsHive::CurrentUser, key, value);
  }

  std::shared_ptr<MemorySettingsStore> store;
  std::optional<TDesktopArea> desktop = TDesktopArea{1920, 1080};
  std::vector<std::string> notifications;
};

/// Processes events until `done` holds or the time is up.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (!done()) {
    if (elapsed.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}
