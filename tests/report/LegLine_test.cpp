// What one LEG line holds: the values in the order of the header, joined by ";", their
// UTF-8 repair, and the nine the report keeps of a house connection, by the names of its
// layer's fields.

#include "report/LegLine.h"

#include "base/Strings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Fills only slot 0 and slot 5; the later test maps these to street and connection point. Every
// other value stays empty.
TLegValues values(const std::string& first, const std::string& connectionPoint) {
  TLegValues v;
  v[0] = first;
  v[5] = connectionPoint;
  return v;
}

TEST(LegLine, ValuesJoinInTheOrderOfTheHeaderAndEndWithTheEmptyServiceProvider) {
  struct Case {
    const char* what;
    TLegValues values;
    std::string line;
  };
  // Ten values are joined with nine ";" separators. Without quoting, "A;B" adds a tenth separator,
  // making the line "A;B" plus nine ";".
  const Case cases[] = {
      {"all empty", TLegValues{}, ";;;;;;;;;"},
      {"street and connection point", values("Feldweg", "KS 1"), "Feldweg;;;;;KS 1;;;;"},
      {"a separator in a value stays as it stands", values("A;B", ""), "A;B;;;;;;;;;"},
  };
  for (const Case& c : cases) EXPECT_EQ(legLine_join(c.values), c.line) << c.what;
  // The header has exactly as many columns as a line has values.
  EXPECT_EQ(strings_splitText(legLine_header, ';', '\0').size(), legLine_valueCount);
}

// A line splits back into the values it was joined from, unless a value holds ";".
TEST(LegLine, ALineSplitsBackIntoItsValuesUnlessAValueHoldsASeparator) {
  TLegValues all;
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = "v" + std::to_string(i);
  struct Case {
    const char* what;
    TLegValues values;
    bool splits;
  };
  const Case cases[] = {
      {"all empty", TLegValues{}, true},
      {"every value", all, true},
      {"street and connection point", values("Feldweg", "KS 1"), true},
      {"UTF-8 and line breaks", values("Zürich\r\n", "a\nb"), true},
      {"a separator in the first value", values("A;B", ""), false},
      {"a separator in the last value kept", values("", "x;"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TLegValues split;
    // Filling the target with "stale" first proves that a successful split overwrites every slot.
    split.fill("stale");
    // A ";" inside a value gives eleven fields, so the split must fail rather than shift the
    // values.
    ASSERT_EQ(legLine_split(legLine_join(c.values), split), c.splits);
    if (c.splits) {
      EXPECT_EQ(split, c.values);
    }
  }
  TLegValues split;
  EXPECT_FALSE(legLine_split("a;b;c", split)) << "too few values";
  EXPECT_FALSE(legLine_split("", split)) << "no line";
  TLegValues tenth = all;
  tenth.back() = "x;y";
  // A separator in the last value fails too, because the field count is still wrong.
  EXPECT_FALSE(legLine_split(legLine_join(tenth), split)) << "a separator in the tenth value";
}

TEST(LegLine, BytesThatAreNotUtf8BecomeTheReplacementCharacter) {
  struct Case {
    const char* what;
    std::string value;
    std::string repaired;
    bool wasRepaired;
  };
  // EF BF BD is the UTF-8 form of U+FFFD. A Latin-1 byte, or a lead byte cut off at the end,
  // becomes one such character.
  const Case cases[] = {
      {"plain", "Zürich", "Zürich", false},
      {"a Latin-1 byte", "Z\xFCrich", "Z\xEF\xBF\xBDrich", true},
      {"a cut character at the end", "Ba\xC3", "Ba\xEF\xBF\xBD", true},
  };
  for (const Case& c : cases) {
    TLegValues v = values("ok", c.value);
    EXPECT_EQ(legLine_repairUtf8(v), c.wasRepaired) << c.what;
    EXPECT_EQ(v[5], c.repaired) << c.what;
    // Only the broken value is changed, and the return is true only when a repair happened.
    EXPECT_EQ(v[0], "ok") << c.what;
  }
}

TEST(LegLine, TheReportKeepsTheFirstNineValuesAndGivesTheLineBack) {
  TLegValues v;
  // Every value but the last is filled, so the line rebuilt from the house matches the original
  // with an empty final value.
  for (std::size_t i = 0; i + 1 < v.size(); ++i) v[i] = "v" + std::to_string(i);
  TReportHouse house;
  legLine_keep(v, house);
  EXPECT_EQ(house.street, "v0");
  EXPECT_EQ(house.connectionPoint, "v5");
  EXPECT_EQ(house.xCode, "v8");
  EXPECT_EQ(legLine_ofHouse(house), legLine_join(v));
  house.outcome = THouseOutcome::Deleted;
  // A Deleted outcome makes the house give an empty line instead of its values.
  EXPECT_EQ(legLine_ofHouse(house), "") << "a deleted house connection has no line";
  // The report's fields follow the header's first nine columns.
  const std::vector<std::string> columns = strings_splitText(legLine_header, ';', '\0');
  const char* const expected[] = {"street",  "house_number", "postcode",
                                  "city",    "community",    "connection_point",
                                  "station", "substation",   "x_code"};
  // The report keeps one field fewer than the header has columns; the last column has no report
  // field.
  ASSERT_EQ(legLine_fields.size() + 1, columns.size());
  for (std::size_t i = 0; i < legLine_fields.size(); ++i)
    EXPECT_STREQ(legLine_fields[i].reportField, expected[i]) << columns[i];
}

}  // namespace
