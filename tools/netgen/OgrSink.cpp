/*
 * Writes generated rows into a GDAL/OGR vector dataset, one layer per table. The constructor finds
 * the driver by name. It then either creates a file dataset, removing an existing one only when
 * overwrite is set, or opens an existing database in update mode. After that it may build a
 * spatial reference, creates every layer with its columns and opens the first transaction. addRow
 * turns each Row into an OGRFeature whose field positions follow the order in which createLayers
 * made the columns, and commits every kRowsPerTransaction rows while a transaction is open. close
 * commits the last batch and releases the dataset; without close, the destructor rolls back the
 * batch still open.
 */
#include "netgen/OgrSink.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <ogr_feature.h>
#include <ogr_geometry.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace netgen {

namespace {

// Rows per transaction: when rowsInBatch_ reaches this inside a transaction, addRow commits and
// opens the next one, so the 100000th row ends the first batch.
constexpr std::int64_t kRowsPerTransaction = 100000;

// Appends GDAL's last error message when there is a non-empty one, e.g. "cannot create \"x\":
// <GDAL text>"; callers hold a quiet error handler, so this exception is the only place the
// message shows up.
[[noreturn]] void fail(const std::string& what) {
  const char* message = CPLGetLastErrorMsg();
  throw std::runtime_error(what +
                           (message && *message ? ": " + std::string(message) : std::string()));
}

// Searches the driver's layer creation option list (XML text) for an option element with this
// name, in single or double quotes; a driver with no list offers no options. This is a text
// search, not a parse.
bool driverOffersLayerOption(GDALDriver& driver, const char* option) {
  const char* list = driver.GetMetadataItem(GDAL_DS_LAYER_CREATIONOPTIONLIST);
  if (!list) return false;
  const std::string text(list);
  return text.find("name='" + std::string(option) + "'") != std::string::npos ||
         text.find("name=\"" + std::string(option) + "\"") != std::string::npos;
}

// The database drivers named here are opened rather than created; every other format is treated as
// a path to create.
bool isFileBased(const std::string& format) {
  return format != "PostgreSQL" && format != "MySQL" && format != "OCI" && format != "MSSQLSpatial";
}

/// Formats where a ".prj" file would land beside the data, which makes the export
/// reproject and treat the data as read-only: those get no spatial reference.
bool spatialReferenceIsHarmless(const std::string& format) {
  return format == "OpenFileGDB" || format == "GPKG" || format == "PostgreSQL" ||
         format == "SQLite";
}

// Uses GDAL's virtual file stat, so any path GDAL can stat counts; a failing stat is taken as
// absent.
bool exists(const std::string& path) {
  VSIStatBufL stat;
  return VSIStatL(path.c_str(), &stat) == 0;
}

void removeExisting(GDALDriver& driver, const std::string& path) {
  // A file geodatabase is a folder: remove it whole, but only when it is one (its
  // system catalogue table is there), never an arbitrary folder.
  const std::filesystem::path folder(path);
  // The error_code overloads keep filesystem errors from throwing: a path that cannot be inspected
  // counts as no folder or as no catalogue table.
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) {
    if (folder.extension() != ".gdb" || !std::filesystem::exists(folder / "a00000001.gdbtable", ec))
      throw std::runtime_error("the output \"" + path +
                               "\" is a folder but no file geodatabase; not replaced");
    std::filesystem::remove_all(folder, ec);
    if (ec) throw std::runtime_error("cannot remove \"" + path + "\": " + ec.message());
    return;
  }
  // The driver's own delete is tried first; if it fails and the path is still there, a plain
  // filesystem remove is tried with its error ignored, and the existence check that follows
  // decides.
  if (driver.Delete(path.c_str()) != CE_None && exists(path)) std::filesystem::remove(folder, ec);
  if (exists(path)) fail("cannot replace the existing output \"" + path + "\"");
}

}  // namespace

// Keeps only drivers that report both vector support and Create, then sorts by name so the result
// does not depend on registration order.
std::vector<std::string> writableOgrFormats() {
  std::vector<std::string> names;
  GDALDriverManager* manager = GetGDALDriverManager();
  for (int i = 0; i < manager->GetDriverCount(); ++i) {
    GDALDriver* driver = manager->GetDriver(i);
    if (driver->GetMetadataItem(GDAL_DCAP_VECTOR) && driver->GetMetadataItem(GDAL_DCAP_CREATE))
      names.emplace_back(driver->GetDescription());
  }
  std::sort(names.begin(), names.end());
  return names;
}

OgrRowSink::OgrRowSink(const OgrOutputOptions& options) {
  // GDAL's messages are held back; failures are reported by the caller.
  const CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(options.format.c_str());
  if (!driver || !driver->GetMetadataItem(GDAL_DCAP_VECTOR))
    throw std::runtime_error("unknown vector format \"" + options.format + "\"");

  // Only drivers with Create and a file-based format take this branch; a database format, or a
  // vector driver without Create, opens an existing dataset instead.
  if (driver->GetMetadataItem(GDAL_DCAP_CREATE) && isFileBased(options.format)) {
    if (exists(options.path)) {
      // An existing output is an error unless overwrite is set; then it is removed before the new
      // dataset is created.
      if (!options.overwrite)
        throw std::runtime_error("the output \"" + options.path +
                                 "\" exists already (use --overwrite to replace it)");
      removeExisting(*driver, options.path);
    }
    CPLStringList creation;
    for (const std::string& option : options.datasetOptions) creation.AddString(option.c_str());
    // A vector dataset is created with zero size, zero bands and no raster type; datasetOptions
    // pass through as NAME=VALUE strings.
    dataset_.reset(driver->Create(options.path.c_str(), 0, 0, 0, GDT_Unknown, creation.List()));
    if (!dataset_) fail("cannot create \"" + options.path + "\"");
  } else {
    // Database formats: the database must exist; tables are made in it.
    const char* drivers[] = {options.format.c_str(), nullptr};
    // The null-terminated driver list limits Open to the requested format, so another driver
    // cannot claim the connection string.
    dataset_.reset(
        GDALDataset::Open(options.path.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, drivers));
    if (!dataset_) fail("cannot open \"" + options.path + "\" for writing");
  }

  if (options.spatialReference && spatialReferenceIsHarmless(options.format)) {
    srs_ = std::make_unique<OGRSpatialReference>();
    // Traditional GIS order keeps x as easting and y as northing, matching how addRow writes
    // coordinates.
    srs_->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    // If the EPSG definition cannot be loaded, layers are created without a spatial reference
    // instead of failing.
    if (srs_->importFromEPSG(2056) != OGRERR_NONE) srs_.reset();  // no PROJ database: write without
  }
  // Fixes the object id layout for every layer: either a real FID column called objectid, or an
  // extra integer field at index 0 that addRow fills.
  hasFidColumn_ = driverOffersLayerOption(*driver, "FID");
  createLayers(options);
  // Nothing is in a transaction yet, so this only tries to open the first one.
  commitBatch(true);
}

// Rolls back the batch still open if close was not reached, with GDAL's messages silenced, since a
// destructor must not throw.
OgrRowSink::~OgrRowSink() {
  if (dataset_) {
    const CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    if (inTransaction_) dataset_->RollbackTransaction();
  }
}

void OgrRowSink::createLayers(const OgrOutputOptions& options) {
  GDALDriver* driver = dataset_->GetDriver();
  for (int t = 0; t < kTableCount; ++t) {
    const Table table = tableAt(t);
    const std::string name(tableName(table));
    // Layer names are compared case-insensitively; a match is deleted under overwrite. The break
    // is needed because deleting shifts the indexes of later layers.
    for (int i = 0; i < dataset_->GetLayerCount(); ++i) {
      if (!EQUAL(dataset_->GetLayer(i)->GetName(), name.c_str())) continue;
      if (!options.overwrite)
        throw std::runtime_error("the table \"" + name +
                                 "\" exists already (use --overwrite to replace it)");
      if (dataset_->DeleteLayer(i) != OGRERR_NONE)
        fail("cannot replace the table \"" + name + "\"");
      break;
    }
    CPLStringList layerOptions;
    if (hasFidColumn_) layerOptions.SetNameValue("FID", "objectid");
    // In OpenFileGDB, the station table's globalid column is typed as a GUID field.
    if (options.format == "OpenFileGDB" && table == Table::Station)
      layerOptions.SetNameValue("COLUMN_TYPES", "globalid=esriFieldTypeGUID");
    // Turns name laundering off where the driver offers it, so column names stay exactly as
    // tableColumns gives them.
    if (driver && driverOffersLayerOption(*driver, "LAUNDER"))
      layerOptions.SetNameValue("LAUNDER", "NO");
    OGRLayer* layer =
        dataset_->CreateLayer(name.c_str(), srs_.get(),
                              isLineTable(table) ? wkbLineString : wkbPoint, layerOptions.List());
    if (!layer) fail("cannot create the table \"" + name + "\"");
    // Without a FID option, objectid is created first, so it is field 0 and the table's columns
    // start at 1.
    if (!hasFidColumn_) {
      OGRFieldDefn field("objectid", OFTInteger);
      if (layer->CreateField(&field) != OGRERR_NONE)
        fail("cannot create the column objectid of " + name);
    }
    for (const ColumnDef& column : tableColumns(table)) {
      OGRFieldDefn field(column.name, column.type == ColumnType::Integer ? OFTInteger : OFTString);
      // Only text columns get a width; integer columns keep the driver's default.
      if (column.type != ColumnType::Integer) field.SetWidth(column.width);
      if (layer->CreateField(&field) != OGRERR_NONE)
        fail("cannot create the column " + std::string(column.name) + " of " + name);
    }
    // Stored by table position, which addRow looks up through tableIndex.
    layers_[static_cast<std::size_t>(t)] = layer;
  }
}

// Commits the open transaction and starts a new one only when reopen is asked.
// StartTransaction(FALSE) refuses emulated transactions, so formats without native ones run with
// inTransaction_ false and no batching. A refused start is not an error.
void OgrRowSink::commitBatch(bool reopen) {
  if (inTransaction_ && dataset_->CommitTransaction() != OGRERR_NONE)
    fail("cannot commit the written rows");
  inTransaction_ =
      reopen && dataset_->StartTransaction(FALSE) == OGRERR_NONE;  // only real transactions
  rowsInBatch_ = 0;
}

// The two junction keys are not used by this sink.
void OgrRowSink::addRow(const Row& row, std::int64_t, std::int64_t) {
  OGRLayer* layer = layers_[static_cast<std::size_t>(tableIndex(row.table))];
  OGRFeature feature(layer->GetLayerDefn());
  int field = 0;
  // With a FID column, the object id becomes the feature id; otherwise it is written to field 0
  // and every table column shifts by one.
  if (hasFidColumn_)
    feature.SetFID(row.oid);
  else
    feature.SetField(field++, row.oid);
  for (const ColumnDef& column : tableColumns(row.table)) {
    // Each column reads its value through a member pointer into Row. An empty optional integer, or
    // an empty text, is written as null, not as 0 or "".
    if (column.intMember) {
      if (const OptInt& value = row.*column.intMember)
        feature.SetField(field, *value);
      else
        feature.SetFieldNull(field);
    } else if (const std::string& text = row.*column.textMember; !text.empty()) {
      feature.SetField(field, text.c_str());
    } else {
      feature.SetFieldNull(field);
    }
    ++field;
  }
  // Geometry is held in integer centimetres and written in metres, e.g. 260012345 becomes
  // 2600123.45.
  auto coordinate = [](std::int64_t cm) { return static_cast<double>(cm) / 100.0; };
  if (isLineTable(row.table)) {
    // SetGeometryDirectly hands ownership of the new geometry to the feature.
    auto* line = new OGRLineString();
    for (const Pt& p : row.geometry) line->addPoint(coordinate(p.x), coordinate(p.y));
    feature.SetGeometryDirectly(line);
  } else {
    // A point row takes only the first point of row.geometry, so that list must not be empty.
    feature.SetGeometryDirectly(
        new OGRPoint(coordinate(row.geometry.front().x), coordinate(row.geometry.front().y)));
  }
  const CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  if (layer->CreateFeature(&feature) != OGRERR_NONE)
    fail("cannot write object " + std::to_string(row.oid) + " of " +
         std::string(tableName(row.table)));
  // Some drivers assign their own feature ids; any id other than the requested object id raises an
  // error, because object ids must come out unchanged.
  if (hasFidColumn_ && feature.GetFID() != row.oid)
    throw std::runtime_error("the format gave object " + std::to_string(row.oid) + " of " +
                             std::string(tableName(row.table)) + " the id " +
                             std::to_string(feature.GetFID()));
  // Batches count only inside a transaction; without one, nothing is committed before close.
  if (++rowsInBatch_ >= kRowsPerTransaction && inTransaction_) commitBatch(true);
}

void OgrRowSink::close() {
  // A second call, or a call after the dataset was released, returns at once.
  if (!dataset_) return;
  const CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  // Clearing the error state first lets a failure in commit, flush or the dataset's own close be
  // seen afterwards through the last error type. The dataset is released before that check, so
  // errors raised while closing count as well.
  CPLErrorReset();
  commitBatch(false);
  dataset_->FlushCache();
  dataset_.reset();
  if (CPLGetLastErrorType() == CE_Failure) fail("cannot finish writing the output");
}

}  // namespace netgen
