// A net whose cable layer holds more than ten million elements, the factor by which the
// element keys once kept the tables apart: cable 10,000,000 + k then had the key of
// station k. The cables beyond that index must stay apart from the stations in the
// element values, the connections and every trace, on the literal net and in the batch.
// The layer is built in memory; all but a handful of its elements are deleted.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "NetTopoTestSupport.h"
#include "nettopo/GeoNetTraceBatch.h"

namespace nettopotest {
namespace {

constexpr int kOldStride = 10000000;

class GeoNetLargeLayerTest : public NetTopoTest {
 protected:
  // Cables near the start of the layer and cables beyond the old factor, each group a
  // separate stretch; station k has the key the old factor gave cable kOldStride + k.
  static constexpr int kL0 = 0, kL1 = 1, kL2 = 2;
  static constexpr int kH0 = kOldStride, kH1 = kOldStride + 1, kH2 = kOldStride + 2;
  static constexpr int kS0 = 0, kS1 = 1, kS2 = 2;

  void SetUp() override {
    NetTopoTest::SetUp();
    kabel = addLayer("kabel", 2, {"status"});
    station = addLayer("station", 1, {"art"});
    TLayer& cables = geoSet.aLayers[static_cast<std::size_t>(kabel)];
    cables.aElements.resize(static_cast<std::size_t>(kOldStride) + 3);
    cables.elementCount = kOldStride + 3;
    for (TElement& e : cables.aElements) e.isDeleted = true;
    // First stretch: S0 - L0 - S1 - L1 - L2.
    place(kabel, kL0, {{0, 0}, {10, 0}}, "status", "ok");
    place(kabel, kL1, {{10, 0}, {20, 0}}, "status", "ok");
    place(kabel, kL2, {{20, 0}, {30, 0}}, "status", "ok");
    // Second stretch: H0 - H1 (stops the trace) - S2 - H2.
    place(kabel, kH0, {{1000, 0}, {1010, 0}}, "status", "ok");
    place(kabel, kH1, {{1010, 0}, {1020, 0}}, "status", "stop");
    place(kabel, kH2, {{1020, 0}, {1030, 0}}, "status", "ok");
    TLayer& stations = geoSet.aLayers[static_cast<std::size_t>(station)];
    stations.aElements.resize(3);
    stations.elementCount = 3;
    place(station, kS0, {{0, 0}}, "art", "go");
    place(station, kS1, {{10, 0}}, "art", "go");
    place(station, kS2, {{1020, 0}}, "art", "go");

    net = geoNet_defineNet(geoSet, "Ele", "", "", 3);
    geoNet_addNetTopoTable(geoSet, net, "kabel", "", "", "", "status", "", "", "", "");
    geoNet_addNetTopoTable(geoSet, net, "station", "", "", "", "art", "", "", "", "");
    TTraceAlogorithm algorithm;
    algorithm.netName = "Ele";
    algorithm.name = "NS";
    for (const auto& [tableId, column] : {std::pair{kabel, "status"}, std::pair{station, "art"}}) {
      TTraceFilter filter;
      filter.tableId = tableId;
      filter.colName = column;
      filter.colValue = "stop";
      filter.filterType = 1;
      algorithm.aTraceFilters.push_back(filter);
    }
    traceAlgorithms.assign(1, algorithm);
  }

  void place(int layerIndex, int e, std::vector<XY> xy, const std::string& column,
             const std::string& value) {
    element(layerIndex, e).isDeleted = false;
    std::vector<TPnt> points = pointsOf(xy);
    geoData_setElemPoints(geoSet, layerIndex, e, points);
    geoData_setElemValue(geoSet, layerIndex, e, column, value);
  }

  struct Start {
    const char* name;
    ElemRef start;
    ElemSet reached;
  };

  std::vector<Start> starts() const {
    return {
        {"station 0",
         {station, kS0},
         {{station, kS0}, {kabel, kL0}, {station, kS1}, {kabel, kL1}, {kabel, kL2}}},
        {"cable beyond the old factor", {kabel, kH0}, {{kabel, kH0}}},
        {"station 2", {station, kS2}, {{station, kS2}, {kabel, kH2}}},
        {"station 1",
         {station, kS1},
         {{station, kS1}, {kabel, kL0}, {kabel, kL1}, {station, kS0}, {kabel, kL2}}},
    };
  }

  int kabel = -1;
  int station = -1;
  int net = -1;
};

TEST_F(GeoNetLargeLayerTest, ElementValuesOfTheTwoTablesStayApart) {
  TGeoNet& built = geoNets[static_cast<std::size_t>(net)];
  geoNet_rebuildNet(geoSet, built);
  ASSERT_EQ(built.netElemValueCounter, 9);
  for (const auto& [layerIndex, e, value] :
       {std::tuple{kabel, kH0, "ok"}, std::tuple{kabel, kH1, "stop"}, std::tuple{kabel, kH2, "ok"},
        std::tuple{station, kS0, "go"}, std::tuple{station, kS1, "go"},
        std::tuple{station, kS2, "go"}}) {
    SCOPED_TRACE(testing::Message() << "layer " << layerIndex << " element " << e);
    const int position = geoNet_findElemValue(built, layerIndex, e);
    ASSERT_GE(position, 0);
    EXPECT_EQ(built.aNetElemValues[static_cast<std::size_t>(position)].tableId, layerIndex);
    EXPECT_EQ(built.aNetElemValues[static_cast<std::size_t>(position)].elementId, e);
    EXPECT_EQ(geoNet_getElemAttr(built, layerIndex, e, layerIndex == kabel ? "status" : "art"),
              value);
  }
  EXPECT_NE(geoNet_elemValueKey(kabel, kH1), geoNet_elemValueKey(station, kS1));
}

TEST_F(GeoNetLargeLayerTest, LiteralTracesReachOnlyTheirOwnStretch) {
  for (const Start& s : starts()) {
    SCOPED_TRACE(s.name);
    geoData_clearSelection(geoSet);
    select(s.start.first, s.start.second);
    geoNet_trace(geoSet, geoNets[static_cast<std::size_t>(net)], 0, true);
    EXPECT_EQ(selectedElements(), s.reached);
  }
}

TEST_F(GeoNetLargeLayerTest, BatchTracesTakeTheirOwnWalkAndReachOnlyTheirOwnStretch) {
  std::unique_ptr<TNetTraceBatch> batch = geoNetBatch_begin(geoSet, net);
  for (const Start& s : starts()) {
    SCOPED_TRACE(s.name);
    geoNetBatch_clearSelection(*batch);
    select(s.start.first, s.start.second);
    geoNetBatch_trace(*batch, 0, true, {{s.start.first, s.start.second}});
    EXPECT_EQ(selectedElements(), s.reached);
  }
  // The literal walk would have built the net's own arrays.
  EXPECT_FALSE(geoNets[static_cast<std::size_t>(net)].isTopoBuilded);
  EXPECT_EQ(geoNetBatch_buildCount(*batch), 1);
  geoNetBatch_end(batch);
}

}  // namespace
}  // namespace nettopotest
