#pragma once

#include "report/ReportColours.h"

#include "report/NetReport.h"

#include <QColor>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

/// The colours of the map: a palette for supply areas (transformer stations), a darker
/// one for the areas of substations, grey for what no station supplies and the red of the
/// house connections whose outcome is not complete. No palette colour comes near that red.

/// The supply areas' palette: `mapColours_areaPaletteSize` colours told apart easily.
inline constexpr std::size_t mapColours_areaPaletteSize = reportColours_areaPalette.size();
QColor mapColours_area(std::size_t index);
/// The substations' palette, darker than the areas' so that medium-voltage cables stand out.
inline constexpr std::size_t mapColours_substationPaletteSize = 6;
QColor mapColours_substation(std::size_t index);
/// Cables and house connections no station supplies.
QColor mapColours_unsupplied();
/// House connections whose outcome is not complete.
QColor mapColours_outcomeRed();
/// The shade of a supply area at an overview by its share (0..1) of complete house
/// connections, in four steps: at least 99 %, 95 %, 80 %, less (light green to light
/// orange, none near the red of the house connections); NaN (none inside): light grey.
/// Half transparent.
QColor mapColours_shareComplete(double share);
/// The lower bounds of the steps, for the legend: 0.99, 0.95, 0.8, 0.
inline constexpr double mapColours_shareSteps[] = {0.99, 0.95, 0.8, 0.0};

/// House connections marked deleted (no LEG line, not a fault of the supply).
QColor mapColours_deleted();
/// House connections whose LEG line changed since the previous LEG file.
QColor mapColours_change();
/// Data-quality findings.
QColor mapColours_finding();

/// Which areas touch: areas whose points lie in the same or in neighbouring cells of a
/// grid. Points are added area by area or in any order; one pass over the points, no
/// comparison of all pairs.
class TAreaAdjacency {
 public:
  /// `origin`: the lower left corner of the points' extent; `cellSize`: metres (> 0).
  TAreaAdjacency(TReportPoint origin, double cellSize);

  void add(const TReportPoint& point, int area);
  /// The touching pairs (a < b), each once, sorted.
  std::vector<std::pair<int, int>> pairs();

 private:
  TReportPoint origin_;
  double cellSize_;
  /// (cell key << 32 | area) for every occupied cell and area in it.
  std::vector<std::uint64_t> entries_;
};

/// A colour index (below `paletteSize`) for each of `areaCount` areas so that touching
/// areas differ wherever the palette allows. Areas are coloured greedily, those with the
/// most neighbours first; each takes, among the colours no coloured neighbour has, the one
/// used least so far (so that the colours spread over the map), and when every colour is
/// taken by a neighbour, the one the fewest neighbours have.
std::vector<std::uint8_t> mapColours_colourAreas(std::size_t areaCount,
                                                 const std::vector<std::pair<int, int>>& touching,
                                                 std::size_t paletteSize);
