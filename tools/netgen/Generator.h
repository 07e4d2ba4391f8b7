#pragma once

#include "netgen/Definitions.h"
#include "netgen/Model.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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
/// a line for (loaded and not deleted), in ascending object id order; and, when the
/// options ask for the report's ground truth, the expected outcome and reason kind of
/// every loaded house connection and the expected findings (names as the export's
/// report writes them: docs/report.md).
class GroundTruthSink {
 public:
  virtual ~GroundTruthSink() = default;
  virtual void addLine(DefinitionKind kind, std::int32_t houseOid, const std::string& line) = 0;
  virtual void addHouseOutcome(std::int32_t /*houseOid*/, std::string_view /*outcome*/,
                               std::string_view /*reasonKind*/) {}
  /// The object an incomplete house connection's reason names as its cause
  /// ("table:objectid"; "" for none), where the ground truth knows it.
  virtual void addHouseCause(std::int32_t /*houseOid*/, const std::string& /*cause*/) {}
  /// `objects`: "table:objectid" sorted; `distanceMetres`: -1 where no distance applies.
  virtual void addFinding(std::string_view /*kind*/, const std::vector<std::string>& /*objects*/,
                          double /*distanceMetres*/) {}
};

/// Faults the generator can plant on purpose (GeneratorOptions::plants).
enum class PlantKind {
  NearMiss,             ///< a house connection 1 to 45 cm off its service cable's end
  DanglingEnd,          ///< a house connection 1.5 m off its service cable's end
  OpenSwitch,           ///< an open switching point instead of a joint on a feeder
  UnfedTransformer,     ///< a station cut out of its medium-voltage ring by two open switches
  TwoStations,          ///< a station's second transformer booked to another station
  DirectStation,        ///< one more station without detail schema
  UnbookedTransformer,  ///< a transformer whose detail schema belongs to no station
};
inline constexpr int kPlantKindCount = 7;
using PlantCounts = std::array<int, kPlantKindCount>;

/// "near-miss", "dangling-end", "open-switch", "unfed-transformer", "two-stations",
/// "direct-station", "unbooked-transformer".
std::string_view plantKindName(PlantKind kind);
std::optional<PlantKind> plantKindFromName(std::string_view name);

/// Edits the generator can make to a network to give "the next night" of it
/// (GeneratorOptions::edits): the network of the same seed with these changes only.
enum class EditKind {
  OpenSwitch,      ///< a closed medium-voltage ring switch of a transformer station opened
  CableRemoved,    ///< the first cable of a low-voltage feeder removed from its table
  StationRenamed,  ///< a transformer station renamed
  HouseAdded,      ///< a new house connection beside an existing one, on the same spot
  HouseRemoved,    ///< a house connection removed from its table
  AddressChanged,  ///< a house connection renumbered
};
inline constexpr int kEditKindCount = 6;
using EditCounts = std::array<int, kEditKindCount>;

/// "open-switch", "cable-removed", "station-renamed", "house-added", "house-removed",
/// "address-changed".
std::string_view editKindName(EditKind kind);
std::optional<EditKind> editKindFromName(std::string_view name);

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
  /// How many faults of each kind to plant (all 0: none, and the network is exactly the
  /// one without this option).
  PlantCounts plants{};
  /// How many edits of each kind to make (all 0: none). Edits draw no random numbers:
  /// every other row is that of the network without them, with the same object id; a
  /// removed row leaves its object id unused, an added house connection takes the next
  /// free one of its table. Medium-voltage edits go to transformer stations from the end
  /// of the map (not the first five), feeder cables to districts spread over the map, the
  /// house connection edits to house connections with a LEG line spread over the network.
  EditCounts edits{};
  /// A realistic share of faulty house connections, for a demonstration (a few percent
  /// from about 1000 house connections on), every kind of fault still there: one of each
  /// planted kind at least (the open switch on the last house connection of a feeder,
  /// nothing behind it); stations of about 40 house connections; the substation without
  /// name one more at the end of the map, feeding one station of its own; no ring closed
  /// between two substations (it puts both names on every line either feeds); feeder
  /// cables cut only by the fixed situations; and every district whose house connections
  /// would all show a fault (its station out of service, deleted, without name or without
  /// detail schema; a transformer of another or no station's schema; no transformer; no
  /// substation or the one without name) keeps three of them and one feeder, the healthy
  /// stations take the rest. Without it the network is exactly the one without the option.
  bool realisticFaults = false;
  /// Work out the report's ground truth for the sink (addHouseOutcome, addFinding).
  bool reportTruth = false;
  /// Centimetres within which a loose end and another end count as a near miss.
  std::int64_t toleranceCm = 50;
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
