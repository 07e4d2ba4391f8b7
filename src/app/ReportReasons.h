#pragma once

// The reasons of the outcome report in plain words: why a house connection's LEG line
// lacks a value, why a transformer is reached from no substation, and the findings that
// carry such a reason (docs/report.md).

#include "app/ReportCauses.h"
#include "app/ReportParts.h"

#include <cmath>

#include <map>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace reportparts {

/// "ele_kabel 4, ele_kabel 5" (at most kObjectsNamed, then " and N more").
std::string reasons_objectsText(const std::vector<TReportObject>& objects);
/// "ele_kabel 4 and ele_kabel 5 lie 12 mm apart without touching".
std::string reasons_pairText(const SavedPair& pair);

/// What explains a low-voltage net piece: the barrier points it touches, the near misses
/// and the loose ends in it, the station points with cables in it, the transformers in
/// it.
struct PieceFacts {
  std::vector<TReportObject> switches;
  std::vector<const SavedPair*> pairs;
  std::vector<TReportObject> looseEnds;
  std::vector<const SavedDirect*> directs;
  bool hasTransformer = false;
  std::vector<TReportObject> members;  ///< a few elements, for a piece otherwise unexplained
};

/// The facts of the pieces (of the low-voltage net).
std::map<int, PieceFacts> reasons_factsOfPieces(const std::set<int>& pieces,
                                                const ReportFacts& facts);

/// What cuts a house connection or a transformer off: the object and where it lies
/// (NaN: nowhere known).
struct Cause {
  TReportObject object;
  TReportPoint position{std::nan(""), std::nan("")};
  bool isKnown() const { return !object.table.empty(); }
};

/// How far from a house connection at whose point no cable ends the report looks for a
/// cable end that meets nothing (metres): as far as the largest tolerance a run takes
/// for near misses, so that a gap a user may call a near miss is always looked at;
/// farther away a loose end is seldom the house connection's own cable.
inline constexpr double kLooseEndRadius = 10.0;

/// The cable ends that meet nothing (netAnalysis_danglingEnds), by place.
class LooseEndFinder {
 public:
  /// `ends`: netAnalysis_danglingEnds; they must outlive the finder.
  explicit LooseEndFinder(std::span<const SavedLoose* const> ends);
  /// The end nearest the position within kLooseEndRadius (of ends as near, the first by
  /// table, object id and point), its distance in `distance`; nullptr for none.
  const SavedLoose* nearest(const TReportPoint& position, double& distance) const;

 private:
  std::span<const SavedLoose* const> ends_;
  std::unordered_map<PositionKey, std::vector<int>, PositionHash> cells_;
};

/// Sets the reason kind, reason and cause of a house connection whose outcome is set;
/// `reached`: the transformers whose traces reached it, in trace order. The reason ends
/// with the place of the cause (or of the house connection) in `places`' words. A house
/// connection at whose point no cable ends names the nearest of `looseEnds` as its cause.
void reasons_explainHouse(TReportHouse& house, int houseElement, std::span<const int> reached,
                          const std::map<int, PieceFacts>& pieces, const ReportFacts& facts,
                          const PlaceFinder& places, const LooseEndFinder& looseEnds);

/// Why a transformer is reached from no substation, from its medium-voltage net piece;
/// `cause` gets what cuts the piece off, when something does.
std::string reasons_mediumVoltageExplanation(int transformer, const ReportFacts& facts,
                                             Cause* cause = nullptr);

/// `ReportFacts::excludedStationsByRef` of the left-out elements of both stages.
std::unordered_map<std::string, const TExcludedElement*> reasons_excludedStationsByRef(
    const LowVoltageSide& lv, const MediumVoltageSide& mv);
/// The left-out station whose detail schema holds the transformer (by its "ds_ref"; of
/// several, the first by object id), nullptr for none.
const TExcludedElement* reasons_excludedStationOf(int transformer, const ReportFacts& facts);

/// The house connections (elements of the house layer) reached from the transformers of
/// two or more stations, per set of those stations (station elements, ascending).
using StationsOfHouses = std::map<std::vector<int>, std::vector<int>>;

/// Notes the house connection in `groups` when `reached` (the transformers whose traces
/// reached it) belong to two or more stations.
void reasons_noteStations(StationsOfHouses& groups, int houseElement, std::span<const int> reached,
                          const ReportFacts& facts);

/// One multiple_stations finding per set of stations: the stations, then the house
/// connections they reach together.
void reasons_addMultipleStations(TNetReport& report, const StationsOfHouses& groups,
                                 const ReportFacts& facts);

/// One house_without_transformer finding per net piece of the house connections
/// (elements of the house layer) that no transformer's trace reached, with the reason of
/// the first.
void reasons_addUnsuppliedPieces(TNetReport& report, const std::vector<int>& unsupplied,
                                 const ReportFacts& facts);

/// The transformer_without_substation and transformer_without_station findings.
void reasons_addTransformerFindings(TNetReport& report, const ReportFacts& facts);

}  // namespace reportparts
