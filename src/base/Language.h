#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/Format.h"

/// Numbered user texts from the language file "Lng.<app>.<code>" beside the program,
/// with built-in defaults at the place of use. Text number 0 always yields the default.
class TLanguage {
 public:
  /// `programFolder` holds the language files; `appName` is e.g. "LegExport".
  TLanguage(std::string appName, std::string programFolder);

  std::string LoadStr(int number, const std::string& defaultText);
  /// LoadStr formatted with `args`; the unformatted text when the arguments do not fit.
  std::string FmtLoadStr(int number, const std::vector<FormatArg>& args,
                         const std::string& defaultText);
  /// Two-letter lower-case code: registry "DefaultLanguage", else the user locale.
  std::string UsedLanguage() const { return FindFavoredLanguageCode(); }
  std::string FindFavoredLanguageCode() const;

  const std::string& appName() const { return FAppName; }

 private:
  void ensureLoaded();

  std::string FAppName;
  std::string FProgramFolder;
  std::optional<std::map<int, std::string>> FResTexts;
};

/// The one language object of the process (created on first use from the app name
/// and program folder of WindowsFunc).
TLanguage& language();
/// Replaces the process language object (tests, or a front end at start).
void language_reset(const std::string& appName, const std::string& programFolder);

/// Parses the lines of a language file into `texts` (first entry of a number wins).
void language_parseLines(const std::vector<std::string>& lines, std::map<int, std::string>& texts);
