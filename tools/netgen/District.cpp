/*
 * Builds one low-voltage district on top of a medium-voltage site and records what the export
 * should produce for it. buildDistrict makes a fresh Graph; DistrictBuilder::build copies the
 * site's junctions and elements, lays feeders from the used feeder terminals, places the showcases
 * this district takes from the shared queue, grows random houses until the site's count is used
 * up, ties open feeder ends with switching points and plants faults drawn from counters in the
 * shared Context. emitGroundTruth then splits the finished graph into regions to derive each house
 * connection's expected LEG line and report facts. The Context (random generator, counters, edits,
 * truth) is shared across districts, so the order of districts and of random draws decides the
 * output.
 */
#include "netgen/District.h"

#include "netgen/Addresses.h"
#include "netgen/Regions.h"

#include <algorithm>

namespace netgen::detail {

// Assumes the enumerators run contiguously from 0 up to HouseStatusNull; any enumerator declared
// after it would be left out.
std::deque<Showcase> allShowcases() {
  std::deque<Showcase> all;
  for (int i = 0; i <= static_cast<int>(Showcase::HouseStatusNull); ++i)
    all.push_back(static_cast<Showcase>(i));
  return all;
}

namespace {

// ---------------------------------------------------------------------------------
// Low-voltage districts.
// ---------------------------------------------------------------------------------

int housesOf(Showcase s) {
  // Houses a showcase consumes from the district's budget; build and takeShowcases reserve this
  // many so random growth leaves room. TieOpenSwitchOutOfService builds no house in tie(), hence
  // 0.
  switch (s) {
    case Showcase::CabinetSchema:
    case Showcase::CabinetPointBehindBranch:
    case Showcase::DoubleTee:
    case Showcase::MainCableCut:
    case Showcase::MainCableDeleted:
    case Showcase::HouseDeletedDuplicate:
    case Showcase::CabinetTerminalDeleted:
      return 2;
    case Showcase::TieOpenSwitchOutOfService:
      return 0;
    default:
      return 1;
  }
}

bool isTie(Showcase s) {
  return s == Showcase::TieIsolatedHouse || s == Showcase::TieFedFromOtherSide ||
         s == Showcase::TieOpenSwitchOutOfService;
}

/// 0: must be the first step of a feeder, 2: must be its last, 1: anywhere.
int positionOf(Showcase s) {
  // Used with stable_sort in build, so TeeStraightHouse moves to the front and the feeder-ending
  // showcases to the back while the rest keep queue order.
  if (s == Showcase::TeeStraightHouse) return 0;
  if (s == Showcase::EndHouse || s == Showcase::MainCableCut || s == Showcase::MainCableDeleted)
    return 2;
  return 1;
}

// Selects which cable layout tie() builds between two feeder ends.
enum class TieKind { Ordinary, IsolatedHouse, FedFromOtherSide, SwitchOutOfService };

TieKind tieKindOf(Showcase s) {
  switch (s) {
    case Showcase::TieIsolatedHouse:
      return TieKind::IsolatedHouse;
    case Showcase::TieFedFromOtherSide:
      return TieKind::FedFromOtherSide;
    case Showcase::TieOpenSwitchOutOfService:
      return TieKind::SwitchOutOfService;
    default:
      return TieKind::Ordinary;
  }
}

enum class HouseVariant {
  Random,
  InService,
  StatusNull,
  OutOfService,
  Deleted,
  EmptyAddress,
  TrailingBlank
};

// The growing end of a feeder: a junction index in the local graph, a heading in radians and an
// index into streets_ that gives the houses their addresses.
struct Cursor {
  std::int32_t junction = -1;
  double dir = 0;
  int street = 0;
  bool closed = false;  // ends on a house: nothing continues from here
};

// House numbers on a street advance by step from nextNumber, so houses on one street get rising
// numbers.
struct Street {
  std::string name;
  int nextNumber = 1;
  int step = 2;
};

class DistrictBuilder : public GraphWriter {
 public:
  DistrictBuilder(Context& ctx, Graph& graph, const Graph& mv, const Site& site,
                  std::size_t districtIndex, std::deque<Showcase>& showcases,
                  const std::vector<TransformerNames>& transformers)
      : GraphWriter(ctx, graph),
        mv_(mv),
        site_(site),
        districtIndex_(districtIndex),
        place_(placeFor(districtIndex, ctx.rng)),
        showcases_(showcases),
        transformers_(transformers),
        housesLeft_(site.houses) {}

  void build() {
    copySiteFromMediumVoltage();
    std::vector<Cursor> starts = feederStarts();
    // takeShowcases pops from the queue shared by all districts, so earlier districts get first
    // pick.
    const std::vector<Showcase> mine = takeShowcases();
    std::vector<std::vector<Showcase>> perFeeder(starts.size());
    std::vector<Showcase> ties;
    std::size_t nextFeeder = 0;
    // Non-tie showcases are dealt round-robin: with two feeders and showcases A, B, C, feeder 0
    // gets A and C and feeder 1 gets B. Tie showcases wait for buildTies.
    for (const Showcase s : mine) {
      if (isTie(s)) {
        ties.push_back(s);
      } else {
        perFeeder[nextFeeder].push_back(s);
        nextFeeder = (nextFeeder + 1) % perFeeder.size();
      }
    }
    // Reserves houses for every taken showcase, ties included; buildTies releases the tie
    // reservations again.
    for (const Showcase s : mine) reserved_ += housesOf(s);
    // Clamped at 0 when the showcases need more houses than the site has left.
    const std::int64_t randomHouses = std::max<std::int64_t>(0, housesLeft_ - reserved_);

    std::vector<Cursor> ends;
    const std::vector<std::size_t>& cuts = ctx_.edits.cableDistricts;
    // Only transformer-station districts listed in cableDistricts get a removed cable: the shared
    // flag is set and one CableRemoved edit is taken from the count before the first feeder grows.
    const bool cutsFirstFeeder = site_.kind == SiteKind::TransformerStation &&
                                 std::find(cuts.begin(), cuts.end(), districtIndex_) != cuts.end();
    for (std::size_t f = 0; f < starts.size(); ++f) {
      Cursor c = starts[f];
      if (f == 0 && cutsFirstFeeder) {
        ctx_.edits.removeNextCable = true;
        --ctx_.edits.left[static_cast<std::size_t>(EditKind::CableRemoved)];
      }
      auto& list = perFeeder[f];
      std::stable_sort(list.begin(), list.end(),
                       [](Showcase a, Showcase b) { return positionOf(a) < positionOf(b); });
      // The random houses are split evenly, the remainder going to the first feeders: 11 houses
      // over 3 feeders give 4, 4 and 3.
      std::int64_t quota =
          randomHouses / static_cast<std::int64_t>(starts.size()) +
          (static_cast<std::int64_t>(f) < randomHouses % static_cast<std::int64_t>(starts.size())
               ? 1
               : 0);
      bool ended = false;
      for (const Showcase s : list) {
        // Before the first must-be-last showcase, the feeder grows its random quota so that
        // showcase lands at the feeder's end.
        if (positionOf(s) == 2 && !ended) {
          growFeeder(c, quota, 0);
          ended = true;
        }
        // After a showcase that closed the cursor, such as EndHouse, the next one starts on a new
        // branch from the feeder's first junction.
        if (c.closed) c = branchFrom(starts[f]);  // a second cable from the feeder's terminal
        // Releasing the reservation just before the showcase builds its houses keeps available()
        // unchanged, since each house also lowers housesLeft_.
        reserved_ -= housesOf(s);
        applyShowcase(s, c);
      }
      if (!ended) growFeeder(c, quota, 0);
      ends.push_back(c);
    }
    // Spare feeder terminals carry no houses but can still be joined by ties.
    for (const Cursor& spare : spareStarts_) ends.push_back(spare);
    buildTies(ends, ties);
    // Houses that rounding left over go on an open feeder end.
    std::vector<Cursor> growing;
    for (const Cursor& c : ends)
      if (!c.closed) growing.push_back(c);
    // When every end is closed, one fresh branch from the first feeder takes the leftover.
    if (growing.empty()) growing.push_back(branchFrom(starts.front()));
    // Rotates over the open ends, each time offering the whole remainder, until housesLeft_
    // reaches 0.
    for (std::size_t f = 0; housesLeft_ > 0; f = (f + 1) % growing.size()) {
      std::int64_t quota = housesLeft_;
      growFeeder(growing[f], quota, 0);
    }
  }

  void emitGroundTruth(const ReportTruth* reportTruth);

 private:
  // --- setting up ---------------------------------------------------------------

  void copySiteFromMediumVoltage() {
    // Copies the site's junction range in order, keeping each junction's key, and registers each
    // spot so later placements avoid it.
    for (std::int32_t j = site_.junctionBegin; j < site_.junctionEnd; ++j) {
      const Pt p = mv_.junctions[static_cast<std::size_t>(j)];
      g_.addJunctionWithKey(p, mv_.junctionKeys[static_cast<std::size_t>(j)]);
      registry().add(p);
    }
    for (std::int32_t i = site_.elementBegin; i < site_.elementEnd; ++i) {
      Element e = mv_.elements[static_cast<std::size_t>(i)];
      // Junction indices are rebased from medium-voltage numbering to this graph's; j1 below 0
      // marks an element with a single junction and is left as is.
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

  // Valid because copySiteFromMediumVoltage adds the site's junctions first and in order, starting
  // from junctionBegin.
  std::int32_t local(std::int32_t mvJunction) const { return mvJunction - site_.junctionBegin; }

  int newStreet() {
    Street s;
    s.name = streetName(ctx_.rng);
    // The first house on a street gets nextNumber plus step, since houseRow advances the number
    // before using it.
    s.nextNumber = ctx_.rng.between(1, 4);
    s.step = ctx_.rng.chance(0.6) ? 2 : 1;
    streets_.push_back(std::move(s));
    return static_cast<int>(streets_.size() - 1);
  }

  std::vector<Cursor> feederStarts() {
    std::vector<Cursor> starts;
    if (site_.kind == SiteKind::StationWithoutSchema) {
      // A station without schema starts one feeder, or two when it has more than 4 houses, all
      // from the station point in random directions.
      const int n = site_.houses > 4 ? 2 : 1;
      for (int f = 0; f < n; ++f)
        starts.push_back({local(site_.point), ctx_.rng.uniform(0, 2 * kPi), newStreet(), false});
      return starts;
    }
    for (int f = 0; f < site_.feeders; ++f) {
      // Feeders are spread evenly around the circle starting at π/2 with ±0.2 rad jitter; with 4
      // feeders the headings are about π/2, π, 3π/2 and 2π.
      const double dir = kPi / 2 + 2 * kPi * f / site_.feeders + ctx_.rng.uniform(-0.2, 0.2);
      const Cursor c{local(site_.feederTerminals[static_cast<std::size_t>(f)]), dir, newStreet(),
                     false};
      (f < site_.usedFeeders ? starts : spareStarts_).push_back(c);
    }
    return starts;
  }

  std::vector<Showcase> takeShowcases() {
    std::vector<Showcase> mine;
    // Districts fed by a station without schema or marked fewHouses take no showcases.
    if (site_.kind != SiteKind::TransformerStation || site_.fewHouses) return mine;
    // With realistic faults fewer districts are healthy: each takes more.
    const std::size_t most = ctx_.options.realisticFaults ? 13 : 7;
    std::int64_t cost = 0;
    // Takes from the front while under the cap and while the houses fit, stopping at the first one
    // that does not: with 5 houses left and a queue costing 2, 1, 2, 2 it takes three showcases (5
    // houses) and leaves the fourth, even if a later one would fit.
    while (!showcases_.empty() && mine.size() < most &&
           cost + housesOf(showcases_.front()) <= housesLeft_) {
      cost += housesOf(showcases_.front());
      mine.push_back(showcases_.front());
      showcases_.pop_front();
    }
    return mine;
  }

  // --- pieces of a feeder -------------------------------------------------------

  double steer(Pt from, double dir) {
    const Pt centre = site_.center;
    // Looks 30 m ahead; if that point would leave the district radius, the heading turns back
    // toward the centre with up to ±1 rad of noise, otherwise it wanders by at most ±0.2 rad.
    const Pt ahead = along(from, dir, 3000);
    if (distance(ahead, centre) > kDistrictRadiusCm)
      return angleTo(from, centre) + ctx_.rng.uniform(-1.0, 1.0);
    return dir + ctx_.rng.uniform(-0.2, 0.2);
  }

  Row lowVoltageCable(RowState state) {
    Row row = makeRow(Table::Kabel, codes::kSpannungLow);
    static constexpr const char* kTypes[] = {"GKN 4x150", "GKN 4x95", "XKT 4x240", "TT 4x50",
                                             "XKT 4x16"};
    // Picks one of the five cable types at random.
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
    // A higher detail level cuts each stretch into more segments.
    return ctx_.options.detail >= 2 ? ctx_.rng.between(3, 6) : ctx_.rng.between(2, 5);
  }

  /// Cable from `from` to `to`, cut into segments with straight joints or bare joins.
  void cableRun(std::int32_t from, std::int32_t to, int segments, RowState firstState,
                double stateRisk) {
    const Pt a = at(from), b = at(to);
    std::int32_t previous = from;
    for (int k = 1; k <= segments; ++k) {
      std::int32_t next = to;
      if (k < segments) {
        // Intermediate junctions sit at evenly spaced fractions of the straight line from a to b,
        // pushed up to 80 cm sideways, then resolved through junctionNear with a radius of 40.
        const double dir = angleTo(a, b) + kPi / 2;
        const Pt ideal{a.x + (b.x - a.x) * k / segments, a.y + (b.y - a.y) * k / segments};
        next = junctionNear(along(ideal, dir, ctx_.rng.uniform(-80, 80)), 40);
        // 70% of intermediate junctions get a joint, 80% of those straight ones; the rest are bare
        // joins where two cable segments simply meet.
        if (ctx_.rng.chance(0.7))
          joint(next, ctx_.rng.chance(0.8) ? codes::kMuffeStraight : codes::kMuffeTransition,
                randomState(ctx_.rng, 0.01, 0.0, 0.03));
      }
      // Only the first segment takes a non-in-service firstState; the later segments draw their
      // own state with stateRisk.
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
    // Steering before choosing the length keeps the feeder roughly inside the district radius.
    c.dir = steer(at(c.junction), c.dir);
    const std::int32_t end =
        junctionNear(along(at(c.junction), c.dir, ctx_.rng.uniform(1200, 3000)), 150);
    stretchTo(c, end, firstState);
  }

  void stretchTo(Cursor& c, std::int32_t end, RowState firstState = RowState::InService) {
    // A feeder cable out of service or deleted cuts off all behind it: with realistic
    // faults only the showcases do that.
    cableRun(c.junction, end, segmentsOfStretch(), firstState,
             ctx_.options.realisticFaults ? 0.0 : 0.002);
    // The cursor moves only after the cable is laid, so cableRun still sees the old end as its
    // start.
    c.junction = end;
  }

  Row houseRow(int street, HouseVariant variant) {
    Street& s = streets_[static_cast<std::size_t>(street)];
    Row row = makeRow(Table::Hausanschluss);
    std::string suffix;
    // 8% of houses reuse the street's current number with a suffix; the others advance it by step.
    // With nextNumber 3 and step 2 the houses get 5, 7, then possibly 7 with a suffix.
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
    // 92% of houses get an EGID from 100000 up to below 190100000; the rest keep egid unset, so
    // X-Code comes out empty.
    if (!ctx_.rng.chance(0.08))
      row.egid = 100000 + static_cast<std::int32_t>(ctx_.rng.below(190000000));
    if (variant == HouseVariant::Random) {
      // Random variants: under 0.03 out of service (3%), then deleted (2%), status NULL (14%),
      // empty address (1%) and in service (80%).
      const double u = ctx_.rng.unit();
      variant = u < 0.03   ? HouseVariant::OutOfService
                : u < 0.05 ? HouseVariant::Deleted
                : u < 0.19 ? HouseVariant::StatusNull
                : u < 0.2  ? HouseVariant::EmptyAddress
                           : HouseVariant::InService;
    }
    switch (variant) {
      case HouseVariant::StatusNull:
        applyState(row, RowState::StatusNull, ctx_.rng);
        break;
      case HouseVariant::OutOfService:
        applyState(row, RowState::OutOfService, ctx_.rng);
        break;
      case HouseVariant::Deleted:
        applyState(row, RowState::Deleted, ctx_.rng);
        break;
      case HouseVariant::EmptyAddress:
        applyState(row, RowState::InService, ctx_.rng);
        // Name and number fields are cleared but strasse, plz, ort and gemeinde stay, so the
        // default definition gives an empty street while the sample definition keeps it.
        row.name.clear();
        row.nummer.clear();
        row.hausnummer.clear();
        row.zusatz.clear();
        break;
      case HouseVariant::TrailingBlank:
        applyState(row, RowState::InService, ctx_.rng);
        // columnText trims these blanks, so the expected LEG values match a house without them.
        row.name += ' ';  // read back without the blank
        row.strasse = " " + row.strasse + "  ";
        break;
      default:
        applyState(row, RowState::InService, ctx_.rng);
        break;
    }
    return row;
  }

  void house(std::int32_t junction, int street, HouseVariant variant) {
    emit(houseRow(street, variant), junction);
    // Every house row counts against the site total, including deleted, out-of-service and
    // status-NULL ones.
    --housesLeft_;
  }

  /// Service cable from `from` out to a new house connection.
  void service(std::int32_t from, double dir, int street, HouseVariant variant,
               RowState cableState = RowState::InService) {
    // Service cables run 8 to 18 m in the given direction.
    const std::int32_t end = junctionNear(along(at(from), dir, ctx_.rng.uniform(800, 1800)), 150);
    const int segments = ctx_.options.detail >= 2 ? ctx_.rng.between(2, 3) : ctx_.rng.between(1, 3);
    cableRun(from, end, segments, cableState, ctx_.options.realisticFaults ? 0.001 : 0.003);
    // When a fault is planted, the house goes on the offset spot in service and the requested
    // variant is dropped; the cable still ends at `end`, leaving the gap.
    if (const std::optional<std::int32_t> spot = plantedHouseSpot(end, dir)) {
      house(*spot, street, HouseVariant::InService);
      return;
    }
    house(end, street, variant);
  }

  // --- planted faults -----------------------------------------------------------

  /// Takes one fault of the kind to plant in this district, when one is left and the
  /// district has none of that kind yet.
  bool takePlant(PlantKind kind) {
    const auto k = static_cast<std::size_t>(kind);
    // At most one fault of each kind per district, and only while growFeeder has set mayPlant_.
    if (!mayPlant_ || plantedHere_[k] || ctx_.plantsLeft[k] <= 0) return false;
    --ctx_.plantsLeft[k];
    plantedHere_[k] = true;
    return true;
  }

  /// Where a planted house connection goes instead of the service cable's end: a few
  /// centimetres off it (near miss) or 1.5 m off it (dangling end); none when no fault
  /// is planted here or no free spot is found.
  std::optional<std::int32_t> plantedHouseSpot(std::int32_t end, double dir) {
    static constexpr std::int64_t kNearMissGapsCm[] = {1, 3, 7, 12, 25, 45};
    std::int64_t gap = 0;
    const bool nearMiss = takePlant(PlantKind::NearMiss);
    if (nearMiss) {
      // The near-miss gaps cycle through a counter shared by all districts: 1, 3, 7, 12, 25, 45,
      // then 1 again.
      gap = kNearMissGapsCm[static_cast<std::size_t>(ctx_.nearMissesPlanted++) %
                            std::size(kNearMissGapsCm)];
    } else if (takePlant(PlantKind::DanglingEnd)) {
      gap = 150;
    } else {
      return std::nullopt;
    }
    // Tries eight headings 45° apart, starting with the cable's own direction; a spot must differ
    // from the end and be free apart from the end itself.
    for (int turn = 0; turn < 8; ++turn) {
      const Pt p = along(at(end), dir + turn * kPi / 4, static_cast<double>(gap));
      if (p == at(end) || !registry().isFreeExcept(p, at(end))) continue;
      registry().add(p);
      return g_.addJunction(p);
    }
    // No room: the fault goes to a later house connection.
    const auto k =
        static_cast<std::size_t>(nearMiss ? PlantKind::NearMiss : PlantKind::DanglingEnd);
    // Returns the fault to the shared pool and clears this district's mark, so a later house here
    // may take it again.
    ++ctx_.plantsLeft[k];
    plantedHere_[k] = false;
    return std::nullopt;
  }

  double side() { return ctx_.rng.chance(0.5) ? kPi / 2 : -kPi / 2; }

  int randomBranchTyp() { return ctx_.rng.between(1, 4); }

  /// A joint on the feeder with one or two service cables.
  void tee(Cursor& c, int typ, int houses, HouseVariant variant = HouseVariant::Random,
           RowState jointState = RowState::InService, RowState serviceState = RowState::InService) {
    stretch(c);
    // takePlant also checks mayPlant_, so an open switch replaces the joint only on the plain tees
    // growFeeder marks.
    if (openSwitchMayGoHere_ && takePlant(PlantKind::OpenSwitch)) {
      // An open switching point where the joint should be: everything behind it and
      // the house connections of this joint are cut off.
      Row row = makeRow(Table::Trennpunkt, codes::kSpannungLow);
      row.schaltzustand = codes::kSchaltzustandOpen;
      applyState(row, RowState::InService, ctx_.rng);
      emit(std::move(row), c.junction);
      // Realistic faults: nothing more grows behind it.
      if (ctx_.options.realisticFaults) c.closed = true;
    } else if (typ > 0) {
      joint(c.junction, typ, jointState);
    }
    const double s = side();
    if (houses >= 1) service(c.junction, c.dir + s, c.street, variant, serviceState);
    // The second house goes on the opposite side and always draws a random variant.
    if (houses >= 2) service(c.junction, c.dir - s, c.street, HouseVariant::Random);
  }

  struct Cabinet {
    std::vector<Cursor> outs;
  };

  /// A distribution cabinet with detail schema at the end of the stretch: incoming
  /// terminal, busbar connector and `outs` outgoing terminals.
  Cabinet cabinetSchema(Cursor& c, int outs, RowState stationState = RowState::InService,
                        bool emptyNummer = false, int specialTerminal = -1,
                        RowState specialState = RowState::InService) {
    c.dir = steer(at(c.junction), c.dir);
    const int n = outs + 1;
    Pt centre;
    std::vector<Pt> spots;
    // Up to 200 retries, each 1 m farther out, until every spot is free; after that the build
    // throws.
    for (int attempt = 0;; ++attempt) {
      if (attempt > 200) throw std::runtime_error("netgen: no room for a cabinet");
      centre = along(at(c.junction), c.dir + ctx_.rng.uniform(-0.3, 0.3),
                     ctx_.rng.uniform(1500, 2500) + 100 * attempt);
      // spots[0] is the busbar at the centre, spots[1] the station point 3 m to the side, spots[2]
      // the incoming terminal behind (heading + π) and the rest the outgoing terminals 1.5 m out,
      // fanned over ±1.3 rad; with 3 outs their headings are dir − 1.3, dir and dir + 1.3, and a
      // single out points straight ahead.
      spots = {centre,
               offset(centre, std::cos(c.dir + kPi / 2) * 300, std::sin(c.dir + kPi / 2) * 300)};
      for (int i = 0; i < n; ++i) {
        const double a = i == 0 ? c.dir + kPi : c.dir - 1.3 + 2.6 * (i - 1) / std::max(1, outs - 1);
        spots.push_back(along(centre, outs == 1 && i == 1 ? c.dir : a, 150));
      }
      if (std::all_of(spots.begin(), spots.end(), [&](Pt p) { return registry().isFree(p); }))
        break;
    }
    for (const Pt p : spots) registry().add(p);

    Row row = makeRow(Table::Station);
    row.art = codes::kArtCabinet;
    row.stationTyp = codes::kStationTypCabinet;
    row.name = "VK " + streets_[static_cast<std::size_t>(c.street)].name;
    // Cabinet numbers K1, K2, … come from a counter shared across districts; emptyNummer leaves
    // the column empty for its showcase.
    row.nummer = emptyNummer ? std::string() : "K" + std::to_string(++ctx_.cabinetNumber);
    row.globalid = ctx_.ids.guid();
    row.dsnsRef = ctx_.ids.guid();
    applyState(row, stationState, ctx_.rng);
    // Copied before the row is moved into emit; connector, terminals and links point back to the
    // station through them.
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
    // Terminal 0 is the incoming one; each terminal is joined to the busbar by a KabelVerbindung,
    // and specialTerminal 1 is therefore the first outgoing terminal, outs[0].
    for (int i = 0; i < n; ++i) {
      const std::int32_t k = g_.addJunction(spots[static_cast<std::size_t>(i) + 2]);
      Row terminal = makeRow(Table::Klemme, codes::kSpannungLow);
      terminal.dsRef = dsns;
      terminal.stationRef = globalid;
      applyState(terminal,
                 i == specialTerminal ? specialState : randomState(ctx_.rng, 0.03, 0.0, 0.0),
                 ctx_.rng);
      emit(std::move(terminal), k);
      Row link = makeRow(Table::KabelVerbindung, codes::kSpannungLow);
      link.dsRef = dsns;
      link.lasteditstate = lastEdit(ctx_.rng);
      emit(std::move(link), k, busbar);
      if (i == 0)
        in = k;
      else
        cabinet.outs.push_back({k, angleTo(centre, at(k)), newStreet(), false});
    }
    // The feeder cable is laid after the cabinet so it can end exactly on the incoming terminal.
    stretchTo(c, in);
    return cabinet;
  }

  /// A cabinet without detail schema: the cables end on its station point.
  std::int32_t cabinetPoint(Cursor& c) {
    stretch(c);
    // A cabinet without schema has no terminals; the feeder and its service cables meet on the
    // station point itself.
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
    // A branch leaves at 1.0 to 1.8 rad to either side and gets a new street.
    const double turn = (ctx_.rng.chance(0.5) ? 1 : -1) * ctx_.rng.uniform(1.0, 1.8);
    return Cursor{c.junction, c.dir + turn, newStreet(), false};
  }

  /// Houses random growth may still place (the rest is kept for the showcases).
  std::int64_t available() const { return housesLeft_ - reserved_; }

  // Draws random pieces until the quota or available() runs out or the cursor closes. quota is
  // taken by reference, so callers read how many houses a sub-feeder placed as before minus sub.
  void growFeeder(Cursor& c, std::int64_t& quota, int depth) {
    auto place = [&](int houses) { quota -= houses; };
    while (quota > 0 && available() > 0 && !c.closed) {
      const double u = ctx_.rng.unit();
      const std::int64_t left = std::min(quota, available());
      // The thresholds are cumulative and apply only when depth and houses left allow: a cabinet
      // with schema needs depth 0 and 6 houses, a cabinet point depth ≤1 and 4, a branch depth ≤2
      // and 3, a double tee 2.
      if (depth == 0 && left >= 6 && u < 0.06) {
        Cabinet cabinet = cabinetSchema(c, ctx_.rng.between(2, 4));
        // Each outgoing terminal except the last gets either one house (40%) or a sub-feeder; the
        // feeder itself continues from the last terminal.
        for (std::size_t i = 0; i + 1 < cabinet.outs.size() && available() > 0; ++i) {
          if (ctx_.rng.chance(0.4)) {
            service(cabinet.outs[i].junction, cabinet.outs[i].dir, cabinet.outs[i].street,
                    HouseVariant::Random);
            place(1);
          } else {
            // A sub-feeder gets at most quota / 3 + 1 houses: with quota 9 and a draw of 6 it gets
            // min(4, 6) = 4.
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
        // The branch takes at most one house less than the quota, since the joint's own house is
        // counted first.
        std::int64_t sub = std::min<std::int64_t>(quota - 1, ctx_.rng.between(2, 6));
        const std::int64_t before = sub;
        growFeeder(branch, sub, depth + 1);
        place(static_cast<int>(before - sub));
      } else if (left >= 2 && u < 0.3) {
        tee(c, randomTeeTyp(), 2);
        place(2);
      } else {
        // Planted faults go on plain feeder joints with one house connection; with
        // realistic faults an open switch only on the feeder's last one.
        mayPlant_ = site_.kind == SiteKind::TransformerStation && !site_.fewHouses;
        openSwitchMayGoHere_ = !ctx_.options.realisticFaults || left == 1;
        tee(c, randomTeeTyp(), 1);
        mayPlant_ = false;
        place(1);
      }
      // 3% of steps add a deleted duplicate of the newest house, which counts against the quota
      // like a house.
      if (ctx_.rng.chance(0.03) && available() > 0) {
        historicDuplicate();
        place(1);
      }
    }
  }

  int randomTeeTyp() {
    const double u = ctx_.rng.unit();
    // 45% branch joints, 40% straight joints and 15% no joint at all.
    return u < 0.45 ? randomBranchTyp() : (u < 0.85 ? codes::kMuffeStraight : 0);
  }

  /// An earlier version of the last house connection, deleted, on the same spot.
  void historicDuplicate() {
    // Searches from the newest element backwards; the copy keeps the address and junction but is
    // marked deleted. If the graph has no house yet, nothing is written and housesLeft_ stays.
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
    // Each showcase builds a fixed shape with in-service houses, apart from the one state it
    // demonstrates, so its expected LEG values follow from that one state.
    switch (s) {
      case Showcase::TeeStraightHouse:
        tee(c, codes::kMuffeStraight, 1, HouseVariant::InService);
        break;
      case Showcase::TeeBranchHouse:
        tee(c, randomBranchTyp(), 1, HouseVariant::InService);
        break;
      case Showcase::DoubleTee:
        tee(c, codes::kMuffeStraight, 2, HouseVariant::InService);
        break;
      case Showcase::CabinetSchema: {
        // Two outs: the first gets one house, the second carries the feeder on to a tee with one
        // more, matching housesOf = 2.
        Cabinet cabinet = cabinetSchema(c, 2);
        service(cabinet.outs[0].junction, cabinet.outs[0].dir, cabinet.outs[0].street,
                HouseVariant::InService);
        c = cabinet.outs[1];
        tee(c, codes::kMuffeStraight, 1, HouseVariant::InService);
        break;
      }
      case Showcase::CabinetTerminalOutOfService:
        cabinetWithHouse(c, RowState::InService, false, RowState::OutOfService);
        break;
      case Showcase::CabinetTerminalDeleted: {
        // The house's own terminal is deleted: its cable reaches the cabinet busbar and
        // so every other terminal of the cabinet.
        Cabinet cabinet = cabinetSchema(c, 3, RowState::InService, false, 1, RowState::Deleted);
        service(cabinet.outs[0].junction, cabinet.outs[0].dir, cabinet.outs[0].street,
                HouseVariant::InService);
        service(cabinet.outs[1].junction, cabinet.outs[1].dir, cabinet.outs[1].street,
                HouseVariant::InService);
        c = cabinet.outs[2];
        break;
      }
      case Showcase::CabinetEmptyNummer:
        cabinetWithHouse(c, RowState::InService, true, RowState::InService);
        break;
      case Showcase::CabinetOutOfService:
        cabinetWithHouse(c, RowState::OutOfService, false, RowState::InService);
        break;
      case Showcase::CabinetDeleted:
        cabinetWithHouse(c, RowState::Deleted, false, RowState::InService);
        break;
      case Showcase::CabinetPointBehindBranch: {
        // A branch joint with no house of its own; the side branch ends in a cabinet point feeding
        // two houses.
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
      case Showcase::BranchJointDeleted:
        tee(c, randomBranchTyp(), 1, HouseVariant::InService, RowState::Deleted);
        break;
      case Showcase::ServiceCableOutOfService:
        tee(c, codes::kMuffeStraight, 1, HouseVariant::InService, RowState::InService,
            RowState::OutOfService);
        break;
      case Showcase::HouseOutOfService:
        tee(c, codes::kMuffeStraight, 1, HouseVariant::OutOfService);
        break;
      case Showcase::HouseDeleted:
        tee(c, randomBranchTyp(), 1, HouseVariant::Deleted);
        break;
      case Showcase::HouseStatusNull:
        tee(c, codes::kMuffeStraight, 1, HouseVariant::StatusNull);
        break;
      case Showcase::HouseEmptyAddress:
        tee(c, randomBranchTyp(), 1, HouseVariant::EmptyAddress);
        break;
      case Showcase::HouseTrailingBlank:
        tee(c, codes::kMuffeStraight, 1, HouseVariant::TrailingBlank);
        break;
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
        // Nothing may grow past the end house; build opens a branch from the feeder start if
        // another showcase follows.
        c.closed = true;
        break;
      case Showcase::TieIsolatedHouse:
      case Showcase::TieFedFromOtherSide:
      case Showcase::TieOpenSwitchOutOfService:
        break;  // built between feeder ends
    }
  }

  void cabinetWithHouse(Cursor& c, RowState stationState, bool emptyNummer,
                        RowState terminalState) {
    Cabinet cabinet = cabinetSchema(c, 2, stationState, emptyNummer, 1, terminalState);
    service(cabinet.outs[0].junction, cabinet.outs[0].dir, cabinet.outs[0].street,
            HouseVariant::InService);
    c = cabinet.outs[1];
  }

  // --- ties between feeder ends -------------------------------------------------

  std::int32_t switchPoint(Pt ideal, int schaltzustand, RowState state) {
    // The switch lands on whatever junction junctionNear yields for the ideal point within a
    // radius of 100.
    const std::int32_t j = junctionNear(ideal, 100);
    Row row = makeRow(Table::Trennpunkt, codes::kSpannungLow);
    row.schaltzustand = schaltzustand;
    applyState(row, state, ctx_.rng);
    emit(std::move(row), j);
    return j;
  }

  Pt between(std::int32_t a, std::int32_t b, double t) {
    const Pt pa = at(a), pb = at(b);
    // Coordinates are rounded to whole units with llround.
    return {pa.x + std::llround((pb.x - pa.x) * t), pa.y + std::llround((pb.y - pa.y) * t)};
  }

  void tie(const Cursor& a, const Cursor& b, TieKind kind) {
    const std::int32_t ja = a.junction, jb = b.junction;
    // Two cables meeting at an open, out-of-service switch halfway; no house is built, matching
    // housesOf = 0.
    if (kind == TieKind::SwitchOutOfService) {
      const std::int32_t s =
          switchPoint(between(ja, jb, 0.5), codes::kSchaltzustandOpen, RowState::OutOfService);
      cableRun(ja, s, 1, RowState::InService, 0);
      cableRun(s, jb, 1, RowState::InService, 0);
      return;
    }
    // An open switch at 30% and a joint with one house at 50%. IsolatedHouse adds a second open
    // switch at 70%, so neither side feeds the house; FedFromOtherSide cables the joint straight
    // to b.
    if (kind == TieKind::IsolatedHouse || kind == TieKind::FedFromOtherSide) {
      const std::int32_t s1 =
          switchPoint(between(ja, jb, 0.3), codes::kSchaltzustandOpen, RowState::InService);
      const std::int32_t t = junctionNear(between(ja, jb, 0.5), 100);
      cableRun(ja, s1, 1, RowState::InService, 0);
      cableRun(s1, t, 1, RowState::InService, 0);
      joint(t, codes::kMuffeStraight, RowState::InService);
      service(t, angleTo(at(ja), at(jb)) + kPi / 2, a.street, HouseVariant::InService);
      if (kind == TieKind::IsolatedHouse) {
        const std::int32_t s2 =
            switchPoint(between(ja, jb, 0.7), codes::kSchaltzustandOpen, RowState::InService);
        cableRun(t, s2, 1, RowState::InService, 0);
        cableRun(s2, jb, 1, RowState::InService, 0);
        // An old cable past the open point, deleted: it connects nothing any more.
        Row old = lowVoltageCable(RowState::Deleted);
        // The deleted cable runs from the joint back to a, bypassing the open switch.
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
    // Finds the next open end, cyclically after `first`, on a different junction; when all share
    // one junction it returns the same index twice and no tie is built.
    auto distinctPair = [&](std::size_t first) -> std::pair<std::size_t, std::size_t> {
      for (std::size_t k = 1; k < open.size(); ++k) {
        const std::size_t second = (first + k) % open.size();
        if (open[second].junction != open[first].junction) return {first, second};
      }
      return {first, first};
    };
    // Released before the size check, so when fewer than two open ends exist the tie houses fall
    // to the leftover growth in build.
    for (const Showcase s : showcaseTies) reserved_ -= housesOf(s);  // unplaced ones go elsewhere
    if (open.size() < 2) return;
    std::size_t next = 0;
    // Tie showcases start from successive open ends in turn.
    for (const Showcase s : showcaseTies) {
      const auto [a, b] = distinctPair(next++ % open.size());
      if (a != b) tie(open[a], open[b], tieKindOf(s));
    }
    // Districts without tie showcases get one ordinary tie 40% of the time.
    if (showcaseTies.empty() && ctx_.rng.chance(0.4)) {
      const auto [a, b] = distinctPair(ctx_.rng.below(open.size()));
      if (a != b) tie(open[a], open[b], TieKind::Ordinary);
    }
  }

  const Graph& mv_;
  const Site& site_;
  std::size_t districtIndex_;
  const Place& place_;
  std::deque<Showcase>& showcases_;
  const std::vector<TransformerNames>& transformers_;
  // Counts down with every house row written; build's final loop runs until it reaches 0.
  std::int64_t housesLeft_;
  // Houses held back for showcases not yet built; available() subtracts them.
  std::int64_t reserved_ = 0;
  std::vector<Street> streets_;
  std::vector<Cursor> spareStarts_;
  bool mayPlant_ = false;
  bool openSwitchMayGoHere_ = true;
  // Marks the fault kinds already planted in this district, at most one each.
  std::array<bool, kPlantKindCount> plantedHere_{};
};

/// The house connection the edits add beside `house`: the same street and spot, the
/// suffix "N" and an EGID of its own (the generator's EGIDs stay below 200 000 000).
AddedHouse newHouseBeside(const Row& house) {
  AddedHouse added;
  // The copy keeps the original's spot, address columns and EGID; nummer is built from hausnummer,
  // so a house "7a" gives "7N".
  added.row = house;
  added.row.zusatz = "N";
  added.row.nummer = columnText(house.hausnummer) + "N";
  added.row.status = codes::kStatusInService;
  added.row.lasteditstate = 1;
  return added;
}

// The low-voltage stage on one district: the transformer pass (stopping only at open
// switching points; the last transformer in layer order wins) and the house-connection
// pass (also stopping at branch joints and at terminals of distribution cabinets).
void DistrictBuilder::emitGroundTruth(const ReportTruth* reportTruth) {
  // Cabinets are keyed by folded globalid and picked with the default cabine list; on duplicate
  // keys try_emplace keeps the first station.
  const FilterLists filters = filterListsOf(DefinitionKind::Default);
  std::unordered_map<std::string, std::int32_t> cabinets;  // folded globalid -> station element
  for (std::size_t i = 0; i < g_.elements.size(); ++i) {
    const Element& e = g_.elements[i];
    if (e.table != Table::Station || !usableInLowVoltage(e)) continue;
    const Row& row = *g_.rowOf(e);
    if (isInFilterList(columnText(row.stationTyp), filters.cabine))
      cabinets.try_emplace(foldKey(columnText(row.globalid)), static_cast<std::int32_t>(i));
  }
  // A terminal belongs to a cabinet when its folded stationRef matches a cabinet's folded
  // globalid; otherwise it is null.
  auto cabinetOf = [&](const Element& terminal) -> const Row* {
    const auto it = cabinets.find(foldKey(columnText(g_.rowOf(terminal)->stationRef)));
    return it == cabinets.end() ? nullptr
                                : g_.rowOf(g_.elements[static_cast<std::size_t>(it->second)]);
  };
  auto isBranchJoint = [&](const Element& e) {
    // aux holds the joint type; a negative aux becomes "", which matches only a list with an empty
    // item.
    return e.table == Table::Muffe &&
           isInFilterList(e.aux >= 0 ? std::to_string(e.aux) : std::string(), filters.splitconn);
  };
  auto isCabinetTerminal = [&](const Element& e) {
    return e.table == Table::Klemme && cabinetOf(e) != nullptr;
  };

  // Feeding regions split only at open switches and decide the supplying transformer; reach
  // regions also split at branch joints and cabinet terminals and decide the net connection point.
  const Regions feeding = findRegions(g_, usableInLowVoltage, isOpenSwitch);
  const Regions reach = findRegions(g_, usableInLowVoltage, [&](const Element& e) {
    return isOpenSwitch(e) || isBranchJoint(e) || isCabinetTerminal(e);
  });

  std::vector<std::int32_t> lastTransformer(static_cast<std::size_t>(feeding.regionCount), -1);
  std::vector<std::vector<std::int32_t>> transformersIn(
      static_cast<std::size_t>(reach.regionCount));
  std::vector<std::vector<std::int32_t>> schemaLessStationsIn(
      static_cast<std::size_t>(reach.regionCount));
  std::vector<std::vector<std::int32_t>> cabinetPointsIn(
      static_cast<std::size_t>(reach.regionCount));
  auto byOid = [&](std::vector<std::int32_t>& list) {
    std::sort(list.begin(), list.end(), [&](std::int32_t a, std::int32_t b) {
      return g_.elements[static_cast<std::size_t>(a)].oid <
             g_.elements[static_cast<std::size_t>(b)].oid;
    });
  };
  for (std::size_t i = 0; i < g_.elements.size(); ++i) {
    const Element& e = g_.elements[i];
    if (!usableInLowVoltage(e)) continue;
    const auto index = static_cast<std::int32_t>(i);
    if (e.table == Table::Transformer) {
      auto& last = lastTransformer[static_cast<std::size_t>(feeding.regionOf[i])];
      // Within one feeding region the largest oid wins: with transformers 5 and 9, 9 is kept.
      if (last < 0 || g_.elements[static_cast<std::size_t>(last)].oid < e.oid) last = index;
      transformersIn[static_cast<std::size_t>(reach.regionOf[i])].push_back(index);
    } else if (e.table == Table::Station && reach.regionOf[i] >= 0) {
      const std::string typ = columnText(g_.rowOf(e)->stationTyp);
      // Station type "2" is a station without schema, "3" a cabinet point.
      if (typ == "2")
        schemaLessStationsIn[static_cast<std::size_t>(reach.regionOf[i])].push_back(index);
      if (typ == "3") cabinetPointsIn[static_cast<std::size_t>(reach.regionOf[i])].push_back(index);
    }
  }
  // Sorting by oid makes the joined names come out in ascending oid order.
  for (auto* lists : {&transformersIn, &schemaLessStationsIn, &cabinetPointsIn})
    for (auto& list : *lists) byOid(list);

  std::vector<HouseFacts> houseFacts;
  for (std::size_t i = 0; i < g_.elements.size(); ++i) {
    const Element& h = g_.elements[i];
    if (h.table != Table::Hausanschluss) continue;
    // Deleted houses the stage loads are recorded for the report with the deleted flag, but get no
    // LEG line.
    if (loadedInLowVoltageStage(h) && h.deleted)
      houseFacts.push_back({static_cast<std::int32_t>(i), true, false, -1});
    if (!usableInLowVoltage(h)) continue;
    const std::int32_t region = reach.regionOf[i];
    std::vector<std::int32_t> terminals, joints;
    // The barriers around the house's reach region are the cabinet terminals and branch joints
    // that bound it.
    for (const std::int32_t b : reach.barriersOf(region)) {
      const Element& e = g_.elements[static_cast<std::size_t>(b)];
      if (isCabinetTerminal(e))
        terminals.push_back(b);
      else if (isBranchJoint(e))
        joints.push_back(b);
    }
    byOid(terminals);
    byOid(joints);
    // feeder stays −1 when no transformer feeds the region, leaving the substation and station
    // names empty.
    const std::int32_t feeder = lastTransformer[static_cast<std::size_t>(feeding.regionOf[i])];
    // A house connection added beside this one shares its spot and so its LEG values.
    AddedHouse* added = nullptr;
    const std::vector<std::int32_t>& anchors = ctx_.edits.anchors;
    // anchors holds element indices chosen by the edits; each matching house gets an added house
    // that copies its junction key and, below, its LEG values.
    if (std::find(anchors.begin(), anchors.end(), static_cast<std::int32_t>(i)) != anchors.end()) {
      added = &ctx_.edits.added.emplace_back(newHouseBeside(*g_.rowOf(h)));
      added->junctionKey = g_.junctionKeys[static_cast<std::size_t>(h.j0)];
    }
    // The third field is true when no level of net connection point lies in the house's reach.
    houseFacts.push_back(
        {static_cast<std::int32_t>(i), false,
         transformersIn[static_cast<std::size_t>(region)].empty() &&
             schemaLessStationsIn[static_cast<std::size_t>(region)].empty() && terminals.empty() &&
             cabinetPointsIn[static_cast<std::size_t>(region)].empty() && joints.empty(),
         feeder});

    // Levels are tried in order: transformer, station without schema, cabinet terminal, cabinet
    // point, branch joint. The first non-empty level wins and all its names are joined:
    // transformers with oids 4 and 2 give "TR_2,TR_4".
    for (const DefinitionKind kind : ctx_.options.definitions) {
      std::vector<std::string> names;
      for (const std::int32_t t : transformersIn[static_cast<std::size_t>(region)])
        names.push_back(
            transformerConnectionName(kind, g_.elements[static_cast<std::size_t>(t)].oid));
      if (names.empty())
        for (const std::int32_t s : schemaLessStationsIn[static_cast<std::size_t>(region)])
          names.push_back(
              stationWithoutSchemaConnectionName(g_.elements[static_cast<std::size_t>(s)].oid));
      if (names.empty())
        for (const std::int32_t k : terminals) {
          const Element& e = g_.elements[static_cast<std::size_t>(k)];
          names.push_back(cabinetTerminalConnectionName(kind, cabinetOf(e), e.oid));
        }
      if (names.empty())
        for (const std::int32_t s : cabinetPointsIn[static_cast<std::size_t>(region)])
          names.push_back(cabinetPointConnectionName(
              kind, *g_.rowOf(g_.elements[static_cast<std::size_t>(s)])));
      if (names.empty())
        for (const std::int32_t m : joints)
          names.push_back(
              branchJointConnectionName(kind, g_.elements[static_cast<std::size_t>(m)].oid));

      std::string uw, ts;
      if (feeder >= 0) {
        // transformers_ is indexed by the transformer's oid.
        const TransformerNames& n = transformers_[static_cast<std::size_t>(
            g_.elements[static_cast<std::size_t>(feeder)].oid)];
        uw = n.uw[kindIndex(kind)];
        ts = n.ts[kindIndex(kind)];
      }
      // legLine takes the transformer station before the substation, hence ts then uw.
      ctx_.truth.addLine(kind, h.oid, legLine(kind, *g_.rowOf(h), joinNames(names), ts, uw));
      if (added != nullptr) {
        added->netConnection[kindIndex(kind)] = joinNames(names);
        added->trafoStation[kindIndex(kind)] = ts;
        added->substation[kindIndex(kind)] = uw;
      }
    }
    ++ctx_.summary.legLines;
  }
  // Cleared so the next district, whose element indices restart at 0, matches no stale anchors.
  ctx_.edits.anchors.clear();
  // The report truth is written only when a report was requested.
  if (reportTruth != nullptr)
    emitDistrictReport(ctx_, *reportTruth, g_, site_, feeding, houseFacts);
}

}  // namespace

void buildDistrict(Context& ctx, const Graph& mv, const Site& site, std::size_t districtIndex,
                   std::deque<Showcase>& showcases,
                   const std::vector<TransformerNames>& transformers,
                   const ReportTruth* reportTruth) {
  Graph graph;
  // Graph ids start at 1: district 0 gets graphId 1.
  graph.graphId = static_cast<std::int32_t>(districtIndex + 1);
  DistrictBuilder builder(ctx, graph, mv, site, districtIndex, showcases, transformers);
  builder.build();
  // Must follow build, since it reads the finished graph and the edits build recorded.
  builder.emitGroundTruth(reportTruth);
}

}  // namespace netgen::detail
