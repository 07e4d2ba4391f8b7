#include "app/ExportDefinition.h"

#include "app/ExportRun.h"
#include "base/Format.h"
#include "base/Strings.h"
#include "deftree/DefTree.h"
#include "expressions/GeoFunctionParser.h"
#include "geodata/GeoData.h"

#include <exception>
#include <string_view>

namespace {

using SettingField = std::string TExportSettings::*;

struct SettingKey {
  std::string_view key;
  SettingField field;
  /// The table whose elements a value setting is evaluated on.
  std::string_view table = {};
};

constexpr std::string_view kHouses = "ele_hausanschluss";
constexpr std::string_view kStations = "ele_station";

constexpr SettingKey kValueSettings[] = {
    {"streetname", &TExportSettings::streetname, kHouses},
    {"housnbrname", &TExportSettings::housnbrname, kHouses},
    {"citycode", &TExportSettings::citycode, kHouses},
    {"city", &TExportSettings::city, kHouses},
    {"community", &TExportSettings::community, kHouses},
    {"substationname", &TExportSettings::substationname, kStations},
    {"trafostationname", &TExportSettings::trafostationname, kStations},
    {"netconn_trafo", &TExportSettings::netconn_trafo, "ele_ds_transformer"},
    {"netconn_cabine", &TExportSettings::netconn_cabine, kStations},
    {"netconn_conn", &TExportSettings::netconn_conn, "ele_muffe"},
    {"x-code", &TExportSettings::xcode, kHouses},
};

constexpr SettingKey kFilterLists[] = {
    {"substation", &TExportSettings::substation},
    {"cabine", &TExportSettings::cabine},
    {"splitconn", &TExportSettings::splitconn},
};

constexpr std::string_view kColumnPrefix = "col:";

/// A misspelt name would leave its setting at the default without a word: every street
/// of the LEG file could come out empty.
void warnUnknownName(const TDefTreeNode& node, const char* what, const std::string& name) {
  legExport_log(strings_format("Warning: Export definition, line %d: unknown %s \"%s\"",
                               node.LineNumber(), std::string(what), name));
}

template <std::size_t N>
SettingField findField(const SettingKey (&table)[N], const std::string& key) {
  for (const SettingKey& entry : table) {
    if (entry.key == key) return entry.field;
  }
  return nullptr;
}

void applyAttributeDef(const TDefTreeNode& node) {
  // The key is lower-cased but deliberately not trimmed: "city " names no setting.
  const std::string name = node.ReadStrAttribute("attribute", "");
  const SettingField field = findField(kValueSettings, strings_lowerAscii(name));
  if (field == nullptr) {
    warnUnknownName(node, "setting", name);
    return;
  }
  std::string value = node.ReadStrAttribute("colname", "");
  if (!value.empty()) {
    value = std::string(kColumnPrefix) + value;
  } else {
    value = node.ReadStrAttribute("formula", "");
  }
  if (value.empty()) return;
  legExport_settings().*field = value;
}

void applyFilterTypeValue(const TDefTreeNode& node) {
  const std::string filterClass = node.ReadStrAttribute("class", "");
  if (const SettingField field = findField(kFilterLists, strings_lowerAscii(filterClass))) {
    legExport_settings().*field = node.ReadStrAttribute("filter", "");
  } else {
    warnUnknownName(node, "filter class", filterClass);
  }
}

void applyExportDef(const TDefTreeNode& exportDef) {
  const int count = exportDef.CountChildren(false, false);
  for (int i = 0; i < count; ++i) {
    const TDefTreeNode* element = exportDef.GetChild(i);
    if (element == nullptr) continue;
    if (strings_sameText(element->Name(), "attributedef")) {
      applyAttributeDef(*element);
    } else if (strings_sameText(element->Name(), "filtertypevalue")) {
      applyFilterTypeValue(*element);
    }
  }
}

void applyRootChild(const TDefTreeNode& root, int index) {
  const TDefTreeNode* child = root.GetChild(index);
  if (child != nullptr && strings_sameText(child->Name(), "exportdef")) applyExportDef(*child);
}

}  // namespace

TExportSettings& legExport_settings() {
  static TExportSettings settings;
  return settings;
}

void legExport_resetSettings() {
  legExport_settings() = TExportSettings{};
}

void legExport_readExportDefinition(TDefTreeNode* root) {
  legExport_resetSettings();
  if (root == nullptr) return;
  const int count = root->CountChildren(false, false);
  for (int i = 0; i < count; ++i) {
    try {
      applyRootChild(*root, i);
    } catch (const std::exception& error) {
      legExport_log(strings_format("Exception: %s", std::string(error.what())));
    }
  }
}

void legExport_warnMissingSettingColumns() {
  const TExportSettings& settings = legExport_settings();
  for (const SettingKey& setting : kValueSettings) {
    const std::string& value = settings.*setting.field;
    if (value.rfind(kColumnPrefix, 0) != 0) continue;
    const int layerIndex = geoData_getLayerIndex(mainGeoSet, setting.table, false);
    if (layerIndex < 0) continue;
    const TLayer& layer = mainGeoSet.aLayers[static_cast<std::size_t>(layerIndex)];
    // A table that could not be opened has no columns; the reader has said so already.
    if (layer.aColumns.empty()) continue;
    const std::string column = value.substr(kColumnPrefix.size());
    if (geoData_getLayerColumnIndex(layer, column) >= 0) continue;
    legExport_log(
        strings_format("Warning: Setting \"%s\" reads column \"%s\", which table \"%s\" does "
                       "not have",
                       std::string(setting.key), column, std::string(setting.table)));
  }
}

std::string legExport_evalSetting(int layerIndex, int elementIndex, const std::string& value) {
  if (value.rfind("col:", 0) == 0) {
    return geoData_getElemValue(mainGeoSet, layerIndex, elementIndex,
                                std::string_view(value).substr(4));
  }
  return geoFunctionParser_parseLabelStringRow(mainGeoSet, value, layerIndex, elementIndex);
}

bool legExport_isInFilterList(const std::string& value, const std::string& list) {
  return (";" + list + ";").find(";" + value + ";") != std::string::npos;
}
