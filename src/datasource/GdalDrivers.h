#pragma once

/// Registers GDAL's drivers (GDALAllRegister): the one place that does it. A process
/// calls it on its main thread before it starts any thread that uses GDAL; every run
/// begins with it (legExport_runExport), and programs and tests that use the reader or
/// the report writer without a run call it first. GDAL's registration is not meant to
/// race with other GDAL calls, so neither the GDAL backend nor the report writer
/// registers anything itself. A second call changes nothing.
void datasourceGdal_registerDrivers();
