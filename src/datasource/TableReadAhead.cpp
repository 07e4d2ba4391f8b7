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

bool isWholeNumberField(const GdbField& field) {
  return field.type == gdbFieldSmallInteger || field.type == gdbFieldInteger ||
         field.type == gdbFieldOID;
}

}  // namespace

struct TTableReadAhead::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<LoadSlot> slots;
  std::vector<Task> tasks;
  std::size_t nextTask = 0;
  std::atomic<bool> stop{false};
  bool filtersInMemory = false;
  bool keepExcluded = false;
  std::vector<std::thread> workers;
};

namespace {

using State = TTableReadAhead::State;

/// The rows of a load as storing them one by one leaves them: per row an element with its
/// object id, attribute row and points (renumbered parts, appended behind those of the
/// previous row), the element array grown once by the row count and 1000 spare slots,
/// the point array by the chunks of geoData_setElemPoints.
TReadAheadRows storeStagedRows(StagedLoad& staged) {
  TReadAheadRows rows;
  const std::size_t count = staged.rows.size();
  if (count == 0) return rows;
  std::size_t pointSlots = 0;
  std::size_t pointsUsed = 0;
  for (std::size_t r = 0; r < count; ++r) {
    const std::size_t k = staged.rows[r].pointCount;
    if (k == 0) continue;
    if (pointSlots - pointsUsed < k) pointSlots += geoData_pointGrowth(k);
    pointsUsed += k;
  }
  geoData_reserveLarge(rows.aElements, count + 1000);
  geoData_reserveLarge(rows.aPoints, pointSlots);
  std::size_t nextPoint = 0;
  for (std::size_t r = 0; r < count; ++r) {
    StagedRow& row = staged.rows[r];
    TElement& element = rows.aElements.emplace_back();
    element.objectId = row.objectId;
    element.sColumnValues = std::move(row.text);
    if (row.pointCount > 0) {
      const std::size_t start = rows.aPoints.size();
      for (std::uint32_t p = 0; p < row.pointCount; ++p) {
        TPnt& point = rows.aPoints.emplace_back(staged.points[nextPoint++]);
        point.elemIndex = static_cast<int>(r);
      }
      geoData_renumberParts(std::span<TPnt>(rows.aPoints).subspan(start));
      element.startPointIndex = static_cast<int>(start);
      element.endPointIndex = static_cast<int>(rows.aPoints.size()) - 1;
      staged.points.releaseBelow(nextPoint);
    }
    staged.rows.releaseBelow(r + 1);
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

/// Reads the whole table once and gives each row to the loads whose clause selects it.
TaskResult readOnce(State& s, IGdbTable& table, const std::vector<int>& fieldIndexes,
                    const std::vector<TWhereClause>& clauses, const Task& task) {
  std::vector<std::string> loadClauses;
  for (const int load : task.loads) loadClauses.push_back(s.slots[at(load)].load.whereClause);
  TaskResult results(clauses.size());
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
  if (s.keepExcluded) excluded.emplace(table, task.tableName, clauses, loadClauses);
  std::vector<StagedLoad> staged(clauses.size());
  std::vector<char> selected(clauses.size(), 0);
  TLayerRowReader reader(fieldIndexes, nullptr);
  GdbValue value;
  std::unique_ptr<IGdbCursor> cursor = table.search("");
  if (!cursor) return results;
  for (const IGdbRow* row = cursor->nextRowView(); row; row = cursor->nextRowView()) {
    if (s.stop.load(std::memory_order_relaxed)) return TaskResult(clauses.size());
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
  for (std::size_t i = 0; i < clauses.size(); ++i) {
    if (s.stop.load(std::memory_order_relaxed)) return TaskResult(clauses.size());
    results[i] = storeStagedRows(staged[i]);
  }
  if (excluded && !results.empty()) results[0]->excluded = excluded->take();
  return results;
}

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

TaskResult readTask(State& s, IGdbWorkspace& workspace, const Task& task) {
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
    const auto clauses = s.filtersInMemory ? understoodClauses(*table, s, task) : std::nullopt;
    if (clauses) {
      results = readOnce(s, *table, fieldIndexes, *clauses, task);
      // A failure while reading the table: every load reads it itself.
      if (!workspace.takeLastError().empty()) results = TaskResult(task.loads.size());
    } else {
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

void runWorker(State& s, std::shared_ptr<IGdbWorkspace> workspace) {
  for (;;) {
    std::size_t taskIndex = 0;
    {
      const std::lock_guard<std::mutex> lock(s.mutex);
      if (s.stop || s.nextTask >= s.tasks.size()) return;
      taskIndex = s.nextTask++;
    }
    const Task& task = s.tasks[taskIndex];
    TaskResult results = readTask(s, *workspace, task);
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
}

void stopWorkers(State& s) {
  s.stop = true;
  s.changed.notify_all();
  for (std::thread& worker : s.workers) {
    if (worker.joinable()) worker.join();
  }
}

}  // namespace

TTableReadAhead::TTableReadAhead(std::string dataFilename, std::vector<TPlannedLoad> loads,
                                 std::vector<std::shared_ptr<IGdbWorkspace>> workspaces,
                                 bool filtersInMemory, bool keepExcluded)
    : dataFilename_(std::move(dataFilename)), state_(std::make_unique<State>()) {
  State& s = *state_;
  s.filtersInMemory = filtersInMemory;
  s.keepExcluded = keepExcluded;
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
