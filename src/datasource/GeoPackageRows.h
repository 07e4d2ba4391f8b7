#pragma once

#include "report/NetReport.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

/// Rows of a feature table of a GeoPackage written straight through SQLite, past OGR's
/// work per feature: GDAL has made the file and the table (its fields, geometry column,
/// spatial reference and the GeoPackage's own tables) and closed the file; this writer
/// then holds the file alone (one thread at a time: the connection takes no locks of
/// its own), puts the rows in with one prepared statement of many rows (in their order,
/// so that they take the same feature ids as one by one) in one
/// transaction and keeps what GDAL keeps about the table: the extent in gpkg_contents
/// and the feature count in gpkg_ogr_contents. The count's triggers are set aside while
/// the rows go in and put back as they were. The table must carry no spatial index (its
/// triggers call functions only GDAL's connections know); GDAL can build one afterwards.
///
/// A row is set column by column (the columns given, in that order; a column not set is
/// written as null) with its geometry, then inserted: the writer keeps a copy of its
/// values and writes the rows a statement's worth at a time, the last ones at finish().
/// insert() and finish() throw std::runtime_error when SQLite fails (for any row of the
/// statement); nothing is then kept of the rows: the transaction rolls back when the
/// writer goes unfinished.
class TGeoPackageRows {
 public:
  /// How SQLite treats the file while the rows go in: "journal" and "synchronous" are
  /// the values of SQLite's pragmas of those names, `cacheKiB` its page cache.
  struct Settings {
    std::string journal = "MEMORY";
    std::string synchronous = "OFF";
    int cacheKiB = 65536;
  };

  TGeoPackageRows(const std::string& file, const std::string& table,
                  std::vector<std::string> columns, const Settings& settings);
  ~TGeoPackageRows();
  TGeoPackageRows(const TGeoPackageRows&) = delete;
  TGeoPackageRows& operator=(const TGeoPackageRows&) = delete;

  void setInteger(int column, std::int64_t value);
  void setReal(int column, double value);
  /// The text as it is (copied).
  void setText(int column, std::string_view text);
  /// An empty text as null.
  void setTextOrNull(int column, std::string_view text);
  void setNull(int column);

  /// The row's geometry: a point, a line string through `points`, or none.
  void setPoint(const TReportPoint& point);
  void setLine(std::span<const TReportPoint> points);
  void setNoGeometry();

  /// Ends the row (written with the next rows) and starts the next (every column null,
  /// no geometry).
  void insert();
  /// Writes the rows still pending, the table's extent and feature count, then the rows
  /// are committed and the file closed.
  void finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
