#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/DateTime.h"

class ISettingsStore;

/// Receives every diagnostic message that passes the guard rules.
using DebugMessageHook =
    std::function<void(const std::string& moduleName, int level, const std::string& text)>;

/// The process-wide message state; tests may change the limits.
struct DebugMessageState {
  DebugMessageHook messageHook;
  int guardDepth = 0;
  int guardMessageCount = 0;
  bool guardsEnabled = true;
  int maxGuardMessages = 50000;
  bool unlimitedGuardMessages = false;
};
DebugMessageState& debug_messageState();

bool debug_isDebugMode();
void debug_setDebugMode(bool value);
/// Flips the debug mode and shows "Debug mode on." or "Debug mode off." in a message box.
void debug_toggleDebugMode();

void debug_setMessageHook(DebugMessageHook hook);
/// One diagnostic message; level 0 for problems, higher for more detail. Never fails.
void debugMessage(const std::string& moduleName, int level, const std::string& text);

/// A diagnostic message kept for later (see TDebugMessageCapture).
struct TDebugMessageLine {
  std::string moduleName;
  int level = 0;
  std::string text;
};

/// While it lives, debugMessage on the thread that made it appends its messages to
/// `lines` instead of passing them on: for work on another thread, whose messages the
/// thread that owns the message state passes on later (debugMessage per line), in the
/// order they came. The message state is not touched meanwhile.
class TDebugMessageCapture {
 public:
  explicit TDebugMessageCapture(std::vector<TDebugMessageLine>& lines);
  ~TDebugMessageCapture();
  TDebugMessageCapture(const TDebugMessageCapture&) = delete;
  TDebugMessageCapture& operator=(const TDebugMessageCapture&) = delete;

 private:
  std::vector<TDebugMessageLine>* previous_;
};

/// A function guard: nests the messages issued while it lives.
class TDebugFuncGuard {
 public:
  TDebugFuncGuard(const std::string& moduleName, int msgLevel, const std::string& msgStr);
  ~TDebugFuncGuard();
  TDebugFuncGuard(const TDebugFuncGuard&) = delete;
  TDebugFuncGuard& operator=(const TDebugFuncGuard&) = delete;

  std::string funcModuleName;
  int funcMsgLevel;
  std::string funcMsgStr;
  TDateTime dtStartTime;
};
using DebugFuncGuardRef = std::shared_ptr<TDebugFuncGuard>;
/// A counted guard reference, or none when guards are disabled.
DebugFuncGuardRef debug_funcGuard(const std::string& moduleName, int level,
                                  const std::string& text);

/// Passes `text` to debugMessage (empty module, level 0) and shows it in a message box.
void debug_errorMessage(const std::string& text);

class TDebugGuard {
 public:
  virtual ~TDebugGuard() = default;
  std::int64_t FGuardId = 0;
  std::string FGuardType;
  std::string FGuardTitle;
};

/// Appends "Entry" at creation and "Exit" at its end to the guard file.
class TDebugExitGuard : public TDebugGuard {
 public:
  explicit TDebugExitGuard(const std::string& title);
  ~TDebugExitGuard() override;
  TDebugExitGuard(const TDebugExitGuard&) = delete;
  TDebugExitGuard& operator=(const TDebugExitGuard&) = delete;
};
using DebugExitGuardRef = std::shared_ptr<TDebugExitGuard>;
/// An exit guard when exit guards are on, otherwise none.
DebugExitGuardRef debug_exitGuard(const std::string& title);

/// Reads the exit-guard switch ("DebugExitGuard" under the current user's key
/// "SOFTWARE\VALLOR") once at start-up and, when on, fixes the guard file name.
void debug_initExitGuards(ISettingsStore& store);
bool debug_exitGuardsOn();
/// Path of the guard file ("" when exit guards are off).
std::string debug_guardFilename();

/// Resets debug mode, message state and exit guards to their start values (tests).
void debug_reset();
