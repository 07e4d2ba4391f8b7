// reportareas: how well the supply areas of saved outcome reports keep to their own house
// connections. For each report GeoPackage (reportfile=) it prints the complete house
// connections with a supply station, how many of them lie inside the area of another
// station, and that share; with --remake it first makes the areas anew from the house
// connections and cables the report holds, and times that.
//
//   reportareas [--remake] REPORT.gpkg...
//
// Exit code 0 when every report could be read, 1 otherwise, 2 for a wrong command line.

#include "datasource/GdalDrivers.h"
#include "datasource/ReportGeoPackageReader.h"
#include "report/ReportAreas.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  bool remake = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--remake") {
      remake = true;
    } else if (arg == "--help" || arg == "-h") {
      std::printf("Usage: reportareas [--remake] REPORT.gpkg...\n");
      return 0;
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "Usage: reportareas [--remake] REPORT.gpkg...\n");
    return 2;
  }
  datasourceGdal_registerDrivers();
  int failures = 0;
  for (const std::string& file : files) {
    try {
      TNetReport report = datasourceReport_readGeoPackage(file);
      double seconds = 0;
      if (remake) {
        const auto start = std::chrono::steady_clock::now();
        report_addSupplyAreas(report);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      }
      std::size_t polygons = 0;
      for (const TReportArea& area : report.areas) polygons += area.polygons.size();
      const TAreaOverlap overlap = report_measureAreaOverlap(report);
      const double share = overlap.completeHouses == 0
                               ? 0.0
                               : 100.0 * overlap.insideOtherArea / overlap.completeHouses;
      std::printf("%s: areas=%zu polygons=%zu complete=%d inside_other_area=%d share=%.2f%%",
                  file.c_str(), report.areas.size(), polygons, overlap.completeHouses,
                  overlap.insideOtherArea, share);
      if (remake) std::printf(" remake_seconds=%.3f", seconds);
      std::printf("\n");
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s\n", error.what());
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
