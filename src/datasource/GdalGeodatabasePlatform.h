#pragma once

#include "datasource/GeodatabasePlatform.h"

#include <memory>

/// The geodatabase platform served by GDAL/OGR: file geodatabases through the
/// OpenFileGDB driver, shapefiles through the shapefile driver, personal geodatabases
/// through the PGeo driver (mdbtools ODBC) with an mdbtools probe of their tables, and
/// enterprise connection files through the PostgreSQL driver. GDAL's errors and
/// warnings go to debugMessage (module "datasourceEsri", level 0); the last failure
/// is kept for takeLastError().
std::shared_ptr<IGeodatabasePlatform> gdalGeodatabasePlatform_create();
