#pragma once

#include <string>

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
