#pragma once

#include "report/NetReport.h"

#include <memory>
#include <stdexcept>
#include <string>

/// Writes an outcome report as a GeoPackage through GDAL, with the layers
///   house_connections (points), cables (lines), stations (points),
///   supply_areas (multipolygons: the report's areas, TNetReport::areas, one row per
///   station with a polygon per group of its house connections and cables) and findings
///   (points),
/// each in the report's spatial reference, and the tables run (the run that made it),
/// finding_objects (one row per object of a finding, by the finding's fid) and
/// layer_styles (each layer's QGIS style in the map's colours, datasourceReport_layerStyle).
/// The fields are listed in docs/report.md. The large layers (house connections, cables)
/// carry no spatial index: it would cost more than the rest of the run.

/// Metres to the millimetre, as the report writes its distances (not a number stays so).
double datasourceReport_roundToMillimetre(double metres);

/// Raised when the report cannot be written; the target is then left as it was.
class EReportWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A report GeoPackage being written: a file in a private folder beside the target
/// (TReplacingFileByName: links followed, devices and pipes written through) that
/// replaces the target (which must end in ".gpkg") only when finished. The cables layer
/// may be written before the rest of the report is known, from another thread than the
/// other steps (one step at a time). Every step throws EReportWriteError; then, and when
/// the object goes unfinished, no temporary file remains and the target is unchanged.
/// The rows of the large layers (cables, house connections) go in past OGR's features
/// (TGeoPackageRows), into the layers GDAL made.
class TReportGeoPackage {
 public:
  /// `indexLargeLayers`: the layers "house_connections" and "cables" get a spatial index
  /// too (the other layers always have one). SQLite builds it at some 10 microseconds a
  /// feature, which on large networks costs more than the rest of the report.
  TReportGeoPackage(const std::string& path, const std::string& spatialReferenceWkt,
                    bool indexLargeLayers = false);
  ~TReportGeoPackage();
  TReportGeoPackage(const TReportGeoPackage&) = delete;
  TReportGeoPackage& operator=(const TReportGeoPackage&) = delete;

  /// The layer "cables" from the cables, their points and stations.
  void writeCables(const TNetReport& report);
  /// The layers "house_connections", "stations", "supply_areas" and "findings".
  void writeOtherLayers(const TNetReport& report);
  /// Closes the file and puts it in the target's place.
  void finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// Writes the whole report to `path` in one go (see TReportGeoPackage).
void datasourceReport_writeGeoPackage(const std::string& path, const TNetReport& report,
                                      bool indexLargeLayers = false);
