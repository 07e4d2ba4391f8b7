#include "expressions/GeoFunctionLibraryParts.h"

#include "base/DateTime.h"
#include "base/Format.h"
#include "base/Strings.h"
#include "base/Utf8.h"
#include "base/WindowsFunc.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <string>

namespace {

enum class TDateUnit { year, month, day, hour, minute, second };

constexpr double millisecondsPerDay = 86400000.0;

/// Date-time numbers below this are no dates (they lie before the year 1900).
constexpr double firstDateTimeNumber = 19000000;

/// yyyymmdd as "d.m.yyyy" without leading zeros.
std::string dayMonthYearText(std::int64_t yyyymmdd) {
  return std::to_string(yyyymmdd % 100) + "." + std::to_string((yyyymmdd / 100) % 100) + "." +
         std::to_string(yyyymmdd / 10000);
}

std::string twoDigits(int value) {
  return strings_format("%.2d", value);
}

std::int64_t truncToInt64(double value) {
  if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) {
    throw EFunctionArgError("number out of the range of integers");
  }
  return static_cast<std::int64_t>(std::trunc(value));
}

/// Adds whole milliseconds so that the sum of a time and a number of hours, minutes or
/// seconds does not pick up the rounding error of a fraction of a day.
TDateTime addMilliseconds(TDateTime value, double milliseconds) {
  return (std::round(value * millisecondsPerDay) + milliseconds) / millisecondsPerDay;
}

/// The written result has whole seconds; rounding the date-time itself (rather than the
/// digits of its number) carries 23:59:59.5 into the next day instead of writing a
/// sixtieth second, and absorbs the millisecond noise of reading a number with eight
/// integer digits and nine decimals into a double.
TDateTime roundToSecond(TDateTime value) {
  return std::round(value * 86400.0) / 86400.0;
}

TDateTime addToDateTime(TDateTime value, int count, TDateUnit unit) {
  switch (unit) {
    case TDateUnit::year:
      if (count > INT_MAX / 12 || count < INT_MIN / 12) {
        throw EFunctionArgError("number of years out of range");
      }
      return dateTime_incMonth(value, count * 12);
    case TDateUnit::month:
      return dateTime_incMonth(value, count);
    case TDateUnit::day:
      return value + count;
    case TDateUnit::hour:
      return addMilliseconds(value, count * 3600000.0);
    case TDateUnit::minute:
      return addMilliseconds(value, count * 60000.0);
    case TDateUnit::second:
      return addMilliseconds(value, count * 1000.0);
  }
  return value;
}

/// "datetimeadd..." of a yyyymmdd.hhnnss number and a count.
void addToDateTimeNumber(const TFunctionCall& call, std::string& result, TDateUnit unit) {
  const TArgHalves halves = functionArgs_halves(call.args);
  if (!halves.hasSeparator) return;
  const int count = functionArgs_readIntOr0(strings_trim(halves.after));
  const double number = functionArgs_readNumber(strings_trim(halves.before), 0);
  if (count == 0 || !(number > firstDateTimeNumber)) return;
  const TDateTime sum = addToDateTime(floatDateTimeToDateTime(call.name, number), count, unit);
  const double sumNumber = strings_dateTimeToFloat(roundToSecond(sum));
  if (sumNumber > firstDateTimeNumber) result = functionArgs_fixed(sumNumber, 6);
}

}  // namespace

void geoFunction_actdateint(TFunctionCall&, std::string& result) {
  result = dateTime_format(windowsFunc_now(), "yyyymmdd");
}

void geoFunction_actdatetimefloat(TFunctionCall&, std::string& result) {
  result = dateTime_format(windowsFunc_now(), "yyyymmdd.hhnnss");
}

void geoFunction_dateToInt(TFunctionCall& call, std::string& result) {
  TDateTime date = 0;
  if (dateTime_tryParseShortDate(call.args, date)) result = dateTime_format(date, "yyyymmdd");
}

void geoFunction_intToDate(TFunctionCall& call, std::string& result) {
  double value = 0;
  if (!strings_tryTextToFloat(call.args, value, strings_getDecimalSeparator())) return;
  result = dayMonthYearText(truncToInt64(value));
}

void geoFunction_floatToDatetime(TFunctionCall& call, std::string& result) {
  const std::string text = strings_replaceText(call.args, ",", ".", true);
  const std::size_t point = text.find('.');
  std::string datetime = dayMonthYearText(functionArgs_readInt(text.substr(0, point)));
  if (point != std::string::npos) {
    std::string timeDigits = text.substr(point + 1);
    const std::size_t length = utf8_length(timeDigits);
    if (length < 6) timeDigits.append(6 - length, '0');
    const int time = functionArgs_readInt(timeDigits);
    datetime += " " + twoDigits(time / 10000) + ":" + twoDigits((time / 100) % 100) + ":" +
                twoDigits(time % 100);
  }
  result = datetime;
}

void geoFunction_datetimeaddyear(TFunctionCall& call, std::string& result) {
  addToDateTimeNumber(call, result, TDateUnit::year);
}

void geoFunction_datetimeaddmonth(TFunctionCall& call, std::string& result) {
  addToDateTimeNumber(call, result, TDateUnit::month);
}

void geoFunction_datetimeaddday(TFunctionCall& call, std::string& result) {
  addToDateTimeNumber(call, result, TDateUnit::day);
}

void geoFunction_datetimeaddhour(TFunctionCall& call, std::string& result) {
  addToDateTimeNumber(call, result, TDateUnit::hour);
}

void geoFunction_datetimeaddminute(TFunctionCall& call, std::string& result) {
  addToDateTimeNumber(call, result, TDateUnit::minute);
}

void geoFunction_datetimeaddsecond(TFunctionCall& call, std::string& result) {
  addToDateTimeNumber(call, result, TDateUnit::second);
}
