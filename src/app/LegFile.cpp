#include "app/LegFile.h"

#include "app/ExportDefinition.h"
#include "app/ExportRun.h"
#include "base/Format.h"
#include "base/ReplacingFile.h"
#include "geodata/GeoData.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <future>
#include <iterator>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kCrLf = "\r\n";

bool holdsSeparatorOrLineBreak(const std::string& value) {
  // One pass over the bytes (find_first_of would search the three for every byte).
  return std::any_of(value.begin(), value.end(),
                     [](char c) { return c == ';' || c == '\r' || c == '\n'; });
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

namespace {

/// Cuts every value (cutToMaxLength); true when one was cut.
bool cutValues(TLegValues& values) {
  bool anyCut = false;
  for (std::string& value : values) anyCut = cutToMaxLength(value) || anyCut;
  return anyCut;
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
  const bool anyCut = cutValues(values);
  if (cut != nullptr) *cut = anyCut;
  return values;
}

namespace {

/// Where each value of a LEG line comes from, found once per layer: a column of the
/// layer's rows (read from the row's fields, split once per house connection), a text
/// that stands as it is, or the setting evaluated as legExport_legValues evaluates it.
class LegValueSources {
 public:
  explicit LegValueSources(int layerIndex) : layerIndex_(layerIndex) {
    const TExportSettings& settings = legExport_settings();
    const std::string* settingOf[legLine_valueCount] = {&settings.streetname,
                                                        &settings.housnbrname,
                                                        &settings.citycode,
                                                        &settings.city,
                                                        &settings.community,
                                                        nullptr,
                                                        nullptr,
                                                        nullptr,
                                                        &settings.xcode,
                                                        nullptr};
    const char* columnOf[legLine_valueCount] = {nullptr, nullptr,          nullptr,    nullptr,
                                                nullptr, "_netzanschluss", "_ts_name", "_uw_name",
                                                nullptr, nullptr};
    for (std::size_t v = 0; v < legLine_valueCount; ++v) {
      Source& source = sources_[v];
      if (columnOf[v] != nullptr) {
        source = columnSource(columnOf[v]);
      } else if (settingOf[v] == nullptr) {
        source.kind = Kind::Text;
      } else if (settingOf[v]->rfind("col:", 0) == 0) {
        source = columnSource(std::string_view(*settingOf[v]).substr(4));
      } else if (settingOf[v]->find_first_of("[]%") == std::string::npos) {
        // A template without column references or calls is its own text.
        source.kind = Kind::Text;
        source.text = *settingOf[v];
      } else {
        source.kind = Kind::Setting;
        source.setting = settingOf[v];
      }
    }
  }

  /// The values of the element, as legExport_legValues gives them; `fields` is room the
  /// caller keeps for the row's fields.
  TLegValues valuesOf(int elementIndex, std::vector<std::string_view>& fields, bool& cut) const {
    const TElement& element = mainGeoSet.aLayers[static_cast<std::size_t>(layerIndex_)]
                                  .aElements[static_cast<std::size_t>(elementIndex)];
    geoData_rowFields(element, fields);
    TLegValues values;
    for (std::size_t v = 0; v < legLine_valueCount; ++v) {
      const Source& source = sources_[v];
      switch (source.kind) {
        case Kind::Field:
          if (static_cast<std::size_t>(source.field) < fields.size()) {
            values[v] = geoData_storedRowValue(fields[static_cast<std::size_t>(source.field)]);
          }
          break;
        case Kind::Text:
          values[v] = source.text;
          break;
        case Kind::Column:
          values[v] = geoData_getElemValue(mainGeoSet, layerIndex_, elementIndex, source.text);
          break;
        case Kind::Setting:
          values[v] = legExport_evalSetting(layerIndex_, elementIndex, *source.setting);
          break;
      }
    }
    cut = cutValues(values);
    return values;
  }

 private:
  enum class Kind { Field, Text, Column, Setting };
  struct Source {
    Kind kind = Kind::Text;
    int field = -1;
    std::string text;  ///< the text (Text) or the column's name (Column)
    const std::string* setting = nullptr;
  };

  /// A column of the layer is read from the row's fields; a name the layer lacks is read
  /// by its name (an empty name, a joined table).
  Source columnSource(std::string_view name) const {
    Source source;
    const int field = name.empty()
                          ? -1
                          : geoData_getLayerColumnIndex(
                                mainGeoSet.aLayers[static_cast<std::size_t>(layerIndex_)], name);
    if (field >= 0) {
      source.kind = Kind::Field;
      source.field = field;
    } else {
      source.kind = Kind::Column;
      source.text = std::string(name);
    }
    return source;
  }

  int layerIndex_;
  std::array<Source, legLine_valueCount> sources_;
};

}  // namespace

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

LegLinesPart legLinesOf(const LegValueSources& sources, int layerIndex, int begin, int end) {
  LegLinesPart part;
  const TLayer& layer = mainGeoSet.aLayers[static_cast<std::size_t>(layerIndex)];
  std::vector<std::string_view> fields;
  part.lines.reserve(static_cast<std::size_t>(std::max(end - begin, 0)));
  for (int i = begin; i < end; ++i) {
    const TElement& element = layer.aElements[static_cast<std::size_t>(i)];
    if (element.isDeleted) continue;
    bool cut = false;
    TLegValues values = sources.valuesOf(i, fields, cut);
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
  const LegValueSources sources(layerIndex);
  std::vector<LegLinesPart> parts;
  if (count >= legExport_legLinesSplitMinimum && legValuesOnlyReadColumns()) {
    // The second half on another thread: the values are read from the layers, which
    // nothing changes meanwhile. Its future waits for it on every way out.
    const int middle = count / 2;
    std::future<LegLinesPart> second =
        std::async(std::launch::async, legLinesOf, std::cref(sources), layerIndex, middle, count);
    parts.push_back(legLinesOf(sources, layerIndex, 0, middle));
    parts.push_back(second.get());
  } else {
    parts.push_back(legLinesOf(sources, layerIndex, 0, count));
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
