#include "app/LegFile.h"

#include "app/ExportDefinition.h"
#include "app/ExportRun.h"
#include "base/Format.h"
#include "base/ReplacingFile.h"
#include "geodata/GeoData.h"

#include <algorithm>
#include <cstddef>
#include <future>
#include <iterator>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kCrLf = "\r\n";

bool holdsSeparatorOrLineBreak(const std::string& value) {
  return value.find_first_of(";\r\n") != std::string::npos;
}

}  // namespace

namespace {

/// Cuts the value to legExport_maxValueBytes, never within a character; true when cut.
bool cutToMaxLength(std::string& value) {
  if (value.size() <= legExport_maxValueBytes) return false;
  std::size_t end = legExport_maxValueBytes;
  while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) --end;
  value.resize(end);
  return true;
}

}  // namespace

TLegValues legExport_legValues(int layerIndex, int elementIndex, bool* cut) {
  const TExportSettings& settings = legExport_settings();
  auto column = [&](std::string_view name) {
    return geoData_getElemValue(mainGeoSet, layerIndex, elementIndex, name);
  };
  auto setting = [&](const std::string& value) {
    return legExport_evalSetting(layerIndex, elementIndex, value);
  };
  TLegValues values = {setting(settings.streetname), setting(settings.housnbrname),
                       setting(settings.citycode),   setting(settings.city),
                       setting(settings.community),  column("_netzanschluss"),
                       column("_ts_name"),           column("_uw_name"),
                       setting(settings.xcode),      std::string()};
  bool anyCut = false;
  for (std::string& value : values) anyCut = cutToMaxLength(value) || anyCut;
  if (cut != nullptr) *cut = anyCut;
  return values;
}

namespace {

[[noreturn]] void throwWriteError(const std::string& path, const std::string& reason) {
  throw ELegFileError(strings_format("LEG file \"%s\" could not be written: %s", path, reason));
}

}  // namespace

namespace {

/// The LEG lines of the house connections [begin, end) of the layer, in layer order, and
/// the run-log warnings they give, in the order the log takes them.
struct LegLinesPart {
  TStringList lines;
  TStringList warnings;
};

LegLinesPart legLinesOf(int layerIndex, int begin, int end) {
  LegLinesPart part;
  const TLayer& layer = mainGeoSet.aLayers[static_cast<std::size_t>(layerIndex)];
  part.lines.reserve(static_cast<std::size_t>(std::max(end - begin, 0)));
  for (int i = begin; i < end; ++i) {
    const TElement& element = layer.aElements[static_cast<std::size_t>(i)];
    if (element.isDeleted) continue;
    bool cut = false;
    TLegValues values = legExport_legValues(layerIndex, i, &cut);
    const bool repaired = legLine_repairUtf8(values);
    part.lines.push_back(legLine_join(values));
    if (std::any_of(values.begin(), values.end(), holdsSeparatorOrLineBreak)) {
      part.warnings.push_back(strings_format(
          "Warning: Hausanschluss %d: a value holds \";\" or a line break and is written as it "
          "stands",
          element.objectId));
    }
    if (repaired) {
      part.warnings.push_back(strings_format(
          "Warning: Hausanschluss %d: a value is not valid UTF-8; its invalid bytes are written "
          "as U+FFFD",
          element.objectId));
    }
    if (cut) {
      part.warnings.push_back(strings_format(
          "Warning: Hausanschluss %d: a value is longer than %d bytes; it is cut to its first %d",
          element.objectId, static_cast<int>(legExport_maxValueBytes),
          static_cast<int>(legExport_maxValueBytes)));
    }
  }
  return part;
}

/// Whether the values of a LEG line only read the house connection's columns: no
/// setting calls a function ("%"), whose evaluation is kept to one thread at a time.
bool legValuesOnlyReadColumns() {
  const TExportSettings& settings = legExport_settings();
  for (const std::string* setting :
       {&settings.streetname, &settings.housnbrname, &settings.citycode, &settings.city,
        &settings.community, &settings.xcode}) {
    if (setting->find('%') != std::string::npos) return false;
  }
  return true;
}

}  // namespace

TStringList legExport_buildLegLines() {
  TStringList lines{legLine_header};
  const int layerIndex = geoData_getLayerIndex(mainGeoSet, "ele_hausanschluss", false);
  if (layerIndex < 0) return lines;
  const int count = mainGeoSet.aLayers[static_cast<std::size_t>(layerIndex)].elementCount;
  std::vector<LegLinesPart> parts;
  if (count >= legExport_legLinesSplitMinimum && legValuesOnlyReadColumns()) {
    // The second half on another thread: the values are read from the layers, which
    // nothing changes meanwhile. Its future waits for it on every way out.
    const int middle = count / 2;
    std::future<LegLinesPart> second =
        std::async(std::launch::async, legLinesOf, layerIndex, middle, count);
    parts.push_back(legLinesOf(layerIndex, 0, middle));
    parts.push_back(second.get());
  } else {
    parts.push_back(legLinesOf(layerIndex, 0, count));
  }
  std::size_t total = lines.size();
  for (const LegLinesPart& part : parts) total += part.lines.size();
  lines.reserve(total);
  for (LegLinesPart& part : parts) {
    std::move(part.lines.begin(), part.lines.end(), std::back_inserter(lines));
    for (const std::string& warning : part.warnings) legExport_log(warning);
  }
  return lines;
}

void legExport_writeLegFile(const std::string& path, const TStringList& lines) {
  if (path.empty()) throwWriteError(path, "no file name");
  try {
    TReplacingFile file(path);
    file.write(kUtf8Bom);
    for (const std::string& line : lines) {
      file.write(line);
      file.write(kCrLf);
    }
    file.commit();
  } catch (const std::system_error& error) {
    throwWriteError(path, error.code().message());
  }
}

bool legExport_writeLogFile(const std::string& path, const TStringList& lines,
                            std::string* whyNot) {
  try {
    TReplacingFile file(path);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) file.write(kCrLf);
      file.write(lines[i]);
    }
    file.commit();
    return true;
  } catch (const std::system_error& error) {
    if (whyNot != nullptr) *whyNot = error.code().message();
    return false;
  }
}
