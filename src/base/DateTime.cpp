/*
 * Converts between calendar parts and TDateTime, a count of days from a zero day whose fraction is
 * the time of day, and formats, parses and shifts such values. Encoding checks the parts, turns
 * the date into a day number counted from 1970-01-01 and shifted by kUnixEpochDay, and joins the
 * time fraction with compose; decoding undoes each step and rolls rounding overflow into the next
 * day. Formatting, month arithmetic and the short-date parser all go through dateTime_decode or
 * dateTime_tryEncode, so they share the range of years 1 to 9999 and the sign rule for days before
 * the zero day.
 */
#include "base/DateTime.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>

#include "base/Format.h"

namespace {

constexpr std::int64_t kMsPerDay = 86400000;
// Days from 1970-01-01 (the civil-day epoch below) to the zero day 1899-12-30.
constexpr std::int64_t kUnixEpochDay = 25569;

bool isLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must be 1 to 12; validDate checks the month before calling this, so the index stays
  // inside the table there.
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Proleptic Gregorian day count relative to 1970-01-01 (H. Hinnant's civil algorithms).
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of daysFromCivil: it fills only year, month and day, and leaves the time fields of
// parts as they are.
void civilFromDays(std::int64_t z, DateTimeParts& parts) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  parts.year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  parts.month = month;
  parts.day = day;
}

bool validDate(int year, int month, int day) {
  // Years are kept to four digits, which matches the %.4d formats and the four-digit year the
  // parser demands.
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= daysInMonth(year, month);
}

bool validTime(int hour, int minute, int second, int millisecond) {
  return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60 &&
         millisecond >= 0 && millisecond < 1000;
}

// Before the zero day the time still counts forward from the date, so the two parts are
// combined with opposite signs (-1.25 is 29 December 1899, 06:00).
TDateTime compose(std::int64_t days, double timeFraction) {
  // For 06:00 on the day before the zero day, daysFromCivil gives -25570, adding 25569 gives -1,
  // the fraction is 0.25, and compose returns -1.25.
  return days < 0 ? static_cast<double>(days) - timeFraction
                  : static_cast<double>(days) + timeFraction;
}

std::string twoDigits(int value) {
  return strings_format("%.2d", value);
}

}  // namespace

bool dateTime_tryEncode(const DateTimeParts& p, TDateTime& result) {
  if (!validDate(p.year, p.month, p.day) || !validTime(p.hour, p.minute, p.second, p.millisecond)) {
    return false;
  }
  const std::int64_t days = daysFromCivil(p.year, p.month, p.day) + kUnixEpochDay;
  // 60LL widens the sum before multiplying; 23:59:59.999 gives 86399999 ms, just below kMsPerDay,
  // so the fraction stays under 1.
  const std::int64_t ms = ((p.hour * 60LL + p.minute) * 60 + p.second) * 1000 + p.millisecond;
  result = compose(days, static_cast<double>(ms) / kMsPerDay);
  return true;
}

TDateTime dateTime_encode(int year, int month, int day, int hour, int minute, int second,
                          int millisecond) {
  TDateTime result = 0;
  // Invalid parts throw EDateTimeError here, whereas dateTime_tryEncode only returns false.
  if (!dateTime_tryEncode({year, month, day, hour, minute, second, millisecond}, result)) {
    throw EDateTimeError(strings_format("Invalid date or time: %.4d-%.2d-%.2d %.2d:%.2d:%.2d.%.3d",
                                        year, month, day, hour, minute, second, millisecond));
  }
  return result;
}

DateTimeParts dateTime_decode(TDateTime value) {
  DateTimeParts parts;
  // NaN and infinities return the default-constructed parts.
  if (!std::isfinite(value)) return parts;
  auto days = static_cast<std::int64_t>(std::trunc(value));
  auto ms = static_cast<std::int64_t>(
      std::llround(std::fabs(value - static_cast<double>(days)) * static_cast<double>(kMsPerDay)));
  if (ms >= kMsPerDay) {  // rounding reached midnight of the following day
    ms -= kMsPerDay;
    days += 1;
  }
  // Shifts back from the zero-day count to the 1970-based count that civilFromDays expects.
  civilFromDays(days - kUnixEpochDay, parts);
  parts.hour = static_cast<int>(ms / 3600000);
  parts.minute = static_cast<int>(ms / 60000 % 60);
  parts.second = static_cast<int>(ms / 1000 % 60);
  parts.millisecond = static_cast<int>(ms % 1000);
  return parts;
}

std::string dateTime_format(TDateTime value, const std::string& pattern) {
  const DateTimeParts p = dateTime_decode(value);
  std::string out;
  std::size_t i = 0;
  // Matches a lower-case token at i, ignoring the case of A-Z in the pattern, and moves i past it
  // on success, so "DD" and "dd" both give the day.
  auto at = [&](const char* token) {
    const std::size_t n = std::char_traits<char>::length(token);
    if (pattern.size() - i < n) return false;
    for (std::size_t k = 0; k < n; ++k) {
      char c = pattern[i + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != token[k]) return false;
    }
    i += n;
    return true;
  };
  while (i < pattern.size()) {
    // Tokens are tried in this order: "mm" is always the month and minutes use "nn"; an unmatched
    // character, such as each "y" of a lone "yy", is copied unchanged.
    if (at("yyyy")) {
      out += strings_format("%.4d", p.year);
    } else if (at("zzz")) {
      out += strings_format("%.3d", p.millisecond);
    } else if (at("mm")) {
      out += twoDigits(p.month);
    } else if (at("dd")) {
      out += twoDigits(p.day);
    } else if (at("hh")) {
      out += twoDigits(p.hour);
    } else if (at("nn")) {
      out += twoDigits(p.minute);
    } else if (at("ss")) {
      out += twoDigits(p.second);
    } else {
      out += pattern[i++];
    }
  }
  return out;
}

std::string dateTime_toShortDate(TDateTime value) {
  return dateTime_format(value, "dd.mm.yyyy");
}

namespace {

// Reads exactly `minDigits`..`maxDigits` decimal digits from text[pos...].
bool readNumber(const std::string& text, std::size_t& pos, int minDigits, int maxDigits,
                int& value) {
  value = 0;
  int digits = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < maxDigits) {
    value = value * 10 + (text[pos] - '0');
    ++pos;
    ++digits;
  }
  // A further digit after maxDigits makes the read fail, so "123" is not read as a day of 12
  // followed by 3.
  return digits >= minDigits && (pos >= text.size() || text[pos] < '0' || text[pos] > '9');
}

bool readSeparator(const std::string& text, std::size_t& pos, char separator) {
  if (pos >= text.size() || text[pos] != separator) return false;
  ++pos;
  return true;
}

}  // namespace

bool dateTime_tryParseShortDate(const std::string& text, TDateTime& result) {
  // d.m.yyyy with one or two digits for day and month and four for the year, optionally
  // followed by the time " h:nn" or " h:nn:ss" that date values carry when not midnight.
  DateTimeParts parts;
  std::size_t pos = 0;
  if (!readNumber(text, pos, 1, 2, parts.day) || !readSeparator(text, pos, '.') ||
      !readNumber(text, pos, 1, 2, parts.month) || !readSeparator(text, pos, '.') ||
      !readNumber(text, pos, 4, 4, parts.year)) {
    return false;
  }
  // Once the date is read, anything after it must be the time; other trailing text fails the
  // parse.
  if (pos < text.size()) {
    if (!readSeparator(text, pos, ' ') || !readNumber(text, pos, 1, 2, parts.hour) ||
        !readSeparator(text, pos, ':') || !readNumber(text, pos, 2, 2, parts.minute)) {
      return false;
    }
    if (pos < text.size() &&
        (!readSeparator(text, pos, ':') || !readNumber(text, pos, 2, 2, parts.second))) {
      return false;
    }
    if (pos != text.size()) return false;
  }
  // The ranges are checked only here, so text such as 31.2.2001 or an hour of 24 is rejected at
  // this point.
  return dateTime_tryEncode(parts, result);
}

TDateTime dateTime_incMonth(TDateTime value, int months) {
  DateTimeParts p = dateTime_decode(value);
  // Works on a month count from year 0: year 2000, month 1 plus 13 months gives 24013, which is
  // year 2001, month 2.
  const std::int64_t total = static_cast<std::int64_t>(p.year) * 12 + (p.month - 1) + months;
  p.year = static_cast<int>(total / 12);
  p.month = static_cast<int>(total % 12) + 1;
  // A negative total lands in year 0 or below and throws before the month is used.
  if (p.year < 1 || p.year > 9999) throw EDateTimeError("Date out of range");
  // A day past the end of the new month is clamped, so the 31st moved into a 30-day month becomes
  // the 30th; the time of day is kept.
  if (p.day > daysInMonth(p.year, p.month)) p.day = daysInMonth(p.year, p.month);
  return dateTime_encode(p.year, p.month, p.day, p.hour, p.minute, p.second, p.millisecond);
}

TDateTime dateTime_systemNow() {
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
  // Only whole seconds go to the local-time conversion; the milliseconds are added back from the
  // remainder.
  const std::time_t seconds = static_cast<std::time_t>(ms.count() / 1000);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  TDateTime result = 0;
  // A leap second of 60 is clamped to 59 so that the parts stay valid; the return value is
  // ignored, so the result stays 0 if encoding fails.
  dateTime_tryEncode(
      {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
       local.tm_sec > 59 ? 59 : local.tm_sec, static_cast<int>(ms.count() % 1000)},
      result);
  return result;
}
