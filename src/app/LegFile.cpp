#include "app/LegFile.h"

#include "app/ExportDefinition.h"
#include "app/ExportRun.h"
#include "base/Format.h"
#include "base/ReplacingFile.h"
#include "geodata/GeoData.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <system_error>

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

TStringList legExport_buildLegLines() {
  TStringList lines{legLine_header};
  const int layerIndex = geoData_getLayerIndex(mainGeoSet, "ele_hausanschluss", false);
  if (layerIndex < 0) return lines;
  const TLayer& layer = mainGeoSet.aLayers[static_cast<std::size_t>(layerIndex)];
  for (int i = 0; i < layer.elementCount; ++i) {
    const TElement& element = layer.aElements[static_cast<std::size_t>(i)];
    if (element.isDeleted) continue;
    bool cut = false;
    TLegValues values = legExport_legValues(layerIndex, i, &cut);
    const bool repaired = legLine_repairUtf8(values);
    lines.push_back(legLine_join(values));
    if (std::any_of(values.begin(), values.end(), holdsSeparatorOrLineBreak)) {
      legExport_log(strings_format(
          "Warning: Hausanschluss %d: a value holds \";\" or a line break and is written as it "
          "stands",
          element.objectId));
    }
    if (repaired) {
      legExport_log(strings_format(
          "Warning: Hausanschluss %d: a value is not valid UTF-8; its invalid bytes are written "
          "as U+FFFD",
          element.objectId));
    }
    if (cut) {
      legExport_log(strings_format(
          "Warning: Hausanschluss %d: a value is longer than %d bytes; it is cut to its first %d",
          element.objectId, static_cast<int>(legExport_maxValueBytes),
          static_cast<int>(legExport_maxValueBytes)));
    }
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
