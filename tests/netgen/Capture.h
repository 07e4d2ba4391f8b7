/*
 * Test sinks record what netgen::generateNetwork hands out, so tests can inspect it afterwards.
 * CaptureRows keeps every row with its two keys. CaptureTruth keeps leg lines in one bucket per
 * definition kind, plus the house outcomes and the findings. generateWith passes both sinks of a
 * fresh Generated to the generator and stores the returned summary beside them. generate only
 * fills GeneratorOptions from its arguments first.
 */
#pragma once

#include "netgen/Generator.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// Sinks that keep what the generator hands out, for inspection in tests.
struct CapturedRow {
  netgen::Row row;
  // -1 is the default when a row is captured without being given a key.
  std::int64_t key0 = -1;
  std::int64_t key1 = -1;
};

class CaptureRows : public netgen::RowSink {
 public:
  void addRow(const netgen::Row& row, std::int64_t key0, std::int64_t key1) override {
    captured.push_back({row, key0, key1});
  }
  // Copies the rows without their keys, in the order they were added.
  std::vector<netgen::Row> rows() const {
    std::vector<netgen::Row> all;
    all.reserve(captured.size());
    for (const auto& c : captured) all.push_back(c.row);
    return all;
  }
  std::vector<CapturedRow> captured;
};

class CaptureTruth : public netgen::GroundTruthSink {
 public:
  void addLine(netgen::DefinitionKind kind, std::int32_t houseOid,
               const std::string& line) override {
    // Default goes to bucket 0 and every other kind to bucket 1; of() uses the same test, so both
    // must change together.
    lines[kind == netgen::DefinitionKind::Default ? 0 : 1].emplace_back(houseOid, line);
  }
  const std::vector<std::pair<std::int32_t, std::string>>& of(netgen::DefinitionKind kind) const {
    return lines[kind == netgen::DefinitionKind::Default ? 0 : 1];
  }
  void addHouseOutcome(std::int32_t houseOid, std::string_view outcome,
                       std::string_view reasonKind) override {
    // Stored as one "outcome/reasonKind" text per house, so a test can compare both parts with a
    // single string.
    houses.emplace_back(houseOid, std::string(outcome) + "/" + std::string(reasonKind));
  }
  void addFinding(std::string_view kind, const std::vector<std::string>& objects,
                  double distanceMetres) override {
    findings.push_back({std::string(kind), objects, distanceMetres});
  }
  struct Finding {
    std::string kind;
    std::vector<std::string> objects;
    // -1 marks a finding whose distance was never set.
    double distance = -1;
  };
  std::array<std::vector<std::pair<std::int32_t, std::string>>, 2> lines;
  std::vector<std::pair<std::int32_t, std::string>> houses;
  std::vector<Finding> findings;
};

struct Generated {
  CaptureRows rows;
  CaptureTruth truth;
  netgen::GenerationSummary summary;
};

inline Generated generateWith(const netgen::GeneratorOptions& options) {
  // The sinks live inside g and are passed by reference, so they are filled in place before g is
  // returned.
  Generated g;
  g.summary = netgen::generateNetwork(options, g.rows, g.truth);
  return g;
}

// Any option not named here keeps the default of GeneratorOptions.
inline Generated generate(std::int64_t houses, std::uint64_t seed, int detail = 1,
                          bool varyCodes = false, bool realisticFaults = false) {
  netgen::GeneratorOptions options;
  options.houses = houses;
  options.seed = seed;
  options.detail = detail;
  options.varyCodes = varyCodes;
  options.realisticFaults = realisticFaults;
  return generateWith(options);
}
