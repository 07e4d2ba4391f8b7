/*
 * Writes the "changes" layer of a GDAL dataset from a report's comparison, and writes nothing when
 * the report has none. It creates a point layer with fixed fields and, for each LEG value, an
 * "old_" and a "new_" text field. It looks up every field's index by name once, then writes one
 * feature per change, reusing a single feature object. Each row gets the house's objectid, the
 * change kind, the key, the names of the changed columns, both value sets, and a point only when
 * the house has a usable position.
 */
#include "datasource/ReportChangesLayer.h"

#include "report/LegLine.h"

#include <gdal_priv.h>
#include <ogr_feature.h>
#include <ogr_geometry.h>
#include <ogrsf_frmts.h>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A column past the end of a shorter vector reads as a static empty string, so the returned
// reference stays valid after the call.
const std::string& valueAt(const std::vector<std::string>& values, std::size_t column) {
  static const std::string none;
  return column < values.size() ? values[column] : none;
}

void createField(OGRLayer& layer, const std::string& name, OGRFieldType type) {
  OGRFieldDefn field(name.c_str(), type);
  if (layer.CreateField(&field) != OGRERR_NONE)
    throw std::runtime_error("cannot create field " + name + " of the layer changes");
}

void setTextOrNull(OGRFeature& feature, int field, const std::string& text) {
  // Empty text is stored as null, so an empty LEG value and a missing one look the same in the
  // layer.
  if (text.empty()) {
    feature.SetFieldNull(field);
  } else {
    feature.SetField(field, text.c_str());
  }
}

/// The values of one side of a change, or nulls where that side has none.
void setValues(OGRFeature& feature, const std::array<int, legLine_valueCount>& fields,
               const std::vector<std::string>& values) {
  for (std::size_t i = 0; i < legLine_valueCount; ++i) {
    // An empty vector means that side has no values at all (for example, an added line has no old
    // values), so every field is nulled. A non-empty but short vector nulls only its missing
    // trailing columns.
    if (values.empty()) {
      feature.SetFieldNull(fields[i]);
    } else {
      setTextOrNull(feature, fields[i], valueAt(values, i));
    }
  }
}

/// The report's names of the LEG columns whose values differ, joined by ",".
std::string changedColumns(const TReportChange& change,
                           const std::array<std::string, legLine_valueCount>& names) {
  std::string columns;
  // Only a Changed entry lists columns. For added or removed lines the empty result becomes a null
  // "columns" field.
  if (change.kind != TChangeKind::Changed) return columns;
  for (std::size_t i = 0; i < legLine_valueCount; ++i) {
    // If only columns 2 and 5 differ, the result is "names[2],names[5]". A missing column compares
    // equal to an empty one.
    if (valueAt(change.oldValues, i) == valueAt(change.newValues, i)) continue;
    if (!columns.empty()) columns += ",";
    columns += names[i];
  }
  return columns;
}

}  // namespace

std::array<std::string, legLine_valueCount> datasourceReport_changeValueFields() {
  // The service provider is the one LEG value the house_connections layer leaves out.
  std::array<std::string, legLine_valueCount> names;
  for (std::size_t i = 0; i < legLine_fields.size(); ++i) names[i] = legLine_fields[i].reportField;
  names[legLine_valueCount - 1] = "service_provider";
  return names;
}

void datasourceReport_writeChanges(GDALDataset& dataset, const OGRSpatialReference* reference,
                                   const TNetReport& report) {
  if (!report.hasComparison) return;
  // "FID=fid" names the layer's primary-key column.
  const char* const options[] = {"FID=fid", nullptr};
  OGRLayer* layer = dataset.CreateLayer("changes", const_cast<OGRSpatialReference*>(reference),
                                        wkbPoint, const_cast<char**>(options));
  if (layer == nullptr) throw std::runtime_error("cannot create layer changes");
  const std::array<std::string, legLine_valueCount> names = datasourceReport_changeValueFields();
  createField(*layer, "objectid", OFTInteger);
  createField(*layer, "change", OFTString);
  createField(*layer, "key", OFTString);
  createField(*layer, "columns", OFTString);
  for (const char* side : {"old_", "new_"}) {
    for (const std::string& name : names) createField(*layer, side + name, OFTString);
  }
  // Every field is set or nulled for each change, so nothing from the previous change carries over
  // into the reused feature.
  OGRFeatureUniquePtr feature(OGRFeature::CreateFeature(layer->GetLayerDefn()));
  const auto field = [&](const std::string& name) {
    const int index = feature->GetFieldIndex(name.c_str());
    if (index < 0) throw std::runtime_error("no field " + name + " in the layer changes");
    return index;
  };
  const int objectId = field("objectid");
  const int kind = field("change");
  const int key = field("key");
  const int columns = field("columns");
  std::array<int, legLine_valueCount> oldFields{}, newFields{};
  for (std::size_t i = 0; i < legLine_valueCount; ++i) {
    oldFields[i] = field("old_" + names[i]);
    newFields[i] = field("new_" + names[i]);
  }
  for (const TReportChange& change : report.changes) {
    // A negative or out-of-range house index gives a null objectid and no geometry.
    const TReportHouse* house =
        change.house >= 0 && static_cast<std::size_t>(change.house) < report.houses.size()
            ? &report.houses[static_cast<std::size_t>(change.house)]
            : nullptr;
    if (house != nullptr) {
      feature->SetField(objectId, house->objectId);
    } else {
      feature->SetFieldNull(objectId);
    }
    feature->SetField(kind, report_changeKindName(change.kind));
    setTextOrNull(*feature, key, change.key);
    setTextOrNull(*feature, columns, changedColumns(change, names));
    setValues(*feature, oldFields, change.oldValues);
    setValues(*feature, newFields, change.newValues);
    const bool positioned =
        house != nullptr && house->hasPosition && report_isUsablePosition(house->position);
    // The feature takes ownership of the new point, and nullptr clears the previous change's
    // point.
    feature->SetGeometryDirectly(positioned ? new OGRPoint(house->position.x, house->position.y)
                                            : nullptr);
    // Resetting the fid makes CreateFeature assign a new one, instead of reusing the fid from the
    // previous write.
    feature->SetFID(OGRNullFID);
    if (layer->CreateFeature(feature.get()) != OGRERR_NONE)
      throw std::runtime_error("cannot write a feature of the layer changes");
  }
}
