// Generated networks exported through the real reader and compared byte for byte with
// the generator's ground truth.

#include "E2eSupport.h"

namespace e2e {
namespace {

class GroundTruthTest : public ::testing::TestWithParam<GroundTruthCase> {};

TEST_P(GroundTruthTest, LegFileEqualsTheGroundTruth) {
  const GroundTruthCase& c = GetParam();
  TempFolder folder;
  const GeneratedNet net = generateNet(folder, c.seed, c.houses);
  const std::string leg = folder.file("leg.csv");

  const ProcessResult run = runProgram(
      kLegexport,
      {"db=" + net.gdb, "configfile=" + definitionPath(c.definition), "exportfile=" + leg},
      folder.path());

  ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
  const std::string expected = readFile(net.expected.at(c.definition));
  ASSERT_FALSE(expected.empty());
  EXPECT_TRUE(readFile(leg) == expected)
      << "the LEG file differs from " << net.expected.at(c.definition);
  // The run log is printed line by line and saved beside the LEG file.
  const std::string log = readFile(folder.file("leg.log"));
  EXPECT_EQ(splitLines(run.out), splitLines(log));
  EXPECT_EQ(
      splitLines(log).front(),
      "Leg Export V" +
          splitLines(runProgram(kLegexport, {"--version"}, folder.path()).out).front().substr(10));
  EXPECT_EQ(log.find("Warning:"), std::string::npos) << "every table of the network must load";
  EXPECT_EQ(log.find("Exception:"), std::string::npos);
  // One log block per house connection, naming the same point as the LEG line.
  std::vector<std::string> connectedTo;
  for (const std::string& line : splitLines(log)) {
    if (line.rfind("  connected to: ", 0) == 0)
      connectedTo.push_back(line.substr(16, line.size() - 17));
  }
  EXPECT_EQ(connectedTo, legColumn(leg, 5));
}

INSTANTIATE_TEST_SUITE_P(
    SmallNets, GroundTruthTest,
    ::testing::Values(GroundTruthCase{1, 40, "default"}, GroundTruthCase{1, 40, "sample"},
                      GroundTruthCase{2, 120, "default"}, GroundTruthCase{2, 120, "sample"},
                      GroundTruthCase{3, 400, "default"}, GroundTruthCase{3, 400, "sample"},
                      GroundTruthCase{7, 3, "default"}));

}  // namespace
}  // namespace e2e
