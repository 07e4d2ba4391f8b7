#pragma once

#include "report/NetReport.h"

#include <QColor>
#include <QImage>

#include <string>
#include <vector>

namespace maptest {

/// The red of the outcome markers, with what antialiasing and the marker's darker rim
/// make of it; no colour of the palettes and no blend of them with white comes near.
inline bool isOutcomeRed(QRgb pixel) {
  const int r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
  return r > 140 && g < 70 && b < 70 && r > 2 * g;
}

inline int countRed(const QImage& image) {
  int red = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) red += isOutcomeRed(image.pixel(x, y)) ? 1 : 0;
  return red;
}

/// A small report made here: a substation feeding two transformer stations whose supply
/// areas touch in the middle of a street of house connections, one house connection
/// without transformer station and one deleted, a finding at the first.
///
///   house connections every 20 m along y = 150 from x = 20 to 480: west of 250 station
///   1 ("TS West" at 100,100), from 250 on station 2 ("TS East" at 400,100); the house
///   connection at 250,300 lacks its station, the one at 250,0 is deleted.
inline TNetReport smallReport() {
  TNetReport report;
  report.tableNames = {"ele_kabel"};
  report.stations = {
      {1, TStationKind::Substation, "UW Nord", true, {0, 0}, 0},
      {2, TStationKind::TransformerStation, "TS West", true, {100, 100}, 0},
      {3, TStationKind::TransformerStation, "TS East", true, {400, 100}, 0},
  };
  int id = 100;
  for (int x = 20; x <= 480; x += 20) {
    TReportHouse house;
    house.objectId = ++id;
    house.hasPosition = true;
    house.position = {static_cast<double>(x), 150};
    house.street = "Feldweg";
    house.houseNumber = std::to_string(x / 20);
    house.connectionPoint = "KS 1";
    house.supplyStation = x < 250 ? 1 : 2;
    house.station = x < 250 ? "TS West" : "TS East";
    house.substation = "UW Nord";
    house.transformerIds = {x < 250 ? 11 : 12};
    ++report.stations[static_cast<std::size_t>(house.supplyStation)].houses;
    report.houses.push_back(house);
  }
  TReportHouse lacking;
  lacking.objectId = 900;
  lacking.hasPosition = true;
  lacking.position = {250, 300};
  lacking.street = "Hinterweg";
  lacking.connectionPoint = "KS 2";
  lacking.outcome = THouseOutcome::NoTransformerStation;
  lacking.reasonKind = TReasonKind::OpenSwitch;
  lacking.reason = "cut off by the open switching point ele_ds_trennpunkt 5";
  report.houses.push_back(lacking);
  TReportHouse deleted;
  deleted.objectId = 901;
  deleted.hasPosition = true;
  deleted.position = {250, 0};
  deleted.outcome = THouseOutcome::Deleted;
  deleted.reasonKind = TReasonKind::Deleted;
  deleted.reason = "marked deleted";
  report.houses.push_back(deleted);
  const auto addCable = [&report](std::vector<TReportPoint> points, TVoltageLevel voltage,
                                  int supply, std::vector<std::uint32_t> substations) {
    TReportCable cable;
    cable.objectId = static_cast<int>(report.cables.size()) + 1;
    cable.voltage = voltage;
    cable.firstPoint = report.cablePoints.size();
    cable.pointCount = static_cast<std::uint32_t>(points.size());
    report.cablePoints.insert(report.cablePoints.end(), points.begin(), points.end());
    cable.firstSubstation = report.cableStationRefs.size();
    cable.substationCount = static_cast<std::uint32_t>(substations.size());
    report.cableStationRefs.insert(report.cableStationRefs.end(), substations.begin(),
                                   substations.end());
    cable.supplyStation = supply;
    report.cables.push_back(cable);
  };
  addCable({{100, 100}, {100, 140}, {20, 140}, {240, 140}}, TVoltageLevel::Low, 1, {});
  addCable({{400, 100}, {400, 140}, {260, 140}, {480, 140}}, TVoltageLevel::Low, 2, {});
  addCable({{0, 0}, {0, 100}, {100, 100}, {400, 100}}, TVoltageLevel::Medium, -1, {0});
  addCable({{250, 290}, {250, 200}}, TVoltageLevel::Low, -1, {});
  TReportFinding finding;
  finding.kind = TFindingKind::DanglingEnd;
  finding.objects = {{"ele_kabel", 4}};
  finding.position = {250, 200};
  finding.message = "ele_kabel 4: its last point meets nothing";
  report.findings.push_back(finding);
  return report;
}

}  // namespace maptest
