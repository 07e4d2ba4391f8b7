/*
 * TNetMap is tested on the small report: area colours and red markers where the map is drawn,
 * fitting the view to an area, ignoring findings whose positions lie off any map, finding the
 * house connection nearest a point, and rounding the scale bar's length. The fixture's draw()
 * renders into a white 800×400 image with a 20-pixel margin and keeps the view, so tests can map
 * world positions to pixels.
 */
#include "map/NetMap.h"

#include "MapTestSupport.h"
#include "map/MapColours.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <memory>

namespace {

using maptest::isOutcomeRed;

QPoint pixelAt(const TMapTransform& view, const TReportPoint& world) {
  const QPointF p = view.toPixel(world);
  return {static_cast<int>(std::floor(p.x())), static_cast<int>(std::floor(p.y()))};
}

// Members are initialized in declaration order. report must come before map, which is built from
// it; the image and view are then filled by draw().
class NetMapTest : public ::testing::Test {
 protected:
  std::shared_ptr<const TNetReport> report = std::make_shared<TNetReport>(maptest::smallReport());
  TNetMap map{report};
  QImage image{800, 400, QImage::Format_RGB32};
  TMapTransform view;

  void draw() {
    image.fill(Qt::white);
    // The view is stored in the fixture so each test can map report positions to the pixels just
    // drawn.
    view = map.fitView(QRectF(0, 0, 800, 400), 20);
    map.draw(image, view, TMapDrawOptions{});
  }
};

TEST_F(NetMapTest, HouseConnectionsShowInTheirAreasColourAndTheOthersAsRedMarkers) {
  // The two supply areas meet in the middle of the street: their colours differ.
  EXPECT_NE(map.areaColour(1), map.areaColour(2));
  EXPECT_EQ(map.supplyAreaCount(), 2);
  draw();
  for (std::size_t h = 0; h < report->houses.size(); ++h) {
    const TReportHouse& house = report->houses[h];
    const QPoint at = pixelAt(view, house.position);
    // No bounds check is needed: the fitted view places every house connection inside the image.
    const QRgb pixel = image.pixel(at);
    if (house.outcome == THouseOutcome::Complete) {
      EXPECT_EQ(QColor(pixel), map.houseColour(h)) << "house connection " << house.objectId;
    } else {
      EXPECT_TRUE(isOutcomeRed(pixel))
          << "house connection " << house.objectId << ": " << QColor(pixel).name().toStdString();
    }
  }
  // Red is nowhere but at those two.
  const double reach = map_symbolSizes(view.scale, 1).marker;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (!isOutcomeRed(image.pixel(x, y))) continue;
      bool nearMarker = false;
      for (const TReportHouse& house : report->houses) {
        const QPointF p = view.toPixel(house.position);
        // A red pixel is accepted if any non-complete house connection lies within reach; ASSERT
        // stops at the first stray one.
        nearMarker = nearMarker || (house.outcome != THouseOutcome::Complete &&
                                    std::hypot(p.x() - x, p.y() - y) <= reach);
      }
      ASSERT_TRUE(nearMarker) << "red at " << x << "," << y;
    }
  }
}

TEST_F(NetMapTest, NoRedWhereEveryHouseConnectionIsComplete) {
  auto complete = std::make_shared<TNetReport>(*report);
  for (TReportHouse& house : complete->houses) {
    house.outcome = THouseOutcome::Complete;
    // The reason is cleared as well, so nothing left over from the old outcome remains to be
    // drawn.
    house.reason.clear();
  }
  // The fixture's report still holds the old outcomes, but draw() uses only map.
  map = TNetMap(complete);
  draw();
  EXPECT_EQ(maptest::countRed(image), 0);
}

TEST_F(NetMapTest, TheWholeNetFitsTheArea) {
  const QRectF area(100, 50, 300, 200);
  const TMapTransform fitted = map.fitView(area, 10);
  for (const TReportHouse& house : report->houses) {
    const QPointF p = fitted.toPixel(house.position);
    // 9.99 rather than 10 allows for rounding at points that land exactly on the margin.
    EXPECT_TRUE(area.adjusted(9.99, 9.99, -9.99, -9.99).contains(p))
        << house.objectId << " at " << p.x() << "," << p.y();
  }
  // The world and the picture agree both ways.
  const TReportPoint back = fitted.toWorld(fitted.toPixel({123.5, 77.25}));
  EXPECT_NEAR(back.x, 123.5, 1e-9);
  EXPECT_NEAR(back.y, 77.25, 1e-9);
}

// A finding of an element no map holds has no position (NaN) or one far beyond any map:
// the map's extent and drawing leave it out, so the net still fills the picture.
TEST_F(NetMapTest, FindingsWithoutAPositionAMapHoldsChangeNothing) {
  const TNetMap plain(report);
  auto withBad = std::make_shared<TNetReport>(*report);
  for (const TReportPoint position :
       {TReportPoint{std::nan(""), std::nan("")}, TReportPoint{1e300, 0}, TReportPoint{0, -1e12}}) {
    TReportFinding finding;
    finding.kind = TFindingKind::InvalidCoordinates;
    finding.position = position;
    withBad->findings.push_back(finding);
  }
  map = TNetMap(withBad);
  EXPECT_EQ(map.lowerLeft(), plain.lowerLeft());
  EXPECT_EQ(map.upperRight(), plain.upperRight());
  draw();
  QImage plainImage(image.size(), QImage::Format_RGB32);
  plainImage.fill(Qt::white);
  // The view fitted for withBad is reused. Because the extents are equal it is also plain's view,
  // so the two images must match pixel for pixel.
  plain.draw(plainImage, view, TMapDrawOptions{});
  EXPECT_TRUE(image == plainImage);
}

TEST_F(NetMapTest, TheHouseConnectionNearestToAPointWithinTheRadius) {
  struct Case {
    TReportPoint at;
    double radius;
    int objectId;  ///< 0: none
  };
  // House connections sit every 20 m from x = 20 (id 101). At 29 the first is 9 m away and the
  // second 11 m; at 30 both are 10 m away, outside a radius of 5.
  const Case cases[] = {
      {{20, 150}, 1, 101},       // on it
      {{23, 152}, 5, 101},       // near it
      {{29, 150}, 10, 101},      // nearer to the first of two
      {{31, 150}, 10, 102},      // nearer to the second
      {{30, 150}, 5, 0},         // between two, neither within the radius
      {{250, 304}, 5, 900},      // the one that lacks its station
      {{250, 220}, 30, 0},       // nothing there
      {{-5000, -5000}, 10, 0},   // far off the map
      {{5000, 5000}, 10000, 0},  // far off, yet within a wide radius: the nearest
  };
  for (const Case& c : cases) {
    // houseAt returns an index into report->houses, or a negative value when nothing lies within
    // the radius.
    const int house = map.houseAt(c.at, c.radius);
    // The nearest to 5000,5000 is id 124 at 480,150, about 6630 m away, against about 6682 m for
    // the one at 250,300.
    if (c.radius == 10000) {
      ASSERT_GE(house, 0);
      EXPECT_EQ(report->houses[static_cast<std::size_t>(house)].objectId, 124);
      continue;
    }
    const int objectId = house < 0 ? 0 : report->houses[static_cast<std::size_t>(house)].objectId;
    EXPECT_EQ(objectId, c.objectId) << c.at.x << "," << c.at.y << " within " << c.radius;
  }
}

// The length is the one that fits into the pixels at the given pixels per metre, rounded down to
// 1, 2 or 5 times a power of ten. For example, 300 px at 1 gives 300 m and then 200 m; 100 px at
// 400 gives 0.25 m and then 0.2 m. With zero pixels or zero scale the length is 0, and no text is
// checked.
TEST(MapScale, RoundLengthsAndTheirTexts) {
  struct Case {
    double pixels, scale;
    double metres;
    const char* text;
  };
  const Case cases[] = {
      {200, 1, 200, "200 m"},
      {300, 1, 200, "200 m"},
      {99, 1, 50, "50 m"},
      {150, 0.1, 1000, "1 km"},
      {600, 0.1, 5000, "5 km"},
      {250, 0.05, 5000, "5 km"},
      {120, 0.01, 10000, "10 km"},
      {100, 40, 2, "2 m"},
      {100, 400, 0.2, "0.2 m"},
      {0, 1, 0, ""},
      {100, 0, 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(map_roundScaleLength(c.pixels, c.scale), c.metres)
        << c.pixels << " px at " << c.scale;
    if (c.metres > 0) {
      EXPECT_EQ(map_lengthText(c.metres), c.text);
    }
  }
  // 1500 is no round scale length, but the text still shows it as 1.5 km.
  EXPECT_EQ(map_lengthText(1500), "1.5 km");
}

}  // namespace
