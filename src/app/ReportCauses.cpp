#include "app/ReportCauses.h"

#include "app/ReportFlatLookup.h"
#include "base/Format.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <set>
#include <utility>

namespace reportparts {

namespace {

constexpr const char* kSchemaRefColumns[] = {"dsns_ref", "dsms_ref", "ds_ref"};

/// Left-out elements that cut a piece off even where no way leads through them to a fed
/// piece: the piece's own transformer or station.
bool isSupplyElement(const TExcludedElement& element) {
  return element.object.table == kTransformerTable || element.object.table == kStationTable;
}

void forEachEnd(const std::vector<TReportPoint>& points,
                const std::function<void(const TReportPoint&)>& visit) {
  if (points.empty()) return;
  visit(points.front());
  if (points.size() > 1) visit(points.back());
}

}  // namespace

void causes_addDeletedElements(const TGeoSet& geoSet, std::vector<TExcludedElement>& out) {
  for (std::size_t l = 0; l < geoSet.aLayers.size(); ++l) {
    const TLayer& layer = geoSet.aLayers[l];
    const int layerIndex = static_cast<int>(l);
    for (int e = 0; e < layer.elementCount; ++e) {
      const TElement& element = layer.aElements[at(e)];
      if (!element.isDeleted || element.startPointIndex < 0) continue;
      TExcludedElement& kept = out.emplace_back();
      kept.object = objectOf(geoSet, layerIndex, e);
      kept.isDeleted = true;
      kept.name = geoData_getElemValue(geoSet, layerIndex, e, "name");
      for (const char* column : kSchemaRefColumns) {
        std::string ref = geoData_getElemValue(geoSet, layerIndex, e, column);
        if (!ref.empty()) kept.schemaRefs.push_back(std::move(ref));
      }
      appendPointsOf(geoSet, layerIndex, e, kept.points);
    }
  }
}

const TExcludedElement* NetCauses::endingAt(const TReportPoint& position) const {
  const auto it = atPosition.find(millimetres(position));
  if (it == atPosition.end()) return nullptr;
  const TExcludedElement* first = nullptr;
  for (const int x : it->second) {
    if (first == nullptr || excluded[at(x)].object < first->object) first = &excluded[at(x)];
  }
  return first;
}

NetCauses causes_analyse(const TGeoSet& geoSet, const TNetTopology& topology,
                         std::vector<TExcludedElement> excluded,
                         const std::vector<char>& fedPiece) {
  NetCauses causes;
  causes.excluded = std::move(excluded);
  for (std::size_t x = 0; x < causes.excluded.size(); ++x) {
    forEachEnd(causes.excluded[x].points, [&](const TReportPoint& p) {
      if (!report_isUsablePosition(p)) return;
      std::vector<int>& here = causes.atPosition[millimetres(p)];
      if (here.empty() || here.back() != static_cast<int>(x)) here.push_back(static_cast<int>(x));
    });
  }
  if (causes.excluded.empty()) return causes;
  // Nodes: the pieces, then the left-out elements.
  const int pieces = topology.pieceCount();
  const auto node = [&](int x) { return pieces + x; };
  std::vector<std::vector<int>> next(at(pieces) + causes.excluded.size());
  for (const auto& [position, here] : causes.atPosition) {
    for (std::size_t i = 1; i < here.size(); ++i) {
      next[at(node(here[0]))].push_back(node(here[i]));
      next[at(node(here[i]))].push_back(node(here[0]));
    }
  }
  // Most ends of the net meet no left-out element: a bit per hash bucket, small enough
  // to stay in the processor's cache, turns them away before the positions are searched,
  // in a flat table of them (one cache miss a search).
  int filterBits = 16;
  while ((std::size_t{1} << filterBits) < causes.atPosition.size() * 16) ++filterBits;
  std::vector<std::uint64_t> filter((std::size_t{1} << filterBits) / 64);
  const auto filterBit = [&](const PositionKey& key) {
    // The high bits of the position hash times 2^64 / golden ratio spread neighbours.
    return (PositionHash()(key) * 0x9E3779B97F4A7C15u) >> (64 - filterBits);
  };
  TFlatLookup<PositionKey, const std::vector<int>*, PositionHash> atPosition(
      causes.atPosition.size());
  for (const auto& entry : causes.atPosition) {
    const std::uint64_t bit = filterBit(entry.first);
    filter[bit / 64] |= std::uint64_t{1} << bit % 64;
    atPosition.insert(entry.first, &entry.second);
  }
  topology.forEachElement([&](int layer, int element, int piece) {
    if (piece < 0) return;
    const TLayer& l = geoSet.aLayers[at(layer)];
    const TElement& e = l.aElements[at(element)];
    if (e.startPointIndex < 0) return;
    for (const int p : {e.startPointIndex, e.endPointIndex}) {
      const TPnt& point = l.aPoints[at(p)];
      // An end no map holds meets nothing.
      if (!report_isUsablePosition(point.x, point.y)) continue;
      const PositionKey key = millimetres({point.x, point.y});
      const std::uint64_t bit = filterBit(key);
      if ((filter[bit / 64] >> bit % 64 & 1u) == 0) continue;
      const std::vector<int>* const* here = atPosition.find(key);
      if (here == nullptr) continue;
      for (const int x : **here) {
        std::vector<int>& fromPiece = next[at(piece)];
        if (std::find(fromPiece.begin(), fromPiece.end(), node(x)) != fromPiece.end()) continue;
        fromPiece.push_back(node(x));
        next[at(node(x))].push_back(piece);
      }
    }
  });
  // From every fed piece outwards through the left-out elements: a piece reached so is
  // cut off by the left-out element next to it on a shortest way; of several, the first
  // by table and object id, so that the cause does not hang on the order of the data.
  // A piece without such a way is cut off by a left-out transformer or station that
  // touches it (its own supply), or else by the open switching points that bound it or the
  // station point without detail schema that feeds it (the reasons name them); the pieces
  // behind such a piece, out from it through left-out elements, by the left-out element
  // next to them on a shortest way from it.
  std::vector<int> steps(next.size(), -1);
  std::deque<int> queue;
  const auto spread = [&] {
    while (!queue.empty()) {
      const int u = queue.front();
      queue.pop_front();
      for (const int v : next[at(u)]) {
        if (steps[at(v)] >= 0) continue;
        // Between two pieces lies always a left-out element.
        if (u < pieces && v < pieces) continue;
        steps[at(v)] = steps[at(u)] + 1;
        queue.push_back(v);
      }
    }
  };
  for (int piece = 0; piece < pieces; ++piece) {
    if (at(piece) < fedPiece.size() && fedPiece[at(piece)] != 0) {
      steps[at(piece)] = 0;
      queue.push_back(piece);
    }
  }
  spread();
  const auto firstOf = [&](int piece, const std::function<bool(int)>& admits) {
    int best = -1;
    for (const int v : next[at(piece)]) {
      const int x = v - pieces;
      if (x < 0 || !admits(v)) continue;
      if (best < 0 || causes.excluded[at(x)].object < causes.excluded[at(best)].object) best = x;
    }
    return best;
  };
  const auto causeOnWay = [&](int piece) {
    const int step = steps[at(piece)];
    if (step <= 0) return;
    const int x = firstOf(piece, [&](int v) { return steps[at(v)] == step - 1; });
    if (x >= 0) causes.causeOfPiece.emplace(piece, x);
  };
  std::vector<int> unreached;
  for (int piece = 0; piece < pieces; ++piece) {
    causeOnWay(piece);
    if (steps[at(piece)] < 0) unreached.push_back(piece);
  }
  std::vector<char> ownCause(at(pieces), 0);
  for (const TBarrierTouch& touch : topology.barriers) {
    for (const int piece : touch.pieces)
      if (piece >= 0 && piece < pieces) ownCause[at(piece)] = 1;
  }
  for (const TDirectStation& direct : topology.directStations)
    if (direct.piece >= 0 && direct.piece < pieces) ownCause[at(direct.piece)] = 1;
  for (const int piece : unreached) {
    const int x =
        firstOf(piece, [&](int v) { return isSupplyElement(causes.excluded[at(v - pieces)]); });
    if (x >= 0) {
      causes.causeOfPiece.emplace(piece, x);
    } else if (ownCause[at(piece)] == 0) {
      continue;
    }
    steps[at(piece)] = 0;
    queue.push_back(piece);
  }
  // The second spread gives steps only to what the first left unreached.
  spread();
  for (const int piece : unreached) {
    if (!causes.causeOfPiece.contains(piece)) causeOnWay(piece);
  }
  return causes;
}

std::string causes_elementText(const TExcludedElement& element) {
  std::string text = report_objectText(element.object);
  if (!element.name.empty()) text += " \"" + element.name + "\"";
  if (element.isDeleted) return text + ", which is marked deleted";
  if (element.status == 2) return text + ", which is out of service (status 2)";
  return text + strings_format(", which has status %d (not in service)", element.status);
}

std::string causes_distanceText(double metres) {
  if (metres < 1.0) return strings_format("%d mm", static_cast<int>(std::lround(metres * 1000)));
  return strings_format("%1.2f m", metres);
}

TReportPoint causes_positionOf(const TExcludedElement& element) {
  if (element.points.empty())
    return {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
  return element.points[element.points.size() / 2];
}

namespace {

/// Whether a finding of the kind says what cuts the house connections off that name one
/// of its objects as their cause: the gap, the station without detail schema, the
/// left-out element. A loose cable end (dangling_end) is often the normal end of a cable
/// and says nothing about a supply.
bool namesWhatCutsOff(TFindingKind kind) {
  return kind == TFindingKind::NearMiss || kind == TFindingKind::DirectConnection ||
         kind == TFindingKind::ExcludedElement;
}

/// Drops the house_without_transformer findings whose house connections all name as
/// their cause an object of a finding that says what cuts them off: one finding per
/// cause. A piece with no cause, or with a cause no such finding names, keeps its own.
void dropRepeatedCauses(TNetReport& report) {
  std::set<TReportObject> named;
  for (const TReportFinding& finding : report.findings) {
    if (namesWhatCutsOff(finding.kind))
      named.insert(finding.objects.begin(), finding.objects.end());
  }
  // Per object id of a house connection not supplied: whether the cause of each house
  // connection of that id has such a finding.
  std::map<int, bool> causeNamed;
  for (const TReportHouse& house : report.houses) {
    if (house.outcome == THouseOutcome::Complete || house.outcome == THouseOutcome::Deleted)
      continue;
    const bool isNamed =
        !house.causeTable.empty() && named.contains({house.causeTable, house.causeId});
    const auto [it, isNew] = causeNamed.try_emplace(house.objectId, isNamed);
    if (!isNew) it->second = it->second && isNamed;
  }
  std::erase_if(report.findings, [&](const TReportFinding& finding) {
    if (finding.kind != TFindingKind::HouseWithoutTransformer) return false;
    return std::all_of(finding.objects.begin(), finding.objects.end(),
                       [&](const TReportObject& house) {
                         const auto it = causeNamed.find(house.objectId);
                         return house.table == kHouseTable && it != causeNamed.end() && it->second;
                       });
  });
}

/// A dangling_end finding names the house connections at whose point no cable ends that
/// name its cable as their cause (its end is the nearest that meets nothing): the
/// house connection and the gap. Of two such findings of one cable, the nearer end's.
void nameGaps(TNetReport& report) {
  std::map<TReportObject, std::vector<std::size_t>> findingsOf;
  for (std::size_t i = 0; i < report.findings.size(); ++i) {
    const TReportFinding& finding = report.findings[i];
    if (finding.kind == TFindingKind::DanglingEnd && !finding.objects.empty())
      findingsOf[finding.objects.front()].push_back(i);
  }
  for (const TReportHouse& house : report.houses) {
    if (house.outcome == THouseOutcome::Complete || house.outcome == THouseOutcome::Deleted ||
        house.reasonKind != TReasonKind::Unconnected || house.causeTable.empty())
      continue;
    const auto it = findingsOf.find({house.causeTable, house.causeId});
    if (it == findingsOf.end()) continue;
    TReportFinding* nearest = nullptr;
    double gap = 0;
    for (const std::size_t i : it->second) {
      TReportFinding& finding = report.findings[i];
      const double d =
          std::hypot(finding.position.x - house.position.x, finding.position.y - house.position.y);
      if (nearest == nullptr || d < gap) {
        nearest = &finding;
        gap = d;
      }
    }
    const TReportObject self{kHouseTable, house.objectId};
    nearest->objects.push_back(self);
    if (std::isnan(nearest->distance) || gap < nearest->distance) nearest->distance = gap;
    nearest->message += strings_format("; %s, at whose point no cable ends, lies %s away",
                                       report_objectText(self), causes_distanceText(gap));
  }
}

}  // namespace

TFindingSeverity causes_severityOf(const TReportFinding& finding) {
  const bool mayCutOff =
      finding.kind == TFindingKind::NearMiss || finding.kind == TFindingKind::DirectConnection;
  if (mayCutOff && finding.housesCutOff > 0) return TFindingSeverity::Error;
  return report_severityOf(finding.kind);
}

void causes_rankFindings(TNetReport& report, const NetCauses& lv, const NetCauses& mv,
                         const PlaceFinder& places) {
  nameGaps(report);
  std::map<TReportObject, std::vector<int>> housesOf;
  for (std::size_t h = 0; h < report.houses.size(); ++h) {
    const TReportHouse& house = report.houses[h];
    if (house.outcome == THouseOutcome::Complete || house.outcome == THouseOutcome::Deleted ||
        house.causeTable.empty())
      continue;
    housesOf[{house.causeTable, house.causeId}].push_back(static_cast<int>(h));
  }
  for (TReportFinding& finding : report.findings) {
    if (finding.kind == TFindingKind::HouseWithoutTransformer) continue;
    std::vector<TReportObject> counted;
    for (const TReportObject& object : finding.objects) {
      if (std::find(counted.begin(), counted.end(), object) != counted.end()) continue;
      counted.push_back(object);
      const auto it = housesOf.find(object);
      if (it != housesOf.end()) finding.housesCutOff += static_cast<int>(it->second.size());
    }
  }
  std::map<TReportObject, const TExcludedElement*> excludedOf;
  for (const NetCauses* causes : {&lv, &mv}) {
    for (const TExcludedElement& element : causes->excluded)
      excludedOf.emplace(element.object, &element);
  }
  for (const auto& [object, houses] : housesOf) {
    const auto it = excludedOf.find(object);
    if (it == excludedOf.end()) continue;
    const TExcludedElement& element = *it->second;
    TReportFinding finding;
    finding.kind = TFindingKind::ExcludedElement;
    finding.objects = {object};
    finding.housesCutOff = static_cast<int>(houses.size());
    std::string stationNames;
    for (const int h : houses) {
      const int station = report.houses[at(h)].supplyStation;
      if (station < 0 || std::find(finding.stations.begin(), finding.stations.end(), station) !=
                             finding.stations.end())
        continue;
      finding.stations.push_back(station);
      if (finding.stations.size() <= kObjectsNamed) {
        if (!stationNames.empty()) stationNames += ", ";
        stationNames += "\"" + report.stations[at(station)].name + "\"";
      }
    }
    finding.position = causes_positionOf(element);
    finding.message = causes_elementText(element) +
                      strings_format(": it cuts off %d house connection%s", finding.housesCutOff,
                                     std::string(finding.housesCutOff == 1 ? "" : "s"));
    if (!stationNames.empty()) finding.message += " of the stations " + stationNames;
    const std::string place = places.describe(finding.position);
    if (!place.empty()) finding.message += "; place: " + place;
    report.findings.push_back(std::move(finding));
  }
  dropRepeatedCauses(report);
  for (TReportFinding& finding : report.findings) finding.severity = causes_severityOf(finding);
  std::stable_sort(report.findings.begin(), report.findings.end(),
                   [](const TReportFinding& a, const TReportFinding& b) {
                     return a.housesCutOff > b.housesCutOff;
                   });
}

// ---- Places ----

PlaceFinder::PlaceFinder(const TNetReport& report) : report_(report) {
  const auto fill = [](Grid& grid, const std::vector<TReportPoint>& points) {
    for (std::size_t i = 0; i < points.size(); ++i) {
      grid.cells[{static_cast<std::int64_t>(std::floor(points[i].x / grid.cell)),
                  static_cast<std::int64_t>(std::floor(points[i].y / grid.cell))}]
          .push_back(static_cast<int>(i));
    }
  };
  for (std::size_t s = 0; s < report.stations.size(); ++s) {
    const TReportStation& station = report.stations[s];
    if (!station.hasPosition || !report_isUsablePosition(station.position)) continue;
    stationPoints_.push_back(station.position);
    stationIndex_.push_back(static_cast<int>(s));
  }
  for (std::size_t h = 0; h < report.houses.size(); ++h) {
    const TReportHouse& house = report.houses[h];
    if (!house.hasPosition || house.street.empty() || !report_isUsablePosition(house.position))
      continue;
    housePoints_.push_back(house.position);
    houseIndex_.push_back(static_cast<int>(h));
  }
  houses_.cell = 100;
  stations_.cell = 500;
  fill(stations_, stationPoints_);
  fill(houses_, housePoints_);
}

int PlaceFinder::nearest(const Grid& grid, const std::vector<TReportPoint>& points,
                         const TReportPoint& position) const {
  if (points.empty()) return -1;
  const auto cx = static_cast<std::int64_t>(std::floor(position.x / grid.cell));
  const auto cy = static_cast<std::int64_t>(std::floor(position.y / grid.cell));
  int best = -1;
  double bestDistance = std::numeric_limits<double>::infinity();
  // Rings of cells outwards; a ring beyond the best distance found cannot hold a nearer
  // one. At most 2 km: farther is no help to find the place.
  const auto maxRing = static_cast<std::int64_t>(std::ceil(2000 / grid.cell));
  for (std::int64_t ring = 0; ring <= maxRing; ++ring) {
    if (best >= 0 && static_cast<double>(ring - 1) * grid.cell > bestDistance) break;
    for (std::int64_t dx = -ring; dx <= ring; ++dx) {
      for (std::int64_t dy = -ring; dy <= ring; ++dy) {
        if (std::max(std::llabs(dx), std::llabs(dy)) != ring) continue;
        const auto it = grid.cells.find({cx + dx, cy + dy});
        if (it == grid.cells.end()) continue;
        for (const int i : it->second) {
          const double d = std::hypot(points[at(i)].x - position.x, points[at(i)].y - position.y);
          if (d < bestDistance) {
            bestDistance = d;
            best = i;
          }
        }
      }
    }
  }
  return bestDistance <= 2000 ? best : -1;
}

std::string PlaceFinder::describe(const TReportPoint& position) const {
  if (!report_isUsablePosition(position)) return "";
  std::vector<std::string> parts;
  const int s = nearest(stations_, stationPoints_, position);
  if (s >= 0) {
    const TReportStation& station = report_.stations[at(stationIndex_[at(s)])];
    parts.push_back(
        strings_format("%d m from station \"%s\" (%s)",
                       static_cast<int>(std::lround(std::hypot(station.position.x - position.x,
                                                               station.position.y - position.y))),
                       station.name, report_objectText({kStationTable, station.objectId})));
  }
  const int h = nearest(houses_, housePoints_, position);
  if (h >= 0) {
    const TReportHouse& house = report_.houses[at(houseIndex_[at(h)])];
    std::string street = house.street;
    if (!house.houseNumber.empty()) street += " " + house.houseNumber;
    if (!house.city.empty()) street += ", " + house.city;
    parts.push_back("at " + street);
  }
  parts.push_back(strings_format("(%1.2f, %1.2f)", position.x, position.y));
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += ", ";
    text += part;
  }
  return text;
}

}  // namespace reportparts
