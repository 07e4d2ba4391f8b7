#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/DateTime.h"

// ---- Command line and environment ----

/// The program's arguments; args[0] is the program path. Set once by main().
void windowsFunc_setCommandLine(std::vector<std::string> args);
/// Positional ("0", "1", ...) or named ("-name=" before "name=") parameter value; "".
std::string windowsFunc_getParamValue(const std::string& name);

/// The application name used for language files, guard files and the temporary folder
/// ("LegExport" for both front ends); by default the program file name without extension.
void windowsFunc_setAppName(const std::string& appName);
std::string windowsFunc_getAppName();
/// Folder of the program file (for language files); the running executable's folder
/// unless set.
std::string windowsFunc_getProgramFolder();
void windowsFunc_setProgramFolder(const std::string& folder);
/// Full path of the running program file ("" when it cannot be found).
std::string windowsFunc_getProgramPath();

std::string windowsFunc_getEnvVar(const std::string& name);
void windowsFunc_setEnvVar(const std::string& name, const std::string& value);

/// Local time plus `timeOffsetCorrectionSecs` (read once; ignored beyond +-600).
TDateTime windowsFunc_now();
/// Replaces the system clock (tests); an empty function restores it. The times of the
/// last progress text and of the last message pass start again at the new clock's now.
void windowsFunc_setClock(std::function<TDateTime()> clock);

/// Name of the logged-on user; throws std::runtime_error when it cannot be found.
std::string windowsFunc_getUserName();
std::string windowsFunc_getComputerName();

/// Processes pending window messages (through the UI hook) when forced, when
/// `alwaysProcessMessages` is set, or when more than a second has passed since the last pass.
void windowsFunc_processMessages(bool force);
void windowsFunc_setAlwaysProcessMessages(bool value);
bool windowsFunc_getAlwaysProcessMessages();

// ---- Progress ----

using ProgressHook = std::function<void(int percent, const std::string& text)>;
void progress_setHook(ProgressHook hook);
void progress_setMax(int n);
void progress_setPosition(int pos);
void progress_setText(const std::string& text);

/// Resets command line, clock, progress and message-processing state (tests).
void windowsFunc_reset();
