/*
 * Library functions that read a geo set's tables: attribute copies, existence tests, code lookups,
 * and values derived from an element's points such as its length, first coordinate or bounding-box
 * centre. Code lookups go through one process-wide cache keyed by table, value column and code
 * column. Each key is filled once from the table and kept until geoFunctionParser_resetLookupCache
 * clears the cache, so later edits to that table are not seen under a key already cached.
 */
#include "expressions/GeoFunctionLibrary.h"
#include "expressions/GeoFunctionLibraryParts.h"

#include "base/Format.h"
#include "base/Strings.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

std::vector<TLookupCache>& lookupCache() {
  // Function-local static shared by every geo set. The key holds no geo set, so an entry filled
  // from one set also answers the same key asked against another.
  static std::vector<TLookupCache> cache;
  return cache;
}

struct TCodeEntry {
  std::string code;
  std::string value;
  std::string text;  ///< "code=value", the order of the cached list
};

/// Every valid element of the table with a non-empty code and value, sorted by
/// "code=value" ignoring the case of A-Z. Nothing when the table or a column is missing.
std::vector<TCodeEntry> readCodeEntries(const TGeoSet& geoSet, const std::string& table,
                                        const std::string& valueCol, const std::string& codeCol) {
  std::vector<TCodeEntry> entries;
  // With true, a table that matches no table name can still be found by its layer name.
  const int layerIndex = geoData_getLayerIndex(geoSet, table, true);
  if (layerIndex < 0) return entries;
  const int valueIndex = geoData_getColumnIndex(geoSet, layerIndex, valueCol);
  const int codeIndex = geoData_getColumnIndex(geoSet, layerIndex, codeCol);
  if (valueIndex < 0 || codeIndex < 0) return entries;
  const TLayer& layer = geoSet.aLayers[static_cast<std::size_t>(layerIndex)];
  for (int e = 0; e < layer.elementCount; ++e) {
    if (!geoData_isElemValid(geoSet, layerIndex, e)) continue;
    const TElement& element = layer.aElements[static_cast<std::size_t>(e)];
    TCodeEntry entry{
        geoData_getRowValue(element, codeIndex), geoData_getRowValue(element, valueIndex), {}};
    // Elements with an empty code or value are left out, so such codes are never found by a
    // lookup.
    if (entry.code.empty() || entry.value.empty()) continue;
    entry.text = entry.code + "=" + entry.value;
    entries.push_back(std::move(entry));
  }
  // Stable, so that entries equal but for letter case keep the table's order.
  std::stable_sort(entries.begin(), entries.end(), [](const TCodeEntry& a, const TCodeEntry& b) {
    return strings_compareText(a.text, b.text) < 0;
  });
  return entries;
}

// Table and column names match ignoring case. On a miss the table is read once and the new entry
// is appended to the cache.
TLookupCache& findOrFillLookupCache(const TGeoSet& geoSet, const std::string& valueCol,
                                    const std::string& table, const std::string& codeCol) {
  std::vector<TLookupCache>& cache = lookupCache();
  for (TLookupCache& entry : cache) {
    if (strings_sameText(entry.tablename, table) &&
        strings_sameText(entry.queryColname, valueCol) &&
        strings_sameText(entry.codeColname, codeCol)) {
      return entry;
    }
  }
  TLookupCache filled;
  filled.tablename = table;
  filled.queryColname = valueCol;
  filled.codeColname = codeCol;
  for (TCodeEntry& entry : readCodeEntries(geoSet, table, valueCol, codeCol)) {
    filled.slValues.push_back(entry.text);
    // try_emplace keeps the first value among codes that differ only in A-Z case, taken in sorted
    // order. Codes "a" (value 2) and "A" (value 1) sort as "A=1", "a=2", so a lookup of "a" gives
    // 1.
    filled.valueByCode.try_emplace(strings_lowerAscii(entry.code), std::move(entry.value));
  }
  cache.push_back(std::move(filled));
  // The reference points into the vector, and the next fill may reallocate it. Do not hold it
  // across another lookup.
  return cache.back();
}

/// The value of `colName` of the first valid element of `table` whose raw value of
/// `keyColName` is exactly `key`; "" when there is none.
std::string copyAttribute(const TGeoSet& geoSet, const std::string& table,
                          const std::string& colName, const std::string& keyColName,
                          const std::string& key) {
  const int layerIndex = geoData_getLayerIndex(geoSet, table, true);
  if (layerIndex < 0) return {};
  const int colIndex = geoData_getColumnIndex(geoSet, layerIndex, colName);
  const int keyIndex = geoData_getColumnIndex(geoSet, layerIndex, keyColName);
  if (colIndex < 0 || keyIndex < 0) return {};
  const TLayer& layer = geoSet.aLayers[static_cast<std::size_t>(layerIndex)];
  for (int e = 0; e < layer.elementCount; ++e) {
    if (!geoData_isElemValid(geoSet, layerIndex, e)) continue;
    const TElement& element = layer.aElements[static_cast<std::size_t>(e)];
    // Compares the decoded key exactly, byte for byte, unlike the case-insensitive lookup cache.
    if (geoData_getRowValue(element, keyIndex) == key)
      return geoData_getRowValue(element, colIndex);
  }
  return {};
}

// Reads through geoData_getElemValue, so join columns count. A column unknown to the layer and its
// join reads as "", which an empty value matches.
bool objectExists(const TGeoSet& geoSet, const std::string& table, const std::string& colName,
                  const std::string& value) {
  const int layerIndex = geoData_getLayerIndex(geoSet, table, true);
  if (layerIndex < 0) return false;
  const int count = geoSet.aLayers[static_cast<std::size_t>(layerIndex)].elementCount;
  for (int e = 0; e < count; ++e) {
    if (geoData_isElemValid(geoSet, layerIndex, e) &&
        geoData_getElemValue(geoSet, layerIndex, e, colName) == value) {
      return true;
    }
  }
  return false;
}

std::vector<TPnt> elementPoints(const TFunctionCall& call) {
  // Without an element there are no points, so the callers below leave result as it was.
  if (!functionArgs_hasElement(call)) return {};
  return geoData_getElemPoints(call.geoSet, call.layerIndex, call.elementIndex);
}

}  // namespace

const std::vector<TLookupCache>& geoFunctionParser_lookupCache() {
  return lookupCache();
}

void geoFunctionParser_resetLookupCache() {
  lookupCache().clear();
}

std::string geoFunctionParser_lookupValue(const TGeoSet& geoSet, const std::string& valueCol,
                                          const std::string& table, const std::string& codeCol,
                                          const std::string& code) {
  const TLookupCache& entry = findOrFillLookupCache(geoSet, valueCol, table, codeCol);
  // Lowered the same way the cache keys were, so codes match ignoring A-Z case.
  const auto found = entry.valueByCode.find(strings_lowerAscii(code));
  return found == entry.valueByCode.end() ? std::string() : found->second;
}

void geoFunction_len(TFunctionCall& call, std::string& result) {
  // "0" remains when the call has no element.
  result = "0";
  if (!functionArgs_hasElement(call)) return;
  result = functionArgs_writeNumberWithPoint(
      geoData_getElemLength(call.geoSet, call.layerIndex, call.elementIndex));
}

void geoFunction_coordx(TFunctionCall& call, std::string& result) {
  const std::vector<TPnt> points = elementPoints(call);
  // Only the first stored point is used, whatever the geometry's shape.
  if (!points.empty()) result = functionArgs_writeNumber(points.front().x);
}

void geoFunction_coordy(TFunctionCall& call, std::string& result) {
  const std::vector<TPnt> points = elementPoints(call);
  if (!points.empty()) result = functionArgs_writeNumber(points.front().y);
}

void geoFunction_attrcopy(TFunctionCall& call, std::string& result) {
  const TStringList items = functionArgs_split(call.args);
  // Fewer than four items leaves result unchanged; items beyond the fourth are ignored.
  if (items.size() < 4) return;
  result = copyAttribute(call.geoSet, items[0], items[1], items[2], items[3]);
}

void geoFunction_objectexists(TFunctionCall& call, std::string& result) {
  const TStringList items = functionArgs_split(call.args);
  // Needs exactly three items. A different count, or no matching element, leaves result unchanged.
  if (items.size() != 3) return;
  if (objectExists(call.geoSet, items[0], items[1], items[2])) result = "1";
}

void geoFunction_lookupvalue(TFunctionCall& call, std::string& result) {
  const TStringList items = functionArgs_split(call.args);
  if (items.size() != 4) return;
  result = geoFunctionParser_lookupValue(call.geoSet, items[0], items[1], items[2], items[3]);
}

void geoFunction_createcenterpointfromgeom(TFunctionCall& call, std::string& result) {
  // An element without points has no centre: the result stays empty.
  const std::vector<TPnt> points = elementPoints(call);
  if (points.empty()) return;
  // The centre of the bounding box, not of the points' mean. For example, points (0,0), (1,0) and
  // (4,2) give 2/1.
  double minX = points.front().x, maxX = minX, minY = points.front().y, maxY = minY;
  for (const TPnt& p : points) {
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  result = strings_format("p%f/%f", (minX + maxX) / 2, (minY + maxY) / 2);
}

void geoFunction_createlinefrompointrot(TFunctionCall& call, std::string& result) {
  const TStringList items = functionArgs_split(call.args);
  if (items.size() < 3) return;
  const double x = functionArgs_readNumber(items[0], 0);
  const double y = functionArgs_readNumber(items[1], 0);
  const double angle = functionArgs_readNumber(items[2], 0);
  double length = items.size() > 3 ? functionArgs_readNumber(items[3], 0) : 0;
  // A length up to 0.001, including a missing fourth item, becomes 1. The angle goes to std::cos
  // and std::sin, so it is in radians: "0;0;0" draws a line from 0/0 to 1/0.
  if (length <= 0.001) length = 1.0;
  result = strings_format("p%f/%f;p%f/%f", x, y, x + std::cos(angle) * length,
                          y + std::sin(angle) * length);
}

void geoFunction_sql(TFunctionCall& call, std::string&) {
  // Queries against a database are not run from label strings; with a layer the call is
  // swallowed, without one it is copied through like an unknown function.
  if (call.layerIndex < 0) call.handled = false;
}
