#include "app/LegFile.h"

#include "app/ExportDefinition.h"
#include "app/ExportRun.h"
#include "base/Format.h"
#include "geodata/GeoData.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#define legexport_getpid _getpid
#else
#include <unistd.h>
#define legexport_getpid getpid
#endif

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kCrLf = "\r\n";

bool holdsSeparatorOrLineBreak(const std::string& value) {
  return value.find_first_of(";\r\n") != std::string::npos;
}

}  // namespace

std::vector<std::string> legExport_legValues(int layerIndex, int elementIndex) {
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

std::string joinLegValues(const std::vector<std::string>& values, bool& needsWarning) {
  std::string line;
  needsWarning = false;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) line += ';';
    line += values[i];
    needsWarning = needsWarning || holdsSeparatorOrLineBreak(values[i]);
  }
  return line;
}

std::filesystem::path temporarySibling(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path name = target.filename();
  name += strings_format(".%d.%d.tmp", static_cast<int>(legexport_getpid()),
                         static_cast<int>(++counter));
  return target.parent_path() / name;
}

void removeQuietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

[[noreturn]] void throwWriteError(const std::string& path, const std::string& reason) {
  throw ELegFileError(strings_format("LEG file \"%s\" could not be written: %s", path, reason));
}

}  // namespace

TStringList legExport_buildLegLines() {
  TStringList lines{legExport_legHeader};
  const int layerIndex = geoData_getLayerIndex(mainGeoSet, "ele_hausanschluss", false);
  if (layerIndex < 0) return lines;
  const TLayer& layer = mainGeoSet.aLayers[static_cast<std::size_t>(layerIndex)];
  for (int i = 0; i < layer.elementCount; ++i) {
    const TElement& element = layer.aElements[static_cast<std::size_t>(i)];
    if (element.isDeleted) continue;
    bool needsWarning = false;
    lines.push_back(joinLegValues(legExport_legValues(layerIndex, i), needsWarning));
    if (needsWarning) {
      legExport_log(strings_format(
          "Warning: Hausanschluss %d: a value holds \";\" or a line break and is written as it "
          "stands",
          element.objectId));
    }
  }
  return lines;
}

void legExport_writeLegFile(const std::string& path, const TStringList& lines) {
  if (path.empty()) throwWriteError(path, "no file name");
  const std::filesystem::path target(path);
  const std::filesystem::path temporary = temporarySibling(target);
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) throwWriteError(path, std::strerror(errno));
    out << kUtf8Bom;
    for (const std::string& line : lines) out << line << kCrLf;
    out.close();
    if (out.fail()) {
      removeQuietly(temporary);
      throwWriteError(path, "write error");
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, target, error);
  if (error) {
    removeQuietly(temporary);
    throwWriteError(path, error.message());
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
