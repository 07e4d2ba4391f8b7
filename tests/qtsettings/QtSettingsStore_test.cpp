/*
 * Tests a registry-like settings store that keeps its values in INI files, one file for the user
 * hive and an optional one for the machine hive. Values written by one store are read back by a
 * fresh store on the same path. Key paths and value names match without regard to case, and
 * leading, trailing or doubled backslashes in a key are ignored. A key exists when it or any key
 * below it holds a value. The machine hive can be read but never written, and a path whose folder
 * cannot be made turns writes into failures.
 */
#include "qtsettings/QtSettingsStore.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using testsupport::TempFolder;

TEST(QtSettingsStore, ValuesSurviveANewStoreAndIgnoreCase) {
  TempFolder dir;
  const std::string ini = dir.file("cfg/LegExport/registry.ini");  // folders are made on write
  {
    // The block ends this store's life before the second store opens the same path, so the reads
    // below must come from the file itself.
    QtSettingsStore store(ini);
    ASSERT_TRUE(store.writeValue(SettingsHive::CurrentUser, "Software\\Vallor", "DefaultLanguage",
                                 "FR-CH"));
    // A "/" in the value name and a non-ASCII value are both stored as they stand; case 3 reads
    // them back.
    ASSERT_TRUE(store.writeValue(SettingsHive::CurrentUser, "Software\\Vallor\\LegExport\\Window",
                                 "Pos/Main", "10;20;Größe"));
    // An empty value name is a value of its own, read back under "" in case 4.
    ASSERT_TRUE(
        store.writeValue(SettingsHive::CurrentUser, "Software\\Vallor", "", "default value"));
    ASSERT_TRUE(store.writeValue(SettingsHive::CurrentUser, "Software\\Vallor", "100%", "percent"));
  }
  QtSettingsStore store(ini);
  struct Case {
    std::string key, name;
    std::optional<std::string> value;
  };
  // Case 2 shows the key path normalised: "\\software\\\\vallor\\" finds the same value as
  // "Software\\Vallor". A subkey ("Window" under LegExport) is never reported as a value.
  const Case cases[] = {
      {"SOFTWARE\\VALLOR", "defaultlanguage", "FR-CH"},
      {"\\software\\\\vallor\\", "DEFAULTLANGUAGE", "FR-CH"},
      {"Software\\Vallor\\legexport\\WINDOW", "pos/main", "10;20;Größe"},
      {"Software\\Vallor", "", "default value"},
      {"Software\\Vallor", "100%", "percent"},
      {"Software\\Vallor", "Pos", std::nullopt},  // "/" in a value name opens no group
      {"Software\\Vallor\\LegExport", "Window", std::nullopt},
      {"Software\\Other", "DefaultLanguage", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(store.readValue(SettingsHive::CurrentUser, c.key, c.name), c.value)
        << c.key << " " << c.name;
    // valueExists agrees with readValue for every case, including the empty-name one.
    EXPECT_EQ(store.valueExists(SettingsHive::CurrentUser, c.key, c.name), c.value.has_value());
  }
}

TEST(QtSettingsStore, KeysExistWithTheirParents) {
  TempFolder dir;
  QtSettingsStore store(dir.file("registry.ini"));
  EXPECT_FALSE(store.keyExists(SettingsHive::CurrentUser, "Software"));  // no file yet
  store.writeValue(SettingsHive::CurrentUser, "Software\\Vallor\\LegExport", "x", "1");
  struct Case {
    std::string key;
    bool exists;
  };
  // A key made only by a value written below it still exists; a name prefix ("Vall") does not
  // match, and a value name ("x") is not a key.
  const Case cases[] = {
      {"software\\VALLOR\\legexport", true},
      {"Software\\Vallor", true},
      {"SOFTWARE", true},
      {"Software\\Vall", false},
      {"Software\\Vallor\\LegExport\\x", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(store.keyExists(SettingsHive::CurrentUser, c.key), c.exists) << c.key;
}

TEST(QtSettingsStore, MachineHiveIsReadOnly) {
  TempFolder dir;
  const std::string machineIni = dir.file("machine.ini");
  {
    std::ofstream out(machineIni);
    // The machine file is written by hand, with a lower-case group and key and an empty value.
    out << "[software]\nvallor\\debugexitguard=\n";
  }
  QtSettingsStore store(dir.file("user.ini"), machineIni);
  // An empty stored value reads as "", not as absent.
  EXPECT_EQ(store.readValue(SettingsHive::LocalMachine, "SOFTWARE\\VALLOR", "DebugExitGuard"), "");
  // The user hive does not see values from the machine file.
  EXPECT_FALSE(store.readValue(SettingsHive::CurrentUser, "SOFTWARE\\VALLOR", "DebugExitGuard"));
  // A rejected write leaves nothing behind for the next read to find.
  EXPECT_FALSE(store.writeValue(SettingsHive::LocalMachine, "Software\\Vallor", "x", "1"));
  EXPECT_FALSE(store.readValue(SettingsHive::LocalMachine, "Software\\Vallor", "x"));

  // Without a machine file, the machine hive has no keys and takes no writes.
  QtSettingsStore noMachine(dir.file("user.ini"));
  EXPECT_FALSE(noMachine.keyExists(SettingsHive::LocalMachine, "Software"));
  EXPECT_FALSE(noMachine.writeValue(SettingsHive::LocalMachine, "Software", "x", "1"));
}

TEST(QtSettingsStore, UnwritableFileReportsFailure) {
  TempFolder dir;
  // A plain file named "blocker" means "blocker/registry.ini" cannot get its folder, so the write
  // must report false.
  std::ofstream(dir.file("blocker")) << "a file where a folder should be";
  QtSettingsStore store(dir.file("blocker/registry.ini"));
  EXPECT_FALSE(store.writeValue(SettingsHive::CurrentUser, "Software", "x", "1"));
  EXPECT_FALSE(store.readValue(SettingsHive::CurrentUser, "Software", "x"));
}

#ifndef _WIN32
TEST(QtSettingsStore, DefaultFilesFollowThePlatformFolders) {
  QtSettingsStore store;
  const std::string user = store.iniPath(SettingsHive::CurrentUser);
  // Only the tail is compared, since the folder in front of it depends on the user running the
  // test.
  EXPECT_EQ(user.substr(user.size() - std::string("/LegExport/registry.ini").size()),
            "/LegExport/registry.ini");
  EXPECT_EQ(store.iniPath(SettingsHive::LocalMachine), "/etc/legexport/registry.ini");
}
#endif

}  // namespace
