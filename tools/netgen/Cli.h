#pragma once

#include "netgen/Definitions.h"
#include "netgen/Generator.h"

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace netgen {

/// A command line the generator cannot run with; main() reports it with exit status 2.
class CliError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CliOptions {
  bool help = false;
  bool listFormats = false;
  std::string out;
  std::string format = "OpenFileGDB";
  std::vector<std::string> datasetOptions;
  std::int64_t houses = 200;
  int detail = 1;
  std::uint64_t seed = 1;
  DefinitionKind definition = DefinitionKind::Default;
  /// Ground-truth LEG files to write, per definition (empty: none).
  std::string expectedDefault;
  std::string expectedSample;
  /// Expected report file (empty: none) and the near-miss tolerance it assumes.
  std::string expectedReport;
  std::int64_t reportToleranceCm = 50;
  /// Faults to plant, per kind.
  PlantCounts plants{};
  bool realisticFaults = false;
  /// Edits that make the next night of the network, per kind, and the change list the
  /// export must write against the network without them (empty: none).
  EditCounts edits{};
  std::string expectedChanges;
  bool overwrite = false;
  bool spatialReference = true;
  bool varyCodes = false;
  bool quiet = false;
};

/// Parses the arguments (without the program name). Throws CliError with a message
/// naming the offending argument.
CliOptions parseCommandLine(std::span<const std::string> args);

/// The text of --help.
std::string usageText();

}  // namespace netgen
