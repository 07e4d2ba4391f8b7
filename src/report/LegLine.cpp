#include "report/LegLine.h"

#include "base/Utf8.h"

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

void legLine_keep(const TLegValues& values, TReportHouse& house) {
  for (std::size_t i = 0; i < legLine_fields.size(); ++i)
    house.*legLine_fields[i].value = values[i];
}

std::string legLine_ofHouse(const TReportHouse& house) {
  if (house.outcome == THouseOutcome::Deleted) return std::string();
  TLegValues values;
  for (std::size_t i = 0; i < legLine_fields.size(); ++i)
    values[i] = house.*legLine_fields[i].value;
  return legLine_join(values);
}
