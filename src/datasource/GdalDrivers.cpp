#include "datasource/GdalDrivers.h"

#include <gdal.h>

void datasourceGdal_registerDrivers() {
  // GDALAllRegister skips the drivers it has registered already.
  GDALAllRegister();
}
