#include "datasource/ReportGeoPackage.h"

#include "base/Format.h"
#include "base/ReplacingFile.h"
#include "base/Strings.h"
#include "datasource/GeoPackageRows.h"
#include "datasource/ReportChangesLayer.h"
#include "datasource/ReportStyles.h"
#include "report/LegLine.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal_priv.h>
#include <ogr_feature.h>
#include <ogr_geometry.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

/// Keeps the first failure GDAL reports (the handler a CPLErrorHandlerPusher installs
/// with a std::string as its data).
void CPL_STDCALL keepFirstFailure(CPLErr level, CPLErrorNum, const char* message) {
  auto* first = static_cast<std::string*>(CPLGetErrorHandlerUserData());
  if (first != nullptr && level >= CE_Failure && first->empty())
    *first = message != nullptr ? message : "unknown GDAL error";
}

[[noreturn]] void fail(const std::string& path, const std::string& reason) {
  throw EReportWriteError(strings_format("report \"%s\" could not be written: %s", path, reason));
}

/// GDAL's GeoPackage driver knows a GeoPackage by the name of the file it creates.
constexpr const char* kTemporaryName = "report.gpkg";

std::string joinNumbers(const std::vector<int>& numbers) {
  std::string text;
  for (const int n : numbers) {
    if (!text.empty()) text += ",";
    text += std::to_string(n);
  }
  return text;
}

/// Whether a layer gets a spatial index. SQLite builds one at some 10 microseconds a
/// feature, more than the whole report costs otherwise: the large layers (house
/// connections, cables) go without one unless asked; GIS programs draw them all the same.
enum class SpatialIndex { With, Without };

SpatialIndex largeLayerIndex(bool indexLargeLayers) {
  return indexLargeLayers ? SpatialIndex::With : SpatialIndex::Without;
}

using FieldList = std::vector<std::pair<const char*, OGRFieldType>>;

/// One output layer: its fields, written through one reused feature and set by name
/// (field() finds a field's index once per layer).
class LayerWriter {
 public:
  LayerWriter(GDALDataset& dataset, const char* name, OGRwkbGeometryType type,
              const OGRSpatialReference* reference, const FieldList& fields,
              SpatialIndex index = SpatialIndex::With) {
    const char* const options[] = {
        "FID=fid",
        index == SpatialIndex::With && type != wkbNone ? "SPATIAL_INDEX=YES" : "SPATIAL_INDEX=NO",
        nullptr};
    layer_ = dataset.CreateLayer(name, const_cast<OGRSpatialReference*>(reference), type,
                                 const_cast<char**>(options));
    if (layer_ == nullptr) throw std::runtime_error(std::string("cannot create layer ") + name);
    for (const auto& [fieldName, fieldType] : fields) {
      OGRFieldDefn field(fieldName, fieldType);
      if (layer_->CreateField(&field) != OGRERR_NONE)
        throw std::runtime_error(std::string("cannot create field ") + fieldName);
    }
    feature_.reset(OGRFeature::CreateFeature(layer_->GetLayerDefn()));
  }

  OGRFeature& feature() { return *feature_; }

  /// Has GDAL make the layer's table now (it may wait for the first feature otherwise),
  /// for a layer whose rows go in past it: the layers keep the order they were made in.
  void createTableNow() {
    if (layer_->SyncToDisk() != OGRERR_NONE)
      throw std::runtime_error(std::string("cannot create the table of ") + layer_->GetName());
  }

  /// The index of the layer's field `name`.
  int field(const char* name) const {
    const int index = feature_->GetFieldIndex(name);
    if (index < 0) throw std::runtime_error(std::string("no field ") + name);
    return index;
  }

  /// Writes the feature; its fid.
  GIntBig write(OGRGeometryUniquePtr geometry) {
    feature_->SetGeometryDirectly(geometry.release());
    feature_->SetFID(OGRNullFID);
    if (layer_->CreateFeature(feature_.get()) != OGRERR_NONE)
      throw std::runtime_error(std::string("cannot write a feature of ") + layer_->GetName());
    feature_->SetGeometryDirectly(nullptr);
    return feature_->GetFID();
  }

 private:
  OGRLayer* layer_ = nullptr;
  OGRFeatureUniquePtr feature_;
};

OGRGeometryUniquePtr pointAt(const TReportPoint& p) {
  return OGRGeometryUniquePtr(new OGRPoint(p.x, p.y));
}

/// Positions no map holds (report_isUsablePosition) are written as no geometry.
OGRGeometryUniquePtr pointOf(bool hasPosition, const TReportPoint& p) {
  return hasPosition && report_isUsablePosition(p) ? pointAt(p) : nullptr;
}

bool isUsableLine(std::span<const TReportPoint> points) {
  return std::all_of(points.begin(), points.end(),
                     [](const TReportPoint& p) { return report_isUsablePosition(p); });
}

void setTextOrNull(OGRFeature& feature, int field, const std::string& text) {
  if (text.empty()) {
    feature.SetFieldNull(field);
  } else {
    feature.SetField(field, text.c_str());
  }
}

/// The fields of the layer "house_connections".
const FieldList& houseFields() {
  static const FieldList fields = [] {
    FieldList list = {{"objectid", OFTInteger}};
    // The values of the LEG line, as the LEG file has them.
    for (const TLegField& leg : legLine_fields) list.emplace_back(leg.reportField, OFTString);
    list.insert(list.end(), {{"outcome", OFTString},
                             {"reason_kind", OFTString},
                             {"reason", OFTString},
                             {"cause_table", OFTString},
                             {"cause_id", OFTInteger},
                             {"transformer_ids", OFTString},
                             {"supply_station_id", OFTInteger},
                             {"supply_station", OFTString}});
    return list;
  }();
  return fields;
}

/// The position of the field `name` in `fields`.
int columnOf(const FieldList& fields, const char* name) {
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (std::strcmp(fields[i].first, name) == 0) return static_cast<int>(i);
  throw std::runtime_error(std::string("no field ") + name);
}

std::vector<std::string> namesOf(const FieldList& fields) {
  std::vector<std::string> names;
  for (const auto& [name, type] : fields) names.emplace_back(name);
  return names;
}

/// The rows of the layer "house_connections" (made by GDAL, empty, in a file GDAL has
/// closed), straight into the file (TGeoPackageRows).
void writeHouseRows(const std::string& file, const TNetReport& report,
                    const TGeoPackageRows::Settings& settings) {
  const FieldList& fields = houseFields();
  TGeoPackageRows rows(file, "house_connections", namesOf(fields), settings);
  const int objectId = columnOf(fields, "objectid");
  std::array<int, legLine_fields.size()> legValue{};
  for (std::size_t i = 0; i < legLine_fields.size(); ++i)
    legValue[i] = columnOf(fields, legLine_fields[i].reportField);
  const int outcome = columnOf(fields, "outcome");
  const int reasonKind = columnOf(fields, "reason_kind");
  const int reason = columnOf(fields, "reason");
  const int causeTable = columnOf(fields, "cause_table");
  const int causeId = columnOf(fields, "cause_id");
  const int transformerIds = columnOf(fields, "transformer_ids");
  const int supplyStationId = columnOf(fields, "supply_station_id");
  const int supplyStation = columnOf(fields, "supply_station");
  for (const TReportHouse& house : report.houses) {
    rows.setInteger(objectId, house.objectId);
    for (std::size_t i = 0; i < legLine_fields.size(); ++i)
      rows.setTextOrNull(legValue[i], house.*legLine_fields[i].value);
    rows.setText(outcome, report_outcomeName(house.outcome));
    rows.setTextOrNull(reasonKind, report_reasonKindName(house.reasonKind));
    rows.setTextOrNull(reason, house.reason);
    rows.setTextOrNull(causeTable, house.causeTable);
    if (!house.causeTable.empty()) rows.setInteger(causeId, house.causeId);
    const std::string transformers = joinNumbers(house.transformerIds);
    rows.setTextOrNull(transformerIds, transformers);
    if (house.supplyStation >= 0) {
      const TReportStation& s = report.stations[static_cast<std::size_t>(house.supplyStation)];
      rows.setInteger(supplyStationId, s.objectId);
      rows.setText(supplyStation, s.name);
    }
    if (house.hasPosition && report_isUsablePosition(house.position)) rows.setPoint(house.position);
    rows.insert();
  }
  rows.finish();
}

/// The object ids and names of a list of stations, joined by ","; neighbouring cables
/// mostly name the same stations, so the texts of the last list are kept.
class StationLists {
 public:
  explicit StationLists(const TNetReport& report) : report_(report) {}

  const std::pair<std::string, std::string>& of(std::span<const std::uint32_t> stations) {
    if (std::equal(stations.begin(), stations.end(), last_.begin(), last_.end())) return texts_;
    last_.assign(stations.begin(), stations.end());
    std::vector<int> ids;
    std::string names;
    for (const std::uint32_t s : stations) {
      const TReportStation& station = report_.stations[s];
      ids.push_back(station.objectId);
      if (!names.empty()) names += ",";
      names += station.name;
    }
    texts_ = {joinNumbers(ids), names};
    return texts_;
  }

 private:
  const TNetReport& report_;
  std::vector<std::uint32_t> last_;
  std::pair<std::string, std::string> texts_;
};

/// The fields of the layer "cables".
const FieldList& cableFields() {
  static const FieldList fields = {{"table_name", OFTString},  {"objectid", OFTInteger},
                                   {"voltage", OFTString},     {"station_ids", OFTString},
                                   {"stations", OFTString},    {"substation_ids", OFTString},
                                   {"substations", OFTString}, {"supply_station_id", OFTInteger}};
  return fields;
}

/// The rows of the layer "cables" (made by GDAL, empty, in a file GDAL has closed),
/// straight into the file (TGeoPackageRows): there are millions of them on large
/// networks, and OGR's work per feature would cost several times SQLite's.
void writeCableRows(const std::string& file, const TNetReport& report,
                    const TGeoPackageRows::Settings& settings) {
  TGeoPackageRows rows(file, "cables", namesOf(cableFields()), settings);
  // The columns in the order of cableFields().
  enum Column {
    TableName,
    ObjectId,
    Voltage,
    StationIds,
    Stations,
    SubstationIds,
    Substations,
    SupplyStationId
  };
  StationLists stations(report);
  StationLists substations(report);
  for (const TReportCable& cable : report.cables) {
    rows.setText(TableName, report.tableNames[static_cast<std::size_t>(cable.table)]);
    rows.setInteger(ObjectId, cable.objectId);
    rows.setTextOrNull(Voltage, report_voltageName(cable.voltage));
    const auto& [stationIds, stationNames] = stations.of(report.stationsOf(cable));
    rows.setTextOrNull(StationIds, stationIds);
    rows.setTextOrNull(Stations, stationNames);
    const auto& [substationIds, substationNames] = substations.of(report.substationsOf(cable));
    rows.setTextOrNull(SubstationIds, substationIds);
    rows.setTextOrNull(Substations, substationNames);
    if (cable.supplyStation >= 0) {
      rows.setInteger(SupplyStationId,
                      report.stations[static_cast<std::size_t>(cable.supplyStation)].objectId);
    }
    const std::span<const TReportPoint> points = report.pointsOf(cable);
    if (points.size() >= 2 && isUsableLine(points)) rows.setLine(points);
    rows.insert();
  }
  rows.finish();
}

void writeStations(GDALDataset& dataset, const OGRSpatialReference* reference,
                   const TNetReport& report) {
  LayerWriter writer(
      dataset, "stations", wkbPoint, reference,
      {{"objectid", OFTInteger}, {"kind", OFTString}, {"name", OFTString}, {"houses", OFTInteger}});
  OGRFeature& f = writer.feature();
  const int objectId = writer.field("objectid");
  const int kind = writer.field("kind");
  const int name = writer.field("name");
  const int houses = writer.field("houses");
  for (const TReportStation& station : report.stations) {
    f.SetField(objectId, station.objectId);
    f.SetField(kind, report_stationKindName(station.kind));
    setTextOrNull(f, name, station.name);
    f.SetField(houses, station.houses);
    writer.write(pointOf(station.hasPosition, station.position));
  }
}

/// The supply areas as the report holds them (report_supplyAreas): one row per station,
/// a polygon per group of its house connections and cables.
void writeSupplyAreas(GDALDataset& dataset, const OGRSpatialReference* reference,
                      const TNetReport& report) {
  LayerWriter writer(dataset, "supply_areas", wkbMultiPolygon, reference,
                     {{"station_id", OFTInteger},
                      {"station", OFTString},
                      {"houses", OFTInteger},
                      {"cables", OFTInteger},
                      {"parts", OFTInteger}});
  std::vector<int> houses(report.stations.size(), 0);
  std::vector<int> cables(report.stations.size(), 0);
  for (const TReportHouse& house : report.houses) {
    if (house.supplyStation < 0 || !house.hasPosition || !report_isUsablePosition(house.position))
      continue;
    ++houses[static_cast<std::size_t>(house.supplyStation)];
  }
  for (const TReportCable& cable : report.cables) {
    if (cable.supplyStation < 0 || cable.pointCount == 0 || !isUsableLine(report.pointsOf(cable)))
      continue;
    ++cables[static_cast<std::size_t>(cable.supplyStation)];
  }
  OGRFeature& f = writer.feature();
  const int stationId = writer.field("station_id");
  const int station = writer.field("station");
  const int housesField = writer.field("houses");
  const int cablesField = writer.field("cables");
  const int partsField = writer.field("parts");
  for (const TReportArea& area : report.areas) {
    if (area.station < 0 || static_cast<std::size_t>(area.station) >= report.stations.size())
      continue;
    const auto s = static_cast<std::size_t>(area.station);
    f.SetField(stationId, report.stations[s].objectId);
    setTextOrNull(f, station, report.stations[s].name);
    f.SetField(housesField, houses[s]);
    f.SetField(cablesField, cables[s]);
    f.SetField(partsField, static_cast<int>(area.polygons.size()));
    auto* multipolygon = new OGRMultiPolygon();
    OGRGeometryUniquePtr geometry(multipolygon);
    for (const std::vector<TReportPoint>& outline : area.polygons) {
      if (outline.size() < 4 || !isUsableLine(outline)) continue;
      auto* ring = new OGRLinearRing();
      ring->setNumPoints(static_cast<int>(outline.size()), FALSE);
      for (std::size_t i = 0; i < outline.size(); ++i)
        ring->setPoint(static_cast<int>(i), outline[i].x, outline[i].y);
      auto* polygon = new OGRPolygon();
      polygon->addRingDirectly(ring);
      multipolygon->addGeometryDirectly(polygon);
    }
    if (multipolygon->IsEmpty()) geometry.reset();
    writer.write(std::move(geometry));
  }
}

void writeFindings(GDALDataset& dataset, const OGRSpatialReference* reference,
                   const TNetReport& report) {
  LayerWriter writer(dataset, "findings", wkbPoint, reference,
                     {{"kind", OFTString},
                      {"severity", OFTString},
                      {"houses_cut_off", OFTInteger},
                      {"object_ids", OFTString},
                      {"distance_m", OFTReal},
                      {"message", OFTString}});
  OGRFeature& f = writer.feature();
  const int kind = writer.field("kind");
  const int severity = writer.field("severity");
  const int housesCutOff = writer.field("houses_cut_off");
  const int objectIds = writer.field("object_ids");
  const int distance = writer.field("distance_m");
  const int message = writer.field("message");
  // Each object of a finding in a row of its own, for joins: finding_id is the finding's fid.
  LayerWriter objectRows(
      dataset, "finding_objects", wkbNone, nullptr,
      {{"finding_id", OFTInteger64}, {"table_name", OFTString}, {"objectid", OFTInteger}});
  OGRFeature& o = objectRows.feature();
  const int findingId = objectRows.field("finding_id");
  const int objectTable = objectRows.field("table_name");
  const int objectIdField = objectRows.field("objectid");
  for (const TReportFinding& finding : report.findings) {
    f.SetField(kind, report_findingKindName(finding.kind));
    f.SetField(severity, report_severityName(finding.severity));
    f.SetField(housesCutOff, finding.housesCutOff);
    std::string objects;
    for (const TReportObject& object : finding.objects) {
      if (!objects.empty()) objects += ",";
      objects += object.table + ":" + std::to_string(object.objectId);
    }
    f.SetField(objectIds, objects.c_str());
    if (std::isnan(finding.distance)) {
      f.SetFieldNull(distance);
    } else {
      f.SetField(distance, datasourceReport_roundToMillimetre(finding.distance));
    }
    setTextOrNull(f, message, finding.message);
    const GIntBig fid = writer.write(pointOf(true, finding.position));
    for (const TReportObject& object : finding.objects) {
      o.SetField(findingId, fid);
      o.SetField(objectTable, object.table.c_str());
      o.SetField(objectIdField, object.objectId);
      objectRows.write(nullptr);
    }
  }
}

/// The run that made the report, in one row: what a reader needs to know where the
/// report comes from.
void writeRun(GDALDataset& dataset, const TNetReport& report) {
  LayerWriter writer(dataset, "run", wkbNone, nullptr,
                     {{"geodatabase", OFTString},
                      {"definition", OFTString},
                      {"tolerance_m", OFTReal},
                      {"written_utc", OFTString},
                      {"program_version", OFTString}});
  OGRFeature& f = writer.feature();
  setTextOrNull(f, writer.field("geodatabase"), report.run.geodatabase);
  setTextOrNull(f, writer.field("definition"), report.run.definition);
  f.SetField(writer.field("tolerance_m"), datasourceReport_roundToMillimetre(report.tolerance));
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char written[32];
  std::strftime(written, sizeof written, "%Y-%m-%dT%H:%M:%SZ", &utc);
  f.SetField(writer.field("written_utc"), written);
  setTextOrNull(f, writer.field("program_version"), report.run.programVersion);
  writer.write(nullptr);
}

std::unique_ptr<OGRSpatialReference> referenceOf(const std::string& wkt) {
  if (wkt.empty()) return nullptr;
  auto reference = std::make_unique<OGRSpatialReference>();
  if (reference->importFromWkt(wkt.c_str()) != OGRERR_NONE) return nullptr;
  reference->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  return reference;
}

/// SQLite's settings for the temporary file, while GDAL creates or opens it and while
/// rows go in past GDAL. The file takes the target's place only when it is complete, and
/// a failure discards it, so SQLite need not guard it against a crash: its rollback
/// journal stays in memory, nothing waits for the disk to confirm a write, and the page
/// cache holds the pages the large layers' rows touch. Pages of 64 KiB, SQLite's largest,
/// take the large layers' rows with a tenth less work than the default 4 KiB and make a
/// slightly smaller file. A setting the user gave GDAL stays as given, for both.
class TemporaryFileSettings {
 public:
  /// The same settings for the rows written past GDAL (TGeoPackageRows).
  static TGeoPackageRows::Settings forRows() {
    const TemporaryFileSettings settings;
    return {CPLGetConfigOption("OGR_SQLITE_JOURNAL", ""),
            CPLGetConfigOption("OGR_SQLITE_SYNCHRONOUS", ""),
            std::atoi(CPLGetConfigOption("OGR_SQLITE_CACHE", "0")) * 1024};
  }

 private:
  static constexpr bool kOnlyIfUnset = true;
  const CPLConfigOptionSetter journal_{"OGR_SQLITE_JOURNAL", "MEMORY", kOnlyIfUnset};
  const CPLConfigOptionSetter synchronous_{"OGR_SQLITE_SYNCHRONOUS", "OFF", kOnlyIfUnset};
  const CPLConfigOptionSetter cacheMegabytes_{"OGR_SQLITE_CACHE", "64", kOnlyIfUnset};
  const CPLConfigOptionSetter pageSize_{"OGR_SQLITE_PRAGMA", "page_size=65536", kOnlyIfUnset};
};

/// Creates the GeoPackage GDAL writes into the temporary file.
GDALDataset* createTemporaryGeoPackage(GDALDriver& driver, const std::string& path) {
  const TemporaryFileSettings settings;
  return driver.Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
}

/// Opens the temporary file again for GDAL, after rows went in past it.
GDALDataset* reopenTemporaryGeoPackage(const std::string& path) {
  const TemporaryFileSettings settings;
  const char* const drivers[] = {"GPKG", nullptr};
  return GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, drivers, nullptr,
                           nullptr);
}

/// GDAL's spatial index of a layer whose rows are written (its R*Tree table, triggers
/// and the row in gpkg_extensions, as GDAL makes them).
void createSpatialIndex(GDALDataset& dataset, const char* layer) {
  const std::string sql = std::string("SELECT CreateSpatialIndex('") + layer + "', 'geom')";
  OGRLayer* result = dataset.ExecuteSQL(sql.c_str(), nullptr, nullptr);
  if (result != nullptr) dataset.ReleaseResultSet(result);
  if (dataset.GetLayerByName(layer) == nullptr ||
      !dataset.GetLayerByName(layer)->TestCapability(OLCFastSpatialFilter))
    throw std::runtime_error(std::string("cannot index the layer ") + layer);
}

}  // namespace

double datasourceReport_roundToMillimetre(double metres) {
  return std::isfinite(metres) ? std::round(metres * 1000.0) / 1000.0 : metres;
}

struct TReportGeoPackage::Impl {
  std::string path;
  /// The file GDAL writes, in a private folder beside the target (links followed; for a
  /// device or pipe in the temporary folder), that takes the target's place when done.
  std::optional<TReplacingFileByName> file;
  GDALDatasetUniquePtr dataset;
  std::unique_ptr<OGRSpatialReference> reference;
  SpatialIndex largeLayers = SpatialIndex::Without;
  bool isDone = false;

  /// Runs a step with GDAL's messages collected in the calling thread; on a failure
  /// the temporary file goes and EReportWriteError names the reason.
  template <typename Step>
  void guarded(Step step) {
    std::string problem;
    std::string gdalFailure;
    {
      const CPLErrorHandlerPusher collecting(keepFirstFailure, &gdalFailure);
      try {
        step();
      } catch (const std::exception& error) {
        problem = error.what();
      }
    }
    if (!gdalFailure.empty())
      problem = problem.empty() ? gdalFailure : problem + " (" + gdalFailure + ")";
    if (problem.empty()) return;
    discard();
    fail(path, problem);
  }

  void discard() {
    dataset.reset();
    file.reset();
    isDone = true;
  }

  /// The rows of `layer`, made empty by GDAL, written past it (`write` gets the file and
  /// SQLite's settings) while GDAL lets go of the file; then GDAL holds it again and, when
  /// asked, indexes the layer.
  template <typename Write>
  void rowsPastGdal(const char* layer, Write write) {
    dataset.reset();
    const std::string& temporary = file->path();
    write(temporary, TemporaryFileSettings::forRows());
    dataset.reset(reopenTemporaryGeoPackage(temporary));
    if (!dataset) throw std::runtime_error("cannot open the GeoPackage again");
    if (largeLayers == SpatialIndex::With) createSpatialIndex(*dataset, layer);
  }

  /// The layers in one transaction.
  template <typename Write>
  void inTransaction(Write write) {
    if (!dataset) throw std::runtime_error("the report is closed");
    if (dataset->StartTransaction() != OGRERR_NONE)
      throw std::runtime_error("cannot start a transaction");
    write();
    if (dataset->CommitTransaction() != OGRERR_NONE)
      throw std::runtime_error("cannot commit the transaction");
  }
};

TReportGeoPackage::TReportGeoPackage(const std::string& path,
                                     const std::string& spatialReferenceWkt, bool indexLargeLayers)
    : impl_(std::make_unique<Impl>()) {
  impl_->path = path;
  impl_->largeLayers = largeLayerIndex(indexLargeLayers);
  if (!strings_sameText(fs::path(path).extension().string(), ".gpkg"))
    fail(path, "the report file must end in \".gpkg\"");
  try {
    impl_->file.emplace(path, kTemporaryName);
  } catch (const std::system_error& error) {
    fail(path, error.code().message());
  }
  impl_->guarded([&] {
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
    if (driver == nullptr) throw std::runtime_error("the GeoPackage driver of GDAL is missing");
    impl_->dataset.reset(createTemporaryGeoPackage(*driver, impl_->file->path()));
    if (!impl_->dataset) throw std::runtime_error("cannot create the GeoPackage");
    impl_->reference = referenceOf(spatialReferenceWkt);
  });
}

TReportGeoPackage::~TReportGeoPackage() {
  if (!impl_->isDone) impl_->discard();
}

void TReportGeoPackage::writeCables(const TNetReport& report) {
  impl_->guarded([&] {
    impl_->inTransaction([&] {
      LayerWriter cables(*impl_->dataset, "cables", wkbLineString, impl_->reference.get(),
                         cableFields(), SpatialIndex::Without);
      cables.createTableNow();
    });
    impl_->rowsPastGdal("cables", [&](const std::string& file, const auto& settings) {
      writeCableRows(file, report, settings);
    });
  });
}

void TReportGeoPackage::writeOtherLayers(const TNetReport& report) {
  impl_->guarded([&] {
    impl_->inTransaction([&] {
      GDALDataset& dataset = *impl_->dataset;
      const OGRSpatialReference* reference = impl_->reference.get();
      LayerWriter houses(dataset, "house_connections", wkbPoint, reference, houseFields(),
                         SpatialIndex::Without);
      houses.createTableNow();
      writeStations(dataset, reference, report);
      writeSupplyAreas(dataset, reference, report);
      writeFindings(dataset, reference, report);
      datasourceReport_writeChanges(dataset, reference, report);
      writeRun(dataset, report);
      datasourceReport_writeLayerStyles(dataset, {"house_connections", "cables", "stations",
                                                  "supply_areas", "findings", "changes"});
    });
    impl_->rowsPastGdal("house_connections", [&](const std::string& file, const auto& settings) {
      writeHouseRows(file, report, settings);
    });
  });
}

void TReportGeoPackage::finish() {
  // Closing writes what is still pending; a failure shows in the collected errors.
  impl_->guarded([&] { impl_->dataset.reset(); });
  try {
    impl_->file->commit();
  } catch (const std::system_error& error) {
    impl_->discard();
    fail(impl_->path, error.code().message());
  }
  impl_->file.reset();
  impl_->isDone = true;
}

void datasourceReport_writeGeoPackage(const std::string& path, const TNetReport& report,
                                      bool indexLargeLayers) {
  TReportGeoPackage file(path, report.spatialReferenceWkt, indexLargeLayers);
  file.writeCables(report);
  file.writeOtherLayers(report);
  file.finish();
}
