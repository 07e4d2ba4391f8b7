#pragma once

#include "base/DebugMessages.h"
#include "base/Strings.h"
#include "base/WindowsFunc.h"
#include "expressions/GeoFunctionParser.h"
#include "geodata/GeoData.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

/// Every test starts from the program's start state: "." as decimal separator, an empty
/// lookup cache, the system clock, a clear error flag and no message hook.
class ExpressionsTest : public ::testing::Test {
 protected:
  void SetUp() override { resetProcessState(); }
  void TearDown() override { resetProcessState(); }

  static void resetProcessState() {
    strings_reset();
    windowsFunc_reset();
    debug_reset();
    geoData_resetModuleState();
    geoFunctionParser_resetLookupCache();
    geoFunctionParser_mathError = false;
  }
};

/// One row of a test table: its attribute values in column order; `deleted` marks it.
struct TestRow {
  std::vector<std::string> values;
  bool deleted = false;
};

/// Appends a layer with the given columns and rows through the geo data set operations
/// the data sources use; returns the layer index.
inline int addTestLayer(TGeoSet& geoSet, const std::string& tableName,
                        const std::vector<std::string>& columns, const std::vector<TestRow>& rows,
                        const std::string& layerName = "") {
  const int layerIndex = geoData_addLayer(geoSet);
  TLayer& layer = geoSet.aLayers[static_cast<std::size_t>(layerIndex)];
  layer.tableName = tableName;
  layer.layerName = layerName;
  for (const std::string& column : columns) geoData_addColumn(layer, column, "");
  for (const TestRow& row : rows) {
    const int e = geoData_addElement(geoSet, layerIndex, false, 0);
    for (std::size_t c = 0; c < columns.size() && c < row.values.size(); ++c) {
      geoData_setElemValue(geoSet, layerIndex, e, columns[c], row.values[c]);
    }
    geoSet.aLayers[static_cast<std::size_t>(layerIndex)]
        .aElements[static_cast<std::size_t>(e)]
        .isDeleted = row.deleted;
  }
  return layerIndex;
}

/// A template and the text it must give.
struct TemplateCase {
  const char* tmpl;
  const char* expected;
};
