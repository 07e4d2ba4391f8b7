/*
 * Evaluates the condition functions "not", "invalue", "case" and "if", which work on ";"-separated
 * argument text and write "1"/"0" or a chosen branch. "if" hands its condition to
 * geoFunction_conditionHolds, which finds one comparison operator with findConditionOperator and
 * compares the two sides. "=" and "<>" compare the raw texts, while the ordering operators go
 * through compareSides. "invalue" and "case" test membership in comma lists through isListedValue.
 */
#include "expressions/GeoFunctionLibraryParts.h"

#include "base/Strings.h"

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

namespace {

// Used as the read default so that a text that is no number stays distinguishable from a real 0.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

/// ",a,b," contains ",b,": `value` is one of the comma-separated items of `list`.
bool isListedValue(const std::string& value, const std::string& list) {
  // Wrapping both sides in commas matches whole items only: "b" in "a,b" gives ",a,b," containing
  // ",b,", but "a" in "ab" gives ",ab," without ",a,".
  return ("," + list + ",").find("," + value + ",") != std::string::npos;
}

// position stays npos and text stays empty when the condition has no operator.
struct TConditionOperator {
  std::size_t position = std::string::npos;
  std::string text;
};

/// The first kind of operator that occurs at all, at its first occurrence. Two
/// characters are taken when the second is "=" or ">", so "==" and "=>" are operators of
/// their own that no test knows.
TConditionOperator findConditionOperator(const std::string& condition) {
  // The order decides: in "a=b<c" no "<>", ">=" or "<=" occurs, so "=" at 1 wins, giving left "a"
  // and right "b<c".
  static constexpr std::array<std::string_view, 6> kinds = {"<>", ">=", "<=", "=", ">", "<"};
  TConditionOperator op;
  for (std::string_view kind : kinds) {
    op.position = condition.find(kind);
    if (op.position != std::string::npos) break;
  }
  if (op.position == std::string::npos) return op;
  // For "a<>b" the kind "<>" is found at 1 and the next character is ">", so two characters are
  // taken.
  const std::size_t next = op.position + 1;
  const bool twoChars =
      next < condition.size() && (condition[next] == '=' || condition[next] == '>');
  op.text = condition.substr(op.position, twoChars ? 2 : 1);
  return op;
}

/// Numbers compare as numbers when both sides are numbers, otherwise as texts by
/// character code (byte order of UTF-8 is code point order).
int compareSides(const std::string& left, const std::string& right) {
  // "10" against "9" compares as numbers (1); "10" against "x" compares as texts, "1" before "x"
  // (-1).
  const double leftNumber = functionArgs_readNumber(left, notANumber);
  const double rightNumber = functionArgs_readNumber(right, notANumber);
  if (!std::isnan(leftNumber) && !std::isnan(rightNumber)) {
    return leftNumber < rightNumber ? -1 : (leftNumber > rightNumber ? 1 : 0);
  }
  const int order = left.compare(right);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

}  // namespace

bool geoFunction_conditionHolds(const std::string& condition) {
  const TConditionOperator op = findConditionOperator(condition);
  // "1" holds; "2", "yes" and "" do not.
  if (op.position == std::string::npos) return functionArgs_readIntOr0(condition) == 1;
  const std::string left = condition.substr(0, op.position);
  const std::string right = condition.substr(op.position + op.text.size());
  // Raw text equality, so "1" = "1.0" is false, whereas "1" >= "1.0" is true through compareSides.
  if (op.text == "=") return left == right;
  if (op.text == "<>") return left != right;
  if (op.text == ">=") return compareSides(left, right) >= 0;
  if (op.text == "<=") return compareSides(left, right) <= 0;
  if (op.text == ">") return compareSides(left, right) > 0;
  if (op.text == "<") return compareSides(left, right) < 0;
  // Any other operator text, such as "==" or "=>", makes the condition hold.
  return true;
}

void geoFunction_not(TFunctionCall& call, std::string& result) {
  // Only the first trimmed item counts; a non-number leaves the result empty, 0 gives "1" and any
  // other number "0".
  const double value = functionArgs_readNumber(functionArgs_split(call.args).front(), notANumber);
  if (std::isnan(value)) return;
  result = value == 0 ? "1" : "0";
}

void geoFunction_invalue(TFunctionCall& call, std::string& result) {
  result = "0";
  const TArgHalves halves = functionArgs_halves(call.args);
  // Without ";" the argument text is returned unchanged.
  if (!halves.hasSeparator) {
    result = call.args;
    return;
  }
  // "b;a,b,c" gives "1".
  if (isListedValue(halves.before, halves.after)) result = "1";
}

// "b;a,b:X;c:Y" gives "X": each ";" entry after the first ";" is "keys:answer", and the first
// entry whose comma list holds the value wins.
void geoFunction_case(TFunctionCall& call, std::string& result) {
  const TArgHalves halves = functionArgs_halves(call.args);
  if (!halves.hasSeparator) return;
  for (const std::string& entry : functionArgs_splitRaw(halves.after)) {
    // Stops at the first non-empty answer; a matching entry with an empty answer lets later
    // entries still match.
    if (!result.empty()) break;
    const std::size_t colon = entry.find(':');
    // An entry without ":" has an empty key list and is its whole text as answer.
    const std::string key = colon == std::string::npos ? std::string() : entry.substr(0, colon);
    const std::string answer = colon == std::string::npos ? entry : entry.substr(colon + 1);
    if (isListedValue(halves.before, key)) result = answer;
  }
}

void geoFunction_if(TFunctionCall& call, std::string& result) {
  const TArgHalves halves = functionArgs_halves(call.args);
  if (!halves.hasSeparator) return;
  // "cond;then;else": the else branch is everything behind the second ";", and "x=1;yes" gives ""
  // when the condition fails.
  const TArgHalves branches = functionArgs_halves(halves.after);
  result = geoFunction_conditionHolds(halves.before) ? branches.before : branches.after;
}
