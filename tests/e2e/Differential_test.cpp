// The batch trace of the passes against the trace reference mode on generated networks
// of a size that every test run affords (also under the sanitizers).

#include "Differential.h"

namespace e2e {
namespace {

class DifferentialTest : public ::testing::TestWithParam<DifferentialCase> {};

TEST_P(DifferentialTest, ReferenceModeLeavesTheSameFiles) {
  expectSameRuns(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Nets, DifferentialTest,
                         ::testing::Values(DifferentialCase{41, 400, "default", 1},
                                           DifferentialCase{42, 1200, "sample", 2},
                                           DifferentialCase{44, 900, "default", 2}));

}  // namespace
}  // namespace e2e
