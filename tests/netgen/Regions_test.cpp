/*
 * Checks findRegions on small graphs built from Spec lists. Each case states which elements share
 * a region and which barriers that region reaches, and every element not listed as a member must
 * be in no region. A second test expects std::logic_error for two barriers on one junction and for
 * a line used as a barrier.
 */
#include "netgen/Regions.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

using namespace netgen;

namespace {

// One element per Spec; j1 of -1 gives a point element, and the cases pass 2 for schaltzustand
// where they mean an open switch.
struct Spec {
  Table table;
  std::int32_t j0;
  std::int32_t j1;
  int status = 1;
  bool deleted = false;
  int schaltzustand = -1;
};

Graph graphOf(const std::vector<Spec>& specs) {
  Graph g;
  std::int32_t junctions = 0;
  // The junction count is one more than the largest index used, so -1 adds none; specs that use 0
  // to 2 make three junctions at x 0, 1000 and 2000.
  for (const Spec& s : specs) junctions = std::max({junctions, s.j0 + 1, s.j1 + 1});
  for (std::int32_t j = 0; j < junctions; ++j) g.addJunction({j * 1000, 0});
  for (const Spec& s : specs) {
    Element e;
    e.table = s.table;
    // Oids run from 1 in spec order, while the cases name elements by their 0-based index.
    e.oid = static_cast<std::int32_t>(g.elements.size()) + 1;
    e.j0 = s.j0;
    e.j1 = s.j1;
    e.spannung = codes::kSpannungLow;
    e.status = static_cast<std::int8_t>(s.status);
    e.deleted = s.deleted;
    e.aux = static_cast<std::int16_t>(s.schaltzustand);
    g.addElement(e);
  }
  return g;
}

bool takesPart(const Element& e) {
  return loadedInLowVoltageStage(e) && !e.deleted;
}
bool isOpen(const Element& e) {
  return e.table == Table::Trennpunkt && e.aux == codes::kSchaltzustandOpen;
}

constexpr Table K = Table::Kabel;
constexpr Table S = Table::Trennpunkt;
constexpr Table H = Table::Hausanschluss;

struct Case {
  const char* name;
  std::vector<Spec> elements;
  /// Expected regions as sets of element indexes, each with the barriers it reaches.
  std::vector<std::pair<std::set<int>, std::set<int>>> regions;
};

// In each expected pair, the first set holds the region's members and the second holds the
// barriers it reaches; in the second case, cables 0 and 2 form two regions and both reach switch
// 1.
const Case kCases[] = {
    {"cables meeting at a junction form one stretch",
     {{K, 0, 1}, {K, 1, 2}, {H, 2, -1}},
     {{{0, 1, 2}, {}}}},
    {"an open switching point stops at its junction and is reached from both sides",
     {{K, 0, 1}, {S, 1, -1, 1, false, 2}, {K, 1, 2}},
     {{{0}, {1}}, {{2}, {1}}}},
    {"a closed switching point passes",
     {{K, 0, 1}, {S, 1, -1, 1, false, 1}, {K, 1, 2}},
     {{{0, 1, 2}, {}}}},
    {"an open switching point out of service is not loaded and passes",
     {{K, 0, 1}, {S, 1, -1, 2, false, 2}, {K, 1, 2}},
     {{{0, 2}, {}}}},
    {"a deleted open switching point passes",
     {{K, 0, 1}, {S, 1, -1, 1, true, 2}, {K, 1, 2}},
     {{{0, 2}, {}}}},
    {"a deleted cable connects nothing",
     {{K, 0, 1}, {K, 1, 2, 1, true}, {K, 2, 3}},
     {{{0}, {}}, {{2}, {}}}},
    {"a cable out of service connects nothing",
     {{K, 0, 1}, {K, 1, 2, 2}, {K, 2, 3}},
     {{{0}, {}}, {{2}, {}}}},
    {"a point on a barrier's junction stays alone",
     {{H, 0, -1}, {S, 0, -1, 1, false, 2}, {K, 0, 1}},
     {{{0}, {1}}, {{2}, {1}}}},
};

TEST(NetgenRegions, StretchesAndTheBarriersTheyReach) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Graph g = graphOf(c.elements);
    const Regions r = findRegions(g, takesPart, isOpen);
    ASSERT_EQ(r.regionCount, static_cast<std::int32_t>(c.regions.size()));
    std::set<int> covered;
    for (const auto& [members, barriers] : c.regions) {
      // The region number is read from the first member, because the case does not fix the
      // numbering.
      const std::int32_t region = r.regionOf[static_cast<std::size_t>(*members.begin())];
      ASSERT_GE(region, 0);
      for (const int m : members)
        EXPECT_EQ(r.regionOf[static_cast<std::size_t>(m)], region) << "element " << m;
      const auto reached = r.barriersOf(region);
      EXPECT_EQ(std::set<int>(reached.begin(), reached.end()), barriers);
      covered.insert(members.begin(), members.end());
    }
    // Barriers appear in no member set, so this also requires that a barrier itself belongs to no
    // region.
    for (std::size_t i = 0; i < g.elements.size(); ++i)
      if (!covered.count(static_cast<int>(i))) {
        EXPECT_EQ(r.regionOf[i], -1) << "element " << i << " takes no part";
      }
  }
}

TEST(NetgenRegions, RejectsLayoutsTheGeneratorNeverBuilds) {
  // Two open switches sit on junction 0.
  const Graph twoBarriers = graphOf({{S, 0, -1, 1, false, 2}, {S, 0, -1, 1, false, 2}, {K, 0, 1}});
  EXPECT_THROW(findRegions(twoBarriers, takesPart, isOpen), std::logic_error);
  // A barrier test that accepts everything makes the cable a barrier.
  const Graph lineBarrier = graphOf({{K, 0, 1}});
  EXPECT_THROW(findRegions(lineBarrier, takesPart, [](const Element&) { return true; }),
               std::logic_error);
}

}  // namespace
