#pragma once

#include <string>

/// Binds the geodatabase runtime and initialises its environment; true when both
/// succeeded. The work runs once per process: later calls return the first verdict.
bool arcGIS_initialize();
/// Initialises the runtime environment; true when it could be initialised.
bool arcGIS_initEnvironment();
/// The installed runtime version as major.minor (for example 10.8), 0 when none is
/// installed; a version above 0 is kept for the rest of the process.
double arcGIS_getInstalledVersion();
/// The highest installed runtime version formatted "%1.1f", else the registry value
/// "RealVersion" under LocalMachine "software\esri\arcgis"; "" when nothing is found.
std::string arcGIS_readInstalledVersions();

/// Forgets the verdict and the cached version (tests).
void arcGIS_reset();
