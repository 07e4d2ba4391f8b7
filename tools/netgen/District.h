#pragma once

#include "netgen/Building.h"
#include "netgen/MediumVoltage.h"
#include "netgen/ReportTruth.h"

#include <deque>
#include <vector>

/// Low-voltage districts: the net of one station (feeders, joints, cabinets, house
/// connections, open points between feeders) and its ground truth.
namespace netgen::detail {

/// Situations every network shows at least once (as far as its size allows), handed
/// out to the first districts in this order.
enum class Showcase {
  TeeStraightHouse,
  TeeBranchHouse,
  CabinetSchema,
  CabinetPointBehindBranch,
  TieIsolatedHouse,
  TieFedFromOtherSide,
  ServiceCableOutOfService,
  HouseOutOfService,
  HouseDeleted,
  DoubleTee,
  CabinetTerminalDeleted,
  BranchJointOutOfService,
  HouseEmptyAddress,
  MainCableCut,
  CabinetOutOfService,
  CabinetTerminalOutOfService,
  BranchJointDeleted,
  HouseTrailingBlank,
  HouseDeletedDuplicate,
  CabinetEmptyNummer,
  TieOpenSwitchOutOfService,
  EndHouse,
  MainCableDeleted,
  CabinetDeleted,
  HouseStatusNull,
};

/// Every showcase, in the order they are handed out.
std::deque<Showcase> allShowcases();

/// Builds the district of a transformer station or a station without detail schema
/// (taking showcases from the front of `showcases`) and hands its house connections'
/// ground-truth lines to the context's sink.
/// With `reportTruth`, also hands the report's ground truth of the district to the sink.
void buildDistrict(Context& ctx, const Graph& mv, const Site& site, std::size_t districtIndex,
                   std::deque<Showcase>& showcases,
                   const std::vector<TransformerNames>& transformers,
                   const ReportTruth* reportTruth = nullptr);

}  // namespace netgen::detail
