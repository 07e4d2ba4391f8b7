#pragma once

#include "netgen/Generator.h"

#include <gdal_priv.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

class OGRLayer;
class OGRSpatialReference;

namespace netgen {

struct OgrOutputOptions {
  std::string path;                         ///< file, folder or connection string ("PG:...")
  std::string format = "OpenFileGDB";       ///< OGR driver short name
  bool overwrite = false;                   ///< replace an existing dataset or existing tables
  bool spatialReference = true;             ///< tag layers with CH1903+/LV95 where harmless
  std::vector<std::string> datasetOptions;  ///< NAME=VALUE creation options of the dataset
};

/// GDAL's drivers are registered before (GDALAllRegister, as netgen's main does first).

/// Writes the rows into an OGR dataset, one layer per table named after it. Object ids
/// become the FID column "objectid" where the format has one (otherwise an integer
/// field "objectid"); integers are written as OFTInteger, texts as OFTString of the
/// column's width (OpenFileGDB stores "globalid" as a GUID field). Formats with real
/// transactions get the rows in batches of transactions.
class OgrRowSink : public RowSink {
 public:
  /// Creates the dataset and its layers. Throws std::runtime_error with GDAL's message
  /// when the driver is unknown, the output exists (without overwrite) or creation fails.
  explicit OgrRowSink(const OgrOutputOptions& options);
  ~OgrRowSink() override;
  OgrRowSink(const OgrRowSink&) = delete;
  OgrRowSink& operator=(const OgrRowSink&) = delete;

  void addRow(const Row& row, std::int64_t junctionKey0, std::int64_t junctionKey1) override;

  /// Commits and closes the dataset; throws std::runtime_error when that fails.
  void close();

 private:
  void createLayers(const OgrOutputOptions& options);
  void commitBatch(bool reopen);

  GDALDatasetUniquePtr dataset_;
  std::unique_ptr<OGRSpatialReference> srs_;
  std::array<OGRLayer*, kTableCount> layers_{};
  bool hasFidColumn_ = false;
  bool inTransaction_ = false;
  std::int64_t rowsInBatch_ = 0;
};

/// The registered OGR vector driver names that can create datasets, sorted.
std::vector<std::string> writableOgrFormats();

}  // namespace netgen
