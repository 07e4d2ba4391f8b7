// A report saved as a GeoPackage read back for the map window: what the writer wrote
// comes back field by field; fields and layers the reader does not know, or that are
// missing, change nothing else; a file that is no report is a clear error.

#include "datasource/ReportGeoPackageReader.h"

#include "DatasourceTestSupport.h"
#include "datasource/ReportGeoPackage.h"
#include "report/ReportAreas.h"

#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <span>
#include <string>
#include <vector>

namespace {

/// A substation and two transformer stations in the Swiss grid; house connections
/// supplied by each, one without station and one marked deleted; a low- and a
/// medium-voltage cable; a near miss and a finding without a place.
TNetReport sampleReport() {
  // Both the writer and the reader tests use this report, so every field compared below needs a
  // value that differs from its default.
  TNetReport report;
  OGRSpatialReference reference;
  // EPSG 2056 is the Swiss LV95 grid; the reader test looks for "2056" in the WKT it reads back.
  reference.importFromEPSG(2056);
  char* wkt = nullptr;
  // exportToWkt allocates the text with CPL, so it is copied into the report and then freed with
  // CPLFree.
  reference.exportToWkt(&wkt);
  report.spatialReferenceWkt = wkt;
  CPLFree(wkt);
  report.tableNames = {"ele_kabel", "ele_kabel_ms"};
  const double x0 = 2600000, y0 = 1200000;
  // Stations are indexed 0, 1 and 2; houses, cables and cableStationRefs refer to them by these
  // indices.
  report.stations = {
      {1, TStationKind::Substation, "UW Nord", true, {x0, y0}, 3},
      {2, TStationKind::TransformerStation, "TS West", true, {x0 + 100, y0 + 100}, 2},
      {3, TStationKind::TransformerStation, "TS Ost", true, {x0 + 400, y0 + 100}, 1}};
  // station is an index into report.stations or -1 for none; with an index, the house gets the
  // station's name, a supply station and transformer ids 10 + station and 20 + station, so
  // house(101, 80, 1) is supplied by "TS West" with ids 11 and 21.
  const auto house = [&](int id, double x, int station) {
    TReportHouse h;
    h.objectId = id;
    h.hasPosition = true;
    h.position = {x0 + x, y0 + 150};
    h.street = "Feldweg";
    h.houseNumber = std::to_string(id);
    h.postcode = "8000";
    h.city = "Zürich";
    h.connectionPoint = "KS 1";
    if (station >= 0) {
      h.station = report.stations[static_cast<std::size_t>(station)].name;
      h.substation = "UW Nord";
      h.supplyStation = station;
      h.transformerIds = {10 + station, 20 + station};
    }
    return h;
  };
  // 101 and 102 are supplied by "TS West" and 103 by "TS Ost", so two stations supply something
  // and two supply areas result.
  report.houses = {house(101, 80, 1), house(102, 120, 1), house(103, 420, 2)};
  // No station index, so the lambda leaves station, substation, supply station and transformer ids
  // unset.
  TReportHouse lacking = house(104, 250, -1);
  lacking.outcome = THouseOutcome::NoTransformerStation;
  lacking.reasonKind = TReasonKind::OpenSwitch;
  lacking.reason = "cut off by the open switching point ele_ds_trennpunkt 5";
  TReportHouse deleted = house(105, 300, -1);
  deleted.outcome = THouseOutcome::Deleted;
  deleted.reasonKind = TReasonKind::Deleted;
  deleted.reason = "marked deleted";
  // The deleted house is the only one with an empty connection point.
  deleted.connectionPoint.clear();
  report.houses.push_back(lacking);
  report.houses.push_back(deleted);
  // The low-voltage cable takes points 0 to 2 and the medium-voltage cable points 3 and 4.
  report.cablePoints = {{x0 + 100, y0 + 100},
                        {x0 + 100, y0 + 140},
                        {x0 + 80, y0 + 140},
                        {x0, y0},
                        {x0 + 400, y0 + 100}};
  // The cables' station and substation lists are slices of this array, whose values are station
  // indices: the low cable's station slice starts at 0 and gives index 1 ("TS West"); both
  // substation slices, at 1 and 2, give index 0 ("UW Nord").
  report.cableStationRefs = {1, 0, 0};
  TReportCable low;
  low.table = 0;
  low.objectId = 41;
  low.voltage = TVoltageLevel::Low;
  low.firstPoint = 0;
  low.pointCount = 3;
  low.firstStation = 0;
  low.stationCount = 1;
  low.firstSubstation = 1;
  low.substationCount = 1;
  low.supplyStation = 1;
  TReportCable medium;
  medium.table = 1;
  medium.objectId = 7;
  medium.voltage = TVoltageLevel::Medium;
  medium.firstPoint = 3;
  medium.pointCount = 2;
  // The medium cable has no station slice and sets no supply station.
  medium.firstSubstation = 2;
  medium.substationCount = 1;
  report.cables = {low, medium};
  TReportFinding near;
  near.kind = TFindingKind::NearMiss;
  near.objects = {{"ele_kabel", 41}, {"ele_hausanschluss", 104}};
  near.distance = 0.012;
  near.position = {x0 + 240, y0 + 140};
  near.message = "ele_kabel 41 and ele_hausanschluss 104 end 12 mm apart";
  near.severity = TFindingSeverity::Error;
  // A nonzero count, so a reader that drops the field fails the comparison.
  near.housesCutOff = 17;
  TReportFinding nowhere;
  nowhere.kind = TFindingKind::InvalidCoordinates;
  nowhere.objects = {{"ele_station", 3}};
  // NaN coordinates make the position unusable, so this finding has no place on the map.
  nowhere.position = {std::nan(""), std::nan("")};
  report.findings = {near, nowhere};
  report_addSupplyAreas(report);
  return report;
}

// Maps a station index to the station's object id, or -1 for none, so references can be compared
// across two reports whose station indices need not match.
int stationId(const TNetReport& report, int station) {
  return station < 0 ? -1 : report.stations[static_cast<std::size_t>(station)].objectId;
}

TEST(ReportGeoPackageReader, ReadsBackWhatTheWriterWrote) {
  TempFolder dir;
  const std::string path = dir.file("report.gpkg");
  const TNetReport written = sampleReport();
  datasourceReport_writeGeoPackage(path, written);
  const TNetReport read = datasourceReport_readGeoPackage(path);

  // Only the authority code is looked for, since the WKT text itself may differ once written and
  // read back.
  EXPECT_NE(read.spatialReferenceWkt.find("2056"), std::string::npos);
  ASSERT_EQ(read.stations.size(), written.stations.size());
  // Stations are compared index by index, so the reader must keep the written order.
  for (std::size_t s = 0; s < read.stations.size(); ++s) {
    const TReportStation& w = written.stations[s];
    const TReportStation& r = read.stations[s];
    EXPECT_EQ(r.objectId, w.objectId);
    EXPECT_EQ(r.kind, w.kind);
    EXPECT_EQ(r.name, w.name);
    EXPECT_EQ(r.houses, w.houses);
    EXPECT_EQ(r.hasPosition, w.hasPosition);
    EXPECT_EQ(r.position, w.position);
  }
  ASSERT_EQ(read.houses.size(), written.houses.size());
  for (std::size_t h = 0; h < read.houses.size(); ++h) {
    const TReportHouse& w = written.houses[h];
    const TReportHouse& r = read.houses[h];
    SCOPED_TRACE(w.objectId);
    EXPECT_EQ(r.objectId, w.objectId);
    EXPECT_EQ(r.position, w.position);
    EXPECT_EQ(r.street, w.street);
    EXPECT_EQ(r.houseNumber, w.houseNumber);
    EXPECT_EQ(r.postcode, w.postcode);
    EXPECT_EQ(r.city, w.city);
    EXPECT_EQ(r.connectionPoint, w.connectionPoint);
    EXPECT_EQ(r.station, w.station);
    EXPECT_EQ(r.substation, w.substation);
    EXPECT_EQ(r.outcome, w.outcome);
    EXPECT_EQ(r.reasonKind, w.reasonKind);
    EXPECT_EQ(r.reason, w.reason);
    EXPECT_EQ(r.transformerIds, w.transformerIds);
    // Compared through object ids because supplyStation is an index into each report's own station
    // list.
    EXPECT_EQ(stationId(read, r.supplyStation), stationId(written, w.supplyStation));
  }
  ASSERT_EQ(read.cables.size(), written.cables.size());
  for (std::size_t c = 0; c < read.cables.size(); ++c) {
    const TReportCable& w = written.cables[c];
    const TReportCable& r = read.cables[c];
    SCOPED_TRACE(w.objectId);
    // Tables are compared by name, since the reader may number its table list differently.
    EXPECT_EQ(read.tableNames[static_cast<std::size_t>(r.table)],
              written.tableNames[static_cast<std::size_t>(w.table)]);
    EXPECT_EQ(r.objectId, w.objectId);
    EXPECT_EQ(r.voltage, w.voltage);
    const auto wp = written.pointsOf(w);
    const auto rp = read.pointsOf(r);
    // The point lists must match in length and in every coordinate exactly.
    EXPECT_TRUE(std::equal(wp.begin(), wp.end(), rp.begin(), rp.end()));
    // Turns a slice of station indices into the stations' object ids, so slices of the two reports
    // can be compared.
    const auto ids = [](const TNetReport& report, std::span<const std::uint32_t> stations) {
      std::vector<int> result;
      for (const std::uint32_t s : stations)
        result.push_back(stationId(report, static_cast<int>(s)));
      return result;
    };
    EXPECT_EQ(ids(read, read.stationsOf(r)), ids(written, written.stationsOf(w)));
    EXPECT_EQ(ids(read, read.substationsOf(r)), ids(written, written.substationsOf(w)));
    EXPECT_EQ(stationId(read, r.supplyStation), stationId(written, w.supplyStation));
  }
  ASSERT_EQ(read.findings.size(), written.findings.size());
  for (std::size_t f = 0; f < read.findings.size(); ++f) {
    const TReportFinding& w = written.findings[f];
    const TReportFinding& r = read.findings[f];
    EXPECT_EQ(r.kind, w.kind);
    EXPECT_EQ(r.severity, w.severity);
    EXPECT_EQ(r.housesCutOff, w.housesCutOff);
    EXPECT_EQ(r.objects, w.objects);
    EXPECT_EQ(r.message, w.message);
    // NaN never equals itself, so a missing distance is compared by whether each side is NaN.
    EXPECT_EQ(std::isnan(r.distance), std::isnan(w.distance));
    if (!std::isnan(w.distance)) {
      // The 1e-9 margin allows for the rounding of the text or number stored for the distance.
      EXPECT_NEAR(r.distance, w.distance, 1e-9);
    }
    // Unusable positions, such as the NaN one of the second finding, are only checked to be
    // unusable on both sides.
    EXPECT_EQ(report_isUsablePosition(r.position), report_isUsablePosition(w.position));
    if (report_isUsablePosition(w.position)) {
      EXPECT_EQ(r.position, w.position);
    }
  }
  // The supply areas, one per station that supplies something, come back point by point,
  // so that the map of a saved report draws what the run's map drew.
  ASSERT_EQ(written.areas.size(), 2u);
  ASSERT_EQ(read.areas.size(), written.areas.size());
  for (std::size_t a = 0; a < written.areas.size(); ++a) {
    // Each area is matched to its station through the object id and must come back polygon by
    // polygon.
    EXPECT_EQ(stationId(read, read.areas[a].station), stationId(written, written.areas[a].station));
    EXPECT_EQ(read.areas[a].polygons, written.areas[a].polygons);
  }
}

/// A GeoPackage made here, field by field.
class HandMadeGeoPackage {
 public:
  // A vector GeoPackage is created with a raster size of 0 by 0 and no bands.
  explicit HandMadeGeoPackage(const std::string& path) {
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
    dataset_ = driver->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
  }
  // GDALClose flushes and closes the file, so the file is complete only once the object is
  // destroyed; the tests therefore close it in an inner block before reading.
  ~HandMadeGeoPackage() { GDALClose(GDALDataset::ToHandle(dataset_)); }
  // Copying would close the same dataset twice.
  HandMadeGeoPackage(const HandMadeGeoPackage&) = delete;
  HandMadeGeoPackage& operator=(const HandMadeGeoPackage&) = delete;

  /// A point layer with text fields and one feature per row of values (no point where
  /// the row has no coordinates).
  void addPointLayer(const char* name, const std::vector<std::string>& fields,
                     const std::vector<std::vector<std::string>>& rows,
                     const std::vector<TReportPoint>& points) {
    // The layer gets no spatial reference, so the reader must cope without one.
    OGRLayer* layer = dataset_->CreateLayer(name, nullptr, wkbPoint, nullptr);
    for (const std::string& field : fields) {
      // Every field is text, whatever it holds, so the reader must take numbers from strings.
      OGRFieldDefn definition(field.c_str(), OFTString);
      EXPECT_EQ(layer->CreateField(&definition), OGRERR_NONE);
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
      OGRFeature feature(layer->GetLayerDefn());
      for (std::size_t f = 0; f < fields.size(); ++f)
        if (!rows[r][f].empty()) feature.SetField(fields[f].c_str(), rows[r][f].c_str());
      // Rows past the end of points get no geometry.
      if (r < points.size()) {
        OGRPoint point(points[r].x, points[r].y);
        feature.SetGeometry(&point);
      }
      EXPECT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    }
  }

 private:
  GDALDataset* dataset_ = nullptr;
};

TEST(ReportGeoPackageReader, FieldsItDoesNotKnowOrThatAreMissingChangeNothingElse) {
  TempFolder dir;
  const std::string path = dir.file("other.gpkg");
  {
    // The inner block closes the file before the reader opens it.
    HandMadeGeoPackage file(path);
    // Stations without kind and houses, with a field of a later version.
    file.addPointLayer("stations", {"objectid", "name", "owner"}, {{"7", "TS Bahnhof", "EW Dorf"}},
                       {{10, 10}});
    // No outcome, reason or station id: the outcome follows the LEG values.
    file.addPointLayer(
        "house_connections",
        {"objectid", "street", "connection_point", "station", "substation", "colour"},
        {{"1", "Dorfstrasse", "KS 1", "TS Bahnhof", "UW Nord", "blue"},
         {"2", "Dorfstrasse", "KS 1", "", "", ""},
         {"3", "Dorfstrasse", "", "", "", ""}},
        {{0, 0}, {5, 5}});
    // A kind of a later version, a severity, objects in part broken.
    file.addPointLayer("findings", {"kind", "severity", "object_ids", "message"},
                       {{"open_feeder", "high", "ele_kabel:41,nonsense,ele_station:7", "text"}},
                       {});
    // A layer that belongs to no report; it must be ignored.
    file.addPointLayer("notes", {"text"}, {{"a layer of its own"}}, {{1, 1}});
  }
  const TNetReport read = datasourceReport_readGeoPackage(path);
  ASSERT_EQ(read.stations.size(), 1u);
  EXPECT_EQ(read.stations[0].name, "TS Bahnhof");
  // Without a houses field the count is 0.
  EXPECT_EQ(read.stations[0].houses, 0);
  EXPECT_TRUE(read.stations[0].hasPosition);
  ASSERT_EQ(read.houses.size(), 3u);
  // House 1 has a connection point, a station and a substation, so it counts as complete without
  // any outcome field.
  EXPECT_EQ(read.houses[0].outcome, THouseOutcome::Complete);
  EXPECT_EQ(read.houses[0].reasonKind, TReasonKind::None);
  // House 2 has a connection point but no station.
  EXPECT_EQ(read.houses[1].outcome, THouseOutcome::NoTransformerStation);
  // House 3 has no connection point; with only two points given, it also has no position.
  EXPECT_EQ(read.houses[2].outcome, THouseOutcome::NoConnectionPoint);
  EXPECT_FALSE(read.houses[2].hasPosition);
  // The station is given by name only; without a station id there is no supply station.
  EXPECT_EQ(read.houses[0].supplyStation, -1);
  ASSERT_EQ(read.findings.size(), 1u);
  // The malformed "nonsense" entry is dropped and the two well-formed table:objectid pairs are
  // kept in their order.
  EXPECT_EQ(read.findings[0].objects,
            (std::vector<TReportObject>{{"ele_kabel", 41}, {"ele_station", 7}}));
  EXPECT_EQ(read.findings[0].message, "text");
  // The expected severity is that of TFindingKind::NearMiss, since neither the kind nor the
  // severity written in the file is one the reader knows.
  EXPECT_EQ(read.findings[0].severity, report_severityOf(TFindingKind::NearMiss))
      << "a severity it does not know is that of the kind";
  EXPECT_EQ(read.findings[0].housesCutOff, 0);
  // The findings layer was given no points.
  EXPECT_FALSE(report_isUsablePosition(read.findings[0].position));
  // The file has no cables layer, and areas are not derived from the houses read.
  EXPECT_TRUE(read.cables.empty());
  EXPECT_TRUE(read.areas.empty());
}

TEST(ReportGeoPackageReader, AFileThatIsNoReportIsAClearError) {
  TempFolder dir;
  // A text file with a GeoPackage name, which GDAL cannot open.
  std::ofstream(dir.file("text.gpkg")) << "not a GeoPackage\n";
  {
    // A valid GeoPackage whose only layer is not one of a report's.
    HandMadeGeoPackage file(dir.file("unrelated.gpkg"));
    file.addPointLayer("trees", {"species"}, {{"oak"}}, {{1, 1}});
  }
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {dir.file("missing.gpkg"), "could not be read: "},
      {dir.file("text.gpkg"), "could not be read: "},
      {dir.file("unrelated.gpkg"), "could not be read: it holds none of the layers of a report"},
  };
  for (const Case& c : cases) {
    try {
      datasourceReport_readGeoPackage(c.path);
      // Reached only when the read did not throw; any exception of another type escapes and fails
      // the test.
      ADD_FAILURE() << c.path << " read";
    } catch (const EReportReadError& error) {
      const std::string message = error.what();
      // The message must name the path in quotes before its reason.
      EXPECT_NE(message.find("report \"" + c.path + "\" " + c.reason), std::string::npos)
          << message;
    }
  }
}

}  // namespace
