/*
 * Reads a report GeoPackage back into a TNetReport. The file is opened read-only with only the
 * GPKG driver, and the Reader class then walks its layers by name. Stations are read first so that
 * houses, cables and areas can turn station object ids into indexes through stationOfId_. Houses
 * are read before changes so that changes can find their house through houseOfId_. Each layer's
 * fields are looked up once through Fields, and the helpers read a missing field or a null value
 * as empty text, a fallback number or NaN. The file counts as a report only when at least one
 * known layer was found.
 */
#include "datasource/ReportGeoPackageReader.h"

#include "base/Format.h"
#include "base/Strings.h"
#include "datasource/ReportChangesLayer.h"
#include "report/LegLine.h"

#include <cpl_error.h>
#include <gdal_priv.h>
#include <ogr_feature.h>
#include <ogr_geometry.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <vector>

namespace {

// Every read error goes through here, so each message names the path and then the reason.
[[noreturn]] void fail(const std::string& path, const std::string& reason) {
  throw EReportReadError(strings_format("report \"%s\" could not be read: %s", path, reason));
}

/// Keeps the first failure GDAL reports while a file is opened.
void CPL_STDCALL keepFirstFailure(CPLErr level, CPLErrorNum, const char* message) {
  // The user data is the string pushed together with this handler in
  // datasourceReport_readGeoPackage. Only messages at CE_Failure or above are kept, and only the
  // first: once the string holds text, later messages leave it unchanged.
  auto* first = static_cast<std::string*>(CPLGetErrorHandlerUserData());
  if (first != nullptr && level >= CE_Failure && first->empty())
    *first = message != nullptr ? message : "unknown GDAL error";
}

/// A feature's fields by name: -1 for one the layer does not have, and then every value
/// reads as empty or as the default.
class Fields {
 public:
  // Each name is looked up once per layer, so reading a feature costs a hash lookup instead of a
  // search of the definition. A name the layer lacks is stored as the -1 that GetFieldIndex
  // returns.
  Fields(OGRLayer& layer, std::initializer_list<const char*> names) {
    OGRFeatureDefn* definition = layer.GetLayerDefn();
    for (const char* name : names) index_[name] = definition->GetFieldIndex(name);
  }
  // A name that was not given to the constructor also yields -1, so it reads as absent rather than
  // failing.
  int operator[](const std::string& name) const {
    const auto found = index_.find(name);
    return found == index_.end() ? -1 : found->second;
  }

 private:
  std::unordered_map<std::string, int> index_;
};

// A negative index, meaning a field the layer lacks, counts as unset, so the helpers below never
// pass -1 to OGR.
bool isSet(const OGRFeature& feature, int field) {
  return field >= 0 && feature.IsFieldSetAndNotNull(field);
}

std::string text(const OGRFeature& feature, int field) {
  return isSet(feature, field) ? std::string(feature.GetFieldAsString(field)) : std::string();
}

// For example, a missing "houses" count reads as 0, and a missing cause_id reads as 0 as well.
int integer(const OGRFeature& feature, int field, int fallback = 0) {
  return isSet(feature, field) ? feature.GetFieldAsInteger(field) : fallback;
}

// A missing value reads as NaN rather than 0, so an absent distance can be told apart from a
// distance of zero.
double real(const OGRFeature& feature, int field) {
  return isSet(feature, field) ? feature.GetFieldAsDouble(field)
                               : std::numeric_limits<double>::quiet_NaN();
}

/// "1,2,3" as numbers; parts that are not numbers are passed over.
std::vector<int> numbers(const std::string& list) {
  std::vector<int> values;
  for (const std::string& part : strings_splitText(list, ',', '\0')) {
    const std::string trimmed = strings_trim(part);
    int value = 0;
    const auto [end, error] =
        std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
    // The end check rejects partly numeric parts: "3a" would otherwise read as 3. Empty parts and
    // parts out of int range fail too. For example, "1, 2,x,3a" gives [1, 2].
    if (error == std::errc() && end == trimmed.data() + trimmed.size() && !trimmed.empty())
      values.push_back(value);
  }
  return values;
}

/// The index of `name` among the names `nameOf` gives for 0 .. count-1; `fallback` else.
template <typename Enum, typename NameOf>
Enum enumOf(const std::string& name, std::size_t count, NameOf nameOf, Enum fallback) {
  // This relies on the enum's values running 0 .. count-1 in the order of their names. An empty or
  // unknown name matches nothing and yields the fallback.
  for (std::size_t i = 0; i < count; ++i)
    if (name == nameOf(static_cast<Enum>(i))) return static_cast<Enum>(i);
  return fallback;
}

bool pointOf(const OGRFeature& feature, TReportPoint& point) {
  const OGRGeometry* geometry = feature.GetGeometryRef();
  if (geometry == nullptr || geometry->IsEmpty()) return false;
  if (wkbFlatten(geometry->getGeometryType()) != wkbPoint) return false;
  const auto* p = geometry->toPoint();
  // The point is assigned before the usability check, so a false result from
  // report_isUsablePosition leaves the unusable coordinates in `point`.
  point = {p->getX(), p->getY()};
  return report_isUsablePosition(point);
}

/// The outer rings of a polygon or of the parts of a multipolygon, closed.
std::vector<std::vector<TReportPoint>> outerRings(const OGRGeometry* geometry) {
  std::vector<std::vector<TReportPoint>> rings;
  if (geometry == nullptr || geometry->IsEmpty()) return rings;
  const auto addPolygon = [&rings](const OGRPolygon* polygon) {
    const OGRLinearRing* ring = polygon->getExteriorRing();
    // A closed ring needs at least 4 points, because its first point is repeated at the end.
    // Shorter rings are dropped.
    if (ring == nullptr || ring->getNumPoints() < 4) return;
    std::vector<TReportPoint> points;
    for (int i = 0; i < ring->getNumPoints(); ++i) {
      const TReportPoint p{ring->getX(i), ring->getY(i)};
      // One unusable point drops the whole ring rather than leaving a gap in it. Interior rings
      // (holes) are never read.
      if (!report_isUsablePosition(p)) return;
      points.push_back(p);
    }
    rings.push_back(std::move(points));
  };
  switch (wkbFlatten(geometry->getGeometryType())) {
    case wkbPolygon:
      addPolygon(geometry->toPolygon());
      break;
    case wkbMultiPolygon:
      for (const OGRPolygon* part : *geometry->toMultiPolygon()) addPolygon(part);
      break;
    // Any other geometry type yields no rings, and readAreas then drops the row.
    default:
      break;
  }
  return rings;
}

/// The points of a line, or of the parts of a multi-line one after another; none when
/// one of them lies on no map.
std::vector<TReportPoint> linePoints(const OGRGeometry* geometry) {
  std::vector<TReportPoint> points;
  if (geometry == nullptr || geometry->IsEmpty()) return points;
  const auto add = [&points](const OGRLineString* line) {
    for (int i = 0; i < line->getNumPoints(); ++i) points.push_back({line->getX(i), line->getY(i)});
  };
  switch (wkbFlatten(geometry->getGeometryType())) {
    case wkbLineString:
      add(geometry->toLineString());
      break;
    case wkbMultiLineString:
      for (const OGRLineString* part : *geometry->toMultiLineString()) add(part);
      break;
    default:
      break;
  }
  for (const TReportPoint& p : points)
    if (!report_isUsablePosition(p)) return {};
  return points;
}

class Reader {
 public:
  // The dataset is held by reference and must outlive the Reader. read moves report_ out, so the
  // report is handed over by the first call.
  explicit Reader(GDALDataset& dataset) : dataset_(dataset) {}

  TNetReport read() {
    // Stations first: the other layers refer to them by object id.
    readStations();
    // Houses must come before readChanges, which finds houses through houseOfId_.
    readHouses();
    readCables();
    readFindings();
    readAreas();
    readChanges();
    return std::move(report_);
  }

  int layersFound() const { return layersFound_; }

 private:
  OGRLayer* layer(const char* name) {
    OGRLayer* found = dataset_.GetLayerByName(name);
    if (found == nullptr) return nullptr;
    // Every layer found is counted, which datasourceReport_readGeoPackage uses to tell a report
    // from another GeoPackage.
    ++layersFound_;
    // The spatial reference comes from the first found layer that has one. The references of later
    // layers are not compared with it.
    if (report_.spatialReferenceWkt.empty()) {
      if (const OGRSpatialReference* reference = found->GetSpatialRef()) {
        char* wkt = nullptr;
        if (reference->exportToWkt(&wkt) == OGRERR_NONE && wkt != nullptr)
          report_.spatialReferenceWkt = wkt;
        CPLFree(wkt);
      }
    }
    // Iteration then starts from the first feature.
    found->ResetReading();
    return found;
  }

  int stationIndex(int objectId) const {
    const auto found = stationOfId_.find(objectId);
    // An id the stations layer does not hold gives -1. When that layer is missing, every station
    // reference reads as none.
    return found == stationOfId_.end() ? -1 : found->second;
  }

  void readStations() {
    OGRLayer* stations = layer("stations");
    if (stations == nullptr) return;
    const Fields f(*stations, {"objectid", "kind", "name", "houses"});
    for (auto& feature : *stations) {
      TReportStation station;
      station.objectId = integer(*feature, f["objectid"]);
      // 4 is passed as the number of station kind names. An unknown kind reads as Substation.
      station.kind =
          enumOf(text(*feature, f["kind"]), 4, report_stationKindName, TStationKind::Substation);
      station.name = text(*feature, f["name"]);
      station.houses = integer(*feature, f["houses"]);
      station.hasPosition = pointOf(*feature, station.position);
      // try_emplace keeps the first station for a duplicate object id. Later duplicates are still
      // stored but cannot be reached by id.
      stationOfId_.try_emplace(station.objectId, static_cast<int>(report_.stations.size()));
      report_.stations.push_back(std::move(station));
    }
  }

  void readHouses() {
    OGRLayer* houses = layer("house_connections");
    if (houses == nullptr) return;
    const Fields f(*houses, {"objectid", "outcome", "reason_kind", "reason", "transformer_ids",
                             "supply_station_id", "cause_table", "cause_id"});
    // The LEG values are looked up by each entry's reportField. A field the layer lacks gets -1,
    // and its value reads as "".
    std::array<int, legLine_fields.size()> legField{};
    for (std::size_t i = 0; i < legLine_fields.size(); ++i)
      legField[i] = houses->GetLayerDefn()->GetFieldIndex(legLine_fields[i].reportField);
    for (auto& feature : *houses) {
      TReportHouse house;
      house.objectId = integer(*feature, f["objectid"]);
      house.hasPosition = pointOf(*feature, house.position);
      for (std::size_t i = 0; i < legLine_fields.size(); ++i)
        house.*legLine_fields[i].value = text(*feature, legField[i]);
      house.outcome = outcomeOf(text(*feature, f["outcome"]), house);
      house.reasonKind = enumOf(text(*feature, f["reason_kind"]), report_reasonKindCount,
                                report_reasonKindName, TReasonKind::Unexplained);
      // A complete house carries no reason kind, whatever the file holds.
      if (house.outcome == THouseOutcome::Complete) house.reasonKind = TReasonKind::None;
      house.reason = text(*feature, f["reason"]);
      house.causeTable = text(*feature, f["cause_table"]);
      house.causeId = integer(*feature, f["cause_id"]);
      house.transformerIds = numbers(text(*feature, f["transformer_ids"]));
      // A missing supply station and an id that names no known station both give -1.
      house.supplyStation = isSet(*feature, f["supply_station_id"])
                                ? stationIndex(integer(*feature, f["supply_station_id"]))
                                : -1;
      // As with stations, the first house wins for a duplicate object id.
      houseOfId_.try_emplace(house.objectId, static_cast<int>(report_.houses.size()));
      report_.houses.push_back(std::move(house));
    }
  }

  // For example, an unknown outcome name with connectionPoint "A" and an empty station gives
  // NoTransformerStation.
  static THouseOutcome outcomeOf(const std::string& name, const TReportHouse& house) {
    for (std::size_t o = 0; o < report_outcomeCount; ++o)
      if (name == report_outcomeName(static_cast<THouseOutcome>(o)))
        return static_cast<THouseOutcome>(o);
    // As the LEG line gives it.
    if (house.connectionPoint.empty()) return THouseOutcome::NoConnectionPoint;
    if (house.station.empty()) return THouseOutcome::NoTransformerStation;
    if (house.substation.empty()) return THouseOutcome::NoSubstation;
    return THouseOutcome::Complete;
  }

  // Table names are interned by linear search in the order they first appear. For example, cables
  // from "a", "b", "a" get 0, 1, 0. An empty name gets an index too.
  int tableIndex(const std::string& name) {
    for (std::size_t t = 0; t < report_.tableNames.size(); ++t)
      if (report_.tableNames[t] == name) return static_cast<int>(t);
    report_.tableNames.push_back(name);
    return static_cast<int>(report_.tableNames.size() - 1);
  }

  // A cable's stations form one contiguous run in cableStationRefs, given by first and count.
  // Unknown ids are skipped, so "3,9" with 9 unknown gives one ref with count 1.
  void appendStations(const std::string& ids, std::size_t& first, std::uint32_t& count) {
    first = report_.cableStationRefs.size();
    count = 0;
    for (const int id : numbers(ids)) {
      const int s = stationIndex(id);
      if (s < 0) continue;
      report_.cableStationRefs.push_back(static_cast<std::uint32_t>(s));
      ++count;
    }
  }

  void readCables() {
    OGRLayer* cables = layer("cables");
    if (cables == nullptr) return;
    const Fields f(*cables, {"table_name", "objectid", "voltage", "station_ids", "substation_ids",
                             "supply_station_id"});
    for (auto& feature : *cables) {
      TReportCable cable;
      cable.table = tableIndex(text(*feature, f["table_name"]));
      cable.objectId = integer(*feature, f["objectid"]);
      // 3 is passed as the number of voltage names. An unknown name reads as Unknown.
      cable.voltage =
          enumOf(text(*feature, f["voltage"]), 3, report_voltageName, TVoltageLevel::Unknown);
      const std::vector<TReportPoint> points = linePoints(feature->GetGeometryRef());
      // The cable's points are a slice of the shared cablePoints, given by firstPoint and
      // pointCount.
      cable.firstPoint = report_.cablePoints.size();
      cable.pointCount = static_cast<std::uint32_t>(points.size());
      report_.cablePoints.insert(report_.cablePoints.end(), points.begin(), points.end());
      // Each call appends its own run, so station refs and substation refs sit next to each other
      // but are kept apart by their own first and count.
      appendStations(text(*feature, f["station_ids"]), cable.firstStation, cable.stationCount);
      appendStations(text(*feature, f["substation_ids"]), cable.firstSubstation,
                     cable.substationCount);
      cable.supplyStation = isSet(*feature, f["supply_station_id"])
                                ? stationIndex(integer(*feature, f["supply_station_id"]))
                                : -1;
      report_.cables.push_back(cable);
    }
  }

  void readFindings() {
    OGRLayer* findings = layer("findings");
    if (findings == nullptr) return;
    const Fields f(*findings,
                   {"kind", "severity", "houses_cut_off", "object_ids", "distance_m", "message"});
    for (auto& feature : *findings) {
      TReportFinding finding;
      // An unknown kind reads as NearMiss.
      finding.kind = enumOf(text(*feature, f["kind"]), report_findingKindCount,
                            report_findingKindName, TFindingKind::NearMiss);
      // A report written before findings had a severity gets the kind's.
      finding.severity = enumOf(text(*feature, f["severity"]), report_severityCount,
                                report_severityName, report_severityOf(finding.kind));
      finding.housesCutOff = integer(*feature, f["houses_cut_off"]);
      // "table:id,table:id".
      for (const std::string& part :
           strings_splitText(text(*feature, f["object_ids"]), ',', '\0')) {
        // rfind splits at the last colon, so a table name that contains ':' stays whole.
        // "poles:12" gives ("poles", 12). "t:" and "t:1 2" yield no single number and are skipped.
        const auto colon = part.rfind(':');
        if (colon == std::string::npos) continue;
        const std::vector<int> id = numbers(part.substr(colon + 1));
        if (id.size() == 1) finding.objects.push_back({strings_trim(part.substr(0, colon)), id[0]});
      }
      finding.distance = real(*feature, f["distance_m"]);
      finding.message = text(*feature, f["message"]);
      // pointOf can leave unusable coordinates behind, so any failure is reset to NaN.
      if (!pointOf(*feature, finding.position))
        finding.position = {std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::quiet_NaN()};
      report_.findings.push_back(std::move(finding));
    }
  }

  void readAreas() {
    OGRLayer* areas = layer("supply_areas");
    if (areas == nullptr) return;
    const Fields f(*areas, {"station_id"});
    for (auto& feature : *areas) {
      TReportArea area;
      area.station =
          isSet(*feature, f["station_id"]) ? stationIndex(integer(*feature, f["station_id"])) : -1;
      area.polygons = outerRings(feature->GetGeometryRef());
      // Rows without a usable outer ring are dropped.
      if (!area.polygons.empty()) report_.areas.push_back(std::move(area));
    }
  }

  /// The layer "changes", written when the run compared its LEG content with a previous
  /// LEG file: the report then holds every change (none when nothing changed). A change
  /// refers to its house connection by object id (a removed one to none); an added one
  /// has no values before, a removed one none after, a missing value reads as "".
  void readChanges() {
    OGRLayer* changes = layer("changes");
    if (changes == nullptr) return;
    // The layer's presence alone sets hasComparison, even when it holds no rows.
    report_.hasComparison = true;
    const Fields f(*changes, {"objectid", "change", "key"});
    const std::array<std::string, legLine_valueCount> names = datasourceReport_changeValueFields();
    std::array<int, legLine_valueCount> oldField{}, newField{};
    for (std::size_t i = 0; i < legLine_valueCount; ++i) {
      // The value fields are named "old_" and "new_" plus the change field name. A missing one
      // gets -1 and reads as "".
      oldField[i] = changes->GetLayerDefn()->GetFieldIndex(("old_" + names[i]).c_str());
      newField[i] = changes->GetLayerDefn()->GetFieldIndex(("new_" + names[i]).c_str());
    }
    // There is always one entry per value field, in field order, so both sides have
    // legLine_valueCount entries even when the fields are missing.
    const auto values = [](const OGRFeature& feature, const auto& fields) {
      std::vector<std::string> side;
      for (const int field : fields) side.push_back(text(feature, field));
      return side;
    };
    for (auto& feature : *changes) {
      TReportChange change;
      change.kind =
          enumOf(text(*feature, f["change"]), 3, report_changeKindName, TChangeKind::Changed);
      // A removed change is never linked to a house. Any other change is linked only when its id
      // matches a house read earlier, otherwise change.house keeps its default.
      if (change.kind != TChangeKind::Removed && isSet(*feature, f["objectid"])) {
        const auto found = houseOfId_.find(integer(*feature, f["objectid"]));
        if (found != houseOfId_.end()) change.house = found->second;
      }
      change.key = text(*feature, f["key"]);
      if (change.kind != TChangeKind::Added) change.oldValues = values(*feature, oldField);
      if (change.kind != TChangeKind::Removed) change.newValues = values(*feature, newField);
      report_.changes.push_back(std::move(change));
    }
  }

  GDALDataset& dataset_;
  TNetReport report_;
  // Maps a house's object id to its index in report_.houses. readHouses fills it and readChanges
  // reads it.
  std::unordered_map<int, int> houseOfId_;
  std::unordered_map<int, int> stationOfId_;
  // Counts the known layers that were present, as counted by layer().
  int layersFound_ = 0;
};

}  // namespace

TNetReport datasourceReport_readGeoPackage(const std::string& path) {
  std::string failure;
  GDALDatasetUniquePtr dataset;
  {
    // The handler is active only while the file is opened. When the pusher leaves scope, the
    // previous handler is back for reading.
    CPLErrorHandlerPusher quiet(keepFirstFailure, &failure);
    const char* const drivers[] = {"GPKG", nullptr};
    dataset.reset(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers,
                                    nullptr, nullptr));
  }
  // When GDAL gave no failure message, a general reason is used instead.
  if (!dataset) fail(path, failure.empty() ? "it is no GeoPackage" : failure);
  Reader reader(*dataset);
  TNetReport report = reader.read();
  // The whole file is read before this check. A GeoPackage holding only other layers still yields
  // an empty report at first and fails here.
  if (reader.layersFound() == 0) fail(path, "it holds none of the layers of a report");
  return report;
}
