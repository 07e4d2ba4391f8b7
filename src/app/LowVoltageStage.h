#pragma once

#include "app/StageCommon.h"

#include <span>
#include <string>

/// The tables the low-voltage stage loads, in load order, with their where clauses.
std::span<const TStageTableLoad> legExport_lowVoltageLoads();

/// Removes the medium-voltage layers of cables, connectors, switching points and
/// terminals and loads the low-voltage tables of the stage from `dbFilename`, each as a
/// new layer with the stage's where clause: the loads of the stage and nothing else.
void legExport_loadLowVoltageTables(const std::string& dbFilename);

/// Replaces the medium-voltage cables, connectors, switching points and terminals by the
/// low-voltage ones from `dbFilename`, loads joints and house connections, flags the
/// terminals of distribution cabinets and the branch joints, and runs the two passes:
/// from every transformer (copying `_uw_name` and `_ts_name` to the reached house
/// connections) and from every house connection (its net connection point into
/// `_netzanschluss`). In debug mode it writes the dumps "_trnet_<oid>.dgf",
/// "_nsnet1.dgf", "_hanet_<oid>.dgf" and "_nsnet2.dgf".
void legExport_runLowVoltageStage(const std::string& dbFilename);

/// The stage without loading, on the layers already in mainGeoSet: station names,
/// cabinet terminals, branch joints, net definition and both passes.
void legExport_traceLowVoltage();
