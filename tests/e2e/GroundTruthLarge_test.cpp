// Larger generated networks of a few thousand house connections against the ground truth.

#include "E2eSupport.h"

namespace e2e {
namespace {

// Each case has netgen build a network from its seed and house count, exports it with legexport
// under the named definition, and compares the LEG file byte for byte with the generator's
// expected file for that definition.
class GroundTruthLargeTest : public ::testing::TestWithParam<GroundTruthCase> {};

TEST_P(GroundTruthLargeTest, LegFileEqualsTheGroundTruth) {
  const GroundTruthCase& c = GetParam();
  TempFolder folder;
  const GeneratedNet net = generateNet(folder, c.seed, c.houses);
  const std::string leg = folder.file("leg.csv");
  const ProcessResult run = runProgram(
      kLegexport,
      {"db=" + net.gdb, "configfile=" + definitionPath(c.definition), "exportfile=" + leg},
      folder.path());
  // A failed export stops the case here, with its standard error, before the LEG file is read.
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // `at` throws for a definition other than "default" or "sample"; comparing with == makes a
  // failure print only the case, not both large files.
  EXPECT_TRUE(readFile(leg) == readFile(net.expected.at(c.definition)))
      << "seed " << c.seed << ", " << c.houses << " houses, " << c.definition;
}

INSTANTIATE_TEST_SUITE_P(LargerNets, GroundTruthLargeTest,
                         ::testing::Values(GroundTruthCase{11, 1500, "default"},
                                           GroundTruthCase{12, 2500, "sample"},
                                           GroundTruthCase{13, 2500, "default"}));

}  // namespace
}  // namespace e2e
