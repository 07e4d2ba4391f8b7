#pragma once

#include "app/StageCommon.h"
#include "base/Strings.h"
#include "report/NetReport.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

struct TLegComparison;

/// Collects, for the outcome report, what the traces of the stages reach (the
/// transformers reaching each house connection, the substations and transformers
/// reaching each cable, the substations reaching each transformer, the elements naming
/// each net connection point) and reads the topology of both nets as the traces walked
/// it. Installed as the stage observer only for a run that asks for a report; every call
/// comes from the main thread. While the low-voltage net is built, two short tasks make
/// the memory of the house connections' and the cables' rows on the idle core. Two tasks
/// of its own run beside the low-voltage passes on
/// threads of their own (the low-voltage net's analysis, the cables), each with its
/// input copied when it starts; finish() takes their results, and the destructor waits
/// for them.
///
/// The parts: ReportCollector.cpp observes and runs the tasks, ReportNetAnalysis.cpp
/// analyses the nets, ReportReasons.cpp words the reasons, ReportRows.cpp makes the rows.
///
/// Findings and reasons (see docs/report.md):
/// - An end is loose when, in every traced net holding its element (by table and object
///   id), no other element meets it at its node.
/// - near_miss: a loose end (not of a station point) and an end of another element at
///   another position within the tolerance; one finding per pair of positions.
/// - dangling_end: a loose end of a cable or cable link in no near miss.
/// - multiple_stations: a house connection reached from transformers of two or more
///   stations (the station of a transformer: the one legExport_assignTrafoStationNames
///   names).
/// - transformer_without_substation / transformer_without_station: a transformer that no
///   substation's trace reached / whose detail schema belongs to no station.
/// - house_without_transformer: the house connections of one net piece no transformer's
///   trace reached, unless each names as its cause an object of a near_miss,
///   direct_connection or excluded_element finding (one finding per cause).
/// - excluded_element: an element out of service or deleted that cuts house connections
///   off (ReportCauses.cpp); every finding carries the house connections it cuts off,
///   findings are sorted by them.
/// - direct_connection: a station whose point shares a node with cables, in either net.
class TReportCollector final : public IStageObserver {
 public:
  /// `tolerance`: metres within which two ends count as a near miss; `reportFilename`:
  /// the GeoPackage to write ("" for none); `dbFilename`: the geodatabase of the run,
  /// whose spatial reference the GeoPackage takes; `indexLargeLayers`: the GeoPackage's
  /// house connections and cables get a spatial index too (TReportGeoPackage).
  TReportCollector(double tolerance, std::string reportFilename, std::string dbFilename,
                   bool indexLargeLayers);
  ~TReportCollector() override;
  TReportCollector(const TReportCollector&) = delete;
  TReportCollector& operator=(const TReportCollector&) = delete;

  void substationTraced(int stationLayer, int station) override;
  void mediumVoltageTraced(TEleTracePass& pass) override;
  /// The house connections, cables and cable links.
  std::vector<int> transformerReachLayers() override;
  void transformerTraced(int transformerLayer, int transformer,
                         std::span<const std::vector<int>> reached) override;
  void houseConnectionTraced(int houseLayer, int house) override;
  void connectionPointElement(int layer, int element) override;
  /// Starts the analysis of the low-voltage net beside the transformer pass.
  void lowVoltageNetDefined(TEleTracePass& pass) override;
  /// Starts, beside the house-connection pass, the report's cables and (with a report
  /// file) their layer.
  void lowVoltageSupplyTraced(TEleTracePass& pass) override;

  /// The facts of the run the report names (geodatabase, definition, program version).
  void describeRun(TReportRun run);

  /// The report from what was collected and mainGeoSet as the stages left it (the LEG
  /// values are read from it). `changes`: the comparison with the previous LEG file,
  /// when the run made one; the report then holds it (legChanges_addToReport). With a
  /// report file, the GeoPackage's other layers are written beside what the run does
  /// next (it reads the report, which no one changes): waitForReportFile waits for them.
  /// `legLines`: the LEG lines the run made (legExport_buildLegLines), whose values the
  /// report keeps instead of reading them again; null to read them.
  std::shared_ptr<const TNetReport> finishReport(const TLegComparison* changes = nullptr,
                                                 const TStringList* legLines = nullptr);
  /// After finishReport: completes and places the GeoPackage. When that cannot be
  /// written, no file stays and the result says why ("" otherwise).
  std::string waitForReportFile();
  /// finishReport, then waitForReportFile into `writeError`.
  TNetReport finish(std::string& writeError, const TLegComparison* changes = nullptr);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
