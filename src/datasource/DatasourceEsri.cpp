/*
 * Loads tables of geodatabases into layers of a geo set through the installed geodatabase
 * platform, and turns platform geometry and values into the program's points and texts.
 * datasourceEsri_loadTable adds a layer and calls loadLayer, which gets the one current workspace
 * through datasourceEsri_getWorkspace, derives the load settings, takes rows read ahead when there
 * are any, and hands over to loadTableRows for opening, querying, columns, lookups, rows and
 * after-load processing. Every step reads the platform's failure through takeLastError instead of
 * catching exceptions, and reports through warn. One process-wide ReaderState holds the workspace,
 * its lookup table, the path verdict cache, the read-ahead and the noted unusable and excluded
 * elements; datasourceEsri_reset and datasourceEsri_forgetWorkspace clear it.
 */
#include "datasource/DatasourceEsri.h"

#include "base/DebugMessages.h"
#include "base/FileFunc.h"
#include "base/Format.h"
#include "base/Language.h"
#include "base/Strings.h"
#include "base/WindowsFunc.h"
#include "datasource/ArcGisInitialize.h"
#include "datasource/LayerRows.h"
#include "datasource/TableReadAhead.h"
#include "geodataload/GeoDataAfterLoad.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr const char* moduleName = "datasourceEsri";
// A path with this exact spelling stands for the current workspace, in
// datasourceEsri_isEsriDatabase and datasourceEsri_getWorkspace.
constexpr const char* activeWorkspacePath = "<active>";
// Opened unqualified first and then qualified with the SDE user, in openLookupTable.
constexpr const char* lookupTableName = "gn_lookup";
// Lookups are always read (attribute texts are always trimmed, layerRows_appendValue).
constexpr bool readLookups = true;

// All state of the reader, reached only through state(); datasourceEsri_reset replaces it as a
// whole.
struct ReaderState {
  // The workspace datasourceEsri_getWorkspace reuses while a path equal to currentPath, ignoring
  // case, is asked for.
  std::shared_ptr<IGdbWorkspace> currentWorkspace;
  std::string currentPath;
  // Set only for enterprise workspaces whose connection has an INSTANCE; qualifies lookup table
  // names as "user.table".
  std::string sdeUser;
  // Null when the workspace has no lookup table; readLookupsForTable then uses domains and
  // subtypes only.
  std::shared_ptr<IGdbTable> lookupTable;
  // Verdicts of datasourceEsri_isEsriDatabase as lines "path=1" or "path=0", one per path.
  TStringList databaseCache;
  // Gates datasourceEsri_isEsriDatabase, loadLayer and datasourceEsri_readAhead.
  bool enabled = false;
  bool allowEdit = false;
  // Makes arcGIS_initialize run once per reader state.
  bool runtimeStarted = false;
  /// Why the last workspace could not be opened, for the message of the table load.
  std::string workspaceError;
  // Optional; warn calls it after logging.
  DatasourceEsriWarningHook warningHook;
  /// The tables of coming loads, being read ahead (datasourceEsri_readAhead).
  std::unique_ptr<TTableReadAhead> readAhead;
  /// Elements with a point no map holds, each once (a table loaded by both stages).
  std::vector<TUnusableElement> unusableElements;
  // Keys are the lowercased table name and the object id, so a table loaded twice reports each
  // element once.
  std::set<std::pair<std::string, int>> unusableNoted;
  /// datasourceEsri_keepExcludedRows and what was kept.
  bool keepExcluded = false;
  std::vector<TExcludedElement> excludedElements;
};

// A function-local static, built on the first call.
ReaderState& state() {
  static ReaderState instance;
  return instance;
}

// Every warning goes to the run log at level 0 first, then to the hook when one is set.
void warn(DatasourceEsriSeverity severity, const std::string& message) {
  debugMessage(moduleName, 0, message);
  if (state().warningHook) state().warningHook(severity, message);
}

/// Notes and reports every element of the layer with a point no map holds (not a number,
/// infinite, or beyond report_maxCoordinate), once per table and object id. The element
/// stays as it is: the trace takes it as loaded, the report and the map leave its
/// geometry out.
void noteUnusableCoordinates(const TLayer& layer) {
  for (int e = 0; e < layer.elementCount; ++e) {
    const TElement& element = layer.aElements[static_cast<std::size_t>(e)];
    // Deleted elements and elements without points are never checked.
    if (element.isDeleted || element.startPointIndex < 0) continue;
    const auto first = layer.aPoints.begin() + element.startPointIndex;
    // endPointIndex is inclusive, hence the +1 for the end iterator.
    const auto end = layer.aPoints.begin() + element.endPointIndex + 1;
    const auto usable = [](const TPnt& p) { return report_isUsablePosition(p.x, p.y); };
    const auto bad = std::find_if_not(first, end, usable);
    if (bad == end) continue;
    // emplace gives false in second when the key was noted before; the element is then skipped
    // without a warning.
    if (!state()
             .unusableNoted.emplace(strings_lowerAscii(layer.tableName), element.objectId)
             .second)
      continue;
    TUnusableElement unusable;
    unusable.object = {layer.tableName, element.objectId};
    // The first bad point is recorded; the position is the first usable point, and stays unset
    // when every point is bad.
    unusable.unusable = {bad->x, bad->y};
    const auto good = std::find_if(first, end, usable);
    if (good != end) unusable.position = {good->x, good->y};
    warn(DatasourceEsriSeverity::Warning, report_unusableElementText(unusable));
    state().unusableElements.push_back(std::move(unusable));
  }
}

/// The message with the platform's reason; a reason of several lines (libpq's) becomes one
/// line, as every line of the run log says one thing.
std::string withReason(const std::string& message, const std::string& reason) {
  // Example: a reason "  could not connect\r\nserver down \n" is trimmed, and each run of CR and
  // LF becomes one space unless a space already ends the text, giving "message: could not connect
  // server down".
  std::string line;
  for (const char c : strings_trim(reason)) {
    const bool lineBreak = c == '\r' || c == '\n';
    if (!lineBreak) {
      line += c;
    } else if (!line.empty() && line.back() != ' ') {
      line += ' ';
    }
  }
  // An empty or blank reason leaves the message alone, without the colon.
  return line.empty() ? message : message + ": " + line;
}

// ---- Paths ----

// The extension of the last path element only, so that a dot in a folder name is none.
std::string extensionOf(const std::string& path) {
  // Example: "C:/data.v2/roads" gives no extension, and "C:/x/Parcels.GDB" gives ".gdb",
  // lowercased.
  return strings_lowerAscii(fileFunc_getExtension(std::filesystem::path(path).filename().string()));
}

struct WorkspaceTarget {
  GdbWorkspaceKind kind;
  std::string path;
};

/// The workspace kind and the path the platform opens for a data path; shapefile
/// folders only when `withShapefiles`.
std::optional<WorkspaceTarget> workspaceTargetOf(const std::string& path, bool withShapefiles) {
  // ".gdbtable" and ".shp" open the folder holding the file, as the platform opens a folder
  // workspace for them.
  const std::string extension = extensionOf(path);
  if (extension == ".mdb") return WorkspaceTarget{GdbWorkspaceKind::Personal, path};
  if (extension == ".sde") return WorkspaceTarget{GdbWorkspaceKind::Enterprise, path};
  if (extension == ".gdb") return WorkspaceTarget{GdbWorkspaceKind::FileGdb, path};
  if (extension == ".gdbtable")
    return WorkspaceTarget{GdbWorkspaceKind::FileGdb, fileFunc_getFolder(path)};
  if (extension == ".shp" && withShapefiles) {
    return WorkspaceTarget{GdbWorkspaceKind::Shapefile, fileFunc_getFolder(path)};
  }
  return std::nullopt;
}

// A personal geodatabase is told from a plain database file by listing its tables; a listing
// failure is logged and counts as no geodatabase.
bool isPersonalGeodatabase(const std::string& path) {
  const auto tables = geodatabasePlatform().listPersonalGdbTables(path);
  if (!tables) {
    debugMessage(
        moduleName, 0,
        withReason("\"" + path + "\" cannot be probed", geodatabasePlatform().takeLastError()));
    return false;
  }
  for (const std::string& table : *tables) {
    if (strings_sameText(table, "GDB_FeatureClasses") || strings_sameText(table, "GDB_Items")) {
      return true;
    }
  }
  return false;
}

// Only ".mdb" is probed; ".sde", ".gdbtable" and ".shp" are accepted by name, and ".gdb" only when
// such a folder exists.
bool isGeodatabaseByExtension(const std::string& path) {
  const std::string extension = extensionOf(path);
  if (extension == ".mdb") return isPersonalGeodatabase(path);
  if (extension == ".sde" || extension == ".gdbtable" || extension == ".shp") return true;
  if (extension == ".gdb") return fileFunc_directoryExists(path);
  return false;
}

// The cache line of a path: "path=1" or "path=0". Matched by the whole path, so paths
// that hold "=" themselves are found too.
int cacheIndexOf(const std::string& path) {
  const TStringList& cache = state().databaseCache;
  for (std::size_t i = 0; i < cache.size(); ++i) {
    const std::string& line = cache[i];
    // The character right after the path must be "=", so "a.gdb" matches "A.GDB=1" but not
    // "a.gdb2=0"; the prefix itself is compared ignoring case.
    if (line.size() > path.size() && line[path.size()] == '=' &&
        strings_sameText(std::string_view(line).substr(0, path.size()), path)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

bool isReadOnlyFile(const std::string& path) {
  // A status failure or a missing file counts as writable; only an existing file without the owner
  // write bit is read-only.
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  return !error && std::filesystem::exists(status) &&
         (status.permissions() & std::filesystem::perms::owner_write) ==
             std::filesystem::perms::none;
}

// ---- The workspace ----

std::shared_ptr<IGdbTable> openLookupTable(IGdbWorkspace& workspace, const std::string& sdeUser) {
  std::shared_ptr<IGdbTable> table = workspace.openTable(lookupTableName);
  if (!table && !sdeUser.empty()) {
    table = workspace.openTable(sdeUser + "." + lookupTableName);
  }
  // Discards whatever failure the open attempts left, so later steps do not report it.
  geodatabasePlatform().takeLastError();  // a missing lookup table is no error
  return table;
}

std::string sdeUserOf(IGdbWorkspace& workspace) {
  // Without an INSTANCE property the connection has no SDE user, whatever USER holds.
  if (workspace.connectionProperty("INSTANCE").value_or("").empty()) return "";
  return workspace.connectionProperty("USER").value_or("");
}

// Shapefile folders are accepted here, unlike in datasourceEsri_openWorkspace and
// datasourceEsri_readAhead.
void openCurrentWorkspace(const std::string& path) {
  ReaderState& reader = state();
  const auto target = workspaceTargetOf(path, true);
  std::shared_ptr<IGdbWorkspace> workspace;
  if (target) {
    workspace = geodatabasePlatform().openWorkspace(target->kind, target->path);
    if (workspace && target->kind == GdbWorkspaceKind::Enterprise) {
      reader.sdeUser = sdeUserOf(*workspace);
    }
    if (!workspace) {
      reader.workspaceError = geodatabasePlatform().takeLastError();
      debugMessage(
          moduleName, 0,
          withReason("Geodatabase \"" + path + "\" could not be opened", reader.workspaceError));
    }
  } else {
    // workspaceError holds the reason loadLayer shows when it cannot get a workspace.
    reader.workspaceError = "no geodatabase path";
  }
  if (workspace) {
    reader.lookupTable = openLookupTable(*workspace, reader.sdeUser);
  }
  reader.currentWorkspace = std::move(workspace);
  // The path is stored even when opening failed; datasourceEsri_getWorkspace reuses only a
  // non-null workspace, so the next call tries again.
  reader.currentPath = path;
}

// ---- Columns and values ----

std::string dateText(TDateTime value) {
  const DateTimeParts parts = dateTime_decode(value);
  std::string text = dateTime_toShortDate(value);
  // Midnight gives the date alone; any other time appends hours, minutes and seconds, and
  // milliseconds alone still add a time.
  if (parts.hour != 0 || parts.minute != 0 || parts.second != 0 || parts.millisecond != 0) {
    text += " " + dateTime_format(value, "hh:nn:ss");
  }
  return text;
}

std::string integerText(std::int64_t value) {
  // 32 bytes hold any 64-bit integer, which needs at most 20 characters with its sign.
  char buffer[32];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, written.ptr);
}

// ---- Loading ----

/// The read-only verdict and the spatial reference of a ".prj" beside the data file.
struct LoadSettings {
  bool readOnly = true;
  std::shared_ptr<IGdbSpatialReference> projectTo;
};

LoadSettings loadSettingsFor(const std::string& dataFilename) {
  LoadSettings settings;
  // Editable only when editing is allowed; a write-protected ".mdb" and a ".prj" that gives a
  // spatial reference both force read-only.
  settings.readOnly = !state().allowEdit;
  if (extensionOf(dataFilename) == ".mdb" && isReadOnlyFile(dataFilename)) {
    settings.readOnly = true;
  }
  // The projection file is named after the data file with ".prj" as extension.
  const std::string prjFile = fileFunc_removeExtension(dataFilename, ".prj");
  if (fileFunc_fileExists(prjFile)) {
    settings.projectTo = geodatabasePlatform().spatialReferenceFromPrjFile(prjFile);
    // Rows of a projected load are shown in another reference than the stored one, so the layer is
    // never editable then.
    if (settings.projectTo) settings.readOnly = true;
  }
  return settings;
}

// Leaves a layer with no columns, elements or points and an element count of 0.
void emptyLayer(TLayer& layer) {
  layer.aColumns.clear();
  layer.aElements.clear();
  layer.elementCount = 0;
  layer.aPoints.clear();
}

std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

std::string notOpenedMessage(const TLayer& layer) {
  return "Table " + quoted(layer.tableName) + " could not be opened in " +
         quoted(layer.dataFilename);
}

std::string tableInMessage(const TLayer& layer, const std::string& what) {
  return "Table " + quoted(layer.tableName) + " in " + quoted(layer.dataFilename) + " " + what;
}

/// The rows read ahead stored in the layer as reading them one by one stores them, with
/// the progress texts that reading leaves and the diagnostics of the reading.
void storeReadAheadRows(TLayer& layer, TReadAheadRows& rows) {
  for (const TDebugMessageLine& line : rows.messages) {
    // Diagnostics gathered while reading ahead are replayed here, at the point where reading one
    // by one would have logged them.
    debugMessage(line.moduleName, line.level, line.text);
  }
  layer.elementCount = rows.elementCount;
  layer.aElements = std::move(rows.aElements);
  layer.aPoints = std::move(rows.aPoints);
  progress_setPosition(rows.elementCount);
  // Rounded down to hundreds as the row loop shows it every 100 rows: 250 rows give "200 Objekte",
  // fewer than 100 give no text.
  const std::int64_t shown = rows.elementCount / 100 * 100;
  if (shown > 0) {
    progress_setText(language().FmtLoadStr(608, {layer.layerName, shown}, "Ebene %s: %d Objekte"));
  }
}

/// The reading part of a load: open, query, columns, lookups, rows, after-load processing.
/// With rows read ahead the query and the rows are those rows.
void loadTableRows(TGeoSet& geoSet, int layerIndex, IGdbWorkspace& workspace,
                   const LoadSettings& settings, std::optional<TReadAheadRows> ahead) {
  IGeodatabasePlatform& platform = geodatabasePlatform();
  TLanguage& texts = language();
  const std::string tableName = geoSet.aLayers[static_cast<std::size_t>(layerIndex)].tableName;
  const std::string whereClause = geoSet.aLayers[static_cast<std::size_t>(layerIndex)].whereClause;
  const std::string dataFilename =
      geoSet.aLayers[static_cast<std::size_t>(layerIndex)].dataFilename;
  // The layer is looked up anew at each use instead of held by reference across the calls that
  // receive the whole geo set.
  auto layerRef = [&]() -> TLayer& { return geoSet.aLayers[static_cast<std::size_t>(layerIndex)]; };

  progress_setText(texts.FmtLoadStr(0, {tableName}, "Open table...  (%s)"));
  // Clears any earlier failure, so the reason read after openTable belongs to it.
  platform.takeLastError();
  const std::shared_ptr<IGdbTable> table = workspace.openTable(tableName);
  if (!table) {
    const std::string reason = platform.takeLastError();
    // A table that exists but will not open is an error; a table that is not there is a warning.
    warn(workspace.tableExists(tableName) ? DatasourceEsriSeverity::Error
                                          : DatasourceEsriSeverity::Warning,
         withReason(notOpenedMessage(layerRef()), reason));
    return;
  }

  progress_setText(texts.FmtLoadStr(0, {tableName}, "Query table...  (%s)"));
  std::string readError;
  if (ahead) {
    // A failure the opening left would make the load's rows count as not read
    // completely: the load reads them itself then, and the failure counts as before.
    readError = platform.takeLastError();
    if (!readError.empty()) ahead.reset();
  }
  // The count of rows read ahead, or the row count of the query below; it only scales the progress
  // bar.
  std::int64_t count = ahead ? ahead->elementCount : 0;
  std::unique_ptr<IGdbCursor> cursor;
  if (!ahead) {
    // A failing row count gives 0, which leaves the progress bar without range but does not stop
    // the load.
    count = table->rowCount(whereClause).value_or(0);
    cursor = table->search(whereClause);
    if (!cursor) {
      const std::string what = whereClause.empty()
                                   ? std::string("could not be read")
                                   : "could not be queried with " + quoted(whereClause);
      // readError can still hold the opening's failure when read-ahead rows were dropped above; it
      // is shown when the query left no reason of its own.
      const std::string queryError = platform.takeLastError();
      warn(DatasourceEsriSeverity::Error, withReason(tableInMessage(layerRef(), what),
                                                     queryError.empty() ? readError : queryError));
      return;
    }
    const std::string queryError = platform.takeLastError();
    // A failure the query left without refusing the cursor counts as a read failure, so the layer
    // ends empty below.
    if (!queryError.empty()) readError = queryError;
  }

  // Flags come after a working query, so a failed load leaves the layer's flags as they were.
  layerRows_setLayerFlags(layerRef(), *table, settings.readOnly);
  progress_setText(texts.FmtLoadStr(602, {dataFilename}, "Lade Daten...  (%s)"));
  progress_setMax(static_cast<int>(count));

  layerRows_addColumns(layerRef(), *table);
  if (readLookups) {
    readLookupsForTable(geoSet, layerIndex, *table);
    // A lookup failure only warns; the rows are still loaded.
    const std::string lookupError = platform.takeLastError();
    if (!lookupError.empty()) {
      warn(DatasourceEsriSeverity::Warning,
           withReason("Lookup values of table " + quoted(tableName) + " in " +
                          quoted(dataFilename) + " could not be read completely",
                      lookupError));
    }
  }
  if (ahead) {
    storeReadAheadRows(layerRef(), *ahead);
  } else {
    TLayerRowLoader rows(geoSet, layerIndex, layerRows_fieldIndexes(layerRef(), *table),
                         settings.projectTo.get(), count);
    int n = 0;
    // Rows are read until the cursor gives none; each passes through TLayerRowLoader, which gets
    // the field indexes and the projection once.
    for (const IGdbRow* row = cursor->nextRowView(); row; row = cursor->nextRowView()) {
      rows.load(*row);
      ++n;
      progress_setPosition(n);
      if (n % 100 == 0) {
        progress_setText(texts.FmtLoadStr(608, {layerRef().layerName, static_cast<std::int64_t>(n)},
                                          "Ebene %s: %d Objekte"));
      }
    }
    // A failure left by the reading counts only when no earlier one was recorded.
    if (readError.empty()) readError = platform.takeLastError();
  }
  // A table GDAL could not read through (truncated or corrupt files) would give a
  // layer with rows silently missing; it stays empty instead, and says why.
  if (!readError.empty()) {
    emptyLayer(layerRef());
    warn(DatasourceEsriSeverity::Error,
         withReason(tableInMessage(layerRef(), "could not be read completely and stays empty"),
                    readError));
  }
  // After emptying there are no elements, so no unusable coordinates are noted; after-load
  // processing still runs for the empty layer.
  noteUnusableCoordinates(layerRef());
  geoData_processDataAfterLoad(geoSet, layerIndex, -1, -1);
}

/// The rows of the load read ahead, when the coming loads of this data file are read
/// ahead and the load reads its file as they do (without projection); none otherwise.
std::optional<TReadAheadRows> takeReadAheadRows(const std::string& dataFilename,
                                                const std::string& tableName,
                                                const std::string& whereClause,
                                                const LoadSettings& settings) {
  std::unique_ptr<TTableReadAhead>& readAhead = state().readAhead;
  // The data file name must match exactly, case included, and a projected load always reads its
  // rows itself.
  if (!readAhead || readAhead->dataFilename() != dataFilename || settings.projectTo) {
    return std::nullopt;
  }
  std::optional<TReadAheadRows> rows = readAhead->take(tableName, whereClause);
  // Once every planned load has been taken the read-ahead is dropped, so
  // datasourceEsri_isReadingAhead turns false.
  if (readAhead->isUsedUp()) readAhead.reset();
  // Rows the read-ahead left out are gathered in excludedElements, across loads, in the order the
  // loads take them.
  if (rows && !rows->excluded.empty()) {
    std::vector<TExcludedElement>& kept = state().excludedElements;
    if (kept.empty()) {
      kept = std::move(rows->excluded);
    } else {
      kept.insert(kept.end(), std::make_move_iterator(rows->excluded.begin()),
                  std::make_move_iterator(rows->excluded.end()));
    }
    // The excluded rows now belong to the state; the returned rows carry none.
    rows->excluded.clear();
  }
  return rows;
}

// ---- Lookups ----

struct LookupRow {
  // One row of the lookup table, every field as text: which column of which data table gets which
  // lookup table, its key and description fields, and its language.
  std::string dataTable, dataRef, lookupTable, lookupRef, lookupDescription, languageCode;
};

std::string baseTableName(const std::string& tableName) {
  // Strips any owner or database prefix: "owner.roads" and "db.owner.roads" both give "roads".
  const auto dot = tableName.rfind('.');
  return dot == std::string::npos ? tableName : tableName.substr(dot + 1);
}

std::string textOf(const IGdbRow& row, int fieldIndex) {
  return datasourceEsri_valueToText(row.value(fieldIndex));
}

// Field indexes are looked up once; every row of the table is read, and a failed search gives no
// rows.
std::vector<LookupRow> readLookupRows(IGdbTable& lookupTable) {
  const int dataTable = lookupTable.findField("data_table");
  const int dataRef = lookupTable.findField("data_ref");
  const int table = lookupTable.findField("lookup_table");
  const int ref = lookupTable.findField("lookup_ref");
  const int description = lookupTable.findField("lookup_description");
  const int languageCode = lookupTable.findField("language_code");
  std::vector<LookupRow> rows;
  auto cursor = lookupTable.search("");
  if (!cursor) return rows;
  for (auto row = cursor->nextRow(); row; row = cursor->nextRow()) {
    rows.push_back({textOf(*row, dataTable), textOf(*row, dataRef), textOf(*row, table),
                    textOf(*row, ref), textOf(*row, description), textOf(*row, languageCode)});
  }
  return rows;
}

std::vector<TDomainValue> readLookupValues(const LookupRow& entry) {
  std::vector<TDomainValue> values;
  IGdbWorkspace* workspace = state().currentWorkspace.get();
  if (workspace == nullptr) return values;
  std::shared_ptr<IGdbTable> table = workspace->openTable(entry.lookupTable);
  // The qualified name is tried only when the plain one fails and an SDE user is known; the plain
  // name's failure is logged only when both fail.
  if (!table && !state().sdeUser.empty()) {
    const std::string unqualifiedError = geodatabasePlatform().takeLastError();
    table = workspace->openTable(state().sdeUser + "." + entry.lookupTable);
    if (!table) debugMessage(moduleName, 0, withReason(entry.lookupTable, unqualifiedError));
  }
  if (!table) return values;
  const int ref = table->findField(entry.lookupRef);
  const int description = table->findField(entry.lookupDescription);
  auto cursor = table->search("");
  if (!cursor) return values;
  for (auto row = cursor->nextRow(); row; row = cursor->nextRow()) {
    TDomainValue value{textOf(*row, ref), textOf(*row, description)};
    // Rows with an empty key or an empty description are dropped.
    if (!value.value.empty() && !value.descr.empty()) values.push_back(std::move(value));
  }
  return values;
}

// The first column whose name matches ignoring case, or null.
TColumn* findColumn(TLayer& layer, const std::string& name) {
  for (TColumn& column : layer.aColumns) {
    if (strings_sameText(column.name, name)) return &column;
  }
  return nullptr;
}

void readGnLookupValues(TGeoSet& geoSet, int layerIndex, IGdbTable& lookupTable) {
  std::string languageCode = language().UsedLanguage();
  // Without a chosen language the German entries are used.
  if (languageCode.empty()) languageCode = "de";
  const std::string base =
      baseTableName(geoSet.aLayers[static_cast<std::size_t>(layerIndex)].tableName);
  for (const LookupRow& entry : readLookupRows(lookupTable)) {
    // Only entries for this layer's base table name and the current language count, both compared
    // ignoring case.
    if (!strings_sameText(entry.dataTable, base) ||
        !strings_sameText(entry.languageCode, languageCode)) {
      continue;
    }
    TColumn* column =
        findColumn(geoSet.aLayers[static_cast<std::size_t>(layerIndex)], entry.dataRef);
    // A column is filled only while it has no values, so the first entry that yields values wins.
    if (column != nullptr && column->aDomainValues.empty()) {
      column->aDomainValues = readLookupValues(entry);
    }
  }
}

// Collects subtypes in the table's order and stops at the first with a negative code or an empty
// name; the ones after it are not read.
std::vector<TDomainValue> subtypeValues(const IGdbTable& table) {
  std::vector<TDomainValue> values;
  for (const GdbSubtype& subtype : table.subtypes()) {
    if (subtype.code < 0 || subtype.name.empty()) break;
    values.push_back({integerText(subtype.code), subtype.name});
  }
  return values;
}

std::vector<TDomainValue> codedValuesOf(const GdbField& field) {
  std::vector<TDomainValue> values;
  // Precondition: the field has coded values; readDomainAndSubtypeValues checks this before the
  // call.
  for (const GdbCodedValue& coded : *field.codedValues) {
    values.push_back({datasourceEsri_valueToText(coded.code), coded.name});
  }
  return values;
}

void readDomainAndSubtypeValues(TLayer& layer, IGdbTable& table) {
  // Empty when the table has no subtype field, and no column name matches an empty name.
  const std::string subtypeField =
      table.supportsSubtypes() && table.hasSubtype() ? table.subtypeFieldName() : std::string();
  for (TColumn& column : layer.aColumns) {
    // Values already set, by the lookup table, are kept; domains and subtypes fill only the rest.
    if (!column.aDomainValues.empty()) continue;
    if (!strings_sameText(column.name, subtypeField)) {
      const int fieldIndex = table.findField(column.name);
      if (fieldIndex < 0) continue;
      const GdbField& field = table.fields()[static_cast<std::size_t>(fieldIndex)];
      if (field.codedValues) column.aDomainValues = codedValuesOf(field);
    } else {
      column.aDomainValues = subtypeValues(table);
    }
  }
}

// ---- Geometry ----

void appendPartPoints(const GdbPart& part, int partNumber, std::vector<TPnt>& points) {
  // Example: a part of two straight segments A-B and B-C gives A, B, C; one arc A-B gives A, its
  // midpoint M marked as arc point, then B. Every point gets the part number as seqIndex.
  for (std::size_t j = 0; j < part.segments.size(); ++j) {
    const GdbSegment& segment = part.segments[j];
    if (j == 0) points.push_back(layerRows_pointOf(segment.from, partNumber));
    if (segment.arc && !segment.arc->isLine) {
      TPnt mid = datasourceEsri_arcMidPoint(segment);
      mid.isArcPnt = true;
      mid.seqIndex = partNumber;
      points.push_back(mid);
    }
    points.push_back(layerRows_pointOf(segment.to, partNumber));
  }
}

// Compares in the plane; z is ignored.
double planarDistance(const TPnt& a, const TPnt& b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

// A closed arc through one opposite point becomes two half arcs on the same circle.
void expandFullCircle(std::vector<TPnt>& points) {
  // Only three points whose first and last lie within 0.001 and whose middle is an arc point form
  // a full circle; any other list stays as it is.
  if (points.size() != 3 || !(planarDistance(points[0], points[2]) < 0.001) ||
      !points[1].isArcPnt) {
    return;
  }
  const TPnt first = points[0];
  // The middle point lies opposite the start, so the centre is halfway between it and the closing
  // point.
  const double cx = (points[1].x + points[2].x) / 2.0;
  const double cy = (points[1].y + points[2].y) / 2.0;
  const double radius = std::hypot(first.x - cx, first.y - cy);
  double start = std::atan2(first.y - cy, first.x - cx);
  // The start angle is brought into 0..2π.
  if (start < 0) start += 2.0 * std::numbers::pi;
  points.clear();
  // Example: start (1,0) and opposite (-1,0) give centre (0,0), radius 1, start 0, and points
  // (1,0), (0,1) arc, (-1,0), (0,-1) arc, (1,0): quarter turns with the arc points at odd k.
  for (int k = 0; k <= 4; ++k) {
    const double angle = start + k * std::numbers::pi / 2.0;
    TPnt point;
    point.x = cx + radius * std::cos(angle);
    point.y = cy + radius * std::sin(angle);
    // All five points take the first point's z and part number.
    point.z = first.z;
    point.seqIndex = first.seqIndex;
    point.isArcPnt = k % 2 == 1;
    points.push_back(point);
  }
}

}  // namespace

// Cached verdicts of datasourceEsri_isEsriDatabase stay as they were; a path already checked keeps
// its answer until the cache is cleared.
void datasourceEsri_setLoadOptions(bool enabled, bool allowEdit) {
  state().enabled = enabled;
  state().allowEdit = allowEdit;
}

bool datasourceEsri_isEsriDatabase(const std::string& path) {
  ReaderState& reader = state();
  // "<active>" asks whether a workspace is open; it never enters the cache.
  if (path == activeWorkspacePath) return reader.currentWorkspace != nullptr;
  const int cached = cacheIndexOf(path);
  bool answer = false;
  if (cached >= 0) {
    answer = reader.databaseCache[static_cast<std::size_t>(cached)].substr(path.size() + 1) == "1";
  } else {
    // A path is a geodatabase only when its name or contents say so, loading is enabled and a
    // runtime is installed.
    answer = isGeodatabaseByExtension(path) && reader.enabled && arcGIS_getInstalledVersion() > 0;
  }
  // The line is rewritten with the caller's spelling of the path, so the cache holds one line per
  // path ignoring case.
  const std::string line = path + "=" + (answer ? "1" : "0");
  if (cached >= 0) {
    reader.databaseCache[static_cast<std::size_t>(cached)] = line;
  } else {
    reader.databaseCache.push_back(line);
  }
  return answer;
}

// Opens a workspace of its own, outside the reader state; the current workspace is not touched,
// and whyNot, when given, is cleared first and holds the reason on failure.
std::shared_ptr<IGdbWorkspace> datasourceEsri_openWorkspace(const std::string& path,
                                                            std::uintptr_t /*windowHandle*/,
                                                            std::string* whyNot) {
  if (whyNot != nullptr) whyNot->clear();
  const auto target = workspaceTargetOf(path, false);
  if (!target) {
    if (whyNot != nullptr) {
      *whyNot = "Geodatabase \"" + path +
                "\" could not be opened: its name ends in none of .gdb, .gdbtable, .mdb, .sde";
    }
    return nullptr;
  }
  std::shared_ptr<IGdbWorkspace> workspace =
      geodatabasePlatform().openWorkspace(target->kind, target->path);
  if (!workspace) {
    const std::string message = withReason("Geodatabase \"" + path + "\" could not be opened",
                                           geodatabasePlatform().takeLastError());
    if (whyNot != nullptr) *whyNot = message;
    warn(DatasourceEsriSeverity::Warning, message);
  }
  return workspace;
}

void datasourceEsri_loadTable(TGeoSet& geoSet, const std::string& tableName,
                              const std::string& dbPath, const std::string& whereClause) {
  debugMessage(moduleName, 5, strings_format("load table=\"%s\" dbfile=\"%s\"", tableName, dbPath));
  // A path that is no geodatabase adds no layer at all.
  if (!datasourceEsri_isEsriDatabase(dbPath)) return;
  const int layerIndex = geoData_addLayer(geoSet);
  TLayer& layer = geoSet.aLayers[static_cast<std::size_t>(layerIndex)];
  layer.layerName = tableName;
  layer.tableName = tableName;
  layer.dataFilename = dbPath;
  layer.whereClause = whereClause;
  // The layer is filled in before the load, as loadLayer reads the table, file and where clause
  // from it.
  loadLayer(geoSet, layerIndex, dbPath);
}

void loadLayer(TGeoSet& geoSet, int layerIndex, const std::string& fileName) {
  const DebugFuncGuardRef guard = debug_funcGuard(
      moduleName, 4, strings_format("loadLayer layer=%d file=%s", layerIndex, fileName));
  // A negative layer index loads nothing.
  if (layerIndex < 0) return;
  const std::string dataFilename =
      geoSet.aLayers[static_cast<std::size_t>(layerIndex)].dataFilename;
  debugMessage(
      moduleName, 5,
      strings_format("load table \"%s\" from db \"%s\"",
                     geoSet.aLayers[static_cast<std::size_t>(layerIndex)].tableName, dataFilename));
  const std::shared_ptr<IGdbWorkspace> workspace = datasourceEsri_getWorkspace(dataFilename);
  const GeoDataLoadingScope loading;
  // With loading disabled the function returns quietly, without a warning.
  if (!state().enabled) return;
  if (!workspace) {
    warn(DatasourceEsriSeverity::Error,
         withReason(notOpenedMessage(geoSet.aLayers[static_cast<std::size_t>(layerIndex)]) +
                        ": the geodatabase could not be opened",
                    state().workspaceError));
    return;
  }
  const LoadSettings settings = loadSettingsFor(dataFilename);
  const TLayer& layer = geoSet.aLayers[static_cast<std::size_t>(layerIndex)];
  loadTableRows(geoSet, layerIndex, *workspace, settings,
                takeReadAheadRows(dataFilename, layer.tableName, layer.whereClause, settings));
  // The progress bar and text are reset after a load, also after one that failed inside
  // loadTableRows.
  progress_setPosition(0);
  progress_setText("");
}

std::string datasourceEsri_spatialReferenceWkt(const std::string& dbPath,
                                               const std::string& tableName) {
  // A ".prj" beside the data file wins over the table's own reference, as the rows are projected
  // to it.
  const LoadSettings settings = loadSettingsFor(dbPath);
  if (settings.projectTo) return settings.projectTo->wkt();
  const std::shared_ptr<IGdbWorkspace> workspace = datasourceEsri_getWorkspace(dbPath);
  if (!workspace) return "";
  const std::shared_ptr<IGdbTable> table = workspace->openTable(tableName);
  // Empty when the workspace or the table cannot be opened.
  return table ? table->spatialReferenceWkt() : "";
}

void datasourceEsri_readAhead(const std::string& dbPath,
                              const std::vector<TDatasourceLoad>& loads) {
  ReaderState& reader = state();
  // Any earlier read-ahead is dropped first, so a call that cannot read ahead leaves none.
  reader.readAhead.reset();
  const auto target = workspaceTargetOf(dbPath, false);
  if (loads.empty() || !reader.enabled || !target ||
      (target->kind != GdbWorkspaceKind::FileGdb && target->kind != GdbWorkspaceKind::Enterprise) ||
      !datasourceEsri_isEsriDatabase(dbPath)) {
    return;
  }
  const std::shared_ptr<IGdbWorkspace> workspace = datasourceEsri_getWorkspace(dbPath);
  if (!workspace || loadSettingsFor(dbPath).projectTo) return;
  std::vector<TPlannedLoad> planned;
  std::vector<std::string> tables;
  for (const TDatasourceLoad& load : loads) {
    planned.push_back({load.tableName, load.whereClause});
    // Planned loads keep their order and duplicates; tables are counted once each, ignoring case.
    const bool known = std::any_of(tables.begin(), tables.end(), [&](const std::string& table) {
      return strings_sameText(table, load.tableName);
    });
    if (!known) tables.push_back(load.tableName);
  }
  // Both cores of the machines the program is made for; more only help a few big tables.
  const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1,
                                                      std::min<std::size_t>(tables.size(), 4));
  std::vector<std::shared_ptr<IGdbWorkspace>> handles;
  for (std::size_t i = 0; i < workers; ++i) {
    // Each worker gets its own workspace handle; the first failing handle ends the list, and fewer
    // handles give fewer workers.
    std::shared_ptr<IGdbWorkspace> handle = workspace->openIndependent();
    if (!handle) break;
    handles.push_back(std::move(handle));
  }
  // Without any handle there is no read-ahead, and every load reads its rows itself.
  if (handles.empty()) return;
  reader.readAhead = std::make_unique<TTableReadAhead>(
      dbPath, std::move(planned), std::move(handles), target->kind == GdbWorkspaceKind::FileGdb,
      reader.keepExcluded);
}

void datasourceEsri_endReadAhead() {
  state().readAhead.reset();
}

bool datasourceEsri_isReadingAhead() {
  return state().readAhead != nullptr;
}

std::shared_ptr<IGdbWorkspace> datasourceEsri_getWorkspace(const std::string& path) {
  ReaderState& reader = state();
  // Without a runtime no workspace is opened, and workspaceError says why.
  if (!(arcGIS_getInstalledVersion() > 0)) {
    reader.workspaceError = "no geodatabase runtime is installed";
    return nullptr;
  }
  if (!reader.runtimeStarted) {
    reader.runtimeStarted = true;
    progress_setText("Initialize ArcGIS...");
    arcGIS_initialize();
  }
  try {
    if (reader.currentWorkspace &&
        (strings_sameText(path, reader.currentPath) || path == activeWorkspacePath)) {
      return reader.currentWorkspace;
    }
    progress_setText("Open Workspace...");
    reader.currentWorkspace.reset();
    reader.lookupTable.reset();
    reader.sdeUser.clear();
    reader.currentPath.clear();
    reader.workspaceError.clear();
    openCurrentWorkspace(path);
  } catch (...) {
    // The workspace is whatever was set when the error came.
  }
  return reader.currentWorkspace;
}

void readLookupsForTable(TGeoSet& geoSet, int layerIndex, IGdbTable& table) {
  // The lookup table goes first, so its values take priority over domains and subtypes; its
  // failures are logged and do not stop the load.
  if (state().lookupTable) {
    try {
      readGnLookupValues(geoSet, layerIndex, *state().lookupTable);
    } catch (...) {
      debugMessage(moduleName, 0, "Error: readLookupsForTable");
    }
  }
  readDomainAndSubtypeValues(geoSet.aLayers[static_cast<std::size_t>(layerIndex)], table);
}

std::vector<TPnt> datasourceEsri_geometryToPoints(const GdbShape& shape) {
  std::vector<TPnt> points;
  if (shape.isGeometryCollection()) {
    // Parts are numbered by position, and a part that is no segment collection still takes a
    // number.
    int partNumber = 0;
    for (const GdbPart& part : shape.parts) {
      if (part.isSegmentCollection) appendPartPoints(part, partNumber, points);
      ++partNumber;
    }
  }
  if (points.empty()) {
    // An empty point (NaN in both coordinates) has no position; any other point is kept,
    // so that the load can warn about coordinates no map holds.
    if (shape.shapeType == gdbShapePoint &&
        (!std::isnan(shape.point.x) || !std::isnan(shape.point.y))) {
      points.push_back(layerRows_pointOf(shape.point, 0));
    }
    // Each point of a multipoint becomes a part of its own, numbered by its index.
    if (shape.shapeType == gdbShapeMultipoint) {
      for (std::size_t i = 0; i < shape.points.size(); ++i) {
        points.push_back(layerRows_pointOf(shape.points[i], static_cast<int>(i)));
      }
    }
  }
  // Runs on every result, so a single closed arc from any part becomes five points.
  expandFullCircle(points);
  return points;
}

TPnt datasourceEsri_arcMidPoint(const GdbSegment& arcSegment) {
  TPnt mid;
  // The midpoint has no z, whatever the segment's points hold.
  mid.z = std::nan("");
  if (arcSegment.arc && arcSegment.arc->circle) {
    const GdbArcCircle& circle = *arcSegment.arc->circle;
    // Example: centre (0,0), radius 2, from angle 0 and central angle π give angle π/2 and the
    // point (0,2); without circle data the chord's midpoint is taken.
    const double angle = circle.centralAngle / 2.0 + circle.fromAngle;
    mid.x = circle.center.x + circle.radius * std::cos(angle);
    mid.y = circle.center.y + circle.radius * std::sin(angle);
  } else {
    mid.x = (arcSegment.from.x + arcSegment.to.x) / 2.0;
    mid.y = (arcSegment.from.y + arcSegment.to.y) / 2.0;
  }
  return mid;
}

std::string datasourceEsri_valueToText(const GdbValue& value) {
  switch (value.kind) {
    case GdbValue::Kind::Integer:
      return integerText(value.integer);
    case GdbValue::Kind::Double:
      // Doubles use 15 significant digits and the decimal separator the process has at the time of
      // the call.
      return strings_formatGeneral(value.real, 15, strings_getDecimalSeparator());
    case GdbValue::Kind::Text:
      return value.text;
    case GdbValue::Kind::DateTime:
      return dateText(value.dateTime);
    case GdbValue::Kind::Null:
    // Null and other kinds give an empty text.
    case GdbValue::Kind::Other:
      break;
  }
  return "";
}

std::string datasourceEsri_columnType(int fieldType, int length) {
  switch (fieldType) {
    case gdbFieldSmallInteger:
    case gdbFieldInteger:
    case gdbFieldOID:
      return "integer";
    case gdbFieldSingle:
    case gdbFieldDouble:
      return "double";
    case gdbFieldString:
      // Example: a text field of length 50 gives "char(50)".
      return "char(" + integerText(length) + ")";
    case gdbFieldDate:
      return "date";
    case gdbFieldGUID:
    case gdbFieldGlobalID:
      return "char(40)";
    default:
      // Unknown field types give an empty type.
      return "";
  }
}

void datasourceEsri_setPlatform(std::shared_ptr<IGeodatabasePlatform> platform) {
  geodatabasePlatform_install(std::move(platform));
}

void datasourceEsri_setWarningHook(DatasourceEsriWarningHook hook) {
  state().warningHook = std::move(hook);
}

void datasourceEsri_reset() {
  // Replaces the whole state, hook and options included; runtimeStarted turns false, so the next
  // workspace request initializes the runtime again.
  state() = ReaderState{};
}

// Drops the read-ahead, the workspace and the path verdict cache; options, hook, the runtime flag
// and the noted unusable and excluded elements stay.
void datasourceEsri_forgetWorkspace() {
  ReaderState& reader = state();
  reader.readAhead.reset();
  reader.currentWorkspace.reset();
  reader.currentPath.clear();
  reader.sdeUser.clear();
  reader.lookupTable.reset();
  reader.databaseCache.clear();
  reader.workspaceError.clear();
}

const std::vector<TUnusableElement>& datasourceEsri_unusableElements() {
  return state().unusableElements;
}

void datasourceEsri_keepExcludedRows(bool keep) {
  state().keepExcluded = keep;
  // The flag reaches the read-ahead only when datasourceEsri_readAhead creates the next one; the
  // gathered rows are cleared now.
  state().excludedElements.clear();
}

const std::vector<TExcludedElement>& datasourceEsri_excludedElements() {
  return state().excludedElements;
}

void datasourceEsri_forgetUnusableElements() {
  state().unusableElements.clear();
  // Clearing the keys too lets the same elements be noted and reported again on the next load.
  state().unusableNoted.clear();
}
