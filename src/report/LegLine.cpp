/*
 * Converts the ten LEG values between a line of text, a report house connection and valid UTF-8.
 * legLine_fields maps the first nine values to TReportHouse members, in line order.
 */
#include "report/LegLine.h"

#include "base/Utf8.h"

#include <utility>

bool legLine_repairUtf8(TLegValues& values) {
  bool repaired = false;
  for (std::string& value : values) {
    if (utf8_isValid(value)) continue;
    value = utf8_repaired(value);
    repaired = true;
  }
  return repaired;
}

std::string legLine_join(const TLegValues& values) {
  std::string line;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) line += ';';
    line += values[i];
  }
  return line;
}

bool legLine_split(std::string_view line, TLegValues& values) {
  std::size_t start = 0;
  // Each of the first nine values runs up to the next ";". A line with fewer than nine separators
  // returns false here, with the earlier values already overwritten.
  for (std::size_t i = 0; i + 1 < values.size(); ++i) {
    const std::size_t end = line.find(';', start);
    if (end == std::string_view::npos) return false;
    values[i].assign(line.substr(start, end - start));
    start = end + 1;
  }
  const std::string_view last = line.substr(start);
  // A ";" left in the last value means more than nine separators, so the line is refused.
  if (last.find(';') != std::string_view::npos) return false;
  values.back().assign(last);
  return true;
}

void legLine_keep(const TLegValues& values, TReportHouse& house) {
  // Only the nine mapped values are kept; the tenth value is not stored in the house connection.
  for (std::size_t i = 0; i < legLine_fields.size(); ++i)
    house.*legLine_fields[i].value = values[i];
}

void legLine_keep(TLegValues&& values, TReportHouse& house) {
  for (std::size_t i = 0; i < legLine_fields.size(); ++i)
    house.*legLine_fields[i].value = std::move(values[i]);
}

std::string legLine_ofHouse(const TReportHouse& house) {
  if (house.outcome == THouseOutcome::Deleted) return std::string();
  // Starts with ten empty strings, so the tenth value, which the house connection does not hold,
  // joins as empty.
  TLegValues values;
  for (std::size_t i = 0; i < legLine_fields.size(); ++i)
    values[i] = house.*legLine_fields[i].value;
  return legLine_join(values);
}
