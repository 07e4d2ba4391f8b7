#pragma once

#include "base/DateTime.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

/// The geodatabase runtime as the reader sees it: workspaces, tables, fields with
/// coded-value domains, subtypes, cursors with a where clause, rows with values and
/// shapes, spatial references from ".prj" files, installed runtime versions, version
/// binding and runtime initialisation. The GDAL backend implements it; tests use an
/// in-memory fake. A failed call yields none (nullptr or std::nullopt); ordinary
/// failures never throw.

// ---- Values ----

/// One field value of a row.
struct GdbValue {
  enum class Kind { Null, Integer, Double, Text, DateTime, Other };
  Kind kind = Kind::Null;
  std::int64_t integer = 0;
  double real = 0.0;
  std::string text;
  TDateTime dateTime = 0.0;

  static GdbValue null() { return {}; }
  static GdbValue ofInteger(std::int64_t v) {
    GdbValue r;
    r.kind = Kind::Integer;
    r.integer = v;
    return r;
  }
  static GdbValue ofDouble(double v) {
    GdbValue r;
    r.kind = Kind::Double;
    r.real = v;
    return r;
  }
  static GdbValue ofText(std::string v) {
    GdbValue r;
    r.kind = Kind::Text;
    r.text = std::move(v);
    return r;
  }
  static GdbValue ofDateTime(TDateTime v) {
    GdbValue r;
    r.kind = Kind::DateTime;
    r.dateTime = v;
    return r;
  }
  /// A value that has no text form (geometry, blob, raster).
  static GdbValue other() {
    GdbValue r;
    r.kind = Kind::Other;
    return r;
  }
};

// ---- Fields ----

/// Field type codes of the geodatabase model.
enum GdbFieldType : int {
  gdbFieldSmallInteger = 0,
  gdbFieldInteger = 1,
  gdbFieldSingle = 2,
  gdbFieldDouble = 3,
  gdbFieldString = 4,
  gdbFieldDate = 5,
  gdbFieldOID = 6,
  gdbFieldGeometry = 7,
  gdbFieldBlob = 8,
  gdbFieldRaster = 9,
  gdbFieldGUID = 10,
  gdbFieldGlobalID = 11,
  gdbFieldXML = 12,
  gdbFieldOther = 99,
};

struct GdbCodedValue {
  GdbValue code;
  std::string name;
};

struct GdbField {
  std::string name;
  int type = gdbFieldOther;
  int length = 0;
  /// The coded values of the field's domain, in domain order; none when the field has
  /// no domain or a domain of another kind (range).
  std::optional<std::vector<GdbCodedValue>> codedValues;
};

// ---- Shapes ----

/// Shape types of a feature class.
enum GdbShapeType : int {
  gdbShapeNull = 0,
  gdbShapePoint = 1,
  gdbShapeMultipoint = 2,
  gdbShapePolyline = 3,
  gdbShapePolygon = 4,
  gdbShapeMultiPatch = 9,
};

/// A vertex; z is NaN when the shape has no heights.
struct GdbPoint {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

/// The circle of a circular arc. Angles in radians; the central angle is signed
/// (positive counter-clockwise) and 2*pi in magnitude for a full circle.
struct GdbArcCircle {
  GdbPoint center;
  double radius = 0.0;
  double fromAngle = 0.0;
  double centralAngle = 0.0;
};

struct GdbCircularArc {
  /// The three defining points lie on a straight line: the arc is a line segment.
  bool isLine = false;
  /// The circle, when it could be computed.
  std::optional<GdbArcCircle> circle;
};

/// A straight segment, or a circular arc when `arc` is set.
struct GdbSegment {
  GdbPoint from;
  GdbPoint to;
  std::optional<GdbCircularArc> arc;
};

/// One part of a shape: a path or ring made of segments, or a part that is no segment
/// collection (a point of a multipoint, a triangle strip of a multipatch).
struct GdbPart {
  bool isSegmentCollection = false;
  std::vector<GdbSegment> segments;
};

struct GdbShape {
  int shapeType = gdbShapeNull;
  /// Point: the vertex; x and y are NaN for an empty point.
  GdbPoint point;
  /// Multipoint: its points in order.
  std::vector<GdbPoint> points;
  /// Polyline, polygon, multipatch and multipoint: the parts in order.
  std::vector<GdbPart> parts;

  /// Every shape except a point is a collection of parts.
  bool isGeometryCollection() const { return shapeType != gdbShapePoint; }
};

/// The arc from `from` through `through` to `to`. Collinear points give a line
/// (isLine); `to` equal to `from` gives the full circle whose diameter ends at
/// `from` and `through`, counter-clockwise.
GdbCircularArc gdbArc_fromThreePoints(const GdbPoint& from, const GdbPoint& through,
                                      const GdbPoint& to);

// ---- Objects of a workspace ----

/// A spatial reference created from a ".prj" file; only the backend that made it reads it.
class IGdbSpatialReference {
 public:
  virtual ~IGdbSpatialReference() = default;
  /// The reference as OGC WKT; "" when the backend cannot tell.
  virtual std::string wkt() const { return ""; }
};

/// A vertex of a shape with the number of the part it belongs to.
struct GdbPartPoint {
  GdbPoint point;
  int part = 0;
};

class IGdbRow {
 public:
  virtual ~IGdbRow() = default;
  virtual std::int64_t objectId() const = 0;
  /// The value of the field at `fieldIndex` of the table's field list; Null when the
  /// index is out of range.
  virtual GdbValue value(int fieldIndex) const = 0;
  virtual bool isFeature() const = 0;
  /// A copy of the row's shape, projected to `projectTo` when given; none when the
  /// row has no shape.
  virtual std::optional<GdbShape> shapeCopy(const IGdbSpatialReference* projectTo) const = 0;

  /// value(fieldIndex) stored into `into`, whose text keeps its room: for a loader that
  /// reads many rows.
  virtual void readValue(int fieldIndex, GdbValue& into) const;
  /// The vertices of a shape without arcs, for a loader that reads many rows: appends to
  /// `points` the points the parts of shapeCopy(projectTo) hold (a point: itself when its
  /// coordinates are numbers; a shape of straight segments: per part its vertices, the
  /// part numbered as in shapeCopy) and returns true, also for a row without shape. False,
  /// appending nothing, when the shape needs shapeCopy (arcs, multipoints, projection,
  /// or a kind this platform leaves to it).
  virtual bool readStraightShape(const IGdbSpatialReference* projectTo,
                                 std::vector<GdbPartPoint>& points) const;
};

class IGdbCursor {
 public:
  virtual ~IGdbCursor() = default;
  /// The next row, or nullptr at the end.
  virtual std::unique_ptr<IGdbRow> nextRow() = 0;
  /// The next row as a view that stays valid until the next call (the cursor may reuse
  /// it), or nullptr at the end: nextRow for a loader that reads many rows.
  virtual const IGdbRow* nextRowView();

 private:
  std::unique_ptr<IGdbRow> current_;
};

struct GdbSubtype {
  int code = 0;
  std::string name;
};

class IGdbTable {
 public:
  virtual ~IGdbTable() = default;
  /// The fields in table order; the object id field is among them.
  virtual const std::vector<GdbField>& fields() const = 0;
  /// Index in fields() of the field named `name` (ignoring case), -1 when missing.
  int findField(const std::string& name) const;
  /// Number of rows the where clause selects (empty clause: all rows); none when the
  /// query fails.
  virtual std::optional<std::int64_t> rowCount(const std::string& whereClause) = 0;
  /// A cursor over the rows the where clause selects; nullptr when the query fails.
  virtual std::unique_ptr<IGdbCursor> search(const std::string& whereClause) = 0;
  /// A cursor over the rows of search("") from the one at `first` on (counting from 0),
  /// for reading parts of a table on several threads: nullptr when the platform cannot
  /// start there without reading the rows before it (the default), or `first` is
  /// negative or beyond the last row.
  virtual std::unique_ptr<IGdbCursor> searchFrom(std::int64_t first);
  virtual bool isFeatureClass() const = 0;
  /// One of GdbShapeType; gdbShapeNull for a table that is no feature class.
  virtual int shapeType() const = 0;
  /// False when the table cannot carry subtypes at all.
  virtual bool supportsSubtypes() const = 0;
  virtual bool hasSubtype() const = 0;
  virtual std::string subtypeFieldName() const = 0;
  virtual std::vector<GdbSubtype> subtypes() const = 0;
  /// The spatial reference of a feature class as OGC WKT; "" when it has none or the
  /// backend cannot tell.
  virtual std::string spatialReferenceWkt() const { return ""; }
};

class IGdbWorkspace {
 public:
  virtual ~IGdbWorkspace() = default;
  /// A connection property ("INSTANCE", "USER", ...) of an enterprise connection;
  /// none for other workspaces or unknown names.
  virtual std::optional<std::string> connectionProperty(const std::string& name) const = 0;
  /// The table, or nullptr when it does not exist or cannot be read.
  virtual std::shared_ptr<IGdbTable> openTable(const std::string& name) = 0;
  /// After openTable(name) gave nullptr: true when a table of that name exists but could
  /// not be opened (damaged files, a table the runtime cannot read), false when the
  /// workspace has no table of that name.
  virtual bool tableExists(const std::string& name) = 0;

  /// A second handle on the same workspace for reading on another thread while this one
  /// is used here: its own connection or file handles and its own record of failures
  /// (its takeLastError), nothing shared with this one that a call changes. nullptr when
  /// the platform gives none. The platform must not be changed (installed, reset) while
  /// such a handle is in use.
  virtual std::shared_ptr<IGdbWorkspace> openIndependent() const;
  /// The message of the last failure on this workspace and its tables, cursors and rows
  /// since the previous call, then forgotten; "" when there was none. A workspace the
  /// platform opened keeps its failures with the platform (its takeLastError); one from
  /// openIndependent keeps them itself.
  virtual std::string takeLastError();
};

enum class GdbWorkspaceKind { Personal, Enterprise, FileGdb, Shapefile };

struct GdbInstalledVersion {
  int productCode = 0;
  std::string version;
  std::string path;
};

class IGeodatabasePlatform {
 public:
  virtual ~IGeodatabasePlatform() = default;

  /// Opens a workspace of the kind at `path` (for file geodatabases the ".gdb"
  /// folder, for shapefiles their folder, for enterprise ones the connection file).
  virtual std::shared_ptr<IGdbWorkspace> openWorkspace(GdbWorkspaceKind kind,
                                                       const std::string& path) = 0;
  /// The spatial reference described by a ".prj" file; nullptr when unreadable.
  virtual std::shared_ptr<IGdbSpatialReference> spatialReferenceFromPrjFile(
      const std::string& path) = 0;
  /// Table names of a personal geodatabase file without system tables; none when the
  /// file cannot be read.
  virtual std::optional<std::vector<std::string>> listPersonalGdbTables(
      const std::string& path) = 0;

  virtual std::vector<GdbInstalledVersion> installedVersions() = 0;
  virtual std::string productName(int productCode) = 0;
  /// Binds the runtime of the product in the given version; false when unavailable.
  virtual bool loadVersion(int productCode, const std::string& version) = 0;
  /// Initialises the runtime environment once; false when that is impossible.
  virtual bool initializeRuntime() = 0;

  /// The message of the last failure the runtime reported since the previous call,
  /// then forgets it; "" when there was none.
  virtual std::string takeLastError() = 0;
};

/// The platform the reader works on: the GDAL backend until another one is installed.
IGeodatabasePlatform& geodatabasePlatform();
/// Installs `platform` for the process; nullptr goes back to the GDAL backend.
void geodatabasePlatform_install(std::shared_ptr<IGeodatabasePlatform> platform);
