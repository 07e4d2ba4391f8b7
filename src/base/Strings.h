#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/DateTime.h"

/// An ordered list of text lines, also used as a name=value list.
using TStringList = std::vector<std::string>;

// ---- ASCII case folding and trimming (letters A-Z only; other characters exact) ----

char strings_lowerAsciiChar(char c);
std::string strings_lowerAscii(std::string_view text);
std::string strings_upperAscii(std::string_view text);
/// Equality ignoring the case of A-Z only; never allocates.
bool strings_sameText(std::string_view a, std::string_view b);
/// Ordering ignoring the case of A-Z only (-1, 0, 1), by byte value otherwise.
int strings_compareText(std::string_view a, std::string_view b);
bool strings_startsWithText(std::string_view text, std::string_view prefix);
/// Removes blanks and control characters (codes up to 32) at both ends / one end.
std::string strings_trim(std::string_view text);
std::string strings_trimLeft(std::string_view text);
std::string strings_trimRight(std::string_view text);

// ---- Numbers (never dependent on the C locale) ----

/// The process-wide decimal separator, "." or ","; the export run sets ".".
void strings_setDecimalSeparator(char separator);
char strings_getDecimalSeparator();

/// Empty text gives `def`. With "." as separator every "," becomes "." (and the reverse
/// with ","); "-" and "\" give `def`; a text that does not convert gives `def`.
double strings_textToFloat(const std::string& text, double def);
long double strings_textToExtended(const std::string& text, long double def);
/// Strict conversion with the given separator; false when the whole text is no number.
bool strings_tryTextToFloat(std::string_view text, double& value, char separator);
/// The integer value of the text, 0 when it is not a valid 32-bit integer.
int strings_textToInt(const std::string& text);
/// Strict 32-/64-bit integer conversion (optional sign, decimal digits; leading blanks
/// allowed, nothing after the digits). False when not an integer or out of range.
bool strings_tryTextToInt(std::string_view text, int& value);
bool strings_tryTextToInt64(std::string_view text, std::int64_t& value);

/// General floating form with up to `digits` significant digits, no trailing zeros;
/// scientific ("1E20", "1.5E-7") below 1E-5 or with more than `digits` integer digits.
std::string strings_formatGeneral(double value, int digits, char separator);
/// The general form with 15 digits and "." whatever the process separator.
std::string strings_floatToText(double value);
/// The number with exactly `decimals` decimals, rounded, with the given separator.
std::string strings_formatFixed(double value, int decimals, char separator);

/// 0 when |dt| <= 0.0001; otherwise dt written "yyyymmdd.hhnnsszzz" and read back.
double strings_dateTimeToFloat(TDateTime dt);
/// The inverse of strings_dateTimeToFloat; 0 for values not above 19000000 or for an
/// impossible date (then a diagnostic message names `context`).
TDateTime floatDateTimeToDateTime(const std::string& context, double value);

// ---- Text editing ----

/// Replaces every occurrence of `find`, left to right without overlaps and without
/// rescanning replaced text. An empty `find` leaves the text unchanged.
std::string strings_replaceText(const std::string& text, const std::string& find,
                                const std::string& replacement, bool caseSensitive);
/// Characters in `special`, below 32 or above 254 (with `escapeHigh` also 128 and above)
/// become "&#" code ";". Codes are Unicode code points.
std::string strings_escapeChars(const std::string& text, const std::string& special,
                                bool escapeHigh);
std::string strings_xmlEscape(const std::string& text, const std::string& extra = "");
std::string strings_xmlUnescape(const std::string& text);
std::string strings_toIdentifier(const std::string& text, const std::string& allowed);
/// Splits at `separator`; a `quote` (or '\0' for none) encloses an item.
TStringList strings_splitText(const std::string& text, char separator, char quote);
std::string strings_getListValue(const std::string& text, const std::string& key);

// ---- name=value lists ----

int strings_indexOfName(const TStringList& list, const std::string& name);
std::pair<std::string, std::string> strings_splitNameValue(const std::string& text);
/// The value after the first "=" of the first line named `name` (ignoring case), "".
std::string strings_getValue(const TStringList& list, const std::string& name);
/// Replaces the value of the first line named `name`, or appends "name=value".
void strings_setValue(TStringList& list, const std::string& name, const std::string& value);
void strings_sortList(TStringList& list, bool caseSensitive);
std::string strings_findSortedValue(const TStringList& list, const std::string& name,
                                    bool caseSensitive);
int strings_findSortedIndex(const TStringList& list, const std::string& text, bool byName,
                            bool caseSensitive);
int strings_insertSorted(TStringList& list, const std::string& text, bool caseSensitive);

/// Resets the module state (decimal separator ".") for tests.
void strings_reset();
