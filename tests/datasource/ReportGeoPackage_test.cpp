// The report's GeoPackage, read back through GDAL: its layers, spatial reference, rows and
// fields; and writes that fail leave neither a half file nor a changed target.

#include "datasource/ReportGeoPackage.h"
#include "report/ReportAreas.h"

#include "DatasourceTestSupport.h"

#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <set>

namespace {

namespace fs = std::filesystem;

struct DatasetCloser {
  void operator()(GDALDataset* dataset) const { GDALClose(GDALDataset::ToHandle(dataset)); }
};
using DatasetPtr = std::unique_ptr<GDALDataset, DatasetCloser>;

DatasetPtr openVector(const std::string& path) {
  GDALAllRegister();
  return DatasetPtr(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
}

std::string lv95Wkt() {
  OGRSpatialReference reference;
  reference.importFromEPSG(2056);
  char* text = nullptr;
  reference.exportToWkt(&text);
  std::string wkt = text;
  CPLFree(text);
  return wkt;
}

/// Two house connections of one transformer station (one without point), a third
/// without station, a substation, two cables and two findings.
TNetReport sampleReport() {
  TNetReport report;
  report.spatialReferenceWkt = lv95Wkt();
  report.tableNames = {"ele_kabel"};
  report.stations = {
      {7, TStationKind::TransformerStation, "TS Bahnhof", true, {2600010, 1200010}, 2},
      {9, TStationKind::Substation, "UW Nord", true, {2600500, 1200500}, 2}};
  TReportHouse a;
  a.objectId = 1;
  a.hasPosition = true;
  a.position = {2600000, 1200000};
  a.street = "Dorfstrasse";
  a.station = "TS Bahnhof";
  a.transformerIds = {12, 15};
  a.supplyStation = 0;
  TReportHouse b = a;
  b.objectId = 2;
  b.position = {2600030, 1200020};
  TReportHouse c;
  c.objectId = 3;
  c.outcome = THouseOutcome::NoConnectionPoint;
  c.reasonKind = TReasonKind::Unconnected;
  c.reason = "ele_hausanschluss 3 touches no element";
  report.houses = {a, b, c};
  report.cablePoints = {
      {2600000, 1200000}, {2600010, 1200010}, {2600030, 1200020}, {2600040, 1200040}};
  report.cableStationRefs = {0, 1};
  TReportCable line;
  line.objectId = 41;
  line.voltage = TVoltageLevel::Low;
  line.firstPoint = 0;
  line.pointCount = 3;
  line.firstStation = 0;
  line.stationCount = 1;
  line.firstSubstation = 1;
  line.substationCount = 1;
  line.supplyStation = 0;
  TReportCable single = line;
  single.objectId = 42;
  single.firstPoint = 3;
  single.pointCount = 1;
  single.stationCount = 0;
  single.substationCount = 0;
  single.supplyStation = -1;
  report.cables = {line, single};
  TReportFinding near;
  near.kind = TFindingKind::NearMiss;
  near.objects = {{"ele_kabel", 41}, {"ele_hausanschluss", 3}};
  near.distance = 0.012;
  near.position = {2600040, 1200040};
  TReportFinding unfed;
  unfed.kind = TFindingKind::HouseWithoutTransformer;
  unfed.objects = {{"ele_hausanschluss", 3}};
  report.findings = {near, unfed};
  report_addSupplyAreas(report);
  return report;
}

std::set<std::string> filesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

TEST(ReportGeoPackage, WritesEveryLayerInTheSpatialReferenceWithItsRows) {
  TempFolder dir;
  const std::string path = dir.file("report.gpkg");
  datasourceReport_writeGeoPackage(path, sampleReport());
  EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"report.gpkg"});

  const DatasetPtr dataset = openVector(path);
  ASSERT_TRUE(dataset);
  struct Expected {
    const char* name;
    OGRwkbGeometryType type;
    GIntBig rows;
  };
  for (const Expected& e :
       {Expected{"house_connections", wkbPoint, 3}, Expected{"cables", wkbLineString, 2},
        Expected{"stations", wkbPoint, 2}, Expected{"supply_areas", wkbMultiPolygon, 1},
        Expected{"findings", wkbPoint, 2}}) {
    SCOPED_TRACE(e.name);
    OGRLayer* layer = dataset->GetLayerByName(e.name);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(wkbFlatten(layer->GetGeomType()), e.type);
    EXPECT_EQ(layer->GetFeatureCount(), e.rows);
    OGRSpatialReference* reference = layer->GetSpatialRef();
    ASSERT_NE(reference, nullptr);
    reference->AutoIdentifyEPSG();
    EXPECT_STREQ(reference->GetAuthorityCode(nullptr), "2056");
  }

  OGRLayer* houses = dataset->GetLayerByName("house_connections");
  std::set<int> withPoint;
  for (const auto& feature : *houses) {
    if (feature->GetGeometryRef() != nullptr)
      withPoint.insert(feature->GetFieldAsInteger("objectid"));
    if (feature->GetFieldAsInteger("objectid") == 1) {
      EXPECT_STREQ(feature->GetFieldAsString("outcome"), "complete");
      EXPECT_TRUE(feature->IsFieldNull(feature->GetFieldIndex("reason_kind")));
      EXPECT_STREQ(feature->GetFieldAsString("transformer_ids"), "12,15");
      EXPECT_EQ(feature->GetFieldAsInteger("supply_station_id"), 7);
    }
    if (feature->GetFieldAsInteger("objectid") == 3) {
      EXPECT_STREQ(feature->GetFieldAsString("outcome"), "no connection point");
      EXPECT_STREQ(feature->GetFieldAsString("reason_kind"), "unconnected");
      EXPECT_TRUE(feature->IsFieldNull(feature->GetFieldIndex("supply_station_id")));
    }
  }
  EXPECT_EQ(withPoint, (std::set<int>{1, 2}));

  for (const auto& feature : *dataset->GetLayerByName("cables")) {
    const bool isLine = feature->GetFieldAsInteger("objectid") == 41;
    EXPECT_EQ(feature->GetGeometryRef() != nullptr, isLine);
    if (!isLine) continue;
    EXPECT_STREQ(feature->GetFieldAsString("stations"), "TS Bahnhof");
    EXPECT_STREQ(feature->GetFieldAsString("substation_ids"), "9");
    EXPECT_STREQ(feature->GetFieldAsString("voltage"), "low");
  }

  // The supply area holds its house connections and cables.
  OGRLayer* areas = dataset->GetLayerByName("supply_areas");
  areas->ResetReading();
  std::unique_ptr<OGRFeature> area(areas->GetNextFeature());
  ASSERT_TRUE(area);
  EXPECT_EQ(area->GetFieldAsInteger("station_id"), 7);
  EXPECT_EQ(area->GetFieldAsInteger("houses"), 2);
  for (const TReportPoint& p : sampleReport().cablePoints) {
    if (p.x == 2600040) continue;  // the point of the cable without station
    const OGRPoint point(p.x, p.y);
    EXPECT_TRUE(area->GetGeometryRef()->Contains(&point)) << p.x << " " << p.y;
  }

  std::set<std::string> distances;
  for (const auto& feature : *dataset->GetLayerByName("findings")) {
    const int field = feature->GetFieldIndex("distance_m");
    distances.insert(feature->IsFieldNull(field) ? "null" : feature->GetFieldAsString(field));
    if (std::string(feature->GetFieldAsString("kind")) == "near_miss") {
      EXPECT_STREQ(feature->GetFieldAsString("object_ids"), "ele_kabel:41,ele_hausanschluss:3");
    }
  }
  EXPECT_EQ(distances, (std::set<std::string>{"0.012", "null"}));
}

// A point that is not a number, infinite or far beyond any map crashes GEOS or fails the
// GeoPackage's extent: such positions are written as no geometry, and the supply areas
// are made of the others.
TEST(ReportGeoPackage, PositionsNoMapHoldsAreWrittenWithoutGeometry) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  TempFolder dir;
  const std::string path = dir.file("report.gpkg");
  TNetReport report = sampleReport();
  report.houses[1].position = {nan, 1200020};
  report.cablePoints[1] = {inf, 1200010};
  report.stations[1].position = {2600500, -inf};
  TReportFinding far;
  far.kind = TFindingKind::InvalidCoordinates;
  far.objects = {{"ele_kabel", 41}};
  far.position = {1e300, 0};
  report.findings.push_back(far);
  report_addSupplyAreas(report);
  ASSERT_NO_THROW(datasourceReport_writeGeoPackage(path, report));
  const DatasetPtr dataset = openVector(path);
  ASSERT_TRUE(dataset);
  const auto geometryOf = [&](const char* layerName, const char* field, const std::string& value) {
    OGRLayer* layer = dataset->GetLayerByName(layerName);
    layer->ResetReading();
    while (auto feature = std::unique_ptr<OGRFeature>(layer->GetNextFeature())) {
      if (value == feature->GetFieldAsString(field)) {
        const OGRGeometry* geometry = feature->GetGeometryRef();
        return geometry == nullptr ? std::string("none") : geometry->exportToWkt();
      }
    }
    return std::string("no feature");
  };
  EXPECT_EQ(geometryOf("house_connections", "objectid", "2"), "none");
  EXPECT_EQ(geometryOf("house_connections", "objectid", "1"), "POINT (2600000 1200000)");
  EXPECT_EQ(geometryOf("cables", "objectid", "41"), "none");
  EXPECT_EQ(geometryOf("stations", "objectid", "9"), "none");
  EXPECT_EQ(geometryOf("findings", "kind", "invalid_coordinates"), "none");
  OGRLayer* areas = dataset->GetLayerByName("supply_areas");
  ASSERT_EQ(areas->GetFeatureCount(), 1);
  const std::unique_ptr<OGRFeature> area(areas->GetNextFeature());
  EXPECT_EQ(area->GetFieldAsInteger("houses"), 1);
  EXPECT_EQ(area->GetFieldAsInteger("cables"), 0);
  OGREnvelope extent;
  area->GetGeometryRef()->getEnvelope(&extent);
  EXPECT_LT(extent.MaxX - extent.MinX, 100) << "the area of the one usable house connection";
  EXPECT_TRUE(std::isfinite(extent.MaxY));
}

TEST(ReportGeoPackage, ReplacesAnEarlierReport) {
  TempFolder dir;
  const std::string path = dir.file("report.gpkg");
  TNetReport report = sampleReport();
  datasourceReport_writeGeoPackage(path, report);
  report.houses.pop_back();
  datasourceReport_writeGeoPackage(path, report);
  const DatasetPtr dataset = openVector(path);
  ASSERT_TRUE(dataset);
  EXPECT_EQ(dataset->GetLayerByName("house_connections")->GetFeatureCount(), 2);
  EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"report.gpkg"});
}

TEST(ReportGeoPackage, IsWrittenInPagesOf64KiB) {
  TempFolder dir;
  const std::string path = dir.file("report.gpkg");
  datasourceReport_writeGeoPackage(path, sampleReport());
  const DatasetPtr dataset = openVector(path);
  ASSERT_TRUE(dataset);
  OGRLayer* pragma = dataset->ExecuteSQL("PRAGMA page_size", nullptr, nullptr);
  ASSERT_NE(pragma, nullptr);
  const OGRFeatureUniquePtr row(pragma->GetNextFeature());
  ASSERT_TRUE(row);
  EXPECT_EQ(row->GetFieldAsInteger(0), 65536);
  dataset->ReleaseResultSet(pragma);
}

TEST(ReportGeoPackage, AFailedWriteLeavesNoFileAndTheTargetAsItWas) {
  struct Case {
    const char* name;
    const char* target;   // within the test folder
    bool targetIsFolder;  // a folder of that name is there already
  };
  const Case cases[] = {
      {"missing folder", "missing/report.gpkg", false},
      {"not a GeoPackage name", "report.txt", false},
      {"target is a folder", "report.gpkg", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    if (c.targetIsFolder) {
      dir.folder(c.target);
      dir.write(std::string(c.target) + "/keep.txt", "x");
    }
    const std::set<std::string> before = filesIn(dir.path());
    EXPECT_THROW(datasourceReport_writeGeoPackage(dir.file(c.target), sampleReport()),
                 EReportWriteError);
    EXPECT_EQ(filesIn(dir.path()), before);
    if (c.targetIsFolder) {
      EXPECT_TRUE(fs::exists(dir.file(c.target) + "/keep.txt"));
    }
  }
}

}  // namespace
