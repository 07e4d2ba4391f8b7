#pragma once

#include "datasource/DatasourceEsri.h"
#include "geodata/GeoData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

/// Compares two geo sets filled by table loads layer by layer: what a load writes into
/// the layer record, the columns with their coded values, and every element and point
/// slot field by field (spare slots included). Reports the first difference of each
/// layer. Loads each table read by its load and read ahead, for comparing the two.
namespace loadedlayers {

inline bool same(double a, double b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}

inline std::string elementDifference(const TElement& a, const TElement& b) {
  std::ostringstream out;
  auto check = [&](const char* name, bool isSame) {
    if (!isSame && out.tellp() == 0) out << name;
  };
  check("objectId", a.objectId == b.objectId);
  check("isEnabled", a.isEnabled == b.isEnabled);
  check("isDisplay1", a.isDisplay1 == b.isDisplay1);
  check("isDeleted", a.isDeleted == b.isDeleted);
  check("isSelected", a.isSelected == b.isSelected);
  check("isModified", a.isModified == b.isModified);
  check("startPointIndex", a.startPointIndex == b.startPointIndex);
  check("endPointIndex", a.endPointIndex == b.endPointIndex);
  check("sColumnValues", a.sColumnValues == b.sColumnValues);
  check("extent", same(a.xl, b.xl) && same(a.yl, b.yl) && same(a.xh, b.xh) && same(a.yh, b.yh));
  check("joinedElemIndex", a.joinedElemIndex == b.joinedElemIndex);
  const TElementDrawing& da = a.drawing();
  const TElementDrawing& db = b.drawing();
  check("hasDrawing", a.hasDrawing() == b.hasDrawing());
  check("categoryDrawIndex", da.categoryDrawIndex == db.categoryDrawIndex);
  check("time range",
        same(da.timebasedStart, db.timebasedStart) && same(da.timebasedEnd, db.timebasedEnd));
  check("pointRot", same(da.pointRot, db.pointRot));
  check("label", da.labelString == db.labelString && same(da.labelRot, db.labelRot) &&
                     same(da.labelX, db.labelX) && same(da.labelY, db.labelY) &&
                     da.labelDoUseOffset == db.labelDoUseOffset && da.labelJust == db.labelJust &&
                     same(da.labelSize, db.labelSize) && da.labelFontname == db.labelFontname);
  check("tileId", da.tileId == db.tileId);
  return out.str();
}

inline std::string pointDifference(const TPnt& a, const TPnt& b) {
  if (!same(a.x, b.x) || !same(a.y, b.y) || !same(a.z, b.z)) return "coordinates";
  if (a.isArcPnt != b.isArcPnt) return "isArcPnt";
  if (a.elemIndex != b.elemIndex) return "elemIndex";
  if (a.seqIndex != b.seqIndex) return "seqIndex";
  return "";
}

inline void expectSameLayer(const TLayer& a, const TLayer& b) {
  EXPECT_EQ(a.tableName, b.tableName);
  EXPECT_EQ(a.layerName, b.layerName);
  EXPECT_EQ(a.dataFilename, b.dataFilename);
  EXPECT_EQ(a.whereClause, b.whereClause);
  EXPECT_EQ(a.isSqlDatabase, b.isSqlDatabase);
  EXPECT_EQ(a.graphicType, b.graphicType);
  EXPECT_EQ(a.isInvalidData, b.isInvalidData);
  EXPECT_EQ(a.isReadOnlyUserSet, b.isReadOnlyUserSet);
  EXPECT_EQ(a.isReadOnlyData, b.isReadOnlyData);
  EXPECT_EQ(a.isDataProcessed, b.isDataProcessed);
  EXPECT_EQ(a.isDataUnsaved, b.isDataUnsaved);
  EXPECT_EQ(a.isLayerDrawRequest, b.isLayerDrawRequest);
  EXPECT_EQ(a.isCadLayer, b.isCadLayer);
  EXPECT_EQ(a.aElementDrawOrderIndexies, b.aElementDrawOrderIndexies);
  ASSERT_EQ(a.aColumns.size(), b.aColumns.size());
  for (std::size_t c = 0; c < a.aColumns.size(); ++c) {
    SCOPED_TRACE(a.aColumns[c].name);
    EXPECT_EQ(a.aColumns[c].name, b.aColumns[c].name);
    EXPECT_EQ(a.aColumns[c].colType, b.aColumns[c].colType);
    ASSERT_EQ(a.aColumns[c].aDomainValues.size(), b.aColumns[c].aDomainValues.size());
    for (std::size_t v = 0; v < a.aColumns[c].aDomainValues.size(); ++v) {
      EXPECT_EQ(a.aColumns[c].aDomainValues[v].value, b.aColumns[c].aDomainValues[v].value);
      EXPECT_EQ(a.aColumns[c].aDomainValues[v].descr, b.aColumns[c].aDomainValues[v].descr);
    }
  }
  EXPECT_EQ(a.elementCount, b.elementCount);
  ASSERT_EQ(a.aElements.size(), b.aElements.size());
  for (std::size_t e = 0; e < a.aElements.size(); ++e) {
    const std::string difference = elementDifference(a.aElements[e], b.aElements[e]);
    ASSERT_EQ(difference, "") << "element slot " << e;
  }
  ASSERT_EQ(a.aPoints.size(), b.aPoints.size());
  for (std::size_t p = 0; p < a.aPoints.size(); ++p) {
    const std::string difference = pointDifference(a.aPoints[p], b.aPoints[p]);
    ASSERT_EQ(difference, "") << "point slot " << p;
  }
}

/// The layers of `actual` are those of `expected`, in the same order.
inline void expectSameLoadedLayers(const TGeoSet& expected, const TGeoSet& actual) {
  ASSERT_EQ(expected.aLayers.size(), actual.aLayers.size());
  for (std::size_t l = 0; l < expected.aLayers.size(); ++l) {
    SCOPED_TRACE("layer " + std::to_string(l) + " " + expected.aLayers[l].tableName);
    expectSameLayer(expected.aLayers[l], actual.aLayers[l]);
  }
}

/// The layers and warnings of the loads, each table read by its load or read ahead.
struct LoadedSet {
  TGeoSet geoSet;
  std::vector<std::string> warnings;
};

/// The loads from a fresh reader (enabled, writable layers) into a fresh geo set; with
/// `readAhead` announced first, which must then start and be used up by the loads.
inline LoadedSet loadEach(const std::string& path, const std::vector<TDatasourceLoad>& loads,
                          bool readAhead) {
  LoadedSet result;
  datasourceEsri_reset();
  datasourceEsri_setLoadOptions(true, true);
  datasourceEsri_setWarningHook(
      [&result](DatasourceEsriSeverity severity, const std::string& message) {
        const char* kind = severity == DatasourceEsriSeverity::Error ? "error: " : "warning: ";
        result.warnings.push_back(kind + message);
      });
  geoData_initGeoSet(result.geoSet);
  if (readAhead) {
    datasourceEsri_readAhead(path, loads);
    EXPECT_TRUE(datasourceEsri_isReadingAhead());
  }
  for (const TDatasourceLoad& load : loads) {
    datasourceEsri_loadTable(result.geoSet, load.tableName, path, load.whereClause);
  }
  EXPECT_FALSE(datasourceEsri_isReadingAhead()) << "every announced load takes its rows";
  datasourceEsri_setWarningHook(nullptr);
  return result;
}

/// Reading ahead gives the layers and warnings of each load reading its table itself.
inline void expectReadAheadLoadsAsEachLoad(const std::string& path,
                                           const std::vector<TDatasourceLoad>& loads) {
  const LoadedSet each = loadEach(path, loads, false);
  const LoadedSet ahead = loadEach(path, loads, true);
  expectSameLoadedLayers(each.geoSet, ahead.geoSet);
  EXPECT_EQ(each.warnings, ahead.warnings);
}

}  // namespace loadedlayers
