#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

/// The two registry hives the program reads.
enum class SettingsHive { CurrentUser, LocalMachine };

/// Hierarchical settings addressed like the Windows registry: hive, key path with "\"
/// between its parts, value name. Key paths and value names compare ignoring case.
class ISettingsStore {
 public:
  virtual ~ISettingsStore() = default;
  virtual bool keyExists(SettingsHive hive, const std::string& keyPath) = 0;
  /// The value as text; nothing when the key or the value is missing.
  virtual std::optional<std::string> readValue(SettingsHive hive, const std::string& keyPath,
                                               const std::string& valueName) = 0;
  /// Writes the value, creating the key. False when the store cannot be written.
  virtual bool writeValue(SettingsHive hive, const std::string& keyPath,
                          const std::string& valueName, const std::string& value) = 0;
  bool valueExists(SettingsHive hive, const std::string& keyPath, const std::string& valueName) {
    return readValue(hive, keyPath, valueName).has_value();
  }
};

/// An in-memory store for tests. Key paths fold "\" runs and ignore outer "\"
/// ("\Software\X\" is "Software\X"); a key exists once it or a key below it was written.
class MemorySettingsStore : public ISettingsStore {
 public:
  bool keyExists(SettingsHive hive, const std::string& keyPath) override;
  std::optional<std::string> readValue(SettingsHive hive, const std::string& keyPath,
                                       const std::string& valueName) override;
  bool writeValue(SettingsHive hive, const std::string& keyPath, const std::string& valueName,
                  const std::string& value) override;

 private:
  static std::string keyOf(SettingsHive hive, const std::string& keyPath);
  std::map<std::string, std::map<std::string, std::string>> keys_;  // folded key -> values
};

/// The process-wide store; an empty in-memory store until a front end installs its own.
ISettingsStore& settings_store();
/// Installs the process-wide store; an empty pointer installs a new empty in-memory store.
void settings_setStore(std::shared_ptr<ISettingsStore> store);
