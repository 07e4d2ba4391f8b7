#pragma once

// A generated network exported twice in debug mode: once as the program runs (the tables
// read ahead, each pass building its net once and tracing at the cost of what a trace
// reaches) and once in the trace reference mode (LEGEXPORT_TRACE_REFERENCE=1: every load
// reading its table itself, the literal trace of every start element, every selection
// cleared before it). Both must leave the same files.

#include "E2eSupport.h"

#include <set>

namespace e2e {

struct DifferentialCase {
  int seed;
  int houses;
  const char* definition;
  int detail;
};

inline std::ostream& operator<<(std::ostream& out, const DifferentialCase& c) {
  return out << "seed " << c.seed << ", " << c.houses << " houses, " << c.definition << ", detail "
             << c.detail;
}

/// The files of one run: every file the run wrote into its folder by name, its standard
/// output and error.
struct RunFiles {
  std::map<std::string, std::string> files;
  std::string out;
  std::string err;
};

/// A text with the run's own folder and the values that differ from run to run masked:
/// the seconds of the time line and the save stamps of the dumps.
inline std::string maskRunSpecific(const std::string& text, const fs::path& folder) {
  std::string masked = replaceAll(text, folder.string(), "%DIR%");
  masked = maskAfter(masked, "Time use: ", " secs", "#");
  return maskAfter(masked, "TABPROPERTY = \"lastsavetimestamp\", \"", "\"", "#");
}

inline RunFiles exportInDebugMode(const GeneratedNet& net, const DifferentialCase& c,
                                  const fs::path& folder, bool referenceMode) {
  fs::create_directories(folder);
  const ProcessResult run =
      runProgram(kLegexport,
                 {"db=" + net.gdb, "configfile=" + definitionPath(c.definition),
                  "exportfile=" + (folder / "leg.csv").string(), "--debug"},
                 folder, {{"LEGEXPORT_TRACE_REFERENCE", referenceMode ? "1" : ""}});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  RunFiles result;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    result.files[entry.path().filename().string()] =
        maskRunSpecific(readFile(entry.path()), folder);
  }
  result.out = maskRunSpecific(run.out, folder);
  result.err = maskRunSpecific(run.err, folder);
  return result;
}

/// The network has what makes the comparison worth its while: house connections fed by
/// two transformers, by a station and a cabinet without detail schema, by cabinets with
/// one (named "VK_" by the default definition) and by branch joints, and some cut off by
/// open switching points.
inline void expectVariedNetwork(const RunFiles& run, const std::string& definition) {
  const std::string& leg = run.files.at("leg.csv");
  const std::string& log = run.files.at("leg.log");
  EXPECT_NE(leg.find(",TR_"), std::string::npos) << "a house fed by two transformers";
  EXPECT_NE(leg.find(";Station_"), std::string::npos) << "a station without detail schema";
  EXPECT_NE(log.find("\nTS \""), std::string::npos) << "a station without detail schema";
  EXPECT_NE(log.find("\nVK \""), std::string::npos) << "a cabinet without detail schema";
  if (definition == "default") {
    EXPECT_NE(leg.find(";VK_"), std::string::npos) << "a cabinet";
  }
  EXPECT_NE(leg.find(";Muffe_"), std::string::npos) << "a branch joint";
  EXPECT_NE(log.find("  connected to: :"), std::string::npos) << "a house cut off";
}

/// The two runs wrote the same files and said the same; returns the number of dumps.
inline int expectSameFiles(const RunFiles& batch, const RunFiles& reference) {
  std::set<std::string> names;
  for (const auto& [name, text] : batch.files) names.insert(name);
  for (const auto& [name, text] : reference.files) names.insert(name);
  int dumps = 0;
  for (const std::string& name : names) {
    const auto b = batch.files.find(name);
    const auto r = reference.files.find(name);
    EXPECT_TRUE(b != batch.files.end()) << name << " written only in the reference mode";
    EXPECT_TRUE(r != reference.files.end()) << name << " written only without the reference mode";
    if (b == batch.files.end() || r == reference.files.end()) continue;
    EXPECT_TRUE(b->second == r->second) << name << " differs";
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dgf") == 0) ++dumps;
  }
  EXPECT_TRUE(batch.out == reference.out) << "the run logs on standard output differ";
  EXPECT_EQ(batch.err, reference.err) << "the messages differ";
  return dumps;
}

inline void expectSameRuns(const DifferentialCase& c) {
  TempFolder folder;
  const GeneratedNet net =
      generateNet(folder, c.seed, c.houses, {"--detail", std::to_string(c.detail)});
  const RunFiles batch = exportInDebugMode(net, c, folder.path() / "batch", false);
  const RunFiles reference = exportInDebugMode(net, c, folder.path() / "reference", true);
  const int dumps = expectSameFiles(batch, reference);

  // Every dump is there: the medium-voltage net, one per transformer and per house
  // connection, and the two low-voltage nets.
  EXPECT_GT(dumps, c.houses / 2);
  for (const char* name :
       {"leg_msnet.dgf", "leg_nsnet1.dgf", "leg_nsnet2.dgf", "leg.csv", "leg.log"}) {
    EXPECT_EQ(batch.files.count(name), 1U) << name;
  }
  EXPECT_TRUE(batch.files.at("leg.csv") == readFile(net.expected.at(c.definition)))
      << "the LEG file differs from the ground truth";
  expectVariedNetwork(batch, c.definition);
}

}  // namespace e2e
