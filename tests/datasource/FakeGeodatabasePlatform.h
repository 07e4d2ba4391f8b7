/*
 * Test doubles for IGeodatabasePlatform: FakeGeodatabasePlatform owns workspaces keyed by exact
 * path, and each FakeWorkspace owns FakeTables keyed by lower-case name. Each table keeps fields,
 * rows, subtype data and a map from where clause to row indexes. Workspaces and tables hold a
 * reference back to the platform, and the failures of openWorkspace, openTable, search and reading
 * rows set its lastError, which takeLastError hands out once and clears. A search turns a clause
 * into a FakeCursor over the selected indexes, and the cursor yields FakeRowHandles that read the
 * stored row in place and can shift its shape by a FakeSpatialReference's offsets. Public vectors
 * such as openCalls, loadCalls, openedTables and searchedClauses record the calls so tests can
 * check them, and the builder functions at the end assemble points, segments, paths and shapes for
 * rows.
 */
#pragma once

#include "base/Strings.h"
#include "datasource/GeodatabasePlatform.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

/// An in-memory geodatabase platform for the reader's logic: workspaces by path, tables
/// with fields, rows, shapes, domains and subtypes, where clauses as named row
/// selections, spatial references that shift coordinates, and installed versions. It
/// records what the reader asked for.
class FakeGeodatabasePlatform;

/// A ".prj" spatial reference of the fake: projecting shifts x and y.
class FakeSpatialReference : public IGdbSpatialReference {
 public:
  // shapeCopy adds dx and dy to every coordinate it projects onto this reference. For example, dx
  // 10 and dy -5 move (1, 2) to (11, -3). No other projection math is done.
  FakeSpatialReference(double shiftX, double shiftY) : dx(shiftX), dy(shiftY) {}
  double dx;
  double dy;
};

// One stored row. Values are matched to fields by position, so values[i] belongs to fieldList[i].
// A row without a shape makes shapeCopy give nullopt.
struct FakeRow {
  std::int64_t objectId = 0;
  std::vector<GdbValue> values;  ///< one per field of the table
  std::optional<GdbShape> shape;
};

class FakeTable : public IGdbTable {
 public:
  // Keeps a reference to the platform, which must outlive the table, so that search and the cursor
  // can set the platform's lastError.
  explicit FakeTable(FakeGeodatabasePlatform& platform) : platform_(platform) {}

  std::vector<GdbField> fieldList;
  std::vector<FakeRow> rows;
  bool featureClass = false;
  int shape = gdbShapeNull;
  bool subtypeSupport = true;
  std::string subtypeField;
  std::vector<GdbSubtype> subtypeList;
  /// Where clauses the table understands, with the indexes of the rows they select;
  /// "" selects all rows, any other clause fails.
  std::map<std::string, std::vector<std::size_t>> whereSelections;
  /// When set, reading the rows reports this failure to the platform.
  std::string readFailure;
  /// When set, reading a row throws, as an unexpected platform error would.
  bool throwWhileReading = false;
  // Holds each clause passed to search, in call order, including clauses that fail; rowCount does
  // not add to it.
  std::vector<std::string> searchedClauses;

  // Appends a field without coded values and returns the table for chaining. Field order fixes the
  // index at which each row value must sit.
  FakeTable& field(const std::string& name, int type, int length = 0) {
    fieldList.push_back({name, type, length, std::nullopt});
    return *this;
  }
  FakeTable& codedField(const std::string& name, int type, std::vector<GdbCodedValue> values) {
    fieldList.push_back({name, type, 0, std::move(values)});
    return *this;
  }
  // Appends a row in call order, and its position is the index that whereSelections entries refer
  // to; for example, the third row added is index 2.
  FakeTable& row(std::int64_t objectId, std::vector<GdbValue> values,
                 std::optional<GdbShape> rowShape = std::nullopt) {
    rows.push_back({objectId, std::move(values), std::move(rowShape)});
    return *this;
  }

  const std::vector<GdbField>& fields() const override { return fieldList; }
  // Counts the same selection that search would use. An unknown clause gives nullopt without
  // touching lastError, unlike search.
  std::optional<std::int64_t> rowCount(const std::string& whereClause) override {
    const auto selected = selection(whereClause);
    if (!selected) return std::nullopt;
    return static_cast<std::int64_t>(selected->size());
  }
  std::unique_ptr<IGdbCursor> search(const std::string& whereClause) override;
  bool isFeatureClass() const override { return featureClass; }
  int shapeType() const override { return shape; }
  bool supportsSubtypes() const override { return subtypeSupport; }
  bool hasSubtype() const override { return !subtypeField.empty(); }
  std::string subtypeFieldName() const override { return subtypeField; }
  std::vector<GdbSubtype> subtypes() const override { return subtypeList; }

  // The empty clause selects every row in stored order; for example, three rows give {0, 1, 2}.
  // Any other clause must match a whereSelections key exactly, text and case included. The indexes
  // it lists are used as given, so each must be below rows.size().
  std::optional<std::vector<std::size_t>> selection(const std::string& whereClause) const {
    if (whereClause.empty()) {
      std::vector<std::size_t> all(rows.size());
      for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
      return all;
    }
    const auto found = whereSelections.find(whereClause);
    if (found == whereSelections.end()) return std::nullopt;
    return found->second;
  }

  FakeGeodatabasePlatform& platform() { return platform_; }

 private:
  FakeGeodatabasePlatform& platform_;
};

class FakeWorkspace : public IGdbWorkspace {
 public:
  explicit FakeWorkspace(FakeGeodatabasePlatform& platform) : platform_(platform) {}

  std::map<std::string, std::string> properties;  ///< connection properties, upper-case names
  std::vector<std::string> openedTables;          ///< every name openTable was asked for
  /// Tables that exist but cannot be opened (lower-case names), with the failure reported.
  std::map<std::string, std::string> damagedTables;

  // Registers the table under its lower-case name and replaces any earlier table of that name. The
  // workspace owns the table; the returned reference lets a test fill it in with the builder
  // methods.
  FakeTable& addTable(const std::string& name) {
    auto table = std::make_shared<FakeTable>(platform_);
    tables_[strings_lowerAscii(name)] = table;
    return *table;
  }

  // Upper-cases the requested name before the lookup, so keys in properties must already be
  // upper-case for any name to match.
  std::optional<std::string> connectionProperty(const std::string& name) const override {
    const auto found = properties.find(strings_upperAscii(name));
    if (found == properties.end()) return std::nullopt;
    return found->second;
  }
  std::shared_ptr<IGdbTable> openTable(const std::string& name) override;
  // Answers from damagedTables alone, by lower-case name; tables added with addTable are not
  // looked at here.
  bool tableExists(const std::string& name) override {
    return damagedTables.count(strings_lowerAscii(name)) != 0;
  }

 private:
  FakeGeodatabasePlatform& platform_;
  std::map<std::string, std::shared_ptr<FakeTable>> tables_;
};

class FakeGeodatabasePlatform : public IGeodatabasePlatform {
 public:
  // One openWorkspace request as received, kept whether or not a workspace was found.
  struct OpenCall {
    GdbWorkspaceKind kind;
    std::string path;
  };

  std::vector<OpenCall> openCalls;
  // Maps each personal geodatabase path to its table list. A path mapped to nullopt answers the
  // same as an unknown path.
  std::map<std::string, std::optional<std::vector<std::string>>> personalGdbTables;
  std::map<std::string, std::shared_ptr<FakeSpatialReference>> prjReferences;
  // By default there is one installed version, with product code 1, which is also the only code
  // loadVersion accepts until loadableProducts changes.
  std::vector<GdbInstalledVersion> versions{{1, "10.8", "/opt/runtime"}};
  std::vector<int> loadableProducts{1};
  std::vector<std::pair<int, std::string>> loadCalls;
  bool initializeResult = true;
  int initializeCalls = 0;
  std::string lastError;

  /// A workspace the platform opens for exactly this path.
  FakeWorkspace& addWorkspace(const std::string& path) {
    // Keyed by the path exactly as given, with no case folding, unlike table names. A second call
    // for the same path replaces the workspace.
    auto workspace = std::make_shared<FakeWorkspace>(*this);
    workspaces_[path] = workspace;
    return *workspace;
  }

  std::shared_ptr<IGdbWorkspace> openWorkspace(GdbWorkspaceKind kind,
                                               const std::string& path) override {
    // The call is recorded before the lookup, so failed opens appear in openCalls too.
    openCalls.push_back({kind, path});
    const auto found = workspaces_.find(path);
    if (found == workspaces_.end()) {
      lastError = "no workspace at " + path;
      return nullptr;
    }
    return found->second;
  }
  std::shared_ptr<IGdbSpatialReference> spatialReferenceFromPrjFile(
      const std::string& path) override {
    const auto found = prjReferences.find(path);
    return found == prjReferences.end() ? nullptr : found->second;
  }
  std::optional<std::vector<std::string>> listPersonalGdbTables(const std::string& path) override {
    const auto found = personalGdbTables.find(path);
    if (found == personalGdbTables.end()) return std::nullopt;
    return found->second;
  }
  std::vector<GdbInstalledVersion> installedVersions() override { return versions; }
  // There is no lookup: any code gives a name, for example 3 gives "Product3".
  std::string productName(int productCode) override {
    return "Product" + std::to_string(productCode);
  }
  // Records every attempt. The version text is never checked; only whether productCode is listed
  // in loadableProducts decides the result.
  bool loadVersion(int productCode, const std::string& version) override {
    loadCalls.emplace_back(productCode, version);
    for (int loadable : loadableProducts) {
      if (loadable == productCode) return true;
    }
    return false;
  }
  bool initializeRuntime() override {
    ++initializeCalls;
    return initializeResult;
  }
  // Hands out the last error and leaves it empty, so a second call without a new failure gives an
  // empty string.
  std::string takeLastError() override { return std::exchange(lastError, {}); }

 private:
  std::map<std::string, std::shared_ptr<FakeWorkspace>> workspaces_;
};

// Reads the FakeRow in place through references, so the table and its rows must stay where they
// are while the handle is used.
class FakeRowHandle : public IGdbRow {
 public:
  FakeRowHandle(const FakeTable& table, const FakeRow& row) : table_(table), row_(row) {}
  std::int64_t objectId() const override { return row_.objectId; }
  GdbValue value(int fieldIndex) const override {
    // An index outside the row's values gives a default-constructed GdbValue instead of failing;
    // for example, index 3 of a two-value row.
    if (fieldIndex < 0 || static_cast<std::size_t>(fieldIndex) >= row_.values.size()) return {};
    return row_.values[static_cast<std::size_t>(fieldIndex)];
  }
  bool isFeature() const override { return table_.featureClass; }
  std::optional<GdbShape> shapeCopy(const IGdbSpatialReference* projectTo) const override {
    if (!row_.shape) return std::nullopt;
    GdbShape copy = *row_.shape;
    // Only a FakeSpatialReference shifts the copy. A null reference or any other implementation
    // makes dynamic_cast give null, so the coordinates stay as stored.
    if (const auto* shift = dynamic_cast<const FakeSpatialReference*>(projectTo)) {
      auto move = [shift](GdbPoint& p) {
        p.x += shift->dx;
        p.y += shift->dy;
      };
      move(copy.point);
      for (auto& p : copy.points) move(p);
      for (auto& part : copy.parts) {
        for (auto& segment : part.segments) {
          move(segment.from);
          move(segment.to);
          // An arc's circle centre moves with the segment's ends, so the arc keeps its shape.
          // Segments without arc data move only their ends.
          if (segment.arc && segment.arc->circle) move(segment.arc->circle->center);
        }
      }
    }
    return copy;
  }

 private:
  const FakeTable& table_;
  const FakeRow& row_;
};

class FakeCursor : public IGdbCursor {
 public:
  FakeCursor(FakeTable& table, std::vector<std::size_t> selected)
      : table_(table), selected_(std::move(selected)) {}
  std::unique_ptr<IGdbRow> nextRow() override {
    // Past the last selected index the cursor gives null without setting any error; this also
    // holds for an empty selection.
    if (next_ >= selected_.size()) return nullptr;
    // A read failure is reported on every row read, but the row is still returned, so a caller
    // notices it only through lastError.
    if (!table_.readFailure.empty()) table_.platform().lastError = table_.readFailure;
    // Throws before next_ advances, so every later call throws again at the same row.
    if (table_.throwWhileReading) throw std::runtime_error("the platform failed");
    return std::make_unique<FakeRowHandle>(table_, table_.rows[selected_[next_++]]);
  }

 private:
  FakeTable& table_;
  std::vector<std::size_t> selected_;
  std::size_t next_ = 0;
};

inline std::unique_ptr<IGdbCursor> FakeTable::search(const std::string& whereClause) {
  // Recorded first, so failing clauses appear in searchedClauses as well.
  searchedClauses.push_back(whereClause);
  auto selected = selection(whereClause);
  if (!selected) {
    // An unknown clause fails like a query the platform cannot parse: it gives an error text
    // naming the clause and no cursor.
    platform_.lastError = "syntax error in \"" + whereClause + "\"";
    return nullptr;
  }
  return std::make_unique<FakeCursor>(*this, std::move(*selected));
}

inline std::shared_ptr<IGdbTable> FakeWorkspace::openTable(const std::string& name) {
  // Stores the name as asked, with its case, before any check.
  openedTables.push_back(name);
  // Damage is checked before existence, so a damaged name that was also added with addTable still
  // fails with its own message.
  const auto damaged = damagedTables.find(strings_lowerAscii(name));
  if (damaged != damagedTables.end()) {
    platform_.lastError = damaged->second;
    return nullptr;
  }
  const auto found = tables_.find(strings_lowerAscii(name));
  if (found == tables_.end()) {
    platform_.lastError = "no table of that name";
    return nullptr;
  }
  return found->second;
}

// ---- Shape builders ----

inline GdbPoint gdbPoint(double x, double y, double z = 0.0) {
  // z is 0 unless given.
  return {x, y, z};
}

inline GdbSegment lineSegment(GdbPoint from, GdbPoint to) {
  return {from, to, std::nullopt};
}

// The through point only serves to derive the arc through gdbArc_fromThreePoints; the segment
// keeps from and to as its ends.
inline GdbSegment arcSegment(GdbPoint from, GdbPoint through, GdbPoint to) {
  return {from, to, gdbArc_fromThreePoints(from, through, to)};
}

/// A path or ring through the vertices with straight segments.
inline GdbPart pathOf(const std::vector<GdbPoint>& vertices) {
  GdbPart part;
  part.isSegmentCollection = true;
  // n vertices give n - 1 segments; for example, 4 vertices give 3. Fewer than two vertices give a
  // part with no segments. A ring closes only if the last vertex repeats the first.
  for (std::size_t i = 0; i + 1 < vertices.size(); ++i) {
    part.segments.push_back(lineSegment(vertices[i], vertices[i + 1]));
  }
  return part;
}

inline GdbShape shapeOf(int shapeType, std::vector<GdbPart> parts) {
  GdbShape shape;
  shape.shapeType = shapeType;
  shape.parts = std::move(parts);
  return shape;
}

inline GdbShape pointShape(double x, double y) {
  GdbShape shape;
  shape.shapeType = gdbShapePoint;
  // The point sits in shape.point with z 0, and parts stay empty.
  shape.point = {x, y, 0.0};
  return shape;
}
