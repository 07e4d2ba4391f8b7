/*
 * Turns the rows of a geodatabase table into the elements of a layer. The free functions set up
 * the layer's flags and columns, map each column to a table field and encode single values.
 * TLayerRowReader reads one row into reusable buffers. TLayerRowLoader adds one element per row
 * and stores the reader's attribute text and points in the geo set. The needed order is to set the
 * flags and add the columns, then compute field indexes from those columns, then build a loader
 * with them and call load() for each row. The attribute text holds the values in column order,
 * each followed by '#'.
 */
#include "datasource/LayerRows.h"

#include "base/Strings.h"
#include "datasource/DatasourceEsri.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <utility>

namespace {

bool isShapeField(const std::string& name) {
  return strings_startsWithText(name, "shape");
}

/// strings_trim removes blanks and control characters (codes up to 32) at both ends; a
/// text that neither starts nor ends with one is taken as it is.
bool needsTrim(std::string_view text) {
  // Checking only the first and last character avoids copying a string that trimming would leave
  // unchanged.
  auto isTrimmed = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  return !text.empty() && (isTrimmed(text.front()) || isTrimmed(text.back()));
}

void appendText(std::string& row, std::string_view text) {
  if (needsTrim(text)) {
    geoData_appendEncodedRowValue(row, strings_trim(std::string(text)));
  } else {
    geoData_appendEncodedRowValue(row, text);
  }
}

}  // namespace

// Graphic types: 0 for tables and for shape types other than point, polyline and polygon
// (multipoint, multipatch), 1 point, 2 polyline, 3 polygon.
void layerRows_setLayerFlags(TLayer& layer, const IGdbTable& table, bool readOnly) {
  layer.isSqlDatabase = true;
  layer.graphicType = 0;
  layer.isInvalidData = false;
  layer.isReadOnlyUserSet = readOnly;
  layer.isReadOnlyData = readOnly;
  if (table.isFeatureClass()) {
    switch (table.shapeType()) {
      case gdbShapePoint:
        layer.graphicType = 1;
        break;
      case gdbShapePolyline:
        layer.graphicType = 2;
        break;
      case gdbShapePolygon:
        layer.graphicType = 3;
        break;
      default:
        break;
    }
  }
}

void layerRows_addColumns(TLayer& layer, const IGdbTable& table) {
  for (const GdbField& field : table.fields()) {
    // Shape fields are left out, so their values never enter the attribute text.
    if (isShapeField(field.name)) continue;
    TColumn column;
    column.name = field.name;
    column.colType = datasourceEsri_columnType(field.type, field.length);
    layer.aColumns.push_back(std::move(column));
  }
}

std::vector<int> layerRows_fieldIndexes(const TLayer& layer, const IGdbTable& table) {
  std::vector<int> indexes;
  indexes.reserve(layer.aColumns.size());
  for (const TColumn& column : layer.aColumns) {
    // A column with no matching field gets -1; IGdbRow::value gives Null for it, so its slot holds
    // only '#'.
    indexes.push_back(table.findField(column.name));
  }
  return indexes;
}

void layerRows_appendValue(std::string& row, const GdbValue& value) {
  switch (value.kind) {
    case GdbValue::Kind::Integer: {
      // Digits and a sign: nothing to trim or encode.
      char buffer[32];
      // 32 chars hold any int64 (at most 20 with sign). Example: 42 then a Null give "42##".
      const auto written = std::to_chars(buffer, buffer + sizeof buffer, value.integer);
      row.append(buffer, written.ptr);
      break;
    }
    case GdbValue::Kind::Text:
      appendText(row, value.text);
      break;
    case GdbValue::Kind::Double:
    case GdbValue::Kind::DateTime:
      appendText(row, datasourceEsri_valueToText(value));
      break;
    // Null and non-text values add nothing, leaving an empty slot before the separator.
    case GdbValue::Kind::Null:
    case GdbValue::Kind::Other:
      break;
  }
  row += '#';
}

TPnt layerRows_pointOf(const GdbPoint& vertex, int part) {
  TPnt point;
  point.x = vertex.x;
  point.y = vertex.y;
  point.z = vertex.z;
  point.seqIndex = part;
  return point;
}

// Example: a polygon layer (3) expecting 1000 rows reserves 8000 + geoData_pointsGrowBy slots.
// Negative counts and a negative grow-by count as 0.
std::size_t layerRows_pointsToReserve(int graphicType, std::int64_t expectedRows) {
  // Points each shape gives on average at least, and the chunk by which the slots grow
  // beyond the rows' points, so that the last growth finds its room too.
  std::size_t perRow = 0;
  switch (graphicType) {
    case 0:
      return 0;
    case 2:
      perRow = 4;
      break;
    case 3:
      perRow = 8;
      break;
    default:
      perRow = 1;
      break;
  }
  return static_cast<std::size_t>(std::max<std::int64_t>(expectedRows, 0)) * perRow +
         static_cast<std::size_t>(std::max(geoData_pointsGrowBy, 0));
}

// ---- Rows ----

TLayerRowReader::TLayerRowReader(std::vector<int> fieldIndexes,
                                 const IGdbSpatialReference* projectTo)
    : fieldIndexes_(std::move(fieldIndexes)), projectTo_(projectTo) {}

void TLayerRowReader::read(const IGdbRow& row) {
  objectId_ = row.objectId();
  // Buffers are cleared, not recreated, so their capacity carries across rows.
  text_.clear();
  for (const int fieldIndex : fieldIndexes_) {
    row.readValue(fieldIndex, value_);
    layerRows_appendValue(text_, value_);
  }
  points_.clear();
  // A non-feature row keeps an empty point list.
  if (!row.isFeature()) return;
  vertices_.clear();
  // The fast path copies vertices directly; otherwise the full shape is copied and converted.
  if (row.readStraightShape(projectTo_, vertices_)) {
    for (const GdbPartPoint& vertex : vertices_) {
      points_.push_back(layerRows_pointOf(vertex.point, vertex.part));
    }
  } else if (const auto shape = row.shapeCopy(projectTo_)) {
    points_ = datasourceEsri_geometryToPoints(*shape);
  }
}

TLayerRowLoader::TLayerRowLoader(TGeoSet& geoSet, int layerIndex, std::vector<int> fieldIndexes,
                                 const IGdbSpatialReference* projectTo, std::int64_t expectedRows)
    : geoSet_(geoSet),
      layerIndex_(layerIndex),
      growth_(static_cast<int>(expectedRows) + 1000),
      reader_(std::move(fieldIndexes), projectTo),
      points_(geoSet, layerIndex) {
  // Reserves capacity once so that points for the expected rows are appended without reallocating.
  points_.reserve(layerRows_pointsToReserve(
      geoSet.aLayers[static_cast<std::size_t>(layerIndex)].graphicType, expectedRows));
}

void TLayerRowLoader::load(const IGdbRow& row) {
  // The element is added before the row is read; its index locates where the points and text are
  // stored.
  const int elementIndex = geoData_addElement(geoSet_, layerIndex_, false, growth_);
  reader_.read(row);
  // Storing no points changes nothing while a table loads.
  if (!reader_.points().empty()) points_.setElemPoints(elementIndex, reader_.points());
  TElement& element = geoSet_.aLayers[static_cast<std::size_t>(layerIndex_)]
                          .aElements[static_cast<std::size_t>(elementIndex)];
  // The text store keeps the attribute row, and the element keeps what add returns.
  element.sColumnValues = texts_.add(reader_.text());
  element.objectId = static_cast<int>(reader_.objectId());
}
