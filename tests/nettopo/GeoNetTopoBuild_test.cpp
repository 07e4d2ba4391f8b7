/*
 * Tests for the net topology build. They cover rounding coordinates to a decimal count with halves
 * going to the even neighbour, an in-place quicksort on one and on two threads, and UTF-16 ordinal
 * comparison of sub-net ids. They also cover geoNet_rebuildNet, which turns the elements of a
 * net's tables into nodes, connections grouped by node id, and per-element value records. Fixture
 * tests fill geoSet through the NetTopoTest helpers, define a net, call build() and read
 * geoNets[0]; a test that loops over cases calls startCase() at the top of each pass. Several
 * tests check the real build against buildPlainly, a step-by-step version that uses the same
 * quicksort and the plain sweep, comparing node by node and connection by connection. The last
 * test checks the cell-based vertex linking against the plain sweep on random vertices.
 */
#include "nettopo/GeoNetTopoBuild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "NetTopoTestSupport.h"
#include "RandomNet.h"

namespace nettopotest {
namespace {

// Every helper here works on geoNets[0], so each test must define its net first, before any other
// net.
class GeoNetTopoBuildTest : public NetTopoTest {
 protected:
  /// The connections of the built net grouped by node id: per node the sorted list of
  /// (table id, element id, vertex type).
  using Endpoint = std::tuple<int, int, char>;
  // Groups the first connectionCounter entries of aConnections by nodeId. Each list is then
  // sorted, so a comparison ignores the order in which the build emitted one node's connections.
  // Tuples sort by table id, then element id, then vertex type: {0,0,'e'} comes before {0,1,'s'}.
  // A connection with node id 0 gives a key 0 like any other id.
  std::map<int, std::vector<Endpoint>> connectionsByNode() const {
    std::map<int, std::vector<Endpoint>> nodes;
    const TGeoNet& net = geoNets[0];
    // The loop is bounded by the counter, not by the vector size, so only the counted entries are
    // read.
    for (int k = 0; k < net.connectionCounter; ++k) {
      const TNetElemConnection& c = net.aConnections[static_cast<std::size_t>(k)];
      nodes[c.nodeId].emplace_back(c.tableId, c.elementId, c.vertexType);
    }
    for (auto& [nodeId, list] : nodes) std::sort(list.begin(), list.end());
    return nodes;
  }

  // Rebuilds net 0 from geoSet. A net must already be defined through defineNet or
  // geoNet_defineNet.
  void build() { geoNet_rebuildNet(geoSet, geoNets[0]); }
};

// ---- rounding and ordering helpers ----

TEST(GeoNetRounding, HalvesGoToTheEvenNeighbour) {
  struct Case {
    double value;
    int decimals;
    double expected;
  };
  // Worked numbers: 0.0625 to 3 decimals is 62.5 thousandths, a half, so it goes to the even 62,
  // giving 0.062. 0.1875 is 187.5 thousandths and goes to 188. At 0 decimals 2.5 becomes 2 and 3.5
  // becomes 4. A negative decimal count returns the value unchanged. 100.0004 and 100.0006 are not
  // halves and round normally.
  const Case cases[] = {
      {0.0625, 3, 0.062},     {0.1875, 3, 0.188},
      {-0.0625, 3, -0.062},   {2.5, 0, 2.0},
      {3.5, 0, 4.0},          {-2.5, 0, -2.0},
      {100.0004, 3, 100.0},   {100.0006, 3, 100.001},
      {1.23456, -1, 1.23456}, {1234567.125, 2, 1234567.12},
      {7.0, 5, 7.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " to " << c.decimals << " decimals");
    EXPECT_DOUBLE_EQ(geoNet_roundCoordinate(c.value, c.decimals), c.expected);
  }
  // A NaN input comes back as NaN rather than being turned into a number.
  EXPECT_TRUE(std::isnan(geoNet_roundCoordinate(std::numeric_limits<double>::quiet_NaN(), 3)));
  // -0.5 lies halfway between -1 and 0 and goes to the even 0. EXPECT_EQ also accepts -0.0 here,
  // because -0.0 == 0.0.
  EXPECT_EQ(geoNet_roundHalfEven(-0.5), 0.0);
  // This is the largest double below 0.5, and it must give 0. Adding 0.5 to it in double
  // arithmetic gives exactly 1.0, so the case tells apart a result that is truly rounded from one
  // built that way.
  EXPECT_EQ(geoNet_roundHalfEven(0.49999999999999994), 0.0);
}

// Pins the exact placement of equal keys. Callers whose output order is compared, such as
// connections sorted by node id, depend on this order staying the same.
TEST(GeoNetQuickSort, EqualKeysEndInTheOrderThePartitioningGives) {
  struct Item {
    int key;
    char tag;
  };
  struct Case {
    std::vector<Item> input;
    std::string expectedTags;
  };
  // Worked through by hand with the middle pivot and the crossing cursors; a stable
  // sort would give "bdace" and "abc".
  const Case cases[] = {
      {{{2, 'a'}, {1, 'b'}, {2, 'c'}, {1, 'd'}, {2, 'e'}}, "dbeac"},
      {{{1, 'a'}, {1, 'b'}, {1, 'c'}}, "cba"},
      {{{3, 'a'}, {1, 'b'}, {2, 'c'}}, "bca"},
  };
  // In the all-equal case {1,1,1} the result is "cba": with equal keys both cursors stop at every
  // slot, so the partitioning swaps entries.
  for (const Case& c : cases) {
    std::vector<Item> items = c.input;
    // geoNet_sortByNumber sorts the first count entries in place, by the double key the lambda
    // returns.
    geoNet_sortByNumber(items, static_cast<int>(items.size()),
                        [](const Item& item) { return static_cast<double>(item.key); });
    std::string tags;
    for (const Item& item : items) tags += item.tag;
    EXPECT_EQ(tags, c.expectedTags);
  }
}

// 200 rounds of random length 0 to 59, including the empty and one-entry vectors, with keys 0 to 9
// so that duplicates are frequent.
TEST(GeoNetQuickSort, SortsAscendingAndKeepsEveryEntry) {
  std::mt19937 random(12345);
  for (int round = 0; round < 200; ++round) {
    const int size = static_cast<int>(random() % 60);
    std::vector<int> values;
    for (int i = 0; i < size; ++i) values.push_back(static_cast<int>(random() % 10));
    std::vector<int> sorted = values;
    geoNet_sortByNumber(sorted, size, [](int v) { return static_cast<double>(v); });
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
    std::vector<int> reference = values;
    std::sort(reference.begin(), reference.end());
    // Equality with std::sort proves the result is a permutation: no entry is lost or doubled. For
    // plain ints, equal keys cannot be told apart.
    EXPECT_EQ(sorted, reference);
  }
}

// position records each item's original index, so any difference between the two-thread and
// one-thread results in where equal keys land shows up slot by slot.
TEST(GeoNetQuickSort, TwoThreadsLeaveEqualKeysWhereOneThreadLeavesThem) {
  struct Case {
    const char* name;
    int size;
    int distinctKeys;  ///< 0: every key the same
  };
  // Sizes are set relative to geoNet_twoThreadSortMinimum: above it with one key, three times it
  // with five keys, just over twice it with mostly distinct keys, and two below it.
  const Case cases[] = {{"every key the same", geoNet_twoThreadSortMinimum + 7, 0},
                        {"a few keys", 3 * geoNet_twoThreadSortMinimum, 5},
                        {"many keys", 2 * geoNet_twoThreadSortMinimum + 1, 20000},
                        {"below the minimum", geoNet_twoThreadSortMinimum - 2, 3}};
  struct Item {
    double key;
    int position;
  };
  std::mt19937 random(777);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Item> items;
    for (int i = 0; i < c.size; ++i) {
      // distinctKeys 0 gives every item key 1. Otherwise keys are drawn from 0 to distinctKeys -
      // 1.
      const int key = c.distinctKeys == 0 ? 1 : static_cast<int>(random() % c.distinctKeys);
      items.push_back({static_cast<double>(key), i});
    }
    std::vector<Item> oneThread = items;
    auto keyOf = [](const Item& item) { return item.key; };
    // Both sorts take inclusive bounds, so the last index is size - 1, and both use the same key
    // and comparator.
    geoNet_quickSort(oneThread, 0, c.size - 1, keyOf, geoNet_compareNumbers);
    geoNet_quickSortOnTwoThreads(items, 0, c.size - 1, keyOf, geoNet_compareNumbers);
    ASSERT_EQ(items.size(), oneThread.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      ASSERT_EQ(items[i].position, oneThread[i].position) << "slot " << i;
    }
  }
}

// With a count of 3, only {5,4,3} is sorted, to {3,4,5}. The tail 2,1 stays where it was.
TEST(GeoNetQuickSort, OnlyTheCountedEntriesMove) {
  std::vector<int> values = {5, 4, 3, 2, 1};
  geoNet_sortByNumber(values, 3, [](int v) { return static_cast<double>(v); });
  EXPECT_EQ(values, (std::vector<int>{3, 4, 5, 2, 1}));
}

TEST(GeoNetSubNetOrder, ComparesUtf16CodeUnits) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  // Comparison is by code unit value, so "B" (0x42) comes before "a" (0x61), and a longer string
  // with an equal prefix comes after the shorter one.
  const Case cases[] = {
      {"", "", 0},
      {"a", "b", -1},
      {"B", "a", -1},  // no case folding
      {"ab", "a", 1},
      {"\xC3\xA4", "z", 1},  // U+00E4 after ASCII
      // U+1F600 is the surrogate pair D83D DE00 and comes before U+FFFD in UTF-16,
      // although its code point is larger.
      {"\xF0\x9F\x98\x80", "\xEF\xBF\xBD", -1},
      {"\xEF\xBF\xBD", "\xF0\x9F\x98\x80", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    const int result = geoNet_compareUtf16Ordinal(c.a, c.b);
    // (result > 0) - (result < 0) maps any result to -1, 0 or 1, so only the sign is checked.
    EXPECT_EQ((result > 0) - (result < 0), c.sign);
  }
}

// ---- type 1: nodes where points coincide ----

TEST_F(GeoNetTopoBuildTest, NodesAndConnectionsFromCoincidingPoints) {
  struct Shape {
    // The indices follow the order of the addLayer calls below: 0 is ele_kabel and 1 is ele_muffe.
    int layer;  // 0 lines, 1 points
    std::vector<XY> xy;
  };
  struct Case {
    const char* name;
    std::vector<Shape> shapes;
    std::vector<std::vector<Endpoint>> expectedNodes;  // connections per node, any node order
  };
  // Vertex types follow the rule written out in buildPlainly: 'p' for a one-point element, 's' for
  // the start, 'e' for the end, 'v' for an inner vertex. A position reached by only one vertex,
  // such as a free line end, makes no node. That is why the far point yields an empty list.
  const Case cases[] = {
      {"shared end points",
       {{0, {{0, 0}, {10, 0}}}, {0, {{10, 0}, {20, 0}}}},
       {{{0, 0, 'e'}, {0, 1, 's'}}}},
      {"lines crossing at inner vertices",
       {{0, {{0, 0}, {10, 0}, {20, 0}}}, {0, {{10, -10}, {10, 0}, {10, 10}}}},
       {{{0, 0, 'v'}, {0, 1, 'v'}}}},
      {"point on an inner vertex",
       {{0, {{0, 0}, {10, 0}, {20, 0}}}, {1, {{10, 0}}}},
       {{{0, 0, 'v'}, {1, 0, 'p'}}}},
      {"point far from everything", {{0, {{0, 0}, {10, 0}}}, {1, {{50, 50}}}}, {}},
      {"ends within a rounding step share a node",
       {{0, {{0, 5}, {100.0004, 5}}}, {0, {{100.0, 5}, {200, 5}}}},
       {{{0, 0, 'e'}, {0, 1, 's'}}}},
      {"ends two steps apart stay apart",
       {{0, {{0, 5}, {100.0, 5}}}, {0, {{100.002, 5}, {200, 5}}}},
       {}},
      {"three ends at one node",
       {{0, {{0, 0}, {10, 0}}}, {0, {{10, 0}, {20, 0}}}, {0, {{10, 10}, {10, 0}}}},
       {{{0, 0, 'e'}, {0, 1, 's'}, {0, 2, 'e'}}}},
      {"a closed ring meets itself",
       {{0, {{0, 0}, {10, 0}, {10, 10}, {0, 0}}}},
       {{{0, 0, 'e'}, {0, 0, 's'}}}},
  };
  // startCase() opens each case before any layer is added.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startCase();
    addLayer("ele_kabel", 2);
    addLayer("ele_muffe", 1);
    for (const Shape& shape : c.shapes) addElement(shape.layer, shape.xy);
    defineNet({{"ele_kabel", ""}, {"ele_muffe", ""}});
    build();
    std::vector<std::vector<Endpoint>> nodes;
    for (const auto& [nodeId, list] : connectionsByNode()) nodes.push_back(list);
    std::vector<std::vector<Endpoint>> expected = c.expectedNodes;
    // Node ids are not checked here, so the outer lists are sorted on both sides before they are
    // compared.
    std::sort(nodes.begin(), nodes.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(nodes, expected);
    // The node count must match exactly. For "point far from everything" and "ends two steps
    // apart" that count is 0.
    EXPECT_EQ(geoNets[0].nodeCounter, static_cast<int>(c.expectedNodes.size()));
    // isTopoBuilded is set even when the build finds no node.
    EXPECT_TRUE(geoNets[0].isTopoBuilded);
  }
}

// 0.0625 rounds half to even to 0.062 and shares a node with the point at 0.062. 0.1875 rounds to
// 0.188 and joins the point at 0.188. The y values 1 and 2 keep the two pairs apart.
TEST_F(GeoNetTopoBuildTest, NodePositionsAreRoundedWithHalvesToEven) {
  addLayer("ele_muffe", 1);
  addElement(0, {{0.0625, 1}});
  addElement(0, {{0.062, 1}});
  addElement(0, {{0.1875, 2}});
  addElement(0, {{0.188, 2}});
  defineNet({{"ele_muffe", ""}});
  build();
  ASSERT_EQ(geoNets[0].nodeCounter, 2);
  std::vector<double> xs;
  for (int n = 0; n < geoNets[0].nodeCounter; ++n) xs.push_back(geoNets[0].aNodes[n].x);
  std::sort(xs.begin(), xs.end());
  // The node takes the rounded coordinate, not one of the raw ones.
  EXPECT_DOUBLE_EQ(xs[0], 0.062);
  EXPECT_DOUBLE_EQ(xs[1], 0.188);
  // The element points themselves keep their position.
  EXPECT_EQ(geoSet.aLayers[0].aPoints[0].x, 0.0625);
}

// With -1 decimals nothing is rounded, yet 10.0 and 10.0009 still meet in one node, while 20.0 and
// 20.0015 stay apart. That leaves exactly one node, made of elements 0 and 1.
TEST_F(GeoNetTopoBuildTest, NegativePrecisionMatchesUnroundedPointsWithinTolerance) {
  addLayer("ele_muffe", 1);
  addElement(0, {{10.0, 0}});
  addElement(0, {{10.0009, 0}});
  addElement(0, {{20.0, 0}});
  addElement(0, {{20.0015, 0}});
  // The arguments after the name are a node table, its name column and the decimal count, which is
  // -1 here.
  const int netIndex = geoNet_defineNet(geoSet, "Ele", "", "", -1);
  // The columns passed after the table name are, in order: from and to node names, weight, four
  // attribute roles, and the sub-net id column.
  geoNet_addNetTopoTable(geoSet, netIndex, "ele_muffe", "", "", "", "", "", "", "", "");
  build();
  const auto nodes = connectionsByNode();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes.begin()->second, (std::vector<Endpoint>{{0, 0, 'p'}, {0, 1, 'p'}}));
}

// At (5,5) only the two "A" points join; the lone "B" point makes no node. At (9,9) "B" and "b"
// differ because sub-net ids are compared without case folding, so no node is formed there.
TEST_F(GeoNetTopoBuildTest, SubNetIdsSeparatePointsAtTheSamePosition) {
  addLayer("ele_muffe", 1, {"netz"});
  addElement(0, {{5, 5}}, {{"netz", "A"}});
  addElement(0, {{5, 5}}, {{"netz", "B"}});
  addElement(0, {{5, 5}}, {{"netz", "A"}});
  addElement(0, {{9, 9}}, {{"netz", "B"}});
  addElement(0, {{9, 9}}, {{"netz", "b"}});
  const int netIndex = geoNet_defineNet(geoSet, "Ele", "", "", 3);
  geoNet_addNetTopoTable(geoSet, netIndex, "ele_muffe", "", "", "", "", "", "", "", "netz");
  build();
  const auto nodes = connectionsByNode();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes.begin()->second, (std::vector<Endpoint>{{0, 0, 'p'}, {0, 2, 'p'}}));
}

// Four lines chain x = 30, 20, 10, 0 and back to 30, so each x position joins two line ends. That
// gives four nodes and eight connections.
TEST_F(GeoNetTopoBuildTest, ConnectionsAreSortedByNodeIdAndNodeIdsCount) {
  addLayer("ele_kabel", 2);
  addElement(0, {{30, 0}, {20, 0}});
  addElement(0, {{20, 0}, {10, 0}});
  addElement(0, {{10, 0}, {0, 0}});
  addElement(0, {{0, 0}, {30, 0}});
  defineNet({{"ele_kabel", ""}});
  build();
  const TGeoNet& net = geoNets[0];
  ASSERT_EQ(net.nodeCounter, 4);
  // Node ids count up from 1 in node order, with no gaps.
  for (int n = 0; n < net.nodeCounter; ++n) EXPECT_EQ(net.aNodes[n].nodeId, n + 1);
  ASSERT_EQ(net.connectionCounter, 8);
  for (int k = 1; k < net.connectionCounter; ++k) {
    EXPECT_LE(net.aConnections[k - 1].nodeId, net.aConnections[k].nodeId);
  }
  // Nodes follow the sweep along x.
  EXPECT_EQ(net.aNodes[0].x, 0);
  EXPECT_EQ(net.aNodes[3].x, 30);
}

// Only element 0 takes part, and it alone reaches (10,0), so no position has two vertices and no
// connection is made.
TEST_F(GeoNetTopoBuildTest, HiddenDisabledAndDeletedElementsTakeNoPart) {
  addLayer("ele_kabel", 2);
  addElement(0, {{0, 0}, {10, 0}});
  const int hidden = addElement(0, {{10, 0}, {20, 0}});
  const int disabled = addElement(0, {{10, 0}, {10, 10}});
  const int deleted = addElement(0, {{10, 0}, {10, -10}});
  element(0, hidden).isDisplay1 = false;
  element(0, disabled).isEnabled = false;
  element(0, deleted).isDeleted = true;
  defineNet({{"ele_kabel", ""}});
  build();
  EXPECT_EQ(geoNets[0].connectionCounter, 0);
  // Element values ignore isDisplay1 but not the validity of the element.
  EXPECT_GE(geoNet_findElemValue(geoNets[0], 0, hidden), 0);
  EXPECT_EQ(geoNet_findElemValue(geoNets[0], 0, disabled), -1);
  EXPECT_EQ(geoNet_findElemValue(geoNets[0], 0, deleted), -1);
}

// A second build must discard the first build's nodes, connections and values, and must look up
// the table's index again by name.
TEST_F(GeoNetTopoBuildTest, RebuildReplacesEverythingAndRefreshesTableIds) {
  addLayer("ele_kabel", 2);
  addElement(0, {{0, 0}, {10, 0}});
  addElement(0, {{10, 0}, {20, 0}});
  defineNet({{"ele_kabel", ""}});
  build();
  EXPECT_EQ(geoNets[0].connectionCounter, 2);
  // A layer inserted in front moves the table to index 1.
  TLayer moved = geoSet.aLayers[0];
  // An empty layer named ele_station takes index 0, so the name lookup now finds ele_kabel at
  // index 1.
  geoSet.aLayers[0] = TLayer{};
  geoSet.aLayers[0].tableName = "ele_station";
  geoSet.aLayers.push_back(moved);
  // With element 1 deleted, element 0's end at (10,0) has no partner. One value record remains.
  geoSet.aLayers[1].aElements[1].isDeleted = true;
  build();
  EXPECT_EQ(geoNets[0].aNetTopoTables[0].tableId, 1);
  EXPECT_EQ(geoNets[0].connectionCounter, 0);
  EXPECT_EQ(geoNets[0].netElemValueCounter, 1);
  EXPECT_EQ(geoNet_findElemValue(geoNets[0], 1, 0), 0);
}

// ---- type 2: nodes from a node table ----

TEST_F(GeoNetTopoBuildTest, NodeTableNetConnectsByNodeNames) {
  // Type 2 net: nodes come from the rows of knoten and are matched by the name column instead of
  // by position.
  const int knoten = addLayer("knoten", 1, {"name"});
  addElement(knoten, {{0, 0}}, {{"name", "K1"}});
  addElement(knoten, {{10, 0}, {20, 4}}, {{"name", "K2"}});
  addElement(knoten, {{30, 0}}, {{"name", ""}});
  addElement(knoten, {{40, 0}}, {{"name", "k1"}});  // a later node of the same name
  const int kabel = addLayer("kabel", 2, {"von", "bis"});
  addElement(kabel, {{0, 0}, {10, 0}}, {{"von", "K1"}, {"bis", "K2"}});
  addElement(kabel, {{10, 0}, {20, 0}}, {{"von", "k2"}, {"bis", ""}});
  addElement(kabel, {{5, 5}}, {{"von", "K1"}, {"bis", "K1"}});
  const int netIndex = geoNet_defineNet(geoSet, "Net", "knoten", "name", 3);
  geoNet_addNetTopoTable(geoSet, netIndex, "kabel", "von", "bis", "", "", "", "", "", "");
  build();
  const TGeoNet& net = geoNets[0];
  ASSERT_EQ(net.nodeCounter, 3);
  EXPECT_EQ(net.aNodes[0].nodeName, "K1");
  EXPECT_EQ(net.aNodes[1].nodeName, "K2");
  // K2's element has two points, (10,0) and (20,4), and its node sits midway between them at
  // (15,2).
  EXPECT_DOUBLE_EQ(net.aNodes[1].x, 15);
  EXPECT_DOUBLE_EQ(net.aNodes[1].y, 2);
  EXPECT_EQ(net.aNodes[2].nodeId, 3);
  // Cable 0 gives 's' at K1 and 'e' at K2. Cable 1's "k2" reaches node 2, so names match
  // regardless of case. Its empty "bis" adds nothing. The one-point cable 2 gives two 'p'
  // connections to K1, one for each name column. Node 3 has no connection.
  const auto nodes = connectionsByNode();
  EXPECT_EQ(nodes.at(1),
            (std::vector<Endpoint>{{kabel, 0, 's'}, {kabel, 2, 'p'}, {kabel, 2, 'p'}}));
  EXPECT_EQ(nodes.at(2), (std::vector<Endpoint>{{kabel, 0, 'e'}, {kabel, 1, 's'}}));
  EXPECT_EQ(nodes.count(3), 0u);
}

// With an empty node table nodeCounter stays 0, yet every "von" name is recorded as a connection
// to node id 0. The unset "bis" values add nothing.
TEST_F(GeoNetTopoBuildTest, UnknownNodeNamesRecordNodeZero) {
  addLayer("knoten", 1, {"name"});
  const int kabel = addLayer("kabel", 2, {"von", "bis"});
  addElement(kabel, {{0, 0}, {10, 0}}, {{"von", "X1"}});
  addElement(kabel, {{10, 0}, {20, 0}}, {{"von", "X2"}});
  const int netIndex = geoNet_defineNet(geoSet, "Net", "knoten", "name", 3);
  geoNet_addNetTopoTable(geoSet, netIndex, "kabel", "von", "bis", "", "", "", "", "", "");
  build();
  EXPECT_EQ(geoNets[0].nodeCounter, 0);
  const auto nodes = connectionsByNode();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes.at(0), (std::vector<Endpoint>{{kabel, 0, 's'}, {kabel, 1, 's'}}));
}

// ---- element values ----

TEST_F(GeoNetTopoBuildTest, WeightsAreReadWithEitherDecimalMark) {
  struct Case {
    const char* text;
    char separator;
    double expected;
  };
  // Both ',' and '.' are read as the decimal mark, whatever separator is set. Empty text, a lone
  // "-", a backslash and letters all read as 0.
  const Case cases[] = {
      {"2,5", '.', 2.5}, {"2,5", ',', 2.5}, {"2.5", ',', 2.5}, {"", '.', 0},
      {"-", '.', 0},     {"\\", '.', 0},    {"abc", '.', 0},   {"7", '.', 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "\"" << c.text << "\" with " << c.separator);
    startCase();
    // The decimal separator is set again for each case, before any value is read.
    strings_setDecimalSeparator(c.separator);
    addLayer("ele_kabel", 2, {"gewicht"});
    addElement(0, {{0, 0}, {3, 4}}, {{"gewicht", c.text}});
    const int netIndex = geoNet_defineNet(geoSet, "Ele", "", "", 3);
    geoNet_addNetTopoTable(geoSet, netIndex, "ele_kabel", "", "", "gewicht", "", "", "", "", "");
    build();
    ASSERT_EQ(geoNets[0].netElemValueCounter, 1);
    EXPECT_DOUBLE_EQ(geoNets[0].aNetElemValues[0].weight, c.expected);
    // elemLength is the Euclidean length of the line: from (0,0) to (3,4) that is 5.
    EXPECT_DOUBLE_EQ(geoNets[0].aNetElemValues[0].elemLength, 5);
  }
}

// No weight column is named in the net, so the weight is 1 even though the element holds "9".
TEST_F(GeoNetTopoBuildTest, TableWithoutWeightColumnWeighsOne) {
  addLayer("ele_kabel", 2, {"gewicht"});
  addElement(0, {{0, 0}, {3, 4}}, {{"gewicht", "9"}});
  defineNet({{"ele_kabel", ""}});
  build();
  EXPECT_DOUBLE_EQ(geoNets[0].aNetElemValues[0].weight, 1.0);
}

// Eight records: five ele_muffe points and three ele_kabel lines. ele_station is not in the net,
// so it gets none. The check is that keys rise strictly, whatever order the tables were given in.
TEST_F(GeoNetTopoBuildTest, ValuesAreSortedByTableAndElement) {
  addLayer("ele_station", 1);
  const int kabel = addLayer("ele_kabel", 2);
  const int muffe = addLayer("ele_muffe", 1);
  for (int i = 0; i < 5; ++i) addElement(muffe, {{static_cast<double>(i), 0}});
  for (int i = 0; i < 3; ++i) addElement(kabel, {{0, 0}, {1, static_cast<double>(i)}});
  defineNet({{"ele_muffe", ""}, {"ele_kabel", ""}});
  build();
  const TGeoNet& net = geoNets[0];
  ASSERT_EQ(net.netElemValueCounter, 8);
  for (int v = 1; v < net.netElemValueCounter; ++v) {
    EXPECT_LT(
        geoNet_elemValueKey(net.aNetElemValues[v - 1].tableId, net.aNetElemValues[v - 1].elementId),
        geoNet_elemValueKey(net.aNetElemValues[v].tableId, net.aNetElemValues[v].elementId));
  }
  for (int e = 0; e < 5; ++e) {
    const int position = geoNet_findElemValue(net, muffe, e);
    ASSERT_GE(position, 0);
    EXPECT_EQ(net.aNetElemValues[position].elementId, e);
    EXPECT_EQ(net.aNetElemValues[position].tableId, muffe);
  }
  // There is no element 5 in ele_muffe, and table 0 is not in the net, so both lookups return -1.
  EXPECT_EQ(geoNet_findElemValue(net, muffe, 5), -1);
  EXPECT_EQ(geoNet_findElemValue(net, 0, 0), -1);
}

// Column names are matched against the attribute roles without regard to case: "C" finds role 3's
// "vc". A name that is no role, or an empty one, gives "".
TEST_F(GeoNetTopoBuildTest, ElementAttributesByColumnName) {
  addLayer("ele_muffe", 1, {"a", "b", "c", "d", "other"});
  addElement(0, {{0, 0}}, {{"a", "va"}, {"b", "vb"}, {"c", "vc"}, {"d", "vd"}, {"other", "vo"}});
  const int netIndex = geoNet_defineNet(geoSet, "Ele", "", "", 3);
  // The second attribute role names the first column again: the last role counts.
  geoNet_addNetTopoTable(geoSet, netIndex, "ele_muffe", "", "", "", "a", "A", "c", "d", "");
  build();
  struct Case {
    const char* column;
    const char* expected;
  };
  const Case cases[] = {
      {"a", "va"},  // attr2 is read from column "A", the same column
      {"C", "vc"}, {"d", "vd"}, {"other", ""}, {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    EXPECT_EQ(geoNet_getElemAttr(geoNets[0], 0, 0, c.column), c.expected);
  }
  // Element 1 does not exist and table 5 has no records, so both read as empty text rather than
  // failing.
  EXPECT_EQ(geoNet_getElemAttr(geoNets[0], 0, 1, "a"), "") << "no value record";
  EXPECT_EQ(geoNet_getElemAttr(geoNets[0], 5, 0, "a"), "") << "no such table";
}

// Roles 1 and 3 read columns x and y at build time. Renaming role 3 afterwards shows that the
// lookup scans the roles and keeps the last match.
TEST_F(GeoNetTopoBuildTest, LastMatchingAttributeRoleGivesTheValue) {
  addLayer("ele_muffe", 1, {"x", "y"});
  addElement(0, {{0, 0}}, {{"x", "from x"}, {"y", "from y"}});
  const int netIndex = geoNet_defineNet(geoSet, "Ele", "", "", 3);
  geoNet_addNetTopoTable(geoSet, netIndex, "ele_muffe", "", "", "", "x", "", "y", "", "");
  build();
  // Make the third role carry the name of the first: its value wins.
  geoNets[0].aNetTopoTables[0].colNameAttr3 = "X";
  EXPECT_EQ(geoNet_getElemAttr(geoNets[0], 0, 0, "x"), "from y");
}

// ---- progress window ----

class RecordingProgressWindow : public INetProgressWindow {
 public:
  bool isVisible() const override { return visible; }
  void show() override {
    visible = true;
    calls.push_back("show");
  }
  void close() override {
    visible = false;
    calls.push_back("close");
  }
  void setLabel(const std::string& text) override { calls.push_back("label " + text); }
  void setProgress(int maxPosition, int position) override {
    calls.push_back("progress " + std::to_string(maxPosition) + " " + std::to_string(position));
  }
  void repaint() override { calls.push_back("repaint"); }

  // visible follows show() and close(). calls logs every call as text in order, so a test can
  // compare the whole sequence at once.
  bool visible = false;
  std::vector<std::string> calls;
};

TEST_F(GeoNetTopoBuildTest, RegisteredProgressWindowShowsTheBuild) {
  addLayer("ele_kabel", 2);
  addElement(0, {{0, 0}, {10, 0}});
  addElement(0, {{10, 0}, {20, 0}});
  defineNet({{"ele_kabel", ""}});
  RecordingProgressWindow window;
  geoNet_setProgressWindow(&window);
  // Starting with a hidden window, the build shows it, labels it, reports progress twice and
  // closes it.
  geoNet_buildTopology(geoSet, geoNets[0]);
  EXPECT_EQ(window.calls, (std::vector<std::string>{"show", "label Build Net Topology...",
                                                    "progress 2 0", "progress 0 0", "close"}));
  window.calls.clear();
  // The window is marked as already open, so the next build must not close it.
  window.visible = true;
  geoNet_buildTopology(geoSet, geoNets[0]);
  EXPECT_TRUE(window.visible) << "a window that was open stays open";
}

// ---- the build against a plain transcription of its steps ----

/// The type-1 build step by step on full vertex records, as plainly as it can be written:
/// collect, round, sort all by sub-net id and each run by x with the net code's quicksort,
/// link by the plain sweep, number the nodes, connect, sort the connections by node.
void buildPlainly(const TGeoSet& geoSet, TGeoNet& net) {
  // Vertices are collected table by table in net order and, within a table, in the order of the
  // layer's points.
  std::vector<TVertexPnt> vertices;
  for (const TNetTopoTable& table : net.aNetTopoTables) {
    const int layerIndex = geoData_getLayerIndex(geoSet, table.tableName, true);
    // Tables whose layer name is not found are skipped.
    if (layerIndex < 0) continue;
    const TLayer& layer = geoSet.aLayers[static_cast<std::size_t>(layerIndex)];
    const int subNetColumn = geoData_getColumnIndex(geoSet, layerIndex, table.colNameSubNetId);
    for (std::size_t slot = 0; slot < layer.aPoints.size(); ++slot) {
      const TPnt& point = layer.aPoints[slot];
      // A point that belongs to no element, or whose element is invalid (disabled or deleted), is
      // skipped. Hidden elements are dropped on the next step.
      if (point.elemIndex < 0 || !geoData_isElemValid(geoSet, layerIndex, point.elemIndex))
        continue;
      const TElement& element = layer.aElements[static_cast<std::size_t>(point.elemIndex)];
      if (!element.isDisplay1) continue;
      TVertexPnt v;
      v.tableId = table.tableId;
      v.elementId = point.elemIndex;
      // Both coordinates are rounded with the net's decimal count before sorting, so positions
      // that round alike match.
      v.x = geoNet_roundCoordinate(point.x, net.coordPrecisionDecimalCounts);
      v.y = geoNet_roundCoordinate(point.y, net.coordPrecisionDecimalCounts);
      v.subNetId = geoData_getRowValue(element, subNetColumn);
      const int p = static_cast<int>(slot);
      // One-point elements check start == end first. This way a single vertex is 'p' and never
      // 's'.
      v.vertexType = element.startPointIndex == element.endPointIndex ? 'p'
                     : p == element.startPointIndex                   ? 's'
                     : p == element.endPointIndex                     ? 'e'
                                                                      : 'v';
      vertices.push_back(v);
    }
  }
  const int count = static_cast<int>(vertices.size());
  // Zero or one vertex needs no sort. The sweep still runs and finds nothing to link.
  if (count >= 2) {
    // First every vertex is ordered by sub-net id in UTF-16 order, then each run of equal ids is
    // ordered by x. Only vertices of the same sub-net sit next to each other for the sweep.
    geoNet_quickSort(
        vertices, 0, count - 1,
        [](const TVertexPnt& v) -> const std::string& { return v.subNetId; },
        [](const std::string& a, const std::string& b) {
          return geoNet_compareUtf16Ordinal(a, b);
        });
    int runStart = 0;
    // The loop runs to i == count so that the last run is closed too. With ids "", "", "A", the
    // runs are [0,1] and [2,2].
    for (int i = 1; i <= count; ++i) {
      if (i < count && vertices[static_cast<std::size_t>(i)].subNetId ==
                           vertices[static_cast<std::size_t>(runStart)].subNetId) {
        continue;
      }
      // A run of one vertex is already in order and is not passed to the sort.
      if (i - 1 > runStart) {
        geoNet_quickSort(
            vertices, runStart, i - 1, [](const TVertexPnt& v) { return v.x; },
            geoNet_compareNumbers);
      }
      runStart = i;
    }
  }
  // The sweep sets connectionCount on the main vertex of each group, and mainVertexLink on the
  // vertices that point to it.
  geoNet_linkCoincidingVerticesBySweep(vertices);
  net.aNodes.clear();
  net.aConnections.clear();
  for (TVertexPnt& v : vertices) {
    // Only a vertex with more than one coinciding vertex becomes a node. Node ids run from 1 in
    // vertex order.
    if (v.connectionCount <= 1) continue;
    v.nodeIndex = static_cast<int>(net.aNodes.size());
    TNetnode node;
    node.nodeId = v.nodeIndex + 1;
    node.x = v.x;
    node.y = v.y;
    net.aNodes.push_back(node);
  }
  for (const TVertexPnt& v : vertices) {
    int nodeIndex = v.nodeIndex;
    // A vertex that is not a main vertex connects to its main vertex's node, or to nothing when
    // mainVertexLink is -1.
    if (v.connectionCount <= 1) {
      if (v.mainVertexLink == -1) continue;
      nodeIndex = vertices[static_cast<std::size_t>(v.mainVertexLink)].nodeIndex;
    }
    net.aConnections.push_back({net.aNodes[static_cast<std::size_t>(nodeIndex)].nodeId, v.tableId,
                                v.elementId, v.vertexType});
  }
  net.nodeCounter = static_cast<int>(net.aNodes.size());
  net.connectionCounter = static_cast<int>(net.aConnections.size());
  // Connections are sorted by node id with the same quicksort as the build, so that ties end up in
  // the same order.
  geoNet_sortByNumber(net.aConnections, net.connectionCounter,
                      [](const TNetElemConnection& c) { return static_cast<double>(c.nodeId); });
}

/// Nodes and connections of two builds equal, node positions bit for bit (a -0 stays -0).
void expectSameBuild(const TGeoNet& built, const TGeoNet& plain) {
  ASSERT_EQ(built.nodeCounter, plain.nodeCounter);
  for (int n = 0; n < plain.nodeCounter; ++n) {
    const TNetnode& a = plain.aNodes[static_cast<std::size_t>(n)];
    const TNetnode& b = built.aNodes[static_cast<std::size_t>(n)];
    // == treats -0.0 and 0.0 as equal and NaN as unequal to itself. signbit tells the zeros apart,
    // and isnan lets two NaNs match.
    const bool sameX =
        std::isnan(a.x) ? std::isnan(b.x) : a.x == b.x && std::signbit(a.x) == std::signbit(b.x);
    const bool sameY =
        std::isnan(a.y) ? std::isnan(b.y) : a.y == b.y && std::signbit(a.y) == std::signbit(b.y);
    ASSERT_TRUE(a.nodeId == b.nodeId && sameX && sameY) << "node " << n;
  }
  ASSERT_EQ(built.connectionCounter, plain.connectionCounter);
  for (int k = 0; k < plain.connectionCounter; ++k) {
    const TNetElemConnection& a = plain.aConnections[static_cast<std::size_t>(k)];
    const TNetElemConnection& b = built.aConnections[static_cast<std::size_t>(k)];
    // Each connection must match in all four fields at the same position, which makes the check
    // order-sensitive.
    ASSERT_TRUE(a.nodeId == b.nodeId && a.tableId == b.tableId && a.elementId == b.elementId &&
                a.vertexType == b.vertexType)
        << "connection " << k;
  }
}

TEST_F(GeoNetTopoBuildTest, BuildGivesWhatThePlainStepsGive) {
  // Random nets with rounding, coinciding ends, crossing lines and sub-nets (with texts
  // beyond ASCII) or none; every node and connection in the same order, and every element
  // value.
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    startCase();
    const RandomNet random(seed);
    random.build(geoSet);
    const int netIndex = random.defineNet(geoSet);
    TLayer& leitung = geoSet.aLayers[RandomNet::kLeitung];
    const char* subNets[] = {"", "B", "a", "\xc3\xa4", "\xf0\x9f\x94\x8c", "\xef\xbc\xa1"};
    for (int e = 0; e < leitung.elementCount; ++e) {
      // (e * 7 + seed) % 6 spreads the six sub-net ids over the elements differently for each
      // seed.
      geoData_setElemValue(geoSet, RandomNet::kLeitung, e, "netz",
                           subNets[(e * 7 + static_cast<int>(seed)) % 6]);
    }
    if (seed % 2 == 1) {
      // Without sub-nets every vertex has the same sub-net id.
      for (TNetTopoTable& table : geoNets[static_cast<std::size_t>(netIndex)].aNetTopoTables) {
        table.colNameSubNetId.clear();
      }
    }
    // The copy is taken before the rebuild, so plain starts from the same net definition as the
    // real build.
    TGeoNet plain = geoNets[static_cast<std::size_t>(netIndex)];
    geoNet_rebuildNet(geoSet, geoNets[static_cast<std::size_t>(netIndex)]);
    const TGeoNet& built = geoNets[static_cast<std::size_t>(netIndex)];
    // buildPlainly reads table.tableId but does not refresh it itself, so the ids are refreshed
    // here first.
    geoNet_refreshTableIds(geoSet, plain);
    buildPlainly(geoSet, plain);

    ASSERT_NO_FATAL_FAILURE(expectSameBuild(built, plain));
    // More than ten connections, so the comparison above was not passed on an almost empty net.
    ASSERT_GT(plain.connectionCounter, 10);
    int nodeCount = 0;
    // geoNet_buildConnections returns the connections and gives the node count through nodeCount.
    // Both are compared with the plain build.
    const std::vector<TNetElemConnection> connections =
        geoNet_buildConnections(geoSet, built, nodeCount);
    EXPECT_EQ(nodeCount, plain.nodeCounter);
    ASSERT_EQ(static_cast<int>(connections.size()), plain.connectionCounter);
    for (int k = 0; k < plain.connectionCounter; ++k) {
      ASSERT_EQ(connections[static_cast<std::size_t>(k)].nodeId,
                plain.aConnections[static_cast<std::size_t>(k)].nodeId);
      ASSERT_EQ(connections[static_cast<std::size_t>(k)].elementId,
                plain.aConnections[static_cast<std::size_t>(k)].elementId);
    }

    // Element values: appended table by table in net order and sorted by key.
    std::vector<TNetElemValue> values;
    for (const TNetTopoTable& table : built.aNetTopoTables) {
      // Records are collected per table and then sorted by elemValueKey with the net's sort, to
      // match the order of aNetElemValues.
      geoNet_forEachElemValue(geoSet, table, [&](const TNetElemValue& v) { values.push_back(v); });
    }
    geoNet_sortByNumber(values, static_cast<int>(values.size()), [](const TNetElemValue& v) {
      return geoNet_elemValueKey(v.tableId, v.elementId);
    });
    ASSERT_EQ(built.netElemValueCounter, static_cast<int>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) {
      const TNetElemValue& a = values[i];
      const TNetElemValue& b = built.aNetElemValues[i];
      ASSERT_TRUE(a.tableId == b.tableId && a.elementId == b.elementId &&
                  a.elemLength == b.elemLength && a.weight == b.weight && a.attr1 == b.attr1 &&
                  a.attr2 == b.attr2 && a.attr3 == b.attr3 && a.attr4 == b.attr4)
          << "value " << i;
    }
  }
}

TEST_F(GeoNetTopoBuildTest, BuildOfOddCoordinatesGivesWhatThePlainStepsGive) {
  // Without sub-nets the build sorts by whole-number keys of the rounded x values where
  // it can, and by the x values where it cannot; the order must be the same either way.
  // Each net: lines and points on a few x columns (many equal x values, ends meeting,
  // one-point lines), with the odd values of the case mixed in.
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    int decimals;
    std::vector<double> columns;  // x values the vertices take
  };
  const Case cases[] = {
      {"rounded to thousandths", 3, {0, 10, 10.0004, 10.0005, 10.0015, 20, 20.001}},
      {"negative, rounded to whole numbers", 0, {-7, -6.5, -5.5, -5, 0, 0.5, 3}},
      {"fifteen decimals", 15, {0.1, 0.2, 0.3, 0.30000000000000004, 0.5}},
      {"sixteen decimals", 16, {0.1, 0.2, 0.3, 0.5}},
      {"unrounded", -1, {0, 10, 10.0004, 10.0009, 20}},
      {"negative zero", 3, {-0.0, 0.0, -0.0001, 0.0002, 10}},
      {"keys beyond 32 bits", 3, {0, 1, 4294967.295, 4294967.296, 5000000}},
      {"keys within 32 bits from far off", 3, {-3000000, -2999999.9995, 1294967.295}},
      {"beyond exact keys", 3, {0, 1, 1.2e12, 1.2e12 + 0.001}},
      {"not a number", 3, {0, 1, nan, 2}},
      {"infinite", 3, {0, inf, 1, -inf}},
  };
  for (const Case& c : cases) {
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
      SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
      startCase();
      addLayer("ele_kabel", 2);
      addLayer("ele_muffe", 1);
      std::mt19937 rng(seed);
      auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
      // x is drawn from the case's columns, and y from 0, 0.5, 1.0 and 1.5, so vertices often
      // share a position.
      auto xy = [&]() -> XY { return {c.columns[pick(c.columns.size())], 0.5 * pick(4)}; };
      // 10 to 69 elements. Each is one of: a point in ele_muffe, a one-point line, or a line of 2
      // to 4 points.
      const int elements = 10 + static_cast<int>(pick(60));
      for (int e = 0; e < elements; ++e) {
        const std::size_t kind = pick(4);
        if (kind == 0) {
          addElement(1, {xy()});
        } else if (kind == 1) {
          addElement(0, {xy()});  // a line of one point
        } else {
          std::vector<XY> points;
          const std::size_t count = 2 + pick(3);
          for (std::size_t p = 0; p < count; ++p) points.push_back(xy());
          addElement(0, points);
        }
      }
      const int netIndex = geoNet_defineNet(geoSet, "Ele", "", "", c.decimals);
      for (const char* table : {"ele_kabel", "ele_muffe"}) {
        geoNet_addNetTopoTable(geoSet, netIndex, table, "", "", "", "", "", "", "", "");
      }
      // The same copy, refresh and plain build as above. Here ASSERT_GT only needs at least one
      // connection.
      TGeoNet plain = geoNets[static_cast<std::size_t>(netIndex)];
      geoNet_rebuildNet(geoSet, geoNets[static_cast<std::size_t>(netIndex)]);
      geoNet_refreshTableIds(geoSet, plain);
      buildPlainly(geoSet, plain);
      ASSERT_GT(plain.connectionCounter, 0);
      expectSameBuild(geoNets[static_cast<std::size_t>(netIndex)], plain);
    }
  }
}

TEST_F(GeoNetTopoBuildTest, BuildOfTablesEmptySmallAndLargeGivesWhatThePlainStepsGive) {
  // Three tables with sub-nets, collected one after the other: growing first tables,
  // empty tables and tables of a single element, with elements that do not take part
  // (hidden or deleted) among them; the last case a net of 80,000 vertices.
  struct Case {
    const char* name;
    int cables;
    int sleeves;
    int taps;
  };
  std::vector<Case> cases;
  for (int cables = 0; cables <= 9; ++cables) {
    cases.push_back({"a few cables, an empty table, one tap", cables, 0, 1});
    cases.push_back({"a few cables, one sleeve, a few taps", cables, 1, 4});
    cases.push_back({"a few cables, a few sleeves, an empty table", cables, 5, 0});
  }
  cases.push_back({"many cables", 40000, 1, 3});
  const char* subNets[] = {"", "B", "a", "\xc3\xa4"};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.cables) + " cables");
    startCase();
    const int cable = addLayer("ele_kabel", 2, {"netz"});
    const int sleeve = addLayer("ele_muffe", 1, {"netz"});
    const int tap = addLayer("ele_hak", 1, {"netz"});
    // serial runs on across all three tables, so the sub-net ids and the hidden and deleted
    // patterns shift with the size of the earlier tables.
    int serial = 0;
    auto add = [&](int layer, int count, bool isLine) {
      for (int e = 0; e < count; ++e, ++serial) {
        // Points sit on x = 0 to 6. A line goes from (serial % 7, 0) to ((serial + 3) % 7, 1).
        const double x = serial % 7;
        std::vector<XY> points{{x, 0}};
        if (isLine) points.push_back({(serial + 3) % 7, 1});
        const int index = addElement(layer, points, {{"netz", subNets[serial % 4]}});
        // serial 3, 8, 13, … are hidden and serial 4, 10, 16, … are deleted. Serial 28 is hidden,
        // and serials that meet both rules are hidden and deleted.
        if (serial % 5 == 3) element(layer, index).isDisplay1 = false;
        if (serial % 6 == 4) element(layer, index).isDeleted = true;
      }
    };
    add(cable, c.cables, true);
    add(sleeve, c.sleeves, false);
    add(tap, c.taps, false);
    const int netIndex = geoNet_defineNet(geoSet, "Ele", "", "", 3);
    for (const char* table : {"ele_kabel", "ele_muffe", "ele_hak"}) {
      geoNet_addNetTopoTable(geoSet, netIndex, table, "", "", "", "", "", "", "", "netz");
    }
    TGeoNet plain = geoNets[static_cast<std::size_t>(netIndex)];
    geoNet_rebuildNet(geoSet, geoNets[static_cast<std::size_t>(netIndex)]);
    geoNet_refreshTableIds(geoSet, plain);
    buildPlainly(geoSet, plain);
    expectSameBuild(geoNets[static_cast<std::size_t>(netIndex)], plain);
  }
}

// ---- linking coinciding vertices ----

/// Random vertices packed on few x columns and few y rows (so that many share an x), at
/// and around the tolerance apart, in sub-nets; sorted as the build sorts them unless
/// `isSorted` is false. `oddValue` puts one NaN, infinite or huge coordinate in.
std::vector<TVertexPnt> randomVertices(std::mt19937& rng, bool isSorted, double oddValue) {
  // pick(n) gives 0 to n - 1.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint32_t>(n)); };
  const double offsets[] = {0, 0, 0.001, -0.001, 0.0005, 0.0007, -0.0004, 1e-9, 0.0011, 0.002};
  const char* subNets[] = {"", "", "A", "B", "\xc3\xa4"};
  // 2 to 1501 vertices on 1 to 8 columns 100 apart.
  const int count = 2 + pick(1500);
  const int columns = 1 + pick(8);
  std::vector<TVertexPnt> vertices(static_cast<std::size_t>(count));
  for (TVertexPnt& v : vertices) {
    // Only about a quarter of the vertices get an x offset, so most share their column's x
    // exactly.
    v.x = 100.0 * pick(columns) + offsets[pick(10)] * (pick(4) == 0 ? 1 : 0);
    // Rows are 0.001 apart and the offsets range from 1e-9 to 0.002, so neighbours fall both
    // inside and outside the tolerance.
    v.y = 0.001 * pick(60) + offsets[pick(10)];
    v.subNetId = subNets[pick(5)];
    v.tableId = pick(3);
    v.elementId = pick(1000);
  }
  // An oddValue of 0 means no odd coordinate is put in.
  if (oddValue != 0) vertices[static_cast<std::size_t>(pick(count))].y = oddValue;
  if (isSorted) {
    // A stable sort by UTF-16 sub-net id, then by x, gives the order the build hands to the
    // linking.
    std::stable_sort(vertices.begin(), vertices.end(),
                     [](const TVertexPnt& a, const TVertexPnt& b) {
                       const int bySubNet = geoNet_compareUtf16Ordinal(a.subNetId, b.subNetId);
                       return bySubNet != 0 ? bySubNet < 0 : a.x < b.x;
                     });
  }
  return vertices;
}

// The cell-based linking must give the same mainVertexLink and connectionCount for every vertex as
// the plain sweep, including on unsorted input and on NaN, infinite or huge coordinates.
TEST(GeoNetVertexLinking, CellSweepLinksAsThePlainSweep) {
  struct Case {
    const char* name;
    bool isSorted;
    double oddValue;
  };
  const Case cases[] = {
      {"sorted as the build sorts", true, 0},
      {"not sorted", false, 0},
      {"a coordinate that is not a number", true, std::numeric_limits<double>::quiet_NaN()},
      {"an infinite coordinate", true, std::numeric_limits<double>::infinity()},
      {"a coordinate too large for cells", true, 1e13},
  };
  for (const Case& c : cases) {
    // The generator is reseeded for each case, so every case draws the same sequence of random
    // values.
    std::mt19937 rng(20260301);
    int linked = 0;
    for (int round = 0; round < 60; ++round) {
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
      const std::vector<TVertexPnt> input = randomVertices(rng, c.isSorted, c.oddValue);
      std::vector<TVertexPnt> plain = input;
      std::vector<TVertexPnt> cells = input;
      geoNet_linkCoincidingVerticesBySweep(plain);
      geoNet_linkCoincidingVertices(cells);
      for (std::size_t i = 0; i < input.size(); ++i) {
        ASSERT_EQ(plain[i].mainVertexLink, cells[i].mainVertexLink) << "vertex " << i;
        ASSERT_EQ(plain[i].connectionCount, cells[i].connectionCount) << "vertex " << i;
        // Links are counted over all 60 rounds, to show that the equal results above are not just
        // two empty results.
        if (plain[i].mainVertexLink >= 0) ++linked;
      }
    }
    // Unsorted vertices end the sweep early and link few.
    EXPECT_GT(linked, c.isSorted ? 1000 : 0) << "the vertices are meant to coincide in places";
  }
}

}  // namespace
}  // namespace nettopotest
