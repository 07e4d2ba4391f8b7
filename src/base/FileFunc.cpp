#include "base/FileFunc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>
#endif

#include "base/DateTime.h"
#include "base/Format.h"
#include "base/Strings.h"
#include "base/Utf8.h"
#include "base/WindowsFunc.h"

namespace fs = std::filesystem;

namespace {

// Plain constants: other units may call these helpers while statics are being set up.
constexpr char kSepText[] = {kPathSeparator, '\0'};
constexpr char kDoubleSep[] = {kPathSeparator, kPathSeparator, '\0'};
constexpr char kParentStep[] = {kPathSeparator, '.', '.', kPathSeparator, '\0'};
constexpr std::size_t kParentStepLength = 4;

std::optional<std::string>& tempFolderSlot() {
  static std::optional<std::string> folder;
  return folder;
}

/// The private temporary folders this process made; removed with their content when the
/// process ends, so that no run leaves a folder behind.
std::vector<std::string>& madeTempFolders() {
  static std::vector<std::string> folders;
  return folders;
}

void removeMadeTempFolders() {
  for (const std::string& folder : madeTempFolders()) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  madeTempFolders().clear();
}

void rememberMadeTempFolder(const std::string& folder) {
  if (madeTempFolders().empty()) {
    static const bool registered = std::atexit(removeMadeTempFolders) == 0;
    (void)registered;
  }
  madeTempFolders().push_back(folder);
}

/// A number from 10000 to 99999; the generator is seeded once per process.
int randomFiveDigits() {
  static std::mt19937 generator{std::random_device{}()};
  return std::uniform_int_distribution<int>(10000, 99999)(generator);
}

int currentProcessId() {
#ifdef _WIN32
  return static_cast<int>(GetCurrentProcessId());
#else
  return static_cast<int>(getpid());
#endif
}

std::string timeStamp() {
  return dateTime_format(windowsFunc_now(), "yyyymmddhhnnsszzz");
}

/// Folds doubled separators twice over: a run of up to four becomes one.
std::string foldSeparators(const std::string& path) {
  return strings_replaceText(strings_replaceText(path, kDoubleSep, kSepText, true), kDoubleSep,
                             kSepText, true);
}

/// Length of the root of an absolute path ("/" or, on Windows, "X:\"), 0 for none. The
/// root survives a "..": above it there is nothing to go up to.
std::size_t rootLength(const std::string& path, std::size_t stepPos) {
  if (stepPos == 0) return 1;
#ifdef _WIN32
  if (stepPos == 2 && path[1] == ':') return 3;
#else
  (void)path;
#endif
  return 0;
}

void resolveParentSteps(std::string& path) {
  for (std::size_t step = path.find(kParentStep); step != std::string::npos;
       step = path.find(kParentStep)) {
    const std::size_t before = step == 0 ? std::string::npos : path.rfind(kPathSeparator, step - 1);
    const std::string rest = path.substr(step + kParentStepLength);
    if (before != std::string::npos) {
      path = path.substr(0, before + 1) + rest;
    } else {
      path = path.substr(0, rootLength(path, step)) + rest;
    }
  }
}

std::string fileNamePart(const std::string& path) {
  const std::size_t sep = path.find_last_of(kPathSeparator);
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

/// The path itself or its nearest existing ancestor.
fs::path nearestExisting(fs::path path) {
  std::error_code error;
  while (!path.empty() && !fs::exists(path, error)) {
    const fs::path parent = path.parent_path();
    if (parent == path) break;
    path = parent;
  }
  return path;
}

#ifndef _WIN32
bool isNetworkOrUserSpaceFileSystem(long type) {
  static constexpr unsigned long kRemoteTypes[] = {
      0x6969,      // NFS
      0x517B,      // SMB
      0xFF534D42,  // CIFS
      0xFE534D42,  // SMB2
      0x65735546,  // FUSE
      0x01021997,  // 9P
      0x00C36400,  // Ceph
      0x5346414F,  // AFS
      0x6B414653,  // kAFS
      0x73757245,  // Coda
      0x564C,      // NCP
      0x0BD00BD0,  // Lustre
      0x47504653,  // GPFS
  };
  const auto value = static_cast<unsigned long>(type) & 0xFFFFFFFFul;
  for (unsigned long remote : kRemoteTypes) {
    if (value == remote) return true;
  }
  return false;
}
#endif

std::string decodeUtf16(const std::string& bytes, std::size_t start, bool bigEndian) {
  std::string out;
  auto unitAt = [&](std::size_t i) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return static_cast<char32_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
  };
  for (std::size_t i = start; i + 1 < bytes.size(); i += 2) {
    char32_t unit = unitAt(i);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
      const char32_t low = unitAt(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    utf8_append(out, unit);  // a lone surrogate becomes U+FFFD
  }
  return out;
}

std::string decodeText(const std::string& bytes) {
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) return bytes.substr(3);
  if (bytes.rfind("\xFF\xFE", 0) == 0) return decodeUtf16(bytes, 2, false);
  if (bytes.rfind("\xFE\xFF", 0) == 0) return decodeUtf16(bytes, 2, true);
  return utf8_isValid(bytes) ? bytes : utf8_fromWindows1252(bytes);
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

}  // namespace

void fileFunc_normalizePath(std::string& path) {
  if (path.empty()) return;
#ifdef _WIN32
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
#endif
  if (path.rfind(kDoubleSep, 0) == 0) {
    path = std::string(kDoubleSep) + foldSeparators(path.substr(2));
  } else {
    path = foldSeparators(path);
  }
  resolveParentSteps(path);
}

void fileFunc_normalizeFolder(std::string& path) {
  fileFunc_normalizePath(path);
  // A lone root separator stays: without it the folder would be the working directory.
  if (path.size() > 1 && path.back() == kPathSeparator) path.pop_back();
}

std::string fileFunc_getExtension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string fileFunc_removeExtension(const std::string& name, const std::string& ending) {
  const std::size_t dot = name.rfind('.');
  return (dot == std::string::npos ? name : name.substr(0, dot)) + ending;
}

std::string fileFunc_getFolder(const std::string& path) {
  const std::size_t sep = path.find_last_of(kPathSeparator);
  if (sep == std::string::npos) return "";
  return sep == 0 ? std::string(kSepText) : path.substr(0, sep);
}

std::string fileFunc_getSystemTempFolder() {
#ifdef _WIN32
  for (const char* name : {"TEMP", "TMP"}) {
    std::string value = windowsFunc_getEnvVar(name);
    if (!value.empty()) {
      fileFunc_normalizeFolder(value);
      return value;
    }
  }
  return "C:\\Windows\\Temp";
#else
  std::string value = windowsFunc_getEnvVar("TMPDIR");
  if (value.empty()) return "/tmp";
  fileFunc_normalizeFolder(value);
  return value;
#endif
}

std::string fileFunc_getTempFolder() {
  std::optional<std::string>& slot = tempFolderSlot();
  if (!slot) {
    std::string folder = fileFunc_getSystemTempFolder() + kSepText + windowsFunc_getAppName() +
                         "_" + timeStamp() + "_" + std::to_string(randomFiveDigits());
    fileFunc_normalizeFolder(folder);
    // Only the private folder itself is made: a system temporary folder that does not
    // exist stays so, and the caller then writes elsewhere or fails.
    std::error_code error;
    if (fs::create_directory(folder, error) && !error) rememberMadeTempFolder(folder);
    slot = folder;
  }
  return *slot;
}

bool fileFunc_isLocalFileSystem(const std::string& path) {
  if (path.empty()) return false;
  std::error_code error;
  const fs::path existing = nearestExisting(fs::absolute(path, error));
  if (error || existing.empty()) return false;
#ifdef _WIN32
  const std::string root = existing.root_path().string();
  return GetDriveTypeA(root.c_str()) == DRIVE_FIXED;
#else
  struct statfs info {};
  if (statfs(existing.c_str(), &info) != 0) return false;
  return !isNetworkOrUserSpaceFileSystem(static_cast<long>(info.f_type));
#endif
}

std::string fileFunc_getLocalTempFile(const std::string& target) {
  if (fs::path(target).is_absolute() && fileFunc_isLocalFileSystem(target)) return target;
  const std::string folder = fileFunc_getTempFolder();
  // Without a temporary folder the target is built in place, as on a local disk.
  if (!fileFunc_directoryExists(folder)) return target;
  // The extension of the file name only: a dot in a folder name must not turn the
  // temporary name into a path below a folder that does not exist.
  return folder + kSepText + timeStamp() + "_" + std::to_string(randomFiveDigits()) +
         fileFunc_getExtension(fileNamePart(target));
}

bool fileFunc_hasWriteAccess(const std::string& folder) {
  try {
    if (!fileFunc_directoryExists(folder)) return false;
    // A name of its own, created only when nothing has it: a file the user keeps there
    // under the probe's name is never truncated or deleted.
    for (int attempt = 0; attempt < 8; ++attempt) {
      const fs::path probe =
          fs::path(folder) / ("writeaccesstest." + std::to_string(currentProcessId()) + "." +
                              std::to_string(randomFiveDigits()) + ".wat");
      std::FILE* file = std::fopen(probe.string().c_str(), "wbx");
      if (file == nullptr) {
        if (errno == EEXIST) continue;
        return false;
      }
      const bool closed = std::fclose(file) == 0;
      std::error_code error;
      const bool removed = fs::remove(probe, error) && !error;
      return closed && removed;
    }
    return false;
  } catch (...) {
    return false;
  }
}

bool fileFunc_fileExists(const std::string& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

bool fileFunc_directoryExists(const std::string& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

std::vector<std::string> fileFunc_readTextLines(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file || fileFunc_directoryExists(path)) {
    throw std::runtime_error(strings_format("Cannot read file \"%s\"", path));
  }
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) throw std::runtime_error(strings_format("Cannot read file \"%s\"", path));
  return splitLines(decodeText(bytes));
}

void fileFunc_reset() {
  tempFolderSlot().reset();
}
