/*
 * Words why a house connection or a transformer lacks supply, and turns the gathered outcomes into
 * report findings. reasons_factsOfPieces collects, per low-voltage net piece, its open switches,
 * near misses, loose ends, direct stations and members. reasons_explainHouse reads those facts
 * through explainIncompleteHouse and explainPieceWithoutTransformer. Each sets the house's reason
 * kind and text and fills a Cause, whose object becomes the house's cause and whose position picks
 * the place. LooseEndFinder buckets loose ends into grid cells of kLooseEndRadius. ReportFacts
 * must carry reasons_excludedStationsByRef before reasons_excludedStationOf or stationlessText
 * read it.
 */
#include "app/ReportReasons.h"

#include "app/ReportNetAnalysis.h"
#include "base/Format.h"
#include "nettopo/GeoNetTopoTrace.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace reportparts {

namespace {

// A near miss counts for a piece only through a side that is loose overall. A side of -1, or an
// end loose in only one net, does not tie the pair to the piece.
bool looseSideInPiece(const SavedNet& net, const SavedPair& pair, int piece) {
  for (const int side : {pair.looseA, pair.looseB}) {
    if (side >= 0 && net.looseOverall[at(side)] && net.loose[at(side)].piece == piece) return true;
  }
  return false;
}

Cause causeOf(const TExcludedElement& element) {
  return {element.object, causes_positionOf(element)};
}

/// The loose side of a near miss.
Cause causeOf(const SavedPair& pair) {
  // Side A is used when it has a loose end and objects. Otherwise side B is used, unless B has no
  // objects, in which case A is used again. With both sides empty the Cause stays unknown.
  const bool aLoose = pair.looseA >= 0 && !pair.atA.empty();
  const std::vector<TReportObject>& side = aLoose || pair.atB.empty() ? pair.atA : pair.atB;
  if (side.empty()) return {};
  return {*std::min_element(side.begin(), side.end()),
          aLoose || pair.atB.empty() ? pair.a : pair.b};
}

/// A house connection whose piece holds no transformer.
void explainPieceWithoutTransformer(TReportHouse& house, const std::string& self,
                                    const PieceFacts& f, const ReportFacts& facts, int piece,
                                    Cause& cause) {
  const std::string piecePrefix = "The net piece of " + self + " reaches no transformer: ";
  const int excluded = facts.lv.causes.causeOf(piece);
  // A left-out element is named only when no near miss lies in the piece. With a near miss
  // present, the near-miss branch below is taken even if an element also cuts the piece off.
  if (f.pairs.empty() && excluded >= 0) {
    const TExcludedElement& element = facts.lv.causes.excluded[at(excluded)];
    cause = causeOf(element);
    // The kind says what the piece looks like; the reason names what cuts it off.
    house.reasonKind = !f.directs.empty()    ? TReasonKind::StationWithoutSchema
                       : !f.switches.empty() ? TReasonKind::OpenSwitch
                                             : TReasonKind::DeadEnd;
    house.reason = piecePrefix + "it is cut off by " + causes_elementText(element);
    return;
  }
  // The order of preference is near miss, then a station without schema, then open switches, then
  // loose ends or members.
  if (!f.pairs.empty()) {
    cause = causeOf(*f.pairs.front());
    house.reasonKind = TReasonKind::NearMiss;
    house.reason = piecePrefix + "it is cut off where " + reasons_pairText(*f.pairs.front());
    if (f.pairs.size() > 1)
      house.reason +=
          strings_format(" (and %d more near misses)", static_cast<int>(f.pairs.size() - 1));
  } else if (!f.directs.empty()) {
    const SavedDirect& direct = *f.directs.front();
    cause = {objectOf(facts.geoSet, facts.layers.stations, direct.station), direct.position};
    house.reasonKind = TReasonKind::StationWithoutSchema;
    house.reason =
        piecePrefix + "it is fed from the point of " +
        report_objectText(objectOf(facts.geoSet, facts.layers.stations, direct.station)) +
        ", on which " + reasons_objectsText(direct.cables) +
        " end instead of its detail schema, and holds no transformer";
  } else if (!f.switches.empty()) {
    // A barrier keeps no point, so the cause takes the house's own position.
    cause = {*std::min_element(f.switches.begin(), f.switches.end()), house.position};
    house.reasonKind = TReasonKind::OpenSwitch;
    house.reason = piecePrefix + "it is cut off by the open switching points " +
                   reasons_objectsText(f.switches);
  } else {
    // With no loose ends the cause stays unknown; reasons_explainHouse then sets no cause and
    // places the house at its own position.
    if (!f.looseEnds.empty()) cause = {f.looseEnds.front(), house.position};
    house.reasonKind = TReasonKind::DeadEnd;
    house.reason =
        piecePrefix + (f.looseEnds.empty()
                           ? "it holds " + reasons_objectsText(f.members) +
                                 " and no transformer, and no open switching point "
                                 "bounds it"
                           : "it ends at the loose ends of " + reasons_objectsText(f.looseEnds));
  }
}

}  // namespace

namespace {

/// Why a transformer's detail schema belongs to no station: its station is left out, or
/// no station carries the reference; `cause` gets the station, or the transformer.
std::string stationlessText(int transformer, const ReportFacts& facts, Cause& cause) {
  // The reference is read even when empty and then shows as "" in either text.
  const std::string ref =
      geoData_getElemValue(facts.geoSet, facts.layers.transformers, transformer, "ds_ref");
  // This is null for an empty reference or when no left-out station carries it; the transformer
  // itself then becomes the cause.
  if (const TExcludedElement* station = reasons_excludedStationOf(transformer, facts)) {
    cause = causeOf(*station);
    return strings_format("its detail schema \"%s\" belongs to %s", ref,
                          causes_elementText(*station));
  }
  cause = {objectOf(facts.geoSet, facts.layers.transformers, transformer), {}};
  // When the transformer has no usable first point, the cause position stays unset and the place
  // falls back to the house.
  firstPointOf(facts.geoSet, facts.layers.transformers, transformer, cause.position);
  return strings_format("its detail schema \"%s\" belongs to no loaded station", ref);
}

}  // namespace

std::string reasons_objectsText(const std::vector<TReportObject>& objects) {
  std::string text;
  // At most kObjectsNamed (6) objects are named. Nine objects give six names and " and 3 more"; an
  // empty list gives an empty string.
  for (std::size_t i = 0; i < objects.size() && i < kObjectsNamed; ++i) {
    if (i > 0) text += ", ";
    text += report_objectText(objects[i]);
  }
  if (objects.size() > kObjectsNamed)
    text += strings_format(" and %d more", static_cast<int>(objects.size() - kObjectsNamed));
  return text;
}

std::string reasons_pairText(const SavedPair& pair) {
  return strings_format("%s and %s lie %s apart without touching", reasons_objectsText(pair.atA),
                        reasons_objectsText(pair.atB), causes_distanceText(pair.distance));
}

std::map<int, PieceFacts> reasons_factsOfPieces(const std::set<int>& pieces,
                                                const ReportFacts& facts) {
  const SavedNet& lv = facts.lv.net;
  std::map<int, PieceFacts> result;
  // Every requested piece gets an entry, even one with no facts, so factsOf returns null only for
  // pieces that were not asked about.
  for (const int piece : pieces) result[piece];
  const auto factsOf = [&](int piece) -> PieceFacts* {
    const auto it = result.find(piece);
    return it == result.end() ? nullptr : &it->second;
  };
  for (const SavedBarrier& barrier : lv.barriers) {
    for (const int piece : barrier.pieces) {
      if (PieceFacts* f = factsOf(piece)) f->switches.push_back(barrier.object);
    }
  }
  for (const SavedPair& pair : lv.pairs) {
    for (const int side : {pair.looseA, pair.looseB}) {
      if (side < 0 || !lv.looseOverall[at(side)]) continue;
      PieceFacts* f = factsOf(lv.loose[at(side)].piece);
      // Both sides of one pair may lie in the same piece. They are handled one after the other, so
      // comparing with the last pointer pushed stops a duplicate. The pointers point into
      // facts.lv.net.pairs.
      if (f != nullptr && (f->pairs.empty() || f->pairs.back() != &pair)) f->pairs.push_back(&pair);
    }
  }
  for (std::size_t i = 0; i < lv.loose.size(); ++i) {
    // Only candidate ends that are loose in both nets count as the piece's loose ends.
    if (!lv.looseOverall[i] || !lv.loose[i].isCandidate) continue;
    if (PieceFacts* f = factsOf(lv.loose[i].piece)) f->looseEnds.push_back(lv.loose[i].object);
  }
  for (const SavedDirect& direct : lv.directs) {
    if (PieceFacts* f = factsOf(direct.piece)) f->directs.push_back(&direct);
  }
  // The station that explains a piece is the first by object id.
  for (auto& [piece, f] : result) {
    std::sort(f.directs.begin(), f.directs.end(), [&](const SavedDirect* a, const SavedDirect* b) {
      return elementAt(facts.geoSet, facts.layers.stations, a->station).objectId <
             elementAt(facts.geoSet, facts.layers.stations, b->station).objectId;
    });
  }
  const int transformers = facts.layers.transformers;
  const std::optional<TNetTopology>& topology = facts.lv.topology;
  // Without a low-voltage topology no piece is marked as holding a transformer, so every requested
  // piece goes through explainPieceWithoutTransformer.
  if (transformers >= 0 && topology) {
    const int count = facts.geoSet.aLayers[at(transformers)].elementCount;
    for (int t = 0; t < count; ++t) {
      if (PieceFacts* f = factsOf(topology->pieceOf(transformers, t))) f->hasTransformer = true;
    }
  }
  // Members are gathered only when some piece has nothing else to name, because forEachElement
  // walks the whole topology.
  bool wantsMembers = false;
  for (const auto& [piece, f] : result) {
    wantsMembers = wantsMembers || (f.switches.empty() && f.pairs.empty() && f.looseEnds.empty() &&
                                    f.directs.empty() && !f.hasTransformer);
  }
  if (wantsMembers && topology) {
    topology->forEachElement([&](int layer, int element, int piece) {
      PieceFacts* f = factsOf(piece);
      // A piece keeps at most kObjectsNamed + 1 members, one past what reasons_objectsText names,
      // so its text ends in " and 1 more" once the cap is reached.
      if (f != nullptr && f->members.size() <= kObjectsNamed)
        f->members.push_back(objectOf(facts.geoSet, layer, element));
    });
  }
  return result;
}

namespace {

PositionKey cellOf(const TReportPoint& position) {
  // floor, not truncation, keeps cells the same width on both sides of zero. With radius r, x =
  // -0.1r falls in cell -1 and x = 0.1r in cell 0.
  return {static_cast<std::int64_t>(std::floor(position.x / kLooseEndRadius)),
          static_cast<std::int64_t>(std::floor(position.y / kLooseEndRadius))};
}

}  // namespace

// The finder keeps the span, so the pointed-to ends must outlive it. An end without a usable
// position is never stored and never found.
LooseEndFinder::LooseEndFinder(std::span<const SavedLoose* const> ends) : ends_(ends) {
  for (std::size_t i = 0; i < ends_.size(); ++i) {
    if (report_isUsablePosition(ends_[i]->position))
      cells_[cellOf(ends_[i]->position)].push_back(static_cast<int>(i));
  }
}

const SavedLoose* LooseEndFinder::nearest(const TReportPoint& position, double& distance) const {
  if (!report_isUsablePosition(position)) return nullptr;
  const PositionKey cell = cellOf(position);
  const SavedLoose* best = nullptr;
  // Starting at the radius means an end farther than kLooseEndRadius is never returned; an end
  // exactly at the radius can be.
  double bestDistance = kLooseEndRadius;
  // Cells as wide as the radius: the cell of the position and its neighbours hold every
  // end within it.
  for (std::int64_t dx = -1; dx <= 1; ++dx) {
    for (std::int64_t dy = -1; dy <= 1; ++dy) {
      const auto it = cells_.find({cell.first + dx, cell.second + dy});
      if (it == cells_.end()) continue;
      for (const int i : it->second) {
        const SavedLoose& end = *ends_[at(i)];
        const double d = std::hypot(end.position.x - position.x, end.position.y - position.y);
        if (d > bestDistance) continue;
        // Equal distances go to the smaller (object, key), so the result does not depend on the
        // order in which cells are visited.
        if (best != nullptr && d == bestDistance &&
            std::make_pair(best->object, best->key) < std::make_pair(end.object, end.key))
          continue;
        best = &end;
        bestDistance = d;
      }
    }
  }
  // distance is left untouched when nothing is found; callers start it at a value of their own.
  if (best != nullptr) distance = bestDistance;
  return best;
}

namespace {

void explainIncompleteHouse(TReportHouse& house, int houseElement, std::span<const int> reached,
                            const std::map<int, PieceFacts>& pieces, const ReportFacts& facts,
                            const LooseEndFinder& looseEnds, Cause& cause);

}  // namespace

void reasons_explainHouse(TReportHouse& house, int houseElement, std::span<const int> reached,
                          const std::map<int, PieceFacts>& pieces, const ReportFacts& facts,
                          const PlaceFinder& places, const LooseEndFinder& looseEnds) {
  // Deleted and Complete houses return before any cause is sought; only the other outcomes get a
  // cause and a place.
  if (house.outcome == THouseOutcome::Deleted) {
    house.reasonKind = TReasonKind::Deleted;
    house.reason = report_objectText({kHouseTable, house.objectId}) +
                   " is marked deleted: it gets no LEG line";
    return;
  }
  if (house.outcome == THouseOutcome::Complete) return;
  Cause cause;
  explainIncompleteHouse(house, houseElement, reached, pieces, facts, looseEnds, cause);
  // An unknown cause leaves causeTable and causeId as they were.
  if (cause.isKnown()) {
    house.causeTable = cause.object.table;
    house.causeId = cause.object.objectId;
  }
  // The place comes from the cause's position when it is usable, and otherwise from the house's.
  const std::string place =
      places.describe(report_isUsablePosition(cause.position) ? cause.position : house.position);
  if (!place.empty()) house.reason += "; place: " + place;
}

namespace {

void explainIncompleteHouse(TReportHouse& house, int houseElement, std::span<const int> reached,
                            const std::map<int, PieceFacts>& pieces, const ReportFacts& facts,
                            const LooseEndFinder& looseEnds, Cause& cause) {
  const TReportObject selfObject{kHouseTable, house.objectId};
  const std::string self = report_objectText(selfObject);
  const std::optional<TNetTopology>& topology = facts.lv.topology;
  // Without a low-voltage topology the piece is -1, and every incomplete house reads as
  // Unconnected.
  const int piece = topology ? topology->pieceOf(facts.layers.houses, houseElement) : -1;
  const auto factsIt = pieces.find(piece);
  if (piece < 0 || factsIt == pieces.end()) {
    house.reasonKind = TReasonKind::Unconnected;
    house.reason = self + " takes no part in the low-voltage net (it has no point there)";
    return;
  }
  const PieceFacts& f = factsIt->second;
  // When the house's own point is a loose end of the low-voltage net, nothing meets the house
  // itself.
  if (facts.lv.net.looseKeys.contains(endKey(facts.tables.keyOf(selfObject), geoNet_vertexPoint))) {
    if (!f.pairs.empty()) {
      house.reasonKind = TReasonKind::NearMiss;
      house.reason = self + " touches nothing: " + reasons_pairText(*f.pairs.front());
    } else {
      house.reasonKind = TReasonKind::Unconnected;
      const int x = facts.lv.causes.causeOf(piece);
      // The piece's cause is tried first. Next comes a left-out element ending at the house's
      // position, matched in millimetres by endingAt.
      const TExcludedElement* element =
          x >= 0 ? &facts.lv.causes.excluded[at(x)] : facts.lv.causes.endingAt(house.position);
      if (element != nullptr) {
        cause = causeOf(*element);
        house.reason = self + " touches no element of the low-voltage net: it is cut off by " +
                       causes_elementText(*element);
      } else {
        house.reason =
            self + " touches no element of the low-voltage net: no cable ends at its point";
        double gap = 0;
        // The loose-end search runs only when no left-out element explains the gap, and it looks
        // no farther than kLooseEndRadius.
        if (const SavedLoose* end = looseEnds.nearest(house.position, gap)) {
          // Its own cable, drawn short or moved: the end that meets nothing next to it.
          cause = {end->object, end->position};
          house.reason +=
              strings_format("; the nearest loose cable end, the %s point of %s, lies %s away",
                             std::string(netAnalysis_pointName(*end)),
                             report_objectText(end->object), causes_distanceText(gap));
        }
      }
    }
    // Only the near-miss branch above has not set a cause yet; here it gets the pair's loose side.
    if (!f.pairs.empty()) cause = causeOf(*f.pairs.front());
    return;
  }
  if (!f.hasTransformer) {
    explainPieceWithoutTransformer(house, self, f, facts, piece, cause);
    return;
  }
  // reached is in trace order, and the explanation concerns the last transformer reached.
  const int last = reached.empty() ? -1 : reached.back();
  const int transformers = facts.layers.transformers;
  const std::string transformerText =
      last >= 0 ? report_objectText(objectOf(facts.geoSet, transformers, last)) : std::string();
  // NoTransformerStation is worded only when the transformer really has no station element;
  // otherwise the house falls through to Unexplained.
  if (house.outcome == THouseOutcome::NoTransformerStation && last >= 0 &&
      facts.supply.stationOf(last) < 0) {
    house.reasonKind = TReasonKind::TransformerWithoutStation;
    house.reason = strings_format("%s supplies %s, but %s", transformerText, self,
                                  stationlessText(last, facts, cause));
  } else if (house.outcome == THouseOutcome::NoSubstation && last >= 0) {
    house.reasonKind = TReasonKind::TransformerWithoutSubstation;
    house.reason = strings_format(
        "%s of station \"%s\" supplies %s, but no substation reaches it: %s", transformerText,
        house.station, self, reasons_mediumVoltageExplanation(last, facts, &cause));
  } else {
    house.reasonKind = TReasonKind::Unexplained;
    house.reason = self + ": the traces reach a transformer, yet the LEG value is empty";
  }
}

}  // namespace

std::unordered_map<std::string, const TExcludedElement*> reasons_excludedStationsByRef(
    const LowVoltageSide& lv, const MediumVoltageSide& mv) {
  std::unordered_map<std::string, const TExcludedElement*> byRef;
  // Both nets are searched, and across both the smallest object wins, so the order lv before mv
  // does not decide.
  for (const NetCauses* causes : {&lv.causes, &mv.causes}) {
    for (const TExcludedElement& element : causes->excluded) {
      if (element.object.table != kStationTable) continue;
      for (const std::string& ref : element.schemaRefs) {
        // Of several, the first by object id.
        const TExcludedElement*& first = byRef[ref];
        // The stored pointers point into lv.causes.excluded and mv.causes.excluded and stay valid
        // only while those vectors are unchanged.
        if (first == nullptr || element.object < first->object) first = &element;
      }
    }
  }
  return byRef;
}

const TExcludedElement* reasons_excludedStationOf(int transformer, const ReportFacts& facts) {
  const std::string ref =
      geoData_getElemValue(facts.geoSet, facts.layers.transformers, transformer, "ds_ref");
  // An empty reference matches nothing, even a station whose reference list holds an empty string.
  if (ref.empty()) return nullptr;
  const auto it = facts.excludedStationsByRef.find(ref);
  return it == facts.excludedStationsByRef.end() ? nullptr : it->second;
}

std::string reasons_mediumVoltageExplanation(int transformer, const ReportFacts& facts,
                                             Cause* cause) {
  Cause ignored;
  // Callers that pass null still run the same search, with the cause written to a local.
  Cause& found = cause != nullptr ? *cause : ignored;
  const MediumVoltageSide& mv = facts.mv;
  // A transformer outside pieceOfTransformer counts as being in no piece.
  const int piece = transformer >= 0 && at(transformer) < mv.pieceOfTransformer.size()
                        ? mv.pieceOfTransformer[at(transformer)]
                        : -1;
  if (piece < 0) return "it takes no part in the medium-voltage net";
  // The checks run in a fixed order: near miss, left-out element, open switches, loose ends. The
  // first near miss in mv.net.pairs order wins.
  for (const SavedPair& pair : mv.net.pairs) {
    if (looseSideInPiece(mv.net, pair, piece)) {
      found = causeOf(pair);
      return "its medium-voltage net piece is cut off where " + reasons_pairText(pair);
    }
  }
  const int excluded = mv.causes.causeOf(piece);
  if (excluded >= 0) {
    const TExcludedElement& element = mv.causes.excluded[at(excluded)];
    found = causeOf(element);
    return "its medium-voltage net piece is cut off by " + causes_elementText(element);
  }
  std::vector<TReportObject> switches;
  for (const SavedBarrier& barrier : mv.net.barriers) {
    if (std::find(barrier.pieces.begin(), barrier.pieces.end(), piece) != barrier.pieces.end())
      switches.push_back(barrier.object);
  }
  if (!switches.empty()) {
    // A barrier has no point, so the position is NaN and the house's own position is used for the
    // place.
    found = {*std::min_element(switches.begin(), switches.end()), {std::nan(""), std::nan("")}};
    return "its medium-voltage net piece is cut off by the open switching points " +
           reasons_objectsText(switches);
  }
  std::vector<TReportObject> looseEnds;
  for (std::size_t i = 0; i < mv.net.loose.size(); ++i) {
    // As in the low-voltage net, only candidate ends that are loose in both nets are named.
    if (mv.net.looseOverall[i] && mv.net.loose[i].piece == piece && mv.net.loose[i].isCandidate)
      looseEnds.push_back(mv.net.loose[i].object);
  }
  if (!looseEnds.empty()) {
    found = {looseEnds.front(), {std::nan(""), std::nan("")}};
    return "its medium-voltage net piece ends at the loose ends of " +
           reasons_objectsText(looseEnds);
  }
  return "its medium-voltage net piece holds no substation";
}

void reasons_noteStations(StationsOfHouses& groups, int houseElement, std::span<const int> reached,
                          const ReportFacts& facts) {
  // One finding per net piece says it for the house connections reached from no
  // transformer (reasons_addUnsuppliedPieces).
  if (reached.empty()) return;
  // Transformers without a station element are skipped, and a station reached through several
  // transformers counts once.
  std::vector<int> stations;
  for (const int t : reached) {
    const int station = facts.supply.stationOf(t);
    if (station >= 0 && std::find(stations.begin(), stations.end(), station) == stations.end())
      stations.push_back(station);
  }
  // Only houses reached from at least two distinct stations are grouped.
  if (stations.size() < 2) return;
  // Sorting makes the same set of stations, reached in any trace order, key the same group.
  std::sort(stations.begin(), stations.end());
  groups[stations].push_back(houseElement);
}

void reasons_addMultipleStations(TNetReport& report, const StationsOfHouses& groups,
                                 const ReportFacts& facts) {
  for (const auto& [stations, houses] : groups) {
    TReportFinding finding;
    finding.kind = TFindingKind::MultipleStations;
    std::string names;
    for (const int s : stations) {
      finding.objects.push_back(objectOf(facts.geoSet, facts.layers.stations, s));
      if (!names.empty()) names += ", ";
      const int r = facts.supply.reportStation(s);
      // A station with no report index is named "" in the message.
      names += strings_format("\"%s\" (%s)", r >= 0 ? report.stations[at(r)].name : std::string(),
                              report_objectText(finding.objects.back()));
    }
    std::vector<TReportObject> houseObjects;
    for (const int h : houses)
      houseObjects.push_back(objectOf(facts.geoSet, facts.layers.houses, h));
    finding.objects.insert(finding.objects.end(), houseObjects.begin(), houseObjects.end());
    // houses holds house elements, which index report.houses directly; the finding sits at the
    // first house's position.
    finding.position = report.houses[at(houses.front())].position;
    finding.message =
        houses.size() == 1
            ? strings_format(
                  "%s is reached from transformers of %d stations: %s; the LEG line "
                  "names the station of the last",
                  report_objectText(houseObjects.front()), static_cast<int>(stations.size()), names)
            : strings_format(
                  "%d house connections (%s) are reached from transformers of %d "
                  "stations: %s; each LEG line names the station of the last",
                  static_cast<int>(houses.size()), reasons_objectsText(houseObjects),
                  static_cast<int>(stations.size()), names);
    report.findings.push_back(std::move(finding));
  }
}

void reasons_addUnsuppliedPieces(TNetReport& report, const std::vector<int>& unsupplied,
                                 const ReportFacts& facts) {
  std::map<int, std::vector<int>> housesOfPiece;
  for (const int h : unsupplied) {
    // -2 - h can never be -1 or a real piece. h = 0 gives -2 and h = 5 gives -7, so each house in
    // no piece forms a group of its own.
    const int piece = facts.lv.topology ? facts.lv.topology->pieceOf(facts.layers.houses, h) : -1;
    // A house connection in no piece is a piece of its own.
    housesOfPiece[piece >= 0 ? piece : -2 - h].push_back(h);
  }
  for (const auto& [piece, houses] : housesOfPiece) {
    TReportFinding finding;
    finding.kind = TFindingKind::HouseWithoutTransformer;
    for (const int h : houses)
      finding.objects.push_back(objectOf(facts.geoSet, facts.layers.houses, h));
    finding.housesCutOff = static_cast<int>(houses.size());
    const TReportHouse& first = report.houses[at(houses.front())];
    finding.position = first.position;
    finding.message =
        houses.size() == 1
            ? report_objectText(finding.objects.front()) + " is reached from no transformer"
            : strings_format(
                  "%d house connections of one net piece (%s) are reached from no "
                  "transformer",
                  static_cast<int>(houses.size()), reasons_objectsText(finding.objects));
    // The first house's reason stands for the whole group.
    if (!first.reason.empty()) finding.message += ": " + first.reason;
    report.findings.push_back(std::move(finding));
  }
}

// Each valid transformer can give two findings: one when no substation reached it and one when it
// has no station element.
void reasons_addTransformerFindings(TNetReport& report, const ReportFacts& facts) {
  const int transformers = facts.layers.transformers;
  if (transformers < 0) return;
  const int count = facts.geoSet.aLayers[at(transformers)].elementCount;
  for (int t = 0; t < count; ++t) {
    if (!geoData_isElemValid(facts.geoSet, transformers, t)) continue;
    const TReportObject self = objectOf(facts.geoSet, transformers, t);
    TReportPoint position;
    // firstPointOf leaves NaN when there is no usable first point, and the finding then carries no
    // usable position.
    firstPointOf(facts.geoSet, transformers, t, position);
    if (facts.supply.substationsOfTransformer.of(t).empty()) {
      TReportFinding finding;
      finding.kind = TFindingKind::TransformerWithoutSubstation;
      finding.objects = {self};
      finding.position = position;
      finding.message = report_objectText(self) + " is reached from no substation: " +
                        reasons_mediumVoltageExplanation(t, facts);
      report.findings.push_back(std::move(finding));
    }
    if (facts.supply.stationOf(t) < 0) {
      TReportFinding finding;
      finding.kind = TFindingKind::TransformerWithoutStation;
      finding.objects = {self};
      finding.position = position;
      Cause cause;
      finding.message = report_objectText(self) + ": " + stationlessText(t, facts, cause);
      report.findings.push_back(std::move(finding));
    }
  }
}

}  // namespace reportparts
