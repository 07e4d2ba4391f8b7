#pragma once

#include "app/LegChanges.h"
#include "base/Strings.h"

#include <memory>
#include <string>

/// The comparison step of a run (changefile=, previousfile=, maxchange=): between
/// building the LEG lines and writing them.

/// What the step decided.
struct TChangeStepOutcome {
  /// The comparison, when the previous file could be read (or there was none).
  std::shared_ptr<const TLegComparison> comparison;
  /// The change file was written completely.
  bool changeFileWritten = false;
  /// False when the LEG file must not replace the previous one: the previous file could
  /// not be read, or the guard stopped the run.
  bool mayReplaceLegFile = true;
  /// No error was logged.
  bool ok = true;
};

/// False, with an error in the run log, when maxchange= could not be read; checked
/// before the run reads anything.
bool legExport_checkChangeRequest(const TChangeRequest& request);

/// Compares the new LEG lines (the header first) with the previous LEG file: the one
/// request.previousFilename names (which must exist), else the LEG file at
/// `legFilename` when it is a file (a run without one compares with nothing). Logs the
/// summary, one line per figure; writes the change file when asked for; applies the
/// guard when maxchange= was given. Problems are "Error: " lines of the run log
/// (legExport_logError): a previous file that is missing or no readable LEG file (the
/// LEG file must then not be replaced), a change file that cannot be written, and the
/// guard's verdict when more than maxchange= percent of the previous file's house
/// connections are removed or lose or change their Trafostation or Unterwerk.
TChangeStepOutcome legExport_compareChanges(const TChangeRequest& request,
                                            const std::string& legFilename,
                                            const TStringList& lines);
