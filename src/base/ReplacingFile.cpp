#include "base/ReplacingFile.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>

#include <cstdlib>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSuffix = ".tmp";
constexpr std::size_t kBufferSize = 1 << 16;
constexpr int kMaxLinks = 40;

[[noreturn]] void throwError(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

int currentProcessId() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

/// The computer's name as it goes into temporary names: letters, digits, "." and "-".
std::string hostName() {
  char name[256] = {};
#ifdef _WIN32
  const char* computer = std::getenv("COMPUTERNAME");
  std::snprintf(name, sizeof name, "%s", computer != nullptr ? computer : "");
#else
  if (gethostname(name, sizeof name - 1) != 0) return "host";
#endif
  std::string cleaned;
  for (const char* c = name; *c != '\0'; ++c) {
    const bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                       (*c >= '0' && *c <= '9') || *c == '.' || *c == '-';
    cleaned += plain ? *c : '_';
  }
  return cleaned.empty() ? "host" : cleaned.substr(0, 64);
}

std::string randomHex() {
  // The report is written beside the run: each thread draws from its own generator.
  thread_local std::mt19937 generator{std::random_device{}()};
  char text[9];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(generator()));
  return text;
}

/// A new temporary name in the folder: ".legexport-<host>-<pid>-<8 hex digits>.tmp".
std::string newTemporaryName(const std::string& folder) {
  return (fs::path(folder) /
          (std::string(replacingFile_temporaryPrefix) + hostName() + "-" +
           std::to_string(currentProcessId()) + "-" + randomHex() + std::string(kSuffix)))
      .string();
}

/// The parts of a temporary name ".legexport-<host>-<pid>-<hex>.tmp"; false for others.
bool parseTemporaryName(const std::string& name, std::string& host, int& processId) {
  const std::string_view prefix = replacingFile_temporaryPrefix;
  if (name.size() <= prefix.size() + kSuffix.size() || name.rfind(prefix, 0) != 0 ||
      name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
    return false;
  }
  const std::string middle =
      name.substr(prefix.size(), name.size() - prefix.size() - kSuffix.size());
  const std::size_t hexDash = middle.rfind('-');
  if (hexDash == std::string::npos || middle.size() - hexDash - 1 != 8) return false;
  const std::size_t pidDash = middle.rfind('-', hexDash - 1);
  if (pidDash == std::string::npos || pidDash == 0 || hexDash - pidDash < 2) return false;
  const std::string digits = middle.substr(pidDash + 1, hexDash - pidDash - 1);
  if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  host = middle.substr(0, pidDash);
  processId = std::stoi(digits);
  return processId > 0;
}

bool processIsRunning(int processId) {
#ifdef _WIN32
  (void)processId;
  return true;  // no cheap test: never take another process's file
#else
  return kill(static_cast<pid_t>(processId), 0) == 0 || errno == EPERM;
#endif
}

// ---- Removal of named temporary files when SIGINT or SIGTERM end the process ----

#ifndef _WIN32
constexpr int kSignalSlots = 8;
constexpr std::size_t kSlotPathSize = 4096;
constexpr int kCleanedSignals[] = {SIGINT, SIGTERM};
/// What SQLite adds beside a database file while it writes.
constexpr const char* kCompanionSuffixes[] = {"-journal", "-wal", "-shm"};
constexpr std::size_t kLongestSuffix = 8;

/// A slot holds a temporary file, or a private folder with the file a writer makes in
/// it. The paths are written before the slot is armed and read by the handler only.
struct SignalCleanup {
  char paths[kSignalSlots][kSlotPathSize];
  char folders[kSignalSlots][kSlotPathSize];
  std::atomic<int> armed[kSignalSlots];
  struct sigaction previous[2];
  bool installed[2];
  int armedCount;
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

SignalCleanup gCleanup{};
/// Slots are armed and disarmed from any thread (the report is written beside the run).
std::mutex gCleanupMutex;

/// unlink() of path + suffix, with the name built on the stack: nothing here may allocate.
void unlinkWithSuffix(const char* path, const char* suffix) {
  char name[kSlotPathSize + kLongestSuffix + 1];
  const std::size_t length = std::strlen(path);
  const std::size_t suffixLength = std::strlen(suffix);
  if (length + suffixLength >= sizeof name) return;
  std::memcpy(name, path, length);
  std::memcpy(name + length, suffix, suffixLength + 1);
  unlink(name);
}

extern "C" void removeTemporariesAndEnd(int signal) {
  for (int i = 0; i < kSignalSlots; ++i) {
    if (gCleanup.armed[i].load() == 0) continue;
    unlink(gCleanup.paths[i]);
    if (gCleanup.folders[i][0] == '\0') continue;
    for (const char* suffix : kCompanionSuffixes) unlinkWithSuffix(gCleanup.paths[i], suffix);
    rmdir(gCleanup.folders[i]);
  }
  // The signal then takes its former course (mostly: the process ends).
  for (int i = 0; i < 2; ++i) {
    if (kCleanedSignals[i] == signal && gCleanup.installed[i]) {
      sigaction(signal, &gCleanup.previous[i], nullptr);
    }
  }
  raise(signal);
}

void installSignalCleanup() {
  for (int i = 0; i < 2; ++i) {
    struct sigaction current {};
    sigaction(kCleanedSignals[i], nullptr, &current);
    // A process that ignores the signal goes on running: nothing to clean then.
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = removeTemporariesAndEnd;
    sigemptyset(&action.sa_mask);
    for (const int other : kCleanedSignals) sigaddset(&action.sa_mask, other);
    gCleanup.installed[i] = sigaction(kCleanedSignals[i], &action, &gCleanup.previous[i]) == 0;
  }
}

void removeSignalCleanup() {
  for (int i = 0; i < 2; ++i) {
    if (gCleanup.installed[i]) sigaction(kCleanedSignals[i], &gCleanup.previous[i], nullptr);
    gCleanup.installed[i] = false;
  }
}

/// Registers a temporary file (and the private folder that holds it, "" for none) for
/// removal on SIGINT and SIGTERM; -1 when no slot is free or a name is too long (the
/// file then stays behind for a later run to clean).
int armSignalCleanup(const std::string& path, const std::string& folder = std::string()) {
  if (path.size() >= kSlotPathSize || folder.size() >= kSlotPathSize) return -1;
  const std::lock_guard<std::mutex> lock(gCleanupMutex);
  for (int i = 0; i < kSignalSlots; ++i) {
    if (gCleanup.armed[i].load() != 0) continue;
    std::memcpy(gCleanup.paths[i], path.c_str(), path.size() + 1);
    std::memcpy(gCleanup.folders[i], folder.c_str(), folder.size() + 1);
    gCleanup.armed[i].store(1);
    if (gCleanup.armedCount++ == 0) installSignalCleanup();
    return i;
  }
  return -1;
}

void disarmSignalCleanup(int slot) {
  if (slot < 0) return;
  const std::lock_guard<std::mutex> lock(gCleanupMutex);
  gCleanup.armed[slot].store(0);
  if (--gCleanup.armedCount == 0) removeSignalCleanup();
}

/// The descriptor a name like /dev/fd/1 or /proc/self/fd/1 stands for; -1 for others.
int descriptorNamed(const std::string& path) {
  for (const std::string& prefix : {std::string("/dev/fd/"), std::string("/proc/self/fd/"),
                                    "/proc/" + std::to_string(currentProcessId()) + "/fd/"}) {
    if (path.rfind(prefix, 0) != 0 || path.size() == prefix.size() ||
        path.size() - prefix.size() > 6) {
      continue;
    }
    const std::string digits = path.substr(prefix.size());
    if (digits.find_first_not_of("0123456789") == std::string::npos) return std::stoi(digits);
  }
  return -1;
}

bool canLinkUnnamedFiles() {
#ifdef O_TMPFILE
  return access("/proc/self/fd", X_OK) == 0;
#else
  return false;
#endif
}
#else
int armSignalCleanup(const std::string&, const std::string& = std::string()) {
  return -1;
}
void disarmSignalCleanup(int) {}
#endif

int writeSome(int descriptor, const char* data, std::size_t size) {
#ifdef _WIN32
  return _write(descriptor, data, static_cast<unsigned>(size));
#else
  return static_cast<int>(::write(descriptor, data, size));
#endif
}

int closeFile(int descriptor) {
#ifdef _WIN32
  return _close(descriptor);
#else
  return ::close(descriptor);
#endif
}

int openNew(const std::string& path) {
#ifdef _WIN32
  return _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
}

/// Creates a folder only its owner may enter; false with errno when the name exists (also
/// as a link) or the folder cannot be made.
bool makePrivateFolder(const std::string& path) {
#ifdef _WIN32
  std::error_code error;
  if (fs::create_directory(path, error)) return true;
  errno = error ? error.value() : EEXIST;
  return false;
#else
  return ::mkdir(path.c_str(), 0700) == 0;
#endif
}

/// Where a replacing writer puts its content: a file to replace (in `folder`), or a
/// descriptor to write through.
struct ResolvedTarget {
  std::string finalPath;
  std::string folder;
  int throughDescriptor = -1;
};

/// The link `link` leads to, as a path (relative links from the link's folder).
std::string linkTarget(const std::string& link) {
  const fs::path target = fs::read_symlink(link);
  return target.is_absolute() ? target.string() : (fs::path(link).parent_path() / target).string();
}

/// Follows the target's links one by one, so that a name for a descriptor of the process
/// is seen before the kernel turns it into the name of the file behind it. Throws
/// std::system_error for targets that cannot be written.
ResolvedTarget resolveTarget(const std::string& target) {
  if (target.empty()) throwError(ENOENT, "no file name");
  ResolvedTarget resolved;
  std::string path = target;
#ifndef _WIN32
  for (int hop = 0;; ++hop) {
    if (hop == kMaxLinks) throwError(ELOOP, target);
    const int named = descriptorNamed(path);
    if (named >= 0) {
      resolved.throughDescriptor = fcntl(named, F_DUPFD_CLOEXEC, 0);
      if (resolved.throughDescriptor < 0) throwError(errno, target);
      return resolved;
    }
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
      if (errno != ENOENT) throwError(errno, target);
      break;  // a new file, or the end of a link to one
    }
    if (S_ISLNK(status.st_mode)) {
      path = linkTarget(path);
      continue;
    }
    if (S_ISDIR(status.st_mode)) throwError(EISDIR, target);
    if (!S_ISREG(status.st_mode)) {
      resolved.throughDescriptor = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (resolved.throughDescriptor < 0) throwError(errno, target);
      return resolved;
    }
    break;
  }
#else
  std::error_code ignored;
  if (fs::is_directory(path, ignored)) throwError(EISDIR, target);
#endif
  resolved.finalPath = path;
  const fs::path folder = fs::path(path).parent_path();
  resolved.folder = folder.empty() ? std::string(".") : folder.string();
  return resolved;
}

/// Writes all bytes to a descriptor; throws std::system_error naming `what`.
void writeAll(int descriptor, const char* data, std::size_t size, const std::string& what) {
  std::size_t done = 0;
  while (done < size) {
    const int written = writeSome(descriptor, data + done, size - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) throwError(written < 0 ? errno : EIO, what);
    done += static_cast<std::size_t>(written);
  }
}

/// Removes a private folder of TReplacingFileByName with the files in it (nothing below
/// further folders is touched: the folder holds none). True when the folder went.
bool removePrivateFolder(const fs::path& folder) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    if (!it->is_directory(ignored) || it->is_symlink(ignored)) fs::remove(it->path(), ignored);
  }
  return fs::remove(folder, error) && !error;
}

}  // namespace

TReplacingFile::TReplacingFile(const std::string& target, TMode mode) {
  ResolvedTarget resolved = resolveTarget(target);
  if (resolved.throughDescriptor >= 0) {
    descriptor_ = resolved.throughDescriptor;
    kind_ = TKind::Through;
    return;
  }
  finalPath_ = std::move(resolved.finalPath);
  folder_ = std::move(resolved.folder);
  replacingFile_removeStaleTemporaries(folder_);
  openTemporary(folder_, mode);
}

TReplacingFile::~TReplacingFile() {
  if (!committed_) discard();
}

void TReplacingFile::openTemporary(const std::string& folder, TMode mode) {
#if !defined(_WIN32) && defined(O_TMPFILE)
  if (mode == TMode::Automatic && canLinkUnnamedFiles()) {
    descriptor_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (descriptor_ >= 0) return;
  }
#else
  (void)mode;
#endif
  for (int attempt = 0; descriptor_ < 0; ++attempt) {
    const std::string name = newTemporaryName(folder);
    descriptor_ = openNew(name);
    if (descriptor_ >= 0) {
      temporaryName_ = name;
      signalSlot_ = armSignalCleanup(name);
    } else if (errno != EEXIST || attempt == 8) {
      throwError(errno, finalPath_);
    }
  }
}

void TReplacingFile::write(std::string_view bytes) {
  buffer_.append(bytes);
  if (buffer_.size() >= kBufferSize) flush();
}

void TReplacingFile::flush() {
  writeAll(descriptor_, buffer_.data(), buffer_.size(), finalPath_);
  buffer_.clear();
}

void TReplacingFile::closeDescriptor() {
  const int descriptor = descriptor_;
  descriptor_ = -1;
  // A file system that writes late (NFS) reports its errors here.
  if (closeFile(descriptor) != 0) throwError(errno, finalPath_);
}

/// Gives the unnamed file the name it replaces the target from.
void TReplacingFile::nameTemporary() {
#if !defined(_WIN32) && defined(O_TMPFILE)
  if (!temporaryName_.empty()) return;
  const std::string self = "/proc/self/fd/" + std::to_string(descriptor_);
  for (int attempt = 0; temporaryName_.empty(); ++attempt) {
    const std::string name = newTemporaryName(folder_);
    // Armed first: the name exists from the link on.
    signalSlot_ = armSignalCleanup(name);
    temporaryName_ = name;
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      const int error = errno;
      temporaryName_.clear();
      disarmSignalCleanup(signalSlot_);
      signalSlot_ = -1;
      if (error != EEXIST || attempt == 8) throwError(error, finalPath_);
    }
  }
#endif
}

void TReplacingFile::commit() {
  flush();
  if (kind_ == TKind::Through) {
    closeDescriptor();
    committed_ = true;
    return;
  }
  nameTemporary();
  closeDescriptor();
  std::error_code error;
  fs::rename(temporaryName_, finalPath_, error);
  if (error) throw std::system_error(error, finalPath_);
  disarmSignalCleanup(signalSlot_);
  signalSlot_ = -1;
  temporaryName_.clear();
  committed_ = true;
}

void TReplacingFile::discard() noexcept {
  if (descriptor_ >= 0) closeFile(descriptor_);
  descriptor_ = -1;
  if (!temporaryName_.empty()) std::remove(temporaryName_.c_str());
  disarmSignalCleanup(signalSlot_);
  signalSlot_ = -1;
}

TReplacingFileByName::TReplacingFileByName(const std::string& target, const std::string& fileName) {
  ResolvedTarget resolved = resolveTarget(target);
  throughDescriptor_ = resolved.throughDescriptor;
  std::string folder;
  if (throughDescriptor_ >= 0) {
    // The writer needs a file all the same: it is made where temporary files belong.
    std::error_code error;
    folder = fs::temp_directory_path(error).string();
    if (error) {
      discard();
      throw std::system_error(error, target);
    }
  } else {
    finalPath_ = std::move(resolved.finalPath);
    folder = std::move(resolved.folder);
  }
  replacingFile_removeStaleTemporaries(folder);
  for (int attempt = 0; folder_.empty(); ++attempt) {
    const std::string name = newTemporaryName(folder);
    if (makePrivateFolder(name)) {
      folder_ = name;
    } else if (errno != EEXIST || attempt == 8) {
      const int error = errno;
      discard();
      throwError(error, target);
    }
  }
  path_ = (fs::path(folder_) / fileName).string();
  signalSlot_ = armSignalCleanup(path_, folder_);
}

TReplacingFileByName::~TReplacingFileByName() {
  if (!committed_) discard();
}

void TReplacingFileByName::commit() {
  if (throughDescriptor_ >= 0) {
    std::ifstream in(fs::path(path_), std::ios::binary);
    if (!in) throwError(errno != 0 ? errno : EIO, path_);
    char chunk[kBufferSize];
    while (in) {
      in.read(chunk, sizeof chunk);
      writeAll(throughDescriptor_, chunk, static_cast<std::size_t>(in.gcount()), path_);
    }
    if (in.bad()) throwError(EIO, path_);
    const int descriptor = throughDescriptor_;
    throughDescriptor_ = -1;
    if (closeFile(descriptor) != 0) throwError(errno, path_);
  } else {
    std::error_code error;
    fs::rename(path_, finalPath_, error);
    if (error) throw std::system_error(error, finalPath_);
  }
  committed_ = true;
  discard();
}

void TReplacingFileByName::discard() noexcept {
  if (throughDescriptor_ >= 0) closeFile(throughDescriptor_);
  throughDescriptor_ = -1;
  if (!folder_.empty()) removePrivateFolder(folder_);
  disarmSignalCleanup(signalSlot_);
  signalSlot_ = -1;
}

int replacingFile_removeStaleTemporaries(const std::string& folder) {
  int removed = 0;
  std::error_code error;
  const std::string ownHost = hostName();
  for (fs::directory_iterator it(folder.empty() ? "." : folder, error), end; !error && it != end;
       it.increment(error)) {
    std::string host;
    int processId = 0;
    if (!parseTemporaryName(it->path().filename().string(), host, processId) || host != ownHost ||
        processIsRunning(processId)) {
      continue;
    }
    std::error_code ignored;
    if (it->is_symlink(ignored)) continue;
    if (it->is_regular_file(ignored) ? fs::remove(it->path(), ignored)
                                     : it->is_directory(ignored) && removePrivateFolder(*it)) {
      ++removed;
    }
  }
  return removed;
}

std::string replacingFile_finalPath(const std::string& target) {
#ifndef _WIN32
  std::string path = target;
  try {
    for (int hop = 0; hop < kMaxLinks; ++hop) {
      struct stat status {};
      if (descriptorNamed(path) >= 0 || lstat(path.c_str(), &status) != 0 ||
          !S_ISLNK(status.st_mode)) {
        return path;
      }
      path = linkTarget(path);
    }
  } catch (const std::exception&) {
    // A link that cannot be read leads nowhere a writer could go.
  }
#endif
  return target;
}
