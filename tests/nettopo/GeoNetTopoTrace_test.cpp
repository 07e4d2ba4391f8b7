/*
 * Drives the net tracing through small electricity nets and compares the selection each trace
 * leaves with an expected element set. Each case builds layers and elements, defines net 0 with
 * its topo tables, selects start elements and runs an algorithm through traceWith. The trace fills
 * traceElements, giving each element a parent index and an accumulated length, and lists the stop
 * elements where a filter blocked it. Further tests cover filters, start element classes,
 * direction rules, limits, breadth-first order, the sorted trace index, messages, the log and the
 * progress window.
 */
#include "nettopo/GeoNetTopoTrace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "NetTopoTestSupport.h"
#include "base/DateTime.h"

namespace nettopotest {
namespace {

// Layer indices of the three tables. They hold because makeElectricNet adds these layers in this
// order before any other layer.
constexpr int kKabel = 0;
constexpr int kMuffe = 1;
constexpr int kSchalter = 2;

// An element to add: its layer, its vertices (one for a point, two or more for a line) and its
// attribute values by column.
struct Shape {
  int layer;
  std::vector<XY> xy;
  std::vector<std::pair<std::string, std::string>> values = {};
};

/// A filter given by table name, resolved to the table id when the net exists.
struct FilterSpec {
  const char* table;
  const char* column;
  const char* value;
  // An empty second column leaves a single condition. When it is set, both conditions must match,
  // as the case with "9" shows.
  const char* column2 = "";
  const char* value2 = "";
};

// Fixture helpers that build the standard net and turn table names into the ids the trace
// structures need.
class GeoNetTopoTraceTest : public NetTopoTest {
 protected:
  /// The three tables of the electricity net: cables (lines) with the attribute columns
  /// "status" and "richtung", joints (points) with "typ", switching points with
  /// "schaltzustand".
  void makeElectricNet(const std::vector<Shape>& shapes) {
    // Layers come first so their indices are 0, 1 and 2, matching kKabel, kMuffe and kSchalter.
    // The elements follow, then the net, whose table order gives the table ids printed in the
    // trace log.
    addLayer("ele_kabel", 2, {"status", "richtung", "other"});
    addLayer("ele_muffe", 1, {"typ"});
    addLayer("ele_ds_trennpunkt", 1, {"schaltzustand"});
    for (const Shape& shape : shapes) addElement(shape.layer, shape.xy, shape.values);
    const int net = geoNet_defineNet(geoSet, "Ele", "", "", 3);
    // For cables the first attribute column is "status" and the second "richtung". "other" is no
    // attribute column, so filters on it never match.
    geoNet_addNetTopoTable(geoSet, net, "ele_kabel", "", "", "", "status", "richtung", "", "", "");
    geoNet_addNetTopoTable(geoSet, net, "ele_muffe", "", "", "", "typ", "", "", "", "");
    geoNet_addNetTopoTable(geoSet, net, "ele_ds_trennpunkt", "", "", "", "schaltzustand", "", "",
                           "", "");
  }

  // The table id is looked up in net 0 at call time, so this must run after makeElectricNet; an
  // unknown table name gives -1.
  static TTraceFilter filterOf(const FilterSpec& spec) {
    TTraceFilter filter;
    filter.tableId = geoNet_getTableId(0, spec.table);
    filter.colName = spec.column;
    filter.colValue = spec.value;
    filter.colName2 = spec.column2;
    filter.colValue2 = spec.value2;
    filter.filterType = 1;
    return filter;
  }

  void selectAll(const std::vector<ElemRef>& elements) {
    for (const auto& [layer, e] : elements) select(layer, e);
  }

  static ElemSet asSet(const std::vector<ElemRef>& elements) {
    return ElemSet(elements.begin(), elements.end());
  }

  // Copies the global stop list in its order and keeps duplicates: an element that stopped the
  // trace twice appears twice.
  static std::vector<ElemRef> stopElements() {
    std::vector<ElemRef> result;
    for (int i = 0; i < traceStopElementCount; ++i) {
      result.push_back({traceStopElements[i].tableId, traceStopElements[i].elementId});
    }
    return result;
  }
};

// ---- connectivity ----

TEST_F(GeoNetTopoTraceTest, FloodSelectsWhatIsConnectedThroughNodes) {
  struct Case {
    const char* name;
    std::vector<Shape> shapes;
    std::vector<ElemRef> starts;
    std::vector<ElemRef> expected;
  };
  // Only end points form nodes. Two lines crossing at inner vertices stay apart, but an end point
  // or a point element on an inner vertex joins the line there. With precision 3, 100.0004 and
  // 100.0 share a node, while 100.002 lies two steps of 0.001 away and does not.
  const Case cases[] = {
      {"shared end points connect",
       {{kKabel, {{0, 0}, {10, 0}}},
        {kKabel, {{10, 0}, {20, 0}}},
        {kKabel, {{20, 0}, {20, 10}}},
        {kKabel, {{50, 50}, {60, 50}}}},
       {{kKabel, 0}},
       {{kKabel, 0}, {kKabel, 1}, {kKabel, 2}}},
      {"lines crossing at an inner vertex do not connect",
       {{kKabel, {{0, 0}, {10, 0}, {20, 0}}}, {kKabel, {{10, -10}, {10, 0}, {10, 10}}}},
       {{kKabel, 0}},
       {{kKabel, 0}}},
      {"an end point on an inner vertex connects",
       {{kKabel, {{0, 0}, {10, 0}, {20, 0}}}, {kKabel, {{10, 0}, {10, 10}}}},
       {{kKabel, 1}},
       {{kKabel, 0}, {kKabel, 1}}},
      {"a crossing with a line end at the node joins all of them",
       {{kKabel, {{0, 0}, {10, 0}, {20, 0}}},
        {kKabel, {{10, -10}, {10, 0}, {10, 10}}},
        {kKabel, {{10, 0}, {15, 15}}}},
       {{kKabel, 0}},
       {{kKabel, 0}, {kKabel, 1}, {kKabel, 2}}},
      {"a point on an inner vertex connects",
       {{kKabel, {{0, 0}, {10, 0}, {20, 0}}}, {kMuffe, {{10, 0}}}},
       {{kMuffe, 0}},
       {{kKabel, 0}, {kMuffe, 0}}},
      {"ends within the rounding step meet",
       {{kKabel, {{0, 5}, {100.0004, 5}}}, {kKabel, {{100.0, 5}, {200, 5}}}},
       {{kKabel, 0}},
       {{kKabel, 0}, {kKabel, 1}}},
      {"ends two rounding steps apart do not meet",
       {{kKabel, {{0, 5}, {100.0, 5}}}, {kKabel, {{100.002, 5}, {200, 5}}}},
       {{kKabel, 0}},
       {{kKabel, 0}}},
      {"a start object without connections is the whole result",
       {{kKabel, {{0, 0}, {10, 0}}}, {kMuffe, {{50, 50}}}},
       {{kMuffe, 0}},
       {{kMuffe, 0}}},
      {"several start objects",
       {{kKabel, {{0, 0}, {10, 0}}},
        {kKabel, {{10, 0}, {20, 0}}},
        {kKabel, {{50, 0}, {60, 0}}},
        {kKabel, {{60, 0}, {70, 0}}},
        {kKabel, {{90, 0}, {95, 0}}}},
       {{kKabel, 0}, {kKabel, 3}},
       {{kKabel, 0}, {kKabel, 1}, {kKabel, 2}, {kKabel, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startCase();
    makeElectricNet(c.shapes);
    selectAll(c.starts);
    // Type 0 is the flood trace, which ignores directions and limits.
    traceWith(algorithmOfType(0));
    EXPECT_EQ(selectedElements(), asSet(c.expected));
    EXPECT_TRUE(messageBoxes.empty());
    // The count includes the start elements, so it matches the expected selection when nothing
    // else was selected before.
    EXPECT_EQ(traceElementCount, static_cast<int>(c.expected.size()));
  }
}

// Tracing adds to the existing selection instead of replacing it. An element whose isDisplay1 is
// false is not selected even though it touches the node at (10,0).
TEST_F(GeoNetTopoTraceTest, SelectionOnlyGrowsAndHiddenElementsAreNotReached) {
  makeElectricNet({{kKabel, {{0, 0}, {10, 0}}},
                   {kKabel, {{10, 0}, {20, 0}}},
                   {kKabel, {{10, 0}, {10, 10}}},
                   {kMuffe, {{100, 100}}}});
  element(kKabel, 2).isDisplay1 = false;
  select(kMuffe, 0);  // selected before, not connected
  select(kKabel, 0);
  traceWith(algorithmOfType(0));
  EXPECT_EQ(selectedElements(), asSet({{kKabel, 0}, {kKabel, 1}, {kMuffe, 0}}));
}

// ---- filters ----

TEST_F(GeoNetTopoTraceTest, FiltersActAsBarriers) {
  // Three cables in a row, a switching point on the node of the first two.
  auto row = [](const char* switchState, const char* middleStatus) {
    // switchState sets the switching point's schaltzustand and middleStatus the middle cable's
    // status. The middle cable always carries other = x for the case about a non-attribute column.
    return std::vector<Shape>{
        {kKabel, {{0, 0}, {10, 0}}},
        {kKabel, {{10, 0}, {20, 0}}, {{"status", middleStatus}, {"other", "x"}}},
        {kKabel, {{20, 0}, {30, 0}}},
        {kSchalter, {{10, 0}}, {{"schaltzustand", switchState}}}};
  };
  struct Case {
    const char* name;
    std::vector<Shape> shapes;
    std::vector<FilterSpec> filters;
    std::vector<ElemRef> starts;
    std::vector<ElemRef> expected;
    std::vector<ElemRef> expectedStops;
  };
  // Example: with the filter schaltzustand = 2 and the switch at 2, cable 0 reaches the node at
  // (10,0), selects the switch and records it as a stop, but never reaches cable 1. With the
  // switch at 1 the filter does not match and the trace runs through. In the line case the
  // matching cable is neither selected nor listed as a stop.
  const Case cases[] = {
      {"an open switching point stops the trace at its node",
       row("2", ""),
       {{"ele_ds_trennpunkt", "schaltzustand", "2"}},
       {{kKabel, 0}},
       {{kKabel, 0}, {kSchalter, 0}},
       {{kSchalter, 0}}},
      {"a closed switching point lets the trace pass",
       row("1", ""),
       {{"ele_ds_trennpunkt", "schaltzustand", "2"}},
       {{kKabel, 0}},
       {{kKabel, 0}, {kKabel, 1}, {kKabel, 2}, {kSchalter, 0}},
       {}},
      {"a matching line is left out and stops the trace",
       row("1", "x"),
       {{"ele_kabel", "status", "x"}},
       {{kKabel, 0}},
       {{kKabel, 0}, {kSchalter, 0}},
       {}},
      {"a column that is no attribute column never matches",
       row("1", ""),
       {{"ele_kabel", "other", "x"}},
       {{kKabel, 0}},
       {{kKabel, 0}, {kKabel, 1}, {kKabel, 2}, {kSchalter, 0}},
       {}},
      // Each cable at the switch finds it again and stops there; the far end of the
      // second cable lies at another node and is passed.
      {"a start object matching a filter is still expanded",
       row("2", ""),
       {{"ele_ds_trennpunkt", "schaltzustand", "2"}},
       {{kSchalter, 0}},
       {{kKabel, 0}, {kKabel, 1}, {kKabel, 2}, {kSchalter, 0}},
       {{kSchalter, 0}, {kSchalter, 0}}},
      {"a filter of another table does not touch the switching point",
       row("2", ""),
       {{"ele_muffe", "typ", "2"}},
       {{kKabel, 0}},
       {{kKabel, 0}, {kKabel, 1}, {kKabel, 2}, {kSchalter, 0}},
       {}},
      {"the second filter value must match as well",
       row("2", ""),
       {{"ele_ds_trennpunkt", "schaltzustand", "2", "schaltzustand", "9"}},
       {{kKabel, 0}},
       {{kKabel, 0}, {kKabel, 1}, {kKabel, 2}, {kSchalter, 0}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startCase();
    makeElectricNet(c.shapes);
    selectAll(c.starts);
    TTraceAlogorithm algorithm = algorithmOfType(0);
    // The filters go onto a fresh type 0 algorithm in each case, so no case inherits the filters
    // of another.
    for (const FilterSpec& spec : c.filters) algorithm.aTraceFilters.push_back(filterOf(spec));
    traceWith(algorithm);
    EXPECT_EQ(selectedElements(), asSet(c.expected));
    EXPECT_EQ(stopElements(), c.expectedStops);
  }
}

TEST_F(GeoNetTopoTraceTest, PointBarrierDropsEveryOtherNeighbourAtItsNodeOnly) {
  // The far end of the first cable holds the open switch, a joint and two more cables:
  // none of them is passed. Its near end at (0,0) leads on as usual.
  makeElectricNet({{kKabel, {{0, 0}, {10, 0}}},
                   {kKabel, {{10, 0}, {20, 0}}},
                   {kKabel, {{10, 0}, {10, 10}}},
                   {kMuffe, {{10, 0}}},
                   {kSchalter, {{10, 0}}, {{"schaltzustand", "2"}}},
                   {kKabel, {{0, 0}, {-10, 0}}},
                   {kKabel, {{-10, 0}, {-10, 5}}}});
  select(kKabel, 0);
  TTraceAlogorithm algorithm = algorithmOfType(0);
  algorithm.aTraceFilters.push_back(filterOf({"ele_ds_trennpunkt", "schaltzustand", "2"}));
  traceWith(algorithm);
  EXPECT_EQ(selectedElements(), asSet({{kKabel, 0}, {kSchalter, 0}, {kKabel, 3}, {kKabel, 4}}));
  // The switch is traced with parent index 0, the start cable, so a barrier belongs to the trace
  // tree even though nothing is expanded from it.
  const int stop = traceIndexOf(kSchalter, 0);
  ASSERT_GE(stop, 0);
  EXPECT_TRUE(traceElements[stop].isTraced);
  EXPECT_EQ(traceElements[stop].parentTraceIndex, 0);
}

// Type 4 with a length limit of 100: the cable is 10 long and the switch 190, so the switch ends
// at a total of 200 and is aborted. It is still listed as a stop, but traceWith selects it only
// when asked to select stops.
TEST_F(GeoNetTopoTraceTest, StopElementsLeftOutByALimitAreSelectedOnlyOnRequest) {
  // A switching point digitised with two points is long enough to exceed the limit.
  for (bool selectStops : {false, true}) {
    SCOPED_TRACE(selectStops);
    startCase();
    makeElectricNet(
        {{kKabel, {{0, 0}, {10, 0}}}, {kSchalter, {{10, 0}, {200, 0}}, {{"schaltzustand", "2"}}}});
    select(kKabel, 0);
    TTraceAlogorithm algorithm = algorithmOfType(4);
    algorithm.maxTraceLen = 100;
    algorithm.aTraceFilters.push_back(filterOf({"ele_ds_trennpunkt", "schaltzustand", "2"}));
    traceWith(algorithm, selectStops);
    ASSERT_EQ(stopElements(), (std::vector<ElemRef>{{kSchalter, 0}}));
    EXPECT_TRUE(traceElements[traceIndexOf(kSchalter, 0)].isTracedAborted);
    EXPECT_EQ(element(kSchalter, 0).isSelected, selectStops);
  }
}

// ---- start element classes ----

TEST_F(GeoNetTopoTraceTest, StartElementClassesSelectTheirElements) {
  struct Case {
    const char* name;
    const char* netName;
    const char* column;
    const char* value;
    std::vector<ElemRef> expected;
  };
  // With typ = abzweig, joints 0 and 2 match, but joint 2 is hidden, so only joint 0 starts and
  // reaches cable 0 through (0,0). The joint that holds the literal "$(WANTED)" never matches.
  const Case cases[] = {
      {"every shown element of the table",
       "Ele",
       "",
       "",
       {{kMuffe, 0}, {kMuffe, 1}, {kKabel, 0}, {kKabel, 1}}},
      {"value from a geo set variable", "ELE", "typ", "$(WANTED)", {{kMuffe, 0}, {kKabel, 0}}},
      {"plain value", "Ele", "typ", "abzweig", {{kMuffe, 0}, {kKabel, 0}}},
      {"a value that expands to nothing takes all",
       "Ele",
       "typ",
       "$(LEGEXPORT_NETTOPO_UNSET_VARIABLE)",
       {{kMuffe, 0}, {kMuffe, 1}, {kKabel, 0}, {kKabel, 1}}},
      {"unknown net", "Other", "", "", {}},
      {"missing column matches only an empty value", "Ele", "nocolumn", "abzweig", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startCase();
    // Makes sure this name has no value in the process environment, so the expansion in the fourth
    // case is empty.
    unsetenv("LEGEXPORT_NETTOPO_UNSET_VARIABLE");
    // The element whose stored value is the marker itself must not match: only the
    // configured value is expanded.
    makeElectricNet({{kMuffe, {{0, 0}}, {{"typ", "abzweig"}}},
                     {kMuffe, {{50, 0}}, {{"typ", "$(WANTED)"}}},
                     {kMuffe, {{100, 0}}, {{"typ", "abzweig"}}},
                     {kKabel, {{0, 0}, {10, 0}}},
                     {kKabel, {{50, 0}, {60, 0}}}});
    element(kMuffe, 2).isDisplay1 = false;
    geoSet.slEnvVariables = {"WANTED=abzweig"};
    TTraceAlogorithm algorithm = algorithmOfType(0);
    // The net name is matched ignoring case ("ELE"), and an unknown name leaves the trace without
    // start objects.
    algorithm.netName = c.netName;
    TTraceStartElems startClass;
    startClass.tableId = geoNet_getTableId(0, "ele_muffe");
    startClass.colName = c.column;
    startClass.colValue = c.value;
    algorithm.aTraceStartElems.push_back(startClass);
    traceWith(algorithm);
    EXPECT_EQ(selectedElements(), asSet(c.expected));
    // When no start object is found, a message box is shown and nothing is selected.
    if (c.expected.empty()) {
      EXPECT_EQ(messageBoxes, std::vector<std::string>{"Kein Startobjekt selektiert."});
    }
  }
}

// ---- directions ----

TEST_F(GeoNetTopoTraceTest, TraceTypesAndEdgeDirectionsFollowTheDigitisingDirection) {
  // A -> B -> C run left to right, D is digitised right to left and ends where C ends.
  // G -> E -> F is a second chain.
  const std::vector<Shape> shapes = {
      {kKabel, {{0, 0}, {10, 0}}},     // 0 A
      {kKabel, {{10, 0}, {20, 0}}},    // 1 B
      {kKabel, {{20, 0}, {30, 0}}},    // 2 C
      {kKabel, {{40, 0}, {30, 0}}},    // 3 D
      {kKabel, {{100, 0}, {110, 0}}},  // 4 E
      {kKabel, {{110, 0}, {120, 0}}},  // 5 F
      {kKabel, {{90, 0}, {100, 0}}},   // 6 G
  };
  struct Case {
    const char* name;
    int traceType;
    std::vector<int> starts;
    std::vector<int> directedCables;  // cables whose "richtung" is "1"
    std::vector<int> expected;
  };
  // Along (type 2) from B: B is left only at its last point, (20,0), so the trace reaches C. C
  // ends at (30,0), where D also ends, and D is not entered there, giving {1,2}. Against (type 3)
  // leaves B at (10,0) and reaches A. Directed cables are left only at their last point and
  // entered only at their first: with B directed, the flood from B never reaches A.
  const Case cases[] = {
      {"flood ignores directions", 0, {1}, {}, {0, 1, 2, 3}},
      {"along the digitising direction", 2, {1}, {}, {1, 2}},
      {"against the digitising direction", 3, {1}, {}, {0, 1}},
      {"along: a reversed line is not left at its first point", 2, {3}, {}, {3}},
      {"against: a reversed line is not left at its last point", 3, {3}, {}, {3}},
      {"the second start object's tree walks the other way", 2, {1, 4}, {}, {1, 2, 4, 6}},
      {"an element with an edge direction leaves only forward", 0, {1}, {1}, {1, 2, 3}},
      {"an edge direction is not entered at its last point", 0, {1}, {0, 3}, {1, 2}},
      {"an edge direction entered at its first point", 0, {0}, {1}, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startCase();
    makeElectricNet(shapes);
    for (int cable : c.directedCables) {
      // The direction value is set after the elements exist, so each case marks only its own
      // cables.
      geoData_setElemValue(geoSet, kKabel, cable, "richtung", "1");
    }
    for (int start : c.starts) select(kKabel, start);
    TTraceAlogorithm algorithm = algorithmOfType(c.traceType);
    // The same rule is given in every case; only cables whose richtung is "1" are directed, so the
    // cases without directed cables run undirected.
    TEdgeDirection direction;
    direction.tableId = geoNet_getTableId(0, "ele_kabel");
    direction.dirColName = "richtung";
    direction.dirColValue = "1";
    algorithm.aEdgeDirections.push_back(direction);
    traceWith(algorithm);
    ElemSet expected;
    for (int cable : c.expected) expected.insert({kKabel, cable});
    EXPECT_EQ(selectedElements(), expected);
  }
}

// Only the first rule for a table decides. With rules for values 1 and 2, the cable holding 2 is
// not directed until the first rule's value becomes 2, and with no rules nothing is directed.
TEST_F(GeoNetTopoTraceTest, FirstEdgeDirectionOfATableCounts) {
  makeElectricNet({{kKabel, {{0, 0}, {10, 0}}, {{"richtung", "2"}}}});
  TTraceAlogorithm algorithm = algorithmOfType(0);
  // The three values fill tableId, dirColName and dirColValue, in that order.
  algorithm.aEdgeDirections.push_back({0, "richtung", "1"});
  algorithm.aEdgeDirections.push_back({0, "richtung", "2"});
  geoNet_rebuildNet(geoSet, geoNets[0]);
  EXPECT_FALSE(geoNet_isEdgeDirection(geoNets[0], algorithm, 0, 0));
  algorithm.aEdgeDirections[0].dirColValue = "2";
  EXPECT_TRUE(geoNet_isEdgeDirection(geoNets[0], algorithm, 0, 0));
  algorithm.aEdgeDirections.clear();
  EXPECT_FALSE(geoNet_isEdgeDirection(geoNets[0], algorithm, 0, 0));
}

// ---- limits and weights ----

TEST_F(GeoNetTopoTraceTest, LimitsOfTraceTypeFour) {
  const std::vector<Shape> shapes = {
      {kMuffe, {{0, 0}}},
      {kKabel, {{0, 0}, {60, 0}}},
      {kKabel, {{60, 0}, {120, 0}}},
      {kKabel, {{120, 0}, {180, 0}}},
  };
  // abortedCable is the cable whose running total first passes a limit. It stays in traceElements,
  // marked aborted, but it is not selected and the next cable is never added.
  struct Case {
    int traceType;
    double maxTraceLen;
    double maxWheight;
    std::vector<int> selectedCables;
    int abortedCable;  // -1: none
  };
  // The start joint adds no length, so cable n ends at a total of 60 * (n + 1): cable 1 ends at
  // 120, which passes 100 but is equal to 120 and so stays in.
  const Case cases[] = {
      {4, 100, 0, {0}, 1},         // the second cable is reached with 120
      {0, 100, 0, {0, 1, 2}, -1},  // flood ignores the limits
      {4, 120, 0, {0, 1}, 2},      // a total equal to the limit stays in
      {4, 0, 7000, {0}, 1},        // 60 * (100 / 1 + 1) = 6060 per cable
      {4, 0, 0, {0, 1, 2}, -1},    // no limits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.traceType << " len " << c.maxTraceLen
                                    << " weight " << c.maxWheight);
    startCase();
    makeElectricNet(shapes);
    select(kMuffe, 0);
    TTraceAlogorithm algorithm = algorithmOfType(c.traceType);
    algorithm.maxTraceLen = c.maxTraceLen;
    algorithm.maxWheight = c.maxWheight;
    traceWith(algorithm);
    ElemSet expected = {{kMuffe, 0}};
    for (int cable : c.selectedCables) expected.insert({kKabel, cable});
    EXPECT_EQ(selectedElements(), expected);
    if (c.abortedCable >= 0) {
      const int aborted = traceIndexOf(kKabel, c.abortedCable);
      ASSERT_GE(aborted, 0);
      EXPECT_TRUE(traceElements[aborted].isTracedAborted);
      // The aborted cable's total includes its own length: 60 times its position counted from one.
      EXPECT_DOUBLE_EQ(traceElements[aborted].elemLengthTotalTraced, 60.0 * (c.abortedCable + 1));
      EXPECT_EQ(traceIndexOf(kKabel, c.abortedCable + 1), -1) << "never expanded";
    }
  }
}

// The trace weight is (100 / weight + 1) times the element's length. The weight value is read with
// a decimal comma, an empty value counts as 1, and the length comes back through the reference
// argument.
TEST_F(GeoNetTopoTraceTest, TraceWeightFromWeightAndLength) {
  addLayer("ele_kabel", 2, {"gewicht"});
  addElement(0, {{0, 0}, {10, 0}}, {{"gewicht", "2,5"}});
  addElement(0, {{0, 0}, {0, 10}}, {{"gewicht", ""}});
  const int net = geoNet_defineNet(geoSet, "Ele", "", "", 3);
  geoNet_addNetTopoTable(geoSet, net, "ele_kabel", "", "", "gewicht", "", "", "", "", "");
  geoNet_rebuildNet(geoSet, geoNets[0]);
  struct Case {
    int element;
    double weight;
    double length;
  };
  // Element 0: 100 / 2.5 = 40, plus 1 gives 41, times the length 10 gives 410.
  const Case cases[] = {
      {0, (100 / 2.5 + 1) * 10, 10},
      {1, (100 / 1.0 + 1) * 10, 10},  // weight 0 counts as 1
      {7, 1, 0},                      // no value record
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    // Preset to -1, so the checks show that the call writes the length even for the element
    // without a record.
    double length = -1;
    EXPECT_DOUBLE_EQ(geoNet_getTraceWeight(geoNets[0], 0, c.element, length), c.weight);
    EXPECT_DOUBLE_EQ(length, c.length);
  }
}

// ---- order of the walk ----

TEST_F(GeoNetTopoTraceTest, WalkIsBreadthFirstAndTheFirstFinderIsTheParent) {
  // A 4 x 4 grid of cables between neighbouring grid points.
  std::vector<Shape> shapes;
  // A 4 x 4 grid gives 12 horizontal and 12 vertical cables, 24 in all, each 10 long, added row by
  // row.
  std::vector<std::pair<XY, XY>> ends;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const XY here{x * 10.0, y * 10.0};
      if (x < 3) ends.push_back({here, {x * 10.0 + 10, y * 10.0}});
      if (y < 3) ends.push_back({here, {x * 10.0, y * 10.0 + 10}});
    }
  }
  for (const auto& [a, b] : ends) shapes.push_back({kKabel, {a, b}});
  makeElectricNet(shapes);
  select(kKabel, 0);
  traceWith(algorithmOfType(0));
  ASSERT_EQ(traceElementCount, static_cast<int>(ends.size()));

  // Two cables touch when they share an end point. In this grid every node is an end point, so
  // touching means being connected.
  auto touches = [&](int e1, int e2) {
    return ends[e1].first == ends[e2].first || ends[e1].first == ends[e2].second ||
           ends[e1].second == ends[e2].first || ends[e1].second == ends[e2].second;
  };
  // depth[i] is the number of steps from the start in the trace tree. In breadth-first order it
  // never decreases along traceElements.
  std::vector<int> depth(traceElementCount, 0);
  for (int i = 0; i < traceElementCount; ++i) {
    const TTraceElement& t = traceElements[i];
    EXPECT_EQ(traceIndexOf(t.tableId, t.elementId), i) << "every element is reached once";
    if (i == 0) {
      EXPECT_EQ(t.parentTraceIndex, -1);
      continue;
    }
    ASSERT_GE(t.parentTraceIndex, 0);
    ASSERT_LT(t.parentTraceIndex, i);
    depth[i] = depth[t.parentTraceIndex] + 1;
    EXPECT_GE(depth[i], depth[i - 1]) << "breadth first";
    // The parent is the earliest expanded element that touches it.
    int firstFinder = -1;
    // The loop stops at the lowest trace index that touches element i; being expanded earliest,
    // that element must be its parent.
    for (int j = 0; j < traceElementCount && firstFinder < 0; ++j) {
      if (j != i && touches(traceElements[j].elementId, t.elementId)) firstFinder = j;
    }
    EXPECT_EQ(t.parentTraceIndex, firstFinder) << "element " << t.elementId;
    // Each cable is 10 long, so an element's running total is its parent's total plus 10.
    EXPECT_DOUBLE_EQ(t.elemLengthTotalTraced,
                     traceElements[t.parentTraceIndex].elemLengthTotalTraced + 10);
  }
}

// 2600 cables in a row, started in the middle, push the trace index past its block size of 1000
// several times. Both look-up indices must be empty again once the trace ends.
TEST_F(GeoNetTopoTraceTest, LongChainsAreTracedThroughTheTraceIndex) {
  std::vector<Shape> shapes;
  for (int i = 0; i < 2600; ++i) shapes.push_back({kKabel, {{i * 1.0, 0}, {i + 1.0, 0}}});
  makeElectricNet(shapes);
  select(kKabel, 1300);
  traceWith(algorithmOfType(0));
  EXPECT_EQ(traceElementCount, 2600);
  EXPECT_EQ(selectedElements().size(), 2600u);
  EXPECT_TRUE(traceElementIndex.empty()) << "the index lives only during the expansion";
  EXPECT_TRUE(connectionElemIndex.empty());
}

/// The look-up the trace index is meant to give: every element indexed so far sorted by
/// key with the quicksort of the net code, after each block of more than 1000 new trace
/// elements, a binary search among them, then a walk over the rest.
class SortedTraceIndexReference {
 public:
  int find(int tableId, int elementId) {
    // New elements are sorted in only when more than 1000 are waiting. With 2500 trace elements
    // and 1001 indexed, 1499 are waiting and all 2500 are sorted; with 1500 indexed, 1000 are
    // waiting and the walk below covers them.
    if (traceElementCount - static_cast<int>(index_.size()) > 1000) {
      for (int i = static_cast<int>(index_.size()); i < traceElementCount; ++i) {
        index_.push_back({geoNet_elemValueKey(traceElements[static_cast<std::size_t>(i)].tableId,
                                              traceElements[static_cast<std::size_t>(i)].elementId),
                          i});
      }
      // The whole index is sorted again, not just the new part, so the binary search sees one
      // ordered range.
      geoNet_sortByNumber(index_, static_cast<int>(index_.size()),
                          [](const TTraceElementIndex& e) { return e.tableElemCombiVal; });
    }
    const double key = geoNet_elemValueKey(tableId, elementId);
    int lo = 0;
    int hi = static_cast<int>(index_.size()) - 1;
    while (lo <= hi) {
      const int mid = lo + (hi - lo) / 2;
      const double midKey = index_[static_cast<std::size_t>(mid)].tableElemCombiVal;
      // The search stops at the first equal key it meets, so a duplicate in the sorted part can
      // give either of its indices. The duplicate cases therefore only check agreement with this
      // reference.
      if (midKey == key) return index_[static_cast<std::size_t>(mid)].traceIndex;
      if (midKey < key) {
        lo = mid + 1;
      } else {
        hi = mid - 1;
      }
    }
    // Elements not yet indexed are searched in trace order, so such an element is found at its
    // first trace index.
    for (int i = static_cast<int>(index_.size()); i < traceElementCount; ++i) {
      const TTraceElement& e = traceElements[static_cast<std::size_t>(i)];
      if (e.tableId == tableId && e.elementId == elementId) return i;
    }
    return -1;
  }

 private:
  std::vector<TTraceElementIndex> index_;
};

// geoNet_findTraceElement must give the same answer as the sorted reference at every size of
// traceElements, also when an element is in the list twice.
TEST_F(GeoNetTopoTraceTest, TraceIndexFindsWhatTheSortedIndexFinds) {
  struct Case {
    const char* name;
    int twiceAt;  ///< trace index from which on an element comes a second time, -1: never
  };
  const Case cases[] = {{"every element once", -1},
                        {"an element twice in the first block", 700},
                        {"an element twice in a later block", 2500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startCase();
    // A fixed seed makes the element list and the probes the same on every run.
    std::mt19937 rng(7);
    std::vector<TTraceStartObject> elements;
    for (int i = 0; i < 4000; ++i) {
      // Table ids run from 0 to 3 only, so the absent probes in table 4 can never be found.
      elements.push_back({static_cast<int>(rng() % 4), static_cast<int>(rng() % 100000)});
    }
    // Distinct elements, unless the case asks for one again.
    std::sort(elements.begin(), elements.end(), [](const auto& a, const auto& b) {
      return a.tableId != b.tableId ? a.tableId < b.tableId : a.elementId < b.elementId;
    });
    elements.erase(std::unique(elements.begin(), elements.end(),
                               [](const auto& a, const auto& b) {
                                 return a.tableId == b.tableId && a.elementId == b.elementId;
                               }),
                   elements.end());
    std::shuffle(elements.begin(), elements.end(), rng);
    // Copying element 3 to position 700 puts the duplicate inside the first block of 1000;
    // position 2500 puts it after two re-sorts.
    if (c.twiceAt >= 0) elements[static_cast<std::size_t>(c.twiceAt)] = elements[3];
    SortedTraceIndexReference reference;
    // Elements come and are looked up as a walk does: each new one after a look-up.
    for (std::size_t i = 0; i < elements.size(); ++i) {
      TTraceElement element;
      element.tableId = elements[i].tableId;
      element.elementId = elements[i].elementId;
      traceElements.push_back(element);
      ++traceElementCount;
      // The probe is one of the elements added so far, picked at random, including the one just
      // appended.
      const TTraceStartObject probe = elements[rng() % (i + 1)];
      const TTraceStartObject absent{4, static_cast<int>(i)};
      ASSERT_EQ(geoNet_findTraceElement(probe.tableId, probe.elementId),
                reference.find(probe.tableId, probe.elementId))
          << "after " << i + 1 << " elements";
      ASSERT_EQ(geoNet_findTraceElement(absent.tableId, absent.elementId), -1);
    }
    for (std::size_t i = 0; i < elements.size(); ++i) {
      const int found = geoNet_findTraceElement(elements[i].tableId, elements[i].elementId);
      EXPECT_EQ(found, reference.find(elements[i].tableId, elements[i].elementId));
      // Without duplicates, each element's trace index is its position in the list.
      if (c.twiceAt < 0) {
        EXPECT_EQ(found, static_cast<int>(i));
      }
    }
  }
}

// ---- messages, cursor, log ----

TEST_F(GeoNetTopoTraceTest, MessagesTellWhatIsMissing) {
  // expectedCursor lists the busy-cursor calls in order: true when tracing starts, false when it
  // ends. Cases that stop before tracing never touch the cursor. A path trace from one object
  // shows its own message and then the one about an empty result.
  struct Case {
    const char* name;
    bool withTables;
    bool selectStart;
    bool hideStart;
    int traceType;
    std::vector<std::string> expectedBoxes;
    std::vector<bool> expectedCursor;
  };
  const Case cases[] = {
      {"no net tables", false, true, false, 0, {"Kein Netzwerk definiert."}, {}},
      {"nothing selected", true, false, false, 0, {"Kein Startobjekt selektiert."}, {}},
      {"the selected element is hidden", true, true, true, 0, {"Kein Startobjekt selektiert."}, {}},
      {"a path trace from one object",
       true,
       true,
       false,
       1,
       {"Eine Pfad-Verfolgung kann nur genau zwischen 2 Objekte erfolgen.",
        "Kein Netzverfolgungs-Resultat vorhanden."},
       {true, false}},
      {"a flood", true, true, false, 0, {}, {true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startCase();
    addLayer("ele_kabel", 2);
    addElement(0, {{0, 0}, {10, 0}});
    addElement(0, {{10, 0}, {20, 0}});
    // Without tables, the net is given a table name that has no layer, so it ends up with no
    // tables at all.
    defineNet({{c.withTables ? "ele_kabel" : "ele_station", ""}});
    if (c.selectStart) select(0, 0);
    if (c.hideStart) element(0, 0).isDisplay1 = false;
    traceWith(algorithmOfType(c.traceType));
    EXPECT_EQ(messageBoxes, c.expectedBoxes);
    EXPECT_EQ(busyCursor, c.expectedCursor);
  }
}

TEST_F(GeoNetTopoTraceTest, MessagesComeFromTheLanguageFile) {
  // After the language file from the test data is loaded, message boxes show the text given there.
  language_reset("LegExport", LEGEXPORT_TEST_DATA_DIR "/nettopo/language");
  addLayer("ele_kabel", 2);
  defineNet({{"ele_kabel", ""}});
  traceWith(algorithmOfType(0));
  EXPECT_EQ(messageBoxes, std::vector<std::string>{"No start object selected."});
}

// Algorithm index 0 is not defined here, so the trace writes only a debug line, shows no message
// and does not build the topology.
TEST_F(GeoNetTopoTraceTest, UnknownAlgorithmIndexChangesNothing) {
  addLayer("ele_kabel", 2);
  addElement(0, {{0, 0}, {10, 0}});
  defineNet({{"ele_kabel", ""}});
  select(0, 0);
  geoNet_trace(geoSet, geoNets[0], 0, true);
  EXPECT_FALSE(geoNets[0].isTopoBuilded);
  EXPECT_TRUE(messageBoxes.empty());
  ASSERT_FALSE(debugTexts(0).empty());
  EXPECT_EQ(debugTexts(0).back(), "Trace: algorithm index 0 not defined.");
}

TEST_F(GeoNetTopoTraceTest, AttachedLogRecordsTheTrace) {
  // A fixed clock makes every log line carry the same stamp, so whole lines can be compared.
  windowsFunc_setClock([] { return dateTime_encode(2026, 12, 14, 9, 30, 15, 42); });
  makeElectricNet({{kKabel, {{0, 0}, {10, 0}}},
                   {kKabel, {{10, 0}, {20, 0}}},
                   {kSchalter, {{10, 0}}, {{"schaltzustand", "1"}}}});
  select(kKabel, 0);
  TTraceAlogorithm algorithm = algorithmOfType(0);
  algorithm.aTraceFilters.push_back(filterOf({"ele_ds_trennpunkt", "schaltzustand", "2"}));
  // The old line must be gone, since the header is compared from the log's first line on.
  TStringList log = {"left over from before"};
  geoNet_attachTraceLog(&log);
  traceWith(algorithm);
  const std::string stamp = "20261214.093015.042 ";
  const std::vector<std::string> header = {
      stamp + "TopoTables:",
      stamp + "  table id=0 name=ele_kabel",
      stamp + "  table id=1 name=ele_muffe",
      stamp + "  table id=2 name=ele_ds_trennpunkt",
      stamp,
      stamp + "Filters:",
      stamp + "  filter: tableid=2 colname=schaltzustand val=2",
      stamp,
      stamp + "traceElement: traceIndex=0 tableId=0 elemId=0",
      stamp + "parentOriginElemIndex=0",
  };
  ASSERT_GE(log.size(), header.size());
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + header.size()), header);
  auto contains = [&](const std::string& line) {
    return std::find(log.begin(), log.end(), stamp + line) != log.end();
  };
  EXPECT_TRUE(contains("  filter: tableid=2 elem=0 val=1"));
  EXPECT_TRUE(contains("  get new trace elem: tableId=0 elemId=1"));
  // 1010.0 is (100 / 1 + 1) * 10 for a cable 10 long whose table has no weight column.
  EXPECT_TRUE(contains("    new trace elem tableId=0 elemId=1 weight=1010.0 totalweight=1010.0"));
  EXPECT_TRUE(contains("  get trace elem: tableId=0 elemId=0"));

  // Detaching with nullptr stops all logging, as the unchanged size after a second trace shows.
  geoNet_attachTraceLog(nullptr);
  const std::size_t before = log.size();
  traceWith(algorithm);
  EXPECT_EQ(log.size(), before) << "a detached log receives nothing";
}

// ---- type 2 nets ----

TEST_F(GeoNetTopoTraceTest, NodeTableNetTracesThroughNamedNodesOnly) {
  // In a net with a node table, cables connect through the node names in their von and bis
  // columns, and only names found in that table count. K2 links cables 0 and 1, and K1 links
  // cables 0 and 3 although they are far apart. X8 and X9 link nothing.
  const int knoten = addLayer("knoten", 1, {"name"});
  addElement(knoten, {{0, 0}}, {{"name", "K1"}});
  addElement(knoten, {{10, 0}}, {{"name", "K2"}});
  const int kabel = addLayer("kabel", 2, {"von", "bis"});
  addElement(kabel, {{0, 0}, {10, 0}}, {{"von", "K1"}, {"bis", "K2"}});
  addElement(kabel, {{10, 0}, {20, 0}}, {{"von", "K2"}, {"bis", "X9"}});
  addElement(kabel, {{50, 0}, {60, 0}}, {{"von", "X8"}});
  addElement(kabel, {{80, 0}, {90, 0}}, {{"von", "K1"}});
  const int net = geoNet_defineNet(geoSet, "Ele", "knoten", "name", 3);
  geoNet_addNetTopoTable(geoSet, net, "kabel", "von", "bis", "", "", "", "", "", "");
  select(kabel, 0);
  traceWith(algorithmOfType(0));
  // Geometry does not matter; ends that name a missing node meet nothing.
  EXPECT_EQ(selectedElements(), asSet({{kabel, 0}, {kabel, 1}, {kabel, 3}}));
}

// ---- the walk on an already built net ----

TEST_F(GeoNetTopoTraceTest, WalkOnABuiltNetGivesTheSameResultAsAFullTrace) {
  // geoNet_traceOnBuiltNet walks a net that was rebuilt once, and for each start it must select
  // exactly what a full trace from scratch selects. The selection is cleared between starts.
  const std::vector<Shape> shapes = {
      {kKabel, {{0, 0}, {10, 0}}},  {kKabel, {{10, 0}, {20, 0}}},
      {kKabel, {{20, 0}, {30, 0}}}, {kSchalter, {{20, 0}}, {{"schaltzustand", "2"}}},
      {kKabel, {{30, 0}, {40, 0}}}, {kMuffe, {{40, 0}}},
  };
  TTraceAlogorithm algorithm = algorithmOfType(0);
  const std::vector<ElemRef> starts = {{kKabel, 0}, {kKabel, 3}, {kMuffe, 0}};

  std::vector<ElemSet> fullResults;
  for (const ElemRef& start : starts) {
    startCase();
    makeElectricNet(shapes);
    // The filter is built inside the loop because filterOf reads table ids from the net that
    // makeElectricNet has just defined.
    algorithm.aTraceFilters = {filterOf({"ele_ds_trennpunkt", "schaltzustand", "2"})};
    select(start.first, start.second);
    traceWith(algorithm);
    fullResults.push_back(selectedElements());
  }

  startCase();
  makeElectricNet(shapes);
  geoNet_rebuildNet(geoSet, geoNets[0]);
  for (std::size_t i = 0; i < starts.size(); ++i) {
    geoData_clearSelection(geoSet);
    select(starts[i].first, starts[i].second);
    geoNet_traceOnBuiltNet(geoSet, geoNets[0], algorithm, true);
    EXPECT_EQ(selectedElements(), fullResults[i]) << "start " << i;
  }
  // From cable 0 the trace stops at the open switch on (20,0), so it selects cables 0 and 1 and
  // the switch.
  EXPECT_EQ(fullResults[0], asSet({{kKabel, 0}, {kKabel, 1}, {kSchalter, 0}}));
}

// ---- progress ----

class CountingProgressWindow : public INetProgressWindow {
 public:
  // Reports itself as never visible, records each label and counts repaints and closes.
  bool isVisible() const override { return false; }
  void show() override {}
  void close() override { ++closed; }
  void setLabel(const std::string& text) override { labels.push_back(text); }
  void setProgress(int, int) override {}
  void repaint() override { ++repaints; }
  std::vector<std::string> labels;
  int repaints = 0;
  int closed = 0;
};

// 250 cables give the build label, then a trace label at 0, 100 and 200 traced objects. Over one
// traceWith call the window is repainted twice and closed twice.
TEST_F(GeoNetTopoTraceTest, RegisteredProgressWindowCountsTracedObjects) {
  std::vector<Shape> shapes;
  for (int i = 0; i < 250; ++i) shapes.push_back({kKabel, {{i * 1.0, 0}, {i + 1.0, 0}}});
  makeElectricNet(shapes);
  select(kKabel, 0);
  CountingProgressWindow window;
  geoNet_setProgressWindow(&window);
  traceWith(algorithmOfType(0));
  // The first label belongs to building the topology, so the trace labels are compared from the
  // second one on.
  const std::vector<std::string> traceLabels(window.labels.begin() + 1, window.labels.end());
  EXPECT_EQ(window.labels.front(), "Build Net Topology...");
  EXPECT_EQ(traceLabels, (std::vector<std::string>{"0 Objects traced", "100 Objects traced",
                                                   "200 Objects traced"}));
  EXPECT_EQ(window.repaints, 2);
  EXPECT_EQ(window.closed, 2);
}

}  // namespace
}  // namespace nettopotest
