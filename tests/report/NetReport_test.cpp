// The summary of a report counts its house connections per outcome and its findings per
// kind.

#include "report/NetReport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

TEST(NetReport, TheSummaryCountsOutcomesAndFindingKinds) {
  TNetReport report;
  // Two Complete, one NoTransformerStation and one Deleted. NoSubstation gets no house but still
  // has its line, with 0.
  for (const THouseOutcome outcome :
       {THouseOutcome::Complete, THouseOutcome::Complete, THouseOutcome::NoTransformerStation,
        THouseOutcome::Deleted}) {
    TReportHouse house;
    house.outcome = outcome;
    report.houses.push_back(house);
  }
  for (const TFindingKind kind :
       {TFindingKind::NearMiss, TFindingKind::DanglingEnd, TFindingKind::DanglingEnd}) {
    TReportFinding finding;
    finding.kind = kind;
    report.findings.push_back(finding);
  }
  const std::vector<std::string> lines = report_summaryLines(report);
  const auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  // The title counts all four houses, the deleted one included.
  EXPECT_EQ(lines.front(), "Report: 4 house connections");
  EXPECT_TRUE(has("  complete: 2"));
  EXPECT_TRUE(has("  no transformer station: 1"));
  EXPECT_TRUE(has("  no substation: 0"));
  EXPECT_TRUE(has("  not exported because deleted: 1"));
  // The findings title counts findings, whatever their kind, and names the tolerance.
  EXPECT_TRUE(has("Findings: 3 (tolerance 0.5 m)"));
  EXPECT_TRUE(has("  dangling cable ends: 2"));
  EXPECT_TRUE(has("  near misses (ends closer than the tolerance, not connected): 1"));
  // One line per outcome and per finding kind, besides the two titles; elements with
  // invalid coordinates only when there are some, so that a good run's summary stays.
  EXPECT_EQ(lines.size(), 2 + report_outcomeCount + report_findingKindCount - 1);
  // The lines about house connections count house connections: those of the net pieces
  // no transformer reaches, those reached from several stations (after the stations).
  TReportFinding piece;
  piece.kind = TFindingKind::HouseWithoutTransformer;
  // This finding carries three house connections and the next one carries one, so the line reports
  // 4, not 2 findings.
  piece.objects = {{"ele_hausanschluss", 5}, {"ele_hausanschluss", 6}, {"ele_hausanschluss", 7}};
  report.findings.push_back(piece);
  TReportFinding single;
  single.kind = TFindingKind::HouseWithoutTransformer;
  single.objects = {{"ele_hausanschluss", 8}};
  report.findings.push_back(single);
  TReportFinding shared;
  shared.kind = TFindingKind::MultipleStations;
  shared.objects = {
      {"ele_station", 1}, {"ele_station", 2}, {"ele_hausanschluss", 9}, {"ele_hausanschluss", 10}};
  report.findings.push_back(shared);
  const std::vector<std::string> withHouses = report_summaryLines(report);
  const auto hasLine = [&](const std::string& line) {
    return std::find(withHouses.begin(), withHouses.end(), line) != withHouses.end();
  };
  // The total rises from 3 to 6: each finding counts once, however many objects it lists.
  EXPECT_TRUE(hasLine("Findings: 6 (tolerance 0.5 m)"));
  EXPECT_TRUE(hasLine("  house connections reached from no transformer: 4"));
  EXPECT_TRUE(hasLine("  house connections supplied from more than one transformer station: 2"));
  // Adding an unusable element makes the invalid-coordinates line appear, as the last line,
  // raising the count by one.
  report_addUnusableElements(report, {TUnusableElement{{"ele_kabel", 20}, {1, 2}, {3, 4}}});
  const std::vector<std::string> withBad = report_summaryLines(report);
  EXPECT_EQ(withBad.size(), 2 + report_outcomeCount + report_findingKindCount);
  EXPECT_EQ(withBad.back(),
            "  elements with points no map holds (not a number, infinite or beyond 1e9): 1");
}

TEST(NetReport, UsablePositionsAreFiniteAndWithinAnyMap) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double x, y;
    bool usable;
  };
  // The bounds ±1e9 are inclusive: 1e9 passes, while 1e9+1 and -1.5e9 fail. NaN or infinity in
  // either coordinate also fails.
  const Case cases[] = {
      {2600000, 1200000, true}, {-180, 90, true},   {1e9, -1e9, true}, {0, 0, true},
      {1e9 + 1, 0, false},      {0, -1.5e9, false}, {nan, 0, false},   {0, nan, false},
      {inf, 1180000, false},    {0, -inf, false},   {1e300, 0, false}, {-1e308, 1e308, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(report_isUsablePosition(c.x, c.y), c.usable) << c.x << ", " << c.y;
  }
}

TEST(NetReport, AnElementNoMapHoldsIsAFindingAtItsFirstUsablePoint) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  TNetReport report;
  // The cable's first point is infinite but its second is usable. The house connection has no
  // usable point at all. The station's first point lies beyond 1e9.
  report_addUnusableElements(
      report, {TUnusableElement{{"ele_kabel", 20}, {inf, 1180000}, {2561167.24, 1180426.44}},
               TUnusableElement{{"ele_hausanschluss", 7}, {nan, -inf}, {nan, nan}},
               TUnusableElement{{"ele_station", 3}, {1e300, 0.5}, {1, 2}}});
  ASSERT_EQ(report.findings.size(), 3u);
  const TReportFinding& cable = report.findings[0];
  EXPECT_EQ(cable.kind, TFindingKind::InvalidCoordinates);
  EXPECT_STREQ(report_findingKindName(cable.kind), "invalid_coordinates");
  EXPECT_EQ(cable.objects, (std::vector<TReportObject>{{"ele_kabel", 20}}));
  // The finding sits at the element's first usable point, here the cable's second point.
  EXPECT_EQ(cable.position, (TReportPoint{2561167.24, 1180426.44}));
  // An invalid-coordinates finding has no distance, so the distance is NaN.
  EXPECT_TRUE(std::isnan(cable.distance));
  EXPECT_EQ(cable.message,
            "ele_kabel 20 has the point (Infinity, 1180000), which lies on no map: the report "
            "and the map leave its geometry out");
  EXPECT_FALSE(report_isUsablePosition(report.findings[1].position)) << "no position at all";
  // The 43-character prefix checks how NaN and negative infinity are printed in the message.
  EXPECT_EQ(report.findings[1].message.substr(0, 43),
            "ele_hausanschluss 7 has the point (NaN, -In");
  // 1e300 is printed in exponent form as "1e+300".
  EXPECT_NE(report.findings[2].message.find("(1e+300, 0.5)"), std::string::npos)
      << report.findings[2].message;
}

}  // namespace
