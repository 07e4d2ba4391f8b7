// Reading a table ahead in parts, on several workers: each load gets exactly what one
// reading of the whole table gives it (rows, element and point slots, the rows left out
// only for their status), on file geodatabases written with GDAL at test time.
#include "datasource/TableReadAhead.h"

#include "TempFolder.h"
#include "datasource/GeodatabasePlatform.h"
#include "datasource/LoadedLayers.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using ::testing::ElementsAreArray;
using testsupport::TempFolder;

namespace {

// ---- A table of cables written with GDAL ----

/// Rows 1..rowCount: status 1 (in service) but every fifth 2 and every seventh 3; typ
/// 1..3 but no value in every sixth; a detail-schema reference in every fourth; a line
/// of 2 to 5 points but no shape in every ninth. Then the rows `deleted` are deleted.
void writeCables(GDALDataset& dataset, const char* name, int rowCount,
                 const std::vector<int>& deleted) {
  // The layer is a line-string feature class without a spatial reference; its four fields exist
  // before any row is written, so every feature shares one definition.
  OGRLayer* layer = dataset.CreateLayer(name, nullptr, wkbLineString, nullptr);
  ASSERT_NE(layer, nullptr);
  for (const auto& [field, type] :
       std::vector<std::pair<const char*, OGRFieldType>>{{"status", OFTInteger},
                                                         {"typ", OFTInteger},
                                                         {"name", OFTString},
                                                         {"dsns_ref", OFTString}}) {
    OGRFieldDefn definition(field, type);
    ASSERT_EQ(layer->CreateField(&definition), OGRERR_NONE);
  }
  for (int i = 1; i <= rowCount; ++i) {
    OGRFeature feature(layer->GetLayerDefn());
    // The test for every fifth row comes first, so row 35 gets status 2, not 3; rows 7, 14 and 21
    // get 3 and the rest 1.
    feature.SetField("status", i % 5 == 0 ? 2 : i % 7 == 0 ? 3 : 1);
    // typ is i % 3 + 1, so rows 1, 2 and 3 get 2, 3 and 1; rows divisible by 6 leave the field
    // unset, which the "typ is null" load reaches.
    if (i % 6 != 0) feature.SetField("typ", i % 3 + 1);
    feature.SetField("name", ("K" + std::to_string(i)).c_str());
    if (i % 4 == 0) feature.SetField("dsns_ref", ("S" + std::to_string(i)).c_str());
    if (i % 9 != 0) {
      OGRLineString line;
      // A row gets 2 + i % 4 points, so 2 to 5: row 3 has five points, with x from 30 to 34 and y
      // from -3 to -1 in steps of 0.5.
      for (int p = 0; p < 2 + i % 4; ++p) line.addPoint(i * 10.0 + p, p * 0.5 - i);
      feature.SetGeometry(&line);
    }
    ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
  }
  // Deletion runs after all rows exist and goes by feature id, leaving gaps in the object ids of
  // the table.
  for (const int id : deleted) ASSERT_EQ(layer->DeleteFeature(id), OGRERR_NONE) << id;
}

// One table to write: its name, its row count and the feature ids to delete afterwards.
struct TableSpec {
  const char* name;
  int rowCount;
  std::vector<int> deleted;
};

std::string writeGeodatabase(const TempFolder& tmp, const std::vector<TableSpec>& tables) {
  const std::string path = tmp.file("parts.gdb");
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("OpenFileGDB");
  // EXPECT and an early return of the path replace ASSERT, which can only return from a void
  // function; the caller then fails when opening the path.
  EXPECT_NE(driver, nullptr);
  if (driver == nullptr) return path;
  // The dataset is destroyed when this function returns, which closes it so the tables are written
  // out before the path is opened.
  std::unique_ptr<GDALDataset> dataset(driver->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
  EXPECT_NE(dataset, nullptr);
  if (dataset == nullptr) return path;
  for (const TableSpec& table : tables)
    writeCables(*dataset, table.name, table.rowCount, table.deleted);
  return path;
}

std::shared_ptr<IGdbWorkspace> openGeodatabase(const std::string& path) {
  // Opens the written file geodatabase through the same platform the code under test uses.
  return geodatabasePlatform().openWorkspace(GdbWorkspaceKind::FileGdb, path);
}

std::vector<std::int64_t> objectIds(IGdbCursor& cursor) {
  std::vector<std::int64_t> ids;
  // Drains the cursor, keeping the object ids in the order the cursor gives them.
  for (auto row = cursor.nextRow(); row; row = cursor.nextRow()) ids.push_back(row->objectId());
  return ids;
}

// ---- A workspace that watches the parts and can spoil them ----

/// What the watching tables of all workers saw, and how they spoil the parts.
struct PartWatch {
  std::atomic<int> partsStarted{0};   ///< cursors started beyond the first row
  std::atomic<int> wholeReadings{0};  ///< cursors over all rows from the first
  int startShift = 0;                 ///< a part's cursor starts this many rows late
  bool failsParts = false;            ///< a part's start records a failure of its workspace
};

// Passes every call through to the wrapped table, but counts whole readings and part starts in the
// shared PartWatch and can move or spoil the start of a part.
class WatchingTable : public IGdbTable {
 public:
  WatchingTable(std::shared_ptr<IGdbTable> inner, std::shared_ptr<PartWatch> watch,
                std::shared_ptr<std::string> pendingError)
      : inner_(std::move(inner)),
        watch_(std::move(watch)),
        pendingError_(std::move(pendingError)) {}
  const std::vector<GdbField>& fields() const override { return inner_->fields(); }
  std::optional<std::int64_t> rowCount(const std::string& whereClause) override {
    return inner_->rowCount(whereClause);
  }
  std::unique_ptr<IGdbCursor> search(const std::string& whereClause) override {
    // Only a search without a where clause counts as a whole reading; filtered searches pass
    // through uncounted.
    if (whereClause.empty()) ++watch_->wholeReadings;
    return inner_->search(whereClause);
  }
  std::unique_ptr<IGdbCursor> searchFrom(std::int64_t first) override {
    // A start at row 0 is the first part: it is neither counted, shifted nor spoiled, so only the
    // later parts go wrong.
    if (first == 0) return inner_->searchFrom(0);
    ++watch_->partsStarted;
    // The failure is not returned here but left in the string shared with the workspace, so it
    // surfaces at the next takeLastError on that workspace.
    if (watch_->failsParts) *pendingError_ = "a part could not be read";
    // With startShift 1 a part skips its first row; with -1 it also reads the row before it, which
    // belongs to the previous part.
    return inner_->searchFrom(first + watch_->startShift);
  }
  bool isFeatureClass() const override { return inner_->isFeatureClass(); }
  int shapeType() const override { return inner_->shapeType(); }
  bool supportsSubtypes() const override { return inner_->supportsSubtypes(); }
  bool hasSubtype() const override { return inner_->hasSubtype(); }
  std::string subtypeFieldName() const override { return inner_->subtypeFieldName(); }
  std::vector<GdbSubtype> subtypes() const override { return inner_->subtypes(); }

 private:
  std::shared_ptr<IGdbTable> inner_;
  std::shared_ptr<PartWatch> watch_;
  std::shared_ptr<std::string> pendingError_;
};

// Wraps a workspace so that every table it opens shares one pending-error string with it and one
// PartWatch with the other workspaces of a test.
class WatchingWorkspace : public IGdbWorkspace {
 public:
  WatchingWorkspace(std::shared_ptr<IGdbWorkspace> inner, std::shared_ptr<PartWatch> watch)
      : inner_(std::move(inner)), watch_(std::move(watch)) {}
  std::optional<std::string> connectionProperty(const std::string& name) const override {
    return inner_->connectionProperty(name);
  }
  std::shared_ptr<IGdbTable> openTable(const std::string& name) override {
    auto table = inner_->openTable(name);
    // A table the inner workspace cannot open stays nullptr instead of being wrapped.
    return table ? std::make_shared<WatchingTable>(table, watch_, pendingError_) : nullptr;
  }
  bool tableExists(const std::string& name) override { return inner_->tableExists(name); }
  std::string takeLastError() override {
    // The inner error is always taken, so it is cleared even when a pending error replaces it;
    // exchange empties the pending error so it is reported once.
    std::string error = inner_->takeLastError();
    if (!pendingError_->empty()) error = std::exchange(*pendingError_, {});
    return error;
  }

 private:
  std::shared_ptr<IGdbWorkspace> inner_;
  std::shared_ptr<PartWatch> watch_;
  std::shared_ptr<std::string> pendingError_ = std::make_shared<std::string>();
};

// ---- Comparing what the loads get ----

void expectSameRows(const TReadAheadRows& expected, const TReadAheadRows& actual) {
  // Element and point slots are compared by the loadedlayers difference helpers, which give empty
  // text when equal; messages are compared only by count.
  EXPECT_EQ(expected.elementCount, actual.elementCount);
  ASSERT_EQ(expected.aElements.size(), actual.aElements.size());
  for (std::size_t e = 0; e < expected.aElements.size(); ++e) {
    ASSERT_EQ(loadedlayers::elementDifference(expected.aElements[e], actual.aElements[e]), "")
        << "element slot " << e;
  }
  ASSERT_EQ(expected.aPoints.size(), actual.aPoints.size());
  for (std::size_t p = 0; p < expected.aPoints.size(); ++p) {
    ASSERT_EQ(loadedlayers::pointDifference(expected.aPoints[p], actual.aPoints[p]), "")
        << "point slot " << p;
  }
  EXPECT_EQ(expected.messages.size(), actual.messages.size());
  // Excluded rows must match one by one in order, including every point of their shapes.
  ASSERT_EQ(expected.excluded.size(), actual.excluded.size());
  for (std::size_t x = 0; x < expected.excluded.size(); ++x) {
    SCOPED_TRACE("excluded row " + std::to_string(x));
    const TExcludedElement& a = expected.excluded[x];
    const TExcludedElement& b = actual.excluded[x];
    EXPECT_EQ(a.object, b.object);
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.schemaRefs, b.schemaRefs);
    EXPECT_EQ(a.whereClause, b.whereClause);
    ASSERT_EQ(a.points.size(), b.points.size());
    for (std::size_t p = 0; p < a.points.size(); ++p) {
      EXPECT_EQ(a.points[p].x, b.points[p].x);
      EXPECT_EQ(a.points[p].y, b.points[p].y);
    }
  }
}

/// The rows of every load, taken in plan order.
std::vector<std::optional<TReadAheadRows>> takeAll(TTableReadAhead& ahead,
                                                   const std::vector<TPlannedLoad>& loads) {
  std::vector<std::optional<TReadAheadRows>> rows;
  // Loads are taken in plan order, so a table named twice and a where clause named twice must each
  // get their own rows.
  for (const TPlannedLoad& load : loads)
    rows.push_back(ahead.take(load.tableName, load.whereClause));
  // Once every planned load is taken, nothing may be left unclaimed.
  EXPECT_TRUE(ahead.isUsedUp());
  return rows;
}

// ele_kabel is loaded three times, twice with the same where clause, and ele_leitung twice, the
// second time with "typ is null" so rows without typ are reached.
const std::vector<TPlannedLoad> cableLoads = {
    {"ele_kabel", "status = 1 and typ = 1"},       {"ele_leitung", "status = 1 and typ in (2, 3)"},
    {"ele_kabel", "status = 1 and typ in (2, 3)"}, {"ele_kabel", "status = 1 and typ = 1"},
    {"ele_leitung", "typ is null or status = 1"},
};

// Each case reads the two tables once with a part size of 2^40 rows, which is one part per table,
// then in parts of rowsPerPart rows on two workers; every load must come out the same. ele_leitung
// has three rows more than ele_kabel.
TEST(TableReadAheadPartsTest, PartsGiveTheLoadsWhatOneReadingGives) {
  struct Case {
    const char* name;
    int rowCount;
    std::vector<int> deleted;
    std::int64_t rowsPerPart;
    bool isSplit;
  };
  // With 40 rows and parts of 7, ele_kabel splits into 7, 7, 7, 7, 7 and 5 rows, and the 43 rows
  // of ele_leitung into six parts of 7 and one of 1. Tables of 40 and 43 rows against parts of 43
  // are read whole, as is a table with deleted rows despite its size.
  const Case cases[] = {
      {"parts of 7 rows, the last one shorter", 40, {}, 7, true},
      {"a part per row", 12, {}, 1, true},
      {"two parts, the second of one row", 9, {}, 8, true},
      {"too small to split: as many rows as a part", 40, {}, 43, false},
      {"deleted rows, gaps in the object ids: read whole", 40, {1, 8, 9, 10, 40}, 7, false},
      {"an empty table", 0, {}, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    const std::string gdb = writeGeodatabase(
        tmp, {{"ele_kabel", c.rowCount, c.deleted}, {"ele_leitung", c.rowCount + 3, c.deleted}});
    const auto workspace = openGeodatabase(gdb);
    ASSERT_NE(workspace, nullptr);
    TTableReadAhead whole(gdb, cableLoads, {workspace->openIndependent()}, true, true,
                          std::int64_t{1} << 40);
    const auto expected = takeAll(whole, cableLoads);

    auto watch = std::make_shared<PartWatch>();
    TTableReadAhead parts(
        gdb, cableLoads,
        {std::make_shared<WatchingWorkspace>(workspace->openIndependent(), watch),
         std::make_shared<WatchingWorkspace>(workspace->openIndependent(), watch)},
        true, true, c.rowsPerPart);
    const auto actual = takeAll(parts, cableLoads);
    // A split shows as at least one part started past row 0 and no whole reading; an unsplit table
    // shows the opposite.
    EXPECT_EQ(watch->partsStarted > 0, c.isSplit) << watch->partsStarted;
    EXPECT_EQ(watch->wholeReadings == 0, c.isSplit) << watch->wholeReadings;
    ASSERT_EQ(expected.size(), actual.size());
    std::size_t excludedRows = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(cableLoads[i].tableName + " where " + cableLoads[i].whereClause);
      ASSERT_TRUE(expected[i].has_value());
      ASSERT_TRUE(actual[i].has_value());
      expectSameRows(*expected[i], *actual[i]);
      // Counts the rows left out for their status, so the check below can prove the fixture leaves
      // some out.
      excludedRows += expected[i]->excluded.size();
    }
    // The fixture means something: rows out of service are left out and kept.
    if (c.rowCount > 0) {
      EXPECT_GT(excludedRows, 0u);
    }
  }
}

// Each case spoils the parts of both tables; the read-ahead must notice and read each table whole,
// giving the same rows as one reading.
TEST(TableReadAheadPartsTest, SpoiltPartsLeaveTheTableToOneReading) {
  struct Case {
    const char* name;
    int startShift;
    bool failsParts;
  };
  const Case cases[] = {
      {"a part starts a row late", 1, false},
      {"a part starts a row early", -1, false},
      {"a part records a failure", 0, true},
  };
  TempFolder tmp;
  // 30 rows in parts of 8 start parts at rows 0, 8, 16 and 24; the 33 rows of ele_leitung add a
  // fifth part of one row at 32.
  const std::string gdb = writeGeodatabase(tmp, {{"ele_kabel", 30, {}}, {"ele_leitung", 33, {}}});
  const auto workspace = openGeodatabase(gdb);
  ASSERT_NE(workspace, nullptr);
  TTableReadAhead whole(gdb, cableLoads, {workspace->openIndependent()}, true, true,
                        std::int64_t{1} << 40);
  const auto expected = takeAll(whole, cableLoads);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto watch = std::make_shared<PartWatch>();
    // Both spoilings hit every part after the first, since the watching table leaves a start at
    // row 0 alone.
    watch->startShift = c.startShift;
    watch->failsParts = c.failsParts;
    TTableReadAhead parts(
        gdb, cableLoads,
        {std::make_shared<WatchingWorkspace>(workspace->openIndependent(), watch),
         std::make_shared<WatchingWorkspace>(workspace->openIndependent(), watch)},
        true, true, 8);
    const auto actual = takeAll(parts, cableLoads);
    EXPECT_GT(watch->partsStarted, 0);
    // Both tables are read again as a whole.
    EXPECT_EQ(watch->wholeReadings, 2);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(cableLoads[i].whereClause);
      ASSERT_TRUE(actual[i].has_value());
      expectSameRows(*expected[i], *actual[i]);
    }
  }
}

// Each read-ahead is destroyed while its two workers may still be reading parts of 3 rows, so
// ele_kabel has about 67 parts; the test passes when destruction returns without hanging or
// crashing. Odd rounds take one load first, so the stop also follows a take, and twenty rounds
// vary the timing.
TEST(TableReadAheadPartsTest, StoppingWhilePartsAreReadEndsTheWorkers) {
  TempFolder tmp;
  const std::string gdb = writeGeodatabase(tmp, {{"ele_kabel", 200, {}}, {"ele_leitung", 10, {}}});
  const auto workspace = openGeodatabase(gdb);
  ASSERT_NE(workspace, nullptr);
  for (int round = 0; round < 20; ++round) {
    TTableReadAhead parts(gdb, cableLoads,
                          {workspace->openIndependent(), workspace->openIndependent()}, true, true,
                          3);
    if (round % 2 == 1) {
      EXPECT_TRUE(parts.take("ele_kabel", "status = 1 and typ = 1").has_value());
    }
  }
}

// ---- The platform's cursor from a row on ----

TEST(GdalSearchFromTest, StartsAtTheRowAndKeepsItsPlaceBesideOtherCursors) {
  TempFolder tmp;
  // ele_kabel keeps all 12 rows, while ele_leitung loses rows 3, 4 and 12 and keeps 9.
  const std::string gdb =
      writeGeodatabase(tmp, {{"ele_kabel", 12, {}}, {"ele_leitung", 12, {3, 4, 12}}});
  const auto workspace = openGeodatabase(gdb);
  ASSERT_NE(workspace, nullptr);
  const auto table = workspace->openTable("ele_kabel");
  ASSERT_NE(table, nullptr);
  auto all = table->search("");
  ASSERT_NE(all, nullptr);
  const std::vector<std::int64_t> ids = objectIds(*all);
  ASSERT_EQ(ids.size(), 12u);
  const auto typ1 = table->rowCount("typ = 1");
  auto typ2Cursor = table->search("typ = 2");
  const std::size_t typ2 = objectIds(*typ2Cursor).size();
  ASSERT_GT(typ2, 0u);
  // searchFrom counts rows by position from 0, not by object id: from 5 the cursor gives the sixth
  // id onward, matching ids.begin() + 5.
  for (const std::int64_t first : {0, 1, 5, 11}) {
    SCOPED_TRACE(first);
    auto cursor = table->searchFrom(first);
    ASSERT_NE(cursor, nullptr);
    EXPECT_THAT(objectIds(*cursor), ElementsAreArray(ids.begin() + first, ids.end()));
  }
  // Beyond the last row or before the first: none, and no failure recorded.
  EXPECT_EQ(table->searchFrom(12), nullptr);
  EXPECT_EQ(table->searchFrom(-1), nullptr);
  EXPECT_EQ(workspace->takeLastError(), "");

  // Another cursor and a row count on the same table in between.
  auto late = table->searchFrom(4);
  ASSERT_NE(late, nullptr);
  std::vector<std::int64_t> lateIds;
  for (auto row = late->nextRow(); row; row = late->nextRow()) {
    lateIds.push_back(row->objectId());
    // Each step runs a row count and a whole filtered search on the same table; neither may change
    // its answer or move the late cursor.
    EXPECT_EQ(table->rowCount("typ = 1"), typ1);
    auto other = table->search("typ = 2");
    EXPECT_EQ(objectIds(*other).size(), typ2);
  }
  EXPECT_THAT(lateIds, ElementsAreArray(ids.begin() + 4, ids.end()));

  // Deleted rows: a start would need the rows before it read.
  const auto withDeleted = workspace->openTable("ele_leitung");
  ASSERT_NE(withDeleted, nullptr);
  // Even a start at row 0 gives nullptr, and no error is recorded, while a plain search still
  // returns the 9 remaining rows.
  EXPECT_EQ(withDeleted->searchFrom(0), nullptr);
  EXPECT_EQ(withDeleted->searchFrom(3), nullptr);
  EXPECT_EQ(workspace->takeLastError(), "");
  auto rest = withDeleted->search("");
  EXPECT_EQ(objectIds(*rest).size(), 9u);
}

}  // namespace
