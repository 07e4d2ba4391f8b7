/*
 * Serves numbered user texts from a language file beside the program and falls back to the
 * caller's default text. On the first LoadStr the file "Lng.<app>.<code>" is looked up, with the
 * code taken from the registry setting, else the locale, and then "EN" as a last try; the lines
 * are parsed into a number-to-text map. A single process-wide TLanguage lives in a function-local
 * slot and is created lazily by language(). language_reset destroys it, so references taken
 * earlier from language() no longer point to a live object.
 */
#include "base/Language.h"

#include <filesystem>
#include <memory>
#include <utility>

#include "base/FileFunc.h"
#include "base/SettingsStore.h"
#include "base/Strings.h"
#include "base/Utf8.h"
#include "base/WindowsFunc.h"

namespace {

std::unique_ptr<TLanguage>& languageSlot() {
  static std::unique_ptr<TLanguage> language;
  return language;
}

std::string registryLanguageCode() {
  try {
    const auto value = settings_store().readValue(SettingsHive::CurrentUser, "Software\\Vallor",
                                                  "DefaultLanguage");
    // Only the first two characters are used, lower-cased, so "DEU" gives "de". An absent value
    // gives "", which sends the caller to the locale.
    return value ? strings_lowerAscii(utf8_left(*value, 2)) : std::string();
  } catch (...) {
    return "";
  }
}

/// The language of the user's locale: "de_CH.UTF-8" gives "de"; "C" and "POSIX" are English.
std::string localeLanguageCode() {
  std::string locale;
  // The first non-empty variable wins, checked in the order LC_ALL, LC_MESSAGES, LANG.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    locale = windowsFunc_getEnvVar(name);
    if (!locale.empty()) break;
  }
  // With no separator, find_first_of returns npos and the whole value is kept. An empty
  // environment yields "" and therefore "en".
  const std::string language = locale.substr(0, locale.find_first_of("_.@"));
  if (language.empty() || language == "C" || language == "POSIX") return "en";
  return strings_lowerAscii(utf8_left(language, 2));
}

/// The file of that name in `folder`, matching the name without regard to the case of A-Z
/// when no file has exactly that name; "" when there is none.
std::string findFileIgnoringCase(const std::string& folder, const std::string& name) {
  const std::string exact = (std::filesystem::path(folder) / name).string();
  // The exact name is tried first, so the folder is scanned only when it misses.
  if (fileFunc_fileExists(exact)) return exact;
  std::error_code error;
  // An unreadable folder ends the scan quietly and yields "".
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (strings_sameText(it->path().filename().string(), name) &&
        fileFunc_fileExists(it->path().string())) {
      return it->path().string();
    }
  }
  return "";
}

}  // namespace

TLanguage::TLanguage(std::string appName, std::string programFolder)
    : FAppName(std::move(appName)), FProgramFolder(std::move(programFolder)) {}

std::string TLanguage::FindFavoredLanguageCode() const {
  std::string code = registryLanguageCode();
  if (code.empty()) code = localeLanguageCode();
  return code;
}

void TLanguage::ensureLoaded() {
  // An engaged optional means loading was already tried, even when it found nothing.
  if (FResTexts) return;
  // Created before reading, so that a missing or unreadable file is looked for only once.
  FResTexts.emplace();
  const std::string prefix = "Lng." + FAppName + ".";
  std::string path = findFileIgnoringCase(FProgramFolder, prefix + FindFavoredLanguageCode());
  if (path.empty()) path = findFileIgnoringCase(FProgramFolder, prefix + "EN");
  // With no file the map stays empty, so every LoadStr returns its default.
  if (path.empty()) return;
  language_parseLines(fileFunc_readTextLines(path), *FResTexts);
}

std::string TLanguage::LoadStr(int number, const std::string& defaultText) {
  ensureLoaded();
  // Number 0 is never looked up, so a file entry numbered 0 has no effect.
  if (number == 0) return defaultText;
  const auto it = FResTexts->find(number);
  return it == FResTexts->end() ? defaultText : it->second;
}

std::string TLanguage::FmtLoadStr(int number, const std::vector<FormatArg>& args,
                                  const std::string& defaultText) {
  const std::string text = LoadStr(number, defaultText);
  try {
    return strings_formatArgs(text, args);
  } catch (const EFormatError&) {
    // A translation whose placeholders do not fit args is returned raw; it is not replaced by the
    // formatted default.
    return text;
  }
}

void language_parseLines(const std::vector<std::string>& lines, std::map<int, std::string>& texts) {
  for (const std::string& raw : lines) {
    const std::string line = strings_trim(raw);
    // Blank lines and lines not starting with a digit after trimming, such as comments, are
    // skipped.
    if (line.empty() || line[0] < '0' || line[0] > '9') continue;
    std::size_t i = 0;
    long long number = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
      // Accumulation stops once past INT32_MAX, so at most 2147483647 * 10 + 9 is reached and long
      // long cannot overflow. The remaining digits are still consumed.
      if (number <= INT32_MAX) number = number * 10 + (line[i] - '0');
    }
    if (number > INT32_MAX) continue;  // no text has such a number
    // No separator is required: both "12 Hallo" and "12Hallo" give text 12 = "Hallo".
    const std::string text = strings_trimLeft(std::string_view(line).substr(i));
    // emplace keeps the first entry of a number. A literal backslash-n in the file becomes CR LF.
    texts.emplace(static_cast<int>(number), strings_replaceText(text, "\\n", "\r\n", false));
  }
}

TLanguage& language() {
  std::unique_ptr<TLanguage>& slot = languageSlot();
  if (!slot)
    slot = std::make_unique<TLanguage>(windowsFunc_getAppName(), windowsFunc_getProgramFolder());
  return *slot;
}

void language_reset(const std::string& appName, const std::string& programFolder) {
  // The previous object is destroyed here.
  languageSlot() = std::make_unique<TLanguage>(appName, programFolder);
}
