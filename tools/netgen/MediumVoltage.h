#pragma once

#include "netgen/Building.h"

#include <map>
#include <string>
#include <vector>

/// The medium-voltage net: where the substations and stations lie, the rings between
/// them, their detail schemas and cables, and what the substation stage makes of it.
namespace netgen::detail {

// ---------------------------------------------------------------------------------
// Plan of the medium-voltage net: sites in map order, rings between substations.
// ---------------------------------------------------------------------------------

enum class SiteKind { Substation, TransformerStation, StationWithoutSchema };
enum class SubstationVariant { Connected, Unconnected, NoSchema };

struct SwitchPlan {
  int schaltzustand = codes::kSchaltzustandClosed;
  RowState state = RowState::InService;
};

struct Site {
  SiteKind kind = SiteKind::TransformerStation;
  int group = 0;
  int ordinal = 0;  // position among the sites of its kind
  int col = 0, row = 0;
  Pt center;
  std::int64_t houses = 0;
  int parent = -1;  // transformer station feeding a station without detail schema
  SubstationVariant variant = SubstationVariant::Connected;
  bool noName = false;  // a substation without name
  // GeneratorOptions::realisticFaults: the substation without name and its station are
  // built without random faults, so that its name shows on the station's house connections.
  bool plain = false;
  // GeneratorOptions::realisticFaults: every house connection of this district would show
  // a fault, so it keeps only a few (and no showcases or planted low-voltage faults).
  bool fewHouses = false;
  int ringEnds = 0;
  int stubs = 0;
  int feeders = 0;
  int usedFeeders = 0;
  SwitchPlan in, out;
  // Planted faults (GeneratorOptions::plants).
  bool plantTwoStations = false;
  bool plantUnbookedTransformer = false;
  // Edits (GeneratorOptions::edits): the station gets another name.
  bool editRename = false;
  // Junctions in the medium-voltage graph.
  std::int32_t point = -1, busbar = -1, ringIn = -1, ringOut = -1;
  std::vector<std::int32_t> uwTerminals, stubTerminals, feederTerminals;
  std::size_t nextUwTerminal = 0, nextStub = 0;
  // The site's own junctions and elements in the medium-voltage graph.
  std::int32_t junctionBegin = 0, junctionEnd = 0, elementBegin = 0, elementEnd = 0;
};

enum class CutKind { None, OutOfService, Deleted };

struct Ring {
  int startSite = 0;
  int endSite = 0;
  std::vector<int> stations;
  std::vector<CutKind> linkCut;  // stations.size() + 1 links
};

struct Plan {
  std::vector<Site> sites;
  std::vector<Ring> rings;
  int columns = 1;
  /// GeneratorOptions::realisticFaults: the substation without name is one more at the end
  /// of the map, feeding one station of its own through a ring back to itself.
  bool realisticFaults = false;
};

/// Sites in map order with their house connections and the number of feeders;
/// `extraWithoutSchema` more stations without detail schema than usual. The third
/// substation has no name (with realistic faults the one added at the end).
void planSites(Plan& plan, std::int64_t houses, Rng& rng, int extraWithoutSchema = 0);

/// GeneratorOptions::realisticFaults, once the medium-voltage net is known: districts
/// whose every house connection would show a fault (a station out of service, deleted,
/// without name or without detail schema; no transformer; a transformer of another or no
/// station's schema; no substation or one without name) keep `kept` house connections and
/// one feeder, the healthy transformer stations take the rest in proportion to their
/// own. Draws no random numbers; changes nothing when no district is healthy.
void keepFaultyDistrictsSmall(Plan& plan, const Graph& mv,
                              const std::vector<TransformerNames>& transformers, std::int64_t kept);

/// Plants the medium-voltage faults: transformer stations from the end of the map (not
/// the first five, which show the fixed situations, nor with realistic faults the one of
/// the substation without name) cut out of their ring, with a second transformer booked
/// to the first station's schema, or with a transformer booked to no station.
void plantMediumVoltageFaults(Plan& plan, const PlantCounts& plants);

/// Plans the medium-voltage edits on transformer stations from the end of the map (not
/// the first five, and none a fault was planted on): a closed ring switch opened, a
/// station renamed. Draws no random numbers.
void planMediumVoltageEdits(Plan& plan, const EditCounts& edits);

/// Rings of stations between substations, with their open points and cuts.
void planRings(Plan& plan, Rng& rng);

/// Writes the substations, stations and cables of the plan into `graph` (and the sink);
/// records each site's junctions and elements in the plan.
void buildMediumVoltage(Context& ctx, Graph& graph, Plan& plan);

/// The `_uw_name` and `_ts_name` each transformer ends up with, by object id, for each
/// requested definition: substations in layer order, each tracing from its station
/// point and, when that reaches no transformer, from its detail-schema terminals.
std::vector<TransformerNames> nameTransformers(const Graph& mv,
                                               const std::vector<DefinitionKind>& kinds);

}  // namespace netgen::detail
