#pragma once

#include <exception>
#include <string>
#include <utility>

/// A date and time as one number: days since 30 December 1899 (the integer part) plus
/// the time of day as a fraction. 1 January 2000, 00:00 is 36526.0. Local time.
using TDateTime = double;

struct DateTimeParts {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

/// Throws EDateTimeError for an impossible date or time.
TDateTime dateTime_encode(int year, int month, int day, int hour = 0, int minute = 0,
                          int second = 0, int millisecond = 0);
bool dateTime_tryEncode(const DateTimeParts& parts, TDateTime& result);
DateTimeParts dateTime_decode(TDateTime value);

/// Formats with the tokens yyyy, mm (month; minutes only as "nn"), dd, hh (00-23), nn,
/// ss, zzz; every other character is copied. Example: "yyyymmdd.hhnnsszzz".
std::string dateTime_format(TDateTime value, const std::string& pattern);

/// Short date of the user's locale, as the platform writes it, and its reverse.
/// The short date format is "dd.mm.yyyy"; parsing accepts one or two digits for day and
/// month and four for the year.
std::string dateTime_toShortDate(TDateTime value);
/// Reads a short date, optionally followed by " h:nn" or " h:nn:ss" (as date values with a
/// time of day are written).
bool dateTime_tryParseShortDate(const std::string& text, TDateTime& result);

/// Adds months or years keeping the day of month, clipped to the target month's length.
TDateTime dateTime_incMonth(TDateTime value, int months);

/// The system's local time, without any correction.
TDateTime dateTime_systemNow();

struct EDateTimeError : std::exception {
  explicit EDateTimeError(std::string message) : msg(std::move(message)) {}
  const char* what() const noexcept override { return msg.c_str(); }
  std::string msg;
};
