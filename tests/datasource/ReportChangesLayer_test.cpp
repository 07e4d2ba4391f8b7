// The report GeoPackage's layer of the changes since the previous LEG file, read back
// through GDAL: there only when the run compared, one point per changed house connection
// with its key, kind, changed columns and values before and after; removed ones and
// house connections without a usable position without geometry.

#include "datasource/ReportChangesLayer.h"
#include "datasource/ReportGeoPackage.h"
#include "datasource/ReportGeoPackageReader.h"

#include "DatasourceTestSupport.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>

namespace {

GDALDatasetUniquePtr openVector(const std::string& path) {
  GDALAllRegister();
  return GDALDatasetUniquePtr(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
}

std::vector<std::string> legValues(const std::string& street, const std::string& station,
                                   const std::string& xCode) {
  return {street, "1", "8001", "Zürich", "ZÜRICH", "TR_1", station, "UW Nord", xCode, ""};
}

TReportHouse houseAt(int objectId, double x, double y) {
  TReportHouse house;
  house.objectId = objectId;
  house.hasPosition = true;
  house.position = {x, y};
  return house;
}

/// Three house connections (the third at a point no map holds); the first changed its
/// station, the second was added, the third changed its street, one was removed.
TNetReport reportWithChanges() {
  TNetReport report;
  report.houses = {houseAt(11, 2600000, 1200000), houseAt(12, 2600010, 1200020),
                   houseAt(13, std::numeric_limits<double>::infinity(), 1200000)};
  report.hasComparison = true;
  TReportChange station{TChangeKind::Changed, 0, "100", legValues("Seeweg", "TS A", "100"),
                        legValues("Seeweg", "TS B", "100")};
  TReportChange added{TChangeKind::Added, 1, "200", {}, legValues("Neuweg", "TS A", "200")};
  TReportChange street{TChangeKind::Changed, 2, "300", legValues("Altweg", "TS A", "300"),
                       legValues("Seeweg", "TS A", "300")};
  TReportChange removed{
      TChangeKind::Removed, -1, "Hof, 1, 8001, Zürich", legValues("Hof", "TS A", ""), {}};
  report.changes = {station, added, street, removed};
  return report;
}

struct ReadChange {
  std::string change, key, columns;
  int objectId = -1;  ///< -1 for null
  bool hasGeometry = false;
  double x = 0, y = 0;
  std::map<std::string, std::string> values;  ///< old_* and new_* that are not null
};

std::vector<ReadChange> readChanges(GDALDataset& dataset) {
  std::vector<ReadChange> changes;
  OGRLayer* layer = dataset.GetLayerByName("changes");
  if (layer == nullptr) return changes;
  for (const auto& f : *layer) {
    ReadChange c;
    c.change = f->GetFieldAsString("change");
    c.key = f->GetFieldAsString("key");
    c.columns = f->GetFieldAsString("columns");
    const int objectId = f->GetFieldIndex("objectid");
    if (!f->IsFieldNull(objectId)) c.objectId = f->GetFieldAsInteger(objectId);
    if (const OGRGeometry* g = f->GetGeometryRef(); g != nullptr) {
      c.hasGeometry = true;
      c.x = g->toPoint()->getX();
      c.y = g->toPoint()->getY();
    }
    for (int i = 0; i < f->GetFieldCount(); ++i) {
      const std::string name = f->GetFieldDefnRef(i)->GetNameRef();
      if ((name.rfind("old_", 0) == 0 || name.rfind("new_", 0) == 0) && !f->IsFieldNull(i))
        c.values[name] = f->GetFieldAsString(i);
    }
    changes.push_back(std::move(c));
  }
  return changes;
}

TEST(ReportChangesLayer, OnePointPerChangedHouseConnectionWithItsValuesBeforeAndAfter) {
  TempFolder dir;
  const std::string path = dir.file("report.gpkg");
  datasourceReport_writeGeoPackage(path, reportWithChanges());
  const GDALDatasetUniquePtr dataset = openVector(path);
  ASSERT_TRUE(dataset);
  const std::vector<ReadChange> changes = readChanges(*dataset);
  ASSERT_EQ(changes.size(), 4u);

  EXPECT_EQ(changes[0].change, "changed");
  EXPECT_EQ(changes[0].key, "100");
  EXPECT_EQ(changes[0].columns, "station");
  EXPECT_EQ(changes[0].objectId, 11);
  ASSERT_TRUE(changes[0].hasGeometry);
  EXPECT_EQ(changes[0].x, 2600000);
  EXPECT_EQ(changes[0].y, 1200000);
  EXPECT_EQ(changes[0].values.at("old_station"), "TS A");
  EXPECT_EQ(changes[0].values.at("new_station"), "TS B");
  EXPECT_EQ(changes[0].values.at("old_street"), "Seeweg");
  EXPECT_EQ(changes[0].values.at("new_substation"), "UW Nord");
  EXPECT_EQ(changes[0].values.count("old_service_provider"), 0u);  // empty: null

  EXPECT_EQ(changes[1].change, "added");
  EXPECT_EQ(changes[1].objectId, 12);
  EXPECT_TRUE(changes[1].hasGeometry);
  EXPECT_EQ(changes[1].columns, "");
  EXPECT_EQ(changes[1].values.count("old_street"), 0u);
  EXPECT_EQ(changes[1].values.at("new_street"), "Neuweg");

  // A point no map holds: the house connection by its object id, without geometry.
  EXPECT_EQ(changes[2].columns, "street");
  EXPECT_EQ(changes[2].objectId, 13);
  EXPECT_FALSE(changes[2].hasGeometry);

  EXPECT_EQ(changes[3].change, "removed");
  EXPECT_EQ(changes[3].key, "Hof, 1, 8001, Zürich");
  EXPECT_EQ(changes[3].objectId, -1);
  EXPECT_FALSE(changes[3].hasGeometry);
  EXPECT_EQ(changes[3].values.at("old_street"), "Hof");
  EXPECT_EQ(changes[3].values.count("new_street"), 0u);
}

// Without a comparison the GeoPackage has no changes layer; with one where nothing
// changed, an empty one.
TEST(ReportChangesLayer, OnlyWhenTheRunCompared) {
  TempFolder dir;
  for (const bool compared : {false, true}) {
    TNetReport report;
    report.houses = {houseAt(11, 2600000, 1200000)};
    report.hasComparison = compared;
    const std::string path = dir.file(compared ? "compared.gpkg" : "plain.gpkg");
    datasourceReport_writeGeoPackage(path, report);
    const GDALDatasetUniquePtr dataset = openVector(path);
    ASSERT_TRUE(dataset);
    OGRLayer* layer = dataset->GetLayerByName("changes");
    EXPECT_EQ(layer != nullptr, compared);
    if (layer != nullptr) {
      EXPECT_EQ(layer->GetFeatureCount(), 0);
    }
  }
}

// A saved report gives its changes back, so that its map shows them: each change with its
// house connection (by object id), kind, key and values before and after; a report
// written without a comparison reads as one without.
TEST(ReportChangesLayer, ASavedReportGivesItsChangesBack) {
  TempFolder dir;
  for (const bool compared : {true, false}) {
    SCOPED_TRACE(compared ? "compared" : "not compared");
    TNetReport written = reportWithChanges();
    written.hasComparison = compared;
    if (!compared) written.changes.clear();
    const std::string path = dir.file(compared ? "compared.gpkg" : "plain.gpkg");
    datasourceReport_writeGeoPackage(path, written);
    const TNetReport read = datasourceReport_readGeoPackage(path);
    EXPECT_EQ(read.hasComparison, compared);
    ASSERT_EQ(read.changes.size(), written.changes.size());
    for (std::size_t i = 0; i < written.changes.size(); ++i) {
      const TReportChange& w = written.changes[i];
      const TReportChange& r = read.changes[i];
      SCOPED_TRACE(w.key);
      EXPECT_EQ(r.kind, w.kind);
      EXPECT_EQ(r.key, w.key);
      EXPECT_EQ(r.oldValues, w.oldValues);
      EXPECT_EQ(r.newValues, w.newValues);
      ASSERT_EQ(r.house < 0, w.house < 0);
      if (w.house >= 0) {
        EXPECT_EQ(read.houses[static_cast<std::size_t>(r.house)].objectId,
                  written.houses[static_cast<std::size_t>(w.house)].objectId);
      }
    }
  }
}

}  // namespace
