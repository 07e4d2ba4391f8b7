/*
 * Keeps test settings in a two-level map, from a folded key path under a hive prefix to
 * lower-cased value names to text, and holds the process-wide store behind settings_store. Every
 * key path and value name is folded before use, so spellings that fold alike reach the same entry.
 */
#include "base/SettingsStore.h"

#include <utility>

#include "base/Strings.h"

namespace {

/// Key path with "\" runs folded and outer "\" removed, letters A-Z lower-cased.
std::string foldKeyPath(const std::string& keyPath) {
  // Backslashes only set a pending separator, written before the next ordinary character and only
  // once something was written, so "\Software\\X\" folds to "software\x": leading ones, runs and a
  // trailing one vanish.
  std::string out;
  bool pendingSeparator = false;
  for (char c : keyPath) {
    if (c == '\\') {
      pendingSeparator = !out.empty();
      continue;
    }
    if (pendingSeparator) out += '\\';
    pendingSeparator = false;
    out += strings_lowerAsciiChar(c);
  }
  return out;
}

std::shared_ptr<ISettingsStore>& storeSlot() {
  static std::shared_ptr<ISettingsStore> store = std::make_shared<MemorySettingsStore>();
  return store;
}

}  // namespace

std::string MemorySettingsStore::keyOf(SettingsHive hive, const std::string& keyPath) {
  return (hive == SettingsHive::CurrentUser ? "hkcu:" : "hklm:") + foldKeyPath(keyPath);
}

bool MemorySettingsStore::keyExists(SettingsHive hive, const std::string& keyPath) {
  const std::string key = keyOf(hive, keyPath);
  if (keys_.count(key) != 0) return true;
  // A key also exists when a key below it was written, as in the registry.
  const std::string prefix = key.back() == ':' ? key : key + "\\";
  // The map is sorted, so every key starting with the prefix lies from its lower bound on, and
  // checking that first one is enough.
  const auto it = keys_.lower_bound(prefix);
  return it != keys_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

std::optional<std::string> MemorySettingsStore::readValue(SettingsHive hive,
                                                          const std::string& keyPath,
                                                          const std::string& valueName) {
  const auto key = keys_.find(keyOf(hive, keyPath));
  if (key == keys_.end()) return std::nullopt;
  const auto value = key->second.find(strings_lowerAscii(valueName));
  if (value == key->second.end()) return std::nullopt;
  return value->second;
}

bool MemorySettingsStore::writeValue(SettingsHive hive, const std::string& keyPath,
                                     const std::string& valueName, const std::string& value) {
  keys_[keyOf(hive, keyPath)][strings_lowerAscii(valueName)] = value;
  return true;
}

ISettingsStore& settings_store() {
  return *storeSlot();
}

void settings_setStore(std::shared_ptr<ISettingsStore> store) {
  storeSlot() = store ? std::move(store) : std::make_shared<MemorySettingsStore>();
}
