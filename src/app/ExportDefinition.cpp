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
};

constexpr SettingKey kValueSettings[] = {
    {"streetname", &TExportSettings::streetname},
    {"housnbrname", &TExportSettings::housnbrname},
    {"citycode", &TExportSettings::citycode},
    {"city", &TExportSettings::city},
    {"community", &TExportSettings::community},
    {"substationname", &TExportSettings::substationname},
    {"trafostationname", &TExportSettings::trafostationname},
    {"netconn_trafo", &TExportSettings::netconn_trafo},
    {"netconn_cabine", &TExportSettings::netconn_cabine},
    {"netconn_conn", &TExportSettings::netconn_conn},
    {"x-code", &TExportSettings::xcode},
};

constexpr SettingKey kFilterLists[] = {
    {"substation", &TExportSettings::substation},
    {"cabine", &TExportSettings::cabine},
    {"splitconn", &TExportSettings::splitconn},
};

template <std::size_t N>
SettingField findField(const SettingKey (&table)[N], const std::string& key) {
  for (const SettingKey& entry : table) {
    if (entry.key == key) return entry.field;
  }
  return nullptr;
}

void applyAttributeDef(const TDefTreeNode& node) {
  std::string value = node.ReadStrAttribute("colname", "");
  if (!value.empty()) {
    value = "col:" + value;
  } else {
    value = node.ReadStrAttribute("formula", "");
  }
  if (value.empty()) return;
  // The key is lower-cased but deliberately not trimmed: "city " names no setting.
  const std::string key = strings_lowerAscii(node.ReadStrAttribute("attribute", ""));
  if (const SettingField field = findField(kValueSettings, key)) {
    legExport_settings().*field = value;
  }
}

void applyFilterTypeValue(const TDefTreeNode& node) {
  const std::string filterClass = strings_lowerAscii(node.ReadStrAttribute("class", ""));
  if (const SettingField field = findField(kFilterLists, filterClass)) {
    legExport_settings().*field = node.ReadStrAttribute("filter", "");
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
