#pragma once

#include "datasource/GeodatabasePlatform.h"
#include "geodata/GeoData.h"

#include <cstdint>
#include <string>
#include <vector>

/// How the rows of a geodatabase table become the elements of a layer: the steps a table
/// load and the reading ahead of loads share (used inside the reader only).

/// The layer flags of a load: an SQL-database layer, read-only as given, its graphic type
/// from the table's shape type.
void layerRows_setLayerFlags(TLayer& layer, const IGdbTable& table, bool readOnly);
/// One column per field of the table whose name does not begin with "shape", in field
/// order, with its mapped type.
void layerRows_addColumns(TLayer& layer, const IGdbTable& table);
/// The table's field index of every column of the layer.
std::vector<int> layerRows_fieldIndexes(const TLayer& layer, const IGdbTable& table);

/// Appends the value's text (datasourceEsri_valueToText) trimmed and encoded, followed by
/// "#", to an attribute row.
void layerRows_appendValue(std::string& row, const GdbValue& value);

/// A vertex as an element point of the given part.
TPnt layerRows_pointOf(const GdbPoint& vertex, int part);

/// Reads what a load stores of a row: its attribute row and its points. The results stay
/// valid until the next row; the buffers keep their room between rows.
class TLayerRowReader {
 public:
  TLayerRowReader(std::vector<int> fieldIndexes, const IGdbSpatialReference* projectTo);

  void read(const IGdbRow& row);

  std::int64_t objectId() const { return objectId_; }
  /// The attribute row: every column's value, trimmed, encoded and followed by "#".
  const std::string& text() const { return text_; }
  /// The points of the row's shape as datasourceEsri_geometryToPoints gives them (parts
  /// not yet renumbered; none for a row without shape); the caller may change them.
  std::vector<TPnt>& points() { return points_; }

 private:
  std::vector<int> fieldIndexes_;
  const IGdbSpatialReference* projectTo_;
  std::int64_t objectId_ = 0;
  std::string text_;
  std::vector<TPnt> points_;
  GdbValue value_;
  std::vector<GdbPartPoint> vertices_;
};

/// Turns the rows of one table into elements of its layer, one after another as a load
/// reads them: the element array is grown once from the expected row count, the
/// attribute rows are stored one after another in shared blocks, and the points are
/// appended behind those of the previous element.
class TLayerRowLoader {
 public:
  TLayerRowLoader(TGeoSet& geoSet, int layerIndex, std::vector<int> fieldIndexes,
                  const IGdbSpatialReference* projectTo, std::int64_t expectedRows);

  void load(const IGdbRow& row);

 private:
  TGeoSet& geoSet_;
  int layerIndex_;
  int growth_;
  TLayerRowReader reader_;
  TLayerPointAppender points_;
  TRowTextStore texts_;
};

/// The room aPoints of a layer is given for the expected rows of a load (its capacity
/// only; the slots in use grow as the points are stored).
std::size_t layerRows_pointsToReserve(int graphicType, std::int64_t expectedRows);
