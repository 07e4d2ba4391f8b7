/*
 * Converts argument text to numbers and integers, writes numbers back with the process decimal
 * separator, and cuts argument lists at ";". The functions of the library build on these, and the
 * strict readers throw EFunctionArgError so that the dispatcher ends the function with its
 * fallback.
 */
#include "expressions/GeoFunctionLibraryParts.h"

#include "base/Strings.h"
#include "base/Utf8.h"

#include <string>
#include <string_view>

double functionArgs_readNumber(const std::string& text, double def) {
  return strings_textToFloat(text, def);
}

int functionArgs_readInt(std::string_view text) {
  int value = 0;
  if (!strings_tryTextToInt(text, value)) {
    // Thrown for any text the integer reader rejects; the dispatcher catches it and keeps what the
    // function had written.
    throw EFunctionArgError("'" + std::string(text) + "' is not a valid integer value");
  }
  return value;
}

int functionArgs_readIntOr0(std::string_view text) {
  int value = 0;
  return strings_tryTextToInt(text, value) ? value : 0;
}

std::string functionArgs_writeNumber(double value) {
  return strings_formatGeneral(value, 15, strings_getDecimalSeparator());
}

std::string functionArgs_writeNumberWithPoint(double value) {
  return strings_floatToText(value);
}

std::string functionArgs_fixed(double value, int decimals) {
  // Checked before formatting, so a negative count ends the calling function.
  if (decimals < 0) throw EFunctionArgError("negative number of decimals");
  return strings_formatFixed(value, decimals, strings_getDecimalSeparator());
}

std::string functionArgs_firstChars(std::string_view text, std::size_t count) {
  return utf8_left(text, count);
}

// "a;;b" gives "a", "", "b"; each ";" adds one item, so a trailing ";" yields a last empty item.
TStringList functionArgs_splitRaw(const std::string& text) {
  TStringList items;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(';', start);
    if (end == std::string::npos) {
      items.push_back(text.substr(start));
      return items;
    }
    items.push_back(text.substr(start, end - start));
    // Skips the ";" itself; the next search starts behind it.
    start = end + 1;
  }
}

TStringList functionArgs_split(const std::string& args) {
  TStringList items = functionArgs_splitRaw(args);
  for (std::string& item : items) item = strings_trim(item);
  return items;
}

// Only the first ";" splits: "a;b;c" gives before "a" and after "b;c".
TArgHalves functionArgs_halves(const std::string& text) {
  TArgHalves halves;
  const std::size_t separator = text.find(';');
  if (separator == std::string::npos) {
    halves.before = text;
    return halves;
  }
  halves.hasSeparator = true;
  halves.before = text.substr(0, separator);
  halves.after = text.substr(separator + 1);
  return halves;
}

bool functionArgs_hasElement(const TFunctionCall& call) {
  // Negative indexes mean no element; both bounds are checked before indexing, so aLayers and
  // aElements are never read out of range.
  if (call.layerIndex < 0 || call.elementIndex < 0) return false;
  // Callers promise an existing element; a stale index must not read outside the arrays.
  if (static_cast<std::size_t>(call.layerIndex) >= call.geoSet.aLayers.size()) return false;
  const TLayer& layer = call.geoSet.aLayers[static_cast<std::size_t>(call.layerIndex)];
  return static_cast<std::size_t>(call.elementIndex) < layer.aElements.size();
}
