/*
 * Checks strings_formatArgs and the variadic strings_format against tables of patterns. Each
 * FormatCase pairs a pattern and its argument list with the text expected. A second table lists
 * pattern and argument pairs that must raise EFormatError. Together the cases fix precision
 * padding for integers, upper-case hex, rounding of the decimal form away from zero, widths
 * counted in UTF-8 characters, numbered and starred arguments, and use of the process decimal
 * separator.
 */
#include "base/Format.h"

#include <gtest/gtest.h>

#include "base/Strings.h"

namespace {

struct FormatCase {
  std::string pattern;
  std::vector<FormatArg> args;
  std::string expected;
};

using I = std::int64_t;

TEST(Format, Conversions) {
  // The separator is process-wide, so it is reset first; otherwise a "," left by another test
  // would change every float row here.
  strings_reset();
  const FormatCase cases[] = {
      {"Ebene %s: %d Objekte", {std::string("ele_kabel"), I{42}}, "Ebene ele_kabel: 42 Objekte"},
      {"%.4d", {I{815}}, "0815"},
      {"%.4d", {I{-5}}, "-0005"},
      {"%.4d", {I{123456}}, "123456"},
      {"%.d", {I{1234567890123}}, "1234567890123"},
      {"%.d", {I{0}}, "0"},
      {"%d", {I{INT64_MIN}}, "-9223372036854775808"},
      {"%5d|%-5d|", {I{42}, I{42}}, "   42|42   |"},
      {"%x %.4x", {I{255}, I{10}}, "FF 000A"},
      {"%x", {I{-1}}, "FFFFFFFF"},
      {"%f", {1.5}, "1.50"},
      {"%f", {-0.001}, "0.00"},
      {"%1.1f", {0.25}, "0.3"},  // halves go away from zero ...
      {"%1.1f", {-0.25}, "-0.3"},
      {"%.2f", {2.675}, "2.68"},  // ... on the number as written, not its binary neighbour
      {"%.2f", {1.005}, "1.01"},
      {"%.0f", {0.5}, "1"},
      {"%.3f", {0.0006}, "0.001"},
      {"%.2f", {99.999}, "100.00"},
      {"%10.3f", {3.14159}, "     3.142"},
      {"%1.9f", {20231214.1530601}, "20231214.153060100"},  // not the binary "...101"
      {"%1.6f", {1e22}, "10000000000000000000000.000000"},
      {"%g", {0.1 + 0.2}, "0.3"},
      {"%%d %s", {std::string("x")}, "%d x"},
      {"%5s|%-5s|", {std::string("äö"), std::string("ü")}, "   äö|ü    |"},
      {"%.2s", {std::string("äöü")}, "äö"},
      {"%1:s %0:s", {std::string("a"), std::string("b")}, "b a"},
      {"%*d", {I{4}, I{7}}, "   7"},
      {"%d", {I{1}, I{2}}, "1"},  // extra arguments are ignored
      {"%D", {I{3}}, "3"},
  };
  for (const FormatCase& c : cases) {
    // The pattern is streamed into the failure message so a failing row can be found in the table.
    EXPECT_EQ(strings_formatArgs(c.pattern, c.args), c.expected) << c.pattern;
  }
}

TEST(Format, FloatsUseTheProcessSeparator) {
  strings_setDecimalSeparator(',');
  EXPECT_EQ(strings_format("%f", 1.5), "1,50");
  EXPECT_EQ(strings_format("%1.1f|%g", 2.25, 0.5), "2,3|0,5");
  // Resetting puts "." back and has to be the last step, because later tests expect the default
  // separator.
  strings_reset();
  EXPECT_EQ(strings_format("%f", 1.5), "1.50");
}

TEST(Format, MismatchesThrow) {
  // The expected text is unused here. Each row is a type mismatch, a missing argument, an unknown
  // or unfinished conversion, a non-integer star width or an oversized width.
  const FormatCase cases[] = {
      {"%d", {std::string("x")}, ""},
      {"%x", {1.5}, ""},
      {"%s", {I{1}}, ""},
      {"%s", {1.0}, ""},
      {"%f", {I{1}}, ""},
      {"%s %s", {std::string("a")}, ""},
      {"%d", {}, ""},
      {"%q", {I{1}}, ""},
      {"abc%", {}, ""},
      {"%5", {I{1}}, ""},
      {"%*d", {1.0, I{1}}, ""},
      {"%999999999d", {I{1}}, ""},
  };
  for (const FormatCase& c : cases) {
    EXPECT_THROW(strings_formatArgs(c.pattern, c.args), EFormatError) << c.pattern;
  }
}

TEST(Format, VariadicFrontConvertsArgumentTypes) {
  const long count = 7;
  const std::string text = "x";
  // A long and a bool both reach %d as integers, with true printed as 1, and a string literal
  // reaches %s as text.
  EXPECT_EQ(strings_format("%s %d %d %s", text, count, true, "lit"), "x 7 1 lit");
  // A plain int 3 arrives as an integer, so %f rejects it just as the table rejects I{1}.
  EXPECT_THROW(strings_format("%f", 3), EFormatError);
}

}  // namespace
