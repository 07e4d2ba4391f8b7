/*
 * Finds the installed geodatabase runtime version, binds that version through the geodatabase
 * platform and then initialises its environment, keeping the verdict in one process-wide state.
 * arcGIS_initialize runs attemptInitialize at most once, under a busy cursor. That step reads the
 * version through arcGIS_getInstalledVersion, which trims the text from
 * arcGIS_readInstalledVersions to major.minor and caches any positive result. It formats the
 * version, tries to load it under product code 1 and then 2, and calls arcGIS_initEnvironment only
 * after a load succeeded. arcGIS_reset clears the shared state, so the whole sequence runs again.
 */
#include "datasource/ArcGisInitialize.h"

#include "base/DebugMessages.h"
#include "base/Format.h"
#include "base/SettingsStore.h"
#include "base/Strings.h"
#include "base/UiHooks.h"
#include "datasource/GeodatabasePlatform.h"

#include <algorithm>
#include <exception>

namespace {

constexpr const char* moduleName = "ArcGisInitialize";

// Shared by every function here; an installedVersion of 0 means the version is not known yet.
struct RuntimeState {
  bool attempted = false;
  bool succeeded = false;
  double installedVersion = 0.0;
};

RuntimeState& runtimeState() {
  static RuntimeState state;
  return state;
}

class BusyCursor {
 public:
  BusyCursor() { ui_setBusyCursor(true); }
  ~BusyCursor() { ui_setBusyCursor(false); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

// A version below 10, including the 0 of a failed lookup, is bound as "10.5"; 10.8 gives "10.8",
// and a comma from the formatting is turned into a dot.
std::string versionTextFor(double version) {
  if (version < 10) {
    return "10.5";
  }
  std::string text = strings_format("%1.1f", version);
  std::replace(text.begin(), text.end(), ',', '.');
  return text;
}

bool bindVersion(const std::string& versionText) {
  IGeodatabasePlatform& platform = geodatabasePlatform();
  // Product code 2 is tried only when loading under code 1 failed.
  return platform.loadVersion(1, versionText) || platform.loadVersion(2, versionText);
}

bool attemptInitialize() {
  try {
    const double version = arcGIS_getInstalledVersion();
    const std::string versionText = versionTextFor(version);
    debugMessage(moduleName, 3, strings_format("Load ArcGIS version: \"%s\"", versionText));
    if (bindVersion(versionText)) {
      return arcGIS_initEnvironment();
    }
    // The version is named only when it is above 10; 10 or less, including the fallback case,
    // reports that no product is installed.
    debug_errorMessage(version > 10
                           ? "No Esri product found (ArcGIS Version " + versionText + ")."
                           : std::string("No Esri product found (No ArcGIS product installed)."));
    return false;
  } catch (const std::exception& e) {
    debugMessage(moduleName, 0, strings_format("Exception in \"arcGIS_initialize\" %s", e.what()));
    return false;
  }
}

// "10.8.1.14362" gives "10.8"; a text without a second "." stays whole.
std::string cutBeforeSecondDot(const std::string& text) {
  const auto first = text.find('.');
  if (first == std::string::npos) return text;
  const auto second = text.find('.', first + 1);
  return second == std::string::npos ? text : text.substr(0, second);
}

}  // namespace

bool arcGIS_initialize() {
  RuntimeState& state = runtimeState();
  // A false verdict is cached too, so a failed attempt is not retried until arcGIS_reset.
  if (state.attempted) {
    return state.succeeded;
  }
  {
    BusyCursor busy;
    state.succeeded = attemptInitialize();
  }
  // Set only after the busy cursor has been switched back off.
  state.attempted = true;
  return state.succeeded;
}

bool arcGIS_initEnvironment() {
  try {
    debugMessage(moduleName, 3, "Initialize ArcGIS environment:");
    const bool initialized = geodatabasePlatform().initializeRuntime();
    debugMessage(moduleName, 3,
                 initialized ? "  ArcGIS environment is initialized."
                             : "  ERROR: can not initialize ArcGIS environment!");
    return initialized;
  } catch (const std::exception& e) {
    debugMessage(moduleName, 0, strings_format("Exception in \"AOInitialize\" %s", e.what()));
    return false;
  }
}

double arcGIS_getInstalledVersion() {
  RuntimeState& state = runtimeState();
  // Zero is never cached, so a failed lookup is repeated on the next call.
  if (state.installedVersion > 0) {
    return state.installedVersion;
  }
  // Unreadable text gives 0.
  const double version = strings_textToFloat(cutBeforeSecondDot(arcGIS_readInstalledVersions()), 0);
  if (version > 0) {
    state.installedVersion = version;
  }
  return version;
}

std::string arcGIS_readInstalledVersions() {
  std::string result;
  try {
    debugMessage(moduleName, 3, "Read ArcGIS Versions");
    IGeodatabasePlatform& platform = geodatabasePlatform();
    double highest = 0;
    for (const GdbInstalledVersion& installed : platform.installedVersions()) {
      debugMessage(moduleName, 3,
                   strings_format("%s (Product code %d) Version=%s Path=%s",
                                  platform.productName(installed.productCode),
                                  installed.productCode, installed.version, installed.path));
      // Only product codes 1 and 2 count toward the highest version; others are only logged.
      if (installed.productCode == 1 || installed.productCode == 2) {
        highest = std::max(highest, strings_textToFloat(installed.version, 0));
      }
    }
    if (highest > 0) {
      result = strings_format("%1.1f", highest);
    }
    // The registry is read only when no counted product reported a usable version.
    if (highest < 0.1) {
      result = settings_store()
                   .readValue(SettingsHive::LocalMachine, "software\\esri\\arcgis", "RealVersion")
                   .value_or("");
      debugMessage(moduleName, 3, strings_format("Version from registry: \"%s\"", result));
    }
  } catch (...) {
    // Whatever was found so far is the answer.
  }
  return result;
}

void arcGIS_reset() {
  // The next arcGIS_initialize runs the full attempt again.
  runtimeState() = RuntimeState{};
}
