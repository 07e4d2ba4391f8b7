#include "datasource/GeoPackageRows.h"

#include <sqlite3.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

namespace {

/// A name as an SQL identifier in double quotes.
std::string quoted(std::string_view name) {
  std::string text = "\"";
  for (const char c : name) {
    text += c;
    if (c == '"') text += '"';
  }
  return text + "\"";
}

/// Whether `value` is one of `allowed` (letter case aside): pragma values go into the SQL
/// text, so only SQLite's own words do.
bool isOneOf(const std::string& value, std::initializer_list<const char*> allowed) {
  return std::any_of(allowed.begin(), allowed.end(),
                     [&](const char* word) { return strcasecmp(value.c_str(), word) == 0; });
}

struct StatementCloser {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

struct DatabaseCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};

/// The envelope of the geometries written: min x, max x, min y, max y.
struct Envelope {
  double minX = std::numeric_limits<double>::infinity();
  double maxX = -std::numeric_limits<double>::infinity();
  double minY = std::numeric_limits<double>::infinity();
  double maxY = -std::numeric_limits<double>::infinity();

  bool isEmpty() const { return minX > maxX; }
  void add(const TReportPoint& p) {
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  void add(const Envelope& e) {
    if (e.isEmpty()) return;
    add(TReportPoint{e.minX, e.minY});
    add(TReportPoint{e.maxX, e.maxY});
  }
};

/// Geometries in the GeoPackage's binary form: the header ("GP", version 0, the flags,
/// the spatial reference's id, the envelope in x and y for all but points, as GDAL
/// writes them) and the geometry as ISO WKB, all in the machine's byte order.
class GeometryBlob {
 public:
  explicit GeometryBlob(std::int32_t srsId) : srsId_(srsId) {}

  const std::vector<unsigned char>& point(const TReportPoint& p) {
    header(false, {});
    wkbHeader(kWkbPoint);
    put(p.x);
    put(p.y);
    return bytes_;
  }

  const std::vector<unsigned char>& line(std::span<const TReportPoint> points,
                                         const Envelope& envelope) {
    header(true, envelope);
    wkbHeader(kWkbLineString);
    put(static_cast<std::uint32_t>(points.size()));
    for (const TReportPoint& p : points) {
      put(p.x);
      put(p.y);
    }
    return bytes_;
  }

 private:
  static constexpr std::uint32_t kWkbPoint = 1;
  static constexpr std::uint32_t kWkbLineString = 2;
  static constexpr bool kLittleEndian = std::endian::native == std::endian::little;

  template <typename T>
  void put(T value) {
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes_.insert(bytes_.end(), raw, raw + sizeof(T));
  }

  void header(bool withEnvelope, const Envelope& envelope) {
    bytes_.clear();
    bytes_.push_back('G');
    bytes_.push_back('P');
    bytes_.push_back(0);  // version 1 of the format
    // Bit 0: the byte order (1 little endian); bits 1-3: the envelope (1: x and y).
    const unsigned char byteOrder = kLittleEndian ? 1 : 0;
    bytes_.push_back(static_cast<unsigned char>(byteOrder | (withEnvelope ? 1 << 1 : 0)));
    put(srsId_);
    if (!withEnvelope) return;
    put(envelope.minX);
    put(envelope.maxX);
    put(envelope.minY);
    put(envelope.maxY);
  }

  void wkbHeader(std::uint32_t type) {
    bytes_.push_back(kLittleEndian ? 1 : 0);
    put(type);
  }

  std::int32_t srsId_;
  std::vector<unsigned char> bytes_;
};

}  // namespace

/// A value of a row waiting to be written: its kind and, for texts and geometries, its
/// bytes (kept with their capacity from row to row).
struct PendingValue {
  enum Kind : unsigned char { Null, Integer, Real, Text, Blob };
  Kind kind = Null;
  std::int64_t integer = 0;
  double real = 0;
  std::string bytes;
};

/// Rows per INSERT statement: each statement costs SQLite a start, the table's opening
/// and, for an AUTOINCREMENT key, the update of sqlite_sequence, once for all its rows.
constexpr std::size_t kRowsPerStatement = 64;

struct TGeoPackageRows::Impl {
  std::string table;
  std::unique_ptr<sqlite3, DatabaseCloser> db;
  /// The INSERT of rowsPerStatement rows, and the names of the geometry and the columns.
  Statement insert;
  std::string columnNames;
  std::size_t rowsPerStatement = 1;
  std::size_t columnCount = 0;
  /// The rows set and not yet written, each as its geometry and its columns in order;
  /// `pending` of them are complete, the one after that is being set.
  std::vector<PendingValue> pendingValues;
  std::size_t pending = 0;
  std::optional<GeometryBlob> blob;
  Envelope extent;
  std::int64_t rows = 0;
  /// The rows the table held before.
  std::int64_t rowsBefore = 0;
  /// The count triggers set aside while the rows go in, to be made again as they were.
  std::vector<std::string> triggers;
  bool inTransaction = false;

  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error(what + " (" + table + "): " + sqlite3_errmsg(db.get()));
  }

  void execute(const std::string& sql) {
    if (sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      fail("cannot run \"" + sql + "\"");
  }

  Statement prepare(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
      fail("cannot prepare \"" + sql + "\"");
    return Statement(statement);
  }

  /// The value of a column (0 is the first) of the row being set.
  PendingValue& value(int column) {
    if (column < 0 || static_cast<std::size_t>(column) >= columnCount)
      throw std::out_of_range("no column " + std::to_string(column) + " in " + table);
    return pendingValues[pending * (columnCount + 1) + static_cast<std::size_t>(column) + 1];
  }
  PendingValue& geometry() { return pendingValues[pending * (columnCount + 1)]; }

  void check(int result, const char* what) const {
    if (result != SQLITE_OK) fail(what);
  }

  /// The INSERT statement of `rows` rows.
  Statement prepareInsert(std::size_t rowCount) {
    std::string one = "(?";
    for (std::size_t c = 0; c < columnCount; ++c) one += ", ?";
    one += ")";
    std::string sql = "INSERT INTO " + quoted(table) + " (" + columnNames + ") VALUES " + one;
    for (std::size_t r = 1; r < rowCount; ++r) sql += ", " + one;
    return prepare(sql);
  }

  /// Writes the pending rows in their order, with one statement, and starts afresh.
  void writePending() {
    if (pending == 0) return;
    Statement tail;
    sqlite3_stmt* statement = insert.get();
    if (pending != rowsPerStatement) {
      tail = prepareInsert(pending);
      statement = tail.get();
    }
    const std::size_t count = pending * (columnCount + 1);
    for (std::size_t i = 0; i < count; ++i) {
      PendingValue& v = pendingValues[i];
      const int parameter = static_cast<int>(i) + 1;
      int result = SQLITE_OK;
      switch (v.kind) {
        case PendingValue::Null:
          result = sqlite3_bind_null(statement, parameter);
          break;
        case PendingValue::Integer:
          result = sqlite3_bind_int64(statement, parameter, v.integer);
          break;
        case PendingValue::Real:
          result = sqlite3_bind_double(statement, parameter, v.real);
          break;
        case PendingValue::Text:
          result = sqlite3_bind_text(statement, parameter, v.bytes.data(),
                                     static_cast<int>(v.bytes.size()), SQLITE_STATIC);
          break;
        case PendingValue::Blob:
          result = sqlite3_bind_blob(statement, parameter, v.bytes.data(),
                                     static_cast<int>(v.bytes.size()), SQLITE_STATIC);
          break;
      }
      check(result, "cannot set a value");
    }
    if (sqlite3_step(statement) != SQLITE_DONE) fail("cannot write a row");
    sqlite3_reset(statement);
    for (std::size_t i = 0; i < count; ++i) pendingValues[i].kind = PendingValue::Null;
    pending = 0;
  }

  /// The geometry column and the spatial reference's id of the table.
  std::pair<std::string, std::int32_t> geometryColumn() {
    const Statement query = prepare(
        "SELECT column_name, srs_id FROM gpkg_geometry_columns WHERE lower(table_name) = "
        "lower(?)");
    check(sqlite3_bind_text(query.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT),
          "cannot name the table");
    if (sqlite3_step(query.get()) != SQLITE_ROW) fail("the table has no geometry column");
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(query.get(), 0));
    return {name != nullptr ? name : "", sqlite3_column_int(query.get(), 1)};
  }

  /// Sets the count triggers aside; any other trigger on the table cannot be kept.
  void setTriggersAside() {
    const Statement query = prepare(
        "SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND lower(tbl_name) = "
        "lower(?)");
    check(sqlite3_bind_text(query.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT),
          "cannot name the table");
    std::vector<std::string> names;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(query.get())) == SQLITE_ROW) {
      const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(query.get(), 0));
      const auto* sql = reinterpret_cast<const char*>(sqlite3_column_text(query.get(), 1));
      const std::string text = name != nullptr ? name : "";
      if (text.starts_with("trigger_delete_feature_count_")) continue;
      if (!text.starts_with("trigger_insert_feature_count_") || sql == nullptr)
        throw std::runtime_error("cannot write rows into " + table + " past its trigger " + text);
      names.push_back(text);
      triggers.emplace_back(sql);
    }
    if (step != SQLITE_DONE) fail("cannot read the triggers");
    for (const std::string& name : names) execute("DROP TRIGGER " + quoted(name));
  }

  bool hasTable(const char* name) {
    const Statement query =
        prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    check(sqlite3_bind_text(query.get(), 1, name, -1, SQLITE_STATIC), "cannot name the table");
    return sqlite3_step(query.get()) == SQLITE_ROW;
  }

  /// The extent GDAL noted for the table, if any, with that of the rows.
  void saveExtent() {
    if (extent.isEmpty()) return;
    const Statement query = prepare(
        "SELECT min_x, max_x, min_y, max_y FROM gpkg_contents WHERE lower(table_name) = "
        "lower(?) AND min_x IS NOT NULL AND max_x IS NOT NULL AND min_y IS NOT NULL AND max_y "
        "IS NOT NULL");
    check(sqlite3_bind_text(query.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT),
          "cannot name the table");
    Envelope all = extent;
    if (sqlite3_step(query.get()) == SQLITE_ROW) {
      all.add(Envelope{sqlite3_column_double(query.get(), 0), sqlite3_column_double(query.get(), 1),
                       sqlite3_column_double(query.get(), 2),
                       sqlite3_column_double(query.get(), 3)});
    }
    const Statement update = prepare(
        "UPDATE gpkg_contents SET min_x = ?, min_y = ?, max_x = ?, max_y = ?, last_change = "
        "strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE lower(table_name) = lower(?)");
    const std::array<double, 4> values = {all.minX, all.minY, all.maxX, all.maxY};
    for (std::size_t i = 0; i < values.size(); ++i)
      check(sqlite3_bind_double(update.get(), static_cast<int>(i) + 1, values[i]),
            "cannot set the extent");
    check(sqlite3_bind_text(update.get(), 5, table.c_str(), -1, SQLITE_TRANSIENT),
          "cannot name the table");
    if (sqlite3_step(update.get()) != SQLITE_DONE) fail("cannot write the extent");
  }

  std::int64_t countRows() {
    const Statement query = prepare("SELECT COUNT(*) FROM " + quoted(table));
    if (sqlite3_step(query.get()) != SQLITE_ROW) fail("cannot count the rows");
    return sqlite3_column_int64(query.get(), 0);
  }

  /// The count of the table's rows, which GDAL may have left unknown (null).
  void saveCount() {
    if (!hasTable("gpkg_ogr_contents")) return;
    const Statement update = prepare(
        "UPDATE gpkg_ogr_contents SET feature_count = ? WHERE lower(table_name) = lower(?)");
    check(sqlite3_bind_int64(update.get(), 1, rowsBefore + rows), "cannot set the count");
    check(sqlite3_bind_text(update.get(), 2, table.c_str(), -1, SQLITE_TRANSIENT),
          "cannot name the table");
    if (sqlite3_step(update.get()) != SQLITE_DONE) fail("cannot write the feature count");
  }
};

TGeoPackageRows::TGeoPackageRows(const std::string& file, const std::string& table,
                                 std::vector<std::string> columns, const Settings& settings)
    : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.table = table;
  d.columnCount = columns.size();
  sqlite3* db = nullptr;
  const int opened =
      sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  d.db.reset(db);
  if (opened != SQLITE_OK) d.fail("cannot open " + file);
  if (isOneOf(settings.journal, {"DELETE", "TRUNCATE", "PERSIST", "MEMORY", "WAL", "OFF"}))
    d.execute("PRAGMA journal_mode = " + settings.journal);
  if (isOneOf(settings.synchronous, {"OFF", "NORMAL", "FULL", "EXTRA", "0", "1", "2", "3"}))
    d.execute("PRAGMA synchronous = " + settings.synchronous);
  d.execute("PRAGMA cache_size = -" + std::to_string(std::max(settings.cacheKiB, 0)));
  d.execute("BEGIN");
  d.inTransaction = true;
  const auto [geometry, srsId] = d.geometryColumn();
  d.blob.emplace(srsId);
  d.setTriggersAside();
  d.rowsBefore = d.countRows();
  d.columnNames = quoted(geometry);
  for (const std::string& column : columns) d.columnNames += ", " + quoted(column);
  // As many rows per statement as its parameters allow, up to kRowsPerStatement.
  const auto parameterLimit =
      static_cast<std::size_t>(std::max(sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, -1), 1));
  d.rowsPerStatement =
      std::clamp<std::size_t>(parameterLimit / (d.columnCount + 1), 1, kRowsPerStatement);
  d.pendingValues.resize(d.rowsPerStatement * (d.columnCount + 1));
  d.insert = d.prepareInsert(d.rowsPerStatement);
}

TGeoPackageRows::~TGeoPackageRows() {
  impl_->insert.reset();
  if (impl_->inTransaction) sqlite3_exec(impl_->db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void TGeoPackageRows::setInteger(int column, std::int64_t value) {
  PendingValue& v = impl_->value(column);
  v.kind = PendingValue::Integer;
  v.integer = value;
}

void TGeoPackageRows::setReal(int column, double value) {
  PendingValue& v = impl_->value(column);
  v.kind = PendingValue::Real;
  v.real = value;
}

void TGeoPackageRows::setText(int column, std::string_view text) {
  PendingValue& v = impl_->value(column);
  v.kind = PendingValue::Text;
  v.bytes.assign(text);
}

void TGeoPackageRows::setTextOrNull(int column, std::string_view text) {
  if (text.empty()) {
    setNull(column);
  } else {
    setText(column, text);
  }
}

void TGeoPackageRows::setNull(int column) {
  impl_->value(column).kind = PendingValue::Null;
}

namespace {

void keepGeometry(PendingValue& v, const std::vector<unsigned char>& bytes) {
  v.kind = PendingValue::Blob;
  v.bytes.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

void TGeoPackageRows::setPoint(const TReportPoint& point) {
  impl_->extent.add(point);
  keepGeometry(impl_->geometry(), impl_->blob->point(point));
}

void TGeoPackageRows::setLine(std::span<const TReportPoint> points) {
  Envelope envelope;
  for (const TReportPoint& p : points) envelope.add(p);
  impl_->extent.add(envelope);
  keepGeometry(impl_->geometry(), impl_->blob->line(points, envelope));
}

void TGeoPackageRows::setNoGeometry() {
  impl_->geometry().kind = PendingValue::Null;
}

void TGeoPackageRows::insert() {
  Impl& d = *impl_;
  ++d.pending;
  ++d.rows;
  if (d.pending == d.rowsPerStatement) d.writePending();
}

void TGeoPackageRows::finish() {
  Impl& d = *impl_;
  d.writePending();
  d.insert.reset();
  d.saveExtent();
  d.saveCount();
  for (const std::string& trigger : d.triggers) d.execute(trigger);
  d.execute("COMMIT");
  d.inTransaction = false;
  sqlite3* db = d.db.release();
  if (sqlite3_close(db) != SQLITE_OK) {
    d.db.reset(db);
    d.fail("cannot close the file");
  }
}
