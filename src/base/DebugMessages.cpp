/*
 * Carries two diagnostic facilities. debugMessage hands each message to the installed hook,
 * indented by the current nesting depth of function guards and capped in number while guards nest;
 * a thread-local capture pointer can divert a thread's messages into a vector instead. Exit guards
 * write "Entry" and "Exit" lines to a tab-separated file per process in the system temporary
 * folder, opened exclusively with short retries, and the file gets a header when it is found
 * empty. debug_initExitGuards must run first: until it switches guards on, debug_exitGuard returns
 * none. All state lives in a global flag and function-local statics, which debug_reset returns to
 * their start values.
 */
#include "base/DebugMessages.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/FileFunc.h"
#include "base/Format.h"
#include "base/SettingsStore.h"
#include "base/Strings.h"
#include "base/UiHooks.h"
#include "base/WindowsFunc.h"

namespace {

// Each failed attempt sleeps 1 ms, so waiting for the file stays bounded to roughly 50 ms plus the
// time spent opening it.
constexpr int kGuardFileAttempts = 50;
// Seconds are multiplied by this to match the nanosecond ticks of performanceCounter.
constexpr std::int64_t kCounterFrequency = 1000000000;  // the counter ticks in nanoseconds
constexpr TDateTime kGuardIdEpoch = 36526;              // 1 January 2000, 00:00

struct ExitGuardSettings {
  bool on = false;
  std::string filename;
  std::string moduleName;
  // idOffset is added to every counter reading; lastId is the last id handed out and is 0 before
  // the first one.
  std::int64_t idOffset = 0;
  std::int64_t lastId = 0;
};

bool gDebugMode = false;

ExitGuardSettings& exitGuards() {
  static ExitGuardSettings settings;
  return settings;
}

std::int64_t performanceCounter() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int processId() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

/// Guard ids stay unique and increasing even when two guards start within one tick.
std::int64_t nextGuardId() {
  ExitGuardSettings& s = exitGuards();
  // If the counter plus offset gives 1000 again while lastId is 1000, the id becomes 1001.
  const std::int64_t id = std::max(performanceCounter() + s.idOffset, s.lastId + 1);
  s.lastId = id;
  return id;
}

std::string crlf(const std::string& line) {
  return line + "\r\n";
}

std::string guardFileHeader() {
  std::string userName;
  try {
    userName = windowsFunc_getUserName();
  } catch (const std::exception&) {
    // An unknown user leaves the field empty; the guard line matters more.
  }
  // The header is three lines: the column names of a machine row, that row (date, computer, user,
  // decimal separator), then the column names of the event lines.
  return crlf("Date\tComputerName\tUserName\tDecimalComma") +
         crlf(dateTime_toShortDate(windowsFunc_now()) + "\t" + windowsFunc_getComputerName() +
              "\t" + userName + "\t" + std::string(1, strings_getDecimalSeparator())) +
         crlf("LogTime\tModule\tGuardId\tType\tTitle\tInfo");
}

std::string guardEventLine(const TDebugGuard& guard, const std::string& event) {
  return crlf(strings_format(
      "%s\t%s\t%.d\t%s\t%s\t%s", dateTime_format(windowsFunc_now(), "mm.dd hh:nn:ss.zzz"),
      exitGuards().moduleName, guard.FGuardId, guard.FGuardType, guard.FGuardTitle, event));
}

#ifndef _WIN32
/// Opens the guard file for appending, held exclusively against other processes.
/// -1 when it stays locked for all attempts or cannot be opened at all.
int openGuardFileExclusive(const std::string& path) {
  // Only a lock held by another process is retried; a failure to open, or any other lock error,
  // gives up at once.
  for (int attempt = 1; attempt <= kGuardFileAttempts; ++attempt) {
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    const int error = errno;
    close(fd);
    if (error != EWOULDBLOCK) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return -1;
}

void writeAll(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    // A failed or empty write ends the loop, and the rest of the text is not written.
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}
#endif

/// Errors lose the event; the guarded program goes on.
void appendGuardEvent(const TDebugGuard& guard, const std::string& event) {
  try {
    const std::string& path = exitGuards().filename;
    const std::string line = guardEventLine(guard, event);
#ifdef _WIN32
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 1; attempt <= kGuardFileAttempts; ++attempt) {
      // Share mode 0 makes the open exclusive, so a concurrent writer gets
      // ERROR_SHARING_VIOLATION; that is the only error retried.
      file = CreateFileA(path.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (file == INVALID_HANDLE_VALUE) return;
    LARGE_INTEGER size{};
    // An empty file, as seen right after opening, gets the header before its first event line.
    const bool isNew = GetFileSizeEx(file, &size) && size.QuadPart == 0;
    const std::string text = isNew ? guardFileHeader() + line : line;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
#else
    const int fd = openGuardFileExclusive(path);
    if (fd < 0) return;
    // Checked under the lock: of two processes starting the file only one writes the header.
    struct stat info {};
    const bool isNew = fstat(fd, &info) == 0 && info.st_size == 0;
    writeAll(fd, isNew ? guardFileHeader() + line : line);
    close(fd);
#endif
  } catch (...) {
  }
}

std::string makeGuardFilename(TDateTime start) {
  return fileFunc_getSystemTempFolder() + kPathSeparator + "DebugGuard_" +
         dateTime_format(start, "mmdd_") + strings_format("%.4d", processId()) + ".txt";
}

}  // namespace

DebugMessageState& debug_messageState() {
  static DebugMessageState state;
  return state;
}

bool debug_isDebugMode() {
  return gDebugMode;
}
void debug_setDebugMode(bool value) {
  gDebugMode = value;
}

void debug_toggleDebugMode() {
  gDebugMode = !gDebugMode;
  ui_messageBox(gDebugMode ? "Debug mode on." : "Debug mode off.");
}

void debug_setMessageHook(DebugMessageHook hook) {
  debug_messageState().messageHook = std::move(hook);
}

namespace {

// Null means messages take the normal path; being thread-local, a capture affects only the thread
// that made it.
thread_local std::vector<TDebugMessageLine>* tCapturedLines = nullptr;

}  // namespace

TDebugMessageCapture::TDebugMessageCapture(std::vector<TDebugMessageLine>& lines)
    : previous_(tCapturedLines) {
  tCapturedLines = &lines;
}

TDebugMessageCapture::~TDebugMessageCapture() {
  tCapturedLines = previous_;
}

void debugMessage(const std::string& moduleName, int level, const std::string& text) {
  // Captured lines skip the guard rules and the hook; those rules apply when the lines are passed
  // to debugMessage again.
  if (tCapturedLines != nullptr) {
    try {
      tCapturedLines->push_back({moduleName, level, text});
    } catch (...) {
      // A diagnostic message must never break its caller.
    }
    return;
  }
  DebugMessageState& s = debug_messageState();
  // Messages issued inside a guard are dropped entirely when guards are disabled.
  if (s.guardDepth != 0 && !s.guardsEnabled) return;
  try {
    // With the limit at 50000, messages 1 to 50000 inside guards reach the hook. The 50000th sets
    // the count equal to the limit and triggers the notice once; from the 50001st on the hook is
    // skipped.
    if (s.messageHook && (s.guardDepth == 0 || s.guardMessageCount < s.maxGuardMessages ||
                          s.unlimitedGuardMessages)) {
      std::string nested;
      // Depth 2 yields ". . " before the text.
      for (int i = 0; i < s.guardDepth; ++i) nested += ". ";
      s.messageHook(moduleName, level, nested + text);
    }
    if (s.guardDepth > 0 && !s.unlimitedGuardMessages) {
      ++s.guardMessageCount;
      if (s.guardMessageCount == s.maxGuardMessages && s.messageHook) {
        s.messageHook("debugMessage", 1, "too many messages, debug is disabled");
      }
    }
  } catch (...) {
    // A diagnostic message must never break its caller.
  }
}

TDebugFuncGuard::TDebugFuncGuard(const std::string& moduleName, int msgLevel,
                                 const std::string& msgStr)
    : funcModuleName(moduleName), funcMsgLevel(msgLevel), funcMsgStr(msgStr), dtStartTime(0) {
  DebugMessageState& s = debug_messageState();
  // The count is reset only when the outermost guard starts, so the limit covers a whole nest of
  // guards.
  if (s.guardDepth == 0) s.guardMessageCount = 0;
  dtStartTime = windowsFunc_now();
  // The guard's own message goes out before the depth rises, so it shows at the outer indentation.
  debugMessage(moduleName, msgLevel, msgStr);
  ++s.guardDepth;
}

TDebugFuncGuard::~TDebugFuncGuard() {
  DebugMessageState& s = debug_messageState();
  // The check keeps the depth from going below zero, for example when debug_reset ran while guards
  // were alive.
  if (s.guardDepth > 0) --s.guardDepth;
}

DebugFuncGuardRef debug_funcGuard(const std::string& moduleName, int level,
                                  const std::string& text) {
  if (!debug_messageState().guardsEnabled) return nullptr;
  return std::make_shared<TDebugFuncGuard>(moduleName, level, text);
}

void debug_errorMessage(const std::string& text) {
  debugMessage("", 0, text);
  ui_messageBox(text);
}

TDebugExitGuard::TDebugExitGuard(const std::string& title) {
  // The id is set before the "Entry" line so that both lines of this guard carry the same id.
  FGuardId = nextGuardId();
  FGuardType = "ExitGuard";
  FGuardTitle = title;
  appendGuardEvent(*this, "Entry");
}

TDebugExitGuard::~TDebugExitGuard() {
  // The line is written when the last shared reference goes away.
  appendGuardEvent(*this, "Exit");
}

DebugExitGuardRef debug_exitGuard(const std::string& title) {
  if (!exitGuards().on) return nullptr;
  return std::make_shared<TDebugExitGuard>(title);
}

void debug_initExitGuards(ISettingsStore& store) {
  // The settings are built locally and assigned in one step; a store that throws leaves exit
  // guards off.
  ExitGuardSettings settings;
  try {
    settings.on =
        store.valueExists(SettingsHive::CurrentUser, "SOFTWARE\\VALLOR", "DebugExitGuard");
  } catch (...) {
    settings.on = false;
  }
  if (settings.on) {
    const TDateTime start = windowsFunc_now();
    settings.filename = makeGuardFilename(start);
    settings.moduleName = std::filesystem::path(windowsFunc_getProgramPath()).stem().string();
    // A start of 36527.5 (2 January 2000, 12:00) gives 1.5 × 86400 = 129600 seconds, so the offset
    // is 129600 × 10^9.
    const double secondsSince2000 = std::floor((start - kGuardIdEpoch) * 86400.0);
    settings.idOffset = static_cast<std::int64_t>(secondsSince2000) * kCounterFrequency;
  }
  // Assigning the whole struct also sets lastId back to 0.
  exitGuards() = settings;
}

bool debug_exitGuardsOn() {
  return exitGuards().on;
}
std::string debug_guardFilename() {
  return exitGuards().filename;
}

void debug_reset() {
  gDebugMode = false;
  debug_messageState() = DebugMessageState{};
  exitGuards() = ExitGuardSettings{};
}
