// The read floor of an export run: what reading its tables costs with OGR alone. Prints
// "name=value" lines (seconds, counts) for bench/run-benchmarks.
//
//   read_floor DATASOURCE [TABLE...]
//       Every table the export loads (or the tables named), each read once in full:
//       every field of every row as text and every point of every geometry, nothing
//       kept. DATASOURCE is anything GDAL opens: a ".gdb" folder, or "PG:..." for the
//       same server an enterprise connection file names.
//   read_floor --as-loaded DATASOURCE
//       The loads of a run as the stages make them (a table per load, with the load's
//       where clause; tables loaded twice are read twice), read the same way.

#include "app/LowVoltageStage.h"
#include "app/StageCommon.h"
#include "app/SubstationStage.h"

#include <gdal.h>
#include <ogr_api.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct TableRead {
  std::string tableName;
  std::string whereClause;
};

/// What was read, summed so that the reads cannot be optimised away.
struct ReadTotals {
  std::int64_t rows = 0;
  std::int64_t points = 0;
  std::size_t textBytes = 0;
  double coordinateSum = 0;
};

/// Every point of a geometry of any kind: simple curves hold points, collections,
/// polygons and compound curves hold geometries.
void readPoints(OGRGeometryH geometry, ReadTotals& totals) {
  const int parts = OGR_G_GetGeometryCount(geometry);
  if (parts > 0) {
    for (int p = 0; p < parts; ++p) readPoints(OGR_G_GetGeometryRef(geometry, p), totals);
    return;
  }
  const int count = OGR_G_GetPointCount(geometry);
  for (int i = 0; i < count; ++i) {
    totals.coordinateSum += OGR_G_GetX(geometry, i) + OGR_G_GetY(geometry, i);
  }
  totals.points += count;
}

bool readTable(GDALDatasetH dataset, const TableRead& table, ReadTotals& totals) {
  OGRLayerH layer = GDALDatasetGetLayerByName(dataset, table.tableName.c_str());
  if (layer == nullptr) {
    std::cerr << "read_floor: no table " << table.tableName << "\n";
    return false;
  }
  OGR_L_SetAttributeFilter(layer, table.whereClause.empty() ? nullptr : table.whereClause.c_str());
  OGR_L_ResetReading(layer);
  const int fields = OGR_FD_GetFieldCount(OGR_L_GetLayerDefn(layer));
  for (OGRFeatureH feature = OGR_L_GetNextFeature(layer); feature != nullptr;
       feature = OGR_L_GetNextFeature(layer)) {
    for (int f = 0; f < fields; ++f) {
      if (OGR_F_IsFieldSetAndNotNull(feature, f)) {
        totals.textBytes += std::strlen(OGR_F_GetFieldAsString(feature, f));
      }
    }
    if (OGRGeometryH geometry = OGR_F_GetGeometryRef(feature)) readPoints(geometry, totals);
    OGR_F_Destroy(feature);
    ++totals.rows;
  }
  return true;
}

/// The tables of both stages' loads, each once, in the order they are first loaded.
std::vector<TableRead> tablesOfTheExport() {
  std::vector<TableRead> tables;
  auto add = [&](std::span<const TStageTableLoad> loads) {
    for (const TStageTableLoad& load : loads) {
      const bool known = std::any_of(tables.begin(), tables.end(), [&](const TableRead& t) {
        return t.tableName == load.tableName;
      });
      if (!known) tables.push_back({load.tableName, ""});
    }
  };
  add(legExport_mediumVoltageLoads());
  add(legExport_lowVoltageLoads());
  return tables;
}

std::vector<TableRead> loadsOfTheExport() {
  std::vector<TableRead> loads;
  for (const auto& stage : {legExport_mediumVoltageLoads(), legExport_lowVoltageLoads()}) {
    for (const TStageTableLoad& load : stage) loads.push_back({load.tableName, load.whereClause});
  }
  return loads;
}

int usage() {
  std::cerr << "usage: read_floor DATASOURCE [TABLE...] | read_floor --as-loaded DATASOURCE\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || (args[0] == "--as-loaded" && args.size() != 2)) return usage();
  const bool asLoaded = args[0] == "--as-loaded";
  const std::string source = asLoaded ? args[1] : args[0];
  std::vector<TableRead> tables;
  if (asLoaded) {
    tables = loadsOfTheExport();
  } else if (args.size() > 1) {
    for (std::size_t i = 1; i < args.size(); ++i) tables.push_back({args[i], ""});
  } else {
    tables = tablesOfTheExport();
  }

  GDALAllRegister();
  const auto start = Clock::now();
  const std::clock_t cpuStart = std::clock();
  GDALDatasetH dataset =
      GDALOpenEx(source.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
  if (dataset == nullptr) {
    std::cerr << "read_floor: cannot open " << source << "\n";
    return 1;
  }
  ReadTotals totals;
  bool complete = true;
  for (const TableRead& table : tables) complete = readTable(dataset, table, totals) && complete;
  GDALClose(dataset);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;

  const std::string prefix = asLoaded ? "as_loaded_" : "floor_";
  std::printf("%sseconds=%.3f\n", prefix.c_str(), seconds);
  std::printf("%scpu_seconds=%.3f\n", prefix.c_str(), cpuSeconds);
  std::printf("%srows=%lld\n", prefix.c_str(), static_cast<long long>(totals.rows));
  std::printf("%spoints=%lld\n", prefix.c_str(), static_cast<long long>(totals.points));
  std::printf("%stables=%zu\n", prefix.c_str(), tables.size());
  // Keeps the reads from being optimised away.
  if (totals.coordinateSum == 0.5 && totals.textBytes == 1) std::puts("");
  return complete ? 0 : 1;
}
