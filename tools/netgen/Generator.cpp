#include "netgen/Generator.h"

#include "netgen/Addresses.h"
#include "netgen/Random.h"
#include "netgen/Regions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <map>
#include <numbers>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace netgen {

std::int64_t GenerationSummary::totalRows() const {
  std::int64_t total = 0;
  for (const auto count : rowsPerTable) total += count;
  return total;
}

namespace {

// ---------------------------------------------------------------------------------
// Layout: every supply district (a substation, a transformer station or a station
// without detail schema with its low-voltage net) owns one square cell of the map.
// Low-voltage content stays within kDistrictRadiusCm of the station, so cell borders
// are free for the joints of medium-voltage cables between neighbouring cells.
// ---------------------------------------------------------------------------------

constexpr std::int64_t kCellCm = 80000;          // 800 m
constexpr std::int64_t kOriginXCm = 256000000;  // E 2 560 000 m
constexpr std::int64_t kOriginYCm = 118000000;  // N 1 180 000 m
constexpr double kCentreJitterCm = 2500;
constexpr double kDistrictRadiusCm = 34000;
constexpr std::int64_t kBorderLaneCm = 500;
constexpr int kMaxBorderLanes = 120;
constexpr double kPi = std::numbers::pi;

Pt offset(Pt p, double dx, double dy) { return {p.x + std::llround(dx), p.y + std::llround(dy)}; }
Pt along(Pt p, double dir, double dist) { return offset(p, std::cos(dir) * dist, std::sin(dir) * dist); }
double distance(Pt a, Pt b) { return std::hypot(static_cast<double>(a.x - b.x), static_cast<double>(a.y - b.y)); }
double angleTo(Pt from, Pt to) {
  return std::atan2(static_cast<double>(to.y - from.y), static_cast<double>(to.x - from.x));
}

/// Every vertex placed so far, to keep unrelated vertices at least kMinGapCm apart.
class CoordRegistry {
 public:
  bool isFree(Pt p) const {
    const std::int64_t cx = floorDiv(p.x), cy = floorDiv(p.y);
    for (std::int64_t dx = -1; dx <= 1; ++dx)
      for (std::int64_t dy = -1; dy <= 1; ++dy) {
        const auto it = cells_.find(key(cx + dx, cy + dy));
        if (it == cells_.end()) continue;
        for (const Pt& q : it->second) {
          const std::int64_t ex = q.x - p.x, ey = q.y - p.y;
          if (ex * ex + ey * ey < kMinGapCm * kMinGapCm) return false;
        }
      }
    return true;
  }

  void add(Pt p) { cells_[key(floorDiv(p.x), floorDiv(p.y))].push_back(p); }

 private:
  static constexpr std::int64_t kCell = 50;
  static std::int64_t floorDiv(std::int64_t v) { return v >= 0 ? v / kCell : -((-v + kCell - 1) / kCell); }
  static std::uint64_t key(std::int64_t cx, std::int64_t cy) {
    return (static_cast<std::uint64_t>(cx) << 32) ^ static_cast<std::uint64_t>(cy & 0xffffffff);
  }
  std::unordered_map<std::uint64_t, std::vector<Pt>> cells_;
};

std::uint64_t splitmix64(std::uint64_t x) {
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
    std::snprintf(text, sizeof text, "{%08X-%04X-4%03X-%04X-%012llX}", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xffff), static_cast<unsigned>(a & 0xfff),
                  static_cast<unsigned>(0x8000 | ((a >> 12) & 0x3fff)),
                  static_cast<unsigned long long>((n ^ salt_) & 0xffffffffffffULL));
    return text;
  }

 private:
  std::array<std::int32_t, kTableCount> next_{};
  std::uint64_t salt_;
  std::uint64_t counter_ = 0;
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
};

OptInt lastEdit(Rng& rng) {
  const double u = rng.unit();
  if (u < 0.15) return std::nullopt;
  return u < 0.7 ? 1 : 2;
}

/// Out-of-service (status 2) and deleted ("lasteditstate" 4) marks of one row.
enum class RowState { InService, StatusNull, OutOfService, Deleted };

void applyState(Row& row, RowState state, Rng& rng) {
  row.status = codes::kStatusInService;
  row.lasteditstate = lastEdit(rng);
  switch (state) {
    case RowState::InService: break;
    case RowState::StatusNull: row.status.reset(); break;
    case RowState::OutOfService: row.status = codes::kStatusOutOfService; break;
    case RowState::Deleted: row.lasteditstate = codes::kLastEditDeleted; break;
  }
}

RowState randomState(Rng& rng, double outOfService, double deleted, double statusNull = 0.05) {
  const double u = rng.unit();
  if (u < outOfService) return RowState::OutOfService;
  if (u < outOfService + deleted) return RowState::Deleted;
  if (u < outOfService + deleted + statusNull) return RowState::StatusNull;
  return RowState::InService;
}

bool keepsRow(Table table) {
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
  std::int32_t junctionNear(Pt ideal, double jitterCm) { return g_.addJunction(freePointNear(ideal, jitterCm)); }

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
    const Pt a = g_.junctions[static_cast<std::size_t>(j0)], b = g_.junctions[static_cast<std::size_t>(j1)];
    if (distance(a, b) < 400) return {};
    const double dir = angleTo(a, b) + kPi / 2;
    const Pt mid{(a.x + b.x) / 2, (a.y + b.y) / 2};
    return {freePointNear(along(mid, dir, ctx_.rng.uniform(-150, 150)), 30)};
  }

  std::int32_t emit(Row row, std::int32_t j0, std::int32_t j1 = -1, std::vector<Pt> inner = {}) {
    row.oid = ctx_.ids.take(row.table);
    row.geometry.clear();
    row.geometry.push_back(g_.junctions[static_cast<std::size_t>(j0)]);
    if (j1 >= 0) {
      row.geometry.insert(row.geometry.end(), inner.begin(), inner.end());
      row.geometry.push_back(g_.junctions[static_cast<std::size_t>(j1)]);
    }
    ctx_.sink.addRow(row, g_.junctionKeys[static_cast<std::size_t>(j0)],
                     j1 >= 0 ? g_.junctionKeys[static_cast<std::size_t>(j1)] : -1);
    ++ctx_.summary.rowsPerTable[static_cast<std::size_t>(tableIndex(row.table))];
    const Element element = elementOf(row, j0, j1);
    if (keepsRow(row.table)) return g_.addElement(element, std::move(row));
    return g_.addElement(element);
  }

  Pt at(std::int32_t junction) const { return g_.junctions[static_cast<std::size_t>(junction)]; }
  CoordRegistry& registry() { return registry_; }

 protected:
  Context& ctx_;
  Graph& g_;
  CoordRegistry registry_;
};

Row makeRow(Table table, int spannung = -1) {
  Row row;
  row.table = table;
  if (spannung > 0) row.spannung = spannung;
  return row;
}

// ---------------------------------------------------------------------------------
// Plan of the medium-voltage net: sites in map order, rings between substations.
// ---------------------------------------------------------------------------------

enum class SiteKind { Substation, TransformerStation, StationWithoutSchema };
enum class SubstationVariant { Connected, Unconnected, NoSchema };

struct SwitchPlan {
  int schaltzustand = codes::kSchaltzustandClosed;
  RowState state = RowState::InService;
};

struct Site {
  SiteKind kind = SiteKind::TransformerStation;
  int group = 0;
  int ordinal = 0;  // position among the sites of its kind
  int col = 0, row = 0;
  Pt center;
  std::int64_t houses = 0;
  int parent = -1;  // transformer station feeding a station without detail schema
  SubstationVariant variant = SubstationVariant::Connected;
  int ringEnds = 0;
  int stubs = 0;
  int feeders = 0;
  int usedFeeders = 0;
  SwitchPlan in, out;
  // Junctions in the medium-voltage graph.
  std::int32_t point = -1, busbar = -1, ringIn = -1, ringOut = -1;
  std::vector<std::int32_t> uwTerminals, stubTerminals, feederTerminals;
  std::size_t nextUwTerminal = 0, nextStub = 0;
  // The site's own junctions and elements in the medium-voltage graph.
  std::int32_t junctionBegin = 0, junctionEnd = 0, elementBegin = 0, elementEnd = 0;
};

enum class CutKind { None, OutOfService, Deleted };

struct Ring {
  int startSite = 0;
  int endSite = 0;
  std::vector<int> stations;
  std::vector<CutKind> linkCut;  // stations.size() + 1 links
};

struct Plan {
  std::vector<Site> sites;
  std::vector<Ring> rings;
  int columns = 1;
};

int ceilDiv(std::int64_t a, std::int64_t b) { return static_cast<int>((a + b - 1) / b); }

void planHouses(Plan& plan, std::int64_t houses, Rng& rng) {
  std::int64_t left = houses;
  for (Site& s : plan.sites) {
    if (s.kind != SiteKind::StationWithoutSchema) continue;
    const std::int64_t want = houses >= 20 ? rng.between(3, 8) : (houses >= 8 ? 1 : 0);
    s.houses = std::min(want, left);
    left -= s.houses;
  }
  std::vector<Site*> stations;
  for (Site& s : plan.sites)
    if (s.kind == SiteKind::TransformerStation) stations.push_back(&s);
  std::vector<double> weights;
  double total = 0;
  for (std::size_t i = 0; i < stations.size(); ++i) total += weights.emplace_back(rng.uniform(0.6, 1.4));
  std::int64_t given = 0;
  for (std::size_t i = 0; i < stations.size(); ++i) {
    stations[i]->houses = static_cast<std::int64_t>(std::floor(static_cast<double>(left) * weights[i] / total));
    given += stations[i]->houses;
  }
  for (std::size_t i = 0; given < left; i = (i + 1) % stations.size(), ++given) ++stations[i]->houses;
}

void planSites(Plan& plan, std::int64_t houses, Rng& rng) {
  const double perStation = std::clamp(static_cast<double>(houses) / 4.0, 1.0, 100.0);
  const int stations = std::max(4, static_cast<int>(std::ceil(static_cast<double>(houses) / perStation)));
  const int withoutSchema = std::max(1, stations / 25);
  const int substations = std::max(3, ceilDiv(stations, 30));

  int station = 0, nextChild = 0, ordinals[3] = {0, 0, 0};
  auto push = [&](SiteKind kind, int group) -> Site& {
    Site& s = plan.sites.emplace_back();
    s.kind = kind;
    s.group = group;
    s.ordinal = ordinals[static_cast<int>(kind)]++;
    return s;
  };
  for (int g = 0; g < substations; ++g) {
    push(SiteKind::Substation, g);
    const int end = static_cast<int>(static_cast<std::int64_t>(stations) * (g + 1) / substations);
    for (; station < end; ++station) {
      const int parent = static_cast<int>(plan.sites.size());
      push(SiteKind::TransformerStation, g);
      // Stations without detail schema hang off stations spread evenly over the map.
      while (nextChild < withoutSchema &&
             static_cast<int>((nextChild + 0.5) * stations / withoutSchema) == station) {
        push(SiteKind::StationWithoutSchema, g).parent = parent;
        ++plan.sites[static_cast<std::size_t>(parent)].stubs;
        ++nextChild;
      }
    }
  }

  plan.columns = std::max(1, static_cast<int>(std::ceil(std::sqrt(static_cast<double>(plan.sites.size())))));
  for (std::size_t i = 0; i < plan.sites.size(); ++i) {
    Site& s = plan.sites[i];
    s.row = static_cast<int>(i) / plan.columns;
    const int inRow = static_cast<int>(i) % plan.columns;
    s.col = s.row % 2 == 0 ? inRow : plan.columns - 1 - inRow;  // serpentine: neighbours in order share a border
    const Pt cellCentre{kOriginXCm + s.col * kCellCm + kCellCm / 2, kOriginYCm + s.row * kCellCm + kCellCm / 2};
    s.center = offset(cellCentre, rng.uniform(-kCentreJitterCm, kCentreJitterCm),
                      rng.uniform(-kCentreJitterCm, kCentreJitterCm));
    s.center = {s.center.x - s.center.x % 10, s.center.y - s.center.y % 10};
  }
  planHouses(plan, houses, rng);
  for (Site& s : plan.sites)
    if (s.kind == SiteKind::TransformerStation) {
      s.usedFeeders = std::clamp(ceilDiv(s.houses, 14), 2, 10);
      s.feeders = s.usedFeeders + (rng.chance(0.4) ? 1 : 0);
    }
}

void planSwitches(Plan& plan, Ring& ring, int kind, Rng& rng) {
  // kind 0: one open point; 1: no open point; 2: one station cut out by two open points.
  auto& stations = ring.stations;
  if (kind == 0) {
    const std::size_t pick = rng.below(stations.size() * 2);
    Site& s = plan.sites[static_cast<std::size_t>(stations[pick / 2])];
    SwitchPlan& sw = pick % 2 == 0 ? s.in : s.out;
    sw.schaltzustand = codes::kSchaltzustandOpen;
    if (rng.chance(0.03)) sw.state = RowState::OutOfService;  // then it no longer separates
  } else if (kind == 2) {
    Site& s = plan.sites[static_cast<std::size_t>(stations[rng.below(stations.size())])];
    s.in.schaltzustand = s.out.schaltzustand = codes::kSchaltzustandOpen;
  }
  for (int id : stations) {
    Site& s = plan.sites[static_cast<std::size_t>(id)];
    for (SwitchPlan* sw : {&s.in, &s.out})
      if (sw->schaltzustand == codes::kSchaltzustandClosed && rng.chance(0.05)) sw->state = RowState::StatusNull;
  }
}

void planRings(Plan& plan, Rng& rng) {
  std::vector<int> substations;
  for (std::size_t i = 0; i < plan.sites.size(); ++i)
    if (plan.sites[i].kind == SiteKind::Substation) substations.push_back(static_cast<int>(i));
  const int groups = static_cast<int>(substations.size());
  for (int g = 0; g < groups; ++g) {
    std::vector<int> members;
    for (std::size_t i = 0; i < plan.sites.size(); ++i)
      if (plan.sites[i].kind == SiteKind::TransformerStation && plan.sites[i].group == g)
        members.push_back(static_cast<int>(i));
    std::size_t next = 0;
    for (int ringIndex = 0; next < members.size(); ++ringIndex) {
      Ring ring;
      const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(rng.between(2, 6)), members.size() - next);
      ring.stations.assign(members.begin() + static_cast<std::ptrdiff_t>(next),
                           members.begin() + static_cast<std::ptrdiff_t>(next + length));
      next += length;
      ring.startSite = substations[static_cast<std::size_t>(g)];
      const int following = substations[static_cast<std::size_t>((g + 1) % groups)];
      ring.endSite = rng.chance(0.35) ? ring.startSite : following;
      int kind = 0;
      if (g == 1 && ringIndex == 0) {
        kind = 1;  // two substations feed the same stations: "A,B"
        ring.endSite = following;
      } else if (g == 2 && ringIndex == 0) {
        kind = 2;  // a station fed by no substation
      } else if (ring.endSite != ring.startSite && rng.chance(0.02)) {
        kind = 1;
      } else if (rng.chance(0.03)) {
        kind = 2;
      }
      planSwitches(plan, ring, kind, rng);
      ring.linkCut.assign(ring.stations.size() + 1, CutKind::None);
      if (rng.chance(0.03))
        ring.linkCut[rng.below(ring.linkCut.size())] = rng.chance(0.5) ? CutKind::OutOfService : CutKind::Deleted;
      ++plan.sites[static_cast<std::size_t>(ring.startSite)].ringEnds;
      ++plan.sites[static_cast<std::size_t>(ring.endSite)].ringEnds;
      plan.rings.push_back(std::move(ring));
    }
  }
}

// ---------------------------------------------------------------------------------
// Building the medium-voltage net: substations with their detail schema, transformer
// stations with medium- and low-voltage detail schema, stations without detail schema,
// and the cables between them.
// ---------------------------------------------------------------------------------

class MediumVoltageBuilder : public GraphWriter {
 public:
  MediumVoltageBuilder(Context& ctx, Graph& graph, Plan& plan) : GraphWriter(ctx, graph), plan_(plan) {}

  void build() {
    for (Site& site : plan_.sites) {
      site.junctionBegin = static_cast<std::int32_t>(g_.junctions.size());
      site.elementBegin = static_cast<std::int32_t>(g_.elements.size());
      switch (site.kind) {
        case SiteKind::Substation: buildSubstation(site); break;
        case SiteKind::TransformerStation: buildTransformerStation(site); break;
        case SiteKind::StationWithoutSchema: buildStationWithoutSchema(site); break;
      }
      site.junctionEnd = static_cast<std::int32_t>(g_.junctions.size());
      site.elementEnd = static_cast<std::int32_t>(g_.elements.size());
    }
    buildFormerSubstations();
    for (const Ring& ring : plan_.rings) buildRing(ring);
    for (Site& site : plan_.sites)
      if (site.kind == SiteKind::StationWithoutSchema) buildStub(site);
  }

 private:
  Row stationRow(int art, OptInt stationTyp, std::string name, std::string nummer) {
    Row row = makeRow(Table::Station);
    row.art = art;
    row.stationTyp = stationTyp;
    row.name = std::move(name);
    row.nummer = std::move(nummer);
    row.globalid = ctx_.ids.guid();
    return row;
  }

  Row detailRow(Table table, int spannung, const std::string& dsRef) {
    Row row = makeRow(table, spannung);
    row.dsRef = dsRef;
    return row;
  }

  Row link(int spannung, const std::string& dsRef) {
    Row row = detailRow(Table::KabelVerbindung, spannung, dsRef);
    row.lasteditstate = lastEdit(ctx_.rng);
    return row;
  }

  Row pointOf(Table table, int spannung, const std::string& dsRef, RowState state) {
    Row row = detailRow(table, spannung, dsRef);
    applyState(row, state, ctx_.rng);
    return row;
  }

  Row terminal(int spannung, const std::string& dsRef, const std::string& stationRef, RowState state) {
    Row row = pointOf(Table::Klemme, spannung, dsRef, state);
    row.stationRef = stationRef;
    return row;
  }

  void buildSubstation(Site& site) {
    static constexpr SubstationVariant kFirst[] = {SubstationVariant::Connected, SubstationVariant::Unconnected,
                                                   SubstationVariant::NoSchema};
    if (site.ordinal < 3) {
      site.variant = kFirst[site.ordinal];
    } else {
      const double u = ctx_.rng.unit();
      site.variant = u < 0.45 ? SubstationVariant::Connected
                              : (u < 0.9 ? SubstationVariant::Unconnected : SubstationVariant::NoSchema);
    }
    // The third substation has no name: its name setting falls back to "Oid=".
    Row row = stationRow(codes::kArtSubstation, std::nullopt,
                         site.ordinal == 2 ? std::string() : substationNameFor(static_cast<std::size_t>(site.ordinal)),
                         "UW" + std::to_string(10 + site.ordinal));
    applyState(row, RowState::InService, ctx_.rng);
    ++ctx_.summary.substations;
    if (site.variant == SubstationVariant::NoSchema) {
      // Cables end on the station point itself.
      site.point = fixedJunction(site.center);
      emit(std::move(row), site.point);
      return;
    }
    row.dsmsRef = ctx_.ids.guid();
    const std::string dsms = row.dsmsRef, globalid = row.globalid;
    site.point = fixedJunction(offset(site.center, 0, 1200));
    emit(std::move(row), site.point);
    site.busbar = fixedJunction(site.center);
    emit(pointOf(Table::Verbinder, codes::kSpannungMedium, dsms,
                 randomState(ctx_.rng, 0.03, 0.0)),
         site.busbar);
    if (site.variant == SubstationVariant::Connected)
      emit(link(codes::kSpannungMedium, dsms), site.point, site.busbar);
    const int n = std::max(1, site.ringEnds);
    for (int k = 0; k < n; ++k) {
      const double a = 2 * kPi * k / n - kPi / 2;
      const std::int32_t j = fixedJunction(along(site.center, a, 800));
      emit(terminal(codes::kSpannungMedium, dsms, globalid, randomState(ctx_.rng, 0.05, 0.02, 0.0)), j);
      emit(link(codes::kSpannungMedium, dsms), j, site.busbar);
      site.uwTerminals.push_back(j);
    }
  }

  /// Rows of substations that are no longer in use, placed on the busbar of a
  /// working substation: the export must not take them for substations.
  void buildFormerSubstations() {
    const Site* first = nullptr;
    const Site* second = nullptr;
    for (const Site& s : plan_.sites) {
      if (s.kind != SiteKind::Substation || s.busbar < 0) continue;
      if (!first) first = &s;
      else if (!second) second = &s;
    }
    if (first) {
      Row row = stationRow(codes::kArtSubstation, std::nullopt, "Alt " + substationNameFor(0), "UW09");
      applyState(row, RowState::Deleted, ctx_.rng);
      emit(std::move(row), first->busbar);
    }
    if (second) {
      Row row = stationRow(codes::kArtSubstation, std::nullopt, "Reserve", "UW08");
      applyState(row, RowState::OutOfService, ctx_.rng);
      emit(std::move(row), second->busbar);
    }
  }

  struct StationForcing {
    int transformers = 0;  // 0: random
    RowState stationState = RowState::InService;
    bool emptyName = false;
    std::vector<RowState> transformerStates;
    int lowVoltageLinkDeleted = -1;  // transformer whose link to the low-voltage busbar is deleted
    int foreignSchema = -1;  // transformer recorded in the detail schema of the first station
  };

  StationForcing forcingFor(const Site& site) {
    StationForcing f;
    switch (site.ordinal) {
      case 0:
        f.transformers = 2;  // a house on a plain feeder of this station reaches both
        f.transformerStates = {RowState::InService, RowState::InService};
        break;
      case 1:
        // One deleted transformer; another one reaches its busbar only through the
        // medium-voltage side of the station.
        f.transformers = 3;
        f.transformerStates = {RowState::InService, RowState::Deleted, RowState::InService};
        f.lowVoltageLinkDeleted = 2;
        // ... and is booked to another station, so the last transformer's station name wins.
        f.foreignSchema = 2;
        break;
      case 2: f.stationState = RowState::OutOfService; break;
      case 3:
        f.emptyName = true;
        f.transformers = 2;
        f.transformerStates = {RowState::InService, RowState::OutOfService};
        break;
      case 4:
        f.stationState = RowState::Deleted;
        f.transformers = 2;
        f.transformerStates = {RowState::OutOfService, RowState::InService};
        break;
      default: {
        const double u = ctx_.rng.unit();
        f.transformers = u < 0.7 ? 1 : (u < 0.95 ? 2 : 3);
        f.stationState = randomState(ctx_.rng, 0.005, 0.005, 0.08);
        f.emptyName = ctx_.rng.chance(0.01);
      }
    }
    if (f.transformers == 0) f.transformers = 1;
    while (f.transformerStates.size() < static_cast<std::size_t>(f.transformers))
      f.transformerStates.push_back(randomState(ctx_.rng, 0.02, 0.01, 0.05));
    return f;
  }

  void buildTransformerStation(Site& site) {
    const StationForcing forcing = forcingFor(site);
    ++ctx_.summary.transformerStations;
    const std::string label = streetName(ctx_.rng);
    Row row = stationRow(codes::kArtTransformerStation, codes::kStationTypDetailSchema,
                         forcing.emptyName ? std::string() : "TS " + label,
                         "TS" + std::to_string(1000 + site.ordinal));
    row.dsmsRef = ctx_.ids.guid();
    row.dsnsRef = ctx_.ids.guid();
    applyState(row, forcing.stationState, ctx_.rng);
    const std::string dsms = row.dsmsRef, dsns = row.dsnsRef, globalid = row.globalid;
    if (site.ordinal == 0) firstStationSchema_ = dsns;
    const Pt c = site.center;
    site.point = fixedJunction(offset(c, 0, 1000));
    emit(std::move(row), site.point);

    // Medium-voltage side: ring terminals with their switches, stub terminals, busbar.
    const std::int32_t busbarMv = fixedJunction(offset(c, 0, -300));
    emit(pointOf(Table::Verbinder, codes::kSpannungMedium, dsms, randomState(ctx_.rng, 0.02, 0.0)), busbarMv);
    auto ringSide = [&](double side, const SwitchPlan& sw) {
      const std::int32_t k = fixedJunction(offset(c, 600 * side, -600));
      const std::int32_t s = fixedJunction(offset(c, 400 * side, -400));
      emit(terminal(codes::kSpannungMedium, dsms, globalid, randomState(ctx_.rng, 0.02, 0.0, 0.0)), k);
      Row switchRow = pointOf(Table::Trennpunkt, codes::kSpannungMedium, dsms, sw.state);
      switchRow.schaltzustand = sw.schaltzustand;
      emit(std::move(switchRow), s);
      emit(link(codes::kSpannungMedium, dsms), k, s);
      emit(link(codes::kSpannungMedium, dsms), s, busbarMv);
      return k;
    };
    site.ringIn = ringSide(-1, site.in);
    site.ringOut = ringSide(1, site.out);
    for (int k = 0; k < site.stubs; ++k) {
      const std::int32_t j = fixedJunction(offset(c, -300 + 300 * k, -900));
      emit(terminal(codes::kSpannungMedium, dsms, globalid, RowState::InService), j);
      emit(link(codes::kSpannungMedium, dsms), j, busbarMv);
      site.stubTerminals.push_back(j);
    }

    // Transformers between the two busbars.
    const std::int32_t busbarLv = fixedJunction(offset(c, 0, 300));
    for (int i = 0; i < forcing.transformers; ++i) {
      const std::int32_t t = fixedJunction(offset(c, -400 + 400 * i, 0));
      Row trafo = pointOf(Table::Transformer, -1, ctx_.rng.chance(0.5) ? dsns : dsms,
                          forcing.transformerStates[static_cast<std::size_t>(i)]);
      if (i == forcing.foreignSchema) trafo.dsRef = firstStationSchema_;
      static constexpr int kPower[] = {250, 400, 630, 1000};
      trafo.leistung = kPower[ctx_.rng.below(4)];
      emit(std::move(trafo), t);
      ++ctx_.summary.transformers;
      emit(link(codes::kSpannungMedium, dsms), busbarMv, t);
      Row lowSide = link(codes::kSpannungLow, dsns);
      if (i == forcing.lowVoltageLinkDeleted) lowSide.lasteditstate = codes::kLastEditDeleted;
      emit(std::move(lowSide), t, busbarLv);
    }
    emit(pointOf(Table::Verbinder, codes::kSpannungLow, dsns, randomState(ctx_.rng, 0.02, 0.0)), busbarLv);

    // Low-voltage terminals where the feeders begin.
    for (int f = 0; f < site.feeders; ++f) {
      const std::int32_t k = fixedJunction(offset(c, -880 + 160 * f, 600));
      emit(terminal(codes::kSpannungLow, dsns, globalid, randomState(ctx_.rng, 0.01, 0.0, 0.0)), k);
      emit(link(codes::kSpannungLow, dsns), busbarLv, k);
      site.feederTerminals.push_back(k);
    }
  }

  void buildStationWithoutSchema(Site& site) {
    ++ctx_.summary.stationsWithoutSchema;
    Row row = stationRow(codes::kArtTransformerStation, codes::kStationTypWithoutSchema,
                         "TS " + streetName(ctx_.rng), "TS" + std::to_string(5000 + site.ordinal));
    applyState(row, RowState::InService, ctx_.rng);
    site.point = fixedJunction(site.center);
    emit(std::move(row), site.point);
  }

  std::int32_t substationEnd(Site& s) {
    if (s.uwTerminals.empty()) return s.point;
    if (s.nextUwTerminal >= s.uwTerminals.size()) throw std::logic_error("netgen: substation terminals exhausted");
    return s.uwTerminals[s.nextUwTerminal++];
  }

  /// A medium-voltage joint on the border of two neighbouring cells, one lane per cable.
  std::int32_t borderJoint(const Site& a, const Site& b) {
    const int key = std::min(a.row * plan_.columns + a.col, b.row * plan_.columns + b.col) * 2 + (a.row == b.row ? 0 : 1);
    int& lane = borderLanes_[key];
    if (lane >= kMaxBorderLanes) throw std::runtime_error("netgen: too many cables across one cell border");
    const std::int64_t along = -kMaxBorderLanes / 2 * kBorderLaneCm + lane++ * kBorderLaneCm;
    Pt p;
    if (a.row == b.row) {
      p = {kOriginXCm + std::max(a.col, b.col) * kCellCm, kOriginYCm + a.row * kCellCm + kCellCm / 2 + along};
    } else {
      p = {kOriginXCm + a.col * kCellCm + kCellCm / 2 + along, kOriginYCm + std::max(a.row, b.row) * kCellCm};
    }
    return fixedJunction(p);
  }

  Row cable(CutKind cut) {
    Row row = makeRow(Table::Kabel, codes::kSpannungMedium);
    static constexpr const char* kTypes[] = {"XKDT 3x1x150", "XDRCU-ALT 3x1x240", "GKN 3x95"};
    row.kabeltyp = kTypes[ctx_.rng.below(3)];
    applyState(row,
               cut == CutKind::OutOfService ? RowState::OutOfService
               : cut == CutKind::Deleted    ? RowState::Deleted
                                            : randomState(ctx_.rng, 0.0, 0.0, 0.05),
               ctx_.rng);
    return row;
  }

  void connect(const Site& a, std::int32_t ja, const Site& b, std::int32_t jb, CutKind cut) {
    const bool neighbours = std::abs(a.col - b.col) + std::abs(a.row - b.row) == 1;
    if (!neighbours) {
      emit(cable(cut), ja, jb);
      return;
    }
    const std::int32_t joint = borderJoint(a, b);
    Row muffe = makeRow(Table::Muffe, codes::kSpannungMedium);
    muffe.typ = codes::kMuffeStraight;
    applyState(muffe, RowState::InService, ctx_.rng);
    emit(std::move(muffe), joint);
    emit(cable(cut), ja, joint);
    emit(cable(CutKind::None), joint, jb);
  }

  void buildRing(const Ring& ring) {
    Site* previous = &plan_.sites[static_cast<std::size_t>(ring.startSite)];
    std::int32_t from = substationEnd(*previous);
    for (std::size_t i = 0; i <= ring.stations.size(); ++i) {
      Site& next = plan_.sites[static_cast<std::size_t>(i < ring.stations.size() ? ring.stations[i] : ring.endSite)];
      const std::int32_t to = i < ring.stations.size() ? next.ringIn : substationEnd(next);
      connect(*previous, from, next, to, ring.linkCut[i]);
      previous = &next;
      from = next.ringOut;
    }
  }

  void buildStub(const Site& site) {
    Site& parent = plan_.sites[static_cast<std::size_t>(site.parent)];
    connect(parent, parent.stubTerminals[parent.nextStub++], site, site.point, CutKind::None);
  }

  Plan& plan_;
  std::map<int, int> borderLanes_;
  std::string firstStationSchema_;
};

// ---------------------------------------------------------------------------------
// What the substation stage makes of the medium-voltage net: the substations reaching
// each transformer and the name of the station each transformer stands in.
// ---------------------------------------------------------------------------------

struct TransformerNames {
  bool known = false;
  std::array<std::string, 2> uw;  // per DefinitionKind
  std::array<std::string, 2> ts;
};

std::size_t kindIndex(DefinitionKind kind) { return kind == DefinitionKind::Default ? 0 : 1; }

bool usableInMediumVoltage(const Element& e) { return loadedInMediumVoltageStage(e) && !e.deleted; }
bool usableInLowVoltage(const Element& e) { return loadedInLowVoltageStage(e) && !e.deleted; }
bool isOpenSwitch(const Element& e) { return e.table == Table::Trennpunkt && e.aux == codes::kSchaltzustandOpen; }

std::string foldKey(std::string_view text) {
  std::string key(text);
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return key;
}

std::vector<std::int32_t> stationsInLayerOrder(const Graph& graph) {
  std::vector<std::int32_t> stations;
  for (std::size_t i = 0; i < graph.elements.size(); ++i)
    if (graph.elements[i].table == Table::Station) stations.push_back(static_cast<std::int32_t>(i));
  std::sort(stations.begin(), stations.end(), [&](std::int32_t a, std::int32_t b) {
    return graph.elements[static_cast<std::size_t>(a)].oid < graph.elements[static_cast<std::size_t>(b)].oid;
  });
  return stations;
}

std::vector<TransformerNames> nameTransformers(const Graph& mv, const std::vector<DefinitionKind>& kinds) {
  const FilterLists filters = filterListsOf(DefinitionKind::Default);
  const Regions regions = findRegions(mv, usableInMediumVoltage, isOpenSwitch);

  std::vector<std::vector<std::int32_t>> transformersOfRegion(static_cast<std::size_t>(regions.regionCount));
  std::unordered_map<std::string, std::vector<std::int32_t>> terminalsByDsRef;
  std::int32_t maxOid = 0;
  for (std::size_t i = 0; i < mv.elements.size(); ++i) {
    const Element& e = mv.elements[i];
    if (!usableInMediumVoltage(e)) continue;
    if (e.table == Table::Transformer) {
      transformersOfRegion[static_cast<std::size_t>(regions.regionOf[i])].push_back(static_cast<std::int32_t>(i));
      maxOid = std::max(maxOid, e.oid);
    } else if (e.table == Table::Klemme) {
      terminalsByDsRef[columnText(mv.rowOf(e)->dsRef)].push_back(static_cast<std::int32_t>(i));
    }
  }

  // Substations in layer order: a trace from the station point, and when that reaches
  // no transformer, one from the terminals of its medium-voltage detail schema.
  std::vector<std::vector<const Row*>> feeders(static_cast<std::size_t>(maxOid) + 1);
  const std::vector<std::int32_t> stations = stationsInLayerOrder(mv);
  for (const std::int32_t s : stations) {
    const Element& e = mv.elements[static_cast<std::size_t>(s)];
    const Row& row = *mv.rowOf(e);
    if (!usableInMediumVoltage(e) || !isInFilterList(columnText(row.art), filters.substation)) continue;
    std::vector<std::int32_t> reached = transformersOfRegion[static_cast<std::size_t>(regions.regionOf[static_cast<std::size_t>(s)])];
    if (reached.empty()) {
      const auto it = terminalsByDsRef.find(columnText(row.dsmsRef));
      if (it != terminalsByDsRef.end()) {
        std::vector<std::int32_t> startRegions;
        for (const std::int32_t k : it->second) startRegions.push_back(regions.regionOf[static_cast<std::size_t>(k)]);
        std::sort(startRegions.begin(), startRegions.end());
        startRegions.erase(std::unique(startRegions.begin(), startRegions.end()), startRegions.end());
        for (const std::int32_t r : startRegions) {
          const auto& list = transformersOfRegion[static_cast<std::size_t>(r)];
          reached.insert(reached.end(), list.begin(), list.end());
        }
      }
    }
    for (const std::int32_t t : reached) feeders[static_cast<std::size_t>(mv.elements[static_cast<std::size_t>(t)].oid)].push_back(&row);
  }

  std::vector<TransformerNames> names(static_cast<std::size_t>(maxOid) + 1);
  for (const DefinitionKind kind : kinds) {
    // Station names by detail-schema reference: the first station in layer order wins.
    std::unordered_map<std::string, std::string> stationByRef;
    for (const std::int32_t s : stations) {
      const Element& e = mv.elements[static_cast<std::size_t>(s)];
      if (!usableInMediumVoltage(e)) continue;
      const Row& row = *mv.rowOf(e);
      const std::string name = trafoStationName(kind, row);
      for (const std::string* ref : {&row.dsnsRef, &row.dsmsRef})
        if (const std::string key = columnText(*ref); !key.empty()) stationByRef.try_emplace(foldKey(key), name);
    }
    for (std::size_t i = 0; i < mv.elements.size(); ++i) {
      const Element& e = mv.elements[i];
      if (e.table != Table::Transformer || !usableInMediumVoltage(e)) continue;
      TransformerNames& n = names[static_cast<std::size_t>(e.oid)];
      n.known = true;
      std::vector<std::string> uw;
      for (const Row* feeder : feeders[static_cast<std::size_t>(e.oid)]) uw.push_back(substationName(kind, *feeder));
      n.uw[kindIndex(kind)] = joinNames(uw);
      const auto it = stationByRef.find(foldKey(columnText(mv.rowOf(e)->dsRef)));
      n.ts[kindIndex(kind)] = it == stationByRef.end() ? std::string() : it->second;
    }
  }
  return names;
}

// ---------------------------------------------------------------------------------
// Low-voltage districts.
// ---------------------------------------------------------------------------------

/// Situations every network shows at least once (as far as its size allows), handed
/// out to the first districts in this order.
enum class Showcase {
  TeeStraightHouse,
  TeeBranchHouse,
  CabinetSchema,
  CabinetPointBehindBranch,
  TieIsolatedHouse,
  TieFedFromOtherSide,
  ServiceCableOutOfService,
  HouseOutOfService,
  HouseDeleted,
  DoubleTee,
  CabinetTerminalDeleted,
  BranchJointOutOfService,
  HouseEmptyAddress,
  MainCableCut,
  CabinetOutOfService,
  CabinetTerminalOutOfService,
  BranchJointDeleted,
  HouseTrailingBlank,
  HouseDeletedDuplicate,
  CabinetEmptyNummer,
  TieOpenSwitchOutOfService,
  EndHouse,
  MainCableDeleted,
  CabinetDeleted,
  HouseStatusNull,
};

int housesOf(Showcase s) {
  switch (s) {
    case Showcase::CabinetSchema:
    case Showcase::CabinetPointBehindBranch:
    case Showcase::DoubleTee:
    case Showcase::MainCableCut:
    case Showcase::MainCableDeleted:
    case Showcase::HouseDeletedDuplicate:
    case Showcase::CabinetTerminalDeleted: return 2;
    case Showcase::TieOpenSwitchOutOfService: return 0;
    default: return 1;
  }
}

bool isTie(Showcase s) {
  return s == Showcase::TieIsolatedHouse || s == Showcase::TieFedFromOtherSide ||
         s == Showcase::TieOpenSwitchOutOfService;
}

/// 0: must be the first step of a feeder, 2: must be its last, 1: anywhere.
int positionOf(Showcase s) {
  if (s == Showcase::TeeStraightHouse) return 0;
  if (s == Showcase::EndHouse || s == Showcase::MainCableCut || s == Showcase::MainCableDeleted) return 2;
  return 1;
}

std::deque<Showcase> allShowcases() {
  std::deque<Showcase> all;
  for (int i = 0; i <= static_cast<int>(Showcase::HouseStatusNull); ++i) all.push_back(static_cast<Showcase>(i));
  return all;
}

enum class TieKind { Ordinary, IsolatedHouse, FedFromOtherSide, SwitchOutOfService };

TieKind tieKindOf(Showcase s) {
  switch (s) {
    case Showcase::TieIsolatedHouse: return TieKind::IsolatedHouse;
    case Showcase::TieFedFromOtherSide: return TieKind::FedFromOtherSide;
    case Showcase::TieOpenSwitchOutOfService: return TieKind::SwitchOutOfService;
    default: return TieKind::Ordinary;
  }
}

enum class HouseVariant { Random, InService, StatusNull, OutOfService, Deleted, EmptyAddress, TrailingBlank };

struct Cursor {
  std::int32_t junction = -1;
  double dir = 0;
  int street = 0;
  bool closed = false;  // ends on a house: nothing continues from here
};

struct Street {
  std::string name;
  int nextNumber = 1;
  int step = 2;
};

class DistrictBuilder : public GraphWriter {
 public:
  DistrictBuilder(Context& ctx, Graph& graph, const Graph& mv, const Site& site, std::size_t districtIndex,
                  std::deque<Showcase>& showcases, const std::vector<TransformerNames>& transformers)
      : GraphWriter(ctx, graph),
        mv_(mv),
        site_(site),
        place_(placeFor(districtIndex, ctx.rng)),
        showcases_(showcases),
        transformers_(transformers),
        housesLeft_(site.houses) {}

  void build() {
    copySiteFromMediumVoltage();
    std::vector<Cursor> starts = feederStarts();
    const std::vector<Showcase> mine = takeShowcases();
    std::vector<std::vector<Showcase>> perFeeder(starts.size());
    std::vector<Showcase> ties;
    std::size_t nextFeeder = 0;
    for (const Showcase s : mine) {
      if (isTie(s)) {
        ties.push_back(s);
      } else {
        perFeeder[nextFeeder].push_back(s);
        nextFeeder = (nextFeeder + 1) % perFeeder.size();
      }
    }
    for (const Showcase s : mine) reserved_ += housesOf(s);
    const std::int64_t randomHouses = std::max<std::int64_t>(0, housesLeft_ - reserved_);

    std::vector<Cursor> ends;
    for (std::size_t f = 0; f < starts.size(); ++f) {
      Cursor c = starts[f];
      auto& list = perFeeder[f];
      std::stable_sort(list.begin(), list.end(), [](Showcase a, Showcase b) { return positionOf(a) < positionOf(b); });
      std::int64_t quota = randomHouses / static_cast<std::int64_t>(starts.size()) +
                           (static_cast<std::int64_t>(f) < randomHouses % static_cast<std::int64_t>(starts.size()) ? 1 : 0);
      bool ended = false;
      for (const Showcase s : list) {
        if (positionOf(s) == 2 && !ended) {
          growFeeder(c, quota, 0);
          ended = true;
        }
        if (c.closed) c = branchFrom(starts[f]);  // a second cable from the feeder's terminal
        reserved_ -= housesOf(s);
        applyShowcase(s, c);
      }
      if (!ended) growFeeder(c, quota, 0);
      ends.push_back(c);
    }
    for (const Cursor& spare : spareStarts_) ends.push_back(spare);
    buildTies(ends, ties);
    // Houses that rounding left over go on an open feeder end.
    std::vector<Cursor> growing;
    for (const Cursor& c : ends)
      if (!c.closed) growing.push_back(c);
    if (growing.empty()) growing.push_back(branchFrom(starts.front()));
    for (std::size_t f = 0; housesLeft_ > 0; f = (f + 1) % growing.size()) {
      std::int64_t quota = housesLeft_;
      growFeeder(growing[f], quota, 0);
    }
  }

  void emitGroundTruth();

 private:
  // --- setting up ---------------------------------------------------------------

  void copySiteFromMediumVoltage() {
    for (std::int32_t j = site_.junctionBegin; j < site_.junctionEnd; ++j) {
      const Pt p = mv_.junctions[static_cast<std::size_t>(j)];
      g_.addJunctionWithKey(p, mv_.junctionKeys[static_cast<std::size_t>(j)]);
      registry().add(p);
    }
    for (std::int32_t i = site_.elementBegin; i < site_.elementEnd; ++i) {
      Element e = mv_.elements[static_cast<std::size_t>(i)];
      e.j0 -= site_.junctionBegin;
      if (e.j1 >= 0) e.j1 -= site_.junctionBegin;
      if (const Row* row = mv_.rowOf(e)) {
        e.row = -1;
        g_.addElement(e, *row);
      } else {
        e.row = -1;
        g_.addElement(e);
      }
    }
  }

  std::int32_t local(std::int32_t mvJunction) const { return mvJunction - site_.junctionBegin; }

  int newStreet() {
    Street s;
    s.name = streetName(ctx_.rng);
    s.nextNumber = ctx_.rng.between(1, 4);
    s.step = ctx_.rng.chance(0.6) ? 2 : 1;
    streets_.push_back(std::move(s));
    return static_cast<int>(streets_.size() - 1);
  }

  std::vector<Cursor> feederStarts() {
    std::vector<Cursor> starts;
    if (site_.kind == SiteKind::StationWithoutSchema) {
      const int n = site_.houses > 4 ? 2 : 1;
      for (int f = 0; f < n; ++f)
        starts.push_back({local(site_.point), ctx_.rng.uniform(0, 2 * kPi), newStreet(), false});
      return starts;
    }
    for (int f = 0; f < site_.feeders; ++f) {
      const double dir = kPi / 2 + 2 * kPi * f / site_.feeders + ctx_.rng.uniform(-0.2, 0.2);
      const Cursor c{local(site_.feederTerminals[static_cast<std::size_t>(f)]), dir, newStreet(), false};
      (f < site_.usedFeeders ? starts : spareStarts_).push_back(c);
    }
    return starts;
  }

  std::vector<Showcase> takeShowcases() {
    std::vector<Showcase> mine;
    if (site_.kind != SiteKind::TransformerStation) return mine;
    std::int64_t cost = 0;
    while (!showcases_.empty() && mine.size() < 7 && cost + housesOf(showcases_.front()) <= housesLeft_) {
      cost += housesOf(showcases_.front());
      mine.push_back(showcases_.front());
      showcases_.pop_front();
    }
    return mine;
  }

  // --- pieces of a feeder -------------------------------------------------------

  double steer(Pt from, double dir) {
    const Pt centre = site_.center;
    const Pt ahead = along(from, dir, 3000);
    if (distance(ahead, centre) > kDistrictRadiusCm)
      return angleTo(from, centre) + ctx_.rng.uniform(-1.0, 1.0);
    return dir + ctx_.rng.uniform(-0.2, 0.2);
  }

  Row lowVoltageCable(RowState state) {
    Row row = makeRow(Table::Kabel, codes::kSpannungLow);
    static constexpr const char* kTypes[] = {"GKN 4x150", "GKN 4x95", "XKT 4x240", "TT 4x50", "XKT 4x16"};
    row.kabeltyp = kTypes[ctx_.rng.below(5)];
    applyState(row, state, ctx_.rng);
    return row;
  }

  void joint(std::int32_t junction, int typ, RowState state) {
    Row row = makeRow(Table::Muffe, codes::kSpannungLow);
    row.typ = typ;
    applyState(row, state, ctx_.rng);
    emit(std::move(row), junction);
  }

  int segmentsOfStretch() {
    return ctx_.options.detail >= 2 ? ctx_.rng.between(3, 6) : ctx_.rng.between(2, 5);
  }

  /// Cable from `from` to `to`, cut into segments with straight joints or bare joins.
  void cableRun(std::int32_t from, std::int32_t to, int segments, RowState firstState, double stateRisk) {
    const Pt a = at(from), b = at(to);
    std::int32_t previous = from;
    for (int k = 1; k <= segments; ++k) {
      std::int32_t next = to;
      if (k < segments) {
        const double dir = angleTo(a, b) + kPi / 2;
        const Pt ideal{a.x + (b.x - a.x) * k / segments, a.y + (b.y - a.y) * k / segments};
        next = junctionNear(along(ideal, dir, ctx_.rng.uniform(-80, 80)), 40);
        if (ctx_.rng.chance(0.7))
          joint(next, ctx_.rng.chance(0.8) ? codes::kMuffeStraight : codes::kMuffeTransition,
                randomState(ctx_.rng, 0.01, 0.0, 0.03));
      }
      const RowState state = k == 1 && firstState != RowState::InService
                                 ? firstState
                                 : randomState(ctx_.rng, stateRisk, stateRisk, 0.05);
      std::vector<Pt> inner = bend(previous, next, 0.3);
      emit(lowVoltageCable(state), previous, next, std::move(inner));
      // A replaced cable stays in the table, deleted, along the same ends.
      if (ctx_.rng.chance(0.04)) emit(lowVoltageCable(RowState::Deleted), previous, next);
      previous = next;
    }
  }

  /// Extends the feeder by one stretch of 12 to 30 m; the cursor moves to its end.
  void stretch(Cursor& c, RowState firstState = RowState::InService) {
    c.dir = steer(at(c.junction), c.dir);
    const std::int32_t end = junctionNear(along(at(c.junction), c.dir, ctx_.rng.uniform(1200, 3000)), 150);
    stretchTo(c, end, firstState);
  }

  void stretchTo(Cursor& c, std::int32_t end, RowState firstState = RowState::InService) {
    cableRun(c.junction, end, segmentsOfStretch(), firstState, 0.002);
    c.junction = end;
  }

  Row houseRow(int street, HouseVariant variant) {
    Street& s = streets_[static_cast<std::size_t>(street)];
    Row row = makeRow(Table::Hausanschluss);
    std::string suffix;
    if (ctx_.rng.chance(0.08)) {
      suffix = suffixLetter(static_cast<int>(ctx_.rng.below(3)));
    } else {
      s.nextNumber += s.step;
    }
    const std::string number = std::to_string(s.nextNumber);
    row.name = s.name;
    row.nummer = number + suffix;
    row.strasse = s.name;
    row.hausnummer = number;
    row.zusatz = suffix;
    row.plz = place_.plz;
    row.ort = std::string(place_.ort);
    row.gemeinde = std::string(place_.gemeinde);
    if (!ctx_.rng.chance(0.08)) row.egid = 100000 + static_cast<std::int32_t>(ctx_.rng.below(190000000));
    if (variant == HouseVariant::Random) {
      const double u = ctx_.rng.unit();
      variant = u < 0.03 ? HouseVariant::OutOfService
              : u < 0.05 ? HouseVariant::Deleted
              : u < 0.19 ? HouseVariant::StatusNull
              : u < 0.2  ? HouseVariant::EmptyAddress
                         : HouseVariant::InService;
    }
    switch (variant) {
      case HouseVariant::StatusNull: applyState(row, RowState::StatusNull, ctx_.rng); break;
      case HouseVariant::OutOfService: applyState(row, RowState::OutOfService, ctx_.rng); break;
      case HouseVariant::Deleted: applyState(row, RowState::Deleted, ctx_.rng); break;
      case HouseVariant::EmptyAddress:
        applyState(row, RowState::InService, ctx_.rng);
        row.name.clear();
        row.nummer.clear();
        row.hausnummer.clear();
        row.zusatz.clear();
        break;
      case HouseVariant::TrailingBlank:
        applyState(row, RowState::InService, ctx_.rng);
        row.name += ' ';  // read back without the blank
        row.strasse = " " + row.strasse + "  ";
        break;
      default: applyState(row, RowState::InService, ctx_.rng); break;
    }
    return row;
  }

  void house(std::int32_t junction, int street, HouseVariant variant) {
    emit(houseRow(street, variant), junction);
    --housesLeft_;
  }

  /// Service cable from `from` out to a new house connection.
  void service(std::int32_t from, double dir, int street, HouseVariant variant,
               RowState cableState = RowState::InService) {
    const std::int32_t end = junctionNear(along(at(from), dir, ctx_.rng.uniform(800, 1800)), 150);
    const int segments = ctx_.options.detail >= 2 ? ctx_.rng.between(2, 3) : ctx_.rng.between(1, 3);
    cableRun(from, end, segments, cableState, 0.003);
    house(end, street, variant);
  }

  double side() { return ctx_.rng.chance(0.5) ? kPi / 2 : -kPi / 2; }

  int randomBranchTyp() { return ctx_.rng.between(1, 4); }

  /// A joint on the feeder with one or two service cables.
  void tee(Cursor& c, int typ, int houses, HouseVariant variant = HouseVariant::Random,
           RowState jointState = RowState::InService, RowState serviceState = RowState::InService) {
    stretch(c);
    if (typ > 0) joint(c.junction, typ, jointState);
    const double s = side();
    if (houses >= 1) service(c.junction, c.dir + s, c.street, variant, serviceState);
    if (houses >= 2) service(c.junction, c.dir - s, c.street, HouseVariant::Random);
  }

  struct Cabinet {
    std::vector<Cursor> outs;
  };

  /// A distribution cabinet with detail schema at the end of the stretch: incoming
  /// terminal, busbar connector and `outs` outgoing terminals.
  Cabinet cabinetSchema(Cursor& c, int outs, RowState stationState = RowState::InService, bool emptyNummer = false,
                        int specialTerminal = -1, RowState specialState = RowState::InService) {
    c.dir = steer(at(c.junction), c.dir);
    const int n = outs + 1;
    Pt centre;
    std::vector<Pt> spots;
    for (int attempt = 0;; ++attempt) {
      if (attempt > 200) throw std::runtime_error("netgen: no room for a cabinet");
      centre = along(at(c.junction), c.dir + ctx_.rng.uniform(-0.3, 0.3), ctx_.rng.uniform(1500, 2500) + 100 * attempt);
      spots = {centre, offset(centre, std::cos(c.dir + kPi / 2) * 300, std::sin(c.dir + kPi / 2) * 300)};
      for (int i = 0; i < n; ++i) {
        const double a = i == 0 ? c.dir + kPi : c.dir - 1.3 + 2.6 * (i - 1) / std::max(1, outs - 1);
        spots.push_back(along(centre, outs == 1 && i == 1 ? c.dir : a, 150));
      }
      if (std::all_of(spots.begin(), spots.end(), [&](Pt p) { return registry().isFree(p); })) break;
    }
    for (const Pt p : spots) registry().add(p);

    Row row = makeRow(Table::Station);
    row.art = codes::kArtCabinet;
    row.stationTyp = codes::kStationTypCabinet;
    row.name = "VK " + streets_[static_cast<std::size_t>(c.street)].name;
    row.nummer = emptyNummer ? std::string() : "K" + std::to_string(++ctx_.cabinetNumber);
    row.globalid = ctx_.ids.guid();
    row.dsnsRef = ctx_.ids.guid();
    applyState(row, stationState, ctx_.rng);
    const std::string dsns = row.dsnsRef, globalid = row.globalid;
    emit(std::move(row), g_.addJunction(spots[1]));
    ++ctx_.summary.cabinets;

    const std::int32_t busbar = g_.addJunction(spots[0]);
    Row connector = makeRow(Table::Verbinder, codes::kSpannungLow);
    connector.dsRef = dsns;
    applyState(connector, randomState(ctx_.rng, 0.02, 0.0), ctx_.rng);
    emit(std::move(connector), busbar);

    Cabinet cabinet;
    std::int32_t in = -1;
    for (int i = 0; i < n; ++i) {
      const std::int32_t k = g_.addJunction(spots[static_cast<std::size_t>(i) + 2]);
      Row terminal = makeRow(Table::Klemme, codes::kSpannungLow);
      terminal.dsRef = dsns;
      terminal.stationRef = globalid;
      applyState(terminal, i == specialTerminal ? specialState : randomState(ctx_.rng, 0.03, 0.0, 0.0), ctx_.rng);
      emit(std::move(terminal), k);
      Row link = makeRow(Table::KabelVerbindung, codes::kSpannungLow);
      link.dsRef = dsns;
      link.lasteditstate = lastEdit(ctx_.rng);
      emit(std::move(link), k, busbar);
      if (i == 0) in = k;
      else cabinet.outs.push_back({k, angleTo(centre, at(k)), newStreet(), false});
    }
    stretchTo(c, in);
    return cabinet;
  }

  /// A cabinet without detail schema: the cables end on its station point.
  std::int32_t cabinetPoint(Cursor& c) {
    stretch(c);
    Row row = makeRow(Table::Station);
    row.art = codes::kArtCabinet;
    row.stationTyp = codes::kStationTypCabinet;
    row.name = "VK " + streets_[static_cast<std::size_t>(c.street)].name;
    row.nummer = "K" + std::to_string(++ctx_.cabinetNumber);
    row.globalid = ctx_.ids.guid();
    applyState(row, randomState(ctx_.rng, 0.01, 0.01, 0.05), ctx_.rng);
    emit(std::move(row), c.junction);
    ++ctx_.summary.cabinets;
    return c.junction;
  }

  Cursor branchFrom(const Cursor& c) {
    const double turn = (ctx_.rng.chance(0.5) ? 1 : -1) * ctx_.rng.uniform(1.0, 1.8);
    return Cursor{c.junction, c.dir + turn, newStreet(), false};
  }

  /// Houses random growth may still place (the rest is kept for the showcases).
  std::int64_t available() const { return housesLeft_ - reserved_; }

  void growFeeder(Cursor& c, std::int64_t& quota, int depth) {
    auto place = [&](int houses) { quota -= houses; };
    while (quota > 0 && available() > 0 && !c.closed) {
      const double u = ctx_.rng.unit();
      const std::int64_t left = std::min(quota, available());
      if (depth == 0 && left >= 6 && u < 0.06) {
        Cabinet cabinet = cabinetSchema(c, ctx_.rng.between(2, 4));
        for (std::size_t i = 0; i + 1 < cabinet.outs.size() && available() > 0; ++i) {
          if (ctx_.rng.chance(0.4)) {
            service(cabinet.outs[i].junction, cabinet.outs[i].dir, cabinet.outs[i].street, HouseVariant::Random);
            place(1);
          } else {
            std::int64_t sub = std::min<std::int64_t>(quota / 3 + 1, ctx_.rng.between(2, 8));
            const std::int64_t before = sub;
            growFeeder(cabinet.outs[i], sub, depth + 1);
            place(static_cast<int>(before - sub));
          }
        }
        c = cabinet.outs.back();
      } else if (depth <= 1 && left >= 4 && u < 0.10) {
        const std::int32_t point = cabinetPoint(c);
        service(point, c.dir + side(), c.street, HouseVariant::Random);
        place(1);
      } else if (depth <= 2 && left >= 3 && u < 0.17) {
        tee(c, ctx_.rng.chance(0.5) ? randomBranchTyp() : codes::kMuffeStraight, 1);
        place(1);
        Cursor branch = branchFrom(c);
        std::int64_t sub = std::min<std::int64_t>(quota - 1, ctx_.rng.between(2, 6));
        const std::int64_t before = sub;
        growFeeder(branch, sub, depth + 1);
        place(static_cast<int>(before - sub));
      } else if (left >= 2 && u < 0.3) {
        tee(c, randomTeeTyp(), 2);
        place(2);
      } else {
        tee(c, randomTeeTyp(), 1);
        place(1);
      }
      if (ctx_.rng.chance(0.03) && available() > 0) {
        historicDuplicate();
        place(1);
      }
    }
  }

  int randomTeeTyp() {
    const double u = ctx_.rng.unit();
    return u < 0.45 ? randomBranchTyp() : (u < 0.85 ? codes::kMuffeStraight : 0);
  }

  /// An earlier version of the last house connection, deleted, on the same spot.
  void historicDuplicate() {
    for (auto it = g_.elements.rbegin(); it != g_.elements.rend(); ++it) {
      if (it->table != Table::Hausanschluss) continue;
      Row row = *g_.rowOf(*it);
      row.lasteditstate = codes::kLastEditDeleted;
      const std::int32_t junction = it->j0;
      emit(std::move(row), junction);
      --housesLeft_;
      return;
    }
  }

  // --- showcases ----------------------------------------------------------------

  void applyShowcase(Showcase s, Cursor& c) {
    switch (s) {
      case Showcase::TeeStraightHouse: tee(c, codes::kMuffeStraight, 1, HouseVariant::InService); break;
      case Showcase::TeeBranchHouse: tee(c, randomBranchTyp(), 1, HouseVariant::InService); break;
      case Showcase::DoubleTee: tee(c, codes::kMuffeStraight, 2, HouseVariant::InService); break;
      case Showcase::CabinetSchema: {
        Cabinet cabinet = cabinetSchema(c, 2);
        service(cabinet.outs[0].junction, cabinet.outs[0].dir, cabinet.outs[0].street, HouseVariant::InService);
        c = cabinet.outs[1];
        tee(c, codes::kMuffeStraight, 1, HouseVariant::InService);
        break;
      }
      case Showcase::CabinetTerminalOutOfService: cabinetWithHouse(c, RowState::InService, false, RowState::OutOfService); break;
      case Showcase::CabinetTerminalDeleted: {
        // The house's own terminal is deleted: its cable reaches the cabinet busbar and
        // so every other terminal of the cabinet.
        Cabinet cabinet = cabinetSchema(c, 3, RowState::InService, false, 1, RowState::Deleted);
        service(cabinet.outs[0].junction, cabinet.outs[0].dir, cabinet.outs[0].street, HouseVariant::InService);
        service(cabinet.outs[1].junction, cabinet.outs[1].dir, cabinet.outs[1].street, HouseVariant::InService);
        c = cabinet.outs[2];
        break;
      }
      case Showcase::CabinetEmptyNummer: cabinetWithHouse(c, RowState::InService, true, RowState::InService); break;
      case Showcase::CabinetOutOfService: cabinetWithHouse(c, RowState::OutOfService, false, RowState::InService); break;
      case Showcase::CabinetDeleted: cabinetWithHouse(c, RowState::Deleted, false, RowState::InService); break;
      case Showcase::CabinetPointBehindBranch: {
        tee(c, randomBranchTyp(), 0);
        Cursor branch = branchFrom(c);
        const std::int32_t point = cabinetPoint(branch);
        service(point, branch.dir + kPi / 2, branch.street, HouseVariant::InService);
        service(point, branch.dir - kPi / 2, branch.street, HouseVariant::InService);
        break;
      }
      case Showcase::BranchJointOutOfService:
        tee(c, randomBranchTyp(), 1, HouseVariant::InService, RowState::OutOfService);
        break;
      case Showcase::BranchJointDeleted: tee(c, randomBranchTyp(), 1, HouseVariant::InService, RowState::Deleted); break;
      case Showcase::ServiceCableOutOfService:
        tee(c, codes::kMuffeStraight, 1, HouseVariant::InService, RowState::InService, RowState::OutOfService);
        break;
      case Showcase::HouseOutOfService: tee(c, codes::kMuffeStraight, 1, HouseVariant::OutOfService); break;
      case Showcase::HouseDeleted: tee(c, randomBranchTyp(), 1, HouseVariant::Deleted); break;
      case Showcase::HouseStatusNull: tee(c, codes::kMuffeStraight, 1, HouseVariant::StatusNull); break;
      case Showcase::HouseEmptyAddress: tee(c, randomBranchTyp(), 1, HouseVariant::EmptyAddress); break;
      case Showcase::HouseTrailingBlank: tee(c, codes::kMuffeStraight, 1, HouseVariant::TrailingBlank); break;
      case Showcase::HouseDeletedDuplicate:
        tee(c, codes::kMuffeStraight, 1, HouseVariant::InService);
        historicDuplicate();
        break;
      case Showcase::MainCableCut:
      case Showcase::MainCableDeleted:
        // Everything behind the cut is cut off from the station.
        stretch(c, s == Showcase::MainCableCut ? RowState::OutOfService : RowState::Deleted);
        tee(c, codes::kMuffeStraight, 1, HouseVariant::InService);
        tee(c, randomBranchTyp(), 1, HouseVariant::InService);
        break;
      case Showcase::EndHouse:
        stretch(c);
        house(c.junction, c.street, HouseVariant::InService);
        c.closed = true;
        break;
      case Showcase::TieIsolatedHouse:
      case Showcase::TieFedFromOtherSide:
      case Showcase::TieOpenSwitchOutOfService: break;  // built between feeder ends
    }
  }

  void cabinetWithHouse(Cursor& c, RowState stationState, bool emptyNummer, RowState terminalState) {
    Cabinet cabinet = cabinetSchema(c, 2, stationState, emptyNummer, 1, terminalState);
    service(cabinet.outs[0].junction, cabinet.outs[0].dir, cabinet.outs[0].street, HouseVariant::InService);
    c = cabinet.outs[1];
  }

  // --- ties between feeder ends -------------------------------------------------

  std::int32_t switchPoint(Pt ideal, int schaltzustand, RowState state) {
    const std::int32_t j = junctionNear(ideal, 100);
    Row row = makeRow(Table::Trennpunkt, codes::kSpannungLow);
    row.schaltzustand = schaltzustand;
    applyState(row, state, ctx_.rng);
    emit(std::move(row), j);
    return j;
  }

  Pt between(std::int32_t a, std::int32_t b, double t) {
    const Pt pa = at(a), pb = at(b);
    return {pa.x + std::llround((pb.x - pa.x) * t), pa.y + std::llround((pb.y - pa.y) * t)};
  }

  void tie(const Cursor& a, const Cursor& b, TieKind kind) {
    const std::int32_t ja = a.junction, jb = b.junction;
    if (kind == TieKind::SwitchOutOfService) {
      const std::int32_t s = switchPoint(between(ja, jb, 0.5), codes::kSchaltzustandOpen, RowState::OutOfService);
      cableRun(ja, s, 1, RowState::InService, 0);
      cableRun(s, jb, 1, RowState::InService, 0);
      return;
    }
    if (kind == TieKind::IsolatedHouse || kind == TieKind::FedFromOtherSide) {
      const std::int32_t s1 = switchPoint(between(ja, jb, 0.3), codes::kSchaltzustandOpen, RowState::InService);
      const std::int32_t t = junctionNear(between(ja, jb, 0.5), 100);
      cableRun(ja, s1, 1, RowState::InService, 0);
      cableRun(s1, t, 1, RowState::InService, 0);
      joint(t, codes::kMuffeStraight, RowState::InService);
      service(t, angleTo(at(ja), at(jb)) + kPi / 2, a.street, HouseVariant::InService);
      if (kind == TieKind::IsolatedHouse) {
        const std::int32_t s2 = switchPoint(between(ja, jb, 0.7), codes::kSchaltzustandOpen, RowState::InService);
        cableRun(t, s2, 1, RowState::InService, 0);
        cableRun(s2, jb, 1, RowState::InService, 0);
        // An old cable past the open point, deleted: it connects nothing any more.
        Row old = lowVoltageCable(RowState::Deleted);
        emit(std::move(old), t, ja, bend(t, ja, 1.0));
      } else {
        cableRun(t, jb, 1, RowState::InService, 0);
      }
      return;
    }
    // An ordinary open point between two feeders.
    const std::int32_t s = switchPoint(between(ja, jb, 0.5), codes::kSchaltzustandOpen,
                                       randomState(ctx_.rng, 0.0, 0.0, 0.05));
    cableRun(ja, s, ctx_.rng.between(1, 2), RowState::InService, 0);
    cableRun(s, jb, ctx_.rng.between(1, 2), RowState::InService, 0);
  }

  void buildTies(const std::vector<Cursor>& ends, const std::vector<Showcase>& showcaseTies) {
    std::vector<Cursor> open;
    for (const Cursor& c : ends)
      if (!c.closed) open.push_back(c);
    auto distinctPair = [&](std::size_t first) -> std::pair<std::size_t, std::size_t> {
      for (std::size_t k = 1; k < open.size(); ++k) {
        const std::size_t second = (first + k) % open.size();
        if (open[second].junction != open[first].junction) return {first, second};
      }
      return {first, first};
    };
    for (const Showcase s : showcaseTies) reserved_ -= housesOf(s);  // unplaced ones go elsewhere
    if (open.size() < 2) return;
    std::size_t next = 0;
    for (const Showcase s : showcaseTies) {
      const auto [a, b] = distinctPair(next++ % open.size());
      if (a != b) tie(open[a], open[b], tieKindOf(s));
    }
    if (showcaseTies.empty() && ctx_.rng.chance(0.4)) {
      const auto [a, b] = distinctPair(ctx_.rng.below(open.size()));
      if (a != b) tie(open[a], open[b], TieKind::Ordinary);
    }
  }

  const Graph& mv_;
  const Site& site_;
  const Place& place_;
  std::deque<Showcase>& showcases_;
  const std::vector<TransformerNames>& transformers_;
  std::int64_t housesLeft_;
  std::int64_t reserved_ = 0;
  std::vector<Street> streets_;
  std::vector<Cursor> spareStarts_;
};

// The low-voltage stage on one district: the transformer pass (stopping only at open
// switching points; the last transformer in layer order wins) and the house-connection
// pass (also stopping at branch joints and at terminals of distribution cabinets).
void DistrictBuilder::emitGroundTruth() {
  const FilterLists filters = filterListsOf(DefinitionKind::Default);
  std::unordered_map<std::string, std::int32_t> cabinets;  // folded globalid -> station element
  for (std::size_t i = 0; i < g_.elements.size(); ++i) {
    const Element& e = g_.elements[i];
    if (e.table != Table::Station || !usableInLowVoltage(e)) continue;
    const Row& row = *g_.rowOf(e);
    if (isInFilterList(columnText(row.stationTyp), filters.cabine))
      cabinets.try_emplace(foldKey(columnText(row.globalid)), static_cast<std::int32_t>(i));
  }
  auto cabinetOf = [&](const Element& terminal) -> const Row* {
    const auto it = cabinets.find(foldKey(columnText(g_.rowOf(terminal)->stationRef)));
    return it == cabinets.end() ? nullptr : g_.rowOf(g_.elements[static_cast<std::size_t>(it->second)]);
  };
  auto isBranchJoint = [&](const Element& e) {
    return e.table == Table::Muffe && isInFilterList(e.aux >= 0 ? std::to_string(e.aux) : std::string(), filters.splitconn);
  };
  auto isCabinetTerminal = [&](const Element& e) { return e.table == Table::Klemme && cabinetOf(e) != nullptr; };

  const Regions feeding = findRegions(g_, usableInLowVoltage, isOpenSwitch);
  const Regions reach = findRegions(g_, usableInLowVoltage, [&](const Element& e) {
    return isOpenSwitch(e) || isBranchJoint(e) || isCabinetTerminal(e);
  });

  std::vector<std::int32_t> lastTransformer(static_cast<std::size_t>(feeding.regionCount), -1);
  std::vector<std::vector<std::int32_t>> transformersIn(static_cast<std::size_t>(reach.regionCount));
  std::vector<std::vector<std::int32_t>> schemaLessStationsIn(static_cast<std::size_t>(reach.regionCount));
  std::vector<std::vector<std::int32_t>> cabinetPointsIn(static_cast<std::size_t>(reach.regionCount));
  auto byOid = [&](std::vector<std::int32_t>& list) {
    std::sort(list.begin(), list.end(), [&](std::int32_t a, std::int32_t b) {
      return g_.elements[static_cast<std::size_t>(a)].oid < g_.elements[static_cast<std::size_t>(b)].oid;
    });
  };
  for (std::size_t i = 0; i < g_.elements.size(); ++i) {
    const Element& e = g_.elements[i];
    if (!usableInLowVoltage(e)) continue;
    const auto index = static_cast<std::int32_t>(i);
    if (e.table == Table::Transformer) {
      auto& last = lastTransformer[static_cast<std::size_t>(feeding.regionOf[i])];
      if (last < 0 || g_.elements[static_cast<std::size_t>(last)].oid < e.oid) last = index;
      transformersIn[static_cast<std::size_t>(reach.regionOf[i])].push_back(index);
    } else if (e.table == Table::Station && reach.regionOf[i] >= 0) {
      const std::string typ = columnText(g_.rowOf(e)->stationTyp);
      if (typ == "2") schemaLessStationsIn[static_cast<std::size_t>(reach.regionOf[i])].push_back(index);
      if (typ == "3") cabinetPointsIn[static_cast<std::size_t>(reach.regionOf[i])].push_back(index);
    }
  }
  for (auto* lists : {&transformersIn, &schemaLessStationsIn, &cabinetPointsIn})
    for (auto& list : *lists) byOid(list);

  for (std::size_t i = 0; i < g_.elements.size(); ++i) {
    const Element& h = g_.elements[i];
    if (h.table != Table::Hausanschluss || !usableInLowVoltage(h)) continue;
    const std::int32_t region = reach.regionOf[i];
    std::vector<std::int32_t> terminals, joints;
    for (const std::int32_t b : reach.barriersOf(region)) {
      const Element& e = g_.elements[static_cast<std::size_t>(b)];
      if (isCabinetTerminal(e)) terminals.push_back(b);
      else if (isBranchJoint(e)) joints.push_back(b);
    }
    byOid(terminals);
    byOid(joints);
    const std::int32_t feeder = lastTransformer[static_cast<std::size_t>(feeding.regionOf[i])];

    for (const DefinitionKind kind : ctx_.options.definitions) {
      std::vector<std::string> names;
      for (const std::int32_t t : transformersIn[static_cast<std::size_t>(region)])
        names.push_back(transformerConnectionName(kind, g_.elements[static_cast<std::size_t>(t)].oid));
      if (names.empty())
        for (const std::int32_t s : schemaLessStationsIn[static_cast<std::size_t>(region)])
          names.push_back(stationWithoutSchemaConnectionName(g_.elements[static_cast<std::size_t>(s)].oid));
      if (names.empty())
        for (const std::int32_t k : terminals) {
          const Element& e = g_.elements[static_cast<std::size_t>(k)];
          names.push_back(cabinetTerminalConnectionName(kind, cabinetOf(e), e.oid));
        }
      if (names.empty())
        for (const std::int32_t s : cabinetPointsIn[static_cast<std::size_t>(region)])
          names.push_back(cabinetPointConnectionName(kind, *g_.rowOf(g_.elements[static_cast<std::size_t>(s)])));
      if (names.empty())
        for (const std::int32_t m : joints)
          names.push_back(branchJointConnectionName(kind, g_.elements[static_cast<std::size_t>(m)].oid));

      std::string uw, ts;
      if (feeder >= 0) {
        const TransformerNames& n = transformers_[static_cast<std::size_t>(g_.elements[static_cast<std::size_t>(feeder)].oid)];
        uw = n.uw[kindIndex(kind)];
        ts = n.ts[kindIndex(kind)];
      }
      ctx_.truth.addLine(kind, h.oid, legLine(kind, *g_.rowOf(h), joinNames(names), ts, uw));
    }
    ++ctx_.summary.legLines;
  }
}

void validate(const GeneratorOptions& options) {
  if (options.houses < 0 || options.houses > 20000000)
    throw std::invalid_argument("the number of house connections must lie between 0 and 20000000");
  if (options.detail < 1 || options.detail > 2) throw std::invalid_argument("the detail level must be 1 or 2");
  const FilterLists base = filterListsOf(DefinitionKind::Default);
  for (const DefinitionKind kind : options.definitions) {
    // One network analysis serves all definitions only while their filter lists agree.
    const FilterLists f = filterListsOf(kind);
    if (f.substation != base.substation || f.cabine != base.cabine || f.splitconn != base.splitconn)
      throw std::logic_error("netgen: definitions with different filter lists");
  }
}

}  // namespace

GenerationSummary generateNetwork(const GeneratorOptions& options, RowSink& rows, GroundTruthSink& truth) {
  validate(options);
  Context ctx(options, rows, truth);
  Plan plan;
  planSites(plan, options.houses, ctx.rng);
  planRings(plan, ctx.rng);

  Graph mv;
  mv.graphId = 0;
  MediumVoltageBuilder(ctx, mv, plan).build();
  const std::vector<TransformerNames> transformers = nameTransformers(mv, options.definitions);

  std::deque<Showcase> showcases = allShowcases();
  std::size_t district = 0;
  std::int64_t lastReport = 0;
  for (const Site& site : plan.sites) {
    if (site.kind == SiteKind::Substation) continue;
    Graph graph;
    graph.graphId = static_cast<std::int32_t>(district + 1);
    DistrictBuilder builder(ctx, graph, mv, site, district, showcases, transformers);
    builder.build();
    builder.emitGroundTruth();
    ctx.housesWritten += site.houses;
    ++district;
    if (options.progress && (ctx.housesWritten - lastReport >= 5000 || ctx.housesWritten == options.houses)) {
      options.progress(ctx.housesWritten, options.houses);
      lastReport = ctx.housesWritten;
    }
  }
  return ctx.summary;
}

}  // namespace netgen
