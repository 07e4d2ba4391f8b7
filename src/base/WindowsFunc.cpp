/*
 * Keeps the command line, names, clock and progress state in two function-local statics behind
 * free functions. Time is always read through windowsFunc_now: the installed or system clock plus
 * an offset read once from the environment. Both throttles use that time. A message pass runs at
 * least once a second when called, and a progress text reaches the hook only when more than 10 ms
 * have passed. Setting a clock or resetting restarts both throttle times at the new now.
 */
#include "base/WindowsFunc.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

#include "base/Strings.h"
#include "base/UiHooks.h"

namespace {

constexpr double kMsPerDay = 86400000.0;

struct WindowsFuncState {
  std::vector<std::string> args;
  std::string appName;
  std::string programFolder;
  std::function<TDateTime()> clock;
  // The correction is read on the first windowsFunc_now call and then kept, so a later change of
  // the variable counts only after windowsFunc_reset.
  bool offsetRead = false;
  double offsetDays = 0;
  bool alwaysProcessMessages = true;
  TDateTime lastProcessMessagesTime = 0;
};

struct ProgressState {
  ProgressHook hook;
  int max = 0;
  int position = 0;
  std::string text;
  TDateTime textTime = 0;
};

WindowsFuncState& state() {
  static WindowsFuncState s;
  return s;
}

ProgressState& progress() {
  static ProgressState p;
  return p;
}

TDateTime clockNow() {
  return state().clock ? state().clock() : dateTime_systemNow();
}

double elapsedMs(TDateTime since, TDateTime now) {
  return (now - since) * kMsPerDay;
}

/// The program-start times, taken from the clock in force.
void restartTimes() {
  const TDateTime now = windowsFunc_now();
  state().lastProcessMessagesTime = now;
  progress().textTime = now;
}

// Runs restartTimes during static initialisation, so the first throttle intervals are measured
// from program start rather than from day 0.
[[maybe_unused]] const bool kTimesInitialised = (restartTimes(), true);

/// pos * 100 / max rounded to the nearest whole number, halves to the even neighbour.
int percentOf(int pos, int max) {
  // The product is formed in 64 bits so that pos * 100 cannot overflow. Example: 1 of 8 gives
  // 12.5, which rounds to 12; 3 of 8 gives 37.5, which rounds to 38.
  const double exact = static_cast<double>(static_cast<std::int64_t>(pos) * 100) / max;
  const double floor = std::floor(exact);
  const double rest = exact - floor;
  double result = floor;
  if (rest > 0.5 || (rest == 0.5 && std::fmod(floor, 2.0) != 0)) result += 1;
  return static_cast<int>(result);
}

#ifdef _WIN32
std::string fromWide(const wchar_t* text, int length) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}
#endif

std::string fileNameWithoutExtension(const std::string& path) {
  return std::filesystem::path(path).stem().string();
}

}  // namespace

// ---- Command line and environment ----

void windowsFunc_setCommandLine(std::vector<std::string> args) {
  state().args = std::move(args);
}

std::string windowsFunc_getParamValue(const std::string& name) {
  const std::vector<std::string>& args = state().args;
  // A name starting with a digit is an index into args, so "0" gives the program path.
  if (!name.empty() && name[0] >= '0' && name[0] <= '9') {
    const int index = strings_textToInt(name);
    return index >= 0 && static_cast<std::size_t>(index) < args.size()
               ? args[static_cast<std::size_t>(index)]
               : std::string();
  }
  // Every argument after args[0] is tried with "-name=" before any is tried with "name=", ignoring
  // case, and the first match wins.
  for (const std::string& prefix : {"-" + name + "=", name + "="}) {
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (strings_startsWithText(args[i], prefix)) return args[i].substr(prefix.size());
    }
  }
  return "";
}

std::string windowsFunc_getProgramPath() {
#ifdef _WIN32
  wchar_t buffer[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
  if (length > 0) return fromWide(buffer, static_cast<int>(length));
  std::error_code error;
#else
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) return exe.string();
#endif
  // When the platform lookup fails, args[0] made absolute against the current directory is used
  // instead.
  if (!state().args.empty()) {
    const auto absolute = std::filesystem::absolute(state().args[0], error);
    if (!error) return absolute.string();
  }
  return "";
}

void windowsFunc_setAppName(const std::string& appName) {
  state().appName = appName;
}

std::string windowsFunc_getAppName() {
  if (!state().appName.empty()) return state().appName;
  return fileNameWithoutExtension(windowsFunc_getProgramPath());
}

void windowsFunc_setProgramFolder(const std::string& folder) {
  state().programFolder = folder;
}

std::string windowsFunc_getProgramFolder() {
  if (!state().programFolder.empty()) return state().programFolder;
  return std::filesystem::path(windowsFunc_getProgramPath()).parent_path().string();
}

std::string windowsFunc_getEnvVar(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value == nullptr ? std::string() : std::string(value);
}

void windowsFunc_setEnvVar(const std::string& name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value.c_str());
#else
  setenv(name.c_str(), value.c_str(), 1);
#endif
}

TDateTime windowsFunc_now() {
  WindowsFuncState& s = state();
  if (!s.offsetRead) {
    s.offsetRead = true;
    int seconds = 0;
    // A missing or non-integer value, or one beyond 600 seconds either way, means no correction;
    // 300 becomes 300 / 86400 of a day.
    if (!strings_tryTextToInt(windowsFunc_getEnvVar("timeOffsetCorrectionSecs"), seconds) ||
        std::abs(static_cast<long>(seconds)) > 600) {
      seconds = 0;
    }
    s.offsetDays = seconds / 86400.0;
  }
  return clockNow() + s.offsetDays;
}

void windowsFunc_setClock(std::function<TDateTime()> clock) {
  state().clock = std::move(clock);
  restartTimes();
}

std::string windowsFunc_getUserName() {
#ifdef _WIN32
  wchar_t buffer[1024];
  DWORD size = static_cast<DWORD>(std::size(buffer));
  if (!GetUserNameW(buffer, &size)) throw std::runtime_error("The user name cannot be read");
  // On success size includes the terminating null, which is not converted.
  return fromWide(buffer, static_cast<int>(size > 0 ? size - 1 : 0));
#else
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_name != nullptr && found->pw_name[0] != '\0') {
    return found->pw_name;
  }
  const std::string user = windowsFunc_getEnvVar("USER");
  if (!user.empty()) return user;
  throw std::runtime_error("The user name cannot be read");
#endif
}

std::string windowsFunc_getComputerName() {
#ifdef _WIN32
  return windowsFunc_getEnvVar("COMPUTERNAME");
#else
  char buffer[256] = {};
  // One byte is held back so the zeroed buffer stays terminated even if the name is cut.
  if (gethostname(buffer, sizeof buffer - 1) != 0) return "";
  return buffer;
#endif
}

void windowsFunc_processMessages(bool force) {
  WindowsFuncState& s = state();
  const TDateTime now = windowsFunc_now();
  if (elapsedMs(s.lastProcessMessagesTime, now) > 1000) force = true;
  if (!force && !s.alwaysProcessMessages) return;
  ui_processPendingMessages();
  // The time is read again after the hook, so time spent processing does not count towards the
  // next interval.
  s.lastProcessMessagesTime = windowsFunc_now();
}

void windowsFunc_setAlwaysProcessMessages(bool value) {
  state().alwaysProcessMessages = value;
}
bool windowsFunc_getAlwaysProcessMessages() {
  return state().alwaysProcessMessages;
}

// ---- Progress ----

void progress_setHook(ProgressHook hook) {
  progress().hook = std::move(hook);
}

void progress_setMax(int n) {
  progress().max = n;
}

void progress_setPosition(int pos) {
  ProgressState& p = progress();
  if (p.hook && p.max > 0) {
    const int percent = percentOf(pos, p.max);
    // The hook is called only when the rounded percent changes. With max 200, moving from 2 to 3
    // changes the percent from 1 to 2 and calls it; moving from 3 to 4 keeps 2 and does not.
    if (percent != percentOf(p.position, p.max)) p.hook(percent, p.text);
  }
  p.position = pos;
}

void progress_setText(const std::string& text) {
  ProgressState& p = progress();
  p.text = text;
  const TDateTime now = windowsFunc_now();
  // A text within 10 ms of the last timed one is stored without a call, and the next percent
  // change passes it to the hook.
  if (elapsedMs(p.textTime, now) <= 10) return;
  // A maximum below 1 reports 0 percent instead of dividing by it.
  if (p.hook) p.hook(p.max < 1 ? 0 : percentOf(p.position, p.max), text);
  p.textTime = now;
}

void windowsFunc_reset() {
  state() = WindowsFuncState{};
  progress() = ProgressState{};
  restartTimes();
}
