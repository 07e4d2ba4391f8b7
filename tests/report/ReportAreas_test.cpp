// Supply areas: one polygon per place a station feeds, stations told apart by object (not
// by name), neighbouring areas that keep to their own house connections, and outlines
// that a GIS accepts (closed, never crossing or touching themselves).

#include "report/ReportAreas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

/// A report made by hand: stations, house connections and low-voltage cables.
class ReportBuilder {
 public:
  int station(const std::string& name, int objectId) {
    TReportStation s;
    s.objectId = objectId;
    s.name = name;
    report_.stations.push_back(s);
    return static_cast<int>(report_.stations.size()) - 1;
  }

  void house(int station, double x, double y) {
    TReportHouse h;
    h.objectId = static_cast<int>(report_.houses.size()) + 1;
    h.hasPosition = true;
    h.position = {x, y};
    h.supplyStation = station;
    report_.houses.push_back(h);
  }

  void cable(int station, std::vector<TReportPoint> points) {
    TReportCable c;
    c.objectId = static_cast<int>(report_.cables.size()) + 1;
    c.firstPoint = report_.cablePoints.size();
    c.pointCount = static_cast<std::uint32_t>(points.size());
    c.supplyStation = station;
    report_.cablePoints.insert(report_.cablePoints.end(), points.begin(), points.end());
    report_.cables.push_back(c);
  }

  /// A street of `count` house connections `spacing` metres apart from (x, y) eastwards,
  /// 12 m north of their station's cable, each with a service cable to it.
  void street(int station, double x, double y, int count, double spacing) {
    cable(station, {{x, y}, {x + spacing * (count - 1), y}});
    for (int i = 0; i < count; ++i) {
      const double hx = x + spacing * i;
      cable(station, {{hx, y}, {hx, y + 12}});
      house(station, hx, y + 12);
    }
  }

  TNetReport& report() { return report_; }

 private:
  TNetReport report_;
};

const TReportArea* areaOf(const TNetReport& report, int station) {
  for (const TReportArea& area : report.areas)
    if (area.station == station) return &area;
  return nullptr;
}

bool areaContains(const TReportArea& area, const TReportPoint& p) {
  return std::any_of(area.polygons.begin(), area.polygons.end(),
                     [&](const auto& ring) { return report_ringContains(ring, p); });
}

struct Extent {
  double minX = std::numeric_limits<double>::max(), minY = minX;
  double maxX = -minX, maxY = -minX;
};

Extent extentOf(const std::vector<TReportPoint>& ring) {
  Extent e;
  for (const TReportPoint& p : ring) {
    e.minX = std::min(e.minX, p.x);
    e.minY = std::min(e.minY, p.y);
    e.maxX = std::max(e.maxX, p.x);
    e.maxY = std::max(e.maxY, p.y);
  }
  return e;
}

double cross(const TReportPoint& o, const TReportPoint& a, const TReportPoint& b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

/// Whether two segments share a point (touching counts).
bool segmentsMeet(const TReportPoint& a, const TReportPoint& b, const TReportPoint& c,
                  const TReportPoint& d) {
  const double d1 = cross(c, d, a), d2 = cross(c, d, b), d3 = cross(a, b, c), d4 = cross(a, b, d);
  if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0)))
    return true;
  const auto onSegment = [](const TReportPoint& p, const TReportPoint& q, const TReportPoint& r) {
    return std::min(p.x, q.x) <= r.x && r.x <= std::max(p.x, q.x) && std::min(p.y, q.y) <= r.y &&
           r.y <= std::max(p.y, q.y);
  };
  return (d1 == 0 && onSegment(c, d, a)) || (d2 == 0 && onSegment(c, d, b)) ||
         (d3 == 0 && onSegment(a, b, c)) || (d4 == 0 && onSegment(a, b, d));
}

/// A closed ring whose sides meet only their neighbours, at their shared corner.
void expectSimpleRing(const std::vector<TReportPoint>& ring) {
  ASSERT_GE(ring.size(), 5u);
  EXPECT_EQ(ring.front(), ring.back());
  const std::size_t sides = ring.size() - 1;
  for (std::size_t i = 0; i < sides; ++i) {
    for (std::size_t j = i + 1; j < sides; ++j) {
      const bool neighbours = j == i + 1 || (i == 0 && j == sides - 1);
      if (neighbours) continue;
      EXPECT_FALSE(segmentsMeet(ring[i], ring[i + 1], ring[j], ring[j + 1]))
          << "sides " << i << " and " << j << " of " << sides;
    }
  }
}

/// Every house connection lies in its own station's area and in no other.
void expectHousesInTheirOwnAreaOnly(const TNetReport& report) {
  for (const TReportHouse& house : report.houses) {
    for (const TReportArea& area : report.areas) {
      EXPECT_EQ(areaContains(area, house.position), area.station == house.supplyStation)
          << "house " << house.objectId << " (station " << house.supplyStation
          << ") and the area of station " << area.station;
    }
  }
}

TEST(ReportAreas, StationsOfTheSameNameFarApartKeepTheirOwnAreas) {
  ReportBuilder net;
  const int west = net.station("TS Brunnenweg", 11);
  const int east = net.station("TS Brunnenweg", 12);
  net.street(west, 2600000, 1200000, 8, 15);
  net.street(east, 2630000, 1200000, 8, 15);
  TNetReport& report = net.report();
  report_addSupplyAreas(report);
  ASSERT_EQ(report.areas.size(), 2u);
  for (const int station : {west, east}) {
    const TReportArea* area = areaOf(report, station);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(area->polygons.size(), 1u);
    const Extent e = extentOf(area->polygons[0]);
    EXPECT_LT(e.maxX - e.minX, 200) << "one street, not the land between";
  }
  expectHousesInTheirOwnAreaOnly(report);
  EXPECT_FALSE(areaContains(report.areas[0], {2615000, 1200006}));
  EXPECT_FALSE(areaContains(report.areas[1], {2615000, 1200006}));
}

TEST(ReportAreas, AStationFeedingTwoPlacesGetsAPolygonPerPlace) {
  ReportBuilder net;
  const int station = net.station("TS Dorf", 5);
  net.street(station, 2600000, 1200000, 6, 20);
  net.street(station, 2605000, 1203000, 4, 20);
  // A house connection with a point no map holds adds nothing.
  net.house(station, std::numeric_limits<double>::quiet_NaN(), 1200000);
  TNetReport& report = net.report();
  report_addSupplyAreas(report);
  ASSERT_EQ(report.areas.size(), 1u);
  const TReportArea& area = report.areas[0];
  EXPECT_EQ(area.station, station);
  ASSERT_EQ(area.polygons.size(), 2u);
  for (const auto& ring : area.polygons) {
    const Extent e = extentOf(ring);
    EXPECT_LT(std::max(e.maxX - e.minX, e.maxY - e.minY), 200);
    expectSimpleRing(ring);
  }
  for (const TReportHouse& house : report.houses) {
    if (!report_isUsablePosition(house.position)) continue;
    EXPECT_TRUE(areaContains(area, house.position)) << house.objectId;
  }
  EXPECT_FALSE(areaContains(area, {2602500, 1201500}));
}

// Neighbouring stations whose streets meet, their last house connections a few metres
// apart, and a station whose cables run in a loop around a block: every house connection
// lies in its own area only, and the loop's area covers its block.
TEST(ReportAreas, NeighbouringAreasKeepToTheirOwnHouseConnections) {
  struct Case {
    const char* name;
    double gap;      // metres between the last house of the first street and the next
    double spacing;  // between house connections
  };
  for (const Case& c : {Case{"terraced", 6, 6}, Case{"street", 15, 15}, Case{"village", 40, 30}}) {
    SCOPED_TRACE(c.name);
    ReportBuilder net;
    const int a = net.station("TS A", 1);
    const int b = net.station("TS B", 2);
    net.street(a, 2600000, 1200000, 10, c.spacing);
    net.street(b, 2600000 + 9 * c.spacing + c.gap, 1200000, 10, c.spacing);
    // A third station's street crosses the others' north of the houses.
    const int d = net.station("TS C", 3);
    net.street(d, 2600000, 1200060, 10, c.spacing * 2);
    TNetReport& report = net.report();
    report_addSupplyAreas(report);
    ASSERT_EQ(report.areas.size(), 3u);
    expectHousesInTheirOwnAreaOnly(report);
    for (const TReportArea& area : report.areas)
      for (const auto& ring : area.polygons) expectSimpleRing(ring);
    const TAreaOverlap overlap = report_measureAreaOverlap(report);
    EXPECT_EQ(overlap.completeHouses, 30);
    EXPECT_EQ(overlap.insideOtherArea, 0);
  }
}

// The areas a thread makes from the report's parts (the house connections' positions and
// stations, the cables of another report) are those of the whole report; house
// connections without a position or with a station the report does not hold take none.
TEST(ReportAreas, TheAreasFromTheirPartsAreThoseOfTheWholeReport) {
  ReportBuilder net;
  const int a = net.station("TS A", 1);
  const int b = net.station("TS B", 2);
  net.street(a, 2600000, 1200000, 8, 15);
  net.street(b, 2600200, 1200000, 8, 15);
  net.house(a, 2600500, 1200500);
  net.house(7, 2600050, 1200100);
  TNetReport& whole = net.report();
  whole.houses.back().supplyStation = 7;
  net.house(b, 2600700, 1200700);
  whole.houses.back().hasPosition = false;
  const std::vector<TReportArea> expected = report_supplyAreas(whole);
  ASSERT_EQ(expected.size(), 2u);

  TNetReport cables;
  cables.cables = whole.cables;
  cables.cablePoints = whole.cablePoints;
  const std::vector<TAreaHouse> houses = report_areaHouses(whole);
  EXPECT_EQ(houses.size(), whole.houses.size() - 1);
  const std::vector<TReportArea> fromParts =
      report_supplyAreas(houses, cables, whole.stations.size());
  ASSERT_EQ(fromParts.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(fromParts[i].station, expected[i].station);
    EXPECT_EQ(fromParts[i].polygons, expected[i].polygons);
  }
}

TEST(ReportAreas, ALoopAroundABlockFillsTheBlock) {
  ReportBuilder net;
  const int station = net.station("TS Ring", 1);
  const double x = 2600000, y = 1200000;
  net.cable(station, {{x, y}, {x + 300, y}, {x + 300, y + 300}, {x, y + 300}, {x, y}});
  for (int i = 0; i <= 10; ++i) net.house(station, x + 30 * i, y - 10);
  TNetReport& report = net.report();
  report_addSupplyAreas(report);
  ASSERT_EQ(report.areas.size(), 1u);
  ASSERT_EQ(report.areas[0].polygons.size(), 1u);
  EXPECT_TRUE(areaContains(report.areas[0], {x + 150, y + 150}));
  expectSimpleRing(report.areas[0].polygons[0]);
}

// Cells of one station that touch only at a corner: the outline passes the corner twice
// and must not touch itself there (GIS programs reject such a ring).
TEST(ReportAreas, OutlinesNeverTouchThemselves) {
  const double cell = report_areaCell;
  const double reach = cell * (2 * report_areaReach + 1);
  struct Case {
    const char* name;
    std::vector<TReportPoint> houses;
  };
  const std::vector<Case> cases = {
      {"diagonal neighbours", {{0, 0}, {reach + 0.5 * cell, reach + 0.5 * cell}}},
      // A and B touch at a corner and are joined the long way round.
      {"a loop closed at a corner",
       {{0, 0},
        {0, -reach},
        {reach, -reach},
        {2 * reach, -reach},
        {2 * reach, 0},
        {2 * reach, reach},
        {reach, reach}}},
      {"a ring of houses",
       {{0, 0},
        {reach, 0},
        {2 * reach, 0},
        {2 * reach, reach},
        {2 * reach, 2 * reach},
        {reach, 2 * reach},
        {0, 2 * reach},
        {0, reach}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReportBuilder net;
    const int station = net.station("TS", 1);
    for (const TReportPoint& p : c.houses) net.house(station, 2600000 + p.x, 1200000 + p.y);
    TNetReport& report = net.report();
    report_addSupplyAreas(report);
    ASSERT_EQ(report.areas.size(), 1u);
    for (const auto& ring : report.areas[0].polygons) expectSimpleRing(ring);
    for (const TReportHouse& house : report.houses)
      EXPECT_TRUE(areaContains(report.areas[0], house.position)) << house.objectId;
  }
}

TEST(ReportAreas, NothingToDrawGivesNoAreas) {
  ReportBuilder net;
  const int station = net.station("TS", 1);
  net.house(-1, 2600000, 1200000);
  net.house(station, std::numeric_limits<double>::infinity(), 1200000);
  net.cable(station, {{2600000, 1200000}, {std::numeric_limits<double>::quiet_NaN(), 1200000}});
  net.house(7, 2600000, 1200000);  // a station the report does not hold
  TNetReport& report = net.report();
  report_addSupplyAreas(report);
  EXPECT_TRUE(report.areas.empty());
  EXPECT_EQ(report_measureAreaOverlap(report).insideOtherArea, 0);
}

}  // namespace
