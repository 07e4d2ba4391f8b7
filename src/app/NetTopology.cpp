/*
 * Computes a TNetTopology from a built net. Every element of the net's tables gets a global
 * number, and a union-find merges the elements meeting at passable nodes into numbered pieces. It
 * also records barrier points with the pieces touching them, station points where cables end,
 * loose ends, and near misses between a loose end and another end. report_analyseNet runs the
 * internal Analysis steps in a fixed order, and each step reads the vectors the earlier ones
 * filled. The connections must be sorted by node id. At the end the bases, counts and piece
 * numbers move into the result, and pieceOf and contains answer from them.
 */
#include "app/NetTopology.h"

#include "app/ReportFlatLookup.h"
#include "base/Strings.h"
#include "nettopo/GeoNetTopoBuild.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace {

// Piece value of an element outside the net. It is kept apart from kNoPiece so that contains can
// tell "outside" from "in the net but in no piece".
constexpr int kNotInNet = -2;
// Piece value of a barrier point or an excluded line: in the net but in no piece. pieceOf also
// returns it for kNotInNet.
constexpr int kNoPiece = -1;

// Casts an int index to std::size_t for subscripting; a negative index would wrap to a huge value.
std::size_t at(int index) {
  return static_cast<std::size_t>(index);
}

/// Union-find over the global element numbers, with path halving.
class Pieces {
 public:
  // Every element starts as its own root.
  explicit Pieces(std::size_t count) : parent_(count) {
    for (std::size_t i = 0; i < count; ++i) parent_[i] = static_cast<int>(i);
  }
  // Path halving: each step points g at its grandparent before moving there, so later finds on the
  // same chain are shorter.
  int find(int g) {
    while (parent_[at(g)] != g) {
      parent_[at(g)] = parent_[at(parent_[at(g)])];
      g = parent_[at(g)];
    }
    return g;
  }
  void join(int a, int b) {
    a = find(a);
    b = find(b);
    // The smaller root becomes the parent, so every set's root is its lowest global number; path
    // halving never changes a root.
    if (a != b) parent_[at(std::max(a, b))] = std::min(a, b);
  }

 private:
  std::vector<int> parent_;
};

/// What the analysis knows of each element of the net, by global number.
enum ElementRole : std::uint8_t { kRoleNormal, kRoleBarrierPoint, kRoleExcludedLine };

/// Integer position key of a rounded position: the grid of the net's decimals.
using PositionKey = std::pair<std::int64_t, std::int64_t>;

// Working state of one analysis, holding references to the inputs and to the result it fills;
// every per-element vector is indexed by global number.
struct Analysis {
  Analysis(const TGeoSet& set, const TGeoNet& builtNet, const TNetTopologyOptions& opts,
           TNetTopology& topology)
      : geoSet(set), net(builtNet), options(opts), result(topology) {}

  const TGeoSet& geoSet;
  const TGeoNet& net;
  const TNetTopologyOptions& options;
  TNetTopology& result;
  std::vector<int> base;   ///< per layer index: first global number, -1 not in the net
  std::vector<int> count;  ///< per layer index: element count taken
  std::vector<int> piece;  ///< per global number
  // Number of distinct pieces, counted up in numberPieces.
  int pieceCount = 0;
  // Sum of count over the net's layers, and the size of every per-element vector.
  int total = 0;
  // Per layer index, set in createSlots from the net table's name compared with the options, and
  // from its graphic type.
  std::vector<bool> isStationLayer;
  std::vector<bool> isCableLayer;
  std::vector<int> graphicTypeOfLayer;
  // Per global number: 1 when markElementsInNet took the element.
  std::vector<std::uint8_t> inNet;
  // Per global number, an ElementRole set by applyFilters.
  std::vector<std::uint8_t> role;
  std::vector<std::uint8_t> connectedEnds;  ///< bit 0: first point / the point; bit 1: last
  // Factor from rounded coordinates to whole grid units. It is 1000 when the net gives a negative
  // decimal count, else ten to that count, so 2 decimals give 100.
  double positionScale = 1000;

  // Maps a global number back to layer and element; returns the default ref (-1, -1) when no
  // layer's range holds it.
  TElementRef refOf(int g) const {
    // Layers are few: a walk over them is cheaper than a second array per element.
    for (std::size_t l = 0; l < base.size(); ++l) {
      if (base[l] >= 0 && g >= base[l] && g < base[l] + count[l])
        return {static_cast<int>(l), g - base[l]};
    }
    return {};
  }

  // Inverse of refOf: returns -1 for a layer outside the net or an element past the count taken.
  int globalOf(int layer, int element) const {
    if (layer < 0 || at(layer) >= base.size() || base[at(layer)] < 0) return -1;
    if (element < 0 || element >= count[at(layer)]) return -1;
    return base[at(layer)] + element;
  }

  const TElement& elementAt(const TElementRef& ref) const {
    return geoSet.aLayers[at(ref.layer)].aElements[at(ref.element)];
  }

  // Position of a point of the element's layer, rounded as the build rounds it.
  TReportPoint pointAt(const TElementRef& ref, int pointIndex) const {
    return report_roundedPosition(net, geoSet.aLayers[at(ref.layer)].aPoints[at(pointIndex)]);
  }

  // Whole grid units of a rounded position: with 3 decimals, x = 12.346 gives 12346.
  PositionKey keyOf(const TReportPoint& p) const {
    return {std::llround(p.x * positionScale), std::llround(p.y * positionScale)};
  }

  // Gives each net table a contiguous range of global numbers in the order of net.aNetTopoTables:
  // tables with 5 and 3 elements get bases 0 and 5, and total is 8.
  void createSlots() {
    const std::size_t layers = geoSet.aLayers.size();
    base.assign(layers, -1);
    count.assign(layers, 0);
    isStationLayer.assign(layers, false);
    isCableLayer.assign(layers, false);
    graphicTypeOfLayer.assign(layers, 0);
    for (const TNetTopoTable& table : net.aNetTopoTables) {
      const int l = table.tableId;
      // Skips ids outside the geo set and a table listed twice, so a layer never gets two ranges.
      if (l < 0 || at(l) >= layers || base[at(l)] >= 0) continue;
      base[at(l)] = total;
      // A negative element count is taken as zero.
      count[at(l)] = std::max(geoSet.aLayers[at(l)].elementCount, 0);
      total += count[at(l)];
      isStationLayer[at(l)] = strings_sameText(table.tableName, options.stationTable);
      isCableLayer[at(l)] = strings_sameText(table.tableName, options.cableTable);
      graphicTypeOfLayer[at(l)] = table.graphicType;
    }
    // A negative decimal count keeps the default scale.
    if (net.coordPrecisionDecimalCounts >= 0)
      positionScale = std::pow(10.0, net.coordPrecisionDecimalCounts);
  }

  /// Usable, shown and with points: the elements whose points the build takes.
  void markElementsInNet() {
    inNet.assign(at(total), 0);
    role.assign(at(total), kRoleNormal);
    connectedEnds.assign(at(total), 0);
    for (std::size_t l = 0; l < base.size(); ++l) {
      if (base[l] < 0) continue;
      const TLayer& layer = geoSet.aLayers[l];
      for (int e = 0; e < count[l]; ++e) {
        const TElement& element = layer.aElements[at(e)];
        // An element failing any test keeps inNet 0, and every later step skips it.
        if (!geoData_isElemValid(geoSet, static_cast<int>(l), e) || !element.isDisplay1 ||
            element.startPointIndex < 0 || element.endPointIndex < 0)
          continue;
        inNet[at(base[l] + e)] = 1;
      }
    }
  }

  // Marks the in-net elements of a filter's table as barrier points (graphic type 1) or excluded
  // lines (type 2). A filter on a table outside the net, or on a table of any other graphic type,
  // changes nothing.
  void applyFilters(const TElemAttrReader& attr) {
    for (const TTraceFilter& filter : options.barriers) {
      const int l = filter.tableId;
      if (l < 0 || at(l) >= base.size() || base[at(l)] < 0) continue;
      const int graphicType = graphicTypeOfLayer[at(l)];
      if (graphicType != 1 && graphicType != 2) continue;
      for (int e = 0; e < count[at(l)]; ++e) {
        const int g = base[at(l)] + e;
        if (!inNet[at(g)]) continue;
        // Both column-value pairs must match; attr is called per element and per filter.
        if (attr(l, e, filter.colName) != filter.colValue ||
            attr(l, e, filter.colName2) != filter.colValue2)
          continue;
        role[at(g)] = graphicType == 1 ? kRoleBarrierPoint : kRoleExcludedLine;
      }
    }
  }

  // Global number of a connection's element, or -1 when it is not in the net's tables or not
  // marked inNet.
  int globalOfConnection(const TNetElemConnection& c) const {
    const int g = globalOf(c.tableId, c.elementId);
    return g >= 0 && inNet[at(g)] ? g : -1;
  }

  /// Joins the elements of every passable node and notes which ends meet another
  /// element, the barrier points and the station points with cables.
  void walkNodes(const std::vector<TNetElemConnection>& connections, Pieces& pieces,
                 std::vector<std::pair<int, std::pair<int, int>>>& barrierRuns) {
    // Groups consecutive connections with the same nodeId. If the input were not sorted by node
    // id, one node would be walked as several runs.
    std::size_t first = 0;
    while (first < connections.size()) {
      std::size_t end = first + 1;
      while (end < connections.size() && connections[end].nodeId == connections[first].nodeId)
        ++end;
      walkNode(connections, first, end, pieces, barrierRuns);
      first = end;
    }
  }

  // Handles one node's run [first, end). It counts the inner and the end vertices of in-net
  // elements, marks connected ends when more than one element is there, and notes direct stations.
  // It then stops at a crossing or a barrier, or else joins the normal elements there.
  void walkNode(const std::vector<TNetElemConnection>& connections, std::size_t first,
                std::size_t end, Pieces& pieces,
                std::vector<std::pair<int, std::pair<int, int>>>& barrierRuns) {
    int inner = 0;
    int ends = 0;
    int firstElement = -1;
    bool severalElements = false;
    bool hasBarrier = false;
    for (std::size_t k = first; k < end; ++k) {
      const int g = globalOfConnection(connections[k]);
      if (g < 0) continue;
      if (connections[k].vertexType == geoNet_vertexInner) {
        ++inner;
      } else {
        ++ends;
      }
      // severalElements is set only once a second distinct element appears, so an element meeting
      // only itself at a node (a closed line) gets no connected-end bits.
      if (firstElement < 0) {
        firstElement = g;
      } else if (g != firstElement) {
        severalElements = true;
      }
      hasBarrier = hasBarrier || role[at(g)] == kRoleBarrierPoint;
    }
    // No in-net element at this node, so there is nothing to note.
    if (firstElement < 0) return;
    if (severalElements) {
      for (std::size_t k = first; k < end; ++k) {
        const int g = globalOfConnection(connections[k]);
        if (g < 0) continue;
        const char type = connections[k].vertexType;
        // Bit 0 marks a point element's point or a line's start, bit 1 a line's end; inner
        // vertices set no bit.
        if (type == geoNet_vertexPoint || type == geoNet_vertexStart) connectedEnds[at(g)] |= 1;
        if (type == geoNet_vertexEnd) connectedEnds[at(g)] |= 2;
      }
    }
    // Runs before the crossing and barrier checks, so a station is noted at any node where it
    // meets a cable.
    noteDirectStation(connections, first, end);
    // Lines that only cross at inner points, with no element ending there, are not joined at this
    // node: two cables crossing mid-span are not joined by this crossing.
    const bool crossingOnly = inner >= 2 && ends == 0;
    if (crossingOnly) return;
    // A barrier point stops the flood: nothing at the node is joined. Each barrier there records
    // the run, so that resolveBarriers can collect the pieces around it.
    if (hasBarrier) {
      for (std::size_t k = first; k < end; ++k) {
        const int g = globalOfConnection(connections[k]);
        if (g >= 0 && role[at(g)] == kRoleBarrierPoint)
          barrierRuns.push_back({g, {static_cast<int>(first), static_cast<int>(end)}});
      }
      return;
    }
    // Chains the normal elements pairwise and leaves out excluded lines and barrier points.
    int joined = -1;
    for (std::size_t k = first; k < end; ++k) {
      const int g = globalOfConnection(connections[k]);
      if (g < 0 || role[at(g)] != kRoleNormal) continue;
      if (joined >= 0) pieces.join(joined, g);
      joined = g;
    }
  }

  // Records each station point at the node that shares the node with at least one cable-table
  // element, at any vertex of the cable. Cables are deduplicated, so a cable with two vertices
  // there is listed once. Each station point gives its own TDirectStation; its piece is set at the
  // end of report_analyseNet.
  void noteDirectStation(const std::vector<TNetElemConnection>& connections, std::size_t first,
                         std::size_t end) {
    std::vector<TElementRef> stations;
    std::vector<TElementRef> cables;
    for (std::size_t k = first; k < end; ++k) {
      const TNetElemConnection& c = connections[k];
      if (globalOfConnection(c) < 0) continue;
      if (c.vertexType == geoNet_vertexPoint && isStationLayer[at(c.tableId)])
        stations.push_back({c.tableId, c.elementId});
      if (isCableLayer[at(c.tableId)]) cables.push_back({c.tableId, c.elementId});
    }
    if (stations.empty() || cables.empty()) return;
    std::sort(cables.begin(), cables.end());
    cables.erase(std::unique(cables.begin(), cables.end()), cables.end());
    for (const TElementRef& station : stations) {
      TDirectStation direct;
      direct.station = station;
      direct.position = pointAt(station, elementAt(station).startPointIndex);
      direct.cables = cables;
      result.directStations.push_back(std::move(direct));
    }
  }

  // Global numbers are visited in ascending order, and a root is its set's lowest number, so
  // pieces are numbered by their lowest element. If 0, 1 and 3 are joined and 2 is alone, {0,1,3}
  // is piece 0 and {2} is piece 1.
  void numberPieces(Pieces& pieces) {
    piece.assign(at(total), kNotInNet);
    std::vector<int> numberOfRoot(at(total), -1);
    for (int g = 0; g < total; ++g) {
      if (!inNet[at(g)]) continue;
      // Barrier points and excluded lines get kNoPiece; elements outside the net keep kNotInNet.
      if (role[at(g)] != kRoleNormal) {
        piece[at(g)] = kNoPiece;
        continue;
      }
      const int root = pieces.find(g);
      if (numberOfRoot[at(root)] < 0) numberOfRoot[at(root)] = pieceCount++;
      piece[at(g)] = numberOfRoot[at(root)];
    }
  }

  // Builds one TBarrierTouch per barrier point, in the order first met in barrierRuns. It collects
  // the pieces of the normal elements in each of that barrier's node runs, so a barrier at several
  // nodes gathers from all of them.
  void resolveBarriers(const std::vector<TNetElemConnection>& connections,
                       const std::vector<std::pair<int, std::pair<int, int>>>& barrierRuns) {
    std::map<int, std::size_t> touchOfBarrier;
    for (const auto& [g, run] : barrierRuns) {
      // The map stores only the index into result.barriers; the touch itself is created at the
      // barrier's first run.
      auto [it, isNew] = touchOfBarrier.try_emplace(g, result.barriers.size());
      if (isNew) {
        TBarrierTouch touch;
        touch.barrier = refOf(g);
        touch.position = pointAt(touch.barrier, elementAt(touch.barrier).startPointIndex);
        result.barriers.push_back(std::move(touch));
      }
      std::vector<int>& touching = result.barriers[it->second].pieces;
      for (int k = run.first; k < run.second; ++k) {
        const int other = globalOfConnection(connections[at(k)]);
        if (other < 0 || role[at(other)] != kRoleNormal) continue;
        touching.push_back(piece[at(other)]);
      }
    }
    // Sorted and unique, so a piece touching a barrier at two nodes is listed once.
    for (TBarrierTouch& touch : result.barriers) {
      std::sort(touch.pieces.begin(), touch.pieces.end());
      touch.pieces.erase(std::unique(touch.pieces.begin(), touch.pieces.end()), touch.pieces.end());
    }
  }

  /// Calls visit(ref, vertexType, pointIndex) for each end of an element of the net.
  template <typename Visit>
  void forEachEnd(Visit visit) const {
    for (std::size_t l = 0; l < base.size(); ++l) {
      if (base[l] < 0) continue;
      const TLayer& layer = geoSet.aLayers[l];
      for (int e = 0; e < count[l]; ++e) {
        const int g = base[l] + e;
        if (!inNet[at(g)]) continue;
        const TElement& element = layer.aElements[at(e)];
        const TElementRef ref{static_cast<int>(l), e};
        // An end no map holds takes no part: neither as a loose end nor in the grid.
        const auto visitUsable = [&](char type, int pointIndex) {
          const TPnt& raw = layer.aPoints[at(pointIndex)];
          if (report_isUsablePosition(raw.x, raw.y)) visit(ref, g, type, pointIndex);
        };
        // Equal start and end indices mark a point element with one 'p' end. A line has a start
        // and an end; its inner vertices are not ends.
        if (element.startPointIndex == element.endPointIndex) {
          visitUsable(geoNet_vertexPoint, element.startPointIndex);
        } else {
          visitUsable(geoNet_vertexStart, element.startPointIndex);
          visitUsable(geoNet_vertexEnd, element.endPointIndex);
        }
      }
    }
  }

  // An end is loose when walkNode set no bit for it. A line whose last point meets nothing gives
  // one loose 'e' end, with its piece, and station ends are listed but are not candidates.
  void collectLooseEnds() {
    forEachEnd([&](const TElementRef& ref, int g, char type, int pointIndex) {
      const std::uint8_t bit = type == geoNet_vertexEnd ? 2 : 1;
      if ((connectedEnds[at(g)] & bit) != 0) return;
      TLooseEnd loose;
      loose.element = ref;
      loose.vertexType = type;
      loose.position = pointAt(ref, pointIndex);
      loose.piece = piece[at(g)];
      loose.isCandidate = !isStationLayer[at(ref.layer)];
      result.looseEnds.push_back(loose);
    });
  }

  /// Cells a little wider than the tolerance: a grid over the coordinates as they are,
  /// where rounding has moved no point by more than a millimetre, so every end within
  /// the tolerance of a loose end after rounding lies in a neighbouring cell.
  const TPnt& rawPointOfEnd(const TLooseEnd& loose) const {
    // Unrounded point of a loose end: the last point for 'e', the start point otherwise.
    const TLayer& layer = geoSet.aLayers[at(loose.element.layer)];
    const TElement& element = layer.aElements[at(loose.element.element)];
    return layer.aPoints[at(loose.vertexType == geoNet_vertexEnd ? element.endPointIndex
                                                                 : element.startPointIndex)];
  }

  // Cell width is the tolerance plus 0.002. With tolerance 0.5 the width is 0.502, so x = 1.1 is
  // in cell 2, and x = -0.1 is in cell -1 because floor rounds down.
  std::int64_t cellOf(double v) const {
    return static_cast<std::int64_t>(std::floor(v / (options.tolerance + 0.002)));
  }

  // Distinct cells may share a key. Because every candidate with a key is grouped and each hit is
  // then checked by distance, a shared key only adds comparisons.
  static std::uint64_t cellKey(std::int64_t cx, std::int64_t cy) {
    return static_cast<std::uint64_t>(cx) * 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint64_t>(cy);
  }

  // Works in four steps. It buckets the candidate loose ends by cell and sets a bit for the 3×3
  // cells around each bucket. It then compares every end of the net with the candidates near it in
  // whole grid units, and merges the hits into one TNearPair per pair of positions.
  void findNearPairs() {
    // A tolerance of zero, below zero, or NaN turns the search off.
    if (!(options.tolerance > 0)) return;
    // The candidates by their cell (in the order of the loose ends within a cell), and a
    // table of the cells that hold any: an end looks further (and is rounded) only when
    // a cell next to its own (or its own) holds a candidate.
    std::vector<std::pair<std::uint64_t, int>> candidates;
    for (std::size_t i = 0; i < result.looseEnds.size(); ++i) {
      const TLooseEnd& loose = result.looseEnds[i];
      if (!loose.isCandidate) continue;
      const TPnt& raw = rawPointOfEnd(loose);
      candidates.emplace_back(cellKey(cellOf(raw.x), cellOf(raw.y)), static_cast<int>(i));
    }
    if (candidates.empty()) return;
    // Sorting by key, then by loose-end index, makes each cell's candidates one consecutive run in
    // looseEnds order.
    std::sort(candidates.begin(), candidates.end());
    std::vector<int> candidateOrder(candidates.size());
    // Per cell: the candidates' first and end positions in candidateOrder.
    TFlatLookup<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>, TIdentityHash>
        candidatesOfCell(candidates.size());
    std::size_t cellCount = 0;
    // Each cell is stored as one range [first, end) of candidateOrder.
    for (std::size_t k = 0; k < candidates.size(); ++k) {
      candidateOrder[k] = candidates[k].second;
      if (k > 0 && candidates[k].first == candidates[k - 1].first) {
        ++candidatesOfCell.insert(candidates[k].first).second;
        continue;
      }
      candidatesOfCell.insert(candidates[k].first,
                              {static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(k + 1)});
      // Counts distinct keys, which sizes the bit array below.
      ++cellCount;
    }
    // A bit per hashed cell next to a candidate's: an end whose cell's bit is clear
    // has no candidate near it. Most ends of a net are far from every loose end, and the
    // bit, in an array of about 16 bits per such cell, costs less than the look-ups.
    int bitsLog2 = 16;
    while (bitsLog2 < 30 && (std::size_t{1} << bitsLog2) < cellCount * 9 * 16) ++bitsLog2;
    // bitsLog2 grows from 16 up to at most 30 until it holds 144 bits per cell: 100 cells need
    // 14400 bits, so 16 stays. The bit index is the top bitsLog2 bits of the multiplied key.
    const auto bitOf = [bitsLog2](std::uint64_t key) {
      return static_cast<std::size_t>((key * 0xD6E8FEB86659FD93ULL) >> (64 - bitsLog2));
    };
    // One word per 64 bits; 2^bitsLog2 is at least 65536, so the division is exact.
    std::vector<std::uint64_t> nearBits((std::size_t{1} << bitsLog2) / 64, 0);
    for (std::size_t k = 0; k < candidates.size(); ++k) {
      // One pass per key is enough, since all candidates of a cell share its neighbourhood.
      if (k > 0 && candidates[k].first == candidates[k - 1].first) continue;
      const TPnt& raw = rawPointOfEnd(result.looseEnds[at(candidates[k].second)]);
      const std::int64_t cx = cellOf(raw.x);
      const std::int64_t cy = cellOf(raw.y);
      for (std::int64_t dx = -1; dx <= 1; ++dx)
        for (std::int64_t dy = -1; dy <= 1; ++dy) {
          const std::size_t bit = bitOf(cellKey(cx + dx, cy + dy));
          nearBits[bit / 64] |= std::uint64_t{1} << (bit % 64);
        }
    }
    // Distances are compared on the grid of the rounded positions, in whole units, so
    // that an end exactly the tolerance away counts whatever the binary fractions.
    const double toleranceUnits = std::round(options.tolerance * positionScale * 1e6) / 1e6;
    // Squared tolerance in grid units. A tolerance of 0.5 at 3 decimals gives 500 units and
    // 250000; an end 300 units east and 400 north gives d2 = 250000 and counts.
    const double toleranceUnits2 = toleranceUnits * toleranceUnits;
    // Partners of each candidate, by the partner's position.
    std::map<std::pair<int, PositionKey>, std::pair<TReportPoint, std::vector<TElementRef>>>
        partners;
    // Visits every end of the net, not only loose ones, so a loose end's partner may itself be
    // connected.
    forEachEnd([&](const TElementRef& ref, int, char, int pointIndex) {
      const TPnt& raw = geoSet.aLayers[at(ref.layer)].aPoints[at(pointIndex)];
      const std::int64_t cx = cellOf(raw.x);
      const std::int64_t cy = cellOf(raw.y);
      const std::size_t bit = bitOf(cellKey(cx, cy));
      // A clear bit means no candidate cell is adjacent. A set bit may come from a shared bit, so
      // the nine cells are then looked up.
      if ((nearBits[bit / 64] >> (bit % 64) & 1) == 0) return;
      std::array<const std::pair<std::uint32_t, std::uint32_t>*, 9> near{};
      bool isNear = false;
      for (std::size_t n = 0; n < near.size(); ++n) {
        near[n] = candidatesOfCell.find(cellKey(cx + static_cast<std::int64_t>(n / 3) - 1,
                                                cy + static_cast<std::int64_t>(n % 3) - 1));
        isNear = isNear || near[n] != nullptr;
      }
      if (!isNear) return;
      // Rounding happens only after the cheap tests have passed.
      const TReportPoint p = pointAt(ref, pointIndex);
      const PositionKey key = keyOf(p);
      for (const auto* range : near) {
        if (range == nullptr) continue;
        for (std::uint32_t c = range->first; c < range->second; ++c) {
          const int i = candidateOrder[c];
          const TLooseEnd& loose = result.looseEnds[at(i)];
          // An end of the candidate's own element is never its partner, such as the other end of a
          // short line.
          if (loose.element == ref) continue;
          const PositionKey looseKey = keyOf(loose.position);
          const double ex = static_cast<double>(key.first - looseKey.first);
          const double ey = static_cast<double>(key.second - looseKey.second);
          const double d2 = ex * ex + ey * ey;
          // Ends at the very same grid position are skipped; only different positions within the
          // tolerance count.
          if (d2 > toleranceUnits2 || d2 == 0) continue;
          // The key is the candidate index and the partner position, so several elements ending at
          // one partner position collect in one entry.
          auto& entry = partners[{i, key}];
          entry.first = p;
          entry.second.push_back(ref);
        }
      }
    });
    // Each unordered pair of positions gets one TNearPair with the smaller key as a. Two loose
    // ends near each other therefore give a single pair, with looseA and looseB both set by their
    // two entries.
    std::map<std::pair<PositionKey, PositionKey>, std::size_t> pairOfPositions;
    for (auto& [key, partner] : partners) {
      const TLooseEnd& loose = result.looseEnds[at(key.first)];
      const PositionKey looseKey = keyOf(loose.position);
      // PositionKey compares x first, then y.
      const bool looseFirst = looseKey < key.second;
      const auto pairKey =
          looseFirst ? std::make_pair(looseKey, key.second) : std::make_pair(key.second, looseKey);
      auto [it, isNew] = pairOfPositions.try_emplace(pairKey, result.nearPairs.size());
      if (isNew) {
        TNearPair pair;
        pair.a = looseFirst ? loose.position : partner.first;
        pair.b = looseFirst ? partner.first : loose.position;
        const PositionKey a = keyOf(pair.a);
        const PositionKey b = keyOf(pair.b);
        // Distance in grid units divided by the scale: keys 300 and 400 apart at scale 1000 give
        // 0.5.
        pair.distance = std::hypot(static_cast<double>(a.first - b.first),
                                   static_cast<double>(a.second - b.second)) /
                        positionScale;
        result.nearPairs.push_back(std::move(pair));
      }
      TNearPair& pair = result.nearPairs[it->second];
      std::vector<TElementRef>& atLoose = looseFirst ? pair.atA : pair.atB;
      std::vector<TElementRef>& atPartner = looseFirst ? pair.atB : pair.atA;
      (looseFirst ? pair.looseA : pair.looseB) = key.first;
      atLoose.push_back(loose.element);
      atPartner.insert(atPartner.end(), partner.second.begin(), partner.second.end());
    }
    // One element can be added by several entries, such as the partner of two candidates at one
    // position, so the lists are sorted and deduplicated.
    for (TNearPair& pair : result.nearPairs) {
      for (std::vector<TElementRef>* refs : {&pair.atA, &pair.atB}) {
        std::sort(refs->begin(), refs->end());
        refs->erase(std::unique(refs->begin(), refs->end()), refs->end());
      }
    }
  }
};

}  // namespace

// Uses the same base and count as the analysis; kNotInNet and kNoPiece both come back as -1.
int TNetTopology::pieceOf(int layer, int element) const {
  if (layer < 0 || at(layer) >= layerBase_.size() || layerBase_[at(layer)] < 0) return kNoPiece;
  if (element < 0 || element >= layerCount_[at(layer)]) return kNoPiece;
  const int piece = piece_[at(layerBase_[at(layer)] + element)];
  return piece >= 0 ? piece : kNoPiece;
}

// Also true for barrier points and excluded lines, which hold kNoPiece rather than kNotInNet.
bool TNetTopology::contains(int layer, int element) const {
  if (layer < 0 || at(layer) >= layerBase_.size() || layerBase_[at(layer)] < 0) return false;
  if (element < 0 || element >= layerCount_[at(layer)]) return false;
  return piece_[at(layerBase_[at(layer)] + element)] != kNotInNet;
}

// Visits in layer-index order, then element order; barrier points and excluded lines are passed
// with piece -1.
void TNetTopology::forEachElement(
    const std::function<void(int layer, int element, int piece)>& visit) const {
  for (std::size_t l = 0; l < layerBase_.size(); ++l) {
    if (layerBase_[l] < 0) continue;
    for (int e = 0; e < layerCount_[l]; ++e) {
      const int piece = piece_[at(layerBase_[l] + e)];
      if (piece != kNotInNet) visit(static_cast<int>(l), e, piece);
    }
  }
}

// Rounds each coordinate with the build's own routine, so the positions match the ones the build
// compared.
TReportPoint report_roundedPosition(const TGeoNet& net, const TPnt& point) {
  return {geoNet_roundCoordinate(point.x, net.coordPrecisionDecimalCounts),
          geoNet_roundCoordinate(point.y, net.coordPrecisionDecimalCounts)};
}

TNetTopology report_analyseNet(const TGeoSet& geoSet, const TGeoNet& net,
                               const std::vector<TNetElemConnection>& connections,
                               const TElemAttrReader& attr, const TNetTopologyOptions& options) {
  TNetTopology result;
  Analysis analysis(geoSet, net, options, result);
  analysis.createSlots();
  analysis.markElementsInNet();
  analysis.applyFilters(attr);
  {
    // The union-find and the barrier runs are scoped to this block and are freed before the end
    // and near-miss passes.
    Pieces pieces(at(analysis.total));
    std::vector<std::pair<int, std::pair<int, int>>> barrierRuns;
    analysis.walkNodes(connections, pieces, barrierRuns);
    analysis.numberPieces(pieces);
    analysis.resolveBarriers(connections, barrierRuns);
  }
  analysis.collectLooseEnds();
  analysis.findNearPairs();
  // The analysis vectors are moved out, so the analysis is not read after this point.
  result.layerBase_ = std::move(analysis.base);
  result.layerCount_ = std::move(analysis.count);
  result.piece_ = std::move(analysis.piece);
  result.pieceCount_ = analysis.pieceCount;
  // Direct stations get their piece only now, once piece_ is in the result; a station that is a
  // barrier point gets -1.
  for (TDirectStation& direct : result.directStations)
    direct.piece = result.pieceOf(direct.station.layer, direct.station.element);
  return result;
}
