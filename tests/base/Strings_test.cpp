/*
 * Tests the string helpers: number parsing and printing under a process decimal separator, and
 * date-time numbers in the yyyymmdd.hhnnsszzz form. It also covers replacement, XML escaping,
 * identifiers, splitting, name=value lists and sorted searches. The fixture resets the strings and
 * debug state before and after each test, so a separator or message hook set in one test cannot
 * reach the next. Case folding touches only ASCII letters, and texts are UTF-8.
 */
#include "base/Strings.h"

#include <algorithm>
#include <climits>
#include <random>

#include <gtest/gtest.h>

#include "base/DebugMessages.h"

namespace {

class StringsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    strings_reset();
    debug_reset();
  }
  void TearDown() override {
    strings_reset();
    debug_reset();
  }
};

TEST_F(StringsTest, TextToFloatSeparatorRules) {
  struct Case {
    char separator;
    std::string text;
    double expected;
  };
  const double def = 7;
  // Either separator setting reads "." and "," alike. A leading blank, a thousands separator,
  // trailing text, nan, inf, a lone sign or a bare exponent give the default.
  const Case cases[] = {
      {'.', "1,5", 1.5},  {'.', "1.5", 1.5},     {'.', "-2,5E-1", -0.25}, {'.', "1e3", 1000},
      {'.', ".5", 0.5},   {'.', "5.", 5},        {'.', "+3", 3},          {'.', "-", def},
      {'.', "\\", def},   {'.', "", def},        {'.', "abc", def},       {'.', "1.5x", def},
      {'.', " 1.5", def}, {'.', "1,000.5", def}, {'.', "nan", def},       {'.', "inf", def},
      {'.', "1e", def},   {',', "1.5", 1.5},     {',', "1,5", 1.5},       {',', "-0,25", -0.25},
  };
  for (const Case& c : cases) {
    strings_setDecimalSeparator(c.separator);
    EXPECT_EQ(strings_textToFloat(c.text, def), c.expected) << c.separator << " " << c.text;
    // strings_textToExtended must give the same value as strings_textToFloat for every row.
    EXPECT_EQ(static_cast<double>(strings_textToExtended(c.text, def)), c.expected) << c.text;
  }
  strings_reset();
  EXPECT_EQ(strings_textToFloat("1e999", def), def);  // beyond double range
}

TEST_F(StringsTest, TextToInt) {
  struct Case {
    std::string text;
    int expected;
  };
  // A leading blank and a sign are accepted, but a trailing blank, overflow and a fraction are
  // not, and each failure gives 0. The Int64 form instead reports failure through its bool result.
  const Case cases[] = {
      {"42", 42}, {" 42", 42},       {"+7", 7}, {"-2147483648", INT_MIN},
      {"42 ", 0}, {"2147483648", 0}, {"4x", 0}, {"", 0},
      {"-", 0},   {"1.0", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(strings_textToInt(c.text), c.expected) << c.text;
  std::int64_t wide = 0;
  EXPECT_TRUE(strings_tryTextToInt64("-9223372036854775808", wide));
  EXPECT_EQ(wide, INT64_MIN);
  EXPECT_FALSE(strings_tryTextToInt64("9223372036854775808", wide));
}

TEST_F(StringsTest, FloatToTextForms) {
  struct Case {
    double value;
    std::string expected;
  };
  // Up to 15 significant digits are kept and trailing zeros dropped, with a dot whatever the
  // separator. E notation is used from 1E15 up and below 1E-5, so 999999999999999.9 rounds to
  // 1E15.
  const Case cases[] = {
      {0.25, "0.25"},
      {0, "0"},
      {100, "100"},
      {-1.5, "-1.5"},
      {1e20, "1E20"},
      {1.5e-7, "1.5E-7"},
      {-2.5e-6, "-2.5E-6"},
      {0.00001, "0.00001"},
      {0.000012, "0.000012"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {123456789012345.0, "123456789012345"},
      {1234567890123456.0, "1.23456789012346E15"},
      {999999999999999.9, "1E15"},
  };
  for (const char separator : {'.', ','}) {
    strings_setDecimalSeparator(separator);
    for (const Case& c : cases) EXPECT_EQ(strings_floatToText(c.value), c.expected) << c.value;
  }
  // strings_formatGeneral takes the digit count and the separator as arguments.
  EXPECT_EQ(strings_formatGeneral(2.5, 15, ','), "2,5");
  EXPECT_EQ(strings_formatGeneral(1.5e-7, 15, ','), "1,5E-7");
}

TEST_F(StringsTest, DateTimeNumbersBothWays) {
  const TDateTime t = dateTime_encode(2023, 12, 14, 15, 30, 12, 345);
  for (const char separator : {'.', ','}) {
    strings_setDecimalSeparator(separator);
    // The date-time becomes its fields yyyymmdd.hhnnsszzz read as one number.
    EXPECT_DOUBLE_EQ(strings_dateTimeToFloat(t), 20231214.153012345);
    // Seventeen digits are more than a double holds: the way back may miss by a millisecond.
    EXPECT_NEAR(floatDateTimeToDateTime("t", 20231214.153012345), t, 1.5 / 86400000);
    // With 340 ms the last digit is zero, and one digit fewer survives the round trip exactly.
    const TDateTime tenths = dateTime_encode(2023, 12, 14, 15, 30, 12, 340);
    EXPECT_EQ(floatDateTimeToDateTime("t", strings_dateTimeToFloat(tenths)), tenths);
  }
  // A value with no date part gives 0 even when it holds a time of day.
  EXPECT_EQ(strings_dateTimeToFloat(0.00005), 0);
  EXPECT_EQ(strings_dateTimeToFloat(0), 0);
}

TEST_F(StringsTest, FloatDateTimeToDateTimeRules) {
  std::vector<std::string> messages;
  debug_setMessageHook([&](const std::string& module, int level, const std::string& text) {
    EXPECT_EQ(module, "Strings");
    EXPECT_EQ(level, 0);
    messages.push_back(text);
  });
  struct Case {
    double value;
    const char* expected;  // yyyymmdd.hhnnsszzz, or nullptr for "no date"
    bool reported;
  };
  // Values below any usable date give 0 quietly. Values shaped like a date but invalid give 0 and
  // one message through the hook.
  const Case cases[] = {
      {20231214.15301234, "20231214.153012340", false},
      {20231214, "20231214.000000000", false},
      {20231214.1530601, "20231214.153100100", false},  // second 60 -> 59 plus one second
      {20231214.156099, "20231214.160000000", false},   // minute 60 -> 59, second 99 -> 59 + 1 s
      {18991230, nullptr, false},
      {19000000, nullptr, false},
      {-5, nullptr, false},
      {20230231, nullptr, true},     // 31 February
      {20231214.25, nullptr, true},  // hour 25
      {123456789.5, nullptr, true},  // more than eight digits: year 12345
      {1e300, nullptr, true},
  };
  for (const Case& c : cases) {
    messages.clear();
    const TDateTime result = floatDateTimeToDateTime("ctx", c.value);
    if (c.expected) {
      EXPECT_EQ(dateTime_format(result, "yyyymmdd.hhnnsszzz"), c.expected) << c.value;
    } else {
      EXPECT_EQ(result, 0) << c.value;
    }
    EXPECT_EQ(messages.size(), c.reported ? 1u : 0u) << c.value;
  }
  messages.clear();
  floatDateTimeToDateTime("ctx", 20230231);
  ASSERT_EQ(messages.size(), 1u);
  // The message starts with the function, the context text and the value in full
  // yyyymmdd.hhnnsszzz form; its end is not checked.
  EXPECT_EQ(messages[0].rfind(
                "Exception in \"floatDateTimeToDateTime\" (ctx) for date=20230231.000000000: ", 0),
            0u)
      << messages[0];
}

TEST_F(StringsTest, ReplaceText) {
  struct Case {
    std::string text, find, replacement;
    bool caseSensitive;
    std::string expected;
  };
  // Each scan goes left to right and resumes after the replacement it just made. So "aa" in "aaa"
  // is replaced once, a replacement holding the pattern cannot loop, and an empty pattern leaves
  // the text alone.
  const Case cases[] = {
      {"aXbxc", "x", "-", false, "a-b-c"}, {"aXbxc", "x", "-", true, "aXb-c"},
      {"aaa", "aa", "a", true, "aa"},  // no overlap, no rescan
      {"a////b", "//", "/", true, "a//b"}, {"abc", "", "x", true, "abc"},
      {"ÄäA", "a", "o", false, "Ääo"},  // only A-Z fold
      {"x", "x", "xx", true, "xx"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strings_replaceText(c.text, c.find, c.replacement, c.caseSensitive), c.expected)
        << c.text;
  }
}

TEST_F(StringsTest, EscapesAndXmlUnescape) {
  struct EscapeCase {
    std::string text, special;
    bool escapeHigh;
    std::string expected;
  };
  // Characters are written as decimal &#n; of their code point. Tabs and characters listed in
  // special are always escaped, and others above ASCII only with escapeHigh, while € is expected
  // escaped even without it.
  const EscapeCase escapes[] = {
      {"Grüße", "", false, "Grüße"},   {"Grüße", "", true, "Gr&#252;&#223;e"},
      {"5 €", "", false, "5 &#8364;"}, {"a\tb", "", false, "a&#9;b"},
      {"aüb", "ü", false, "a&#252;b"},
  };
  for (const EscapeCase& c : escapes) {
    EXPECT_EQ(strings_escapeChars(c.text, c.special, c.escapeHigh), c.expected) << c.text;
  }
  // strings_xmlEscape writes ; < = > " and & as references, and its second argument adds further
  // characters such as y.
  EXPECT_EQ(strings_xmlEscape("a;b"), "a&#59;b");
  EXPECT_EQ(strings_xmlEscape("<a href=\"x\">&amp;</a>"),
            "&#60;a href&#61;&#34;x&#34;&#62;&#38;amp&#59;&#60;/a&#62;");
  EXPECT_EQ(strings_xmlEscape("xy", "y"), "x&#121;");

  struct UnescapeCase {
    std::string text, expected;
  };
  // gt, lt, quot and St are read in any case, as are decimal references within range. &amp; stays
  // as written, and so do a bare &, an unfinished or empty reference, a hexadecimal one and one
  // out of range.
  const UnescapeCase unescapes[] = {
      {"&#65;&gt;&QUOT;", "A>\""}, {"&lt;&St;&LT;", "<<<"},
      {"&#8364;&#252;", "€ü"},     {"&amp;", "&amp;"},
      {"a & b &", "a & b &"},      {"&#65", "&#65"},  // an unfinished reference is kept as written
      {"&#;&#x41;", "&#;&#x41;"},  {"&#99999999;", "&#99999999;"},
  };
  for (const UnescapeCase& c : unescapes)
    EXPECT_EQ(strings_xmlUnescape(c.text), c.expected) << c.text;
  const std::string original = "a;b <€> \"q\" & 'x' = $|,#\t";
  // The round trip holds because escaping turns & into &#38;, which unescaping reads back.
  EXPECT_EQ(strings_xmlUnescape(strings_xmlEscape(original)), original);
}

TEST_F(StringsTest, ToIdentifierWorksOnCharacters) {
  struct Case {
    std::string text, allowed, expected;
  };
  // Each character, not each byte, that is not an ASCII letter, a digit or in allowed becomes one
  // _. So the two-byte ü yields one _, and allowed may hold multibyte characters.
  const Case cases[] = {
      {"Büro 1-a", "-", "B_ro_1-a"},
      {"Größe", "", "Gr__e"},
      {"a.b", ".", "a.b"},
      {"x€y", "€", "x€y"},
  };
  for (const Case& c : cases) EXPECT_EQ(strings_toIdentifier(c.text, c.allowed), c.expected);
}

TEST_F(StringsTest, SplitText) {
  struct Case {
    std::string text;
    char quote;
    TStringList expected;
  };
  // Items split at ; are trimmed. A trailing separator adds an empty item, and the empty text
  // gives one empty item. With a quote character, quoted parts keep their separators and lose
  // their quotes.
  const Case cases[] = {
      {"a; b;", '\0', {"a", "b", ""}},
      {"x;;y", '\0', {"x", "", "y"}},
      {"", '\0', {""}},
      {";", '\0', {"", ""}},
      {"  Grüße  ", '\0', {"Grüße"}},
      {"\"a;b\";c", '"', {"a;b", "c"}},
      {"\"a;b\";c", '\0', {"\"a", "b\"", "c"}},
      {"a;\"b\"", '"', {"a", "b"}},
      {"\"a\";", '"', {"a", ""}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(strings_splitText(c.text, ';', c.quote), c.expected) << c.text;
}

TEST_F(StringsTest, GetListValue) {
  struct Case {
    std::string text, key, expected;
  };
  // Items split at ; or , outside quotes, keys match in any case, and the last match wins. A name
  // whose first word is the key also matches, as user id does, but a value holding the key does
  // not.
  const Case cases[] = {
      {"Server=x; User=bob;Password=\"p;w\"", "password", "p;w"},
      {"Server=x; User=bob;Password=\"p;w\"", "USER", "bob"},
      {"a=1;a=2", "a", "2"},
      {"a=1,b = 2 ", "b", "2"},
      {"a=1", "b", ""},
      {"user id=sa", "user", "sa"},
      // The key names the item; a value that contains it does not.
      {"user=bob;Data Source=c:\\users\\x.mdb", "user", "bob"},
      {"\"k=a,b\"", "k", "a,b"},
  };
  for (const Case& c : cases) EXPECT_EQ(strings_getListValue(c.text, c.key), c.expected) << c.text;
}

TEST_F(StringsTest, NameValueLines) {
  const TStringList list = {"A=1", "b=2", "ab=3=x", "noequals"};
  struct Case {
    std::string name;
    int index;
    std::string value;
  };
  const Case cases[] = {
      {"a", 0, "1"}, {"B", 1, "2"}, {"ab", 2, "3=x"}, {"c", -1, ""}, {"noequals", -1, ""}};
  // Names match in any case up to the first =, and a line with no = has no name.
  for (const Case& c : cases) {
    EXPECT_EQ(strings_indexOfName(list, c.name), c.index) << c.name;
    EXPECT_EQ(strings_getValue(list, c.name), c.value) << c.name;
  }
  EXPECT_EQ(strings_splitNameValue("a=b=c"), std::make_pair(std::string("a"), std::string("b=c")));
  EXPECT_EQ(strings_splitNameValue("abc"), std::make_pair(std::string(), std::string()));
  TStringList edited = list;
  // An existing name gets its value replaced in place, and a new name is appended.
  strings_setValue(edited, "b", "9");
  strings_setValue(edited, "new", "x");
  EXPECT_EQ(edited, (TStringList{"A=1", "b=9", "ab=3=x", "noequals", "new=x"}));
}

TEST_F(StringsTest, SortListAgreesWithAnOrderedSort) {
  TStringList words = {"delta", "Charlie", "alpha", "Bravo", "_x", "Zulu", "ä", "a"};
  TStringList sensitive = words;
  strings_sortList(sensitive, true);
  // Case-sensitive order follows the bytes: upper case, then _, then lower case, then ä with its
  // UTF-8 lead byte. Case-insensitive order compares as lower case, so _ comes before every
  // letter.
  EXPECT_EQ(sensitive, (TStringList{"Bravo", "Charlie", "Zulu", "_x", "a", "alpha", "delta", "ä"}));
  TStringList insensitive = words;
  strings_sortList(insensitive, false);
  EXPECT_EQ(insensitive,
            (TStringList{"_x", "a", "alpha", "Bravo", "Charlie", "delta", "Zulu", "ä"}));

  // A fixed seed gives 20 rounds of 200 strings with many duplicates, and each result must match
  // std::sort.
  std::mt19937 random(12345);
  for (int round = 0; round < 20; ++round) {
    TStringList list;
    for (int i = 0; i < 200; ++i) list.push_back(std::to_string(random() % 50) + "k");
    TStringList expected = list;
    std::sort(expected.begin(), expected.end());
    strings_sortList(list, true);
    EXPECT_EQ(list, expected);
  }
}

TEST_F(StringsTest, SortedSearches) {
  // Sorted by whole lines: "a b=2" comes before "a=1" because a blank sorts before "=".
  const TStringList byLine = {"a b=2", "a=1", "b=3"};
  struct ValueCase {
    std::string name, value;
  };
  const ValueCase values[] = {{"a", "1"}, {"a b", "2"}, {"b", "3"}, {"c", ""}, {"", ""}};
  // The list is sorted by whole lines, yet each name is found; missing and empty names give an
  // empty value.
  for (const ValueCase& c : values)
    EXPECT_EQ(strings_findSortedValue(byLine, c.name, true), c.value) << c.name;
  EXPECT_EQ(strings_findSortedValue({"Alpha=1", "beta=2"}, "ALPHA", false), "1");
  // A case-sensitive search misses ALPHA in a list whose order ignores case.
  EXPECT_EQ(strings_findSortedValue({"Alpha=1", "beta=2"}, "ALPHA", true), "");

  const TStringList sorted = {"a", "b", "b", "c"};
  struct IndexCase {
    std::string text;
    int index;
  };
  // A text not found gives the index where it would be inserted: bb gives 3, after both b, and d
  // gives 4. With duplicates the first index is returned, so b gives 1.
  const IndexCase indexes[] = {{"b", 1}, {"bb", 3}, {"0", 0}, {"d", 4}, {"B", 1}};
  for (const IndexCase& c : indexes)
    EXPECT_EQ(strings_findSortedIndex(sorted, c.text, false, false), c.index) << c.text;
  // An empty list gives -1 rather than insertion point 0.
  EXPECT_EQ(strings_findSortedIndex({}, "a", false, false), -1);
  // With both flags set the search compares names before =, so a=zzz finds a=1 at 1 and "a b"
  // finds "a b=2" at 0.
  EXPECT_EQ(strings_findSortedIndex(byLine, "a=zzz", true, true), 1);
  EXPECT_EQ(strings_findSortedIndex(byLine, "a b", true, true), 0);

  TStringList list = {"a", "b", "c"};
  // The result is the index the new entry took.
  EXPECT_EQ(strings_insertSorted(list, "b", false), 1);
  EXPECT_EQ(list, (TStringList{"a", "b", "b", "c"}));
  TStringList empty;
  EXPECT_EQ(strings_insertSorted(empty, "x", false), 0);
  EXPECT_EQ(empty, TStringList{"x"});
}

TEST_F(StringsTest, CaseFoldingTouchesOnlyAsciiLetters) {
  EXPECT_TRUE(strings_sameText("ÄBc", "Äbc"));
  EXPECT_FALSE(strings_sameText("Ä", "ä"));
  EXPECT_LT(strings_compareText("abc", "ABD"), 0);
  EXPECT_EQ(strings_compareText("ABC", "abc"), 0);
  EXPECT_GT(strings_compareText("abcd", "ABC"), 0);
  EXPECT_EQ(strings_trim(" \t x y \r\n"), "x y");
  // ß lies outside A-Z and stays as it is.
  EXPECT_EQ(strings_upperAscii("straße"), "STRAßE");
}

}  // namespace
