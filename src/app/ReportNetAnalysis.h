#pragma once

// The analysis of a traced net for the outcome report, and the findings it gives: near
// misses, dangling ends and direct connections (docs/report.md).

#include "app/NetTopology.h"
#include "app/ReportParts.h"
#include "app/StageCommon.h"
#include "nettopo/GeoNetTopoDef.h"

#include <set>
#include <span>
#include <string>
#include <vector>

namespace reportparts {

/// An attribute column of a filter's table, read before the analysis runs.
struct FilterColumn {
  int tableId = -1;
  std::string colName;
  std::vector<std::string> values;  ///< per element
};

/// Everything the analysis of a net reads but the geometry and the element flags of the
/// geo data set, by value: the net definition, the connections of the pass's build, the
/// filter columns and the options as they are between two traces of the pass, and the
/// report's tables.
struct NetAnalysisInput {
  TGeoNet net;
  std::vector<TNetElemConnection> connections;
  std::vector<FilterColumn> filterColumns;
  TNetTopologyOptions options;
  TableNames tables;
  /// The elements the stage leaves out (for a report's causes); the pieces holding an
  /// element of `fedLayer` (the transformers) count as fed. -1: no causes are sought.
  std::vector<TExcludedElement> excluded;
  int fedLayer = -1;
};

/// The net of the pass (geoNets[0]) between two of its traces, with the supply filters
/// (open switching points) and the tolerance; `tables` lists every table of mainGeoSet.
NetAnalysisInput netAnalysis_takeInput(TEleTracePass& pass, double tolerance,
                                       const TableNames& tables);

/// A net's topology and what the report keeps of it.
struct AnalysedNet {
  TNetTopology topology;
  SavedNet saved;
  NetCauses causes;
};

/// Analyses the net. Runs on any thread: it reads the input and, of `geoSet`, only the
/// geometry, the element flags and the table names, which no pass changes (TEleTracePass).
AnalysedNet netAnalysis_run(const TGeoSet& geoSet, const NetAnalysisInput& input);

/// Ends loose in their own net are loose overall when the other net does not hold
/// their element, or holds it with the same end loose (sets looseOverall of both).
void netAnalysis_judgeLooseEnds(const TGeoSet& geoSet, MediumVoltageSide& mv, LowVoltageSide& lv);

/// One near_miss finding per pair of positions of both nets with an end loose overall.
void netAnalysis_addNearMisses(TNetReport& report, const SavedNet& mv, const SavedNet& lv);
/// The positions of the near misses netAnalysis_addNearMisses reports.
std::set<PositionKey> netAnalysis_nearPositions(const SavedNet& mv, const SavedNet& lv);
/// The cable ends that meet nothing: loose overall, in no near miss (`nearPositions`) and
/// where no element that either stage leaves out (out of service, deleted) has an end;
/// each end once, those of the medium-voltage net first.
std::vector<const SavedLoose*> netAnalysis_danglingEnds(const MediumVoltageSide& mv,
                                                        const LowVoltageSide& lv,
                                                        const std::set<PositionKey>& nearPositions);
/// "first" or "last": which point of its line an end is.
const char* netAnalysis_pointName(const SavedLoose& end);
/// One dangling_end finding per cable end that meets nothing (netAnalysis_danglingEnds).
void netAnalysis_addDanglingEnds(TNetReport& report, std::span<const SavedLoose* const> ends);
/// One direct_connection finding per station on whose point cables end, in either net,
/// that house connections name as their cause (it cuts their feed).
void netAnalysis_addDirectConnections(TNetReport& report, const ReportFacts& facts);

}  // namespace reportparts
