#pragma once

#include <string>

class TDefTreeNode;

/// The fourteen export settings. A value setting is a column reference ("col:" followed
/// by a column name) or a label-string formula; a filter list holds type codes separated
/// by ";".
struct TExportSettings {
  std::string streetname = "col:name";
  std::string housnbrname = "col:nummer";
  std::string citycode = "0000";
  std::string city = "Ortschaft";
  std::string community = "Gemeinde";
  std::string substationname = "col:name";
  std::string trafostationname = "col:name";
  std::string netconn_trafo = "TR_[objectid]";
  std::string netconn_cabine = "VK_[nummer]";
  std::string netconn_conn = "Muffe_[objectid]";
  std::string xcode;  ///< key "x-code"
  // Filter lists.
  std::string substation = "9";
  std::string cabine = "3";
  std::string splitconn = "1;2;3;4";
};

/// The process-wide settings of the export.
TExportSettings& legExport_settings();
/// Sets every setting to its default.
void legExport_resetSettings();

/// Resets the settings and applies every `exportdef` child of `root` in order: its
/// `attributedef` elements set value settings, its `filtertypevalue` elements set filter
/// lists. An attribute or class that names no setting logs one warning line with the
/// element's line; so do a root that is not `legexport`, every element and attribute
/// name the definition does not use (XML's own xmlns and xsi: attributes aside), and
/// every `exportdef` after the first (applied all the same). An error while one child of
/// `root` is applied is logged as "Exception: %s" and the next child is applied. A null
/// root leaves the defaults.
void legExport_readExportDefinition(TDefTreeNode* root);

/// Logs one warning line for every value setting that reads a column ("col:") which its
/// table in mainGeoSet does not have. Tables that are not loaded, or loaded without
/// columns, are left out.
void legExport_warnMissingSettingColumns();

/// The value of a setting on element `elementIndex` of layer `layerIndex` of mainGeoSet:
/// the named column for "col:name" (exactly "col:" at the start), otherwise the
/// label-string formula evaluated on the element. A missing column gives "".
std::string legExport_evalSetting(int layerIndex, int elementIndex, const std::string& value);

/// True exactly when ";" + value + ";" occurs in ";" + list + ";" (exact comparison).
bool legExport_isInFilterList(const std::string& value, const std::string& list);
