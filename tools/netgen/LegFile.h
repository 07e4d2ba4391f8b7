#pragma once

#include "netgen/Generator.h"

#include <array>
#include <fstream>
#include <memory>
#include <string>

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

  /// Flushes and closes every file; throws std::runtime_error when a write failed.
  void close();

 private:
  struct File {
    std::string path;
    std::ofstream stream;
  };
  std::array<std::unique_ptr<File>, 2> files_;
};

}  // namespace netgen
