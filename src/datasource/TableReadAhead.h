#pragma once

#include "base/DebugMessages.h"
#include "datasource/GeodatabasePlatform.h"
#include "geodata/GeoData.h"
#include "report/NetReport.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

/// Reading the tables of coming loads ahead, on worker threads (used inside the reader
/// only).
///
/// Each worker reads with a workspace handle of its own (IGdbWorkspace::openIndependent)
/// into records of its own: no geo data set, no module state and no diagnostics hook of
/// the reader is touched from a worker, and whatever the platform reports while a worker
/// reads is kept for the load (debugMessage lines) or makes the load fall back to being
/// read by the thread that asks for it. The loads of one table are read by one worker,
/// one after another (a table read in parts excepted, see below).
///
/// A table whose loads all have where clauses the reader understands (TWhereClause), on
/// a file geodatabase, is read once for all of them: every row in the file's order (the
/// object id order in which a file geodatabase also hands out the rows of a where
/// clause), each row given to the loads whose clause selects it. Otherwise each load of
/// the table is read with its where clause as a load reads it, and a second load with
/// the same clause takes a copy of the first one's rows. Either way a load gets the rows
/// a load of its own would read, in the same order, stored in the same element and point
/// slots.
///
/// A table read once that has more than rowsPerPart rows, on a platform that starts
/// a cursor at any row without reading the rows before it (IGdbTable::searchFrom: a file
/// geodatabase table without deleted rows), is read in parts of rowsPerPart rows by
/// whichever workers are free (a worker takes the parts of a table before the next
/// table), each with its own workspace handle; the parts are joined in the file's order.
/// Should a part report anything or not give the rows expected, the whole table is read
/// once as above instead.

/// A load the reader is told to expect.
struct TPlannedLoad {
  std::string tableName;
  std::string whereClause;
};

/// What a load makes of the rows of its table, read ahead: the elements and points
/// (elementCount, aElements, aPoints) exactly as loading the rows one by one leaves
/// them, and the diagnostics of the reading.
struct TReadAheadRows {
  int elementCount = 0;
  std::vector<TElement> aElements;
  std::vector<TPnt> aPoints;
  std::vector<TDebugMessageLine> messages;
  /// With keepExcluded, the first load of a table read once also gets the rows of the
  /// table that no load selects only because of their status (see TTableReadAhead).
  std::vector<TExcludedElement> excluded;
};

class TTableReadAhead {
 public:
  static constexpr std::int64_t defaultRowsPerPart = std::int64_t{1} << 18;

  /// Starts one worker per workspace handle on the tables of `loads` (in the order they
  /// are first loaded; the loads of one table are those whose names are equal ignoring
  /// the case of A-Z). `filtersInMemory`: the rows of understood where clauses may be
  /// chosen from one reading of the whole table (a file geodatabase). Without a
  /// workspace handle nothing is read ahead: take() gives nothing, at once.
  /// `keepExcluded`: a table read once keeps, beside the rows its loads select, the rows
  /// that a load would select if their "status" were 1 (in service): out of service or
  /// of another status. They come with the first load of the table taken (its
  /// TReadAheadRows::excluded), in the file's order, at no second reading.
  /// `rowsPerPart`: the rows of a part of a table read in parts.
  TTableReadAhead(std::string dataFilename, std::vector<TPlannedLoad> loads,
                  std::vector<std::shared_ptr<IGdbWorkspace>> workspaces, bool filtersInMemory,
                  bool keepExcluded = false, std::int64_t rowsPerPart = defaultRowsPerPart);
  /// Stops the workers (they end their row at hand) and waits for them.
  ~TTableReadAhead();
  TTableReadAhead(const TTableReadAhead&) = delete;
  TTableReadAhead& operator=(const TTableReadAhead&) = delete;

  const std::string& dataFilename() const { return dataFilename_; }

  /// The rows of the first planned load of the table (its name compared ignoring the
  /// case of A-Z, as the loads are grouped) and where clause not taken yet, waiting for
  /// them if they are still being read; none when no such load is planned or
  /// its reading failed (the caller then reads the load itself, and the platform tells
  /// it why). The columns the rows are stored in are those of layerRows_addColumns.
  std::optional<TReadAheadRows> take(const std::string& tableName, const std::string& whereClause);

  /// True when every planned load has been taken.
  bool isUsedUp() const;

  struct State;

 private:
  std::string dataFilename_;
  std::unique_ptr<State> state_;
};
