/*
 * Provides the text helpers the program shares: ASCII-only case folding and comparison, trimming,
 * number parsing and formatting, a packed yyyymmdd.hhnnsszzz date number, XML-style escaping,
 * splitting and name=value lists. Formatting works on a Decimal digit string built from the
 * shortest round-tripping form of a double, so rounding acts on the digits a user would see.
 * Parsing passes one grammar check before std::from_chars and honours a process-wide decimal
 * separator. Sorted-list search expects a list ordered by strings_sortList or strings_insertSorted
 * with the same case setting.
 */
#include "base/Strings.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/DebugMessages.h"
#include "base/Format.h"
#include "base/Utf8.h"

namespace {

// Read by threads that load tables while the owning thread may set it (a dump writer
// sets and restores it): atomic, so that every reader sees one whole value.
std::atomic<char> gDecimalSeparator{'.'};

// Control bytes and the space count as blank; bytes from 128 up do not, since the comparison is on
// the unsigned value.
bool isBlank(char c) {
  return static_cast<unsigned char>(c) <= 32;
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// ---- decimal digits of a double ----

/// value = 0.d1 d2 ... dn x 10^exponent, digits without leading zeros.
struct Decimal {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

/// The shortest decimal form that reads back as the same double. Rounding works on
/// these digits, so 0.125 and 2.675 round like the numbers a user typed.
Decimal toDecimal(double value) {
  // Scientific std::to_chars without a precision gives the shortest text that reads back, such as
  // "2.675e+00": digits "2675", exponent 0 + 1 = 1, so 0.2675 x 10^1. Zero gives digit "0" and
  // exponent 1.
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  Decimal d;
  std::size_t i = 0;
  if (text[i] == '-') {
    d.negative = true;
    ++i;
  }
  for (; i < text.size() && text[i] != 'e'; ++i) {
    if (isDigit(text[i])) d.digits += text[i];
  }
  int exponent = 0;
  const char* first = text.data() + i + 1;
  if (*first == '+') ++first;
  std::from_chars(first, text.data() + text.size(), exponent);
  d.exponent = exponent + 1;
  return d;
}

/// Keeps `keep` digits, rounding the dropped rest half away from zero.
void roundDecimal(Decimal& d, int keep) {
  // A negative count means the rounding position lies more than one place before the first digit,
  // so the value rounds to zero; with keep 0 the first digit alone decides, 0.6 (digits "6",
  // exponent 0) becoming digits "1" with exponent 1 below.
  if (keep < 0) {
    d.digits.clear();
    return;
  }
  if (static_cast<std::size_t>(keep) >= d.digits.size()) return;
  // Only the first dropped digit decides, which works because the digits are the shortest form,
  // not the binary expansion: "2675" kept to three digits becomes "268".
  const bool roundUp = d.digits[static_cast<std::size_t>(keep)] >= '5';
  d.digits.resize(static_cast<std::size_t>(keep));
  if (!roundUp) return;
  int i = keep - 1;
  for (; i >= 0; --i) {
    char& c = d.digits[static_cast<std::size_t>(i)];
    if (c != '9') {
      ++c;
      break;
    }
    c = '0';
  }
  if (i < 0) {  // 9.99 -> 10.0: one more integer digit
    d.digits.insert(d.digits.begin(), '1');
    d.exponent += 1;
  }
}

void stripTrailingZeros(std::string& digits) {
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
}

std::string nonFiniteText(double value) {
  if (std::isnan(value)) return "NAN";
  return value < 0 ? "-INF" : "INF";
}

std::string exponentText(int exponent) {
  return std::string("E") + (exponent < 0 ? "-" : "") + std::to_string(std::abs(exponent));
}

// ---- number grammar ----

/// [+-] digits [sep digits] [(E|e) [+-] digits], at least one mantissa digit; written
/// back with "." and without "+" for std::from_chars.
bool normalizeNumber(std::string_view text, char separator, std::string& out) {
  out.clear();
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    // A "+" is dropped because std::from_chars does not accept one.
    if (text[i] == '-') out += '-';
    ++i;
  }
  std::size_t mantissaDigits = 0;
  for (; i < text.size() && isDigit(text[i]); ++i, ++mantissaDigits) out += text[i];
  // Only the given separator counts as the point; it is written as "." since std::from_chars
  // expects that.
  if (i < text.size() && text[i] == separator) {
    out += '.';
    for (++i; i < text.size() && isDigit(text[i]); ++i, ++mantissaDigits) out += text[i];
  }
  // Digits on either side of the separator count, so a lone sign or separator is rejected.
  if (mantissaDigits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    out += 'e';
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      if (text[i] == '-') out += '-';
      ++i;
    }
    std::size_t exponentDigits = 0;
    for (; i < text.size() && isDigit(text[i]); ++i, ++exponentDigits) out += text[i];
    // An exponent mark needs a digit after its optional sign: "1E" and "1E+" fail.
    if (exponentDigits == 0) return false;
  }
  // Blanks are never skipped, so a leading or trailing space also fails here.
  return i == text.size();
}

/// The separator rule shared by both precisions: the other separator character is
/// read as the process separator.
std::string withProcessSeparator(const std::string& text) {
  std::string t = text;
  const char separator = gDecimalSeparator;
  // Both "." and "," are read as the process separator, so with "," set "1.5" still reads as 1.5;
  // a grouped "1,234.5" becomes "1.234.5" under "." and fails, giving the default.
  const char other = separator == '.' ? ',' : '.';
  for (char& c : t) {
    if (c == other) c = separator;
  }
  return t;
}

template <typename Float>
bool parseFloat(std::string_view text, Float& value, char separator) {
  std::string normalized;
  if (!normalizeNumber(text, separator, normalized)) return false;
  Float parsed{};
  const auto result =
      std::from_chars(normalized.data(), normalized.data() + normalized.size(), parsed);
  if (result.ec != std::errc() || result.ptr != normalized.data() + normalized.size()) return false;
  value = parsed;
  return true;
}

// ---- list comparisons ----

int compareLines(std::string_view a, std::string_view b, bool caseSensitive) {
  // The case-insensitive order folds ASCII letters only and compares the rest as unsigned bytes;
  // both branches return -1, 0 or 1.
  if (!caseSensitive) return strings_compareText(a, b);
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

/// A line up to and including its first "=", or the whole line. Ordering these keys
/// agrees with the ordering of whole lines, so a list sorted by lines can be searched
/// by name.
std::string_view nameKeyOfLine(std::string_view line) {
  const std::size_t eq = line.find('=');
  return eq == std::string_view::npos ? line : line.substr(0, eq + 1);
}

std::string nameKeyOfText(std::string_view text) {
  // The name with "=" added whether or not one was there: "a=b" and "a" both give "a=", matching
  // the keys nameKeyOfLine takes from lines.
  const std::size_t eq = text.find('=');
  return std::string(eq == std::string_view::npos ? text : text.substr(0, eq)) + "=";
}

/// First index whose key is not below `key` (lower bound).
template <typename KeyOf>
int lowerBound(const TStringList& list, std::string_view key, bool caseSensitive, KeyOf keyOf) {
  // The list must be sorted with the same case setting; on ties the first equal key's index comes
  // back, and list.size() when every key is below.
  int low = 0;
  int high = static_cast<int>(list.size());
  while (low < high) {
    const int mid = low + (high - low) / 2;
    if (compareLines(keyOf(list[static_cast<std::size_t>(mid)]), key, caseSensitive) < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

// Hoare partition around the middle element, as the list has always been sorted; equal
// lines may change their order.
void quickSort(TStringList& list, int left, int right, bool caseSensitive) {
  auto at = [&](int i) -> std::string& { return list[static_cast<std::size_t>(i)]; };
  do {
    int i = left;
    int j = right;
    // Copied, because the swaps below can move the middle element.
    const std::string pivot = at((left + right) / 2);
    do {
      while (compareLines(at(i), pivot, caseSensitive) < 0) ++i;
      while (compareLines(at(j), pivot, caseSensitive) > 0) --j;
      if (i <= j) {
        if (i != j) std::swap(at(i), at(j));
        ++i;
        --j;
      }
    } while (i <= j);
    // Only the left part recurses; the right part becomes the next pass of the outer loop, so call
    // depth grows only with left parts.
    if (left < j) quickSort(list, left, j, caseSensitive);
    left = i;
  } while (left < right);
}

}  // namespace

// ---- ASCII case folding and trimming ----

char strings_lowerAsciiChar(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string strings_lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = strings_lowerAsciiChar(c);
  return out;
}

std::string strings_upperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool strings_sameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (strings_lowerAsciiChar(a[i]) != strings_lowerAsciiChar(b[i])) return false;
  }
  return true;
}

// A text that is a prefix of the other sorts first ("ab" before "ABC"); otherwise the first
// differing folded byte decides.
int strings_compareText(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(strings_lowerAsciiChar(a[i]));
    const auto cb = static_cast<unsigned char>(strings_lowerAsciiChar(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool strings_startsWithText(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strings_sameText(text.substr(0, prefix.size()), prefix);
}

std::string strings_trimLeft(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size() && isBlank(text[begin])) ++begin;
  return std::string(text.substr(begin));
}

std::string strings_trimRight(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && isBlank(text[end - 1])) --end;
  return std::string(text.substr(0, end));
}

std::string strings_trim(std::string_view text) {
  return strings_trimLeft(strings_trimRight(text));
}

// ---- Numbers ----

void strings_setDecimalSeparator(char separator) {
  gDecimalSeparator = separator;
}
char strings_getDecimalSeparator() {
  return gDecimalSeparator;
}

bool strings_tryTextToFloat(std::string_view text, double& value, char separator) {
  return parseFloat(text, value, separator);
}

// Empty or unreadable text gives def; "." and "," both act as the decimal separator here.
double strings_textToFloat(const std::string& text, double def) {
  if (text.empty()) return def;
  const std::string t = withProcessSeparator(text);
  if (t == "-" || t == "\\") return def;
  double value = 0;
  return parseFloat(t, value, gDecimalSeparator) ? value : def;
}

long double strings_textToExtended(const std::string& text, long double def) {
  if (text.empty()) return def;
  const std::string t = withProcessSeparator(text);
  if (t == "-" || t == "\\") return def;
  long double value = 0;
  return parseFloat(t, value, gDecimalSeparator) ? value : def;
}

bool strings_tryTextToInt64(std::string_view text, std::int64_t& value) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size() || !isDigit(text[i])) return false;
  std::uint64_t magnitude = 0;
  // The magnitude may reach 2^63 only for a negative number, so "-9223372036854775808" reads while
  // "9223372036854775808" fails.
  const std::uint64_t limit =
      negative ? 0 - static_cast<std::uint64_t>(INT64_MIN) : static_cast<std::uint64_t>(INT64_MAX);
  for (; i < text.size(); ++i) {
    if (!isDigit(text[i])) return false;
    const auto digit = static_cast<std::uint64_t>(text[i] - '0');
    // Checked before multiplying: with limit 9223372036854775807 and magnitude 922337203685477580,
    // a next digit 8 gives (limit - 8) / 10 = 922337203685477579, smaller, so the text is rejected
    // without overflow.
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  // For the magnitude 2^63, 0 - magnitude in unsigned arithmetic is again 2^63, which converts to
  // INT64_MIN.
  value =
      negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

bool strings_tryTextToInt(std::string_view text, int& value) {
  std::int64_t wide = 0;
  if (!strings_tryTextToInt64(text, wide) || wide < std::numeric_limits<int>::min() ||
      wide > std::numeric_limits<int>::max()) {
    return false;
  }
  value = static_cast<int>(wide);
  return true;
}

int strings_textToInt(const std::string& text) {
  int value = 0;
  // Failure and the text "0" both give 0; strings_tryTextToInt tells them apart.
  return strings_tryTextToInt(text, value) ? value : 0;
}

std::string strings_formatFixed(double value, int decimals, char separator) {
  if (!std::isfinite(value)) return nonFiniteText(value);
  if (decimals < 0) decimals = 0;
  Decimal d = toDecimal(value);
  if (value == 0) d.digits.clear();
  roundDecimal(d, d.exponent + decimals);
  // Tested after rounding, so -0.001 with two decimals, like -0, prints "0.00" without a minus.
  const bool zero = d.digits.find_first_not_of('0') == std::string::npos;
  // Pad so that the integer digits and all decimals can be read off by position.
  std::string digits = d.digits;
  int exponent = d.exponent;
  if (exponent < 1) {
    // Example: 0.125 with 2 decimals has digits "125", exponent 0; keep 2 rounds on the "5" to
    // "13"; one zero goes in front, "013" with exponent 1, giving "0" + "." + "13".
    digits.insert(0, static_cast<std::size_t>(1 - exponent), '0');
    exponent = 1;
  }
  // Zeros fill in where the digits stop early: 1200 with one decimal has digits "12", exponent 4,
  // padded to "12000", written "1200.0".
  const std::size_t wanted = static_cast<std::size_t>(exponent + decimals);
  if (digits.size() < wanted) digits.append(wanted - digits.size(), '0');
  std::string out = (d.negative && !zero) ? "-" : "";
  out += digits.substr(0, static_cast<std::size_t>(exponent));
  if (decimals > 0) {
    out += separator;
    out += digits.substr(static_cast<std::size_t>(exponent), static_cast<std::size_t>(decimals));
  }
  return out;
}

std::string strings_formatGeneral(double value, int digits, char separator) {
  if (!std::isfinite(value)) return nonFiniteText(value);
  if (value == 0) return "0";
  if (digits < 1 || digits > 17) digits = 15;
  Decimal d = toDecimal(value);
  roundDecimal(d, digits);
  stripTrailingZeros(d.digits);
  std::string out = d.negative ? "-" : "";
  // Scientific when there are more integer digits than the precision or the value is below 0.0001:
  // 1234567 at 3 digits becomes "123", exponent 7, printed "1.23E6"; 0.00001 (exponent -4) prints
  // plainly, 0.000001 as "1E-6".
  if (d.exponent > digits || d.exponent < -4) {
    out += d.digits[0];
    if (d.digits.size() > 1) out += separator + d.digits.substr(1);
    return out + exponentText(d.exponent - 1);
  }
  // Below 1, -exponent zeros follow the point: 0.00012 (digits "12", exponent -3) gives "0.00012".
  if (d.exponent <= 0) {
    return out + "0" + separator + std::string(static_cast<std::size_t>(-d.exponent), '0') +
           d.digits;
  }
  const auto integerDigits = static_cast<std::size_t>(d.exponent);
  // Whole numbers get their trailing zeros back: digits "12" with exponent 4 give "1200", with no
  // separator.
  if (d.digits.size() <= integerDigits) {
    return out + d.digits + std::string(integerDigits - d.digits.size(), '0');
  }
  return out + d.digits.substr(0, integerDigits) + separator + d.digits.substr(integerDigits);
}

std::string strings_floatToText(double value) {
  return strings_formatGeneral(value, 15, '.');
}

double strings_dateTimeToFloat(TDateTime dt) {
  // Values within 0.0001 of zero mean no date and give 0; others are written as yyyymmdd.hhnnsszzz
  // and read back, whichever of "." and "," the text holds.
  if (std::fabs(dt) <= 0.0001) return 0;
  return strings_textToFloat(dateTime_format(dt, "yyyymmdd.hhnnsszzz"), 0);
}

namespace {

struct FloatDateParts {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

/// yyyymmdd.hhnnsszzz read position by position from the nine-decimal form.
FloatDateParts floatDatePartsFromText(const std::string& s) {
  // Offsets assume "%1.9f" text with eight integer digits: point at 8, hours 9-10, minutes 11-12,
  // seconds 13-14, milliseconds 15-17, so all nine decimals are used.
  auto field = [&](std::size_t first, std::size_t count) {
    return strings_textToInt(s.substr(first, count));
  };
  return {field(0, 4),  field(4, 2),  field(6, 2), field(9, 2),
          field(11, 2), field(13, 2), field(15, 3)};
}

/// More than eight digits before the point: the parts are taken arithmetically.
FloatDateParts floatDatePartsFromNumber(double value) {
  // Values from 1e15 throw, which the caller logs; below that the integer part fits std::int64_t,
  // its last four digits give month and day and the rest the year, capped to the int range.
  if (value >= 1e15) throw EDateTimeError("Invalid date");
  const auto d = static_cast<std::int64_t>(std::floor(value));
  // The first six fraction digits hold hhnnss; the rest times 1000, rounded, is the millisecond,
  // which can reach 1000 and is clamped later.
  const double f = (value - static_cast<double>(d)) * 1000000;
  const auto g = static_cast<std::int64_t>(std::floor(f));
  FloatDateParts p;
  p.year = static_cast<int>(std::min<std::int64_t>(d / 10000, INT32_MAX));
  p.month = static_cast<int>((d / 100) % 100);
  p.day = static_cast<int>(d % 100);
  p.hour = static_cast<int>(g / 10000);
  p.minute = static_cast<int>((g / 100) % 100);
  p.second = static_cast<int>(g % 100);
  p.millisecond = static_cast<int>(std::llround((f - static_cast<double>(g)) * 1000));
  return p;
}

TDateTime composeFloatDate(FloatDateParts p) {
  // A second of 60 or more is encoded as 59 and one second, 1/86400 of a day, is added afterwards;
  // hours, days and months pass unchanged to dateTime_encode.
  const bool leapSecond = p.second >= 60;
  if (p.minute > 59) p.minute = 59;
  if (p.second > 59) p.second = 59;
  if (p.millisecond > 999) p.millisecond = 999;
  TDateTime result =
      dateTime_encode(p.year, p.month, p.day, p.hour, p.minute, p.second, p.millisecond);
  if (leapSecond) result += 1.0 / 86400;
  return result;
}

}  // namespace

TDateTime floatDateTimeToDateTime(const std::string& context, double value) {
  // Anything not above 19000000, NaN included, gives 0.
  if (!(value > 19000000)) return 0;
  try {
    std::string s = strings_format("%1.9f", value);
    // The formatter may write "," as the point; with exactly eight integer digits the point is at
    // index 8 and the text path is taken, otherwise the arithmetic one.
    if (s.size() > 8 && s[8] == ',') s[8] = '.';
    const FloatDateParts parts =
        (s.size() > 8 && s[8] == '.') ? floatDatePartsFromText(s) : floatDatePartsFromNumber(value);
    return composeFloatDate(parts);
  } catch (const std::exception& e) {
    debugMessage("Strings", 0,
                 strings_format("Exception in \"floatDateTimeToDateTime\" (%s) for date=%1.9f: %s",
                                context, value, std::string(e.what())));
    return 0;
  }
}

// ---- Text editing ----

std::string strings_replaceText(const std::string& text, const std::string& find,
                                const std::string& replacement, bool caseSensitive) {
  // An empty needle would be found at the same position forever, so the text comes back unchanged.
  if (find.empty()) return text;
  // ASCII lower-casing keeps every byte in place, so hits in the folded copies index the original,
  // whose own bytes are copied around each replacement; matches are taken left to right without
  // overlap.
  const std::string haystack = caseSensitive ? text : strings_lowerAscii(text);
  const std::string needle = caseSensitive ? find : strings_lowerAscii(find);
  std::string out;
  std::size_t pos = 0;
  for (std::size_t hit = haystack.find(needle); hit != std::string::npos;
       hit = haystack.find(needle, pos)) {
    out.append(text, pos, hit - pos);
    out += replacement;
    pos = hit + needle.size();
  }
  out.append(text, pos, std::string::npos);
  return out;
}

namespace {

bool containsCodePoint(std::string_view set, char32_t codePoint) {
  for (std::size_t offset = 0; offset < set.size();) {
    if (utf8_decodeAt(set, offset) == codePoint) return true;
  }
  return false;
}

}  // namespace

std::string strings_escapeChars(const std::string& text, const std::string& special,
                                bool escapeHigh) {
  std::string out;
  for (std::size_t offset = 0; offset < text.size();) {
    const std::size_t start = offset;
    const char32_t c = utf8_decodeAt(text, offset);
    // Control characters, code points above 254 and those in special always become decimal
    // references, such as "&#8364;" for U+20AC; with escapeHigh everything from 128 up does too.
    // Kept characters are copied as their original bytes.
    if (c < 32 || c > 254 || (escapeHigh && c >= 128) || containsCodePoint(special, c)) {
      out += "&#" + std::to_string(static_cast<std::uint32_t>(c)) + ";";
    } else {
      out.append(text, start, offset - start);
    }
  }
  return out;
}

std::string strings_xmlEscape(const std::string& text, const std::string& extra) {
  // The set holds "&", "#" and ";", so a reference already in the text is escaped itself rather
  // than read back as one by strings_xmlUnescape.
  return strings_escapeChars(text, "&#;,\"'<>=$|" + extra, false);
}

namespace {

/// "&#" digits ";" at `pos`: appends the character and returns the length consumed, or 0
/// when there is no complete reference to a valid character (the text is then kept).
std::size_t decodeNumericReference(const std::string& text, std::size_t pos, std::string& out) {
  std::size_t i = pos + 2;
  std::uint32_t code = 0;
  std::size_t digits = 0;
  for (; i < text.size() && isDigit(text[i]); ++i, ++digits) {
    // Eight or more digits cannot name a valid character, so the text is kept, and code cannot
    // overflow.
    if (digits == 7) return 0;
    code = code * 10 + static_cast<std::uint32_t>(text[i] - '0');
  }
  // No digits or no closing ";" keeps the text: "&#60" stays, "&#60;" gives "<" and consumes 5.
  if (digits == 0 || i >= text.size() || text[i] != ';') return 0;
  // Values above U+10FFFF and UTF-16 surrogates are no characters and stay as text.
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  utf8_append(out, code);
  return i + 1 - pos;
}

std::size_t decodeNamedEntity(const std::string& text, std::size_t pos, std::string& out) {
  struct Entity {
    std::string_view name;
    char value;
  };
  // Only these four names are known, matched ignoring case; any other "&name;", "&amp;" included,
  // stays as written.
  static constexpr Entity kEntities[] = {
      {"&gt;", '>'}, {"&lt;", '<'}, {"&st;", '<'}, {"&quot;", '"'}};
  const std::string_view rest = std::string_view(text).substr(pos);
  for (const Entity& e : kEntities) {
    if (strings_startsWithText(rest, e.name)) {
      out += e.value;
      return e.name.size();
    }
  }
  return 0;
}

}  // namespace

std::string strings_xmlUnescape(const std::string& text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t consumed = 0;
    if (text[pos] == '&') {
      consumed = (pos + 1 < text.size() && text[pos + 1] == '#')
                     ? decodeNumericReference(text, pos, out)
                     : decodeNamedEntity(text, pos, out);
    }
    // Without a recognised reference one byte is copied and scanning resumes after it, so a lone
    // "&" survives.
    if (consumed == 0) {
      out += text[pos];
      consumed = 1;
    }
    pos += consumed;
  }
  return out;
}

std::string strings_toIdentifier(const std::string& text, const std::string& allowed) {
  std::string out;
  for (std::size_t offset = 0; offset < text.size();) {
    const std::size_t start = offset;
    const char32_t c = utf8_decodeAt(text, offset);
    // Each other character becomes one "_" whatever its UTF-8 length: "a-é" gives "a__".
    const bool asciiAlnum =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (asciiAlnum || containsCodePoint(allowed, c)) {
      out.append(text, start, offset - start);
    } else {
      out += '_';
    }
  }
  return out;
}

TStringList strings_splitText(const std::string& text, char separator, char quote) {
  TStringList items;
  if (text.empty()) {
    items.emplace_back();
    return items;
  }
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = 0;
    std::size_t next = 0;
    std::size_t begin = pos;
    // A quote counts only as the item's first character; a blank before it makes it ordinary text.
    if (quote != '\0' && text[pos] == quote) {
      begin = pos + 1;
      end = text.find(quote, begin);
      // The character after the closing quote is the separator and is skipped with it.
      next = end == std::string::npos ? text.size() : end + 2;
    } else {
      end = text.find(separator, pos);
      next = end == std::string::npos ? text.size() : end + 1;
    }
    // With no closing quote or separator the item runs to the end of the text.
    if (end == std::string::npos) end = text.size();
    // Every item is trimmed, quoted ones too: "a,\"b,c\",d" gives "a", "b,c" and "d".
    items.push_back(strings_trim(std::string_view(text).substr(begin, end - begin)));
    pos = next;
  }
  // A separator at the end adds an empty last item, so "a,b," gives three items.
  if (text.back() == separator) items.emplace_back();
  return items;
}

namespace {

/// Items separated by "," or ";"; double quotes protect separators and are dropped.
TStringList listItems(const std::string& text) {
  TStringList items;
  std::string item;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && (c == ',' || c == ';')) {
      items.push_back(strings_trimLeft(item));
      item.clear();
    } else {
      item += c;
    }
  }
  items.push_back(strings_trimLeft(item));
  return items;
}

}  // namespace

std::string strings_getListValue(const std::string& text, const std::string& key) {
  const std::string lowerKey = strings_lowerAscii(key);
  std::string result;
  // The key may occur anywhere in the lower-cased name, so "name" also matches "UserName", and the
  // last matching item wins: "Name=a;UserName=b" gives "b".
  for (const std::string& item : listItems(text)) {
    const std::size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    // Only the name is searched: a value that happens to contain the key names nothing.
    if (strings_lowerAscii(item.substr(0, eq)).find(lowerKey) == std::string::npos) continue;
    result = strings_trim(std::string_view(item).substr(eq + 1));
  }
  return result;
}

// ---- name=value lists ----

int strings_indexOfName(const TStringList& list, const std::string& name) {
  const std::string prefix = name + "=";
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Names compare ignoring ASCII case; the first matching line wins.
    if (strings_startsWithText(list[i], prefix)) return static_cast<int>(i);
  }
  return -1;
}

std::pair<std::string, std::string> strings_splitNameValue(const std::string& text) {
  const std::size_t eq = text.find('=');
  if (eq == std::string::npos) return {};
  return {text.substr(0, eq), text.substr(eq + 1)};
}

std::string strings_getValue(const TStringList& list, const std::string& name) {
  const int index = strings_indexOfName(list, name);
  return index < 0 ? std::string() : list[static_cast<std::size_t>(index)].substr(name.size() + 1);
}

void strings_setValue(TStringList& list, const std::string& name, const std::string& value) {
  const int index = strings_indexOfName(list, name);
  if (index < 0) {
    list.push_back(name + "=" + value);
  } else {
    std::string& line = list[static_cast<std::size_t>(index)];
    // The line keeps its own spelling of the name; only the value changes.
    line = line.substr(0, name.size() + 1) + value;
  }
}

void strings_sortList(TStringList& list, bool caseSensitive) {
  if (list.size() > 1) quickSort(list, 0, static_cast<int>(list.size()) - 1, caseSensitive);
}

std::string strings_findSortedValue(const TStringList& list, const std::string& name,
                                    bool caseSensitive) {
  const std::string key = name + "=";
  // The list must be sorted with the same caseSensitive; comparing name keys that end in "=" keeps
  // "ab=1" from matching the name "a".
  const int index = lowerBound(list, key, caseSensitive, nameKeyOfLine);
  if (index >= static_cast<int>(list.size())) return "";
  const std::string& line = list[static_cast<std::size_t>(index)];
  if (compareLines(nameKeyOfLine(line), key, caseSensitive) != 0) return "";
  return line.substr(key.size());
}

int strings_findSortedIndex(const TStringList& list, const std::string& text, bool byName,
                            bool caseSensitive) {
  if (list.empty()) return -1;
  // A missing entry gives the index where it would be inserted, possibly list.size(); -1 comes
  // only from an empty list.
  if (byName) return lowerBound(list, nameKeyOfText(text), caseSensitive, nameKeyOfLine);
  return lowerBound(list, text, caseSensitive,
                    [](const std::string& line) { return std::string_view(line); });
}

int strings_insertSorted(TStringList& list, const std::string& text, bool caseSensitive) {
  int index = strings_findSortedIndex(list, text, false, caseSensitive);
  // An empty list gave -1 above, so the text goes first; otherwise it lands before any equal
  // lines.
  if (index < 0) index = 0;
  list.insert(list.begin() + index, text);
  return index;
}

void strings_reset() {
  gDecimalSeparator = '.';
}
