/*
 * Plans and builds the medium-voltage part of a generated network, then works out what the
 * export's substation stage makes of it. planSites lays out the sites on a serpentine grid and
 * shares the houses among them. planRings chains the transformer stations into cable rings between
 * substations and sets their switches. plantMediumVoltageFaults and planMediumVoltageEdits then
 * mark chosen stations in the Plan. buildMediumVoltage turns the Plan into rows on junctions and
 * records on each Site its element and junction ranges and its terminal junctions.
 * nameTransformers reads the built Graph back, and keepFaultyDistrictsSmall uses those ranges and
 * names, so it can only run after the build and after nameTransformers.
 */
#include "netgen/MediumVoltage.h"

#include "netgen/Addresses.h"
#include "netgen/Regions.h"

#include <algorithm>

namespace netgen::detail {

namespace {

// Rounds up for positive b: ceilDiv(30, 14) is 43 / 14 = 3.
int ceilDiv(std::int64_t a, std::int64_t b) {
  return static_cast<int>((a + b - 1) / b);
}

// Stations without schema are served first: 3 to 8 houses each from 20 houses on, 1 from 8,
// otherwise 0, never more than remain. The rest is split over the transformer stations by random
// weights from 0.6 to 1.4 and floored. The shortfall goes out one by one from the first station:
// left 10 with equal weights gives 3, 3, 3, and the first station takes the tenth.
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
  for (std::size_t i = 0; i < stations.size(); ++i)
    total += weights.emplace_back(rng.uniform(0.6, 1.4));
  std::int64_t given = 0;
  for (std::size_t i = 0; i < stations.size(); ++i) {
    stations[i]->houses =
        static_cast<std::int64_t>(std::floor(static_cast<double>(left) * weights[i] / total));
    given += stations[i]->houses;
  }
  // stations is never empty here, because planSites always pushes at least four transformer
  // stations.
  for (std::size_t i = 0; given < left; i = (i + 1) % stations.size(), ++given)
    ++stations[i]->houses;
}

}  // namespace

// perStation is houses / 4, kept within 1 and 100 (or 40). For 200 houses that is 50, so 4
// stations; for 2000 houses it is 100, so 20 stations, or 50 with realistic faults.
void planSites(Plan& plan, std::int64_t houses, Rng& rng, int extraWithoutSchema) {
  // Realistic faults: smaller stations, so that most of them stay healthy.
  const double perStation =
      std::clamp(static_cast<double>(houses) / 4.0, 1.0, plan.realisticFaults ? 40.0 : 100.0);
  const int stations =
      std::max(4, static_cast<int>(std::ceil(static_cast<double>(houses) / perStation)));
  // Example: 50 stations give 2 stations without schema plus extraWithoutSchema, and ceilDiv(50,
  // 30) = 2 rises to the minimum of 3 substations.
  const int withoutSchema = std::max(1, stations / 25) + extraWithoutSchema;
  const int substations = std::max(3, ceilDiv(stations, 30));

  // ordinals counts each SiteKind separately, indexed by the enum value. push returns a reference
  // into plan.sites that the next emplace_back may invalidate, which is why the parent is kept as
  // an index.
  int station = 0, nextChild = 0, ordinals[3] = {0, 0, 0};
  auto push = [&](SiteKind kind, int group) -> Site& {
    Site& s = plan.sites.emplace_back();
    s.kind = kind;
    s.group = group;
    s.ordinal = ordinals[static_cast<int>(kind)]++;
    return s;
  };
  for (int g = 0; g < substations; ++g) {
    // Substation index 2 gets no name unless realistic faults are on.
    push(SiteKind::Substation, g).noName = g == 2 && !plan.realisticFaults;
    // Substation g takes the transformer stations up to stations*(g+1)/substations: 10 stations
    // over 3 substations end at 3, 6 and 10.
    const int end = static_cast<int>(static_cast<std::int64_t>(stations) * (g + 1) / substations);
    for (; station < end; ++station) {
      const int parent = static_cast<int>(plan.sites.size());
      push(SiteKind::TransformerStation, g);
      // Stations without detail schema hang off stations spread evenly over the map.
      while (nextChild < withoutSchema &&
             static_cast<int>((nextChild + 0.5) * stations / withoutSchema) == station) {
        // Child k hangs off transformer station floor((k + 0.5) * stations / withoutSchema), so 2
        // children among 50 stations go to stations 25 and 75 / 2 = 37. Each child directly
        // follows its parent in plan.sites and adds one stub terminal to it.
        push(SiteKind::StationWithoutSchema, g).parent = parent;
        ++plan.sites[static_cast<std::size_t>(parent)].stubs;
        ++nextChild;
      }
    }
  }
  if (plan.realisticFaults) {
    // The nameless substation gets a group one past the last, so planRings gives it a ring of its
    // own. Both sites are plain, so forcingFor and buildSubstation give them fixed, in-service
    // rows.
    Site& nameless = push(SiteKind::Substation, substations);
    nameless.noName = nameless.plain = true;
    push(SiteKind::TransformerStation, substations).plain = true;
  }

  // Roughly square grid: 20 sites give ceil(sqrt(20)) = 5 columns and 4 rows.
  plan.columns =
      std::max(1, static_cast<int>(std::ceil(std::sqrt(static_cast<double>(plan.sites.size())))));
  for (std::size_t i = 0; i < plan.sites.size(); ++i) {
    Site& s = plan.sites[i];
    s.row = static_cast<int>(i) / plan.columns;
    const int inRow = static_cast<int>(i) % plan.columns;
    s.col = s.row % 2 == 0
                ? inRow
                : plan.columns - 1 - inRow;  // serpentine: neighbours in order share a border
    const Pt cellCentre{kOriginXCm + s.col * kCellCm + kCellCm / 2,
                        kOriginYCm + s.row * kCellCm + kCellCm / 2};
    // The centre is jittered in both axes and then cut to a multiple of 10 with %, which rounds
    // toward zero for negative values.
    s.center = offset(cellCentre, rng.uniform(-kCentreJitterCm, kCentreJitterCm),
                      rng.uniform(-kCentreJitterCm, kCentreJitterCm));
    s.center = {s.center.x - s.center.x % 10, s.center.y - s.center.y % 10};
  }
  // Houses are shared only after the layout, because planHouses needs the stations without schema
  // and all transformer stations already in plan.sites.
  planHouses(plan, houses, rng);
  for (Site& s : plan.sites)
    if (s.kind == SiteKind::TransformerStation) {
      // One feeder per 14 houses, kept within 2 and 10: 50 houses give 4. In 40% of stations one
      // spare terminal is added, so feeders - usedFeeders terminals stay unused.
      s.usedFeeders = std::clamp(ceilDiv(s.houses, 14), 2, 10);
      s.feeders = s.usedFeeders + (rng.chance(0.4) ? 1 : 0);
    }
}

namespace {

// True when the station's group belongs to a substation without name, whose feeders every house
// would show as faulty.
bool inGroupOfNamelessSubstation(const Plan& plan, const Site& station) {
  return std::any_of(plan.sites.begin(), plan.sites.end(), [&](const Site& s) {
    return s.kind == SiteKind::Substation && s.group == station.group && s.noName;
  });
}

}  // namespace

// Walks the map from its end. The first five stations are skipped because they show the fixed
// situations, and with realistic faults so is the nameless substation's group. Each eligible
// station takes at most one plant, in the order unfed, two stations, unbooked. Counts beyond the
// eligible stations are dropped. Unfed opens both ring switches and keeps them in service, so both
// sides separate.
void plantMediumVoltageFaults(Plan& plan, const PlantCounts& plants) {
  int unfed = plants[static_cast<std::size_t>(PlantKind::UnfedTransformer)];
  int twoStations = plants[static_cast<std::size_t>(PlantKind::TwoStations)];
  int unbooked = plants[static_cast<std::size_t>(PlantKind::UnbookedTransformer)];
  for (auto it = plan.sites.rbegin(); it != plan.sites.rend(); ++it) {
    Site& s = *it;
    if (s.kind != SiteKind::TransformerStation || s.ordinal < 5) continue;
    if (plan.realisticFaults && inGroupOfNamelessSubstation(plan, s)) continue;
    if (unfed > 0) {
      --unfed;
      for (SwitchPlan* sw : {&s.in, &s.out}) *sw = {codes::kSchaltzustandOpen, RowState::InService};
    } else if (twoStations > 0) {
      --twoStations;
      s.plantTwoStations = true;
    } else if (unbooked > 0) {
      --unbooked;
      s.plantUnbookedTransformer = true;
    }
  }
}

namespace {

/// Whether every house connection on a plain feeder of the transformer station would show
/// a fault: its station is not loaded or has no name, it has no transformer, a
/// transformer is booked to another or no station's schema, or the transformer that
/// names its feeders (the one with the highest object id) has no substation or one
/// without name.
bool isFaultyStation(const Site& site, const Graph& mv,
                     const std::vector<TransformerNames>& transformers) {
  // The station's element range comes from build(). Transformer object ids index `transformers`,
  // which nameTransformers sizes by the highest object id.
  std::int32_t stationOid = -1, lastTransformer = -1;
  std::vector<std::int32_t> transformerOids;
  for (std::int32_t i = site.elementBegin; i < site.elementEnd; ++i) {
    const Element& e = mv.elements[static_cast<std::size_t>(i)];
    // Only the first station row of the range counts; buildTransformerStation emits the station's
    // own row before its detail rows.
    if (e.table == Table::Station && stationOid < 0) {
      if (!usableInLowVoltage(e) || columnText(mv.rowOf(e)->name).empty()) return true;
      stationOid = e.oid;
    } else if (e.table == Table::Transformer && usableInLowVoltage(e)) {
      transformerOids.push_back(e.oid);
      lastTransformer = std::max(lastTransformer, e.oid);
    }
  }
  // No usable transformer at all means nothing feeds the district.
  if (lastTransformer < 0) return true;
  for (const std::int32_t oid : transformerOids)
    if (transformers[static_cast<std::size_t>(oid)].stationOid != stationOid) return true;
  const TransformerNames& last = transformers[static_cast<std::size_t>(lastTransformer)];
  // Only the transformer with the highest object id matters: if transformers 17 and 18 both stand
  // here and 18 is unfed, the district is faulty whatever 17 reaches.
  return !last.fed || last.namelessFeeder;
}

}  // namespace

// Every transformer station that is not healthy, and every station without schema, is marked
// fewHouses, keeps at most `kept` houses and at most one used feeder. The surplus goes to the
// healthy stations in proportion to their houses, floored, with the remainder handed out round
// robin. A surplus of 10 over healthy stations of 30 and 70 houses gives them 3 and 7 more.
void keepFaultyDistrictsSmall(Plan& plan, const Graph& mv,
                              const std::vector<TransformerNames>& transformers,
                              std::int64_t kept) {
  std::vector<Site*> healthy;
  std::int64_t surplus = 0, healthyHouses = 0;
  for (Site& site : plan.sites) {
    if (site.kind == SiteKind::Substation) continue;
    if (site.kind == SiteKind::TransformerStation && !isFaultyStation(site, mv, transformers)) {
      healthy.push_back(&site);
      healthyHouses += site.houses;
    } else {
      site.fewHouses = true;
    }
  }
  // With no healthy station, or none holding houses, the surplus has nowhere to go and the
  // proportional split would divide by zero. The plan is left as it was, with every fewHouses flag
  // cleared.
  if (healthy.empty() || healthyHouses == 0) {
    for (Site& site : plan.sites) site.fewHouses = false;
    return;
  }
  for (Site& site : plan.sites) {
    if (!site.fewHouses) continue;
    surplus += std::max<std::int64_t>(0, site.houses - kept);
    site.houses = std::min(site.houses, kept);
    site.usedFeeders = std::min(site.usedFeeders, 1);
  }
  std::int64_t given = 0;
  for (Site* site : healthy) {
    const std::int64_t more = surplus * site->houses / healthyHouses;
    site->houses += more;
    given += more;
  }
  for (std::size_t i = 0; given < surplus; i = (i + 1) % healthy.size(), ++given)
    ++healthy[i]->houses;
  // More feeders where the station has terminals to spare.
  for (Site* site : healthy)
    site->usedFeeders = std::max(
        site->usedFeeders, std::min(site->feeders, std::clamp(ceilDiv(site->houses, 14), 2, 10)));
}

// Opens and renames apply only to editable stations. Opening touches only the incoming switch, and
// a station that is opened or renamed is no longer editable, so each station takes at most one
// edit. Counts beyond the eligible stations are dropped.
void planMediumVoltageEdits(Plan& plan, const EditCounts& edits) {
  int open = edits[static_cast<std::size_t>(EditKind::OpenSwitch)];
  int rename = edits[static_cast<std::size_t>(EditKind::StationRenamed)];
  const auto closed = [](const Site& s) {
    return s.in.schaltzustand == codes::kSchaltzustandClosed &&
           s.out.schaltzustand == codes::kSchaltzustandClosed;
  };
  // Stations 2 to 4 are out of service, without name or deleted: a new name shows nowhere.
  const auto editable = [&](const Site& s) {
    // Requiring a closed incoming switch excludes stations already cut out by a planned or planted
    // open switch.
    return s.kind == SiteKind::TransformerStation && (s.ordinal < 2 || s.ordinal > 4) &&
           !s.editRename && !s.plantTwoStations && !s.plantUnbookedTransformer &&
           s.in.schaltzustand == codes::kSchaltzustandClosed;
  };
  // A switch opened in a ring without open point surely changes something: the stations
  // on either side keep one substation of two.
  for (const Ring& ring : plan.rings) {
    if (open == 0) break;
    const bool noOpenPoint = std::all_of(ring.stations.begin(), ring.stations.end(), [&](int id) {
      return closed(plan.sites[static_cast<std::size_t>(id)]);
    });
    // The middle station of a ring of n sits at index n / 2, so a ring of 4 uses index 2. A
    // one-station ring is excluded by the size check that follows.
    Site& middle = plan.sites[static_cast<std::size_t>(ring.stations[ring.stations.size() / 2])];
    if (ring.stations.size() >= 2 && noOpenPoint && editable(middle)) {
      --open;
      middle.in = {codes::kSchaltzustandOpen, RowState::InService};
    }
  }
  // The others from the end of the map; of the first five stations, which show the fixed
  // situations (out of service, without name, ...), the first one next and the rest last.
  const auto pass = [](const Site& s) { return s.ordinal >= 5 ? 0 : s.ordinal == 0 ? 1 : 2; };
  for (const int round : {0, 1, 2}) {
    for (auto it = plan.sites.rbegin(); it != plan.sites.rend(); ++it) {
      Site& s = *it;
      if (!editable(s) || pass(s) != round) continue;
      // A station with an open switch can still be renamed if open edits are used up, but it is
      // never opened twice.
      if (open > 0 && closed(s)) {
        --open;
        s.in = {codes::kSchaltzustandOpen, RowState::InService};
      } else if (rename > 0) {
        --rename;
        s.editRename = true;
      }
    }
  }
}

namespace {

// Kind 0 picks one of the 2n switches uniformly: for 3 stations, pick 5 is station 2 and, as 5 is
// odd, its out switch. Kind 1 leaves every switch closed. Kind 2 opens both switches of one
// station. Afterwards each closed switch has a 5% chance of a NULL status.
void planSwitches(Plan& plan, Ring& ring, int kind, Rng& rng) {
  // kind 0: one open point; 1: no open point; 2: one station cut out by two open points.
  auto& stations = ring.stations;
  if (kind == 0) {
    const std::size_t pick = rng.below(stations.size() * 2);
    Site& s = plan.sites[static_cast<std::size_t>(stations[pick / 2])];
    SwitchPlan& sw = pick % 2 == 0 ? s.in : s.out;
    sw.schaltzustand = codes::kSchaltzustandOpen;
    // Then it no longer separates (with realistic faults never: see planRings).
    if (rng.chance(0.03) && !plan.realisticFaults) sw.state = RowState::OutOfService;
  } else if (kind == 2) {
    Site& s = plan.sites[static_cast<std::size_t>(stations[rng.below(stations.size())])];
    s.in.schaltzustand = s.out.schaltzustand = codes::kSchaltzustandOpen;
  }
  for (int id : stations) {
    Site& s = plan.sites[static_cast<std::size_t>(id)];
    for (SwitchPlan* sw : {&s.in, &s.out})
      if (sw->schaltzustand == codes::kSchaltzustandClosed && rng.chance(0.05))
        sw->state = RowState::StatusNull;
  }
}

}  // namespace

// Each substation's transformer stations, in site order, are cut into consecutive rings of 2 to 6
// stations, with the last one shorter: 9 stations with draws 4 and 6 make rings of 4 and 5. A ring
// starts at its group's substation and ends either back there (35%) or at the next group's
// substation, with the last group wrapping to the first.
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
      const std::size_t length =
          std::min<std::size_t>(static_cast<std::size_t>(rng.between(2, 6)), members.size() - next);
      ring.stations.assign(members.begin() + static_cast<std::ptrdiff_t>(next),
                           members.begin() + static_cast<std::ptrdiff_t>(next + length));
      next += length;
      ring.startSite = substations[static_cast<std::size_t>(g)];
      const int following = substations[static_cast<std::size_t>((g + 1) % groups)];
      ring.endSite = rng.chance(0.35) ? ring.startSite : following;
      // Realistic faults: the substation without name feeds only its own station, in a
      // ring back to itself with one open point.
      const bool namelessLoop =
          plan.realisticFaults && plan.sites[static_cast<std::size_t>(ring.startSite)].noName;
      // With realistic faults, a ring that would end at the nameless substation returns to its own
      // start instead, so that substation feeds only its own station.
      if (namelessLoop ||
          (plan.realisticFaults && plan.sites[static_cast<std::size_t>(following)].noName))
        ring.endSite = ring.startSite;
      // A ring closed between two substations joins their nets: every station either
      // feeds gets both names. With realistic faults there is none.
      int kind = 0;
      // Group 1's first ring always joins two substations, and group 2's first ring always has one
      // station cut out, so small networks still show both situations.
      if (g == 1 && ringIndex == 0 && !plan.realisticFaults) {
        kind = 1;  // two substations feed the same stations: "A,B"
        ring.endSite = following;
      } else if (g == 2 && ringIndex == 0) {
        kind = 2;  // a station fed by no substation
      } else if (ring.endSite != ring.startSite && rng.chance(0.02)) {
        kind = plan.realisticFaults ? 0 : 1;
      } else if (rng.chance(0.03) && !namelessLoop) {
        kind = 2;
      }
      planSwitches(plan, ring, kind, rng);
      // One entry per cable link: from the start substation to the first station, between
      // neighbouring stations, and from the last station to the end substation, n + 1 in all.
      ring.linkCut.assign(ring.stations.size() + 1, CutKind::None);
      if (rng.chance(0.03) && !namelessLoop)
        ring.linkCut[rng.below(ring.linkCut.size())] =
            rng.chance(0.5) ? CutKind::OutOfService : CutKind::Deleted;
      // A ring back to the same substation counts twice. buildSubstation makes one terminal per
      // count, and substationEnd hands them out.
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

namespace {

// Turns a finished Plan into rows and junctions of the medium-voltage graph through GraphWriter's
// makeRow, emit and fixedJunction, and stores the junctions it creates back on the Sites. Rings
// and stubs can only be cabled once every site has its terminals.
class MediumVoltageBuilder : public GraphWriter {
 public:
  MediumVoltageBuilder(Context& ctx, Graph& graph, Plan& plan)
      : GraphWriter(ctx, graph), plan_(plan) {}

  void build() {
    for (Site& site : plan_.sites) {
      // Half-open ranges of the junctions and elements this site produced; isFaultyStation reads
      // the element range later.
      site.junctionBegin = static_cast<std::int32_t>(g_.junctions.size());
      site.elementBegin = static_cast<std::int32_t>(g_.elements.size());
      switch (site.kind) {
        case SiteKind::Substation:
          buildSubstation(site);
          break;
        case SiteKind::TransformerStation:
          buildTransformerStation(site);
          break;
        case SiteKind::StationWithoutSchema:
          buildStationWithoutSchema(site);
          break;
      }
      site.junctionEnd = static_cast<std::int32_t>(g_.junctions.size());
      site.elementEnd = static_cast<std::int32_t>(g_.elements.size());
    }
    // These need every substation's busbar, and the ring and stub cables need every site's
    // terminals, so they come after the loop over the sites.
    buildFormerSubstations();
    for (const Ring& ring : plan_.rings) buildRing(ring);
    for (Site& site : plan_.sites)
      if (site.kind == SiteKind::StationWithoutSchema) buildStub(site);
  }

 private:
  // Each station gets a fresh globalid, which its terminals carry as stationRef.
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

  Row terminal(int spannung, const std::string& dsRef, const std::string& stationRef,
               RowState state) {
    Row row = pointOf(Table::Klemme, spannung, dsRef, state);
    row.stationRef = stationRef;
    return row;
  }

  // The first three substations take the fixed variants Connected, Unconnected and NoSchema; later
  // ones take 45%, 45% and 10%. A NoSchema substation is one junction, and its ring cables end on
  // it, because its uwTerminals stay empty. Otherwise the station point sits 1200 above the busbar
  // and only a Connected substation links the two. nameTransformers reaches an Unconnected one
  // through its terminals instead.
  void buildSubstation(Site& site) {
    static constexpr SubstationVariant kFirst[] = {
        SubstationVariant::Connected, SubstationVariant::Unconnected, SubstationVariant::NoSchema};
    if (site.ordinal < 3) {
      site.variant = kFirst[site.ordinal];
    } else {
      const double u = ctx_.rng.unit();
      site.variant = u < 0.45
                         ? SubstationVariant::Connected
                         : (u < 0.9 ? SubstationVariant::Unconnected : SubstationVariant::NoSchema);
    }
    // A substation without name: its name setting falls back to "Oid=".
    Row row = stationRow(
        codes::kArtSubstation, std::nullopt,
        site.noName ? std::string() : substationNameFor(static_cast<std::size_t>(site.ordinal)),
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
    emit(pointOf(Table::Verbinder, codes::kSpannungMedium, dsms, randomState(ctx_.rng, 0.03, 0.0)),
         site.busbar);
    if (site.variant == SubstationVariant::Connected)
      emit(link(codes::kSpannungMedium, dsms), site.point, site.busbar);
    // At least one terminal, with one per ring end, spread evenly on a circle of 800 starting at
    // -π/2: four ends sit at -90°, 0°, 90° and 180°.
    const int n = std::max(1, site.ringEnds);
    for (int k = 0; k < n; ++k) {
      const double a = 2 * kPi * k / n - kPi / 2;
      const std::int32_t j = fixedJunction(along(site.center, a, 800));
      emit(terminal(codes::kSpannungMedium, dsms, globalid,
                    site.plain ? RowState::InService : randomState(ctx_.rng, 0.05, 0.02, 0.0)),
           j);
      emit(link(codes::kSpannungMedium, dsms), j, site.busbar);
      site.uwTerminals.push_back(j);
    }
  }

  /// Rows of substations that are no longer in use, placed on the busbar of a
  /// working substation: the export must not take them for substations.
  void buildFormerSubstations() {
    // Substations without schema keep busbar < 0 and are skipped; the first two with a busbar
    // receive the deleted and the out-of-service former substation rows.
    const Site* first = nullptr;
    const Site* second = nullptr;
    for (const Site& s : plan_.sites) {
      if (s.kind != SiteKind::Substation || s.busbar < 0) continue;
      if (!first)
        first = &s;
      else if (!second)
        second = &s;
    }
    if (first) {
      Row row =
          stationRow(codes::kArtSubstation, std::nullopt, "Alt " + substationNameFor(0), "UW09");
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
    int noSchema = -1;       // transformer recorded in a detail schema no station has
  };

  // Planted and plain stations get fixed setups. Ordinals 0 to 4 show the fixed situations, and
  // every other station is random: 70% one transformer, 25% two, 5% three. Ordinal 2 leaves
  // transformers at 0, which becomes 1 with a random state. Missing transformer states are filled
  // in randomly.
  StationForcing forcingFor(const Site& site) {
    StationForcing f;
    if (site.plantTwoStations) {
      f.transformers = 2;
      f.transformerStates = {RowState::InService, RowState::InService};
      f.foreignSchema = 1;
      return f;
    }
    if (site.plantUnbookedTransformer) {
      f.transformers = 1;
      f.transformerStates = {RowState::InService};
      f.noSchema = 0;
      return f;
    }
    if (site.plain) {
      f.transformers = 1;
      f.transformerStates = {RowState::InService};
      return f;
    }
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
      case 2:
        f.stationState = RowState::OutOfService;
        break;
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

  // Coordinates are taken from the centre. The station point is at +1000. The medium-voltage
  // busbar is at -300, with ring terminals at (±600, -600) behind switches at (±400, -400) and
  // stub terminals at -900. Transformers sit at y 0, 400 apart from x -400. The low-voltage busbar
  // is at +300, and the feeder terminals are at +600, 160 apart from x -880.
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
    // The rename appends " Nord" and never touches a station without name, where the change would
    // not show.
    if (site.editRename && !row.name.empty()) row.name += " Nord";
    const std::string dsms = row.dsmsRef, dsns = row.dsnsRef, globalid = row.globalid;
    if (site.ordinal == 0) firstStationSchema_ = dsns;
    const Pt c = site.center;
    site.point = fixedJunction(offset(c, 0, 1000));
    emit(std::move(row), site.point);

    // Medium-voltage side: ring terminals with their switches, stub terminals, busbar.
    const std::int32_t busbarMv = fixedJunction(offset(c, 0, -300));
    emit(pointOf(Table::Verbinder, codes::kSpannungMedium, dsms, randomState(ctx_.rng, 0.02, 0.0)),
         busbarMv);
    // side -1 builds the incoming switch on the left and +1 the outgoing switch on the right:
    // terminal, then switch, then busbar, with the switch taking the planned state and switching
    // status. The returned terminal is where buildRing attaches the cable.
    auto ringSide = [&](double side, const SwitchPlan& sw) {
      const std::int32_t k = fixedJunction(offset(c, 600 * side, -600));
      const std::int32_t s = fixedJunction(offset(c, 400 * side, -400));
      emit(terminal(codes::kSpannungMedium, dsms, globalid, randomState(ctx_.rng, 0.02, 0.0, 0.0)),
           k);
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
      // A random transformer is booked to the low- or the medium-voltage schema of its own
      // station; either ref finds the station in nameTransformers.
      Row trafo = pointOf(Table::Transformer, -1, ctx_.rng.chance(0.5) ? dsns : dsms,
                          forcing.transformerStates[static_cast<std::size_t>(i)]);
      // foreignSchema books the transformer to station 0's low-voltage schema, while noSchema
      // books it to a fresh guid that no station carries.
      if (i == forcing.foreignSchema) trafo.dsRef = firstStationSchema_;
      if (i == forcing.noSchema) trafo.dsRef = ctx_.ids.guid();
      static constexpr int kPower[] = {250, 400, 630, 1000};
      trafo.leistung = kPower[ctx_.rng.below(4)];
      emit(std::move(trafo), t);
      ++ctx_.summary.transformers;
      emit(link(codes::kSpannungMedium, dsms), busbarMv, t);
      Row lowSide = link(codes::kSpannungLow, dsns);
      // The deleted link leaves this transformer connected to the low-voltage busbar only through
      // the medium-voltage side of the station.
      if (i == forcing.lowVoltageLinkDeleted) lowSide.lasteditstate = codes::kLastEditDeleted;
      emit(std::move(lowSide), t, busbarLv);
    }
    emit(pointOf(Table::Verbinder, codes::kSpannungLow, dsns, randomState(ctx_.rng, 0.02, 0.0)),
         busbarLv);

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
    // Each ring end claims one terminal, and buildSubstation made exactly ringEnds of them, at
    // least one.
    if (s.nextUwTerminal >= s.uwTerminals.size())
      throw std::logic_error("netgen: substation terminals exhausted");
    return s.uwTerminals[s.nextUwTerminal++];
  }

  /// A medium-voltage joint on the border of two neighbouring cells, one lane per cable.
  std::int32_t borderJoint(const Site& a, const Site& b) {
    // The key names a border by the lower of its two cell indices (row * columns + col) times 2,
    // plus 0 for the vertical border between cells in a row or 1 for the horizontal one. Cables
    // crossing the same border take successive lanes, offset along the border from
    // -kMaxBorderLanes / 2 lanes, so their joints never share a junction.
    const int key = std::min(a.row * plan_.columns + a.col, b.row * plan_.columns + b.col) * 2 +
                    (a.row == b.row ? 0 : 1);
    int& lane = borderLanes_[key];
    if (lane >= kMaxBorderLanes)
      throw std::runtime_error("netgen: too many cables across one cell border");
    const std::int64_t along = -kMaxBorderLanes / 2 * kBorderLaneCm + lane++ * kBorderLaneCm;
    Pt p;
    // In one row, the joint lies on the shared vertical edge at x = max(col) * kCellCm, level with
    // the row's middle; otherwise it lies on the shared horizontal edge.
    if (a.row == b.row) {
      p = {kOriginXCm + std::max(a.col, b.col) * kCellCm,
           kOriginYCm + a.row * kCellCm + kCellCm / 2 + along};
    } else {
      p = {kOriginXCm + a.col * kCellCm + kCellCm / 2 + along,
           kOriginYCm + std::max(a.row, b.row) * kCellCm};
    }
    return fixedJunction(p);
  }

  Row cable(CutKind cut) {
    Row row = makeRow(Table::Kabel, codes::kSpannungMedium);
    static constexpr const char* kTypes[] = {"XKDT 3x1x150", "XDRCU-ALT 3x1x240", "GKN 3x95"};
    row.kabeltyp = kTypes[ctx_.rng.below(3)];
    // A planned cut forces the state; otherwise randomState decides.
    applyState(row,
               cut == CutKind::OutOfService ? RowState::OutOfService
               : cut == CutKind::Deleted    ? RowState::Deleted
                                            : randomState(ctx_.rng, 0.0, 0.0, 0.05),
               ctx_.rng);
    return row;
  }

  // Sites in neighbouring cells, one step apart in row or column, are joined by a straight joint
  // on their border and two cables, with only the first carrying the cut. Any other pair gets one
  // direct cable.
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

  // A ring of n stations yields n + 1 links: substation terminal to the first station's ringIn,
  // each station's ringOut to the next station's ringIn, and the last station's ringOut to a
  // terminal of the end substation.
  void buildRing(const Ring& ring) {
    Site* previous = &plan_.sites[static_cast<std::size_t>(ring.startSite)];
    std::int32_t from = substationEnd(*previous);
    for (std::size_t i = 0; i <= ring.stations.size(); ++i) {
      Site& next = plan_.sites[static_cast<std::size_t>(i < ring.stations.size() ? ring.stations[i]
                                                                                 : ring.endSite)];
      const std::int32_t to = i < ring.stations.size() ? next.ringIn : substationEnd(next);
      connect(*previous, from, next, to, ring.linkCut[i]);
      previous = &next;
      from = next.ringOut;
    }
  }

  void buildStub(const Site& site) {
    Site& parent = plan_.sites[static_cast<std::size_t>(site.parent)];
    // Stub terminals are used in order; planSites gave the parent one stub per child, so nextStub
    // stays in range.
    connect(parent, parent.stubTerminals[parent.nextStub++], site, site.point, CutKind::None);
  }

  Plan& plan_;
  std::map<int, int> borderLanes_;
  std::string firstStationSchema_;
};

}  // namespace

void buildMediumVoltage(Context& ctx, Graph& graph, Plan& plan) {
  MediumVoltageBuilder(ctx, graph, plan).build();
}

// ---------------------------------------------------------------------------------
// What the substation stage makes of the medium-voltage net: the substations reaching
// each transformer and the name of the station each transformer stands in.
// ---------------------------------------------------------------------------------
namespace {

// Layer order is ascending object id; the result holds element indices, not object ids.
std::vector<std::int32_t> stationsInLayerOrder(const Graph& graph) {
  std::vector<std::int32_t> stations;
  for (std::size_t i = 0; i < graph.elements.size(); ++i)
    if (graph.elements[i].table == Table::Station) stations.push_back(static_cast<std::int32_t>(i));
  std::sort(stations.begin(), stations.end(), [&](std::int32_t a, std::int32_t b) {
    return graph.elements[static_cast<std::size_t>(a)].oid <
           graph.elements[static_cast<std::size_t>(b)].oid;
  });
  return stations;
}

}  // namespace

// Regions split the usable medium-voltage graph at open switches. Each usable substation whose art
// is on the Default filter list feeds the transformers in its own region. A substation whose
// region has none feeds those in every region holding a terminal of its medium-voltage schema. The
// result is indexed by transformer object id, and entries of unusable transformers stay default.
std::vector<TransformerNames> nameTransformers(const Graph& mv,
                                               const std::vector<DefinitionKind>& kinds) {
  const FilterLists filters = filterListsOf(DefinitionKind::Default);
  const Regions regions = findRegions(mv, usableInMediumVoltage, isOpenSwitch);

  std::vector<std::vector<std::int32_t>> transformersOfRegion(
      static_cast<std::size_t>(regions.regionCount));
  std::unordered_map<std::string, std::vector<std::int32_t>> terminalsByDsRef;
  std::int32_t maxOid = 0;
  for (std::size_t i = 0; i < mv.elements.size(); ++i) {
    const Element& e = mv.elements[i];
    if (!usableInMediumVoltage(e)) continue;
    if (e.table == Table::Transformer) {
      transformersOfRegion[static_cast<std::size_t>(regions.regionOf[i])].push_back(
          static_cast<std::int32_t>(i));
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
    if (!usableInMediumVoltage(e) || !isInFilterList(columnText(row.art), filters.substation))
      continue;
    // Copied rather than referenced, because the fallback below appends to it.
    std::vector<std::int32_t> reached = transformersOfRegion[static_cast<std::size_t>(
        regions.regionOf[static_cast<std::size_t>(s)])];
    // This is the case of an Unconnected substation: its point has no link to the busbar, so its
    // region holds no transformer.
    if (reached.empty()) {
      const auto it = terminalsByDsRef.find(columnText(row.dsmsRef));
      if (it != terminalsByDsRef.end()) {
        std::vector<std::int32_t> startRegions;
        for (const std::int32_t k : it->second)
          startRegions.push_back(regions.regionOf[static_cast<std::size_t>(k)]);
        std::sort(startRegions.begin(), startRegions.end());
        startRegions.erase(std::unique(startRegions.begin(), startRegions.end()),
                           startRegions.end());
        for (const std::int32_t r : startRegions) {
          const auto& list = transformersOfRegion[static_cast<std::size_t>(r)];
          reached.insert(reached.end(), list.begin(), list.end());
        }
      }
    }
    // Substations are visited in layer order, so each transformer's feeder list is in layer order
    // as well.
    for (const std::int32_t t : reached)
      feeders[static_cast<std::size_t>(mv.elements[static_cast<std::size_t>(t)].oid)].push_back(
          &row);
  }

  std::vector<TransformerNames> names(static_cast<std::size_t>(maxOid) + 1);
  // The station of each transformer: the first station in layer order whose detail
  // schema reference equals its ds_ref (letter case ignored); and the left-out stations
  // by their references as written (the first by object id).
  std::unordered_map<std::string, std::int32_t> stationOidByRef;
  std::unordered_map<std::string, std::int32_t> leftOutStationOidByRef;
  for (const std::int32_t s : stations) {
    const Element& e = mv.elements[static_cast<std::size_t>(s)];
    const bool usable = usableInMediumVoltage(e);
    if (!usable && !leftOutByAStage(e)) continue;
    const Row& row = *mv.rowOf(e);
    // The low-voltage ref is tried before the medium-voltage one. try_emplace keeps the first
    // station in layer order for each key, folded for usable stations and as written for stations
    // left out by a stage.
    for (const std::string* ref : {&row.dsnsRef, &row.dsmsRef}) {
      const std::string key = columnText(*ref);
      if (key.empty()) continue;
      if (usable)
        stationOidByRef.try_emplace(foldKey(key), e.oid);
      else
        leftOutStationOidByRef.try_emplace(key, e.oid);
    }
  }
  for (const Element& e : mv.elements) {
    if (e.table != Table::Transformer || !usableInMediumVoltage(e)) continue;
    TransformerNames& n = names[static_cast<std::size_t>(e.oid)];
    const std::vector<const Row*>& fedBy = feeders[static_cast<std::size_t>(e.oid)];
    // fed and namelessFeeder are what isFaultyStation reads for the transformer with the highest
    // object id.
    n.fed = !fedBy.empty();
    n.namelessFeeder = std::any_of(fedBy.begin(), fedBy.end(),
                                   [](const Row* s) { return columnText(s->name).empty(); });
    const auto it = stationOidByRef.find(foldKey(columnText(mv.rowOf(e)->dsRef)));
    n.stationOid = it == stationOidByRef.end() ? -1 : it->second;
    const auto left = leftOutStationOidByRef.find(columnText(mv.rowOf(e)->dsRef));
    n.leftOutStationOid = left == leftOutStationOidByRef.end() ? -1 : left->second;
  }
  for (const DefinitionKind kind : kinds) {
    // Station names by detail-schema reference: the first station in layer order wins.
    std::unordered_map<std::string, std::string> stationByRef;
    for (const std::int32_t s : stations) {
      const Element& e = mv.elements[static_cast<std::size_t>(s)];
      if (!usableInMediumVoltage(e)) continue;
      const Row& row = *mv.rowOf(e);
      const std::string name = trafoStationName(kind, row);
      for (const std::string* ref : {&row.dsnsRef, &row.dsmsRef})
        if (const std::string key = columnText(*ref); !key.empty())
          stationByRef.try_emplace(foldKey(key), name);
    }
    for (std::size_t i = 0; i < mv.elements.size(); ++i) {
      const Element& e = mv.elements[i];
      if (e.table != Table::Transformer || !usableInMediumVoltage(e)) continue;
      TransformerNames& n = names[static_cast<std::size_t>(e.oid)];
      n.known = true;
      std::vector<std::string> uw;
      for (const Row* feeder : feeders[static_cast<std::size_t>(e.oid)])
        uw.push_back(substationName(kind, *feeder));
      // The substation names in layer order are joined into one text per definition; two feeders
      // give one joined name, as with "A,B" for the ring closed between two substations.
      n.uw[kindIndex(kind)] = joinNames(uw);
      const auto it = stationByRef.find(foldKey(columnText(mv.rowOf(e)->dsRef)));
      // The station name is empty when no usable station carries the transformer's ds_ref.
      n.ts[kindIndex(kind)] = it == stationByRef.end() ? std::string() : it->second;
    }
  }
  return names;
}

}  // namespace netgen::detail
