#include "datasource/TableReadAhead.h"

#include "base/Strings.h"
#include "datasource/DatasourceEsri.h"
#include "datasource/LayerRows.h"
#include "datasource/WhereClause.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <thread>
#include <utility>

namespace {

std::size_t at(int index) {
  return static_cast<std::size_t>(index);
}

/// A sequence that grows in chunks (nothing is moved when it grows) and gives its
/// chunks back as a reader walks through it.
template <typename T>
class ChunkedBuffer {
 public:
  void push_back(T value) {
    if (size_ % kChunk == 0) chunks_.push_back(std::make_unique<T[]>(kChunk));
    chunks_.back()[size_ % kChunk] = std::move(value);
    ++size_;
  }
  T& operator[](std::size_t i) { return chunks_[i / kChunk][i % kChunk]; }
  std::size_t size() const { return size_; }
  /// Frees the chunks that hold only entries below `end`.
  void releaseBelow(std::size_t end) {
    for (; released_ < end / kChunk; ++released_) chunks_[released_].reset();
  }

 private:
  static constexpr std::size_t kChunk = 16384;
  std::vector<std::unique_ptr<T[]>> chunks_;
  std::size_t size_ = 0;
  std::size_t released_ = 0;
};

struct StagedRow {
  TRowText text;
  int objectId = 0;
  std::uint32_t pointCount = 0;
};

/// The rows one load receives while the whole table is read, before its elements are
/// made (their number decides how the element array grows).
struct StagedLoad {
  ChunkedBuffer<StagedRow> rows;
  ChunkedBuffer<TPnt> points;
  TRowTextStore texts;
};

enum class LoadState { Pending, Ready, Failed, Taken };

struct LoadSlot {
  TPlannedLoad load;
  LoadState state = LoadState::Pending;
  TReadAheadRows rows;
};

struct Task {
  std::string tableName;
  std::vector<int> loads;  ///< indexes of the load slots, in plan order
};

using TaskResult = std::vector<std::optional<TReadAheadRows>>;

/// The rows of one stretch of a table read once, before its loads' elements are made:
/// per load the rows it selects, and the rows no load selects only because of their
/// status.
struct StagedPart {
  std::vector<StagedLoad> loads;
  std::vector<TExcludedElement> excluded;
  std::int64_t rowCount = 0;
  std::int64_t firstObjectId = 0;
  std::int64_t lastObjectId = 0;
};

bool isWholeNumberField(const GdbField& field) {
  return field.type == gdbFieldSmallInteger || field.type == gdbFieldInteger ||
         field.type == gdbFieldOID;
}

struct SplitRead;

/// A part of a table read in parts, waiting for a worker.
struct PartJob {
  std::shared_ptr<SplitRead> split;
  std::size_t part = 0;
};

}  // namespace

struct TTableReadAhead::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<LoadSlot> slots;
  std::vector<Task> tasks;
  std::size_t nextTask = 0;
  /// Parts of tables read in parts that no worker reads yet; a worker takes them before
  /// the next table.
  std::deque<PartJob> parts;
  /// Tables being opened whose reading may still be split into parts: a worker without
  /// work waits for them instead of ending.
  int undecidedTasks = 0;
  std::atomic<bool> stop{false};
  bool filtersInMemory = false;
  bool keepExcluded = false;
  std::int64_t rowsPerPart = TTableReadAhead::defaultRowsPerPart;
  std::vector<std::thread> workers;
};

namespace {

using State = TTableReadAhead::State;

/// The rows of a load as storing them one by one leaves them: per row an element with its
/// object id, attribute row and points (renumbered parts, appended behind those of the
/// previous row), the element array grown once by the row count and 1000 spare slots,
/// the point array by the chunks of geoData_setElemPoints. `parts`: the load's rows of
/// the stretches of the table, in the table's order.
TReadAheadRows storeStagedRows(std::span<StagedLoad* const> parts) {
  TReadAheadRows rows;
  std::size_t count = 0;
  std::size_t pointSlots = 0;
  std::size_t pointsUsed = 0;
  for (StagedLoad* staged : parts) {
    count += staged->rows.size();
    for (std::size_t r = 0; r < staged->rows.size(); ++r) {
      const std::size_t k = staged->rows[r].pointCount;
      if (k == 0) continue;
      if (pointSlots - pointsUsed < k) pointSlots += geoData_pointGrowth(k);
      pointsUsed += k;
    }
  }
  if (count == 0) return rows;
  geoData_reserveLarge(rows.aElements, count + 1000);
  geoData_reserveLarge(rows.aPoints, pointSlots);
  for (StagedLoad* staged : parts) {
    std::size_t nextPoint = 0;
    for (std::size_t r = 0; r < staged->rows.size(); ++r) {
      StagedRow& row = staged->rows[r];
      const auto elementIndex = static_cast<int>(rows.aElements.size());
      TElement& element = rows.aElements.emplace_back();
      element.objectId = row.objectId;
      element.sColumnValues = std::move(row.text);
      if (row.pointCount > 0) {
        const std::size_t start = rows.aPoints.size();
        for (std::uint32_t p = 0; p < row.pointCount; ++p) {
          TPnt& point = rows.aPoints.emplace_back(staged->points[nextPoint++]);
          point.elemIndex = elementIndex;
        }
        geoData_renumberParts(std::span<TPnt>(rows.aPoints).subspan(start));
        element.startPointIndex = static_cast<int>(start);
        element.endPointIndex = static_cast<int>(rows.aPoints.size()) - 1;
        staged->points.releaseBelow(nextPoint);
      }
      staged->rows.releaseBelow(r + 1);
    }
  }
  rows.aElements.resize(count + 1000);
  for (std::size_t e = count; e < rows.aElements.size(); ++e) rows.aElements[e].isDeleted = true;
  rows.aPoints.resize(pointSlots);
  rows.elementCount = static_cast<int>(count);
  return rows;
}

/// The clause of every load of the table when the reader understands all of them and
/// every column they read is a whole-number field of the table; none otherwise.
std::optional<std::vector<TWhereClause>> understoodClauses(const IGdbTable& table, const State& s,
                                                           const Task& task) {
  std::vector<TWhereClause> clauses;
  for (const int load : task.loads) {
    auto clause = TWhereClause::parse(s.slots[at(load)].load.whereClause);
    if (!clause) return std::nullopt;
    for (const std::string& column : clause->columns()) {
      const int field = table.findField(column);
      if (field < 0 || !isWholeNumberField(table.fields()[at(field)])) return std::nullopt;
    }
    clauses.push_back(std::move(*clause));
  }
  return clauses;
}

/// The rows of a table read once that no load selects only because of their status:
/// a load would select them, were their "status" 1 (in service).
class ExcludedRows {
 public:
  ExcludedRows(const IGdbTable& table, std::string tableName,
               const std::vector<TWhereClause>& clauses, std::vector<std::string> loadClauses)
      : tableName_(std::move(tableName)),
        clauses_(clauses),
        loadClauses_(std::move(loadClauses)),
        nameField_(table.findField("name")) {
    for (const TWhereClause& clause : clauses_) {
      const auto& columns = clause.columns();
      const auto status = std::find_if(columns.begin(), columns.end(), [](const std::string& c) {
        return strings_sameText(c, "status");
      });
      statusColumn_.push_back(status == columns.end() ? -1
                                                      : static_cast<int>(status - columns.begin()));
    }
    for (const char* ref : {"dsns_ref", "dsms_ref", "ds_ref"}) {
      const int field = table.findField(ref);
      if (field >= 0) refFields_.push_back(field);
    }
  }

  /// Keeps the row when its status alone keeps every load from selecting it;
  /// `clauseValues`: per load the values of its clause's columns in this row.
  void consider(const IGdbRow& row,
                const std::vector<std::vector<std::optional<std::int64_t>>>& clauseValues,
                TLayerRowReader& reader) {
    for (std::size_t i = 0; i < clauses_.size(); ++i) {
      const int column = statusColumn_[i];
      if (column < 0 || !clauseValues[i][at(column)]) continue;
      inService_ = clauseValues[i];
      inService_[at(column)] = 1;
      if (!clauses_[i].selects(inService_)) continue;
      keep(row, static_cast<int>(*clauseValues[i][at(column)]), loadClauses_[i], reader);
      return;
    }
  }

  std::vector<TExcludedElement> take() { return std::move(rows_); }

 private:
  void keep(const IGdbRow& row, int status, const std::string& whereClause,
            TLayerRowReader& reader) {
    reader.read(row);
    TExcludedElement& element = rows_.emplace_back();
    element.object = {tableName_, static_cast<int>(reader.objectId())};
    element.status = status;
    element.whereClause = whereClause;
    if (nameField_ >= 0) {
      row.readValue(nameField_, value_);
      element.name = datasourceEsri_valueToText(value_);
    }
    for (const int field : refFields_) {
      row.readValue(field, value_);
      std::string ref = datasourceEsri_valueToText(value_);
      if (!ref.empty()) element.schemaRefs.push_back(std::move(ref));
    }
    for (const TPnt& point : reader.points()) element.points.push_back({point.x, point.y});
  }

  std::string tableName_;
  const std::vector<TWhereClause>& clauses_;
  std::vector<std::string> loadClauses_;
  int nameField_ = -1;
  std::vector<int> refFields_;
  std::vector<int> statusColumn_;
  std::vector<std::optional<std::int64_t>> inService_;
  GdbValue value_;
  std::vector<TExcludedElement> rows_;
};

/// What the loads of a table read once read it with.
struct OnceReading {
  std::string tableName;
  std::vector<TWhereClause> clauses;
  /// Per load its where clause as planned.
  std::vector<std::string> loadClauses;
  std::vector<int> fieldIndexes;
};

/// Reads the rows of `cursor`, at most `maxRows` of them (all when negative), into
/// `part`: each row given to the loads whose clause selects it, the rows no load selects
/// only because of their status kept when the reader keeps those. False when stopped.
bool stageRows(State& s, IGdbTable& table, IGdbCursor& cursor, const OnceReading& once,
               std::int64_t maxRows, StagedPart& part) {
  const std::vector<TWhereClause>& clauses = once.clauses;
  // Per load: the table's field index of each column its clause reads.
  std::vector<std::vector<int>> clauseFields;
  std::vector<std::vector<std::optional<std::int64_t>>> clauseValues;
  for (const TWhereClause& clause : clauses) {
    std::vector<int> fields;
    for (const std::string& column : clause.columns()) fields.push_back(table.findField(column));
    clauseFields.push_back(std::move(fields));
    clauseValues.emplace_back(clause.columns().size());
  }
  std::optional<ExcludedRows> excluded;
  if (s.keepExcluded) excluded.emplace(table, once.tableName, clauses, once.loadClauses);
  std::vector<StagedLoad>& staged = part.loads;
  staged = std::vector<StagedLoad>(clauses.size());
  std::vector<char> selected(clauses.size(), 0);
  TLayerRowReader reader(once.fieldIndexes, nullptr);
  GdbValue value;
  while (maxRows < 0 || part.rowCount < maxRows) {
    const IGdbRow* row = cursor.nextRowView();
    if (row == nullptr) break;
    if (s.stop.load(std::memory_order_relaxed)) return false;
    if (part.rowCount++ == 0) part.firstObjectId = row->objectId();
    part.lastObjectId = row->objectId();
    bool isSelected = false;
    for (std::size_t i = 0; i < clauses.size(); ++i) {
      for (std::size_t c = 0; c < clauseFields[i].size(); ++c) {
        row->readValue(clauseFields[i][c], value);
        clauseValues[i][c] = value.kind == GdbValue::Kind::Integer
                                 ? std::optional<std::int64_t>(value.integer)
                                 : std::nullopt;
      }
      selected[i] = clauses[i].selects(clauseValues[i]) ? 1 : 0;
      isSelected = isSelected || selected[i] != 0;
    }
    if (!isSelected) {
      if (excluded) excluded->consider(*row, clauseValues, reader);
      continue;
    }
    reader.read(*row);
    const auto pointCount = static_cast<std::uint32_t>(reader.points().size());
    for (std::size_t i = 0; i < clauses.size(); ++i) {
      if (selected[i] == 0) continue;
      StagedLoad& load = staged[i];
      load.rows.push_back(
          {load.texts.add(reader.text()), static_cast<int>(reader.objectId()), pointCount});
      for (const TPnt& point : reader.points()) load.points.push_back(point);
    }
  }
  if (excluded) part.excluded = excluded->take();
  return true;
}

/// The loads' rows of the stretches of a table, in the table's order; the excluded rows
/// with the first load. None for any load when stopped.
TaskResult storeParts(State& s, std::span<StagedPart* const> parts, std::size_t loadCount) {
  TaskResult results(loadCount);
  std::vector<StagedLoad*> loadParts(parts.size());
  for (std::size_t i = 0; i < loadCount; ++i) {
    if (s.stop.load(std::memory_order_relaxed)) return TaskResult(loadCount);
    for (std::size_t p = 0; p < parts.size(); ++p) loadParts[p] = &parts[p]->loads[i];
    results[i] = storeStagedRows(loadParts);
  }
  if (s.keepExcluded && !results.empty()) {
    std::vector<TExcludedElement>& excluded = results[0]->excluded;
    for (StagedPart* part : parts) {
      if (excluded.empty()) {
        excluded = std::move(part->excluded);
      } else {
        excluded.insert(excluded.end(), std::make_move_iterator(part->excluded.begin()),
                        std::make_move_iterator(part->excluded.end()));
      }
    }
  }
  return results;
}

/// Reads the whole table once and gives each row to the loads whose clause selects it.
TaskResult readOnce(State& s, IGdbTable& table, const OnceReading& once) {
  const std::size_t loadCount = once.clauses.size();
  std::unique_ptr<IGdbCursor> cursor = table.search("");
  if (!cursor) return TaskResult(loadCount);
  StagedPart part;
  if (!stageRows(s, table, *cursor, once, -1, part)) return TaskResult(loadCount);
  cursor.reset();
  StagedPart* const parts[] = {&part};
  return storeParts(s, parts, loadCount);
}

/// A table read once in stretches of rows, by whichever workers are free; the worker
/// that ends the last stretch joins them for the loads.
struct SplitRead {
  std::size_t taskIndex = 0;
  OnceReading once;
  std::int64_t rowCount = 0;
  std::int64_t rowsPerPart = 0;
  std::vector<StagedPart> parts;
  /// Per part: read completely, without a failure or a message (guarded by the mutex).
  std::vector<char> isPartRead;
  /// Parts not read yet (guarded by the mutex).
  std::size_t partsLeft = 0;
};

/// Reads each load with its where clause, as a load does; a load with the clause of an
/// earlier one takes a copy of its rows.
TaskResult readEach(State& s, IGdbWorkspace& workspace, IGdbTable& table,
                    const std::vector<int>& fieldIndexes, int graphicType, const Task& task) {
  TaskResult results(task.loads.size());
  for (std::size_t i = 0; i < task.loads.size(); ++i) {
    const std::string& whereClause = s.slots[at(task.loads[i])].load.whereClause;
    for (std::size_t j = 0; j < i && !results[i]; ++j) {
      if (results[j] && s.slots[at(task.loads[j])].load.whereClause == whereClause) {
        results[i] = results[j];
        results[i]->messages.clear();
      }
    }
    if (results[i]) continue;
    const std::int64_t count = table.rowCount(whereClause).value_or(0);
    std::unique_ptr<IGdbCursor> cursor = table.search(whereClause);
    if (!cursor) {
      workspace.takeLastError();
      continue;
    }
    TGeoSet set;
    const int layerIndex = geoData_addLayer(set);
    set.aLayers[at(layerIndex)].isSqlDatabase = true;
    set.aLayers[at(layerIndex)].graphicType = graphicType;
    TLayerRowLoader loader(set, layerIndex, fieldIndexes, nullptr, count);
    bool isComplete = true;
    for (const IGdbRow* row = cursor->nextRowView(); row; row = cursor->nextRowView()) {
      if (s.stop.load(std::memory_order_relaxed)) {
        isComplete = false;
        break;
      }
      loader.load(*row);
    }
    cursor.reset();
    // A failure while reading: the load reads the table itself and reports it.
    if (!isComplete || !workspace.takeLastError().empty()) continue;
    TLayer& layer = set.aLayers[at(layerIndex)];
    TReadAheadRows rows;
    rows.elementCount = layer.elementCount;
    rows.aElements = std::move(layer.aElements);
    rows.aPoints = std::move(layer.aPoints);
    results[i] = std::move(rows);
  }
  return results;
}

/// Ends, once, the time in which a task may still be split into parts (State::
/// undecidedTasks), at the latest when the task's reading ends.
class SplitDecision {
 public:
  explicit SplitDecision(State& s) : s_(&s) {}
  ~SplitDecision() { decide(nullptr); }
  SplitDecision(const SplitDecision&) = delete;
  SplitDecision& operator=(const SplitDecision&) = delete;

  /// Queues the parts of `split` from the second on (when given) and ends the time.
  void decide(const std::shared_ptr<SplitRead>& split) {
    if (s_ == nullptr) return;
    {
      const std::lock_guard<std::mutex> lock(s_->mutex);
      if (split) {
        for (std::size_t p = 1; p < split->parts.size(); ++p) s_->parts.push_back({split, p});
      }
      --s_->undecidedTasks;
    }
    s_->changed.notify_all();
    s_ = nullptr;
  }

 private:
  State* s_;
};

void postResults(State& s, const Task& task, TaskResult& results) {
  {
    const std::lock_guard<std::mutex> lock(s.mutex);
    for (std::size_t i = 0; i < task.loads.size(); ++i) {
      LoadSlot& slot = s.slots[at(task.loads[i])];
      if (results[i]) {
        slot.rows = std::move(*results[i]);
        slot.state = LoadState::Ready;
      } else {
        slot.state = LoadState::Failed;
      }
    }
  }
  s.changed.notify_all();
}

TaskResult readTask(State& s, IGdbWorkspace& workspace, std::size_t taskIndex,
                    SplitDecision* decision);

/// Reads one part of a table read in parts; the worker that ends the last part joins
/// them and hands the rows to the loads, or, when a part could not be read as the
/// whole table is (a failure, a message, rows other than expected), reads the whole
/// table itself.
void readPart(State& s, IGdbWorkspace& workspace, IGdbTable* openedTable,
              const std::shared_ptr<SplitRead>& split, std::size_t part) {
  SplitRead& r = *split;
  StagedPart& staged = r.parts[part];
  bool isRead = false;
  try {
    std::vector<TDebugMessageLine> messages;
    const TDebugMessageCapture capture(messages);
    const GeoDataLoadingScope loading;
    workspace.takeLastError();
    std::shared_ptr<IGdbTable> opened;
    IGdbTable* table = openedTable;
    if (table == nullptr) {
      opened = workspace.openTable(r.once.tableName);
      table = opened.get();
    }
    const std::int64_t first = static_cast<std::int64_t>(part) * r.rowsPerPart;
    const bool isLastPart = part + 1 == r.parts.size();
    const std::int64_t expected = isLastPart ? r.rowCount - first : r.rowsPerPart;
    std::unique_ptr<IGdbCursor> cursor = table ? table->searchFrom(first) : nullptr;
    // The last part reads up to the end, so that rows beyond the count are noticed.
    isRead = cursor && stageRows(s, *table, *cursor, r.once, isLastPart ? -1 : expected, staged);
    cursor.reset();
    isRead = isRead && staged.rowCount == expected && workspace.takeLastError().empty() &&
             messages.empty();
  } catch (...) {
    isRead = false;
  }
  bool isLast = false;
  {
    const std::lock_guard<std::mutex> lock(s.mutex);
    r.isPartRead[part] = isRead ? 1 : 0;
    isLast = --r.partsLeft == 0;
  }
  if (!isLast) return;

  const Task& task = s.tasks[r.taskIndex];
  const std::size_t loadCount = task.loads.size();
  bool isWhole = true;
  for (std::size_t p = 0; p < r.parts.size(); ++p) {
    isWhole = isWhole && r.isPartRead[p] != 0 &&
              (p == 0 || r.parts[p].firstObjectId > r.parts[p - 1].lastObjectId);
  }
  TaskResult results(loadCount);
  if (isWhole) {
    try {
      std::vector<TDebugMessageLine> messages;
      const TDebugMessageCapture capture(messages);
      const GeoDataLoadingScope loading;
      std::vector<StagedPart*> parts;
      for (StagedPart& p : r.parts) parts.push_back(&p);
      results = storeParts(s, parts, loadCount);
      for (auto& result : results) {
        if (result) {
          result->messages = std::move(messages);
          break;
        }
      }
    } catch (...) {
      results = TaskResult(loadCount);
    }
    r.parts.clear();
  } else {
    r.parts.clear();
    if (!s.stop.load(std::memory_order_relaxed))
      results = readTask(s, workspace, r.taskIndex, nullptr);
  }
  postResults(s, task, results);
}

/// Reads the table of the task for its loads. With `decision`, a table read once that
/// has enough rows, on a platform that starts a cursor at any row, is read in parts
/// instead (its rows then reach the loads through readPart, and the result is empty).
TaskResult readTask(State& s, IGdbWorkspace& workspace, std::size_t taskIndex,
                    SplitDecision* decision) {
  const Task& task = s.tasks[taskIndex];
  std::vector<TDebugMessageLine> messages;
  TaskResult results(task.loads.size());
  try {
    const TDebugMessageCapture capture(messages);
    const GeoDataLoadingScope loading;
    workspace.takeLastError();
    const std::shared_ptr<IGdbTable> table = workspace.openTable(task.tableName);
    if (!table) return TaskResult(task.loads.size());
    TLayer columns;
    layerRows_setLayerFlags(columns, *table, true);
    layerRows_addColumns(columns, *table);
    const std::vector<int> fieldIndexes = layerRows_fieldIndexes(columns, *table);
    auto clauses = s.filtersInMemory ? understoodClauses(*table, s, task) : std::nullopt;
    if (clauses) {
      OnceReading once{task.tableName, std::move(*clauses), {}, fieldIndexes};
      for (const int load : task.loads) {
        once.loadClauses.push_back(s.slots[at(load)].load.whereClause);
      }
      if (decision != nullptr && messages.empty()) {
        // Split only what reads exactly as the whole table would: nothing reported so far,
        // and a platform that starts a cursor at any row.
        const std::int64_t rowCount = table->rowCount("").value_or(0);
        const std::int64_t partCount = (rowCount + s.rowsPerPart - 1) / s.rowsPerPart;
        const bool canStartAnywhere = partCount >= 2 && table->searchFrom(0) != nullptr;
        if (!workspace.takeLastError().empty()) return TaskResult(task.loads.size());
        if (canStartAnywhere && messages.empty()) {
          auto split = std::make_shared<SplitRead>();
          split->taskIndex = taskIndex;
          split->once = std::move(once);
          split->rowCount = rowCount;
          split->rowsPerPart = s.rowsPerPart;
          split->parts.resize(static_cast<std::size_t>(partCount));
          split->isPartRead.resize(static_cast<std::size_t>(partCount), 0);
          split->partsLeft = static_cast<std::size_t>(partCount);
          decision->decide(split);
          readPart(s, workspace, table.get(), split, 0);
          return {};
        }
      }
      if (decision != nullptr) decision->decide(nullptr);
      results = readOnce(s, *table, once);
      // A failure while reading the table: every load reads it itself.
      if (!workspace.takeLastError().empty()) results = TaskResult(task.loads.size());
    } else {
      if (decision != nullptr) decision->decide(nullptr);
      results = readEach(s, workspace, *table, fieldIndexes, columns.graphicType, task);
    }
  } catch (...) {
    // The loads read the table themselves; an error that comes again then reaches them.
    results = TaskResult(task.loads.size());
  }
  for (auto& result : results) {
    if (result) {
      result->messages = std::move(messages);
      break;
    }
  }
  return results;
}

/// Takes parts of tables read in parts first, then the next table; without either it
/// waits while a table being opened may still be split, and ends when none is.
void runWorker(State& s, std::shared_ptr<IGdbWorkspace> workspace) {
  for (;;) {
    PartJob job;
    std::size_t taskIndex = 0;
    {
      std::unique_lock<std::mutex> lock(s.mutex);
      s.changed.wait(lock, [&] {
        return s.stop || !s.parts.empty() || s.nextTask < s.tasks.size() || s.undecidedTasks == 0;
      });
      if (s.stop) return;
      if (!s.parts.empty()) {
        job = std::move(s.parts.front());
        s.parts.pop_front();
      } else if (s.nextTask < s.tasks.size()) {
        taskIndex = s.nextTask++;
        ++s.undecidedTasks;
      } else {
        return;
      }
    }
    if (job.split) {
      readPart(s, *workspace, nullptr, job.split, job.part);
      continue;
    }
    SplitDecision decision(s);
    TaskResult results = readTask(s, *workspace, taskIndex, &decision);
    decision.decide(nullptr);
    // None: the table is read in parts, whose last one hands the rows to the loads.
    if (!results.empty()) postResults(s, s.tasks[taskIndex], results);
  }
}

void stopWorkers(State& s) {
  {
    // Under the lock: a worker about to wait sees it, or is woken by the notification.
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.stop = true;
  }
  s.changed.notify_all();
  for (std::thread& worker : s.workers) {
    if (worker.joinable()) worker.join();
  }
}

}  // namespace

TTableReadAhead::TTableReadAhead(std::string dataFilename, std::vector<TPlannedLoad> loads,
                                 std::vector<std::shared_ptr<IGdbWorkspace>> workspaces,
                                 bool filtersInMemory, bool keepExcluded, std::int64_t rowsPerPart)
    : dataFilename_(std::move(dataFilename)), state_(std::make_unique<State>()) {
  State& s = *state_;
  s.filtersInMemory = filtersInMemory;
  s.keepExcluded = keepExcluded;
  s.rowsPerPart = std::max<std::int64_t>(rowsPerPart, 1);
  for (TPlannedLoad& load : loads) {
    const int slot = static_cast<int>(s.slots.size());
    auto task = std::find_if(s.tasks.begin(), s.tasks.end(), [&](const Task& t) {
      return strings_sameText(t.tableName, load.tableName);
    });
    if (task == s.tasks.end()) {
      s.tasks.push_back({load.tableName, {}});
      task = s.tasks.end() - 1;
    }
    task->loads.push_back(slot);
    s.slots.push_back({std::move(load), LoadState::Pending, {}});
  }
  // Without a workspace nothing reads the tables: every load reads its own at once.
  std::erase(workspaces, nullptr);
  if (workspaces.empty()) {
    for (LoadSlot& slot : s.slots) slot.state = LoadState::Failed;
    return;
  }
  try {
    for (std::shared_ptr<IGdbWorkspace>& workspace : workspaces) {
      s.workers.emplace_back(runWorker, std::ref(s), std::move(workspace));
    }
  } catch (...) {
    stopWorkers(s);
    throw;
  }
}

TTableReadAhead::~TTableReadAhead() {
  stopWorkers(*state_);
}

std::optional<TReadAheadRows> TTableReadAhead::take(const std::string& tableName,
                                                    const std::string& whereClause) {
  State& s = *state_;
  std::unique_lock<std::mutex> lock(s.mutex);
  const auto slot = std::find_if(s.slots.begin(), s.slots.end(), [&](const LoadSlot& candidate) {
    return candidate.state != LoadState::Taken &&
           strings_sameText(candidate.load.tableName, tableName) &&
           candidate.load.whereClause == whereClause;
  });
  if (slot == s.slots.end()) return std::nullopt;
  s.changed.wait(
      lock, [&] { return slot->state == LoadState::Ready || slot->state == LoadState::Failed; });
  const bool isReady = slot->state == LoadState::Ready;
  slot->state = LoadState::Taken;
  if (!isReady) return std::nullopt;
  return std::move(slot->rows);
}

bool TTableReadAhead::isUsedUp() const {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  return std::all_of(state_->slots.begin(), state_->slots.end(),
                     [](const LoadSlot& slot) { return slot.state == LoadState::Taken; });
}
