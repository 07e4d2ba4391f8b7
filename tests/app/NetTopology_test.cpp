// The topology a report reads: pieces bounded by open switching points, loose ends,
// near misses through the grid, station points with cables.

#include "app/NetTopology.h"

#include "nettopo/NetTopoTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using nettopotest::XY;

class NetTopologyTest : public nettopotest::NetTopoTest {
 protected:
  void SetUp() override {
    NetTopoTest::SetUp();
    stations = addLayer("ele_station", 1);
    cables = addLayer("ele_kabel", 2);
    links = addLayer("ele_ds_kabelverbindung", 2);
    switches = addLayer("ele_ds_trennpunkt", 1, {"schaltzustand"});
    houses = addLayer("ele_hausanschluss", 1);
    defineNet({{"ele_station", ""},
               {"ele_kabel", ""},
               {"ele_ds_kabelverbindung", ""},
               {"ele_ds_trennpunkt", "schaltzustand"},
               {"ele_hausanschluss", ""}});
  }

  /// The analysis with open switching points ("schaltzustand" 2) as barriers.
  TNetTopology analyse(double tolerance = 0.5) {
    TGeoNet& net = geoNets[0];
    geoNet_rebuildNet(geoSet, net);
    const std::vector<TNetElemConnection> connections(
        net.aConnections.begin(), net.aConnections.begin() + net.connectionCounter);
    TNetTopologyOptions options;
    options.tolerance = tolerance;
    TTraceFilter open;
    open.tableId = switches;
    open.colName = "schaltzustand";
    open.colValue = "2";
    options.barriers = {open};
    const TElemAttrReader attr = [&net](int t, int e, const std::string& column) {
      return geoNet_getElemAttr(net, t, e, column);
    };
    return report_analyseNet(geoSet, net, connections, attr, options);
  }

  int stations = -1, cables = -1, links = -1, switches = -1, houses = -1;
};

TEST_F(NetTopologyTest, AnOpenSwitchingPointSplitsThePiecesAndIsReachedByBoth) {
  struct Case {
    const char* state;
    bool splits;
  };
  for (const Case& c : {Case{"2", true}, Case{"1", false}}) {
    SCOPED_TRACE(c.state);
    SetUp();
    const int a = addElement(cables, {{0, 0}, {10, 0}});
    const int s = addElement(switches, {{10, 0}}, {{"schaltzustand", c.state}});
    const int b = addElement(cables, {{10, 0}, {20, 0}});
    const int h = addElement(houses, {{20, 0}});
    const TNetTopology topology = analyse();
    EXPECT_EQ(topology.pieceOf(cables, b), topology.pieceOf(houses, h));
    EXPECT_EQ(topology.pieceOf(cables, a) != topology.pieceOf(cables, b), c.splits);
    if (c.splits) {
      EXPECT_EQ(topology.pieceOf(switches, s), -1);
      ASSERT_EQ(topology.barriers.size(), 1u);
      EXPECT_EQ(topology.barriers[0].barrier, (TElementRef{switches, s}));
      const std::vector<int> both = {
          std::min(topology.pieceOf(cables, a), topology.pieceOf(cables, b)),
          std::max(topology.pieceOf(cables, a), topology.pieceOf(cables, b))};
      EXPECT_EQ(topology.barriers[0].pieces, both);
    } else {
      EXPECT_TRUE(topology.barriers.empty());
      EXPECT_EQ(topology.pieceOf(switches, s), topology.pieceOf(cables, a));
    }
  }
}

TEST_F(NetTopologyTest, LinesThatOnlyCrossAtAnInnerPointStayApart) {
  const int a = addElement(cables, {{0, 0}, {5, 5}, {10, 10}});
  const int b = addElement(cables, {{0, 10}, {5, 5}, {10, 0}});
  const int c = addElement(cables, {{20, 0}, {25, 5}, {30, 10}});
  const int d = addElement(links, {{25, 5}, {25, 20}});
  const TNetTopology topology = analyse();
  EXPECT_NE(topology.pieceOf(cables, a), topology.pieceOf(cables, b));
  // A line whose end lies on another line's inner point is connected to it.
  EXPECT_EQ(topology.pieceOf(cables, c), topology.pieceOf(links, d));
}

TEST_F(NetTopologyTest, LooseEndsAreEndsNoOtherElementMeets) {
  const int a = addElement(cables, {{0, 0}, {10, 0}});
  addElement(cables, {{10, 0}, {20, 0}});
  const int h = addElement(houses, {{30, 0}});
  const int deleted = addElement(cables, {{20, 0}, {30, 0}});
  element(cables, deleted).isDeleted = true;
  const TNetTopology topology = analyse();
  std::vector<std::pair<TElementRef, char>> loose;
  for (const TLooseEnd& end : topology.looseEnds) loose.emplace_back(end.element, end.vertexType);
  std::sort(loose.begin(), loose.end());
  const std::vector<std::pair<TElementRef, char>> expected = {
      {{cables, a}, 's'}, {{cables, 1}, 'e'}, {{houses, h}, 'p'}};
  EXPECT_EQ(loose, expected);
  EXPECT_FALSE(topology.contains(cables, deleted));
}

// An end no map holds (not a number, infinite, absurdly far) is neither a loose end nor
// in the grid of near misses, whatever the tolerance; the ends that are fine still are.
TEST_F(NetTopologyTest, EndsNoMapHoldsTakeNoPartInLooseEndsAndNearMisses) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const XY& bad : {XY{nan, 0}, XY{inf, 5}, XY{-inf, -inf}, XY{1e300, 0}, XY{0, -2e9}}) {
    for (const double tolerance : {0.001, 0.5, 10.0}) {
      SCOPED_TRACE(std::to_string(bad.first) + " " + std::to_string(bad.second));
      SetUp();
      const int cable = addElement(cables, {{0, 0}, {10, 0}, bad});
      const int house = addElement(houses, {bad});
      const int near = addElement(houses, {{0.2, 0}});
      const TNetTopology topology = analyse(tolerance);
      std::vector<std::pair<TElementRef, char>> loose;
      for (const TLooseEnd& end : topology.looseEnds) {
        EXPECT_TRUE(report_isUsablePosition(end.position));
        loose.emplace_back(end.element, end.vertexType);
      }
      std::sort(loose.begin(), loose.end());
      EXPECT_EQ(loose, (std::vector<std::pair<TElementRef, char>>{{{cables, cable}, 's'},
                                                                  {{houses, near}, 'p'}}));
      (void)house;
      EXPECT_EQ(topology.nearPairs.size(), tolerance >= 0.2 ? 1u : 0u);
      for (const TNearPair& pair : topology.nearPairs) {
        EXPECT_TRUE(report_isUsablePosition(pair.a));
        EXPECT_TRUE(report_isUsablePosition(pair.b));
      }
    }
  }
}

TEST_F(NetTopologyTest, NearMissesPairALooseEndWithEndsWithinTheTolerance) {
  struct Case {
    const char* name;
    XY house;  // beside the free end (10, 0) of a cable
    double tolerance;
    int pairs;
    double distance;
  };
  const Case cases[] = {
      {"12 mm", {10.012, 0}, 0.5, 1, 0.012},
      {"exactly the tolerance", {10.3, 0.4}, 0.5, 1, 0.5},
      {"beyond the tolerance", {10.6, 0}, 0.5, 0, 0},
      {"a smaller tolerance", {10.3, 0}, 0.2, 0, 0},
      {"no tolerance", {10.001, 0.001}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const int cable = addElement(cables, {{0, 0}, {10, 0}});
    addElement(cables, {{-10, 0}, {0, 0}});
    const int house = addElement(houses, {c.house});
    const TNetTopology topology = analyse(c.tolerance);
    ASSERT_EQ(static_cast<int>(topology.nearPairs.size()), c.pairs);
    if (c.pairs == 0) continue;
    const TNearPair& pair = topology.nearPairs[0];
    EXPECT_DOUBLE_EQ(pair.distance, c.distance);
    // Both ends are loose: the pair is listed once, with both loose sides.
    EXPECT_GE(pair.looseA, 0);
    EXPECT_GE(pair.looseB, 0);
    std::vector<TElementRef> objects = pair.atA;
    objects.insert(objects.end(), pair.atB.begin(), pair.atB.end());
    std::sort(objects.begin(), objects.end());
    EXPECT_EQ(objects, (std::vector<TElementRef>{{cables, cable}, {houses, house}}));
  }
}

TEST_F(NetTopologyTest, APartnerIsEveryElementEndingAtThePositionNear) {
  const int loose = addElement(cables, {{0, 0.2}, {-10, 10}});
  const int a = addElement(cables, {{-10, 0}, {0, 0}});
  const int b = addElement(cables, {{0, 0}, {10, 0}});
  // A short line's own other end is no partner of its loose end.
  addElement(links, {{50, 0}, {50.3, 0}});
  const TNetTopology topology = analyse();
  ASSERT_EQ(topology.nearPairs.size(), 1u);
  const TNearPair& pair = topology.nearPairs[0];
  EXPECT_EQ(pair.atA, (std::vector<TElementRef>{{cables, a}, {cables, b}}));
  EXPECT_EQ(pair.atB, (std::vector<TElementRef>{{cables, loose}}));
  EXPECT_EQ(pair.looseA, -1);
  EXPECT_GE(pair.looseB, 0);
}

TEST_F(NetTopologyTest, AStationPointIsNoLooseSideButAPartner) {
  addElement(stations, {{0, 0}});
  addElement(stations, {{100, 0}});
  const int cable = addElement(cables, {{100.1, 0}, {110, 0}});
  addElement(cables, {{110, 0}, {120, 0}});
  const TNetTopology topology = analyse();
  ASSERT_EQ(topology.nearPairs.size(), 1u);
  EXPECT_EQ(topology.nearPairs[0].atB, (std::vector<TElementRef>{{cables, cable}}));
  EXPECT_EQ(topology.nearPairs[0].looseA, -1);
}

TEST_F(NetTopologyTest, StationPointsWithCablesAreDirectConnections) {
  const int direct = addElement(stations, {{0, 0}});
  const int a = addElement(cables, {{0, 0}, {10, 0}});
  const int b = addElement(cables, {{0, 10}, {0, 0}});
  const int schema = addElement(stations, {{50, 0}});
  addElement(links, {{50, 0}, {60, 0}});
  const TNetTopology topology = analyse();
  ASSERT_EQ(topology.directStations.size(), 1u);
  const TDirectStation& found = topology.directStations[0];
  EXPECT_EQ(found.station, (TElementRef{stations, direct}));
  EXPECT_EQ(found.cables, (std::vector<TElementRef>{{cables, a}, {cables, b}}));
  EXPECT_EQ(found.piece, topology.pieceOf(cables, a));
  EXPECT_NE(topology.pieceOf(stations, schema), -1);
}

// The grid of near misses against a search of every pair of ends: house connections
// (each its own loose end unless another stands on the same spot) on and beside the
// cells' edges, on both sides of zero, several in one cell, some on the same spot.
TEST_F(NetTopologyTest, NearMissesThroughTheGridAreThoseOfEveryPairOfEnds) {
  struct Case {
    const char* name;
    double origin;  // of the cluster, in both coordinates
    double tolerance;
  };
  const Case cases[] = {
      {"around zero", 0, 0.5},
      {"negative coordinates", -1000.0, 0.5},
      {"far positive coordinates", 2600000.0, 0.5},
      {"a tolerance of 1 m", -3.0, 1.0},
      {"a tolerance of 3 cm", 7.0, 0.03},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // Positions in millimetres: on cell edges (multiples of the cell width of
    // tolerance + 2 mm, on either side of them), a millimetre beside them, and
    // a spread of others from a fixed sequence; some twice.
    const long long cell = std::llround((c.tolerance + 0.002) * 1000);
    const long long origin = std::llround(c.origin * 1000);
    std::vector<std::pair<long long, long long>> spots;
    for (long long k = -2; k <= 2; ++k) {
      spots.emplace_back(origin + k * cell, origin);
      spots.emplace_back(origin + k * cell - 1, origin + cell);
      spots.emplace_back(origin - cell - 7, origin + k * cell + 1);
    }
    std::uint32_t state = 12345;
    const auto next = [&state](long long range) {
      state = state * 1664525u + 1013904223u;
      return static_cast<long long>(state >> 8) % (2 * range + 1) - range;
    };
    while (spots.size() < 55) {
      const std::pair<long long, long long> spot(origin + next(3 * cell), origin + next(3 * cell));
      if (std::none_of(spots.begin(), spots.end(), [&](const auto& other) {
            return std::llabs(other.first - spot.first) <= 2 &&
                   std::llabs(other.second - spot.second) <= 2;
          }))
        spots.push_back(spot);
    }
    spots.push_back(spots[3]);
    spots.push_back(spots[20]);
    for (const auto& [x, y] : spots)
      addElement(houses, {{static_cast<double>(x) / 1000, static_cast<double>(y) / 1000}});
    const TNetTopology topology = analyse(c.tolerance);
    // Every pair of spots within the tolerance (not on the same spot) is a near miss:
    // one of them is alone on its spot, so loose (a spot held twice is not). No two
    // spots lie within the build's node tolerance of each other.
    const auto held = [&](const std::pair<long long, long long>& spot) {
      return std::count(spots.begin(), spots.end(), spot);
    };
    const double tolerance = c.tolerance * 1000;
    std::set<std::pair<std::pair<long long, long long>, std::pair<long long, long long>>> expected;
    for (const auto& a : spots)
      for (const auto& b : spots) {
        if (!(a < b) || (held(a) > 1 && held(b) > 1)) continue;
        const double dx = static_cast<double>(a.first - b.first);
        const double dy = static_cast<double>(a.second - b.second);
        if (dx * dx + dy * dy <= tolerance * tolerance) expected.insert({a, b});
      }
    std::set<std::pair<std::pair<long long, long long>, std::pair<long long, long long>>> found;
    const auto mm = [](const TReportPoint& p) {
      return std::make_pair(std::llround(p.x * 1000), std::llround(p.y * 1000));
    };
    for (const TNearPair& pair : topology.nearPairs) found.insert({mm(pair.a), mm(pair.b)});
    EXPECT_EQ(found.size(), topology.nearPairs.size()) << "a pair of positions listed twice";
    // The differences, not the whole sets, when they disagree.
    std::vector<std::pair<std::pair<long long, long long>, std::pair<long long, long long>>>
        missing, extra;
    std::set_difference(expected.begin(), expected.end(), found.begin(), found.end(),
                        std::back_inserter(missing));
    std::set_difference(found.begin(), found.end(), expected.begin(), expected.end(),
                        std::back_inserter(extra));
    EXPECT_EQ(missing, decltype(missing){});
    EXPECT_EQ(extra, decltype(extra){});
    EXPECT_FALSE(expected.empty());
  }
}

}  // namespace
