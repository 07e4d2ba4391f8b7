// A second run in one process (the window's Export button) gives what a new process
// gives, also when the geodatabase was replaced on disk between the two runs.

#include "app/ExportRun.h"

#include "AppTestSupport.h"
#include "e2e/E2eSupport.h"
#include "expressions/GeoFunctionLibrary.h"
#include "nettopo/GeoNetTraceBatch.h"

#include <cstdlib>

namespace apptest {
namespace {

/// Writes the network of `seed` to `gdb`, replacing what is there.
void generate(const std::string& gdb, int seed) {
  const e2e::ProcessResult generated = e2e::runProgram(
      e2e::kNetgen,
      {"--out", gdb, "--houses", "150", "--seed", std::to_string(seed), "--overwrite", "--quiet"},
      std::filesystem::path(gdb).parent_path());
  ASSERT_EQ(generated.exitCode, 0) << generated.err;
}

struct RunFiles {
  std::string leg;
  std::string log;
};

RunFiles readRun(const std::string& leg) {
  const std::string log = readFile(legExport_defaultLogFilename(leg));
  return {readFile(leg), e2e::maskAfter(log, "Time use: ", " secs", "#")};
}

TEST(RunAgain, ASecondRunSeesTheGeodatabaseAsANewProcessWould) {
  e2e::TempFolder folder;
  const std::string gdb = folder.file("net.gdb");
  const std::string leg = folder.file("leg.csv");
  const std::string definition = e2e::definitionPath("sample");
  generate(gdb, 1);

  resetAppState();
  isUnattended = true;
  // The first run in the reference mode, with a code table of another geo set cached.
  TGeoSet codes;
  const int table = geoData_addLayer(codes);
  codes.aLayers[static_cast<std::size_t>(table)].tableName = "codes";
  geoFunctionParser_lookupValue(codes, "text", "codes", "code", "1");
  ASSERT_FALSE(geoFunctionParser_lookupCache().empty());
  ::setenv("LEGEXPORT_TRACE_REFERENCE", "1", 1);
  ASSERT_TRUE(legExport_runExport(TExportInputs{gdb, "", definition, leg}, TExportFrontEnd{}).ok);
  ::unsetenv("LEGEXPORT_TRACE_REFERENCE");
  EXPECT_TRUE(geoNet_isTraceReferenceMode());
  const RunFiles first = readRun(leg);

  // Another network in the same place, and a second run in this process.
  generate(gdb, 2);
  ASSERT_TRUE(legExport_runExport(TExportInputs{gdb, "", definition, leg}, TExportFrontEnd{}).ok);
  const RunFiles second = readRun(leg);
  EXPECT_FALSE(geoNet_isTraceReferenceMode());
  EXPECT_TRUE(geoFunctionParser_lookupCache().empty());
  resetAppState();

  const e2e::ProcessResult fresh = e2e::runProgram(
      e2e::kLegexport, {"db=" + gdb, "configfile=" + definition, "exportfile=" + leg},
      folder.path());
  ASSERT_EQ(fresh.exitCode, 0) << fresh.err;
  const RunFiles newProcess = readRun(leg);
  EXPECT_NE(first.leg, newProcess.leg) << "the two networks give the same LEG file";
  EXPECT_TRUE(second.leg == newProcess.leg)
      << "the second run's LEG file differs from a new process's";
  EXPECT_EQ(second.log, newProcess.log);
}

}  // namespace
}  // namespace apptest
