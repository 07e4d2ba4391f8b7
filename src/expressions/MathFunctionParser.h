#pragma once

#include <string>

/// Set by the arithmetic evaluator on a division by zero, an unknown operator or an
/// expression nested too deeply; never cleared by the evaluator itself. The library
/// function "math" clears it before each evaluation and turns a set flag into "".
extern bool geoFunctionParser_mathError;

/// Parentheses nest at most this deep (counting the re-evaluation of the text behind a
/// closing parenthesis as one level); deeper input counts as 0 and sets the error flag
/// instead of exhausting the stack.
inline constexpr int mathFunctionParser_maxNestingDepth = 1000;

/// The value of an arithmetic expression of numbers, "+", "-", "*", "/" and
/// parentheses, computed by rewriting the text:
/// - "+" and "-" group left to right, "*" and "/" right to left ("8/4/2" is 4);
/// - "--" and "- -" read as "+"; a "-" right after "*" or "/" is a subtraction;
/// - a number is the longest run of "0"-"9", "-", ".", ","; either "." or "," is
///   the decimal separator; a run that is not a number counts as 0.
/// Never throws: unreadable parts count as 0 or set geoFunctionParser_mathError.
double mathFunctionParser_calculateValueString(const std::string& expression);
