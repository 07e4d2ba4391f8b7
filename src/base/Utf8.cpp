/*
 * Decodes and encodes UTF-8 so that counts and cuts fall on code-point boundaries. sequenceLength
 * is the one validity test: utf8_isValid calls it directly, and the other readers step through
 * text with utf8_decodeAt. utf8_decodeAt consumes a malformed byte alone as U+FFFD, so every loop
 * advances at least one byte and ends. The length, offset and substring helpers count by repeated
 * decoding from the start. utf8_append is the only encoder, and the 8-bit converters map each byte
 * to a code point and pass it to it.
 */
#include "base/Utf8.h"

#include <array>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

/// Length of a well-formed sequence starting at `offset`, 0 when the bytes there are
/// not well-formed UTF-8 (overlong forms, surrogates and values above U+10FFFF included).
std::size_t sequenceLength(std::string_view text, std::size_t offset, char32_t& codePoint) {
  const auto lead = static_cast<unsigned char>(text[offset]);
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  // The lead byte fixes the length and gives the high bits. `minimum` is the smallest code point
  // that needs that length, so C0 80, which decodes to 0, is rejected as overlong.
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
    minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
    minimum = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is malformed, and then only its lead byte is
  // consumed.
  if (offset + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[offset + i]);
    if (!isContinuation(c)) return 0;
    value = (value << 6) | (c & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  codePoint = value;
  return length;
}

/// Bytes 0x80-0x9F of windows-1252; the five unassigned ones keep their C1 code.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

char32_t utf8_decodeAt(std::string_view text, std::size_t& offset) {
  if (offset >= text.size()) return 0;
  char32_t codePoint = 0;
  const std::size_t length = sequenceLength(text, offset, codePoint);
  if (length == 0) {
    ++offset;
    return kReplacement;
  }
  offset += length;
  return codePoint;
}

bool utf8_isValid(std::string_view text) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    char32_t codePoint = 0;
    const std::size_t length = sequenceLength(text, offset, codePoint);
    if (length == 0) return false;
    offset += length;
  }
  return true;
}

std::string utf8_repaired(std::string_view text) {
  std::string repaired;
  repaired.reserve(text.size());
  for (std::size_t offset = 0; offset < text.size();) {
    utf8_append(repaired, utf8_decodeAt(text, offset));
  }
  return repaired;
}

namespace {

bool isControl(char32_t c) {
  return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

std::string utf8_printable(std::string_view text) {
  // Mostly plain text: look before building anything.
  bool plain = true;
  // The first pass only scans: printable ASCII is skipped byte by byte and anything else is
  // decoded. The loop stops at the first control character or malformed byte.
  for (std::size_t offset = 0; offset < text.size() && plain;) {
    const auto byte = static_cast<unsigned char>(text[offset]);
    if (byte >= 0x20 && byte < 0x7F) {
      ++offset;
      continue;
    }
    const std::size_t start = offset;
    const char32_t c = utf8_decodeAt(text, offset);
    // A decoded U+FFFD counts as plain only when its bytes are the encoded replacement character
    // itself; one produced from a malformed byte forces the rebuild.
    plain = !isControl(c) && !(c == kReplacement && text.substr(start, offset - start) !=
                                                        std::string_view("\xEF\xBF\xBD"));
  }
  if (plain) return std::string(text);
  std::string printable;
  printable.reserve(text.size() + 8);
  for (std::size_t offset = 0; offset < text.size();) {
    const char32_t c = utf8_decodeAt(text, offset);
    utf8_append(printable, isControl(c) ? kReplacement : c);
  }
  return printable;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t offset = 0; offset < text.size(); ++count) utf8_decodeAt(text, offset);
  return count;
}

std::size_t utf8_byteOffset(std::string_view text, std::size_t charIndex) {
  std::size_t offset = 0;
  for (std::size_t i = 0; i < charIndex && offset < text.size(); ++i) utf8_decodeAt(text, offset);
  return offset;
}

std::string utf8_substr(std::string_view text, std::size_t charIndex, std::size_t count) {
  const std::size_t begin = utf8_byteOffset(text, charIndex);
  if (count == std::string_view::npos) return std::string(text.substr(begin));
  // The end is counted `count` characters on from `begin`, so a count past the end stops at the
  // end of the text.
  const std::size_t end = begin + utf8_byteOffset(text.substr(begin), count);
  return std::string(text.substr(begin, end - begin));
}

std::string utf8_left(std::string_view text, std::size_t count) {
  return std::string(text.substr(0, utf8_byteOffset(text, count)));
}

std::string utf8_right(std::string_view text, std::size_t count) {
  const std::size_t length = utf8_length(text);
  if (count >= length) return std::string(text);
  return utf8_substr(text, length - count);
}

std::size_t utf8_pos(std::string_view needle, std::string_view text) {
  if (needle.empty()) return 0;
  // In well-formed text, a byte match of a well-formed needle starts at a character boundary. The
  // byte offset then becomes a 1-based position: "c" in "äbc" is at byte 3, after two characters,
  // giving 3.
  const std::size_t byte = text.find(needle);
  if (byte == std::string_view::npos) return 0;
  return utf8_length(text.substr(0, byte)) + 1;
}

void utf8_append(std::string& out, char32_t codePoint) {
  if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
    codePoint = kReplacement;
  // Example: U+00E9 is below 0x800, so it takes two bytes, 0xC0|0x03 = 0xC3 and 0x80|0x29 = 0xA9.
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

std::string utf8_fromLatin1(std::string_view latin1) {
  std::string out;
  out.reserve(latin1.size());
  for (char c : latin1) utf8_append(out, static_cast<unsigned char>(c));
  return out;
}

std::string utf8_fromWindows1252(std::string_view cp1252) {
  std::string out;
  out.reserve(cp1252.size());
  for (char c : cp1252) {
    const auto byte = static_cast<unsigned char>(c);
    // Only bytes 0x80-0x9F differ from Latin-1 and go through the table; every other byte is its
    // own code point.
    const char32_t codePoint = (byte >= 0x80 && byte <= 0x9F) ? kCp1252High[byte - 0x80] : byte;
    utf8_append(out, codePoint);
  }
  return out;
}
