#include "map/NetMap.h"

#include "MapTestSupport.h"
#include "map/MapColours.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

namespace {

using maptest::isOutcomeRed;

QPoint pixelAt(const TMapTransform& view, const TReportPoint& world) {
  const QPointF p = view.toPixel(world);
  return {static_cast<int>(std::floor(p.x())), static_cast<int>(std::floor(p.y()))};
}

class NetMapTest : public ::testing::Test {
 protected:
  std::shared_ptr<const TNetReport> report = std::make_shared<TNetReport>(maptest::smallReport());
  TNetMap map{report};
  QImage image{800, 400, QImage::Format_RGB32};
  TMapTransform view;

  void draw() {
    image.fill(Qt::white);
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
    const QRgb pixel = image.pixel(at);
    if (house.outcome == THouseOutcome::Complete) {
      EXPECT_EQ(QColor(pixel), map.houseColour(h)) << "house connection " << house.objectId;
    } else if (house.outcome == THouseOutcome::Deleted) {
      // Marked deleted: no LEG line and no fault; not shown unless asked for.
      EXPECT_EQ(pixel, qRgb(255, 255, 255)) << "house connection " << house.objectId;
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
        nearMarker = nearMarker || (house.outcome != THouseOutcome::Complete &&
                                    house.outcome != THouseOutcome::Deleted &&
                                    std::hypot(p.x() - x, p.y() - y) <= reach);
      }
      ASSERT_TRUE(nearMarker) << "red at " << x << "," << y;
    }
  }
}

TEST_F(NetMapTest, HouseConnectionsMarkedDeletedShowGreyOnlyWhenAskedFor) {
  const auto deleted =
      std::find_if(report->houses.begin(), report->houses.end(),
                   [](const auto& h) { return h.outcome == THouseOutcome::Deleted; });
  ASSERT_NE(deleted, report->houses.end());
  draw();
  const QImage hidden = image;
  TMapDrawOptions options;
  options.deletedHouses = true;
  image.fill(Qt::white);
  map.draw(image, view, options);
  const QPoint at = pixelAt(view, deleted->position);
  EXPECT_EQ(hidden.pixel(at), qRgb(255, 255, 255));
  EXPECT_EQ(QColor(image.pixel(at)), mapColours_deleted());
  EXPECT_FALSE(isOutcomeRed(image.pixel(at)));
  // Nothing else changes, and no red comes with them.
  EXPECT_EQ(maptest::countRed(image), maptest::countRed(hidden));
  // They count apart: the legend's house connections are the LEG lines.
  EXPECT_EQ(map_legLineCount(map), static_cast<int>(report->houses.size()) - 1);
}

TEST_F(NetMapTest, NoRedWhereEveryHouseConnectionIsComplete) {
  auto complete = std::make_shared<TNetReport>(*report);
  for (TReportHouse& house : complete->houses) {
    house.outcome = THouseOutcome::Complete;
    house.reason.clear();
  }
  map = TNetMap(complete);
  draw();
  EXPECT_EQ(maptest::countRed(image), 0);
}

TEST_F(NetMapTest, TheWholeNetFitsTheArea) {
  const QRectF area(100, 50, 300, 200);
  const TMapTransform fitted = map.fitView(area, 10);
  for (const TReportHouse& house : report->houses) {
    const QPointF p = fitted.toPixel(house.position);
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
  plain.draw(plainImage, view, TMapDrawOptions{});
  EXPECT_TRUE(image == plainImage);
}

TEST_F(NetMapTest, TheHouseConnectionNearestToAPointWithinTheRadius) {
  struct Case {
    TReportPoint at;
    double radius;
    int objectId;  ///< 0: none
  };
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
    const int house = map.houseAt(c.at, c.radius);
    if (c.radius == 10000) {
      ASSERT_GE(house, 0);
      EXPECT_EQ(report->houses[static_cast<std::size_t>(house)].objectId, 124);
      continue;
    }
    const int objectId = house < 0 ? 0 : report->houses[static_cast<std::size_t>(house)].objectId;
    EXPECT_EQ(objectId, c.objectId) << c.at.x << "," << c.at.y << " within " << c.radius;
  }
}

/// House connections on a grid of 1 m, 200 by 100, all of one station, every tenth not
/// complete (in a pattern that spreads them), and a few marked deleted: a net far too
/// dense for a marker per house connection at the whole view.
std::shared_ptr<TNetReport> denseReport() {
  auto report = std::make_shared<TNetReport>();
  report->stations = {{1, TStationKind::TransformerStation, "TS Dicht", true, {-5, -5}, 0}};
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 200; ++x) {
      TReportHouse house;
      house.objectId = y * 200 + x + 1;
      house.hasPosition = true;
      house.position = {static_cast<double>(x), static_cast<double>(y)};
      house.supplyStation = 0;
      if ((x * 7 + y * 3) % 10 == 0) {
        house.outcome = THouseOutcome::NoTransformerStation;
        house.supplyStation = -1;
      } else if ((x + y * 13) % 50 == 1) {
        house.outcome = THouseOutcome::Deleted;
        house.supplyStation = -1;
      }
      report->houses.push_back(house);
    }
  }
  return report;
}

struct Ink {
  int inked = 0;
  int red = 0;
};

Ink inkOf(const QImage& image) {
  Ink ink;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      if ((pixel & 0xffffff) == 0xffffff) continue;
      ++ink.inked;
      ink.red += isOutcomeRed(pixel) ? 1 : 0;
    }
  }
  return ink;
}

TEST(NetMapOverview, WhereMarkersWouldCrowdRedShowsTheShareNotComplete) {
  const auto report = denseReport();
  const TNetMap map(report);
  QImage image(600, 300, QImage::Format_RGB32);
  image.fill(Qt::white);
  const TMapTransform whole = map.fitView(QRectF(0, 0, 600, 300), 10);
  ASSERT_TRUE(map.isOverview(whole, image.size(), 1));
  EXPECT_TRUE(map.draw(image, whole, TMapDrawOptions{}));
  // A tenth of the house connections with a LEG line are not complete: so is about a
  // tenth of the ink (the cells round up a single one to a pixel).
  int lines = 0, notComplete = 0;
  for (const TReportHouse& house : report->houses) {
    if (house.outcome == THouseOutcome::Deleted) continue;
    ++lines;
    notComplete += house.outcome != THouseOutcome::Complete ? 1 : 0;
  }
  const double share = static_cast<double>(notComplete) / lines;
  const Ink ink = inkOf(image);
  ASSERT_GT(ink.inked, 0);
  const double redShare = static_cast<double>(ink.red) / ink.inked;
  EXPECT_GT(redShare, share * 0.7) << redShare << " against " << share;
  EXPECT_LT(redShare, share * 1.5) << redShare << " against " << share;
  // Asking for the deleted ones does not bring markers back into the overview.
  QImage withDeleted(image.size(), QImage::Format_RGB32);
  withDeleted.fill(Qt::white);
  TMapDrawOptions options;
  options.deletedHouses = true;
  map.draw(withDeleted, whole, options);
  EXPECT_TRUE(withDeleted == image);

  // Zoomed in to street level the markers are back, one per house connection.
  TMapTransform street;
  street.scale = 40;
  street.left = 50;
  street.top = 60;
  QImage close(600, 300, QImage::Format_RGB32);
  close.fill(Qt::white);
  EXPECT_FALSE(map.isOverview(street, close.size(), 1));
  EXPECT_FALSE(map.draw(close, street, TMapDrawOptions{}));
  for (const TReportHouse& house : report->houses) {
    const QPoint at = pixelAt(street, house.position);
    if (!close.rect().adjusted(10, 10, -10, -10).contains(at)) continue;
    if (house.outcome == THouseOutcome::NoTransformerStation) {
      EXPECT_TRUE(isOutcomeRed(close.pixel(at))) << house.objectId;
    } else if (house.outcome == THouseOutcome::Complete) {
      EXPECT_FALSE(isOutcomeRed(close.pixel(at))) << house.objectId;
    }
  }
}

TEST(NetMapOverview, TheRuleCountsTheHouseConnectionsInTheViewAgainstTheMarkersArea) {
  const auto report = denseReport();
  const TNetMap map(report);
  const QSize size(600, 300);
  // The whole net: 19,600 house connections with a LEG line; far too many.
  EXPECT_TRUE(map.isOverview(map.fitView(QRectF(QPointF(0, 0), QSizeF(size)), 10), size, 1));
  // A view that shows none of them.
  TMapTransform away;
  away.left = 5000;
  away.top = 5000;
  EXPECT_FALSE(map.isOverview(away, size, 1));
  // The small report: 25 house connections, never an overview.
  const TNetMap small(std::make_shared<TNetReport>(maptest::smallReport()));
  EXPECT_FALSE(small.isOverview(small.fitView(QRectF(0, 0, 300, 150), 10), QSize(300, 150), 1));
}

/// The small report with a supply area per station round its street, and one round the
/// house connection without station.
std::shared_ptr<TNetReport> reportWithAreas() {
  auto report = std::make_shared<TNetReport>(maptest::smallReport());
  const auto box = [](double x0, double y0, double x1, double y1) {
    return std::vector<TReportPoint>{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
  };
  report->areas = {{1, {box(10, 120, 245, 180)}},
                   {2, {box(255, 120, 490, 180), box(240, 280, 260, 320)}},
                   {2, {box(240, -10, 260, 10)}}};
  return report;
}

TEST(NetMapAreas, EachPolygonKnowsItsShareOfCompleteHouseConnections) {
  const TNetMap map(reportWithAreas());
  EXPECT_DOUBLE_EQ(map.areaShareComplete(0, 0), 1.0);
  EXPECT_DOUBLE_EQ(map.areaShareComplete(1, 0), 1.0);
  EXPECT_DOUBLE_EQ(map.areaShareComplete(1, 1), 0.0) << "the one without station";
  EXPECT_TRUE(std::isnan(map.areaShareComplete(2, 0))) << "only one marked deleted inside";
  EXPECT_TRUE(std::isnan(map.areaShareComplete(3, 0))) << "no such area";
  EXPECT_TRUE(std::isnan(map.areaShareComplete(1, 2))) << "no such polygon";
  // The shades of the steps differ, and none is red.
  std::set<QRgb> shades;
  for (const double share : {1.0, 0.97, 0.9, 0.5, std::nan("")}) {
    const QColor shade = mapColours_shareComplete(share);
    shades.insert(shade.rgba());
    EXPECT_FALSE(isOutcomeRed(shade.rgb())) << share;
  }
  EXPECT_EQ(shades.size(), 5u);
}

TEST(NetMapAreas, TheAreasAreDrawnUnderTheNetInTheirStationsColour) {
  const auto report = reportWithAreas();
  const TNetMap map(report);
  const TNetMap without(std::make_shared<TNetReport>(maptest::smallReport()));
  QImage image(800, 400, QImage::Format_RGB32);
  image.fill(Qt::white);
  const TMapTransform view = map.fitView(QRectF(0, 0, 800, 400), 20);
  map.draw(image, view, TMapDrawOptions{});
  QImage plain(800, 400, QImage::Format_RGB32);
  plain.fill(Qt::white);
  without.draw(plain, view, TMapDrawOptions{});
  // Inside the west area, away from the street: a light tint of its station's colour.
  const QRgb inside = image.pixel(pixelAt(view, {60, 170}));
  EXPECT_EQ(plain.pixel(pixelAt(view, {60, 170})), qRgb(255, 255, 255));
  EXPECT_NE(inside, qRgb(255, 255, 255));
  const QColor area = map.areaColour(1);
  const QColor tint(inside);
  // Lighter than the colour, but of its hue.
  EXPECT_GT(tint.lightness(), area.lightness());
  EXPECT_NEAR(tint.hueF(), area.hueF(), 0.05);
  // Outside every area nothing changes.
  EXPECT_EQ(image.pixel(pixelAt(view, {60, 60})), qRgb(255, 255, 255));
}

TEST(NetMapLabels, NamesStayInsideThePictureAndTheLabelArea) {
  auto report = std::make_shared<TNetReport>(maptest::smallReport());
  // A substation at the eastern edge of the net, with a long name.
  report->stations.push_back({4,
                              TStationKind::Substation,
                              "Unterwerk Ostrand mit einem langen Namen",
                              true,
                              {490, 150},
                              0});
  const TNetMap map(report);
  const auto darkColumns = [](const QImage& image, int from, int to) {
    int dark = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = std::max(0, from); x < std::min(image.width(), to); ++x)
        dark += qGray(image.pixel(x, y)) < 0x30 ? 1 : 0;
    return dark;
  };
  QImage image(800, 400, QImage::Format_RGB32);
  image.fill(Qt::white);
  const TMapTransform view = map.fitView(QRectF(0, 0, 800, 400), 20);
  map.draw(image, view, TMapDrawOptions{});
  const double east = view.toPixel({490, 150}).x();
  const double half = map_symbolSizes(view.scale, 1).substation / 2 + 2;
  EXPECT_EQ(darkColumns(image, static_cast<int>(east + half), 800), 0)
      << "no room right of it: the name goes elsewhere";
  EXPECT_GT(darkColumns(image, 0, static_cast<int>(east - half)), 0) << "it is named";
  // The window names only what it shows: none beyond its part of the picture.
  QImage part(800, 400, QImage::Format_RGB32);
  part.fill(Qt::white);
  TMapDrawOptions options;
  options.labelArea = QRectF(0, 0, east + half, 400);
  map.draw(part, view, options);
  EXPECT_EQ(darkColumns(part, static_cast<int>(east + half), 800), 0);
}

TEST(NetMapChanges, ChangedAndAddedHouseConnectionsAreMarkedAndCounted) {
  auto report = std::make_shared<TNetReport>(maptest::smallReport());
  const TNetMap plain(report);
  auto changed = std::make_shared<TNetReport>(*report);
  changed->changes = {{TChangeKind::Changed, 2, "Feldweg, 3", {}, {}},
                      {TChangeKind::Added, 20, "Feldweg, 21", {}, {}},
                      {TChangeKind::Removed, -1, "Altweg, 1", {}, {}}};
  const TNetMap map(changed);
  const TMapTransform view = map.fitView(QRectF(0, 0, 800, 400), 20);
  QImage before(800, 400, QImage::Format_RGB32);
  before.fill(Qt::white);
  plain.draw(before, view, TMapDrawOptions{});
  QImage after(800, 400, QImage::Format_RGB32);
  after.fill(Qt::white);
  map.draw(after, view, TMapDrawOptions{});
  const auto changeInk = [&](const QImage& image, const TReportPoint& at) {
    const QPoint centre = pixelAt(view, at);
    const int reach = static_cast<int>(map_symbolSizes(view.scale, 1).marker * 1.5);
    int ink = 0;
    for (int y = centre.y() - reach; y <= centre.y() + reach; ++y)
      for (int x = centre.x() - reach; x <= centre.x() + reach; ++x)
        ink += QColor(image.pixel(x, y)) == mapColours_change() ? 1 : 0;
    return ink;
  };
  EXPECT_GT(changeInk(after, report->houses[2].position), 4);
  EXPECT_GT(changeInk(after, report->houses[20].position), 4);
  EXPECT_EQ(changeInk(after, report->houses[10].position), 0);
  EXPECT_EQ(changeInk(before, report->houses[2].position), 0);
  // The legend counts them; without changes it is as it was.
  EXPECT_GT(map_legendSize(map, 1).height(), map_legendSize(plain, 1).height());
  const auto empty = std::make_shared<TNetReport>(*report);
  EXPECT_EQ(map_legendSize(TNetMap(empty), 1), map_legendSize(plain, 1));
}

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
  EXPECT_EQ(map_lengthText(1500), "1.5 km");
}

}  // namespace
