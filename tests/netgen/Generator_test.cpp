/*
 * Tests for the network generator. Each test runs `generate` or `generateWith` on fixed seeds and
 * checks the captured rows against one another and against the generator's ground truth. The
 * checks cover repeatability, coordinates that match the junction keys, one LEG line per loaded
 * house, object ids without gaps, agreement with `referenceLegLines` traced over the written rows,
 * varied codes, situation coverage, planted and realistic faults, and option limits. The helpers
 * turn rows into comparable text and split LEG lines into fields and names.
 */
#include "netgen/Generator.h"

#include "netgen/Capture.h"
#include "netgen/ReferenceExport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <unordered_map>

using namespace netgen;

namespace {

// Joins the table index, oid, every vertex and the listed optional and text fields into one
// '|'-separated string. Two rows compare equal exactly when these strings match, and a failing
// assertion prints the whole row.
std::string rowText(const Row& r) {
  std::ostringstream out;
  // An empty optional prints as "null", so it stays apart from every number, including 0.
  auto opt = [&](const OptInt& v) { out << (v ? std::to_string(*v) : "null") << '|'; };
  out << tableIndex(r.table) << '|' << r.oid << '|';
  for (const Pt& p : r.geometry) out << p.x << ',' << p.y << ' ';
  out << '|';
  for (const OptInt* v : {&r.spannung, &r.status, &r.lasteditstate, &r.art, &r.stationTyp,
                          &r.schaltzustand, &r.typ, &r.leistung, &r.plz, &r.egid})
    opt(*v);
  for (const std::string* s :
       {&r.globalid, &r.name, &r.nummer, &r.dsmsRef, &r.dsnsRef, &r.dsRef, &r.stationRef,
        &r.kabeltyp, &r.strasse, &r.hausnummer, &r.zusatz, &r.ort, &r.gemeinde})
    out << *s << '|';
  return out.str();
}

// Splits a LEG line on ';'. getline drops a trailing empty field, so it is added back: "a;b;"
// yields "a", "b", "" (three fields), and ";;" yields three empty fields. An empty line yields
// none.
std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, ';')) fields.push_back(field);
  if (!line.empty() && line.back() == ';') fields.emplace_back();
  return fields;
}

/// "prefix" followed by at least one digit and nothing else.
bool isNumbered(const std::string& name, const std::string& prefix) {
  // The size check demands at least one digit after the prefix, and rfind at position 0 is a
  // starts-with test. "VK_K12" passes for "VK_K", while "VK_" fails for "VK_".
  return name.size() > prefix.size() && name.rfind(prefix, 0) == 0 &&
         std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// Splits on ','. An empty string gives no names, and a trailing comma adds no empty name.
std::vector<std::string> namesOf(const std::string& joined) {
  std::vector<std::string> names;
  std::string name;
  std::istringstream in(joined);
  while (std::getline(in, name, ',')) names.push_back(name);
  return names;
}

/// The net connection point is `count` names, each "prefix" and a number.
bool isNumberedList(const std::string& joined, const std::string& prefix, std::size_t count) {
  // The count must match exactly: "TR_1,TR_2" passes with count 2 and fails with count 1.
  const auto names = namesOf(joined);
  return names.size() == count &&
         std::all_of(names.begin(), names.end(),
                     [&](const std::string& n) { return isNumbered(n, prefix); });
}

// The test's own rule for a house that must get a LEG line: a Hausanschluss row whose status is
// missing or 1 and that is not marked deleted. Rows of every other table are never loaded.
bool isLoadedHouse(const Row& r) {
  return r.table == Table::Hausanschluss && (!r.status || *r.status == 1) &&
         !(r.lasteditstate && *r.lasteditstate == codes::kLastEditDeleted);
}

// Repeatability: the same size and seed must give the same rows in the same order and the same
// ground truth. A different seed must change at least half the rows at matching positions.
TEST(NetgenGenerator, SameSeedGivesTheSameNetworkAndGroundTruth) {
  const Generated a = generate(300, 11);
  const Generated b = generate(300, 11);
  ASSERT_EQ(a.rows.captured.size(), b.rows.captured.size());
  for (std::size_t i = 0; i < a.rows.captured.size(); ++i)
    ASSERT_EQ(rowText(a.rows.captured[i].row), rowText(b.rows.captured[i].row)) << "row " << i;
  EXPECT_EQ(a.truth.lines, b.truth.lines);

  const Generated c = generate(300, 12);
  std::size_t same = 0;
  // The scan compares rows at the same index over the shorter list. The bound is half of the first
  // network's row count.
  for (std::size_t i = 0; i < std::min(a.rows.captured.size(), c.rows.captured.size()); ++i)
    same += rowText(a.rows.captured[i].row) == rowText(c.rows.captured[i].row);
  EXPECT_LT(same, a.rows.captured.size() / 2) << "another seed should give another network";
}

// One generator configuration. varyCodes and realisticFaults default to false, so a three-value
// brace list leaves both off.
struct Shape {
  std::int64_t houses;
  std::uint64_t seed;
  int detail;
  bool varyCodes = false;
  bool realisticFaults = false;
};
// The 7-house shape covers a very small network. The last shape is the only one with realistic
// faults, and the coordinate test expects exactly one near miss there.
const Shape kShapes[] = {
    {60, 1, 1}, {400, 2, 1}, {150, 3, 2}, {7, 4, 1}, {1000, 1, 1, false, true}};

// Label for SCOPED_TRACE, so a failure names the shape it came from.
std::string describe(const Shape& shape) {
  return "houses " + std::to_string(shape.houses) + " seed " + std::to_string(shape.seed) +
         (shape.varyCodes ? " varied codes" : "") +
         (shape.realisticFaults ? " realistic faults" : "");
}

Generated generateShape(const Shape& shape) {
  return generate(shape.houses, shape.seed, shape.detail, shape.varyCodes, shape.realisticFaults);
}

// The ground truth rests on the junction record; the written coordinates must say the
// same: one position per junction, and no two unrelated vertices closer than 10 cm.
TEST(NetgenGenerator, CoordinatesRealiseTheJunctionRecordExactly) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(describe(shape));
    const Generated g = generateShape(shape);
    // The first two maps must stay one-to-one between junction key and position. innerUses counts
    // how many lines use each interior vertex.
    std::map<std::int64_t, Pt> positionOfKey;
    std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> keyOfPosition;
    std::map<std::pair<std::int64_t, std::int64_t>, int> innerUses;
    for (const CapturedRow& c : g.rows.captured) {
      const auto& geometry = c.row.geometry;
      // Line tables must have at least two vertices and point tables fewer; the equality checks
      // both directions.
      ASSERT_EQ(geometry.size() >= 2, isLineTable(c.row.table));
      // A point row contributes key0 at its only vertex. A line contributes key0 at its first
      // vertex and key1 at its last.
      std::vector<std::pair<Pt, std::int64_t>> ends{{geometry.front(), c.key0}};
      if (isLineTable(c.row.table)) ends.emplace_back(geometry.back(), c.key1);
      for (const auto& [p, key] : ends) {
        ASSERT_GE(key, 0);
        // try_emplace keeps the first position seen for a key, so a later, different position for
        // that key fails the comparison. The reverse map below catches two keys at one position.
        const auto [it, fresh] = positionOfKey.try_emplace(key, p);
        ASSERT_TRUE(it->second == p) << "junction " << key << " has two positions";
        const auto [jt, freshPosition] = keyOfPosition.try_emplace({p.x, p.y}, key);
        ASSERT_EQ(jt->second, key) << "two junctions at " << p.x << "," << p.y;
        (void)fresh;
        (void)freshPosition;
      }
      // Interior vertices are indices 1 to size-2, so a two-point line has none.
      for (std::size_t k = 1; k + 1 < geometry.size(); ++k)
        ++innerUses[{geometry[k].x, geometry[k].y}];
    }
    std::vector<Pt> positions;
    for (const auto& [xy, uses] : innerUses) {
      EXPECT_EQ(uses, 1) << "inner vertex shared at " << xy.first << "," << xy.second;
      EXPECT_EQ(keyOfPosition.count(xy), 0u)
          << "inner vertex on a junction at " << xy.first << "," << xy.second;
      positions.push_back({xy.first, xy.second});
    }
    for (const auto& [xy, key] : keyOfPosition) positions.push_back({xy.first, xy.second});
    // Sorting by x, then y, lets the sweep below stop once the x gap reaches 10.
    std::sort(positions.begin(), positions.end(),
              [](Pt a, Pt b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    // Realistic faults plant one near miss, 1 cm.
    std::vector<std::string> close;
    // Box test rather than true distance. Two positions count as close when both the x and y gaps
    // are under 10, so (0,0) and (9,9) count, although they are about 12.7 apart. Each close pair
    // is recorded once, by its lower point.
    for (std::size_t i = 0; i < positions.size(); ++i)
      for (std::size_t j = i + 1; j < positions.size() && positions[j].x - positions[i].x < 10; ++j)
        if (std::abs(positions[j].y - positions[i].y) < 10)
          close.push_back(std::to_string(positions[i].x) + "," + std::to_string(positions[i].y));
    EXPECT_EQ(close.size(), shape.realisticFaults ? 1u : 0u)
        << "vertices within 10 cm at " << ::testing::PrintToString(close);
  }
}

TEST(NetgenGenerator, EveryLoadedHouseConnectionGetsExactlyOneLineInObjectIdOrder) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(describe(shape));
    const Generated g = generateShape(shape);
    // Loaded houses are collected in capture order. The vector comparison below therefore requires
    // the ground truth to list the same oids in that same order.
    std::vector<std::int32_t> loaded;
    std::int64_t houseRows = 0;
    for (const CapturedRow& c : g.rows.captured) {
      if (c.row.table != Table::Hausanschluss) continue;
      ++houseRows;
      if (isLoadedHouse(c.row)) loaded.push_back(c.row.oid);
    }
    // Every requested house becomes one Hausanschluss row, whether it is loaded or not.
    EXPECT_EQ(houseRows, shape.houses);
    EXPECT_EQ(g.summary.legLines, static_cast<std::int64_t>(loaded.size()));
    for (const DefinitionKind kind : kAllDefinitions) {
      std::vector<std::int32_t> lined;
      for (const auto& [oid, line] : g.truth.of(kind)) {
        lined.push_back(oid);
        // fieldsOf turns the trailing ';' into a tenth, empty field, so these two checks together
        // pin the line to ten values ending with an empty one.
        EXPECT_EQ(fieldsOf(line).size(), 10u) << line;
        EXPECT_EQ(line.back(), ';') << "the tenth value is empty: " << line;
      }
      EXPECT_EQ(lined, loaded);
    }
  }
}

// Within each table, object ids must start at 1 and rise by exactly 1 in capture order.
// expected[t] holds the next id due.
TEST(NetgenGenerator, ObjectIdsRunFromOneWithoutGapsPerTable) {
  const Generated g = generate(200, 5);
  std::array<std::int32_t, kTableCount> expected{};
  expected.fill(1);
  for (const CapturedRow& c : g.rows.captured) {
    auto& next = expected[static_cast<std::size_t>(tableIndex(c.row.table))];
    ASSERT_EQ(c.row.oid, next) << tableName(c.row.table);
    ++next;
  }
  // After the loop, expected minus 1 is the row count of each table. A table with no rows stays at
  // 1, so its count is 0.
  for (int t = 0; t < kTableCount; ++t)
    EXPECT_EQ(expected[static_cast<std::size_t>(t)] - 1,
              g.summary.rowsPerTable[static_cast<std::size_t>(t)]);
}

// The generator's ground truth comes from its junction record; here the same lines are
// derived again from nothing but the written rows, tracing step by step.
TEST(NetgenGenerator, GroundTruthAgreesWithATraceOverTheWrittenRows) {
  // More seeds than kShapes, plus varied codes, realistic faults and a 5-house network.
  const Shape shapes[] = {{60, 1, 1},
                          {60, 2, 1},
                          {60, 3, 1},
                          {80, 4, 2},
                          {120, 6, 1},
                          {400, 9, 1},
                          {5, 10, 1},
                          {300, 11, 1, true},
                          {150, 12, 2, true},
                          {1000, 2, 1, false, true},
                          {300, 13, 2, false, true}};
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(describe(shape));
    const Generated g = generateShape(shape);
    // The reference trace sees only the written rows, without the junction keys the generator
    // used.
    const std::vector<Row> rows = g.rows.rows();
    for (const DefinitionKind kind : kAllDefinitions) {
      SCOPED_TRACE(std::string(definitionName(kind)));
      const std::map<std::int32_t, std::string> reference = referenceLegLines(rows, kind);
      // Equal sizes plus finding every generator house in the reference means both hold the same
      // set of houses.
      ASSERT_EQ(reference.size(), g.truth.of(kind).size());
      int mismatches = 0;
      for (const auto& [oid, line] : g.truth.of(kind)) {
        const auto it = reference.find(oid);
        ASSERT_NE(it, reference.end()) << "house " << oid;
        // ++mismatches runs only when the lines differ. Only the first five differences print in
        // full, and the final count catches the rest.
        if (it->second != line && ++mismatches <= 5)
          ADD_FAILURE() << "house " << oid << "\n  generator: " << line
                        << "\n  reference: " << it->second;
      }
      EXPECT_EQ(mismatches, 0);
    }
  }
}

// --vary-codes: each status meets each voltage, NULL and 0 to 4, and only the codes change.
TEST(NetgenGenerator, VariedCodesGiveEveryStatusWithEveryVoltage) {
  const Generated plain = generate(300, 11, 1);
  const Generated varied = generate(300, 11, 1, true);
  const std::vector<Row> plainRows = plain.rows.rows();
  const std::vector<Row> variedRows = varied.rows.rows();
  ASSERT_EQ(plainRows.size(), variedRows.size());
  std::set<std::pair<int, int>> cablePairs;
  int changed = 0;
  for (std::size_t i = 0; i < variedRows.size(); ++i) {
    const Row& a = plainRows[i];
    const Row& b = variedRows[i];
    EXPECT_EQ(a.table, b.table);
    EXPECT_EQ(a.oid, b.oid);
    // Table, oid and geometry must match position by position, so varying the codes leaves the
    // network's layout untouched.
    EXPECT_EQ(a.geometry, b.geometry) << "only the codes change";
    if (a.status != b.status || a.spannung != b.spannung) ++changed;
    if (b.table == Table::Kabel)
      cablePairs.insert({b.status.value_or(-1), b.spannung.value_or(-1)});
  }
  EXPECT_EQ(cablePairs.size(), 36u);
  // More than a fifth of all rows must differ in status or voltage from the plain run.
  EXPECT_GT(changed, static_cast<int>(variedRows.size()) / 5);
}

// From about 60 house connections on, every situation the export has a rule for shows up.
TEST(NetgenGenerator, SmallNetworksShowEverySituation) {
  const Generated g = generate(60, 1);
  std::vector<std::vector<std::string>> def, sample;
  // As the messages below read them, field 5 holds the connection point names, field 6 the
  // station, field 7 the substations, and fields 0 and 1 the address.
  for (const auto& [oid, line] : g.truth.of(DefinitionKind::Default)) def.push_back(fieldsOf(line));
  for (const auto& [oid, line] : g.truth.of(DefinitionKind::Sample))
    sample.push_back(fieldsOf(line));
  auto anyLine = [](const std::vector<std::vector<std::string>>& lines, auto&& test) {
    return std::any_of(lines.begin(), lines.end(), test);
  };
  auto netIs = [&](const std::string& prefix, std::size_t count) {
    return anyLine(def, [&](const auto& f) { return isNumberedList(f[5], prefix, count); });
  };
  EXPECT_TRUE(netIs("TR_", 2)) << "a house reaching two transformers of one station";
  EXPECT_TRUE(netIs("Station_", 1)) << "a station without detail schema reached directly";
  EXPECT_TRUE(netIs("VK_K", 1)) << "a cabinet terminal";
  EXPECT_TRUE(anyLine(def, [](const auto& f) {
    // Three names, all equal to the first, which is "VK_K" followed by a number.
    const auto names = namesOf(f[5]);
    return names.size() == 3 && isNumbered(names[0], "VK_K") && names[1] == names[0] &&
           names[2] == names[0];
  })) << "a deleted terminal: the other terminals of its cabinet";
  EXPECT_TRUE(anyLine(def, [](const auto& f) { return f[5] == "VK_"; }))
      << "a cabinet without number";
  EXPECT_TRUE(netIs("Muffe_", 1)) << "a branch joint";
  EXPECT_TRUE(anyLine(def, [](const auto& f) {
    return f[5].empty() && f[6].empty() && f[7].empty();
  })) << "a house that reaches nothing";
  EXPECT_TRUE(anyLine(def, [](const auto& f) { return !f[5].empty() && f[7].empty(); }))
      << "a house that no transformer feeds, or whose transformer no substation reaches";
  EXPECT_TRUE(anyLine(def, [](const auto& f) { return f[7].find(',') != std::string::npos; }))
      << "a transformer fed from two substations";
  EXPECT_TRUE(anyLine(def, [](const auto& f) { return f[7].find("Oid=") != std::string::npos; }))
      << "a substation without name";
  EXPECT_TRUE(anyLine(def, [](const auto& f) { return f[6].rfind("Oid=", 0) == 0; }))
      << "a station without name";
  EXPECT_TRUE(anyLine(def, [](const auto& f) { return f[0].empty() && f[1].empty(); }))
      << "an empty address";
  EXPECT_TRUE(anyLine(sample, [](const auto& f) { return isNumbered(f[5], "KVK_"); }))
      << "the cabinet fallback name";
  // Field 4 must be exactly this string, with the ü left lower case.
  EXPECT_TRUE(anyLine(sample, [](const auto& f) { return f[4] == "ZüRICH"; }));
  EXPECT_TRUE(anyLine(sample, [](const auto& f) {
    // A substation named "UW " with a trailing space, appearing as the whole field, before a
    // comma, or last after a comma.
    return f[7] == "UW " || f[7].find("UW ,") != std::string::npos || f[7].ends_with(",UW ");
  }));

  // These marks come from the raw rows, not from LEG lines. A Muffe with typ up to 4 counts as a
  // branch joint, and a higher typ as a straight joint.
  std::set<std::string> marks;
  for (const CapturedRow& c : g.rows.captured) {
    const Row& r = c.row;
    const std::string table(tableName(r.table));
    if (r.status == codes::kStatusOutOfService) marks.insert(table + " out of service");
    if (r.lasteditstate == codes::kLastEditDeleted) marks.insert(table + " deleted");
    if (r.table == Table::Muffe && r.typ)
      marks.insert(*r.typ <= 4 ? "branch joint" : "straight joint");
    if (r.table == Table::Trennpunkt && r.schaltzustand == codes::kSchaltzustandOpen)
      marks.insert(r.spannung == codes::kSpannungMedium ? "open ring point" : "open feeder point");
  }
  for (const char* expected :
       {"ele_hausanschluss out of service", "ele_hausanschluss deleted", "ele_kabel out of service",
        "ele_kabel deleted", "ele_station out of service", "ele_station deleted",
        "ele_ds_transformer out of service", "ele_ds_transformer deleted",
        "ele_ds_klemme out of service", "ele_ds_klemme deleted", "ele_ds_trennpunkt out of service",
        "ele_muffe out of service", "ele_muffe deleted", "ele_ds_kabelverbindung deleted",
        "branch joint", "straight joint", "open ring point", "open feeder point"})
    EXPECT_EQ(marks.count(expected), 1u) << expected;
}

// Planted faults change the network where they are planted; the ground truth of the LEG
// file still agrees with a trace over the written rows, every junction keeps one
// position, and the report's ground truth shows each fault.
TEST(NetgenGenerator, PlantedFaultsKeepTheGroundTruthExact) {
  GeneratorOptions options;
  options.houses = 1500;
  options.seed = 3;
  options.reportTruth = true;
  // Two of every plant kind on a 1500-house network, with the report ground truth worked out.
  options.plants.fill(2);
  const Generated g = generateWith(options);
  const std::vector<Row> rows = g.rows.rows();
  for (const DefinitionKind kind : kAllDefinitions) {
    const std::map<std::int32_t, std::string> reference = referenceLegLines(rows, kind);
    ASSERT_EQ(reference.size(), g.truth.of(kind).size());
    // at() throws for a house the reference lacks, which also fails the test.
    for (const auto& [oid, line] : g.truth.of(kind)) EXPECT_EQ(reference.at(oid), line) << oid;
  }
  std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> positionOfKey;
  std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> keyOfPosition;
  for (const CapturedRow& c : g.rows.captured) {
    std::vector<std::pair<Pt, std::int64_t>> ends{{c.row.geometry.front(), c.key0}};
    if (isLineTable(c.row.table)) ends.emplace_back(c.row.geometry.back(), c.key1);
    for (const auto& [p, key] : ends) {
      // Same one-to-one check of key and position as the coordinate test, but without the 10 cm
      // sweep or the key >= 0 check.
      EXPECT_EQ(positionOfKey.try_emplace(key, std::make_pair(p.x, p.y)).first->second,
                std::make_pair(p.x, p.y));
      EXPECT_EQ(keyOfPosition.try_emplace({p.x, p.y}, key).first->second, key);
    }
  }
  std::multiset<std::string> kinds;
  int plantedNearMisses = 0;  // the first two gaps are 1 and 3 cm (a little more aslant)
  for (const auto& finding : g.truth.findings) {
    kinds.insert(finding.kind);
    // The distance here is in metres. 0.04 admits both planted gaps, even when slanting makes them
    // a little longer than 1 and 3 cm, and excludes near misses from 4 cm up.
    if (finding.kind == "near_miss" && finding.distance < 0.04) ++plantedNearMisses;
  }
  EXPECT_EQ(plantedNearMisses, 2);
  EXPECT_GE(kinds.count("transformer_without_substation"), 2u);
  EXPECT_GE(kinds.count("transformer_without_station"), 2u);
  EXPECT_GE(kinds.count("multiple_stations"), 1u);
  EXPECT_GE(kinds.count("direct_connection"), 2u);
  std::multiset<std::string> reasons;
  // The reason follows the first '/'. Without a '/', find returns npos, npos + 1 wraps to 0, and
  // the whole outcome is taken.
  for (const auto& [oid, outcome] : g.truth.houses)
    reasons.insert(outcome.substr(outcome.find('/') + 1));
  EXPECT_GE(reasons.count("near_miss"), 2u);
  EXPECT_GE(reasons.count("open_switch"), 1u);
  EXPECT_GE(reasons.count("unconnected"), 2u);
  EXPECT_GE(reasons.count("station_without_schema"), 1u);
}

// --realistic-faults (the demo network): a few percent of the lines lack a value, each
// for a reason the report gives, every such reason at least once; the substation and the
// station without name show on a few lines only, and no line names two substations.
TEST(NetgenGenerator, RealisticFaultsGiveAFewPercentWithEveryReason) {
  for (const std::uint64_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    GeneratorOptions options;
    options.houses = 1000;
    options.seed = seed;
    options.realisticFaults = true;
    options.reportTruth = true;
    const Generated g = generateWith(options);
    const auto& lines = g.truth.of(DefinitionKind::Default);
    std::size_t incomplete = 0, namelessSubstation = 0, namelessStation = 0, twoSubstations = 0;
    for (const auto& [oid, line] : lines) {
      const std::vector<std::string> f = fieldsOf(line);
      // A line is incomplete when any of fields 5 to 7 is empty. Each bool adds 0 or 1.
      incomplete += f[5].empty() || f[6].empty() || f[7].empty();
      namelessSubstation += f[7].find("Oid=") != std::string::npos;
      namelessStation += f[6].rfind("Oid=", 0) == 0;
      twoSubstations += f[7].find(',') != std::string::npos;
    }
    // The share is of LEG lines, that is, loaded houses, not of all 1000 houses. For example, 20
    // incomplete lines out of 950 give about 2.1 %.
    const double percent =
        100.0 * static_cast<double>(incomplete) / static_cast<double>(lines.size());
    EXPECT_GE(percent, 1.0);
    EXPECT_LE(percent, 5.0);
    EXPECT_GE(namelessSubstation, 1u);
    EXPECT_LE(namelessSubstation, 3u);
    EXPECT_GE(namelessStation, 1u);
    EXPECT_LE(namelessStation, 10u);
    EXPECT_EQ(twoSubstations, 0u);

    std::multiset<std::string> reasons;
    for (const auto& [oid, outcome] : g.truth.houses)
      reasons.insert(outcome.substr(outcome.find('/') + 1));
    for (const char* reason :
         {"unconnected", "near_miss", "station_without_schema", "open_switch", "dead_end",
          "transformer_without_station", "transformer_without_substation"})
      EXPECT_GE(reasons.count(reason), 1u) << reason;
    // Every house outcome must carry a named reason.
    EXPECT_EQ(reasons.count("unexplained"), 0u);
  }
}

// Working out the report's ground truth changes nothing else.
TEST(NetgenGenerator, TheReportGroundTruthLeavesRowsAndLegLinesAsTheyAre) {
  GeneratorOptions options;
  options.houses = 300;
  options.seed = 11;
  // Both runs differ only in reportTruth.
  const Generated plain = generateWith(options);
  options.reportTruth = true;
  const Generated withReport = generateWith(options);
  ASSERT_EQ(plain.rows.captured.size(), withReport.rows.captured.size());
  for (std::size_t i = 0; i < plain.rows.captured.size(); ++i)
    ASSERT_EQ(rowText(plain.rows.captured[i].row), rowText(withReport.rows.captured[i].row));
  EXPECT_EQ(plain.truth.lines, withReport.truth.lines);
  // Without reportTruth, no per-house outcomes are filled.
  EXPECT_TRUE(plain.truth.houses.empty());
  EXPECT_FALSE(withReport.truth.houses.empty());
}

TEST(NetgenGenerator, RowCountsGrowWithHousesAndDetail) {
  const Generated fine = generate(3000, 5, 1);
  const Generated finer = generate(3000, 5, 2);
  // Rows per house over all tables. Detail 1 must give 8.5 to 11.5, and detail 2 must add more
  // than 1.5 but stay under 14.
  const double perHouse = static_cast<double>(fine.summary.totalRows()) / 3000;
  const double perHouseFiner = static_cast<double>(finer.summary.totalRows()) / 3000;
  EXPECT_GT(perHouse, 8.5);
  EXPECT_LT(perHouse, 11.5);
  EXPECT_GT(perHouseFiner, perHouse + 1.5);
  EXPECT_LT(perHouseFiner, 14.0);
}

TEST(NetgenGenerator, RejectsOptionsOutOfRange) {
  CaptureRows rows;
  CaptureTruth truth;
  const struct {
    std::int64_t houses;
    int detail;
  } cases[] = {{-1, 1}, {100, 0}, {100, 3}, {20000001, 1}};
  for (const auto& c : cases) {
    GeneratorOptions options;
    options.houses = c.houses;
    options.detail = c.detail;
    EXPECT_THROW(generateNetwork(options, rows, truth), std::invalid_argument)
        << c.houses << " " << c.detail;
  }
  // The capture is shared by every case and must stay empty, so each rejection happens before any
  // row reaches the sink.
  EXPECT_TRUE(rows.captured.empty());
}

}  // namespace
