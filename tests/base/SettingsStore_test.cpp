/*
 * Tests MemorySettingsStore, an in-memory store of string values kept under a hive, a
 * backslash-separated key path and a value name, and the process store reached through
 * settings_store. Lookups ignore letter case and empty path parts. keyExists holds for each
 * written key and its ancestors, and a null store passed to settings_setStore leaves a store that
 * finds nothing.
 */
#include "base/SettingsStore.h"

#include <gtest/gtest.h>

namespace {

TEST(MemorySettingsStore, KeyPathsAndValueNamesFoldLikeTheRegistry) {
  MemorySettingsStore store;
  ASSERT_TRUE(
      store.writeValue(SettingsHive::CurrentUser, "Software\\Vallor", "DefaultLanguage", "FR-CH"));
  struct Case {
    SettingsHive hive;
    std::string key, value;
    bool found;
  };
  // The first three rows find the value: exact case, other case, and extra leading, doubled and
  // trailing backslashes. Another hive, a longer last part, a parent key or another value name
  // each find nothing.
  const Case cases[] = {
      {SettingsHive::CurrentUser, "Software\\Vallor", "DefaultLanguage", true},
      {SettingsHive::CurrentUser, "SOFTWARE\\VALLOR", "defaultlanguage", true},
      {SettingsHive::CurrentUser, "\\Software\\\\Vallor\\", "DEFAULTLANGUAGE", true},
      {SettingsHive::LocalMachine, "Software\\Vallor", "DefaultLanguage", false},
      {SettingsHive::CurrentUser, "Software\\Vallorx", "DefaultLanguage", false},
      {SettingsHive::CurrentUser, "Software", "DefaultLanguage", false},
      {SettingsHive::CurrentUser, "Software\\Vallor", "Other", false},
  };
  for (const Case& c : cases) {
    const auto value = store.readValue(c.hive, c.key, c.value);
    EXPECT_EQ(value.has_value(), c.found) << c.key << " " << c.value;
    if (value) {
      EXPECT_EQ(*value, "FR-CH");
    }
    // valueExists must agree with readValue in every row.
    EXPECT_EQ(store.valueExists(c.hive, c.key, c.value), c.found);
  }
}

TEST(MemorySettingsStore, KeyExistsForWrittenKeysAndTheirParents) {
  MemorySettingsStore store;
  store.writeValue(SettingsHive::CurrentUser, "Software\\Vallor\\LegExport", "x", "");
  // This key's last part only starts with Vallor, and it must not make Software\\Vall exist.
  store.writeValue(SettingsHive::CurrentUser, "Software\\Vallor x", "y", "");
  struct Case {
    std::string key;
    bool exists;
  };
  const Case cases[] = {
      {"software\\vallor\\legexport", true},
      {"Software\\Vallor", true},
      {"Software", true},
      {"Software\\Vall", false},
      {"Software\\Vallor\\LegExport\\Sub", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(store.keyExists(SettingsHive::CurrentUser, c.key), c.exists) << c.key;
  EXPECT_FALSE(store.keyExists(SettingsHive::LocalMachine, "Software"));
}

TEST(SettingsStore, ProcessStoreCanBeReplaced) {
  settings_setStore(nullptr);
  // Even with a null store, settings_store returns a store that can be asked and finds nothing.
  EXPECT_FALSE(settings_store().valueExists(SettingsHive::CurrentUser, "a", "b"));
  auto mine = std::make_shared<MemorySettingsStore>();
  mine->writeValue(SettingsHive::CurrentUser, "a", "b", "1");
  settings_setStore(mine);
  // Reads go to the replacing store, and names match in any case.
  EXPECT_EQ(settings_store().readValue(SettingsHive::CurrentUser, "A", "B"), "1");
  settings_setStore(nullptr);
  EXPECT_FALSE(settings_store().valueExists(SettingsHive::CurrentUser, "a", "b"));
}

}  // namespace
