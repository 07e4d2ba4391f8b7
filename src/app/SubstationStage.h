#pragma once

#include "app/StageCommon.h"

#include <span>
#include <string>
#include <vector>

/// Fills `_ts_name` of every transformer of "ele_ds_transformer" with the name of the
/// station whose low- or medium-voltage detail schema (dsns_ref, dsms_ref) the
/// transformer's ds_ref names; the first station line built wins, "" when none matches.
void legExport_assignTrafoStationNames();

/// For each element of the transformer layer ("ele_ds_transformer"), the element index
/// of the station in "ele_station" whose name legExport_assignTrafoStationNames gives
/// it, -1 for none (and for deleted transformers).
std::vector<int> legExport_transformerStations();

/// The tables the substation stage loads, in load order, with their where clauses.
std::span<const TStageTableLoad> legExport_mediumVoltageLoads();

/// Loads the medium-voltage tables of the stage from `dbFilename` into mainGeoSet, each
/// as a new layer with the stage's where clause: the loads of the stage and nothing else.
void legExport_loadMediumVoltageTables(const std::string& dbFilename);

/// Loads the medium-voltage tables from `dbFilename` into mainGeoSet, names the
/// transformer stations, and traces the medium-voltage net from every substation,
/// appending the substation's name to `_uw_name` of every transformer it reaches.
/// Writes one log block per substation and, in debug mode, the dump "_msnet.dgf".
void legExport_runSubstationStage(const std::string& dbFilename);

/// The medium-voltage part alone, on the layers already in mainGeoSet: names the
/// stations, defines the net and algorithm "MS", traces every substation.
void legExport_traceSubstations();
