#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TempFolder.h"
#include "app/ExportDefinition.h"
#include "app/ExportRun.h"
#include "base/DebugMessages.h"
#include "base/FileFunc.h"
#include "base/Language.h"
#include "base/Strings.h"
#include "base/UiHooks.h"
#include "base/WindowsFunc.h"
#include "datasource/ArcGisInitialize.h"
#include "datasource/DatasourceEsri.h"
#include "deftree/DefReaderXml.h"
#include "geodata/GeoData.h"
#include "nettopo/GeoNetTopoDef.h"
#include "nettopo/GeoNetTopoTrace.h"

namespace apptest {

using XY = std::pair<double, double>;
using Values = std::vector<std::pair<std::string, std::string>>;

/// A folder without language files, for the whole test program: every text is its
/// built-in default.
inline std::string noLanguageFilesFolder() {
  static const testsupport::TempFolder empty;
  return empty.path().string();
}

/// Puts every process-wide value the export touches back to its start value.
inline void resetAppState() {
  legExport_resetState();
  geoData_resetModuleState();
  geoNet_resetNets();
  geoNet_resetTraceState();
  datasourceEsri_reset();
  debug_reset();
  windowsFunc_reset();
  strings_reset();
  ui_resetHooks();
  fileFunc_reset();
  language_reset("LegExport", noLanguageFilesFolder());
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

/// The definition tree of an XML text (the document element is the root).
inline std::unique_ptr<TDefTreeNode> parseDefinition(const std::string& xml) {
  TDefReaderXml reader(false, true);
  std::unique_ptr<TDefTreeNode> root;
  reader.ParseText(xml, root);
  return root;
}

/// A fresh export state with recorded message boxes and helpers that build small
/// networks in mainGeoSet.
class AppTest : public ::testing::Test {
 public:
  void SetUp() override { startCase(); }
  void TearDown() override { resetAppState(); }

  /// Starts afresh (table-driven tests call it once per case).
  void startCase() {
    resetAppState();
    messageBoxes.clear();
    UiHooks hooks;
    hooks.messageBox = [this](const std::string& text) { messageBoxes.push_back(text); };
    ui_setHooks(std::move(hooks));
    debug_setMessageHook([](const std::string&, int, const std::string&) {});
    geoData_initGeoSet(mainGeoSet);
  }

  /// Appends a layer of mainGeoSet; `graphicType` 1 for points, 2 for lines, 0 table.
  int addLayer(const std::string& tableName, int graphicType,
               const std::vector<std::string>& columns) {
    const int layerIndex = geoData_addLayer(mainGeoSet);
    TLayer& layer = mainGeoSet.aLayers[static_cast<std::size_t>(layerIndex)];
    layer.tableName = tableName;
    layer.layerName = tableName;
    layer.graphicType = graphicType;
    for (const std::string& column : columns) geoData_addColumn(layer, column, "char(40)");
    return layerIndex;
  }

  /// Appends an element with object id `objectId` (also written to a column "objectid"
  /// when the layer has one), its points and values.
  int addElement(int layerIndex, int objectId, const std::vector<XY>& xy,
                 const Values& values = {}) {
    const int e = geoData_addElement(mainGeoSet, layerIndex, false, 0);
    element(layerIndex, e).objectId = objectId;
    geoData_setElemValue(mainGeoSet, layerIndex, e, "objectid", std::to_string(objectId));
    std::vector<TPnt> points;
    for (const auto& [x, y] : xy) {
      TPnt point;
      point.x = x;
      point.y = y;
      points.push_back(point);
    }
    if (!points.empty()) geoData_setElemPoints(mainGeoSet, layerIndex, e, points);
    for (const auto& [column, value] : values) {
      geoData_setElemValue(mainGeoSet, layerIndex, e, column, value);
    }
    return e;
  }

  static TElement& element(int layerIndex, int elementIndex) {
    return mainGeoSet.aLayers[static_cast<std::size_t>(layerIndex)]
        .aElements[static_cast<std::size_t>(elementIndex)];
  }

  static std::string value(int layerIndex, int elementIndex, const std::string& column) {
    return geoData_getElemValue(mainGeoSet, layerIndex, elementIndex, column);
  }

  static std::vector<std::string> logLines() { return legExport_runLog(); }

  std::vector<std::string> messageBoxes;
};

using testsupport::TempFolder;

}  // namespace apptest
