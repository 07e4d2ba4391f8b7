/*
 * Implements the geodatabase platform interfaces on GDAL/OGR: a platform opens workspaces, a
 * workspace opens tables as OGR layers, a table hands out cursors, and a cursor hands out rows
 * that convert OGR features into GdbValue and GdbShape values. All objects of one workspace share
 * a DatasetHolder. It keeps the dataset open and records which cursor last set each layer's filter
 * and read position, so cursors on one layer can interleave by restoring their own state. Each
 * call into GDAL installs captureGdalMessage with a GdalContext, so errors and warnings are stored
 * there for takeLastError and for explaining failed opens. File and personal geodatabases also
 * read the GDB_Items catalogue to refine field types, domains, shape type and subtypes.
 */
#include "datasource/GdalGeodatabasePlatform.h"

#include "base/DebugMessages.h"
#include "base/Strings.h"
#include "datasource/EsriItemDefinition.h"
#include "datasource/SdeConnectionFile.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal.h>
#include <gdal_priv.h>
#include <mdbtools.h>
#include <ogr_geometry.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <numbers>
#include <set>
#include <utility>

namespace {

// Tag under which debugMessage reports this backend's GDAL messages and notes.
constexpr const char* moduleName = "datasourceEsri";
// Cap on the warnings kept per context; later warnings are still logged by debugMessage but not
// stored, which bounds the text that whyNotOpened and openWorkspace build from them.
constexpr std::size_t maxKeptWarnings = 16;

// ---- GDAL messages ----

/// What GDAL reported while one of our calls ran.
struct GdalContext {
  // Only the most recent error survives: each new error replaces the text, and takeLastError
  // empties it.
  std::string lastError;
  std::vector<std::string> warnings;
};

// Installed through CPLErrorHandlerPusher, with the context as the handler's user data. Debug
// messages and calls without a context are dropped; every other message is logged. Errors
// overwrite lastError, and warnings are appended until maxKeptWarnings are held.
void CPL_STDCALL captureGdalMessage(CPLErr errorClass, CPLErrorNum, const char* message) {
  auto* context = static_cast<GdalContext*>(CPLGetErrorHandlerUserData());
  if (errorClass == CE_Debug || context == nullptr) {
    return;
  }
  const std::string text = message != nullptr ? message : "";
  const bool isWarning = errorClass == CE_Warning;
  debugMessage(moduleName, 0, (isWarning ? "GDAL warning: " : "GDAL error: ") + text);
  if (!isWarning) {
    context->lastError = text;
  } else if (context->warnings.size() < maxKeptWarnings) {
    context->warnings.push_back(text);
  }
}

/// GDAL's messages go into the context while one of our calls runs (through a
/// CPLErrorHandlerPusher with captureGdalMessage), so that nothing reaches standard
/// error and nothing outside this backend is affected.

// ---- RAII for GDAL handles ----

struct TransformDeleter {
  void operator()(OGRCoordinateTransformation* transform) const {
    OGRCoordinateTransformation::DestroyCT(transform);
  }
};
// Deleter so that mdb_close runs on every return path of listPersonalGdbTables.
struct MdbCloser {
  void operator()(MdbHandle* mdb) const { mdb_close(mdb); }
};

using TransformPtr = std::unique_ptr<OGRCoordinateTransformation, TransformDeleter>;

/// An open dataset shared by its workspace, tables, cursors and rows.
struct DatasetHolder {
  // Shared with the platform, or created fresh by openIndependent; all tables, cursors and rows of
  // the workspace report into it.
  std::shared_ptr<GdalContext> context;
  GDALDatasetUniquePtr dataset;
  /// Per layer: the cursor whose filter and read position the layer holds now. OGR
  /// keeps both in the layer, so a cursor that finds another owner restores its own.
  std::map<const OGRLayer*, const void*> layerOwner;

  DatasetHolder(std::shared_ptr<GdalContext> ctx, GDALDatasetUniquePtr ds)
      : context(std::move(ctx)), dataset(std::move(ds)) {}
  ~DatasetHolder() {
    // Closing a dataset can make GDAL report messages; capturing them keeps them out of standard
    // error, and the context is still alive here because members are destroyed only after this
    // body.
    const CPLErrorHandlerPusher capture(captureGdalMessage, context.get());
    dataset.reset();
  }
  DatasetHolder(const DatasetHolder&) = delete;
  DatasetHolder& operator=(const DatasetHolder&) = delete;
};

// ---- Values ----

double nan() {
  return std::numeric_limits<double>::quiet_NaN();
}

// A single-precision field holds the float nearest to what was typed; its shortest
// decimal form is what the user entered (1.1, not 1.10000002384186).
double roundToSingle(double value) {
  // Infinities and NaN pass through unchanged.
  if (!std::isfinite(value)) {
    return value;
  }
  char buffer[64];
  // to_chars on a float writes the shortest digits that read back as the same float; parsing those
  // digits as a double gives the double nearest to them rather than the float's exact binary
  // value.
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(value));
  double result = value;
  // If parsing fails, result keeps the unrounded input.
  std::from_chars(buffer, written.ptr, result);
  return result;
}

// 16-bit and boolean integers count as small integers, 64-bit integers as integers, and 32-bit
// reals as singles; GUID, XML and similar types look like plain types here and are corrected later
// from the catalogue.
int fieldTypeOfOgr(const OGRFieldDefn& field) {
  switch (field.GetType()) {
    case OFTInteger:
      return field.GetSubType() == OFSTInt16 || field.GetSubType() == OFSTBoolean
                 ? gdbFieldSmallInteger
                 : gdbFieldInteger;
    case OFTInteger64:
      return gdbFieldInteger;
    case OFTReal:
      return field.GetSubType() == OFSTFloat32 ? gdbFieldSingle : gdbFieldDouble;
    case OFTString:
      return gdbFieldString;
    case OFTDate:
    case OFTDateTime:
      return gdbFieldDate;
    case OFTBinary:
      return gdbFieldBlob;
    default:
      return gdbFieldOther;
  }
}

// Reads the text code of a coded-value domain entry as a value of the field's kind: for an integer
// field "3" gives integer 3, for a real field "2.5" gives 2.5 (rounded to single precision when
// the field is single), and text that does not parse, such as "A", stays text.
GdbValue codeValue(const char* code, OGRFieldType type, bool isSingle) {
  const std::string text = code != nullptr ? code : "";
  if (type == OFTInteger || type == OFTInteger64) {
    std::int64_t number = 0;
    if (strings_tryTextToInt64(text, number)) return GdbValue::ofInteger(number);
  } else if (type == OFTReal) {
    double number = 0;
    if (strings_tryTextToFloat(text, number, '.')) {
      return GdbValue::ofDouble(isSingle ? roundToSingle(number) : number);
    }
  }
  return GdbValue::ofText(text);
}

// Any failure, in OGR's read or in encoding, gives an Other value rather than a null.
GdbValue dateTimeValue(OGRFeature& feature, int index) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, timeZone = 0;
  float second = 0;
  if (!feature.GetFieldAsDateTime(index, &year, &month, &day, &hour, &minute, &second, &timeZone)) {
    return GdbValue::other();
  }
  DateTimeParts parts;
  parts.year = year;
  parts.month = month;
  parts.day = day;
  parts.hour = hour;
  parts.minute = minute;
  // Whole seconds by floor, the rest as milliseconds: 12.3456 s gives 12 s and lround(345.6) = 346
  // ms, while 59.9996 s would round to 1000 ms and is clamped to 999, so the seconds never spill
  // into the next minute.
  parts.second = static_cast<int>(std::floor(second));
  parts.millisecond =
      std::min(999, static_cast<int>(std::lround((second - parts.second) * 1000.0)));
  TDateTime result = 0;
  if (!dateTime_tryEncode(parts, result)) {
    return GdbValue::other();
  }
  return GdbValue::ofDateTime(result);
}

// ---- Shapes ----

int shapeTypeOfOgr(OGRwkbGeometryType type) {
  // Z and M flags are removed first, so 3D geometries map like 2D ones; curved types join their
  // straight counterparts, and collections, surfaces and TINs count as multipatches.
  switch (wkbFlatten(type)) {
    case wkbPoint:
      return gdbShapePoint;
    case wkbMultiPoint:
      return gdbShapeMultipoint;
    case wkbLineString:
    case wkbCircularString:
    case wkbCompoundCurve:
    case wkbMultiLineString:
    case wkbMultiCurve:
      return gdbShapePolyline;
    case wkbPolygon:
    case wkbCurvePolygon:
    case wkbMultiPolygon:
    case wkbMultiSurface:
      return gdbShapePolygon;
    case wkbGeometryCollection:
    case wkbPolyhedralSurface:
    case wkbTIN:
    case wkbTriangle:
      return gdbShapeMultiPatch;
    default:
      return gdbShapeNull;
  }
}

// Z is NaN for a 2D curve, so the lack of heights stays visible in the point.
GdbPoint vertexOf(const OGRSimpleCurve& curve, int i, bool hasZ) {
  return {curve.getX(i), curve.getY(i), hasZ ? curve.getZ(i) : nan()};
}

double planarDistance(const GdbPoint& a, const GdbPoint& b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

// The file geodatabase stores a full circle as one closed arc; OGR hands it over as
// two half arcs of one circular string. Joined again, it is one segment.
std::optional<GdbSegment> fullCircleSegment(const OGRSimpleCurve& curve, bool hasZ) {
  // Vertices 0, 2 and 4 are the ends of the two half arcs; p0 to p2 spans the circle, so its
  // length is the scale for every tolerance below.
  const GdbPoint p0 = vertexOf(curve, 0, hasZ), p2 = vertexOf(curve, 2, hasZ);
  const GdbPoint p4 = vertexOf(curve, 4, hasZ);
  const double diameter = planarDistance(p0, p2);
  // Rejects a degenerate circle (a zero diameter, or a NaN one, which the negated comparison also
  // catches) and a string that does not close: p4 must lie within a billionth of the diameter of
  // p0.
  if (!(diameter > 0.0) || planarDistance(p0, p4) > 1e-9 * diameter) {
    return std::nullopt;
  }
  const GdbCircularArc first = gdbArc_fromThreePoints(p0, vertexOf(curve, 1, hasZ), p2);
  const GdbCircularArc second = gdbArc_fromThreePoints(p2, vertexOf(curve, 3, hasZ), p4);
  // Both halves must be real arcs of one circle, with centres no more than 1e-7 of the diameter
  // apart.
  if (!first.circle || !second.circle ||
      planarDistance(first.circle->center, second.circle->center) > 1e-7 * diameter) {
    return std::nullopt;
  }
  // Each half sweeps about pi, so the sum must be 2*pi in magnitude within 1e-6 radians; its sign
  // keeps the direction of travel.
  const double total = first.circle->centralAngle + second.circle->centralAngle;
  if (std::abs(std::abs(total) - 2.0 * std::numbers::pi) > 1e-6) {
    return std::nullopt;
  }
  GdbSegment segment;
  segment.from = p0;
  segment.to = p4;
  // The first half's circle is reused with its angle widened to a full turn: two sweeps of pi give
  // 2*pi, and two of -pi give -2*pi.
  GdbCircularArc arc = first;
  arc.circle->centralAngle = std::copysign(2.0 * std::numbers::pi, total);
  segment.arc = arc;
  return segment;
}

// A circular string lists start, middle and end points, and each end is shared with the next arc,
// so arcs start at even indices: 5 points give arcs (0,1,2) and (2,3,4), 3 points give one arc,
// and fewer than 3 give none.
void appendArcs(const OGRSimpleCurve& curve, bool hasZ, std::vector<GdbSegment>& out) {
  const int n = curve.getNumPoints();
  // Only a five-point string can be the two halves of a full circle; when it is not one, it is
  // split into ordinary arcs.
  if (n == 5) {
    if (auto circle = fullCircleSegment(curve, hasZ)) {
      out.push_back(*circle);
      return;
    }
  }
  for (int i = 0; i + 2 < n; i += 2) {
    GdbSegment segment;
    segment.from = vertexOf(curve, i, hasZ);
    segment.to = vertexOf(curve, i + 2, hasZ);
    segment.arc = gdbArc_fromThreePoints(segment.from, vertexOf(curve, i + 1, hasZ), segment.to);
    out.push_back(segment);
  }
}

// A line of n points gives n-1 straight segments, and none for fewer than two points.
void appendLines(const OGRSimpleCurve& curve, bool hasZ, std::vector<GdbSegment>& out) {
  for (int i = 0; i + 1 < curve.getNumPoints(); ++i) {
    out.push_back({vertexOf(curve, i, hasZ), vertexOf(curve, i + 1, hasZ), std::nullopt});
  }
}

// Flattens a curve into segments in order; a compound curve recurses into its pieces, and other
// curve types add nothing.
void appendCurveSegments(const OGRCurve& curve, bool hasZ, std::vector<GdbSegment>& out) {
  switch (wkbFlatten(curve.getGeometryType())) {
    case wkbLineString:
    case wkbLinearRing:
      appendLines(*curve.toSimpleCurve(), hasZ, out);
      break;
    case wkbCircularString:
      appendArcs(*curve.toSimpleCurve(), hasZ, out);
      break;
    case wkbCompoundCurve: {
      const OGRCompoundCurve& compound = *curve.toCompoundCurve();
      for (int i = 0; i < compound.getNumCurves(); ++i) {
        appendCurveSegments(*compound.getCurve(i), hasZ, out);
      }
      break;
    }
    default:
      break;
  }
}

// Each line or ring becomes one part, even when it yields no segments.
void appendCurvePart(const OGRCurve& curve, bool hasZ, GdbShape& shape) {
  GdbPart part;
  part.isSegmentCollection = true;
  appendCurveSegments(curve, hasZ, part.segments);
  shape.parts.push_back(std::move(part));
}

// An empty exterior ring adds no part, while each interior ring always adds one; readStraightShape
// counts rings the same way, so part numbers agree.
void appendRings(const OGRCurvePolygon& polygon, bool hasZ, GdbShape& shape) {
  if (const OGRCurve* exterior = polygon.getExteriorRingCurve(); exterior && !exterior->IsEmpty()) {
    appendCurvePart(*exterior, hasZ, shape);
  }
  for (int i = 0; i < polygon.getNumInteriorRings(); ++i) {
    appendCurvePart(*polygon.getInteriorRingCurve(i), hasZ, shape);
  }
}

// Recurses through collections and surfaces so that each leaf line, ring or point becomes its own
// part, in the order OGR lists them.
void appendParts(const OGRGeometry& geometry, bool hasZ, GdbShape& shape) {
  switch (wkbFlatten(geometry.getGeometryType())) {
    case wkbLineString:
    case wkbLinearRing:
    case wkbCircularString:
    case wkbCompoundCurve:
      appendCurvePart(*geometry.toCurve(), hasZ, shape);
      break;
    case wkbPolygon:
    case wkbCurvePolygon:
    case wkbTriangle:
      appendRings(*geometry.toCurvePolygon(), hasZ, shape);
      break;
    case wkbMultiPoint:
    case wkbMultiLineString:
    case wkbMultiCurve:
    case wkbMultiPolygon:
    case wkbMultiSurface:
    case wkbGeometryCollection: {
      const OGRGeometryCollection& collection = *geometry.toGeometryCollection();
      for (int i = 0; i < collection.getNumGeometries(); ++i) {
        appendParts(*collection.getGeometryRef(i), hasZ, shape);
      }
      break;
    }
    case wkbPolyhedralSurface:
    case wkbTIN: {
      const OGRPolyhedralSurface& surface = *geometry.toPolyhedralSurface();
      for (int i = 0; i < surface.getNumGeometries(); ++i) {
        appendParts(*surface.getGeometryRef(i), hasZ, shape);
      }
      break;
    }
    default:
      // A point of a multipoint or anything else that has no segments.
      shape.parts.push_back(GdbPart{});
      break;
  }
}

// An empty point becomes three NaN coordinates.
GdbPoint pointOf(const OGRPoint& point, bool hasZ) {
  if (point.IsEmpty()) {
    return {nan(), nan(), nan()};
  }
  return {point.getX(), point.getY(), hasZ ? point.getZ() : nan()};
}

// A point is stored in point and multipoint members in points; a non-empty multipoint also goes
// through appendParts, where each member point adds an empty part.
GdbShape shapeOfOgr(const OGRGeometry& geometry) {
  GdbShape shape;
  const bool hasZ = geometry.Is3D();
  const OGRwkbGeometryType type = wkbFlatten(geometry.getGeometryType());
  shape.shapeType = shapeTypeOfOgr(type);
  if (type == wkbPoint) {
    shape.point = pointOf(*geometry.toPoint(), hasZ);
    return shape;
  }
  if (type == wkbMultiPoint) {
    const OGRMultiPoint& multi = *geometry.toMultiPoint();
    for (int i = 0; i < multi.getNumGeometries(); ++i) {
      shape.points.push_back(pointOf(*multi.getGeometryRef(i), hasZ));
    }
  }
  if (!geometry.IsEmpty()) {
    appendParts(geometry, hasZ, shape);
  }
  return shape;
}

/// A name in double quotes for an SQL statement, a double quote inside doubled.
std::string quotedSqlIdentifier(const std::string& name) {
  // For example, a"b becomes "a""b", so a quote inside the name cannot end the identifier early.
  std::string quoted = "\"";
  for (const char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

// ---- Spatial references ----

std::string wktOf(const OGRSpatialReference& reference) {
  char* text = nullptr;
  std::string wkt;
  if (reference.exportToWkt(&text) == OGRERR_NONE && text != nullptr) wkt = text;
  CPLFree(text);
  return wkt;
}

// The spatial reference this backend hands out; project recognises it by dynamic_cast and refuses
// any other implementation.
class GdalSpatialReference : public IGdbSpatialReference {
 public:
  std::string wkt() const override { return wktOf(reference); }
  OGRSpatialReference reference;
};

// ---- Tables, cursors, rows ----

struct FieldSource {
  // Where a table field's value comes from: the feature's FID, its geometry, or the OGR attribute
  // at ogrIndex, which is -1 for the first two.
  enum class Kind { ObjectId, Geometry, Attribute };
  Kind kind = Kind::Attribute;
  int ogrIndex = -1;
  OGRFieldType ogrType = OFTString;
};

class GdalTable : public IGdbTable, public std::enable_shared_from_this<GdalTable> {
 public:
  // The definition may be empty when there is no catalogue or no entry; its shape type overrides
  // OGR's only for feature classes, and only when it named one.
  GdalTable(std::shared_ptr<DatasetHolder> holder, OGRLayer& layer,
            std::optional<EsriItemDefinition> definition, bool supportsSubtypes,
            bool readsInObjectIdOrder)
      : holder_(std::move(holder)),
        layer_(layer),
        definition_(std::move(definition)),
        supportsSubtypes_(supportsSubtypes) {
    const char* fidColumn = layer_.GetFIDColumn();
    // The ordering is added only when rows must come in object-id order (server tables) and the
    // layer names its FID column.
    if (readsInObjectIdOrder && fidColumn != nullptr && *fidColumn != '\0') {
      orderByObjectId_ = " ORDER BY " + quotedSqlIdentifier(fidColumn);
    }
    OGRFeatureDefn& defn = *layer_.GetLayerDefn();
    isFeatureClass_ = defn.GetGeomFieldCount() > 0;
    shapeType_ = isFeatureClass_ ? shapeTypeOfOgr(layer_.GetGeomType()) : gdbShapeNull;
    if (isFeatureClass_ && definition_ && definition_->shapeType >= 0) {
      shapeType_ = definition_->shapeType;
    }
    buildFields(defn);
  }

  const std::vector<GdbField>& fields() const override { return fields_; }
  std::optional<std::int64_t> rowCount(const std::string& whereClause) override;
  std::unique_ptr<IGdbCursor> search(const std::string& whereClause) override;
  std::unique_ptr<IGdbCursor> searchFrom(std::int64_t first) override;
  bool isFeatureClass() const override { return isFeatureClass_; }
  int shapeType() const override { return shapeType_; }
  bool supportsSubtypes() const override { return supportsSubtypes_; }
  bool hasSubtype() const override {
    return definition_.has_value() && !definition_->subtypeFieldName.empty();
  }
  std::string subtypeFieldName() const override {
    return definition_ ? definition_->subtypeFieldName : std::string();
  }
  std::vector<GdbSubtype> subtypes() const override {
    return definition_ ? definition_->subtypes : std::vector<GdbSubtype>{};
  }
  std::string spatialReferenceWkt() const override {
    const OGRSpatialReference* reference = layer_.GetSpatialRef();
    return reference != nullptr ? wktOf(*reference) : std::string();
  }

  GdalContext& context() const { return *holder_->context; }
  OGRLayer& layer() const { return layer_; }
  // fields_ and sources_ are filled together, so a field index is also a source index; there is no
  // bounds check here, so the caller must stay in range.
  const FieldSource& source(int index) const { return sources_[static_cast<std::size_t>(index)]; }
  /// Makes the layer hold the filter of `owner`; true when it already did.
  bool claimLayer(const void* owner) {
    // operator[] creates an entry holding nullptr for an unseen layer, so a real cursor's first
    // claim reports that the layer was not its own. Only ownership is recorded here; the caller
    // sets the filter itself.
    const void*& current = holder_->layerOwner[&layer_];
    const bool had = current == owner;
    current = owner;
    return had;
  }
  void releaseLayer(const void* owner) {
    // A release clears only an ownership the releasing cursor still holds, so a newer owner keeps
    // its claim.
    const void*& current = holder_->layerOwner[&layer_];
    if (current == owner) current = nullptr;
  }
  bool applyFilter(const std::string& whereClause) {
    // An empty clause removes the filter; a clause OGR rejects makes this return false.
    return layer_.SetAttributeFilter(whereClause.empty() ? nullptr : whereClause.c_str()) ==
           OGRERR_NONE;
  }
  /// The filter a cursor reads with: the where clause, on a database server followed by
  /// the order of the object ids. A server hands rows out in the order it stores them,
  /// which updates change; the file geodatabase's order is that of the object ids. The
  /// PostgreSQL driver puts the filter after "WHERE" as it stands, so the order goes there.
  std::string readingFilter(const std::string& whereClause) const {
    if (orderByObjectId_.empty()) return whereClause;
    // With an object-id column named OBJECTID, A = 1 becomes (A = 1) ORDER BY "OBJECTID", and an
    // empty clause becomes TRUE ORDER BY "OBJECTID", because the driver needs a condition before
    // the ORDER BY.
    return (whereClause.empty() ? std::string("TRUE") : "(" + whereClause + ")") + orderByObjectId_;
  }
  /// Projects the geometry in place; false when no projection was possible.
  bool project(OGRGeometry& geometry, const IGdbSpatialReference& target);

 private:
  void buildFields(OGRFeatureDefn& defn);
  void addObjectIdField(const std::string& name) {
    // The value is read as a 64-bit integer from the feature's FID, not from an attribute.
    fields_.push_back({name, gdbFieldOID, 0, std::nullopt});
    sources_.push_back({FieldSource::Kind::ObjectId, -1, OFTInteger64});
  }
  void addGeometryField() {
    const char* name = layer_.GetGeometryColumn();
    // Falls back to the name Shape when OGR names no geometry column.
    fields_.push_back(
        {name != nullptr && *name != '\0' ? name : "Shape", gdbFieldGeometry, 0, std::nullopt});
    sources_.push_back({FieldSource::Kind::Geometry, -1, OFTBinary});
  }
  void addAttributeField(const OGRFieldDefn& field, int index, bool isObjectId);
  std::optional<std::vector<GdbCodedValue>> codedValuesOf(const OGRFieldDefn& field,
                                                          const std::string& domainName,
                                                          bool isSingle) const;

  std::shared_ptr<DatasetHolder> holder_;
  OGRLayer& layer_;
  std::optional<EsriItemDefinition> definition_;
  bool supportsSubtypes_ = false;
  bool isFeatureClass_ = false;
  int shapeType_ = gdbShapeNull;
  std::vector<GdbField> fields_;
  std::vector<FieldSource> sources_;
  /// " ORDER BY <object id column>" on a database server, else "".
  std::string orderByObjectId_;
  // Target of the cached transformation, compared by address; a different target makes project
  // rebuild transform_.
  const IGdbSpatialReference* transformTarget_ = nullptr;
  TransformPtr transform_;
};

// When the FID is not an attribute, the object id and then the geometry come first, followed by
// the attributes. When it is an attribute (personal geodatabase), the attributes keep OGR's order
// and the geometry is placed right after the object-id column.
void GdalTable::buildFields(OGRFeatureDefn& defn) {
  const std::string fidColumn = layer_.GetFIDColumn() != nullptr ? layer_.GetFIDColumn() : "";
  // The personal geodatabase driver lists the object id column among the attributes too.
  const bool fidIsAttribute = !fidColumn.empty() && defn.GetFieldIndex(fidColumn.c_str()) >= 0;
  if (!fidIsAttribute) {
    addObjectIdField(fidColumn.empty() ? "FID" : fidColumn);
    if (isFeatureClass_) addGeometryField();
  }
  for (int i = 0; i < defn.GetFieldCount(); ++i) {
    const OGRFieldDefn& field = *defn.GetFieldDefn(i);
    // The name match ignores case, so the object-id column is found whatever case OGR uses.
    const bool isObjectId = fidIsAttribute && strings_sameText(field.GetNameRef(), fidColumn);
    addAttributeField(field, i, isObjectId);
    if (isObjectId && isFeatureClass_) addGeometryField();
  }
}

// The type comes first from OGR, then from the catalogue entry of the same name when that entry
// names a known type, and finally becomes OID for the object-id column; OGR's domain name wins
// over the catalogue's.
void GdalTable::addAttributeField(const OGRFieldDefn& field, int index, bool isObjectId) {
  GdbField out;
  out.name = field.GetNameRef();
  out.type = fieldTypeOfOgr(field);
  out.length = field.GetWidth();
  std::string domainName = field.GetDomainName();
  if (definition_) {
    // The catalogue tells GUID, GlobalID, XML and raster fields apart where OGR sees
    // plain strings, numbers or binaries.
    if (const auto* described = definition_->findField(out.name)) {
      if (described->type != gdbFieldOther) out.type = described->type;
      if (domainName.empty()) domainName = described->domainName;
    }
  }
  if (isObjectId) out.type = gdbFieldOID;
  // Codes of a single field are rounded the same way readValue rounds that field's values, so
  // codes and read values compare equal.
  out.codedValues = codedValuesOf(field, domainName, out.type == gdbFieldSingle);
  fields_.push_back(std::move(out));
  sources_.push_back({FieldSource::Kind::Attribute, index, field.GetType()});
}

// Gives coded values only for a coded domain the dataset knows; range and glob domains and unknown
// names give none. Each code is read with the field's OGR type.
std::optional<std::vector<GdbCodedValue>> GdalTable::codedValuesOf(const OGRFieldDefn& field,
                                                                   const std::string& domainName,
                                                                   bool isSingle) const {
  if (domainName.empty()) return std::nullopt;
  const OGRFieldDomain* domain = holder_->dataset->GetFieldDomain(domainName);
  if (domain == nullptr || domain->GetDomainType() != OFDT_CODED) return std::nullopt;
  std::vector<GdbCodedValue> values;
  const auto* coded = static_cast<const OGRCodedFieldDomain*>(domain);
  // The enumeration ends with an entry whose code is null.
  for (const OGRCodedValue* v = coded->GetEnumeration(); v != nullptr && v->pszCode != nullptr;
       ++v) {
    values.push_back(
        {codeValue(v->pszCode, field.GetType(), isSingle), v->pszValue ? v->pszValue : ""});
  }
  return values;
}

// The transformation is built once per target and reused for later shapes. If the layer has no
// spatial reference, transform_ stays empty, and every call for that target returns false without
// trying again.
bool GdalTable::project(OGRGeometry& geometry, const IGdbSpatialReference& target) {
  const auto* reference = dynamic_cast<const GdalSpatialReference*>(&target);
  if (reference == nullptr) return false;
  if (transformTarget_ != &target) {
    transformTarget_ = &target;
    transform_.reset();
    if (const OGRSpatialReference* layerReference = layer_.GetSpatialRef()) {
      OGRSpatialReference source(*layerReference);
      // The layer's reference is copied so its axis order can be set to x then y, matching
      // references from spatialReferenceFromPrjFile, without changing the layer's own object.
      source.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
      transform_.reset(OGRCreateCoordinateTransformation(&source, &reference->reference));
    } else {
      debugMessage(
          moduleName, 0,
          std::string("no spatial reference to project from in layer ") + layer_.GetName());
    }
  }
  if (!transform_) return false;
  // A shape that cannot be projected keeps its coordinates; that is no read failure of
  // the table, so it stays out of the captured errors.
  bool projected = false;
  {
    const CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    projected = geometry.transform(transform_.get()) == OGRERR_NONE;
  }
  if (!projected) {
    debugMessage(moduleName, 0,
                 std::string("a shape of ") + layer_.GetName() + " could not be projected");
  }
  return projected;
}

// A row owns one OGR feature and keeps its table alive through a shared pointer, so it can outlive
// the cursor that made it.
class GdalRow : public IGdbRow {
 public:
  GdalRow(std::shared_ptr<GdalTable> table, OGRFeatureUniquePtr feature)
      : table_(std::move(table)), feature_(std::move(feature)) {}

  std::int64_t objectId() const override { return feature_->GetFID(); }
  bool isFeature() const override { return table_->isFeatureClass(); }
  GdbValue value(int fieldIndex) const override;
  std::optional<GdbShape> shapeCopy(const IGdbSpatialReference* projectTo) const override;
  void readValue(int fieldIndex, GdbValue& into) const override;
  bool readStraightShape(const IGdbSpatialReference* projectTo,
                         std::vector<GdbPartPoint>& points) const override;

  /// The row shows another feature of its table (a cursor reusing it).
  void show(OGRFeatureUniquePtr feature) { feature_ = std::move(feature); }

 private:
  std::shared_ptr<GdalTable> table_;
  OGRFeatureUniquePtr feature_;
};

GdbValue GdalRow::value(int fieldIndex) const {
  GdbValue result;
  readValue(fieldIndex, result);
  return result;
}

// Each case sets the kind first, so every early return leaves a consistent kind: Null for a bad
// index or an unset field, Integer for the object id, and Other for geometry, blob, raster and
// unhandled OGR types.
void GdalRow::readValue(int fieldIndex, GdbValue& into) const {
  into.kind = GdbValue::Kind::Null;
  if (fieldIndex < 0 || fieldIndex >= static_cast<int>(table_->fields().size())) return;
  const FieldSource& source = table_->source(fieldIndex);
  const int type = table_->fields()[static_cast<std::size_t>(fieldIndex)].type;
  if (source.kind == FieldSource::Kind::ObjectId) {
    into.kind = GdbValue::Kind::Integer;
    into.integer = feature_->GetFID();
    return;
  }
  into.kind = GdbValue::Kind::Other;
  if (source.kind == FieldSource::Kind::Geometry) return;
  const int i = source.ogrIndex;
  // An unset field and an SQL null both read as Null.
  if (!feature_->IsFieldSetAndNotNull(i)) {
    into.kind = GdbValue::Kind::Null;
    return;
  }
  if (type == gdbFieldBlob || type == gdbFieldRaster || type == gdbFieldGeometry) return;
  switch (source.ogrType) {
    case OFTInteger:
    case OFTInteger64:
      into.kind = GdbValue::Kind::Integer;
      into.integer = feature_->GetFieldAsInteger64(i);
      return;
    case OFTReal: {
      const double number = feature_->GetFieldAsDouble(i);
      into.kind = GdbValue::Kind::Double;
      // Single fields go through roundToSingle; doubles are returned as OGR gives them.
      into.real = type == gdbFieldSingle ? roundToSingle(number) : number;
      return;
    }
    case OFTString:
    // A time without a date is returned as OGR's text.
    case OFTTime:
      into.kind = GdbValue::Kind::Text;
      into.text.assign(feature_->GetFieldAsString(i));
      return;
    case OFTDate:
    case OFTDateTime:
      into = dateTimeValue(*feature_, i);
      return;
    default:
      return;
  }
}

namespace {

// Pushes every vertex, each tagged with the part number the caller gives.
void appendCurveVertices(const OGRSimpleCurve& curve, bool hasZ, int part,
                         std::vector<GdbPartPoint>& points) {
  // A curve of fewer than two points has no segment and so no vertices in shapeCopy.
  const int count = curve.getNumPoints();
  if (count < 2) return;
  for (int i = 0; i < count; ++i) points.push_back({vertexOf(curve, i, hasZ), part});
}

/// The rings of a polygon as shapeCopy numbers them: the exterior ring when it is not
/// empty, then every interior ring; false when a ring is not a straight ring.
bool appendRingVertices(const OGRPolygon& polygon, bool hasZ, int& part,
                        std::vector<GdbPartPoint>& points) {
  if (const OGRLinearRing* exterior = polygon.getExteriorRing(); exterior && !exterior->IsEmpty()) {
    appendCurveVertices(*exterior, hasZ, part++, points);
  }
  for (int i = 0; i < polygon.getNumInteriorRings(); ++i) {
    appendCurveVertices(*polygon.getInteriorRing(i), hasZ, part++, points);
  }
  return true;
}

}  // namespace

// Fast path for straight geometries read as they are: points, lines, multilines, polygons and
// multipolygons are listed vertex by vertex with part numbers. A projection or any other geometry
// type makes it return false, and the caller then needs shapeCopy; a row without geometry succeeds
// with no points.
bool GdalRow::readStraightShape(const IGdbSpatialReference* projectTo,
                                std::vector<GdbPartPoint>& points) const {
  if (projectTo != nullptr) return false;
  const OGRGeometry* geometry = feature_->GetGeometryRef();
  if (geometry == nullptr) return true;
  const bool hasZ = geometry->Is3D();
  const std::size_t before = points.size();
  int part = 0;
  switch (wkbFlatten(geometry->getGeometryType())) {
    case wkbPoint: {
      // An empty point (NaN in both coordinates) has no position; any other point is
      // kept, so that the reader can warn about coordinates no map holds.
      const GdbPoint point = pointOf(*geometry->toPoint(), hasZ);
      if (!std::isnan(point.x) || !std::isnan(point.y)) points.push_back({point, 0});
      return true;
    }
    case wkbLineString:
      appendCurveVertices(*geometry->toLineString(), hasZ, 0, points);
      return true;
    case wkbMultiLineString: {
      const OGRMultiLineString& lines = *geometry->toMultiLineString();
      for (int i = 0; i < lines.getNumGeometries(); ++i) {
        // Part numbers follow the member index within the multiline.
        appendCurveVertices(*lines.getGeometryRef(i), hasZ, i, points);
      }
      return true;
    }
    case wkbPolygon:
      return appendRingVertices(*geometry->toPolygon(), hasZ, part, points);
    case wkbMultiPolygon: {
      const OGRMultiPolygon& polygons = *geometry->toMultiPolygon();
      for (int i = 0; i < polygons.getNumGeometries(); ++i) {
        // part is passed by reference, so ring numbers continue across polygons: two polygons with
        // one ring each give parts 0 and 1.
        appendRingVertices(*polygons.getGeometryRef(i), hasZ, part, points);
      }
      return true;
    }
    default:
      // Leaves points as the caller passed it.
      points.resize(before);
      return false;
  }
}

// Projects a clone so the feature keeps its coordinates; when projection is not possible, the
// unprojected shape is returned instead.
std::optional<GdbShape> GdalRow::shapeCopy(const IGdbSpatialReference* projectTo) const {
  const CPLErrorHandlerPusher capture(captureGdalMessage, &table_->context());
  const OGRGeometry* geometry = feature_->GetGeometryRef();
  if (geometry == nullptr) return std::nullopt;
  if (projectTo != nullptr) {
    std::unique_ptr<OGRGeometry> copy(geometry->clone());
    if (copy && table_->project(*copy, *projectTo)) {
      return shapeOfOgr(*copy);
    }
  }
  return shapeOfOgr(*geometry);
}

// Reads rows from the table's shared layer; because OGR keeps the filter and position in the
// layer, the cursor counts what it has delivered so it can set the layer back after another user
// has moved it.
class GdalCursor : public IGdbCursor {
 public:
  /// `start`: the index of the first row, where the layer stands now (searchFrom).
  GdalCursor(std::shared_ptr<GdalTable> table, std::string whereClause, std::int64_t start = 0)
      : table_(std::move(table)), whereClause_(std::move(whereClause)), start_(start) {
    // The table has already applied this cursor's filter and positioned the layer, so claiming
    // only records that the layer now holds this cursor's state.
    table_->claimLayer(this);
  }
  // Releasing marks the layer's state as unowned, so its next user sets up its own.
  ~GdalCursor() override { table_->releaseLayer(this); }
  GdalCursor(const GdalCursor&) = delete;
  GdalCursor& operator=(const GdalCursor&) = delete;

  std::unique_ptr<IGdbRow> nextRow() override {
    OGRFeatureUniquePtr feature = nextFeature();
    if (!feature) return nullptr;
    return std::make_unique<GdalRow>(table_, std::move(feature));
  }

  // Reuses one row object, so the returned pointer is valid only until the next call; nextRow
  // gives independent rows.
  const IGdbRow* nextRowView() override {
    OGRFeatureUniquePtr feature = nextFeature();
    if (!feature) return nullptr;
    if (!view_) {
      view_ = std::make_unique<GdalRow>(table_, std::move(feature));
    } else {
      view_->show(std::move(feature));
    }
    return view_.get();
  }

 private:
  OGRFeatureUniquePtr nextFeature() {
    const CPLErrorHandlerPusher capture(captureGdalMessage, &table_->context());
    if (finished_) return nullptr;
    // When another owner used the layer, this cursor's filter and position are restored first; the
    // restore can itself find the end and set finished_.
    if (!table_->claimLayer(this)) restorePosition();
    if (finished_) return nullptr;
    OGRFeatureUniquePtr feature(table_->layer().GetNextFeature());
    // Once the end is reached, finished_ keeps the cursor from reading the layer again, which
    // another cursor may have reset since.
    if (!feature) {
      finished_ = true;
      return nullptr;
    }
    // consumed_ counts the delivered rows, which restorePosition needs.
    ++consumed_;
    return feature;
  }

  // Another cursor or a row count used the layer meanwhile: set our filter again and
  // skip the rows already delivered (a cursor that began further on goes straight to
  // its next row, as it began).
  void restorePosition() {
    table_->applyFilter(whereClause_);
    table_->layer().ResetReading();
    // A cursor from searchFrom jumps by index: started at 100 with 5 rows delivered, it resumes at
    // index 105, and a failed jump ends the cursor.
    if (start_ > 0) {
      if (table_->layer().SetNextByIndex(start_ + consumed_) != OGRERR_NONE) finished_ = true;
      return;
    }
    // Otherwise it reads and discards consumed_ rows under the restored filter; if fewer rows
    // exist now, the cursor resumes at the end.
    for (std::int64_t i = 0; i < consumed_; ++i) {
      OGRFeatureUniquePtr skipped(table_->layer().GetNextFeature());
      if (!skipped) break;
    }
  }

  std::shared_ptr<GdalTable> table_;
  std::string whereClause_;
  std::int64_t start_ = 0;
  std::int64_t consumed_ = 0;
  bool finished_ = false;
  std::unique_ptr<GdalRow> view_;
};

std::optional<std::int64_t> GdalTable::rowCount(const std::string& whereClause) {
  const CPLErrorHandlerPusher capture(captureGdalMessage, &context());
  // Claiming for nullptr marks the layer as holding no cursor's state, because the new filter and
  // the count disturb any reading cursor, which then restores itself on its next read.
  claimLayer(nullptr);
  if (!applyFilter(whereClause)) return std::nullopt;
  // The count is forced, so the driver may scan the rows; a negative result means unknown and
  // gives none.
  const GIntBig count = layer_.GetFeatureCount(TRUE);
  if (count < 0) return std::nullopt;
  return static_cast<std::int64_t>(count);
}

std::unique_ptr<IGdbCursor> GdalTable::search(const std::string& whereClause) {
  const CPLErrorHandlerPusher capture(captureGdalMessage, &context());
  // The cursor keeps the complete filter, ORDER BY included, so a restore sets exactly what it
  // read with.
  std::string filter = readingFilter(whereClause);
  if (!applyFilter(filter)) return nullptr;
  layer_.ResetReading();
  return std::make_unique<GdalCursor>(shared_from_this(), std::move(filter));
}

// Only where OGR positions a reading without reading the rows before (a file
// geodatabase table without deleted rows); a server's rows come in the order its query
// sorts them, and a table with deleted rows would be read up to the start.
std::unique_ptr<IGdbCursor> GdalTable::searchFrom(std::int64_t first) {
  const CPLErrorHandlerPusher capture(captureGdalMessage, &context());
  // Server tables are refused because their row order comes from the ORDER BY, which positioning
  // by index would not follow.
  if (first < 0 || !orderByObjectId_.empty()) return nullptr;
  if (!applyFilter("")) return nullptr;
  // Only layers that can jump to an index without reading the rows before it qualify.
  if (!layer_.TestCapability(OLCFastSetNextByIndex)) return nullptr;
  layer_.ResetReading();
  bool isPositioned = true;
  if (first > 0) {
    // A start beyond the last row is no failure of the table: none, and nothing recorded.
    const CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    isPositioned = layer_.SetNextByIndex(first) == OGRERR_NONE;
  }
  if (!isPositioned) {
    layer_.ResetReading();
    return nullptr;
  }
  // The empty filter and the start let restorePosition jump back to first plus the rows consumed.
  return std::make_unique<GdalCursor>(shared_from_this(), std::string(), first);
}

// ---- Workspaces ----

const char* driverOf(GdbWorkspaceKind kind);

/// Opens the data source with the driver of the workspace kind; GDAL's messages go to
/// `context`.
GDALDatasetUniquePtr openDataset(GdalContext& context, const std::string& dataSourceName,
                                 GdbWorkspaceKind kind) {
  const CPLErrorHandlerPusher capture(captureGdalMessage, &context);
  // Only the driver of the workspace kind may open the source, so no other driver can claim it.
  const char* drivers[] = {driverOf(kind), nullptr};
  // LIST_ALL_TABLES=YES makes the file and personal geodatabase drivers list the system tables as
  // well, among them GDB_Items, which catalogue reads.
  const char* listAll[] = {"LIST_ALL_TABLES=YES", nullptr};
  const bool wantsCatalogue =
      kind == GdbWorkspaceKind::FileGdb || kind == GdbWorkspaceKind::Personal;
  return GDALDatasetUniquePtr(GDALDataset::FromHandle(
      GDALOpenEx(dataSourceName.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY | GDAL_OF_VERBOSE_ERROR,
                 drivers, wantsCatalogue ? listAll : nullptr, nullptr)));
}

// A workspace keeps the dataset holder, the server connection settings when there are any, the
// warnings from its open, and the catalogue, which is read on first use.
class GdalWorkspace : public IGdbWorkspace {
 public:
  GdalWorkspace(std::shared_ptr<DatasetHolder> holder, GdbWorkspaceKind kind,
                std::optional<SdeConnection> connection, std::vector<std::string> openWarnings,
                std::string dataSourceName)
      : holder_(std::move(holder)),
        kind_(kind),
        connection_(std::move(connection)),
        openWarnings_(std::move(openWarnings)),
        dataSourceName_(std::move(dataSourceName)) {}

  std::optional<std::string> connectionProperty(const std::string& name) const override {
    if (!connection_) return std::nullopt;
    return sdeConnection_property(*connection_, name);
  }

  std::shared_ptr<IGdbTable> openTable(const std::string& name) override;
  bool tableExists(const std::string& name) override {
    // True only for a name that a failed openTable judged to exist; a successful open adds
    // nothing, so this is no general test of existence.
    return unreadableTables_.count(strings_lowerAscii(name)) != 0;
  }
  std::shared_ptr<IGdbWorkspace> openIndependent() const override;
  // Hands over the error and empties it, so each error is reported once.
  std::string takeLastError() override { return std::exchange(holder_->context->lastError, {}); }

 private:
  /// Why a table could not be opened, and whether it exists at all.
  struct OpenFailure {
    std::string reason;
    bool tableExists = false;
  };

  bool hasCatalogue() const {
    return kind_ == GdbWorkspaceKind::FileGdb || kind_ == GdbWorkspaceKind::Personal;
  }
  const std::map<std::string, std::string>& catalogue();
  std::optional<EsriItemDefinition> definitionOf(const std::string& tableName);
  OpenFailure whyNotOpened(const std::string& tableName);

  std::shared_ptr<DatasetHolder> holder_;
  GdbWorkspaceKind kind_;
  std::optional<SdeConnection> connection_;
  std::vector<std::string> openWarnings_;
  std::string dataSourceName_;
  std::optional<std::map<std::string, std::string>> catalogue_;
  /// Lower-cased names of the tables that exist but could not be opened.
  std::set<std::string> unreadableTables_;
};

// File geodatabases are files GDAL opens once more; a server gets a second connection.
// Personal geodatabases go through an ODBC driver not made for two threads: none.
std::shared_ptr<IGdbWorkspace> GdalWorkspace::openIndependent() const {
  // Gives nullptr for personal geodatabases, shapefiles and a failed second open; the new
  // workspace has its own context, so its errors stay apart from this one's.
  if (kind_ != GdbWorkspaceKind::FileGdb && kind_ != GdbWorkspaceKind::Enterprise) return nullptr;
  auto context = std::make_shared<GdalContext>();
  GDALDatasetUniquePtr dataset = openDataset(*context, dataSourceName_, kind_);
  if (!dataset) return nullptr;
  auto holder = std::make_shared<DatasetHolder>(context, std::move(dataset));
  auto workspace = std::make_shared<GdalWorkspace>(std::move(holder), kind_, connection_,
                                                   openWarnings_, dataSourceName_);
  // The catalogue as read so far, or its absence, is copied, which spares the new workspace a
  // second read of GDB_Items when it was already read.
  workspace->catalogue_ = catalogue_;
  return workspace;
}

// The catalogue table "GDB_Items" of file and personal geodatabases: item name to its
// XML definition. Read row by row and matched here, so no name reaches a query text.
const std::map<std::string, std::string>& GdalWorkspace::catalogue() {
  // Read once per workspace; the empty map is set before any early return, so a workspace without
  // a catalogue does not try again.
  if (catalogue_) return *catalogue_;
  catalogue_.emplace();
  if (!hasCatalogue()) return *catalogue_;
  OGRLayer* items = holder_->dataset->GetLayerByName("GDB_Items");
  if (items == nullptr) return *catalogue_;
  const int nameIndex = items->GetLayerDefn()->GetFieldIndex("Name");
  const int definitionIndex = items->GetLayerDefn()->GetFieldIndex("Definition");
  if (nameIndex < 0 || definitionIndex < 0) return *catalogue_;
  // The items layer is read from its start without a filter, and its owner entry is cleared so
  // that any cursor on it restores its own state.
  items->SetAttributeFilter(nullptr);
  items->ResetReading();
  holder_->layerOwner[items] = nullptr;
  while (OGRFeatureUniquePtr item{items->GetNextFeature()}) {
    // Keys are lower-cased names, so lookups ignore case; of names differing only in case, the
    // later row wins. A missing definition is stored as empty text.
    if (item->IsFieldSetAndNotNull(nameIndex)) {
      (*catalogue_)[strings_lowerAscii(item->GetFieldAsString(nameIndex))] =
          item->IsFieldSetAndNotNull(definitionIndex) ? item->GetFieldAsString(definitionIndex)
                                                      : "";
    }
  }
  return *catalogue_;
}

std::optional<EsriItemDefinition> GdalWorkspace::definitionOf(const std::string& tableName) {
  const auto& items = catalogue();
  const auto found = items.find(strings_lowerAscii(tableName));
  // An empty definition counts as none, and a malformed one gives none through the parser.
  if (found == items.end() || found->second.empty()) return std::nullopt;
  return esriItemDefinition_parse(found->second);
}

// A table GDAL reports an error or a warning about, or one the catalogue lists, is there
// but damaged; without any of these the workspace simply has no table of that name.
GdalWorkspace::OpenFailure GdalWorkspace::whyNotOpened(const std::string& tableName) {
  // Checks in this order, and the first hit gives the reason: an error GDAL reported, a warning
  // from the workspace open or from this open that mentions the table name in any case, then the
  // catalogue.
  GdalContext& context = *holder_->context;
  if (!context.lastError.empty()) return {context.lastError, true};
  std::vector<std::string> warnings = openWarnings_;
  warnings.insert(warnings.end(), context.warnings.begin(), context.warnings.end());
  const std::string folded = strings_lowerAscii(tableName);
  for (const std::string& warning : warnings) {
    if (strings_lowerAscii(warning).find(folded) != std::string::npos) return {warning, true};
  }
  if (catalogue().count(folded) != 0) {
    return {"the geodatabase catalogue lists the table, but GDAL cannot read it", true};
  }
  return {"no table of that name", false};
}

std::shared_ptr<IGdbTable> GdalWorkspace::openTable(const std::string& name) {
  GdalContext& context = *holder_->context;
  const CPLErrorHandlerPusher capture(captureGdalMessage, &context);
  // Warnings from earlier calls are dropped, so whyNotOpened weighs only what this open and the
  // workspace open reported.
  context.warnings.clear();
  OGRLayer* layer = name.empty() ? nullptr : holder_->dataset->GetLayerByName(name.c_str());
  if (layer == nullptr || layer->GetLayerDefn() == nullptr) {
    const OpenFailure failure = whyNotOpened(name);
    // The reason becomes the workspace's last error for takeLastError, whether or not the table
    // exists.
    context.lastError = failure.reason;
    // tableExists answers from this set, so a name found absent on a later open is removed again.
    if (failure.tableExists) {
      unreadableTables_.insert(strings_lowerAscii(name));
    } else {
      unreadableTables_.erase(strings_lowerAscii(name));
    }
    return nullptr;
  }
  // The layer is marked as holding no cursor's state when a table object is made for it.
  holder_->layerOwner[layer] = nullptr;
  // Subtypes are supported only where a catalogue exists, and object-id ordering applies only to
  // server tables.
  return std::make_shared<GdalTable>(holder_, *layer, definitionOf(name), hasCatalogue(),
                                     kind_ == GdbWorkspaceKind::Enterprise);
}

// ---- The platform ----

const char* driverOf(GdbWorkspaceKind kind) {
  // Each workspace kind has one GDAL driver; a value outside the enumeration gives an empty name.
  switch (kind) {
    case GdbWorkspaceKind::Personal:
      return "PGeo";
    case GdbWorkspaceKind::Enterprise:
      return "PostgreSQL";
    case GdbWorkspaceKind::FileGdb:
      return "OpenFileGDB";
    case GdbWorkspaceKind::Shapefile:
      return "ESRI Shapefile";
  }
  return "";
}

// GDAL's personal geodatabase driver reaches the file through the mdbtools ODBC
// driver; where unixODBC does not know it, GDAL registers it from this path.
void pointGdalAtMdbTools() {
  // A path already set in the configuration or environment is left alone; otherwise the first
  // existing candidate is set, and if none exists the option stays unset.
  if (CPLGetConfigOption("MDBDRIVER_PATH", nullptr) != nullptr) return;
  std::error_code ignored;
  for (const char* candidate :
       {"/usr/lib/x86_64-linux-gnu/odbc/libmdbodbc.so",
        "/usr/lib/aarch64-linux-gnu/odbc/libmdbodbc.so", "/usr/lib/odbc/libmdbodbc.so",
        "/usr/lib64/libmdbodbc.so", "/usr/local/lib/odbc/libmdbodbc.so"}) {
    if (std::filesystem::exists(candidate, ignored)) {
      CPLSetConfigOption("MDBDRIVER_PATH", candidate);
      return;
    }
  }
}

class GdalGeodatabasePlatform : public IGeodatabasePlatform {
 public:
  std::shared_ptr<IGdbWorkspace> openWorkspace(GdbWorkspaceKind kind,
                                               const std::string& path) override;
  std::shared_ptr<IGdbSpatialReference> spatialReferenceFromPrjFile(
      const std::string& path) override;
  std::optional<std::vector<std::string>> listPersonalGdbTables(const std::string& path) override;
  // The runtime reports itself as major.minor, the form installed versions take.
  std::vector<GdbInstalledVersion> installedVersions() override {
    // VERSION_NUM packs the version as major*1000000 + minor*10000 + further digits: 3080400 gives
    // 3 and 308 % 100 = 8, so "3.8". Product code 1 stands for GDAL here, with GDAL_DATA as its
    // location.
    const int number = std::atoi(GDALVersionInfo("VERSION_NUM"));
    const std::string version =
        std::to_string(number / 1000000) + "." + std::to_string(number / 10000 % 100);
    return {{1, version, CPLGetConfigOption("GDAL_DATA", "")}};
  }
  std::string productName(int productCode) override { return productCode == 1 ? "GDAL" : ""; }
  // GDAL is linked in: there is no runtime version to choose, only the product.
  bool loadVersion(int productCode, const std::string&) override { return productCode == 1; }
  // The drivers are registered before (datasourceGdal_registerDrivers).
  bool initializeRuntime() override { return GDALGetDriverCount() > 0; }
  std::string takeLastError() override { return std::exchange(context_->lastError, {}); }

 private:
  // Platform-wide context for errors from opening workspaces and reading .prj files; workspaces
  // opened here share it through their dataset holder.
  std::shared_ptr<GdalContext> context_ = std::make_shared<GdalContext>();
};

// For a server the path names a connection file, which is read into settings and turned into a
// GDAL data source name; other kinds open the path directly. A failure leaves the reason in
// lastError and returns nullptr.
std::shared_ptr<IGdbWorkspace> GdalGeodatabasePlatform::openWorkspace(GdbWorkspaceKind kind,
                                                                      const std::string& path) {
  const CPLErrorHandlerPusher capture(captureGdalMessage, context_.get());
  // Cleared so the collected warnings belong to this open only; they pass to the workspace as its
  // open warnings.
  context_->warnings.clear();
  std::string dataSourceName = path;
  std::optional<SdeConnection> connection;
  if (kind == GdbWorkspaceKind::Enterprise) {
    std::string error;
    connection = sdeConnection_read(path, error);
    if (!connection) {
      context_->lastError = "connection file \"" + path + "\": " + error;
      return nullptr;
    }
    if (connection->droppedPassword) {
      debugMessage(moduleName, 0,
                   "connection file \"" + path +
                       "\": password entries are ignored; "
                       "the server authenticates through PGPASSWORD, ~/.pgpass or a service file");
    }
    dataSourceName = sdeConnection_gdalDataSourceName(*connection);
  }
  if (kind == GdbWorkspaceKind::Personal) pointGdalAtMdbTools();

  GDALDatasetUniquePtr dataset = openDataset(*context_, dataSourceName, kind);
  if (!dataset) {
    // GDAL's warnings often say why (a table format it cannot handle); keep them.
    std::string reason = context_->lastError.empty() ? "GDAL cannot open it" : context_->lastError;
    for (const std::string& warning : context_->warnings) reason += " (" + warning + ")";
    context_->lastError = reason;
    return nullptr;
  }
  auto holder = std::make_shared<DatasetHolder>(context_, std::move(dataset));
  return std::make_shared<GdalWorkspace>(std::move(holder), kind, std::move(connection),
                                         context_->warnings, dataSourceName);
}

std::shared_ptr<IGdbSpatialReference> GdalGeodatabasePlatform::spatialReferenceFromPrjFile(
    const std::string& path) {
  // Loads the file as lines and imports them as Esri projection text; an unreadable file or
  // unparsable text gives nullptr. The axis order is set to x then y, matching the source
  // references in project.
  const CPLErrorHandlerPusher capture(captureGdalMessage, context_.get());
  CPLStringList lines(CSLLoad(path.c_str()));
  if (lines.List() == nullptr) return nullptr;
  auto result = std::make_shared<GdalSpatialReference>();
  if (result->reference.importFromESRI(lines.List()) != OGRERR_NONE) return nullptr;
  result->reference.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  return result;
}

std::optional<std::vector<std::string>> GdalGeodatabasePlatform::listPersonalGdbTables(
    const std::string& path) {
  // Reads the Access catalogue through mdbtools rather than GDAL; a missing file or an unreadable
  // catalogue sets lastError and gives none.
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(path, ignored)) {
    context_->lastError = "\"" + path + "\" does not exist";
    return std::nullopt;
  }
  std::unique_ptr<MdbHandle, MdbCloser> mdb(mdb_open(path.c_str(), MDB_NOFLAGS));
  if (!mdb || mdb_read_catalog(mdb.get(), MDB_TABLE) == nullptr) {
    context_->lastError = "\"" + path + "\" is no readable Access database";
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (unsigned int i = 0; i < mdb->num_catalog; ++i) {
    auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
    // Lists user tables only; system tables and other catalogue objects are skipped.
    if (entry->object_type == MDB_TABLE && !mdb_is_system_table(entry)) {
      names.emplace_back(entry->object_name);
    }
  }
  return names;
}

}  // namespace

// Each call makes an independent platform with its own error context.
std::shared_ptr<IGeodatabasePlatform> gdalGeodatabasePlatform_create() {
  return std::make_shared<GdalGeodatabasePlatform>();
}
