#pragma once

#include "report/NetReport.h"

#include <stdexcept>
#include <string>

/// Reads an outcome report saved as a GeoPackage (reportfile=, written by
/// datasourceReport_writeGeoPackage) back into a TNetReport, so that its map can be
/// looked at without running the export again. Layers and fields are found by name:
/// house_connections, stations, cables, findings, supply_areas and changes (its presence
/// sets hasComparison); a layer or a field it
/// does not know is passed over, one that is missing leaves its part of the report empty
/// or at its default (a report written by an older or newer version opens all the same).
/// A house connection whose outcome is missing or not known gets the one its LEG values
/// give (the first of connection point, station and substation that is empty); a
/// station or finding kind that is not known reads as the first of its list. Stations
/// are told apart by object id; a reference to a station the file does not hold reads as
/// none.

/// Raised when the file cannot be opened as a GeoPackage or holds none of the layers of
/// a report; the message names the file and the reason.
class EReportReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Needs GDAL's drivers (datasourceGdal_registerDrivers).
TNetReport datasourceReport_readGeoPackage(const std::string& path);
