// The reader on an enterprise geodatabase served by PostgreSQL/PostGIS. The server is
// the one scripts/pg-test-server starts (scripts/test does so); its address comes from
// LEGEXPORT_PG_HOST, LEGEXPORT_PG_PORT, LEGEXPORT_PG_DATABASE and LEGEXPORT_PG_USER.
// The tables are copied with GDAL from a file geodatabase written at test time: the
// network tables into "public", gn_lookup and its lookup table into the schema named
// after the user, so that only the user-qualified names find them.
#include "datasource/DatasourceEsri.h"

#include "base/SettingsStore.h"
#include "base/Strings.h"
#include "base/WindowsFunc.h"
#include "datasource/ArcGisInitialize.h"
#include "datasource/DatasourceTestSupport.h"
#include "datasource/NetworkGdb.h"
#include "datasource/SdeConnectionFile.h"
#include "geodata/GeoData.h"

#include <gdal_priv.h>
#include <gdal_utils.h>
#include <ogrsf_frmts.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>

using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

struct PgServer {
  std::string host, port, database, user;

  // Returns nullopt as soon as any of the four variables is unset or empty, so a partly set
  // environment counts as no server at all, and SetUp then skips every test. Each pair binds a
  // variable name to the member it fills.
  static std::optional<PgServer> fromEnvironment() {
    PgServer server;
    for (auto [name, value] : {std::pair{"LEGEXPORT_PG_HOST", &server.host},
                               std::pair{"LEGEXPORT_PG_PORT", &server.port},
                               std::pair{"LEGEXPORT_PG_DATABASE", &server.database},
                               std::pair{"LEGEXPORT_PG_USER", &server.user}}) {
      const char* text = std::getenv(name);
      if (text == nullptr || *text == '\0') return std::nullopt;
      *value = text;
    }
    return server;
  }
  // Builds a GDAL PostgreSQL connection string of space-separated key=value pairs. Each value is
  // passed through sdeConnection_quoteValue before it is joined in.
  std::string dataSourceName() const {
    return "PG:host=" + sdeConnection_quoteValue(host) + " port=" + sdeConnection_quoteValue(port) +
           " dbname=" + sdeConnection_quoteValue(database) +
           " user=" + sdeConnection_quoteValue(user);
  }
};

// Quotes an SQL identifier by wrapping it in double quotes and doubling each embedded one, so a"b
// becomes "a""b". A user name with quotes or upper-case letters then still names exactly that
// schema in DROP and CREATE SCHEMA.
std::string quotedIdentifier(const std::string& name) {
  std::string quoted = "\"";
  for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// Runs one statement for its side effect and releases any result layer at once. The CPL error is
// reset first, so only an error raised by this statement fails the expectation, and the message
// shows the failing SQL.
void execute(GDALDataset& dataset, const std::string& sql) {
  CPLErrorReset();
  OGRLayer* result = dataset.ExecuteSQL(sql.c_str(), nullptr, nullptr);
  if (result != nullptr) dataset.ReleaseResultSet(result);
  EXPECT_EQ(CPLGetLastErrorType(), CE_None) << sql << ": " << CPLGetLastErrorMsg();
}

// Runs the equivalent of ogr2ogr from source into the already open target; arguments holds
// ogr2ogr-style options followed by the layer names to copy.
void copyLayers(GDALDataset& source, GDALDataset& target, std::vector<std::string> arguments) {
  std::vector<char*> argv;
  // argv points into the strings of arguments, which is taken by value and lives until the
  // function returns. The trailing null ends the list, as GDALVectorTranslateOptionsNew expects.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  GDALVectorTranslateOptions* options = GDALVectorTranslateOptionsNew(argv.data(), nullptr);
  ASSERT_NE(options, nullptr);
  GDALDatasetH sourceHandle = GDALDataset::ToHandle(&source);
  int usageError = 0;
  // A null destination name together with a target handle makes GDAL write into that open dataset
  // rather than create a new one; exactly one source dataset is passed.
  GDALDatasetH result = GDALVectorTranslate(nullptr, GDALDataset::ToHandle(&target), 1,
                                            &sourceHandle, options, &usageError);
  GDALVectorTranslateOptionsFree(options);
  EXPECT_NE(result, nullptr) << CPLGetLastErrorMsg();
  EXPECT_EQ(usageError, 0);
}

/// Fills the test database once per run of this suite.
void loadNetworkIntoServer(const PgServer& server) {
  // source and target are declared after tmp, so both datasets are closed before tmp is destroyed.
  TempFolder tmp;
  const std::string gdb = tmp.file("netz.gdb");
  networkGdb_write(gdb);
  std::unique_ptr<GDALDataset> source(
      GDALDataset::Open(gdb.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
  ASSERT_NE(source, nullptr);
  std::unique_ptr<GDALDataset> target(
      GDALDataset::Open(server.dataSourceName().c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE));
  ASSERT_NE(target, nullptr) << CPLGetLastErrorMsg();
  const std::string schema = quotedIdentifier(server.user);
  // Dropping with CASCADE and recreating the schema removes tables left by an earlier run, so each
  // run starts from the same lookup tables.
  execute(*target, "DROP SCHEMA IF EXISTS " + schema + " CASCADE");
  execute(*target, "CREATE SCHEMA " + schema);
  // New sessions look in "public" only: tables of the user's schema need its name.
  execute(*target,
          "ALTER DATABASE " + quotedIdentifier(server.database) + " SET search_path = public");
  // The file geodatabase calls a polyline class with arcs "Multi Line String".
  copyLayers(*source, *target,
             {"-overwrite", "-lco", "GEOMETRY_NAME=shape", "-lco", "FID=objectid", "-nlt",
              "MULTICURVE", "ele_kabel"});
  // -overwrite replaces a table left from an earlier run; as above, the geometry column is named
  // shape and the key column objectid.
  copyLayers(*source, *target,
             {"-overwrite", "-lco", "GEOMETRY_NAME=shape", "-lco", "FID=objectid", "ele_station"});
  // SCHEMA takes the raw user name, while the SQL above used the quoted form; no GEOMETRY_NAME is
  // set for these two layers.
  copyLayers(*source, *target,
             {"-overwrite", "-lco", "SCHEMA=" + server.user, "-lco", "FID=objectid", "gn_lookup",
              "lk_spannung"});
}

// Fixture for tests against the live server. The suite setup takes a lock and loads the data once,
// and each test then resets module state and writes its own connection file.
class EnterpriseGeodatabaseTest : public ::testing::Test {
 protected:
  // CTest runs every test in a process of its own, several at a time: a session lock
  // on the server keeps one process at a time on the shared tables.
  static void SetUpTestSuite() {
    // A missing server is not a failure here: server stays empty, and SetUp skips each test with a
    // hint.
    server = PgServer::fromEnvironment();
    if (!server) return;
    GDALAllRegister();
    lockSession.reset(
        GDALDataset::Open(server->dataSourceName().c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE));
    ASSERT_NE(lockSession, nullptr) << CPLGetLastErrorMsg();
    // pg_advisory_lock waits until no other session holds this key. The lock lasts as long as
    // lockSession stays open, so the load below and every test of this process run under it.
    execute(*lockSession, "SELECT pg_advisory_lock(7140521)");
    // Loading happens only after the lock is held, so another process cannot drop and recreate the
    // schema while this one reads from it.
    loadNetworkIntoServer(*server);
  }
  // Closing the session ends it, and that releases the advisory lock taken in SetUpTestSuite.
  static void TearDownTestSuite() { lockSession.reset(); }

  void SetUp() override {
    if (!server) {
      GTEST_SKIP()
          << "no PostgreSQL test server: run eval \"$(scripts/pg-test-server start)\" first";
    }
    // Resets each module, so every test starts from the same settings, warning hook and load
    // options.
    datasourceEsri_reset();
    arcGIS_reset();
    geoData_resetModuleState();
    strings_reset();
    windowsFunc_reset();
    // The settings come from an in-memory store rather than the user's real settings.
    auto store = std::make_shared<MemorySettingsStore>();
    store->writeValue(SettingsHive::CurrentUser, "Software\\Vallor", "DefaultLanguage", "de");
    settings_setStore(store);
    datasourceEsri_setPlatform(nullptr);
    // Each warning is recorded together with its severity in parallel vectors, so index i of both
    // belongs to the same message.
    datasourceEsri_setWarningHook(
        [this](DatasourceEsriSeverity severity, const std::string& message) {
          warnings.push_back(message);
          severities.push_back(severity);
        });
    datasourceEsri_setLoadOptions(true, false);
    geoData_initGeoSet(geoSet);
    // INSTANCE holds host:port. The PASSWORD entry lets
    // ConnectionPropertiesComeFromTheFileWithoutPassword check that the password is never
    // returned.
    sde = tmp.write("netz.sde", "# enterprise geodatabase\nINSTANCE=" + server->host + ":" +
                                    server->port + "\nDATABASE=" + server->database + "\nUSER=" +
                                    server->user + "\nPASSWORD=never-read\nVERSION=sde.DEFAULT\n");
  }
  void TearDown() override { datasourceEsri_reset(); }

  // Loads one table through sde, or through path when it is given, and returns the single layer
  // the call appended. If the count did not grow by exactly one, the test fails and a shared empty
  // layer is returned, so callers still read an elementCount of 0.
  const TLayer& load(const std::string& table, const std::string& where = "",
                     const std::string& path = "") {
    const std::size_t before = geoSet.aLayers.size();
    datasourceEsri_loadTable(geoSet, table, path.empty() ? sde : path, where);
    static const TLayer none;
    if (geoSet.aLayers.size() != before + 1) {
      ADD_FAILURE() << "no layer for " << table;
      return none;
    }
    return geoSet.aLayers.back();
  }
  // Collects the objectId of each element in storage order, for comparison with the expected ids.
  std::vector<int> objectIds(const TLayer& layer) const {
    std::vector<int> ids;
    for (int i = 0; i < layer.elementCount; ++i) ids.push_back(layer.aElements[i].objectId);
    return ids;
  }
  // Lists a column's domain as "value: description" strings. An unknown column yields one entry
  // naming it, so a failure shows which column was absent instead of an empty list.
  static std::vector<std::string> domain(const TLayer& layer, const std::string& column) {
    std::vector<std::string> out;
    const int index = geoData_getLayerColumnIndex(layer, column);
    if (index < 0) return {"no column " + column};
    for (const auto& v : layer.aColumns[static_cast<std::size_t>(index)].aDomainValues) {
      out.push_back(v.value + ": " + v.descr);
    }
    return out;
  }

  // Shared by all tests of the suite and set once in SetUpTestSuite.
  static inline std::optional<PgServer> server;
  static inline std::unique_ptr<GDALDataset> lockSession;
  TempFolder tmp;
  std::string sde;
  TGeoSet geoSet;
  std::vector<std::string> warnings;
  std::vector<DatasourceEsriSeverity> severities;  ///< one per warning
};

TEST_F(EnterpriseGeodatabaseTest, LoadsTablesWithLookupsFromTheUsersSchema) {
  // The .sde file must be recognised as a geodatabase connection before any table is loaded.
  ASSERT_TRUE(datasourceEsri_isEsriDatabase(sde));
  const TLayer& layer = load("ele_kabel");
  ASSERT_EQ(layer.elementCount, 4);
  EXPECT_EQ(layer.graphicType, 2);
  ASSERT_GE(layer.aColumns.size(), 4u);
  EXPECT_EQ(layer.aColumns[0].name, "objectid");
  EXPECT_EQ(layer.aColumns[0].colType, "integer");
  // sColumnValues joins the values of a row, each followed by '#', starting with objectid.
  EXPECT_EQ(layer.aElements[0].sColumnValues, "1#1#K1#NS#");
  EXPECT_EQ(layer.aElements[1].sColumnValues, "2#2#K2&0353#MS#");
  // These descriptions come from lk_spannung in the user's schema, reached through gn_lookup.
  EXPECT_EQ(domain(layer, "spannung"),
            (std::vector<std::string>{"NS: Niederspannung", "MS: Mittelspannung"}));
  EXPECT_THAT(domain(layer, "typ"), IsEmpty()) << "PostgreSQL carries no coded-value domains";

  struct Expected {
    double x, y;
    bool isArc;
  };
  // One list of vertices per element. isArc flags a vertex that lies on an arc: the first element
  // is a line with one arc through (2,1), and the second is a closed figure of two arcs.
  const std::vector<std::vector<Expected>> shapes = {
      {{0, 0, false}, {1, 0, false}, {2, 1, true}, {3, 0, false}},
      {{0, 0, false}, {1, -1, true}, {2, 0, false}, {1, 1, true}, {0, 0, false}},
  };
  for (int element = 0; element < 2; ++element) {
    // Layer index 0 is ele_kabel, the first layer this test loaded into geoSet.
    const auto points = geoData_getElemPoints(geoSet, 0, element);
    ASSERT_EQ(points.size(), shapes[element].size()) << element;
    for (std::size_t i = 0; i < points.size(); ++i) {
      EXPECT_NEAR(points[i].x, shapes[element][i].x, 1e-9);
      EXPECT_NEAR(points[i].y, shapes[element][i].y, 1e-9);
      EXPECT_EQ(points[i].isArcPnt, shapes[element][i].isArc);
    }
  }
  // Stations come back as a point layer with graphicType 1, cables as graphicType 2.
  const TLayer& station = load("ele_station");
  EXPECT_EQ(station.graphicType, 1);
  EXPECT_EQ(station.elementCount, 1);
  EXPECT_THAT(warnings, IsEmpty());
}

TEST_F(EnterpriseGeodatabaseTest, WhereClausesAndSchemaNames) {
  struct Case {
    std::string table, where;
    std::vector<int> objectIds;
  };
  // The cases cover one condition, two conditions joined by AND, and a schema-qualified table name
  // with no filter; objectIds lists the rows each filter keeps.
  const Case cases[] = {
      {"ele_kabel", "typ = 1", {1, 3, 4}},
      {"ele_kabel", "spannung = 'MS' AND typ = 1", {4}},
      {"public.ele_kabel", "", {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table + " " + c.where);
    const TLayer& layer = load(c.table, c.where);
    EXPECT_EQ(objectIds(layer), c.objectIds);
    EXPECT_EQ(domain(layer, "spannung"),
              (std::vector<std::string>{"NS: Niederspannung", "MS: Mittelspannung"}));
  }
  EXPECT_THAT(warnings, IsEmpty());
}

TEST_F(EnterpriseGeodatabaseTest, TableNamesNeverBecomeSql) {
  // Each name carries SQL syntax, but the reader must treat it as a single table name that does
  // not exist, so each yields an empty layer and only an open warning.
  const std::string hostile[] = {
      "ele_kabel; DROP TABLE ele_kabel",
      "ele_kabel\"; DROP TABLE ele_kabel; --",
      "ele_kabel' OR '1'='1",
  };
  for (const std::string& name : hostile) {
    SCOPED_TRACE(name);
    warnings.clear();
    severities.clear();
    const TLayer& layer = load(name);
    EXPECT_EQ(layer.elementCount, 0);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_THAT(warnings[0], HasSubstr("could not be opened"));
  }
  // Reloading the table afterwards shows that none of the names ran its DROP TABLE.
  EXPECT_EQ(load("ele_kabel").elementCount, 4) << "the table is still there";
}

// A table the database does not have is missing data, not damaged data: a warning. A
// where clause on a column the table lacks is an error (PostgreSQL reports it on reading).
TEST_F(EnterpriseGeodatabaseTest, MissingTableWarnsAndFailedQueryIsAnError) {
  struct Case {
    std::string table, where, messagePart;
    DatasourceEsriSeverity severity;
  };
  // Both cases give an empty layer but differ in severity: a missing table is a Warning, while an
  // unknown column in the filter is an Error whose message names the column.
  const Case cases[] = {
      {"ele_no_such_table", "", "could not be opened", DatasourceEsriSeverity::Warning},
      {"ele_kabel", "no_such_column = 1", "no_such_column", DatasourceEsriSeverity::Error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    warnings.clear();
    severities.clear();
    EXPECT_EQ(load(c.table, c.where).elementCount, 0);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_THAT(warnings[0], HasSubstr(c.messagePart));
    EXPECT_EQ(severities[0], c.severity) << warnings[0];
  }
}

TEST_F(EnterpriseGeodatabaseTest, ConnectionPropertiesComeFromTheFileWithoutPassword) {
  // Keys are matched without regard to case: "user" finds the USER line of the file.
  const auto workspace = datasourceEsri_getWorkspace(sde);
  ASSERT_NE(workspace, nullptr);
  EXPECT_EQ(workspace->connectionProperty("INSTANCE"), server->host + ":" + server->port);
  EXPECT_EQ(workspace->connectionProperty("user"), server->user);
  EXPECT_EQ(workspace->connectionProperty("VERSION"), "sde.DEFAULT");
  // The file does contain a PASSWORD line, yet it is never returned as a property.
  EXPECT_EQ(workspace->connectionProperty("PASSWORD"), std::nullopt);
}

TEST_F(EnterpriseGeodatabaseTest, UnreachableServerGivesAnEmptyLayerAndAMessage) {
  // Port 1 on the loopback address stands for a server that cannot be reached. The load must still
  // end with an empty layer and exactly one message.
  const std::string unreachable =
      tmp.write("down.sde", "INSTANCE=127.0.0.1:1\nDATABASE=" + server->database +
                                "\nUSER=" + server->user + "\n");
  const TLayer& layer = load("ele_kabel", "", unreachable);
  EXPECT_EQ(layer.elementCount, 0);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], HasSubstr("the geodatabase could not be opened"));
}

}  // namespace
