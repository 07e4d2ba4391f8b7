/*
 * Prepares one loaded layer for display and editing. geoData_processDataAfterLoad drives the pass.
 * It first recognises CAD column sets, which can rewrite the layer's graphic type and its label
 * and point column names. Next it turns those names into column indexes and fills each element's
 * label fields, extent, category index and time range. A CAD layer with a "caddraworder" column
 * also gets a drawing order. Elements with the "lasteditstate" text "4" are then marked deleted,
 * and edit flags are reset. Each per-element step limits its index range through normalizeRange,
 * so no step reads past elementCount or the element array.
 */
#include "geodataload/GeoDataAfterLoad.h"

#include "base/Strings.h"
#include "base/Utf8.h"
#include "expressions/GeoFunctionParser.h"
#include "geodata/GeoData.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// NaN stands for "no value". With it, timeValue and indexOfRange can tell absent or non-numeric
// text from a real zero using std::isnan.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Precondition: layerIndex must be a valid index into aLayers, because operator[] does no range
// check.
TLayer& layerAt(TGeoSet& geoSet, int layerIndex) {
  return geoSet.aLayers[static_cast<std::size_t>(layerIndex)];
}

TElement& elementAt(TLayer& layer, int elementIndex) {
  return layer.aElements[static_cast<std::size_t>(elementIndex)];
}

/// Inclusive element range; empty when first > last.
struct ElemRange {
  int first;
  int last;
};

/// The slots an element range may touch: never beyond elementCount or the array.
ElemRange normalizeRange(const TLayer& layer, int first, int last) {
  const int used = std::min(layer.elementCount, static_cast<int>(layer.aElements.size()));
  if (first < 0) {
    first = 0;
  }
  if (last < 0 || last >= used) {
    last = used - 1;
  }
  return {first, last};
}

// A negative result means the column is absent. Every *ColIdx field set in this file keeps that
// convention, so callers test >= 0 before reading a row value.
int columnIndex(const TLayer& layer, std::string_view name) {
  return geoData_getLayerColumnIndex(layer, name);
}

bool hasColumn(const TLayer& layer, std::string_view name) {
  return columnIndex(layer, name) >= 0;
}

bool isOneOf(int value, std::initializer_list<int> values) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

/// The first of the named columns that exists, -1 when none does.
int firstColumn(const TLayer& layer, std::initializer_list<std::string_view> names) {
  // The order of names is the priority: the first name found wins even if later names also exist.
  for (std::string_view name : names) {
    const int index = columnIndex(layer, name);
    if (index >= 0) {
      return index;
    }
  }
  return -1;
}

// ---- CAD column recognition, one function per column set ----

void detectCadBlocks(TLayer& layer) {
  if (!isOneOf(layer.graphicType, {1, 6, 7}) || !hasColumn(layer, "cadblockname") ||
      !hasColumn(layer, "cadrotate")) {
    return;
  }
  layer.cadLayerColIdx = columnIndex(layer, "cadlayer");
  layer.cadBlockNameColIdx = columnIndex(layer, "cadblockname");
  layer.cadBlockXScaleColIdx =
      firstColumn(layer, {"cadblockxscale", "cadblockscale", "cadblocksize"});
  layer.cadBlockYScaleColIdx = columnIndex(layer, "cadblockyscale");
  // The Y scale depends on the X scale. With no X scale, Y is dropped. With only X, Y reuses it,
  // so a layer with just "cadblocksize" scales both axes from that one column.
  if (layer.cadBlockXScaleColIdx < 0) {
    layer.cadBlockYScaleColIdx = -1;
  } else if (layer.cadBlockYScaleColIdx < 0) {
    layer.cadBlockYScaleColIdx = layer.cadBlockXScaleColIdx;
  }
  layer.pointRotColName = "cadrotate";
  if (hasColumn(layer, "cadsize")) {
    layer.pointSizeColName = "cadsize";
  }
  layer.isCadLayer = true;
}

// Reached only from detectCadLines when "dimtext" exists. Changing graphic type 2 to 5 makes
// resolveLabelIndexes read the label position from "dimtextx"/"dimtexty". Without "dimtextrot",
// the angle column name is set to "<linerotation>" and resolved like any other name.
void detectCadDimensions(TLayer& layer) {
  layer.labelTextColName = "dimtext";
  layer.labelJustStr = "CB";
  if (layer.graphicType == 2) {
    layer.graphicType = 5;
  }
  layer.labelPosition = 1;
  if (hasColumn(layer, "dimrot")) {
    layer.pointRotColName = "dimrot";
  }
  layer.labelAngleColName = hasColumn(layer, "dimtextrot") ? "dimtextrot" : "<linerotation>";
}

// Runs after detectCadBlocks. For types 6 and 7 it overwrites the block's cadLayerColIdx and both
// scale indexes. It does not apply the rule that ties Y to X.
void detectCadLines(TLayer& layer) {
  if (!isOneOf(layer.graphicType, {2, 3, 5, 6, 7}) || !hasColumn(layer, "cadcolor") ||
      !hasColumn(layer, "cadwidth")) {
    return;
  }
  layer.cadLayerColIdx = columnIndex(layer, "cadlayer");
  layer.cadColorColIdx = columnIndex(layer, "cadcolor");
  layer.cadWidthColIdx = columnIndex(layer, "cadwidth");
  layer.cadFillColorColIdx = columnIndex(layer, "cadfillcolor");
  layer.cadEndCapStyleColIdx = columnIndex(layer, "cadendcap");
  layer.cadStyleColIdx = columnIndex(layer, "cadstyle");
  layer.cadBlockXScaleColIdx =
      firstColumn(layer, {"cadblockxscale", "cadblockscale", "cadblocksize"});
  layer.cadBlockYScaleColIdx = columnIndex(layer, "cadblockyscale");
  layer.isCadLayer = true;
  if (hasColumn(layer, "dimtext")) {
    detectCadDimensions(layer);
  }
}

// Only a column descriptor carrying the name is appended. Element row values are not touched here.
void appendColumnIfMissing(TLayer& layer, std::string_view name) {
  if (!hasColumn(layer, name)) {
    TColumn column;
    column.name = name;
    layer.aColumns.push_back(std::move(column));
  }
}

// Runs last, so for layers matching both lines and texts, its label text, angle and rotation names
// replace those set by the dimension step. Setting the default point size to 0 and switching type
// 1 to 4 makes these layers draw text rather than point symbols.
void detectCadTexts(TLayer& layer) {
  if (!isOneOf(layer.graphicType, {1, 4, 6, 7}) || !hasColumn(layer, "cadtextsize") ||
      !hasColumn(layer, "cadrotate") || !hasColumn(layer, "cadlabel") ||
      !hasColumn(layer, "cadjustification")) {
    return;
  }
  layer.cadLayerColIdx = columnIndex(layer, "cadlayer");
  layer.cadColorColIdx = columnIndex(layer, "cadcolor");
  layer.labelTextColName = "cadlabel";
  layer.labelJustColName = "cadjustification";
  layer.labelSizeColName = "cadtextsize";
  layer.labelFontColName = "cadfontname";
  layer.pointRotColName = "cadrotate";
  layer.labelAngleColName = "cadrotate";
  layer.isCadLayer = true;
  if (layer.graphicType == 1) {
    layer.graphicType = 4;
  }
  layer.defaultSymbology.symbPoint.pointSize = 0;
  appendColumnIfMissing(layer, "cadfontstyle");
  appendColumnIfMissing(layer, "cadTextBorder");
}

// ---- labels ----

void resolveLabelIndexes(TLayer& layer) {
  layer.pointRotColIdx = columnIndex(layer, layer.pointRotColName);
  layer.labelTextColIdx = columnIndex(layer, layer.labelTextColName);
  layer.labelAngleColIdx = columnIndex(layer, layer.labelAngleColName);
  layer.labelJustColIdx = columnIndex(layer, layer.labelJustColName);
  layer.labelSizeColIdx = columnIndex(layer, layer.labelSizeColName);
  layer.labelFontColIdx = columnIndex(layer, layer.labelFontColName);
  const bool isDimension = layer.graphicType == 5;
  layer.labelPosXColIdx = columnIndex(layer, isDimension ? "dimtextx" : "labelx");
  layer.labelPosYColIdx = columnIndex(layer, isDimension ? "dimtexty" : "labely");
  layer.pointXCoordIdx = columnIndex(layer, layer.pointXCoordName);
  layer.pointYCoordIdx = columnIndex(layer, layer.pointYCoordName);
  layer.pointSizeColIdx = columnIndex(layer, layer.pointSizeColName);
}

// Reads the value stored under key in the layer's label format list. isLabelFormatUsable treats an
// empty result as "no such entry".
std::string formatEntry(const TLayer& layer, const std::string& key) {
  return strings_getListValue(layer.labelFormatString, key);
}

/// A format with an "origintable" entry takes its labels from another loaded layer;
/// it can only be used when that layer and the link columns it names exist.
bool isLabelFormatUsable(const TGeoSet& geoSet, const TLayer& layer) {
  if (layer.labelFormatString.empty()) {
    return false;
  }
  const std::string originTable = formatEntry(layer, "origintable");
  if (originTable.empty()) {
    return true;
  }
  const int originIndex = geoData_getLayerIndex(geoSet, originTable, true);
  if (originIndex < 0) {
    return false;
  }
  const TLayer& origin = geoSet.aLayers[static_cast<std::size_t>(originIndex)];
  const std::string originLink = formatEntry(layer, "originlinkcol");
  const std::string labelLink = formatEntry(layer, "labellinkcol");
  // An empty link name requires no column; a non-empty one must exist in its layer.
  return (originLink.empty() || hasColumn(origin, originLink)) &&
         (labelLink.empty() || hasColumn(layer, labelLink));
}

// Exact, case-sensitive match against six two-letter codes.
bool isExpertJustification(std::string_view just) {
  for (std::string_view code : {"LH", "CH", "RH", "LL", "CL", "RL"}) {
    if (just == code) {
      return true;
    }
  }
  return false;
}

// def is the fallback passed to strings_textToFloat for text it cannot convert.
double numberAt(const TElement& element, int colIndex, double def) {
  return strings_textToFloat(geoData_getRowValue(element, colIndex), def);
}

/// Label fields from the label columns. Placement beyond these values (linked labels,
/// label boxes) is a matter of map display and is not computed here.
void computeElementLabel(const TGeoSet& geoSet, int layerIndex, TLayer& layer, int elementIndex,
                         bool useFormat) {
  TElement& element = elementAt(layer, elementIndex);
  TElementDrawing& drawing = element.editDrawing();
  if (layer.labelTextColIdx >= 0) {
    drawing.labelString = geoData_getRowValue(element, layer.labelTextColIdx);
  } else if (useFormat) {
    drawing.labelString = geoData_decodeLabelCharRefs(geoFunctionParser_parseLabelStringRow(
        geoSet, layer.labelFormatString, layerIndex, elementIndex));
  } else {
    drawing.labelString.clear();
  }
  if (layer.pointRotColIdx >= 0) {
    drawing.pointRot = numberAt(element, layer.pointRotColIdx, 0) + layer.pointRotOffset;
  }
  if (layer.labelAngleColIdx >= 0) {
    drawing.labelRot = numberAt(element, layer.labelAngleColIdx, 0) + layer.labelRotOffset;
  }
  drawing.labelJust = layer.labelJustColIdx >= 0
                          ? geoData_getRowValue(element, layer.labelJustColIdx)
                          : layer.labelJustStr;
  if (isExpertJustification(drawing.labelJust)) {
    layer.labelIsNetoraExpertJust = true;
  }
  if (layer.labelSizeColIdx >= 0) {
    drawing.labelSize = numberAt(element, layer.labelSizeColIdx, 0);
  }
  if (layer.labelFontColIdx >= 0) {
    drawing.labelFontname = geoData_getRowValue(element, layer.labelFontColIdx);
  }
}

// ---- extents, categories, time ----

void updateElementExtent(const TLayer& layer, TElement& element) {
  element.xl = geoData_emptyExtentLow;
  element.yl = geoData_emptyExtentLow;
  element.xh = geoData_emptyExtentHigh;
  element.yh = geoData_emptyExtentHigh;
  if (element.startPointIndex < 0) {
    return;
  }
  const auto first = static_cast<std::size_t>(element.startPointIndex);
  // max(..., 0) keeps a negative endPointIndex from wrapping to a huge size_t. If end <= first,
  // the loop does not run.
  const std::size_t end = std::min(static_cast<std::size_t>(std::max(element.endPointIndex + 1, 0)),
                                   layer.aPoints.size());
  for (std::size_t i = first; i < end; ++i) {
    const TPnt& p = layer.aPoints[i];
    if (std::isnan(p.x) || std::isnan(p.y)) {
      continue;
    }
    element.xl = std::min(element.xl, p.x);
    element.yl = std::min(element.yl, p.y);
    element.xh = std::max(element.xh, p.x);
    element.yh = std::max(element.yh, p.y);
  }
}

// Returns the first entry that strings_sameText treats as equal, or -1.
int indexOfText(const TStringList& list, std::string_view text) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (strings_sameText(list[i], text)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

/// The first "low/high" entry with low <= value < high; a value or an entry that is
/// no number matches nothing.
int indexOfRange(const TStringList& ranges, const std::string& valueText) {
  const double value = strings_textToFloat(valueText, kNaN);
  if (std::isnan(value)) {
    return -1;
  }
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const std::size_t slash = ranges[i].find('/');
    if (slash == std::string::npos) {
      continue;
    }
    const double low = strings_textToFloat(ranges[i].substr(0, slash), kNaN);
    const double high = strings_textToFloat(ranges[i].substr(slash + 1), kNaN);
    // The high bound is exclusive: with {"0/10", "10/20"}, the value "10" gives index 1. A NaN
    // bound makes both comparisons false, so that entry never matches.
    if (low <= value && value < high) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// A second column name of "..." switches to range matching on the first column only. Otherwise the
// first value is matched alone, then joined with the second as "v1/v2". For example, "A" and "B"
// are looked up as "A/B".
int categoryIndex(const TGeoSet& geoSet, int layerIndex, const TLayer& layer, int elementIndex) {
  const std::string v1 =
      geoData_getElemValue(geoSet, layerIndex, elementIndex, layer.categoryColName1);
  if (layer.categoryColName2 == "...") {
    return indexOfRange(layer.categoryStrings, v1);
  }
  int index = indexOfText(layer.categoryStrings, v1);
  if (index < 0 && !layer.categoryColName2.empty()) {
    const std::string v2 =
        geoData_getElemValue(geoSet, layerIndex, elementIndex, layer.categoryColName2);
    index = indexOfText(layer.categoryStrings, v1 + "/" + v2);
  }
  return index;
}

// Empty text, text that does not convert (fallback 0), zero and negatives all become NaN. Only
// values of at least 0.000001 count as a time.
double timeValue(const TElement& element, int colIndex) {
  const std::string text = geoData_getRowValue(element, colIndex);
  if (text.empty()) {
    return kNaN;
  }
  const double value = strings_textToFloat(text, 0);
  return value < 0.000001 ? kNaN : value;
}

// ---- drawing order ----

std::string padLeftZeros(std::string text, std::size_t width) {
  const std::size_t length = utf8_length(text);
  if (length < width) {
    text.insert(0, width - length, '0');
  }
  return text;
}

// ---- steps of the whole pass ----

void applyDeletionMarks(TLayer& layer, ElemRange range) {
  const int stateCol = columnIndex(layer, "lasteditstate");
  if (stateCol < 0) {
    return;
  }
  for (int i = range.first; i <= range.last; ++i) {
    TElement& element = elementAt(layer, i);
    if (geoData_getRowValue(element, stateCol) == "4") {
      element.isDeleted = true;
    }
  }
}

// Resets edit state for the range just processed, so freshly loaded elements start unmodified and
// enabled.
void markLoaded(TLayer& layer, ElemRange range) {
  for (int i = range.first; i <= range.last; ++i) {
    TElement& element = elementAt(layer, i);
    element.isModified = false;
    element.isEnabled = true;
  }
}

}  // namespace

// Text without '&' is copied unchanged. Named references are tried first, then numeric
// "&#digits;". A '&' that starts neither is kept and scanning resumes after it.
std::string geoData_decodeLabelCharRefs(std::string_view text) {
  struct Named {
    std::string_view ref;
    std::string_view replacement;
  };
  static constexpr Named named[] = {{"&gt;", ">"}, {"&lt;", "<"}, {"&st;", "<"}, {"&quot;", "'"}};
  if (text.find('&') == std::string_view::npos) {
    return std::string(text);
  }
  std::string result;
  result.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] != '&') {
      result.push_back(text[pos++]);
      continue;
    }
    const std::string_view rest = text.substr(pos);
    bool replaced = false;
    for (const Named& n : named) {
      if (rest.starts_with(n.ref)) {
        result.append(n.replacement);
        pos += n.ref.size();
        replaced = true;
        break;
      }
    }
    if (!replaced && rest.starts_with("&#")) {
      std::size_t end = 2;
      std::uint32_t code = 0;
      // Reads at most 8 digits (indexes 2 to 9), so code stays below 100000000 and cannot overflow
      // uint32. With "&#123456789;", scanning stops at index 10 on '9', no ';' follows, and the
      // '&' is kept.
      while (end < rest.size() && end < 10 && rest[end] >= '0' && rest[end] <= '9') {
        code = code * 10 + static_cast<std::uint32_t>(rest[end] - '0');
        ++end;
      }
      const bool isCodePoint = code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
      // The reference needs at least one digit, a closing ';' and a valid scalar value. "&#65;"
      // appends "A" and advances pos by 5, while "&#0;" and surrogate codes stay literal.
      if (end > 2 && end < rest.size() && rest[end] == ';' && isCodePoint) {
        utf8_append(result, static_cast<char32_t>(code));
        pos += end + 1;
        replaced = true;
      }
    }
    if (!replaced) {
      result.push_back('&');
      ++pos;
    }
  }
  return result;
}

// Detection order matters because later steps overwrite indexes and names set by earlier ones.
// cadLayerColIdx is looked up again only if no step set it.
void geoData_detectCadColumns(TGeoSet& geoSet, int layerIndex) {
  TLayer& layer = layerAt(geoSet, layerIndex);
  detectCadBlocks(layer);
  detectCadLines(layer);
  detectCadTexts(layer);
  if (layer.cadLayerColIdx < 0) {
    layer.cadLayerColIdx = columnIndex(layer, "cadlayer");
  }
  // A type-0 table named "blockinfo" with "category" and "name" columns is hidden from display.
  if (layer.graphicType == 0 && strings_sameText(layer.tableName, "blockinfo") &&
      hasColumn(layer, "category") && hasColumn(layer, "name")) {
    layer.isHidden = true;
  }
}

void geoData_resolveLabelColumns(TGeoSet& geoSet, int layerIndex, int firstElementIndex,
                                 int lastElementIndex) {
  TLayer& layer = layerAt(geoSet, layerIndex);
  resolveLabelIndexes(layer);
  const ElemRange range = normalizeRange(layer, firstElementIndex, lastElementIndex);
  const bool formatUsable = isLabelFormatUsable(geoSet, layer);
  // A point X coordinate or rotation column also counts as a label source. Each of these makes
  // every element in range go through computeElementLabel.
  const bool hasLabelSource = layer.labelTextColIdx >= 0 || formatUsable ||
                              layer.pointXCoordIdx >= 0 || layer.pointRotColIdx >= 0;
  if (!hasLabelSource) {
    for (int i = range.first; i <= range.last; ++i) {
      // Elements without drawing fields are left alone, so clearing labels creates nothing.
      if (elementAt(layer, i).hasDrawing()) elementAt(layer, i).editDrawing().labelString.clear();
    }
  } else {
    // A format naming an "origintable" is checked for usability but not evaluated here. Without a
    // text column, such labels end up cleared.
    const bool useFormat = formatUsable && formatEntry(layer, "origintable").empty();
    for (int i = range.first; i <= range.last; ++i) {
      computeElementLabel(geoSet, layerIndex, layer, i, useFormat);
    }
  }
  // Draw order covers the whole layer even when only part of it was processed.
  if (layer.isCadLayer) {
    const int orderCol = columnIndex(layer, "caddraworder");
    if (orderCol >= 0) {
      geoData_buildDrawOrder(geoSet, layerIndex, orderCol);
    }
  }
}

void geoData_updateElemExtents(TGeoSet& geoSet, int layerIndex, int firstElementIndex,
                               int lastElementIndex) {
  // Only the plain geometry counts: CAD block symbols, label boxes and linked pictures
  // are display features this tool does not draw, so they add nothing to the extent.
  TLayer& layer = layerAt(geoSet, layerIndex);
  // An empty range leaves every extent unchanged.
  const ElemRange range = normalizeRange(layer, firstElementIndex, lastElementIndex);
  for (int i = range.first; i <= range.last; ++i) {
    updateElementExtent(layer, elementAt(layer, i));
  }
}

// With no category column, existing drawings get -1. Otherwise only valid elements are recomputed,
// and invalid ones keep their previous index.
void geoData_updateElemCategories(TGeoSet& geoSet, int layerIndex, int firstElementIndex,
                                  int lastElementIndex) {
  TLayer& layer = layerAt(geoSet, layerIndex);
  const ElemRange range = normalizeRange(layer, firstElementIndex, lastElementIndex);
  for (int i = range.first; i <= range.last; ++i) {
    TElement& element = elementAt(layer, i);
    if (layer.categoryColName1.empty()) {
      if (element.hasDrawing()) element.editDrawing().categoryDrawIndex = -1;
    } else if (geoData_isElemValid(geoSet, layerIndex, i)) {
      element.editDrawing().categoryDrawIndex = categoryIndex(geoSet, layerIndex, layer, i);
    }
  }
}

// Invalid elements and missing columns give NaN for both bounds.
void geoData_updateElemTimeRange(TGeoSet& geoSet, int layerIndex, int firstElementIndex,
                                 int lastElementIndex) {
  TLayer& layer = layerAt(geoSet, layerIndex);
  const ElemRange range = normalizeRange(layer, firstElementIndex, lastElementIndex);
  const int startCol = columnIndex(layer, "timebased_start");
  const int endCol = columnIndex(layer, "timebased_end");
  for (int i = range.first; i <= range.last; ++i) {
    TElement& element = elementAt(layer, i);
    const bool isValid = geoData_isElemValid(geoSet, layerIndex, i);
    const double start = isValid && startCol >= 0 ? timeValue(element, startCol) : kNaN;
    const double end = isValid && endCol >= 0 ? timeValue(element, endCol) : kNaN;
    // Not set is what an element without drawing fields holds.
    if (element.hasDrawing() || !std::isnan(start) || !std::isnan(end)) {
      element.editDrawing().timebasedStart = start;
      element.editDrawing().timebasedEnd = end;
    }
  }
}

// Labels run first and may rebuild the draw order. Extents, categories and time ranges read no
// label state, so their order among themselves is free.
void geoData_updateElemDerivedValues(TGeoSet& geoSet, int layerIndex, int firstElementIndex,
                                     int lastElementIndex) {
  geoData_resolveLabelColumns(geoSet, layerIndex, firstElementIndex, lastElementIndex);
  geoData_updateElemExtents(geoSet, layerIndex, firstElementIndex, lastElementIndex);
  geoData_updateElemCategories(geoSet, layerIndex, firstElementIndex, lastElementIndex);
  geoData_updateElemTimeRange(geoSet, layerIndex, firstElementIndex, lastElementIndex);
}

// Considers every valid element that has points and sorts by text keys. The 9-digit padded value,
// "=" and the 9-digit padded element index break ties by position. Text that is not an integer
// counts as 0.
void geoData_buildDrawOrder(TGeoSet& geoSet, int layerIndex, int colIndex) {
  TLayer& layer = layerAt(geoSet, layerIndex);
  struct Entry {
    int elementIndex;
    std::string text;
    std::int64_t value;
  };
  std::vector<Entry> entries;
  // Starting at 0 means the shift applies only when some value is negative.
  std::int64_t minimum = 0;
  const ElemRange range = normalizeRange(layer, 0, -1);
  for (int i = range.first; i <= range.last; ++i) {
    const TElement& element = elementAt(layer, i);
    if (!geoData_isElemValid(geoSet, layerIndex, i) || element.startPointIndex < 0) {
      continue;
    }
    std::string text = geoData_getRowValue(element, colIndex);
    int value = 0;
    if (!strings_tryTextToInt(text, value)) {
      value = 0;
    }
    minimum = std::min<std::int64_t>(minimum, value);
    entries.push_back({i, std::move(text), value});
  }
  std::vector<std::pair<std::string, int>> keys;
  keys.reserve(entries.size());
  for (Entry& entry : entries) {
    // Shifting by the smallest value keeps negative numbers in numeric order.
    std::string valueText =
        minimum < 0 ? std::to_string(entry.value - minimum) : std::move(entry.text);
    keys.emplace_back(padLeftZeros(std::move(valueText), 9) + "=" +
                          padLeftZeros(std::to_string(entry.elementIndex), 9),
                      entry.elementIndex);
  }
  std::sort(keys.begin(), keys.end());
  layer.aElementDrawOrderIndexies.clear();
  layer.aElementDrawOrderIndexies.reserve(keys.size());
  for (const auto& key : keys) {
    layer.aElementDrawOrderIndexies.push_back(key.second);
  }
}

// isDataProcessed stays false until every step has finished.
void geoData_processDataAfterLoad(TGeoSet& geoSet, int layerIndex, int firstElementIndex,
                                  int lastElementIndex) {
  TLayer& layer = layerAt(geoSet, layerIndex);
  layer.isDataProcessed = false;
  // If the array holds fewer elements than elementCount, the count shrinks and the last index
  // moves to the new end whatever was passed. For example, a count of 10 with 7 slots gives count
  // 7 and last 6.
  if (static_cast<int>(layer.aElements.size()) < layer.elementCount) {
    layer.elementCount = static_cast<int>(layer.aElements.size());
    lastElementIndex = layer.elementCount - 1;
  }
  const ElemRange range = normalizeRange(layer, firstElementIndex, lastElementIndex);
  // CAD detection must come before derived values because it can change graphicType and the column
  // names they read.
  geoData_detectCadColumns(geoSet, layerIndex);
  layer.pointXCoordIdx = columnIndex(layer, layer.pointXCoordName);
  layer.pointYCoordIdx = columnIndex(layer, layer.pointYCoordName);
  geoData_updateElemDerivedValues(geoSet, layerIndex, range.first, range.last);
  // Deletion marks come after derived values, so deleted elements still get their label, extent,
  // category and time fields computed.
  applyDeletionMarks(layer, range);
  markLoaded(layer, range);
  layer.isDataProcessed = true;
  layer.isDataUnsaved = false;
}
