#pragma once

#include "base/Strings.h"
#include "report/LegLine.h"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

/// Raised when the LEG file cannot be written; the target is then left as it was.
class ELegFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The longest value a LEG line holds, in bytes: far beyond any address or name (a
/// formula that makes megabytes would make a LEG file of gigabytes). A longer value is cut
/// to at most this many bytes, at a character boundary.
inline constexpr std::size_t legExport_maxValueBytes = 1000;

/// The ten values of the LEG line of the element of the house-connection layer, in the
/// order of the header (report/LegLine.h), as the settings and the result columns give
/// them (not repaired), each cut to legExport_maxValueBytes; `cut` (when given) tells
/// whether one was.
TLegValues legExport_legValues(int layerIndex, int elementIndex, bool* cut = nullptr);

/// The lines of the LEG file from the layer "ele_hausanschluss" of mainGeoSet: the header,
/// then ten values joined by ";" per house connection that is not deleted, in layer
/// order. Values are written as they stand; for every house connection whose values hold
/// ";" or a line break the run log gets one warning line. Bytes that are not valid UTF-8
/// become U+FFFD, with one warning line per house connection; so does a value cut to
/// legExport_maxValueBytes.
///
/// A layer of at least legExport_legLinesSplitMinimum elements whose settings only read
/// columns (no function call) is made in two halves on two threads, joined in layer order
/// with the warnings in the same order: the same lines and log as one thread gives.
TStringList legExport_buildLegLines();

/// The element count from which legExport_buildLegLines makes its lines on two threads.
inline constexpr int legExport_legLinesSplitMinimum = 4096;

/// Writes the lines as UTF-8 with byte-order mark, each followed by CR LF. A file (also
/// one behind a symbolic link) is replaced only once the new one is complete
/// (TReplacingFile); a device, a pipe or /dev/stdout is written straight through.
/// Throws ELegFileError; then the target is unchanged and no temporary file remains.
void legExport_writeLegFile(const std::string& path, const TStringList& lines);

/// Writes the run log lines with CR LF between them (UTF-8 without byte-order mark),
/// replacing the file as the LEG file is replaced (TReplacingFile): an existing log stays
/// until the new one is complete. Returns false, with the reason in `whyNot`, when it
/// could not be written; the file is then as it was. Never throws.
bool legExport_writeLogFile(const std::string& path, const TStringList& lines,
                            std::string* whyNot = nullptr);
