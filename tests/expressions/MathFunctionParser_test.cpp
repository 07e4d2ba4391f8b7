/*
 * Checks `mathFunctionParser_calculateValueString`, the evaluator behind `%math`, for its values,
 * its grouping rules, its nesting limit and the shared flag `geoFunctionParser_mathError`, which
 * it sets on failure.
 */
#include "expressions/MathFunctionParser.h"

#include "ExpressionsTestSupport.h"
#include "base/Strings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class MathFunctionParserTest : public ExpressionsTest {};

// error is the expected flag after evaluating with a cleared flag; every error case also expects
// the value 0.
struct MathCase {
  const char* expression;
  double expected;
  bool error;
};

// Values and error flags of the evaluator, including its own grouping rules: "*" and "/"
// group to the right, a "-" after "*" is a subtraction, "--" reads as "+".
constexpr MathCase mathCases[] = {
    {"2+3*4", 14, false},   {"10-2-3", 5, false},      {"8/4/2", 4, false},
    {"12/4*2", 1.5, false}, {"-5+3", -2, false},       {" 7 ", 7, false},
    {"", 0, false},         {"2*(3+4)", 14, false},    {"(1+2)*3", 9, false},
    {"((2))", 2, false},    {"(1)+(2)+(3)", 6, false}, {"3,5*2", 7, false},
    {"1.5*2", 3, false},    {"5--3", 8, false},        {"3- -4", 7, false},
    {"1   +  2", 3, false}, {"2*-3", -3, false},       {"(1+2", 1, false},
    {"1-2,5", -1.5, false}, {"5/0", 0, true},          {"2^3", 0, true},
    {"2*()", 0, true},      {"abc", 0, true},          {"1/(2-2)", 0, true},
};

TEST_F(MathFunctionParserTest, ValuesAndErrorFlag) {
  // Each case runs under both separators, showing that input reads '.' and ',' alike. Since "*"
  // and "/" group to the right, "12/4*2" is 12/(4*2), which is 1.5.
  for (const char separator : {'.', ','}) {
    strings_setDecimalSeparator(separator);
    for (const MathCase& c : mathCases) {
      SCOPED_TRACE(std::string("separator ") + separator + ", expression \"" + c.expression + "\"");
      // The flag must be cleared by the caller before each case, because the evaluator only ever
      // sets it.
      geoFunctionParser_mathError = false;
      EXPECT_DOUBLE_EQ(mathFunctionParser_calculateValueString(c.expression), c.expected);
      EXPECT_EQ(geoFunctionParser_mathError, c.error);
    }
  }
}

TEST_F(MathFunctionParserTest, EvaluatorNeverClearsTheErrorFlag) {
  geoFunctionParser_mathError = true;
  EXPECT_DOUBLE_EQ(mathFunctionParser_calculateValueString("1+1"), 2);
  EXPECT_TRUE(geoFunctionParser_mathError);
}

TEST_F(MathFunctionParserTest, DeepNestingIsAnErrorNotACrash) {
  struct Case {
    int depth;
    double expected;
    bool error;
  };
  // Just under `mathFunctionParser_maxNestingDepth` the expression still evaluates to 1. Twenty
  // times the limit must yield 0 with the error flag set instead of exhausting the stack.
  const Case cases[] = {
      {mathFunctionParser_maxNestingDepth - 10, 1, false},
      {mathFunctionParser_maxNestingDepth * 20, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    geoFunctionParser_mathError = false;
    // The expression is depth '(' characters, then "1", then depth ')' characters.
    const std::string expression = std::string(static_cast<std::size_t>(c.depth), '(') + "1" +
                                   std::string(static_cast<std::size_t>(c.depth), ')');
    EXPECT_DOUBLE_EQ(mathFunctionParser_calculateValueString(expression), c.expected);
    EXPECT_EQ(geoFunctionParser_mathError, c.error);
  }
}

}  // namespace
