/*
 * Unit tests for the geodata module. They cover how attribute rows are stored as '#'-separated
 * text with escaped separators, and the shared row text store and the loading flag. They also
 * cover layer and column lookup (including the fallback to a joined table), element slots with
 * spare capacity, point storage in a layer-wide slot array, and element length and the
 * geographic-extent check. A fixture resets module state around every test, because tests assign
 * module globals such as geoData_isLoadingData and geoData_pointsGrowBy directly. Sets come from
 * makeSet with raw rows and cleared dirty flags, so each test sees only the flags raised by the
 * call it checks.
 */
#include "geodata/GeoData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace {

class GeoDataTest : public ::testing::Test {
 protected:
  // Resetting both before and after means each test starts from the module's reset state, whatever
  // globals the previous test left behind.
  void SetUp() override { geoData_resetModuleState(); }
  void TearDown() override { geoData_resetModuleState(); }

  /// A set with one layer "ele_kabel" holding the given columns and `rows` elements
  /// whose attribute rows are taken as given.
  static TGeoSet makeSet(const std::vector<std::string>& columns,
                         const std::vector<std::string>& rows) {
    // Rows are assigned straight to sColumnValues, bypassing geoData_setRowValue, so they are
    // taken as stored text with no encoding and no modified flag.
    TGeoSet geoSet;
    geoData_initGeoSet(geoSet);
    const int layerIndex = geoData_addLayer(geoSet);
    TLayer& layer = geoSet.aLayers[layerIndex];
    layer.tableName = "ele_kabel";
    for (const std::string& name : columns) {
      geoData_addColumn(layer, name, "char(20)");
    }
    for (const std::string& row : rows) {
      const int e = geoData_addElement(geoSet, layerIndex, false, 0);
      geoSet.aLayers[layerIndex].aElements[e].sColumnValues = row;
    }
    // geoData_addColumn raises these flags (see AddColumnAppendsOnlyNewNames). Clearing them here
    // lets a test tell whether the call under test raised them.
    geoSet.aLayers[layerIndex].isDataUnsaved = false;
    geoSet.aLayers[layerIndex].isLayerDrawRequest = false;
    return geoSet;
  }

  // Every point gets the same part number seqIndex. All other point fields keep their defaults, so
  // isArcPnt stays false.
  static std::vector<TPnt> line(const std::vector<std::pair<double, double>>& xy,
                                int seqIndex = 0) {
    std::vector<TPnt> points;
    for (const auto& [x, y] : xy) {
      TPnt p;
      p.x = x;
      p.y = y;
      p.seqIndex = seqIndex;
      points.push_back(p);
    }
    return points;
  }

  // Counts the slots of layer.aPoints tagged with this element. Free slots carry elemIndex -1, so
  // they are never counted for a real element.
  static int ownedSlots(const TLayer& layer, int elementIndex) {
    int count = 0;
    for (const TPnt& p : layer.aPoints) {
      count += p.elemIndex == elementIndex ? 1 : 0;
    }
    return count;
  }
};

// ---- attribute rows ----

TEST_F(GeoDataTest, EncodingStoresSeparatorsAndAmpersandsAndReadsThemBack) {
  struct Case {
    std::string value;
    std::string stored;
  };
  // The expected values show that '#' becomes "&035" and that, when the value holds an '&', every
  // '&', including those just written, becomes "&038". For example "a#b&c" goes to "a&035b&c" and
  // then to "a&038035b&038c", while "a#b" stops at "a&035b". Decoding undoes the two steps in the
  // reverse order.
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a#b", "a&035b"},
      {"a&b", "a&038b"},
      {"a#b&c", "a&038035b&038c"},
      {"##", "&035&035"},
      {"Müller & Söhne #3",
       "Müller &038 Söhne &038035"
       "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(geoData_encodeRowValue(c.value), c.stored);
    EXPECT_EQ(geoData_decodeRowValue(c.stored), c.value);
    TElement element;
    // Writing column 1 of an empty row pads column 0 with an empty field, so column 0 reads "" in
    // the next check.
    geoData_setRowValue(element, 1, c.value);
    EXPECT_EQ(geoData_getRowValue(element, 1), c.value);
    EXPECT_EQ(geoData_getRowValue(element, 0), "");
  }
}

TEST_F(GeoDataTest, ValueHoldingTheEncodedSeparatorReadsBackAsSeparator) {
  // The encoding cannot tell "x&035" from "x#" once both went through "&038".
  EXPECT_EQ(geoData_encodeRowValue("x&035"), "x&038035");
  TElement element;
  geoData_setRowValue(element, 0, "x&035");
  // setRowValue stores the encoded field followed by its '#' terminator. Reading decodes "&038035"
  // to "&035" and then to "#", which is why the value does not come back.
  EXPECT_EQ(element.sColumnValues, "x&038035#");
  EXPECT_EQ(geoData_getRowValue(element, 0), "x#");
}

TEST_F(GeoDataTest, ReadingColumnsOfARow) {
  struct Case {
    std::string row;
    int column;
    std::string expected;
  };
  // Columns past the last field and negative columns read "". A "&035" inside a field reads back
  // as '#', and a row missing its final '#' still yields its last field.
  const Case cases[] = {
      {"1#2#", 0, "1"},      {"1#2#", 1, "2"}, {"1#2#", 2, ""},  {"1#2#", 7, ""},
      {"", 0, ""},           {"", 3, ""},      {"a#b#", -1, ""}, {"1#x&035y##", 1, "x#y"},
      {"1#x&035y##", 2, ""}, {"##c#", 2, "c"}, {"a#b", 1, "b"},  // a row without its last separator
                                                                 // still reads its last value
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row + " column " + std::to_string(c.column));
    TElement element;
    element.sColumnValues = c.row;
    EXPECT_EQ(geoData_getRowValue(element, c.column), c.expected);
  }
}

// The fields of a row, split once, read what reading each column on its own reads.
TEST_F(GeoDataTest, RowFieldsReadWhatEachColumnReads) {
  struct Case {
    std::string row;
    std::size_t fieldCount;
  };
  // The field count is the number of '#' plus one, so a trailing separator yields a final empty
  // field. For example "1#2#" splits into "1", "2" and "".
  const Case cases[] = {
      {"", 1},     {"#", 2},          {"1#2#", 3},        {"a#b", 2},
      {"##c#", 4}, {"1#x&035y##", 4}, {"&038&035#&#", 3}, {"only", 1},
  };
  // The vector starts with a stale entry, so the size check proves that geoData_rowFields replaces
  // the contents instead of appending to them.
  std::vector<std::string_view> fields{"left over"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    TElement element;
    element.sColumnValues = c.row;
    geoData_rowFields(element, fields);
    EXPECT_EQ(fields.size(), c.fieldCount);
    for (int column = 0; column < static_cast<int>(c.fieldCount) + 2; ++column) {
      const auto k = static_cast<std::size_t>(column);
      // Fields hold the stored (encoded) text and geoData_storedRowValue decodes one. Columns
      // beyond the field count are compared with "", matching what geoData_getRowValue returns
      // there.
      EXPECT_EQ(k < fields.size() ? geoData_storedRowValue(fields[k]) : std::string(),
                geoData_getRowValue(element, column))
          << "column " << column;
    }
  }
}

TEST_F(GeoDataTest, WritingColumnsOfARowMarksOnlyRealChangesOutsideLoading) {
  struct Case {
    std::string row;
    int column;
    std::string value;
    bool loading;
    std::string expectedRow;
    bool expectedModified;
  };
  // An element counts as modified only when the stored field text changes and loading is off.
  // Writing "" to column 3 of an empty row pads it to "####" but stays unmodified, since that
  // column already read "". A negative column leaves the row untouched, and column 4 of a
  // three-field row pads one empty field before the value.
  const Case cases[] = {
      {"", 3, "5", false, "###5#", true},
      {"", 3, "", false, "####", false},
      {"", 0, "", false, "#", false},
      {"a#b#c#", 1, "x", false, "a#x#c#", true},
      {"a#b#c#", 1, "b", false, "a#b#c#", false},
      {"a#b#c#", 1, "B", false, "a#B#c#", true},
      {"a#b#c#", 0, "", false, "#b#c#", true},
      {"a#b#c#", 2, "p#q", false, "a#b#p&035q#", true},
      {"a#b#c#", 4, "e", false, "a#b#c##e#", true},
      {"a#b#c#", -1, "x", false, "a#b#c#", false},
      {"a#b#c#", 1, "x", true, "a#x#c#", false},
      {"a#b#c#", 1, "b", true, "a#b#c#", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row + " column " + std::to_string(c.column) + " value " + c.value);
    // The flag is a module global. Each case sets it, so no case depends on the one before.
    geoData_isLoadingData = c.loading;
    TElement element;
    element.sColumnValues = c.row;
    geoData_setRowValue(element, c.column, c.value);
    EXPECT_EQ(element.sColumnValues, c.expectedRow);
    EXPECT_EQ(element.isModified, c.expectedModified);
    if (c.column >= 0) {
      EXPECT_EQ(geoData_getRowValue(element, c.column), c.value);
    }
  }
}

TEST_F(GeoDataTest, RowTextsOfAStoreKeepTheirTextsWhateverHappensToTheirNeighbours) {
  // Short rows fill shared blocks (several blocks over the loop), a long row gets a block
  // of its own, empty rows none.
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; ++i)
    texts.push_back(std::to_string(i) + "#K" + std::to_string(i * 7) + "#");
  texts.insert(texts.begin() + 5, "");
  texts.insert(texts.begin() + 9, std::string(300000, 'x') + "#");
  texts.insert(texts.begin() + 11, std::string(2000, 'y') + "#");
  std::vector<TElement> elements(texts.size());
  {
    // The store goes out of scope at the end of this block, before any row is read. Each TRowText
    // returned by add must keep its text readable on its own.
    TRowTextStore store;
    for (std::size_t i = 0; i < texts.size(); ++i) elements[i].sColumnValues = store.add(texts[i]);
  }
  // The rows outlive their store; a row written, cleared or copied leaves its neighbours
  // in the block as they were.
  geoData_setRowValue(elements[0], 1, "changed");
  texts[0] = "0#changed#";
  elements[1].sColumnValues.clear();
  texts[1].clear();
  // These cover copy-assigning one row text over another and copying a whole element. The source
  // rows and their block neighbours must keep their texts.
  elements[2].sColumnValues = elements[3].sColumnValues;
  texts[2] = texts[3];
  elements[4] = elements[6];
  texts[4] = texts[6];
  std::vector<TElement> copies = elements;
  // Destroying the originals leaves the copies as the only holders of their texts.
  elements.clear();
  // Read on another thread, as the report's threads read the rows of the run.
  std::vector<std::string> read;
  std::thread reader([&] {
    for (const TElement& element : copies) read.emplace_back(element.sColumnValues.view());
  });
  reader.join();
  ASSERT_EQ(read.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(read[i], texts[i]) << i;
    // size() and empty() are checked separately from view(), so all three must agree with the
    // text.
    EXPECT_EQ(copies[i].sColumnValues.size(), texts[i].size()) << i;
    EXPECT_EQ(copies[i].sColumnValues.empty(), texts[i].empty()) << i;
  }
  EXPECT_EQ(geoData_getRowValue(copies[7], 1), "K42");  // the row "6#K42#"
  // Moving a TRowText leaves the source empty, and the moved-to row holds the text of index 8 (the
  // row of i = 7).
  TRowText moved = std::move(copies[8].sColumnValues);
  EXPECT_EQ(moved, texts[8]);
  EXPECT_TRUE(copies[8].sColumnValues.empty());
}

TEST_F(GeoDataTest, LoadingScopeRestoresTheFlagOnEveryWayOut) {
  try {
    // The scope sets geoData_isLoadingData while it lives. The test expects the flag to read false
    // again after the exception unwinds it.
    GeoDataLoadingScope scope;
    EXPECT_TRUE(geoData_isLoadingData);
    throw 1;
  } catch (int) {
  }
  EXPECT_FALSE(geoData_isLoadingData);
}

// ---- geo sets and layers ----

TEST_F(GeoDataTest, InitGeoSetNamesSetsInOrderAndResetsTheContent) {
  TGeoSet geoSet;
  geoData_initGeoSet(geoSet);
  EXPECT_EQ(geoSet.geoSetName, "GeoSet1");
  geoData_addLayer(geoSet);
  geoSet.slEnvVariables.push_back("a=1");
  geoSet.aQueries.emplace_back();
  geoSet.slLegendProperties = TStringList{"x=y"};
  geoSet.doDrawInactiveAsSilver = true;
  geoSet.selectPixelTolerance = 9;

  // Re-initialising advances the set's name to "GeoSet2" and clears layers, queries, environment
  // variables and legend state. selectPixelTolerance goes back to 5, but doDrawInactiveAsSilver
  // keeps its true value.
  geoData_initGeoSet(geoSet);
  EXPECT_EQ(geoSet.geoSetName, "GeoSet2");
  EXPECT_TRUE(geoSet.aLayers.empty());
  EXPECT_TRUE(geoSet.aQueries.empty());
  EXPECT_TRUE(geoSet.slEnvVariables.empty());
  EXPECT_FALSE(geoSet.slLegendProperties.has_value());
  EXPECT_FALSE(geoSet.isLegendChanged);
  EXPECT_EQ(geoSet.selectPixelTolerance, 5);
  EXPECT_TRUE(geoSet.doDrawInactiveAsSilver);
}

TEST_F(GeoDataTest, AddAndDeleteLayersKeepOrderAndRaiseTheLegendFlag) {
  TGeoSet geoSet;
  geoData_initGeoSet(geoSet);
  for (const char* name : {"a", "b", "c"}) {
    const int index = geoData_addLayer(geoSet);
    geoSet.aLayers[index].tableName = name;
  }
  // Adding a layer raises isLegendChanged. A new layer has no group (-1), the font "Arial" and no
  // property list.
  EXPECT_TRUE(geoSet.isLegendChanged);
  EXPECT_EQ(geoSet.aLayers[1].groupIndex, -1);
  EXPECT_EQ(geoSet.aLayers[1].labelFontName, "Arial");
  EXPECT_FALSE(geoSet.aLayers[1].slProperties.has_value());

  struct Case {
    int deleteIndex;
    std::vector<std::string> remaining;
  };
  const Case cases[] = {
      {1, {"a", "c"}},      {0, {"b", "c"}},       {2, {"a", "b"}},
      {3, {"a", "b", "c"}}, {-1, {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deleteIndex);
    TGeoSet copy = geoSet;
    copy.isLegendChanged = false;
    geoData_deleteLayer(copy, c.deleteIndex);
    std::vector<std::string> names;
    for (const TLayer& layer : copy.aLayers) {
      names.push_back(layer.tableName);
    }
    EXPECT_EQ(names, c.remaining);
    EXPECT_EQ(copy.isLegendChanged, c.remaining.size() == 2);
    for (std::size_t i = 0; i < names.size(); ++i) {
      // After a delete, the remaining layers are found by table name at their shifted positions.
      EXPECT_EQ(geoData_getLayerIndex(copy, names[i], true), static_cast<int>(i));
    }
  }
}

TEST_F(GeoDataTest, InitLayerRestoresDefaults) {
  TGeoSet geoSet = makeSet({"objectid", "name"}, {"1#a#", "2#b#"});
  TLayer& layer = geoSet.aLayers[0];
  layer.categoryStrings.push_back("x");
  layer.aElementDrawOrderIndexies = {1, 0};
  layer.isCadLayer = true;
  // initLayer works on the existing layer in place, so the reference taken above still sees the
  // cleared fields.
  geoData_initLayer(geoSet, 0);
  EXPECT_TRUE(layer.aColumns.empty());
  EXPECT_TRUE(layer.aElements.empty());
  EXPECT_EQ(layer.elementCount, 0);
  EXPECT_TRUE(layer.categoryStrings.empty());
  EXPECT_TRUE(layer.aElementDrawOrderIndexies.empty());
  EXPECT_FALSE(layer.isCadLayer);
  EXPECT_EQ(layer.tableName, "");
}

TEST_F(GeoDataTest, FindingLayersByTableAndLayerName) {
  TGeoSet geoSet;
  geoData_initGeoSet(geoSet);
  struct LayerDef {
    const char* tableName;
    const char* layerName;
    bool isQuery;
  };
  const LayerDef layers[] = {
      {"ele_muffe", "ele_kabel_query", true},  // a query layer is never found
      {"ele_kabel", "Kabel", false},          {"ele_station", "Stationen", false},
      {"ele_kabel", "Kabel 2", false},        {"query", "Ergebnis", true},
  };
  for (const LayerDef& def : layers) {
    const int index = geoData_addLayer(geoSet);
    geoSet.aLayers[index].tableName = def.tableName;
    geoSet.aLayers[index].layerName = def.layerName;
    geoSet.aLayers[index].isQueryLayer = def.isQuery;
  }
  struct Case {
    std::string name;
    bool byLayerName;
    int expected;
  };
  // The expected results show the following rules. With byLayerName true, a name matches a table
  // name or a layer name; with false, only table names match. Letter case is ignored but spaces
  // are not trimmed, query layers are skipped, and the first match wins, so "ele_kabel" finds
  // layer 1, not layer 3.
  const Case cases[] = {
      {"", true, -1},          {"ELE_KABEL", false, 1},       {"ele_kabel", true, 1},
      {"Stationen", true, 2},  {"stationen", true, 2},        {"Stationen", false, -1},
      {"ele_muffe", true, -1}, {"ele_kabel_query", true, -1}, {"Ergebnis", true, -1},
      {"query", true, -1},     {"ele_kabel ", true, -1},      {"Kabel 2", true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(geoData_getLayerIndex(geoSet, c.name, c.byLayerName), c.expected);
  }
}

TEST_F(GeoDataTest, FindingColumnsIgnoresCaseOfLettersOnly) {
  TGeoSet geoSet = makeSet({"objectid", "Straße", "col:name", "ele_kabel.name"}, {});
  struct Case {
    int layerIndex;
    std::string name;
    int expected;
  };
  // Only letter case is folded. "STRAßE" finds "Straße" but "STRASSE" does not, and no prefix or
  // qualifier is stripped here, so "name" misses "ele_kabel.name". Layer indices -1 and 1 are out
  // of range for this one-layer set and give -1.
  const Case cases[] = {
      {0, "OBJECTID", 0}, {0, "objectid", 0},   {0, "col:objectid", -1}, {0, "col:NAME", 2},
      {0, "STRAßE", 1},   {0, "STRASSE", -1},   {0, "name", -1},         {0, "ELE_KABEL.NAME", 3},
      {0, "", -1},        {-1, "objectid", -1}, {1, "objectid", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(geoData_getColumnIndex(geoSet, c.layerIndex, c.name), c.expected);
  }
}

TEST_F(GeoDataTest, AddColumnAppendsOnlyNewNames) {
  TGeoSet geoSet = makeSet({"objectid", "name"}, {"1#a#", "2#b#", ""});
  TLayer& layer = geoSet.aLayers[0];

  // The name matches "name" without regard to case, so nothing is added, the column keeps its
  // "char(20)" type and no flag is raised.
  geoData_addColumn(layer, "NAME", "integer");
  EXPECT_EQ(layer.aColumns.size(), 2U);
  EXPECT_EQ(layer.aColumns[1].colType, "char(20)");
  EXPECT_FALSE(layer.isDataUnsaved);

  // A new column raises both layer flags. Every existing row, including the empty third one, reads
  // "" for it.
  geoData_addColumn(layer, "_ts_name", "");
  ASSERT_EQ(layer.aColumns.size(), 3U);
  EXPECT_TRUE(layer.isDataUnsaved);
  EXPECT_TRUE(layer.isLayerDrawRequest);
  for (int e = 0; e < layer.elementCount; ++e) {
    EXPECT_EQ(geoData_getElemValue(geoSet, 0, e, "_ts_name"), "");
  }
  EXPECT_EQ(geoData_getElemValue(geoSet, 0, 1, "name"), "b");

  // Empty names are not checked for duplicates: both calls append, which takes the count from 3 to
  // 5.
  geoData_addColumn(layer, "", "");
  geoData_addColumn(layer, "", "");
  EXPECT_EQ(layer.aColumns.size(), 5U);
}

TEST_F(GeoDataTest, ReadingValuesFallsBackToTheJoinedTable) {
  TGeoSet geoSet = makeSet({"objectid", "station_ref"}, {"1#10#", "2#11#"});
  const int joinIndex = geoData_addLayer(geoSet);
  TLayer& station = geoSet.aLayers[joinIndex];
  station.tableName = "ele_station";
  geoData_addColumn(station, "name", "char(20)");
  for (const char* name : {"S0", "S1", "S2", "S3"}) {
    const int e = geoData_addElement(geoSet, joinIndex, false, 0);
    geoData_setElemValue(geoSet, joinIndex, e, "name", name);
  }
  TLayer& cables = geoSet.aLayers[0];
  // The join table name is matched without regard to case. joinedElemIndex selects the element of
  // the join layer whose values fill in for missing columns.
  cables.joinTablename = "ELE_STATION";
  cables.aElements[0].joinedElemIndex = 3;
  cables.aElements[1].joinedElemIndex = -1;

  struct Case {
    int element;
    std::string column;
    std::string expected;
  };
  // The expected values show the lookup order. An own column comes first. Otherwise the first
  // qualifier before a '.' is dropped and the rest is read from the joined element, and a
  // joinedElemIndex of -1 gives "".
  const Case cases[] = {
      {0, "ele_station.name", "S3"},
      {0, "name", "S3"},
      {0, "x.y.name", ""},  // only the first qualifier is dropped: "y.name" is no column
      {0, "ele_station.missing", ""},
      {0, "station_ref", "10"},  // own columns come first
      {0, "", ""},
      {1, "ele_station.name", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    EXPECT_EQ(geoData_getElemValue(geoSet, 0, c.element, c.column), c.expected);
  }

  // The join layer has four elements (0..3), so index 4 reads "". An unknown or empty join table
  // name also gives "".
  cables.aElements[0].joinedElemIndex = 4;  // beyond the join layer's elements
  EXPECT_EQ(geoData_getElemValue(geoSet, 0, 0, "name"), "");
  cables.aElements[0].joinedElemIndex = 2;
  cables.joinTablename = "unknown";
  EXPECT_EQ(geoData_getElemValue(geoSet, 0, 0, "name"), "");
  cables.joinTablename = "";
  EXPECT_EQ(geoData_getElemValue(geoSet, 0, 0, "name"), "");
}

TEST_F(GeoDataTest, WritingValuesSetsFlagsOnlyForExistingColumns) {
  struct Case {
    std::string column;
    std::string value;
    bool loading;
    std::string expectedRow;
    bool expectedModified;
    bool expectedUnsaved;
  };
  // A missing column changes nothing. Writing the value already stored leaves the element
  // unmodified but still raises the layer flags. During loading, the value is written but no flag
  // is raised.
  const Case cases[] = {
      {"missing", "x", false, "1#a#", false, false}, {"NAME", "x", false, "1#x#", true, true},
      {"name", "a", false, "1#a#", false, true},     {"name", "x", true, "1#x#", false, false},
      {"objectid", "", false, "#a#", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column + "=" + c.value);
    TGeoSet geoSet = makeSet({"objectid", "name"}, {"1#a#"});
    geoData_isLoadingData = c.loading;
    geoData_setElemValue(geoSet, 0, 0, c.column, c.value);
    geoData_isLoadingData = false;
    const TLayer& layer = geoSet.aLayers[0];
    EXPECT_EQ(layer.aElements[0].sColumnValues, c.expectedRow);
    EXPECT_EQ(layer.aElements[0].isModified, c.expectedModified);
    EXPECT_EQ(layer.isDataUnsaved, c.expectedUnsaved);
    EXPECT_EQ(layer.isLayerDrawRequest, c.expectedUnsaved);
    EXPECT_EQ(layer.aColumns.size(), 2U);
  }
}

// ---- elements ----

TEST_F(GeoDataTest, AddElementGrowsByTheGivenGrowthWithDeletedSpareSlots) {
  struct Case {
    int growth;
    std::size_t expectedLength;
  };
  // A growth of 1 or less adds a single slot; a larger growth adds that many slots. The spare
  // slots are marked deleted with empty rows, so slot 1 is not a valid element.
  const Case cases[] = {{0, 1}, {-3, 1}, {1, 1}, {5, 5}, {1000, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.growth);
    TGeoSet geoSet = makeSet({"name"}, {});
    const int e = geoData_addElement(geoSet, 0, false, c.growth);
    const TLayer& layer = geoSet.aLayers[0];
    EXPECT_EQ(e, 0);
    EXPECT_EQ(layer.elementCount, 1);
    ASSERT_EQ(layer.aElements.size(), c.expectedLength);
    EXPECT_FALSE(layer.aElements[0].isDeleted);
    // On a layer that is not a database, each new element's objectId equals its slot index: 0
    // here, and 2 for the third element in the next test.
    EXPECT_EQ(layer.aElements[0].objectId, 0);
    for (std::size_t i = 1; i < layer.aElements.size(); ++i) {
      EXPECT_TRUE(layer.aElements[i].isDeleted) << i;
      EXPECT_EQ(layer.aElements[i].sColumnValues, "") << i;
    }
    EXPECT_EQ(geoData_isElemValid(geoSet, 0, 1), false);
  }
}

TEST_F(GeoDataTest, AddElementFillsSpareSlotsBeforeGrowingAgain) {
  TGeoSet geoSet = makeSet({"name"}, {});
  TLayer& layer = geoSet.aLayers[0];
  geoData_addElement(geoSet, 0, false, 3);
  layer.aElements[1].isSelected = true;
  // Spare slots are reused in order, and a reused slot's stale isSelected is cleared. Only when
  // all three are used does the fourth add grow the array by another 3, to 6.
  EXPECT_EQ(geoData_addElement(geoSet, 0, false, 3), 1);
  EXPECT_EQ(geoData_addElement(geoSet, 0, false, 3), 2);
  EXPECT_EQ(layer.aElements.size(), 3U);
  EXPECT_FALSE(layer.aElements[1].isDeleted);
  EXPECT_FALSE(layer.aElements[1].isSelected);
  EXPECT_EQ(layer.aElements[2].objectId, 2);
  EXPECT_EQ(geoData_addElement(geoSet, 0, false, 3), 3);
  EXPECT_EQ(layer.aElements.size(), 6U);
  EXPECT_EQ(layer.elementCount, 4);
}

TEST_F(GeoDataTest, AddElementOnDatabaseLayersAndDrawOrder) {
  TGeoSet geoSet = makeSet({"name"}, {"a#", "b#"});
  TLayer& layer = geoSet.aLayers[0];
  layer.isSqlDatabase = true;
  layer.aElementDrawOrderIndexies = {1, 0};
  const int e = geoData_addElement(geoSet, 0, false, 0);
  // On a database layer, a new element gets objectId -1, and its index is appended to the draw
  // order list.
  EXPECT_EQ(layer.aElements[e].objectId, -1);
  EXPECT_EQ(layer.aElementDrawOrderIndexies, (std::vector<int>{1, 0, 2}));
}

TEST_F(GeoDataTest, InitElementKeepsLabelPlacementFields) {
  TGeoSet geoSet = makeSet({"name"}, {"a#"});
  TElement& element = geoSet.aLayers[0].aElements[0];
  // editDrawing() gives write access to the drawing fields, and drawing() reads them.
  element.editDrawing().labelX = 3;
  element.editDrawing().labelJust = "CB";
  element.editDrawing().tileId = 7;
  element.editDrawing().labelString = "old";
  element.editDrawing().timebasedStart = 2;
  element.editDrawing().categoryDrawIndex = 4;
  element.isDeleted = true;
  element.xl = 1;
  geoData_initElement(geoSet, 0, 0);
  // initElement keeps the label position, justification and tile id. It clears the label string
  // and the category index and sets the extent to the empty value.
  EXPECT_EQ(element.drawing().labelX, 3);
  EXPECT_EQ(element.drawing().labelJust, "CB");
  EXPECT_EQ(element.drawing().tileId, 7);
  EXPECT_EQ(element.drawing().labelString, "");
  EXPECT_EQ(element.drawing().categoryDrawIndex, -1);
  EXPECT_FALSE(element.isDeleted);
  EXPECT_EQ(element.sColumnValues, "");
  EXPECT_EQ(element.xl, geoData_emptyExtentLow);
  EXPECT_TRUE(std::isnan(element.drawing().timebasedStart));
  // An element whose drawing fields were never set reads their defaults.
  const TElement fresh;
  // An element that never had its drawing fields touched has none stored, yet drawing() still
  // returns the defaults: category -1, NaN times and an empty justification.
  EXPECT_FALSE(fresh.hasDrawing());
  EXPECT_EQ(fresh.drawing().categoryDrawIndex, -1);
  EXPECT_TRUE(std::isnan(fresh.drawing().timebasedEnd));
  EXPECT_EQ(fresh.drawing().labelJust, "");
}

TEST_F(GeoDataTest, DefaultsAndCounterColumnsOfNewElements) {
  struct Case {
    std::vector<std::string> existingCounters;  // values of the counter column
    bool sqlDatabase;
    std::string counterName;
    std::string expectedCounter;
  };
  // A new element created with defaults gets the largest numeric counter plus one, so {1, 7, 3}
  // gives 8. "abc" and "-4" still leave the counter at 1. On a database layer a counter named
  // OBJECTID takes its column default instead.
  const Case cases[] = {
      {{}, false, "nr", "1"},
      {{"1", "7", "3"}, false, "nr", "8"},
      {{"abc", "-4"}, false, "nr", "1"},
      {{"2"}, true, "nr", "3"},
      {{"2"}, false, "OBJECTID", "3"},
      {{"2"}, true, "OBJECTID", "dflt"},  // the database gives object ids
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.counterName + " " + std::to_string(c.existingCounters.size()));
    TGeoSet geoSet = makeSet({}, {});
    TLayer& layer = geoSet.aLayers[0];
    layer.isSqlDatabase = c.sqlDatabase;
    geoData_addColumn(layer, "status", "integer");
    layer.aColumns[0].defaultValue = "0";
    geoData_addColumn(layer, c.counterName, "AutoInc");
    layer.aColumns[1].defaultValue = "dflt";
    for (const std::string& value : c.existingCounters) {
      // These elements are added without defaults (false), and their counter value is set by hand.
      const int e = geoData_addElement(geoSet, 0, false, 0);
      geoData_setElemValue(geoSet, 0, e, c.counterName, value);
    }
    const int e = geoData_addElement(geoSet, 0, true, 0);
    EXPECT_EQ(geoData_getElemValue(geoSet, 0, e, "status"), "0");
    EXPECT_EQ(geoData_getElemValue(geoSet, 0, e, c.counterName), c.expectedCounter);
  }
}

TEST_F(GeoDataTest, ValidElementsAndObjectIdLookup) {
  TGeoSet geoSet = makeSet({"name"}, {"a#", "b#", "c#", "d#"});
  TLayer& layer = geoSet.aLayers[0];
  layer.aElements[0].objectId = 42;
  layer.aElements[1].objectId = 42;
  layer.aElements[2].objectId = 7;
  layer.aElements[3].objectId = 9;
  layer.aElements[3].isEnabled = false;
  layer.aElements.emplace_back();  // a slot beyond elementCount
  layer.aElements[4].objectId = 5;

  struct Case {
    int element;
    bool valid;
  };
  // Slot 3 is disabled and slot 4 lies beyond elementCount, so neither is valid. Neither are
  // indices -1 and 99, nor any index on the missing layer 1.
  const Case valid[] = {{0, true}, {3, false}, {4, false}, {-1, false}, {99, false}};
  for (const Case& c : valid) {
    EXPECT_EQ(geoData_isElemValid(geoSet, 0, c.element), c.valid) << c.element;
  }
  EXPECT_FALSE(geoData_isElemValid(geoSet, 1, 0));

  struct IdCase {
    bool deleteFirst;
    int objectId;
    int expected;
  };
  // The lookup returns the first matching element, skipping deleted ones, so 42 finds 1 once
  // element 0 is deleted. Object id 9 is on a disabled element and 5 is beyond elementCount, and
  // the test expects -1 for both.
  const IdCase ids[] = {{false, 42, 0}, {true, 42, 1},  {false, 7, 2},
                        {false, 9, -1}, {false, 5, -1}, {false, 1, -1}};
  for (const IdCase& c : ids) {
    // Element 0's deleted flag is set on every pass, so only the case that asks for it sees
    // element 0 deleted.
    layer.aElements[0].isDeleted = c.deleteFirst;
    EXPECT_EQ(geoData_findElemByObjectId(geoSet, 0, c.objectId), c.expected) << c.objectId;
  }
  EXPECT_EQ(geoData_findElemByObjectId(geoSet, -1, 42), -1);
}

TEST_F(GeoDataTest, ClearSelectionReachesSpareSlotsOfEveryLayer) {
  TGeoSet geoSet = makeSet({"name"}, {"a#"});
  // The layer holds one element, so this add grows it by 4 slots to 5. The second layer gets 3,
  // giving the 1 + 4 + 3 slots counted below.
  geoData_addElement(geoSet, 0, false, 4);
  const int second = geoData_addLayer(geoSet);
  geoData_addElement(geoSet, second, false, 3);
  for (TLayer& layer : geoSet.aLayers) {
    for (TElement& element : layer.aElements) {
      element.isSelected = true;
    }
  }
  geoData_clearSelection(geoSet);
  int selected = 0;
  int slots = 0;
  for (const TLayer& layer : geoSet.aLayers) {
    for (const TElement& element : layer.aElements) {
      selected += element.isSelected ? 1 : 0;
      ++slots;
    }
  }
  EXPECT_EQ(slots, 1 + 4 + 3);
  EXPECT_EQ(selected, 0);
}

// ---- geometry ----

TEST_F(GeoDataTest, StoringGeometryRewritesInPlaceAppendsOrFrees) {
  struct Case {
    std::size_t newCount;
    bool inPlace;  // the new points start where the old ones did
    int expectedStart;
    int expectedEnd;
  };
  // Element 0 holds 5 points at 0..4, element 1 holds 2 points at 5..6.
  const Case cases[] = {
      {3, true, 0, 2},
      {5, true, 0, 4},
      {7, false, 7, 13},
      {0, false, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.newCount);
    TGeoSet geoSet = makeSet({"name"}, {"a#", "b#"});
    auto first = line({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}});
    auto second = line({{9, 9}, {9, 8}});
    geoData_setElemPoints(geoSet, 0, 0, first);
    geoData_setElemPoints(geoSet, 0, 1, second);
    const TLayer& layer = geoSet.aLayers[0];
    ASSERT_EQ(layer.aElements[1].startPointIndex, 5);

    std::vector<TPnt> points;
    for (std::size_t i = 0; i < c.newCount; ++i) {
      points.push_back(line({{10.0 + static_cast<double>(i), 1}})[0]);
    }
    geoData_setElemPoints(geoSet, 0, 0, points);
    const TElement& element = layer.aElements[0];
    EXPECT_EQ(element.startPointIndex, c.expectedStart);
    EXPECT_EQ(element.endPointIndex, c.expectedEnd);
    EXPECT_EQ(ownedSlots(layer, 0), static_cast<int>(c.newCount));
    EXPECT_EQ(ownedSlots(layer, 1), 2);
    const auto stored = geoData_getElemPoints(geoSet, 0, 0);
    ASSERT_EQ(stored.size(), c.newCount);
    for (std::size_t i = 0; i < c.newCount; ++i) {
      EXPECT_EQ(stored[i].x, 10.0 + static_cast<double>(i));
      EXPECT_EQ(stored[i].elemIndex, 0);
    }
    // Slots 0..4 that no longer belong to element 0 are free.
    int freeOld = 0;
    for (int i = 0; i < 5; ++i) {
      freeOld += layer.aPoints[static_cast<std::size_t>(i)].elemIndex == -1 ? 1 : 0;
    }
    EXPECT_EQ(freeOld, c.inPlace ? 5 - static_cast<int>(c.newCount) : 5);
    // Element 1's points must be undisturbed whichever way element 0 was stored.
    EXPECT_EQ(geoData_getElemPoints(geoSet, 0, 1)[1].y, 8);
  }
}

TEST_F(GeoDataTest, StoringGeometryReusesTheTrailingFreeRegionAndGrowsInChunks) {
  TGeoSet geoSet = makeSet({"name"}, {"a#", "b#"});
  const TLayer& layer = geoSet.aLayers[0];
  auto small = line({{0, 0}, {1, 1}});
  geoData_setElemPoints(geoSet, 0, 0, small);
  // With the default chunk size, the first two points give the layer 1000 slots.
  EXPECT_EQ(layer.aPoints.size(), 1000U);

  std::vector<TPnt> big(1500);
  geoData_setElemPoints(geoSet, 0, 1, big);
  EXPECT_EQ(layer.aElements[1].startPointIndex, 2);
  // The 1500 points go right after element 0's two slots, and the array grows to 3500.
  EXPECT_EQ(layer.aPoints.size(), 1000U + 1500U + 1000U);

  // Element 1 now ends the used part: its own slots are freed and reused from the start.
  std::vector<TPnt> bigger(1600);
  // Element 1 ends the used part, so its slots are freed first and the 1600 points start at 2
  // again. That ends at 1601, which fits into the existing 3500 slots.
  geoData_setElemPoints(geoSet, 0, 1, bigger);
  EXPECT_EQ(layer.aElements[1].startPointIndex, 2);
  EXPECT_EQ(layer.aElements[1].endPointIndex, 1601);
  EXPECT_EQ(layer.aPoints.size(), 3500U);

  // With a chunk of 10, storing 25 points in an empty layer gives 35 slots.
  geoData_pointsGrowBy = 10;
  TGeoSet other = makeSet({"name"}, {"a#"});
  std::vector<TPnt> points(25);
  geoData_setElemPoints(other, 0, 0, points);
  EXPECT_EQ(other.aLayers[0].aPoints.size(), 35U);
  EXPECT_EQ(ownedSlots(other.aLayers[0], 0), 25);
}

TEST_F(GeoDataTest, StoringGeometryRenumbersPartsInTheCallersArray) {
  struct Case {
    std::vector<int> given;
    std::vector<int> expected;
  };
  // Part numbers in the caller's own array are renumbered from 0, counting up at each change of
  // value. A return to an earlier value counts as a new part, so {1, 2, 1, 1} becomes {0, 1, 2,
  // 2}. The stored copy holds the same numbers.
  const Case cases[] = {
      {{4, 4, 9, 9}, {0, 0, 1, 1}},
      {{0, 0, 0}, {0, 0, 0}},
      {{1, 2, 1, 1}, {0, 1, 2, 2}},
      {{7}, {0}},
  };
  for (const Case& c : cases) {
    TGeoSet geoSet = makeSet({"name"}, {"a#"});
    std::vector<TPnt> points(c.given.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
      points[i].seqIndex = c.given[i];
    }
    geoData_setElemPoints(geoSet, 0, 0, points);
    std::vector<int> renumbered;
    std::vector<int> stored;
    for (const TPnt& p : points) {
      renumbered.push_back(p.seqIndex);
    }
    for (const TPnt& p : geoData_getElemPoints(geoSet, 0, 0)) {
      stored.push_back(p.seqIndex);
    }
    EXPECT_EQ(renumbered, c.expected);
    EXPECT_EQ(stored, c.expected);
  }
}

TEST_F(GeoDataTest, StoringGeometryMarksChangesOnlyOutsideLoading) {
  for (const bool loading : {false, true}) {
    SCOPED_TRACE(loading);
    TGeoSet geoSet = makeSet({"name"}, {"a#"});
    geoData_isLoadingData = loading;
    auto points = line({{0, 0}, {1, 1}});
    geoData_setElemPoints(geoSet, 0, 0, points);
    geoData_isLoadingData = false;
    const TLayer& layer = geoSet.aLayers[0];
    EXPECT_EQ(layer.aElements[0].isModified, !loading);
    EXPECT_EQ(layer.isDataUnsaved, !loading);
    EXPECT_EQ(layer.isLayerDrawRequest, !loading);
  }
}

TEST_F(GeoDataTest, ElementLength) {
  struct P {
    double x;
    double y;
    int part;
    bool arc;
  };
  struct Case {
    const char* name;
    std::vector<P> points;
    double expected;
  };
  const double pi = std::numbers::pi;
  // The expected lengths show the rules. Consecutive points of the same part add their straight
  // distance, and a part change adds nothing. An arc point, together with its neighbours, gives
  // the circular arc through the three points: from (2,0) through (√2,√2) to (0,2) is a quarter
  // circle of radius 2, π, plus 3 straight. A start equal to the end gives the full circle whose
  // diameter reaches the arc point. A collinear arc, an arc point at the end, or an arc whose end
  // lies in the next part is measured straight.
  const Case cases[] = {
      {"none", {}, 0},
      {"single point", {{1, 1, 0, false}}, 0},
      {"straight", {{0, 0, 0, false}, {3, 4, 0, false}}, 5},
      {"polyline", {{0, 0, 0, false}, {3, 4, 0, false}, {3, 10, 0, false}}, 11},
      {"two parts", {{0, 0, 0, false}, {3, 4, 1, false}}, 0},
      {"parts", {{0, 0, 0, false}, {0, 2, 0, false}, {5, 5, 1, false}, {5, 8, 1, false}}, 5},
      {"half circle", {{1, 0, 0, false}, {0, 1, 0, true}, {-1, 0, 0, false}}, pi},
      {"half circle clockwise", {{1, 0, 0, false}, {0, -1, 0, true}, {-1, 0, 0, false}}, pi},
      {"three quarters", {{1, 0, 0, false}, {-1, 0, 0, true}, {0, -1, 0, false}}, 1.5 * pi},
      {"quarter r=2 then straight",
       {{2, 0, 0, false},
        {std::sqrt(2.0), std::sqrt(2.0), 0, true},
        {0, 2, 0, false},
        {0, 5, 0, false}},
       pi + 3},
      {"full circle", {{0, 0, 0, false}, {2, 0, 0, true}, {0, 0, 0, false}}, 2 * pi},
      {"collinear arc", {{0, 0, 0, false}, {1, 0, 0, true}, {3, 0, 0, false}}, 3},
      {"arc point at the end", {{0, 0, 0, false}, {3, 4, 0, true}}, 5},
      {"arc end in next part", {{0, 0, 0, false}, {3, 4, 0, true}, {9, 9, 1, false}}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TGeoSet geoSet = makeSet({"name"}, {"a#"});
    std::vector<TPnt> points;
    for (const P& p : c.points) {
      TPnt pnt;
      pnt.x = p.x;
      pnt.y = p.y;
      pnt.z = 1000;  // z never counts
      pnt.seqIndex = p.part;
      pnt.isArcPnt = p.arc;
      points.push_back(pnt);
    }
    geoData_setElemPoints(geoSet, 0, 0, points);
    EXPECT_NEAR(geoData_getElemLength(geoSet, 0, 0), c.expected, 1e-9);
  }
}

TEST_F(GeoDataTest, GeographicLayerTest) {
  struct Case {
    const char* name;
    double xl, yl, xh, yh;
    bool hasPoints;
    bool deleted;
    bool transformed;
    bool transformEnabled;
    bool expected;
  };
  // The expected results show that a layer counts as geographic when every valid element with
  // points has an extent within -200..200 in x and -110..110 in y, edges included. Elements
  // without points or deleted ones are not checked. A transformed set counts only if the layer is
  // transform-enabled.
  const Case cases[] = {
      {"degrees", 7.1, 46.2, 8.5, 47.3, true, false, false, false, true},
      {"edges", -200, -110, 200, 110, true, false, false, false, true},
      {"metres", 2600000, 1200000, 2600010, 1200020, true, false, false, false, false},
      {"x low", -200.5, 0, 0, 0, true, false, false, false, false},
      {"y high", 0, 0, 0, 110.1, true, false, false, false, false},
      {"without points", 2600000, 1200000, 2600010, 1200020, false, false, false, false, true},
      {"deleted", 2600000, 1200000, 2600010, 1200020, true, true, false, false, true},
      {"transformed, layer not", 7, 46, 8, 47, true, false, true, false, false},
      {"transformed with layer", 7, 46, 8, 47, true, false, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TGeoSet geoSet = makeSet({"name"}, {"a#", "b#"});
    TLayer& layer = geoSet.aLayers[0];
    geoSet.isTransformed = c.transformed;
    layer.isTransformEnabled = c.transformEnabled;
    // Element 0 always lies in degrees; element 1 carries the case.
    auto p0 = line({{7, 46}});
    geoData_setElemPoints(geoSet, 0, 0, p0);
    // Extents are written by hand, not derived from the points, because the check reads these
    // fields.
    layer.aElements[0].xl = layer.aElements[0].xh = 7;
    layer.aElements[0].yl = layer.aElements[0].yh = 46;
    if (c.hasPoints) {
      auto p1 = line({{c.xl, c.yl}});
      geoData_setElemPoints(geoSet, 0, 1, p1);
    }
    TElement& element = layer.aElements[1];
    element.xl = c.xl;
    element.yl = c.yl;
    element.xh = c.xh;
    element.yh = c.yh;
    element.isDeleted = c.deleted;
    EXPECT_EQ(geoData_isGeographicLayer(geoSet, 0), c.expected);
  }
  TGeoSet empty = makeSet({"name"}, {});
  // A layer without elements has nothing outside the range and counts as geographic.
  EXPECT_TRUE(geoData_isGeographicLayer(empty, 0));
}

}  // namespace
