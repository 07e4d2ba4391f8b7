#pragma once

#include "netgen/Generator.h"

#include <array>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace netgen {

/// Writes ground-truth LEG files exactly as the export writes its LEG file: UTF-8 with
/// byte-order mark, the fixed header, one line per house connection, CR LF after every
/// line. Lines of definitions without an open file are dropped.
class LegFileWriter : public GroundTruthSink {
 public:
  /// Starts the file for `kind` (header written). Throws std::runtime_error when it cannot be
  /// created.
  void open(DefinitionKind kind, const std::string& path);

  void addLine(DefinitionKind kind, std::int32_t houseOid, const std::string& line) override;

  /// Starts the expected report file: one line per loaded house connection
  /// "house<TAB>objectid<TAB>outcome<TAB>reason kind" and one per finding
  /// "finding<TAB>kind<TAB>table:objectid,...<TAB>distance in metres with 3 decimals or
  /// empty", and one "cause<TAB>objectid<TAB>table:objectid or empty" per incomplete
  /// house connection whose cause the ground truth knows. Throws std::runtime_error when
  /// it cannot be created.
  void openReport(const std::string& path);
  void addHouseOutcome(std::int32_t houseOid, std::string_view outcome,
                       std::string_view reasonKind) override;
  void addHouseCause(std::int32_t houseOid, const std::string& cause) override;
  void addFinding(std::string_view kind, const std::vector<std::string>& objects,
                  double distanceMetres) override;

  /// Flushes and closes every file; throws std::runtime_error when a write failed.
  void close();

 private:
  struct File {
    std::string path;
    std::ofstream stream;
  };
  std::array<std::unique_ptr<File>, 2> files_;
  std::unique_ptr<File> report_;
};

}  // namespace netgen
