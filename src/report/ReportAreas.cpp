#include "report/ReportAreas.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace {

// Cells are addressed by their column and row from an origin below and left of every
// marked point; coordinates are bounded (report_maxCoordinate), so both fit in 32 bits.
struct Cell {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

constexpr int kNoStation = -1;

/// The station of each cell, in square tiles allocated where something lies: a network
/// covers a small part of its extent, and a cell's neighbours mostly lie in its tile.
class CellGrid {
 public:
  static constexpr int kTileBits = 6;
  static constexpr int kTileSize = 1 << kTileBits;

  int stationAt(Cell c) const {
    const Tile* tile = find(c);
    return tile == nullptr ? kNoStation : stationOf(tile->station[offset(c)]);
  }
  void set(Cell c, int station) { tileOf(c).station[offset(c)] = station; }

  /// A mark on a held cell, for walking its group once.
  bool isVisited(Cell c) const {
    const Tile* tile = find(c);
    return tile != nullptr && tile->station[offset(c)] != kNoStation &&
           (tile->station[offset(c)] & kVisited) != 0;
  }
  void setVisited(Cell c) { tileOf(c).station[offset(c)] |= kVisited; }

  /// Every cell that holds a station, tile by tile.
  template <typename Visit>
  void forEachHeld(Visit visit) const {
    for (const auto& [key, index] : order_) {
      const Tile& tile = *tiles_[index];
      for (int i = 0; i < kTileSize * kTileSize; ++i) {
        const int value = tile.station[static_cast<std::size_t>(i)];
        if (value == kNoStation) continue;
        visit(Cell{tile.origin.x + (i & (kTileSize - 1)), tile.origin.y + (i >> kTileBits)},
              stationOf(value));
      }
    }
  }

  /// Lists the tiles in the order of their keys, so that forEachHeld visits them in an
  /// order that does not depend on the hash table.
  void sortTiles() {
    order_.assign(index_.begin(), index_.end());
    std::sort(order_.begin(), order_.end());
  }

 private:
  /// Station indexes stay far below it (a report holds fewer stations than 2^30).
  static constexpr int kVisited = 1 << 30;
  static int stationOf(int value) { return value == kNoStation ? kNoStation : value & ~kVisited; }

  struct Tile {
    Cell origin;
    std::array<int, kTileSize * kTileSize> station;
  };

  static std::uint64_t keyOf(Cell c) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(c.y >> kTileBits)) << 32 |
           static_cast<std::uint32_t>(c.x >> kTileBits);
  }
  static std::size_t offset(Cell c) {
    return static_cast<std::size_t>((c.y & (kTileSize - 1)) << kTileBits | (c.x & (kTileSize - 1)));
  }

  const Tile* find(Cell c) const {
    const std::uint64_t key = keyOf(c);
    if (key == lastKey_ && last_ != nullptr) return last_;
    const auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    lastKey_ = key;
    last_ = tiles_[it->second].get();
    return last_;
  }

  Tile& tileOf(Cell c) {
    if (const Tile* tile = find(c)) return *const_cast<Tile*>(tile);
    const std::uint64_t key = keyOf(c);
    auto tile = std::make_unique<Tile>();
    tile->origin = {c.x & ~(kTileSize - 1), c.y & ~(kTileSize - 1)};
    tile->station.fill(kNoStation);
    index_.emplace(key, tiles_.size());
    tiles_.push_back(std::move(tile));
    lastKey_ = key;
    last_ = tiles_.back().get();
    return *last_;
  }

  std::vector<std::unique_ptr<Tile>> tiles_;
  std::unordered_map<std::uint64_t, std::size_t> index_;
  std::vector<std::pair<std::uint64_t, std::size_t>> order_;
  mutable std::uint64_t lastKey_ = 0;
  mutable Tile* last_ = nullptr;
};

/// The cell of a house connection and its station.
struct Mark {
  std::int32_t x = 0;
  std::int32_t y = 0;
  int station = 0;
  friend bool operator<(const Mark& a, const Mark& b) {
    return std::tie(a.y, a.x, a.station) < std::tie(b.y, b.x, b.station);
  }
};

class AreaBuilder {
 public:
  AreaBuilder(std::span<const TAreaHouse> houses, const TNetReport& cables,
              std::size_t stationCount)
      : houses_(houses), report_(cables), stationCount_(stationCount) {}

  std::vector<TReportArea> build() {
    claimMarkedCells();
    if (frontier_.empty()) return {};
    reachOut();
    grid_.sortTiles();
    return outlineGroups();
  }

 private:
  // ---- The marks ----

  /// The lower left corner of the cells: below and left of every point marked.
  void findOrigin() {
    bool any = false;
    const auto see = [&](const TReportPoint& p) {
      if (!report_isUsablePosition(p)) return;
      originX_ = any ? std::min(originX_, p.x) : p.x;
      originY_ = any ? std::min(originY_, p.y) : p.y;
      any = true;
    };
    for (const TAreaHouse& house : houses_) {
      if (isAreaHouse(house)) see(house.position);
    }
    for (const TReportCable& cable : report_.cables) {
      if (!isAreaCable(cable)) continue;
      for (const TReportPoint& p : report_.pointsOf(cable)) see(p);
    }
    // A whole number of cells below, and room for the reach all round.
    originX_ =
        (std::floor(originX_ / report_areaCell) - 2 * report_areaReach - 2) * report_areaCell;
    originY_ =
        (std::floor(originY_ / report_areaCell) - 2 * report_areaReach - 2) * report_areaCell;
  }

  bool isAreaHouse(const TAreaHouse& house) const {
    return house.supplyStation >= 0 &&
           static_cast<std::size_t>(house.supplyStation) < stationCount_ &&
           report_isUsablePosition(house.position);
  }

  /// A cable with a supply station whose points all lie on a map (a report's cable
  /// points do; one made by hand may not).
  bool isAreaCable(const TReportCable& cable) const {
    if (cable.supplyStation < 0 || static_cast<std::size_t>(cable.supplyStation) >= stationCount_)
      return false;
    const std::span<const TReportPoint> points = report_.pointsOf(cable);
    return std::all_of(points.begin(), points.end(),
                       [](const TReportPoint& p) { return report_isUsablePosition(p); });
  }

  Cell cellAt(double x, double y) const {
    return {static_cast<std::int32_t>(std::floor((x - originX_) / report_areaCell)),
            static_cast<std::int32_t>(std::floor((y - originY_) / report_areaCell))};
  }

  /// The cells along a segment (points at most half a cell apart, ends included) that
  /// no station holds yet go to the cable's station.
  void claimSegment(const TReportPoint& a, const TReportPoint& b, int station) {
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    const int steps =
        length > report_areaLongestSegment
            ? 1
            : std::max(1, static_cast<int>(std::ceil(length / (report_areaCell / 2))));
    Cell previous{std::numeric_limits<std::int32_t>::min(), 0};
    for (int i = 0; i <= steps; ++i) {
      const double t = static_cast<double>(i) / steps;
      const Cell c = cellAt(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t);
      if (c.x == previous.x && c.y == previous.y) continue;
      previous = c;
      claimIfFree(c, station);
    }
  }

  void claimIfFree(Cell c, int station) {
    if (grid_.stationAt(c) != kNoStation) return;
    grid_.set(c, station);
    frontier_.push_back(c);
  }

  /// The cells of the house connections, each to the station with the most house
  /// connections in it (the first of them on a tie), then the cells along the cables that
  /// no station holds yet, each to the first cable's station. These cells seed the reach.
  void claimMarkedCells() {
    findOrigin();
    std::vector<Mark> marks;
    for (const TAreaHouse& house : houses_) {
      if (!isAreaHouse(house)) continue;
      const Cell c = cellAt(house.position.x, house.position.y);
      marks.push_back({c.x, c.y, house.supplyStation});
    }
    std::sort(marks.begin(), marks.end());
    for (std::size_t i = 0; i < marks.size();) {
      const Mark& first = marks[i];
      int best = kNoStation;
      int bestCount = 0;
      while (i < marks.size() && marks[i].x == first.x && marks[i].y == first.y) {
        const int station = marks[i].station;
        int count = 0;
        for (; i < marks.size() && marks[i].x == first.x && marks[i].y == first.y &&
               marks[i].station == station;
             ++i) {
          ++count;
        }
        if (count > bestCount) {
          bestCount = count;
          best = station;
        }
      }
      claimIfFree({first.x, first.y}, best);
    }
    for (const TReportCable& cable : report_.cables) {
      if (!isAreaCable(cable)) continue;
      const std::span<const TReportPoint> points = report_.pointsOf(cable);
      if (points.size() == 1) claimIfFree(cellAt(points[0].x, points[0].y), cable.supplyStation);
      for (std::size_t i = 1; i < points.size(); ++i)
        claimSegment(points[i - 1], points[i], cable.supplyStation);
    }
  }

  /// Ring by ring into the cells no station holds: the first station to arrive takes one.
  void reachOut() {
    std::vector<Cell> next;
    for (int ring = 0; ring < report_areaReach; ++ring) {
      next.clear();
      for (const Cell c : frontier_) {
        const int station = grid_.stationAt(c);
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const Cell n{c.x + dx, c.y + dy};
            if (grid_.stationAt(n) != kNoStation) continue;
            grid_.set(n, station);
            next.push_back(n);
          }
        }
      }
      frontier_.swap(next);
    }
    frontier_.clear();
    frontier_.shrink_to_fit();
  }

  // ---- The outlines ----

  /// The groups of cells of one station that touch along a side, each by its lowest
  /// cell (lowest row, then leftmost); a cell is visited once.
  std::vector<TReportArea> outlineGroups() {
    std::vector<TReportArea> areas;
    std::vector<int> areaOf(stationCount_, -1);
    std::vector<Cell> stack;
    grid_.forEachHeld([&](Cell start, int station) {
      if (grid_.isVisited(start)) return;
      // The tiles are visited row of tiles by row of tiles; the lowest cell of a group is
      // found by walking the whole group.
      Cell lowest = start;
      stack.assign(1, start);
      grid_.setVisited(start);
      while (!stack.empty()) {
        const Cell c = stack.back();
        stack.pop_back();
        if (c.y < lowest.y || (c.y == lowest.y && c.x < lowest.x)) lowest = c;
        for (const Cell n :
             {Cell{c.x + 1, c.y}, Cell{c.x - 1, c.y}, Cell{c.x, c.y + 1}, Cell{c.x, c.y - 1}}) {
          if (grid_.stationAt(n) != station || grid_.isVisited(n)) continue;
          grid_.setVisited(n);
          stack.push_back(n);
        }
      }
      int& area = areaOf[static_cast<std::size_t>(station)];
      if (area < 0) {
        area = static_cast<int>(areas.size());
        areas.push_back({station, {}});
      }
      areas[static_cast<std::size_t>(area)].polygons.push_back(outline(lowest, station));
    });
    std::sort(areas.begin(), areas.end(),
              [](const TReportArea& a, const TReportArea& b) { return a.station < b.station; });
    return areas;
  }

  /// The outer boundary of the group whose lowest cell is `lowest`, anticlockwise, along
  /// the sides of its cells with the group on the left. Where two cells of the group
  /// touch only at a corner the outline passes that corner twice, turning left both
  /// times; each pass is moved a little into its cell, so the ring never touches itself.
  std::vector<TReportPoint> outline(Cell lowest, int station) const {
    // Directions anticlockwise: east, north, west, south.
    static constexpr std::array<std::array<int, 2>, 4> kStep = {
        {{{1, 0}}, {{0, 1}}, {{-1, 0}}, {{0, -1}}}};
    const auto held = [&](std::int32_t x, std::int32_t y) {
      return grid_.stationAt({x, y}) == station;
    };
    // The cell ahead on the left of a corner reached going in direction d is the one whose
    // lower left corner is the corner moved by leftAhead[d]; likewise ahead on the right.
    static constexpr std::array<std::array<int, 2>, 4> kLeftAhead = {
        {{{0, 0}}, {{-1, 0}}, {{-1, -1}}, {{0, -1}}}};
    static constexpr std::array<std::array<int, 2>, 4> kRightAhead = {
        {{{0, -1}}, {{0, 0}}, {{-1, 0}}, {{-1, -1}}}};
    constexpr double kNudge = report_areaCell * 0.01;

    std::vector<TReportPoint> ring;
    const std::int32_t startX = lowest.x, startY = lowest.y;
    std::int32_t x = startX, y = startY;
    int d = 0;  // along the lowest cell's bottom side, eastwards
    do {
      x += kStep[static_cast<std::size_t>(d)][0];
      y += kStep[static_cast<std::size_t>(d)][1];
      const auto& la = kLeftAhead[static_cast<std::size_t>(d)];
      const auto& ra = kRightAhead[static_cast<std::size_t>(d)];
      const bool leftAhead = held(x + la[0], y + la[1]);
      const bool rightAhead = held(x + ra[0], y + ra[1]);
      int turn = 0;
      double nudge = 0;
      if (!leftAhead) {
        turn = 1;
        // Cells of the group touching only at this corner: keep the passes apart.
        if (rightAhead) nudge = kNudge;
      } else if (rightAhead) {
        turn = 3;
      }
      if (turn != 0) {
        // Into the cell behind on the left: back along d, then to its left.
        const auto& back = kStep[static_cast<std::size_t>((d + 2) % 4)];
        const auto& left = kStep[static_cast<std::size_t>((d + 1) % 4)];
        ring.push_back({originX_ + x * report_areaCell + nudge * (back[0] + left[0]),
                        originY_ + y * report_areaCell + nudge * (back[1] + left[1])});
        d = (d + turn) % 4;
      }
    } while (x != startX || y != startY || d != 0);
    // The last corner is the start, the lower left corner of the lowest cell (a left
    // turn); the ring closes with its first corner again.
    ring.push_back(ring.front());
    return ring;
  }

  std::span<const TAreaHouse> houses_;
  /// The report whose cables (and their points) the areas hold.
  const TNetReport& report_;
  std::size_t stationCount_;
  double originX_ = 0;
  double originY_ = 0;
  std::vector<Cell> frontier_;
  CellGrid grid_;
};

}  // namespace

std::vector<TAreaHouse> report_areaHouses(const TNetReport& report) {
  std::vector<TAreaHouse> houses;
  houses.reserve(report.houses.size());
  for (const TReportHouse& house : report.houses) {
    if (house.hasPosition) houses.push_back({house.position, house.supplyStation});
  }
  return houses;
}

std::vector<TReportArea> report_supplyAreas(std::span<const TAreaHouse> houses,
                                            const TNetReport& cables, std::size_t stationCount) {
  return AreaBuilder(houses, cables, stationCount).build();
}

std::vector<TReportArea> report_supplyAreas(const TNetReport& report) {
  return report_supplyAreas(report_areaHouses(report), report, report.stations.size());
}

void report_addSupplyAreas(TNetReport& report) {
  report.areas = report_supplyAreas(report);
}

bool report_ringContains(const std::vector<TReportPoint>& ring, const TReportPoint& point) {
  bool inside = false;
  for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
    const TReportPoint& a = ring[i];
    const TReportPoint& b = ring[j];
    if ((a.y > point.y) != (b.y > point.y) &&
        point.x < (b.x - a.x) * (point.y - a.y) / (b.y - a.y) + a.x)
      inside = !inside;
  }
  return inside;
}

TAreaOverlap report_measureAreaOverlap(const TNetReport& report) {
  // The polygons by the cells of a coarse grid that their bounding boxes cover.
  constexpr double kBucket = 500.0;
  struct Box {
    double minX, minY, maxX, maxY;
    int station;
    const std::vector<TReportPoint>* ring;
  };
  std::vector<Box> boxes;
  for (const TReportArea& area : report.areas) {
    for (const auto& ring : area.polygons) {
      if (ring.empty()) continue;
      Box box{ring[0].x, ring[0].y, ring[0].x, ring[0].y, area.station, &ring};
      for (const TReportPoint& p : ring) {
        box.minX = std::min(box.minX, p.x);
        box.minY = std::min(box.minY, p.y);
        box.maxX = std::max(box.maxX, p.x);
        box.maxY = std::max(box.maxY, p.y);
      }
      boxes.push_back(box);
    }
  }
  const auto bucketKey = [&](std::int64_t bx, std::int64_t by) {
    return static_cast<std::uint64_t>(by) << 32 ^ static_cast<std::uint64_t>(bx);
  };
  const auto bucketOf = [&](double v) {
    return static_cast<std::int64_t>(std::floor(v / kBucket));
  };
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> buckets;
  for (std::size_t b = 0; b < boxes.size(); ++b) {
    for (std::int64_t by = bucketOf(boxes[b].minY); by <= bucketOf(boxes[b].maxY); ++by)
      for (std::int64_t bx = bucketOf(boxes[b].minX); bx <= bucketOf(boxes[b].maxX); ++bx)
        buckets[bucketKey(bx, by)].push_back(b);
  }
  TAreaOverlap overlap;
  for (const TReportHouse& house : report.houses) {
    if (house.outcome != THouseOutcome::Complete || house.supplyStation < 0 || !house.hasPosition ||
        !report_isUsablePosition(house.position))
      continue;
    ++overlap.completeHouses;
    const auto it = buckets.find(bucketKey(bucketOf(house.position.x), bucketOf(house.position.y)));
    if (it == buckets.end()) continue;
    const TReportPoint& p = house.position;
    const bool inOther = std::any_of(it->second.begin(), it->second.end(), [&](std::size_t b) {
      const Box& box = boxes[b];
      return box.station != house.supplyStation && p.x >= box.minX && p.x <= box.maxX &&
             p.y >= box.minY && p.y <= box.maxY && report_ringContains(*box.ring, p);
    });
    if (inOther) ++overlap.insideOtherArea;
  }
  return overlap;
}
