/*
 * Tests TLanguage, which reads numbered texts from a file named Lng.<app>.<code> in the program
 * folder and falls back to the default the caller passes. The fixture resets the base state around
 * each test. It puts a language code into an in-memory settings store and pins LC_ALL, LC_MESSAGES
 * and LANG, so the host locale cannot change the chosen language. The cases cover line parsing,
 * the choice of file from registry code and locale, file names in any case, formatting with
 * fallback, loading once, and the process-wide object built by language_reset.
 */
#include "base/Language.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/BaseTestSupport.h"

namespace {

// Folder of prepared language files, found through a path given by the build.
const std::string kLangData = std::string(LEGEXPORT_TEST_DATA_DIR) + "/base/lang";

class LanguageTest : public ::testing::Test {
 protected:
  void SetUp() override { basetest::resetBase(); }
  void TearDown() override { basetest::resetBase(); }

  void setRegistryLanguage(const char* code) {
    // A fresh store replaces any earlier one on each call, so a null code leaves no
    // DefaultLanguage value at all rather than an empty one.
    auto store = std::make_shared<MemorySettingsStore>();
    if (code)
      store->writeValue(SettingsHive::CurrentUser, "Software\\Vallor", "DefaultLanguage", code);
    settings_setStore(store);
  }

  /// Copies the named language files of the test data into the program folder.
  void install(const std::vector<std::string>& files, const std::string& renameTo = "") {
    for (const std::string& f : files) {
      std::filesystem::copy_file(kLangData + "/" + f, folder.file(renameTo.empty() ? f : renameTo));
    }
  }

  basetest::TempFolder folder;
  // LC_ALL and LC_MESSAGES are cleared and LANG is fixed to a Swiss German locale for every test
  // of this fixture.
  basetest::ScopedEnv lcAll{"LC_ALL", nullptr};
  basetest::ScopedEnv lcMessages{"LC_MESSAGES", nullptr};
  basetest::ScopedEnv lang{"LANG", "de_CH.UTF-8"};
};

TEST_F(LanguageTest, ParseLines) {
  std::map<int, std::string> texts;
  // Leading blanks and tabs are skipped and trailing ones trimmed. The first text for a number
  // wins, and a number may run straight into its text. Comments, blank lines, lines not starting
  // with a digit and numbers too large are dropped. A bare number gives an empty text, and both \n
  // and \N become CR LF.
  language_parseLines({"  608   Ebene %s", "608 second one is ignored", "602Lade", "# comment", "",
                       "x 5", "7001", "3402 a\\nb\\Nc", "\t12\tx  ", "99999999999 too big"},
                      texts);
  const std::map<int, std::string> expected = {
      {608, "Ebene %s"}, {602, "Lade"}, {7001, ""}, {3402, "a\r\nb\r\nc"}, {12, "x"}};
  EXPECT_EQ(texts, expected);
}

TEST_F(LanguageTest, FileSelection) {
  struct Case {
    const char* registry;
    std::vector<std::string> files;
    std::string expected602;
  };
  const std::string french = "Chargement...  (%s)";
  const std::string english = "Loading data...  (%s)";
  const std::string builtIn = "Lade Daten...  (%s)";
  // FR-CH picks the fr file, then English when fr is missing, then the built-in default when no
  // file exists. With de, no de file is present, so English is used. With no registry value, the
  // de_CH locale also ends at English.
  const Case cases[] = {
      {"FR-CH", {"Lng.LegExport.fr", "Lng.LegExport.EN"}, french},
      {"FR-CH", {"Lng.LegExport.EN"}, english},
      {"FR-CH", {}, builtIn},
      {"de", {"Lng.LegExport.fr", "Lng.LegExport.EN"}, english},
      {nullptr, {"Lng.LegExport.fr", "Lng.LegExport.EN"}, english},  // locale de_CH
  };
  for (const Case& c : cases) {
    // Each row gets its own program folder, so files copied for one row never reach the next.
    basetest::TempFolder programFolder;
    for (const std::string& f : c.files)
      std::filesystem::copy_file(kLangData + "/" + f, programFolder.file(f));
    setRegistryLanguage(c.registry);
    TLanguage language("LegExport", programFolder.path());
    EXPECT_EQ(language.LoadStr(602, builtIn), c.expected602)
        << (c.registry ? c.registry : "-") << c.files.size();
  }
}

TEST_F(LanguageTest, FileNameCaseDoesNotMatter) {
  // The stored name differs from Lng.LegExport.fr in the case of every part, yet it is found.
  std::filesystem::copy_file(kLangData + "/Lng.LegExport.fr", folder.file("LNG.legexport.FR"));
  setRegistryLanguage("fr");
  TLanguage language("LegExport", folder.path());
  EXPECT_EQ(language.LoadStr(602, "default"), "Chargement...  (%s)");
}

TEST_F(LanguageTest, TextsOfOneFile) {
  install({"Lng.LegExport.fr"});
  setRegistryLanguage("FR");
  TLanguage language("LegExport", folder.path());
  struct Case {
    int number;
    std::string expected;
  };
  const Case cases[] = {
      {608, "Couche %s: %d objets"},
      {3402, "%d objets tracés"},
      {3405, "Aucun objet\r\nde départ"},
      {7000, ""},      // a number alone makes an empty text, not the default
      {0, "default"},  // number 0 always gives the default
      {3408, "default"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(language.LoadStr(c.number, "default"), c.expected) << c.number;
  // FmtLoadStr formats the translated pattern with the arguments, not the default pattern.
  EXPECT_EQ(
      language.FmtLoadStr(608, {std::string("ele_kabel"), std::int64_t{5}}, "Ebene %s: %d Objekte"),
      "Couche ele_kabel: 5 objets");
}

TEST_F(LanguageTest, FmtLoadStrFallsBackToTheUnformattedText) {
  install({"Lng.LegExport.EN"});
  setRegistryLanguage("en");
  TLanguage language("LegExport", folder.path());
  // The translation puts "%d" first; the caller passes a text first.
  EXPECT_EQ(
      language.FmtLoadStr(608, {std::string("ele_kabel"), std::int64_t{5}}, "Ebene %s: %d Objekte"),
      "%d objects in layer %s");
  basetest::TempFolder empty;
  // With no language file at all, the default pattern itself is formatted.
  TLanguage none("LegExport", empty.path());
  EXPECT_EQ(none.FmtLoadStr(602, {std::string("ele_station")}, "Lade Daten...  (%s)"),
            "Lade Daten...  (ele_station)");
}

TEST_F(LanguageTest, TextsLoadOnceAndKeepTheirLanguage) {
  install({"Lng.LegExport.fr", "Lng.LegExport.EN"});
  setRegistryLanguage("fr");
  TLanguage language("LegExport", folder.path());
  // The first lookup loads the French file. Later lookups reuse the loaded texts even after the
  // registry names en, while UsedLanguage reports the current code.
  EXPECT_EQ(language.LoadStr(602, "d"), "Chargement...  (%s)");
  setRegistryLanguage("en");
  EXPECT_EQ(language.UsedLanguage(), "en");  // the code is read anew
  EXPECT_EQ(language.LoadStr(602, "d"), "Chargement...  (%s)");
}

TEST_F(LanguageTest, FavoredLanguageCode) {
  struct Case {
    const char* registry;
    const char* lcAll;
    const char* lcMessages;
    const char* langVar;
    std::string expected;
  };
  // The registry code wins and is cut to two characters, with only ASCII lowered, so ÄBC gives Äb.
  // An empty registry value counts as none. Otherwise LC_ALL, LC_MESSAGES and LANG are tried in
  // that order, and an empty variable is skipped. C, POSIX, C.UTF-8 or no variable at all give en,
  // and a C in LC_ALL stops the search before LANG.
  const Case cases[] = {
      {"FR-CH", "de_DE", nullptr, nullptr, "fr"},
      {"ÄBC", nullptr, nullptr, nullptr, "Äb"},  // two characters, not two bytes
      {nullptr, nullptr, nullptr, "de_CH.UTF-8", "de"},
      {nullptr, "it_CH", nullptr, "de_CH.UTF-8", "it"},
      {nullptr, "", "fr_FR@euro", "de_CH", "fr"},
      {nullptr, "C", nullptr, "de_CH", "en"},
      {nullptr, nullptr, nullptr, "POSIX", "en"},
      {nullptr, nullptr, nullptr, "C.UTF-8", "en"},
      {nullptr, nullptr, nullptr, nullptr, "en"},
      {"", nullptr, nullptr, "de_AT", "de"},
  };
  for (const Case& c : cases) {
    setRegistryLanguage(c.registry);
    // These ScopedEnv objects are declared inside the loop, so their settings hold for this row
    // only.
    basetest::ScopedEnv a("LC_ALL", c.lcAll), m("LC_MESSAGES", c.lcMessages), l("LANG", c.langVar);
    EXPECT_EQ(TLanguage("LegExport", folder.path()).FindFavoredLanguageCode(), c.expected)
        << (c.registry ? c.registry : "-") << " " << (c.langVar ? c.langVar : "-");
  }
}

TEST_F(LanguageTest, ProcessLanguageObject) {
  install({"Lng.LegExport.fr"});
  setRegistryLanguage("fr");
  // language_reset builds, for this app name and folder, the process-wide object that language()
  // returns.
  language_reset("LegExport", folder.path());
  EXPECT_EQ(language().appName(), "LegExport");
  EXPECT_EQ(language().LoadStr(608, "d"), "Couche %s: %d objets");
}

}  // namespace
