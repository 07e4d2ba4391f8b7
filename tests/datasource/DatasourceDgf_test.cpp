/*
 * Tests the DGF writer in three ways: whole exports compared byte for byte with golden files,
 * single layers written through a line callback, and the clipping of point lists to a rectangle.
 * Each test builds its geo set in memory through the geoData functions wrapped by the fixture.
 * Global module state is reset first, and the clock and program name are fixed so every save stamp
 * is the same. A message-box hook records texts instead of showing them. Whole-file tests pass a
 * target path to datasourceDgf_exportAll or datasourceDgf_exportSelected. Layer tests call
 * datasourceDgf_writeLayer with a collector and compare single DATA and POINT lines. NaN for all
 * four bounds means no extent filter.
 */
#include "datasource/DatasourceDgf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "DatasourceTestSupport.h"
#include "base/DateTime.h"
#include "base/DebugMessages.h"
#include "base/FileFunc.h"
#include "base/Language.h"
#include "base/Strings.h"
#include "base/UiHooks.h"
#include "base/WindowsFunc.h"
#include "geodata/GeoData.h"
#include "geodataload/GeoDataAfterLoad.h"

namespace {

// Passed for the four extent bounds to switch the filter off; a single NaN bound is already
// enough, as ExtentFilterKeepsTouchingElementsAndCutsTheirPoints shows.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// The LastSaveTimeStamp value the writer is expected to give under the fixed clock and program
// name that SetUp installs; files and in-memory properties are compared against it.
const char* const kStamp = "20261214.093015042-LegExport";

// A point as the tests write it. z defaults to 0 and arc marks an arc point. part is written
// straight into seqIndex, which numbers the parts of one element.
struct P {
  double x;
  double y;
  double z = 0;
  bool arc = false;
  int part = 0;
};

// Golden files live under the folder that the build passes in as LEGEXPORT_TEST_DATA_DIR.
std::string goldenPath(const std::string& name) {
  return std::string(LEGEXPORT_TEST_DATA_DIR) + "/datasource/dgf/" + name;
}

// Reads raw bytes so that the \r\n line ends take part in the comparison; a file that cannot be
// opened gives an empty string.
std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// A geo set built layer by layer, a fixed clock and program name (so the save stamp is
/// stable), built-in texts and a recorded message box.
class DatasourceDgfTest : public ::testing::Test {
 protected:
  // The clock returns the same instant on every call, so every stamp equals kStamp. language_reset
  // points at a folder with no language files, which makes the wording of messages the built-in
  // one. geoData_initGeoSet runs only after all module resets.
  void SetUp() override {
    geoData_resetModuleState();
    windowsFunc_reset();
    strings_reset();
    debug_reset();
    fileFunc_reset();
    windowsFunc_setAppName("LegExport");
    windowsFunc_setClock([] { return dateTime_encode(2026, 12, 14, 9, 30, 15, 42); });
    language_reset("LegExport", tempDir.folder("no-language-files"));
    UiHooks hooks;
    hooks.messageBox = [this](const std::string& text) { messageBoxes.push_back(text); };
    ui_setHooks(std::move(hooks));
    geoData_initGeoSet(geoSet);
  }
  // Undoes the hooks and module-wide settings that SetUp changed, so the next test in the process
  // does not inherit the message box hook, the clock or a changed decimal separator.
  void TearDown() override {
    ui_resetHooks();
    windowsFunc_reset();
    strings_reset();
    debug_reset();
    fileFunc_reset();
  }

  // Columns are added with an empty type; tests that need typed columns set colType afterwards
  // through layer(). Returns the new layer's index, not a reference.
  int addLayer(const std::string& tableName, int graphicType,
               const std::vector<std::string>& columns = {}) {
    const int layerIndex = geoData_addLayer(geoSet);
    // The reference is taken only after geoData_addLayer, because adding a layer can move aLayers;
    // it must not outlive the next addLayer.
    TLayer& layer = geoSet.aLayers[static_cast<std::size_t>(layerIndex)];
    layer.tableName = tableName;
    layer.graphicType = graphicType;
    for (const std::string& column : columns) geoData_addColumn(layer, column, "");
    return layerIndex;
  }

  // Looks the layer up anew on each call so that callers never hold a reference across a growth of
  // aLayers.
  TLayer& layer(int layerIndex) { return geoSet.aLayers[static_cast<std::size_t>(layerIndex)]; }

  /// Appends an element with its values (in column order) and points; the point parts
  /// are stored as given, without renumbering.
  int addElement(int layerIndex, const std::vector<std::string>& values,
                 const std::vector<P>& points = {}) {
    // Values go to columns by position, so values[0] fills the first column; an element with fewer
    // values than columns leaves the rest unset.
    const int e = geoData_addElement(geoSet, layerIndex, false, 0);
    TElement& element = layer(layerIndex).aElements[static_cast<std::size_t>(e)];
    for (std::size_t c = 0; c < values.size(); ++c) {
      geoData_setRowValue(element, static_cast<int>(c), values[c]);
    }
    std::vector<TPnt> stored;
    for (const P& p : points) {
      TPnt point;
      point.x = p.x;
      point.y = p.y;
      point.z = p.z;
      point.isArcPnt = p.arc;
      stored.push_back(point);
    }
    // geoData_setElemPoints stores the points in the layer's shared aPoints array, and
    // startPointIndex then says where they begin. The loop below relies on that to reach each
    // stored point.
    geoData_setElemPoints(geoSet, layerIndex, e, stored);
    if (!points.empty()) {
      TLayer& l = layer(layerIndex);
      // Part numbers are written as given instead of being renumbered. A sequence such as 0, 1, 0
      // therefore reaches the writer unchanged, which is how the geographic test checks that a
      // part number going back starts a new part.
      for (std::size_t i = 0; i < points.size(); ++i) {
        l.aPoints[static_cast<std::size_t>(element.startPointIndex) + i].seqIndex = points[i].part;
      }
    }
    // Only this element's extents (from e to e) are recomputed; the extent filter and the
    // geographic test read them.
    geoData_updateElemExtents(geoSet, layerIndex, e, e);
    return e;
  }

  // The callback receives each line without a line end, unlike the file, where lines end in \r\n.
  // The writer's return value, the number of elements written, goes to *written when asked for.
  std::vector<std::string> writeLayerLines(int layerIndex, bool onlySelected = false,
                                           double xl = kNaN, double yl = kNaN, double xh = kNaN,
                                           double yh = kNaN, int* written = nullptr) {
    std::vector<std::string> lines;
    const int count = datasourceDgf_writeLayer(
        geoSet, layerIndex, [&](const std::string& line) { lines.push_back(line); }, onlySelected,
        xl, yl, xh, yh);
    if (written != nullptr) *written = count;
    return lines;
  }

  // Keeps only geometry lines, so tests can compare coordinates without the header and DATA lines;
  // rfind(prefix, 0) == 0 is a prefix test.
  static std::vector<std::string> pointLines(const std::vector<std::string>& lines) {
    std::vector<std::string> points;
    for (const std::string& line : lines) {
      if (line.rfind("POINT", 0) == 0 || line.rfind("IPOINT", 0) == 0 ||
          line.rfind("ARCPT", 0) == 0 || line.rfind("SUBGEOM", 0) == 0) {
        points.push_back(line);
      }
    }
    return points;
  }

  // The golden file is asserted non-empty first, so a missing golden file fails with its own
  // message instead of as a difference.
  void expectGolden(const std::string& written, const std::string& golden) {
    const std::string actual = readBytes(written);
    const std::string expected = readBytes(goldenPath(golden));
    ASSERT_FALSE(expected.empty()) << "golden file " << golden << " is missing";
    EXPECT_EQ(actual, expected) << "output of " << written << " differs from " << golden;
  }

  TempFolder tempDir;
  TGeoSet geoSet;
  std::vector<std::string> messageBoxes;
};

// ---- whole files against golden files ----

TEST_F(DatasourceDgfTest, UntypedColumnsEscapedValuesAndShortestNumbers) {
  // An untyped layer with no precision property. Values that hold the separator, blanks at either
  // end and a line break must be escaped; the relative-target test shows ";" written as "&#59;"
  // and outer blanks as "&#32;". Coordinates are written in their shortest form.
  const int kabel = addLayer("ele_kabel", 2, {"a", "b", "c"});
  addElement(kabel, {"a;b", " lead", "trail "}, {{1000.5, 2000.25}, {1010, 2000}});
  addElement(kabel, {" ", "", "x=y"}, {{1010, 2000}, {1020.125, 2005}, {1030, 2010.5}});
  // A row of non-ASCII bytes, a line break and markup and separator characters; how each is
  // escaped is fixed by the golden file.
  addElement(kabel, {"\xC3\xBC\xE2\x82\xAC", "line1\nline2", "#&<>'\"$|,"});
  const int muffe = addLayer("ele_muffe", 1);
  addElement(muffe, {}, {{5, -7.25}});
  // Graphic type 0 has no geometry; such a layer is written with TYPE = ATTR, as the overwrite
  // test shows.
  const int attr = addLayer("attr", 0, {"k"});
  addElement(attr, {"1"});
  const std::string target = tempDir.file("untyped.dgf");
  datasourceDgf_exportAll(geoSet, target, false, kNaN, kNaN, kNaN, kNaN);
  // An empty record of message boxes means the export reported no failure.
  EXPECT_TRUE(messageBoxes.empty());
  expectGolden(target, "untyped.dgf");
}

TEST_F(DatasourceDgfTest, TypedColumnsPropertiesFixedPrecisionAndHeights) {
  const int station = addLayer("ele_station", 3, {"objectid", "name", "status"});
  layer(station).aColumns[0].colType = "integer";
  layer(station).aColumns[1].colMetaInfo = "Bezeichnung";
  layer(station).aColumns[2].colType = "char(1)";
  layer(station).aColumns[2].aDomainValues = {{"1", "in Betrieb"}, {"2", "ausser Betrieb"}};
  // The properties mix plain name=value pairs with a value holding "=" and ";", an entry without
  // "=", and a scale that is no number. They also hold a stale LastSaveTimeStamp that the export
  // must replace in place.
  layer(station).slProperties =
      TStringList{"coordexportprecision=3", "note=a=b;c", "novalue", "LastSaveTimeStamp=old",
                  "coordtransformationscale=abc"};
  addElement(
      station,
      {"17",
       "Werk S\xC3\xBC"
       "d",
       "1"},
      {{1000, 2000, 0}, {1010.5, 2000, kNaN}, {1010.5, 2020.25, 12.5}, {1000, 2000, -999999999.5}});
  // More decimals than precision 3 keeps, so the rounding shows in the golden file.
  addElement(station, {"18", "", "2"}, {{1500.0626, 2500.0004, -3}});
  const std::string target = tempDir.file("typed.dgf");
  datasourceDgf_exportAll(geoSet, target, false, kNaN, kNaN, kNaN, kNaN);
  expectGolden(target, "typed.dgf");
  // The in-memory layer keeps the new save stamp.
  EXPECT_EQ(layer(station).slProperties->at(3), std::string("LastSaveTimeStamp=") + kStamp);
}

TEST_F(DatasourceDgfTest, IntegerModeShiftsScalesAndRoundsHalvesToEven) {
  const int muffe = addLayer("ele_muffe", 1, {"typ"});
  // Shift first, then scale, then round halves to even. For example x 1000.75 gives (1000.75 -
  // 1000) * 2 = 1.5, which rounds to 2. x 1001.25 gives 2.5, which also rounds to 2. The y offset
  // is written with a decimal comma.
  layer(muffe).slProperties =
      TStringList{"coordtransformationoffsetx=1000", "coordtransformationoffsety=2000,5",
                  "coordtransformationscale=2", "coordexportprecision=0"};
  addElement(muffe, {"a"},
             {{1000.25, 2000.5},
              {1000.75, 2001.75, 0, true},
              {1001.25, 2003.5, 12.25},
              {1e12, 2000.5},  // beyond whole numbers: this point alone is left out
              {999.25, 1999.5}});
  const std::string target = tempDir.file("integer.dgf");
  datasourceDgf_exportAll(geoSet, target, false, kNaN, kNaN, kNaN, kNaN);
  expectGolden(target, "integer.dgf");
}

TEST_F(DatasourceDgfTest, GeographicLayerPartsAndDimensionType) {
  // A layer of graphic type 5 with an empty property list. Its small coordinates are read as
  // degrees, and the parts are written as separate sub-geometries according to the golden file.
  const int kabel = addLayer("ele_kabel", 5);
  layer(kabel).slProperties = TStringList{};
  addElement(kabel, {},
             {{7.5, 47.25, 0, false, 0},
              {7.75, 47.5, 0, false, 0},
              {8, 48, 0, false, 1},
              {8.25, 48.5, 0, false, 1}});
  // A part number that changes back starts a new part each time.
  addElement(kabel, {}, {{1, 1, 0, false, 0}, {2, 2, 0, false, 1}, {3, 3, 0, false, 0}});
  const std::string target = tempDir.file("parts.dgf");
  datasourceDgf_exportAll(geoSet, target, false, kNaN, kNaN, kNaN, kNaN);
  expectGolden(target, "parts.dgf");
}

TEST_F(DatasourceDgfTest, SelectedElementsOfDisplayedLayers) {
  // Names the edit-status column, so a layer holding such a column can mark elements by its value.
  geoSet.colNameEditStatus = "editstatus";
  // Only the first element of this layer is selected and not deleted. The third is selected but
  // deleted, and the second is not selected.
  const int kabel = addLayer("ele_kabel", 2, {"name"});
  addElement(kabel, {"first"}, {{300, 400}, {310, 400}});
  addElement(kabel, {"not selected"}, {{310, 400}, {320, 400}});
  addElement(kabel, {"deleted"}, {{320, 400}, {330, 400}});
  layer(kabel).aElements[0].isSelected = true;
  layer(kabel).aElements[2].isSelected = true;
  layer(kabel).aElements[2].isDeleted = true;
  for (const char* name : {"hidden", "protected", "query"}) {
    const int other = addLayer(name, 1, {"x"});
    addElement(other, {"v"}, {{300, 300}});
    layer(other).aElements[0].isSelected = true;
  }
  // Layers 1 to 3 are the ones made in the loop, in the order of their names; layer 0 is the cable
  // layer.
  layer(1).isDisplay = false;
  layer(2).isProtected = true;
  layer(3).isQueryLayer = true;
  // A layer that carries the edit-status column, with a deleted and selected element whose status
  // is 4, next to an unselected one with no status.
  const int edited = addLayer("ele_edit", 1, {"name", "editstatus"});
  addElement(edited, {"gone", "4"}, {{500, 600}});
  addElement(edited, {"kept", ""}, {{510, 600}});
  layer(edited).aElements[0].isSelected = true;
  layer(edited).aElements[0].isDeleted = true;
  const std::string target = tempDir.file("selected.dgf");
  // The true argument asks for displayed layers only; which elements survive is fixed by the
  // golden file.
  datasourceDgf_exportSelected(geoSet, target, true, kNaN, kNaN, kNaN, kNaN);
  expectGolden(target, "selected.dgf");
}

TEST_F(DatasourceDgfTest, HiddenLayerIsWrittenUnlessOnlyDisplayedOnesAreAsked) {
  addLayer("shown", 0);
  const int hidden = addLayer("hidden", 0);
  layer(hidden).isDisplay = false;
  for (bool onlyDisplayed : {false, true}) {
    const std::string target = tempDir.file(onlyDisplayed ? "only.dgf" : "all.dgf");
    datasourceDgf_exportAll(geoSet, target, onlyDisplayed, kNaN, kNaN, kNaN, kNaN);
    const std::string text = readBytes(target);
    // The shown layer is present in both runs, with the exact line end of the file.
    EXPECT_NE(text.find("TABLE = shown;\r\n"), std::string::npos);
    EXPECT_EQ(text.find("TABLE = hidden;") != std::string::npos, !onlyDisplayed);
  }
}

// ---- targets and failures ----

TEST_F(DatasourceDgfTest, RelativeTargetIsBuiltInTheTemporaryFolderAndCopied) {
  const int kabel = addLayer("ele_kabel", 2, {"a", "b", "c"});
  addElement(kabel, {"a;b", " lead", "trail "}, {{1000.5, 2000.25}, {1010, 2000}});
  const std::string workFolder = tempDir.folder("work");
  const std::filesystem::path previous = std::filesystem::current_path();
  // The working folder is switched so that the relative name resolves inside it. It is switched
  // back straight after the export, before any check, so later tests see the old working folder.
  std::filesystem::current_path(workFolder);
  datasourceDgf_exportAll(geoSet, "relative.dgf", false, kNaN, kNaN, kNaN, kNaN);
  std::filesystem::current_path(previous);

  EXPECT_TRUE(messageBoxes.empty());
  const std::string written = readBytes(workFolder + "/relative.dgf");
  EXPECT_EQ(written.rfind("TABLE = ele_kabel;\r\n", 0), 0u);
  EXPECT_NE(written.find("DATA = \"a&#59;b\", \"&#32;lead\", \"trail&#32;\";\r\n"),
            std::string::npos);
  // The local copy is removed again.
  for (const auto& entry : std::filesystem::directory_iterator(fileFunc_getTempFolder())) {
    EXPECT_NE(entry.path().extension(), ".dgf") << entry.path();
  }
  // The temporary folder is removed so that this check cannot see files left by other tests.
  std::filesystem::remove_all(fileFunc_getTempFolder());
}

TEST_F(DatasourceDgfTest, UnwritableTargetShowsMessage503) {
  addLayer("ele_kabel", 2);
  // The folder of the target does not exist, so the file cannot be created.
  const std::string target = tempDir.file("missing-folder/out.dgf");
  // A comma separator lets the test prove that a failed export still restores the caller's
  // separator.
  strings_setDecimalSeparator(',');
  datasourceDgf_exportAll(geoSet, target, false, kNaN, kNaN, kNaN, kNaN);
  EXPECT_EQ(messageBoxes,
            std::vector<std::string>{"Datei \"" + target + "\" kann nicht gespeichert werden."});
  EXPECT_EQ(strings_getDecimalSeparator(), ',');
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(DatasourceDgfTest, ExistingTargetIsOverwritten) {
  addLayer("ele_kabel", 0);
  // The old content is longer than the new one, so a writer that did not truncate the file would
  // leave a tail behind the new text.
  const std::string target = tempDir.write("old.dgf",
                                           "old content that is longer than the new one\r\n"
                                           "and has a second line\r\n");
  datasourceDgf_exportAll(geoSet, target, false, kNaN, kNaN, kNaN, kNaN);
  // An attribute layer with no elements writes the table line, the stamp as a table property, TYPE
  // = ATTR and a blank line.
  EXPECT_EQ(readBytes(target),
            std::string("TABLE = ele_kabel;\r\nTABPROPERTY = \"lastsavetimestamp\", \"") + kStamp +
                "\";\r\nTYPE = ATTR;\r\n\r\n");
}

// ---- single layers ----

TEST_F(DatasourceDgfTest, PrecisionPropertyValues) {
  // Each value is compared with the output of the value it stands for.
  struct Case {
    const char* value;
    const char* sameAs;  // nullptr: no property at all
  };
  // Negative values, non-numbers, empty values and decimal commas behave as if no precision were
  // set. 25 is capped to the same output as 10.
  const Case cases[] = {
      {"-2", nullptr}, {"abc", nullptr}, {"", nullptr},
      {"25", "10"},    {"10", "10"},     {"3,5", nullptr},
  };
  auto pointsWith = [&](const char* precision) {
    // Each call starts from a fresh geo set, so both outputs compared in one case come from
    // identical layers.
    geoSet = TGeoSet{};
    geoData_initGeoSet(geoSet);
    const int kabel = addLayer("ele_kabel", 2);
    if (precision != nullptr) {
      layer(kabel).slProperties = TStringList{std::string("coordexportprecision=") + precision};
    }
    addElement(kabel, {}, {{1000.125, 2000.5, 7}, {1234567.0625, 2000, 0}});
    return pointLines(writeLayerLines(kabel));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(pointsWith(c.value), pointsWith(c.sameAs));
  }
  // Precision 10 writes fixed decimals; the height 7 becomes 7.0000000000 as well.
  EXPECT_EQ(pointsWith("10"),
            (std::vector<std::string>{"POINT = 1000.1250000000, 2000.5000000000, 7.0000000000;",
                                      "POINT = 1234567.0625000000, 2000.0000000000;"}));
  // Without the property every coordinate is written in its shortest form, and the zero height of
  // the second point is left out.
  EXPECT_EQ(pointsWith(nullptr), (std::vector<std::string>{"POINT = 1000.125, 2000.5, 7;",
                                                           "POINT = 1234567.0625, 2000;"}));
}

TEST_F(DatasourceDgfTest, GeographicTestFollowsTheExtents) {
  struct Case {
    const char* name;
    std::vector<P> points;
    bool transformedSet;
    const char* expectedFirstPoint;
  };
  // A layer counts as geographic only while its extent stays within 200 in x and 110 in y and the
  // set is not transformed. A geographic layer gets eight decimals; otherwise the shortest form is
  // used.
  const Case cases[] = {
      {"degrees", {{7.5, 47.25}}, false, "POINT = 7.50000000, 47.25000000;"},
      {"beyond 200 in x", {{7.5, 47.25}, {250, 47}}, false, "POINT = 7.5, 47.25;"},
      {"beyond 110 in y", {{7.5, -111}}, false, "POINT = 7.5, -111;"},
      {"transformed set, layer outside the transformation",
       {{7.5, 47.25}},
       true,
       "POINT = 7.5, 47.25;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    geoSet = TGeoSet{};
    geoData_initGeoSet(geoSet);
    geoSet.isTransformed = c.transformedSet;
    const int kabel = addLayer("ele_kabel", 2);
    addElement(kabel, {}, c.points);
    const std::vector<std::string> points = pointLines(writeLayerLines(kabel));
    ASSERT_FALSE(points.empty());
    EXPECT_EQ(points.front(), c.expectedFirstPoint);
  }
}

TEST_F(DatasourceDgfTest, HeightsAreWrittenOnlyWhenTheyAreReal) {
  struct Case {
    double z;
    bool written;
  };
  // The limit lies between -999999999.2 (no height) and -999999998.9 (a height). 0 and NaN also
  // mean no height.
  const Case cases[] = {
      {0, false},
      {kNaN, false},
      {-999999999.999, false},
      {-999999999.2, false},
      {-999999998.9, true},
      {0.001, true},
      {-5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.z);
    geoSet = TGeoSet{};
    geoData_initGeoSet(geoSet);
    const int kabel = addLayer("ele_kabel", 1);
    layer(kabel).slProperties =
        TStringList{"coordtransformationscale=2", "coordtransformationoffsetx=5"};
    addElement(kabel, {}, {{1000, 2000, c.z}});
    const std::vector<std::string> points = pointLines(writeLayerLines(kabel));
    ASSERT_EQ(points.size(), 1u);
    // x is (1000 - 5) * 2 = 1990 and y is 2000 * 2 = 4000; z is only scaled and is formatted with
    // 15 significant digits.
    const std::string expected = "POINT = 1990, 4000" +
                                 (c.written ? ", " + strings_formatGeneral(c.z * 2, 15, '.') : "") +
                                 ";";
    EXPECT_EQ(points[0], expected) << "z is scaled but never shifted";
  }
}

TEST_F(DatasourceDgfTest, DecimalSeparatorIsAPointWhileWritingAndRestoredAfterwards) {
  const int kabel = addLayer("ele_kabel", 2);
  layer(kabel).slProperties = TStringList{"coordexportprecision=2"};
  addElement(kabel, {}, {{1000.25, 2000.5}});
  strings_setDecimalSeparator(',');
  // The separator is a point in the output even though the caller set a comma. Fixed precision
  // pads the number on the left, as in "   1000.25".
  EXPECT_EQ(pointLines(writeLayerLines(kabel)),
            std::vector<std::string>{"POINT =    1000.25,    2000.50;"});
  EXPECT_EQ(strings_getDecimalSeparator(), ',');
  // A callback that throws ends the write, and the separator must be restored on that path as
  // well.
  EXPECT_THROW(datasourceDgf_writeLayer(
                   geoSet, kabel, [](const std::string&) { throw std::runtime_error("disk full"); },
                   false, kNaN, kNaN, kNaN, kNaN),
               std::runtime_error);
  EXPECT_EQ(strings_getDecimalSeparator(), ',');
}

TEST_F(DatasourceDgfTest, ExtentFilterKeepsTouchingElementsAndCutsTheirPoints) {
  const int kabel = addLayer("ele_kabel", 2, {"n"});
  addElement(kabel, {"inside"}, {{1010, 1010}, {1020, 1020}});
  addElement(kabel, {"crossing"}, {{990, 1050}, {1110, 1050}});
  addElement(kabel, {"outside"}, {{2000, 2000}, {2100, 2000}});
  addElement(kabel, {"touching"}, {{1100, 1000}, {1200, 900}});
  int written = 0;
  // The bounds are 1000 to 1100 in both axes. The inside element is kept whole. The crossing line
  // is cut to x 1000 and 1100 at y 1050. The outside line is dropped. The touching line meets the
  // rectangle only at (1100, 1000), so it is written without point lines.
  const std::vector<std::string> lines =
      writeLayerLines(kabel, false, 1000, 1000, 1100, 1100, &written);
  EXPECT_EQ(written, 3);
  const std::vector<std::string> expected = {
      "DATA = \"inside\";",  "POINT = 1010, 1010;", "POINT = 1020, 1020;",  "DATA = \"crossing\";",
      "POINT = 1000, 1050;", "POINT = 1100, 1050;", "DATA = \"touching\";",
  };
  // Only the tail is compared, because header lines come before the elements.
  EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(expected.size()), lines.end()),
            expected);
  EXPECT_EQ(datasourceDgf_writeLayer(
                geoSet, kabel, [](const std::string&) {}, false, 1000, kNaN, 1100, 1100),
            4)
      << "one bound that is no number switches the filter off";
}

// The geo set has no layers, so index 3 is out of range; the count must be set to 0 and not left
// at -1.
TEST_F(DatasourceDgfTest, LayerIndexOutsideTheSetWritesNothing) {
  int written = -1;
  EXPECT_TRUE(writeLayerLines(3, false, kNaN, kNaN, kNaN, kNaN, &written).empty());
  EXPECT_EQ(written, 0);
}

// ---- clipping ----

std::vector<TPnt> pointsOf(const std::vector<P>& ps) {
  std::vector<TPnt> points;
  for (const P& p : ps) {
    TPnt point;
    point.x = p.x;
    point.y = p.y;
    point.z = p.z;
    point.isArcPnt = p.arc;
    point.seqIndex = p.part;
    point.elemIndex = 3;
    points.push_back(point);
  }
  return points;
}

// Gives one text per point list, so that a failed comparison shows every coordinate, arc flag and
// part at once.
std::string describe(const std::vector<TPnt>& points) {
  std::string text;
  for (const TPnt& p : points) {
    text += "(" + strings_floatToText(p.x) + " " + strings_floatToText(p.y) + " " +
            strings_floatToText(p.z) + (p.isArcPnt ? " arc" : "") + " part " +
            std::to_string(p.seqIndex) + ")";
  }
  return text;
}

TEST(GeoFuncClip, CutsLinesAndPolygonsToTheRectangle) {
  struct Case {
    const char* name;
    bool polygon;
    std::vector<P> input;
    std::vector<P> expected;
  };
  // The rectangle runs from 0 to 10 in both axes. On the crossing line, z is interpolated along
  // the cut: x = 0 lies a quarter of the way from -5 to 15, so z is 5, and x = 10 lies three
  // quarters of the way, so z is 15.
  const Case cases[] = {
      {"line inside with an arc point stays as it is",
       false,
       {{1, 1}, {2, 3, 0, true}, {3, 1}},
       {{1, 1}, {2, 3, 0, true}, {3, 1}}},
      {"line crossing the rectangle", false, {{-5, 5, 0}, {15, 5, 20}}, {{0, 5, 5}, {10, 5, 15}}},
      {"line leaving and coming back gives two parts",
       false,
       {{2, 2}, {2, 20}, {8, 20}, {8, 2}},
       {{2, 2}, {2, 10}, {8, 10, 0, false, 1}, {8, 2, 0, false, 1}}},
      {"line outside", false, {{20, 20}, {30, 30}}, {}},
      {"parts are numbered again",
       false,
       {{20, 20, 0, false, 0}, {30, 30, 0, false, 0}, {1, 1, 0, false, 4}, {2, 2, 0, false, 4}},
       {{1, 1, 0, false, 4}, {2, 2, 0, false, 4}}},
      {"polygon cut to the rectangle",
       true,
       {{5, 5}, {15, 5}, {15, 8}, {5, 8}, {5, 5}},
       {{5, 5}, {10, 5}, {10, 8}, {5, 8}, {5, 5}}},
      {"polygon around the rectangle gives the rectangle",
       true,
       {{-1, -1}, {11, -1}, {11, 11}, {-1, 11}, {-1, -1}},
       {{0, 10}, {0, 0}, {10, 0}, {10, 10}, {0, 10}}},
      {"polygon outside", true, {{20, 20}, {30, 20}, {30, 30}, {20, 20}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TPnt> expected = pointsOf(c.expected);
    // Parts of the result are numbered from 0.
    int part = -1;
    int previousInput = -1;
    for (TPnt& p : expected) {
      if (p.seqIndex != previousInput) ++part;
      previousInput = p.seqIndex;
      p.seqIndex = part;
    }
    const std::vector<TPnt> result =
        geoFunc_clipPointsToRect(pointsOf(c.input), c.polygon, 0, 0, 10, 10);
    EXPECT_EQ(describe(result), describe(expected));
    for (const TPnt& p : result) EXPECT_EQ(p.elemIndex, 3);
  }
}

}  // namespace
