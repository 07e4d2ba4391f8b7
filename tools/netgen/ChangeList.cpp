/*
 * Works out the change file expected when one list of LEG lines replaces another, and writes it.
 * Each line is split at semicolons and keyed by its X-Code value when one is present, else by its
 * first four values. Previous lines wait in a queue per key, and each current line takes the
 * oldest line of its key. A pair yields one line per differing column, a current line without a
 * partner an added line, and leftover previous lines removed lines.
 */
#include "netgen/ChangeList.h"

#include "netgen/Definitions.h"

#include <deque>
#include <fstream>
#include <map>
#include <stdexcept>

namespace netgen {

namespace {

// Position of the X-Code among a line's values; a line with fewer values, or with an empty value
// here, is keyed by address instead.
constexpr std::size_t kXCode = 8;

// Splits at every semicolon, so n semicolons give n+1 values: an empty line gives one empty value,
// and "a;;b" gives a, empty, b.
std::vector<std::string> valuesOf(const std::string& line) {
  std::vector<std::string> values(1);
  for (const char c : line) {
    if (c == ';')
      values.emplace_back();
    else
      values.back() += c;
  }
  return values;
}

std::vector<std::string> columnNames() {
  return valuesOf(std::string(legHeader()));
}

bool hasXCode(const std::vector<std::string>& values) {
  return values.size() > kXCode && !values[kXCode].empty();
}

// The two prefixes keep X-Code keys and address keys apart. Values are joined by tabs, so
// "A;1;2;B;..." without an X-Code is keyed as "address\tA\t1\t2\tB".
std::string keyOf(const std::vector<std::string>& values) {
  if (hasXCode(values)) return "X-Code\t" + values[kXCode];
  std::string key = "address";
  for (std::size_t i = 0; i < 4 && i < values.size(); ++i) key += "\t" + values[i];
  return key;
}

// Values holding a semicolon, quote, CR or LF are enclosed in quotes with inner quotes doubled, so
// a"b becomes "a""b".
std::string quoted(const std::string& value) {
  if (value.find_first_of(";\"\r\n") == std::string::npos) return value;
  std::string out = "\"";
  for (const char c : value) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

/// One line of the change file; line numbers count the header as line 1, 0 for none.
std::string changeLine(const char* change, const std::string& column, const std::string& oldValue,
                       const std::string& newValue, const std::vector<std::string>& values,
                       std::size_t previousLine, std::size_t newLine) {
  std::string line =
      std::string(change) + ";" + quoted(column) + ";" + quoted(oldValue) + ";" + quoted(newValue);
  for (const std::string& value : values) line += ";" + quoted(value);
  line += hasXCode(values) ? ";X-Code;" : ";address;";
  line += (previousLine > 0 ? std::to_string(previousLine) : "") + ";" +
          (newLine > 0 ? std::to_string(newLine) : "");
  return line;
}

}  // namespace

std::vector<std::string> expectedChangeLines(const std::vector<std::string>& previous,
                                             const std::vector<std::string>& current) {
  const std::vector<std::string> columns = columnNames();
  std::vector<std::string> lines{"change;column;old;new;" + std::string(legHeader()) +
                                 ";key;previous line;new line"};
  // Previous line indexes per key, in file order. Taking from the front pairs equal keys in order:
  // with two previous lines of one key, the first current line of that key takes the earlier one.
  std::map<std::string, std::deque<std::size_t>> waiting;
  for (std::size_t p = 0; p < previous.size(); ++p)
    waiting[keyOf(valuesOf(previous[p]))].push_back(p);
  std::vector<bool> paired(previous.size(), false);
  for (std::size_t n = 0; n < current.size(); ++n) {
    const std::vector<std::string> now = valuesOf(current[n]);
    // operator[] adds an empty queue for a key never seen, which then reads as no candidate.
    std::deque<std::size_t>& candidates = waiting[keyOf(now)];
    if (candidates.empty()) {
      lines.push_back(changeLine("added", "", "", "", now, 0, n + 2));
      continue;
    }
    const std::size_t p = candidates.front();
    candidates.pop_front();
    paired[p] = true;
    const std::vector<std::string> before = valuesOf(previous[p]);
    // Reads before[c] and now[c] for every header column, so each line must split into at least as
    // many values as the header has.
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (before[c] != now[c])
        lines.push_back(changeLine("changed", columns[c], before[c], now[c], now, p + 2, n + 2));
    }
  }
  for (std::size_t p = 0; p < previous.size(); ++p) {
    if (!paired[p])
      lines.push_back(changeLine("removed", "", "", "", valuesOf(previous[p]), p + 2, 0));
  }
  return lines;
}

void writeExpectedChanges(const std::string& path, const std::vector<std::string>& previous,
                          const std::vector<std::string>& current) {
  // Binary mode keeps the CR LF written below from being translated again.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot create the change list \"" + path + "\"");
  out << "\xEF\xBB\xBF";
  for (const std::string& line : expectedChangeLines(previous, current)) out << line << "\r\n";
  // Closing before the check makes a failed final flush show up as an error.
  out.close();
  if (!out) throw std::runtime_error("cannot write the change list \"" + path + "\"");
}

}  // namespace netgen
