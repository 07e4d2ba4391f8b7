#pragma once

#include "netgen/Definitions.h"
#include "netgen/Generator.h"
#include "netgen/Model.h"
#include "netgen/Random.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

/// Building blocks shared by the medium-voltage and the district builders: the map
/// layout, object ids and GUIDs, out-of-service and deleted marks, the spacing of
/// vertices and the writer that records every row in a graph and hands it on.
namespace netgen::detail {

// ---------------------------------------------------------------------------------
// Layout: every supply district (a substation, a transformer station or a station
// without detail schema with its low-voltage net) owns one square cell of the map.
// Low-voltage content stays within kDistrictRadiusCm of the station, so cell borders
// are free for the joints of medium-voltage cables between neighbouring cells.
// ---------------------------------------------------------------------------------

constexpr std::int64_t kCellCm = 80000;         // 800 m
constexpr std::int64_t kOriginXCm = 256000000;  // E 2 560 000 m
constexpr std::int64_t kOriginYCm = 118000000;  // N 1 180 000 m
constexpr double kCentreJitterCm = 2500;
constexpr double kDistrictRadiusCm = 34000;
constexpr std::int64_t kBorderLaneCm = 500;
constexpr int kMaxBorderLanes = 120;
constexpr double kPi = std::numbers::pi;

inline Pt offset(Pt p, double dx, double dy) {
  return {p.x + std::llround(dx), p.y + std::llround(dy)};
}
inline Pt along(Pt p, double dir, double dist) {
  return offset(p, std::cos(dir) * dist, std::sin(dir) * dist);
}
inline double distance(Pt a, Pt b) {
  return std::hypot(static_cast<double>(a.x - b.x), static_cast<double>(a.y - b.y));
}
inline double angleTo(Pt from, Pt to) {
  return std::atan2(static_cast<double>(to.y - from.y), static_cast<double>(to.x - from.x));
}

/// Every vertex placed so far, to keep unrelated vertices at least kMinGapCm apart.
class CoordRegistry {
 public:
  bool isFree(Pt p) const { return isFreeExcept(p, std::nullopt); }

  /// Free but for the vertex at `except` (a planted near miss lies close to it).
  bool isFreeExcept(Pt p, std::optional<Pt> except) const {
    const std::int64_t cx = floorDiv(p.x), cy = floorDiv(p.y);
    for (std::int64_t dx = -1; dx <= 1; ++dx)
      for (std::int64_t dy = -1; dy <= 1; ++dy) {
        const auto it = cells_.find(key(cx + dx, cy + dy));
        if (it == cells_.end()) continue;
        for (const Pt& q : it->second) {
          if (except && q == *except) continue;
          const std::int64_t ex = q.x - p.x, ey = q.y - p.y;
          if (ex * ex + ey * ey < kMinGapCm * kMinGapCm) return false;
        }
      }
    return true;
  }

  void add(Pt p) { cells_[key(floorDiv(p.x), floorDiv(p.y))].push_back(p); }

 private:
  static constexpr std::int64_t kCell = 50;
  static std::int64_t floorDiv(std::int64_t v) {
    return v >= 0 ? v / kCell : -((-v + kCell - 1) / kCell);
  }
  static std::uint64_t key(std::int64_t cx, std::int64_t cy) {
    return (static_cast<std::uint64_t>(cx) << 32) ^ static_cast<std::uint64_t>(cy & 0xffffffff);
  }
  std::unordered_map<std::uint64_t, std::vector<Pt>> cells_;
};

inline std::uint64_t splitmix64(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

/// Object ids per table (ascending from 1, in the order rows are made) and GUID texts
/// that are unique by construction (a running counter is part of every one).
class Ids {
 public:
  explicit Ids(std::uint64_t seed) : salt_(splitmix64(seed ^ 0x6e657467656eULL)) { next_.fill(1); }

  std::int32_t take(Table table) {
    auto& next = next_[static_cast<std::size_t>(tableIndex(table))];
    if (next == INT32_MAX) throw std::runtime_error("netgen: too many rows for one table");
    return next++;
  }

  std::string guid() {
    const std::uint64_t n = ++counter_;
    const std::uint64_t a = splitmix64(salt_ + n);
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-4%03X-%04X-%012llX}",
                  static_cast<unsigned>(a >> 32), static_cast<unsigned>((a >> 16) & 0xffff),
                  static_cast<unsigned>(a & 0xfff),
                  static_cast<unsigned>(0x8000 | ((a >> 12) & 0x3fff)),
                  static_cast<unsigned long long>((n ^ salt_) & 0xffffffffffffULL));
    return text;
  }

 private:
  std::array<std::int32_t, kTableCount> next_{};
  std::uint64_t salt_;
  std::uint64_t counter_ = 0;
};

/// A house connection the edits add: a copy of the house connection it stands beside,
/// with its own number and EGID, written after every other house connection; its LEG
/// lines are those of that house connection's spot.
struct AddedHouse {
  Row row;
  std::int64_t junctionKey = -1;
  std::array<std::string, 2> netConnection, trafoStation, substation;  // per DefinitionKind
};

/// The low-voltage edits still to make (GeneratorOptions::edits).
struct EditState {
  EditCounts left{};
  /// House connections with a LEG line seen so far, and every how many of them a house
  /// connection edit goes.
  std::int64_t housesSeen = 0;
  std::int64_t houseStep = 1;
  int houseEditsMade = 0;
  /// The next low-voltage cable written is removed instead.
  bool removeNextCable = false;
  /// Districts whose first feeder loses its first cable.
  std::vector<std::size_t> cableDistricts;
  /// Elements of the district being built that get a new house connection beside them.
  std::vector<std::int32_t> anchors;
  std::vector<AddedHouse> added;
};

struct Context {
  Context(const GeneratorOptions& o, RowSink& r, GroundTruthSink& t)
      : options(o), rng(o.seed), ids(o.seed), sink(r), truth(t) {}
  const GeneratorOptions& options;
  Rng rng;
  Ids ids;
  RowSink& sink;
  GroundTruthSink& truth;
  GenerationSummary summary;
  std::int64_t housesWritten = 0;
  int cabinetNumber = 1000;
  /// Low-voltage faults still to plant (the medium-voltage ones go into the plan).
  PlantCounts plantsLeft = options.plants;
  int nearMissesPlanted = 0;
  std::int64_t rowsWithCodes = 0;  ///< rows of tables with status or voltage, for varyCodes
  EditState edits;
};

inline bool hasIntColumn(Table table, OptInt Row::*member) {
  for (const ColumnDef& column : tableColumns(table)) {
    if (column.intMember == member) return true;
  }
  return false;
}

/// GeneratorOptions::varyCodes: every third row of a table with status or voltage gets
/// the next status and voltage of the turn; the turn counts without the generator's random
/// numbers, so the network stays the same apart from the codes.
inline void varyCodes(Context& ctx, Row& row) {
  const bool hasStatus = hasIntColumn(row.table, &Row::status);
  const bool hasSpannung = hasIntColumn(row.table, &Row::spannung);
  if (!hasStatus && !hasSpannung) return;
  const std::int64_t n = ctx.rowsWithCodes++;
  if (n % 3 != 0) return;
  static const OptInt codes[] = {std::nullopt, 0, 1, 2, 3, 4};
  const std::int64_t turn = n / 3;
  if (hasStatus) row.status = codes[turn % 6];
  if (hasSpannung) row.spannung = codes[turn / 6 % 6];
}

inline OptInt lastEdit(Rng& rng) {
  const double u = rng.unit();
  if (u < 0.15) return std::nullopt;
  return u < 0.7 ? 1 : 2;
}

/// Out-of-service (status 2) and deleted ("lasteditstate" 4) marks of one row.
enum class RowState { InService, StatusNull, OutOfService, Deleted };

inline void applyState(Row& row, RowState state, Rng& rng) {
  row.status = codes::kStatusInService;
  row.lasteditstate = lastEdit(rng);
  switch (state) {
    case RowState::InService:
      break;
    case RowState::StatusNull:
      row.status.reset();
      break;
    case RowState::OutOfService:
      row.status = codes::kStatusOutOfService;
      break;
    case RowState::Deleted:
      row.lasteditstate = codes::kLastEditDeleted;
      break;
  }
}

inline RowState randomState(Rng& rng, double outOfService, double deleted,
                            double statusNull = 0.05) {
  const double u = rng.unit();
  if (u < outOfService) return RowState::OutOfService;
  if (u < outOfService + deleted) return RowState::Deleted;
  if (u < outOfService + deleted + statusNull) return RowState::StatusNull;
  return RowState::InService;
}

inline bool keepsRow(Table table) {
  return table == Table::Station || table == Table::Klemme || table == Table::Transformer ||
         table == Table::Hausanschluss;
}

/// Writes rows into a graph and to the sink, keeping vertices apart.
class GraphWriter {
 public:
  GraphWriter(Context& ctx, Graph& graph) : ctx_(ctx), g_(graph) {}

  /// A junction at exactly `p`; throws when that spot is taken (a layout fault).
  std::int32_t fixedJunction(Pt p) {
    if (!registry_.isFree(p)) throw std::logic_error("netgen: fixed layout position already taken");
    registry_.add(p);
    return g_.addJunction(p);
  }

  /// A junction near `ideal`, moved by up to `jitterCm` (more when crowded).
  std::int32_t junctionNear(Pt ideal, double jitterCm) {
    return g_.addJunction(freePointNear(ideal, jitterCm));
  }

  Pt freePointNear(Pt ideal, double jitterCm) {
    for (int attempt = 0; attempt < 400; ++attempt) {
      const double spread = jitterCm * (1.0 + attempt / 20.0);
      const Pt p = attempt == 0 && jitterCm <= 0 ? ideal
                                                 : offset(ideal, ctx_.rng.uniform(-spread, spread),
                                                          ctx_.rng.uniform(-spread, spread));
      if (registry_.isFree(p)) {
        registry_.add(p);
        return p;
      }
    }
    throw std::runtime_error("netgen: no free position left near a planned vertex");
  }

  /// Inner vertices for a line between two junctions: none, or one bend beside the middle.
  std::vector<Pt> bend(std::int32_t j0, std::int32_t j1, double probability) {
    if (!ctx_.rng.chance(probability)) return {};
    const Pt a = g_.junctions[static_cast<std::size_t>(j0)],
             b = g_.junctions[static_cast<std::size_t>(j1)];
    if (distance(a, b) < 400) return {};
    const double dir = angleTo(a, b) + kPi / 2;
    const Pt mid{(a.x + b.x) / 2, (a.y + b.y) / 2};
    return {freePointNear(along(mid, dir, ctx_.rng.uniform(-150, 150)), 30)};
  }

  std::int32_t emit(Row row, std::int32_t j0, std::int32_t j1 = -1, std::vector<Pt> inner = {}) {
    row.oid = ctx_.ids.take(row.table);
    if (ctx_.options.varyCodes) varyCodes(ctx_, row);
    row.geometry.clear();
    row.geometry.push_back(g_.junctions[static_cast<std::size_t>(j0)]);
    if (j1 >= 0) {
      row.geometry.insert(row.geometry.end(), inner.begin(), inner.end());
      row.geometry.push_back(g_.junctions[static_cast<std::size_t>(j1)]);
    }
    const EditKind edit = editOf(row);
    if (edit == EditKind::AddressChanged) renumber(row);
    const bool removed = edit == EditKind::HouseRemoved || edit == EditKind::CableRemoved;
    if (edit == EditKind::CableRemoved) ctx_.edits.removeNextCable = false;
    if (!removed) {
      ctx_.sink.addRow(row, g_.junctionKeys[static_cast<std::size_t>(j0)],
                       j1 >= 0 ? g_.junctionKeys[static_cast<std::size_t>(j1)] : -1);
      ++ctx_.summary.rowsPerTable[static_cast<std::size_t>(tableIndex(row.table))];
    }
    Element element = elementOf(row, j0, j1);
    // A removed row takes part in nothing, as a deleted one.
    if (removed) element.deleted = true;
    const std::int32_t index =
        keepsRow(row.table) ? g_.addElement(element, std::move(row)) : g_.addElement(element);
    if (edit == EditKind::HouseAdded) ctx_.edits.anchors.push_back(index);
    return index;
  }

  Pt at(std::int32_t junction) const { return g_.junctions[static_cast<std::size_t>(junction)]; }
  CoordRegistry& registry() { return registry_; }

 private:
  /// The edit the row gets; OpenSwitch (planned elsewhere) stands for none here.
  EditKind editOf(const Row& row) {
    if (ctx_.options.edits == EditCounts{}) return EditKind::OpenSwitch;
    if (row.table == Table::Kabel && ctx_.edits.removeNextCable) return EditKind::CableRemoved;
    if (row.table == Table::Hausanschluss) return houseEdit(row);
    return EditKind::OpenSwitch;
  }

  /// The house connection edit this row gets (OpenSwitch for none): every houseStep-th
  /// house connection with a LEG line gets the next edit, the kinds taken in turn.
  EditKind houseEdit(const Row& row) {
    EditState& edits = ctx_.edits;
    const Element e = elementOf(row, 0, -1);
    if (!loadedInLowVoltageStage(e) || e.deleted) return EditKind::OpenSwitch;
    if (++edits.housesSeen % edits.houseStep != 0) return EditKind::OpenSwitch;
    static constexpr EditKind kHouseEdits[] = {EditKind::HouseRemoved, EditKind::AddressChanged,
                                               EditKind::HouseAdded};
    for (int turn = 0; turn < 3; ++turn) {
      const EditKind kind = kHouseEdits[(edits.houseEditsMade + turn) % 3];
      int& left = edits.left[static_cast<std::size_t>(kind)];
      if (left <= 0) continue;
      --left;
      ++edits.houseEditsMade;
      return kind;
    }
    return EditKind::OpenSwitch;
  }

  /// A new house number: the old one plus 1000, its suffix kept.
  static void renumber(Row& row) {
    const std::string number = std::to_string(std::atoi(row.hausnummer.c_str()) + 1000);
    row.hausnummer = number;
    row.nummer = number + row.zusatz;
  }

 public:
 protected:
  Context& ctx_;
  Graph& g_;
  CoordRegistry registry_;
};

inline Row makeRow(Table table, int spannung = -1) {
  Row row;
  row.table = table;
  if (spannung > 0) row.spannung = spannung;
  return row;
}

struct TransformerNames {
  bool known = false;
  bool fed = false;              ///< some substation's trace reaches it
  bool namelessFeeder = false;   ///< one of those substations has no name
  std::int32_t stationOid = -1;  ///< the station whose name _ts_name takes, -1 for none
  /// The station left out (out of service, deleted) whose detail schema reference equals
  /// the transformer's ds_ref, the first by object id; -1 for none.
  std::int32_t leftOutStationOid = -1;
  std::array<std::string, 2> uw;  // per DefinitionKind
  std::array<std::string, 2> ts;
};

inline std::size_t kindIndex(DefinitionKind kind) {
  return kind == DefinitionKind::Default ? 0 : 1;
}

inline bool usableInMediumVoltage(const Element& e) {
  return loadedInMediumVoltageStage(e) && !e.deleted;
}
inline bool usableInLowVoltage(const Element& e) {
  return loadedInLowVoltageStage(e) && !e.deleted;
}
/// Whether a stage leaves the element out although its table's load would take it were it
/// in service and not deleted: out of service, another status, or deleted.
inline bool leftOutByAStage(const Element& e) {
  Element taken = e;
  taken.status = codes::kStatusInService;
  taken.deleted = false;
  return (loadedInMediumVoltageStage(taken) && !usableInMediumVoltage(e)) ||
         (loadedInLowVoltageStage(taken) && !usableInLowVoltage(e));
}
inline bool isOpenSwitch(const Element& e) {
  return e.table == Table::Trennpunkt && e.aux == codes::kSchaltzustandOpen;
}

inline std::string foldKey(std::string_view text) {
  std::string key(text);
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return key;
}

}  // namespace netgen::detail
