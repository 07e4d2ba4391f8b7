#pragma once

// The root causes the report names: the elements the stages leave out of their nets (out
// of service, another status, deleted) that cut net pieces off from their supply, and
// the place of a cause in words a field engineer can find (docs/report.md).

#include "app/NetTopology.h"
#include "app/ReportParts.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace reportparts {

class PlaceFinder;

/// The elements of the layers that are loaded but marked deleted, appended to `out`
/// (table lower case, name and detail-schema references from their attribute rows).
void causes_addDeletedElements(const TGeoSet& geoSet, std::vector<TExcludedElement>& out);

/// Finds the causes in the net: `fedPiece` says per piece whether it is fed (holds a
/// transformer or was reached from a substation). Runs on any thread; of `geoSet` it
/// reads only the geometry of the net's elements.
NetCauses causes_analyse(const TGeoSet& geoSet, const TNetTopology& topology,
                         std::vector<TExcludedElement> excluded, const std::vector<char>& fedPiece);

/// "ele_kabel 4711 \"K 12\", which is out of service (status 2)" (", which is marked
/// deleted", ", which has status 3 (not in service)"): the element, its name when it has
/// one, its state.
std::string causes_elementText(const TExcludedElement& element);

/// A gap in words: "12 mm" below a metre, "1.50 m" from a metre on.
std::string causes_distanceText(double metres);

/// The first usable point of the element, or its middle vertex for a line; NaN without.
TReportPoint causes_positionOf(const TExcludedElement& element);

/// The severity of a finding: that of its kind (report_severityOf), but `error` for a
/// near_miss or direct_connection that cuts house connections off (it is what leaves
/// their LEG lines without a value), `warning` for one that cuts none.
TFindingSeverity causes_severityOf(const TReportFinding& finding);

/// Ranks the findings by what they cut off: one excluded_element finding per left-out
/// element that is the cause of house connections (`lv`, `mv`: the causes of both
/// nets), the house connections each finding's objects cut off, no
/// house_without_transformer finding where the cause of its house connections has a
/// near_miss, direct_connection or excluded_element finding of its own, the severity of
/// every finding (causes_severityOf), and the findings sorted by the house connections they cut
/// off, most first (findings cutting off as many stay in their order).
void causes_rankFindings(TNetReport& report, const NetCauses& lv, const NetCauses& mv,
                         const PlaceFinder& places);

/// Words that find a place: the nearest station and the nearest street of the report's
/// positioned house connections, or the coordinates.
class PlaceFinder {
 public:
  explicit PlaceFinder(const TNetReport& report);
  /// "near station \"TS Brunnenweg\" (ele_station 2), Hauptstrasse 5"; "at (x, y)" when
  /// nothing is near; "" for a position no map holds.
  std::string describe(const TReportPoint& position) const;

 private:
  struct Grid {
    double cell = 250;
    std::unordered_map<PositionKey, std::vector<int>, PositionHash> cells;
  };
  int nearest(const Grid& grid, const std::vector<TReportPoint>& points,
              const TReportPoint& position) const;
  const TNetReport& report_;
  std::vector<TReportPoint> stationPoints_;
  std::vector<int> stationIndex_;
  std::vector<TReportPoint> housePoints_;
  std::vector<int> houseIndex_;
  Grid stations_;
  Grid houses_;
};

}  // namespace reportparts
