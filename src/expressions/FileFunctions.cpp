/*
 * Answers file questions: existence and write-access checks as "1"/"0", and the extension or name
 * part of a path string.
 */
#include "expressions/GeoFunctionLibraryParts.h"

#include "base/FileFunc.h"

#include <string>
#include <string_view>

namespace {

#if defined(_WIN32)
// Windows splits names only at "\" and ":".
constexpr std::string_view fileNameDelimiters = "\\:";
#else
// Paths written for Windows ("C:\net\a.gdb") and native paths ("/data/a.gdb") both occur.
constexpr std::string_view fileNameDelimiters = "\\:/";
#endif

// Writes the "1"/"0" form the condition functions read.
std::string flag(bool value) {
  return value ? "1" : "0";
}

}  // namespace

void geoFunction_fileexists(TFunctionCall& call, std::string& result) {
  // An empty path gives "0" without asking the file system.
  result = flag(!call.args.empty() && fileFunc_fileExists(call.args));
}

void geoFunction_directoryexists(TFunctionCall& call, std::string& result) {
  result = flag(!call.args.empty() && fileFunc_directoryExists(call.args));
}

void geoFunction_directorywriteaccess(TFunctionCall& call, std::string& result) {
  result = flag(!call.args.empty() && fileFunc_hasWriteAccess(call.args));
}

void geoFunction_extractfileext(TFunctionCall& call, std::string& result) {
  // From the last "." inclusive: "a.gdb" gives ".gdb"; without a point the result stays empty.
  const std::size_t point = call.args.rfind('.');
  if (point != std::string::npos) result = call.args.substr(point);
}

void geoFunction_extractfilename(TFunctionCall& call, std::string& result) {
  const std::size_t delimiter = call.args.find_last_of(fileNameDelimiters);
  // "C:\net\a.gdb" gives "a.gdb"; without a delimiter the whole text.
  result = delimiter == std::string::npos ? call.args : call.args.substr(delimiter + 1);
}
