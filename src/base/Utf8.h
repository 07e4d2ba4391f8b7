#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/// Character-level helpers for UTF-8 text. Every rule of the system that counts or
/// positions characters counts Unicode code points, never bytes, and no helper here
/// ever cuts a multi-byte sequence. Malformed bytes count as one character each.

/// Number of characters (code points) in `text`.
std::size_t utf8_length(std::string_view text);

/// Byte offset of character number `charIndex` (0-based); text.size() when beyond the end.
std::size_t utf8_byteOffset(std::string_view text, std::size_t charIndex);

/// Up to `count` characters starting at character `charIndex` (0-based).
std::string utf8_substr(std::string_view text, std::size_t charIndex,
                        std::size_t count = std::string_view::npos);

/// The first `count` characters, or the last `count` characters.
std::string utf8_left(std::string_view text, std::size_t count);
std::string utf8_right(std::string_view text, std::size_t count);

/// 1-based character position of the first occurrence of `needle` at or after byte 0,
/// 0 when absent or when `needle` is empty.
std::size_t utf8_pos(std::string_view needle, std::string_view text);

/// Decodes the code point starting at byte `offset`; advances `offset` past it.
/// A malformed byte gives U+FFFD and advances by one byte; at or beyond the end gives 0.
char32_t utf8_decodeAt(std::string_view text, std::size_t& offset);

/// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or bytes that
/// start no sequence).
bool utf8_isValid(std::string_view text);

/// `text` with every byte that is not part of well-formed UTF-8 replaced by U+FFFD (one
/// replacement character per such byte).
std::string utf8_repaired(std::string_view text);

/// `text` as a terminal or a log may show it: repaired (utf8_repaired), and every control
/// character but tab, line feed and carriage return (the other C0 codes, DEL and the C1
/// codes U+0080 to U+009F, which start terminal escape sequences) replaced by U+FFFD.
/// Text without such characters comes back unchanged.
std::string utf8_printable(std::string_view text);

/// Appends the UTF-8 encoding of `codePoint` to `out`.
void utf8_append(std::string& out, char32_t codePoint);

/// Converts 8-bit text in ISO-8859-1 / windows-1252 to UTF-8.
std::string utf8_fromLatin1(std::string_view latin1);
std::string utf8_fromWindows1252(std::string_view cp1252);
