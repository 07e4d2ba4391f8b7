/*
 * Groups trace pairs by element, keeps the report's lower-case list of tables, and reads objects
 * and points out of the geo data set's layers. Groups lays the pairs out like a counting sort:
 * begin_ holds each key's offset into values_, so of() returns a span without searching.
 * TableNames gives a table its index when it is first added, and keyOf packs that index above the
 * object id. The point helpers drop any geometry that report_isUsablePosition rejects.
 */
#include "app/ReportParts.h"

#include "base/Strings.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace reportparts {

Groups::Groups(const ElementPairs& pairs) {
  int keys = 0;
  // keys ends one past the largest first member: pairs (2,7),(0,5),(2,9) give keys = 3.
  for (const auto& [first, second] : pairs) keys = std::max(keys, first + 1);
  std::vector<int> begin(at(keys) + 1, 0);
  // Each key is counted one slot ahead, so the prefix sum below turns the counts into start
  // offsets. For the example, counts [0,1,0,2] become begin [0,1,1,3].
  for (const auto& [first, second] : pairs) ++begin[at(first) + 1];
  for (std::size_t k = 1; k < begin.size(); ++k) begin[k] += begin[k - 1];
  // filled is the next free slot of each key. Filling in pair order keeps each group in trace
  // order: key 2 gets 7, then 9.
  std::vector<int> filled(begin.begin(), begin.end() - 1);
  std::vector<int> values(pairs.size());
  for (const auto& [first, second] : pairs) values[at(filled[at(first)]++)] = second;
  begin_.assign(begin.size(), 0);
  values_.reserve(values.size());
  // The second pass copies each group and drops repeats within that group only, so begin_ is
  // computed anew as values shrink. The repeat check is linear in the group's size.
  for (std::size_t k = 0; k + 1 < begin.size(); ++k) {
    const auto groupStart = static_cast<std::ptrdiff_t>(values_.size());
    for (int i = begin[k]; i < begin[k + 1]; ++i) {
      if (std::find(values_.begin() + groupStart, values_.end(), values[at(i)]) == values_.end())
        values_.push_back(values[at(i)]);
    }
    begin_[k + 1] = static_cast<int>(values_.size());
  }
}

int TableNames::add(const std::string& name) {
  // The lookup is case-insensitive, so "ELE_Kabel" and "ele_kabel" share one index and add never
  // lists a name twice.
  const int index = indexOf(name);
  if (index >= 0) return index;
  names_.push_back(strings_lowerAscii(name));
  return static_cast<int>(names_.size()) - 1;
}

int TableNames::indexOf(const std::string& name) const {
  const std::string lower = strings_lowerAscii(name);
  const auto it = std::find(names_.begin(), names_.end(), lower);
  return it == names_.end() ? -1 : static_cast<int>(it - names_.begin());
}

std::uint64_t TableNames::keyOf(const TReportObject& object) const {
  const int index = indexOf(object.table);
  // An unlisted table takes the all-ones upper half. The object id fills the lower 32 bits, and a
  // negative id wraps modulo 2^32.
  const std::uint64_t table =
      index >= 0 ? static_cast<std::uint64_t>(index) : std::numeric_limits<std::uint32_t>::max();
  return table << 32 | static_cast<std::uint32_t>(object.objectId);
}

const TElement& elementAt(const TGeoSet& geoSet, int layer, int element) {
  return geoSet.aLayers[at(layer)].aElements[at(element)];
}

TReportObject objectOf(const TGeoSet& geoSet, int layer, int element) {
  return {strings_lowerAscii(geoSet.aLayers[at(layer)].tableName),
          elementAt(geoSet, layer, element).objectId};
}

std::vector<TReportObject> objectsOf(const TGeoSet& geoSet, const std::vector<TElementRef>& refs) {
  std::vector<TReportObject> objects;
  for (const TElementRef& ref : refs) objects.push_back(objectOf(geoSet, ref.layer, ref.element));
  return objects;
}

void appendPointsOf(const TGeoSet& geoSet, int layer, int element,
                    std::vector<TReportPoint>& points) {
  const TLayer& l = geoSet.aLayers[at(layer)];
  const TElement& e = l.aElements[at(element)];
  // A negative start index means the element has no points, and nothing is appended.
  if (e.startPointIndex < 0) return;
  // Only the points appended by this call are checked and removed on failure; points already in
  // the vector stay.
  const std::size_t before = points.size();
  for (int p = e.startPointIndex; p <= e.endPointIndex; ++p)
    points.push_back({l.aPoints[at(p)].x, l.aPoints[at(p)].y});
  // A line with a point no map holds has no geometry in the report (a finding says so).
  if (!std::all_of(points.begin() + static_cast<std::ptrdiff_t>(before), points.end(),
                   [](const TReportPoint& p) { return report_isUsablePosition(p); }))
    points.resize(before);
}

bool firstPointOf(const TGeoSet& geoSet, int layer, int element, TReportPoint& point) {
  const TLayer& l = geoSet.aLayers[at(layer)];
  const TElement& e = l.aElements[at(element)];
  // point starts as NaN, so on failure the caller holds an unusable position rather than stale
  // values.
  point = {std::nan(""), std::nan("")};
  if (e.startPointIndex < 0) return false;
  const TPnt& first = l.aPoints[at(e.startPointIndex)];
  if (report_isUsablePosition(first.x, first.y)) point = {first.x, first.y};
  return report_isUsablePosition(point);
}

}  // namespace reportparts
