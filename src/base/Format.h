#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

/// One argument of a printf-style template: a whole number, a floating number or a text.
using FormatArg = std::variant<std::int64_t, double, std::string>;

/// Raised when a template and its arguments do not fit (a "%d" given a text, too few
/// arguments, an unknown conversion).
class EFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Formats `pattern` with the conversions the system uses: "%s" (precision = most
/// characters), "%d"/"%u" (precision = fewest digits, as in "%.4d"; "%.d" is plain),
/// "%x" (upper-case hex), "%f" (default 2 decimals, "%1.1f", "%10.3f", "%1.9f"), "%g"
/// (general, 15 digits), "%%". Also "%-10s" (left-aligned), "*" for a width or precision
/// taken from the arguments and "%1:s" (argument index). Widths count characters.
/// "%f" and "%g" write the process decimal separator; fixed decimals are rounded half
/// away from zero on the shortest decimal form of the number (2.675 -> "2.68").
/// Types must match exactly: "%d"/"%x" take whole numbers, "%f"/"%g" floating numbers,
/// "%s" texts. Throws EFormatError on a mismatch, too few arguments or an unknown
/// conversion; extra arguments are ignored.
std::string strings_formatArgs(const std::string& pattern, const std::vector<FormatArg>& args);

namespace format_detail {
template <typename T>
FormatArg toArg(T&& value) {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, bool>) {
    return FormatArg{static_cast<std::int64_t>(value)};
  } else if constexpr (std::is_integral_v<D>) {
    return FormatArg{static_cast<std::int64_t>(value)};
  } else if constexpr (std::is_floating_point_v<D>) {
    return FormatArg{static_cast<double>(value)};
  } else {
    return FormatArg{std::string(std::forward<T>(value))};
  }
}
}  // namespace format_detail

/// strings_format("Ebene %s: %d Objekte", name, count)
template <typename... Args>
std::string strings_format(const std::string& pattern, Args&&... args) {
  return strings_formatArgs(pattern, {format_detail::toArg(std::forward<Args>(args))...});
}
