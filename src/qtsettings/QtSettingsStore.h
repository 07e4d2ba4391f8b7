#pragma once

#include <optional>
#include <string>

#include "base/SettingsStore.h"

/// The settings store of the programs. On Windows it is the registry of the current user
/// and of the machine. Elsewhere each hive is one INI file: the current user's is
/// "<config folder>/LegExport/registry.ini" (XDG config home), the machine's is
/// "/etc/legexport/registry.ini" and is only read. Key paths ("\" between parts) become
/// INI groups; key paths and value names are stored with A-Z lower-cased, so they compare
/// ignoring case as in the registry.
class QtSettingsStore : public ISettingsStore {
 public:
  QtSettingsStore();
  /// INI files given explicitly (tests); an empty machine path means "no machine hive".
  explicit QtSettingsStore(std::string currentUserIniPath,
                           std::string localMachineIniPath = std::string());

  bool keyExists(SettingsHive hive, const std::string& keyPath) override;
  std::optional<std::string> readValue(SettingsHive hive, const std::string& keyPath,
                                       const std::string& valueName) override;
  /// False for the machine hive outside Windows and when the file cannot be written.
  bool writeValue(SettingsHive hive, const std::string& keyPath, const std::string& valueName,
                  const std::string& value) override;

  /// The INI file of a hive ("" on Windows, where the registry is used).
  std::string iniPath(SettingsHive hive) const;

 private:
  bool useRegistry_;
  std::string currentUserIni_;
  std::string localMachineIni_;
};
