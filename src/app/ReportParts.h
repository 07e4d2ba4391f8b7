#pragma once

// What the files of the report collector share, and nothing outside them includes:
// ReportCollector.cpp observes the traces and runs the report's threads,
// ReportNetAnalysis.cpp analyses a traced net, ReportReasons.cpp words the reasons and
// ReportRows.cpp makes the rows of the layers.

#include "app/NetTopology.h"
#include "geodata/GeoData.h"
#include "report/NetReport.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace reportparts {

inline constexpr const char* kStationTable = "ele_station";
inline constexpr const char* kCableTable = "ele_kabel";
inline constexpr const char* kLinkTable = "ele_ds_kabelverbindung";
inline constexpr const char* kTransformerTable = "ele_ds_transformer";
inline constexpr const char* kHouseTable = "ele_hausanschluss";
inline constexpr const char* kTerminalTable = "ele_ds_klemme";
/// Objects named in one reason or message before "and N more".
inline constexpr std::size_t kObjectsNamed = 6;

inline std::size_t at(int index) {
  return static_cast<std::size_t>(index);
}

/// (element, source) pairs: what a trace from the source reached.
using ElementPairs = std::vector<std::pair<int, int>>;

/// The second members of the pairs grouped by the first (an element index), each group
/// in the order recorded (the order of the traces), repeats removed.
class Groups {
 public:
  Groups() = default;
  explicit Groups(const ElementPairs& pairs);
  std::span<const int> of(int key) const {
    if (key < 0 || at(key) + 1 >= begin_.size()) return {};
    return {values_.data() + begin_[at(key)], at(begin_[at(key) + 1] - begin_[at(key)])};
  }

 private:
  std::vector<int> begin_;
  std::vector<int> values_;
};

/// The tables of the report's objects, lower case: an index per table, which with an
/// object id makes the key of an object. Names are added on the main thread only; the
/// report's threads get a copy.
class TableNames {
 public:
  /// The index of the table, added when it is not listed yet.
  int add(const std::string& name);
  /// The index of the table, -1 when it is not listed.
  int indexOf(const std::string& name) const;
  /// The key of the object: its table's index and its object id; for a table not
  /// listed a key no object has.
  std::uint64_t keyOf(const TReportObject& object) const;
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::vector<std::string> names_;
};

/// Ends are told apart by their element and which of its points they are.
inline std::uint64_t endKey(std::uint64_t objectKey, char vertexType) {
  const std::uint64_t code = vertexType == geoNet_vertexEnd ? 2 : (vertexType == 's' ? 1 : 0);
  return objectKey << 2 | code;
}

using PositionKey = std::pair<std::int64_t, std::int64_t>;

inline PositionKey millimetres(const TReportPoint& p) {
  return {std::llround(p.x * 1000), std::llround(p.y * 1000)};
}

// ---- Objects of the geo data set ----

const TElement& elementAt(const TGeoSet& geoSet, int layer, int element);
TReportObject objectOf(const TGeoSet& geoSet, int layer, int element);
std::vector<TReportObject> objectsOf(const TGeoSet& geoSet, const std::vector<TElementRef>& refs);
void appendPointsOf(const TGeoSet& geoSet, int layer, int element,
                    std::vector<TReportPoint>& points);
/// The first point of the element; false when it has none.
bool firstPointOf(const TGeoSet& geoSet, int layer, int element, TReportPoint& point);

// ---- What the report keeps of a traced net ----

/// A loose end of one net, kept beyond the life of its layers.
struct SavedLoose {
  TReportObject object;
  std::uint64_t key = 0;  ///< endKey
  char vertexType = 'p';
  TReportPoint position;
  int piece = -1;
  bool isCandidate = false;
};

struct SavedPair {
  TReportPoint a;
  TReportPoint b;
  double distance = 0;
  std::vector<TReportObject> atA;
  std::vector<TReportObject> atB;
  int looseA = -1;  ///< into the loose ends of the same net
  int looseB = -1;
};

struct SavedBarrier {
  TReportObject object;
  std::vector<int> pieces;
};

struct SavedDirect {
  int station = -1;  ///< element of the station layer (kept by both stages)
  TReportPoint position;
  std::vector<TReportObject> cables;
  int piece = -1;
};

/// What the report keeps of one traced net.
struct SavedNet {
  std::vector<SavedLoose> loose;
  std::unordered_set<std::uint64_t> looseKeys;
  std::vector<SavedPair> pairs;
  std::vector<SavedBarrier> barriers;
  std::vector<SavedDirect> directs;
  /// Per loose end: loose in both nets (judgeLooseEnds).
  std::vector<bool> looseOverall;
};

struct PositionHash {
  std::size_t operator()(const PositionKey& key) const {
    // Unsigned, so that far positions wrap instead of overflowing.
    const auto x = static_cast<std::uint64_t>(key.first);
    const auto y = static_cast<std::uint64_t>(key.second);
    return std::hash<std::uint64_t>()(x * 1000003u ^ y);
  }
};

/// What the left-out elements of one stage mean for its net.
struct NetCauses {
  std::vector<TExcludedElement> excluded;
  /// Per piece that is cut off: the index into `excluded` of the element that cuts it
  /// off from a fed piece: the left-out element next to it on a shortest way to a fed
  /// piece through left-out elements; failing such a way, a left-out transformer or
  /// station that touches it; of several, the first by table and object id.
  std::unordered_map<int, int> causeOfPiece;
  /// The left-out elements with an end at each position (millimetres).
  std::unordered_map<PositionKey, std::vector<int>, PositionHash> atPosition;

  /// The index into `excluded` of the cause of the piece, -1 for none.
  int causeOf(int piece) const {
    const auto it = causeOfPiece.find(piece);
    return it == causeOfPiece.end() ? -1 : it->second;
  }
  /// The left-out element with an end at the position (the first by table and object
  /// id), nullptr for none.
  const TExcludedElement* endingAt(const TReportPoint& position) const;
};

/// A cable of the medium-voltage layer, kept beyond the life of its layer.
struct SavedCable {
  int table = 0;
  int objectId = 0;
  TVoltageLevel voltage = TVoltageLevel::Unknown;
  std::vector<TReportPoint> points;
  std::vector<int> substations;  ///< elements of the station layer
};

/// What the report keeps of the medium-voltage stage once its layers are gone.
struct MediumVoltageSide {
  std::vector<SavedCable> cables;
  SavedNet net;
  std::unordered_set<std::uint64_t> elements;  ///< object keys of the net's elements
  std::vector<int> pieceOfTransformer;
  NetCauses causes;
};

/// The low-voltage net as analysed; no topology without the low-voltage passes.
struct LowVoltageSide {
  std::optional<TNetTopology> topology;
  SavedNet net;
  NetCauses causes;
};

// ---- What the traces reached ----

struct TraceReach {
  ElementPairs mvTransformers;      ///< (transformer, substation station element)
  ElementPairs mvCables;            ///< (cable of the medium-voltage layer, substation)
  ElementPairs mvLinks;             ///< (cable link, substation)
  ElementPairs lvHouses;            ///< (house connection, transformer)
  ElementPairs lvCables;            ///< (cable of the low-voltage layer, transformer)
  ElementPairs lvLinks;             ///< (cable link, transformer)
  ElementPairs connectionStations;  ///< (house connection, station element it names)
};

/// The layers of the finished run the rows are read from (-1: none).
struct ReportLayers {
  int houses = -1;
  int stations = -1;
  int transformers = -1;
};

/// The stations of the run: per transformer its station element (-1: none), per station
/// element its index in the report's stations (-1: none), per transformer the
/// substations whose traces reached it.
struct SupplyStations {
  std::vector<int> stationOfTransformer;
  std::vector<int> reportStationOf;
  Groups substationsOfTransformer;

  /// The report's station of a station element, -1 for none.
  int reportStation(int station) const {
    return station >= 0 && at(station) < reportStationOf.size() ? reportStationOf[at(station)] : -1;
  }
  /// The station element of a transformer, -1 for none.
  int stationOf(int transformer) const {
    return transformer >= 0 && at(transformer) < stationOfTransformer.size()
               ? stationOfTransformer[at(transformer)]
               : -1;
  }
};

/// Everything the rows and reasons of the finished report read (on the main thread, at
/// the end of the run).
struct ReportFacts {
  const TGeoSet& geoSet;
  ReportLayers layers;
  const TableNames& tables;
  const TraceReach& reach;
  const SupplyStations& supply;
  const MediumVoltageSide& mv;
  const LowVoltageSide& lv;
  /// Per detail-schema reference, the left-out station that carries it (of several, the
  /// first by object id): `reasons_excludedStationsByRef` of `lv` and `mv`.
  std::unordered_map<std::string, const TExcludedElement*> excludedStationsByRef;
};

}  // namespace reportparts
