// The reader on real geodatabases: Esri-written samples under tests/data/realgdb
// (read in place) and file geodatabases written with GDAL at test time. Expected
// values are what GDAL's ogrinfo reports for the same files.
#include "datasource/GdalGeodatabasePlatform.h"

#include "base/SettingsStore.h"
#include "base/Strings.h"
#include "base/WindowsFunc.h"
#include "datasource/ArcGisInitialize.h"
#include "datasource/DatasourceEsri.h"
#include "datasource/DatasourceTestSupport.h"
#include "datasource/LoadedLayers.h"
#include "datasource/NetworkGdb.h"
#include "datasource/TableReadAhead.h"
#include "geodata/GeoData.h"

#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// Ends in a slash so that each case can append its relative sample path.
const std::string realGdb = std::string(LEGEXPORT_TEST_DATA_DIR) + "/realgdb/";

// The fixture resets each module the reader touches, installs an in-memory settings store and
// catches warnings. Each test therefore starts from the same state and can check what was
// reported.
class RealGeodatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stops the test here, before any module state is reset, when the sample folder is absent.
    ASSERT_TRUE(std::filesystem::is_directory(realGdb))
        << "the real geodatabase samples are missing: " << realGdb;
    datasourceEsri_reset();
    arcGIS_reset();
    geoData_resetModuleState();
    strings_reset();
    windowsFunc_reset();
    settings_setStore(std::make_shared<MemorySettingsStore>());
    datasourceEsri_setPlatform(nullptr);
    // Warnings and severities grow together, so index i in each belongs to the same report.
    datasourceEsri_setWarningHook(
        [this](DatasourceEsriSeverity severity, const std::string& message) {
          warnings.push_back(message);
          severities.push_back(severity);
        });
    datasourceEsri_setLoadOptions(true, true);
    geoData_initGeoSet(geoSet);
  }
  void TearDown() override { datasourceEsri_reset(); }

  /// Loads a table into a fresh layer; fails the test when no layer was added.
  const TLayer& load(const std::string& path, const std::string& table,
                     const std::string& where = "") {
    // Counts layers first so that exactly one new layer shows the load added its layer.
    const std::size_t before = geoSet.aLayers.size();
    datasourceEsri_loadTable(geoSet, table, path, where);
    EXPECT_FALSE(geoData_isLoadingData);
    // Returned on failure so that callers still get a reference after the failure is recorded.
    static const TLayer none;
    if (geoSet.aLayers.size() != before + 1) {
      ADD_FAILURE() << "no layer for " << table << " in " << path;
      return none;
    }
    // The reference points into geoSet.aLayers, so each test uses it before the next load adds a
    // layer.
    return geoSet.aLayers.back();
  }
  int layerIndexOf(const TLayer& layer) const {
    // Computes the index by pointer difference, so layer must be an element of geoSet.aLayers.
    return static_cast<int>(&layer - geoSet.aLayers.data());
  }

  std::vector<TPnt> pointsOf(const TLayer& layer, int element) const {
    return geoData_getElemPoints(geoSet, layerIndexOf(layer), element);
  }
  // Counts the elements whose points pass the test; for example, hasArc counts elements holding at
  // least one arc point.
  int count(const TLayer& layer, bool (*test)(const std::vector<TPnt>&)) const {
    int n = 0;
    for (int i = 0; i < layer.elementCount; ++i) n += test(pointsOf(layer, i)) ? 1 : 0;
    return n;
  }
  static bool hasArc(const std::vector<TPnt>& points) {
    return std::any_of(points.begin(), points.end(), [](const TPnt& p) { return p.isArcPnt; });
  }
  static bool isEmpty(const std::vector<TPnt>& points) { return points.empty(); }

  // Gives each column as its name and type joined by a blank, for example "OBJECTID integer". A
  // column without type text ends in a blank, as in "blb ".
  static std::vector<std::string> columns(const TLayer& layer) {
    std::vector<std::string> out;
    for (const auto& c : layer.aColumns) out.push_back(c.name + " " + c.colType);
    return out;
  }
  static std::vector<std::string> domain(const TLayer& layer, const std::string& column) {
    std::vector<std::string> out;
    const int index = geoData_getLayerColumnIndex(layer, column);
    // A missing column gives one entry naming it, so the comparison fails with a readable value
    // instead of matching an empty domain.
    if (index < 0) return {"no column " + column};
    for (const auto& v : layer.aColumns[static_cast<std::size_t>(index)].aDomainValues) {
      // Gives each coded value as "code: description", for example "1: True".
      out.push_back(v.value + ": " + v.descr);
    }
    return out;
  }
  // Searches linearly by object id and gives -1 when no element has it.
  static int elementWithObjectId(const TLayer& layer, int objectId) {
    for (int i = 0; i < layer.elementCount; ++i) {
      if (layer.aElements[i].objectId == objectId) return i;
    }
    return -1;
  }

  TGeoSet geoSet;
  std::vector<std::string> warnings;
  std::vector<DatasourceEsriSeverity> severities;  ///< one per warning
};

// ---- Row counts, shape kinds, parts and arcs ----

TEST_F(RealGeodatabaseTest, LayersMatchWhatGdalReports) {
  // withoutShape counts elements with no points, so for a table without geometry it equals rows.
  struct Case {
    std::string path, table;
    int graphicType, rows;
    int withArcs;  ///< features whose geometry holds a circular string
    int withoutShape;
  };
  const Case cases[] = {
      {"esri_fgdbapi_geometries/Geometries.gdb", "Street", 2, 1567, 9, 0},
      {"esri_fgdbapi_geometries/Geometries.gdb", "Admin2000", 3, 2606, 0, 0},
      {"esri_fgdbapi_geometries/Geometries.gdb", "Cities", 1, 40, 0, 0},
      {"gdal_curves/curves.gdb", "line", 2, 9, 4, 0},
      {"gdal_curves/curves.gdb", "polygon", 3, 5, 4, 0},
      {"gdal_curve_edge_cases/filegdb_polygonzm_m_not_closing_with_curves.gdb", "polygonArcsZM1", 3,
       6, 3, 0},
      {"gdal_curve_edge_cases/filegdb_polygonzm_nan_m_with_curves.gdb", "sample2", 3, 4, 2, 0},
      {"fgdbjs_bostonferry_multipoint/bostonferry.gdb", "FerryRoutes", 2, 42, 0, 0},
      {"fgdbjs_bostonferry_multipoint/bostonferry.gdb", "BostonWardsAndPrecincts", 3, 22, 0, 0},
      {"fgdbjs_bostonferry_multipoint/bostonferry.gdb", "mpart", 2, 29, 0, 0},
      {"fgdbjs_bostonferry_multipoint/multipointtest.gdb", "mpointz", 0, 7, 0, 0},
      {"fmg_usace_oracleschema/FMG_OracleSchema.gdb", "PRISM_PLOTS", 1, 26621, 0, 0},
      {"fmg_usace_oracleschema/FMG_OracleSchema.gdb", "Stands", 3, 721, 0, 0},
      {"fmg_usace_oracleschema/FMG_OracleSchema.gdb", "Site", 3, 130, 0, 0},
      {"gdal_testopenfilegdb_all_types/testopenfilegdb.gdb", "none", 0, 6, 0, 6},
      {"gdal_testopenfilegdb_all_types/testopenfilegdb.gdb", "multipoint", 0, 5, 0, 0},
      {"gdal_testopenfilegdb_all_types/testopenfilegdb.gdb", "multilinestring_multipart", 2, 5, 0,
       0},
      {"gdal_testopenfilegdb_all_types/testopenfilegdb.gdb", "multipolygon", 3, 5, 0, 0},
      {"gdal_testopenfilegdb_all_types/testopenfilegdb.gdb", "empty_polygon", 3, 5, 0, 5},
      {"gdal_testopenfilegdb_all_types/testopenfilegdb.gdb", "null_polygon", 3, 5, 0, 5},
      {"gdal_testopenfilegdb_all_types/testopenfilegdb.gdb", "hole", 1, 12, 0, 12},
      {"gdal_testopenfilegdb_all_types/testopenfilegdb.gdb", "big_layer", 0, 341, 0, 341},
      {"gdal_testopenfilegdb_all_types/testopenfilegdb.gdb", "multipatch", 0, 5, 0, 0},
      {"gdal_testopenfilegdb_all_types/testopenfilegdb93.gdb", "point", 1, 5, 0, 0},
      {"gdal_testopenfilegdb_all_types/testopenfilegdb93.gdb", "multipolygon", 3, 5, 0, 0},
      {"gdal_testdatetimeutc_globalid/testdatetimeutc.gdb", "surveyPoint", 1, 4, 0, 0},
      {"trac_test_fgdb/test_fgdb.gdb", "test_lines", 2, 2, 0, 0},
      {"trac_test_fgdb/test_fgdb.gdb", "base_table1", 0, 14, 0, 14},
      {"esri_shapefiles/CoHI_GCS12.shp", "CoHI_GCS12", 3, 4, 0, 0},
      {"esri_shapefiles/Stacks.shp", "Stacks", 3, 1, 0, 0},
      {"pgeo_gdal_autotest/sample.mdb", "points", 1, 17, 0, 0},
      {"pgeo_gdal_autotest/sample.mdb", "lines", 2, 6, 0, 0},
      {"pgeo_gdal_autotest/sample.mdb", "polys", 3, 10, 0, 0},
      {"pgeo_gdal_autotest/sample.mdb", "non_spatial", 0, 2, 0, 2},
      {"pgeo_gdal_autotest/mixed_types.mdb", "lines", 2, 2, 0, 0},
      {"pgeo_gdal_autotest/geometry_types.mdb", "point_z", 1, 2, 0, 0},
  };
  // Every case loads into the same geoSet, adding one layer each.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.table);
    const TLayer& layer = load(realGdb + c.path, c.table);
    EXPECT_EQ(layer.graphicType, c.graphicType);
    EXPECT_EQ(layer.elementCount, c.rows);
    EXPECT_EQ(count(layer, hasArc), c.withArcs);
    EXPECT_EQ(count(layer, isEmpty), c.withoutShape);
  }
  // All 36 loads together must report nothing.
  EXPECT_THAT(warnings, IsEmpty());
}

/// One part per path or ring (holes included), one per point of a multipoint, in
/// GDAL's order.
int gdalPartCount(const OGRGeometry* geometry) {
  // Null and empty geometries have no part, matching an element without points.
  if (geometry == nullptr || geometry->IsEmpty()) return 0;
  switch (wkbFlatten(geometry->getGeometryType())) {
    case wkbPolygon:
    case wkbCurvePolygon:
      // Counts the outer ring plus the holes; for example, a polygon with two holes gives 3.
      return 1 + geometry->toCurvePolygon()->getNumInteriorRings();
    case wkbMultiPoint:
    case wkbMultiLineString:
    case wkbMultiCurve:
    case wkbMultiPolygon:
    case wkbMultiSurface:
    case wkbGeometryCollection: {
      // Sums over the members, so a multipolygon of two single-ring polygons gives 2. A multipoint
      // of 5 points gives 5, because each point falls to the default.
      int parts = 0;
      for (const OGRGeometry* member : *geometry->toGeometryCollection())
        parts += gdalPartCount(member);
      return parts;
    }
    default:
      // Any other single geometry, such as a line string, a point or a curve, is one part.
      return 1;
  }
}

TEST_F(RealGeodatabaseTest, PartsFollowGdalsPathsAndRings) {
  struct Case {
    std::string path, table;
  };
  const Case cases[] = {
      {"esri_fgdbapi_geometries/Geometries.gdb", "Admin2000"},
      {"fmg_usace_oracleschema/FMG_OracleSchema.gdb", "Stands"},
      {"fgdbjs_bostonferry_multipoint/bostonferry.gdb", "BostonWardsAndPrecincts"},
      {"fgdbjs_bostonferry_multipoint/bostonferry.gdb", "mpart"},
      {"fgdbjs_bostonferry_multipoint/multipointtest.gdb", "mpointz"},
      {"gdal_testopenfilegdb_all_types/testopenfilegdb.gdb", "multilinestring_multipart"},
      {"gdal_testopenfilegdb_all_types/testopenfilegdb.gdb", "multipolygon"},
      {"esri_shapefiles/CoHI_GCS12.shp", "CoHI_GCS12"},
      {"esri_shapefiles/Stacks.shp", "Stacks"},
      {"pgeo_gdal_autotest/sample.mdb", "polys"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const TLayer& layer = load(realGdb + c.path, c.table);
    std::unique_ptr<GDALDataset> dataset(
        GDALDataset::Open((realGdb + c.path).c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    ASSERT_NE(dataset, nullptr);
    OGRLayer* ogrLayer = dataset->GetLayerByName(c.table.c_str());
    ASSERT_NE(ogrLayer, nullptr);
    int features = 0, multipart = 0;
    for (auto& feature : *ogrLayer) {
      ++features;
      const auto points =
          pointsOf(layer, elementWithObjectId(layer, static_cast<int>(feature->GetFID())));
      // The last point's seqIndex plus one counts the parts, which relies on part numbers starting
      // at 0 and rising in point order; for example, seqIndex 0, 0, 1, 1 gives 2.
      const int parts = points.empty() ? 0 : points.back().seqIndex + 1;
      EXPECT_EQ(parts, gdalPartCount(feature->GetGeometryRef())) << "feature " << feature->GetFID();
      multipart += parts > 1 ? 1 : 0;
    }
    EXPECT_EQ(features, layer.elementCount);
    // Each chosen table has at least one multipart feature, so the part numbering is actually
    // exercised.
    EXPECT_GT(multipart, 0);
  }
}

// ---- Columns ----

TEST_F(RealGeodatabaseTest, ColumnsFollowTheFieldsGdalLists) {
  struct Case {
    std::string path, table;
    std::vector<std::string> columns;
  };
  const Case cases[] = {
      {"esri_fgdbapi_geometries/Geometries.gdb",
       "Street",
       {"OBJECTID integer", "ROUTEID char(50)", "SEGMENTID char(50)", "FACILITYID char(50)",
        "ENABLED integer", "NAME char(255)", "FEDROUTE char(10)", "STROUTE char(10)",
        "CTYROUTE char(10)", "RECLENGTH double", "OWNEDBY integer", "MAINTBY integer",
        "LASTUPDATE date", "LASTEDITOR char(50)", "GlobalID char(40)"}},
      {"fgdbjs_bostonferry_multipoint/multipointtest.gdb",
       "mpointz",
       {"OBJECTID integer", "stringlong char(2000)", "flt double", "dbl double", "sht integer",
        "lng integer", "dt date", "gid char(40)", "blb ", "stringshort char(255)"}},
      {"gdal_testdatetimeutc_globalid/testdatetimeutc.gdb",
       "surveyPoint",
       {"objectid integer", "globalid char(40)", "what_did_you_kill char(1000)",
        "CreationDate date", "Creator char(128)", "EditDate date", "Editor char(128)"}},
      {"trac_test_fgdb/test_fgdb.gdb",
       "test_lines",
       {"OBJECTID_1 integer", "UNIQID double", "OBJECTID double", "CROSS_SEC_ double",
        "FC_SEGMENT double", "LEVEE_STAT char(40)", "RIVER_MILE integer", "SURVEY_DAT date",
        "HORIZ_ACCU double", "VERT_ACCUR double", "COMMENTS char(255)", "SUBMISSION double",
        "COORDCAP_I double"}},
      {"esri_shapefiles/CoHI_GCS12.shp",
       "CoHI_GCS12",
       {"FID integer", "atlas_stco char(5)", "atlas_name char(21)", "atlas_caps char(21)",
        "atlas_area double", "atlas_acre double", "entity char(26)", "cntya char(3)",
        "cntyn integer"}},
      // The personal geodatabase catalogue tells GUID and raster fields apart.
      {"pgeo_gdal_autotest/sample.mdb",
       "non_spatial",
       {"OBJECTID integer", "text_field char(0)", "int_field integer", "long_int_field integer",
        "float_field double", "double_field double", "date_field date", "blob_field ",
        "guid_field char(40)", "raster_field "}},
  };
  // Columns are compared as whole ordered lists, so an extra, missing or reordered column fails
  // the case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    EXPECT_EQ(columns(load(realGdb + c.path, c.table)), c.columns);
  }
}

// ---- Values ----

TEST_F(RealGeodatabaseTest, AttributeRowsHoldTheValuesGdalReads) {
  struct Case {
    std::string path, table;
    int objectId;
    std::string row;
  };
  const Case cases[] = {
      {"esri_fgdbapi_geometries/Geometries.gdb", "Street", 1,
       "1#6407#SID767#6407-SID767#1#S INDIAN RIVER DR####214#1#1#03.07.2006#CityWorks\\JaneS#"
       "{802833C9-7E62-4BF6-85D3-2CF6F1349422}#"},
      {"esri_fgdbapi_geometries/Geometries.gdb", "Cities", 3, "3#Banning#city#23562#2400#"},
      {"gdal_testopenfilegdb_all_types/testopenfilegdb.gdb", "point", 1,
       "1#1#foo_\xC3\xA9#-13#123#1.5#4.56#26.12.2013 "
       "12:34:56#{12345678-9ABC-DEF0-1234-567890ABCDEF}#"
       "<foo></foo>####"},
      {"gdal_testdatetimeutc_globalid/testdatetimeutc.gdb", "surveyPoint", 359,
       "359#{25A021A0-5E0D-4B9C-A882-BF5161F20447}#male#22.06.2020 07:49:36#tahrNZ#22.06.2020 "
       "07:49:36#tahrNZ#"},
      {"fgdbjs_bostonferry_multipoint/multipointtest.gdb", "mpointz", 1,
       "1#dsa#253#5#2#32453#11.10.2013 16:12:43###asdf#"},
      {"esri_shapefiles/CoHI_GCS12.shp", "CoHI_GCS12", 0,
       "0#15001#Hawaii#HAWAII#4028.437#2578199.68#County#001#1#"},
      {"pgeo_gdal_autotest/sample.mdb", "non_spatial", 1,
       "1#Record 1#13#10001#13.5#14.5#30.01.2020####"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const TLayer& layer = load(realGdb + c.path, c.table);
    const int element = elementWithObjectId(layer, c.objectId);
    ASSERT_GE(element, 0);
    // sColumnValues ends every value, empty ones included, with '#'. So
    // "3#Banning#city#23562#2400#" holds five values.
    EXPECT_EQ(layer.aElements[element].sColumnValues, c.row);
  }
}

TEST_F(RealGeodatabaseTest, PointsHoldTheCoordinatesGdalReads) {
  struct Case {
    std::string path, table;
    int objectId;
    std::vector<std::vector<double>> xyz;  // z missing: no height
  };
  const Case cases[] = {
      {"esri_fgdbapi_geometries/Geometries.gdb",
       "Cities",
       3,
       {{-116.897556931861, 33.9317289580584}}},
      {"fgdbjs_bostonferry_multipoint/multipointtest.gdb",
       "mpointz",
       1,
       {{-71.5526639699999, 42.599894496, 0}, {-71.3636011959999, 43.3088799020001, 0}}},
      {"gdal_testopenfilegdb_all_types/testopenfilegdb.gdb", "point25D", 1, {{1, 2, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const TLayer& layer = load(realGdb + c.path, c.table);
    const auto points = pointsOf(layer, elementWithObjectId(layer, c.objectId));
    ASSERT_EQ(points.size(), c.xyz.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
      EXPECT_NEAR(points[i].x, c.xyz[i][0], 1e-9);
      EXPECT_NEAR(points[i].y, c.xyz[i][1], 1e-9);
      if (c.xyz[i].size() > 2) {
        EXPECT_NEAR(points[i].z, c.xyz[i][2], 1e-9);
      } else {
        EXPECT_TRUE(std::isnan(points[i].z)) << "a shape without heights has none";
      }
      // Each point of these shapes is its own part, so seqIndex counts 0, 1 and so on along the
      // points; the two-point multipoint gives 0 and 1.
      EXPECT_EQ(points[i].seqIndex, static_cast<int>(i));
    }
  }
}

TEST_F(RealGeodatabaseTest, CodedValuesComeFromTheDomains) {
  struct Case {
    std::string path, table, column;
    std::vector<std::string> values;
  };
  const Case cases[] = {
      {"esri_fgdbapi_geometries/Geometries.gdb", "Street", "ENABLED", {"0: False", "1: True"}},
      {"esri_fgdbapi_geometries/Geometries.gdb",
       "Street",
       "OWNEDBY",
       {"1: Our Agency", "-1: Private", "-2: Other"}},
      {"esri_fgdbapi_geometries/Geometries.gdb", "Street", "NAME", {}},
      {"fmg_usace_oracleschema/FMG_OracleSchema.gdb",
       "PRISM_PLOTS",
       "MAST_TYPE",
       {"Hard: Hard", "Soft: Soft", "Lightseed: Lightseed", "Other: Other", "None: None"}},
      {"trac_test_fgdb/test_fgdb.gdb",
       "test_lines",
       "COORDCAP_I",
       {"1: Digitized off of quad sheets", "2: Doesn't exist", "3: Surveyed using RTK GPS",
        "4: Surveyed using Total Station", "5: Surveyed using Level and stationing",
        "6: Surveyed using \"mapping grade\" GPS", "7: Other",
        "8: Using photogrammetric techniques", "9: Surveyed using RTK and Total Station",
        "10: LIDAR", "11: Heads-up digitizing"}},
      {"pgeo_gdal_autotest/domains.mdb",
       "domains",
       "domain_1",
       {"code_a: Description A", "code_b: Description B", "code_c: Description C"}},
      {"pgeo_gdal_autotest/domains.mdb", "domains", "domain_3", {}},
  };
  // An empty expected list means the column loads without coded values.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table + "." + c.column);
    EXPECT_EQ(domain(load(realGdb + c.path, c.table), c.column), c.values);
  }
}

// ---- Circular arcs ----

/// Every arc point lies on GDAL's own curve, halfway between its neighbours, and
/// there is one arc point for every circular arc GDAL reads.
TEST_F(RealGeodatabaseTest, ArcPointsLieHalfwayOnGdalsArcs) {
  struct Case {
    std::string path, table;
  };
  const Case cases[] = {
      {"gdal_curves/curves.gdb", "line"},
      {"gdal_curves/curves.gdb", "polygon"},
      {"esri_fgdbapi_geometries/Geometries.gdb", "Street"},
      {"gdal_curve_edge_cases/filegdb_polygonzm_m_not_closing_with_curves.gdb", "polygonArcsZM1"},
      {"gdal_curve_edge_cases/filegdb_polygonzm_nan_m_with_curves.gdb", "sample2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const TLayer& layer = load(realGdb + c.path, c.table);
    std::unique_ptr<GDALDataset> dataset(
        GDALDataset::Open((realGdb + c.path).c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    ASSERT_NE(dataset, nullptr);
    OGRLayer* ogrLayer = dataset->GetLayerByName(c.table.c_str());
    ASSERT_NE(ogrLayer, nullptr);
    // Arc points are counted over the whole table, so each case proves that it held arcs at all.
    int checkedArcs = 0;
    for (auto& feature : *ogrLayer) {
      const OGRGeometry* geometry = feature->GetGeometryRef();
      // Features without curves are skipped, so their points are not checked for arc flags here.
      if (geometry == nullptr || !geometry->hasCurveGeometry()) continue;
      int gdalArcs = 0;
      std::unique_ptr<OGRGeometry> linear(geometry->getLinearGeometry());
      OGREnvelope extent;
      geometry->getEnvelope(&extent);
      // The envelope diagonal scales both tolerances, so large and small features are judged
      // alike.
      const double size = std::hypot(extent.MaxX - extent.MinX, extent.MaxY - extent.MinY);
      // Count GDAL's arcs from its WKT: each circular string of n points holds (n-1)/2.
      char* wkt = nullptr;
      geometry->exportToWkt(&wkt, wkbVariantIso);
      const std::string text = wkt;
      CPLFree(wkt);
      // Each match's '(' and the first ')' after it bound one circular string's point list.
      for (std::size_t at = text.find("CIRCULARSTRING"); at != std::string::npos;
           at = text.find("CIRCULARSTRING", at + 1)) {
        const auto open = text.find('(', at), close = text.find(')', at);
        // n points carry n - 1 commas, and integer division by 2 gives the arcs; for example, 5
        // points give 4 commas and 2 arcs.
        gdalArcs += static_cast<int>(std::count(text.begin() + static_cast<long>(open),
                                                text.begin() + static_cast<long>(close), ',')) /
                    2;
      }
      const auto points =
          pointsOf(layer, elementWithObjectId(layer, static_cast<int>(feature->GetFID())));
      int arcPoints = 0;
      // The first and last points are skipped because an arc point needs a neighbour on both
      // sides.
      for (std::size_t i = 1; i + 1 < points.size(); ++i) {
        if (!points[i].isArcPnt) continue;
        ++arcPoints;
        const TPnt& a = points[i - 1];
        const TPnt& m = points[i];
        const TPnt& b = points[i + 1];
        OGRPoint mid(m.x, m.y);
        // GDAL's linearised curve only approximates the arc, so the allowed distance is a
        // thousandth of the feature size.
        EXPECT_LT(linear->Distance(&mid), 1e-3 * size)
            << "arc point off GDAL's curve, feature " << feature->GetFID();
        // An equal distance to both neighbours puts the arc point halfway along the arc.
        EXPECT_NEAR(std::hypot(m.x - a.x, m.y - a.y), std::hypot(m.x - b.x, m.y - b.y), 1e-7 * size)
            << "arc point not halfway, feature " << feature->GetFID();
      }
      EXPECT_EQ(arcPoints, gdalArcs) << "feature " << feature->GetFID();
      checkedArcs += arcPoints;
    }
    EXPECT_GT(checkedArcs, 0);
  }
}

TEST_F(RealGeodatabaseTest, ArcWhoseInteriorPointIsOnItsChordIsALine) {
  const TLayer& layer =
      load(realGdb + "gdal_curve_edge_cases/arc_segment_interior_point_but_line.gdb", "testCurve");
  ASSERT_EQ(layer.elementCount, 1);
  const auto points = pointsOf(layer, 0);
  // Three points on one line come out as at least two plain points without any arc flag.
  EXPECT_GE(points.size(), 2u);
  EXPECT_FALSE(hasArc(points));
}

// ---- Where clauses ----

TEST_F(RealGeodatabaseTest, WhereClauseGoesToGdalUnchanged) {
  struct Case {
    std::string where;
    int rows;
  };
  const Case cases[] = {
      {"", 1567},
      {"ENABLED = 1", 1567},
      {"OWNEDBY = -1", 0},
      {"ROUTEID = '6407'", 6},
      {"NAME LIKE 'S %'", 261},
      {"SEGMENTID > 'SID800' AND OWNEDBY = 1", 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    const TLayer& layer =
        load(realGdb + "esri_fgdbapi_geometries/Geometries.gdb", "Street", c.where);
    EXPECT_EQ(layer.elementCount, c.rows);
    // The layer keeps the clause text exactly as it was passed.
    EXPECT_EQ(layer.whereClause, c.where);
  }
  // Checked before the bad clause, so the single warning below comes from that clause alone.
  EXPECT_THAT(warnings, IsEmpty());
  const TLayer& bad =
      load(realGdb + "esri_fgdbapi_geometries/Geometries.gdb", "Street", "NO_SUCH_FIELD = 1");
  EXPECT_EQ(bad.elementCount, 0);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], HasSubstr("could not be queried with \"NO_SUCH_FIELD = 1\""));
  // A clause that cannot run is reported as an Error, and the layer is still added, but empty.
  EXPECT_EQ(severities[0], DatasourceEsriSeverity::Error);
}

// ---- Geodatabase test and paths ----

TEST_F(RealGeodatabaseTest, RecognisesGeodatabases) {
  // The paths named missing are never created here, and write puts text into garbage.mdb, so that
  // file has the right extension but is no database.
  TempFolder tmp;
  struct Case {
    std::string path;
    bool expected;
  };
  const Case cases[] = {
      {realGdb + "pgeo_gdal_autotest/sample.mdb", true},
      {realGdb + "pgeo_gdal_autotest/relationships.mdb", true},
      {tmp.write("garbage.mdb", "this is no Access database"), false},
      {tmp.file("missing.mdb"), false},
      {realGdb + "esri_fgdbapi_geometries/Geometries.gdb", true},
      {tmp.file("missing.gdb"), false},
      {realGdb + "esri_shapefiles/Stacks.shp", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(datasourceEsri_isEsriDatabase(c.path), c.expected) << c.path;
  }
}

TEST_F(RealGeodatabaseTest, TableFilePathOpensItsGeodatabase) {
  const std::string gdb = realGdb + "esri_fgdbapi_geometries/Geometries.gdb";
  // Given a .gdbtable file inside the geodatabase, load opens the containing geodatabase and still
  // finds the table by name.
  const TLayer& layer = load(gdb + "/a00000009.gdbtable", "Cities");
  EXPECT_EQ(layer.elementCount, 40);
  // dataFilename keeps the path as given, not the geodatabase folder.
  EXPECT_EQ(layer.dataFilename, gdb + "/a00000009.gdbtable");
  EXPECT_NE(datasourceEsri_openWorkspace(gdb + "/a00000009.gdbtable"), nullptr);
}

TEST_F(RealGeodatabaseTest, PrjBesideTheShapefileMakesItReadOnly) {
  const TLayer& layer = load(realGdb + "esri_shapefiles/CoHI_GCS12.shp", "CoHI_GCS12");
  // A spatial reference file next to the data marks the layer read-only.
  EXPECT_TRUE(layer.isReadOnlyData);
  const auto points = pointsOf(layer, 0);
  ASSERT_FALSE(points.empty());
  EXPECT_NEAR(points[0].x, -156.05722, 1e-9) << "projected onto its own spatial reference";
  EXPECT_NEAR(points[0].y, 19.742536, 1e-9);
}

// ---- What cannot be read ----

TEST_F(RealGeodatabaseTest, UnreadableTablesGiveEmptyLayersAndClearMessages) {
  const std::string base = realGdb + "gdal362_unreadable/";
  struct Case {
    std::string path, table, messagePart;
    DatasourceEsriSeverity severity;
  };
  const auto error = DatasourceEsriSeverity::Error;
  const Case cases[] = {
      {base + "fmg_qad_data.gdb", "Plot",
       "the geodatabase catalogue lists the table, but GDAL cannot read it", error},
      {base + "with_cdf.gdb", "Lake_labels", "Lake_labels layer has", error},
      {base + "arcgis_pro_32_types.gdb", "big_int", "filegdbtable.cpp", error},
      {base + "fmg_qad_data.gdb", "NoSuchTable", "no table of that name",
       DatasourceEsriSeverity::Warning},
  };
  // Warnings are cleared for each case, so each load must report exactly one warning, naming the
  // table and the expected cause.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    warnings.clear();
    severities.clear();
    const TLayer& layer = load(c.path, c.table);
    EXPECT_EQ(layer.elementCount, 0);
    EXPECT_THAT(layer.aColumns, IsEmpty());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_THAT(warnings[0], HasSubstr("Table \"" + c.table + "\""));
    EXPECT_THAT(warnings[0], HasSubstr(c.messagePart));
    EXPECT_EQ(severities[0], c.severity);
  }
  warnings.clear();
  severities.clear();
  // Loaded after the failures, from the same geodatabase, to show that one unreadable table does
  // not block the others.
  EXPECT_EQ(load(base + "fmg_qad_data.gdb", "Age").elementCount, 19)
      << "readable tables of it still load";
  EXPECT_THAT(warnings, IsEmpty());
}

TEST_F(RealGeodatabaseTest, TruncatedTableFileGivesAnEmptyLayer) {
  // The sizes cut the table file at several depths, down to an empty file.
  for (const std::uintmax_t size : {900u, 600u, 100u, 0u}) {
    SCOPED_TRACE(size);
    TempFolder tmp;
    const std::string gdb = tmp.file("copy.gdb");
    // Works on a copy so the sample stays intact.
    std::filesystem::copy(realGdb + "gdal_testdatetimeutc_globalid/testdatetimeutc.gdb", gdb,
                          std::filesystem::copy_options::recursive);
    const std::string data = gdb + "/a00000009.gdbtable";
    // resize_file needs write permission, which the copy may lack if the sample's files are
    // read-only.
    std::filesystem::permissions(data, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    std::filesystem::resize_file(data, size);
    // Reader state is reset for each size. The hook and load options are then set again as in
    // SetUp, before the warnings are cleared.
    datasourceEsri_reset();
    datasourceEsri_setLoadOptions(true, true);
    datasourceEsri_setWarningHook(
        [this](DatasourceEsriSeverity severity, const std::string& message) {
          warnings.push_back(message);
          severities.push_back(severity);
        });
    warnings.clear();
    severities.clear();
    const TLayer& layer = load(gdb, "surveyPoint");
    EXPECT_EQ(layer.elementCount, 0);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_THAT(warnings[0], HasSubstr("Table \"surveyPoint\""));
    EXPECT_EQ(severities[0], DatasourceEsriSeverity::Error);
  }
}

// ---- A file geodatabase written by GDAL ----

class WrittenGeodatabaseTest : public RealGeodatabaseTest {
 protected:
  void SetUp() override {
    RealGeodatabaseTest::SetUp();
    auto store = std::make_shared<MemorySettingsStore>();
    // Stored under the current-user hive, in a store that replaces the one set by the base SetUp.
    store->writeValue(SettingsHive::CurrentUser, "Software\\Vallor", "DefaultLanguage", "de");
    settings_setStore(store);
    gdb = tmp.file("netz.gdb");
    // Each test gets a fresh geodatabase in its own temporary folder.
    networkGdb_write(gdb);
  }
  TempFolder tmp;
  std::string gdb;
};

TEST_F(WrittenGeodatabaseTest, LoadsExactly) {
  const TLayer& layer = load(gdb, "ele_kabel");
  EXPECT_THAT(columns(layer),
              ElementsAre("OBJECTID integer", "typ integer", "name char(0)", "spannung char(0)"));
  EXPECT_EQ(domain(layer, "typ"), (std::vector<std::string>{"1: Erdkabel", "2: Freileitung"}));
  EXPECT_EQ(domain(layer, "spannung"),
            (std::vector<std::string>{"NS: Niederspannung", "MS: Mittelspannung"}));
  // There are four rows, and the last has no shape, as the empty point list at index 3 expects.
  ASSERT_EQ(layer.elementCount, 4);
  EXPECT_EQ(layer.aElements[0].sColumnValues, "1#1#K1#NS#");
  EXPECT_EQ(layer.aElements[1].sColumnValues, "2#2#K2&0353#MS#");
  EXPECT_EQ(layer.aElements[2].sColumnValues, "3#1#K&0384#NS#");

  struct Expected {
    double x, y;
    bool isArc;
    int seq;
  };
  // Element 0 is a line with one arc point at (2, 1) between (1, 0) and (3, 0). Element 1 is a
  // closed shape with two arc points. Element 2 has two straight parts numbered 0 and 1.
  const std::vector<std::vector<Expected>> shapes = {
      {{0, 0, false, 0}, {1, 0, false, 0}, {2, 1, true, 0}, {3, 0, false, 0}},
      {{0, 0, false, 0}, {1, -1, true, 0}, {2, 0, false, 0}, {1, 1, true, 0}, {0, 0, false, 0}},
      {{0, 0, false, 0}, {1, 1, false, 0}, {5, 5, false, 1}, {6, 6, false, 1}},
      {},
  };
  for (int element = 0; element < 4; ++element) {
    SCOPED_TRACE(element);
    const auto points = pointsOf(layer, element);
    ASSERT_EQ(points.size(), shapes[element].size());
    for (std::size_t i = 0; i < points.size(); ++i) {
      EXPECT_NEAR(points[i].x, shapes[element][i].x, 1e-9);
      EXPECT_NEAR(points[i].y, shapes[element][i].y, 1e-9);
      EXPECT_EQ(points[i].isArcPnt, shapes[element][i].isArc);
      EXPECT_EQ(points[i].seqIndex, shapes[element][i].seq);
    }
  }
  EXPECT_THAT(warnings, IsEmpty());
}

TEST_F(WrittenGeodatabaseTest, WhereClauseSelectsRows) {
  struct Case {
    std::string where;
    std::vector<int> objectIds;
  };
  const Case cases[] = {
      {"typ = 1", {1, 3, 4}},
      {"spannung = 'MS' AND typ = 1", {4}},
      {"name LIKE 'K%'", {2, 3}},  // " K1 " is stored with its blanks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    const TLayer& layer = load(gdb, "ele_kabel", c.where);
    std::vector<int> ids;
    // Object ids are collected in element order, so the order of the selection is checked too.
    for (int i = 0; i < layer.elementCount; ++i) ids.push_back(layer.aElements[i].objectId);
    EXPECT_EQ(ids, c.objectIds);
  }
}

TEST_F(WrittenGeodatabaseTest, PrjBesideTheGeodatabaseProjectsShapes) {
  OGRSpatialReference webMercator;
  webMercator.importFromEPSG(3857);
  char* wkt = nullptr;
  // Written in Esri's WKT1 dialect, the form that a .prj file holds.
  const char* options[] = {"FORMAT=WKT1_ESRI", nullptr};
  ASSERT_EQ(webMercator.exportToWkt(&wkt, options), OGRERR_NONE);
  // netz.prj beside netz.gdb is taken as the spatial reference to project onto.
  tmp.write("netz.prj", wkt);
  CPLFree(wkt);
  const TLayer& layer = load(gdb, "ele_station");
  EXPECT_TRUE(layer.isReadOnlyData);
  const auto points = pointsOf(layer, 0);
  ASSERT_EQ(points.size(), 1u);
  // The tolerance of 1e-3 is in the projected units and allows for rounding in the projection.
  EXPECT_NEAR(points[0].x, 1113194.9079327357, 1e-3);
  EXPECT_NEAR(points[0].y, 6446275.841017158, 1e-3);
}

TEST_F(WrittenGeodatabaseTest, ReadsThroughTheInterfaceWhileAnotherCursorIsOpen) {
  IGeodatabasePlatform& platform = geodatabasePlatform();
  const auto workspace = platform.openWorkspace(GdbWorkspaceKind::FileGdb, gdb);
  ASSERT_NE(workspace, nullptr);
  const auto table = workspace->openTable("ele_kabel");
  ASSERT_NE(table, nullptr);
  // The outer cursor stays open while a row count and a second cursor run on the same table for
  // each outer row.
  auto outer = table->search("typ = 1");
  ASSERT_NE(outer, nullptr);
  std::vector<std::int64_t> outerIds;
  std::vector<std::int64_t> innerIds;
  for (auto row = outer->nextRow(); row; row = outer->nextRow()) {
    outerIds.push_back(row->objectId());
    // A second cursor and a row count on the same table in between.
    EXPECT_EQ(table->rowCount("typ = 2"), 1);
    auto inner = table->search("");
    for (auto other = inner->nextRow(); other; other = inner->nextRow())
      innerIds.push_back(other->objectId());
  }
  EXPECT_THAT(outerIds, ElementsAre(1, 3, 4));
  // The inner search over all 4 rows runs once for each of the 3 outer rows, giving 12 ids.
  EXPECT_EQ(innerIds.size(), 12u);
  EXPECT_EQ(workspace->openTable("nothing"), nullptr);
  EXPECT_THAT(platform.takeLastError(), HasSubstr("no table of that name"));
  // takeLastError clears the error, so a second call gives empty text.
  EXPECT_EQ(platform.takeLastError(), "");
}

// ---- Reading ahead ----

TEST_F(WrittenGeodatabaseTest, ReadAheadGivesTheLayersOfLoadingEachTable) {
  struct Case {
    const char* name;
    std::vector<TDatasourceLoad> loads;
  };
  const Case cases[] = {
      {"clauses chosen from one reading (arcs, circles, parts, a row without shape)",
       {{"ele_kabel", "typ = 1"},
        {"ele_station", ""},
        {"ele_kabel", "(typ in (2, 3) or typ is null)"},
        {"ele_kabel", "typ = 1"},
        {"ele_kabel", ""},
        {"ele_kabel", "typ is not null and typ = -1"}}},
      {"a clause the reader leaves to GDAL: every load with its clause",
       {{"ele_kabel", "spannung = 'MS' AND typ = 1"},
        {"ele_kabel", "typ = 1"},
        {"ele_kabel", "spannung = 'MS' AND typ = 1"}}},
      {"clauses GDAL cannot run, tables that do not exist",
       {{"ele_kabel", "nosuchcolumn = 1"},
        {"ele_kabel", "typ = "},
        {"nothing", ""},
        {"ele_station", "name = 1"}}},
  };
  // Each case's loads, repeats and failing ones included, go to
  // loadedlayers::expectReadAheadLoadsAsEachLoad against the same written geodatabase.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loadedlayers::expectReadAheadLoadsAsEachLoad(gdb, c.loads);
  }
}

TEST_F(WrittenGeodatabaseTest, ReadAheadTakesTablesAsItGroupsThemAndNeverWaitsForNothing) {
  const auto workspace = geodatabasePlatform().openWorkspace(GdbWorkspaceKind::FileGdb, gdb);
  ASSERT_NE(workspace, nullptr);
  {
    // Loads of one table are grouped ignoring the case of A-Z, and taken the same way.
    TTableReadAhead ahead(gdb, {{"ELE_KABEL", "typ = 1"}, {"ele_kabel", ""}, {"ele_station", ""}},
                          {workspace->openIndependent()}, true);
    const auto cables = ahead.take("ele_kabel", "typ = 1");
    ASSERT_TRUE(cables.has_value());
    // typ = 1 selects 3 of the 4 cables, as WhereClauseSelectsRows shows.
    EXPECT_EQ(cables->elementCount, 3);
    const auto allCables = ahead.take("Ele_Kabel", "");
    ASSERT_TRUE(allCables.has_value());
    EXPECT_EQ(allCables->elementCount, 4);
    EXPECT_TRUE(ahead.take("ELE_STATION", "").has_value());
    // Each load can be taken once; a second take of the same table and clause gives nothing.
    EXPECT_FALSE(ahead.take("ele_kabel", "typ = 1").has_value()) << "taken already";
    EXPECT_TRUE(ahead.isUsedUp());
  }
  // Without a workspace nothing reads: a take gives nothing at once instead of waiting.
  TTableReadAhead none(gdb, {{"ele_kabel", ""}}, {}, true);
  EXPECT_FALSE(none.take("ele_kabel", "").has_value());
  EXPECT_TRUE(none.isUsedUp());
  // A list holding only a null handle behaves like an empty list.
  TTableReadAhead noHandle(gdb, {{"ele_kabel", ""}}, {nullptr}, true);
  EXPECT_FALSE(noHandle.take("ele_kabel", "").has_value());
}

TEST_F(RealGeodatabaseTest, ReadAheadOfUnreadableTablesWarnsAsLoadingEachTable) {
  const std::string base = realGdb + "gdal362_unreadable/";
  loadedlayers::expectReadAheadLoadsAsEachLoad(
      base + "fmg_qad_data.gdb", {{"Plot", ""}, {"NoSuchTable", ""}, {"Age", ""}, {"Plot", ""}});
  loadedlayers::expectReadAheadLoadsAsEachLoad(base + "arcgis_pro_32_types.gdb", {{"big_int", ""}});
  // Uses two truncation depths of the copied table file, as in
  // TruncatedTableFileGivesAnEmptyLayer.
  for (const std::uintmax_t size : {900u, 100u}) {
    SCOPED_TRACE(size);
    TempFolder tmp;
    const std::string gdb = tmp.file("copy.gdb");
    std::filesystem::copy(realGdb + "gdal_testdatetimeutc_globalid/testdatetimeutc.gdb", gdb,
                          std::filesystem::copy_options::recursive);
    const std::string data = gdb + "/a00000009.gdbtable";
    std::filesystem::permissions(data, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    std::filesystem::resize_file(data, size);
    loadedlayers::expectReadAheadLoadsAsEachLoad(
        gdb, {{"surveyPoint", ""}, {"surveyPoint", "OBJECTID = 1"}});
  }
}

TEST(GdalPlatformTest, ReportsItselfAsInstalledRuntime) {
  // The GDAL platform reports one installed runtime under product code 1.
  const auto platform = gdalGeodatabasePlatform_create();
  const auto versions = platform->installedVersions();
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0].productCode, 1);
  // The version text must read as a positive number.
  EXPECT_GT(strings_textToFloat(versions[0].version, 0), 0) << versions[0].version;
  EXPECT_EQ(platform->productName(1), "GDAL");
  // Product code 1 loads and code 2 does not.
  EXPECT_TRUE(platform->loadVersion(1, "10.5"));
  EXPECT_FALSE(platform->loadVersion(2, "10.5"));
  EXPECT_TRUE(platform->initializeRuntime());
  // Missing files give null and nullopt instead of failing.
  EXPECT_EQ(platform->spatialReferenceFromPrjFile("/nonexistent/x.prj"), nullptr);
  EXPECT_EQ(platform->listPersonalGdbTables("/nonexistent/x.mdb"), std::nullopt);
}

}  // namespace
