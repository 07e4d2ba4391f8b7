/*
 * Checks the UTF-8 helpers in base/Utf8.h with table-driven gtest cases. Covered are counting,
 * slicing and searching by character rather than by byte, encoding and decoding code points,
 * validity checks and repair, conversion from 8-bit code pages, and the printable form for
 * terminals and logs. Throughout, each invalid byte counts as one character and is replaced on its
 * own.
 */
#include "base/Utf8.h"

#include <gtest/gtest.h>

namespace {

// utf8_substr counts its start from 0, as "rü" from "Grüße" shows. A truncated lead byte such as
// the final \xC3 counts as one character, like any stray byte.
TEST(Utf8, CharacterHelpersCountCharactersNotBytes) {
  struct Case {
    std::string text;
    std::size_t length;
    std::string left2, right2, middle;  // middle = utf8_substr(text, 1, 2)
  };
  const Case cases[] = {
      {"Grüße", 5, "Gr", "ße", "rü"},
      {"äöü", 3, "äö", "öü", "öü"},
      {"€x😀", 3, "€x", "x😀", "x😀"},
      {"ab", 2, "ab", "ab", "b"},
      {"", 0, "", "", ""},
      // A stray byte counts as one character and is never merged with its neighbours.
      {"a\xFF"
       "b",
       3, "a\xFF",
       "\xFF"
       "b",
       "\xFF"
       "b"},
      {"x\xC3", 2, "x\xC3", "x\xC3", "\xC3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(utf8_length(c.text), c.length);
    EXPECT_EQ(utf8_left(c.text, 2), c.left2);
    EXPECT_EQ(utf8_right(c.text, 2), c.right2);
    EXPECT_EQ(utf8_substr(c.text, 1, 2), c.middle);
    EXPECT_EQ(utf8_substr(c.text, 100), "");
  }
}

TEST(Utf8, PosGivesCharacterPosition) {
  struct Case {
    std::string needle, text;
    std::size_t pos;
  };
  // Positions count from 1: "ß" is the fourth character of "Grüße" although it starts at byte 5. A
  // result of 0 means not found, and an empty needle also gives 0.
  const Case cases[] = {
      {"ß", "Grüße", 4}, {"e", "Grüße", 5}, {"x", "Grüße", 0}, {"", "Grüße", 0}, {"G", "Grüße", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_pos(c.needle, c.text), c.pos) << c.needle;
}

TEST(Utf8, EncodeDecodeRoundTripAndValidity) {
  // U+07FF and U+FFFF are the largest code points of two- and three-byte sequences, so each of
  // those lengths is tested at its upper end.
  for (char32_t cp : {U'A', U'ü', U'€', U'\U0001F600', U'\u07FF', U'\uFFFF'}) {
    std::string encoded;
    utf8_append(encoded, cp);
    std::size_t offset = 0;
    EXPECT_EQ(utf8_decodeAt(encoded, offset), cp);
    EXPECT_EQ(offset, encoded.size());
    EXPECT_TRUE(utf8_isValid(encoded));
  }
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"Grüße", true},
      {"\xC0\xAF", false},          // overlong "/"
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xFC", false},
      {"\xE2\x82", false},  // truncated
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_isValid(c.bytes), c.valid);
    // Repairing leaves valid text alone and makes any text valid.
    const std::string repaired = utf8_repaired(c.bytes);
    EXPECT_TRUE(utf8_isValid(repaired));
    if (c.valid) {
      EXPECT_EQ(repaired, c.bytes);
    }
  }
  // Each byte of the truncated sequence and of the surrogate becomes its own replacement
  // character: two for the first and three for the second.
  EXPECT_EQ(utf8_repaired("a\xE2\x82z\xED\xA0\x80"),
            "a\xEF\xBF\xBD\xEF\xBF\xBDz\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  std::size_t offset = 0;
  // On a byte that starts no sequence, decoding returns U+FFFD and moves the offset on by one byte
  // only, so the "a" after it is still read.
  EXPECT_EQ(utf8_decodeAt("\xFC"
                          "a",
                          offset),
            U'\uFFFD');
  EXPECT_EQ(offset, 1u);
}

TEST(Utf8, EightBitConversions) {
  EXPECT_EQ(utf8_fromWindows1252("Gr\xFC\xDF"
                                 "e \x80 \x84\x93"),
            "Grüße € „“");
  EXPECT_EQ(utf8_fromLatin1("Gr\xFC\xDF"
                            "e"),
            "Grüße");
  // Windows-1252 maps 0x80 to the euro sign, but Latin-1 maps it to the control character U+0080,
  // which takes two bytes in UTF-8.
  EXPECT_EQ(utf8_fromLatin1("\x80"), "\xC2\x80");
}

}  // namespace

// What reaches a terminal or a log: invalid bytes and control characters (which start
// escape sequences) become U+FFFD; text without them stays byte for byte.
TEST(Utf8, PrintableTextNeutralisesEscapesAndInvalidBytes) {
  struct Case {
    std::string text;
    std::string printable;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"Zürich Bahnhofstrasse 1", "Zürich Bahnhofstrasse 1"},
      {"tab\tand line\r\nbreaks", "tab\tand line\r\nbreaks"},
      {"already \xEF\xBF\xBD replaced", "already \xEF\xBF\xBD replaced"},
      {"\x1b[31mred\x1b[0m", r + "[31mred" + r + "[0m"},
      {"bell\x07 back\x08 del\x7f", "bell" + r + " back" + r + " del" + r},
      {"C1 \xC2\x9B"
       "2J csi",
       "C1 " + r + "2J csi"},
      {"invalid \xFF\xFE", "invalid " + r + r},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_printable(c.text), c.printable) << c.text;
}
