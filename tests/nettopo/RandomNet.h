#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "geodata/GeoData.h"
#include "nettopo/GeoNetTopoDef.h"
#include "nettopo/GeoNetTopoTrace.h"

namespace nettopotest {

/// Random electricity-like nets on a grid of nodes 10 apart, the same for the same seed:
/// cables that follow grid edges (with inner vertices at grid nodes and half-way points,
/// so that lines cross at inner vertices and end on other lines' inner vertices), rings,
/// ends moved within and beyond the rounding step, joints, switching points and stations
/// on nodes and inner vertices, a second line table split into sub-nets, a layer outside
/// the net, elements without points, deleted, disabled and hidden elements, spare element
/// slots and freed point slots. The net lists the tables in a seed-dependent order,
/// sometimes with a weight column and with one table twice.
class RandomNet {
 public:
  static constexpr int kKabel = 0;
  static constexpr int kMuffe = 1;
  static constexpr int kTrennpunkt = 2;
  static constexpr int kStation = 3;
  static constexpr int kNotiz = 4;  ///< not in the net
  static constexpr int kLeitung = 5;
  static constexpr int kLayerCount = 6;

  explicit RandomNet(std::uint32_t seed) : seed_(seed) {
    std::mt19937 rng(seed_ ^ 0x9e3779b9u);
    gridSize_ = 5 + pick(rng, 6);
    isWeighted_ = pick(rng, 2) == 0;
    hasMuffeTwice_ = pick(rng, 3) == 0;
    tableOrder_ = {kKabel, kMuffe, kTrennpunkt, kStation, kLeitung};
    std::shuffle(tableOrder_.begin(), tableOrder_.end(), rng);
  }

  static int pick(std::mt19937& rng, int n) {
    return static_cast<int>(rng() % static_cast<std::uint32_t>(n));
  }

  /// Fills an empty geo set; two calls with the same seed give equal sets.
  void build(TGeoSet& geoSet) const {
    std::mt19937 rng(seed_);
    addLayer(geoSet, "kabel", 2, {"status", "richtung", "gewicht"});
    addLayer(geoSet, "muffe", 1, {"typ", "netz"});
    addLayer(geoSet, "trennpunkt", 1, {"schaltzustand"});
    addLayer(geoSet, "station", 1, {"art"});
    addLayer(geoSet, "notiz", 1, {"text"});
    addLayer(geoSet, "leitung", 2, {"netz"});
    const int nodes = gridSize_ * gridSize_;
    for (int i = 0; i < nodes + nodes / 4; ++i) addCable(geoSet, rng, kKabel);
    for (int i = 0; i < nodes / 4; ++i) addCable(geoSet, rng, kLeitung);
    for (int i = 0; i < nodes / 2; ++i) addPoint(geoSet, rng, kMuffe);
    for (int i = 0; i < nodes / 3; ++i) addPoint(geoSet, rng, kTrennpunkt);
    for (int i = 0; i < nodes / 8 + 1; ++i) addPoint(geoSet, rng, kStation);
    for (int i = 0; i < nodes / 8 + 1; ++i) addPoint(geoSet, rng, kNotiz);
  }

  /// Appends the net "Ele" over the set's tables and returns its index.
  int defineNet(const TGeoSet& geoSet) const {
    const int net = geoNet_defineNet(geoSet, "Ele", "", "", 3);
    for (int layer : tableOrder_) {
      switch (layer) {
        case kKabel:
          geoNet_addNetTopoTable(geoSet, net, "kabel", "", "", isWeighted_ ? "gewicht" : "",
                                 "status", "richtung", "", "", "");
          break;
        case kMuffe:
          geoNet_addNetTopoTable(geoSet, net, "muffe", "", "", "", "typ", "", "", "", "");
          break;
        case kTrennpunkt:
          geoNet_addNetTopoTable(geoSet, net, "trennpunkt", "", "", "", "schaltzustand", "", "", "",
                                 "");
          break;
        case kStation:
          geoNet_addNetTopoTable(geoSet, net, "station", "", "", "", "", "art", "", "", "");
          break;
        default:
          geoNet_addNetTopoTable(geoSet, net, "leitung", "", "", "", "", "", "", "", "netz");
          break;
      }
    }
    // A table the set does not hold is reported and left out.
    geoNet_addNetTopoTable(geoSet, net, "fehlt", "", "", "", "", "", "", "", "");
    if (hasMuffeTwice_) {
      geoNet_addNetTopoTable(geoSet, net, "muffe", "", "", "", "netz", "", "", "", "");
    }
    return net;
  }

  /// Algorithms of every trace type with point and line barriers, edge directions,
  /// limits, a filter on a table the net lacks, start element classes and a path trace.
  /// The table ids come from net 0.
  static std::vector<TTraceAlogorithm> algorithms() {
    std::vector<TTraceAlogorithm> result;
    auto add = [&](int traceType, std::vector<TTraceFilter> filters,
                   std::vector<TEdgeDirection> directions = {}) -> TTraceAlogorithm& {
      TTraceAlogorithm algorithm;
      algorithm.netName = "Ele";
      algorithm.name = "A" + std::to_string(result.size());
      algorithm.traceType = traceType;
      algorithm.aTraceFilters = std::move(filters);
      algorithm.aEdgeDirections = std::move(directions);
      result.push_back(std::move(algorithm));
      return result.back();
    };
    const TTraceFilter openSwitch = filter("trennpunkt", "schaltzustand", "2");
    const TTraceFilter branchJoint = filter("muffe", "typ", "1");
    const TTraceFilter brokenCable = filter("kabel", "status", "X");
    const TEdgeDirection directed = {geoNet_getTableId(0, "kabel"), "richtung", "1"};
    add(0, {});
    add(0, {openSwitch, branchJoint});
    add(0, {brokenCable, openSwitch});
    add(2, {openSwitch});
    add(3, {brokenCable});
    add(0, {openSwitch}, {directed});
    add(2, {branchJoint}, {directed});
    add(4, {openSwitch}).maxTraceLen = 35;
    add(4, {}).maxWheight = 2500;
    add(0, {brokenCable, filter("fehlt", "x", ""), openSwitch});
    // A column that is not an attribute column reads "": every joint matches.
    add(0, {filter("muffe", "keine", "")});
    TTraceFilter twoColumns = filter("station", "art", "");
    twoColumns.colName2 = "art";
    twoColumns.colValue2 = "";
    add(0, {twoColumns, branchJoint});
    add(3, {branchJoint}, {{geoNet_getTableId(0, "kabel"), "gewicht", ""}});
    // Only the first direction of a table counts.
    add(0, {}, {directed, {geoNet_getTableId(0, "kabel"), "status", "1"}});
    add(1, {});
    add(0, {openSwitch}).aTraceStartElems = {{geoNet_getTableId(0, "station"), "art", "9"}};
    return result;
  }

 private:
  using XY = std::pair<double, double>;

  static TTraceFilter filter(const char* table, const char* column, const char* value) {
    TTraceFilter result;
    result.tableId = geoNet_getTableId(0, table);
    result.colName = column;
    result.colValue = value;
    result.filterType = 1;
    return result;
  }

  static void addLayer(TGeoSet& geoSet, const std::string& tableName, int graphicType,
                       const std::vector<std::string>& columns) {
    const int layerIndex = geoData_addLayer(geoSet);
    TLayer& layer = geoSet.aLayers[static_cast<std::size_t>(layerIndex)];
    layer.tableName = tableName;
    layer.graphicType = graphicType;
    for (const std::string& column : columns) geoData_addColumn(layer, column, "char(20)");
  }

  static const char* oneOf(std::mt19937& rng, const std::vector<const char*>& values) {
    return values[static_cast<std::size_t>(pick(rng, static_cast<int>(values.size())))];
  }

  XY randomNode(std::mt19937& rng) const {
    return {10.0 * pick(rng, gridSize_), 10.0 * pick(rng, gridSize_)};
  }

  std::vector<XY> randomCable(std::mt19937& rng) const {
    const XY start = randomNode(rng);
    if (pick(rng, 10) == 0) {
      // A ring that closes on itself.
      return {
          start, {start.first + 10, start.second}, {start.first + 10, start.second + 10}, start};
    }
    std::vector<XY> points = {start};
    const int steps = 1 + pick(rng, 4);
    const double limit = 10.0 * (gridSize_ - 1);
    for (int s = 0; s < steps; ++s) {
      const double length = pick(rng, 5) == 0 ? 5.0 : 10.0;
      const int direction = pick(rng, 4);
      XY next = points.back();
      if (direction == 0) next.first += length;
      if (direction == 1) next.first -= length;
      if (direction == 2) next.second += length;
      if (direction == 3) next.second -= length;
      if (next.first < 0 || next.second < 0 || next.first > limit || next.second > limit) continue;
      if (std::find(points.begin(), points.end(), next) != points.end()) continue;
      points.push_back(next);
    }
    if (points.size() < 2) points.push_back({start.first + 10, start.second});
    const int jitter = pick(rng, 20);
    if (jitter == 0) points.back().first += 0.0004;  // rounds onto the node
    if (jitter == 1) points.back().first += 0.002;   // stays apart
    return points;
  }

  XY randomPointPosition(std::mt19937& rng) const {
    XY position = randomNode(rng);
    const int where = pick(rng, 10);
    if (where == 0) position.first += 5;        // a half-way vertex, or nothing
    if (where == 1) position.second += 0.0004;  // within the rounding step
    if (where == 2) position.first += 3;        // meets nothing
    return position;
  }

  /// Appends an element; some get no points, spare slots behind them, freed point slots
  /// before them, or the deleted, disabled or hidden mark.
  static void addElement(TGeoSet& geoSet, std::mt19937& rng, int layerIndex, std::vector<XY> xy,
                         const std::vector<std::pair<std::string, std::string>>& values) {
    const int growth = pick(rng, 4) == 0 ? 3 : 1;
    const int e = geoData_addElement(geoSet, layerIndex, false, growth);
    if (pick(rng, 50) != 0) {
      if (pick(rng, 15) == 0) {
        std::vector<TPnt> first(1);
        first[0].x = xy.front().first + 1;
        first[0].y = xy.front().second;
        geoData_setElemPoints(geoSet, layerIndex, e, first);
      }
      std::vector<TPnt> points;
      for (const auto& [x, y] : xy) {
        TPnt point;
        point.x = x;
        point.y = y;
        points.push_back(point);
      }
      geoData_setElemPoints(geoSet, layerIndex, e, points);
    }
    for (const auto& [column, value] : values) {
      geoData_setElemValue(geoSet, layerIndex, e, column, value);
    }
    TElement& element =
        geoSet.aLayers[static_cast<std::size_t>(layerIndex)].aElements[static_cast<std::size_t>(e)];
    const int mark = pick(rng, 40);
    if (mark < 2) element.isDeleted = true;
    if (mark == 2) element.isEnabled = false;
    if (mark >= 3 && mark < 5) element.isDisplay1 = false;
  }

  void addCable(TGeoSet& geoSet, std::mt19937& rng, int layerIndex) const {
    std::vector<XY> xy = randomCable(rng);
    if (pick(rng, 2) == 0) std::reverse(xy.begin(), xy.end());
    if (layerIndex == kLeitung) {
      addElement(geoSet, rng, layerIndex, xy, {{"netz", oneOf(rng, {"", "A", "B"})}});
      return;
    }
    addElement(geoSet, rng, layerIndex, xy,
               {{"status", oneOf(rng, {"", "1", "1", "1", "X"})},
                {"richtung", oneOf(rng, {"", "1", "1"})},
                {"gewicht", oneOf(rng, {"", "2,5", "3", "-", "abc", "0", "1.5"})}});
  }

  void addPoint(TGeoSet& geoSet, std::mt19937& rng, int layerIndex) const {
    const XY position = randomPointPosition(rng);
    std::vector<std::pair<std::string, std::string>> values;
    if (layerIndex == kMuffe) {
      values = {{"typ", oneOf(rng, {"1", "2", "3", "4", "5"})}, {"netz", oneOf(rng, {"", "A"})}};
    } else if (layerIndex == kTrennpunkt) {
      values = {{"schaltzustand", oneOf(rng, {"1", "1", "2"})}};
    } else if (layerIndex == kStation) {
      values = {{"art", oneOf(rng, {"9", "1", ""})}};
    } else {
      values = {{"text", oneOf(rng, {"a", "b"})}};
    }
    addElement(geoSet, rng, layerIndex, {position}, values);
  }

  std::uint32_t seed_;
  int gridSize_ = 6;
  bool isWeighted_ = false;
  bool hasMuffeTwice_ = false;
  std::vector<int> tableOrder_;
};

}  // namespace nettopotest
