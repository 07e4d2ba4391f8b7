// The outcome report of whole runs: on generated networks with planted faults the
// report equals the generator's ground truth house by house and finding by finding; the
// GeoPackage reads back through GDAL; a report changes no other file of the run; a
// report that cannot be written leaves no file and the LEG file still lands; on the demo
// network every empty LEG column is explained with object ids.

#include "Differential.h"
#include "E2eSupport.h"

#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <set>

namespace e2e {
namespace {

struct DatasetCloser {
  void operator()(GDALDataset* dataset) const { GDALClose(GDALDataset::ToHandle(dataset)); }
};

/// What a report GeoPackage says, in the lines of the generator's expected report.
struct ReadReport {
  bool opened = false;
  std::map<int, std::string> houses;  ///< objectid -> "outcome<TAB>reason kind"
  std::map<int, std::string> reasons;
  std::multiset<std::string> findings;
  /// The excluded_element findings: "table:objectid" -> houses cut off.
  std::map<std::string, int> excludedCutOff;
  /// The direct_connection findings: "ele_station:objectid" -> houses cut off.
  std::map<std::string, int> directCutOff;
  /// The cause of each house connection that has one: "table:objectid" -> house count.
  std::map<std::string, int> housesOfCause;
  std::map<int, std::string> causes;  ///< objectid -> "table:objectid" of its cause
  std::map<std::string, GIntBig> rowsOfLayer;
  std::set<std::string> spatialReferences;  ///< EPSG codes of the layers
  std::set<std::string> indexedLayers;      ///< the layers with a spatial index
};

ReadReport readReport(const std::string& path) {
  GDALAllRegister();
  ReadReport report;
  std::unique_ptr<GDALDataset, DatasetCloser> dataset(
      GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
  if (!dataset) return report;
  report.opened = true;
  if (OGRLayer* rtrees = dataset->ExecuteSQL(
          "SELECT table_name FROM gpkg_extensions WHERE extension_name = 'gpkg_rtree_index'",
          nullptr, nullptr)) {
    for (const auto& row : *rtrees) report.indexedLayers.insert(row->GetFieldAsString(0));
    dataset->ReleaseResultSet(rtrees);
  }
  for (OGRLayer* layer : dataset->GetLayers()) {
    report.rowsOfLayer[layer->GetName()] = layer->GetFeatureCount();
    // The tables without geometry (run, finding_objects, layer_styles) have no reference.
    if (layer->GetGeomType() == wkbNone) continue;
    OGRSpatialReference* reference = layer->GetSpatialRef();
    if (reference != nullptr && reference->AutoIdentifyEPSG() == OGRERR_NONE)
      report.spatialReferences.insert(reference->GetAuthorityCode(nullptr));
    else
      report.spatialReferences.insert("none");
  }
  for (const auto& f : *dataset->GetLayerByName("house_connections")) {
    const int id = f->GetFieldAsInteger("objectid");
    report.houses[id] =
        std::string(f->GetFieldAsString("outcome")) + "\t" + f->GetFieldAsString("reason_kind");
    report.reasons[id] = f->GetFieldAsString("reason");
    if (!f->IsFieldNull(f->GetFieldIndex("cause_table"))) {
      // One GDAL call at a time: GDAL reuses the text it gives for a number.
      const std::string table = f->GetFieldAsString("cause_table");
      const std::string cause = table + ":" + std::to_string(f->GetFieldAsInteger("cause_id"));
      ++report.housesOfCause[cause];
      report.causes[id] = cause;
    }
  }
  for (const auto& f : *dataset->GetLayerByName("findings")) {
    std::vector<std::string> objects;
    std::string text = f->GetFieldAsString("object_ids");
    for (std::size_t start = 0; start <= text.size();) {
      const std::size_t comma = std::min(text.find(',', start), text.size());
      objects.push_back(text.substr(start, comma - start));
      start = comma + 1;
    }
    std::sort(objects.begin(), objects.end());
    // The generator does not model what left-out elements cut off: those findings are
    // checked against the causes of the house connections.
    if (std::string(f->GetFieldAsString("kind")) == "excluded_element") {
      report.excludedCutOff[text] = f->GetFieldAsInteger("houses_cut_off");
      continue;
    }
    if (std::string(f->GetFieldAsString("kind")) == "direct_connection") {
      const std::string station = text.substr(0, text.find(','));
      report.directCutOff[station] = f->GetFieldAsInteger("houses_cut_off");
    }
    std::string line = std::string(f->GetFieldAsString("kind")) + "\t";
    for (std::size_t i = 0; i < objects.size(); ++i) line += (i > 0 ? "," : "") + objects[i];
    line += "\t";
    const int distance = f->GetFieldIndex("distance_m");
    if (!f->IsFieldNull(distance)) {
      char number[32];
      std::snprintf(number, sizeof number, "%.3f", f->GetFieldAsDouble(distance));
      line += number;
    }
    report.findings.insert(line);
  }
  return report;
}

/// The generator's expected report: houses and findings in the same form.
struct ExpectedReport {
  std::map<int, std::string> houses;
  std::map<int, std::string> causes;  ///< where the generator knows it; "" for none
  std::multiset<std::string> findings;
};

ExpectedReport readExpected(const std::string& path) {
  ExpectedReport expected;
  for (const std::string& line : splitLines(readFile(path))) {
    if (line.rfind("house\t", 0) == 0) {
      const std::size_t tab = line.find('\t', 6);
      expected.houses[std::stoi(line.substr(6, tab - 6))] = line.substr(tab + 1);
    } else if (line.rfind("cause\t", 0) == 0) {
      const std::size_t tab = line.find('\t', 6);
      expected.causes[std::stoi(line.substr(6, tab - 6))] = line.substr(tab + 1);
    } else if (line.rfind("finding\t", 0) == 0) {
      expected.findings.insert(line.substr(8));
    }
  }
  return expected;
}

std::size_t countWith(const std::map<int, std::string>& houses, const std::string& part) {
  return static_cast<std::size_t>(std::count_if(houses.begin(), houses.end(), [&](const auto& h) {
    return h.second.find(part) != std::string::npos;
  }));
}

std::size_t countKind(const std::multiset<std::string>& findings, const std::string& kind) {
  return static_cast<std::size_t>(
      std::count_if(findings.begin(), findings.end(),
                    [&](const std::string& f) { return f.rfind(kind + "\t", 0) == 0; }));
}

struct PlantedCase {
  int seed;
  int houses;
  const char* definition;
  int each;                // faults of every kind
  const char* tolerance;   // "" for the default
  bool realistic = false;  // netgen --realistic-faults, as scripts/demo generates
};

std::ostream& operator<<(std::ostream& out, const PlantedCase& c) {
  return out << "seed " << c.seed << ", " << c.houses << " houses, " << c.definition << ", "
             << c.each << " of each fault, tolerance " << (*c.tolerance ? c.tolerance : "0.5")
             << (c.realistic ? ", realistic faults" : "");
}

class PlantedReportTest : public ::testing::TestWithParam<PlantedCase> {};

TEST_P(PlantedReportTest, TheReportEqualsTheGroundTruthHouseByHouse) {
  const PlantedCase& c = GetParam();
  TempFolder folder;
  const std::string n = std::to_string(c.each);
  std::vector<std::string> netgenArgs = {
      "--plant",
      "near-miss=" + n + ",dangling-end=" + n + ",open-switch=" + n + ",unfed-transformer=" + n +
          ",two-stations=" + n + ",direct-station=" + n + ",unbooked-transformer=" + n,
      "--expected-report", folder.file("expected_report.tsv")};
  if (c.realistic) netgenArgs.push_back("--realistic-faults");
  std::vector<std::string> reportArgs = {"reportfile=" + folder.file("report.gpkg")};
  if (*c.tolerance != '\0') {
    netgenArgs.insert(netgenArgs.end(), {"--report-tolerance", c.tolerance});
    reportArgs.push_back(std::string("reporttolerance=") + c.tolerance);
  }
  const GeneratedNet net = generateNet(folder, c.seed, c.houses, netgenArgs);
  const std::string leg = folder.file("leg.csv");
  std::vector<std::string> args = {"db=" + net.gdb, "configfile=" + definitionPath(c.definition),
                                   "exportfile=" + leg};
  args.insert(args.end(), reportArgs.begin(), reportArgs.end());
  const ProcessResult run = runProgram(kLegexport, args, folder.path());

  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(readFile(leg) == readFile(net.expected.at(c.definition)))
      << "the LEG file differs from the ground truth";
  const ReadReport report = readReport(folder.file("report.gpkg"));
  ASSERT_TRUE(report.opened);
  const ExpectedReport expected = readExpected(folder.file("expected_report.tsv"));
  ASSERT_FALSE(expected.houses.empty());

  // Every loaded house connection, with its outcome and reason kind.
  EXPECT_EQ(report.houses.size(), expected.houses.size());
  int differing = 0;
  for (const auto& [id, line] : expected.houses) {
    const auto it = report.houses.find(id);
    const std::string got = it == report.houses.end() ? "(missing)" : it->second;
    if (got != line && ++differing <= 10)
      ADD_FAILURE() << "house connection " << id << ": report \"" << got << "\", ground truth \""
                    << line << "\"";
  }
  EXPECT_EQ(differing, 0);
  std::vector<std::string> missing, extra;
  std::set_difference(expected.findings.begin(), expected.findings.end(), report.findings.begin(),
                      report.findings.end(), std::back_inserter(missing));
  std::set_difference(report.findings.begin(), report.findings.end(), expected.findings.begin(),
                      expected.findings.end(), std::back_inserter(extra));
  for (std::size_t i = 0; i < missing.size() && i < 10; ++i)
    ADD_FAILURE() << "missing finding " << missing[i];
  for (std::size_t i = 0; i < extra.size() && i < 10; ++i)
    ADD_FAILURE() << "extra finding " << extra[i];

  // The cause of every incomplete house connection whose cause the generator knows (the
  // left-out element, the open switching point, the station without detail schema, the
  // near miss's loose end) is the one the report names.
  int causesDiffering = 0;
  std::size_t incomplete = 0;
  for (const auto& [id, line] : expected.houses) {
    if (line.rfind("complete\t", 0) != 0 && line.find("deleted") == std::string::npos) ++incomplete;
  }
  for (const auto& [id, cause] : expected.causes) {
    const auto it = report.causes.find(id);
    const std::string got = it == report.causes.end() ? "" : it->second;
    if (got != cause && ++causesDiffering <= 10)
      ADD_FAILURE() << "house connection " << id << ": cause \"" << got << "\", ground truth \""
                    << cause << "\"";
  }
  EXPECT_EQ(causesDiffering, 0);
  // On these networks the generator knows the cause of every incomplete house
  // connection, so that the report's cause is compared for each of them.
  EXPECT_EQ(expected.causes.size(), incomplete)
      << "causes known to the generator: " << expected.causes.size() << " of " << incomplete
      << " incomplete house connections";

  // One excluded_element finding per left-out element that is the cause of house
  // connections, cutting off as many as name it as their cause.
  EXPECT_FALSE(report.excludedCutOff.empty());
  for (const auto& [object, cutOff] : report.excludedCutOff) {
    const auto it = report.housesOfCause.find(object);
    EXPECT_EQ(it == report.housesOfCause.end() ? 0 : it->second, cutOff) << object;
  }

  // A station on whose point cables end is a finding only where it cuts house
  // connections off: those that name it as their cause.
  EXPECT_FALSE(report.directCutOff.empty());
  for (const auto& [station, cutOff] : report.directCutOff) {
    const auto it = report.housesOfCause.find(station);
    EXPECT_GT(cutOff, 0) << station;
    EXPECT_EQ(it == report.housesOfCause.end() ? 0 : it->second, cutOff) << station;
  }

  // The planted faults show as what they are.
  const auto each = static_cast<std::size_t>(c.each);
  if (*c.tolerance == '\0') {
    EXPECT_GE(countKind(report.findings, "near_miss"), each);
    EXPECT_GE(countWith(report.houses, "\tnear_miss"), each);
  }
  EXPECT_GE(countWith(report.houses, "\tunconnected"), each);
  EXPECT_GE(countWith(report.houses, "\topen_switch"), 1u);
  EXPECT_GE(countWith(report.houses, "\tstation_without_schema"), 1u);
  EXPECT_GE(countWith(report.houses, "no substation\ttransformer_without_substation"), 1u);
  EXPECT_GE(countKind(report.findings, "transformer_without_substation"), each);
  EXPECT_GE(countKind(report.findings, "transformer_without_station"), each);
  EXPECT_GE(countKind(report.findings, "multiple_stations"), 1u);
  EXPECT_GE(countKind(report.findings, "dangling_end"), each);
  // The house connections planted 1.5 m off their service cable's end name that end as
  // their cause, and its finding names them and the gap.
  EXPECT_GE(std::count_if(report.findings.begin(), report.findings.end(),
                          [](const std::string& f) {
                            return f.rfind("dangling_end\tele_hausanschluss:", 0) == 0;
                          }),
            static_cast<std::ptrdiff_t>(each));

  // The layers, each in the source layers' spatial reference.
  for (const char* layer : {"house_connections", "cables", "stations", "supply_areas", "findings"})
    EXPECT_GT(report.rowsOfLayer.count(layer), 0u) << layer;
  EXPECT_EQ(report.spatialReferences, std::set<std::string>{"2056"});
  EXPECT_EQ(report.rowsOfLayer.at("findings"),
            static_cast<GIntBig>(expected.findings.size() + report.excludedCutOff.size()));
  // The summary goes to standard error, not into the run log.
  EXPECT_NE(
      run.err.find("Report: " + std::to_string(expected.houses.size()) + " house connections"),
      std::string::npos)
      << run.err;
  EXPECT_EQ(readFile(folder.file("leg.log")).find("Report:"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(PlantedNets, PlantedReportTest,
                         ::testing::Values(PlantedCase{1, 1500, "sample", 2, ""},
                                           PlantedCase{2, 2500, "default", 3, ""},
                                           PlantedCase{5, 1500, "default", 2, "0.1"},
                                           PlantedCase{1, 1000, "sample", 1, "", true}));

/// Every file of the folder but the report, and the run log on standard output, with
/// what differs from run to run masked.
std::map<std::string, std::string> runFiles(const TempFolder& folder, const ProcessResult& run) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    const std::string name = entry.path().filename().string();
    if (name != "report.gpkg") files[name] = maskRunSpecific(readFile(entry.path()), folder.path());
  }
  files["(standard output)"] = maskRunSpecific(run.out, folder.path());
  return files;
}

TEST(ReportRun, AReportChangesNoOtherFileOfTheRun) {
  TempFolder netFolder;
  const GeneratedNet net = generateNet(netFolder, 3, 150, {"--plant", "near-miss=1,open-switch=1"});
  std::map<std::string, std::string> withoutReport, withReport;
  for (const bool report : {false, true}) {
    TempFolder folder;
    std::vector<std::string> args = {"--debug", "db=" + net.gdb,
                                     "configfile=" + definitionPath("sample"),
                                     "exportfile=" + folder.file("leg.csv")};
    if (report) args.push_back("reportfile=" + folder.file("report.gpkg"));
    const ProcessResult run = runProgram(kLegexport, args, folder.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(fs::exists(folder.file("report.gpkg")), report);
    (report ? withReport : withoutReport) = runFiles(folder, run);
  }
  EXPECT_GT(withoutReport.size(), 100u) << "the LEG file, the log and the dumps";
  ASSERT_EQ(withoutReport.size(), withReport.size());
  for (const auto& [name, content] : withoutReport) {
    const auto it = withReport.find(name);
    ASSERT_TRUE(it != withReport.end()) << name;
    EXPECT_TRUE(it->second == content) << name << " differs";
  }
}

TEST(ReportRun, ReportIndexYesGivesTheLargeLayersASpatialIndex) {
  struct Case {
    const char* parameter;  ///< "" for none
    bool largeLayersIndexed;
  };
  const Case cases[] = {{"", false}, {"reportindex=yes", true}, {"-ReportIndex=NO", false}};
  TempFolder netFolder;
  const GeneratedNet net = generateNet(netFolder, 5, 120, {});
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.parameter ? c.parameter : "(none)");
    TempFolder folder;
    std::vector<std::string> args = {"db=" + net.gdb, "configfile=" + definitionPath("sample"),
                                     "exportfile=" + folder.file("leg.csv"),
                                     "reportfile=" + folder.file("report.gpkg")};
    if (*c.parameter) args.emplace_back(c.parameter);
    const ProcessResult run = runProgram(kLegexport, args, folder.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const ReadReport report = readReport(folder.file("report.gpkg"));
    ASSERT_TRUE(report.opened);
    EXPECT_EQ(report.indexedLayers.count("stations"), 1u);
    EXPECT_EQ(report.indexedLayers.count("house_connections"), c.largeLayersIndexed ? 1u : 0u);
    EXPECT_EQ(report.indexedLayers.count("cables"), c.largeLayersIndexed ? 1u : 0u);
  }
}

TEST(ReportRun, AFailedReportWriteKeepsNoHalfFileAndTheLegFileLands) {
  struct Case {
    const char* name;
    const char* target;
    bool targetIsFolder;
  };
  for (const Case& c : {Case{"missing folder", "missing/report.gpkg", false},
                        Case{"target is a folder", "report.gpkg", true}}) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const GeneratedNet net = generateNet(folder, 4, 60);
    if (c.targetIsFolder) {
      fs::create_directories(folder.file(c.target));
      writeFile(folder.file(c.target) + "/keep.txt", "x");
    }
    const std::string leg = folder.file("leg.csv");
    const ProcessResult run =
        runProgram(kLegexport,
                   {"db=" + net.gdb, "configfile=" + definitionPath("default"), "exportfile=" + leg,
                    "reportfile=" + folder.file(c.target)},
                   folder.path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(readFile(leg) == readFile(net.expected.at("default")));
    const std::string log = readFile(folder.file("leg.log"));
    EXPECT_NE(log.find("Error: report \"" + folder.file(c.target) + "\" could not be written: "),
              std::string::npos)
        << log;
    for (const auto& entry : fs::recursive_directory_iterator(folder.path())) {
      EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
    }
    EXPECT_EQ(fs::exists(folder.file("missing")), false);
    if (c.targetIsFolder) {
      EXPECT_TRUE(fs::exists(folder.file(c.target) + "/keep.txt"));
    }
  }
}

// The network scripts/demo generates (1000 house connections, seed 1, realistic faults)
// has a few percent of incomplete lines; the generator's plain network many more.
TEST(ReportRun, TheDemoNetworkExplainsEveryEmptyLegColumnWithObjectIds) {
  struct Case {
    int houses;
    bool realistic;
    int leastIncomplete;
    double mostPercent;
  };
  for (const Case& c : {Case{200, false, 51, 100}, Case{1000, true, 10, 5}}) {
    SCOPED_TRACE(std::to_string(c.houses) + (c.realistic ? " realistic faults" : ""));
    TempFolder folder;
    const GeneratedNet net = generateNet(
        folder, 1, c.houses,
        c.realistic ? std::vector<std::string>{"--realistic-faults"} : std::vector<std::string>{});
    const std::string leg = folder.file("leg.csv");
    const ProcessResult run =
        runProgram(kLegexport,
                   {"db=" + net.gdb, "configfile=" + definitionPath("sample"), "exportfile=" + leg,
                    "reportfile=" + folder.file("report.gpkg")},
                   folder.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const ReadReport report = readReport(folder.file("report.gpkg"));
    ASSERT_TRUE(report.opened);
    // The LEG lines are in object id order: the report's house connections that are not
    // deleted, in that order.
    std::vector<int> exported;
    for (const auto& [id, line] : report.houses)
      if (line.rfind("not exported", 0) != 0) exported.push_back(id);
    const std::vector<std::string> connection = legColumn(leg, 5);
    const std::vector<std::string> station = legColumn(leg, 6);
    const std::vector<std::string> substation = legColumn(leg, 7);
    ASSERT_EQ(exported.size(), connection.size());
    const std::regex namesObject("ele_[a-z_]+ [0-9]+");
    int incomplete = 0;
    for (std::size_t i = 0; i < exported.size(); ++i) {
      if (!connection[i].empty() && !station[i].empty() && !substation[i].empty()) continue;
      const std::string& reason = report.reasons.at(exported[i]);
      EXPECT_TRUE(std::regex_search(reason, namesObject))
          << "house connection " << exported[i] << ": \"" << reason << "\"";
      ++incomplete;
    }
    EXPECT_GE(incomplete, c.leastIncomplete);
    EXPECT_LE(100.0 * incomplete / static_cast<double>(exported.size()), c.mostPercent);
  }
}

}  // namespace
}  // namespace e2e
