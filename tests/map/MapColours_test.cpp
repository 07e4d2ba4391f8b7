/*
 * Checks the colouring of map areas in three steps. TAreaAdjacency sorts points into square cells
 * and reports which areas touch. mapColours_colourAreas gives touching areas different palette
 * indices and spreads the indices evenly. Every fixed map colour must differ from the others and
 * must not pass maptest::isOutcomeRed, and neither may its blend with white.
 */
#include "map/MapColours.h"

#include "MapTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<int, int>>;

// A point's cell is its offset from the origin divided by the 10 m cell size. Two areas touch when
// they have points in the same cell or in one of its eight neighbours. For example, 15,5 is cell
// 1,0 and 5,15 is cell 0,1, which are diagonal neighbours. Pairs come smaller area first, in
// sorted order and without repeats, and area -1 is ignored.
TEST(AreaAdjacency, AreasTouchInTheSameOrANeighbouringCellOnly) {
  struct Point {
    double x, y;
    int area;
  };
  struct Case {
    const char* what;
    std::vector<Point> points;
    Pairs touching;
  };
  // Cells of 10 m from the origin 0,0.
  const Case cases[] = {
      {"one cell", {{1, 1, 0}, {9, 9, 1}}, {{0, 1}}},
      {"east neighbour", {{5, 5, 3}, {15, 5, 1}}, {{1, 3}}},
      {"north neighbour", {{5, 5, 0}, {5, 15, 2}}, {{0, 2}}},
      {"diagonal neighbours both ways", {{15, 5, 0}, {5, 15, 1}, {25, 15, 2}}, {{0, 1}, {0, 2}}},
      {"two cells apart", {{5, 5, 0}, {25, 5, 1}, {5, 25, 2}}, {}},
      {"one area alone", {{5, 5, 4}, {15, 5, 4}, {15, 15, 4}}, {}},
      {"no area (-1) touches nothing", {{5, 5, -1}, {6, 6, 0}}, {}},
      {"order of adding makes no difference",
       {{15, 5, 1}, {95, 95, 7}, {5, 5, 0}, {15, 5, 1}, {85, 95, 6}},
       {{0, 1}, {6, 7}}},
  };
  for (const Case& c : cases) {
    TAreaAdjacency adjacency({0, 0}, 10);
    for (const Point& p : c.points) adjacency.add({p.x, p.y}, p.area);
    EXPECT_EQ(adjacency.pairs(), c.touching) << c.what;
  }
}

// One point at the centre of each cell of a 7 x 7 grid gives 49 areas. Every pair that touches
// must get different colours, and at least five different colours must be used in all.
TEST(AreaColours, TouchingAreasDifferAndColoursSpread) {
  // Areas on a grid touch their eight neighbours, as supply areas of a town do.
  const int side = 7;
  TAreaAdjacency adjacency({0, 0}, 10);
  for (int row = 0; row < side; ++row)
    for (int column = 0; column < side; ++column)
      adjacency.add({column * 10.0 + 5, row * 10.0 + 5}, row * side + column);
  const Pairs touching = adjacency.pairs();
  ASSERT_FALSE(touching.empty());
  const auto colours = mapColours_colourAreas(side * side, touching, mapColours_areaPaletteSize);
  for (const auto& [a, b] : touching)
    EXPECT_NE(colours[static_cast<std::size_t>(a)], colours[static_cast<std::size_t>(b)])
        << a << " and " << b;
  std::set<int> used(colours.begin(), colours.end());
  EXPECT_GE(used.size(), 5u) << "the colours spread over the palette";

  // More neighbours than colours: each colour as rarely as it can be.
  const Pairs allTouch = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2},
                          {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}};
  // Five areas that all touch, coloured with three colours, cannot avoid clashes. The counts of
  // each colour must then differ by at most one, for example 2, 2 and 1.
  const auto few = mapColours_colourAreas(5, allTouch, 3);
  std::vector<int> uses(3, 0);
  for (const auto colour : few) ++uses[colour];
  EXPECT_LE(
      *std::max_element(uses.begin(), uses.end()) - *std::min_element(uses.begin(), uses.end()), 1);
}

TEST(MapPalette, ColoursDifferAndNoneLooksLikeTheOutcomeRed) {
  std::set<QRgb> colours;
  for (std::size_t i = 0; i < mapColours_areaPaletteSize; ++i)
    colours.insert(mapColours_area(i).rgb());
  for (std::size_t i = 0; i < mapColours_substationPaletteSize; ++i)
    colours.insert(mapColours_substation(i).rgb());
  colours.insert(mapColours_unsupplied().rgb());
  colours.insert(mapColours_finding().rgb());
  // The set only equals the sum of the palette sizes plus two if no two colours are the same.
  EXPECT_EQ(colours.size(), mapColours_areaPaletteSize + mapColours_substationPaletteSize + 2);
  for (const QRgb colour : colours) {
    EXPECT_FALSE(maptest::isOutcomeRed(colour)) << QColor(colour).name().toStdString();
    // Nor its blends with the white background.
    const QRgb half =
        qRgb((qRed(colour) + 255) / 2, (qGreen(colour) + 255) / 2, (qBlue(colour) + 255) / 2);
    EXPECT_FALSE(maptest::isOutcomeRed(half)) << QColor(colour).name().toStdString();
  }
  // Outcome red is still recognised when it is darkened, as it is by darker(140).
  EXPECT_TRUE(maptest::isOutcomeRed(mapColours_outcomeRed().rgb()));
  EXPECT_TRUE(maptest::isOutcomeRed(mapColours_outcomeRed().darker(140).rgb()));
}

}  // namespace
