#include "expressions/MathFunctionParser.h"

#include "base/Strings.h"

#include <string>
#include <string_view>
#include <vector>

bool geoFunctionParser_mathError = false;

namespace {

/// Written numbers are read back by the next rewriting step, so they always use ".".
std::string writeWithPoint(double value) {
  return strings_floatToText(value);
}

/// One left-to-right pass each: three blanks become two, "--" and "- -" become "+".
std::string foldBlanksAndSigns(const std::string& expression) {
  std::string s = strings_replaceText(expression, "  ", " ", true);
  s = strings_replaceText(s, "--", "+", true);
  return strings_replaceText(s, "- -", "+", true);
}

bool isNumberChar(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ',';
}

/// Reads the number at the start of `text` and leaves the remainder in `rest`.
double readLeadingNumber(std::string_view text, std::string_view& rest) {
  std::size_t end = 0;
  while (end < text.size() && isNumberChar(text[end])) ++end;
  rest = text.substr(end);
  if (end == 0) return 0;
  std::string number(text.substr(0, end));
  const char separator = strings_getDecimalSeparator();
  for (char& c : number) {
    if (c == '.') c = separator;
  }
  return strings_textToFloat(number, 0);
}

std::string_view skipLeadingBlanks(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && static_cast<unsigned char>(text[start]) <= ' ') ++start;
  return text.substr(start);
}

double applyOperator(double left, char op, double right) {
  switch (op) {
    case '*':
      return left * right;
    case '/':
      if (right == 0) {
        geoFunctionParser_mathError = true;
        return 0;
      }
      return left / right;
    default:
      geoFunctionParser_mathError = true;
      return 0;
  }
}

/// A term "a op b op c ..." groups to the right: a op (b op (c ...)). The operands and
/// operators are collected first and folded from the right, which gives the same values
/// and error flags as evaluating the right-hand side first at every operator, without
/// recursing once per operator.
double evaluateTerm(std::string_view text) {
  std::vector<double> operands;
  std::string operators;
  std::string_view rest = skipLeadingBlanks(text);
  for (;;) {
    std::string_view remainder;
    operands.push_back(readLeadingNumber(rest, remainder));
    remainder = skipLeadingBlanks(remainder);
    if (remainder.empty()) break;
    operators.push_back(remainder.front());
    rest = skipLeadingBlanks(remainder.substr(1));
  }
  double value = operands.back();
  for (std::size_t i = operators.size(); i-- > 0;) {
    value = applyOperator(operands[i], operators[i], value);
  }
  return value;
}

/// Terms separated by "+" and "-", added and subtracted left to right.
double evaluateSum(std::string_view s) {
  double result = 0;
  char pending = '+';
  while (!s.empty()) {
    const std::size_t opPos = s.find_first_of("+-");
    const double term = evaluateTerm(s.substr(0, opPos));
    result = pending == '+' ? result + term : result - term;
    if (opPos == std::string_view::npos) break;
    pending = s[opPos];
    s = s.substr(opPos + 1);
  }
  return result;
}

struct TParenthesesSplit {
  std::string before;
  std::string inner;
  std::string after;
};

/// Splits at the first "(" and its matching ")". Without a matching ")" the inner text is
/// the rest without its last character and nothing follows.
TParenthesesSplit splitAtParentheses(const std::string& s, std::size_t open) {
  TParenthesesSplit split;
  split.before = s.substr(0, open);
  int depth = 1;
  for (std::size_t i = open + 1; i < s.size(); ++i) {
    if (s[i] == '(') {
      ++depth;
    } else if (s[i] == ')' && --depth == 0) {
      split.inner = s.substr(open + 1, i - open - 1);
      split.after = s.substr(i + 1);
      return split;
    }
  }
  const std::string rest = s.substr(open + 1);
  if (!rest.empty()) split.inner = rest.substr(0, rest.size() - 1);
  return split;
}

double calculate(const std::string& expression, int depth);

/// Replaces the first parenthesised group by its value; the text behind the group is
/// evaluated together with that value and the whole is replaced by the result.
std::string resolveParentheses(const std::string& s, int depth) {
  const std::size_t open = s.find('(');
  if (open == std::string::npos) return s;
  const TParenthesesSplit split = splitAtParentheses(s, open);
  if (split.inner.empty()) return s;
  std::string resolved = split.before + " " + writeWithPoint(calculate(split.inner, depth + 1));
  if (!split.after.empty()) {
    resolved = writeWithPoint(calculate(resolved + " " + split.after, depth + 1));
  }
  return resolved;
}

double calculate(const std::string& expression, int depth) {
  if (depth > mathFunctionParser_maxNestingDepth) {
    geoFunctionParser_mathError = true;
    return 0;
  }
  std::string s = strings_trimLeft(foldBlanksAndSigns(expression));
  s = resolveParentheses(s, depth);
  return evaluateSum(s);
}

}  // namespace

double mathFunctionParser_calculateValueString(const std::string& expression) {
  try {
    return calculate(expression, 0);
  } catch (...) {
    // Only an exhausted allocation can get here; the evaluator reports it like any
    // other unreadable expression.
    geoFunctionParser_mathError = true;
    return 0;
  }
}
