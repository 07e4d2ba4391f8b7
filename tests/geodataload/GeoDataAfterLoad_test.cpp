/*
 * Tests the pass that runs over a geodata layer after loading. geoData_processDataAfterLoad
 * recomputes element extents from their points and marks elements whose lasteditstate is exactly
 * "4" as deleted. It also enables every element again, clears each element's modified flag, and
 * leaves the layer processed and unsaved-free. Other tests check CAD column detection, time
 * ranges, category indexes, draw order, label character references and label building, some
 * through the whole pass and some on their own. Every test builds its layers with the fixture's
 * addLayer and setPoints helpers. SetUp and TearDown reset the module and string state, so no test
 * sees another test's layers.
 */
#include "geodataload/GeoDataAfterLoad.h"

#include "base/Strings.h"
#include "geodata/GeoData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

// A quiet NaN marks an unusable coordinate in setPoints input and an absent time bound in
// TimeRange expectations. NaN never compares equal, so expectations built on it are checked with
// std::isnan.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class GeoDataAfterLoadTest : public ::testing::Test {
 protected:
  // Module and string state are reset before the geo set is initialised, so no layer or string
  // left by an earlier test is visible.
  void SetUp() override {
    geoData_resetModuleState();
    strings_reset();
    geoData_initGeoSet(geoSet);
  }
  // Resetting again after each test means the next suite also starts without this test's layers.
  void TearDown() override { geoData_resetModuleState(); }

  /// Adds a layer with the given columns and rows (values in column order) the way a
  /// data source fills it, but outside of loading so that every element starts modified.
  int addLayer(const std::string& tableName, int graphicType,
               const std::vector<std::string>& columns,
               const std::vector<std::vector<std::string>>& rows) {
    const int layerIndex = geoData_addLayer(geoSet);
    TLayer& layer = geoSet.aLayers[layerIndex];
    layer.tableName = tableName;
    layer.graphicType = graphicType;
    for (const std::string& name : columns) {
      // Every column gets the type char(50), so numeric values such as lasteditstate, spannung or
      // caddraworder are given as strings here and read as numbers only by the code under test.
      geoData_addColumn(layer, name, "char(50)");
    }
    for (const auto& row : rows) {
      const int e = geoData_addElement(geoSet, layerIndex, false, 10);
      // Values are matched to columns by position. A row shorter than the column list leaves the
      // remaining columns unset, which the label test uses to drop values.
      for (std::size_t c = 0; c < row.size(); ++c) {
        geoData_setElemValue(geoSet, layerIndex, e, columns[c], row[c]);
      }
    }
    return layerIndex;
  }

  // Turns (x, y) pairs into TPnt values and hands them to geoData_setElemPoints. NaN coordinates
  // are passed through as given, so the extent code decides how to treat them.
  void setPoints(int layerIndex, int elementIndex,
                 const std::vector<std::pair<double, double>>& xy) {
    std::vector<TPnt> points;
    for (const auto& [x, y] : xy) {
      TPnt p;
      p.x = x;
      p.y = y;
      points.push_back(p);
    }
    geoData_setElemPoints(geoSet, layerIndex, elementIndex, points);
  }

  // Returns a reference into the layer's element array, so writes through it change the layer
  // directly.
  TElement& element(int layerIndex, int elementIndex) {
    return geoSet.aLayers[layerIndex].aElements[elementIndex];
  }

  // The set every helper works on. Tests that loop over cases reinitialise, replace or restore it
  // for each case.
  TGeoSet geoSet;
};

// Traces one layer of five elements through the whole pass. Element 0's box is the minimum and
// maximum of its points: x 10..20 and y 5..8. Element 3 shows that a point with NaN in either
// coordinate is dropped whole: (NaN, 100) and (5, NaN) go, and only (3, 4) is left, giving the box
// 3, 4, 3, 4. Element 4 has no usable point and element 2 has no points at all, so both get the
// empty-extent constants.
TEST_F(GeoDataAfterLoadTest, WholeLayerGetsExtentsDeletionMarksAndLoadedState) {
  const int l = addLayer("ele_kabel", 2, {"objectid", "lasteditstate"},
                         {{"11", "1"}, {"12", "4"}, {"13", ""}, {"14", "4 "}, {"15", "2"}});
  setPoints(l, 0, {{10, 8}, {20, 5}, {15, 6}});
  setPoints(l, 1, {{1, 1}, {2, 2}});
  // element 2 has no points
  setPoints(l, 3, {{kNaN, 100}, {3, 4}, {5, kNaN}});
  setPoints(l, 4, {{kNaN, kNaN}});
  TLayer& layer = geoSet.aLayers[l];
  for (int e = 0; e < layer.elementCount; ++e) {
    layer.aElements[e].objectId = 11 + e;
    // Every element must start modified, otherwise the pass's clearing of isModified below would
    // prove nothing.
    ASSERT_TRUE(layer.aElements[e].isModified);
  }
  // Disabled before the pass. Afterwards every element must be enabled again, and object id 13
  // must be findable.
  layer.aElements[2].isEnabled = false;
  layer.aElements[0].xl = -5;  // stale extents are recomputed
  ASSERT_TRUE(layer.isDataUnsaved);

  // -1, -1 selects the whole layer.
  geoData_processDataAfterLoad(geoSet, l, -1, -1);

  EXPECT_TRUE(layer.isDataProcessed);
  EXPECT_FALSE(layer.isDataUnsaved);
  struct Expected {
    double xl, yl, xh, yh;
    bool deleted;
  };
  // Elements without any usable point get these constants as their low and high extents instead of
  // a real box.
  const double lo = geoData_emptyExtentLow;
  const double hi = geoData_emptyExtentHigh;
  const Expected expected[] = {
      {10, 5, 20, 8, false},   {1, 1, 2, 2, true},
      {lo, lo, hi, hi, false}, {3, 4, 3, 4, false},  // "4 " is not the deletion mark
      {lo, lo, hi, hi, false},
  };
  for (int e = 0; e < layer.elementCount; ++e) {
    SCOPED_TRACE(e);
    const TElement& el = layer.aElements[e];
    EXPECT_EQ(el.xl, expected[e].xl);
    EXPECT_EQ(el.yl, expected[e].yl);
    EXPECT_EQ(el.xh, expected[e].xh);
    EXPECT_EQ(el.yh, expected[e].yh);
    EXPECT_EQ(el.isDeleted, expected[e].deleted);
    EXPECT_TRUE(el.isEnabled);
    EXPECT_FALSE(el.isModified);
  }
  // Object id 12 is element 1, which lasteditstate "4" deleted. The lookup returns -1 for it, so
  // deleted elements are not found.
  EXPECT_EQ(geoData_findElemByObjectId(geoSet, l, 12), -1);
  EXPECT_EQ(geoData_findElemByObjectId(geoSet, l, 13), 2);  // enabled again
  EXPECT_EQ(geoData_findElemByObjectId(geoSet, l, 14), 3);
  EXPECT_TRUE(geoData_isGeographicLayer(geoSet, l));
}

// Start 1 and end 2 are inclusive element indexes. Only elements 1 and 2 become deleted, lose
// isModified and get x as their low extent. Elements 0 and 3 stay modified and keep the empty low
// extent.
TEST_F(GeoDataAfterLoadTest, OnlyTheGivenRangeIsProcessed) {
  const int l = addLayer("ele_muffe", 1, {"lasteditstate"}, {{"4"}, {"4"}, {"4"}, {"4"}});
  for (int e = 0; e < 4; ++e) {
    setPoints(l, e, {{static_cast<double>(e), 1}});
  }
  geoData_processDataAfterLoad(geoSet, l, 1, 2);
  const bool inRange[] = {false, true, true, false};
  for (int e = 0; e < 4; ++e) {
    SCOPED_TRACE(e);
    EXPECT_EQ(element(l, e).isDeleted, inRange[e]);
    EXPECT_EQ(element(l, e).isModified, !inRange[e]);
    EXPECT_EQ(element(l, e).xl, inRange[e] ? e : geoData_emptyExtentLow);
  }
}

// elementCount claims 5 while the array holds 2. The pass cuts elementCount back to 2 and still
// processes element 0. The later calls pass an end far past the array and a start after the end,
// and they must finish with the layer still marked processed.
TEST_F(GeoDataAfterLoadTest, RangesNeverReachBeyondTheElementArray) {
  const int l = addLayer("ele_muffe", 1, {"lasteditstate"}, {{"4"}, {"1"}});
  TLayer& layer = geoSet.aLayers[l];
  layer.aElements.resize(2);
  layer.elementCount = 5;  // claims more elements than the array holds
  geoData_processDataAfterLoad(geoSet, l, -1, -1);
  EXPECT_EQ(layer.elementCount, 2);
  EXPECT_TRUE(layer.aElements[0].isDeleted);

  geoData_processDataAfterLoad(geoSet, l, 0, 40);
  // Start 3 lies after end 1 and past the last element, so the call has nothing to update.
  geoData_updateElemExtents(geoSet, l, 3, 1);  // empty range
  EXPECT_TRUE(layer.isDataProcessed);
}

// Each case gives a graphic type and a column list, and says what detection must yield. Blocks
// need cadblockname and cadrotate on types 1, 6 or 7, and the blocks on type 2 stay plain.
// cadblockscale serves both axes, while cadblocksize and the x or y scale columns fill one axis
// each. cadcolor with cadwidth makes a CAD layer on types 2 and 3. Adding dimtext on type 2 turns
// it into type 5, with the angle "<linerotation>" unless dimtextrot is present. A full text column
// set makes type 4.
TEST_F(GeoDataAfterLoadTest, CadColumnRecognition) {
  // Expected per case: whether the layer is CAD, its graphic type afterwards, the stored rotation,
  // label text, label angle and point size names, the x and y scale columns, and whether both text
  // display columns were appended.
  struct Case {
    const char* name;
    int graphicType;
    std::vector<std::string> columns;
    bool isCad;
    int graphicTypeAfter;
    std::string pointRotColName;
    std::string labelTextColName;
    std::string labelAngleColName;
    std::string pointSizeColName;
    std::string xScaleColumn;  // "" for none
    std::string yScaleColumn;
    bool hasFontStyleColumn;
  };
  const Case cases[] = {
      {"point blocks",
       1,
       {"cadblockname", "cadrotate"},
       true,
       1,
       "cadrotate",
       "",
       "",
       "",
       "",
       "",
       false},
      {"blocks with scales",
       6,
       {"CadBlockName", "CADROTATE", "cadblockxscale", "cadblockyscale", "cadsize"},
       true,
       6,
       "cadrotate",
       "",
       "",
       "cadsize",
       "cadblockxscale",
       "cadblockyscale",
       false},
      {"blocks with one scale",
       7,
       {"cadblockname", "cadrotate", "cadblockscale"},
       true,
       7,
       "cadrotate",
       "",
       "",
       "",
       "cadblockscale",
       "cadblockscale",
       false},
      {"blocks with size",
       1,
       {"cadblockname", "cadrotate", "cadblocksize", "cadblockyscale"},
       true,
       1,
       "cadrotate",
       "",
       "",
       "",
       "cadblocksize",
       "cadblockyscale",
       false},
      {"blocks on a line layer",
       2,
       {"cadblockname", "cadrotate"},
       false,
       2,
       "",
       "",
       "",
       "",
       "",
       "",
       false},
      {"block name without rotation", 1, {"cadblockname"}, false, 1, "", "", "", "", "", "", false},
      {"cad lines",
       2,
       {"cadcolor", "cadwidth", "cadblocksize"},
       true,
       2,
       "",
       "",
       "",
       "",
       "cadblocksize",
       "",
       false},
      {"cad areas",
       3,
       {"cadcolor", "cadwidth", "cadblockyscale"},
       true,
       3,
       "",
       "",
       "",
       "",
       "",
       "cadblockyscale",
       false},
      {"dimensions",
       2,
       {"cadcolor", "cadwidth", "dimtext"},
       true,
       5,
       "",
       "dimtext",
       "<linerotation>",
       "",
       "",
       "",
       false},
      {"dimensions with rotations",
       2,
       {"cadcolor", "cadwidth", "dimtext", "dimrot", "dimtextrot"},
       true,
       5,
       "dimrot",
       "dimtext",
       "dimtextrot",
       "",
       "",
       "",
       false},
      {"lines on a point layer",
       1,
       {"cadcolor", "cadwidth"},
       false,
       1,
       "",
       "",
       "",
       "",
       "",
       "",
       false},
      {"cad texts",
       1,
       {"cadtextsize", "cadrotate", "cadlabel", "cadjustification"},
       true,
       4,
       "cadrotate",
       "cadlabel",
       "cadrotate",
       "",
       "",
       "",
       true},
      {"cad texts missing justification",
       1,
       {"cadtextsize", "cadrotate", "cadlabel"},
       false,
       1,
       "",
       "",
       "",
       "",
       "",
       "",
       false},
      {"plain table",
       0,
       {"cadcolor", "cadwidth", "cadblockname", "cadrotate"},
       false,
       0,
       "",
       "",
       "",
       "",
       "",
       "",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a default-constructed set, so the layer added below is always the
    // first layer, whatever earlier cases added.
    TGeoSet fresh;
    geoSet = fresh;
    // No rows are added, so detection works from the column list alone.
    const int l = addLayer("cad", c.graphicType, c.columns, {});
    geoData_detectCadColumns(geoSet, l);
    const TLayer& layer = geoSet.aLayers[l];
    // Turns a column index into its name. A negative index, meaning no column was found, reads as
    // an empty string and so matches the table's "" entries.
    auto columnName = [&](int index) {
      return index < 0 ? std::string() : layer.aColumns[index].name;
    };
    EXPECT_EQ(layer.isCadLayer, c.isCad);
    EXPECT_EQ(layer.graphicType, c.graphicTypeAfter);
    // Compared with strings_sameText rather than ==, because the second case declares CADROTATE
    // while the table expects cadrotate.
    EXPECT_TRUE(strings_sameText(layer.pointRotColName, c.pointRotColName))
        << layer.pointRotColName;
    EXPECT_EQ(layer.labelTextColName, c.labelTextColName);
    EXPECT_EQ(layer.labelAngleColName, c.labelAngleColName);
    EXPECT_EQ(layer.pointSizeColName, c.pointSizeColName);
    EXPECT_TRUE(strings_sameText(columnName(layer.cadBlockXScaleColIdx), c.xScaleColumn));
    EXPECT_TRUE(strings_sameText(columnName(layer.cadBlockYScaleColIdx), c.yScaleColumn));
    // Both display columns must be present for the text-layer case and absent for every other
    // case.
    EXPECT_EQ(geoData_getLayerColumnIndex(layer, "cadfontstyle") >= 0, c.hasFontStyleColumn);
    EXPECT_EQ(geoData_getLayerColumnIndex(layer, "cadTextBorder") >= 0, c.hasFontStyleColumn);
  }
}

// A column named cadlayer is found where it stands, here at index 1. The table BlockInfo with
// graphic type 0 and both category and name columns becomes hidden. The same name with graphic
// type 1, or without the name column, stays visible. None of these layers becomes CAD.
TEST_F(GeoDataAfterLoadTest, CadLayerColumnAndBlockInfoTable) {
  struct Case {
    std::string tableName;
    int graphicType;
    std::vector<std::string> columns;
    int expectedCadLayerCol;
    bool expectedHidden;
  };
  const Case cases[] = {
      {"anything", 0, {"name", "cadlayer"}, 1, false},
      {"BlockInfo", 0, {"category", "name"}, -1, true},
      {"blockinfo", 1, {"category", "name"}, -1, false},
      {"blockinfo", 0, {"category"}, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tableName);
    geoData_initGeoSet(geoSet);
    const int l = addLayer(c.tableName, c.graphicType, c.columns, {});
    geoData_detectCadColumns(geoSet, l);
    EXPECT_EQ(geoSet.aLayers[l].cadLayerColIdx, c.expectedCadLayerCol);
    EXPECT_EQ(geoSet.aLayers[l].isHidden, c.expectedHidden);
    EXPECT_FALSE(geoSet.aLayers[l].isCadLayer);
  }
}

// Time bounds come from timebased_start and timebased_end, also when the column name is written in
// capitals. A comma reads as a decimal point, so "1,5" gives 1.5. A missing column, an empty
// value, "0", "abc", "-3" and "0.0000001" all give NaN. The stale 7s are replaced in both fields,
// by NaN as well.
TEST_F(GeoDataAfterLoadTest, TimeRange) {
  struct Case {
    std::vector<std::string> columns;
    std::vector<std::string> values;
    double start;
    double end;
  };
  const Case cases[] = {
      {{"name"}, {"x"}, kNaN, kNaN},
      {{"timebased_start"}, {"20240101.1230"}, 20240101.1230, kNaN},
      {{"timebased_start", "timebased_end"}, {"1,5", "2.25"}, 1.5, 2.25},
      {{"timebased_start", "timebased_end"}, {"", "0"}, kNaN, kNaN},
      {{"TIMEBASED_START"}, {"abc"}, kNaN, kNaN},
      {{"timebased_start"}, {"-3"}, kNaN, kNaN},
      {{"timebased_start"}, {"0.0000001"}, kNaN, kNaN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values[0]);
    geoData_initGeoSet(geoSet);
    // One row holding the case's values, in the case's column order.
    const int l = addLayer("t", 1, c.columns, {c.values});
    element(l, 0).editDrawing().timebasedStart = 7;  // stale values are replaced
    element(l, 0).editDrawing().timebasedEnd = 7;
    geoData_processDataAfterLoad(geoSet, l, -1, -1);
    const TElementDrawing& el = element(l, 0).drawing();
    // A NaN bound can only be checked with isnan. Real bounds use EXPECT_DOUBLE_EQ so that
    // rounding in parsing is tolerated.
    if (std::isnan(c.start)) {
      EXPECT_TRUE(std::isnan(el.timebasedStart)) << el.timebasedStart;
    } else {
      EXPECT_DOUBLE_EQ(el.timebasedStart, c.start);
    }
    if (std::isnan(c.end)) {
      EXPECT_TRUE(std::isnan(el.timebasedEnd)) << el.timebasedEnd;
    } else {
      EXPECT_DOUBLE_EQ(el.timebasedEnd, c.end);
    }
  }
}

// categoryDrawIndex is the index in categoryStrings that the element matches, or -1. With one
// column the first match ignoring case counts: "a" matches "A" at 1 before "a" at 2. With "..." as
// the second name, entries are low/high ranges on the first column: 10 falls into 10/25, not 0/10,
// and entries such as x/y or a bare 20 never match. A table.column name reads the joined layer's
// element through joinedElemIndex.
TEST_F(GeoDataAfterLoadTest, CategoryIndex) {
  struct Case {
    const char* name;
    std::string colName1;
    std::string colName2;
    TStringList categories;
    std::vector<int> expected;  // per element: type/spannung = a/10, B/20, c/30, 7/x
  };
  const Case cases[] = {
      {"no category column", "", "", {"a"}, {-1, -1, -1, -1}},
      {"values ignoring case", "type", "", {"b", "A", "a"}, {1, 0, -1, -1}},
      {"combined value", "type", "spannung", {"a", "c/30", "B/20"}, {0, 2, 1, -1}},
      {"numeric ranges", "spannung", "...", {"0/10", "10/25", "25/100"}, {1, 1, 2, -1}},
      {"bad ranges", "spannung", "...", {"x/y", "20", "15/35"}, {-1, 2, 2, -1}},
      {"joined column", "ele_station.name", "", {"S2", "S1"}, {1, 0, -1, -1}},
  };
  // Added once before the loop, so it is layer 0 in every case and the join by table name finds
  // it.
  const int joined = addLayer("ele_station", 1, {"name"}, {{"S1"}, {"S2"}});
  (void)joined;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The set is copied here and restored at the end of each case, so every case adds ele_kabel to
    // the same base holding only the joined layer.
    TGeoSet base = geoSet;
    const int l = addLayer("ele_kabel", 2, {"type", "spannung"},
                           {{"a", "10"}, {"B", "20"}, {"c", "30"}, {"7", "x"}});
    TLayer& layer = geoSet.aLayers[l];
    layer.categoryColName1 = c.colName1;
    layer.categoryColName2 = c.colName2;
    layer.categoryStrings = c.categories;
    layer.joinTablename = "ele_station";
    // Only elements 0 and 1 get a joined element, so the joined-column case expects -1 for
    // elements 2 and 3.
    layer.aElements[0].joinedElemIndex = 0;
    layer.aElements[1].joinedElemIndex = 1;
    geoData_updateElemCategories(geoSet, l, -1, -1);
    for (int e = 0; e < 4; ++e) {
      EXPECT_EQ(layer.aElements[e].drawing().categoryDrawIndex, c.expected[e]) << e;
    }
    geoSet = base;
  }
}

// aElementDrawOrderIndexies lists element indexes in drawing order, sorted ascending by
// caddraworder, with equal values keeping element order: the two 2s at elements 1 and 3 give 1, 3.
// When a negative value is present, values that are not numbers count as 0. The last case, without
// negatives, is sorted as padded text, so 9 comes before a and b, and 10 comes after them.
TEST_F(GeoDataAfterLoadTest, DrawOrderByColumnValue) {
  struct Case {
    const char* name;
    std::vector<std::string> values;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {"numbers", {"10", "2", "33", "2"}, {1, 3, 0, 2}},
      {"negative numbers", {"5", "-3", "0", "-12"}, {3, 1, 2, 0}},
      {"no numbers count as 0", {"x", "-1", "1", ""}, {1, 0, 3, 2}},
      {"texts without negatives",
       {"b", "a", "10", "9"},
       {3, 1, 0, 2}},  // padded texts: "000000010" sorts after "00000000b"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    geoData_initGeoSet(geoSet);
    std::vector<std::vector<std::string>> rows;
    for (const std::string& v : c.values) {
      rows.push_back({v});
    }
    rows.push_back({"-100"});  // deleted: takes no part
    rows.push_back({"-200"});  // without points: takes no part
    const int l = addLayer("t", 2, {"caddraworder"}, rows);
    // Points go to every value row and to the deleted row, but not to the last row, so that row
    // drops out for having no points alone.
    for (int e = 0; e <= static_cast<int>(c.values.size()); ++e) {
      setPoints(l, e, {{1, 1}, {2, 2}});
    }
    element(l, static_cast<int>(c.values.size())).isDeleted = true;
    geoData_buildDrawOrder(geoSet, l, 0);
    // Only the value rows appear in the order. Neither of the two extra rows takes a place.
    EXPECT_EQ(geoSet.aLayers[l].aElementDrawOrderIndexies, c.expected);
  }
}

// The pass detects a CAD line layer from cadcolor and cadwidth and then builds the draw order from
// caddraworder: the values 3, 1, 2 give the order 1, 2, 0. An element added afterwards is appended
// at the end of that order.
TEST_F(GeoDataAfterLoadTest, CadLayerWithDrawOrderColumnGetsItsOrderWhenProcessed) {
  const int l = addLayer("cad", 2, {"cadcolor", "cadwidth", "caddraworder"},
                         {{"1", "1", "3"}, {"1", "1", "1"}, {"1", "1", "2"}});
  for (int e = 0; e < 3; ++e) {
    setPoints(l, e, {{0, 0}, {1, 1}});
  }
  geoData_processDataAfterLoad(geoSet, l, -1, -1);
  EXPECT_EQ(geoSet.aLayers[l].aElementDrawOrderIndexies, (std::vector<int>{1, 2, 0}));
  const int e = geoData_addElement(geoSet, l, false, 0);
  EXPECT_EQ(geoSet.aLayers[l].aElementDrawOrderIndexies, (std::vector<int>{1, 2, 0, e}));
}

// Decimal references &#n; become their character, &gt; becomes >, and both &lt; and &st; become <.
// &quot; becomes an apostrophe. Everything else stays as written: &amp;, an empty or unterminated
// number, zero, the hexadecimal form and 55296, which is a UTF-16 surrogate value. In "&&#65;" the
// first & stays and the reference after it still decodes.
TEST_F(GeoDataAfterLoadTest, LabelCharacterReferences) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"&#65;&#252;&#8364;", "Aü€"},
      {"a&gt;b&lt;c&st;d", "a>b<c<d"},
      {"&quot;x&quot;", "'x'"},
      {"&amp;", "&amp;"},
      {"&#;", "&#;"},
      {"&#12", "&#12"},
      {"&#0;", "&#0;"},
      {"&#x41;", "&#x41;"},
      {"&#55296;", "&#55296;"},
      {"&&#65;", "&A"},
      {"R&D", "R&D"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(geoData_decodeLabelCharRefs(c.text), c.expected) << c.text;
  }
}

// A labelFormatString replaces [column] with the element's value and decodes character references,
// while leaving a # inside the value alone. A label text column takes precedence over a format. A
// format made of link keys builds no label, even when the named table is missing. Without any
// label source the label is empty, and a rotation column alone still sets pointRot from its value,
// 90 for element 1.
TEST_F(GeoDataAfterLoadTest, LabelsFromFormatTextColumnOrNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> columns;
    std::string labelTextColName;
    std::string labelFormatString;
    std::string pointRotColName;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"format", {"nr", "text"}, "", "Nr. [nr] &gt; &#252;", "", {"Nr. 5 > ü", "Nr. x#y > ü"}},
      {"text column wins", {"nr", "text"}, "text", "Nr. [nr]", "", {"Kabel A", "Kabel B"}},
      {"no label source", {"nr", "text"}, "", "", "", {"", ""}},
      {"linked labels are not built",
       {"nr", "text", "link"},
       "",
       "origintable=ele_kabel;originlinkcol=nr;labellinkcol=link",
       "",
       {"", ""}},
      {"link to a missing table", {"nr", "text"}, "", "origintable=missing", "", {"", ""}},
      {"rotation only", {"nr", "text", "rot"}, "", "", "rot", {"", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    geoData_initGeoSet(geoSet);
    // Each row holds values for nr, text and rot. Cutting it to the case's column count drops the
    // values of columns the case does not declare.
    std::vector<std::vector<std::string>> rows = {{"5", "Kabel A", "45"}, {"x#y", "Kabel B", "90"}};
    for (auto& row : rows) {
      row.resize(c.columns.size());
    }
    const int l = addLayer("ele_kabel", 1, c.columns, rows);
    TLayer& layer = geoSet.aLayers[l];
    layer.labelTextColName = c.labelTextColName;
    layer.labelFormatString = c.labelFormatString;
    layer.pointRotColName = c.pointRotColName;
    // The stale label must be overwritten, also by an empty string when no label source exists.
    for (int e = 0; e < 2; ++e) {
      layer.aElements[e].editDrawing().labelString = "stale";
    }
    geoData_processDataAfterLoad(geoSet, l, -1, -1);
    for (int e = 0; e < 2; ++e) {
      EXPECT_EQ(layer.aElements[e].drawing().labelString, c.expected[e]) << e;
    }
    if (!c.pointRotColName.empty()) {
      EXPECT_EQ(layer.aElements[1].drawing().pointRot, 90);
    }
  }
}

// The pass first detects the CAD text layer, with type 4 and cadlabel as the label column at index
// 2. It then reads each element's label, size, rotation, justification and font from the CAD
// columns. "2,5" reads as 2.5, and cadrotate sets both labelRot and pointRot. An empty cadlabel
// gives an empty label.
TEST_F(GeoDataAfterLoadTest, CadTextLayerLabels) {
  const int l = addLayer(
      "texte", 1, {"cadtextsize", "cadrotate", "cadlabel", "cadjustification", "cadfontname"},
      {{"2,5", "30", "Trafo 1", "CH", "Arial"}, {"1", "0", "", "CB", ""}});
  geoData_processDataAfterLoad(geoSet, l, -1, -1);
  const TLayer& layer = geoSet.aLayers[l];
  EXPECT_EQ(layer.graphicType, 4);
  ASSERT_EQ(layer.labelTextColIdx, 2);
  const TElementDrawing& first = layer.aElements[0].drawing();
  EXPECT_EQ(first.labelString, "Trafo 1");
  EXPECT_DOUBLE_EQ(first.labelSize, 2.5);
  EXPECT_DOUBLE_EQ(first.labelRot, 30);
  EXPECT_DOUBLE_EQ(first.pointRot, 30);
  EXPECT_EQ(first.labelJust, "CH");
  EXPECT_EQ(first.labelFontname, "Arial");
  EXPECT_TRUE(layer.labelIsNetoraExpertJust);
  EXPECT_EQ(layer.aElements[1].drawing().labelString, "");
  // The appended display columns read empty and do not disturb existing values.
  EXPECT_EQ(geoData_getElemValue(geoSet, l, 0, "cadfontstyle"), "");
  EXPECT_EQ(geoData_getElemValue(geoSet, l, 0, "cadlabel"), "Trafo 1");
}

}  // namespace
