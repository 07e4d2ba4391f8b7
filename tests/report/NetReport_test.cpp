// The summary of a report counts its house connections per outcome and its findings per
// kind.

#include "report/NetReport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(NetReport, TheSummaryCountsOutcomesAndFindingKinds) {
  TNetReport report;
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
  EXPECT_EQ(lines.front(), "Report: 4 house connections");
  EXPECT_TRUE(has("  complete: 2"));
  EXPECT_TRUE(has("  no transformer station: 1"));
  EXPECT_TRUE(has("  no substation: 0"));
  EXPECT_TRUE(has("  not exported because deleted: 1"));
  EXPECT_TRUE(has("Findings: 3 (tolerance 0.5 m)"));
  EXPECT_TRUE(has("  dangling cable ends: 2"));
  EXPECT_TRUE(has("  near misses (ends closer than the tolerance, not connected): 1"));
  // One line per outcome and per finding kind, besides the two titles.
  EXPECT_EQ(lines.size(), 2 + report_outcomeCount + report_findingKindCount);
}

}  // namespace
