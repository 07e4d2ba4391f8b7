#pragma once

#include "datasource/GeodatabasePlatform.h"
#include "geodata/GeoData.h"
#include "report/NetReport.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

/// The geodatabase reader: brings tables of a file, personal or enterprise
/// geodatabase, or of a shapefile folder, into layers of a geo data set.
///
/// Paths are judged by their lower-cased extension: ".mdb" personal geodatabase,
/// ".sde" enterprise connection file, ".gdb" file geodatabase folder, ".gdbtable" the
/// file geodatabase folder that holds the file, ".shp" the shapefile's folder. The
/// path "<active>" stands for the workspace opened last.

/// Switches the reader on (nothing loads before) and allows loaded layers to be
/// writable where nothing else makes them read-only.
void datasourceEsri_setLoadOptions(bool enabled, bool allowEdit);

/// True when the path is a geodatabase the reader may load from. The verdict is kept
/// per path (ignoring case) for the rest of the process; "<active>" is true while a
/// workspace is open and is never kept.
bool datasourceEsri_isEsriDatabase(const std::string& path);

/// Opens a workspace for a check only (".mdb", ".sde", ".gdb", ".gdbtable"); the
/// reader's state is not touched. nullptr for other extensions or when it cannot be
/// opened; then, when `whyNot` is given, *whyNot holds one English line naming the path
/// and the reason, which also goes to the warning hook when the workspace failed to open.
std::shared_ptr<IGdbWorkspace> datasourceEsri_openWorkspace(const std::string& path,
                                                            std::uintptr_t windowHandle = 0,
                                                            std::string* whyNot = nullptr);

/// Appends a layer for the table and loads the rows the where clause selects (empty:
/// all rows). Nothing happens when the path is no geodatabase. A table that does not
/// exist leaves an empty layer and a warning; one that exists but cannot be opened or
/// read leaves an empty layer and an error (both through the warning hook).
void datasourceEsri_loadTable(TGeoSet& geoSet, const std::string& tableName,
                              const std::string& dbPath, const std::string& whereClause);

/// Loads the rows of an existing layer from its dataFilename, tableName and
/// whereClause; `fileName` only names the load in the diagnostics.
void loadLayer(TGeoSet& geoSet, int layerIndex, const std::string& fileName);

/// A load datasourceEsri_loadTable will be asked for: table name and where clause.
struct TDatasourceLoad {
  std::string tableName;
  std::string whereClause;
};

/// Announces the loads from `dbPath` that come next and starts reading their tables
/// ahead, on worker threads with workspace handles of their own (file and enterprise
/// geodatabases; other paths, a disabled reader, a workspace that cannot be opened and
/// a ".prj" to project to leave the loads as they are). Each table is read once by one
/// worker; a file geodatabase's table whose where clauses are all plain filters on
/// whole-number columns is read once for all its loads and its rows chosen here.
///
/// The loads themselves stay what they are: datasourceEsri_loadTable, called in the
/// usual order on the calling thread, appends the layer, reports, warns and processes
/// exactly as without reading ahead, and takes the rows read ahead instead of reading
/// them (waiting for them when they are not read yet). A load that was not announced, or
/// whose reading ahead failed, reads its table itself. Reading ahead ends when every
/// announced load is done, at the next announcement, at datasourceEsri_endReadAhead and
/// at datasourceEsri_reset.
void datasourceEsri_readAhead(const std::string& dbPath, const std::vector<TDatasourceLoad>& loads);
/// Ends reading ahead: the workers stop and what they read and no load took is dropped.
void datasourceEsri_endReadAhead();
/// True while announced loads are being read ahead and not all of them are done.
bool datasourceEsri_isReadingAhead();

/// The workspace for the path, opened once and kept while the same path (ignoring
/// case) or "<active>" is asked for; nullptr when it cannot be opened.
std::shared_ptr<IGdbWorkspace> datasourceEsri_getWorkspace(const std::string& path);

/// The spatial reference of the coordinates a load of the table gives, as OGC WKT: the
/// one of a ".prj" file beside the data file (the loads project to it), else the
/// table's own; "" when there is none or it cannot be read.
std::string datasourceEsri_spatialReferenceWkt(const std::string& dbPath,
                                               const std::string& tableName);

/// Coded values of the layer's columns: from the "gn_lookup" rows of the used language
/// first, else from the field's coded-value domain, else (for the subtype field) from
/// the subtypes.
void readLookupsForTable(TGeoSet& geoSet, int layerIndex, IGdbTable& table);

/// The points of a shape: per part its vertices with the midpoint of each circular arc
/// (isArcPnt) between the arc's ends, seqIndex the part number; a full circle becomes
/// five points (two half arcs).
std::vector<TPnt> datasourceEsri_geometryToPoints(const GdbShape& shape);

/// The point halfway along a circular-arc segment, without a height (z is NaN); the
/// midpoint of its ends when the arc has no circle.
TPnt datasourceEsri_arcMidPoint(const GdbSegment& arcSegment);

/// A field value as attribute text: "" for null and values without a text form, whole
/// numbers as digits, floating numbers in the shortest form of up to 15 digits with the
/// process decimal separator, dates as the short date with the time when not midnight.
std::string datasourceEsri_valueToText(const GdbValue& value);

/// The column type text of a field type code ("integer", "double", "char(n)", "date",
/// "char(40)" for GUIDs; "" for geometry, blob, raster, XML and unknown codes).
std::string datasourceEsri_columnType(int fieldType, int length);

/// Installs the geodatabase platform (nullptr: the GDAL backend).
void datasourceEsri_setPlatform(std::shared_ptr<IGeodatabasePlatform> platform);

/// How much a problem of the reader means for the data it delivers.
enum class DatasourceEsriSeverity {
  /// Something is not there: a table of that name does not exist, a lookup could not be
  /// completed, a geodatabase could not be opened for a check. The layer is empty as for
  /// an empty table.
  Warning,
  /// Data that are there could not be read: a table that exists but cannot be opened,
  /// queried or read through, or a geodatabase that fails while its tables are loaded.
  /// The layer is empty although its table is not.
  Error,
};

/// Receives one English line for every table that could not be opened or read and
/// every geodatabase that could not be opened (the export writes them to its run log).
/// The hook may throw to end the load; the exception passes to the caller of
/// datasourceEsri_loadTable or loadLayer, the layer then stays empty.
using DatasourceEsriWarningHook =
    std::function<void(DatasourceEsriSeverity severity, const std::string& message)>;
void datasourceEsri_setWarningHook(DatasourceEsriWarningHook hook);

/// The elements the loads so far hold with a point no map holds (not a number, infinite,
/// or beyond report_maxCoordinate), each once, in load order. The reader gives each a
/// warning (report_unusableElementText) when it loads it; the element is loaded as it
/// is.
const std::vector<TUnusableElement>& datasourceEsri_unusableElements();
/// Starts a new series of loads for datasourceEsri_unusableElements (every run).
void datasourceEsri_forgetUnusableElements();

/// Switches on (and empties) or off keeping the excluded rows of the coming reads ahead
/// (datasourceEsri_excludedElements). Off, nothing of them is read or kept.
void datasourceEsri_keepExcludedRows(bool keep);
/// The rows of the loads so far that the loads' where clauses exclude only because of
/// their status (out of service or another status than 1), kept while switched on by
/// datasourceEsri_keepExcludedRows: each from the one reading of its table ahead (a file
/// geodatabase whose where clauses the reader understands, as TTableReadAhead reads it),
/// in load order. Tables read otherwise contribute none.
const std::vector<TExcludedElement>& datasourceEsri_excludedElements();

/// Forgets the workspace, caches, switches and warning hook (tests). The installed
/// platform stays.
void datasourceEsri_reset();

/// Forgets the open workspace, its lookup table, the per-path geodatabase verdicts and
/// any reading ahead, so that the next load opens the geodatabase afresh and sees what is
/// on disk now (a run does this at its start). Load options, warning hook and platform
/// stay.
void datasourceEsri_forgetWorkspace();
