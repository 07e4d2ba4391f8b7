/*
 * Works out the expected report findings and house outcomes for a generated network from the
 * generator's own junction records. viewStage is the shared step: for one stage it marks usable
 * elements, loose ends, point stations with cables ending on them, and pairs of junctions within
 * the tolerance. The ReportTruth constructor maps medium-voltage elements to district sites.
 * emitMediumVoltage emits the findings outside the sites and stores per-site facts, pending pairs
 * and directs in sites_, so it must run before emitDistrictReport reads them through siteFacts.
 * findLeftOutCauses searches outward from fed regions through left-out elements to name what cuts
 * each region off, for transformers and for houses.
 */
#include "netgen/ReportTruth.h"

#include "netgen/Definitions.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace netgen::detail {

namespace {

// Converts an index for vector access; callers check for -1 first, because a negative index would
// wrap around.
std::size_t at(std::int32_t index) {
  return static_cast<std::size_t>(index);
}

bool isCableTable(Table table) {
  return table == Table::Kabel || table == Table::KabelVerbindung;
}

// Gives an object's identity as findings print it: table name, a colon, then the object id.
std::string objectText(const Element& e) {
  return std::string(tableName(e.table)) + ":" + std::to_string(e.oid);
}

std::int64_t cellOf(std::int64_t v, std::int64_t size) {
  // Floor division for grid cells, so negative values round down. With size 100: 99 gives cell 0,
  // -1 and -100 give -1, and -101 gives -2.
  return v >= 0 ? v / size : -((-v + size - 1) / size);
}

bool positionBefore(Pt a, Pt b) {
  // Orders positions by x, then by y; this decides which junction of a near-miss pair becomes side
  // A.
  return a.x != b.x ? a.x < b.x : a.y < b.y;
}

std::int64_t distance2(Pt a, Pt b) {
  // Squared distance in cm², compared with the squared tolerance so no root is needed; findings
  // take the root and divide by 100 to get metres.
  const std::int64_t dx = a.x - b.x, dy = a.y - b.y;
  return dx * dx + dy * dy;
}

/// The ends (junction, which end) of an element.
template <typename Visit>
void forEachEnd(const Element& e, Visit visit) {
  // A negative j1 marks a point element, which has only end 0.
  visit(e.j0, 0);
  if (e.j1 >= 0) visit(e.j1, 1);
}

/// A near miss being gathered: the objects on both junctions and its distance.
struct Gathered {
  // A set, so objects from both junctions and from repeated gathers appear once, sorted by their
  // text.
  std::set<std::string> objects;
  std::int64_t distance2 = 0;
};

using PairKey =
    std::pair<std::pair<std::int64_t, std::int64_t>, std::pair<std::int64_t, std::int64_t>>;

// The key is built from positions, not junction indexes, so pairs found in different stages, or in
// the medium-voltage and district graphs, at the same two points merge into one finding.
PairKey pairKey(Pt a, Pt b) {
  return {{a.x, a.y}, {b.x, b.y}};
}

/// How far from a house connection at whose point no cable ends the report looks for a
/// cable end that meets nothing (centimetres).
constexpr std::int64_t kLooseEndRadiusCm = 1000;

/// A cable end that meets nothing (a dangling_end finding), with the house connections
/// that name it as the nearest such end and the smallest of their gaps.
struct DanglingEnd {
  std::int32_t element = -1;
  int end = 0;
  Pt position;
  std::vector<std::string> houses;
  // Stays -1 until a house connection chooses this end; the finding then has no distance.
  std::int64_t gap2 = -1;
};

void emitDanglingEnds(Context& ctx, const Graph& graph, const std::vector<DanglingEnd>& ends) {
  // Each finding lists the cable and the houses that chose it, sorted; the distance is the
  // smallest gap in metres, e.g. gap2 250000 gives 5.
  for (const DanglingEnd& d : ends) {
    std::vector<std::string> objects = d.houses;
    objects.push_back(objectText(graph.elements[at(d.element)]));
    std::sort(objects.begin(), objects.end());
    ctx.truth.addFinding("dangling_end", objects,
                         d.gap2 < 0 ? -1 : std::sqrt(static_cast<double>(d.gap2)) / 100.0);
  }
}

void emitNearMisses(Context& ctx, const std::map<PairKey, Gathered>& pairs) {
  // Emits one near_miss per position pair, in key order, with the distance in metres.
  for (const auto& [key, pair] : pairs) {
    ctx.truth.addFinding("near_miss", {pair.objects.begin(), pair.objects.end()},
                         std::sqrt(static_cast<double>(pair.distance2)) / 100.0);
  }
}

void emitDirects(Context& ctx, const std::map<std::string, std::set<std::string>>& directs) {
  // These findings carry no distance (-1); the station and its cables are sorted together.
  for (const auto& [station, cables] : directs) {
    std::vector<std::string> objects{station};
    objects.insert(objects.end(), cables.begin(), cables.end());
    std::sort(objects.begin(), objects.end());
    ctx.truth.addFinding("direct_connection", objects, -1);
  }
}

void gatherPair(std::map<PairKey, Gathered>& pairs,
                std::set<std::pair<std::int64_t, std::int64_t>>& positions, const Graph& graph,
                const StageView::Pair& pair) {
  const Pt a = graph.junctions[at(pair.ja)];
  const Pt b = graph.junctions[at(pair.jb)];
  // Fills the map entry for this position pair and records both positions, which later keep
  // dangling-end findings away from them. distance2 is overwritten, but it is the same for the
  // same two positions.
  Gathered& gathered = pairs[pairKey(a, b)];
  gathered.distance2 = distance2(a, b);
  for (const auto* side : {&pair.atA, &pair.atB})
    for (const std::int32_t e : *side) gathered.objects.insert(objectText(graph.elements[at(e)]));
  positions.insert({a.x, a.y});
  positions.insert({b.x, b.y});
}

void gatherDirect(std::map<std::string, std::set<std::string>>& directs, const Graph& graph,
                  const StageView::Direct& direct) {
  // Directs of the same station from several views merge under its object text.
  std::set<std::string>& cables = directs[objectText(graph.elements[at(direct.station)])];
  for (const std::int32_t c : direct.cables) cables.insert(objectText(graph.elements[at(c)]));
}

/// Per junction: whether an element a stage leaves out has an end on it. A cable end
/// there is no dangling end: it meets that element.
std::vector<std::uint8_t> leftOutJunctions(const Graph& graph) {
  std::vector<std::uint8_t> flags(graph.junctions.size(), 0);
  for (const Element& e : graph.elements) {
    if (leftOutByAStage(e)) forEachEnd(e, [&](std::int32_t j, int) { flags[at(j)] = 1; });
  }
  return flags;
}

bool leftOutByMediumVoltage(const Element& e) {
  // Judges the element as if it were in service and not deleted. It counts as left out only if
  // such an element would be loaded into the stage but this one is not usable there.
  Element taken = e;
  taken.status = codes::kStatusInService;
  taken.deleted = false;
  return loadedInMediumVoltageStage(taken) && !usableInMediumVoltage(e);
}

bool leftOutByLowVoltage(const Element& e) {
  // The same rule as above, for the low-voltage stage.
  Element taken = e;
  taken.status = codes::kStatusInService;
  taken.deleted = false;
  return loadedInLowVoltageStage(taken) && !usableInLowVoltage(e);
}

/// Objects as the report orders them: by table, then object id.
bool objectBefore(const Element& a, const Element& b) {
  // Compares table names as text, not the Table enum order.
  const std::string_view ta = tableName(a.table), tb = tableName(b.table);
  return ta != tb ? ta < tb : a.oid < b.oid;
}

/// What left-out elements cut off in the low-voltage stage of a graph, as the report's
/// search finds it: outward from the regions with a transformer through left-out
/// elements that meet end to end, a region reached so is cut off by the left-out element
/// next to it on a shortest way; failing such a way, by a left-out transformer or station
/// with an end on one of its junctions (or else bounded by open switching points or fed from a
/// station point without detail schema), and the
/// regions behind such a region (outward from
/// it through left-out elements, not reached from a fed one) by the left-out element next
/// to them on a shortest way from it; of several, the first by table and object id.
struct LeftOutCauses {
  std::vector<std::int32_t> causeOfRegion;        ///< element index, -1 for none
  std::vector<std::vector<std::int32_t>> leftAt;  ///< per junction: left-out elements ending there
};

LeftOutCauses findLeftOutCauses(const Graph& graph, const Regions& regions,
                                const std::vector<std::uint8_t>& fed,
                                const std::function<bool(const Element&)>& isLeftOut,
                                const std::vector<StageView::Direct>& directs) {
  // Builds a search graph: nodes 0..count-1 are regions, and node count+k is the k-th left-out
  // element. Left-out elements that share a junction are linked, and so are a left-out element and
  // a region with an element on the same junction. Regions are never linked directly.
  const std::int32_t count = regions.regionCount;
  LeftOutCauses result;
  std::vector<std::vector<std::int32_t>> nodesAt(graph.junctions.size());
  std::vector<std::vector<std::int32_t>> regionsAt(graph.junctions.size());
  result.leftAt.resize(graph.junctions.size());
  std::vector<std::int32_t> leftOut;
  for (std::size_t i = 0; i < graph.elements.size(); ++i) {
    const Element& e = graph.elements[i];
    if (isLeftOut(e)) {
      // Left-out nodes are numbered after the regions, so v - count indexes leftOut.
      const auto node = count + static_cast<std::int32_t>(leftOut.size());
      leftOut.push_back(static_cast<std::int32_t>(i));
      forEachEnd(e, [&](std::int32_t j, int) {
        nodesAt[at(j)].push_back(node);
        result.leftAt[at(j)].push_back(static_cast<std::int32_t>(i));
      });
    } else if (regions.regionOf[i] >= 0) {
      forEachEnd(e, [&](std::int32_t j, int) { regionsAt[at(j)].push_back(regions.regionOf[i]); });
    }
  }
  // The same neighbour can be listed twice when two nodes share several junctions; the search
  // skips visited nodes, so this only repeats a check.
  std::vector<std::vector<std::int32_t>> next(at(count) + leftOut.size());
  for (std::size_t j = 0; j < nodesAt.size(); ++j) {
    for (const std::int32_t a : nodesAt[j]) {
      for (const std::int32_t b : nodesAt[j])
        if (a != b) next[at(a)].push_back(b);
      for (const std::int32_t r : regionsAt[j]) {
        next[at(a)].push_back(r);
        next[at(r)].push_back(a);
      }
    }
  }
  // -1 marks unvisited; the same array serves both searches.
  std::vector<std::int32_t> steps(next.size(), -1);
  std::deque<std::int32_t> queue;
  // Breadth-first search from whatever is queued; each seed's step must be set before it is
  // queued.
  const auto spread = [&] {
    while (!queue.empty()) {
      const std::int32_t u = queue.front();
      queue.pop_front();
      for (const std::int32_t v : next[at(u)]) {
        if (steps[at(v)] >= 0) continue;
        steps[at(v)] = steps[at(u)] + 1;
        queue.push_back(v);
      }
    }
  };
  // All fed regions start at step 0, so a region's step is its distance from the nearest fed one;
  // fed regions themselves get no cause.
  for (std::int32_t region = 0; region < count; ++region) {
    if (fed[at(region)] == 0) continue;
    steps[at(region)] = 0;
    queue.push_back(region);
  }
  spread();
  result.causeOfRegion.assign(at(count), -1);
  // Called only for regions, whose neighbours are all left-out nodes, so v - count is a valid
  // leftOut index. Among the admitted neighbours, the first by table and object id wins.
  const auto firstNext = [&](std::int32_t r, const std::function<bool(std::int32_t)>& admits) {
    std::int32_t best = -1;
    for (const std::int32_t v : next[at(r)]) {
      const std::int32_t e = leftOut[at(v - count)];
      if (admits(v) && (best < 0 || objectBefore(graph.elements[at(e)], graph.elements[at(best)])))
        best = e;
    }
    return best;
  };
  // A neighbour one step closer lies on a shortest way: a region at step 2 takes a left-out
  // element at step 1.
  const auto onWay = [&](std::int32_t r) {
    const std::int32_t step = steps[at(r)];
    return firstNext(r, [&](std::int32_t v) { return steps[at(v)] == step - 1; });
  };
  std::set<std::int32_t> withDirect;
  // Regions holding a station on whose point cables end.
  for (const StageView::Direct& direct : directs)
    if (regions.regionOf[at(direct.station)] >= 0)
      withDirect.insert(regions.regionOf[at(direct.station)]);
  std::vector<std::int32_t> unreached;
  for (std::int32_t r = 0; r < count; ++r) {
    // Reached regions (step above 0) get their cause now; unreached ones are collected for a
    // second search.
    if (steps[at(r)] > 0) result.causeOfRegion[at(r)] = onWay(r);
    if (steps[at(r)] < 0) unreached.push_back(r);
  }
  // Unreached: cut off by its own left-out transformer or station, else by the open
  // switching points that bound it or fed from a station point without detail schema,
  // and the regions behind it (out from it through left-out elements) by the left-out
  // element on a shortest way.
  for (const std::int32_t r : unreached) {
    // A left-out transformer or station with an end on the region's junctions is the region's own
    // cause.
    const std::int32_t e = firstNext(r, [&](std::int32_t v) {
      const Table table = graph.elements[at(leftOut[at(v - count)])].table;
      return table == Table::Transformer || table == Table::Station;
    });
    if (e >= 0) {
      result.causeOfRegion[at(r)] = e;
    } else if (regions.barriersOf(r).empty() && !withDirect.contains(r)) {
      continue;
    }
    // Step 0 lets the second search spread outward from these regions; regions already reached
    // keep their steps and are not visited again.
    steps[at(r)] = 0;
    queue.push_back(r);
  }
  spread();
  for (const std::int32_t r : unreached) {
    // Only unreached regions that the second search reached, and that have no own cause, take the
    // left-out element on their shortest way.
    if (result.causeOfRegion[at(r)] < 0 && steps[at(r)] > 0) result.causeOfRegion[at(r)] = onWay(r);
  }
  return result;
}

}  // namespace

StageView viewStage(const Graph& graph, const ElementTest& usable,
                    const std::function<bool(std::int32_t)>& judged, std::int64_t toleranceCm) {
  // The judged callback limits which junctions count, so a caller can leave out junctions that
  // another pass already judged.
  const std::size_t n = graph.elements.size();
  StageView view;
  view.usable.assign(n, 0);
  view.looseBits.assign(n, 0);
  // Lists (element, end) per junction, for usable elements only.
  std::vector<std::vector<std::pair<std::int32_t, int>>> endsAt(graph.junctions.size());
  for (std::size_t i = 0; i < n; ++i) {
    const Element& e = graph.elements[i];
    if (!usable(e)) continue;
    view.usable[i] = 1;
    forEachEnd(e, [&](std::int32_t j, int end) {
      endsAt[at(j)].emplace_back(static_cast<std::int32_t>(i), end);
    });
  }
  // Returns the element if every end at the junction belongs to it (a line with both ends there
  // counts); -1 for an empty or shared junction.
  const auto onlyElement = [&](std::int32_t j) -> std::int32_t {
    const auto& ends = endsAt[at(j)];
    if (ends.empty()) return -1;
    for (const auto& [e, end] : ends)
      if (e != ends.front().first) return -1;
    return ends.front().first;
  };
  std::vector<std::int32_t> judgedJunctions;
  for (std::size_t j = 0; j < endsAt.size(); ++j) {
    if (endsAt[j].empty() || !judged(static_cast<std::int32_t>(j))) continue;
    judgedJunctions.push_back(static_cast<std::int32_t>(j));
    // Ends at a judged junction held by one element are loose: bit 1 << end, so end 0 sets 1 and
    // end 1 sets 2.
    if (onlyElement(static_cast<std::int32_t>(j)) < 0) continue;
    for (const auto& [e, end] : endsAt[j])
      view.looseBits[at(e)] |= static_cast<std::uint8_t>(1 << end);
  }

  // A point station sharing a judged junction with Kabel ends gives one direct per station, with
  // the cables sorted and repeat-free.
  for (const std::int32_t j : judgedJunctions) {
    const auto& ends = endsAt[at(j)];
    std::vector<std::int32_t> stations, cables;
    for (const auto& [e, end] : ends) {
      const Element& element = graph.elements[at(e)];
      if (element.table == Table::Station && element.j1 < 0) stations.push_back(e);
      if (element.table == Table::Kabel) cables.push_back(e);
    }
    if (stations.empty() || cables.empty()) continue;
    std::sort(cables.begin(), cables.end());
    cables.erase(std::unique(cables.begin(), cables.end()), cables.end());
    for (const std::int32_t s : stations) view.directs.push_back({s, cables});
  }

  // A tolerance of 0 or less turns off the near-miss search.
  if (toleranceCm <= 0) return view;
  // Buckets judged junctions into square cells of tolerance size, so any junction within tolerance
  // lies in the same cell or one of the eight around it.
  std::unordered_map<std::uint64_t, std::vector<std::int32_t>> cells;
  // Two cells sharing a key only add candidates, which the distance test then rejects.
  const auto cellKey = [](std::int64_t cx, std::int64_t cy) {
    return static_cast<std::uint64_t>(cx) * 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint64_t>(cy);
  };
  for (const std::int32_t j : judgedJunctions) {
    const Pt p = graph.junctions[at(j)];
    cells[cellKey(cellOf(p.x, toleranceCm), cellOf(p.y, toleranceCm))].push_back(j);
  }
  std::map<std::pair<std::int32_t, std::int32_t>, std::size_t> pairOf;
  for (const std::int32_t j : judgedJunctions) {
    // Only a junction held by one non-station element starts a pair.
    const std::int32_t loose = onlyElement(j);
    if (loose < 0 || graph.elements[at(loose)].table == Table::Station) continue;
    const Pt p = graph.junctions[at(j)];
    const std::int64_t cx = cellOf(p.x, toleranceCm), cy = cellOf(p.y, toleranceCm);
    for (std::int64_t dx = -1; dx <= 1; ++dx)
      for (std::int64_t dy = -1; dy <= 1; ++dy) {
        const auto it = cells.find(cellKey(cx + dx, cy + dy));
        if (it == cells.end()) continue;
        for (const std::int32_t k : it->second) {
          const Pt q = graph.junctions[at(k)];
          // Skips the junction itself, junctions at the same position and those beyond the
          // tolerance; a 50 cm tolerance allows distance2 up to 2500.
          if (k == j || q == p || distance2(p, q) > toleranceCm * toleranceCm) continue;
          // Partners are the other junction's elements, other than the loose one; if there are
          // none, no pair is made.
          std::vector<std::int32_t> partners;
          for (const auto& [e, end] : endsAt[at(k)])
            if (e != loose) partners.push_back(e);
          if (partners.empty()) continue;
          // The junction with the smaller position becomes side A, so a pair met from either
          // junction maps to one entry, whose index pairOf keeps.
          const bool looseFirst = positionBefore(p, q);
          const auto key = looseFirst ? std::make_pair(j, k) : std::make_pair(k, j);
          const auto [slot, isNew] = pairOf.try_emplace(key, view.pairs.size());
          if (isNew) view.pairs.push_back({key.first, key.second, {}, {}, {}});
          StageView::Pair& pair = view.pairs[slot->second];
          (looseFirst ? pair.atA : pair.atB).push_back(loose);
          auto& other = looseFirst ? pair.atB : pair.atA;
          other.insert(other.end(), partners.begin(), partners.end());
          // Records each end at the loose junction, which later decides whether the pair counts
          // across stages.
          for (const auto& [e, end] : endsAt[at(j)]) pair.looseSides.emplace_back(e, end);
        }
      }
  }
  // A side can list an element twice when both junctions are loose, so each side is sorted and
  // made repeat-free.
  for (StageView::Pair& pair : view.pairs) {
    for (auto* side : {&pair.atA, &pair.atB}) {
      std::sort(side->begin(), side->end());
      side->erase(std::unique(side->begin(), side->end()), side->end());
    }
  }
  return view;
}

// ---- Medium voltage ----

ReportTruth::ReportTruth(Context& ctx, const Plan& plan, const Graph& mv,
                         const std::vector<TransformerNames>& transformers)
    : ctx_(ctx), plan_(plan), mv_(mv), transformers_(transformers) {
  // Maps each medium-voltage element and junction to the district site whose half-open [begin,
  // end) range holds it; substations and everything outside any site keep -1.
  siteOfElement_.assign(mv.elements.size(), -1);
  siteOfJunction_.assign(mv.junctions.size(), -1);
  for (std::size_t s = 0; s < plan.sites.size(); ++s) {
    const Site& site = plan.sites[s];
    if (site.kind == SiteKind::Substation) continue;
    for (std::int32_t i = site.elementBegin; i < site.elementEnd; ++i)
      siteOfElement_[at(i)] = static_cast<std::int32_t>(s);
    for (std::int32_t j = site.junctionBegin; j < site.junctionEnd; ++j)
      siteOfJunction_[at(j)] = static_cast<std::int32_t>(s);
  }
}

const ReportTruth::SiteFacts& ReportTruth::siteFacts(const Site& site) const {
  // A site that emitMediumVoltage did not record gets one shared empty SiteFacts.
  static const SiteFacts none;
  const auto it = sites_.find(&site);
  return it == sites_.end() ? none : it->second;
}

void ReportTruth::emitMediumVoltage() {
  const std::int64_t tolerance = ctx_.options.toleranceCm;
  // The medium stage judges every junction; the low stage judges only junctions outside the
  // district sites, whose low-voltage side emitDistrictReport handles.
  const StageView medium = viewStage(
      mv_, usableInMediumVoltage, [](std::int32_t) { return true; }, tolerance);
  const StageView low = viewStage(
      mv_, usableInLowVoltage, [&](std::int32_t j) { return siteOfJunction_[at(j)] < 0; },
      tolerance);

  // Each district site keeps its slice of the medium view's usable and loose bits, indexed from
  // the site's first element, for emitDistrictReport.
  for (const Site& site : plan_.sites) {
    if (site.kind == SiteKind::Substation) continue;
    SiteFacts& facts = sites_[&site];
    facts.mediumLooseBits.assign(medium.looseBits.begin() + site.elementBegin,
                                 medium.looseBits.begin() + site.elementEnd);
    facts.mediumUsable.assign(medium.usable.begin() + site.elementBegin,
                              medium.usable.begin() + site.elementEnd);
  }
  const auto siteOf = [&](std::int32_t e) -> const Site* {
    const std::int32_t s = siteOfElement_[at(e)];
    return s < 0 ? nullptr : &plan_.sites[at(s)];
  };
  // An end is loose overall when the element is used in at least one stage and is loose in each
  // stage that uses it; an end loose in the medium stage but joined in the low stage does not
  // count.
  const auto looseOverall = [&](std::int32_t e, int end) {
    const Element& element = mv_.elements[at(e)];
    const bool usedMedium = medium.usable[at(e)] != 0;
    const bool usedLow = low.usable[at(e)] != 0;
    // An element used in the low stage must not end on a site junction, which the low view did not
    // judge.
    if (usedLow && siteOfJunction_[at(end == 0 ? element.j0 : element.j1)] >= 0)
      throw std::logic_error("netgen: an element of the low-voltage stage on a district site");
    const auto bit = static_cast<std::uint8_t>(1 << end);
    return (usedMedium || usedLow) && (!usedMedium || (medium.looseBits[at(e)] & bit) != 0) &&
           (!usedLow || (low.looseBits[at(e)] & bit) != 0);
  };

  std::map<PairKey, Gathered> pairs;
  std::set<std::pair<std::int64_t, std::int64_t>> pairPositions;
  for (const StageView* view : {&medium, &low}) {
    for (const StageView::Pair& pair : view->pairs) {
      const Site* pending = nullptr;
      // A pair with any loose end on a site element is deferred to the last such site; other pairs
      // become findings only if some loose end is loose overall.
      for (const auto& [e, end] : pair.looseSides)
        if (const Site* site = siteOf(e)) pending = site;
      if (pending != nullptr) {
        sites_[pending].pendingPairs.push_back(pair);
        continue;
      }
      const bool kept =
          std::any_of(pair.looseSides.begin(), pair.looseSides.end(),
                      [&](const auto& side) { return looseOverall(side.first, side.second); });
      if (kept) gatherPair(pairs, pairPositions, mv_, pair);
    }
  }
  emitNearMisses(ctx_, pairs);

  const std::vector<std::uint8_t> leftOut = leftOutJunctions(mv_);
  // Dangling ends outside the sites: a cable end loose overall, away from any near-miss position
  // and not meeting a left-out element. No house is tied to these, so they carry no distance.
  for (std::size_t i = 0; i < mv_.elements.size(); ++i) {
    const Element& e = mv_.elements[i];
    if (siteOfElement_[i] >= 0 || !isCableTable(e.table)) continue;
    forEachEnd(e, [&](std::int32_t j, int end) {
      const Pt p = mv_.junctions[at(j)];
      if (looseOverall(static_cast<std::int32_t>(i), end) && !pairPositions.contains({p.x, p.y}) &&
          leftOut[at(j)] == 0)
        ctx_.truth.addFinding("dangling_end", {objectText(e)}, -1);
    });
  }

  // A station outside the districts cuts off no house connection: no direct_connection.
  for (const StageView* view : {&medium, &low}) {
    for (const StageView::Direct& direct : view->directs) {
      // Only directs of stations on a district site are kept, deferred to that site.
      if (const Site* site = siteOf(direct.station)) sites_[site].pendingDirects.push_back(direct);
    }
  }

  findMediumVoltageCauses(medium);

  // Each usable transformer is checked against its entry in transformers_, indexed by object id; a
  // missing feed and a missing station each give a finding.
  for (const Element& e : mv_.elements) {
    if (e.table != Table::Transformer || !usableInMediumVoltage(e)) continue;
    const TransformerNames& names = transformers_[at(e.oid)];
    if (!names.fed) ctx_.truth.addFinding("transformer_without_substation", {objectText(e)}, -1);
    if (names.stationOid < 0)
      ctx_.truth.addFinding("transformer_without_station", {objectText(e)}, -1);
  }
}

void ReportTruth::findMediumVoltageCauses(const StageView& medium) {
  // Open switches act as barriers, so the medium-voltage regions end at them.
  const Regions regions = findRegions(mv_, usableInMediumVoltage, isOpenSwitch);
  const auto count = static_cast<std::size_t>(regions.regionCount);
  // Fed: the regions the substations' traces reach, from their points and the terminals
  // of their medium-voltage detail schemas.
  const FilterLists filters = filterListsOf(DefinitionKind::Default);
  // Collects the schema references of the substation-type stations, whose terminals feed below.
  std::set<std::string> substationSchemas;
  std::vector<std::uint8_t> fed(count, 0);
  for (std::size_t i = 0; i < mv_.elements.size(); ++i) {
    const Element& e = mv_.elements[i];
    if (e.table != Table::Station || !usableInMediumVoltage(e)) continue;
    const Row& row = *mv_.rowOf(e);
    // Only stations whose art is in the default substation filter list feed their region.
    if (!isInFilterList(columnText(row.art), filters.substation)) continue;
    if (regions.regionOf[i] >= 0) fed[at(regions.regionOf[i])] = 1;
    if (const std::string ref = columnText(row.dsmsRef); !ref.empty())
      substationSchemas.insert(ref);
  }
  for (std::size_t i = 0; i < mv_.elements.size(); ++i) {
    const Element& e = mv_.elements[i];
    const std::int32_t region = regions.regionOf[i];
    if (region < 0 || !usableInMediumVoltage(e)) continue;
    // Fed transformers, and terminals whose schema belongs to a substation, also mark their region
    // as fed.
    if ((e.table == Table::Transformer && transformers_[at(e.oid)].fed) ||
        (e.table == Table::Klemme && substationSchemas.contains(columnText(mv_.rowOf(e)->dsRef))))
      fed[at(region)] = 1;
  }
  // A near miss with a loose side in a region: the report may name it; not modelled.
  std::vector<std::uint8_t> hasPair(count, 0);
  for (const StageView::Pair& pair : medium.pairs) {
    for (const auto& [e, end] : pair.looseSides)
      if (regions.regionOf[at(e)] >= 0) hasPair[at(regions.regionOf[at(e)])] = 1;
  }
  const LeftOutCauses cutOff =
      findLeftOutCauses(mv_, regions, fed, leftOutByMediumVoltage, medium.directs);
  // For each unfed usable transformer: outside every region, the cause is empty text; in a region
  // with a near miss, nothing is recorded; otherwise the cutting left-out element, else the first
  // barrier; else nothing.
  for (std::size_t i = 0; i < mv_.elements.size(); ++i) {
    const Element& e = mv_.elements[i];
    if (e.table != Table::Transformer || !usableInMediumVoltage(e) || transformers_[at(e.oid)].fed)
      continue;
    const std::int32_t region = regions.regionOf[i];
    if (region < 0) {
      mediumVoltageCause_[e.oid] = "";
    } else if (hasPair[at(region)] != 0) {
      continue;
    } else if (const std::int32_t cause = cutOff.causeOfRegion[at(region)]; cause >= 0) {
      mediumVoltageCause_[e.oid] = objectText(mv_.elements[at(cause)]);
    } else if (const auto barriers = regions.barriersOf(region); !barriers.empty()) {
      // barriersOf is in index order, so the first by table and object id has to be searched for.
      std::int32_t first = barriers.front();
      for (const std::int32_t b : barriers)
        if (objectBefore(mv_.elements[at(b)], mv_.elements[at(first)])) first = b;
      mediumVoltageCause_[e.oid] = objectText(mv_.elements[at(first)]);
    }
  }
}

const std::string* ReportTruth::mediumVoltageCause(std::int32_t transformerOid) const {
  // nullptr means no cause is known; an empty string means a cause without an object.
  const auto it = mediumVoltageCause_.find(transformerOid);
  return it == mediumVoltageCause_.end() ? nullptr : &it->second;
}

// ---- Districts ----

void emitDistrictReport(Context& ctx, const ReportTruth& truth, const Graph& graph,
                        const Site& site, const Regions& feeding,
                        const std::vector<HouseFacts>& houses) {
  // In the district graph the site's elements and junctions come first, so indexes below
  // siteElements and siteJunctions are the site's.
  const std::int64_t tolerance = ctx.options.toleranceCm;
  const Graph& mv = truth.mediumVoltageGraph();
  const std::int32_t siteElements = site.elementEnd - site.elementBegin;
  const std::int32_t siteJunctions = site.junctionEnd - site.junctionBegin;
  const StageView low = viewStage(
      graph, usableInLowVoltage, [](std::int32_t) { return true; }, tolerance);
  // The medium view judges only junctions after the site's, since the site's medium facts came
  // from the medium-voltage pass.
  const StageView medium = viewStage(
      graph, usableInMediumVoltage, [&](std::int32_t j) { return j >= siteJunctions; }, tolerance);
  const ReportTruth::SiteFacts& facts = truth.siteFacts(site);

  // The same loose-overall rule as the medium-voltage pass, except that a site element's medium
  // facts come from the stored slice.
  const auto looseOverall = [&](std::int32_t e, int end) {
    const auto bit = static_cast<std::uint8_t>(1 << end);
    const bool isSite = e < siteElements;
    const bool usedMedium = isSite ? facts.mediumUsable[at(e)] != 0 : medium.usable[at(e)] != 0;
    const bool looseMedium =
        ((isSite ? facts.mediumLooseBits[at(e)] : medium.looseBits[at(e)]) & bit) != 0;
    const bool usedLow = low.usable[at(e)] != 0;
    const bool looseLow = (low.looseBits[at(e)] & bit) != 0;
    return (usedMedium || usedLow) && (!usedMedium || looseMedium) && (!usedLow || looseLow);
  };
  // Pending pairs name medium-voltage elements: those of the site become the district's.
  const auto anyLooseSide = [&](const StageView::Pair& pair, std::int32_t offset) {
    return std::any_of(pair.looseSides.begin(), pair.looseSides.end(), [&](const auto& side) {
      // The offset turns medium-voltage indexes into district ones, and with a non-zero offset
      // only site elements count: site elements 100..149 become 0..49.
      const std::int32_t e = side.first - offset;
      return e >= 0 && (offset == 0 || e < siteElements) && looseOverall(e, side.second);
    });
  };

  std::map<PairKey, Gathered> pairs;
  std::set<std::pair<std::int64_t, std::int64_t>> pairPositions;
  std::vector<const StageView::Pair*> keptLow;
  // Only the kept low pairs feed the per-region near-miss logic below; medium and pending pairs
  // only give findings.
  for (const StageView::Pair& pair : low.pairs) {
    if (!anyLooseSide(pair, 0)) continue;
    gatherPair(pairs, pairPositions, graph, pair);
    keptLow.push_back(&pair);
  }
  for (const StageView::Pair& pair : medium.pairs)
    if (anyLooseSide(pair, 0)) gatherPair(pairs, pairPositions, graph, pair);
  for (const StageView::Pair& pair : facts.pendingPairs)
    if (anyLooseSide(pair, site.elementBegin)) gatherPair(pairs, pairPositions, mv, pair);
  emitNearMisses(ctx, pairs);

  const std::vector<std::uint8_t> leftOut = leftOutJunctions(graph);
  std::vector<DanglingEnd> danglingEnds;
  // District dangling ends are collected, not emitted yet, so that house connections can attach to
  // them first.
  for (std::size_t i = 0; i < graph.elements.size(); ++i) {
    const Element& e = graph.elements[i];
    if (!isCableTable(e.table)) continue;
    forEachEnd(e, [&](std::int32_t j, int end) {
      const Pt p = graph.junctions[at(j)];
      if (looseOverall(static_cast<std::int32_t>(i), end) && !pairPositions.contains({p.x, p.y}) &&
          leftOut[at(j)] == 0)
        danglingEnds.push_back({static_cast<std::int32_t>(i), end, p, {}, -1});
    });
  }
  // The cable end that meets nothing nearest the position within the report's radius (of
  // ends as near, the first by table, object id and end), nullptr for none.
  const auto nearestDanglingEnd = [&](Pt position) {
    DanglingEnd* best = nullptr;
    // Starting at the squared radius keeps only ends within 10 m; equal gaps go to the earlier
    // element by table and object id, then the lower end.
    std::int64_t bestGap2 = kLooseEndRadiusCm * kLooseEndRadiusCm;
    for (DanglingEnd& d : danglingEnds) {
      const std::int64_t gap2 = distance2(d.position, position);
      if (gap2 > bestGap2) continue;
      if (best != nullptr && gap2 == bestGap2) {
        const Element& a = graph.elements[at(d.element)];
        const Element& b = graph.elements[at(best->element)];
        if (!objectBefore(a, b) && (d.element != best->element || d.end >= best->end)) continue;
      }
      best = &d;
      bestGap2 = gap2;
    }
    return best;
  };

  std::map<std::string, std::set<std::string>> directs;
  // Directs from both views and the pending ones are gathered, but only those of regions named as
  // a cause are emitted.
  for (const StageView* view : {&low, &medium})
    for (const StageView::Direct& direct : view->directs) gatherDirect(directs, graph, direct);
  for (const StageView::Direct& direct : facts.pendingDirects) gatherDirect(directs, mv, direct);

  // What explains a supply region: its transformers (and their stations), near misses
  // with a loose end in it, stations with cables on their point in it.
  std::unordered_map<std::int32_t, std::vector<std::int32_t>> transformersOf;
  // A feeding region that holds a usable low-voltage transformer is fed, and its transformers'
  // object ids are listed.
  for (std::size_t i = 0; i < graph.elements.size(); ++i) {
    const Element& e = graph.elements[i];
    if (e.table == Table::Transformer && usableInLowVoltage(e) && feeding.regionOf[i] >= 0)
      transformersOf[feeding.regionOf[i]].push_back(e.oid);
  }
  std::set<std::int32_t> regionsWithNearMiss, regionsWithDirect;
  std::set<std::int32_t> looseHousesNearMiss;
  // Regions and houses that have an end loose overall in a kept low pair.
  for (const StageView::Pair* pair : keptLow) {
    for (const auto& [e, end] : pair->looseSides) {
      if (!looseOverall(e, end)) continue;
      if (feeding.regionOf[at(e)] >= 0) regionsWithNearMiss.insert(feeding.regionOf[at(e)]);
      looseHousesNearMiss.insert(e);
    }
  }
  for (const StageView::Direct& direct : low.directs)
    if (feeding.regionOf[at(direct.station)] >= 0)
      regionsWithDirect.insert(feeding.regionOf[at(direct.station)]);

  std::vector<std::uint8_t> fed(at(feeding.regionCount), 0);
  for (const auto& [region, transformers] : transformersOf)
    if (region >= 0) fed[at(region)] = 1;
  const LeftOutCauses cutOff =
      findLeftOutCauses(graph, feeding, fed, leftOutByLowVoltage, low.directs);
  const auto objectOrNone = [&](std::int32_t e) {
    return e < 0 ? std::string() : objectText(graph.elements[at(e)]);
  };
  // The first of the elements by table and object id, -1 for none.
  const auto firstOf = [&](const auto& elements) {
    std::int32_t best = -1;
    for (const std::int32_t e : elements)
      if (best < 0 || objectBefore(graph.elements[at(e)], graph.elements[at(best)])) best = e;
    return best;
  };
  // The near misses of each region with a side loose overall in it, and the loose side's
  // first object: what the report names as their cause.
  std::map<std::int32_t, std::set<const StageView::Pair*>> pairsOfRegion;
  for (const StageView::Pair* pair : keptLow) {
    for (const auto& [e, end] : pair->looseSides)
      if (looseOverall(e, end) && feeding.regionOf[at(e)] >= 0)
        pairsOfRegion[feeding.regionOf[at(e)]].insert(pair);
  }
  // Side A is the cause when a loose end lies on junction ja and A has objects; otherwise side B,
  // falling back to A when B is empty.
  const auto pairCause = [&](const StageView::Pair& pair) {
    const bool aLoose = std::any_of(pair.looseSides.begin(), pair.looseSides.end(),
                                    [&](const auto& side) {
                                      const Element& e = graph.elements[at(side.first)];
                                      return (side.second == 0 ? e.j0 : e.j1) == pair.ja;
                                    }) &&
                        !pair.atA.empty();
    return objectOrNone(firstOf(aLoose || pair.atB.empty() ? pair.atA : pair.atB));
  };
  std::map<std::int32_t, std::int32_t> directStationOf;
  // Per region, the direct station with the smallest object id.
  for (const StageView::Direct& direct : low.directs) {
    const std::int32_t region = feeding.regionOf[at(direct.station)];
    const auto [it, isNew] = directStationOf.try_emplace(region, direct.station);
    if (graph.elements[at(direct.station)].oid < graph.elements[at(it->second)].oid)
      it->second = direct.station;
  }
  // The regions whose house connections name the station on whose point cables end as
  // their cause: without a transformer, a near miss or a left-out element that cuts them off.
  std::set<std::int32_t> regionsOfDirectCause;

  const auto& names = truth.transformers();
  // The house connections no transformer reaches, per supply region: one finding each,
  // unless the cause of every one of them has a finding of its own.
  struct Unsupplied {
    std::vector<std::string> objects;
    bool causesHaveFindings = true;
  };
  std::map<std::int32_t, Unsupplied> unsuppliedOfRegion;
  std::map<std::set<std::int32_t>, std::vector<std::string>> housesOfStations;
  for (const HouseFacts& house : houses) {
    const Element& h = graph.elements[at(house.element)];
    if (house.deleted) {
      ctx.truth.addHouseOutcome(h.oid, "not exported because deleted", "deleted");
      continue;
    }
    // A house without a feeder has neither station nor substation; otherwise its feeder
    // transformer's names decide.
    const bool tsEmpty =
        house.feeder < 0 || names[at(graph.elements[at(house.feeder)].oid)].stationOid < 0;
    const bool uwEmpty = house.feeder < 0 || !names[at(graph.elements[at(house.feeder)].oid)].fed;
    // Outcomes are checked in order: connection point first, then station, then substation.
    const char* outcome = house.connectionEmpty ? "no connection point"
                          : tsEmpty             ? "no transformer station"
                          : uwEmpty             ? "no substation"
                                                : "complete";
    const std::int32_t region = feeding.regionOf[at(house.element)];
    const auto it = transformersOf.find(region);
    const bool hasTransformer = it != transformersOf.end();
    const char* reason = "";
    // A house whose connection end (bit 1, end 0) is loose is a near miss or unconnected. With no
    // transformer in its region, the checks run in order: near miss, station without schema, open
    // switch, dead end. With a transformer, the outcome itself is the reason.
    if (std::string_view(outcome) != "complete") {
      if ((low.looseBits[at(house.element)] & 1) != 0) {
        reason = looseHousesNearMiss.contains(house.element) ? "near_miss" : "unconnected";
      } else if (!hasTransformer) {
        reason = regionsWithNearMiss.contains(region)  ? "near_miss"
                 : regionsWithDirect.contains(region)  ? "station_without_schema"
                 : !feeding.barriersOf(region).empty() ? "open_switch"
                                                       : "dead_end";
      } else if (std::string_view(outcome) == "no transformer station") {
        reason = "transformer_without_station";
      } else if (std::string_view(outcome) == "no substation") {
        reason = "transformer_without_substation";
      } else {
        reason = "unexplained";
      }
    }
    ctx.truth.addHouseOutcome(h.oid, outcome, reason);
    // A house in no region has no cut-off cause.
    const std::int32_t cutBy = region >= 0 ? cutOff.causeOfRegion[at(region)] : -1;
    if (std::string_view(reason) == "station_without_schema" && cutBy < 0)
      regionsOfDirectCause.insert(region);
    // The cause the report names, where the ground truth knows it.
    const std::string_view why(reason);
    const auto nearMisses = pairsOfRegion.find(region);
    const std::size_t pairCount = nearMisses == pairsOfRegion.end() ? 0 : nearMisses->second.size();
    // Whether the cause has a finding that says what cuts the house connection off: the
    // left-out element's excluded_element, the near miss (listing both sides), the
    // station's direct_connection.
    bool causeHasFinding = false;
    if (why == "unconnected") {
      // The cause is the region's cutting element, else the first left-out element ending at the
      // house's point, else the nearest dangling end, which records the house and its smallest
      // gap.
      const std::int32_t cause = cutBy >= 0 ? cutBy : firstOf(cutOff.leftAt[at(h.j0)]);
      causeHasFinding = cause >= 0;
      if (cause >= 0) {
        ctx.truth.addHouseCause(h.oid, objectOrNone(cause));
      } else if (DanglingEnd* end = nearestDanglingEnd(graph.junctions[at(h.j0)])) {
        // No cable ends at its point: the nearest cable end that meets nothing, whose
        // dangling_end finding (info) names the house connection and the gap.
        const std::int64_t gap2 = distance2(end->position, graph.junctions[at(h.j0)]);
        end->houses.push_back(objectText(h));
        if (end->gap2 < 0 || gap2 < end->gap2) end->gap2 = gap2;
        ctx.truth.addHouseCause(h.oid, objectOrNone(end->element));
      } else {
        ctx.truth.addHouseCause(h.oid, "");
      }
    } else if (why == "near_miss") {
      // A cause is named only when exactly one near miss touches the region; the near_miss
      // findings count as explaining it either way.
      if (pairCount == 1) ctx.truth.addHouseCause(h.oid, pairCause(**nearMisses->second.begin()));
      causeHasFinding = true;
    } else if (!hasTransformer && cutBy >= 0) {
      ctx.truth.addHouseCause(h.oid, objectOrNone(cutBy));
      causeHasFinding = true;
    } else if (why == "station_without_schema") {
      // A region reasoned station_without_schema has a direct station, so this lookup finds an
      // entry.
      ctx.truth.addHouseCause(h.oid, objectOrNone(directStationOf.at(region)));
      causeHasFinding = true;
    } else if (why == "open_switch") {
      // Open-switch causes have no finding of their own, so such houses still lead to
      // house_without_transformer.
      const auto barriers = feeding.barriersOf(region);
      ctx.truth.addHouseCause(h.oid, objectOrNone(firstOf(barriers)));
    } else if (why == "transformer_without_substation") {
      if (const std::string* cause = truth.mediumVoltageCause(graph.elements[at(house.feeder)].oid))
        ctx.truth.addHouseCause(h.oid, *cause);
    } else if (why == "transformer_without_station") {
      // A left-out station id names that station; otherwise the transformer itself is named.
      const std::int32_t station =
          names[at(graph.elements[at(house.feeder)].oid)].leftOutStationOid;
      ctx.truth.addHouseCause(h.oid, station >= 0 ? "ele_station:" + std::to_string(station)
                                                  : objectText(graph.elements[at(house.feeder)]));
    }
    if (!hasTransformer) {
      // A house connection in no region is one of its own.
      Unsupplied& unsupplied = unsuppliedOfRegion[region >= 0 ? region : -2 - house.element];
      // The key -2 - element gives each regionless house its own negative key, apart from region
      // ids and -1: element 5 gets -7.
      unsupplied.objects.push_back(objectText(h));
      unsupplied.causesHaveFindings = unsupplied.causesHaveFindings && causeHasFinding;
      continue;
    }
    // Houses reached by transformers of two or more stations are grouped by that set of stations.
    std::set<std::int32_t> stations;
    for (const std::int32_t t : it->second)
      if (names[at(t)].stationOid >= 0) stations.insert(names[at(t)].stationOid);
    if (stations.size() >= 2) housesOfStations[stations].push_back(objectText(h));
  }
  // One finding per set of stations: the stations and the house connections they reach.
  for (auto& [stations, objects] : housesOfStations) {
    // Each group's finding lists its houses and stations, sorted together.
    for (const std::int32_t s : stations) objects.push_back("ele_station:" + std::to_string(s));
    std::sort(objects.begin(), objects.end());
    ctx.truth.addFinding("multiple_stations", objects, -1);
  }
  // A direct_connection finding for the station that cuts a feed: the first by object id
  // of its region.
  std::map<std::string, std::set<std::string>> causeDirects;
  // Only regions reasoned station_without_schema without a cutting element get a direct_connection
  // finding, carrying every cable gathered for that station.
  for (const std::int32_t region : regionsOfDirectCause) {
    const std::int32_t station = directStationOf.at(region);
    const std::string key = objectText(graph.elements[at(station)]);
    causeDirects[key] = directs[key];
  }
  emitDirects(ctx, causeDirects);
  emitDanglingEnds(ctx, graph, danglingEnds);
  for (auto& [region, unsupplied] : unsuppliedOfRegion) {
    // A region's finding is left out only when every house in it has a cause with its own finding.
    if (unsupplied.causesHaveFindings) continue;
    std::sort(unsupplied.objects.begin(), unsupplied.objects.end());
    ctx.truth.addFinding("house_without_transformer", unsupplied.objects, -1);
  }
}

}  // namespace netgen::detail
