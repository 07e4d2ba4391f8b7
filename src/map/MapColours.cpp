/*
 * Turns palette indices and shares of complete house connections into QColors, and picks a colour
 * index per area so that touching areas differ. TAreaAdjacency::add packs each point's grid cell
 * and area into one 64-bit entry. pairs() sorts those entries so that each cell's areas lie
 * together, then pairs the areas within a cell and with its neighbouring cells.
 * mapColours_colourAreas turns those pairs into neighbour lists and colours greedily.
 */
#include "map/MapColours.h"

#include "report/ReportColours.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

namespace {

// Exactly mapColours_substationPaletteSize entries; mapColours_substation wraps any index onto
// them.
constexpr std::array<QRgb, mapColours_substationPaletteSize> kSubstationPalette = {
    qRgb(0x08, 0x30, 0x6b),  // navy
    qRgb(0x3f, 0x00, 0x7d),  // violet
    qRgb(0x00, 0x44, 0x1b),  // forest
    qRgb(0x5c, 0x3a, 0x00),  // umber
    qRgb(0x01, 0x46, 0x36),  // pine
    qRgb(0x35, 0x35, 0x35),  // charcoal
};

constexpr std::uint64_t kAreaMask = 0xffffffffu;

// The column fills the low 16 bits and the row the bits above, so both must stay below 65536: add
// clamps to 65535, and pairs checks neighbours against 0xffff. Column 3, row 2 gives 0x20003.
std::uint64_t cellKey(std::int64_t column, std::int64_t row) {
  return (static_cast<std::uint64_t>(row) << 16) | static_cast<std::uint64_t>(column);
}

}  // namespace

// The modulo lets any index pick a colour, the palette repeating for larger ones.
QColor mapColours_area(std::size_t index) {
  const TReportRgb& c = reportColours_areaPalette[index % reportColours_areaPalette.size()];
  return QColor(c.r, c.g, c.b);
}

QColor mapColours_substation(std::size_t index) {
  return QColor(kSubstationPalette[index % kSubstationPalette.size()]);
}

QColor mapColours_unsupplied() {
  return QColor(reportColours_unsupplied.r, reportColours_unsupplied.g, reportColours_unsupplied.b);
}

QColor mapColours_outcomeRed() {
  return QColor(reportColours_notComplete.r, reportColours_notComplete.g,
                reportColours_notComplete.b);
}

// Takes the first step whose lower bound the share reaches: 0.97 fails 0.99, meets 0.95 and gets
// the second shade. NaN keeps the grey.
QColor mapColours_shareComplete(double share) {
  static constexpr std::array<QRgb, 4> shades = {qRgb(0xa6, 0xdb, 0xa0), qRgb(0xf0, 0xe4, 0x8c),
                                                 qRgb(0xfd, 0xc0, 0x7a), qRgb(0xf6, 0x9a, 0x6a)};
  QColor colour(0xd0, 0xd0, 0xd0);
  if (!std::isnan(share)) {
    for (std::size_t i = 0; i < shades.size(); ++i) {
      // The last shade also catches shares below every bound, such as negative ones.
      if (share >= mapColours_shareSteps[i] || i + 1 == shades.size()) {
        colour = QColor(shades[i]);
        break;
      }
    }
  }
  // The grey of NaN gets the same transparency as the shades.
  colour.setAlpha(160);
  return colour;
}

QColor mapColours_deleted() {
  return QColor(reportColours_deleted.r, reportColours_deleted.g, reportColours_deleted.b);
}

QColor mapColours_change() {
  return QColor(reportColours_change.r, reportColours_change.g, reportColours_change.b);
}

QColor mapColours_finding() {
  return QColor(reportColours_finding.r, reportColours_finding.g, reportColours_finding.b);
}

// ---- Adjacency ----

// Cells are numbered in at most 65536 columns and rows: the caller's cell size keeps a
// map well below that, and points beyond are clamped to the edge.
TAreaAdjacency::TAreaAdjacency(TReportPoint origin, double cellSize)
    : origin_(origin), cellSize_(cellSize > 0 ? cellSize : 1) {}

void TAreaAdjacency::add(const TReportPoint& point, int area) {
  if (area < 0) return;
  // Cell of one coordinate: with origin x 1000 and cell 25, x 1060 gives floor(2.4) = 2; points
  // before the origin fall into cell 0.
  const auto index = [this](double value, double start) {
    const double cell = std::floor((value - start) / cellSize_);
    return static_cast<std::int64_t>(std::clamp(cell, 0.0, 65535.0));
  };
  const std::uint64_t entry =
      (cellKey(index(point.x, origin_.x), index(point.y, origin_.y)) << 32) |
      static_cast<std::uint32_t>(area);
  // The points of one cable or neighbouring houses mostly repeat the entry before.
  if (!entries_.empty() && entries_.back() == entry) return;
  entries_.push_back(entry);
}

std::vector<std::pair<int, int>> TAreaAdjacency::pairs() {
  // Sorting the packed values groups entries by cell key and, within a cell, by area; both the
  // scan below and the lower_bound lookup rely on it.
  std::sort(entries_.begin(), entries_.end());
  entries_.erase(std::unique(entries_.begin(), entries_.end()), entries_.end());
  std::vector<std::pair<int, int>> touching;
  const auto areasOfCell = [this](std::uint64_t key) {
    // Area 0 is the smallest low half, so key << 32 is the first value any entry of the cell can
    // have; an empty cell yields an empty range.
    const auto first = std::lower_bound(entries_.begin(), entries_.end(), key << 32);
    auto last = first;
    while (last != entries_.end() && (*last >> 32) == key) ++last;
    return std::make_pair(first, last);
  };
  const auto addPair = [&touching](std::uint64_t a, std::uint64_t b) {
    const int first = static_cast<int>(a & kAreaMask);
    const int second = static_cast<int>(b & kAreaMask);
    if (first != second) touching.emplace_back(std::min(first, second), std::max(first, second));
  };
  for (auto cellBegin = entries_.begin(); cellBegin != entries_.end();) {
    const std::uint64_t key = *cellBegin >> 32;
    auto cellEnd = cellBegin;
    while (cellEnd != entries_.end() && (*cellEnd >> 32) == key) ++cellEnd;
    for (auto a = cellBegin; a != cellEnd; ++a)
      for (auto b = a + 1; b != cellEnd; ++b) addPair(*a, *b);
    // The neighbours after this cell in key order: east, and the three of the next row.
    const std::int64_t column = static_cast<std::int64_t>(key & 0xffff);
    // Only steps into the next row occur, so rows need no lower check. The column check keeps
    // column + 1 from spilling into the row bits. West and north neighbours are paired when those
    // cells come up.
    const std::int64_t row = static_cast<std::int64_t>(key >> 16);
    const std::pair<int, int> steps[] = {{1, 0}, {-1, 1}, {0, 1}, {1, 1}};
    for (const auto& [dx, dy] : steps) {
      if (column + dx < 0 || column + dx > 0xffff || row + dy > 0xffff) continue;
      const auto [first, last] = areasOfCell(cellKey(column + dx, row + dy));
      for (auto a = cellBegin; a != cellEnd; ++a)
        for (auto b = first; b != last; ++b) addPair(*a, *b);
    }
    cellBegin = cellEnd;
  }
  std::sort(touching.begin(), touching.end());
  touching.erase(std::unique(touching.begin(), touching.end()), touching.end());
  return touching;
}

// ---- Colouring ----

std::vector<std::uint8_t> mapColours_colourAreas(std::size_t areaCount,
                                                 const std::vector<std::pair<int, int>>& touching,
                                                 std::size_t paletteSize) {
  // With no areas or no palette, every area keeps colour 0.
  std::vector<std::uint8_t> colours(areaCount, 0);
  if (areaCount == 0 || paletteSize == 0) return colours;
  // Neighbour lists in one array (compressed rows).
  std::vector<std::size_t> start(areaCount + 1, 0);
  // Each area in touching must be below areaCount. A pair adds one to the count of both its areas,
  // kept one slot ahead for the prefix sum.
  for (const auto& [a, b] : touching) {
    ++start[static_cast<std::size_t>(a) + 1];
    ++start[static_cast<std::size_t>(b) + 1];
  }
  // After this, start[i] is the first slot of area i's neighbours. With 3 areas and pairs (0,1)
  // and (0,2), the counts {0,2,1,1} become {0,2,3,4}: area 0 owns slots 0..1, area 1 slot 2, area
  // 2 slot 3.
  std::partial_sum(start.begin(), start.end(), start.begin());
  std::vector<int> neighbours(start.back());
  std::vector<std::size_t> fill(start.begin(), start.end() - 1);
  for (const auto& [a, b] : touching) {
    neighbours[fill[static_cast<std::size_t>(a)]++] = b;
    neighbours[fill[static_cast<std::size_t>(b)]++] = a;
  }
  std::vector<std::size_t> order(areaCount);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // The stable sort keeps index order among areas with as many neighbours.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return start[a + 1] - start[a] > start[b + 1] - start[b];
  });
  // Marks an area not yet coloured; it stays apart from real colours only while paletteSize is
  // below 255.
  constexpr std::uint8_t kNone = 0xff;
  std::fill(colours.begin(), colours.end(), kNone);
  std::vector<std::size_t> used(paletteSize, 0);
  std::vector<std::size_t> takenBy(paletteSize, 0);
  for (const std::size_t area : order) {
    std::fill(takenBy.begin(), takenBy.end(), 0);
    for (std::size_t n = start[area]; n < start[area + 1]; ++n) {
      const std::uint8_t colour = colours[static_cast<std::size_t>(neighbours[n])];
      if (colour != kNone) ++takenBy[colour];
    }
    // Fewest neighbours with the colour wins, then the least used so far, then the lowest index.
    // With 3 colours and neighbours coloured 0, 0 and 1, takenBy is {2,1,0}, and colour 2 is
    // chosen.
    std::size_t best = 0;
    for (std::size_t c = 1; c < paletteSize; ++c) {
      if (takenBy[c] < takenBy[best] || (takenBy[c] == takenBy[best] && used[c] < used[best]))
        best = c;
    }
    colours[area] = static_cast<std::uint8_t>(best);
    ++used[best];
  }
  return colours;
}
