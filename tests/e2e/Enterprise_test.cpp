// The enterprise case: the generated network served by the local PostgreSQL/PostGIS test
// server (scripts/pg-test-server) and read through a .sde connection file gives the same
// LEG file as the file geodatabase.

#include "E2eSupport.h"

#include <gdal_priv.h>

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

TEST(Enterprise, RowsComeInObjectIdOrderWhateverTheServerStores) {
  const std::optional<PgServer> server = PgServer::fromEnvironment();
  if (!server)
    GTEST_SKIP() << "no PostgreSQL test server: run eval \"$(scripts/pg-test-server start)\" first";
  GDALAllRegister();
  std::unique_ptr<GDALDataset> lockSession(
      GDALDataset::Open(server->dataSourceName().c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE));
  ASSERT_NE(lockSession, nullptr) << CPLGetLastErrorMsg();
  execute(*lockSession, "SELECT pg_advisory_lock(7140521)");
  execute(*lockSession, "DROP SCHEMA IF EXISTS \"" + server->user + "\" CASCADE");

  TempFolder folder;
  const int seed = 3;
  const int houses = 200;
  const GeneratedNet fileNet = generateNet(folder, seed, houses);
  const ProcessResult loaded =
      runProgram(kNetgen,
                 {"--out", server->dataSourceName(), "--format", "PostgreSQL", "--overwrite",
                  "--houses", std::to_string(houses), "--seed", std::to_string(seed), "--quiet"},
                 folder.path());
  ASSERT_EQ(loaded.exitCode, 0) << loaded.err;
  scrambleHeapOrder(*lockSession);
  const std::string connectionFile = folder.file("network.sde");
  writeFile(connectionFile, "INSTANCE=" + server->host + ":" + server->port + "\r\nDATABASE=" +
                                server->database + "\r\nUSER=" + server->user + "\r\n");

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
