#pragma once

// The rows of the report's layers: stations, cables and house connections with their
// outcomes (docs/report.md).

#include "app/ReportParts.h"
#include "base/Strings.h"
#include "report/ReportAreas.h"

#include <cstddef>
#include <span>
#include <vector>

namespace reportparts {

/// The stations of the layer (not deleted), with their kind and name; `reportStationOf`
/// gets, per element of the layer, the station's index in the report (-1: none).
void rows_addStations(TNetReport& report, std::vector<int>& reportStationOf, const TGeoSet& geoSet,
                      int stationLayer);

/// Everything the cables' rows read but the cable layers' geometry and rows, by value.
struct CableRowsInput {
  std::vector<SavedCable> mediumVoltageCables;
  ElementPairs lvCables;  ///< (cable of the low-voltage layer, transformer)
  ElementPairs lvLinks;   ///< (cable link, transformer)
  ElementPairs mvLinks;   ///< (cable link, substation)
  SupplyStations supply;
  TableNames tables;
};

/// The cables of both stages in `report` (cables, cablePoints, cableStationRefs): the
/// saved medium-voltage cables, then the cables and cable links of the low-voltage
/// layers. Runs on any thread: of `geoSet` it reads only the cable layers' geometry,
/// flags and rows, which no pass changes.
void rows_addCables(TNetReport& report, const TGeoSet& geoSet, const CableRowsInput& input);

/// How many cables and points of cables rows_addCables makes from the saved
/// medium-voltage cables and the cable layers of `geoSet`.
struct CableCounts {
  std::size_t cables = 0;
  std::size_t points = 0;
};
CableCounts rows_cableCounts(const TGeoSet& geoSet, std::span<const SavedCable> mediumVoltage);

/// A report without cables whose cables, cablePoints and cableStationRefs have room (its
/// memory touched) for the rows rows_addCables makes of that many: made ahead on a thread
/// while a core is idle, the rows then take no fresh memory.
TNetReport rows_cablesAhead(CableCounts counts);

/// The house connections of the layer with their LEG values, outcomes and reasons, their
/// findings, and the counts of the stations that supply them. `report.houses` holds no
/// rows, or the default rows rows_defaultHouses made for the layer. `looseEnds`: the cable ends
/// that meet nothing (netAnalysis_danglingEnds), for the house connections at whose point
/// no cable ends. `legLines`: the LEG lines the run made of mainGeoSet (header first), whose
/// values the house connections keep instead of reading them again; null to read them.
void rows_addHouses(TNetReport& report, const ReportFacts& facts,
                    std::span<const SavedLoose* const> looseEnds,
                    const TStringList* legLines = nullptr);

/// `count` default rows for the house connections of the layer, for rows_addHouses: made
/// ahead on a thread while a core is idle, their fresh memory (hundreds of megabytes on
/// large networks) costs the end of the run nothing.
std::vector<TReportHouse> rows_defaultHouses(std::size_t count);

/// What the supply areas take of the house connections of the layer (report_areaHouses of
/// the rows rows_addHouses makes), from their positions and the transformers that reached
/// them alone: the areas need not wait for the house connections' rows and reasons.
std::vector<TAreaHouse> rows_areaHouses(const TGeoSet& geoSet, int houseLayer,
                                        const ElementPairs& transformersOfHouses,
                                        const SupplyStations& supply);

}  // namespace reportparts
