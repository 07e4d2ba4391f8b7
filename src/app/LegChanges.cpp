#include "app/LegChanges.h"

#include "app/LegFile.h"
#include "base/Format.h"
#include "base/ReplacingFile.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>
#include <tuple>
#include <unordered_map>

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kCrLf = "\r\n";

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

  std::size_t count() const { return names.size(); }
  bool isAddress(int column) const {
    return column == strasse || column == hausnummer || column == plz || column == ort ||
           column == gemeinde;
  }
};

const LegColumns& legColumns() {
  static const LegColumns columns;
  return columns;
}

const std::string& valueAt(const TLegRow& values, int column) {
  static const std::string none;
  return column >= 0 && static_cast<std::size_t>(column) < values.size()
             ? values[static_cast<std::size_t>(column)]
             : none;
}

/// The key of a house connection and whether it is the X-Code.
std::pair<std::string, bool> keyOf(const TLegRow& values) {
  const LegColumns& columns = legColumns();
  const std::string& xCode = valueAt(values, columns.xCode);
  if (!xCode.empty()) return {xCode, true};
  return {valueAt(values, columns.strasse) + ", " + valueAt(values, columns.hausnummer) + ", " +
              valueAt(values, columns.plz) + ", " + valueAt(values, columns.ort),
          false};
}

/// A key as the look-up table holds it: the two kinds never meet, and the address
/// parts are kept apart by a character no LEG value holds between them.
std::string lookupKeyOf(const TLegRow& values) {
  const LegColumns& columns = legColumns();
  const std::string& xCode = valueAt(values, columns.xCode);
  if (!xCode.empty()) return "X" + xCode;
  std::string key = "A";
  for (const int column : {columns.strasse, columns.hausnummer, columns.plz, columns.ort}) {
    key += valueAt(values, column);
    key += '\n';
  }
  return key;
}

/// Was the value there and is it different now: a lost or changed Trafostation or
/// Unterwerk.
bool lostOrChanged(const TLegRow& before, const TLegRow& after, int column) {
  const std::string& old = valueAt(before, column);
  return !old.empty() && old != valueAt(after, column);
}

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
  if (lostOrChanged(change.oldValues, change.newValues, columns.station) ||
      lostOrChanged(change.oldValues, change.newValues, columns.substation)) {
    ++figures.guarded;
  }
}

[[noreturn]] void fail(const std::string& fileName, const std::string& why) {
  throw ELegChangesError(strings_format("LEG file \"%s\": %s", fileName, why));
}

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

const char* kindName(TLegChangeKind kind) {
  switch (kind) {
    case TLegChangeKind::Added:
      return "added";
    case TLegChangeKind::Removed:
      return "removed";
    case TLegChangeKind::Changed:
      break;
  }
  return "changed";
}

std::string changeFileLine(const TLegChange& change, const std::string& column,
                           const std::string& oldValue, const std::string& newValue) {
  std::string line = std::string(kindName(change.kind)) + ";" + csvField(column) + ";" +
                     csvField(oldValue) + ";" + csvField(newValue);
  const TLegRow& values =
      change.kind == TLegChangeKind::Removed ? change.oldValues : change.newValues;
  for (std::size_t i = 0; i < legColumns().count(); ++i) {
    line += ';';
    line += csvField(valueAt(values, static_cast<int>(i)));
  }
  line += std::string(";") + (change.keyIsXCode ? "X-Code" : "address");
  line += ";" + lineNumberText(change.previousIndex) + ";" + lineNumberText(change.newIndex);
  return line;
}

}  // namespace

bool legChanges_parseMaxChange(const std::string& text, double& percent) {
  double value = 0;
  const std::string trimmed = strings_trim(text);
  if (!strings_tryTextToFloat(trimmed, value, '.') && !strings_tryTextToFloat(trimmed, value, ','))
    return false;
  if (!(value >= 0 && value <= legChanges_maxPercent)) return false;
  percent = value;
  return true;
}

std::vector<TLegRow> legChanges_parseLegFile(const std::string& bytes,
                                                const std::string& fileName) {
  std::string_view text(bytes);
  if (text.substr(0, kUtf8Bom.size()) == kUtf8Bom) text.remove_prefix(kUtf8Bom.size());
  const std::size_t columnCount = legColumns().count();
  std::vector<TLegRow> rows;
  int lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    const std::size_t end = text.find(kCrLf);
    if (end == std::string_view::npos) {
      fail(fileName, strings_format("line %d does not end with CR LF: the file is cut short or "
                                    "is no LEG file",
                                    lineNumber));
    }
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + kCrLf.size());
    if (lineNumber == 1) {
      if (line != legLine_header) {
        fail(fileName, strings_format("the first line is not the LEG header \"%s\"",
                                      std::string(legLine_header)));
      }
      continue;
    }
    TLegRow values = splitAtSemicolons(line);
    if (values.size() != columnCount) {
      fail(fileName,
           strings_format("line %d has %d values instead of %d", lineNumber,
                          static_cast<int>(values.size()), static_cast<int>(columnCount)));
    }
    rows.push_back(std::move(values));
  }
  if (lineNumber == 0) fail(fileName, "the file is empty: it has no LEG header");
  return rows;
}

std::vector<TLegRow> legChanges_readLegFile(const std::string& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  if (!in) fail(path, "cannot be read");
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) fail(path, "cannot be read");
  return legChanges_parseLegFile(content.str(), path);
}

std::vector<TLegRow> legChanges_valuesOfLines(const TStringList& lines) {
  std::vector<TLegRow> rows;
  rows.reserve(lines.empty() ? 0 : lines.size() - 1);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    TLegRow values = splitAtSemicolons(lines[i]);
    values.resize(legColumns().count());
    rows.push_back(std::move(values));
  }
  return rows;
}

TLegComparison legChanges_compare(const std::vector<TLegRow>& previous,
                                  const std::vector<TLegRow>& current) {
  TLegComparison comparison;
  TLegChangeFigures& figures = comparison.figures;
  figures.previous = static_cast<int>(previous.size());
  figures.current = static_cast<int>(current.size());
  // Per key the previous file's house connections in file order, and how many of them
  // are paired already.
  struct Waiting {
    std::vector<int> indexes;
    std::size_t paired = 0;
  };
  std::unordered_map<std::string, Waiting> waiting;
  waiting.reserve(previous.size());
  for (std::size_t i = 0; i < previous.size(); ++i) {
    waiting[lookupKeyOf(previous[i])].indexes.push_back(static_cast<int>(i));
  }
  std::vector<char> isPaired(previous.size(), 0);
  for (std::size_t n = 0; n < current.size(); ++n) {
    const TLegRow& values = current[n];
    const auto found = waiting.find(lookupKeyOf(values));
    TLegChange change;
    std::tie(change.key, change.keyIsXCode) = keyOf(values);
    change.newIndex = static_cast<int>(n);
    if (found == waiting.end() || found->second.paired == found->second.indexes.size()) {
      change.kind = TLegChangeKind::Added;
      change.newValues = values;
      ++figures.added;
      comparison.changes.push_back(std::move(change));
      continue;
    }
    const int p = found->second.indexes[found->second.paired++];
    isPaired[static_cast<std::size_t>(p)] = 1;
    const TLegRow& before = previous[static_cast<std::size_t>(p)];
    for (std::size_t c = 0; c < legColumns().count(); ++c) {
      if (valueAt(before, static_cast<int>(c)) != valueAt(values, static_cast<int>(c)))
        change.changedColumns.push_back(static_cast<int>(c));
    }
    if (change.changedColumns.empty()) {
      ++figures.unchanged;
      continue;
    }
    change.kind = TLegChangeKind::Changed;
    change.previousIndex = p;
    change.oldValues = before;
    change.newValues = values;
    countChange(change, figures);
    comparison.changes.push_back(std::move(change));
  }
  for (std::size_t p = 0; p < previous.size(); ++p) {
    if (isPaired[p] != 0) continue;
    TLegChange change;
    change.kind = TLegChangeKind::Removed;
    std::tie(change.key, change.keyIsXCode) = keyOf(previous[p]);
    change.previousIndex = static_cast<int>(p);
    change.oldValues = previous[p];
    ++figures.removed;
    ++figures.guarded;
    comparison.changes.push_back(std::move(change));
  }
  return comparison;
}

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
  if (f.otherChanged > 0) {
    lines.push_back(strings_format("  other column changed: %d", f.otherChanged));
  }
  return lines;
}

std::string legChanges_changeFileHeader() {
  return "change;column;old;new;" + std::string(legLine_header) +
         ";key;previous line;new line";
}

std::vector<std::string> legChanges_changeFileLines(const TLegComparison& comparison) {
  std::vector<std::string> lines{legChanges_changeFileHeader()};
  const LegColumns& columns = legColumns();
  for (const TLegChange& change : comparison.changes) {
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
