#include "nettopo/GeoNetTopoTrace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "NetTopoTestSupport.h"

namespace nettopotest {
namespace {

constexpr int kPathTrace = 1;

/// Cables in layer 0 ("ele_kabel", weight column "gewicht"), switching points in layer 1.
class GeoNetPathTraceTest : public NetTopoTest {
 protected:
  void makeNet(const std::vector<std::vector<XY>>& cables, bool weighted = false) {
    addLayer("ele_kabel", 2, {"gewicht"});
    addLayer("ele_ds_trennpunkt", 1, {"schaltzustand"});
    for (const std::vector<XY>& cable : cables) addElement(0, cable);
    const int net = geoNet_defineNet(geoSet, "Ele", "", "", 3);
    geoNet_addNetTopoTable(geoSet, net, "ele_kabel", "", "", weighted ? "gewicht" : "", "", "", "",
                           "", "");
    geoNet_addNetTopoTable(geoSet, net, "ele_ds_trennpunkt", "", "", "", "schaltzustand", "", "",
                           "", "");
  }

  static std::vector<int> chain(int traceIndex) {
    std::vector<int> result;
    for (int i = traceIndex; i >= 0; i = traceElements[i].parentTraceIndex) {
      result.push_back(i);
      if (result.size() > traceElements.size()) break;
    }
    return result;
  }

  static ElemSet cables(const std::vector<int>& elements) {
    ElemSet result;
    for (int e : elements) result.insert({0, e});
    return result;
  }

  static int countLogLines(const TStringList& log, const std::string& part) {
    return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const std::string& line) {
      return line.find(part) != std::string::npos;
    }));
  }
};

TEST_F(GeoNetPathTraceTest, CablesJoinedByAThirdGiveOnePathOfAllThree) {
  makeNet({{{0, 0}, {10, 0}}, {{10, 0}, {20, 0}}, {{20, 0}, {30, 0}}, {{30, 0}, {40, 0}}});
  select(0, 0);
  select(0, 2);
  TStringList log;
  geoNet_attachTraceLog(&log);
  traceWith(algorithmOfType(kPathTrace));

  EXPECT_EQ(selectedElements(), cables({0, 1, 2}));
  EXPECT_TRUE(messageBoxes.empty());
  EXPECT_EQ(countLogLines(log, "] add : "), 1);
  EXPECT_EQ(countLogLines(log, "] add2 : "), 1);
  ASSERT_EQ(tracePaths.size(), 1u) << "the meeting recorded twice is kept once";
  const TTracePath& path = tracePaths[0];
  // The first start object ends the first chain; the second one is the second chain.
  const std::vector<int> first = chain(path.traceElemIndex1);
  EXPECT_EQ(first.back(), 0);
  EXPECT_EQ(traceElements[first.front()].elementId, 1);
  EXPECT_EQ(path.traceElemIndex2, 1);
  EXPECT_EQ(chain(path.traceElemIndex2), std::vector<int>{1});
  EXPECT_EQ(path.originElemIndex1, 0);
  EXPECT_EQ(path.originElemIndex2, 1);
  // Start objects carry no weight and no length of their own.
  EXPECT_DOUBLE_EQ(path.totalLength, 10);
  EXPECT_DOUBLE_EQ(path.totalWeight, 1010);
  EXPECT_EQ(geoNet_secondStartObject().elementId, 2);

  const std::vector<std::string> reported = debugTexts(3);
  EXPECT_NE(std::find(reported.begin(), reported.end(), "traceIndex=1 tab=0=ele_kabel elem=2"),
            reported.end());
  EXPECT_NE(std::find(reported.begin(), reported.end(), "traceIndex=0 tab=0=ele_kabel elem=0"),
            reported.end());
}

TEST_F(GeoNetPathTraceTest, CheaperRouteWinsAndBothMeetingsAreKept) {
  // S and T are joined directly by X (90 long) and by the detour Y1, Y2, Y3 (200 long),
  // which meets T at its other end. The lengths of the start objects do not count.
  const std::vector<std::vector<XY>> shapes = {
      {{0, 0}, {10, 0}},      // 0 S
      {{100, 0}, {110, 0}},   // 1 T
      {{10, 0}, {100, 0}},    // 2 X
      {{10, 0}, {10, 50}},    // 3 Y1
      {{10, 50}, {110, 50}},  // 4 Y2
      {{110, 50}, {110, 0}},  // 5 Y3
  };
  struct Case {
    const char* name;
    bool weighted;
    const char* weightOfX;
    std::vector<int> expected;
    double firstLength;
  };
  const Case cases[] = {
      {"unweighted: the shorter route", false, "", {0, 1, 2}, 90},
      {"weighted: the lighter route", true, "0,01", {0, 1, 3, 4, 5}, 200},
      {"weighted alike: the shorter route", true, "1", {0, 1, 2}, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startCase();
    makeNet(shapes, c.weighted);
    for (int e = 0; e < 6; ++e) geoData_setElemValue(geoSet, 0, e, "gewicht", "1");
    geoData_setElemValue(geoSet, 0, 2, "gewicht", c.weightOfX);
    select(0, 0);
    select(0, 1);
    traceWith(algorithmOfType(kPathTrace));
    EXPECT_EQ(selectedElements(), cables(c.expected));
    ASSERT_EQ(tracePaths.size(), 2u);
    EXPECT_DOUBLE_EQ(tracePaths[0].totalLength, c.firstLength);
    EXPECT_EQ(geoNet_findShortestPath(), 0);
  }
}

TEST_F(GeoNetPathTraceTest, CheaperRouteFoundLaterRedirectsTheTree) {
  // X is first reached over the long cable L; the short cables s1, s2 reach it more
  // cheaply one step later, and the tree is hung over to them.
  makeNet({
      {{0, 0}, {10, 0}},                         // 0 S
      {{60, 0}, {70, 0}},                        // 1 T
      {{10, 0}, {10, 100}, {50, 100}, {50, 0}},  // 2 L, 240 long
      {{10, 0}, {30, 0}},                        // 3 s1
      {{30, 0}, {50, 0}},                        // 4 s2
      {{50, 0}, {60, 0}},                        // 5 X
  });
  select(0, 0);
  select(0, 1);
  TStringList log;
  geoNet_attachTraceLog(&log);
  traceWith(algorithmOfType(kPathTrace));
  EXPECT_EQ(selectedElements(), cables({0, 1, 3, 4, 5}));
  EXPECT_GE(countLogLines(log, "    shorter path."), 1);
  const int x = traceIndexOf(0, 5);
  ASSERT_GE(x, 0);
  const int parent = traceElements[x].parentTraceIndex;
  EXPECT_EQ(traceElements[parent].elementId, 4);
}

TEST_F(GeoNetPathTraceTest, BarrierOnTheOnlyRouteLeavesNoPath) {
  makeNet({{{0, 0}, {10, 0}}, {{10, 0}, {20, 0}}, {{20, 0}, {30, 0}}});
  addElement(1, {{10, 0}}, {{"schaltzustand", "2"}});
  select(0, 0);
  select(0, 2);
  TTraceAlogorithm algorithm = algorithmOfType(kPathTrace);
  TTraceFilter filter;
  filter.tableId = geoNet_getTableId(0, "ele_ds_trennpunkt");
  filter.colName = "schaltzustand";
  filter.colValue = "2";
  algorithm.aTraceFilters.push_back(filter);
  traceWith(algorithm, true);
  EXPECT_TRUE(tracePaths.empty());
  EXPECT_EQ(selectedElements(), cables({0, 2})) << "nothing is added to the selection";
  EXPECT_EQ(messageBoxes, std::vector<std::string>{"Kein Netzverfolgungs-Resultat vorhanden."});
  EXPECT_EQ(geoNet_findShortestPath(), -1);
}

TEST_F(GeoNetPathTraceTest, WithMoreThanTwoObjectsThePathLeadsToTheLastOne) {
  makeNet({
      {{0, 0}, {10, 0}},         // 0 S
      {{10, 0}, {20, 0}},        // 1 X
      {{100, 100}, {110, 100}},  // 2 an isolated object
      {{20, 0}, {30, 0}},        // 3 the last object
  });
  select(0, 0);
  select(0, 2);
  select(0, 3);
  traceWith(algorithmOfType(kPathTrace));
  EXPECT_EQ(messageBoxes, std::vector<std::string>{
                              "Eine Pfad-Verfolgung kann nur genau zwischen 2 Objekte erfolgen."});
  ASSERT_EQ(tracePaths.size(), 1u);
  const TTracePath& path = tracePaths[0];
  EXPECT_EQ(traceElements[path.traceElemIndex2].elementId, 3);
  EXPECT_EQ(path.originElemIndex2, 2);
  EXPECT_TRUE(element(0, 1).isSelected);
  EXPECT_TRUE(traceElements[traceIndexOf(0, 2)].isTraced) << "other objects are never expanded";
}

TEST_F(GeoNetPathTraceTest, EqualPathsOfDifferentRoutesAreThinnedToOne) {
  // Two routes of equal length around a square: both meetings have the same totals, so
  // the later one counts as a duplicate.
  makeNet({
      {{0, 0}, {10, 0}},     // 0 S
      {{30, 0}, {40, 0}},    // 1 T
      {{10, 0}, {20, 10}},   // 2 upper half
      {{20, 10}, {30, 0}},   // 3
      {{10, 0}, {20, -10}},  // 4 lower half
      {{20, -10}, {30, 0}},  // 5
  });
  select(0, 0);
  select(0, 1);
  traceWith(algorithmOfType(kPathTrace));
  ASSERT_EQ(tracePaths.size(), 1u);
  const ElemSet selected = selectedElements();
  EXPECT_EQ(selected.size(), 4u);
  const bool upper = selected.count({0, 2}) == 1 && selected.count({0, 3}) == 1;
  const bool lower = selected.count({0, 4}) == 1 && selected.count({0, 5}) == 1;
  EXPECT_TRUE(upper != lower) << "one whole route";
}

}  // namespace
}  // namespace nettopotest
