/*
 * Reads and writes string settings, addressed by hive, key path and value name, through QSettings.
 * On Windows builds each call opens the registry key in native format. Elsewhere, and always with
 * the explicit-path constructor, each call opens the hive's INI file. It then maps the key path to
 * a group with iniGroup and the value name with iniValueName, and reads or writes one key. No
 * QSettings object outlives a call, so writes are synced before they return.
 */
#include "qtsettings/QtSettingsStore.h"

#include <memory>
#include <utility>

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include "base/Strings.h"

namespace {

#ifdef _WIN32
// Only Windows builds use the registry. The default constructor takes the choice from here, while
// the explicit-path constructor always turns the registry off.
constexpr bool kUseRegistry = true;
#else
constexpr bool kUseRegistry = false;
#endif

/// One part of a key path or a value name as an INI key part: lower-cased A-Z, and "%"
/// and "/" written as "%25" and "%2F" so that a name never opens a group of its own.
QString iniPart(const std::string& part) {
  std::string out;
  // Lower-casing happens before escaping, so the escapes keep their upper-case hex: "A/B" becomes
  // "a%2Fb" and "50%" becomes "50%25".
  for (char c : strings_lowerAscii(part)) {
    if (c == '%') {
      out += "%25";
    } else if (c == '/') {
      out += "%2F";
    } else {
      out += c;
    }
  }
  return QString::fromStdString(out);
}

/// "\Software\\Vallor\" -> "software/vallor"; "" for the root.
QString iniGroup(const std::string& keyPath) {
  QStringList parts;
  std::string part;
  // The appended separator flushes the last part. Empty parts from repeated, leading or trailing
  // separators are dropped, so "\A\\b\" and "A\b" both give "a/b".
  for (char c : keyPath + "\\") {
    if (c != '\\') {
      part += c;
    } else if (!part.empty()) {
      parts << iniPart(part);
      part.clear();
    }
  }
  return parts.join('/');
}

/// The registry's unnamed default value gets a name an INI key can carry.
QString iniValueName(const std::string& valueName) {
  // iniPart always writes "%" as "%25", so no name it makes can start with "%40". The default
  // value's key therefore never collides with a named value.
  return valueName.empty() ? QStringLiteral("%40default") : iniPart(valueName);
}

QString withGroup(const QString& group, const QString& name) {
  // At the root the name stands alone, without a leading "/".
  return group.isEmpty() ? name : group + '/' + name;
}

std::string defaultCurrentUserIni() {
  const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  // The file lies under the platform's generic config folder, which may not exist yet; writeValue
  // creates it on the first write.
  return (config + QStringLiteral("/LegExport/registry.ini")).toStdString();
}

#ifdef _WIN32
std::unique_ptr<QSettings> openRegistry(SettingsHive hive, const std::string& keyPath) {
  const QString root = hive == SettingsHive::CurrentUser ? QStringLiteral("HKEY_CURRENT_USER")
                                                         : QStringLiteral("HKEY_LOCAL_MACHINE");
  QString path = QString::fromStdString(keyPath);
  // Registry key paths need backslashes, so a key path written with "/" addresses the same key.
  path.replace('/', '\\');
  return std::make_unique<QSettings>(root + '\\' + path, QSettings::NativeFormat);
}
#endif

}  // namespace

QtSettingsStore::QtSettingsStore()
    : useRegistry_(kUseRegistry),
      currentUserIni_(kUseRegistry ? std::string() : defaultCurrentUserIni()),
      localMachineIni_(kUseRegistry ? std::string() : "/etc/legexport/registry.ini") {}

QtSettingsStore::QtSettingsStore(std::string currentUserIniPath, std::string localMachineIniPath)
    : useRegistry_(false),
      currentUserIni_(std::move(currentUserIniPath)),
      localMachineIni_(std::move(localMachineIniPath)) {}

std::string QtSettingsStore::iniPath(SettingsHive hive) const {
  return hive == SettingsHive::CurrentUser ? currentUserIni_ : localMachineIni_;
}

bool QtSettingsStore::keyExists(SettingsHive hive, const std::string& keyPath) {
#ifdef _WIN32
  if (useRegistry_) {
    auto settings = openRegistry(hive, keyPath);
    // A key counts as existing only when it holds a value or a subkey; an empty key reads as
    // absent.
    return settings->status() == QSettings::NoError &&
           (!settings->childKeys().isEmpty() || !settings->childGroups().isEmpty());
  }
#endif
  const std::string path = iniPath(hive);
  // A missing file, or a hive with no file set, means there is no key rather than an error. A read
  // never creates the file.
  if (path.empty() || !QFileInfo::exists(QString::fromStdString(path))) return false;
  QSettings settings(QString::fromStdString(path), QSettings::IniFormat);
  if (settings.status() != QSettings::NoError) return false;
  const QString group = iniGroup(keyPath);
  // For the root, the key exists as soon as the file holds any key, in any group.
  if (group.isEmpty()) return !settings.allKeys().isEmpty();
  settings.beginGroup(group);
  return !settings.childKeys().isEmpty() || !settings.childGroups().isEmpty();
}

std::optional<std::string> QtSettingsStore::readValue(SettingsHive hive, const std::string& keyPath,
                                                      const std::string& valueName) {
#ifdef _WIN32
  if (useRegistry_) {
    auto settings = openRegistry(hive, keyPath);
    const QString name =
        valueName.empty() ? QStringLiteral(".") : QString::fromStdString(valueName);
    if (!settings->contains(name)) return std::nullopt;
    return settings->value(name).toString().toStdString();
  }
#endif
  const std::string path = iniPath(hive);
  if (path.empty() || !QFileInfo::exists(QString::fromStdString(path))) return std::nullopt;
  QSettings settings(QString::fromStdString(path), QSettings::IniFormat);
  if (settings.status() != QSettings::NoError) return std::nullopt;
  // This uses the same group and key mapping as writeValue, so a name written in any case reads
  // back in any case: "Path" and "PATH" both become "path".
  const QString key = withGroup(iniGroup(keyPath), iniValueName(valueName));
  if (!settings.contains(key)) return std::nullopt;
  return settings.value(key).toString().toStdString();
}

bool QtSettingsStore::writeValue(SettingsHive hive, const std::string& keyPath,
                                 const std::string& valueName, const std::string& value) {
#ifdef _WIN32
  if (useRegistry_) {
    auto settings = openRegistry(hive, keyPath);
    settings->setValue(valueName.empty() ? QStringLiteral(".") : QString::fromStdString(valueName),
                       QString::fromStdString(value));
    settings->sync();
    return settings->status() == QSettings::NoError;
  }
#endif
  // The machine hive is installed by an administrator and only read by the programs.
  if (hive != SettingsHive::CurrentUser || currentUserIni_.empty()) return false;
  const QString file = QString::fromStdString(currentUserIni_);
  // Creates the config folder on the first write, so QSettings has a folder to create the file in.
  if (!QDir().mkpath(QFileInfo(file).absolutePath())) return false;
  QSettings settings(file, QSettings::IniFormat);
  settings.setValue(withGroup(iniGroup(keyPath), iniValueName(valueName)),
                    QString::fromStdString(value));
  // sync writes the file now, so status reports a failed write before the call returns.
  settings.sync();
  return settings.status() == QSettings::NoError;
}
