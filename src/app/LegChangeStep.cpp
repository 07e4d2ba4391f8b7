/*
 * Performs a run's change step: legExport_checkChangeRequest validates maxchange= before anything
 * is read, and legExport_compareChanges compares the previous LEG file with the new lines, logs
 * the summary, writes the change file and lets the guard decide whether the target may be
 * replaced. A previous file that cannot be read ends the step with no comparison, while a change
 * file that fails only marks the step as not ok.
 */
#include "app/LegChangeStep.h"

#include "app/ExportRun.h"
#include "app/StageCommon.h"
#include "base/Format.h"

#include <cmath>
#include <filesystem>
#include <system_error>

namespace {

// Rounds to two decimals before formatting, so 12.345 becomes round(1234.5) / 100 = 12.35.
std::string percentText(double percent) {
  return strings_floatToText(std::round(percent * 100.0) / 100.0);
}

bool isFile(const std::string& path) {
  // With the error_code overload an unreachable path counts as no file instead of throwing; an
  // empty path is never a file.
  std::error_code error;
  return !path.empty() && std::filesystem::is_regular_file(path, error) && !error;
}

/// The guard's verdict; false when it stops the run.
bool guardLetsThrough(const TChangeRequest& request, const TLegComparison& comparison,
                      const std::string& legFilename) {
  if (!request.maxChangePercent) return true;
  const double limit = *request.maxChangePercent;
  const TLegChangeFigures& f = comparison.figures;
  if (!comparison.hasPrevious) {
    legExport_log(
        strings_format("Change guard: no previous LEG file \"%s\" to compare with; the "
                       "LEG file is written unguarded.",
                       comparison.previousFilename));
    return true;
  }
  // An empty previous file gives no share to judge, so the run passes with a note instead of a
  // verdict.
  if (f.previous == 0) {
    legExport_log(
        strings_format("Change guard: the previous LEG file \"%s\" has no house "
                       "connections; the LEG file is written unguarded.",
                       comparison.previousFilename));
    return true;
  }
  const double share = legChanges_guardedPercent(f);
  // The test is strict: 30 guarded of 200 previous house connections is 15 %, which stops a run
  // with maxchange=10, while exactly 10 % passes.
  if (share > limit) {
    legExport_logError(strings_format(
        "Change guard: %d of %d house connections of the previous LEG file (%s %%) would be "
        "removed or lose or change their Trafostation or Unterwerk, more than maxchange=%s %%. "
        "The LEG file \"%s\" was not replaced.",
        f.guarded, f.previous, percentText(share), percentText(limit), legFilename));
    return false;
  }
  legExport_log(strings_format(
      "Change guard: %d of %d house connections (%s %%) removed or with a lost or changed "
      "Trafostation or Unterwerk, maxchange=%s %%.",
      f.guarded, f.previous, percentText(share), percentText(limit)));
  return true;
}

}  // namespace

bool legExport_checkChangeRequest(const TChangeRequest& request) {
  if (!request.maxChangePercent) return true;
  const double percent = *request.maxChangePercent;
  if (percent >= 0 && percent <= legChanges_maxPercent) return true;
  legExport_logError(strings_format("maxchange: not a share in percent from 0 to %s.",
                                    strings_floatToText(legChanges_maxPercent)));
  return false;
}

TChangeStepOutcome legExport_compareChanges(const TChangeRequest& request,
                                            const std::string& legFilename,
                                            const TStringList& lines) {
  const TStageTimer timer("changes");
  TChangeStepOutcome outcome;
  const bool previousGiven = !request.previousFilename.empty();
  // Without previousfile= the target LEG file itself is the previous one, so the run compares with
  // the file it is about to replace.
  const std::string previousFilename = previousGiven ? request.previousFilename : legFilename;
  auto comparison = std::make_shared<TLegComparison>();
  try {
    const bool hasPrevious = isFile(previousFilename);
    // Only a file named by previousfile= must exist; a missing default target is compared as an
    // empty table, so every house connection counts as added.
    if (!hasPrevious && previousGiven) {
      throw ELegChangesError(
          strings_format("LEG file \"%s\": not found", request.previousFilename));
    }
    const TLegTable previous = hasPrevious ? legChanges_readLegFile(previousFilename) : TLegTable{};
    *comparison = legChanges_compareTables(previous, legChanges_tableOfLines(lines));
    comparison->hasPrevious = hasPrevious;
    comparison->previousFilename = previousFilename;
  } catch (const ELegChangesError& error) {
    legExport_logError(
        strings_format("%s; nothing was compared and the LEG file \"%s\" was not "
                       "replaced.",
                       std::string(error.what()), legFilename));
    outcome.mayReplaceLegFile = false;
    outcome.ok = false;
    return outcome;
  }
  for (const std::string& line : legChanges_summaryLines(*comparison)) legExport_log(line);
  if (!request.changeFilename.empty()) {
    try {
      legChanges_writeChangeFile(request.changeFilename, *comparison);
      outcome.changeFileWritten = true;
      legExport_log(strings_format("Change file: \"%s\"", request.changeFilename));
    } catch (const ELegChangesError& error) {
      legExport_logError(error.what());
      outcome.ok = false;
    }
  }
  if (!guardLetsThrough(request, *comparison, legFilename)) {
    outcome.mayReplaceLegFile = false;
    outcome.ok = false;
  }
  outcome.comparison = std::move(comparison);
  return outcome;
}
