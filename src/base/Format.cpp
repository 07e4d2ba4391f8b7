/*
 * Expands printf-style templates for strings_formatArgs with a single left-to-right pass over the
 * pattern. Plain characters are copied, "%%" becomes "%", and every other "%" is parsed into a
 * Placeholder, converted from the next argument, then padded to its width. The read position pos_
 * and the argument cursor argIndex_ are shared by all steps, so a "*" width or precision and an
 * "n:" index move the cursor that later placeholders read from. Any mismatch ends the whole call
 * with EFormatError, and no partial output is returned.
 */
#include "base/Format.h"

#include <cstdint>
#include <optional>

#include "base/Strings.h"
#include "base/Utf8.h"

namespace {

// Widths and precisions beyond this are surely a broken template, not a wish for
// megabytes of padding.
constexpr int kMaxWidth = 100000;

// Width and precision are optional so that "no value" differs from 0: "%.d" has precision 0, while
// "%d" has none.
struct Placeholder {
  bool leftAlign = false;
  std::optional<int> width;
  std::optional<int> precision;
  char conversion = 0;
};

class Formatter {
 public:
  Formatter(const std::string& pattern, const std::vector<FormatArg>& args)
      : pattern_(pattern), args_(args) {}

  std::string run() {
    while (pos_ < pattern_.size()) {
      const char c = pattern_[pos_++];
      if (c != '%') {
        out_ += c;
      } else if (peek() == '%') {
        ++pos_;
        out_ += '%';
      } else {
        // Parsing comes first because a "*" width consumes its argument before convert() takes the
        // value, so "%*d" with (5, 42) gives "   42".
        const Placeholder placeholder = parsePlaceholder();
        out_ += pad(convert(placeholder), placeholder);
      }
    }
    return std::move(out_);
  }

 private:
  [[noreturn]] void fail() const {
    throw EFormatError("Format \"" + pattern_ + "\" invalid or incompatible with argument");
  }

  char peek() const { return pos_ < pattern_.size() ? pattern_[pos_] : '\0'; }

  const FormatArg& nextArg() {
    // This check covers both too few arguments and an "n:" index past the end.
    if (argIndex_ >= args_.size()) fail();
    return args_[argIndex_++];
  }

  /// Digits, "*" (taken from the next whole-number argument) or nothing.
  std::optional<int> parseNumber() {
    if (peek() == '*') {
      ++pos_;
      const auto* value = std::get_if<std::int64_t>(&nextArg());
      // A negative "*" value fails; it does not request left alignment.
      if (value == nullptr || *value < 0 || *value > kMaxWidth) fail();
      return static_cast<int>(*value);
    }
    // With no digit, nullopt is returned so the caller can tell an absent number from "0".
    if (peek() < '0' || peek() > '9') return std::nullopt;
    int value = 0;
    while (peek() >= '0' && peek() <= '9') {
      value = value * 10 + (pattern_[pos_++] - '0');
      // The check runs after each digit, so value never goes above 100000 * 10 + 9 and cannot
      // overflow an int.
      if (value > kMaxWidth) fail();
    }
    return value;
  }

  // "%" [index ":"] ["-"] [width] ["." precision] conversion
  Placeholder parsePlaceholder() {
    Placeholder placeholder;
    std::optional<int> first = parseNumber();
    // A leading number is an argument index only when ":" follows. The index is zero-based, so
    // "%1:s" reads args[1] and the next placeholder reads args[2].
    if (first && peek() == ':') {
      ++pos_;
      argIndex_ = static_cast<std::size_t>(*first);
      first.reset();
    }
    // "-" is accepted only before any width, so "%5-d" reaches "-" as its conversion and fails.
    if (!first && peek() == '-') {
      ++pos_;
      placeholder.leftAlign = true;
    }
    placeholder.width = first ? first : parseNumber();
    if (peek() == '.') {
      ++pos_;
      // A bare "." means precision 0, so "%.f" writes no decimals.
      placeholder.precision = parseNumber().value_or(0);
    }
    if (pos_ >= pattern_.size()) fail();
    // The conversion letter is lower-cased, so "%D" and "%X" are accepted; hex digits stay upper
    // case either way.
    placeholder.conversion = strings_lowerAsciiChar(pattern_[pos_++]);
    return placeholder;
  }

  std::string convert(const Placeholder& placeholder) {
    // The argument is consumed before the conversion is checked, so an unknown conversion with no
    // argument left fails here.
    const FormatArg& arg = nextArg();
    switch (placeholder.conversion) {
      case 'd':
      case 'u':
        return decimal(wholeNumber(arg), placeholder);
      case 'x':
        return hexadecimal(wholeNumber(arg), placeholder);
      case 'f':
        return strings_formatFixed(floatNumber(arg), placeholder.precision.value_or(2),
                                   strings_getDecimalSeparator());
      case 'g':
        return strings_formatGeneral(floatNumber(arg), placeholder.precision.value_or(15),
                                     strings_getDecimalSeparator());
      case 's': {
        const auto* text = std::get_if<std::string>(&arg);
        if (text == nullptr) fail();
        // The precision caps the text at that many characters, so "%.3s" of "Größe" gives "Grö".
        return placeholder.precision
                   ? utf8_left(*text, static_cast<std::size_t>(*placeholder.precision))
                   : *text;
      }
      default:
        fail();
    }
  }

  std::int64_t wholeNumber(const FormatArg& arg) const {
    const auto* value = std::get_if<std::int64_t>(&arg);
    if (value == nullptr) fail();
    return *value;
  }

  double floatNumber(const FormatArg& arg) const {
    const auto* value = std::get_if<double>(&arg);
    if (value == nullptr) fail();
    return *value;
  }

  static std::string zeroPadded(std::string digits, const Placeholder& placeholder) {
    const auto minimum = static_cast<std::size_t>(placeholder.precision.value_or(0));
    // Precision sets the fewest digits, and the sign stays outside: -5 with "%.3d" gives "-005".
    if (digits.size() < minimum) digits.insert(0, minimum - digits.size(), '0');
    return digits;
  }

  static std::string decimal(std::int64_t value, const Placeholder& placeholder) {
    const bool negative = value < 0;
    // Negating in unsigned arithmetic also handles INT64_MIN: 0 - 2^63 wraps to 2^63.
    std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::string digits;
    do {
      digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
      magnitude /= 10;
    } while (magnitude != 0);
    return (negative ? "-" : "") + zeroPadded(std::move(digits), placeholder);
  }

  // Negative values are written as their two's complement of 32 bits when they fit,
  // of 64 bits otherwise.
  static std::string hexadecimal(std::int64_t value, const Placeholder& placeholder) {
    std::uint64_t bits = static_cast<std::uint64_t>(value);
    // -1 gives "FFFFFFFF", while INT32_MIN - 1 gives "FFFFFFFF7FFFFFFF".
    if (value < 0 && value >= INT32_MIN) bits &= 0xFFFFFFFFu;
    std::string digits;
    do {
      digits.insert(digits.begin(), "0123456789ABCDEF"[bits & 0xF]);
      bits >>= 4;
    } while (bits != 0);
    return zeroPadded(std::move(digits), placeholder);
  }

  static std::string pad(std::string text, const Placeholder& placeholder) {
    const auto width = static_cast<std::size_t>(placeholder.width.value_or(0));
    // The width counts UTF-8 characters, not bytes. Longer text is never cut.
    const std::size_t length = utf8_length(text);
    if (length >= width) return text;
    const std::string blanks(width - length, ' ');
    return placeholder.leftAlign ? text + blanks : blanks + text;
  }

  // Both are references, so the pattern and the arguments must outlive the Formatter, as the
  // temporary in strings_formatArgs does.
  const std::string& pattern_;
  const std::vector<FormatArg>& args_;
  std::size_t pos_ = 0;
  std::size_t argIndex_ = 0;
  std::string out_;
};

}  // namespace

std::string strings_formatArgs(const std::string& pattern, const std::vector<FormatArg>& args) {
  return Formatter(pattern, args).run();
}
