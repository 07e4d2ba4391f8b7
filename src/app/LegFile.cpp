#include "app/LegFile.h"

#include "app/ExportDefinition.h"
#include "app/ExportRun.h"
#include "base/Format.h"
#include "base/ReplacingFile.h"
#include "geodata/GeoData.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kCrLf = "\r\n";

bool holdsSeparatorOrLineBreak(const std::string& value) {
  return value.find_first_of(";\r\n") != std::string::npos;
}

}  // namespace

TLegValues legExport_legValues(int layerIndex, int elementIndex) {
  const TExportSettings& settings = legExport_settings();
  auto column = [&](std::string_view name) {
    return geoData_getElemValue(mainGeoSet, layerIndex, elementIndex, name);
  };
  auto setting = [&](const std::string& value) {
    return legExport_evalSetting(layerIndex, elementIndex, value);
  };
  return {setting(settings.streetname), setting(settings.housnbrname),
          setting(settings.citycode),   setting(settings.city),
          setting(settings.community),  column("_netzanschluss"),
          column("_ts_name"),           column("_uw_name"),
          setting(settings.xcode),      std::string()};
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
    TLegValues values = legExport_legValues(layerIndex, i);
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

bool legExport_writeLogFile(const std::string& path, const TStringList& lines) {
  if (path.empty()) return false;
  std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
  if (!out) return false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out << kCrLf;
    out << lines[i];
  }
  out.close();
  return !out.fail();
}
