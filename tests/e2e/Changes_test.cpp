// Night after night: a network and its next night written by the generator (--edit), the
// LEG file of the first night as the previous file, and the change file both programs
// write against it compared with the generator's change list house by house; the guard
// just below and just above the share the edits change; previous files that are empty,
// of another kind or broken; the report's changes layer against the change file.

#include "E2eSupport.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <memory>
#include <set>

namespace e2e {
namespace {

const std::string kLegexportGui = LEGEXPORT_BINARY_DIR "/src/gui/legexport-gui";
const std::string kBom = "\xEF\xBB\xBF";
const std::string kEdits =
    "open-switch=1,cable-removed=2,station-renamed=1,house-added=3,house-removed=3,"
    "address-changed=3";

struct Program {
  const char* name;
  const std::string* path;
};
const Program kPrograms[] = {{"legexport", &kLegexport}, {"legexport-gui", &kLegexportGui}};

/// The first night, the next night and what the export must make of them, per definition.
struct Nights {
  std::string gdb;
  std::string nextGdb;
  std::map<std::string, std::string> legFile;      ///< the first night's LEG file
  std::map<std::string, std::string> nextLegFile;  ///< the next night's LEG file
  std::map<std::string, std::string> changes;      ///< the change list
};

Nights generateNights(const TempFolder& folder, int seed, int houses) {
  Nights nights;
  const GeneratedNet first = generateNet(folder, seed, houses);
  nights.gdb = first.gdb;
  nights.nextGdb = folder.file("next.gdb");
  for (const std::string definition : {"default", "sample"}) {
    nights.legFile[definition] = readFile(first.expected.at(definition));
    const std::string expected = folder.file("next_" + definition + ".csv");
    const std::string changes = folder.file("changes_" + definition + ".csv");
    const ProcessResult generated =
        runProgram(kNetgen,
                   {"--out", nights.nextGdb, "--overwrite", "--houses", std::to_string(houses),
                    "--seed", std::to_string(seed), "--edit", kEdits, "--definition", definition,
                    "--expected", expected, "--expected-changes", changes, "--quiet"},
                   folder.path());
    EXPECT_EQ(generated.exitCode, 0) << generated.err;
    nights.nextLegFile[definition] = readFile(expected);
    nights.changes[definition] = readFile(changes);
  }
  return nights;
}

/// The LEG file's lines without header.
std::vector<std::string> houseLines(const std::string& legFile) {
  std::vector<std::string> lines = splitLines(legFile);
  if (!lines.empty()) lines.erase(lines.begin());
  return lines;
}

/// The values of a change-file line split at ";" (the generated values hold no quotes), or
/// a list split at ",".
std::vector<std::string> splitValues(const std::string& line, char separator = ';') {
  std::vector<std::string> values;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = line.find(separator, start);
    values.push_back(line.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) return values;
    start = end + 1;
  }
}

/// How many house connections the guard counts in a change list: removed ones, and
/// those whose Trafostation or Unterwerk was not empty and changed.
int guardedCount(const std::string& changeList) {
  std::set<std::string> previousLines;
  for (const std::string& line : splitLines(changeList)) {
    const std::vector<std::string> values = splitValues(line);
    if (values.size() < 17) continue;
    const bool lost = values[0] == "changed" &&
                      (values[1] == "Trafostation" || values[1] == "Unterwerk") &&
                      !values[2].empty();
    if (values[0] == "removed" || lost) previousLines.insert(values[15]);
  }
  return static_cast<int>(previousLines.size());
}

class ChangesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = std::make_unique<TempFolder>();
    nights = generateNights(*folder, 11, 400);
  }
  static void TearDownTestSuite() { folder.reset(); }

  /// Runs a program on the next night with the previous LEG file in place.
  ProcessResult runNextNight(const Program& program, const std::string& definition,
                             const std::string& previousContent,
                             const std::vector<std::string>& extra) {
    if (!fs::exists(*program.path)) ADD_FAILURE() << *program.path << " is not built";
    run = std::make_unique<TempFolder>();
    leg = run->file("leg.csv");
    changeFile = run->file("changes.csv");
    writeFile(leg, previousContent);
    std::vector<std::string> args = {
        "db=" + nights.nextGdb, "configfile=" + definitionPath(definition), "exportfile=" + leg};
    // "%CHANGES%" and "%REPORT%" in an argument stand for the change file and the report
    // of this run.
    for (const std::string& argument : extra) {
      args.push_back(replaceAll(replaceAll(argument, "%CHANGES%", changeFile), "%REPORT%",
                                run->file("report.gpkg")));
    }
    return runProgram(*program.path, args, run->path(),
                      {{"QT_QPA_PLATFORM", "offscreen"},
                       {"HOME", run->path().string()},
                       {"XDG_CONFIG_HOME", run->file("config")}});
  }

  static inline std::unique_ptr<TempFolder> folder;
  static inline Nights nights;
  std::unique_ptr<TempFolder> run;
  std::string leg;
  std::string changeFile;
};

TEST_F(ChangesTest, TheChangeFileListsWhatTheEditsChangedHouseByHouse) {
  for (const std::string definition : {"default", "sample"}) {
    // The edits show in every figure, and the network has repeated keys.
    const std::string& changes = nights.changes.at(definition);
    for (const char* what : {"\nadded;", "\nremoved;", "\nchanged;Trafostation;",
                             "\nchanged;Unterwerk;", "\nchanged;Netzanschlusspunkt;"}) {
      EXPECT_NE(changes.find(what), std::string::npos) << definition << ": " << what;
    }
    EXPECT_NE(changes.find(";address;"), std::string::npos) << definition;
    if (definition == "sample") {
      EXPECT_NE(changes.find("\nchanged;Hausnummer;"), std::string::npos);
      EXPECT_NE(changes.find(";X-Code;"), std::string::npos);
    }
    // Without X-Code (the default definition) the key is the first four values.
    std::set<std::string> keys;
    bool repeated = false;
    for (const std::string& line : houseLines(nights.legFile.at(definition))) {
      std::size_t end = 0;
      for (int i = 0; i < 4; ++i) end = line.find(';', end) + 1;
      repeated = !keys.insert(line.substr(0, end)).second || repeated;
    }
    if (definition == "default") {
      EXPECT_TRUE(repeated) << "no repeated address key";
    }

    for (const Program& program : kPrograms) {
      const std::string what = std::string(program.name) + ", " + definition;
      const ProcessResult result = runNextNight(program, definition, nights.legFile.at(definition),
                                                {"changefile=%CHANGES%"});
      ASSERT_EQ(result.exitCode, 0) << what << result.err << result.out;
      EXPECT_TRUE(readFile(leg) == nights.nextLegFile.at(definition)) << what;
      const std::vector<std::string> written = splitLines(readFile(changeFile));
      const std::vector<std::string> expected = splitLines(changes);
      ASSERT_EQ(written.size(), expected.size()) << what;
      for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(written[i], expected[i]) << what << ", line " << i + 1;
      EXPECT_TRUE(readFile(changeFile) == changes) << what;
      // The summary: in the run log, and on standard error from legexport.
      const std::string log = readFile(run->file("leg.log"));
      const std::string removed =
          "  removed: " + std::to_string(std::count_if(expected.begin(), expected.end(),
                                                       [](const std::string& line) {
                                                         return line.rfind("removed;", 0) == 0;
                                                       }));
      EXPECT_NE(log.find("\r\n" + removed + "\r\n"), std::string::npos) << what;
      EXPECT_NE(log.find("Change file: \"" + changeFile + "\""), std::string::npos) << what;
      if (std::string(program.name) == "legexport") {
        EXPECT_NE(result.err.find("Changes: "), std::string::npos) << what;
        EXPECT_NE(result.err.find(removed + "\n"), std::string::npos) << what;
      }
    }
  }
}

// The report's changes layer holds what the change file lists: one feature per house
// connection with its kind, key and values before and after, at the point of the house
// connection (the house_connections layer's), a removed one without geometry.
TEST_F(ChangesTest, TheReportShowsEachChangeAtItsHouseConnection) {
  const std::string definition = "sample";
  const ProcessResult result = runNextNight(kPrograms[0], definition, nights.legFile.at(definition),
                                            {"changefile=%CHANGES%", "reportfile=%REPORT%"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // The LEG columns by the report's field names.
  const std::map<std::string, std::string> fieldOf = {
      {"Strasse", "street"},       {"Hausnummer", "house_number"},
      {"PLZ", "postcode"},         {"Ort", "city"},
      {"Gemeinde", "community"},   {"Netzanschlusspunkt", "connection_point"},
      {"Trafostation", "station"}, {"Unterwerk", "substation"},
      {"X-Code", "x_code"},        {"Dienstleister", "service_provider"}};
  // Per house connection of the change file (by its line numbers): its kind and key;
  // per changed column its old and new value.
  std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>> houses;
  std::multiset<std::string> expectedValues;  // "key<TAB>field<TAB>old<TAB>new"
  for (const std::string& line : houseLines(readFile(changeFile))) {
    const std::vector<std::string> v = splitValues(line);
    ASSERT_EQ(v.size(), 17u) << line;
    const std::string key =
        v[14] == "X-Code" ? v[12] : v[4] + ", " + v[5] + ", " + v[6] + ", " + v[7];
    houses[{v[15], v[16]}] = {v[0], key};
    if (v[0] == "changed")
      expectedValues.insert(key + "\t" + fieldOf.at(v[1]) + "\t" + v[2] + "\t" + v[3]);
  }
  ASSERT_GT(houses.size(), 10u);

  GDALAllRegister();
  const GDALDatasetUniquePtr dataset(
      GDALDataset::Open(run->file("report.gpkg").c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
  ASSERT_TRUE(dataset);
  std::map<int, std::pair<double, double>> pointOf;
  for (const auto& f : *dataset->GetLayerByName("house_connections")) {
    const OGRPoint* p = f->GetGeometryRef() ? f->GetGeometryRef()->toPoint() : nullptr;
    if (p != nullptr) pointOf[f->GetFieldAsInteger("objectid")] = {p->getX(), p->getY()};
  }
  OGRLayer* layer = dataset->GetLayerByName("changes");
  ASSERT_NE(layer, nullptr);
  std::multiset<std::pair<std::string, std::string>> expectedKinds, kinds;
  for (const auto& [lines, kindAndKey] : houses) expectedKinds.insert(kindAndKey);
  std::multiset<std::string> values;
  for (const auto& f : *layer) {
    const std::string kind = f->GetFieldAsString("change");
    const std::string key = f->GetFieldAsString("key");
    kinds.emplace(kind, key);
    const OGRGeometry* geometry = f->GetGeometryRef();
    if (kind == "removed") {
      EXPECT_EQ(geometry, nullptr) << key;
      EXPECT_TRUE(f->IsFieldNull(f->GetFieldIndex("objectid"))) << key;
      EXPECT_TRUE(f->IsFieldNull(f->GetFieldIndex("new_street"))) << key;
      continue;
    }
    // The house connection's own point, and its X-Code now.
    const int objectId = f->GetFieldAsInteger("objectid");
    ASSERT_TRUE(pointOf.count(objectId)) << key;
    ASSERT_NE(geometry, nullptr) << key;
    EXPECT_EQ(geometry->toPoint()->getX(), pointOf[objectId].first) << key;
    EXPECT_EQ(geometry->toPoint()->getY(), pointOf[objectId].second) << key;
    if (kind != "changed") continue;
    const std::string columns = f->GetFieldAsString("columns");
    for (const std::string& field : splitValues(columns, ',')) {
      values.insert(key + "\t" + field + "\t" + f->GetFieldAsString(("old_" + field).c_str()) +
                    "\t" + f->GetFieldAsString(("new_" + field).c_str()));
    }
  }
  EXPECT_TRUE(kinds == expectedKinds);
  EXPECT_TRUE(values == expectedValues);
  EXPECT_EQ(values.size(), expectedValues.size());
}

TEST_F(ChangesTest, TheGuardStopsJustAboveTheShareTheEditsChange) {
  const std::string definition = "sample";
  const int previous = static_cast<int>(houseLines(nights.legFile.at(definition)).size());
  const int guarded = guardedCount(nights.changes.at(definition));
  ASSERT_GT(guarded, 10);
  const double share = 100.0 * guarded / previous;
  char atShare[32], belowShare[32];
  // Printed with more decimals than the share has, rounded up and down.
  std::snprintf(atShare, sizeof atShare, "%.6f", share + 0.0000005);
  std::snprintf(belowShare, sizeof belowShare, "%.6f", share - 0.000001);
  for (const Program& program : kPrograms) {
    for (const bool stops : {false, true}) {
      const std::string maxChange = stops ? belowShare : atShare;
      const std::string what = std::string(program.name) + ", maxchange=" + maxChange;
      const ProcessResult result = runNextNight(program, definition, nights.legFile.at(definition),
                                                {"changefile=%CHANGES%", "maxchange=" + maxChange});
      EXPECT_EQ(result.exitCode, stops ? 1 : 0) << what << result.err;
      EXPECT_TRUE(readFile(leg) == (stops ? nights.legFile : nights.nextLegFile).at(definition))
          << what;
      EXPECT_TRUE(readFile(changeFile) == nights.changes.at(definition)) << what;
      const std::string log = readFile(run->file("leg.log"));
      const std::string figures =
          std::to_string(guarded) + " of " + std::to_string(previous) + " house connections";
      EXPECT_NE(log.find(figures), std::string::npos) << what;
      EXPECT_EQ(log.find("Error: Change guard: " + figures) != std::string::npos, stops) << what;
      EXPECT_EQ(log.find("The LEG file \"" + leg + "\" was not replaced.") != std::string::npos,
                stops)
          << what;
    }
  }
}

TEST_F(ChangesTest, PreviousFilesThatAreEmptyOtherOrBroken) {
  const std::string definition = "default";
  const std::string header =
      "Strasse;Hausnummer;PLZ;Ort;Gemeinde;Netzanschlusspunkt;Trafostation;Unterwerk;X-Code;"
      "Dienstleister";
  std::string broken = nights.legFile.at(definition);
  broken.insert(broken.find("\r\n", broken.size() / 2) + 2, "Seeweg;1;0000\r\n");
  struct Case {
    const char* name;
    std::string previous;
    const char* error;  ///< "" for a run that compares
  };
  const Case cases[] = {
      {"header only", kBom + header + "\r\n", ""},
      {"another header", kBom + "Strasse;Nummer\r\nSeeweg;1\r\n",
       "the first line is not the LEG header"},
      {"a broken line", broken, "has 3 values instead of 10"},
  };
  for (const Program& program : kPrograms) {
    for (const Case& c : cases) {
      const std::string what = std::string(program.name) + ", " + c.name;
      const ProcessResult result =
          runNextNight(program, definition, c.previous, {"changefile=%CHANGES%"});
      const std::string log = readFile(run->file("leg.log"));
      if (*c.error != '\0') {
        EXPECT_EQ(result.exitCode, 1) << what;
        EXPECT_EQ(readFile(leg), c.previous) << what;
        EXPECT_FALSE(fs::exists(changeFile)) << what;
        EXPECT_NE(log.find(c.error), std::string::npos) << what;
        EXPECT_NE(log.find("was not replaced"), std::string::npos) << what;
        continue;
      }
      EXPECT_EQ(result.exitCode, 0) << what << result.err;
      const std::vector<std::string> lines = splitLines(readFile(changeFile));
      const std::vector<std::string> legLines = houseLines(nights.nextLegFile.at(definition));
      ASSERT_EQ(lines.size(), legLines.size() + 1) << what;
      EXPECT_TRUE(std::all_of(lines.begin() + 1, lines.end(), [](const std::string& line) {
        return line.rfind("added;", 0) == 0;
      })) << what;
    }
  }
}

}  // namespace
}  // namespace e2e
