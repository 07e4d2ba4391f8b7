/*
 * Tests the geodatabase reader against a fake platform that stands in for the runtime. The covered
 * areas are: deciding whether a path is a geodatabase, opening and keeping workspaces, loading
 * tables into layers, coded values with lookup tables, turning shapes into points, circles through
 * three points, values as text, and binding the installed runtime version. The fixture resets the
 * reader, the runtime binding and the geoData, string and windows state. It then installs an
 * in-memory settings store and the fake platform, and hooks that record warnings with their
 * severities and message boxes. Most loads go through load(), which enables the reader and checks
 * that exactly one layer was added.
 */
#include "datasource/DatasourceEsri.h"

#include "base/SettingsStore.h"
#include "base/Strings.h"
#include "base/UiHooks.h"
#include "base/WindowsFunc.h"
#include "datasource/ArcGisInitialize.h"
#include "datasource/DatasourceTestSupport.h"
#include "datasource/FakeGeodatabasePlatform.h"
#include "geodata/GeoData.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <numbers>
#include <optional>
#include <random>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

class DatasourceEsriTest : public ::testing::Test {
 protected:
  // The module resets come first because the reader keeps verdicts, workspaces and the runtime
  // binding between calls. The platform is installed before anything can reach it.
  void SetUp() override {
    datasourceEsri_reset();
    arcGIS_reset();
    geoData_resetModuleState();
    strings_reset();
    windowsFunc_reset();
    store = std::make_shared<MemorySettingsStore>();
    settings_setStore(store);
    platform = std::make_shared<FakeGeodatabasePlatform>();
    datasourceEsri_setPlatform(platform);
    datasourceEsri_setWarningHook(
        [this](DatasourceEsriSeverity severity, const std::string& message) {
          warnings.push_back(message);
          severities.push_back(severity);
        });
    UiHooks hooks;
    hooks.messageBox = [this](const std::string& text) { messageBoxes.push_back(text); };
    ui_setHooks(hooks);
    geoData_initGeoSet(geoSet);
  }
  // Setting the platform to nullptr drops the reader's reference to this test's fake, so nothing
  // from it survives into the next test.
  void TearDown() override {
    datasourceEsri_reset();
    arcGIS_reset();
    datasourceEsri_setPlatform(nullptr);
    ui_resetHooks();
    windowsFunc_reset();
  }

  /// A file geodatabase folder the fake platform serves.
  FakeWorkspace& fileGdb(const std::string& name) {
    // tmp.folder creates the folder, which a .gdb path needs before it counts as a geodatabase.
    // Tests then name the same path through tmp.file.
    return platform->addWorkspace(tmp.folder(name));
  }

  const TLayer& load(const std::string& table, const std::string& path,
                     const std::string& where = "", bool allowEdit = false) {
    // The first argument enables the reader; without this call nothing loads, as
    // DisabledReaderLoadsNothing shows.
    datasourceEsri_setLoadOptions(true, allowEdit);
    const std::size_t before = geoSet.aLayers.size();
    datasourceEsri_loadTable(geoSet, table, path, where);
    EXPECT_EQ(geoSet.aLayers.size(), before + 1) << "no layer for " << table;
    EXPECT_FALSE(geoData_isLoadingData);
    // Returned when no layer was added, so callers can still read fields after the failed
    // expectation without touching a missing element. The reference into aLayers becomes invalid
    // with the next load.
    static const TLayer none;
    return geoSet.aLayers.size() > before ? geoSet.aLayers.back() : none;
  }

  static std::vector<std::string> columnNames(const TLayer& layer) {
    std::vector<std::string> names;
    for (const auto& column : layer.aColumns) names.push_back(column.name);
    return names;
  }
  static std::vector<int> objectIds(const TLayer& layer) {
    std::vector<int> ids;
    // Iterates elementCount and not aElements.size(), because the element array is grown beyond
    // the row count.
    for (int i = 0; i < layer.elementCount; ++i) ids.push_back(layer.aElements[i].objectId);
    return ids;
  }
  static std::vector<std::string> domainValues(const TColumn& column) {
    std::vector<std::string> values;
    for (const auto& v : column.aDomainValues) values.push_back(v.value + "=" + v.descr);
    return values;
  }
  const TColumn& column(const TLayer& layer, const std::string& name) {
    const int index = geoData_getLayerColumnIndex(layer, name);
    EXPECT_GE(index, 0) << name;
    // A missing column has already failed the expectation; the index is clamped to 0 only so that
    // at() does not throw as well.
    return layer.aColumns.at(static_cast<std::size_t>(std::max(index, 0)));
  }

  TempFolder tmp;
  std::shared_ptr<MemorySettingsStore> store;
  std::shared_ptr<FakeGeodatabasePlatform> platform;
  std::vector<std::string> warnings;
  std::vector<DatasourceEsriSeverity> severities;  ///< one per warning
  std::vector<std::string> messageBoxes;
  TGeoSet geoSet;
};

// ---- Geodatabase test ----

TEST_F(DatasourceEsriTest, JudgesPathsByExtension) {
  struct Case {
    std::string name;
    bool makeFolder;
    std::optional<std::vector<std::string>> mdbTables;
    bool expected;
  };
  // A .gdb counts only when the folder exists. A path inside one, .shp and .sde count by extension
  // alone. A .mdb counts only when its table list holds GDB_Items or gdb_featureclasses in any
  // case; a list the platform cannot give (nullopt) means no.
  const Case cases[] = {
      {"net.gdb", true, std::nullopt, true},
      {"NET2.GDB", true, std::nullopt, true},
      {"missing.gdb", false, std::nullopt, false},
      {"net.gdb/a00000009.gdbtable", false, std::nullopt, true},
      {"roads.shp", false, std::nullopt, true},
      {"enterprise.sde", false, std::nullopt, true},
      {"geo.mdb", false, std::vector<std::string>{"Customers", "GDB_Items"}, true},
      {"old.mdb", false, std::vector<std::string>{"gdb_featureclasses"}, true},
      {"plain.mdb", false, std::vector<std::string>{"Customers"}, false},
      {"broken.mdb", false, std::nullopt, false},
      {"notes.txt", false, std::nullopt, false},
      {"noextension", false, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset per case so that a verdict kept from an earlier path cannot decide this one.
    datasourceEsri_reset();
    datasourceEsri_setLoadOptions(true, false);
    const std::string path = c.makeFolder ? tmp.folder(c.name) : tmp.file(c.name);
    // Tells the fake which tables the personal geodatabase file holds.
    if (c.mdbTables) platform->personalGdbTables[path] = c.mdbTables;
    EXPECT_EQ(datasourceEsri_isEsriDatabase(path), c.expected);
  }
}

TEST_F(DatasourceEsriTest, VerdictIsKeptPerPathIgnoringCase) {
  const std::string path = tmp.folder("Net.gdb");
  datasourceEsri_setLoadOptions(true, false);
  ASSERT_TRUE(datasourceEsri_isEsriDatabase(path));
  // With the folder gone, only a verdict kept from the first call can still say yes.
  std::filesystem::remove(path);
  EXPECT_TRUE(datasourceEsri_isEsriDatabase(strings_upperAscii(path)))
      << "the verdict of the same path in another case is reused";
}

TEST_F(DatasourceEsriTest, VerdictWhileDisabledStaysNo) {
  const std::string path = tmp.folder("net.gdb");
  // While the reader is disabled the answer is no, and that no is kept for this path. After
  // enabling, the same path stays no while a new path is judged afresh.
  EXPECT_FALSE(datasourceEsri_isEsriDatabase(path));
  datasourceEsri_setLoadOptions(true, false);
  EXPECT_FALSE(datasourceEsri_isEsriDatabase(path));
  EXPECT_TRUE(datasourceEsri_isEsriDatabase(tmp.folder("other.gdb")));
}

TEST_F(DatasourceEsriTest, NoInstalledRuntimeMeansNoGeodatabase) {
  // With no installed version reported, the runtime cannot start, so no path counts.
  platform->versions.clear();
  datasourceEsri_setLoadOptions(true, false);
  EXPECT_FALSE(datasourceEsri_isEsriDatabase(tmp.folder("net.gdb")));
}

TEST_F(DatasourceEsriTest, ActiveWorkspaceIsReusedAndNeverCached) {
  FakeWorkspace& workspace = fileGdb("net.gdb");
  workspace.addTable("ele_kabel").field("OBJECTID", gdbFieldOID).row(7, {GdbValue::ofInteger(7)});
  datasourceEsri_setLoadOptions(true, false);
  // "<active>" means the workspace that an earlier load opened. Before any load there is none, and
  // the verdict for it is not kept, so it can turn to yes later.
  EXPECT_FALSE(datasourceEsri_isEsriDatabase("<active>"));
  datasourceEsri_loadTable(geoSet, "ele_kabel", "<active>", "");
  EXPECT_THAT(geoSet.aLayers, IsEmpty()) << "nothing loads without an open workspace";

  load("ele_kabel", tmp.file("net.gdb"));
  EXPECT_TRUE(datasourceEsri_isEsriDatabase("<active>"));
  const TLayer& active = load("ele_kabel", "<active>");
  EXPECT_THAT(objectIds(active), ElementsAre(7));
  // One open call in total: the load through "<active>" reused the workspace that the first load
  // opened.
  EXPECT_EQ(platform->openCalls.size(), 1u);
}

// ---- Workspaces ----

TEST_F(DatasourceEsriTest, OpensTheWorkspaceThatBelongsToThePath) {
  struct Case {
    std::string path;
    GdbWorkspaceKind kind;
    std::string opened;
  };
  // The kind of workspace follows the extension. A .gdbtable inside a .gdb opens the .gdb, and a
  // shapefile opens the folder that holds it.
  const Case cases[] = {
      {tmp.file("net.gdb"), GdbWorkspaceKind::FileGdb, tmp.file("net.gdb")},
      {tmp.file("net.gdb/a00000009.gdbtable"), GdbWorkspaceKind::FileGdb, tmp.file("net.gdb")},
      {tmp.file("shapes/roads.SHP"), GdbWorkspaceKind::Shapefile, tmp.file("shapes")},
      {tmp.file("server.sde"), GdbWorkspaceKind::Enterprise, tmp.file("server.sde")},
      {tmp.file("net.mdb"), GdbWorkspaceKind::Personal, tmp.file("net.mdb")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    datasourceEsri_reset();
    platform->openCalls.clear();
    datasourceEsri_getWorkspace(c.path);
    ASSERT_EQ(platform->openCalls.size(), 1u);
    EXPECT_EQ(platform->openCalls[0].kind, c.kind);
    EXPECT_EQ(platform->openCalls[0].path, c.opened);
  }
  platform->openCalls.clear();
  // A path of no known kind gives nullptr without calling the platform.
  EXPECT_EQ(datasourceEsri_getWorkspace(tmp.file("notes.txt")), nullptr);
  EXPECT_THAT(platform->openCalls, IsEmpty());
}

TEST_F(DatasourceEsriTest, KeepsOneWorkspaceOpenPerPath) {
  fileGdb("a.gdb");
  fileGdb("b.gdb");
  const auto first = datasourceEsri_getWorkspace(tmp.file("a.gdb"));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(datasourceEsri_getWorkspace(strings_upperAscii(tmp.file("a.gdb"))), first);
  EXPECT_EQ(platform->openCalls.size(), 1u);
  EXPECT_NE(datasourceEsri_getWorkspace(tmp.file("b.gdb")), first);
  datasourceEsri_getWorkspace(tmp.file("a.gdb"));
  // Only one workspace is kept open. Going back to a after b opens it again, which makes three
  // opens, while the runtime is initialized only once.
  EXPECT_EQ(platform->openCalls.size(), 3u) << "only the last workspace stays open";
  EXPECT_EQ(platform->initializeCalls, 1) << "the runtime starts with the first workspace";
}

TEST_F(DatasourceEsriTest, OneOffOpenLeavesTheReaderAlone) {
  fileGdb("net.gdb");
  EXPECT_NE(datasourceEsri_openWorkspace(tmp.file("net.gdb/a00000004.gdbtable")), nullptr);
  EXPECT_EQ(platform->openCalls.back().path, tmp.file("net.gdb"));
  // A one-off open does not make its workspace the active one.
  EXPECT_FALSE(datasourceEsri_isEsriDatabase("<active>"));
  EXPECT_EQ(datasourceEsri_openWorkspace(tmp.file("roads.shp")), nullptr);
  EXPECT_EQ(platform->openCalls.size(), 1u) << "shapefiles are not opened for a check";
  std::string whyNot = "left from before";
  // On failure a warning names the path and whyNot gets the full reason, replacing its old text; a
  // later success clears whyNot to empty.
  EXPECT_EQ(datasourceEsri_openWorkspace(tmp.file("gone.gdb"), 0, &whyNot), nullptr);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], HasSubstr("gone.gdb"));
  EXPECT_EQ(severities[0], DatasourceEsriSeverity::Warning);
  EXPECT_EQ(whyNot, "Geodatabase \"" + tmp.file("gone.gdb") +
                        "\" could not be opened: no workspace at " + tmp.file("gone.gdb"));
  EXPECT_NE(datasourceEsri_openWorkspace(tmp.file("net.gdb"), 0, &whyNot), nullptr);
  EXPECT_EQ(whyNot, "");
}

// ---- Loading ----

TEST_F(DatasourceEsriTest, MapsFieldsToColumnsAndSkipsShapeFields) {
  FakeTable& table = fileGdb("net.gdb").addTable("ele_muffe");
  table.field("OBJECTID", gdbFieldOID)
      .field("SHAPE", gdbFieldGeometry)
      .field("name", gdbFieldString, 50)
      .field("remark", gdbFieldString, 255)
      .field("Shape_Length", gdbFieldDouble)
      .field("shapefile_id", gdbFieldInteger)
      .field("count", gdbFieldSmallInteger)
      .field("total", gdbFieldInteger)
      .field("ratio", gdbFieldSingle)
      .field("value", gdbFieldDouble)
      .field("built", gdbFieldDate)
      .field("guid", gdbFieldGUID, 38)
      .field("GlobalID", gdbFieldGlobalID, 38)
      .field("doc", gdbFieldBlob)
      .field("picture", gdbFieldRaster)
      .field("meta", gdbFieldXML)
      .field("unknown", gdbFieldOther);
  // SHAPE, Shape_Length and shapefile_id do not become columns; all other fields keep their order.
  // Strings get char with their length, and GUID and GlobalID get char(40) although their length
  // is 38. Both integer sizes become integer, single and double become double, and blob, raster,
  // XML and other fields get no type.
  const TLayer& layer = load("ele_muffe", tmp.file("net.gdb"));
  struct Expected {
    std::string name, colType;
  };
  const Expected expected[] = {
      {"OBJECTID", "integer"},
      {"name", "char(50)"},
      {"remark", "char(255)"},
      {"count", "integer"},
      {"total", "integer"},
      {"ratio", "double"},
      {"value", "double"},
      {"built", "date"},
      {"guid", "char(40)"},
      {"GlobalID", "char(40)"},
      {"doc", ""},
      {"picture", ""},
      {"meta", ""},
      {"unknown", ""},
  };
  ASSERT_EQ(layer.aColumns.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(layer.aColumns[i].name, expected[i].name);
    EXPECT_EQ(layer.aColumns[i].colType, expected[i].colType) << expected[i].name;
  }
}

TEST_F(DatasourceEsriTest, WritesTrimmedEncodedAttributeRows) {
  FakeTable& table = fileGdb("net.gdb").addTable("ele_station");
  table.field("OBJECTID", gdbFieldOID)
      .field("SHAPE", gdbFieldGeometry)
      .field("name", gdbFieldString, 50)
      .field("nr", gdbFieldInteger)
      .field("height", gdbFieldDouble)
      .field("built", gdbFieldDate)
      .field("doc", gdbFieldBlob)
      .field("note", gdbFieldString, 20);
  // The first row holds blanks and a tab to trim, a "#" and a "&" to encode, a date without time,
  // a blob and a null.
  table.row(12, {GdbValue::ofInteger(12), GdbValue::other(), GdbValue::ofText("  UW #1 & Co\t"),
                 GdbValue::ofInteger(-3), GdbValue::ofDouble(2.5),
                 GdbValue::ofDateTime(dateTime_encode(2023, 12, 14)), GdbValue::other(),
                 GdbValue::null()});
  table.row(13, {GdbValue::ofInteger(13), GdbValue::other(), GdbValue::ofText("a&035b"),
                 GdbValue::null(), GdbValue::ofDouble(0.1 + 0.2),
                 GdbValue::ofDateTime(dateTime_encode(2023, 12, 14, 15, 30, 12)), GdbValue::other(),
                 GdbValue::ofText(" ")});
  const TLayer& layer = load("ele_station", tmp.file("net.gdb"));
  ASSERT_EQ(layer.elementCount, 2);
  // Each value ends in "#", and the shape field adds nothing. For the name, the value is first
  // trimmed to "UW #1 & Co". Then "#" becomes "&035", giving "UW &0351 & Co". Because the value
  // holds "&", every "&" then becomes "&038": "UW &0380351 &038 Co". The blob and the null give
  // empty values.
  EXPECT_EQ(layer.aElements[0].sColumnValues, "12#UW &0380351 &038 Co#-3#2.5#14.12.2023###");
  // The literal "a&035b" has its "&" encoded, so it cannot be read back as a "#". 0.1 + 0.2 gives
  // "0.3", and a date with a time keeps the time.
  EXPECT_EQ(layer.aElements[1].sColumnValues, "13#a&038035b##0.3#14.12.2023 15:30:12###");
  // Reading the value back through geoData decodes the stored form into the original trimmed text.
  EXPECT_EQ(geoData_getElemValue(geoSet, 0, 0, "name"), "UW #1 & Co");
  EXPECT_THAT(objectIds(layer), ElementsAre(12, 13));
}

/// The attribute row of the values as the stored form defines it, written out plainly:
/// each value trimmed of blanks and control characters, "#" as "&035", and when the value
/// holds "&", every "&" of that as "&038"; each followed by "#".
std::string plainAttributeRow(const std::vector<std::string>& values) {
  auto replaceEvery = [](const std::string& text, char find, const std::string& by) {
    std::string out;
    for (char c : text) {
      if (c == find) {
        out += by;
      } else {
        out += c;
      }
    }
    return out;
  };
  std::string row;
  for (const std::string& value : values) {
    std::string v = strings_trim(value);
    const bool hasAmp = v.find('&') != std::string::npos;
    v = replaceEvery(v, '#', "&035");
    if (hasAmp) v = replaceEvery(v, '&', "&038");
    row += v + "#";
  }
  return row;
}

TEST_F(DatasourceEsriTest, RowsAndPointsOfManyRowsAreStoredAsOneByOne) {
  // Rows with texts that need trimming and encoding, and shapes of 0 to 1500 points in
  // one or more parts (some rows without shape): the rows and the point array come out
  // as storing each element's values and points on its own gives them.
  std::mt19937 rng(20260314);
  // The generator has a fixed seed, so every run builds the same rows; pick(n) gives 0 to n - 1.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint32_t>(n)); };
  const char* pieces[] = {"a", "#", "&", " ", "\t", "&035", "\xc3\xa4", "x y", "\x01", ";"};
  auto randomText = [&]() {
    std::string text;
    for (int k = pick(6); k > 0; --k) text += pieces[pick(10)];
    return text;
  };
  FakeTable& table = fileGdb("net.gdb").addTable("ele_kabel");
  table.featureClass = true;
  table.shape = gdbShapePolyline;
  table.field("OBJECTID", gdbFieldOID)
      .field("a", gdbFieldString, 30)
      .field("b", gdbFieldString, 30);
  std::vector<std::vector<std::string>> texts;
  std::vector<std::optional<GdbShape>> shapes;
  for (int id = 1; id <= 300; ++id) {
    texts.push_back({randomText(), randomText()});
    std::optional<GdbShape> shape;
    // About one row in six gets no shape. The rest get one to three parts, mostly of two to six
    // vertices, and about one part in twelve has 400 to 1499 vertices.
    if (pick(6) != 0) {
      std::vector<GdbPart> parts;
      for (int part = pick(3); part >= 0; --part) {
        std::vector<GdbPoint> vertices;
        const int count = pick(12) == 0 ? 400 + pick(1100) : 2 + pick(5);
        // z cycles through 0, 1 and 2, so heights take part in the comparison.
        for (int v = 0; v < count; ++v) vertices.push_back(gdbPoint(id * 10.0 + v, part, v % 3));
        parts.push_back(pathOf(vertices));
      }
      shape = shapeOf(gdbShapePolyline, parts);
    }
    shapes.push_back(shape);
    table.row(id,
              {GdbValue::ofInteger(id), GdbValue::ofText(texts.back()[0]),
               GdbValue::ofText(texts.back()[1])},
              shape);
  }
  const TLayer& layer = load("ele_kabel", tmp.file("net.gdb"));
  ASSERT_EQ(layer.elementCount, 300);

  // The same elements stored one by one.
  TGeoSet plain;
  geoData_initGeoSet(plain);
  const int plainLayer = geoData_addLayer(plain);
  // The layer is marked as a SQL database layer like the one the loader makes, so storing follows
  // the same path.
  plain.aLayers[0].isSqlDatabase = true;
  {
    GeoDataLoadingScope loading;
    for (int e = 0; e < 300; ++e) {
      // Capacity 300 + 1000 matches the loader, which grows the element array once by the row
      // count plus 1000.
      geoData_addElement(plain, plainLayer, false, 300 + 1000);
      if (shapes[static_cast<std::size_t>(e)]) {
        std::vector<TPnt> points =
            datasourceEsri_geometryToPoints(*shapes[static_cast<std::size_t>(e)]);
        geoData_setElemPoints(plain, plainLayer, e, points);
      }
    }
  }
  for (int e = 0; e < 300; ++e) {
    SCOPED_TRACE("element " + std::to_string(e));
    const TElement& loaded = layer.aElements[static_cast<std::size_t>(e)];
    const TElement& stored = plain.aLayers[0].aElements[static_cast<std::size_t>(e)];
    // The stored row starts with the object id, which equals e + 1 here, followed by the two
    // encoded texts.
    EXPECT_EQ(loaded.sColumnValues,
              std::to_string(e + 1) + "#" + plainAttributeRow(texts[static_cast<std::size_t>(e)]));
    EXPECT_EQ(loaded.startPointIndex, stored.startPointIndex);
    EXPECT_EQ(loaded.endPointIndex, stored.endPointIndex);
  }
  const std::vector<TPnt>& a = layer.aPoints;
  const std::vector<TPnt>& b = plain.aLayers[0].aPoints;
  // The point arrays must match in size and slot by slot, including the element index and part
  // number of every point.
  ASSERT_EQ(a.size(), b.size()) << "the point array grows in the same steps";
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_TRUE(a[i].x == b[i].x && a[i].y == b[i].y && a[i].z == b[i].z &&
                a[i].isArcPnt == b[i].isArcPnt && a[i].elemIndex == b[i].elemIndex &&
                a[i].seqIndex == b[i].seqIndex)
        << "point slot " << i;
  }
}

TEST_F(DatasourceEsriTest, SetsTheLayerRecord) {
  FakeTable& table = fileGdb("net.gdb").addTable("ele_kabel");
  table.featureClass = true;
  table.shape = gdbShapePolyline;
  table.field("OBJECTID", gdbFieldOID).field("kind", gdbFieldInteger);
  table.row(1, {GdbValue::ofInteger(1), GdbValue::ofInteger(1)});
  table.whereSelections["kind = 1"] = {0};
  // The where clause only selects through whereSelections; the row list {0} keeps the one row.
  const TLayer& layer = load("ele_kabel", tmp.file("net.gdb"), "kind = 1");
  EXPECT_EQ(layer.layerName, "ele_kabel");
  EXPECT_EQ(layer.tableName, "ele_kabel");
  EXPECT_EQ(layer.dataFilename, tmp.file("net.gdb"));
  EXPECT_EQ(layer.whereClause, "kind = 1");
  EXPECT_TRUE(layer.isSqlDatabase);
  EXPECT_FALSE(layer.isInvalidData);
  EXPECT_EQ(layer.graphicType, 2);
  EXPECT_TRUE(layer.isDataProcessed);
}

TEST_F(DatasourceEsriTest, GraphicTypeFollowsTheShapeType) {
  struct Case {
    bool featureClass;
    int shapeType;
    int graphicType;
  };
  // Feature classes of points, polylines and polygons get 1, 2 and 3; multipoints and multipatches
  // get 0. A table that is not a feature class gets 0 whatever its shape type.
  const Case cases[] = {
      {false, gdbShapeNull, 0},    {true, gdbShapePoint, 1},   {true, gdbShapeMultipoint, 0},
      {true, gdbShapePolyline, 2}, {true, gdbShapePolygon, 3}, {true, gdbShapeMultiPatch, 0},
      {false, gdbShapePolygon, 0},
  };
  FakeWorkspace& workspace = fileGdb("net.gdb");
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "t" + std::to_string(n++);
    FakeTable& table = workspace.addTable(name);
    table.featureClass = c.featureClass;
    table.shape = c.shapeType;
    table.field("OBJECTID", gdbFieldOID);
    EXPECT_EQ(load(name, tmp.file("net.gdb")).graphicType, c.graphicType) << name;
  }
}

TEST_F(DatasourceEsriTest, WhereClauseSelectsRowsAndSizesTheElementArray) {
  FakeTable& table = fileGdb("net.gdb").addTable("ele_muffe");
  table.field("OBJECTID", gdbFieldOID);
  for (int id = 1; id <= 5; ++id) table.row(id, {GdbValue::ofInteger(id)});
  // Row positions 1 and 3 answer the clause, which are object ids 2 and 4.
  table.whereSelections["spannung = 'NS'"] = {1, 3};
  const TLayer& layer = load("ele_muffe", tmp.file("net.gdb"), "spannung = 'NS'");
  EXPECT_THAT(objectIds(layer), ElementsAre(2, 4));
  // The clause reaches the table's search unchanged, once.
  EXPECT_THAT(table.searchedClauses, ElementsAre("spannung = 'NS'"));
  EXPECT_EQ(layer.aElements.size(), 2u + 1000u) << "grown once by the row count plus 1000";
}

TEST_F(DatasourceEsriTest, StoresShapesAsElementPoints) {
  FakeTable& table = fileGdb("net.gdb").addTable("ele_kabel");
  table.featureClass = true;
  table.shape = gdbShapePolyline;
  table.field("OBJECTID", gdbFieldOID);
  table.row(1, {GdbValue::ofInteger(1)},
            shapeOf(gdbShapePolyline, {pathOf({gdbPoint(10, 5), gdbPoint(20, 8)})}));
  table.row(2, {GdbValue::ofInteger(2)});
  const TLayer& layer = load("ele_kabel", tmp.file("net.gdb"));
  const auto points = geoData_getElemPoints(geoSet, 0, 0);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_DOUBLE_EQ(points[1].x, 20);
  // A row without a shape has no points, shown by the start index -1.
  EXPECT_EQ(layer.aElements[1].startPointIndex, -1);
  EXPECT_DOUBLE_EQ(layer.aElements[0].xh, 20) << "after-load processing computed the extent";
}

// Points no map holds are loaded as they are (the trace takes the element as it is), and
// each such element gets one warning naming its table and object id, also when a later
// load reads its table again; the report reads the list.
TEST_F(DatasourceEsriTest, ElementsWithPointsNoMapHoldsAreWarnedOnceAndListed) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  FakeWorkspace& workspace = fileGdb("net.gdb");
  FakeTable& table = workspace.addTable("ele_kabel");
  table.featureClass = true;
  table.shape = gdbShapePolyline;
  table.field("OBJECTID", gdbFieldOID);
  const auto line = [](std::vector<GdbPoint> points) {
    return shapeOf(gdbShapePolyline, {pathOf(std::move(points))});
  };
  table.row(1, {GdbValue::ofInteger(1)}, line({gdbPoint(10, 5), gdbPoint(20, 8)}));
  table.row(2, {GdbValue::ofInteger(2)}, line({gdbPoint(10, 5), gdbPoint(inf, 8)}));
  table.row(3, {GdbValue::ofInteger(3)}, line({gdbPoint(nan, nan), gdbPoint(1e300, 1)}));
  table.row(4, {GdbValue::ofInteger(4)}, line({gdbPoint(2e9, 5), gdbPoint(7, -1e12)}));
  // Empties the list first, because it is kept across loads.
  datasourceEsri_forgetUnusableElements();
  for (int load = 0; load < 2; ++load) {
    const TLayer& layer = this->load("ele_kabel", tmp.file("net.gdb"));
    EXPECT_EQ(layer.elementCount, 4);
    // Each load adds a layer, so the layer index equals the load number; the infinite x is stored
    // as it came.
    EXPECT_TRUE(std::isinf(geoData_getElemPoints(geoSet, load, 1)[1].x)) << "loaded as it is";
  }
  // Three warnings although the table was read twice: each element is warned about only once.
  EXPECT_EQ(warnings,
            (std::vector<std::string>{
                "ele_kabel 2 has the point (Infinity, 8), which lies on no map: the report and "
                "the map leave its geometry out",
                "ele_kabel 3 has the point (NaN, NaN), which lies on no map: the report and the "
                "map leave its geometry out",
                "ele_kabel 4 has the point (2000000000, 5), which lies on no map: the report and "
                "the map leave its geometry out"}));
  EXPECT_EQ(severities, std::vector<DatasourceEsriSeverity>(3, DatasourceEsriSeverity::Warning));
  const std::vector<TUnusableElement>& listed = datasourceEsri_unusableElements();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].object, (TReportObject{"ele_kabel", 2}));
  EXPECT_EQ(listed[0].position, (TReportPoint{10, 5})) << "its first point a map holds";
  EXPECT_FALSE(report_isUsablePosition(listed[1].position)) << "none";
  EXPECT_EQ(listed[2].object.objectId, 4);
  datasourceEsri_forgetUnusableElements();
  EXPECT_TRUE(datasourceEsri_unusableElements().empty());

  // A point of NaN in both coordinates is an empty point: no position, nothing to warn.
  FakeTable& houses = workspace.addTable("ele_hausanschluss");
  houses.featureClass = true;
  houses.shape = gdbShapePoint;
  houses.field("OBJECTID", gdbFieldOID);
  GdbShape empty;
  empty.shapeType = gdbShapePoint;
  empty.point = gdbPoint(nan, nan);
  GdbShape infinite;
  infinite.shapeType = gdbShapePoint;
  infinite.point = gdbPoint(-inf, 1200000);
  houses.row(5, {GdbValue::ofInteger(5)}, empty);
  houses.row(6, {GdbValue::ofInteger(6)}, infinite);
  warnings.clear();
  const TLayer& layer = load("ele_hausanschluss", tmp.file("net.gdb"));
  ASSERT_EQ(layer.elementCount, 2);
  // The empty point leaves its element without points.
  EXPECT_EQ(layer.aElements[0].startPointIndex, -1);
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "ele_hausanschluss 6 has the point (-Infinity, 1200000), which lies on "
                          "no map: the report and the map leave its geometry out"}));
}

TEST_F(DatasourceEsriTest, AfterLoadProcessingAppliesDeletionMarks) {
  FakeTable& table = fileGdb("net.gdb").addTable("ele_hausanschluss");
  table.field("OBJECTID", gdbFieldOID).field("lasteditstate", gdbFieldInteger);
  // Edit state 4 marks the first row as deleted, and edit state 1 leaves the second row alone.
  table.row(1, {GdbValue::ofInteger(1), GdbValue::ofInteger(4)});
  table.row(2, {GdbValue::ofInteger(2), GdbValue::ofInteger(1)});
  const TLayer& layer = load("ele_hausanschluss", tmp.file("net.gdb"));
  EXPECT_TRUE(layer.aElements[0].isDeleted);
  EXPECT_FALSE(layer.aElements[1].isDeleted);
  // A deleted element cannot be found by its object id.
  EXPECT_EQ(geoData_findElemByObjectId(geoSet, 0, 1), -1);
  // Marks applied while loading do not count as edits.
  EXPECT_FALSE(layer.aElements[1].isModified);
}

TEST_F(DatasourceEsriTest, ReadOnlyVerdict) {
  struct Case {
    std::string name;
    bool allowEdit;
    enum { NoPrj, ReadablePrj, UnreadablePrj } prj;
    bool readOnly;
    double shiftX;
  };
  // Without allowEdit the layer is read-only. With it, a layer without a .prj is editable. A
  // readable .prj gives a reference that shifts x by 100 and makes the layer read-only. A .prj the
  // platform cannot read is ignored.
  const Case cases[] = {
      {"a", false, Case::NoPrj, true, 0},
      {"b", true, Case::NoPrj, false, 0},
      {"c", true, Case::ReadablePrj, true, 100},
      {"d", true, Case::UnreadablePrj, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTable& table = fileGdb(c.name + ".gdb").addTable("ele_station");
    table.featureClass = true;
    table.shape = gdbShapePoint;
    table.field("OBJECTID", gdbFieldOID);
    table.row(1, {GdbValue::ofInteger(1)}, pointShape(1, 2));
    if (c.prj != Case::NoPrj) {
      // The .prj lies next to the geodatabase and has the same base name.
      const std::string prj = tmp.write(c.name + ".prj", "PROJCS[]");
      if (c.prj == Case::ReadablePrj)
        platform->prjReferences[prj] = std::make_shared<FakeSpatialReference>(100, 200);
    }
    const TLayer& layer = load("ele_station", tmp.file(c.name + ".gdb"), "", c.allowEdit);
    EXPECT_EQ(layer.isReadOnlyData, c.readOnly);
    EXPECT_EQ(layer.isReadOnlyUserSet, c.readOnly);
    ASSERT_EQ(layer.aPoints.size() >= 1, true);
    EXPECT_DOUBLE_EQ(layer.aPoints[0].x, 1 + c.shiftX);
  }
}

TEST_F(DatasourceEsriTest, ReadOnlyPersonalGeodatabaseFileGivesReadOnlyLayers) {
  const std::string mdb = tmp.write("net.mdb", "");
  // The file is read-only for its owner, so loading with allowEdit still gives a read-only layer.
  std::filesystem::permissions(
      mdb, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  platform->personalGdbTables[mdb] = std::vector<std::string>{"GDB_Items"};
  platform->addWorkspace(mdb).addTable("ele_station").field("OBJECTID", gdbFieldOID);
  EXPECT_TRUE(load("ele_station", mdb, "", true).isReadOnlyData);
}

TEST_F(DatasourceEsriTest, DisabledReaderLoadsNothing) {
  fileGdb("net.gdb").addTable("ele_station").field("OBJECTID", gdbFieldOID);
  // setLoadOptions was never called, so the reader stays disabled and adds no layer.
  datasourceEsri_loadTable(geoSet, "ele_station", tmp.file("net.gdb"), "");
  EXPECT_THAT(geoSet.aLayers, IsEmpty());
}

// A table that is not there is a warning: the layer is as empty as the data. A table
// that is there but cannot be read is an error: its layer is empty, its data are not.
TEST_F(DatasourceEsriTest, TablesThatCannotBeReadLeaveAnEmptyLayerAndSayWhy) {
  struct Case {
    std::string table;
    std::string where;
    std::vector<std::string> messageParts;
    DatasourceEsriSeverity severity;
  };
  FakeWorkspace& workspace = fileGdb("net.gdb");
  FakeTable& broken = workspace.addTable("broken");
  broken.field("OBJECTID", gdbFieldOID).row(1, {GdbValue::ofInteger(1)});
  // Rows come back until the read fails with this reason.
  broken.readFailure = "Error occurred in filegdbtable.cpp at line 1538";
  workspace.addTable("ok").field("OBJECTID", gdbFieldOID).row(1, {GdbValue::ofInteger(1)});
  // A reason of several lines (as libpq gives them) becomes one line.
  workspace.damagedTables["damaged"] = "Error occurred\nin filegdbtable.cpp at line 878\n";
  const std::string gdb = tmp.file("net.gdb");
  // A missing table gives a warning. A damaged table, a query the table rejects and a read that
  // breaks off give errors. In every case the layer exists with its table name but has no columns
  // and no elements.
  const Case cases[] = {
      {"missing",
       "",
       {"Table \"missing\" could not be opened in \"" + gdb + "\": no table of that name"},
       DatasourceEsriSeverity::Warning},
      {"damaged",
       "",
       {"Table \"damaged\" could not be opened in \"" + gdb +
        "\": Error occurred in filegdbtable.cpp at line 878"},
       DatasourceEsriSeverity::Error},
      {"ok",
       "nr >",
       {"Table \"ok\" in \"" + gdb + "\" could not be queried with \"nr >\"", "syntax error"},
       DatasourceEsriSeverity::Error},
      {"broken",
       "",
       {"Table \"broken\" in \"" + gdb + "\" could not be read completely and stays empty",
        "filegdbtable.cpp at line 1538"},
       DatasourceEsriSeverity::Error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    warnings.clear();
    severities.clear();
    const TLayer& layer = load(c.table, gdb, c.where);
    EXPECT_EQ(layer.tableName, c.table);
    EXPECT_THAT(layer.aColumns, IsEmpty());
    EXPECT_EQ(layer.elementCount, 0);
    ASSERT_EQ(warnings.size(), 1u);
    for (const auto& part : c.messageParts) EXPECT_THAT(warnings[0], HasSubstr(part));
    EXPECT_EQ(severities[0], c.severity);
  }
}

TEST_F(DatasourceEsriTest, HookThatThrowsEndsTheLoad) {
  FakeTable& broken = fileGdb("net.gdb").addTable("broken");
  broken.field("OBJECTID", gdbFieldOID).row(1, {GdbValue::ofInteger(1)});
  broken.readFailure = "Error occurred in filegdbtable.cpp at line 1538";
  // An error throws from inside the load.
  datasourceEsri_setWarningHook([](DatasourceEsriSeverity severity, const std::string& message) {
    if (severity == DatasourceEsriSeverity::Error) throw std::runtime_error(message);
  });
  datasourceEsri_setLoadOptions(true, false);
  EXPECT_THROW(datasourceEsri_loadTable(geoSet, "broken", tmp.file("net.gdb"), ""),
               std::runtime_error);
  // The loading flag is cleared and the layer that was already added stays, empty, even though the
  // hook threw.
  EXPECT_FALSE(geoData_isLoadingData);
  ASSERT_EQ(geoSet.aLayers.size(), 1u);
  EXPECT_EQ(geoSet.aLayers[0].elementCount, 0);
}

TEST_F(DatasourceEsriTest, UnexpectedErrorsReachTheCallerAndEndTheLoad) {
  FakeTable& table = fileGdb("net.gdb").addTable("ele_muffe");
  table.field("OBJECTID", gdbFieldOID).row(1, {GdbValue::ofInteger(1)});
  // The fake throws while rows are read, outside the reasons the reader reports.
  table.throwWhileReading = true;
  datasourceEsri_setLoadOptions(true, false);
  EXPECT_THROW(datasourceEsri_loadTable(geoSet, "ele_muffe", tmp.file("net.gdb"), ""),
               std::runtime_error);
  EXPECT_FALSE(geoData_isLoadingData);
  // A load inside a caller's loading scope leaves the flag as the caller set it.
  {
    // Inside an outer scope the flag was set by the caller, and the failed load must leave it set.
    const GeoDataLoadingScope outer;
    EXPECT_THROW(datasourceEsri_loadTable(geoSet, "ele_muffe", tmp.file("net.gdb"), ""),
                 std::runtime_error);
    EXPECT_TRUE(geoData_isLoadingData);
  }
  EXPECT_FALSE(geoData_isLoadingData);
}

TEST_F(DatasourceEsriTest, WorkspaceThatCannotBeOpenedIsReportedPerTable) {
  // The folder exists, but the platform serves no workspace there, so opening fails and is
  // reported as an error for the table.
  const std::string gdb = tmp.folder("unreadable.gdb");
  const TLayer& layer = load("ele_kabel", gdb);
  EXPECT_EQ(layer.elementCount, 0);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], HasSubstr("Table \"ele_kabel\" could not be opened in \"" + gdb +
                                     "\": the geodatabase could not be opened: no workspace at"));
  EXPECT_EQ(severities[0], DatasourceEsriSeverity::Error);
}

TEST_F(DatasourceEsriTest, ReportsProgress) {
  FakeTable& table = fileGdb("net.gdb").addTable("ele_muffe");
  table.field("OBJECTID", gdbFieldOID);
  for (int id = 1; id <= 250; ++id) table.row(id, {GdbValue::ofInteger(id)});
  // Every text reaches the hook when a second passes between two of them.
  windowsFunc_setClock([now = 45000.0]() mutable { return now += 1.0 / 86400.0; });
  std::vector<std::string> texts;
  int lastPercent = -1;
  progress_setHook([&](int percent, const std::string& text) {
    if (texts.empty() || texts.back() != text) texts.push_back(text);
    lastPercent = percent;
  });
  const std::string gdb = tmp.file("net.gdb");
  load("ele_muffe", gdb);
  progress_setHook(nullptr);
  // Counts are reported per 100 elements, so 250 rows give two count texts. An empty text closes
  // the load.
  EXPECT_THAT(texts,
              ElementsAre("Initialize ArcGIS...", "Open Workspace...", "Open table...  (ele_muffe)",
                          "Query table...  (ele_muffe)", "Lade Daten...  (" + gdb + ")",
                          "Ebene ele_muffe: 100 Objekte", "Ebene ele_muffe: 200 Objekte", ""));
  EXPECT_EQ(lastPercent, 0) << "the position goes back to 0 at the end";
}

// ---- Coded values ----

class DatasourceEsriLookupTest : public DatasourceEsriTest {
 protected:
  void SetUp() override {
    DatasourceEsriTest::SetUp();
    gdb = tmp.file("net.gdb");
    workspace = &fileGdb("net.gdb");
    // The table name carries an owner prefix, while lookup rows name the table without it.
    FakeTable& kabel = workspace->addTable("owner.ele_kabel");
    kabel.field("OBJECTID", gdbFieldOID)
        .codedField("typ", gdbFieldInteger, {{GdbValue::ofInteger(1), "Domain eins"}})
        .codedField("material", gdbFieldInteger,
                    {{GdbValue::ofInteger(2), "Kupfer"}, {GdbValue::ofInteger(1), "Aluminium"}})
        .codedField("querschnitt", gdbFieldDouble, {{GdbValue::ofDouble(2.5), "2,5 mm2"}})
        .field("art", gdbFieldInteger)
        .field("frei", gdbFieldString, 10);
    // The subtype field is named in capitals, but the column is "art"; the subtypes still reach
    // that column.
    kabel.subtypeField = "ART";
    kabel.subtypeList = {{1, "Erdkabel"}, {2, "Freileitung"}, {-1, "Ende"}, {3, "nie"}};
  }

  void setLanguage(const std::string& code) {
    // Writes the language into the current-user settings, where the reader takes it from.
    store->writeValue(SettingsHive::CurrentUser, "Software\\Vallor", "DefaultLanguage", code);
  }
  FakeTable& addGnLookup(const std::string& name = "gn_lookup") {
    FakeTable& lookup = workspace->addTable(name);
    lookup.field("data_table", gdbFieldString, 30)
        .field("data_ref", gdbFieldString, 30)
        .field("lookup_table", gdbFieldString, 30)
        .field("lookup_ref", gdbFieldString, 30)
        .field("lookup_description", gdbFieldString, 30)
        .field("language_code", gdbFieldString, 2);
    return lookup;
  }
  // The lookup table's code and text columns are always named "code" and "text", which matches
  // addLookupTable.
  static std::vector<GdbValue> lookupRow(const std::string& table, const std::string& column,
                                         const std::string& lookupTable,
                                         const std::string& language) {
    return {GdbValue::ofText(table),  GdbValue::ofText(column), GdbValue::ofText(lookupTable),
            GdbValue::ofText("code"), GdbValue::ofText("text"), GdbValue::ofText(language)};
  }
  FakeTable& addLookupTable(const std::string& name,
                            std::vector<std::pair<std::string, std::string>> entries) {
    FakeTable& table = workspace->addTable(name);
    table.field("code", gdbFieldString, 10).field("text", gdbFieldString, 50);
    int id = 1;
    for (auto& [code, text] : entries)
      table.row(id++, {GdbValue::ofText(code), GdbValue::ofText(text)});
    return table;
  }

  std::string gdb;
  FakeWorkspace* workspace = nullptr;
};

TEST_F(DatasourceEsriLookupTest, DomainsAndSubtypesWithoutLookupTable) {
  const TLayer& layer = load("owner.ele_kabel", gdb);
  EXPECT_THAT(domainValues(column(layer, "typ")), ElementsAre("1=Domain eins"));
  // Coded values keep the order in which the domain lists them, not the order of their codes.
  EXPECT_THAT(domainValues(column(layer, "material")), ElementsAre("2=Kupfer", "1=Aluminium"));
  EXPECT_THAT(domainValues(column(layer, "querschnitt")), ElementsAre("2.5=2,5 mm2"));
  // The list stops at -1, so code 3, which comes after it, is not taken.
  EXPECT_THAT(domainValues(column(layer, "art")), ElementsAre("1=Erdkabel", "2=Freileitung"))
      << "subtypes end at the first negative code";
  EXPECT_THAT(domainValues(column(layer, "frei")), IsEmpty());
}

TEST_F(DatasourceEsriLookupTest, SubtypesOnlyWhereTheTableSupportsThem) {
  FakeTable& plain = workspace->addTable("plain");
  plain.field("OBJECTID", gdbFieldOID)
      .codedField("art", gdbFieldInteger, {{GdbValue::ofInteger(9), "neun"}});
  // Without subtype support the subtypes are ignored and the field keeps its domain.
  plain.subtypeSupport = false;
  plain.subtypeField = "art";
  plain.subtypeList = {{1, "Erdkabel"}};
  EXPECT_THAT(domainValues(column(load("plain", gdb), "art")), ElementsAre("9=neun"));
}

TEST_F(DatasourceEsriLookupTest, LookupRowsOfTheUsedLanguageWin) {
  struct Case {
    std::string language;
    std::vector<std::string> typValues;
  };
  FakeTable& gnLookup = addGnLookup();
  // Table and column names match in any case, and the table's owner prefix is left out of the
  // match. The row for ele_muffe belongs to another table.
  gnLookup.row(1, lookupRow("ele_kabel", "TYP", "lk_typ", "de"));
  gnLookup.row(2, lookupRow("ELE_KABEL", "typ", "lk_typ_fr", "FR"));
  gnLookup.row(3, lookupRow("ele_muffe", "typ", "lk_other", "de"));
  addLookupTable("lk_typ",
                 {{"1", "Niederspannung"}, {"", "ohne Code"}, {"3", ""}, {"2", "Mittelspannung"}});
  addLookupTable("lk_typ_fr", {{"1", "basse tension"}});
  // "FR-CH" finds the rows of "FR". A language without rows keeps the domain. The material column
  // has no lookup row and keeps its domain in every case.
  const Case cases[] = {
      {"de", {"1=Niederspannung", "2=Mittelspannung"}},
      {"FR-CH", {"1=basse tension"}},
      {"it", {"1=Domain eins"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    // Reset per case so that each language starts with a fresh reader.
    datasourceEsri_reset();
    setLanguage(c.language);
    const TLayer& layer = load("owner.ele_kabel", gdb);
    EXPECT_EQ(domainValues(column(layer, "typ")), c.typValues);
    EXPECT_THAT(domainValues(column(layer, "material")), ElementsAre("2=Kupfer", "1=Aluminium"));
  }
}

TEST_F(DatasourceEsriLookupTest, LookupValuesForTheSubtypeField) {
  addGnLookup().row(1, lookupRow("ele_kabel", "art", "lk_art", "de"));
  addLookupTable("lk_art", {{"7", "aus gn_lookup"}});
  setLanguage("de");
  // The lookup values replace the subtypes of the subtype field.
  EXPECT_THAT(domainValues(column(load("owner.ele_kabel", gdb), "art")),
              ElementsAre("7=aus gn_lookup"));
}

TEST_F(DatasourceEsriLookupTest, MissingLookupTableIsReported) {
  addGnLookup().row(1, lookupRow("ele_kabel", "typ", "lk_gone", "de"));
  setLanguage("de");
  const TLayer& layer = load("owner.ele_kabel", gdb);
  // With the lookup table missing, the domain values stay and one warning names the data table.
  EXPECT_THAT(domainValues(column(layer, "typ")), ElementsAre("1=Domain eins"));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], HasSubstr("Lookup values of table \"owner.ele_kabel\""));
}

TEST(DatasourceEsriSdeTest, EnterpriseUserQualifiesLookupTables) {
  struct Case {
    std::string instance;
    std::vector<std::string> typValues;
  };
  // With an instance set, lookup tables are looked up with the user as prefix ("gis."), so they
  // are found. With an empty instance they are not prefixed, nothing is found, and the column has
  // no domain.
  const Case cases[] = {
      {"db.example.org:5432", {"1=Erdkabel"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.instance);
    datasourceEsri_reset();
    arcGIS_reset();
    // The test builds its own store and platform per case instead of using the fixture, so the
    // workspace properties of one case cannot reach the other.
    auto store = std::make_shared<MemorySettingsStore>();
    store->writeValue(SettingsHive::CurrentUser, "Software\\Vallor", "DefaultLanguage", "de");
    settings_setStore(store);
    auto platform = std::make_shared<FakeGeodatabasePlatform>();
    datasourceEsri_setPlatform(platform);
    TempFolder tmp;
    const std::string sde = tmp.file("net.sde");
    FakeWorkspace& workspace = platform->addWorkspace(sde);
    workspace.properties["INSTANCE"] = c.instance;
    workspace.properties["USER"] = "gis";
    workspace.addTable("ele_kabel").field("OBJECTID", gdbFieldOID).field("typ", gdbFieldInteger);
    FakeTable& gnLookup = workspace.addTable("gis.gn_lookup");
    gnLookup.field("data_table", gdbFieldString)
        .field("data_ref", gdbFieldString)
        .field("lookup_table", gdbFieldString)
        .field("lookup_ref", gdbFieldString)
        .field("lookup_description", gdbFieldString)
        .field("language_code", gdbFieldString);
    gnLookup.row(
        1, {GdbValue::ofText("ele_kabel"), GdbValue::ofText("typ"), GdbValue::ofText("lk_typ"),
            GdbValue::ofText("code"), GdbValue::ofText("name"), GdbValue::ofText("de")});
    FakeTable& values = workspace.addTable("gis.lk_typ");
    values.field("code", gdbFieldString).field("name", gdbFieldString);
    values.row(1, {GdbValue::ofText("1"), GdbValue::ofText("Erdkabel")});

    TGeoSet geoSet;
    geoData_initGeoSet(geoSet);
    datasourceEsri_setLoadOptions(true, false);
    datasourceEsri_loadTable(geoSet, "ele_kabel", sde, "");
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    std::vector<std::string> typValues;
    for (const auto& v : geoSet.aLayers[0].aColumns.at(1).aDomainValues)
      typValues.push_back(v.value + "=" + v.descr);
    EXPECT_EQ(typValues, c.typValues);
    // The platform is dropped before the case's temporary folder goes away.
    datasourceEsri_setPlatform(nullptr);
  }
  datasourceEsri_reset();
}

// ---- Shapes to points ----

struct ExpectedPoint {
  double x, y;
  bool isArc;
  int seq;
};

void expectPoints(const std::vector<TPnt>& actual, const std::vector<ExpectedPoint>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("point " + std::to_string(i));
    // A tolerance is needed because arc points come from trigonometry, such as sqrt(0.5).
    EXPECT_NEAR(actual[i].x, expected[i].x, 1e-9);
    EXPECT_NEAR(actual[i].y, expected[i].y, 1e-9);
    EXPECT_EQ(actual[i].isArcPnt, expected[i].isArc);
    EXPECT_EQ(actual[i].seqIndex, expected[i].seq);
  }
}

TEST(DatasourceEsriGeometryTest, ShapesBecomePoints) {
  const double h = std::sqrt(0.5);
  GdbShape multipoint;
  multipoint.shapeType = gdbShapeMultipoint;
  multipoint.points = {gdbPoint(1, 1), gdbPoint(2, 2), gdbPoint(3, 3)};
  // Each point of a multipoint is its own part, numbered 0, 1 and 2.
  multipoint.parts = {GdbPart{}, GdbPart{}, GdbPart{}};
  GdbShape emptyPoint = pointShape(std::nan(""), std::nan(""));
  GdbShape straightArc =
      shapeOf(gdbShapePolyline,
              {GdbPart{true, {arcSegment(gdbPoint(0, 0), gdbPoint(1, 1), gdbPoint(2, 2))}}});
  GdbShape afterPatch =
      shapeOf(gdbShapeMultiPatch, {GdbPart{}, pathOf({gdbPoint(0, 0), gdbPoint(1, 0)})});

  struct Case {
    std::string name;
    GdbShape shape;
    std::vector<ExpectedPoint> expected;
  };
  // An arc adds its middle point, marked as an arc point, between its ends. A full circle is split
  // into two halves, each with its own middle. From (1, 0) through (-1, 0) the centre is (0, 0),
  // so the middles are (0, 1) and (0, -1). From (5, -2) through (5, 2) the centre is (5, 0), so
  // the middles are (7, 0) and (3, 0). An arc lying on a line keeps only its ends, and an empty
  // first multipatch part still counts, so the next part is numbered 1.
  const Case cases[] = {
      {"straight path",
       shapeOf(gdbShapePolyline, {pathOf({gdbPoint(0, 0), gdbPoint(3, 4), gdbPoint(6, 0)})}),
       {{0, 0, false, 0}, {3, 4, false, 0}, {6, 0, false, 0}}},
      {"one arc",
       shapeOf(gdbShapePolyline,
               {GdbPart{true, {arcSegment(gdbPoint(1, 0), gdbPoint(h, h), gdbPoint(0, 1))}}}),
       {{1, 0, false, 0}, {h, h, true, 0}, {0, 1, false, 0}}},
      {"line then arc",
       shapeOf(gdbShapePolyline,
               {GdbPart{true,
                        {lineSegment(gdbPoint(2, 0), gdbPoint(1, 0)),
                         arcSegment(gdbPoint(1, 0), gdbPoint(0, -1), gdbPoint(-1, 0))}}}),
       {{2, 0, false, 0}, {1, 0, false, 0}, {0, -1, true, 0}, {-1, 0, false, 0}}},
      {"two rings",
       shapeOf(gdbShapePolygon,
               {pathOf({gdbPoint(0, 0), gdbPoint(4, 0), gdbPoint(0, 4), gdbPoint(0, 0)}),
                pathOf({gdbPoint(1, 1), gdbPoint(2, 1), gdbPoint(1, 2), gdbPoint(1, 1)})}),
       {{0, 0, false, 0},
        {4, 0, false, 0},
        {0, 4, false, 0},
        {0, 0, false, 0},
        {1, 1, false, 1},
        {2, 1, false, 1},
        {1, 2, false, 1},
        {1, 1, false, 1}}},
      {"full circle",
       shapeOf(gdbShapePolyline,
               {GdbPart{true, {arcSegment(gdbPoint(1, 0), gdbPoint(-1, 0), gdbPoint(1, 0))}}}),
       {{1, 0, false, 0}, {0, 1, true, 0}, {-1, 0, false, 0}, {0, -1, true, 0}, {1, 0, false, 0}}},
      {"full circle starting at the bottom",
       shapeOf(gdbShapePolygon,
               {GdbPart{true, {arcSegment(gdbPoint(5, -2), gdbPoint(5, 2), gdbPoint(5, -2))}}}),
       {{5, -2, false, 0}, {7, 0, true, 0}, {5, 2, false, 0}, {3, 0, true, 0}, {5, -2, false, 0}}},
      {"multipoint", multipoint, {{1, 1, false, 0}, {2, 2, false, 1}, {3, 3, false, 2}}},
      {"point", pointShape(7, 8), {{7, 8, false, 0}}},
      {"empty point", emptyPoint, {}},
      {"arc that is a line", straightArc, {{0, 0, false, 0}, {2, 2, false, 0}}},
      {"part without segments counts", afterPatch, {{0, 0, false, 1}, {1, 0, false, 1}}},
      {"empty polyline", shapeOf(gdbShapePolyline, {}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectPoints(datasourceEsri_geometryToPoints(c.shape), c.expected);
  }
}

TEST(DatasourceEsriGeometryTest, ArcPointsHaveNoHeightVerticesKeepTheirs) {
  const GdbShape shape = shapeOf(
      gdbShapePolyline,
      {GdbPart{true, {arcSegment(gdbPoint(1, 0, 5), gdbPoint(0, 1, 6), gdbPoint(-1, 0, 7))}}});
  const auto points = datasourceEsri_geometryToPoints(shape);
  ASSERT_EQ(points.size(), 3u);
  EXPECT_DOUBLE_EQ(points[0].z, 5);
  // The middle point of an arc has no height, while the vertices keep theirs.
  EXPECT_TRUE(std::isnan(points[1].z));
  EXPECT_DOUBLE_EQ(points[2].z, 7);
}

TEST(DatasourceEsriGeometryTest, ArcMidPointWithoutCircleIsTheChordMiddle) {
  GdbSegment segment = lineSegment(gdbPoint(0, 0), gdbPoint(4, 2));
  // An arc without a circle; its middle is that of the chord from (0, 0) to (4, 2), which is (2,
  // 1).
  segment.arc = GdbCircularArc{};
  const TPnt mid = datasourceEsri_arcMidPoint(segment);
  EXPECT_DOUBLE_EQ(mid.x, 2);
  EXPECT_DOUBLE_EQ(mid.y, 1);
  EXPECT_TRUE(std::isnan(mid.z));
}

TEST(GdbArcTest, CircleThroughThreePoints) {
  const double h = std::sqrt(0.5);
  const double pi = std::numbers::pi;
  struct Case {
    std::string name;
    GdbPoint from, through, to;
    bool isLine;
    bool hasCircle;
    double cx, cy, radius, fromAngle, centralAngle;
  };
  // The central angle is signed, positive counterclockwise. When from equals to, the circle has
  // through as the opposite point, so from (2, 0) and through (0, 0) give centre (1, 0). Collinear
  // points and a single repeated point give a line; a NaN gives neither a line nor a circle.
  const Case cases[] = {
      {"quarter counter-clockwise",
       {1, 0, 0},
       {h, h, 0},
       {0, 1, 0},
       false,
       true,
       0,
       0,
       1,
       0,
       pi / 2},
      {"quarter clockwise", {0, 1, 0}, {h, h, 0}, {1, 0, 0}, false, true, 0, 0, 1, pi / 2, -pi / 2},
      {"three quarters", {1, 0, 0}, {-1, 0, 0}, {0, -1, 0}, false, true, 0, 0, 1, 0, 3 * pi / 2},
      {"far from the origin",
       {3500010.5, 5600000.25, 0},
       {3500000.5, 5600010.25, 0},
       {3499990.5, 5600000.25, 0},
       false,
       true,
       3500000.5,
       5600000.25,
       10,
       0,
       pi},
      {"full circle", {2, 0, 0}, {0, 0, 0}, {2, 0, 0}, false, true, 1, 0, 1, 0, 2 * pi},
      {"collinear", {0, 0, 0}, {1, 1, 0}, {3, 3, 0}, true, false, 0, 0, 0, 0, 0},
      {"one point", {1, 1, 0}, {1, 1, 0}, {1, 1, 0}, true, false, 0, 0, 0, 0, 0},
      {"not a number", {std::nan(""), 0, 0}, {1, 1, 0}, {2, 0, 0}, false, false, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GdbCircularArc arc = gdbArc_fromThreePoints(c.from, c.through, c.to);
    EXPECT_EQ(arc.isLine, c.isLine);
    ASSERT_EQ(arc.circle.has_value(), c.hasCircle);
    if (!c.hasCircle) continue;
    // The centre gets a wider tolerance, which the case far from the origin, with coordinates in
    // the millions, needs.
    EXPECT_NEAR(arc.circle->center.x, c.cx, 1e-6);
    EXPECT_NEAR(arc.circle->center.y, c.cy, 1e-6);
    EXPECT_NEAR(arc.circle->radius, c.radius, 1e-9);
    // The start angle is compared modulo 2π, so 0 and 2π count as equal.
    EXPECT_NEAR(std::remainder(arc.circle->fromAngle - c.fromAngle, 2 * pi), 0, 1e-9);
    EXPECT_NEAR(arc.circle->centralAngle, c.centralAngle, 1e-9);
  }
}

// ---- Values ----

TEST(DatasourceEsriValueTest, ValuesAsText) {
  struct Case {
    GdbValue value;
    char separator;
    std::string text;
  };
  // Null and other values give empty text. Integers beyond 32 bits stay exact. Doubles use the
  // current separator in their shortest form, so 0.1 + 0.2 gives 0.3. Text is not trimmed here. A
  // date with no time gives day, month and year only.
  const Case cases[] = {
      {GdbValue::null(), '.', ""},
      {GdbValue::other(), '.', ""},
      {GdbValue::ofInteger(0), '.', "0"},
      {GdbValue::ofInteger(-2147483649LL), '.', "-2147483649"},
      {GdbValue::ofDouble(2.5), '.', "2.5"},
      {GdbValue::ofDouble(2.5), ',', "2,5"},
      {GdbValue::ofDouble(0.1 + 0.2), '.', "0.3"},
      {GdbValue::ofDouble(1234567.125), '.', "1234567.125"},
      {GdbValue::ofDouble(-0.000125), '.', "-0.000125"},
      {GdbValue::ofDouble(3.0), '.', "3"},
      {GdbValue::ofText(" as is "), '.', " as is "},
      {GdbValue::ofDateTime(dateTime_encode(2006, 7, 3)), '.', "03.07.2006"},
      {GdbValue::ofDateTime(dateTime_encode(2023, 12, 14, 15, 30, 12)), '.', "14.12.2023 15:30:12"},
  };
  for (const Case& c : cases) {
    strings_setDecimalSeparator(c.separator);
    EXPECT_EQ(datasourceEsri_valueToText(c.value), c.text);
  }
  // Restores the default separator that the cases changed.
  strings_reset();
}

TEST(DatasourceEsriValueTest, DateTextIsReadBackAsShortDate) {
  const std::string text =
      datasourceEsri_valueToText(GdbValue::ofDateTime(dateTime_encode(2024, 2, 29)));
  TDateTime back = 0;
  // The date text must read back as the same day, including a leap day.
  ASSERT_TRUE(dateTime_tryParseShortDate(text, back)) << text;
  EXPECT_DOUBLE_EQ(back, dateTime_encode(2024, 2, 29));
}

// ---- Runtime binding ----

class ArcGisInitializeTest : public DatasourceEsriTest {};

TEST_F(ArcGisInitializeTest, BindsTheInstalledVersion) {
  struct Case {
    std::vector<GdbInstalledVersion> versions;
    std::vector<int> loadable;
    std::vector<std::pair<int, std::string>> loadCalls;
    bool verdict;
    std::vector<std::string> messages;
  };
  // A version older than 10.0 or an unknown version is loaded as 10.5. A product that cannot be
  // loaded is followed by product 2 with the same version. When no product loads, initialization
  // fails and one message box is shown.
  const Case cases[] = {
      {{{1, "10.8", ""}}, {1}, {{1, "10.8"}}, true, {}},
      {{{1, "10.0", ""}}, {1}, {{1, "10.0"}}, true, {}},
      {{{1, "9.3", ""}}, {1}, {{1, "10.5"}}, true, {}},
      {{}, {1}, {{1, "10.5"}}, true, {}},
      {{{2, "10.6", ""}}, {2}, {{1, "10.6"}, {2, "10.6"}}, true, {}},
      {{{1, "10.8", ""}},
       {},
       {{1, "10.8"}, {2, "10.8"}},
       false,
       {"No Esri product found (ArcGIS Version 10.8)."}},
      {{{1, "10.0", ""}},
       {},
       {{1, "10.0"}, {2, "10.0"}},
       false,
       {"No Esri product found (No ArcGIS product installed)."}},
  };
  for (const Case& c : cases) {
    arcGIS_reset();
    messageBoxes.clear();
    platform->versions = c.versions;
    platform->loadableProducts = c.loadable;
    platform->loadCalls.clear();
    // Each case starts from arcGIS_reset, because the verdict is otherwise kept, as the next test
    // shows.
    EXPECT_EQ(arcGIS_initialize(), c.verdict);
    EXPECT_EQ(platform->loadCalls, c.loadCalls);
    EXPECT_EQ(messageBoxes, c.messages);
  }
}

TEST_F(ArcGisInitializeTest, RunsOnceAndKeepsItsVerdict) {
  platform->initializeResult = false;
  EXPECT_FALSE(arcGIS_initialize());
  platform->initializeResult = true;
  // The first verdict is kept; the platform is neither initialized nor loaded a second time.
  EXPECT_FALSE(arcGIS_initialize());
  EXPECT_EQ(platform->initializeCalls, 1);
  EXPECT_EQ(platform->loadCalls.size(), 1u);
}

TEST_F(ArcGisInitializeTest, InstalledVersion) {
  struct Case {
    std::vector<GdbInstalledVersion> versions;
    std::string registry;
    std::string readText;
    double version;
  };
  // Versions of 11 and above are ignored, and the highest remaining one is taken. Without one, the
  // registry's RealVersion is used: only its first two parts count, and a decimal comma is
  // accepted. With neither, the text is empty and the version 0.
  const Case cases[] = {
      {{{1, "10.2", ""}, {2, "10.8", ""}, {3, "11.5", ""}}, "", "10.8", 10.8},
      {{{3, "11.5", ""}}, "10.8.1.14362", "10.8.1.14362", 10.8},
      {{}, "10,6", "10,6", 10.6},
      {{}, "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.readText);
    arcGIS_reset();
    platform->versions = c.versions;
    auto registry = std::make_shared<MemorySettingsStore>();
    // An empty registry value is not written at all, so the last case has no entry.
    if (!c.registry.empty()) {
      registry->writeValue(SettingsHive::LocalMachine, "SOFTWARE\\ESRI\\ArcGIS", "RealVersion",
                           c.registry);
    }
    settings_setStore(registry);
    EXPECT_EQ(arcGIS_readInstalledVersions(), c.readText);
    EXPECT_NEAR(arcGIS_getInstalledVersion(), c.version, 1e-12);
  }
}

TEST_F(ArcGisInitializeTest, InstalledVersionIsKeptOnceFound) {
  platform->versions = {{1, "10.4", ""}};
  EXPECT_NEAR(arcGIS_getInstalledVersion(), 10.4, 1e-12);
  platform->versions = {{1, "10.9", ""}};
  // The first version found is kept even after the platform reports another one.
  EXPECT_NEAR(arcGIS_getInstalledVersion(), 10.4, 1e-12);
}

}  // namespace
