/*
 * Builds a small file geodatabase for tests through GDAL's OpenFileGDB driver. It registers a
 * coded field domain, creates four layers with their fields, and writes features into each.
 * createLayer ties any field named "typ" to the domain "KabelTyp", so networkGdb_write adds that
 * domain before creating the layers. Failures are reported through GoogleTest; an ASSERT inside a
 * helper returns only from that helper, so writing goes on after a failed feature.
 */
#include "datasource/NetworkGdb.h"

#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

struct CodedValueOwner {
  // CPLStrdup gives each code and value its own GDAL-allocated copy; the vector holding them is
  // moved into the domain, so nothing is freed here.
  static OGRCodedValue make(const char* code, const char* value) {
    OGRCodedValue v;
    v.pszCode = CPLStrdup(code);
    v.pszValue = CPLStrdup(value);
    return v;
  }
};

void addFeature(OGRLayer& layer, const std::vector<std::pair<std::string, std::string>>& values,
                const char* wkt) {
  OGRFeature feature(layer.GetLayerDefn());
  for (const auto& [name, value] : values) feature.SetField(name.c_str(), value.c_str());
  if (wkt != nullptr) {
    OGRGeometry* geometry = nullptr;
    // The WKT is parsed in the layer's spatial reference; for ele_kabel that is null, so its
    // shapes carry none.
    ASSERT_EQ(OGRGeometryFactory::createFromWkt(wkt, layer.GetSpatialRef(), &geometry), OGRERR_NONE)
        << wkt;
    // SetGeometryDirectly hands the geometry to the feature, which frees it when the feature goes
    // out of scope.
    feature.SetGeometryDirectly(geometry);
  }
  ASSERT_EQ(layer.CreateFeature(&feature), OGRERR_NONE);
}

OGRLayer& createLayer(GDALDataset& dataset, const char* name, OGRwkbGeometryType geometryType,
                      OGRSpatialReference* srs,
                      const std::vector<std::pair<std::string, OGRFieldType>>& fields) {
  OGRLayer* layer = dataset.CreateLayer(name, srs, geometryType, nullptr);
  EXPECT_NE(layer, nullptr) << name;
  for (const auto& [fieldName, fieldType] : fields) {
    OGRFieldDefn field(fieldName.c_str(), fieldType);
    // Only a field named "typ" gets the coded domain, which is looked up by name in the dataset.
    if (fieldName == "typ") field.SetDomainName("KabelTyp");
    EXPECT_EQ(layer->CreateField(&field), OGRERR_NONE);
  }
  return *layer;
}

}  // namespace

void networkGdb_write(const std::string& path) {
  GDALAllRegister();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("OpenFileGDB");
  ASSERT_NE(driver, nullptr);
  // The size and band type are raster parameters, so zeros and GDT_Unknown suffice for a
  // vector-only dataset.
  std::unique_ptr<GDALDataset> dataset(driver->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
  ASSERT_NE(dataset, nullptr);
  std::vector<OGRCodedValue> values{CodedValueOwner::make("1", "Erdkabel"),
                                    CodedValueOwner::make("2", "Freileitung")};
  std::string failure;
  // The domain must exist before ele_kabel is created, because its "typ" field names it.
  ASSERT_TRUE(dataset->AddFieldDomain(std::make_unique<OGRCodedFieldDomain>(
                                          "KabelTyp", "", OFTInteger, OFSTNone, std::move(values)),
                                      failure))
      << failure;

  OGRLayer& kabel =
      createLayer(*dataset, "ele_kabel", wkbMultiCurve, nullptr,
                  {{"typ", OFTInteger}, {"name", OFTString}, {"spannung", OFTString}});
  addFeature(kabel, {{"typ", "1"}, {"name", " K1 "}, {"spannung", "NS"}},
             "COMPOUNDCURVE((0 0,1 0),CIRCULARSTRING(1 0,2 1,3 0))");
  addFeature(kabel, {{"typ", "2"}, {"name", "K2#3"}, {"spannung", "MS"}},
             "CIRCULARSTRING(0 0,2 0,0 0)");
  addFeature(kabel, {{"typ", "1"}, {"name", "K&4"}, {"spannung", "NS"}},
             "MULTILINESTRING((0 0,1 1),(5 5,6 6))");
  // A null WKT leaves this cable without a shape.
  addFeature(kabel, {{"typ", "1"}, {"name", "ohne"}, {"spannung", "MS"}}, nullptr);

  OGRSpatialReference wgs84;
  wgs84.importFromEPSG(4326);
  // Traditional GIS order keeps POINT(10 50) as longitude 10, latitude 50, instead of the
  // latitude-first axis order of EPSG:4326.
  wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  OGRLayer& station = createLayer(*dataset, "ele_station", wkbPoint, &wgs84, {{"name", OFTString}});
  addFeature(station, {{"name", "UW Nord"}}, "POINT(10 50)");

  OGRLayer& gnLookup = createLayer(*dataset, "gn_lookup", wkbNone, nullptr,
                                   {{"data_table", OFTString},
                                    {"data_ref", OFTString},
                                    {"lookup_table", OFTString},
                                    {"lookup_ref", OFTString},
                                    {"lookup_description", OFTString},
                                    {"language_code", OFTString}});
  // Links ele_kabel.spannung to lk_spannung, matching on its "code" column and describing with its
  // "text" column.
  addFeature(gnLookup,
             {{"data_table", "ele_kabel"},
              {"data_ref", "spannung"},
              {"lookup_table", "lk_spannung"},
              {"lookup_ref", "code"},
              {"lookup_description", "text"},
              {"language_code", "de"}},
             nullptr);
  OGRLayer& lookup = createLayer(*dataset, "lk_spannung", wkbNone, nullptr,
                                 {{"code", OFTString}, {"text", OFTString}});
  addFeature(lookup, {{"code", "NS"}, {"text", "Niederspannung"}}, nullptr);
  addFeature(lookup, {{"code", "MS"}, {"text", "Mittelspannung"}}, nullptr);
}
