// GDAL's drivers are registered once, before the first test, as a program registers them
// before it starts any thread: the reader and the report writer register nothing
// themselves (datasourceGdal_registerDrivers).

#include "datasource/GdalDrivers.h"

#include <gtest/gtest.h>

namespace {

class GdalDriversEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { datasourceGdal_registerDrivers(); }
};

[[maybe_unused]] ::testing::Environment* const gdalDrivers =
    ::testing::AddGlobalTestEnvironment(new GdalDriversEnvironment);

}  // namespace
