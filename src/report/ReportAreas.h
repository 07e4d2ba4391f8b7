#pragma once

#include "report/NetReport.h"

#include <cstddef>
#include <span>
#include <vector>

/// The supply areas of a report: where each station's house connections and the cables
/// that feed them lie, one polygon per connected group of them, so that a station that
/// feeds places far apart gets one polygon per place and no polygon spans the land in
/// between. Stations are told apart by their index in TNetReport::stations (their object),
/// never by name.
///
/// How an area is made: the plane is cut into square cells of report_areaCell metres.
/// The cell of a house connection with a supply station goes to that station (to the one
/// with the most house connections in it where several stations have some, the first of
/// them on a tie); then the cells along the lines of the cables with a supply station that
/// no station holds yet go to the first cable's station. From these cells each station
/// reaches out ring by
/// ring, report_areaReach cells at most, into the cells no station holds yet (the first
/// to arrive takes a cell), so that neighbouring areas meet halfway and do not overlap.
/// The cells of a station that touch along a side form one group; a group's polygon is
/// the outline of its cells (the holes in it filled).

/// The width of a cell, metres.
inline constexpr double report_areaCell = 10.0;
/// How many cells an area reaches beyond its house connections and cables.
inline constexpr int report_areaReach = 3;
/// Cable segments longer than this (metres) mark only the cells of their ends: a line
/// that long in a low-voltage net is a data fault and would draw a band across the land.
inline constexpr double report_areaLongestSegment = 2000.0;

/// The areas of every station that supplies a house connection or a cable with a usable
/// position, in the order of TNetReport::stations; none for the others.
std::vector<TReportArea> report_supplyAreas(const TNetReport& report);

/// What of a house connection its station's area takes: its position and supply station.
struct TAreaHouse {
  TReportPoint position;
  int supplyStation = -1;
};

/// The house connections of the report that have a position, in its order.
std::vector<TAreaHouse> report_areaHouses(const TNetReport& report);

/// The same areas from the parts they are made of: the house connections
/// (report_areaHouses), the cables and their points of `cables`, and how many stations
/// the report holds. What report_supplyAreas(report) gives for a report with those parts;
/// for a thread of its own, which needs no more of the report than these.
std::vector<TReportArea> report_supplyAreas(std::span<const TAreaHouse> houses,
                                            const TNetReport& cables, std::size_t stationCount);

/// Fills report.areas with report_supplyAreas.
void report_addSupplyAreas(TNetReport& report);

/// Whether the point lies inside the closed ring (even-odd rule; a point on the outline
/// may count either way).
bool report_ringContains(const std::vector<TReportPoint>& ring, const TReportPoint& point);

/// The complete house connections that lie inside an area of a station other than their
/// supply station, and the complete house connections with a position and a supply
/// station; a measure of how well the areas keep to their own houses.
struct TAreaOverlap {
  int completeHouses = 0;
  int insideOtherArea = 0;
};
TAreaOverlap report_measureAreaOverlap(const TNetReport& report);
