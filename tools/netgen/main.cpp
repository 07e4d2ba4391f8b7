/*
 * Entry point of netgen: it parses the command line, registers the GDAL drivers, then writes a
 * generated network as rows to an OGR dataset and, as asked, its expected-result files. run copies
 * the CLI settings into output and generator options and opens each requested truth file before
 * generating, so the generator only emits the definitions that have a file. For a change list it
 * first generates the network without edits into memory and compares those lines with the edited
 * run's lines afterwards. A bad command line exits 2, any other exception 1.
 */
#include "netgen/ChangeList.h"
#include "netgen/Cli.h"
#include "netgen/Generator.h"
#include "netgen/LegFile.h"
#include "netgen/OgrSink.h"

#include <gdal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

// Writes to stderr the elapsed seconds, one row count per table in tableAt order, the total over
// all tables, and the station and cable counts.
void printSummary(const netgen::GenerationSummary& summary, double seconds) {
  std::fprintf(stderr, "netgen: %.1f s\n", seconds);
  for (int t = 0; t < netgen::kTableCount; ++t)
    std::fprintf(stderr, "  %-24s %10lld\n",
                 std::string(netgen::tableName(netgen::tableAt(t))).c_str(),
                 static_cast<long long>(summary.rowsPerTable[static_cast<std::size_t>(t)]));
  std::fprintf(stderr, "  %-24s %10lld\n", "rows in all",
               static_cast<long long>(summary.totalRows()));
  std::fprintf(stderr,
               "  %lld substations, %lld transformer stations (%lld transformers), %lld without "
               "detail schema, "
               "%lld distribution cabinets; %lld LEG lines\n",
               static_cast<long long>(summary.substations),
               static_cast<long long>(summary.transformerStations),
               static_cast<long long>(summary.transformers),
               static_cast<long long>(summary.stationsWithoutSchema),
               static_cast<long long>(summary.cabinets), static_cast<long long>(summary.legLines));
}

int run(const netgen::CliOptions& cli) {
  const auto started = std::chrono::steady_clock::now();
  netgen::OgrOutputOptions output;
  output.path = cli.out;
  output.format = cli.format;
  output.overwrite = cli.overwrite;
  output.spatialReference = cli.spatialReference;
  output.datasetOptions = cli.datasetOptions;
  netgen::OgrRowSink rows(output);

  netgen::LegFileWriter truth;
  netgen::GeneratorOptions options;
  options.houses = cli.houses;
  options.seed = cli.seed;
  options.detail = cli.detail;
  options.varyCodes = cli.varyCodes;
  // Emptied so that only definitions backed by a requested truth file are generated, Default
  // before Sample; the change-list definition may be added below.
  options.definitions.clear();
  if (!cli.expectedDefault.empty()) {
    truth.open(netgen::DefinitionKind::Default, cli.expectedDefault);
    options.definitions.push_back(netgen::DefinitionKind::Default);
  }
  if (!cli.expectedSample.empty()) {
    truth.open(netgen::DefinitionKind::Sample, cli.expectedSample);
    options.definitions.push_back(netgen::DefinitionKind::Sample);
  }
  options.plants = cli.plants;
  options.realisticFaults = cli.realisticFaults;
  if (!cli.expectedReport.empty()) {
    truth.openReport(cli.expectedReport);
    options.reportTruth = true;
    options.toleranceCm = cli.reportToleranceCm;
  }
  // Progress is reported only for large runs: 20000 houses prints it, 19999 does not.
  if (!cli.quiet && cli.houses >= 20000)
    options.progress = [](std::int64_t done, std::int64_t total) {
      std::fprintf(stderr, "netgen: %lld of %lld house connections\n", static_cast<long long>(done),
                   static_cast<long long>(total));
    };

  options.edits = cli.edits;
  // The change list compares this network's lines with those of the network without the
  // edits, generated first in memory only.
  std::vector<std::string> previousLines;
  netgen::LineCapture current(cli.definition);
  if (!cli.expectedChanges.empty()) {
    // A copy of the options, so the seed and house count are the same, but without edits, report
    // truth or progress. Its rows go to DroppedRows, so this pass writes nothing to the output
    // dataset.
    netgen::GeneratorOptions previous = options;
    previous.edits = {};
    previous.plants = cli.plants;
    previous.reportTruth = false;
    previous.progress = nullptr;
    previous.definitions = {cli.definition};
    netgen::DroppedRows dropped;
    netgen::LineCapture lines(cli.definition);
    netgen::generateNetwork(previous, dropped, lines);
    previousLines = lines.lines();
    // The edited run must capture the same definition as the baseline run. The find check keeps it
    // from being listed twice when a truth file already requests it.
    if (std::find(options.definitions.begin(), options.definitions.end(), cli.definition) ==
        options.definitions.end())
      options.definitions.push_back(cli.definition);
  }
  // Each line of expected output reaches both the truth files and the in-memory capture that the
  // change list reads.
  netgen::TruthTee tee(truth, current);
  const netgen::GenerationSummary summary = netgen::generateNetwork(options, rows, tee);
  rows.close();
  truth.close();
  // Runs only after both passes, diffing the unedited lines against the edited ones.
  if (!cli.expectedChanges.empty())
    netgen::writeExpectedChanges(cli.expectedChanges, previousLines, current.lines());
  if (!cli.quiet)
    printSummary(summary,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  netgen::CliOptions cli;
  try {
    cli = netgen::parseCommandLine(args);
  } catch (const netgen::CliError& e) {
    std::fprintf(stderr, "netgen: %s\n", e.what());
    // A parse error exits before GDAL is touched.
    return 2;
  }
  if (cli.help) {
    std::fputs(netgen::usageText().c_str(), stdout);
    return 0;
  }
  // Must run before the formats are listed or the output dataset is opened.
  GDALAllRegister();
  try {
    if (cli.listFormats) {
      for (const std::string& name : netgen::writableOgrFormats())
        std::printf("%s\n", name.c_str());
      return 0;
    }
    return run(cli);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "netgen: %s\n", e.what());
    return 1;
  }
}
