/*
 * Turns the report's enum values and objects into the fixed names and plain-words texts used by
 * the writers and summaries. It also counts and summarises a TNetReport. The name tables are
 * indexed by each enum's underlying value, so their entries must stay in enum order and their
 * sizes must match the count constants. report_summaryLines builds on the two counting functions
 * and replaces two finding counts with house-connection counts. report_addUnusableElements turns
 * coordinate faults into findings, using the texts built here.
 */
#include "report/NetReport.h"

#include "base/Format.h"
#include "base/Strings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Indexed by THouseOutcome's value: Complete is 0 and Deleted is 4.
constexpr const char* kOutcomeNames[report_outcomeCount] = {
    "complete", "no connection point", "no transformer station", "no substation",
    "not exported because deleted"};

// Index 0 is TReasonKind::None, which has no name, hence the empty string.
constexpr const char* kReasonKindNames[report_reasonKindCount] = {"",
                                                                  "deleted",
                                                                  "unconnected",
                                                                  "near_miss",
                                                                  "station_without_schema",
                                                                  "open_switch",
                                                                  "dead_end",
                                                                  "transformer_without_station",
                                                                  "transformer_without_substation",
                                                                  "unexplained"};

constexpr const char* kFindingKindNames[report_findingKindCount] = {
    "near_miss",
    "dangling_end",
    "multiple_stations",
    "transformer_without_substation",
    "transformer_without_station",
    "house_without_transformer",
    "direct_connection",
    "invalid_coordinates",
    "excluded_element"};

/// The findings in plain words for the summary, in the order of TFindingKind.
constexpr const char* kFindingKindTitles[report_findingKindCount] = {
    "near misses (ends closer than the tolerance, not connected)",
    "dangling cable ends",
    "house connections supplied from more than one transformer station",
    "transformers reached from no substation",
    "transformers in no station's detail schema",
    "house connections reached from no transformer",
    "stations with direct cable connections instead of their detail schema",
    "elements with points no map holds (not a number, infinite or beyond 1e9)",
    "elements out of service or deleted that cut house connections off"};

}  // namespace

const char* report_outcomeName(THouseOutcome outcome) {
  // Precondition: the outcome is one of the five enumerators, since the table has no entry beyond
  // report_outcomeCount.
  return kOutcomeNames[static_cast<std::size_t>(outcome)];
}

const char* report_reasonKindName(TReasonKind kind) {
  return kReasonKindNames[static_cast<std::size_t>(kind)];
}

const char* report_findingKindName(TFindingKind kind) {
  return kFindingKindNames[static_cast<std::size_t>(kind)];
}

std::string report_excludedStateText(const TExcludedElement& element) {
  // Deletion takes precedence over the status, which is meaningless for a deleted row. Status 2
  // gets its own wording; any other status shows only its number, e.g. "status 3".
  if (element.isDeleted) return "deleted";
  if (element.status == 2) return "out of service (status 2)";
  return strings_format("status %d", element.status);
}

const char* report_severityName(TFindingSeverity severity) {
  switch (severity) {
    case TFindingSeverity::Info:
      return "info";
    case TFindingSeverity::Warning:
      return "warning";
    case TFindingSeverity::Error:
      return "error";
  }
  // Reached only for a value outside the enum, since the switch names every enumerator.
  return "";
}

TFindingSeverity report_severityOf(TFindingKind kind) {
  switch (kind) {
    case TFindingKind::ExcludedElement:
    case TFindingKind::HouseWithoutTransformer:
    case TFindingKind::TransformerWithoutSubstation:
    case TFindingKind::TransformerWithoutStation:
      return TFindingSeverity::Error;
    case TFindingKind::DanglingEnd:
      return TFindingSeverity::Info;
    case TFindingKind::NearMiss:
    case TFindingKind::MultipleStations:
    case TFindingKind::InvalidCoordinates:
    case TFindingKind::DirectConnection:
      return TFindingSeverity::Warning;
  }
  // Reached only for a value outside the enum, which is then treated as a warning.
  return TFindingSeverity::Warning;
}

const char* report_stationKindName(TStationKind kind) {
  switch (kind) {
    case TStationKind::Substation:
      return "substation";
    case TStationKind::TransformerStation:
      return "transformer station";
    case TStationKind::StationWithoutSchema:
      return "station without detail schema";
    case TStationKind::Cabinet:
      return "cabinet";
  }
  return "";
}

const char* report_changeKindName(TChangeKind kind) {
  switch (kind) {
    case TChangeKind::Added:
      return "added";
    case TChangeKind::Removed:
      return "removed";
    case TChangeKind::Changed:
      // Changed, and any value outside the enum, both end at "changed".
      break;
  }
  return "changed";
}

const char* report_voltageName(TVoltageLevel level) {
  switch (level) {
    case TVoltageLevel::Medium:
      return "medium";
    case TVoltageLevel::Low:
      return "low";
    case TVoltageLevel::Unknown:
      // Unknown, like any value outside the enum, has no name and gives "".
      break;
  }
  return "";
}

std::string report_objectText(const TReportObject& object) {
  return strings_format("%s %d", object.table, object.objectId);
}

std::array<int, report_outcomeCount> report_countOutcomes(const TNetReport& report) {
  std::array<int, report_outcomeCount> counts{};
  // Each house connection adds one to the slot of its outcome, so the counts add up to
  // report.houses.size().
  for (const TReportHouse& house : report.houses) ++counts[static_cast<std::size_t>(house.outcome)];
  return counts;
}

std::array<int, report_findingKindCount> report_countFindings(const TNetReport& report) {
  std::array<int, report_findingKindCount> counts{};
  for (const TReportFinding& finding : report.findings)
    ++counts[static_cast<std::size_t>(finding.kind)];
  return counts;
}

std::vector<std::string> report_summaryLines(const TNetReport& report) {
  std::vector<std::string> lines;
  lines.push_back(
      strings_format("Report: %d house connections", static_cast<int>(report.houses.size())));
  const std::array<int, report_outcomeCount> outcomes = report_countOutcomes(report);
  for (std::size_t o = 0; o < report_outcomeCount; ++o) {
    lines.push_back(strings_format("  %s: %d", std::string(kOutcomeNames[o]), outcomes[o]));
  }
  // Not const, because two of its counts are replaced below.
  std::array<int, report_findingKindCount> findings = report_countFindings(report);
  // The lines that say "house connections ..." count the house connections their findings
  // list, not the findings: house_without_transformer lists those of one net piece,
  // multiple_stations its stations, then the house connections.
  int unsupplied = 0, multiplySupplied = 0;
  for (const TReportFinding& finding : report.findings) {
    if (finding.kind == TFindingKind::HouseWithoutTransformer) {
      unsupplied += static_cast<int>(finding.objects.size());
    } else if (finding.kind == TFindingKind::MultipleStations && !finding.objects.empty()) {
      // The first object's table is taken as the station table, and every object from another
      // table counts as a house connection. E.g. objects [station 1, station 2, house 7, house 8]
      // add 2.
      const std::string& stationTable = finding.objects.front().table;
      multiplySupplied += static_cast<int>(
          std::count_if(finding.objects.begin(), finding.objects.end(),
                        [&](const TReportObject& o) { return o.table != stationTable; }));
    }
  }
  findings[static_cast<std::size_t>(TFindingKind::HouseWithoutTransformer)] = unsupplied;
  findings[static_cast<std::size_t>(TFindingKind::MultipleStations)] = multiplySupplied;
  // The total is the number of finding records, which can differ from the sum of the adjusted
  // per-kind lines.
  lines.push_back(strings_format("Findings: %d (tolerance %s m)",
                                 static_cast<int>(report.findings.size()),
                                 strings_floatToText(report.tolerance)));
  const auto invalid = static_cast<std::size_t>(TFindingKind::InvalidCoordinates);
  for (std::size_t k = 0; k < report_findingKindCount; ++k) {
    // Invalid coordinates are skipped here and appended at the end only when their count is
    // non-zero.
    if (k == invalid) continue;
    lines.push_back(strings_format("  %s: %d", std::string(kFindingKindTitles[k]), findings[k]));
  }
  // Bad coordinates are rare: listed last, and only when there are some.
  if (findings[invalid] > 0) {
    lines.push_back(
        strings_format("  %s: %d", std::string(kFindingKindTitles[invalid]), findings[invalid]));
  }
  return lines;
}

namespace {

std::string coordinateText(double value) {
  // NaN and infinities get fixed words because printf's text for them varies between C libraries.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char text[32];
  // %.15g gives up to 15 significant digits without trailing zeros. So 1180000 prints as
  // "1180000", 0.1 as "0.1" and 1e20 as "1e+20". 32 bytes hold any such text.
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

}  // namespace

std::string report_unusableElementText(const TUnusableElement& element) {
  return strings_format(
      "%s has the point (%s, %s), which lies on no map: the report and the "
      "map leave its geometry out",
      report_objectText(element.object), coordinateText(element.unusable.x),
      coordinateText(element.unusable.y));
}

void report_addUnusableElements(TNetReport& report, const std::vector<TUnusableElement>& elements) {
  for (const TUnusableElement& element : elements) {
    TReportFinding finding;
    // Each element becomes its own finding. Its severity stays at the default Warning, which is
    // what report_severityOf gives for InvalidCoordinates.
    finding.kind = TFindingKind::InvalidCoordinates;
    finding.objects = {element.object};
    // This is the element's first usable point. When it has none, both coordinates are NaN, which
    // marks the finding as having no position.
    finding.position = element.position;
    finding.message = report_unusableElementText(element);
    report.findings.push_back(std::move(finding));
  }
}
