#pragma once

#include "base/Strings.h"
#include "report/LegLine.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

/// What changed between two LEG files, house connection by house connection, and the
/// change file that lists it (docs/changes.md).
///
/// A house connection is identified by its X-Code where that is not empty, otherwise by
/// Strasse, Hausnummer, PLZ and Ort; house connections with the same key are paired in
/// file order (the first of the previous file with the first of the new content, ...).

/// The change comparison a run is asked for: changefile=, previousfile= and maxchange=.
/// Without any of them the run compares nothing and its files are those of a run
/// without comparison.
struct TChangeRequest {
  /// The change file to write ("" for none).
  std::string changeFilename;
  /// The LEG file to compare with ("" for the LEG file the run replaces).
  std::string previousFilename;
  /// The guard: the largest share in percent (0 to 100) of the previous file's house
  /// connections that may be removed or lose or change their Trafostation or
  /// Unterwerk; none for no guard. A value that is not a number stands for a parameter
  /// that could not be read (the run reports it).
  std::optional<double> maxChangePercent;

  bool isWanted() const {
    return !changeFilename.empty() || !previousFilename.empty() || maxChangePercent.has_value();
  }
};

/// The largest share maxchange= takes.
inline constexpr double legChanges_maxPercent = 100.0;

/// Reads a share in percent: a decimal number ("." or ",") from 0 to 100. False (value
/// unchanged) for anything else.
bool legChanges_parseMaxChange(const std::string& text, double& percent);

/// Raised when a LEG file cannot be read or is not a LEG file; the message says which
/// file and why.
class ELegChangesError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The house connections of a LEG file or of the LEG lines a run builds: all their values
/// in one text, each a view into it, so that a file of hundreds of thousands of lines is
/// held and compared without a string per value.
class TLegTable {
 public:
  /// House connections.
  std::size_t size() const { return rows_; }
  /// Value `column` (in the LEG header's order) of house connection `row`; valid while the
  /// table lives and is not appended to.
  std::string_view value(std::size_t row, std::size_t column) const {
    const std::size_t at = row * (legLine_valueCount + 1) + column;
    return std::string_view(text_).substr(bounds_[at], bounds_[at + 1] - 1 - bounds_[at]);
  }
  /// The values of house connection `row`, copied.
  TLegValues values(std::size_t row) const;

  /// Room for `rows` house connections of `textSize` bytes of values and separators.
  void reserve(std::size_t rows, std::size_t textSize);
  /// Appends a house connection: `line` split at ";" as it stands, cut or filled up to the
  /// LEG columns.
  void appendLine(std::string_view line);
  /// Appends a house connection with these values, whatever they hold.
  void appendValues(const TLegValues& values);

 private:
  friend TLegTable legChanges_parseLegFile(std::string bytes, const std::string& fileName);
  void addBound(std::size_t offset);

  std::size_t rows_ = 0;
  std::string text_;
  /// Per house connection: where each of its values starts in text_, and one past the
  /// character that ends its last value (each value is followed by one such character).
  std::vector<std::uint32_t> bounds_;
};

/// The house connection lines of a LEG file's bytes: an optional UTF-8 byte-order mark,
/// the fixed header, then one line of ten ";"-separated values per house connection,
/// every line ending with CR LF. Throws ELegChangesError naming `fileName` for another
/// header, a line with another number of values, a last line without its line end (a
/// file cut short), or a file of 4 GiB or more.
TLegTable legChanges_parseLegFile(std::string bytes, const std::string& fileName);
/// legChanges_parseLegFile of the file's content; throws ELegChangesError also when the
/// file cannot be read.
TLegTable legChanges_readLegFile(const std::string& path);

/// The house connections of LEG lines as the run builds them (the header first). A
/// line whose values hold ";" cannot be split back exactly: it is split as it stands,
/// cut or filled up to ten values.
TLegTable legChanges_tableOfLines(const TStringList& lines);
/// The house connections of values held one by one.
TLegTable legChanges_tableOfValues(const std::vector<TLegValues>& rows);

/// Added, removed or changed, as the report names them.
using TLegChangeKind = TChangeKind;

/// One house connection that was added, removed or changed.
struct TLegChange {
  TLegChangeKind kind = TLegChangeKind::Changed;
  /// True when the key is the X-Code, false when it is the address.
  bool keyIsXCode = false;
  /// The key: the X-Code, or Strasse, Hausnummer, PLZ and Ort joined by ", ".
  std::string key;
  /// The values in the previous file (all empty for an added house connection).
  TLegValues oldValues;
  /// The values in the new content (all empty for a removed house connection).
  TLegValues newValues;
  /// The LEG columns (indexes in the header's order) whose values differ; for a changed
  /// house connection only.
  std::vector<int> changedColumns;
  /// The house connection's index among the previous file's lines (0: the first line
  /// after the header); -1 for an added one.
  int previousIndex = -1;
  /// Its index in the new LEG content (0: the first house connection line, which is the
  /// first house connection the run writes a line for); -1 for a removed one.
  int newIndex = -1;
};

/// The figures of a comparison. A house connection can count under several changes.
struct TLegChangeFigures {
  int previous = 0;  ///< house connections of the previous file
  int current = 0;   ///< house connections of the new content
  int unchanged = 0;
  int added = 0;
  int removed = 0;
  int stationChanged = 0;          ///< Trafostation differs
  int substationChanged = 0;       ///< Unterwerk differs
  int connectionPointChanged = 0;  ///< Netzanschlusspunkt differs
  int addressChanged = 0;          ///< Strasse, Hausnummer, PLZ, Ort or Gemeinde differs
  int otherChanged = 0;            ///< another column (Dienstleister) differs
  /// House connections of the previous file that are removed or whose Trafostation or
  /// Unterwerk was not empty and differs now: what the guard counts.
  int guarded = 0;
};

/// A comparison of the new LEG content with a previous LEG file.
struct TLegComparison {
  /// The previous file, and whether there was one (a run that writes its LEG file the
  /// first time has none: every house connection counts as added).
  std::string previousFilename;
  bool hasPrevious = false;
  /// Every house connection that was added, removed or changed: those of the new content
  /// in its order, then the removed ones in the previous file's order.
  std::vector<TLegChange> changes;
  TLegChangeFigures figures;
};

/// Compares the new content with the previous file's house connections: one pass over
/// each, the previous file's keys in a hash table, values compared in place (only the
/// house connections that changed are copied into the comparison).
TLegComparison legChanges_compareTables(const TLegTable& previous, const TLegTable& current);
/// The same for values held one by one.
TLegComparison legChanges_compare(const std::vector<TLegValues>& previous,
                                  const std::vector<TLegValues>& current);

/// Fills the report's changes from the comparison (and marks that there was one): each
/// house connection of the new content by its index in report.houses, the report's house
/// connections in layer order, among which the deleted ones have no LEG line; a removed
/// one without.
void legChanges_addToReport(const TLegComparison& comparison, TNetReport& report);

/// The guard's share: guarded house connections in percent of the previous file's; 0
/// when the previous file has none.
double legChanges_guardedPercent(const TLegChangeFigures& figures);

/// The summary of a comparison, one line per figure.
std::vector<std::string> legChanges_summaryLines(const TLegComparison& comparison);

/// The header of the change file.
std::string legChanges_changeFileHeader();

/// Writes the change file: UTF-8 with byte-order mark, ";"-separated, CR LF, the header
/// first, then one line per added or removed house connection and per changed column of
/// a changed one (docs/changes.md). Values holding ";", '"' or a line break are quoted
/// with '"' (a '"' inside doubled). The file is replaced only once complete
/// (TReplacingFile). Throws ELegChangesError; the target then stays as it was.
void legChanges_writeChangeFile(const std::string& path, const TLegComparison& comparison);

/// The lines of the change file without line ends (the header first); for tests and
/// the writer.
std::vector<std::string> legChanges_changeFileLines(const TLegComparison& comparison);
