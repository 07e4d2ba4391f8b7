// Generated networks whose rows carry every status and voltage value (netgen --vary-codes,
// NULL among them):
// the stages' loads with their tables read ahead (a file geodatabase's table read once for
// all its loads, its rows chosen by the reader) give the layers of each load reading its
// table itself, and whole runs the files of the reference mode.

#include "Differential.h"
#include "E2eSupport.h"
#include "app/LowVoltageStage.h"
#include "app/SubstationStage.h"
#include "datasource/GdalDrivers.h"
#include "datasource/LoadedLayers.h"

#include <string>
#include <vector>

namespace e2e {
namespace {

std::vector<TDatasourceLoad> loadsOfTheStages() {
  std::vector<TDatasourceLoad> loads;
  for (const auto& stage : {legExport_mediumVoltageLoads(), legExport_lowVoltageLoads()}) {
    for (const TStageTableLoad& load : stage) loads.push_back({load.tableName, load.whereClause});
  }
  return loads;
}

class ReadAheadTest : public ::testing::TestWithParam<DifferentialCase> {};

TEST_P(ReadAheadTest, EveryStatusAndVoltageGivesTheLayersAndFilesOfEachLoad) {
  const DifferentialCase& c = GetParam();
  TempFolder folder;
  const GeneratedNet net =
      generateNet(folder, c.seed, c.houses, {"--detail", std::to_string(c.detail), "--vary-codes"});

  // As a run registers GDAL's drivers before it loads anything.
  datasourceGdal_registerDrivers();
  loadedlayers::expectReadAheadLoadsAsEachLoad(net.gdb, loadsOfTheStages());
  datasourceEsri_reset();

  const RunFiles batch = exportInDebugMode(net, c, folder.path() / "batch", false);
  const RunFiles reference = exportInDebugMode(net, c, folder.path() / "reference", true);
  EXPECT_GT(expectSameFiles(batch, reference), c.houses / 4);
  EXPECT_TRUE(batch.files.at("leg.csv") == readFile(net.expected.at(c.definition)))
      << "the LEG file differs from the ground truth";
}

INSTANTIATE_TEST_SUITE_P(Nets, ReadAheadTest,
                         ::testing::Values(DifferentialCase{51, 300, "default", 1},
                                           DifferentialCase{52, 400, "sample", 2}));

}  // namespace
}  // namespace e2e
