#pragma once

#include "netgen/Building.h"
#include "netgen/MediumVoltage.h"
#include "netgen/Regions.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

/// The ground truth of the export's outcome report, worked out from the generator's
/// record of junctions (never from written geometry), as the report reads the two
/// traced nets:
///
/// - A stage's net holds the elements its loads admit (not deleted). An end (the point
///   of a point element, the first or last point of a line) is loose in a stage when no
///   other element of that stage has an end on its junction; loose overall when it is
///   loose in every stage whose net holds its element.
/// - near_miss: a loose end (not of a station) and the end(s) of other elements on
///   another junction at most the tolerance away, in one stage; a pair of junctions
///   counts once, with the elements on both, when a loose side is loose overall.
/// - dangling_end: a cable or cable-link end loose overall on no junction of a near miss
///   and on no junction where an element a stage leaves out (leftOutByAStage) ends.
/// - direct_connection: a station on whose junction cables end, in either stage, that
///   cuts a feed: the first by object id of such stations in a supply region without
///   transformer, near miss or left-out element that cuts it off, whose house connections
///   are explained by it (station_without_schema).
/// - the other findings and the house connections' reason kinds: see emitDistrictReport.
///
/// A junction is judged in the graph that holds everything on it for the stage: the
/// medium-voltage graph for the medium-voltage stage on its junctions, and for the
/// low-voltage stage on junctions outside every district's site; a district's graph for
/// the low-voltage stage and, on its own junctions, the medium-voltage stage.
/// Districts lie far enough apart that no near miss crosses from one such part to
/// another.
namespace netgen::detail {

/// What one stage makes of the junctions a graph is judged on.
struct StageView {
  std::vector<std::uint8_t> usable;     ///< per element
  std::vector<std::uint8_t> looseBits;  ///< per element: bit 0 first end or point, bit 1 last end
  struct Pair {
    std::int32_t ja = -1;  ///< the junction with the smaller position
    std::int32_t jb = -1;
    std::vector<std::int32_t> atA;
    std::vector<std::int32_t> atB;
    std::vector<std::pair<std::int32_t, int>> looseSides;  ///< (element, end) loose here
  };
  std::vector<Pair> pairs;
  struct Direct {
    std::int32_t station = -1;
    std::vector<std::int32_t> cables;
  };
  std::vector<Direct> directs;
};

/// The view of the stage on the junctions `judged` admits.
StageView viewStage(const Graph& graph, const ElementTest& usable,
                    const std::function<bool(std::int32_t junction)>& judged,
                    std::int64_t toleranceCm);

/// The medium-voltage part of the report's ground truth; keeps what the districts need.
class ReportTruth {
 public:
  ReportTruth(Context& ctx, const Plan& plan, const Graph& mv,
              const std::vector<TransformerNames>& transformers);

  /// Findings of the medium-voltage graph outside the district sites and of the
  /// transformers.
  void emitMediumVoltage();

  /// What a district needs of its site in the medium-voltage stage.
  struct SiteFacts {
    std::vector<std::uint8_t> mediumLooseBits;  ///< per site element, in site order
    std::vector<std::uint8_t> mediumUsable;
    std::vector<StageView::Pair> pendingPairs;  ///< medium-voltage pairs with a site element loose
    std::vector<StageView::Direct> pendingDirects;
  };
  const SiteFacts& siteFacts(const Site& site) const;

  /// The cause the report names for a transformer no substation reaches ("table:objectid",
  /// "" for none), nullptr where the ground truth does not know it (a near miss or loose
  /// ends in its medium-voltage region). Known after emitMediumVoltage.
  const std::string* mediumVoltageCause(std::int32_t transformerOid) const;

  const Graph& mediumVoltageGraph() const { return mv_; }
  const std::vector<TransformerNames>& transformers() const { return transformers_; }

 private:
  Context& ctx_;
  const Plan& plan_;
  const Graph& mv_;
  const std::vector<TransformerNames>& transformers_;
  std::vector<std::int32_t> siteOfElement_;   ///< district site index or -1
  std::vector<std::int32_t> siteOfJunction_;  ///< district site index or -1
  std::map<const Site*, SiteFacts> sites_;
  std::map<std::int32_t, std::string> mediumVoltageCause_;

  /// Works out mediumVoltageCause_ the way the report searches the medium-voltage net.
  void findMediumVoltageCauses(const StageView& medium);
};

/// One loaded house connection of a district as the LEG ground truth sees it.
struct HouseFacts {
  std::int32_t element = -1;
  bool deleted = false;
  bool connectionEmpty = false;
  std::int32_t feeder = -1;  ///< element of the last transformer in its supply region
};

/// The report's ground truth of a district: its findings and, per house connection, the
/// outcome and reason kind. `feeding` are the regions of the transformer pass.
void emitDistrictReport(Context& ctx, const ReportTruth& truth, const Graph& graph,
                        const Site& site, const Regions& feeding,
                        const std::vector<HouseFacts>& houses);

}  // namespace netgen::detail
