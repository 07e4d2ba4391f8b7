/*
 * Library functions over numbers. Each reads its call's argument text through the shared argument
 * readers and writes its answer into result. "math" hands the whole text to the arithmetic
 * evaluator and uses the evaluator's error flag to decide whether to write anything. The others
 * read one or two numbers and format what they compute.
 */
#include "expressions/GeoFunctionLibraryParts.h"
#include "expressions/MathFunctionParser.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Checked before the cast, because converting a double outside the 64-bit range is undefined. For
// example, 1e19 throws, while -2.7 truncates to -2.
std::int64_t truncToInt64(double value) {
  // The 64-bit range is [-2^63, 2^63); NaN fails both comparisons.
  if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) {
    throw EFunctionArgError("number out of the range of integers");
  }
  return static_cast<std::int64_t>(std::trunc(value));
}

}  // namespace

void geoFunction_math(TFunctionCall& call, std::string& result) {
  // The evaluator only ever sets this flag, so it is cleared first. On an error, result is left as
  // the caller set it.
  geoFunctionParser_mathError = false;
  const double value = mathFunctionParser_calculateValueString(call.args);
  if (!geoFunctionParser_mathError) result = functionArgs_writeNumberWithPoint(value);
}

void geoFunction_round(TFunctionCall& call, std::string& result) {
  const TArgHalves halves = functionArgs_halves(call.args);
  if (!halves.hasSeparator) {
    result = call.args;
    return;
  }
  result = halves.before;
  const double value = functionArgs_readNumber(halves.before, 0);
  // Only the first three characters after the separator are read as the digit count.
  const int digits = functionArgs_readInt(functionArgs_firstChars(halves.after, 3));
  result = functionArgs_fixed(value, digits);
}

void geoFunction_trunc(TFunctionCall& call, std::string& result) {
  // Set before the computation, so a throw from the range check leaves the arguments in result.
  result = call.args;
  result = std::to_string(truncToInt64(functionArgs_readNumber(call.args, 0)));
}

void geoFunction_abs(TFunctionCall& call, std::string& result) {
  result = call.args;
  result = functionArgs_writeNumber(std::fabs(functionArgs_readNumber(call.args, 0)));
}

void geoFunction_getsign(TFunctionCall& call, std::string& result) {
  // A zero value writes neither sign, and result stays as the caller set it.
  const double value = functionArgs_readNumber(call.args, 0);
  if (value > 0) {
    result = "+";
  } else if (value < 0) {
    result = "-";
  }
}

// Skips to the first digit or ".", then takes digits, at most one ".", and further digits.
// "ab12.5cm" gives "12.5", "v.3" gives ".3", and text with neither gives "".
void geoFunction_extractnumber(TFunctionCall& call, std::string& result) {
  const std::string& text = call.args;
  std::size_t start = 0;
  while (start < text.size() && !isDigit(text[start]) && text[start] != '.') ++start;
  std::size_t end = start;
  while (end < text.size() && isDigit(text[end])) ++end;
  if (end < text.size() && text[end] == '.') {
    ++end;
    while (end < text.size() && isDigit(text[end])) ++end;
  }
  result = text.substr(start, end - start);
}

void geoFunction_azimuthToDegree(TFunctionCall& call, std::string& result) {
  result = call.args;
  // The value becomes 450 minus it, with no reduction into one turn: 90 gives 360 and 0 gives 450.
  result = functionArgs_writeNumber(450 - functionArgs_readNumber(call.args, 0));
}
