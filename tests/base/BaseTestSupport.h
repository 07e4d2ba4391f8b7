#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "TempFolder.h"
#include "base/DebugMessages.h"
#include "base/FileFunc.h"
#include "base/SettingsStore.h"
#include "base/Strings.h"
#include "base/UiHooks.h"
#include "base/WindowsFunc.h"

namespace basetest {

using testsupport::TempFolder;

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// Puts every process-wide value of the base library back to its start value.
inline void resetBase() {
  debug_reset();
  windowsFunc_reset();
  strings_reset();
  ui_resetHooks();
  settings_setStore(nullptr);
  fileFunc_reset();
}

/// Sets an environment variable for the lifetime of the object, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old, hadOld_ = true;
    if (value) {
      setenv(name_.c_str(), value, 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (hadOld_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool hadOld_ = false;
};

}  // namespace basetest
