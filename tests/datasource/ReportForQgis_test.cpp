// What the report GeoPackage carries for GIS programs, read back through GDAL: a style per
// layer in QGIS's layer_styles table (well-formed QML, outcomes and findings in the map's
// colours), the run it comes from, distances to the millimetre, the objects of each
// finding in rows a join can use, and a spatial index on every layer (on the two large
// ones only when asked).

#include "datasource/ReportGeoPackage.h"
#include "datasource/ReportStyles.h"
#include "report/ReportAreas.h"
#include "report/ReportColours.h"

#include "DatasourceTestSupport.h"

#include <cpl_minixml.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Registers all GDAL drivers before opening, so the GeoPackage driver is there even when no
// earlier code has registered it. The result is null when the file cannot be opened as a read-only
// vector dataset, which is why every caller asserts on it first.
GDALDatasetUniquePtr openVector(const std::string& path) {
  GDALAllRegister();
  return GDALDatasetUniquePtr(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
}

/// A station with two house connections (one complete, one not), a cable, a near miss
/// between two objects 12.3456 mm apart and a finding of three objects.
TNetReport smallReport() {
  TNetReport report;
  // Read back as run.tolerance_m in the second test, so changing it means changing the expectation
  // there too.
  report.tolerance = 0.5;
  // The three run values come back as the run layer's geodatabase, definition and program_version
  // fields, in this order.
  report.run = {"/data/net.gdb", "/data/leg.xml", "2026.1.0.1"};
  report.tableNames = {"ele_kabel"};
  // Station index 0 and the only station; both houses and the cable refer to it through
  // supplyStation = 0.
  report.stations = {
      {7, TStationKind::TransformerStation, "TS Bahnhof", true, {2600010, 1200010}, 1}};
  TReportHouse complete;
  complete.objectId = 1;
  complete.hasPosition = true;
  complete.position = {2600000, 1200000};
  // supplyStation is an index into report.stations, not an object id; 0 here is the "TS Bahnhof"
  // station.
  complete.supplyStation = 0;
  // Starts as a copy of the complete house, so only the fields set below differ from it.
  TReportHouse lacking = complete;
  lacking.objectId = 2;
  lacking.position = {2600040, 1200000};
  lacking.outcome = THouseOutcome::NoTransformerStation;
  // -1 stands for no supply station.
  lacking.supplyStation = -1;
  report.houses = {complete, lacking};
  // The cable's two points; the near miss and the finding lie elsewhere, and the cable's
  // pointCount of 2 takes both of them.
  report.cablePoints = {{2600000, 1200000}, {2600010, 1200010}};
  TReportCable cable;
  cable.objectId = 41;
  cable.pointCount = 2;
  cable.supplyStation = 0;
  report.cables = {cable};
  TReportFinding near;
  near.kind = TFindingKind::NearMiss;
  near.objects = {{"ele_kabel", 41}, {"ele_hausanschluss", 2}};
  // 12.3456 mm, which the join test expects to read back as "0.012" once rounded to the
  // millimetre.
  near.distance = 0.0123456;
  near.position = {2600040, 1200000};
  // This finding sets no distance, and the join test expects only one non-null distance, so its
  // distance_m must come back null.
  TReportFinding cut;
  cut.kind = TFindingKind::ExcludedElement;
  cut.severity = TFindingSeverity::Error;
  // Three objects, where the near miss has two, give five joined rows in finding_objects in all.
  cut.objects = {{"ele_kabel", 50}, {"ele_kabel", 51}, {"ele_muffe", 9}};
  cut.position = {2600020, 1200000};
  report.findings = {near, cut};
  // Called last because it derives report.areas from the stations, houses and cables set above.
  report_addSupplyAreas(report);
  return report;
}

// Formats a colour as "r,g,b,255", the form the QML colour options are compared in; the alpha is
// always 255.
std::string rgba(const TReportRgb& c) {
  return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ",255";
}

/// The colour of the symbol of each category of a categorized QML style, by value.
std::map<std::string, std::string> categoryColours(const std::string& qml, std::string& field) {
  std::map<std::string, std::string> colours;
  // CPLParseXMLString returns null for text that is not well-formed XML; the map then stays empty
  // and field is left as it was.
  CPLXMLNode* root = CPLParseXMLString(qml.c_str());
  if (root == nullptr) return colours;
  // The leading "=" makes the path start at the root element, which must be named qgis.
  const CPLXMLNode* renderer = CPLGetXMLNode(root, "=qgis.renderer-v2");
  if (renderer != nullptr) {
    // The renderer's attr attribute names the field the categories are keyed on.
    field = CPLGetXMLValue(renderer, "attr", "");
    // Maps each symbol's name to the value of its "color" option, so categories can be resolved
    // through their symbol attribute below.
    std::map<std::string, std::string> symbolColour;
    for (const CPLXMLNode* s = CPLGetXMLNode(renderer, "symbols.symbol"); s != nullptr;
         s = s->psNext) {
      // Siblings include attribute and text nodes, which have no symbol data.
      if (s->eType != CXT_Element) continue;
      // Only the first symbol layer's first Option is searched; its children are the name/value
      // options.
      const CPLXMLNode* options = CPLGetXMLNode(s, "layer.Option");
      for (const CPLXMLNode* o = options == nullptr ? nullptr : options->psChild; o != nullptr;
           o = o->psNext) {
        if (o->eType == CXT_Element && std::string(CPLGetXMLValue(o, "name", "")) == "color")
          symbolColour[CPLGetXMLValue(s, "name", "")] = CPLGetXMLValue(o, "value", "");
      }
    }
    // A category whose symbol has no colour maps to an empty string, because symbolColour's
    // operator[] inserts it, so the comparison with the expected map fails.
    for (const CPLXMLNode* c = CPLGetXMLNode(renderer, "categories.category"); c != nullptr;
         c = c->psNext) {
      if (c->eType == CXT_Element)
        colours[CPLGetXMLValue(c, "value", "")] = symbolColour[CPLGetXMLValue(c, "symbol", "")];
    }
  }
  // The tree from CPLParseXMLString is owned here and must be freed once.
  CPLDestroyXMLNode(root);
  return colours;
}

TEST(ReportForQgis, EveryLayerOpensStyledInTheMapsColours) {
  TempFolder dir;
  const std::string path = dir.file("report.gpkg");
  datasourceReport_writeGeoPackage(path, smallReport());
  const GDALDatasetUniquePtr dataset = openVector(path);
  ASSERT_TRUE(dataset);
  OGRLayer* styles = dataset->GetLayerByName("layer_styles");
  ASSERT_NE(styles, nullptr);
  std::map<std::string, std::string> qmlOf;
  // Each row of layer_styles must point at the geom column and be the default style, so QGIS
  // applies it when the layer is opened.
  for (const auto& row : *styles) {
    EXPECT_STREQ(row->GetFieldAsString("f_geometry_column"), "geom");
    EXPECT_EQ(row->GetFieldAsInteger("useAsDefault"), 1);
    // Keyed by table name; a second style row for the same table would overwrite the first here.
    qmlOf[row->GetFieldAsString("f_table_name")] = row->GetFieldAsString("styleQML");
  }
  // Every layer with a geometry has its style, and the style names the layer's geometry
  // column as the layer has it.
  std::set<std::string> spatial;
  for (OGRLayer* layer : dataset->GetLayers()) {
    // Layers without geometry, layer_styles among them if it has none, need no style and are left
    // out of the comparison.
    if (layer->GetGeomType() == wkbNone) continue;
    spatial.insert(layer->GetName());
    EXPECT_STREQ(layer->GetGeometryColumn(), "geom") << layer->GetName();
  }
  std::set<std::string> styled;
  for (const auto& [layer, qml] : qmlOf) styled.insert(layer);
  // Set equality fails both for a spatial layer without a style and for a style of a layer that is
  // not spatial.
  EXPECT_EQ(styled, spatial);

  struct Case {
    const char* layer;
    const char* field;
    std::map<std::string, std::string> colours;
  };
  // All three outcomes that leave a house unsupplied share the "not complete" colour.
  const std::string red = rgba(reportColours_notComplete);
  const std::string finding = rgba(reportColours_finding);
  const Case cases[] = {
      {"house_connections",
       "outcome",
       {{"complete", rgba(reportColours_areaPalette[0])},
        {"no connection point", red},
        {"no transformer station", red},
        {"no substation", red},
        {"not exported because deleted", rgba(reportColours_deleted)}}},
      {"findings", "severity", {{"error", finding}, {"warning", finding}, {"info", finding}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layer);
    std::string field;
    // The map comparison is exact, so an extra or missing category fails as much as a wrong
    // colour.
    EXPECT_EQ(categoryColours(qmlOf[c.layer], field), c.colours);
    EXPECT_EQ(field, c.field);
  }
  // Every style is parsed here, including those of layers not listed in cases above.
  for (const auto& [layer, qml] : qmlOf) {
    CPLXMLNode* root = CPLParseXMLString(qml.c_str());
    EXPECT_NE(root, nullptr) << layer << " has a well-formed style";
    CPLDestroyXMLNode(root);
  }
}

TEST(ReportForQgis, TheRunDistancesAndFindingObjectsAreThereForJoins) {
  TempFolder dir;
  const std::string path = dir.file("report.gpkg");
  const TNetReport report = smallReport();
  datasourceReport_writeGeoPackage(path, report);
  const GDALDatasetUniquePtr dataset = openVector(path);
  ASSERT_TRUE(dataset);

  OGRLayer* run = dataset->GetLayerByName("run");
  ASSERT_NE(run, nullptr);
  // Exactly one run row; GetNextFeature below reads it.
  ASSERT_EQ(run->GetFeatureCount(), 1);
  const OGRFeatureUniquePtr row(run->GetNextFeature());
  EXPECT_STREQ(row->GetFieldAsString("geodatabase"), "/data/net.gdb");
  EXPECT_STREQ(row->GetFieldAsString("definition"), "/data/leg.xml");
  EXPECT_STREQ(row->GetFieldAsString("program_version"), "2026.1.0.1");
  EXPECT_DOUBLE_EQ(row->GetFieldAsDouble("tolerance_m"), 0.5);
  // Only the length is checked, since the time of writing changes with each run.
  EXPECT_EQ(std::string(row->GetFieldAsString("written_utc")).size(), 20u);

  // The objects of each finding, joined to it by its fid.
  OGRLayer* joined = dataset->ExecuteSQL(
      "SELECT f.kind, f.distance_m, o.table_name, o.objectid FROM findings f "
      "JOIN finding_objects o ON o.finding_id = f.fid ORDER BY o.fid",
      nullptr, nullptr);
  // ExecuteSQL returns null when the query fails, such as when a table or column it names is
  // missing.
  ASSERT_NE(joined, nullptr);
  std::vector<std::string> rows;
  std::set<std::string> distances;
  // ORDER BY o.fid yields the object rows in the order they were written, which must be the
  // report's finding-by-finding order built below.
  for (const auto& r : *joined) {
    rows.push_back(std::string(r->GetFieldAsString(0)) + " " + r->GetFieldAsString(2) + ":" +
                   std::to_string(r->GetFieldAsInteger(3)));
    // The finding without a distance is skipped, so only the near miss's distance is collected.
    if (!r->IsFieldNull(1)) distances.insert(r->GetFieldAsString(1));
  }
  // A result set from ExecuteSQL must be handed back to the dataset that made it.
  dataset->ReleaseResultSet(joined);
  std::vector<std::string> expected;
  for (const TReportFinding& f : report.findings)
    for (const TReportObject& o : f.objects)
      expected.push_back(std::string(report_findingKindName(f.kind)) + " " + o.table + ":" +
                         std::to_string(o.objectId));
  EXPECT_EQ(rows, expected);
  // 0.0123456 m is rounded to 0.012, and the field reads back as that text.
  EXPECT_EQ(distances, std::set<std::string>{"0.012"});
}

/// The layers with a geometry and those of them that have a spatial index.
std::pair<std::set<std::string>, std::set<std::string>> spatialAndIndexedLayers(
    GDALDataset& dataset) {
  std::set<std::string> spatial;
  // GetGeomType is wkbNone for attribute-only tables.
  for (OGRLayer* layer : dataset.GetLayers())
    if (layer->GetGeomType() != wkbNone) spatial.insert(layer->GetName());
  std::set<std::string> indexed;
  // Each table with an R-tree spatial index has a gpkg_rtree_index row in gpkg_extensions.
  OGRLayer* rtrees = dataset.ExecuteSQL(
      "SELECT table_name FROM gpkg_extensions WHERE extension_name = 'gpkg_rtree_index'", nullptr,
      nullptr);
  // When the query fails, such as when the file has no gpkg_extensions table, indexed stays empty.
  if (rtrees != nullptr) {
    for (const auto& row : *rtrees) indexed.insert(row->GetFieldAsString(0));
    dataset.ReleaseResultSet(rtrees);
  }
  return {spatial, indexed};
}

TEST(ReportForQgis, TheLargeLayersGetASpatialIndexOnlyWhenAsked) {
  const std::set<std::string> large = {"house_connections", "cables"};
  // Each setting writes a fresh file into its own temporary folder.
  for (const bool indexLargeLayers : {false, true}) {
    SCOPED_TRACE(indexLargeLayers ? "asked" : "not asked");
    TempFolder dir;
    const std::string path = dir.file("report.gpkg");
    datasourceReport_writeGeoPackage(path, smallReport(), indexLargeLayers);
    const GDALDatasetUniquePtr dataset = openVector(path);
    ASSERT_TRUE(dataset);
    auto [spatial, indexed] = spatialAndIndexedLayers(*dataset);
    // The two large layers exist whatever the setting; only their index depends on it.
    for (const std::string& layer : large) EXPECT_EQ(spatial.count(layer), 1u) << layer;
    // Not asked, every spatial layer except the two large ones must be indexed; asked, every
    // spatial layer must be.
    if (!indexLargeLayers)
      for (const std::string& layer : large) spatial.erase(layer);
    EXPECT_EQ(indexed, spatial);
  }
}

TEST(ReportForQgis, DistancesAreRoundedToTheMillimetre) {
  struct Case {
    double metres, rounded;
  };
  // 0.0125001 is just past the half millimetre and rounds up to 0.013; 1.9999 carries into the
  // next metre as 2.0; 12345.6789 shows the rounding holds for large values.
  for (const Case& c : {Case{0.0123456, 0.012}, Case{0.0125001, 0.013}, Case{1.9999, 2.0},
                        Case{-0.0004, -0.0}, Case{12345.6789, 12345.679}}) {
    EXPECT_DOUBLE_EQ(datasourceReport_roundToMillimetre(c.metres), c.rounded) << c.metres;
  }
  // NaN compares unequal to everything, so it is checked with isnan: a missing distance must stay
  // NaN and not become a number.
  EXPECT_TRUE(std::isnan(datasourceReport_roundToMillimetre(std::nan(""))));
}

}  // namespace
