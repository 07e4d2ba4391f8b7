/*
 * Compares two sets of LEG house connection lines and reports their differences. A TLegTable keeps
 * a whole file, or the new lines, as one text buffer plus 32-bit offsets where each value starts,
 * filled by legChanges_parseLegFile from disk or by appendLine and appendValues from memory.
 * legChanges_compareTables indexes the previous table by key (the X-Code, else the Strasse,
 * Hausnummer, PLZ and Ort values) in KeyIndex, pairs each current line with the first untaken
 * previous line of its key, and records added, changed and removed lines with their counts. The
 * result feeds the run log summary, the change file and the report's change list.
 */
#include "app/LegChanges.h"

#include "app/LegFile.h"
#include "base/Format.h"
#include "base/ReplacingFile.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string_view>
#include <system_error>
#include <tuple>

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kCrLf = "\r\n";

// Keeps empty values and always returns at least one: "a;;b" gives "a", "", "b", and "" gives a
// single empty value.
std::vector<std::string> splitAtSemicolons(std::string_view line) {
  std::vector<std::string> values;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = line.find(';', start);
    values.emplace_back(line.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return values;
    start = end + 1;
  }
}

/// The LEG columns, named by the LEG file's own header.
struct LegColumns {
  // Columns are found by name in legLine_header, so a column missing from it gets index -1, which
  // valueAt and valueIn read as an empty value.
  std::vector<std::string> names = splitAtSemicolons(legLine_header);

  int indexOf(std::string_view name) const {
    const auto found = std::find(names.begin(), names.end(), name);
    return found == names.end() ? -1 : static_cast<int>(found - names.begin());
  }

  int strasse = indexOf("Strasse");
  int hausnummer = indexOf("Hausnummer");
  int plz = indexOf("PLZ");
  int ort = indexOf("Ort");
  int gemeinde = indexOf("Gemeinde");
  int connectionPoint = indexOf("Netzanschlusspunkt");
  int station = indexOf("Trafostation");
  int substation = indexOf("Unterwerk");
  int xCode = indexOf("X-Code");

  bool isAddress(int column) const {
    return column == strasse || column == hausnummer || column == plz || column == ort ||
           column == gemeinde;
  }
};

const LegColumns& legColumns() {
  // Built once on first use and shared, since every key, hash and count below looks up these
  // indexes.
  static const LegColumns columns;
  return columns;
}

const std::string& valueAt(const TLegValues& values, int column) {
  static const std::string none;
  return column >= 0 && static_cast<std::size_t>(column) < values.size()
             ? values[static_cast<std::size_t>(column)]
             : none;
}

std::string_view valueIn(const TLegTable& table, std::size_t row, int column) {
  return column >= 0 ? table.value(row, static_cast<std::size_t>(column)) : std::string_view();
}

/// The address columns of the key, in the key's order.
const int* addressKeyColumns() {
  // Strasse, Hausnummer, PLZ and Ort in this order form the address key; Gemeinde counts as an
  // address change but is not part of the key.
  const LegColumns& columns = legColumns();
  static const int address[] = {columns.strasse, columns.hausnummer, columns.plz, columns.ort};
  return address;
}
constexpr int kAddressKeyColumns = 4;

/// The key of a house connection and whether it is the X-Code.
std::pair<std::string, bool> keyOf(const TLegTable& table, std::size_t row) {
  const LegColumns& columns = legColumns();
  const std::string_view xCode = valueIn(table, row, columns.xCode);
  if (!xCode.empty()) return {std::string(xCode), true};
  // The address key joins the four values with ", ", so the values A, 1, 8000 and B give "A, 1,
  // 8000, B".
  std::string key;
  for (int k = 0; k < kAddressKeyColumns; ++k) {
    if (k > 0) key += ", ";
    key += valueIn(table, row, addressKeyColumns()[k]);
  }
  return {key, false};
}

/// A house connection's key hashed: the X-Code where it is not empty, else the address.
std::uint64_t keyHash(const TLegTable& table, std::size_t row) {
  // X-Code keys and address keys start from different constants; sameKey still decides equality,
  // so a hash collision only costs extra probing.
  const std::hash<std::string_view> hash;
  const std::string_view xCode = valueIn(table, row, legColumns().xCode);
  if (!xCode.empty()) return hash(xCode) ^ 0x58436f6465ULL;  // X-Codes and addresses apart
  // Each address part is folded in order with a combining step, so the same parts in another order
  // hash differently, while equal keys always hash equally, which KeyIndex relies on.
  std::uint64_t h = 0x41646472ULL;
  for (int k = 0; k < kAddressKeyColumns; ++k)
    h ^= hash(valueIn(table, row, addressKeyColumns()[k])) + 0x9e3779b97f4a7c15ULL + (h << 6) +
         (h >> 2);
  return h;
}

/// Whether two house connections have the same key: an X-Code and an address never do,
/// addresses only when each of their parts is the same.
bool sameKey(const TLegTable& a, std::size_t rowA, const TLegTable& b, std::size_t rowB) {
  const int xCode = legColumns().xCode;
  const std::string_view xA = valueIn(a, rowA, xCode), xB = valueIn(b, rowB, xCode);
  // An X-Code on either side decides alone: equal X-Codes match whatever the addresses, and a set
  // X-Code never equals an empty one, so an address-keyed line never pairs with an X-Code-keyed
  // one.
  if (!xA.empty() || !xB.empty()) return xA == xB;
  for (int k = 0; k < kAddressKeyColumns; ++k) {
    const int column = addressKeyColumns()[k];
    if (valueIn(a, rowA, column) != valueIn(b, rowB, column)) return false;
  }
  return true;
}

/// The previous file's house connections by key (open addressing, no allocation per
/// house connection); those with the same key in file order, each taken once.
class KeyIndex {
 public:
  explicit KeyIndex(const TLegTable& rows)
      : rows_(rows), hashes_(rows.size()), next_(rows.size(), -1), waiting_(rows.size(), -1) {
    // The slot count is the smallest power of two from 16 that is at least twice the row count
    // (100 rows give 256), so the table is at most half full, a probe always reaches a free slot,
    // and capacity - 1 works as a mask.
    std::size_t capacity = 16;
    while (capacity < 2 * rows.size()) capacity *= 2;
    slots_.assign(capacity, -1);
    std::vector<std::int32_t> last(rows.size(), -1);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const std::uint64_t h = keyHash(rows, r);
      hashes_[r] = h;
      for (std::size_t slot = h & (capacity - 1);; slot = (slot + 1) & (capacity - 1)) {
        const std::int32_t first = slots_[slot];
        // A free slot means a new key: the row becomes its first row, its first untaken row and
        // the tail of its chain.
        if (first < 0) {
          slots_[slot] = static_cast<std::int32_t>(r);
          waiting_[r] = last[r] = static_cast<std::int32_t>(r);
          break;
        }
        const auto f = static_cast<std::size_t>(first);
        // A row whose key is already present is linked after the chain's current tail, so rows of
        // one key stay in file order: rows 0, 3 and 5 give next_ 0 to 3 to 5.
        if (hashes_[f] == h && sameKey(rows, f, rows, r)) {
          next_[static_cast<std::size_t>(last[f])] = static_cast<std::int32_t>(r);
          last[f] = static_cast<std::int32_t>(r);
          break;
        }
      }
    }
  }

  /// The first house connection not taken yet with the key of `other`'s `row`, now taken;
  /// -1 when there is none.
  std::int32_t take(const TLegTable& other, std::size_t row) {
    // Probes the way the constructor placed the keys, hashing the other table's row with the same
    // function.
    const std::uint64_t h = keyHash(other, row);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = h & mask;; slot = (slot + 1) & mask) {
      const std::int32_t first = slots_[slot];
      if (first < 0) return -1;
      const auto f = static_cast<std::size_t>(first);
      if (hashes_[f] != h || !sameKey(rows_, f, other, row)) continue;
      // Hands out the chain's waiting row and advances it; with rows 0, 3 and 5 successive calls
      // give 0, 3, 5 and then -1, because the last row's next_ is -1.
      const std::int32_t taken = waiting_[f];
      if (taken >= 0) waiting_[f] = next_[static_cast<std::size_t>(taken)];
      return taken;
    }
  }

 private:
  const TLegTable& rows_;
  std::vector<std::int32_t> slots_;    ///< the first house connection of each key; -1 free
  std::vector<std::uint64_t> hashes_;  ///< per house connection
  std::vector<std::int32_t> next_;     ///< per house connection: the next with its key
  std::vector<std::int32_t> waiting_;  ///< per first of a key: the next one not taken
};

/// Was the value there and is it different now: a lost or changed Trafostation or
/// Unterwerk.
bool lostOrChanged(const TLegValues& before, const TLegValues& after, int column) {
  // An empty previous value never counts: "A" to "" is lost and "A" to "B" changed, while "" to
  // "B" is neither.
  const std::string& old = valueAt(before, column);
  return !old.empty() && old != valueAt(after, column);
}

/// Offsets into a table's text are 32 bits wide.
constexpr std::size_t kLargestText = std::numeric_limits<std::uint32_t>::max();

// Trafostation, Unterwerk and Netzanschlusspunkt are counted per change in which they differ;
// address and other columns add at most one to their figure per change, however many of them
// differ.
void countChange(const TLegChange& change, TLegChangeFigures& figures) {
  const LegColumns& columns = legColumns();
  bool address = false, other = false;
  for (const int column : change.changedColumns) {
    if (column == columns.station) {
      ++figures.stationChanged;
    } else if (column == columns.substation) {
      ++figures.substationChanged;
    } else if (column == columns.connectionPoint) {
      ++figures.connectionPointChanged;
    } else if (columns.isAddress(column)) {
      address = true;
    } else {
      other = true;
    }
  }
  if (address) ++figures.addressChanged;
  if (other) ++figures.otherChanged;
  // A change counts for the guard when its previous Trafostation or Unterwerk was set and differs
  // now.
  if (lostOrChanged(change.oldValues, change.newValues, columns.station) ||
      lostOrChanged(change.oldValues, change.newValues, columns.substation)) {
    ++figures.guarded;
  }
}

[[noreturn]] void fail(const std::string& fileName, const std::string& why) {
  throw ELegChangesError(strings_format("LEG file \"%s\": %s", fileName, why));
}

// Quotes only values holding a separator, a quote or a line break, doubling inner quotes: a"b
// becomes "a""b".
std::string csvField(const std::string& value) {
  if (value.find_first_of(";\"\r\n") == std::string::npos) return value;
  std::string quoted = "\"";
  for (const char c : value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

std::string lineNumberText(int index) {
  // The header is line 1.
  return index < 0 ? std::string() : std::to_string(index + 2);
}

// Writes kind, column, old and new value, then every LEG value of the line (the previous ones for
// a removal, the new ones otherwise), the key kind and both file line numbers.
std::string changeFileLine(const TLegChange& change, const std::string& column,
                           const std::string& oldValue, const std::string& newValue) {
  std::string line = std::string(report_changeKindName(change.kind)) + ";" + csvField(column) +
                     ";" + csvField(oldValue) + ";" + csvField(newValue);
  const TLegValues& values =
      change.kind == TLegChangeKind::Removed ? change.oldValues : change.newValues;
  for (std::size_t i = 0; i < legLine_valueCount; ++i) {
    line += ';';
    line += csvField(valueAt(values, static_cast<int>(i)));
  }
  line += std::string(";") + (change.keyIsXCode ? "X-Code" : "address");
  line += ";" + lineNumberText(change.previousIndex) + ";" + lineNumberText(change.newIndex);
  return line;
}

/// A house connection's line that only one of the two files holds: added when it is the
/// current file's line `n`, removed when it is the previous file's.
TLegChange oneSidedChange(TLegChangeKind kind, const TLegTable& table, std::size_t n) {
  TLegChange change;
  change.kind = kind;
  std::tie(change.key, change.keyIsXCode) = keyOf(table, n);
  if (kind == TLegChangeKind::Added) {
    change.newIndex = static_cast<int>(n);
    change.newValues = table.values(n);
  } else {
    change.previousIndex = static_cast<int>(n);
    change.oldValues = table.values(n);
  }
  return change;
}

}  // namespace

// Accepts "." or "," as decimal mark after trimming; the negated range test also rejects NaN, and
// percent stays unchanged on failure.
bool legChanges_parseMaxChange(const std::string& text, double& percent) {
  double value = 0;
  const std::string trimmed = strings_trim(text);
  if (!strings_tryTextToFloat(trimmed, value, '.') && !strings_tryTextToFloat(trimmed, value, ','))
    return false;
  if (!(value >= 0 && value <= legChanges_maxPercent)) return false;
  percent = value;
  return true;
}

TLegValues TLegTable::values(std::size_t row) const {
  TLegValues values;
  for (std::size_t c = 0; c < legLine_valueCount; ++c) values[c] = value(row, c);
  return values;
}

// Each row takes legLine_valueCount + 1 bounds: a start per value and one closing bound.
void TLegTable::reserve(std::size_t rows, std::size_t textSize) {
  text_.reserve(textSize);
  bounds_.reserve(rows * (legLine_valueCount + 1));
}

// Offsets are stored as 32 bits, so an offset past the uint32_t maximum raises ELegChangesError
// instead of wrapping.
void TLegTable::addBound(std::size_t offset) {
  if (offset > kLargestText) throw ELegChangesError("LEG content of 4 GiB or more");
  bounds_.push_back(static_cast<std::uint32_t>(offset));
}

// Each value's bound is its start and the row's last bound lies one past the final value's
// terminator, so a value ends one character before the next bound. Missing values are filled with
// empty ones, and values beyond legLine_valueCount get no bound of their own.
void TLegTable::appendLine(std::string_view line) {
  ++rows_;
  const std::size_t base = text_.size();
  text_.append(line);
  text_.push_back('\n');  // ends the last value
  std::size_t found = 0, start = 0, end = 0;
  while (true) {
    addBound(base + start);
    ++found;
    const std::size_t separator = line.find(';', start);
    end = base + (separator == std::string_view::npos ? line.size() : separator);
    if (separator == std::string_view::npos || found == legLine_valueCount) break;
    start = separator + 1;
  }
  // Each missing value gets its own '\n', so it also ends one before the next bound.
  for (; found < legLine_valueCount; ++found) {  // filled up with empty values
    addBound(text_.size());
    end = text_.size();
    text_.push_back('\n');
  }
  addBound(end + 1);
}

void TLegTable::appendValues(const TLegValues& values) {
  ++rows_;
  for (const std::string& value : values) {
    addBound(text_.size());
    text_ += value;
    text_.push_back('\n');
  }
  addBound(text_.size());
}

// Takes the bytes by value and keeps them as the table's text, so the bounds point into the file
// content without copying each value.
TLegTable legChanges_parseLegFile(std::string bytes, const std::string& fileName) {
  if (bytes.size() > kLargestText) fail(fileName, "the file is 4 GiB or larger");
  TLegTable table;
  table.text_ = std::move(bytes);
  const std::string_view text(table.text_);
  std::size_t at = text.substr(0, kUtf8Bom.size()) == kUtf8Bom ? kUtf8Bom.size() : 0;
  table.bounds_.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) *
                        (legLine_valueCount + 1));
  int lineNumber = 0;
  while (at < text.size()) {
    ++lineNumber;
    const std::size_t end = text.find(kCrLf, at);
    // Every line, the last included, must end in CR LF; an unterminated tail fails the parse
    // instead of being dropped.
    if (end == std::string_view::npos) {
      fail(fileName, strings_format("line %d does not end with CR LF: the file is cut short or "
                                    "is no LEG file",
                                    lineNumber));
    }
    const std::string_view line = text.substr(at, end - at);
    const std::size_t lineStart = at;
    at = end + kCrLf.size();
    if (lineNumber == 1) {
      if (line != legLine_header) {
        fail(fileName, strings_format("the first line is not the LEG header \"%s\"",
                                      std::string(legLine_header)));
      }
      continue;
    }
    std::size_t values = 1;
    table.bounds_.push_back(static_cast<std::uint32_t>(lineStart));
    for (std::size_t separator = line.find(';'); separator != std::string_view::npos;
         separator = line.find(';', separator + 1)) {
      // Counting stops one past legLine_valueCount, so the exact count for the message is
      // recomputed from all semicolons.
      if (++values > legLine_valueCount) break;
      table.bounds_.push_back(static_cast<std::uint32_t>(lineStart + separator + 1));
    }
    if (values != legLine_valueCount) {
      values = static_cast<std::size_t>(std::count(line.begin(), line.end(), ';')) + 1;
      fail(fileName,
           strings_format("line %d has %d values instead of %d", lineNumber,
                          static_cast<int>(values), static_cast<int>(legLine_valueCount)));
    }
    ++table.rows_;
    // Lying one past the CR, like the '\n' after each appended line, this bound makes the last
    // value end before the CR.
    table.bounds_.push_back(static_cast<std::uint32_t>(end + 1));  // one past the CR
  }
  // A file with no bytes, or only kUtf8Bom, fails; a header alone gives an empty table.
  if (lineNumber == 0) fail(fileName, "the file is empty: it has no LEG header");
  return table;
}

TLegTable legChanges_readLegFile(const std::string& path) {
  // Opens at the end so tellg gives the size, then rereads from the start into one buffer; a short
  // read fails instead of parsing partial content.
  std::ifstream in(std::filesystem::path(path), std::ios::binary | std::ios::ate);
  if (!in) fail(path, "cannot be read");
  const std::streamoff size = in.tellg();
  if (size < 0 || static_cast<std::uint64_t>(size) > kLargestText) {
    fail(path, size < 0 ? "cannot be read" : "the file is 4 GiB or larger");
  }
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.seekg(0);
  if (!in.read(bytes.data(), size) || in.gcount() != size) fail(path, "cannot be read");
  return legChanges_parseLegFile(std::move(bytes), path);
}

TLegTable legChanges_tableOfLines(const TStringList& lines) {
  TLegTable table;
  std::size_t size = 0;
  // Skips lines[0], the header, and reserves the text for each line with its '\n'.
  for (std::size_t i = 1; i < lines.size(); ++i) size += lines[i].size() + 1;
  table.reserve(lines.empty() ? 0 : lines.size() - 1, size);
  for (std::size_t i = 1; i < lines.size(); ++i) table.appendLine(lines[i]);
  return table;
}

TLegTable legChanges_tableOfValues(const std::vector<TLegValues>& rows) {
  TLegTable table;
  for (const TLegValues& values : rows) table.appendValues(values);
  return table;
}

// Each current line, in order, takes the first untaken previous line of its key, so duplicate keys
// pair up in file order; lines without a partner become added, and previous lines never taken
// become removed, listed after all added and changed entries.
TLegComparison legChanges_compareTables(const TLegTable& previous, const TLegTable& current) {
  TLegComparison comparison;
  TLegChangeFigures& figures = comparison.figures;
  figures.previous = static_cast<int>(previous.size());
  figures.current = static_cast<int>(current.size());
  KeyIndex index(previous);
  std::vector<char> isPaired(previous.size(), 0);
  for (std::size_t n = 0; n < current.size(); ++n) {
    const std::int32_t p = index.take(current, n);
    if (p < 0) {
      ++figures.added;
      comparison.changes.push_back(oneSidedChange(TLegChangeKind::Added, current, n));
      continue;
    }
    const auto before = static_cast<std::size_t>(p);
    isPaired[before] = 1;
    std::vector<int> changedColumns;
    for (std::size_t c = 0; c < legLine_valueCount; ++c) {
      if (previous.value(before, c) != current.value(n, c))
        changedColumns.push_back(static_cast<int>(c));
    }
    // Pairs equal in every column only raise the unchanged count and leave no change entry.
    if (changedColumns.empty()) {
      ++figures.unchanged;
      continue;
    }
    TLegChange change;
    change.kind = TLegChangeKind::Changed;
    std::tie(change.key, change.keyIsXCode) = keyOf(current, n);
    change.newIndex = static_cast<int>(n);
    change.previousIndex = p;
    change.changedColumns = std::move(changedColumns);
    change.oldValues = previous.values(before);
    change.newValues = current.values(n);
    countChange(change, figures);
    comparison.changes.push_back(std::move(change));
  }
  for (std::size_t p = 0; p < previous.size(); ++p) {
    if (isPaired[p] != 0) continue;
    ++figures.removed;
    // Every removed line also counts for the guard, alongside the lost or changed Trafostation and
    // Unterwerk counted in countChange.
    ++figures.guarded;
    comparison.changes.push_back(oneSidedChange(TLegChangeKind::Removed, previous, p));
  }
  return comparison;
}

TLegComparison legChanges_compare(const std::vector<TLegValues>& previous,
                                  const std::vector<TLegValues>& current) {
  return legChanges_compareTables(legChanges_tableOfValues(previous),
                                  legChanges_tableOfValues(current));
}

void legChanges_addToReport(const TLegComparison& comparison, TNetReport& report) {
  // The LEG lines are the house connections that are not deleted, in layer order.
  std::vector<int> houseOfLine;
  houseOfLine.reserve(report.houses.size());
  // houseOfLine maps a LEG line index to its house in report.houses.
  for (std::size_t h = 0; h < report.houses.size(); ++h) {
    if (report.houses[h].outcome != THouseOutcome::Deleted)
      houseOfLine.push_back(static_cast<int>(h));
  }
  report.hasComparison = true;
  report.changes.clear();
  report.changes.reserve(comparison.changes.size());
  for (const TLegChange& change : comparison.changes) {
    TReportChange reported;
    reported.kind = change.kind;
    const auto line = static_cast<std::size_t>(change.newIndex);
    // Removed entries, whose newIndex is below 0, and lines beyond the report's houses keep the
    // default house.
    if (change.newIndex >= 0 && line < houseOfLine.size()) reported.house = houseOfLine[line];
    reported.key = change.key;
    if (change.kind != TLegChangeKind::Added)
      reported.oldValues.assign(change.oldValues.begin(), change.oldValues.end());
    if (change.kind != TLegChangeKind::Removed)
      reported.newValues.assign(change.newValues.begin(), change.newValues.end());
    report.changes.push_back(std::move(reported));
  }
}

// The share of the previous lines counted by the guard: 30 of 200 gives 15; no previous lines give
// 0.
double legChanges_guardedPercent(const TLegChangeFigures& figures) {
  if (figures.previous <= 0) return 0.0;
  return 100.0 * figures.guarded / figures.previous;
}

std::vector<std::string> legChanges_summaryLines(const TLegComparison& comparison) {
  const TLegChangeFigures& f = comparison.figures;
  std::vector<std::string> lines;
  if (comparison.hasPrevious) {
    lines.push_back(
        strings_format("Changes: %d house connections, %d in the previous LEG file \"%s\"",
                       f.current, f.previous, comparison.previousFilename));
  } else {
    lines.push_back(strings_format(
        "Changes: %d house connections, no previous LEG file \"%s\" (all count as added)",
        f.current, comparison.previousFilename));
  }
  const std::pair<const char*, int> figures[] = {
      {"unchanged", f.unchanged},
      {"added", f.added},
      {"removed", f.removed},
      {"station changed", f.stationChanged},
      {"substation changed", f.substationChanged},
      {"connection point changed", f.connectionPointChanged},
      {"address changed", f.addressChanged},
  };
  for (const auto& [name, count] : figures) {
    lines.push_back(strings_format("  %s: %d", std::string(name), count));
  }
  // This line appears only when some other column changed, while the figures above are always
  // listed, zeros included.
  if (f.otherChanged > 0) {
    lines.push_back(strings_format("  other column changed: %d", f.otherChanged));
  }
  return lines;
}

std::string legChanges_changeFileHeader() {
  return "change;column;old;new;" + std::string(legLine_header) + ";key;previous line;new line";
}

std::vector<std::string> legChanges_changeFileLines(const TLegComparison& comparison) {
  std::vector<std::string> lines{legChanges_changeFileHeader()};
  const LegColumns& columns = legColumns();
  for (const TLegChange& change : comparison.changes) {
    // Added and removed lines give one row with empty column, old and new fields; a changed line
    // gives one row per changed column.
    if (change.kind != TLegChangeKind::Changed) {
      lines.push_back(changeFileLine(change, "", "", ""));
      continue;
    }
    for (const int column : change.changedColumns) {
      lines.push_back(changeFileLine(change, columns.names[static_cast<std::size_t>(column)],
                                     valueAt(change.oldValues, column),
                                     valueAt(change.newValues, column)));
    }
  }
  return lines;
}

// The file gets kUtf8Bom and CR LF line ends, and commit is reached only after every line is
// written; system errors become ELegChangesError carrying the path, which legExport_compareChanges
// catches.
void legChanges_writeChangeFile(const std::string& path, const TLegComparison& comparison) {
  try {
    TReplacingFile file(path);
    file.write(kUtf8Bom);
    for (const std::string& line : legChanges_changeFileLines(comparison)) {
      file.write(line);
      file.write(kCrLf);
    }
    file.commit();
  } catch (const std::system_error& error) {
    throw ELegChangesError(strings_format("change file \"%s\" could not be written: %s", path,
                                          error.code().message()));
  }
}
