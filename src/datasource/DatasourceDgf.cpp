/*
 * Writes the layers of a TGeoSet as a line-based text file. Each layer block has a TABLE record,
 * its TABPROPERTY records, a TYPE record, the column records, and then a DATA record plus POINT
 * records for each element, with a blank line after every block. exportLayers picks the layers and
 * writes through a local temp file. writeLayerBlock chooses the elements: it drops deleted ones,
 * those outside an optional rectangle and, on request, unselected ones. The layer's properties
 * steer how coordinates are offset, scaled and formatted. Points are clipped to the rectangle,
 * with Liang-Barsky for lines and Sutherland-Hodgman for polygons.
 */
#include "datasource/DatasourceDgf.h"

#include "base/DateTime.h"
#include "base/DebugMessages.h"
#include "base/FileFunc.h"
#include "base/Format.h"
#include "base/Language.h"
#include "base/Strings.h"
#include "base/WindowsFunc.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace {

const char* const kModuleName = "datasourceDgf";
/// z values within 1 of this mark a missing height.
constexpr double kMissingHeight = -999999999.999;
// The upper bound that writeLayerBlock clamps the decimal count to; the lower bound is 0.
constexpr int kMaxPrecision = 10;
// Geographic layers start with 8 decimals; a coordexportprecision property still overrides this.
constexpr int kGeographicPrecision = 8;

std::size_t at(int index) {
  return static_cast<std::size_t>(index);
}

// ---- Output ----

/// A buffered text file written record by record; every failure raises.
class DgfTextFile {
 public:
  // Binary mode keeps the "\r\n" of writeLine untranslated, and trunc replaces an existing file.
  explicit DgfTextFile(const std::string& path)
      : path_(path), out_(path, std::ios::binary | std::ios::trunc) {
    if (!out_) throw std::runtime_error("cannot create \"" + path_ + "\"");
  }

  void writeLine(const std::string& line) {
    out_ << line << "\r\n";
    if (!out_) throw std::runtime_error("cannot write \"" + path_ + "\"");
  }

  void close() {
    out_.close();
    // Buffered lines reach the file only at close, so a failure at this point is raised as well.
    if (out_.fail()) throw std::runtime_error("cannot close \"" + path_ + "\"");
  }

 private:
  std::string path_;
  std::ofstream out_;
};

/// Sets the process decimal separator for its lifetime and restores the previous one.
class DecimalSeparatorScope {
 public:
  // The previous separator is restored in the destructor, so it is also restored when the block
  // throws.
  explicit DecimalSeparatorScope(char separator) : previous_(strings_getDecimalSeparator()) {
    strings_setDecimalSeparator(separator);
  }
  ~DecimalSeparatorScope() { strings_setDecimalSeparator(previous_); }
  DecimalSeparatorScope(const DecimalSeparatorScope&) = delete;
  DecimalSeparatorScope& operator=(const DecimalSeparatorScope&) = delete;

 private:
  char previous_;
};

std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

/// Property and element values: numeric character references for the special
/// characters; element values also keep a leading and a trailing blank visible.
std::string escapeValue(const std::string& value) {
  return strings_xmlEscape(value);
}

std::string escapeElementValue(const std::string& value) {
  std::string escaped = strings_xmlEscape(value);
  // Only one blank at each end is replaced: " a b " becomes "&#32;a b&#32;".
  if (!escaped.empty() && escaped.front() == ' ') escaped = "&#32;" + escaped.substr(1);
  if (!escaped.empty() && escaped.back() == ' ')
    escaped = escaped.substr(0, escaped.size() - 1) + "&#32;";
  return escaped;
}

// ---- Steering ----

struct CoordinateSteering {
  // With precision 0 and no integer mode, coordinates use the general 15-digit form.
  int precision = 0;
  // Set only by the exact property text "0"; another text that reads as 0 keeps the general form.
  bool integerMode = false;
  double scale = 1;
  double offsetX = 0;
  double offsetY = 0;
};

// A NaN read from the text is replaced by the fallback as well.
double numberOr(const std::string& text, double fallback) {
  const double value = strings_textToFloat(text, fallback);
  return std::isnan(value) ? fallback : value;
}

void applySteeringProperty(const std::string& name, const std::string& value,
                           CoordinateSteering& steering) {
  if (strings_sameText(name, "coordtransformationscale")) {
    const double scale = numberOr(value, 0);
    // A scale of 0, or one that cannot be read, would collapse every coordinate, so it is taken as
    // 1.
    steering.scale = scale == 0 ? 1 : scale;
  } else if (strings_sameText(name, "coordtransformationoffsetx")) {
    steering.offsetX = numberOr(value, 0);
  } else if (strings_sameText(name, "coordtransformationoffsety")) {
    steering.offsetY = numberOr(value, 0);
  } else if (strings_sameText(name, "coordexportprecision")) {
    steering.precision = strings_textToInt(value);
    if (value == "0") steering.integerMode = true;
  }
}

std::string saveStamp() {
  return dateTime_format(windowsFunc_now(), "yyyymmdd.hhnnsszzz") + "-" + windowsFunc_getAppName();
}

// ---- Layer records ----

void writeProperties(TLayer& layer, CoordinateSteering& steering, const dgfLineWriter& writeLine) {
  // Without a property list, only the time stamp is written.
  const std::string stamp = saveStamp();
  if (!layer.slProperties) {
    writeLine("TABPROPERTY = " + quoted("lastsavetimestamp") + ", " + quoted(stamp) + ";");
    return;
  }
  // The stamp is stored into the layer's own list, so it is written in list order and stays with
  // the layer.
  strings_setValue(*layer.slProperties, "lastsavetimestamp", stamp);
  for (const std::string& entry : *layer.slProperties) {
    const auto [name, value] = strings_splitNameValue(entry);
    writeLine("TABPROPERTY = " + quoted(name) + ", " + quoted(escapeValue(value)) + ";");
    // Steering reads the unescaped value, and it is applied after the geographic default set by
    // the caller.
    applySteeringProperty(name, value, steering);
  }
}

std::string geometryTypeRecord(int graphicType) {
  static const char* const kTypes[] = {"POINT", "LINE", "SHAPE", "LABEL", "DIM", "MT", "LEGEND"};
  // Codes 1 to 7 select a name, so 3 gives SHAPE, the type writeLayerBlock clips as a polygon; any
  // other code gives ATTR.
  const char* type = graphicType >= 1 && graphicType <= 7 ? kTypes[graphicType - 1] : "ATTR";
  return std::string("TYPE = ") + type + ";";
}

void writeColumns(const TLayer& layer, const dgfLineWriter& writeLine) {
  bool hasMeta = false;
  bool typed = false;
  for (const TColumn& column : layer.aColumns) {
    hasMeta = hasMeta || !column.colMetaInfo.empty();
    typed = typed || !column.colType.empty() || !column.aDomainValues.empty();
  }
  // Once any column has a type, meta info or domain values, every column gets its own COLUMN
  // record, followed by its DOMAINLISTVALUE records; the meta field is written for all columns as
  // soon as one column has it.
  if (typed || hasMeta) {
    for (const TColumn& column : layer.aColumns) {
      std::string line = "COLUMN = " + column.name + ", " + quoted(column.colType);
      if (hasMeta) line += ", " + quoted(column.colMetaInfo);
      writeLine(line + ";");
      for (const TDomainValue& domainValue : column.aDomainValues) {
        writeLine("DOMAINLISTVALUE = " + quoted(domainValue.value) + ", " +
                  quoted(domainValue.descr) + ";");
      }
    }
    return;
  }
  // The plain form lists the unquoted column names in a single record.
  std::string line = "COLUMNS = ";
  for (std::size_t c = 0; c < layer.aColumns.size(); ++c) {
    if (c > 0) line += ", ";
    line += layer.aColumns[c].name;
  }
  writeLine(line + ";");
}

// ---- Elements ----

struct Bounds {
  double xl, yl, xh, yh;
  // A NaN in any coordinate switches both the rectangle filter and clipping off.
  bool isActive() const {
    return !std::isnan(xl) && !std::isnan(yl) && !std::isnan(xh) && !std::isnan(yh);
  }
};

bool shouldWriteElement(const TElement& element, bool hasEditStatusColumn, bool onlySelected,
                        const Bounds& bounds) {
  // A deleted element is kept only when the layer has an edit-status column.
  if (element.isDeleted && !hasEditStatusColumn) return false;
  // The element's extent must overlap the rectangle; touching at an edge counts as overlap.
  if (bounds.isActive() && !(bounds.xl <= element.xh && bounds.yl <= element.yh &&
                             bounds.xh >= element.xl && bounds.yh >= element.yl)) {
    return false;
  }
  return !onlySelected || element.isSelected;
}

std::string dataRecord(const TLayer& layer, const TElement& element) {
  std::string line = "DATA = ";
  for (std::size_t c = 0; c < layer.aColumns.size(); ++c) {
    if (c > 0) line += ", ";
    // One quoted value per column, in column order.
    line += quoted(escapeElementValue(geoData_getRowValue(element, static_cast<int>(c))));
  }
  return line + ";";
}

// Exact halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4, and -2.5 gives -2.
double roundHalfEven(double value) {
  const double lower = std::floor(value);
  const double fraction = value - lower;
  if (fraction > 0.5) return lower + 1;
  if (fraction < 0.5) return lower;
  return std::fmod(lower, 2.0) == 0 ? lower : lower + 1;
}

/// A whole number for integer mode; a value that is no number or beyond 32 bits cannot
/// be written and raises.
std::string wholeNumber(double value) {
  const double rounded = roundHalfEven(value);
  if (!std::isfinite(rounded) || rounded < INT32_MIN || rounded > INT32_MAX) {
    throw std::range_error("coordinate beyond whole numbers");
  }
  return std::to_string(static_cast<std::int32_t>(rounded));
}

bool hasHeight(double z) {
  return !std::isnan(z) && z != 0 && std::fabs(z - kMissingHeight) > 1;
}

std::string pointRecord(const TPnt& point, const CoordinateSteering& steering,
                        const std::string& fixedFormat) {
  // Example: with offsetX 1000 and scale 100, x 1012.345 becomes 1234.5; z is scaled but never
  // offset.
  const double x = (point.x - steering.offsetX) * steering.scale;
  const double y = (point.y - steering.offsetY) * steering.scale;
  // A z that is NaN, 0, or within 1 of kMissingHeight leaves the point two-dimensional.
  const bool withZ = hasHeight(point.z);
  const double z = point.z * steering.scale;
  std::vector<double> numbers = {x, y};
  if (withZ) numbers.push_back(z);

  std::string tag = point.isArcPnt ? "ARCPT" : "POINT";
  std::string coordinates;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) coordinates += ", ";
    if (steering.integerMode) {
      coordinates += wholeNumber(numbers[i]);
    } else if (steering.precision == 0) {
      coordinates += strings_formatGeneral(numbers[i], 15, '.');
    } else {
      coordinates += strings_format(fixedFormat, numbers[i]);
    }
  }
  // Integer mode turns the tags into IPOINT or IARCPT.
  if (steering.integerMode) tag = "I" + tag;
  return tag + " = " + coordinates + ";";
}

void writePoints(const std::vector<TPnt>& points, const CoordinateSteering& steering,
                 const dgfLineWriter& writeLine) {
  if (points.empty()) return;
  // Precision 3 gives "%10.3f", so 12.5 is written right-aligned in 10 characters as "    12.500".
  const std::string fixedFormat = "%10." + std::to_string(steering.precision) + "f";
  int partCounter = 0;
  int currentPart = points.front().seqIndex;
  for (const TPnt& point : points) {
    // The first part gets no SUBGEOM record; for seqIndex values 0,0,1,1,3, the records are
    // SUBGEOM = 1 before the third point and SUBGEOM = 2 before the fifth.
    if (point.seqIndex != currentPart) {
      ++partCounter;
      writeLine("SUBGEOM = " + std::to_string(partCounter) + ";");
      currentPart = point.seqIndex;
    }
    std::string record;
    try {
      record = pointRecord(point, steering, fixedFormat);
    } catch (const std::exception&) {
      continue;  // a point that cannot be formatted is left out, the element stays
    }
    writeLine(record);
  }
}

// ---- Layer block ----

/// Which elements of a layer a block considers: every slot below elementCount, or only
/// the listed ones (ascending; indexes out of order or range are passed over).
struct ElementSource {
  // Null means every slot below elementCount; the listed indexes are not sorted here.
  const std::vector<int>* listed = nullptr;

  template <typename Visit>
  void forEach(int elementCount, Visit visit) const {
    if (listed == nullptr) {
      for (int e = 0; e < elementCount; ++e) visit(e);
      return;
    }
    // For listed {2,2,5,1,9} with elementCount 6, only 2 and 5 are visited: the repeat, the
    // smaller index and the index out of range are passed over.
    int previous = -1;
    for (const int e : *listed) {
      if (e <= previous || e >= elementCount) continue;
      visit(e);
      previous = e;
    }
  }
};

int writeLayerBlock(TGeoSet& geoSet, int layerIndex, const dgfLineWriter& writeLine,
                    bool onlySelected, const Bounds& bounds, const ElementSource& source,
                    bool isGeographic) {
  // Every number in the block is formatted with a dot, whatever the process separator was.
  DecimalSeparatorScope decimalPoint('.');
  TLayer& layer = geoSet.aLayers[at(layerIndex)];
  writeLine("TABLE = " + layer.tableName + ";");

  CoordinateSteering steering;
  // Set before the properties are read, so an explicit coordexportprecision wins.
  if (isGeographic) steering.precision = kGeographicPrecision;
  writeProperties(layer, steering, writeLine);
  // Clamped only after the properties: 14 becomes 10 and -2 becomes 0.
  steering.precision = std::clamp(steering.precision, 0, kMaxPrecision);

  writeLine(geometryTypeRecord(layer.graphicType));
  if (!layer.aColumns.empty()) writeColumns(layer, writeLine);

  const bool hasEditStatusColumn =
      geoData_getColumnIndex(geoSet, layerIndex, geoSet.colNameEditStatus) >= 0;
  // The element count never reaches past the element vector.
  const int elementCount = std::min(layer.elementCount, static_cast<int>(layer.aElements.size()));
  int written = 0;
  source.forEach(elementCount, [&](int e) {
    const TElement& element = layer.aElements[at(e)];
    if (!shouldWriteElement(element, hasEditStatusColumn, onlySelected, bounds)) return;
    writeLine(dataRecord(layer, element));
    std::vector<TPnt> points = geoData_getElemPoints(geoSet, layerIndex, e);
    // The extent test comes first; clipping then cuts the points, treating layer type 3 as
    // polygons and every other type as lines.
    if (bounds.isActive()) {
      points = geoFunc_clipPointsToRect(points, layer.graphicType == 3, bounds.xl, bounds.yl,
                                        bounds.xh, bounds.yh);
    }
    writePoints(points, steering, writeLine);
    // An element counts as written once its DATA record is out, even if clipping left it with no
    // points.
    ++written;
  });
  return written;
}

// ---- Export ----

/// Writes one layer's block through the writer; called for every layer the export takes.
using LayerBlockWriter = std::function<void(int layerIndex, const dgfLineWriter& writeLine)>;

// The file is written to a local temp file and then copied over the target, and the temp file is
// deleted whenever the two paths differ. Protected layers, query layers and, with onlyDisplayed,
// hidden layers are skipped. Any std::exception is logged and reported with the file name, and it
// does not leave this function.
void exportLayers(TGeoSet& geoSet, const std::string& fileName, bool onlyDisplayed,
                  const char* startText, const LayerBlockWriter& writeBlock) {
  std::string name = fileName;
  try {
    debugMessage(kModuleName, 3, strings_format(startText, fileName));
    const auto start = std::chrono::steady_clock::now();
    fileFunc_normalizePath(name);
    const std::string target = fileFunc_getLocalTempFile(name);
    {
      DgfTextFile file(target);
      const dgfLineWriter writeLine = [&file](const std::string& line) { file.writeLine(line); };
      for (std::size_t l = 0; l < geoSet.aLayers.size(); ++l) {
        const TLayer& layer = geoSet.aLayers[l];
        if (layer.isProtected || layer.isQueryLayer || (onlyDisplayed && !layer.isDisplay))
          continue;
        writeBlock(static_cast<int>(l), writeLine);
        file.writeLine("");
      }
      file.close();
    }
    if (target != name) {
      std::filesystem::copy_file(target, name, std::filesystem::copy_options::overwrite_existing);
      std::filesystem::remove(target);
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    debugMessage(kModuleName, 3,
                 strings_format("%d milli secs export all dgf.",
                                static_cast<std::int64_t>(elapsed.count())));
  } catch (const std::exception& error) {
    debugMessage(kModuleName, 0, error.what());
    debug_errorMessage(
        language().FmtLoadStr(503, {name}, "Datei \"%s\" kann nicht gespeichert werden."));
  }
}

// Each layer goes through datasourceDgf_writeLayer, which settles the geographic verdict per
// layer.
void exportWholeLayers(TGeoSet& geoSet, const std::string& fileName, bool onlyDisplayed,
                       bool onlySelected, const Bounds& bounds, const char* startText) {
  exportLayers(geoSet, fileName, onlyDisplayed, startText,
               [&](int layerIndex, const dgfLineWriter& writeLine) {
                 datasourceDgf_writeLayer(geoSet, layerIndex, writeLine, onlySelected, bounds.xl,
                                          bounds.yl, bounds.xh, bounds.yh);
               });
}

// ---- Clipping ----

struct Rect {
  double xl, yl, xh, yh;
  // The edges of the rectangle count as inside.
  bool contains(const TPnt& p) const { return p.x >= xl && p.x <= xh && p.y >= yl && p.y <= yh; }
};

// x, y and z are interpolated linearly and every other field comes from a; the new point is never
// an arc point.
TPnt pointBetween(const TPnt& a, const TPnt& b, double t) {
  TPnt p = a;
  p.x = a.x + t * (b.x - a.x);
  p.y = a.y + t * (b.y - a.y);
  p.z = a.z + t * (b.z - a.z);
  p.isArcPnt = false;
  return p;
}

/// Liang-Barsky: the parameter range [t0, t1] of the segment inside the rectangle.
bool clipSegment(const TPnt& a, const TPnt& b, const Rect& r, double& t0, double& t1) {
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {a.x - r.xl, r.xh - a.x, a.y - r.yl, r.yh - a.y};
  t0 = 0;
  t1 = 1;
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      // A segment parallel to an edge and outside that edge has no part inside.
      if (q[i] < 0) return false;
      continue;
    }
    const double ratio = q[i] / p[i];
    if (p[i] < 0) {
      if (ratio > t1) return false;
      t0 = std::max(t0, ratio);
    } else {
      if (ratio < t0) return false;
      t1 = std::min(t1, ratio);
    }
  }
  return true;
}

std::vector<std::vector<TPnt>> splitParts(const std::vector<TPnt>& points) {
  std::vector<std::vector<TPnt>> parts;
  for (std::size_t i = 0; i < points.size(); ++i) {
    // A new part starts whenever seqIndex changes, so equal indexes that are not adjacent form
    // separate parts.
    if (i == 0 || points[i].seqIndex != points[i - 1].seqIndex) parts.emplace_back();
    parts.back().push_back(points[i]);
  }
  return parts;
}

bool liesInside(const std::vector<TPnt>& part, const Rect& r) {
  return std::all_of(part.begin(), part.end(), [&](const TPnt& p) { return r.contains(p); });
}

TPnt straight(TPnt p) {
  p.isArcPnt = false;
  return p;
}

std::vector<std::vector<TPnt>> clipLinePart(const std::vector<TPnt>& part, const Rect& r) {
  // A part that lies wholly inside is returned unchanged, arc flags included; clipped pieces lose
  // their arc flags.
  if (liesInside(part, r)) return {part};
  std::vector<std::vector<TPnt>> pieces;
  bool pieceOpen = false;
  for (std::size_t i = 0; i + 1 < part.size(); ++i) {
    double t0 = 0;
    double t1 = 1;
    // A segment that only touches the rectangle at a point (t1 <= t0) is dropped and closes the
    // open piece.
    if (!clipSegment(part[i], part[i + 1], r, t0, t1) || t1 <= t0) {
      pieceOpen = false;
      continue;
    }
    // A new piece starts after a gap or where a segment enters from outside. For example,
    // (-5,5),(5,5),(15,5) against 0..10 gives the single piece (0,5),(5,5),(10,5).
    if (!pieceOpen || t0 > 0) {
      pieces.push_back({t0 > 0 ? pointBetween(part[i], part[i + 1], t0) : straight(part[i])});
    }
    pieces.back().push_back(t1 < 1 ? pointBetween(part[i], part[i + 1], t1)
                                   : straight(part[i + 1]));
    pieceOpen = t1 >= 1;
  }
  return pieces;
}

/// One edge of the Sutherland-Hodgman clipping: keeps the side where `inside` holds.
template <typename Inside, typename Cut>
std::vector<TPnt> clipRingAtEdge(const std::vector<TPnt>& ring, Inside inside, Cut cut) {
  std::vector<TPnt> out;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const TPnt& current = ring[i];
    // The previous vertex wraps around, so the edge from the last vertex back to the first is
    // clipped too.
    const TPnt& previous = ring[(i + ring.size() - 1) % ring.size()];
    const bool currentIn = inside(current);
    const bool previousIn = inside(previous);
    // The crossing point comes before the inside vertex, which keeps the ring's order.
    if (currentIn != previousIn)
      out.push_back(pointBetween(previous, current, cut(previous, current)));
    if (currentIn) out.push_back(straight(current));
  }
  return out;
}

std::vector<std::vector<TPnt>> clipPolygonPart(const std::vector<TPnt>& part, const Rect& r) {
  if (liesInside(part, r)) return {part};
  std::vector<TPnt> ring = part;
  // A repeated closing vertex is dropped before clipping and put back afterwards, so the ring is
  // clipped as a cycle.
  const bool closed =
      ring.size() > 1 && ring.front().x == ring.back().x && ring.front().y == ring.back().y;
  if (closed) ring.pop_back();
  // Called only for two points on different sides of the edge, so from and to differ.
  auto along = [](double from, double to, double edge) { return (edge - from) / (to - from); };
  ring = clipRingAtEdge(
      ring, [&](const TPnt& p) { return p.x >= r.xl; },
      [&](const TPnt& a, const TPnt& b) { return along(a.x, b.x, r.xl); });
  ring = clipRingAtEdge(
      ring, [&](const TPnt& p) { return p.x <= r.xh; },
      [&](const TPnt& a, const TPnt& b) { return along(a.x, b.x, r.xh); });
  ring = clipRingAtEdge(
      ring, [&](const TPnt& p) { return p.y >= r.yl; },
      [&](const TPnt& a, const TPnt& b) { return along(a.y, b.y, r.yl); });
  ring = clipRingAtEdge(
      ring, [&](const TPnt& p) { return p.y <= r.yh; },
      [&](const TPnt& a, const TPnt& b) { return along(a.y, b.y, r.yh); });
  // Fewer than 3 vertices left means the part vanishes.
  if (ring.size() < 3) return {};
  if (closed) ring.push_back(ring.front());
  return {ring};
}

}  // namespace

void datasourceDgf_exportAll(TGeoSet& geoSet, const std::string& fileName, bool onlyDisplayed,
                             double xl, double yl, double xh, double yh) {
  exportWholeLayers(geoSet, fileName, onlyDisplayed, false, {xl, yl, xh, yh},
                    "Export all dgf data: file=\"%s\"");
}

void datasourceDgf_exportSelected(TGeoSet& geoSet, const std::string& fileName, bool onlyDisplayed,
                                  double xl, double yl, double xh, double yh) {
  exportWholeLayers(geoSet, fileName, onlyDisplayed, true, {xl, yl, xh, yh},
                    "Export selected dgf data: file=\"%s\"");
}

// The verdicts are indexed like aLayers and can be worked out once, then passed to
// datasourceDgf_exportListedSelection.
std::vector<bool> datasourceDgf_geographicLayers(const TGeoSet& geoSet) {
  std::vector<bool> verdicts(geoSet.aLayers.size());
  for (std::size_t l = 0; l < verdicts.size(); ++l) {
    verdicts[l] = geoData_isGeographicLayer(geoSet, static_cast<int>(l));
  }
  return verdicts;
}

void datasourceDgf_exportListedSelection(TGeoSet& geoSet, const std::string& fileName,
                                         bool onlyDisplayed, double xl, double yl, double xh,
                                         double yh,
                                         const std::vector<std::vector<int>>& selectedElements,
                                         const std::vector<bool>& geographicLayers) {
  const std::vector<int> none;
  const Bounds bounds{xl, yl, xh, yh};
  // An element must be both listed and selected. A layer without a list still gets its header
  // records, but no elements.
  exportLayers(
      geoSet, fileName, onlyDisplayed, "Export selected dgf data: file=\"%s\"",
      [&](int layerIndex, const dgfLineWriter& writeLine) {
        const std::size_t l = at(layerIndex);
        const ElementSource source{l < selectedElements.size() ? &selectedElements[l] : &none};
        // A verdict the caller does not have is worked out as the export would.
        const bool isGeographic = l < geographicLayers.size()
                                      ? geographicLayers[l]
                                      : geoData_isGeographicLayer(geoSet, layerIndex);
        writeLayerBlock(geoSet, layerIndex, writeLine, true, bounds, source, isGeographic);
      });
}

int datasourceDgf_writeLayer(TGeoSet& geoSet, int layerIndex, const dgfLineWriter& writeLine,
                             bool onlySelected, double xl, double yl, double xh, double yh) {
  // An index out of range writes nothing and counts 0 elements.
  if (layerIndex < 0 || at(layerIndex) >= geoSet.aLayers.size()) return 0;
  return writeLayerBlock(geoSet, layerIndex, writeLine, onlySelected, {xl, yl, xh, yh},
                         ElementSource{}, geoData_isGeographicLayer(geoSet, layerIndex));
}

std::vector<TPnt> geoFunc_clipPointsToRect(const std::vector<TPnt>& points, bool isPolygon,
                                           double xl, double yl, double xh, double yh) {
  const Rect rect{xl, yl, xh, yh};
  // An inverted rectangle, or one with NaN coordinates, leaves no points at all.
  if (!(xl <= xh && yl <= yh)) return {};
  std::vector<TPnt> result;
  int partNumber = 0;
  for (const std::vector<TPnt>& part : splitParts(points)) {
    const auto pieces = isPolygon ? clipPolygonPart(part, rect) : clipLinePart(part, rect);
    for (const std::vector<TPnt>& piece : pieces) {
      for (TPnt point : piece) {
        // Parts are renumbered from 0 across all pieces, so a line that leaves the rectangle and
        // comes back becomes two parts.
        point.seqIndex = partNumber;
        result.push_back(point);
      }
      ++partNumber;
    }
  }
  return result;
}
