/*
 * Fills one process-wide TExportSettings from a parsed export definition tree, and turns those
 * settings into text for single elements of mainGeoSet. Reading resets the settings and checks the
 * root. It then walks each exportdef section: attributedef elements set value settings through
 * kValueSettings, and filtertypevalue elements set filter lists through kFilterLists. Both tables
 * map a lower-case key to a pointer-to-member, so they are the only place that ties a name to a
 * field. Names the definition does not use only produce warning lines carrying the element's line
 * number. kValueSettings also records the table each setting is evaluated on, which the column
 * check uses to look up the layer.
 */
#include "app/ExportDefinition.h"

#include "app/ExportRun.h"
#include "base/Format.h"
#include "base/Strings.h"
#include "deftree/DefTree.h"
#include "expressions/GeoFunctionParser.h"
#include "geodata/GeoData.h"

#include <algorithm>
#include <exception>
#include <span>
#include <string_view>

namespace {

using SettingField = std::string TExportSettings::*;

// One row of a name table: key must be lower case, because findField compares exactly and its
// callers lower-case the name first.
struct SettingKey {
  std::string_view key;
  SettingField field;
  /// The table whose elements a value setting is evaluated on.
  std::string_view table = {};
};

// Table names double as layer names that legExport_warnMissingSettingColumns looks up in
// mainGeoSet.
constexpr std::string_view kHouses = "ele_hausanschluss";
constexpr std::string_view kStations = "ele_station";

// For example, attribute="City" is lower-cased to "city" and selects &TExportSettings::city;
// "x-code" is the one key that differs from its field name (xcode).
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

// Filter lists leave table empty; they are never walked by the column check, which reads
// kValueSettings alone.
constexpr SettingKey kFilterLists[] = {
    {"substation", &TExportSettings::substation},
    {"cabine", &TExportSettings::cabine},
    {"splitconn", &TExportSettings::splitconn},
};

// legExport_evalSetting tests the literal "col:" and its length 4, so that code must change
// together with this prefix.
constexpr std::string_view kColumnPrefix = "col:";

/// The names a definition uses: its root, the section, the two elements inside it and
/// their attributes (names compare without regard to case).
constexpr std::string_view kRootName = "legexport";
constexpr std::string_view kSectionName = "exportdef";
constexpr std::string_view kAttributeDefName = "attributedef";
constexpr std::string_view kFilterName = "filtertypevalue";
constexpr std::string_view kAttributeDefAttributes[] = {"attribute", "colname", "formula"};
constexpr std::string_view kFilterAttributes[] = {"class", "filter"};

void warnAt(const TDefTreeNode& node, const std::string& what) {
  legExport_log(strings_format("Warning: Export definition, line %d: %s", node.LineNumber(), what));
}

/// A misspelt name would leave its setting at the default without a word: every street
/// of the LEG file could come out empty.
void warnUnknownName(const TDefTreeNode& node, const char* what, const std::string& name) {
  warnAt(node, strings_format("unknown %s \"%s\"", std::string(what), name));
}

/// XML's own attributes (namespaces, schema locations) belong to any element.
bool isXmlAttribute(const std::string& name) {
  // rfind(x, 0) == 0 is a prefix test; lower-casing first makes "XMLNS:a" and "XSI:type" match as
  // well.
  const std::string lower = strings_lowerAscii(name);
  return lower.rfind("xmlns", 0) == 0 || lower.rfind("xsi:", 0) == 0;
}

/// One warning per attribute of the element that is none of `known`.
void warnUnknownAttributes(const TDefTreeNode& node, std::span<const std::string_view> known = {}) {
  for (const std::string& line : node.Attributes()) {
    // Text before the first '=' is the name; a line without '=' gives npos, so the whole line is
    // taken as the name.
    const std::string name = line.substr(0, line.find('='));
    const bool isKnown = std::any_of(known.begin(), known.end(),
                                     [&](std::string_view k) { return strings_sameText(k, name); });
    if (!isKnown && !isXmlAttribute(name)) {
      warnAt(node, strings_format("unknown attribute \"%s\" of \"%s\"", name, node.Name()));
    }
  }
}

/// Elements have no children but those the definition knows: one warning for each other
/// child (its own children are not looked at).
void warnChildren(const TDefTreeNode& node) {
  // Both elements this is called for take no children, so every child found is reported.
  const int count = node.CountChildren(false, false);
  for (int i = 0; i < count; ++i) {
    const TDefTreeNode* child = node.GetChild(i);
    if (child == nullptr) continue;
    warnAt(*child,
           strings_format("unknown element \"%s\" inside \"%s\"", child->Name(), node.Name()));
  }
}

// Returns a null member pointer when no key matches; callers test for it before dereferencing.
template <std::size_t N>
SettingField findField(const SettingKey (&table)[N], const std::string& key) {
  for (const SettingKey& entry : table) {
    if (entry.key == key) return entry.field;
  }
  return nullptr;
}

void applyAttributeDef(const TDefTreeNode& node) {
  warnUnknownAttributes(node, kAttributeDefAttributes);
  warnChildren(node);
  // The key is lower-cased but deliberately not trimmed: "city " names no setting.
  const std::string name = node.ReadStrAttribute("attribute", "");
  const SettingField field = findField(kValueSettings, strings_lowerAscii(name));
  if (field == nullptr) {
    warnUnknownName(node, "setting", name);
    return;
  }
  // colname wins over formula: with colname="strasse" the value is "col:strasse" and any formula
  // is ignored.
  std::string value = node.ReadStrAttribute("colname", "");
  if (!value.empty()) {
    value = std::string(kColumnPrefix) + value;
  } else {
    value = node.ReadStrAttribute("formula", "");
  }
  // With neither attribute given, the setting keeps its default or the value an earlier section
  // gave it.
  if (value.empty()) return;
  legExport_settings().*field = value;
}

void applyFilterTypeValue(const TDefTreeNode& node) {
  warnUnknownAttributes(node, kFilterAttributes);
  warnChildren(node);
  const std::string filterClass = node.ReadStrAttribute("class", "");
  if (const SettingField field = findField(kFilterLists, strings_lowerAscii(filterClass))) {
    // Unlike a value setting, an empty or missing filter attribute still replaces the list,
    // leaving it "".
    legExport_settings().*field = node.ReadStrAttribute("filter", "");
  } else {
    warnUnknownName(node, "filter class", filterClass);
  }
}

void applyExportDef(const TDefTreeNode& exportDef) {
  warnUnknownAttributes(exportDef);
  const int count = exportDef.CountChildren(false, false);
  for (int i = 0; i < count; ++i) {
    const TDefTreeNode* element = exportDef.GetChild(i);
    if (element == nullptr) continue;
    // strings_sameText lets element names match in any case, e.g. "AttributeDef".
    if (strings_sameText(element->Name(), kAttributeDefName)) {
      applyAttributeDef(*element);
    } else if (strings_sameText(element->Name(), kFilterName)) {
      applyFilterTypeValue(*element);
    } else {
      warnAt(*element, strings_format("unknown element \"%s\" inside \"%s\"", element->Name(),
                                      exportDef.Name()));
    }
  }
}

/// Applies one child of the root; `firstSection` is the line of the first section so far
/// (0 before it).
void applyRootChild(const TDefTreeNode& root, int index, int& firstSection) {
  const TDefTreeNode* child = root.GetChild(index);
  if (child == nullptr) return;
  if (!strings_sameText(child->Name(), kSectionName)) {
    warnAt(*child,
           strings_format("unknown element \"%s\" inside \"%s\"", child->Name(), root.Name()));
    return;
  }
  // Several sections are applied in order; a second one is mostly a copy left behind.
  if (firstSection > 0) {
    warnAt(*child, strings_format("a further \"%s\" section (the first is at line %d): the "
                                  "settings it names replace those before",
                                  child->Name(), firstSection));
  } else {
    firstSection = std::max(child->LineNumber(), 1);
  }
  applyExportDef(*child);
}

void checkRoot(const TDefTreeNode& root) {
  // A wrong root name is only a warning; its children are still applied.
  if (!strings_sameText(root.Name(), kRootName)) {
    warnAt(root, strings_format("the root element is \"%s\", not \"%s\"", root.Name(),
                                std::string(kRootName)));
  }
  warnUnknownAttributes(root);
}

}  // namespace

TExportSettings& legExport_settings() {
  // Function-local static: one object for the process, built on first use.
  static TExportSettings settings;
  return settings;
}

void legExport_resetSettings() {
  // A default-constructed value restores the member initializers, i.e. the documented defaults.
  legExport_settings() = TExportSettings{};
}

void legExport_readExportDefinition(TDefTreeNode* root) {
  // Reset happens before the null test, so a null root leaves exactly the defaults.
  legExport_resetSettings();
  if (root == nullptr) return;
  checkRoot(*root);
  const int count = root->CountChildren(false, false);
  int firstSection = 0;
  for (int i = 0; i < count; ++i) {
    // An exception ends only the current root child; settings it already applied stay, and the
    // loop goes on with the next child.
    try {
      applyRootChild(*root, i, firstSection);
    } catch (const std::exception& error) {
      legExport_log(strings_format("Exception: %s", std::string(error.what())));
    }
  }
}

void legExport_warnMissingSettingColumns() {
  const TExportSettings& settings = legExport_settings();
  for (const SettingKey& setting : kValueSettings) {
    const std::string& value = settings.*setting.field;
    // Only column references are checked; formulas and constants are skipped.
    if (value.rfind(kColumnPrefix, 0) != 0) continue;
    const int layerIndex = geoData_getLayerIndex(mainGeoSet, setting.table, false);
    // A table missing from mainGeoSet gives index < 0 and is skipped without a warning.
    if (layerIndex < 0) continue;
    const TLayer& layer = mainGeoSet.aLayers[static_cast<std::size_t>(layerIndex)];
    // A table that could not be opened has no columns; the reader has said so already.
    if (layer.aColumns.empty()) continue;
    const std::string column = value.substr(kColumnPrefix.size());
    // geoData_getLayerColumnIndex returns a negative index for an absent column; only then is a
    // line logged.
    if (geoData_getLayerColumnIndex(layer, column) >= 0) continue;
    legExport_log(
        strings_format("Warning: Setting \"%s\" reads column \"%s\", which table \"%s\" does "
                       "not have",
                       std::string(setting.key), column, std::string(setting.table)));
  }
}

std::string legExport_evalSetting(int layerIndex, int elementIndex, const std::string& value) {
  // Example: "col:name" reads column "name" of the element directly, without going through the
  // parser.
  if (value.rfind("col:", 0) == 0) {
    return geoData_getElemValue(mainGeoSet, layerIndex, elementIndex,
                                std::string_view(value).substr(4));
  }
  // Every other value, such as "TR_[objectid]" or "0000", goes to the label-string parser with the
  // same layer and element.
  return geoFunctionParser_parseLabelStringRow(mainGeoSet, value, layerIndex, elementIndex);
}

bool legExport_isInFilterList(const std::string& value, const std::string& list) {
  // Wrapping both sides in ";" makes entries match whole: list "1;2;3;4" gives ";1;2;3;4;", which
  // holds ";2;" but not ";12;". A value with a ";" inside, such as "2;3", matches adjacent
  // entries.
  return (";" + list + ";").find(";" + value + ";") != std::string::npos;
}
