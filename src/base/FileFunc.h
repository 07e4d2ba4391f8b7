#pragma once

#include <string>
#include <vector>

/// Path helpers with the platform's separator ("/" on POSIX, "\" on Windows).
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

/// Folds doubled separators (keeping a leading double separator) and resolves "/../".
void fileFunc_normalizePath(std::string& path);
/// fileFunc_normalizePath, then one trailing separator removed.
void fileFunc_normalizeFolder(std::string& path);
/// From the last "." of the whole name to its end, dot included; "" without a dot.
std::string fileFunc_getExtension(const std::string& name);
/// The name cut before its last "." (unchanged without one) with `ending` appended.
std::string fileFunc_removeExtension(const std::string& name, const std::string& ending);
/// The folder part of a path without trailing separator ("" for a bare name).
std::string fileFunc_getFolder(const std::string& path);
/// The system's temporary folder: TMPDIR (TEMP/TMP on Windows), else "/tmp"; no trailing
/// separator.
std::string fileFunc_getSystemTempFolder();
/// The private temporary folder of the process, created on first use:
/// "<system temp>/<AppName>_yyyymmddhhnnsszzz_<10000..99999>". A system temporary folder
/// that does not exist is not made (the folder is then missing). The folder goes with
/// its content when the process ends.
std::string fileFunc_getTempFolder();
/// The target itself when it is an absolute path on a local file system or when the
/// private temporary folder cannot be made; otherwise a new name in that folder with the
/// extension of the target's file name.
std::string fileFunc_getLocalTempFile(const std::string& target);
/// True when the folder exists and a new empty probe file can be written there and
/// removed again. The probe "writeaccesstest.<process id>.<number>.wat" has a name no file
/// there has: existing files are never touched.
bool fileFunc_hasWriteAccess(const std::string& folder);
/// True when the path lies on a local file system (not NFS, CIFS/SMB, FUSE, ...).
bool fileFunc_isLocalFileSystem(const std::string& path);

bool fileFunc_fileExists(const std::string& path);       // a regular file
bool fileFunc_directoryExists(const std::string& path);  // a directory

/// Reads a text file as lines: a byte-order mark selects UTF-8 or UTF-16 (LE/BE),
/// otherwise UTF-8 is assumed (8-bit text that is not valid UTF-8 is read as
/// windows-1252). Line ends CR LF, LF or CR. Throws std::runtime_error when unreadable.
std::vector<std::string> fileFunc_readTextLines(const std::string& path);

/// Forgets the private temporary folder so that the next use makes a new one (tests).
void fileFunc_reset();
