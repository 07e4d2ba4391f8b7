#pragma once

#include "netgen/Generator.h"

#include <string>
#include <vector>

namespace netgen {

/// Collects the ground-truth LEG lines of one definition in file order.
class LineCapture : public GroundTruthSink {
 public:
  explicit LineCapture(DefinitionKind kind) : kind_(kind) {}
  void addLine(DefinitionKind kind, std::int32_t, const std::string& line) override {
    if (kind == kind_) lines_.push_back(line);
  }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  DefinitionKind kind_;
  std::vector<std::string> lines_;
};

/// Hands everything to two sinks.
class TruthTee : public GroundTruthSink {
 public:
  TruthTee(GroundTruthSink& first, GroundTruthSink& second) : first_(first), second_(second) {}
  void addLine(DefinitionKind kind, std::int32_t oid, const std::string& line) override {
    first_.addLine(kind, oid, line);
    second_.addLine(kind, oid, line);
  }
  void addHouseOutcome(std::int32_t oid, std::string_view outcome,
                       std::string_view reason) override {
    first_.addHouseOutcome(oid, outcome, reason);
    second_.addHouseOutcome(oid, outcome, reason);
  }
  void addHouseCause(std::int32_t oid, const std::string& cause) override {
    first_.addHouseCause(oid, cause);
    second_.addHouseCause(oid, cause);
  }
  void addFinding(std::string_view kind, const std::vector<std::string>& objects,
                  double distance) override {
    first_.addFinding(kind, objects, distance);
    second_.addFinding(kind, objects, distance);
  }

 private:
  GroundTruthSink& first_;
  GroundTruthSink& second_;
};

/// Takes the rows and drops them (the network of the night before, whose lines only count).
class DroppedRows : public RowSink {
 public:
  void addRow(const Row&, std::int64_t, std::int64_t) override {}
};

/// The lines of the change file the export's changefile= must write when the LEG file
/// with `previous` lines is replaced by one with `current` lines (both without header),
/// header first, without line ends: house connections keyed by X-Code, else by Strasse,
/// Hausnummer, PLZ and Ort, equal keys paired in file order; per added or removed house
/// connection one line, per changed column one line; the new file's house connections in
/// order, then the removed ones in the previous file's order.
std::vector<std::string> expectedChangeLines(const std::vector<std::string>& previous,
                                             const std::vector<std::string>& current);

/// Writes them as the export writes its change file: UTF-8 with byte-order mark, CR LF.
/// Throws std::runtime_error when the file cannot be written.
void writeExpectedChanges(const std::string& path, const std::vector<std::string>& previous,
                          const std::vector<std::string>& current);

}  // namespace netgen
