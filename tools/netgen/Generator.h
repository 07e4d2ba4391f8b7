#pragma once

#include "netgen/Definitions.h"
#include "netgen/Model.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace netgen {

/// Receives the rows in the order they are generated; within a table that is ascending
/// object id order. The junction keys name the junctions a row lies on (its point, or
/// the first and last point of a line; -1 for the second key of a point): rows that
/// share a key share those coordinates exactly, rows with different keys never do.
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual void addRow(const Row& row, std::int64_t junctionKey0, std::int64_t junctionKey1) = 0;
};

/// Receives, per definition, one LEG line for every house connection the export writes
/// a line for (loaded and not deleted), in ascending object id order.
class GroundTruthSink {
 public:
  virtual ~GroundTruthSink() = default;
  virtual void addLine(DefinitionKind kind, std::int32_t houseOid, const std::string& line) = 0;
};

struct GeneratorOptions {
  /// Rows of ele_hausanschluss to write (deleted and out-of-service ones included).
  std::int64_t houses = 200;
  std::uint64_t seed = 1;
  /// 1 or 2: how finely cables are cut into segments with joints (2 gives about a
  /// quarter more rows per house connection).
  int detail = 1;
  /// Every third row of the tables with a status or voltage column gets a status and a
  /// voltage in turn from NULL and 0 to 4 (each status meets each voltage); the network
  /// is otherwise the same and the ground truth follows the codes. For tests of the
  /// export's load filters.
  bool varyCodes = false;
  std::vector<DefinitionKind> definitions{DefinitionKind::Default, DefinitionKind::Sample};
  /// Called now and then with the house connections written so far.
  std::function<void(std::int64_t done, std::int64_t total)> progress;
};

struct GenerationSummary {
  std::array<std::int64_t, kTableCount> rowsPerTable{};
  std::int64_t substations = 0;
  std::int64_t transformerStations = 0;
  std::int64_t stationsWithoutSchema = 0;
  std::int64_t cabinets = 0;
  std::int64_t transformers = 0;
  std::int64_t legLines = 0;  ///< house connections that get a LEG line

  std::int64_t totalRows() const;
};

/// Builds a network for the options, hands every row to `rows` and the ground truth of
/// each requested definition to `truth`. Throws std::invalid_argument for options out of
/// range and std::runtime_error when a sink fails.
GenerationSummary generateNetwork(const GeneratorOptions& options, RowSink& rows,
                                  GroundTruthSink& truth);

}  // namespace netgen
