// The enterprise case: the generated network served by the local PostgreSQL/PostGIS test
// server (scripts/pg-test-server) and read through a .sde connection file gives the same
// LEG file as the file geodatabase.

#include "E2eSupport.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>

namespace e2e {
namespace {

struct PgServer {
  std::string host;
  std::string port;
  std::string database;
  std::string user;

  static std::optional<PgServer> fromEnvironment() {
    const char* names[] = {"LEGEXPORT_PG_HOST", "LEGEXPORT_PG_PORT", "LEGEXPORT_PG_DATABASE",
                           "LEGEXPORT_PG_USER"};
    std::vector<std::string> values;
    for (const char* name : names) {
      const char* value = std::getenv(name);
      if (value == nullptr || *value == '\0') return std::nullopt;
      values.emplace_back(value);
    }
    return PgServer{values[0], values[1], values[2], values[3]};
  }

  std::string dataSourceName() const {
    return "PG:dbname='" + database + "' host='" + host + "' port='" + port + "' user='" + user +
           "'";
  }
};

void execute(GDALDataset& dataset, const std::string& sql) {
  CPLErrorReset();
  OGRLayer* result = dataset.ExecuteSQL(sql.c_str(), nullptr, nullptr);
  if (result != nullptr) dataset.ReleaseResultSet(result);
  ASSERT_EQ(CPLGetLastErrorType(), CE_None) << sql << ": " << CPLGetLastErrorMsg();
}

TEST(Enterprise, ConnectionFileGivesTheSameLegFileAsTheFileGeodatabase) {
  const std::optional<PgServer> server = PgServer::fromEnvironment();
  if (!server)
    GTEST_SKIP() << "no PostgreSQL test server: run eval \"$(scripts/pg-test-server start)\" first";
  GDALAllRegister();
  // Other suites load their own tables of the same names into this database: the
  // server-side session lock they take keeps one process at a time on them.
  std::unique_ptr<GDALDataset> lockSession(
      GDALDataset::Open(server->dataSourceName().c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE));
  ASSERT_NE(lockSession, nullptr) << CPLGetLastErrorMsg();
  execute(*lockSession, "SELECT pg_advisory_lock(7140521)");
  // Lookup tables in the user's schema would turn codes into descriptions.
  execute(*lockSession, "DROP SCHEMA IF EXISTS \"" + server->user + "\" CASCADE");

  TempFolder folder;
  const int seed = 5;
  const int houses = 60;
  const GeneratedNet fileNet = generateNet(folder, seed, houses);
  const std::string expectedServer = folder.file("expected_server.csv");
  const ProcessResult loaded =
      runProgram(kNetgen,
                 {"--out", server->dataSourceName(), "--format", "PostgreSQL", "--overwrite",
                  "--houses", std::to_string(houses), "--seed", std::to_string(seed),
                  "--expected-default", expectedServer, "--quiet"},
                 folder.path());
  ASSERT_EQ(loaded.exitCode, 0) << loaded.err;
  const std::string connectionFile = folder.file("network.sde");
  writeFile(connectionFile, "INSTANCE=" + server->host + ":" + server->port + "\r\nDATABASE=" +
                                server->database + "\r\nUSER=" + server->user + "\r\n");

  const std::string legFromServer = folder.file("leg_server.csv");
  const std::string legFromFile = folder.file("leg_file.csv");
  const ProcessResult serverRun =
      runProgram(kLegexport,
                 {"db=" + connectionFile, "configfile=" + definitionPath("default"),
                  "exportfile=" + legFromServer},
                 folder.path());
  const ProcessResult fileRun = runProgram(
      kLegexport,
      {"db=" + fileNet.gdb, "configfile=" + definitionPath("default"), "exportfile=" + legFromFile},
      folder.path());

  ASSERT_EQ(serverRun.exitCode, 0) << serverRun.err << serverRun.out;
  ASSERT_EQ(fileRun.exitCode, 0) << fileRun.err;
  EXPECT_EQ(serverRun.out.find("Warning:"), std::string::npos) << serverRun.out;
  const std::string legServer = readFile(legFromServer);
  EXPECT_GT(splitLines(legServer).size(), 10u);
  EXPECT_TRUE(legServer == readFile(legFromFile))
      << "the server's LEG file differs from the file geodatabase's";
  EXPECT_TRUE(legServer == readFile(expectedServer))
      << "the server's LEG file differs from the ground truth";
}

/// Rewrites every network table in the reverse order of its object ids and then
/// updates one row without changing it: the server now hands its rows out in an order
/// quite unlike the object ids', as it may after months of edits.
void scrambleHeapOrder(GDALDataset& dataset) {
  for (const char* table : {"ele_station", "ele_kabel", "ele_ds_kabelverbindung",
                            "ele_ds_verbinder", "ele_ds_trennpunkt", "ele_ds_klemme",
                            "ele_ds_transformer", "ele_muffe", "ele_hausanschluss"}) {
    const std::string name = std::string("public.") + table;
    execute(dataset,
            "CREATE TEMP TABLE scrambled AS SELECT * FROM " + name + " ORDER BY objectid DESC");
    execute(dataset, "DELETE FROM " + name);
    execute(dataset, "INSERT INTO " + name + " SELECT * FROM scrambled ORDER BY objectid DESC");
    execute(dataset, "DROP TABLE scrambled");
    execute(dataset, "UPDATE " + name + " SET lasteditstate = lasteditstate WHERE objectid = 1");
  }
}

/// A generated network on the test server for one test, under the server-side session
/// lock the suites take (they load tables of the same names into this database), with
/// a connection file for it. Skips the test without a server.
class EnterpriseNetTest : public ::testing::Test {
 protected:
  void load(int houses, int seed, const std::string& moreConnectionLines = "") {
    const std::optional<PgServer> found = PgServer::fromEnvironment();
    if (!found)
      GTEST_SKIP() << "no PostgreSQL test server: run eval \"$(scripts/pg-test-server start)\" "
                      "first";
    server = *found;
    GDALAllRegister();
    session.reset(
        GDALDataset::Open(server.dataSourceName().c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE));
    ASSERT_NE(session, nullptr) << CPLGetLastErrorMsg();
    execute(*session, "SELECT pg_advisory_lock(7140521)");
    // Lookup tables in the user's schema would turn codes into descriptions.
    execute(*session, "DROP SCHEMA IF EXISTS \"" + server.user + "\" CASCADE");
    const ProcessResult loaded =
        runProgram(kNetgen,
                   {"--out", server.dataSourceName(), "--format", "PostgreSQL", "--overwrite",
                    "--houses", std::to_string(houses), "--seed", std::to_string(seed), "--quiet"},
                   folder.path());
    ASSERT_EQ(loaded.exitCode, 0) << loaded.err;
    connectionFile = folder.file("network.sde");
    writeFile(connectionFile, "INSTANCE=" + server.host + ":" + server.port +
                                  "\nDATABASE=" + server.database + "\nUSER=" + server.user + "\n" +
                                  moreConnectionLines);
  }
  void TearDown() override {
    if (session) execute(*session, "SELECT pg_advisory_unlock(7140521)");
  }

  PgServer server;
  std::unique_ptr<GDALDataset> session;
  TempFolder folder;
  std::string connectionFile;
};

// A query that another session's lock blocks ends after the connection file's
// STATEMENT_TIMEOUT in an error: the run fails with the server's reason instead of
// waiting for good, and last night's LEG file stays.
TEST_F(EnterpriseNetTest, AQueryBlockedByALockEndsAfterTheStatementTimeout) {
  load(30, 2, "STATEMENT_TIMEOUT=2\n");
  if (IsSkipped() || HasFatalFailure()) return;
  writeFile(folder.file("leg.csv"), "last night's LEG file\r\n");

  // Another session holds the house connections' table until it ends its transaction.
  std::unique_ptr<GDALDataset> blocker(
      GDALDataset::Open(server.dataSourceName().c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE));
  ASSERT_NE(blocker, nullptr);
  ASSERT_EQ(blocker->StartTransaction(), OGRERR_NONE);
  execute(*blocker, "LOCK TABLE ele_hausanschluss IN ACCESS EXCLUSIVE MODE");
  RunOptions options;
  options.timeoutSeconds = 120;
  const auto started = std::chrono::steady_clock::now();
  const ProcessResult run =
      runProgram(kLegexport,
                 {"db=" + connectionFile, "configfile=" + definitionPath("default"),
                  "exportfile=" + folder.file("leg.csv")},
                 folder.path(), {}, options);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
          .count();
  blocker->RollbackTransaction();
  blocker.reset();

  EXPECT_EQ(run.exitCode, 1) << run.err << run.out;
  EXPECT_LT(seconds, 60);
  const std::vector<std::string> lines = splitLines(run.out);
  const auto error = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("Error: Table \"ele_hausanschluss\"", 0) == 0;
  });
  ASSERT_NE(error, lines.end()) << run.out;
  EXPECT_NE(error->find("canceling statement due to statement timeout"), std::string::npos)
      << *error;
  EXPECT_EQ(readFile(folder.file("leg.csv")), "last night's LEG file\r\n");
}

// A server's geometries can hold what no file geodatabase can: vertices that are not a
// number or infinite. Such elements are warned about and left out of the report's and
// the map's geometry; the run neither crashes nor fails.
TEST_F(EnterpriseNetTest, VerticesThatAreNoNumberOrInfiniteAreWarnedAndLeftOutOfReportAndMap) {
  load(60, 5);
  if (IsSkipped() || HasFatalFailure()) return;
  // The low-voltage cables of a supply area, so that the report's areas meet them.
  execute(*session,
          "UPDATE ele_kabel SET wkb_geometry = ST_SetPoint(wkb_geometry, 0, "
          "ST_SetSRID(ST_MakePoint('Infinity'::float8, ST_Y(ST_StartPoint(wkb_geometry))), "
          "ST_SRID(wkb_geometry))) WHERE objectid = (SELECT min(objectid) FROM ele_kabel "
          "WHERE spannung = 3)");
  execute(*session,
          "UPDATE ele_kabel SET wkb_geometry = ST_SetPoint(wkb_geometry, 1, "
          "ST_SetSRID(ST_MakePoint('NaN'::float8, '-Infinity'::float8), ST_SRID(wkb_geometry))) "
          "WHERE objectid = (SELECT max(objectid) FROM ele_kabel WHERE spannung = 3)");
  execute(*session,
          "UPDATE ele_hausanschluss SET wkb_geometry = ST_SetSRID(ST_MakePoint(ST_X(wkb_geometry), "
          "'-Infinity'::float8), ST_SRID(wkb_geometry)) WHERE objectid = (SELECT min(objectid) "
          "FROM ele_hausanschluss)");
  // A point of NaN in both coordinates is PostGIS's empty point: no position, no warning.
  execute(*session,
          "UPDATE ele_hausanschluss SET wkb_geometry = ST_SetSRID(ST_MakePoint('NaN'::float8, "
          "'NaN'::float8), ST_SRID(wkb_geometry)) WHERE objectid = (SELECT max(objectid) FROM "
          "ele_hausanschluss)");
  const ProcessResult run =
      runProgram(kLegexport,
                 {"db=" + connectionFile, "configfile=" + definitionPath("sample"),
                  "exportfile=" + folder.file("leg.csv"),
                  "reportfile=" + folder.file("report.gpkg"), "mapfile=" + folder.file("map.png")},
                 folder.path(), {{"QT_QPA_PLATFORM", "offscreen"}});

  ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
  std::vector<std::string> warnings;
  for (const std::string& line : splitLines(run.out)) {
    if (line.rfind("Warning: ", 0) == 0) warnings.push_back(line);
  }
  ASSERT_EQ(warnings.size(), 3u) << run.out;
  for (const char* point : {"(Infinity, ", "(NaN, -Infinity)", ", -Infinity)"}) {
    EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [&](const std::string& warning) {
      return warning.find(point) != std::string::npos &&
             warning.find(
                 "which lies on no map: the report and the map leave its geometry "
                 "out") != std::string::npos;
    })) << point;
  }
  EXPECT_NE(run.err.find("elements with points no map holds (not a number, infinite or beyond "
                         "1e9): 3"),
            std::string::npos)
      << run.err;
  std::unique_ptr<GDALDataset> report(
      GDALDataset::Open(folder.file("report.gpkg").c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
  ASSERT_NE(report, nullptr);
  OGRLayer* findings = report->GetLayerByName("findings");
  findings->SetAttributeFilter("kind = 'invalid_coordinates'");
  EXPECT_EQ(findings->GetFeatureCount(), 3);
  OGRLayer* areas = report->GetLayerByName("supply_areas");
  EXPECT_GT(areas->GetFeatureCount(), 0);
  OGREnvelope extent;
  ASSERT_EQ(areas->GetExtent(&extent), OGRERR_NONE);
  EXPECT_LT(extent.MaxX - extent.MinX, 1e5) << "the areas hold no far point";
  EXPECT_EQ(readFile(folder.file("map.png")).rfind("\x89PNG", 0), 0u);
}

TEST_F(EnterpriseNetTest, RowsComeInObjectIdOrderWhateverTheServerStores) {
  const int seed = 3;
  const int houses = 200;
  load(houses, seed);
  if (IsSkipped() || HasFatalFailure()) return;
  const GeneratedNet fileNet = generateNet(folder, seed, houses);
  scrambleHeapOrder(*session);

  // Both runs write into folders of the same name, so that their logs name the same files.
  const auto exportFrom = [&](const std::string& db, const std::string& run) {
    const fs::path runFolder = folder.path() / run / "out";
    fs::create_directories(runFolder);
    const ProcessResult result = runProgram(kLegexport,
                                            {"db=" + db, "configfile=" + definitionPath("sample"),
                                             "exportfile=" + (runFolder / "leg.csv").string()},
                                            runFolder);
    EXPECT_EQ(result.exitCode, 0) << result.err << result.out;
    std::string log = replaceAll(readFile(runFolder / "leg.log"), runFolder.string(), "%DIR%");
    log = replaceAll(log, db, "%DB%");
    return std::pair{readFile(runFolder / "leg.csv"), maskAfter(log, "Time use: ", " secs", "#")};
  };
  const auto [legServer, logServer] = exportFrom(connectionFile, "server");
  const auto [legFile, logFile] = exportFrom(fileNet.gdb, "file");
  EXPECT_GT(splitLines(legServer).size(), 150u);
  EXPECT_TRUE(legServer == legFile) << "the server's LEG file differs from the file geodatabase's";
  EXPECT_EQ(logServer, logFile);
}

}  // namespace
}  // namespace e2e
