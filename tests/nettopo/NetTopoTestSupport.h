#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/DebugMessages.h"
#include "base/Language.h"
#include "base/Strings.h"
#include "base/UiHooks.h"
#include "base/WindowsFunc.h"
#include "geodata/GeoData.h"
#include "nettopo/GeoNetTopoBuild.h"
#include "nettopo/GeoNetTopoDef.h"
#include "nettopo/GeoNetTopoTrace.h"

namespace nettopotest {

using XY = std::pair<double, double>;
/// An element as (layer index, element index).
using ElemRef = std::pair<int, int>;
using ElemSet = std::set<ElemRef>;

/// The points of a shape given as coordinates.
inline std::vector<TPnt> pointsOf(const std::vector<XY>& xy) {
  std::vector<TPnt> points;
  for (const auto& [x, y] : xy) {
    TPnt point;
    point.x = x;
    point.y = y;
    points.push_back(point);
  }
  return points;
}

struct DebugLine {
  std::string moduleName;
  int level = 0;
  std::string text;
};

/// Puts every process-wide value the net code touches back to its start value.
inline void resetNetTopoState() {
  geoData_resetModuleState();
  geoNet_resetNets();
  geoNet_resetTraceState();
  geoNet_setProgressWindow(nullptr);
  debug_reset();
  windowsFunc_reset();
  strings_reset();
  ui_resetHooks();
  // A folder without language files: every text is its built-in default.
  language_reset("LegExport", LEGEXPORT_TEST_DATA_DIR "/nettopo/no_language_files");
}

/// A fresh geo set with the table names of the electricity net, the recorded message
/// boxes, busy-cursor calls and diagnostics, and helpers that build small nets.
class NetTopoTest : public ::testing::Test {
 protected:
  void SetUp() override { startCase(); }
  void TearDown() override { resetNetTopoState(); }

  /// Starts afresh: process state reset, recorders installed and emptied, an empty set.
  /// Table-driven tests call it once per case.
  void startCase() {
    resetNetTopoState();
    debugLines.clear();
    messageBoxes.clear();
    busyCursor.clear();
    debug_setMessageHook([this](const std::string& moduleName, int level, const std::string& text) {
      debugLines.push_back({moduleName, level, text});
    });
    UiHooks hooks;
    hooks.messageBox = [this](const std::string& text) { messageBoxes.push_back(text); };
    hooks.setBusyCursor = [this](bool busy) { busyCursor.push_back(busy); };
    ui_setHooks(std::move(hooks));
    geoSet = TGeoSet{};
    geoData_initGeoSet(geoSet);
  }

  /// Appends a layer; `graphicType` 1 for points, 2 for lines.
  int addLayer(const std::string& tableName, int graphicType,
               const std::vector<std::string>& columns = {}) {
    const int layerIndex = geoData_addLayer(geoSet);
    TLayer& layer = geoSet.aLayers[static_cast<std::size_t>(layerIndex)];
    layer.tableName = tableName;
    layer.graphicType = graphicType;
    for (const std::string& column : columns) geoData_addColumn(layer, column, "char(20)");
    return layerIndex;
  }

  /// Appends an element with the given points (one point: a point feature) and values.
  int addElement(int layerIndex, const std::vector<XY>& xy,
                 const std::vector<std::pair<std::string, std::string>>& values = {}) {
    const int e = geoData_addElement(geoSet, layerIndex, false, 0);
    std::vector<TPnt> points = pointsOf(xy);
    geoData_setElemPoints(geoSet, layerIndex, e, points);
    for (const auto& [column, value] : values) {
      geoData_setElemValue(geoSet, layerIndex, e, column, value);
    }
    return e;
  }

  void select(int layerIndex, int elementIndex) {
    element(layerIndex, elementIndex).isSelected = true;
  }

  TElement& element(int layerIndex, int elementIndex) {
    return geoSet.aLayers[static_cast<std::size_t>(layerIndex)]
        .aElements[static_cast<std::size_t>(elementIndex)];
  }

  ElemSet selectedElements() const {
    ElemSet result;
    for (std::size_t l = 0; l < geoSet.aLayers.size(); ++l) {
      const TLayer& layer = geoSet.aLayers[l];
      for (int e = 0; e < layer.elementCount; ++e) {
        if (layer.aElements[static_cast<std::size_t>(e)].isSelected) {
          result.insert({static_cast<int>(l), e});
        }
      }
    }
    return result;
  }

  /// Defines the net "Ele" (3 decimals) over the given tables (name, attribute column 1).
  int defineNet(const std::vector<std::pair<std::string, std::string>>& tables) {
    const int netIndex = geoNet_defineNet(geoSet, "Ele", "", "", 3);
    for (const auto& [tableName, attr1] : tables) {
      geoNet_addNetTopoTable(geoSet, netIndex, tableName, "", "", "", attr1, "", "", "", "");
    }
    return netIndex;
  }

  /// Sets the one algorithm of the process and traces net 0 from the selection.
  void traceWith(const TTraceAlogorithm& algorithm, bool selectStopElements = true) {
    traceAlgorithms = {algorithm};
    geoNet_trace(geoSet, geoNets[0], 0, selectStopElements);
  }

  static TTraceAlogorithm algorithmOfType(int traceType) {
    TTraceAlogorithm algorithm;
    algorithm.netName = "Ele";
    algorithm.name = "T";
    algorithm.traceType = traceType;
    return algorithm;
  }

  /// Index of the trace element of that element, -1 when it was not reached.
  static int traceIndexOf(int tableId, int elementId) {
    for (int i = 0; i < traceElementCount; ++i) {
      const TTraceElement& t = traceElements[static_cast<std::size_t>(i)];
      if (t.tableId == tableId && t.elementId == elementId) return i;
    }
    return -1;
  }

  std::vector<std::string> debugTexts(int level) const {
    std::vector<std::string> texts;
    for (const DebugLine& line : debugLines) {
      if (line.level == level) texts.push_back(line.text);
    }
    return texts;
  }

  TGeoSet geoSet;
  std::vector<DebugLine> debugLines;
  std::vector<std::string> messageBoxes;
  std::vector<bool> busyCursor;
};

}  // namespace nettopotest
