/*
 * Splits the elements of a graph that take part into flood regions. A union-find joins elements
 * that share a junction, except at a junction holding a barrier; there each element is recorded as
 * touching that barrier instead. indexJunctions first builds a compressed junction-to-element
 * index of active elements. findRegions visits each junction once, numbers the union-find roots
 * densely in element order, and turns the touch list into sorted, repeat-free per-region barrier
 * lists stored as offsets and values in barrierStart and barrierList.
 */
#include "netgen/Regions.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <utility>

namespace netgen {

namespace {

// Disjoint sets over element indexes, in which each set's root is its smallest index.
class UnionFind {
 public:
  explicit UnionFind(std::size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), 0); }

  // Path halving: each visited node is pointed at its grandparent, which shortens later finds
  // without recursion.
  std::int32_t find(std::int32_t x) {
    while (parent_[static_cast<std::size_t>(x)] != x) {
      auto& p = parent_[static_cast<std::size_t>(x)];
      p = parent_[static_cast<std::size_t>(p)];
      x = p;
    }
    return x;
  }

  // Hanging the larger root under the smaller keeps the smallest index as root, so the roots do
  // not depend on the order of unions.
  void unite(std::int32_t a, std::int32_t b) {
    a = find(a);
    b = find(b);
    if (a != b) parent_[static_cast<std::size_t>(std::max(a, b))] = std::min(a, b);
  }

 private:
  std::vector<std::int32_t> parent_;
};

/// Elements per junction, in compressed form.
struct JunctionIndex {
  // Holds junctions + 1 offsets: the members of junction j are members[start[j], start[j+1]).
  std::vector<std::int32_t> start;
  std::vector<std::int32_t> members;
};

// A counting sort in two passes over the same ends: count elements per junction (shifted by one),
// prefix-sum into offsets, then place each element. Counts [0,2,1] become start [0,2,3]. A line
// whose two ends share a junction is listed there once.
JunctionIndex indexJunctions(const Graph& graph, const std::vector<char>& active) {
  JunctionIndex index;
  index.start.assign(graph.junctions.size() + 1, 0);
  auto forEachEnd = [&](auto&& visit) {
    for (std::size_t i = 0; i < graph.elements.size(); ++i) {
      if (!active[i]) continue;
      const Element& e = graph.elements[i];
      visit(e.j0, static_cast<std::int32_t>(i));
      if (e.j1 >= 0 && e.j1 != e.j0) visit(e.j1, static_cast<std::int32_t>(i));
    }
  };
  forEachEnd([&](std::int32_t j, std::int32_t) { ++index.start[static_cast<std::size_t>(j) + 1]; });
  for (std::size_t j = 1; j < index.start.size(); ++j) index.start[j] += index.start[j - 1];
  index.members.resize(static_cast<std::size_t>(index.start.back()));
  // fill starts at each junction's offset and moves forward as elements are placed, so elements
  // stay in ascending index order within a junction.
  std::vector<std::int32_t> fill(index.start.begin(), index.start.end() - 1);
  forEachEnd([&](std::int32_t j, std::int32_t element) {
    index.members[static_cast<std::size_t>(fill[static_cast<std::size_t>(j)]++)] = element;
  });
  return index;
}

}  // namespace

// region must be in [0, regionCount); the span views barrierList without copying.
std::span<const std::int32_t> Regions::barriersOf(std::int32_t region) const {
  const auto begin = static_cast<std::size_t>(barrierStart[static_cast<std::size_t>(region)]);
  const auto end = static_cast<std::size_t>(barrierStart[static_cast<std::size_t>(region) + 1]);
  return std::span<const std::int32_t>(barrierList).subspan(begin, end - begin);
}

Regions findRegions(const Graph& graph, const ElementTest& takesPart,
                    const ElementTest& isBarrier) {
  const std::size_t n = graph.elements.size();
  std::vector<char> active(n, 0);
  std::vector<char> barrier(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const Element& e = graph.elements[i];
    active[i] = takesPart(e) ? 1 : 0;
    if (active[i] && isBarrier(e)) {
      if (e.j1 >= 0) throw std::logic_error("netgen: a line cannot stop a flood");
      barrier[i] = 1;
    }
  }

  const JunctionIndex index = indexJunctions(graph, active);
  UnionFind uf(n);
  std::vector<std::pair<std::int32_t, std::int32_t>> touches;  // (element, barrier at its junction)
  // A junction with one barrier joins nothing: every other element there is recorded as touching
  // that barrier. All other junctions join their elements to the first one listed.
  for (std::size_t j = 0; j + 1 < index.start.size(); ++j) {
    const auto begin = index.members.begin() + index.start[j];
    const auto end = index.members.begin() + index.start[j + 1];
    const auto barrierCount = std::count_if(
        begin, end, [&](std::int32_t e) { return barrier[static_cast<std::size_t>(e)] != 0; });
    if (barrierCount > 1) throw std::logic_error("netgen: two flood barriers share a junction");
    if (barrierCount == 1) {
      const std::int32_t stop = *std::find_if(
          begin, end, [&](std::int32_t e) { return barrier[static_cast<std::size_t>(e)] != 0; });
      for (auto it = begin; it != end; ++it)
        if (*it != stop) touches.emplace_back(*it, stop);
      continue;
    }
    // Joining the first element with itself does nothing, and an empty junction has no members.
    for (auto it = begin; it != end; ++it) uf.unite(*begin, *it);
  }

  Regions regions;
  regions.regionOf.assign(n, -1);
  std::vector<std::int32_t> regionOfRoot(n, -1);
  // Regions are numbered by their smallest element index, because that index is the root and it is
  // met first in the ascending loop. Inactive elements and barriers stay -1.
  for (std::size_t i = 0; i < n; ++i) {
    if (!active[i] || barrier[i]) continue;
    const auto root = static_cast<std::size_t>(uf.find(static_cast<std::int32_t>(i)));
    if (regionOfRoot[root] < 0) regionOfRoot[root] = regions.regionCount++;
    regions.regionOf[i] = regionOfRoot[root];
  }

  std::vector<std::pair<std::int32_t, std::int32_t>> regionBarriers;  // (region, barrier)
  regionBarriers.reserve(touches.size());
  // An element that touches a barrier is active and is not itself a barrier, since the junction
  // held only one, so it always has a region here.
  for (const auto& [element, stop] : touches)
    regionBarriers.emplace_back(regions.regionOf[static_cast<std::size_t>(element)], stop);
  // Sorting (region, barrier) pairs and dropping repeats gives the ascending, repeat-free lists
  // that barriersOf promises, grouped by region for the offset pass.
  std::sort(regionBarriers.begin(), regionBarriers.end());
  regionBarriers.erase(std::unique(regionBarriers.begin(), regionBarriers.end()),
                       regionBarriers.end());

  // The same count, shift and prefix-sum as the junction index: regions with 1, 0 and 2 barriers
  // get barrierStart [0,1,1,3].
  regions.barrierStart.assign(static_cast<std::size_t>(regions.regionCount) + 1, 0);
  for (const auto& [region, stop] : regionBarriers) {
    ++regions.barrierStart[static_cast<std::size_t>(region) + 1];
    regions.barrierList.push_back(stop);
  }
  for (std::size_t r = 1; r < regions.barrierStart.size(); ++r)
    regions.barrierStart[r] += regions.barrierStart[r - 1];
  return regions;
}

}  // namespace netgen
