// The report's GeoPackage, read back through GDAL: its layers, spatial reference, rows and
// fields; and writes that fail leave neither a half file nor a changed target.

#include "datasource/ReportGeoPackage.h"
#include "report/ReportAreas.h"

#include "DatasourceTestSupport.h"

#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct DatasetCloser {
  // Closes the dataset through GDALClose, which flushes it, rather than deleting it directly.
  void operator()(GDALDataset* dataset) const { GDALClose(GDALDataset::ToHandle(dataset)); }
};
using DatasetPtr = std::unique_ptr<GDALDataset, DatasetCloser>;

DatasetPtr openVector(const std::string& path) {
  GDALAllRegister();
  return DatasetPtr(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
}

// Returns the WKT of EPSG 2056, the spatial reference each layer must carry.
std::string lv95Wkt() {
  OGRSpatialReference reference;
  reference.importFromEPSG(2056);
  char* text = nullptr;
  reference.exportToWkt(&text);
  // The text allocated by exportToWkt is copied before CPLFree releases it.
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
  // Index 0 is "TS Bahnhof" with object id 7 and index 1 is "UW Nord" with object id 9; the tests
  // expect these object ids, not the indices.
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
  // Index 0, written as supply_station_id 7.
  a.supplyStation = 0;
  // A copy of a with another id and position, so both houses are supplied by the same station.
  TReportHouse b = a;
  b.objectId = 2;
  b.position = {2600030, 1200020};
  // No position, station or supply station: house 3 is written without geometry and with a null
  // supply_station_id.
  TReportHouse c;
  c.objectId = 3;
  c.outcome = THouseOutcome::NoConnectionPoint;
  c.reasonKind = TReasonKind::Unconnected;
  c.reason = "ele_hausanschluss 3 touches no element";
  report.houses = {a, b, c};
  report.cablePoints = {
      {2600000, 1200000}, {2600010, 1200010}, {2600030, 1200020}, {2600040, 1200040}};
  // The line's station slice at 0 gives "TS Bahnhof" and its substation slice at 1 gives "UW
  // Nord", whose object id 9 is expected in substation_ids.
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
  // Starts as a copy of line and overrides what differs.
  TReportCable single = line;
  single.objectId = 42;
  single.firstPoint = 3;
  // A single point, the one at x 2600040, makes no line, so this cable is written without
  // geometry.
  single.pointCount = 1;
  single.stationCount = 0;
  single.substationCount = 0;
  // No supply station, so its point lies outside the one supply area.
  single.supplyStation = -1;
  report.cables = {line, single};
  TReportFinding near;
  near.kind = TFindingKind::NearMiss;
  near.objects = {{"ele_kabel", 41}, {"ele_hausanschluss", 3}};
  near.distance = 0.012;
  near.position = {2600040, 1200040};
  TReportFinding unfed;
  unfed.kind = TFindingKind::HouseWithoutTransformer;
  // This finding sets no distance, so distance_m is expected to be null.
  unfed.objects = {{"ele_hausanschluss", 3}};
  report.findings = {near, unfed};
  report_addSupplyAreas(report);
  return report;
}

// Lists only the folder's top level, enough to see a leftover temporary file or a missing target.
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
  // The only file is the report, so nothing written on the way is left behind.
  EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"report.gpkg"});

  const DatasetPtr dataset = openVector(path);
  ASSERT_TRUE(dataset);
  struct Expected {
    const char* name;
    OGRwkbGeometryType type;
    GIntBig rows;
  };
  // One supply area, because only "TS Bahnhof" supplies houses and cables.
  for (const Expected& e :
       {Expected{"house_connections", wkbPoint, 3}, Expected{"cables", wkbLineString, 2},
        Expected{"stations", wkbPoint, 2}, Expected{"supply_areas", wkbMultiPolygon, 1},
        Expected{"findings", wkbPoint, 2}}) {
    SCOPED_TRACE(e.name);
    OGRLayer* layer = dataset->GetLayerByName(e.name);
    ASSERT_NE(layer, nullptr);
    // wkbFlatten drops Z and M flags, so only the base type is compared.
    EXPECT_EQ(wkbFlatten(layer->GetGeomType()), e.type);
    EXPECT_EQ(layer->GetFeatureCount(), e.rows);
    OGRSpatialReference* reference = layer->GetSpatialRef();
    ASSERT_NE(reference, nullptr);
    // AutoIdentifyEPSG sets the authority code when the stored WKT carries none, so
    // GetAuthorityCode can report it.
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
      // A complete house has no reason kind, and the field must be null rather than empty text.
      EXPECT_TRUE(feature->IsFieldNull(feature->GetFieldIndex("reason_kind")));
      // Transformer ids are joined by commas.
      EXPECT_STREQ(feature->GetFieldAsString("transformer_ids"), "12,15");
      // The station's object id 7, not its index 0.
      EXPECT_EQ(feature->GetFieldAsInteger("supply_station_id"), 7);
    }
    if (feature->GetFieldAsInteger("objectid") == 3) {
      EXPECT_STREQ(feature->GetFieldAsString("outcome"), "no connection point");
      EXPECT_STREQ(feature->GetFieldAsString("reason_kind"), "unconnected");
      EXPECT_TRUE(feature->IsFieldNull(feature->GetFieldIndex("supply_station_id")));
    }
  }
  // House 3 has no position, so only houses 1 and 2 have a point.
  EXPECT_EQ(withPoint, (std::set<int>{1, 2}));

  for (const auto& feature : *dataset->GetLayerByName("cables")) {
    const bool isLine = feature->GetFieldAsInteger("objectid") == 41;
    // Only cable 41 has at least two points; cable 42 is written without geometry.
    EXPECT_EQ(feature->GetGeometryRef() != nullptr, isLine);
    // The other fields are checked for the line only.
    if (!isLine) continue;
    EXPECT_STREQ(feature->GetFieldAsString("stations"), "TS Bahnhof");
    EXPECT_STREQ(feature->GetFieldAsString("substation_ids"), "9");
    EXPECT_STREQ(feature->GetFieldAsString("voltage"), "low");
  }

  // The supply area holds its house connections and cables.
  OGRLayer* areas = dataset->GetLayerByName("supply_areas");
  // Reading starts at the first feature even if the layer was read before.
  areas->ResetReading();
  std::unique_ptr<OGRFeature> area(areas->GetNextFeature());
  ASSERT_TRUE(area);
  EXPECT_EQ(area->GetFieldAsInteger("station_id"), 7);
  // The area counts the two houses supplied by "TS Bahnhof".
  EXPECT_EQ(area->GetFieldAsInteger("houses"), 2);
  for (const TReportPoint& p : sampleReport().cablePoints) {
    // The single point of cable 42, which no station supplies, so the area need not contain it.
    if (p.x == 2600040) continue;  // the point of the cable without station
    const OGRPoint point(p.x, p.y);
    // Every point of cable 41 and of the houses that shares them must lie within the area.
    EXPECT_TRUE(area->GetGeometryRef()->Contains(&point)) << p.x << " " << p.y;
  }

  std::set<std::string> distances;
  for (const auto& feature : *dataset->GetLayerByName("findings")) {
    const int field = feature->GetFieldIndex("distance_m");
    // A null distance is recorded as "null" so it can be told from an empty text.
    distances.insert(feature->IsFieldNull(field) ? "null" : feature->GetFieldAsString(field));
    if (std::string(feature->GetFieldAsString("kind")) == "near_miss") {
      EXPECT_STREQ(feature->GetFieldAsString("object_ids"), "ele_kabel:41,ele_hausanschluss:3");
    }
  }
  // The near miss gives "0.012"; the finding without distance gives "null".
  EXPECT_EQ(distances, (std::set<std::string>{"0.012", "null"}));
}

// A point that is not a number, infinite or far beyond any map crashes GEOS or fails the
// GeoPackage's extent: such positions are written as no geometry, and the supply areas
// are made of the others.
TEST(ReportGeoPackage, PositionsNoMapHoldsAreWrittenWithoutGeometry) {
  // Each kind of unusable value goes into a different layer below.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  TempFolder dir;
  const std::string path = dir.file("report.gpkg");
  TNetReport report = sampleReport();
  // House 2 gets a NaN x, so only house 1 keeps a point.
  report.houses[1].position = {nan, 1200020};
  // One unusable point of cable 41 makes its whole line unusable.
  report.cablePoints[1] = {inf, 1200010};
  // Station 9 gets an infinite y.
  report.stations[1].position = {2600500, -inf};
  TReportFinding far;
  far.kind = TFindingKind::InvalidCoordinates;
  far.objects = {{"ele_kabel", 41}};
  // Finite but far outside any map extent.
  far.position = {1e300, 0};
  report.findings.push_back(far);
  // The areas are made again, since those from sampleReport were built from the positions now
  // changed.
  report_addSupplyAreas(report);
  // Writing must succeed and leave the unusable positions without geometry.
  ASSERT_NO_THROW(datasourceReport_writeGeoPackage(path, report));
  const DatasetPtr dataset = openVector(path);
  ASSERT_TRUE(dataset);
  // Returns the WKT of the first feature whose field reads as value, "none" for no geometry and
  // "no feature" when no feature matches.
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
  // Only house 1 is left with a usable position.
  EXPECT_EQ(area->GetFieldAsInteger("houses"), 1);
  // Cable 41 now has no usable line and cable 42 has no supply station, so no cable counts.
  EXPECT_EQ(area->GetFieldAsInteger("cables"), 0);
  OGREnvelope extent;
  area->GetGeometryRef()->getEnvelope(&extent);
  // Narrower than 100 m, so no far or infinite point has stretched the area.
  EXPECT_LT(extent.MaxX - extent.MinX, 100) << "the area of the one usable house connection";
  EXPECT_TRUE(std::isfinite(extent.MaxY));
}

/// `count` cables on a grid, each of two to four points; every seventh has no usable
/// point (no geometry), every fifth a single point (none either); the stations and
/// substations they name and their supply station vary.
TNetReport manyCables(int count) {
  // Keeps the sample's stations, houses and findings and replaces only the cables.
  TNetReport report = sampleReport();
  report.cables.clear();
  report.cablePoints.clear();
  // firstStation is i % 2 and stationCount i % 3, so i = 5 takes refs 1 and 2, that is "UW Nord"
  // then "TS Bahnhof"; every substation slice starts at 1 and gives "UW Nord".
  report.cableStationRefs = {0, 1, 0};
  report.tableNames = {"ele_kabel", "ele_mskabel"};
  for (int i = 0; i < count; ++i) {
    TReportCable cable;
    // Alternates between the two table names.
    cable.table = i % 2;
    cable.objectId = 1000 + i;
    cable.voltage = i % 3 == 0 ? TVoltageLevel::Medium : TVoltageLevel::Low;
    // Each cable's points are appended right after the previous cable's, so every slice is
    // contiguous.
    cable.firstPoint = report.cablePoints.size();
    // One point when i % 5 == 0, else 2 to 4: i = 7 has 2 + 1 = 3 points.
    cable.pointCount = i % 5 == 0 ? 1 : 2 + static_cast<std::uint32_t>(i % 3);
    // Forty cables to a row, 25 m apart in both directions.
    const double x = 2600000 + (i % 40) * 25.0;
    const double y = 1200000 + (i / 40) * 25.0;
    for (std::uint32_t k = 0; k < cable.pointCount; ++k)
      report.cablePoints.push_back({x + k * 7.5, y + (k % 2) * 3.25});
    // A NaN first x makes the whole cable unusable; i = 0 is both single-pointed and NaN.
    if (i % 7 == 0) report.cablePoints[cable.firstPoint].x = std::nan("");
    cable.firstStation = static_cast<std::size_t>(i % 2);
    cable.stationCount = static_cast<std::uint32_t>(i % 3);
    cable.firstSubstation = 1;
    cable.substationCount = i % 4 == 0 ? 0 : 1;
    // -1 for every sixth cable, otherwise station index 0 or 1.
    cable.supplyStation = i % 6 == 0 ? -1 : i % 2;
    report.cables.push_back(cable);
  }
  return report;
}

/// What a cable's row reads as through OGR: its fields and geometry as text.
std::string cableRow(const OGRFeature& feature) {
  // Fields follow the layer's order, each ending in "|", with null fields as "null", and then the
  // geometry as WKT or "none".
  std::string row;
  for (int i = 0; i < feature.GetFieldCount(); ++i)
    row += feature.IsFieldNull(i) ? std::string("null|")
                                  : feature.GetFieldAsString(i) + std::string("|");
  const OGRGeometry* geometry = feature.GetGeometryRef();
  return row + (geometry == nullptr ? std::string("none") : geometry->exportToWkt());
}

/// The same row from the report itself.
std::string expectedCableRow(const TNetReport& report, const TReportCable& cable) {
  // Joins a slice's station object ids, or names when names is set, with commas; an empty slice
  // gives "null", as an unset field does in cableRow.
  const auto joined = [&](std::span<const std::uint32_t> stations, bool names) {
    std::string text;
    for (const std::uint32_t s : stations) {
      if (!text.empty()) text += ",";
      text += names ? report.stations[s].name : std::to_string(report.stations[s].objectId);
    }
    return text.empty() ? std::string("null") : text;
  };
  // The order must follow the layer's fields: table, object id, voltage, station ids and names,
  // substation ids and names, and supply station id.
  std::string row =
      report.tableNames[static_cast<std::size_t>(cable.table)] + "|" +
      std::to_string(cable.objectId) + "|" + report_voltageName(cable.voltage) + "|" +
      joined(report.stationsOf(cable), false) + "|" + joined(report.stationsOf(cable), true) + "|" +
      joined(report.substationsOf(cable), false) + "|" + joined(report.substationsOf(cable), true) +
      "|" +
      (cable.supplyStation < 0
           ? std::string("null")
           : std::to_string(
                 report.stations[static_cast<std::size_t>(cable.supplyStation)].objectId)) +
      "|";
  const std::span<const TReportPoint> points = report.pointsOf(cable);
  // A line needs at least two points, and every one of them usable.
  const bool usable = points.size() >= 2 && std::all_of(points.begin(), points.end(), [](auto& p) {
                        return report_isUsablePosition(p);
                      });
  if (!usable) return row + "none";
  OGRLineString line;
  for (const TReportPoint& p : points) line.addPoint(p.x, p.y);
  return row + line.exportToWkt();
}

OGREnvelope envelopeOf(const TNetReport& report, const TReportCable& cable) {
  OGREnvelope envelope;
  // Merges every point, NaN ones included; it is used only for cables whose expected row has a
  // geometry.
  for (const TReportPoint& p : report.pointsOf(cable)) envelope.Merge(p.x, p.y);
  return envelope;
}

/// The first column of the first row of an SQL query on the dataset, as text.
std::string sqlValue(GDALDataset& dataset, const std::string& sql) {
  // Returns "no result" when the query fails, "no row" when it yields none and "null" for a null
  // value.
  OGRLayer* result = dataset.ExecuteSQL(sql.c_str(), nullptr, nullptr);
  if (result == nullptr) return "no result";
  const OGRFeatureUniquePtr row(result->GetNextFeature());
  std::string value = !row ? "no row" : row->IsFieldNull(0) ? "null" : row->GetFieldAsString(0);
  dataset.ReleaseResultSet(result);
  return value;
}

// The cables go into the file past OGR's features: read back through OGR they are the
// report's cables, row by row, with the layer's extent and feature count as GDAL keeps
// them, and (when asked) a spatial index that finds them.
TEST(ReportGeoPackage, TheCablesReadBackThroughOgrWithExtentCountAndIndex) {
  // 700 cables fill 18 grid rows (17.5 of 40) and several statements of rows.
  const TNetReport report = manyCables(700);
  std::map<int, std::string> expected;
  OGREnvelope extent;
  for (const TReportCable& cable : report.cables) {
    expected[cable.objectId] = expectedCableRow(report, cable);
    // The expected extent comes only from cables written with a geometry.
    if (!expected[cable.objectId].ends_with("none")) extent.Merge(envelopeOf(report, cable));
  }
  for (const bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "with index" : "without index");
    TempFolder dir;
    const std::string path = dir.file("report.gpkg");
    datasourceReport_writeGeoPackage(path, report, indexed);
    const DatasetPtr dataset = openVector(path);
    ASSERT_TRUE(dataset);
    OGRLayer* cables = dataset->GetLayerByName("cables");
    ASSERT_NE(cables, nullptr);
    EXPECT_EQ(cables->GetFeatureCount(), 700);
    // The feature count kept in gpkg_ogr_contents must agree with the rows.
    EXPECT_EQ(sqlValue(*dataset,
                       "SELECT feature_count FROM gpkg_ogr_contents WHERE table_name = 'cables'"),
              "700");
    std::map<int, std::string> written;
    for (const auto& feature : *cables)
      written[feature->GetFieldAsInteger("objectid")] = cableRow(*feature);
    EXPECT_EQ(written, expected);

    OGREnvelope stored;
    // With force FALSE GetExtent returns the extent stored in the file instead of scanning, so the
    // stored extent must match exactly.
    ASSERT_EQ(cables->GetExtent(&stored, FALSE), OGRERR_NONE);
    EXPECT_EQ(stored.MinX, extent.MinX);
    EXPECT_EQ(stored.MaxX, extent.MaxX);
    EXPECT_EQ(stored.MinY, extent.MinY);
    EXPECT_EQ(stored.MaxY, extent.MaxY);

    // Only a layer with an R-tree reports a fast spatial filter.
    EXPECT_EQ(cables->TestCapability(OLCFastSpatialFilter) != 0, indexed);
    // SQLite's own check of the file's pages and indexes.
    EXPECT_EQ(sqlValue(*dataset, "PRAGMA integrity_check"), "ok");
    // A window over part of the grid finds the cables whose envelope meets it.
    const OGREnvelope window = [] {
      OGREnvelope w;
      w.MinX = 2600100;
      w.MaxX = 2600300;
      w.MinY = 1200110;
      w.MaxY = 1200260;
      return w;
    }();
    std::set<int> inWindow;
    // Only cables with a geometry are expected to be found.
    for (const TReportCable& cable : report.cables) {
      if (!expected[cable.objectId].ends_with("none") &&
          envelopeOf(report, cable).Intersects(window))
        inWindow.insert(cable.objectId);
    }
    // Guards against a window that would pass with too few cables in it.
    ASSERT_GT(inWindow.size(), 10u);
    cables->SetSpatialFilterRect(window.MinX, window.MinY, window.MaxX, window.MaxY);
    std::set<int> found;
    for (const auto& feature : *cables) found.insert(feature->GetFieldAsInteger("objectid"));
    // Removes the filter so later reads of the layer see every cable.
    cables->SetSpatialFilter(nullptr);
    EXPECT_EQ(found, inWindow);
    if (indexed) {
      // The R-tree holds one entry per cable with a geometry and none for those without.
      EXPECT_EQ(sqlValue(*dataset, "SELECT COUNT(*) FROM rtree_cables_geom"),
                std::to_string(std::count_if(expected.begin(), expected.end(), [](auto& row) {
                  return !row.second.ends_with("none");
                })));
    }
  }
}

// The cables' rows are written many to a statement: whatever their number (none, fewer
// than a statement takes, one short of, just, one past and several statements' worth),
// every row is there once, in the report's order with feature ids 1, 2, ..., with its
// values and geometry, and the count is kept.
TEST(ReportGeoPackage, TheCablesKeepTheirOrderAndIdsWhateverTheirNumber) {
  // The counts imply 64 rows to a statement: 63, 64 and 65 sit at one statement, 128 and 129 at
  // two, and 331 is five full statements and 11 rows.
  for (const int count : {0, 1, 5, 63, 64, 65, 128, 129, 331}) {
    SCOPED_TRACE(std::to_string(count) + " cables");
    const TNetReport report = manyCables(count);
    TempFolder dir;
    const std::string path = dir.file("report.gpkg");
    // Without an index, so only the rows and their ids are under test.
    datasourceReport_writeGeoPackage(path, report, false);
    const DatasetPtr dataset = openVector(path);
    ASSERT_TRUE(dataset);
    OGRLayer* cables = dataset->GetLayerByName("cables");
    ASSERT_NE(cables, nullptr);
    EXPECT_EQ(sqlValue(*dataset,
                       "SELECT feature_count FROM gpkg_ogr_contents WHERE table_name = 'cables'"),
              std::to_string(count));
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < report.cables.size(); ++i)
      expected.push_back(std::to_string(i + 1) + ":" + expectedCableRow(report, report.cables[i]));
    std::vector<std::string> written;
    // Reading starts at the first feature.
    cables->ResetReading();
    for (const auto& feature : *cables)
      written.push_back(std::to_string(feature->GetFID()) + ":" + cableRow(*feature));
    EXPECT_EQ(written, expected);
    // sqlite_sequence has a row for the table only once an id has been given, so the count of 0 is
    // not checked here.
    if (count > 0) {
      EXPECT_EQ(sqlValue(*dataset, "SELECT seq FROM sqlite_sequence WHERE name = 'cables'"),
                std::to_string(count));
    }
  }
}

/// Limits the size of every file the process writes while it lasts (writes beyond fail
/// instead of raising SIGXFSZ).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &before_);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
    // process.
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit changes; the hard limit stays as it was, so the destructor can restore
    // the old soft limit.
    rlimit limit = before_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Restores the limit before the handler, the reverse of the order they were set in.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &before_);
    std::signal(SIGXFSZ, previousHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit before_{};
  // Holds what std::signal returned, so the earlier handler comes back.
  void (*previousHandler_)(int) = nullptr;
};

// When the cables' rows cannot all be written (here the disk takes no more), the report
// fails: no half file stays and an earlier report is left as it was.
TEST(ReportGeoPackage, CablesThatCannotBeWrittenLeaveTheEarlierReport) {
  TempFolder dir;
  const std::string path = dir.file("report.gpkg");
  // The earlier report that must survive the failed write.
  datasourceReport_writeGeoPackage(path, sampleReport());
  const auto sizeBefore = fs::file_size(path);
  // 60000 cables, enough to need more than the 2 MiB of room left below.
  const TNetReport large = manyCables(60000);
  {
    // The file is opened before the limit is set, so opening it is not limited.
    TReportGeoPackage file(path, large.spatialReferenceWkt);
    // The largest file in the folder bounds the one being written, so the limit leaves it about 2
    // MiB to grow.
    std::uintmax_t largest = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
      if (entry.is_regular_file()) largest = std::max(largest, entry.file_size());
    // Declared after file, so it is destroyed first and the file's cleanup runs without the limit.
    const FileSizeLimit limit(largest + 2 * 1024 * 1024);
    // Writing the cables must hit the limit and report it as EReportWriteError.
    EXPECT_THROW(file.writeCables(large), EReportWriteError);
  }
  // After the failure only the earlier report is left.
  EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"report.gpkg"});
  // The earlier report keeps its size.
  EXPECT_EQ(fs::file_size(path), sizeBefore);
  const DatasetPtr dataset = openVector(path);
  ASSERT_TRUE(dataset);
  // Still the sample report's two cables.
  EXPECT_EQ(dataset->GetLayerByName("cables")->GetFeatureCount(), 2);
}

TEST(ReportGeoPackage, ReplacesAnEarlierReport) {
  TempFolder dir;
  const std::string path = dir.file("report.gpkg");
  TNetReport report = sampleReport();
  datasourceReport_writeGeoPackage(path, report);
  // Drops house 3, so the second write has two houses.
  report.houses.pop_back();
  datasourceReport_writeGeoPackage(path, report);
  const DatasetPtr dataset = openVector(path);
  ASSERT_TRUE(dataset);
  // Two houses show that the second write replaced the first file rather than adding to it.
  EXPECT_EQ(dataset->GetLayerByName("house_connections")->GetFeatureCount(), 2);
  // Replacing leaves no second file behind.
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
  // 65536 bytes, the 64 KiB page size the writer sets.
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
      // The folder holds a file, so a write that removed or replaced the folder would show.
      dir.folder(c.target);
      dir.write(std::string(c.target) + "/keep.txt", "x");
    }
    // What is there before the write; a failed write must leave exactly this.
    const std::set<std::string> before = filesIn(dir.path());
    EXPECT_THROW(datasourceReport_writeGeoPackage(dir.file(c.target), sampleReport()),
                 EReportWriteError);
    // No file was added, removed or left half written.
    EXPECT_EQ(filesIn(dir.path()), before);
    if (c.targetIsFolder) {
      // The file inside the folder is still there.
      EXPECT_TRUE(fs::exists(dir.file(c.target) + "/keep.txt"));
    }
  }
}

}  // namespace
