/*
 * Output tests. A generated network is written through OGR as a file geodatabase, a GeoPackage
 * and, when a test server is configured, PostgreSQL tables. Each is read back with GDAL and
 * compared field by field and vertex by vertex with a copy of the rows captured in the same run.
 * Tee feeds both sinks from one generator pass, so the written and the expected rows come from
 * that single run. Further tests cover overwrite handling, unknown drivers, the LEG file bytes,
 * the report TSV and the command-line parser.
 */
#include "TempFolder.h"
#include "netgen/Capture.h"
#include "netgen/Cli.h"
#include "netgen/LegFile.h"
#include "netgen/OgrSink.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <unistd.h>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>

using namespace netgen;

namespace {

using testsupport::TempFolder;

/// Runs the generator into an OGR dataset and keeps a copy of the rows.
class Tee : public RowSink {
 public:
  Tee(RowSink& a, RowSink& b) : a_(a), b_(b) {}
  // Passes the same row and junction keys to a first, then to b.
  void addRow(const Row& row, std::int64_t k0, std::int64_t k1) override {
    a_.addRow(row, k0, k1);
    b_.addRow(row, k0, k1);
  }

 private:
  RowSink& a_;
  RowSink& b_;
};

// unique_ptr deleter, so a dataset is closed on every exit from a scope, including an early return
// after a failed ASSERT.
struct DatasetCloser {
  void operator()(GDALDataset* d) const { GDALClose(d); }
};
using Dataset = std::unique_ptr<GDALDataset, DatasetCloser>;

// Registers the drivers first, then opens read-only as vector data. A failed open gives an empty
// pointer, which callers test with ASSERT_TRUE.
Dataset openRead(const std::string& path) {
  GDALAllRegister();
  return Dataset(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
}

// Fixed seed 3, with 60 houses unless told otherwise. The ground truth is thrown away, and the
// sink is closed before returning, ahead of any read-back.
GenerationSummary writeNetwork(const OgrOutputOptions& output, CaptureRows& copy,
                               std::int64_t houses = 60) {
  GDALAllRegister();
  OgrRowSink sink(output);
  Tee both(sink, copy);
  CaptureTruth truth;
  GeneratorOptions options;
  options.houses = houses;
  options.seed = 3;
  const GenerationSummary summary = generateNetwork(options, both, truth);
  sink.close();
  return summary;
}

// Generated coordinates are whole hundredths of a written unit, so a read value of 1234.56 maps
// back to 123456.
std::int64_t cm(double coordinate) {
  return std::llround(coordinate * 100.0);
}

// What the export's reader sees: the tables, the columns with their types, object ids
// as the FID column and every value and coordinate as generated.
void expectReadBackAsGenerated(const std::string& path, const GenerationSummary& summary,
                               const CaptureRows& copy, bool inObjectIdOrder) {
  Dataset ds = openRead(path);
  ASSERT_TRUE(ds);
  EXPECT_EQ(ds->GetLayerCount(), kTableCount);
  for (int t = 0; t < kTableCount; ++t) {
    const Table table = tableAt(t);
    SCOPED_TRACE(std::string(tableName(table)));
    OGRLayer* layer = ds->GetLayerByName(std::string(tableName(table)).c_str());
    ASSERT_NE(layer, nullptr);
    // Object ids must come back as the FID column, which the row check below relies on to look up
    // rows by oid.
    EXPECT_STREQ(layer->GetFIDColumn(), "objectid");
    // File geodatabases keep lines as polylines, which read back as one-part multi-lines.
    const OGRwkbGeometryType type = wkbFlatten(layer->GetGeomType());
    if (isLineTable(table)) {
      EXPECT_TRUE(type == wkbLineString || type == wkbMultiLineString) << type;
    } else {
      EXPECT_EQ(type, wkbPoint);
    }
    EXPECT_EQ(layer->GetFeatureCount(), summary.rowsPerTable[static_cast<std::size_t>(t)]);
    OGRFeatureDefn* defn = layer->GetLayerDefn();
    const auto columns = tableColumns(table);
    // The columns must match tableColumns in count, order, name and type. Integer columns are
    // OFTInteger, every other column is OFTString, and text columns keep their width.
    ASSERT_EQ(defn->GetFieldCount(), static_cast<int>(columns.size()));
    for (int f = 0; f < defn->GetFieldCount(); ++f) {
      const ColumnDef& column = columns[static_cast<std::size_t>(f)];
      OGRFieldDefn* field = defn->GetFieldDefn(f);
      EXPECT_STREQ(field->GetNameRef(), column.name);
      EXPECT_EQ(field->GetType(), column.type == ColumnType::Integer ? OFTInteger : OFTString)
          << column.name;
      if (column.type == ColumnType::Text) {
        EXPECT_EQ(field->GetWidth(), column.width) << column.name;
      }
    }

    std::vector<const Row*> expected;
    for (const CapturedRow& c : copy.captured)
      if (c.row.table == table) expected.push_back(&c.row);
    // A file hands its rows back in object id order, which is the export's layer order.
    std::map<GIntBig, std::unique_ptr<OGRFeature>> byFid;
    // Features are owned by unique_ptr and keyed by FID, so rows match by oid whatever the read
    // order. With inObjectIdOrder set, FIDs must also rise strictly.
    GIntBig previous = 0;
    layer->ResetReading();
    while (OGRFeature* read = layer->GetNextFeature()) {
      if (inObjectIdOrder) {
        EXPECT_GT(read->GetFID(), previous);
      }
      previous = read->GetFID();
      byFid[read->GetFID()].reset(read);
    }
    ASSERT_EQ(byFid.size(), expected.size());
    for (const Row* expectedRow : expected) {
      const Row& row = *expectedRow;
      ASSERT_EQ(byFid.count(row.oid), 1u) << row.oid;
      const auto& feature = byFid[row.oid];
      for (int f = 0; f < defn->GetFieldCount(); ++f) {
        const ColumnDef& column = columns[static_cast<std::size_t>(f)];
        // A column reaches its row value through a pointer to member, either an OptInt or a
        // string. An unset or null field must match an empty optional or an empty string, and a
        // set field its value.
        if (column.intMember) {
          const OptInt& value = row.*column.intMember;
          ASSERT_EQ(feature->IsFieldSetAndNotNull(f), value.has_value())
              << column.name << " of " << row.oid;
          if (value) {
            EXPECT_EQ(feature->GetFieldAsInteger(f), *value) << column.name;
          }
        } else {
          const std::string& text = row.*column.textMember;
          ASSERT_EQ(feature->IsFieldSetAndNotNull(f), !text.empty())
              << column.name << " of " << row.oid;
          if (!text.empty()) {
            EXPECT_EQ(feature->GetFieldAsString(f), text) << column.name;
          }
        }
      }
      const OGRGeometry* geometry = feature->GetGeometryRef();
      ASSERT_NE(geometry, nullptr);
      if (isLineTable(table)) {
        const OGRLineString* line = nullptr;
        // A multi-line must have exactly one part, which is then compared like a plain line.
        if (wkbFlatten(geometry->getGeometryType()) == wkbMultiLineString) {
          ASSERT_EQ(geometry->toMultiLineString()->getNumGeometries(), 1);
          line = geometry->toMultiLineString()->getGeometryRef(0);
        } else {
          line = geometry->toLineString();
        }
        ASSERT_EQ(line->getNumPoints(), static_cast<int>(row.geometry.size()));
        for (int k = 0; k < line->getNumPoints(); ++k) {
          EXPECT_EQ(cm(line->getX(k)), row.geometry[static_cast<std::size_t>(k)].x);
          EXPECT_EQ(cm(line->getY(k)), row.geometry[static_cast<std::size_t>(k)].y);
        }
      } else {
        EXPECT_EQ(cm(geometry->toPoint()->getX()), row.geometry.front().x);
        EXPECT_EQ(cm(geometry->toPoint()->getY()), row.geometry.front().y);
      }
    }
  }
}

TEST(NetgenOutput, WrittenFilesReadBackAsGenerated) {
  // The file name's extension follows the format: .gpkg for GPKG, .gdb otherwise.
  for (const char* format : {"OpenFileGDB", "GPKG"}) {
    SCOPED_TRACE(format);
    TempFolder dir;
    OgrOutputOptions output;
    output.format = format;
    output.path = dir.file(std::string(format) == "GPKG" ? "net.gpkg" : "net.gdb");
    CaptureRows copy;
    const GenerationSummary summary = writeNetwork(output, copy);
    expectReadBackAsGenerated(output.path, summary, copy, true);
  }
}

// Runs where the throwaway server of scripts/pg-test-server is up (its variables set);
// writes into a schema of its own.
TEST(NetgenOutput, PostgreSqlTablesReadBackAsGenerated) {
  const char* host = std::getenv("LEGEXPORT_PG_HOST");
  const char* port = std::getenv("LEGEXPORT_PG_PORT");
  const char* database = std::getenv("LEGEXPORT_PG_DATABASE");
  const char* user = std::getenv("LEGEXPORT_PG_USER");
  // Skipped unless all four connection variables are set.
  if (!host || !port || !database || !user) GTEST_SKIP() << "no PostgreSQL test server";
  const std::string base =
      std::string("PG:host=") + host + " port=" + port + " dbname=" + database + " user=" + user;
  GDALAllRegister();
  // Opens a fresh update connection for each statement. A failed ASSERT here returns from the
  // lambda only.
  auto execute = [&](const char* sql) {
    Dataset ds(GDALDataset::Open(base.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE));
    ASSERT_TRUE(ds);
    ds->ExecuteSQL(sql, nullptr, nullptr);
  };
  execute("CREATE SCHEMA IF NOT EXISTS netgen_tests");
  OgrOutputOptions output;
  output.format = "PostgreSQL";
  output.path = base + " schemas=netgen_tests";  // only this schema is listed and written
  output.overwrite = true;
  CaptureRows copy;
  const GenerationSummary summary = writeNetwork(output, copy);
  // false: the database need not return rows in object id order.
  expectReadBackAsGenerated(output.path, summary, copy, false);
  // A failed ASSERT inside the helper returns only from the helper, so the schema is still
  // dropped.
  execute("DROP SCHEMA netgen_tests CASCADE");
}

TEST(NetgenOutput, ExistingOutputIsReplacedOnlyWhenAsked) {
  TempFolder dir;
  OgrOutputOptions output;
  output.path = dir.file("net.gdb");
  CaptureRows first;
  // The first write has 10 houses. A second write to the same path without overwrite must throw,
  // and with overwrite its 20 houses must replace the 10.
  writeNetwork(output, first, 10);
  CaptureRows second;
  EXPECT_THROW(writeNetwork(output, second, 20), std::runtime_error);
  output.overwrite = true;
  CaptureRows third;
  const GenerationSummary summary = writeNetwork(output, third, 20);
  Dataset ds = openRead(output.path);
  ASSERT_TRUE(ds);
  EXPECT_EQ(ds->GetLayerByName("ele_hausanschluss")->GetFeatureCount(), 20);
  EXPECT_EQ(ds->GetLayerByName("ele_kabel")->GetFeatureCount(),
            summary.rowsPerTable[static_cast<std::size_t>(tableIndex(Table::Kabel))]);
}

TEST(NetgenOutput, UnknownFormatIsAnError) {
  OgrOutputOptions output;
  output.format = "NoSuchDriver";
  output.path = "unused";
  GDALAllRegister();
  // Constructing the sink with an unknown driver name throws.
  EXPECT_THROW(OgrRowSink sink(output), std::runtime_error);
}

TEST(NetgenOutput, LegFilesHaveByteOrderMarkHeaderAndCrLf) {
  TempFolder dir;
  LegFileWriter writer;
  writer.open(DefinitionKind::Sample, dir.file("expected.csv"));
  CaptureRows rows;
  GeneratorOptions options;
  options.houses = 30;
  options.definitions = {DefinitionKind::Sample};
  // The writer takes the ground truth for the Sample definition only, from 30 houses.
  const GenerationSummary summary = generateNetwork(options, rows, writer);
  writer.close();

  std::ifstream in(dir.file("expected.csv"), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), 3u);
  // The file starts with the UTF-8 byte order mark, followed by the header line ending in CR LF.
  EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
  const std::string header = std::string(legHeader()) + "\r\n";
  EXPECT_EQ(bytes.substr(3, header.size()), header);
  std::size_t lines = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] == '\n') {
      ++lines;
      ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "line end without CR";
    }
  EXPECT_EQ(bytes.back(), '\n');
  // Every LF is preceded by CR, and the file ends with a newline. One line per LEG line plus the
  // header.
  EXPECT_EQ(lines, static_cast<std::size_t>(summary.legLines) + 1);
}

TEST(NetgenOutput, LegFileThatCannotBeCreatedIsAnError) {
  LegFileWriter writer;
  // Opening in a folder that does not exist throws.
  EXPECT_THROW(writer.open(DefinitionKind::Default, "/nonexistent-folder/expected.csv"),
               std::runtime_error);
}

TEST(NetgenCli, ParsesOptionsAndRejectsBadOnes) {
  const struct {
    std::vector<std::string> args;
    bool ok;
    std::int64_t houses;
    int detail;
    std::string expectedDefault;
    std::string expectedSample;
  } cases[] = {
      {{"--out", "n.gdb"}, true, 200, 1, "", ""},
      {{"--out=n.gdb", "--size", "M"}, true, 150000, 1, "", ""},
      {{"--out", "n.gdb", "--size", "L"}, true, 400000, 2, "", ""},
      {{"--out", "n.gdb", "--size", "L", "--detail", "1"}, true, 400000, 1, "", ""},
      {{"--out", "n.gdb", "--size", "XL"}, true, 2000000, 2, "", ""},
      {{"--out", "n.gdb", "--houses", "50", "--definition", "sample", "--expected", "e.csv"},
       true,
       50,
       1,
       "",
       "e.csv"},
      {{"--out", "n.gdb", "--expected", "e.csv"}, true, 200, 1, "e.csv", ""},
      {{"--out", "n.gdb", "--expected-default", "d.csv", "--expected-sample", "s.csv"},
       true,
       200,
       1,
       "d.csv",
       "s.csv"},
      {{}, false, 0, 0, "", ""},
      {{"--out"}, false, 0, 0, "", ""},
      {{"--out", "n.gdb", "--houses", "12x"}, false, 0, 0, "", ""},
      {{"--out", "n.gdb", "--houses", "-5"}, false, 0, 0, "", ""},
      {{"--out", "n.gdb", "--size", "XXL"}, false, 0, 0, "", ""},
      {{"--out", "n.gdb", "--houses", "5", "--size", "S"}, false, 0, 0, "", ""},
      {{"--out", "n.gdb", "--definition", "fancy"}, false, 0, 0, "", ""},
      {{"--out", "n.gdb", "--expected-default", "x.csv", "--expected-sample", "x.csv"},
       false,
       0,
       0,
       "",
       ""},
      {{"--out", "n.gdb", "--expected", "n.gdb"}, false, 0, 0, "", ""},
      {{"--out", "n.gdb", "--overwrite=yes"}, false, 0, 0, "", ""},
      {{"--out", "n.gdb", "--bogus"}, false, 0, 0, "", ""},
  };
  // Every accepted case writes to "n.gdb". The cases show the defaults: 200 houses at detail 1. M
  // gives 150000 houses, L 400000 at detail 2 unless --detail overrides it, and XL 2000000 at
  // detail 2. A plain --expected names the default definition's file unless --definition sample
  // picks the sample one.
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    // The rejected cases are: no --out, a missing value, houses that are not a number or are
    // negative, an unknown size, houses given together with a size, an unknown definition, one
    // path for both expected files, an expected file equal to the output, a value on a flag, and
    // an unknown option.
    if (!c.ok) {
      EXPECT_THROW(parseCommandLine(c.args), CliError);
      continue;
    }
    const CliOptions options = parseCommandLine(c.args);
    EXPECT_EQ(options.out, "n.gdb");
    EXPECT_EQ(options.houses, c.houses);
    EXPECT_EQ(options.detail, c.detail);
    EXPECT_EQ(options.expectedDefault, c.expectedDefault);
    EXPECT_EQ(options.expectedSample, c.expectedSample);
  }
  // --help parses without --out.
  EXPECT_TRUE(parseCommandLine(std::vector<std::string>{"--help"}).help);
}

TEST(NetgenCli, PlantsAndTheExpectedReport) {
  // Repeated --plant options add up: near-miss 2 + 1 = 3. The tolerance 0.25 becomes 25 cm.
  const CliOptions options = parseCommandLine(std::vector<std::string>{
      "--out", "n.gdb", "--plant", "near-miss=2,open-switch=1", "--plant=near-miss=1",
      "--expected-report", "r.tsv", "--report-tolerance", "0.25"});
  PlantCounts expected{};
  expected[static_cast<std::size_t>(PlantKind::NearMiss)] = 3;
  expected[static_cast<std::size_t>(PlantKind::OpenSwitch)] = 1;
  EXPECT_EQ(options.plants, expected);
  EXPECT_EQ(options.expectedReport, "r.tsv");
  EXPECT_EQ(options.reportToleranceCm, 25);
  EXPECT_FALSE(options.realisticFaults);
  EXPECT_TRUE(parseCommandLine(std::vector<std::string>{"--out", "n.gdb", "--realistic-faults"})
                  .realisticFaults);
  for (const auto& bad : std::vector<std::vector<std::string>>{
           {"--out", "n.gdb", "--plant", "near-mis=1"},
           {"--out", "n.gdb", "--plant", "near-miss"},
           {"--out", "n.gdb", "--plant", "near-miss=x"},
           {"--out", "n.gdb", "--report-tolerance", "11"},
           {"--out", "n.gdb", "--realistic-faults=yes", "--quiet"},
           {"--out", "n.gdb", "--expected-report", "n.gdb"}}) {
    // Every bad case has at least four arguments, so indexes 2 and 3 exist.
    EXPECT_THROW(parseCommandLine(bad), CliError) << bad[2] << " " << bad[3];
  }
  // Each plant kind's name must map back to the same kind and appear in the usage text.
  for (int k = 0; k < kPlantKindCount; ++k) {
    const auto kind = static_cast<PlantKind>(k);
    EXPECT_EQ(plantKindFromName(plantKindName(kind)), kind);
    EXPECT_NE(usageText().find(plantKindName(kind)), std::string::npos);
  }
}

TEST(NetgenOutput, TheExpectedReportHasOneLinePerHouseAndFinding) {
  const TempFolder folder;
  const std::string path = folder.file("report.tsv");
  {
    LegFileWriter writer;
    writer.openReport(path);
    writer.addHouseOutcome(7, "no connection point", "near_miss");
    writer.addFinding("near_miss", {"ele_hausanschluss:7", "ele_kabel:3"}, 0.12);
    writer.addFinding("dangling_end", {"ele_kabel:4"}, -1);
    writer.close();
  }
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A house line is "house", then the id, description and reason. A finding line is "finding",
  // then the kind, the comma-joined references and the distance with three decimals; a negative
  // distance leaves the last column empty. Unlike LEG files, lines end in LF alone, with no byte
  // order mark.
  EXPECT_EQ(text,
            "house\t7\tno connection point\tnear_miss\n"
            "finding\tnear_miss\tele_hausanschluss:7,ele_kabel:3\t0.120\n"
            "finding\tdangling_end\tele_kabel:4\t\n");
}

}  // namespace
