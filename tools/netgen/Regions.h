#pragma once

#include "netgen/Model.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace netgen {

/// The stretches of a graph that a flood through the export's net would find, worked
/// out from the generator's own record of junctions (never from written geometry).
///
/// Elements that take part and meet at a junction belong to one region, unless a point
/// element that stops the flood (a barrier) lies on that junction: then nothing passes
/// the junction, and the barrier is counted as reached by every region that has an
/// element there (a flood selects the barrier it stops at, but goes no further through
/// that junction). Barriers themselves belong to no region.
struct Regions {
  std::vector<std::int32_t> regionOf;  ///< per element; -1 when it takes no part or is a barrier
  std::int32_t regionCount = 0;

  /// Barriers reached by a region, as element indexes in ascending order, without repeats.
  std::span<const std::int32_t> barriersOf(std::int32_t region) const;

  std::vector<std::int32_t> barrierStart;  ///< regionCount + 1 offsets into barrierList
  std::vector<std::int32_t> barrierList;
};

using ElementTest = std::function<bool(const Element&)>;

/// Regions of `graph` for the elements `takesPart` admits, `isBarrier` naming the point
/// elements among them that stop a flood. Throws std::logic_error when two barriers share
/// a junction (the generator never builds that) or a line is named a barrier.
Regions findRegions(const Graph& graph, const ElementTest& takesPart, const ElementTest& isBarrier);

}  // namespace netgen
