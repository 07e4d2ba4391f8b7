#pragma once

#include "geodata/GeoData.h"
#include "nettopo/GeoNetTopoDef.h"
#include "nettopo/GeoNetTopoTrace.h"
#include "report/NetReport.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

/// What a report reads off one traced net, on the topology the traces walked: the nodes
/// and element connections of the build, and the trace filters.
///
/// Pieces: the elements a flood from any one of them reaches. Elements at a node are
/// joined unless the node only crosses lines at inner points, or a filter matches a point
/// element there (an open switching point): the flood stops at such a node, and the
/// point is reached by every piece touching it but belongs to none. A line a filter
/// matches is never entered and belongs to no piece. This is the walk of a flood trace
/// without direction rules (the export's traces), so a trace from an element selects
/// exactly its piece and the barrier points it touches.
///
/// Ends: the point of a point element, the first and the last point of a line, at the
/// rounded position the build matched. An end is loose when no other element meets it
/// at its node (it has no node, or only the element itself is there).
///
/// Near misses: a loose end (of any table but the station table, whose points are
/// symbols) and an end of another element at another position within the tolerance.
/// Ends at one position are taken together; a pair of positions is listed once even
/// when both are loose. Found through a grid of cells as wide as the tolerance: each
/// end is compared only with the loose ends of its own cell's neighbourhood.

/// An element of the geo data set: layer index and element index.
struct TElementRef {
  int layer = -1;
  int element = -1;
  friend bool operator==(const TElementRef&, const TElementRef&) = default;
  friend auto operator<=>(const TElementRef&, const TElementRef&) = default;
};

struct TLooseEnd {
  TElementRef element;
  char vertexType = 'p';  ///< 'p', 's' or 'e'
  TReportPoint position;
  int piece = -1;            ///< -1 for a barrier point
  bool isCandidate = false;  ///< may be the loose side of a near miss
};

struct TNearPair {
  TReportPoint a;
  TReportPoint b;
  double distance = 0;
  std::vector<TElementRef> atA;  ///< elements with an end at a, sorted
  std::vector<TElementRef> atB;
  int looseA = -1;  ///< index into looseEnds when a is a candidate loose end, else -1
  int looseB = -1;
};

/// A barrier point (a filter matched it) and the pieces that reach it.
struct TBarrierTouch {
  TElementRef barrier;
  TReportPoint position;
  std::vector<int> pieces;
};

/// A station point on which cables of the cable table end (or pass), not a schema.
struct TDirectStation {
  TElementRef station;
  TReportPoint position;
  std::vector<TElementRef> cables;
  int piece = -1;
};

struct TNetTopologyOptions {
  double tolerance = 0.5;  ///< metres; 0: no near misses
  /// The filters that bound the pieces (as trace filters: table id, columns, values).
  std::vector<TTraceFilter> barriers;
  std::string stationTable = "ele_station";
  std::string cableTable = "ele_kabel";
};

/// Reads an element's attribute value the way the trace reads it for its filters.
using TElemAttrReader =
    std::function<std::string(int tableId, int elementId, const std::string& colName)>;

class TNetTopology {
 public:
  /// The piece of the element, -1 when it is not in the net or belongs to no piece.
  int pieceOf(int layer, int element) const;
  /// True when the element takes part in the net (usable, shown, with points).
  bool contains(int layer, int element) const;
  int pieceCount() const { return pieceCount_; }
  /// Calls `visit(layer, element, piece)` for every element of the net in table order.
  void forEachElement(const std::function<void(int layer, int element, int piece)>& visit) const;

  std::vector<TLooseEnd> looseEnds;
  std::vector<TNearPair> nearPairs;
  std::vector<TBarrierTouch> barriers;
  std::vector<TDirectStation> directStations;

 private:
  friend TNetTopology report_analyseNet(const TGeoSet&, const TGeoNet&,
                                        const std::vector<TNetElemConnection>&,
                                        const TElemAttrReader&, const TNetTopologyOptions&);
  std::vector<int> layerBase_;   ///< per layer index: first global number, -1 not in net
  std::vector<int> layerCount_;  ///< per layer index: element count taken
  std::vector<int> piece_;       ///< per global number
  int pieceCount_ = 0;
};

/// Analyses the net as built (its table ids current) with the connections of that
/// build (sorted by node id). `attr` reads the filter columns.
TNetTopology report_analyseNet(const TGeoSet& geoSet, const TGeoNet& net,
                               const std::vector<TNetElemConnection>& connections,
                               const TElemAttrReader& attr, const TNetTopologyOptions& options);

/// The rounded position a net build gives a point (coordinates rounded to the net's
/// decimals, halves to even).
TReportPoint report_roundedPosition(const TGeoNet& net, const TPnt& point);
