// The batch trace of the passes against the trace reference mode on generated networks
// of a few thousand house connections. The reference mode rebuilds the net for every
// trace, so these runs carry the label slow.

#include "Differential.h"

namespace e2e {
namespace {

class DifferentialLargeTest : public ::testing::TestWithParam<DifferentialCase> {};

TEST_P(DifferentialLargeTest, ReferenceModeLeavesTheSameFiles) {
  expectSameRuns(GetParam());
}

INSTANTIATE_TEST_SUITE_P(LargerNets, DifferentialLargeTest,
                         ::testing::Values(DifferentialCase{46, 2500, "default", 1},
                                           DifferentialCase{44, 3000, "sample", 2}));

}  // namespace
}  // namespace e2e
