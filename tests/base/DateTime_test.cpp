/*
 * Checks the date functions against a count of days from the zero day 30 December 1899, in which
 * the whole part is the day and the fraction the time of day. Each case is encoded, compared with
 * its expected number and decoded back, so encoding and decoding must agree. Further tests cover
 * rejected dates, the format tokens, the day.month.year text form in both directions and month
 * steps that clip the day.
 */
#include "base/DateTime.h"

#include <gtest/gtest.h>

namespace {

TEST(DateTime, EncodeKnownDays) {
  struct Case {
    DateTimeParts parts;
    double value;
  };
  // Worked numbers: 1 January 2000 is 36526 days on, so 12:00 adds 0.5 and 18:00 adds 0.75; for 29
  // December 1899 at 06:00 the day is -1 and the quarter day is added to its size, giving -1.25.
  const Case cases[] = {
      {{1899, 12, 30}, 0.0},      {{2000, 1, 1}, 36526.0},       {{2000, 1, 1, 12}, 36526.5},
      {{1899, 12, 29, 6}, -1.25},  // before the zero day the time counts forward
      {{1900, 3, 1}, 61.0},       {{2024, 2, 29, 18}, 45351.75},
  };
  for (const Case& c : cases) {
    TDateTime value = 0;
    ASSERT_TRUE(dateTime_tryEncode(c.parts, value));
    EXPECT_DOUBLE_EQ(value, c.value);
    const DateTimeParts back = dateTime_decode(value);
    EXPECT_EQ(back.year, c.parts.year);
    EXPECT_EQ(back.month, c.parts.month);
    EXPECT_EQ(back.day, c.parts.day);
    EXPECT_EQ(back.hour, c.parts.hour);
  }
}

TEST(DateTime, InvalidDatesAreRejected) {
  // Each entry breaks one rule: a 29 February outside a leap year, a month of 13 or 0, a day past
  // the month's end, an hour of 24, a minute of 60, a millisecond of 1000, or year 0.
  const DateTimeParts invalid[] = {
      {2023, 2, 29},
      {2023, 13, 1},
      {2023, 0, 1},
      {2023, 4, 31},
      {2023, 1, 1, 24},
      {2023, 1, 1, 0, 60},
      {2023, 1, 1, 0, 0, 0, 1000},
      {0, 1, 1},
  };
  for (const DateTimeParts& p : invalid) {
    TDateTime value = 0;
    EXPECT_FALSE(dateTime_tryEncode(p, value)) << p.year << "-" << p.month << "-" << p.day;
  }
  // The throwing form rejects the same dates as the try form, and a leap year accepts 29 February.
  EXPECT_THROW(dateTime_encode(2023, 2, 29), EDateTimeError);
  EXPECT_NO_THROW(dateTime_encode(2024, 2, 29));
}

TEST(DateTime, FormatTokens) {
  const TDateTime t = dateTime_encode(2023, 12, 14, 15, 30, 12, 345);
  struct Case {
    const char* pattern;
    const char* expected;
  };
  const Case cases[] = {
      {"yyyymmdd.hhnnsszzz", "20231214.153012345"},
      {"mm.dd hh:nn:ss.zzz", "12.14 15:30:12.345"},
      {"mmdd_", "1214_"},
      {"yyyymmddhhnnsszzz", "20231214153012345"},
  };
  for (const Case& c : cases) EXPECT_EQ(dateTime_format(t, c.pattern), c.expected);
  // A value a hair below midnight is the next day, not 24:00.
  EXPECT_EQ(dateTime_format(36526.0 - 1e-10, "yyyymmdd hhnnsszzz"), "20000101 000000000");
}

TEST(DateTime, ShortDateBothWays) {
  EXPECT_EQ(dateTime_toShortDate(dateTime_encode(2023, 12, 4)), "04.12.2023");
  struct Case {
    const char* text;
    bool ok;
    DateTimeParts date;
  };
  // Accepted text is day.month.year with a four-digit year, optionally followed by one space and
  // h:mm or h:mm:ss; a two-digit year, another separator, a three-digit day, a trailing space or
  // trailing characters all fail.
  const Case cases[] = {
      {"14.12.2023", true, {2023, 12, 14}},
      {"1.2.2023", true, {2023, 2, 1}},
      {"14.12.2023 15:30:12", true, {2023, 12, 14, 15, 30, 12}},
      {"14.12.2023 7:05", true, {2023, 12, 14, 7, 5}},
      {"31.2.2023", false, {}},
      {"14.12.23", false, {}},
      {"14/12/2023", false, {}},
      {"", false, {}},
      {"14.12.2023 ", false, {}},
      {"14.12.2023 25:00", false, {}},
      {"14.12.2023 15:30:12x", false, {}},
      {"114.12.2023", false, {}},
  };
  for (const Case& c : cases) {
    TDateTime value = 0;
    ASSERT_EQ(dateTime_tryParseShortDate(c.text, value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(value, dateTime_encode(c.date.year, c.date.month, c.date.day, c.date.hour,
                                              c.date.minute, c.date.second))
          << c.text;
    }
  }
}

TEST(DateTime, IncMonthClipsTheDay) {
  struct Case {
    DateTimeParts from;
    int months;
    DateTimeParts to;
  };
  // A day past the end of the target month is clipped to its last day: 31 January plus one month
  // gives 29 February in 2024 and 28 February in 2023. Steps over a year boundary carry into the
  // year: November 2023 plus 14 months is January 2025, and January 2023 minus 13 months is
  // December 2021.
  const Case cases[] = {
      {{2024, 1, 31}, 1, {2024, 2, 29}},    {{2023, 1, 31}, 1, {2023, 2, 28}},
      {{2024, 3, 31}, -1, {2024, 2, 29}},   {{2023, 11, 15}, 14, {2025, 1, 15}},
      {{2023, 1, 15}, -13, {2021, 12, 15}},
  };
  for (const Case& c : cases) {
    // The time of 07:30 must come through the month step unchanged.
    const TDateTime from = dateTime_encode(c.from.year, c.from.month, c.from.day, 7, 30);
    EXPECT_DOUBLE_EQ(dateTime_incMonth(from, c.months),
                     dateTime_encode(c.to.year, c.to.month, c.to.day, 7, 30));
  }
}

}  // namespace
