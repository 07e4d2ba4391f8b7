#include "datasource/ReportGeoPackage.h"

#include "base/Format.h"
#include "base/ReplacingFile.h"
#include "base/Strings.h"

#include <cpl_error.h>
#include <gdal_priv.h>
#include <ogr_feature.h>
#include <ogr_geometry.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

namespace {

/// Closer to a convex hull (1) than to the tightest outline (0): the areas stay compact
/// and neighbouring areas seldom overlap.
constexpr double kConcaveHullRatio = 0.4;
constexpr int kBufferQuadrantSegments = 4;
/// The points of an area are thinned to one per cell before its hull is taken: the
/// outline hardly changes, the hull of a large area costs far less. Cells are at least
/// kAreaCellMetres wide, and at most kAreaCellsAcross fit across the area's extent.
constexpr double kAreaCellMetres = 5.0;
constexpr double kAreaCellsAcross = 20.0;

namespace fs = std::filesystem;

struct DatasetCloser {
  void operator()(GDALDataset* dataset) const { GDALClose(GDALDataset::ToHandle(dataset)); }
};
using DatasetPtr = std::unique_ptr<GDALDataset, DatasetCloser>;

struct GeometryDeleter {
  void operator()(OGRGeometry* geometry) const { OGRGeometryFactory::destroyGeometry(geometry); }
};
using GeometryPtr = std::unique_ptr<OGRGeometry, GeometryDeleter>;

/// Collects the messages GDAL reports while the report is written.
class ErrorCollector {
 public:
  ErrorCollector() { CPLPushErrorHandlerEx(&ErrorCollector::handle, this); }
  ~ErrorCollector() { CPLPopErrorHandler(); }
  ErrorCollector(const ErrorCollector&) = delete;
  ErrorCollector& operator=(const ErrorCollector&) = delete;

  const std::string& firstError() const { return firstError_; }

 private:
  static void CPL_STDCALL handle(CPLErr level, CPLErrorNum, const char* message) {
    auto* self = static_cast<ErrorCollector*>(CPLGetErrorHandlerUserData());
    if (self != nullptr && level >= CE_Failure && self->firstError_.empty())
      self->firstError_ = message != nullptr ? message : "unknown GDAL error";
  }
  std::string firstError_;
};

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
/// connections, cables) go without one; GIS programs draw them all the same.
enum class SpatialIndex { With, Without };

/// One output layer: its fields by name, written through one reused feature.
class LayerWriter {
 public:
  LayerWriter(GDALDataset& dataset, const char* name, OGRwkbGeometryType type,
              const OGRSpatialReference* reference,
              const std::vector<std::pair<const char*, OGRFieldType>>& fields,
              SpatialIndex index = SpatialIndex::With) {
    const char* const options[] = {
        "FID=fid", index == SpatialIndex::With ? "SPATIAL_INDEX=YES" : "SPATIAL_INDEX=NO", nullptr};
    layer_ = dataset.CreateLayer(name, const_cast<OGRSpatialReference*>(reference), type,
                                 const_cast<char**>(options));
    if (layer_ == nullptr) throw std::runtime_error(std::string("cannot create layer ") + name);
    for (const auto& [fieldName, fieldType] : fields) {
      OGRFieldDefn field(fieldName, fieldType);
      if (layer_->CreateField(&field) != OGRERR_NONE)
        throw std::runtime_error(std::string("cannot create field ") + fieldName);
    }
    feature_ = std::make_unique<OGRFeature>(layer_->GetLayerDefn());
  }

  OGRFeature& feature() { return *feature_; }

  void write(OGRGeometry* geometry) {
    feature_->SetGeometryDirectly(geometry);
    feature_->SetFID(OGRNullFID);
    if (layer_->CreateFeature(feature_.get()) != OGRERR_NONE)
      throw std::runtime_error(std::string("cannot write a feature of ") + layer_->GetName());
    feature_->SetGeometryDirectly(nullptr);
  }

 private:
  OGRLayer* layer_ = nullptr;
  std::unique_ptr<OGRFeature> feature_;
};

/// Positions no map holds (report_isUsablePosition) are written as no geometry.
OGRPoint* pointOf(bool hasPosition, const TReportPoint& p) {
  return hasPosition && report_isUsablePosition(p) ? new OGRPoint(p.x, p.y) : nullptr;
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

void setStationOrNull(OGRFeature& feature, int idField, int nameField, const TNetReport& report,
                      int station) {
  if (station < 0) {
    feature.SetFieldNull(idField);
    feature.SetFieldNull(nameField);
    return;
  }
  const TReportStation& s = report.stations[static_cast<std::size_t>(station)];
  feature.SetField(idField, s.objectId);
  feature.SetField(nameField, s.name.c_str());
}

void writeHouses(GDALDataset& dataset, const OGRSpatialReference* reference,
                 const TNetReport& report) {
  LayerWriter writer(dataset, "house_connections", wkbPoint, reference,
                     {{"objectid", OFTInteger},
                      {"street", OFTString},
                      {"house_number", OFTString},
                      {"postcode", OFTString},
                      {"city", OFTString},
                      {"community", OFTString},
                      {"connection_point", OFTString},
                      {"station", OFTString},
                      {"substation", OFTString},
                      {"x_code", OFTString},
                      {"outcome", OFTString},
                      {"reason_kind", OFTString},
                      {"reason", OFTString},
                      {"transformer_ids", OFTString},
                      {"supply_station_id", OFTInteger},
                      {"supply_station", OFTString}},
                     SpatialIndex::Without);
  OGRFeature& f = writer.feature();
  for (const TReportHouse& house : report.houses) {
    f.SetField(0, house.objectId);
    const std::string* texts[] = {&house.street,  &house.houseNumber, &house.postcode,
                                  &house.city,    &house.community,   &house.connectionPoint,
                                  &house.station, &house.substation,  &house.xCode};
    for (int i = 0; i < 9; ++i) setTextOrNull(f, i + 1, *texts[i]);
    f.SetField(10, report_outcomeName(house.outcome));
    setTextOrNull(f, 11, report_reasonKindName(house.reasonKind));
    setTextOrNull(f, 12, house.reason);
    setTextOrNull(f, 13, joinNumbers(house.transformerIds));
    setStationOrNull(f, 14, 15, report, house.supplyStation);
    writer.write(pointOf(house.hasPosition, house.position));
  }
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

void writeCables(GDALDataset& dataset, const OGRSpatialReference* reference,
                 const TNetReport& report) {
  LayerWriter writer(dataset, "cables", wkbLineString, reference,
                     {{"table_name", OFTString},
                      {"objectid", OFTInteger},
                      {"voltage", OFTString},
                      {"station_ids", OFTString},
                      {"stations", OFTString},
                      {"substation_ids", OFTString},
                      {"substations", OFTString},
                      {"supply_station_id", OFTInteger}},
                     SpatialIndex::Without);
  OGRFeature& f = writer.feature();
  StationLists stations(report);
  StationLists substations(report);
  for (const TReportCable& cable : report.cables) {
    f.SetField(0, report.tableNames[static_cast<std::size_t>(cable.table)].c_str());
    f.SetField(1, cable.objectId);
    setTextOrNull(f, 2, report_voltageName(cable.voltage));
    const auto& [stationIds, stationNames] = stations.of(report.stationsOf(cable));
    setTextOrNull(f, 3, stationIds);
    setTextOrNull(f, 4, stationNames);
    const auto& [substationIds, substationNames] = substations.of(report.substationsOf(cable));
    setTextOrNull(f, 5, substationIds);
    setTextOrNull(f, 6, substationNames);
    if (cable.supplyStation >= 0) {
      f.SetField(7, report.stations[static_cast<std::size_t>(cable.supplyStation)].objectId);
    } else {
      f.SetFieldNull(7);
    }
    OGRLineString* line = nullptr;
    const std::span<const TReportPoint> points = report.pointsOf(cable);
    if (points.size() >= 2 && isUsableLine(points)) {
      line = new OGRLineString();
      line->setNumPoints(static_cast<int>(points.size()), FALSE);
      for (std::size_t i = 0; i < points.size(); ++i)
        line->setPoint(static_cast<int>(i), points[i].x, points[i].y);
    }
    writer.write(line);
  }
}

void writeStations(GDALDataset& dataset, const OGRSpatialReference* reference,
                   const TNetReport& report) {
  LayerWriter writer(
      dataset, "stations", wkbPoint, reference,
      {{"objectid", OFTInteger}, {"kind", OFTString}, {"name", OFTString}, {"houses", OFTInteger}});
  OGRFeature& f = writer.feature();
  for (const TReportStation& station : report.stations) {
    f.SetField(0, station.objectId);
    f.SetField(1, report_stationKindName(station.kind));
    setTextOrNull(f, 2, station.name);
    f.SetField(3, station.houses);
    writer.write(pointOf(station.hasPosition, station.position));
  }
}

/// The outline of the points: a concave hull buffered a little (a buffered point or
/// line where the points do not span an area).
OGRGeometry* areaAround(const std::vector<TReportPoint>& points) {
  double minX = points.front().x, maxX = minX, minY = points.front().y, maxY = minY;
  for (const TReportPoint& p : points) {
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  const double cell =
      std::max(kAreaCellMetres, std::max(maxX - minX, maxY - minY) / kAreaCellsAcross);
  std::vector<std::pair<std::int64_t, std::int64_t>> cells;
  cells.reserve(points.size());
  for (const TReportPoint& p : points) {
    cells.emplace_back(static_cast<std::int64_t>(std::floor((p.x - minX) / cell)),
                       static_cast<std::int64_t>(std::floor((p.y - minY) / cell)));
  }
  std::sort(cells.begin(), cells.end());
  cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
  // Each cell by its centre: the buffer below reaches beyond the cell's corners.
  OGRMultiPoint multipoint;
  for (const auto& [cx, cy] : cells) {
    multipoint.addGeometryDirectly(new OGRPoint(minX + (static_cast<double>(cx) + 0.5) * cell,
                                                minY + (static_cast<double>(cy) + 0.5) * cell));
  }
  // The half diagonal of a cell, and a little for the corners the buffer cuts.
  const double buffer = cell * 0.75 + datasourceReport_areaBuffer;
  GeometryPtr hull(multipoint.ConcaveHull(kConcaveHullRatio, false));
  if (!hull || hull->IsEmpty()) hull.reset(multipoint.ConvexHull());
  if (!hull) return nullptr;
  GeometryPtr area(hull->Buffer(buffer, kBufferQuadrantSegments));
  if (!area || area->IsEmpty()) return nullptr;
  return OGRGeometryFactory::forceToMultiPolygon(area.release());
}

void writeSupplyAreas(GDALDataset& dataset, const OGRSpatialReference* reference,
                      const TNetReport& report) {
  LayerWriter writer(dataset, "supply_areas", wkbMultiPolygon, reference,
                     {{"station_id", OFTInteger},
                      {"station", OFTString},
                      {"houses", OFTInteger},
                      {"cables", OFTInteger}});
  std::vector<std::vector<TReportPoint>> pointsOfStation(report.stations.size());
  std::vector<int> houses(report.stations.size(), 0);
  std::vector<int> cables(report.stations.size(), 0);
  for (const TReportHouse& house : report.houses) {
    if (house.supplyStation < 0 || !house.hasPosition || !report_isUsablePosition(house.position))
      continue;
    pointsOfStation[static_cast<std::size_t>(house.supplyStation)].push_back(house.position);
    ++houses[static_cast<std::size_t>(house.supplyStation)];
  }
  for (const TReportCable& cable : report.cables) {
    if (cable.supplyStation < 0) continue;
    const std::span<const TReportPoint> points = report.pointsOf(cable);
    if (!isUsableLine(points)) continue;
    std::vector<TReportPoint>& area =
        pointsOfStation[static_cast<std::size_t>(cable.supplyStation)];
    area.insert(area.end(), points.begin(), points.end());
    ++cables[static_cast<std::size_t>(cable.supplyStation)];
  }
  OGRFeature& f = writer.feature();
  for (std::size_t s = 0; s < report.stations.size(); ++s) {
    if (pointsOfStation[s].empty()) continue;
    f.SetField(0, report.stations[s].objectId);
    setTextOrNull(f, 1, report.stations[s].name);
    f.SetField(2, houses[s]);
    f.SetField(3, cables[s]);
    writer.write(areaAround(pointsOfStation[s]));
  }
}

void writeFindings(GDALDataset& dataset, const OGRSpatialReference* reference,
                   const TNetReport& report) {
  LayerWriter writer(dataset, "findings", wkbPoint, reference,
                     {{"kind", OFTString},
                      {"object_ids", OFTString},
                      {"distance_m", OFTReal},
                      {"message", OFTString}});
  OGRFeature& f = writer.feature();
  for (const TReportFinding& finding : report.findings) {
    f.SetField(0, report_findingKindName(finding.kind));
    std::string objects;
    for (const TReportObject& object : finding.objects) {
      if (!objects.empty()) objects += ",";
      objects += object.table + ":" + std::to_string(object.objectId);
    }
    f.SetField(1, objects.c_str());
    if (std::isnan(finding.distance)) {
      f.SetFieldNull(2);
    } else {
      f.SetField(2, finding.distance);
    }
    setTextOrNull(f, 3, finding.message);
    writer.write(pointOf(true, finding.position));
  }
}

std::unique_ptr<OGRSpatialReference> referenceOf(const std::string& wkt) {
  if (wkt.empty()) return nullptr;
  auto reference = std::make_unique<OGRSpatialReference>();
  if (reference->importFromWkt(wkt.c_str()) != OGRERR_NONE) return nullptr;
  reference->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  return reference;
}

}  // namespace

struct TReportGeoPackage::Impl {
  std::string path;
  /// The file GDAL writes, in a private folder beside the target (links followed; for a
  /// device or pipe in the temporary folder), that takes the target's place when done.
  std::optional<TReplacingFileByName> file;
  DatasetPtr dataset;
  std::unique_ptr<OGRSpatialReference> reference;
  bool isDone = false;

  /// Runs a step with GDAL's messages collected in the calling thread; on a failure
  /// the temporary file goes and EReportWriteError names the reason.
  template <typename Step>
  void guarded(Step step) {
    std::string problem;
    {
      ErrorCollector errors;
      try {
        step();
      } catch (const std::exception& error) {
        problem = error.what();
      }
      if (!errors.firstError().empty())
        problem =
            problem.empty() ? errors.firstError() : problem + " (" + errors.firstError() + ")";
    }
    if (problem.empty()) return;
    discard();
    fail(path, problem);
  }

  void discard() {
    dataset.reset();
    file.reset();
    isDone = true;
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
                                     const std::string& spatialReferenceWkt)
    : impl_(std::make_unique<Impl>()) {
  impl_->path = path;
  if (!strings_sameText(fs::path(path).extension().string(), ".gpkg"))
    fail(path, "the report file must end in \".gpkg\"");
  try {
    impl_->file.emplace(path, kTemporaryName);
  } catch (const std::system_error& error) {
    fail(path, error.code().message());
  }
  impl_->guarded([&] {
    static std::once_flag registered;
    std::call_once(registered, [] { GDALAllRegister(); });
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
    if (driver == nullptr) throw std::runtime_error("the GeoPackage driver of GDAL is missing");
    impl_->dataset.reset(
        driver->Create(impl_->file->path().c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    if (!impl_->dataset) throw std::runtime_error("cannot create the GeoPackage");
    impl_->reference = referenceOf(spatialReferenceWkt);
  });
}

TReportGeoPackage::~TReportGeoPackage() {
  if (!impl_->isDone) impl_->discard();
}

void TReportGeoPackage::writeCables(const TNetReport& report) {
  impl_->guarded([&] {
    impl_->inTransaction([&] { ::writeCables(*impl_->dataset, impl_->reference.get(), report); });
  });
}

void TReportGeoPackage::writeOtherLayers(const TNetReport& report) {
  impl_->guarded([&] {
    impl_->inTransaction([&] {
      GDALDataset& dataset = *impl_->dataset;
      const OGRSpatialReference* reference = impl_->reference.get();
      writeHouses(dataset, reference, report);
      writeStations(dataset, reference, report);
      writeSupplyAreas(dataset, reference, report);
      writeFindings(dataset, reference, report);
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

void datasourceReport_writeGeoPackage(const std::string& path, const TNetReport& report) {
  TReportGeoPackage file(path, report.spatialReferenceWkt);
  file.writeCables(report);
  file.writeOtherLayers(report);
  file.finish();
}
