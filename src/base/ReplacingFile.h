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

/// The same promises for a writer that creates its file by name itself and adds files
/// beside it (SQLite and GDAL's GeoPackage driver with their journals).
///
/// The writer gets path(): the file `fileName` inside a private folder
/// ".legexport-<host>-<process id>-<8 hex digits>.tmp" that is created exclusively (never
/// an existing name, never through a link planted there) in the folder of the file the
/// target's links lead to, readable by its owner only. commit() renames the file into
/// the target's place, or copies it to a device, a pipe or a descriptor of the process;
/// the folder goes with everything in it. SIGINT and SIGTERM remove the folder with the
/// file and its SQLite companions ("-journal", "-wal", "-shm"); a later writer removes
/// the folders of ended processes of this computer.
class TReplacingFileByName {
 public:
  /// Throws std::system_error when the target cannot be written (see TReplacingFile).
  TReplacingFileByName(const std::string& target, const std::string& fileName);
  /// Without commit() the target stays as it was and the private folder goes.
  ~TReplacingFileByName();
  TReplacingFileByName(const TReplacingFileByName&) = delete;
  TReplacingFileByName& operator=(const TReplacingFileByName&) = delete;

  /// Where the writer creates its file.
  const std::string& path() const { return path_; }
  /// Puts the file the writer completed in the target's place; throws std::system_error,
  /// the target then stays as it was.
  void commit();

 private:
  void discard() noexcept;

  std::string finalPath_;
  std::string folder_;
  std::string path_;
  int throughDescriptor_ = -1;
  int signalSlot_ = -1;
  bool committed_ = false;
};

/// The prefix of the names of temporary files and folders.
inline constexpr std::string_view replacingFile_temporaryPrefix = ".legexport-";

/// Removes from `folder` the named temporary files, and the private folders of
/// TReplacingFileByName with their content, of processes of this computer that have
/// ended; those of running processes and of other computers stay. Returns how many went.
/// Never throws.
int replacingFile_removeStaleTemporaries(const std::string& folder);

/// The file a replacing writer of `target` would replace: the end of its chain of
/// symbolic links (also a link to a file not yet there); `target` itself when it is no
/// link or the chain cannot be read. Never throws.
std::string replacingFile_finalPath(const std::string& target);
