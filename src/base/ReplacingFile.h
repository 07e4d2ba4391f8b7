#pragma once

#include <string>
#include <string_view>

/// Writes a file so that nobody ever sees it half written, and so that every file name
/// the system allows works.
///
/// A regular file, also one a symbolic link leads to, is replaced: the new content goes
/// to a temporary file in the folder of the file the links lead to, which takes the
/// file's place only once it is complete; the links stay. Where the file system allows,
/// the temporary file has no name until then, so a killed process leaves nothing; else it
/// is named ".legexport-<host>-<process id>-<8 hex digits>.tmp", and SIGINT or SIGTERM
/// remove it before the process ends. A device, a pipe or a descriptor of the process
/// (/dev/stdout, /dev/fd/N) is written straight through.
class TReplacingFile {
 public:
  enum class TMode {
    Automatic,       ///< an unnamed temporary file where possible
    NamedTemporary,  ///< always a named one (file systems without unnamed files; tests)
  };

  /// Opens the target for writing and removes the temporary files of processes of this
  /// computer that have ended from its folder. Throws std::system_error when the target
  /// cannot be written (a folder, a folder that does not exist, no permission).
  explicit TReplacingFile(const std::string& target, TMode mode = TMode::Automatic);
  /// Without commit() the target stays as it was and the temporary file goes.
  ~TReplacingFile();
  TReplacingFile(const TReplacingFile&) = delete;
  TReplacingFile& operator=(const TReplacingFile&) = delete;

  /// Appends bytes; throws std::system_error.
  void write(std::string_view bytes);
  /// Puts the complete content in the target's place; throws std::system_error, the target
  /// then stays as it was.
  void commit();

  /// The temporary file's name while it has one, else "".
  const std::string& temporaryName() const { return temporaryName_; }

 private:
  enum class TKind { Replace, Through };

  void openTemporary(const std::string& folder, TMode mode);
  void nameTemporary();
  void flush();
  void closeDescriptor();
  void discard() noexcept;

  TKind kind_ = TKind::Replace;
  std::string finalPath_;
  std::string folder_;
  std::string temporaryName_;
  int descriptor_ = -1;
  int signalSlot_ = -1;
  std::string buffer_;
  bool committed_ = false;
};

/// The prefix of the names of temporary files.
inline constexpr std::string_view replacingFile_temporaryPrefix = ".legexport-";

/// Removes from `folder` the named temporary files of processes of this computer that
/// have ended; those of running processes and of other computers stay. Returns how many
/// went. Never throws.
int replacingFile_removeStaleTemporaries(const std::string& folder);
