/*
 * Checks the function library behind `%name(args)` template calls, mostly by passing template text
 * through `geoFunctionParser_parseText` and comparing the output. Arguments inside a call are
 * split at ';'. One test calls `executeFunction` directly to show that each listed name is
 * dispatched in lower and upper case, and that unknown names leave the handled flag false. Some
 * tests first set process-wide state: `strings_setDecimalSeparator` for number text and
 * `windowsFunc_setClock` for the current date. `FileFunctionTest` adds a temporary folder holding
 * one file for the file and folder checks.
 */
#include "expressions/GeoFunctionLibrary.h"

#include "ExpressionsTestSupport.h"
#include "TempFolder.h"
#include "base/DateTime.h"
#include "base/Strings.h"
#include "base/WindowsFunc.h"
#include "expressions/GeoFunctionParser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

class GeoFunctionLibraryTest : public ExpressionsTest {
 protected:
  // Runs each case through `parseText`, which gives the same result as a parse with no layer and
  // no element, so column references and element geometry read as empty; `SCOPED_TRACE` names the
  // failing template.
  static void expectTemplates(const std::vector<TemplateCase>& cases) {
    for (const TemplateCase& c : cases) {
      SCOPED_TRACE(c.tmpl);
      EXPECT_EQ(geoFunctionParser_parseText(c.tmpl), c.expected);
    }
  }
};

TEST_F(GeoFunctionLibraryTest, EveryNameIsKnownIgnoringCaseAndUnknownNamesAreNot) {
  // The names in the order the dispatcher tests them.
  const std::vector<std::string> names = {"math",
                                          "len",
                                          "coordx",
                                          "coordy",
                                          "round",
                                          "trunc",
                                          "abs",
                                          "getsign",
                                          "extractnumber",
                                          "pos",
                                          "lowercase",
                                          "uppercase",
                                          "left",
                                          "right",
                                          "copy",
                                          "replacestr",
                                          "stripchar",
                                          "stripalpha",
                                          "stripnum",
                                          "trim",
                                          "contains",
                                          "rpl",
                                          "actdateint",
                                          "actdatetimefloat",
                                          "date_to_int",
                                          "int_to_date",
                                          "float_to_datetime",
                                          "datetimeaddyear",
                                          "datetimeaddmonth",
                                          "datetimeaddday",
                                          "datetimeaddhour",
                                          "datetimeaddminute",
                                          "datetimeaddsecond",
                                          "spaces",
                                          "fillleft",
                                          "fillright",
                                          "azimuth_to_degree",
                                          "hvali_to_just",
                                          "not",
                                          "isnotempty",
                                          "isempty",
                                          "attrcopy",
                                          "querydata",
                                          "fileexists",
                                          "directoryexists",
                                          "directorywriteaccess",
                                          "extractfileext",
                                          "extractfilename",
                                          "objectexists",
                                          "lookupvalue",
                                          "catalog",
                                          "invalue",
                                          "case",
                                          "createcenterpointfromgeom",
                                          "createlinefrompointrot",
                                          "if",
                                          "sql"};
  // The size is asserted on its own first so that a changed list fails here, with a plain count,
  // before the full order comparison below.
  ASSERT_EQ(names.size(), 57u);
  EXPECT_EQ(geoFunctionParser_functionNames(), names);

  // A one-layer set with one element is needed because some names, such as sql, only count as
  // handled when a layer index is given.
  TGeoSet geoSet;
  const int layerIndex = addTestLayer(geoSet, "t", {"a"}, {{{"1"}}});
  for (const std::string& name : names) {
    // Both spellings must be handled, which shows that dispatch ignores ASCII case.
    for (const std::string& spelling : {name, strings_upperAscii(name)}) {
      SCOPED_TRACE(spelling);
      bool handled = false;
      // Empty arguments are enough here: only the handled flag is checked, not the returned text.
      executeFunction(geoSet, layerIndex, 0, handled, spelling, "");
      EXPECT_TRUE(handled);
    }
  }
  struct Unknown {
    const char* name;
    int layerIndex;
  };
  // "uppercasex" shows that a name which only begins with a known name is unknown, and sql with
  // layer -1 shows that it is refused without a layer.
  const Unknown unknowns[] = {
      {"foo", layerIndex}, {"", layerIndex}, {"uppercasex", -1}, {"sql", -1}};
  for (const Unknown& u : unknowns) {
    SCOPED_TRACE(u.name);
    // The flag starts as true so that a call which fails to clear it shows up as a failure.
    bool handled = true;
    EXPECT_EQ(executeFunction(geoSet, u.layerIndex, -1, handled, u.name, "x"), "");
    EXPECT_FALSE(handled);
  }
}

// Non-numeric arguments read as 0 for trunc and abs, but getsign gives "" for both 0 and
// non-numbers; the input accepts ',' as decimal point, so "1,26" rounds to 1.3.
TEST_F(GeoFunctionLibraryTest, NumberFunctions) {
  // azimuth_to_degree returns 450 minus the value: 90 gives 360, -10 gives 460, and 0.5 gives
  // 449.5. extractnumber keeps the first run of digits with at most one point and drops any sign,
  // so "1.2.3" gives 1.2. math reports an error, such as division by zero or the unknown operator
  // '^', as empty text.
  expectTemplates({
      {"%round(3.14159;2)", "3.14"},
      {"%round(7;0)", "7"},
      {"%round(7)", "7"},
      {"%round(x;y)", "x"},
      {"%round(1,26;1)", "1.3"},
      {"%round(3.14159; 3)", "3.142"},
      {"%round(2.5;-1)", "2.5"},
      {"%round(1.23456;0020)", "1.23"},
      {"%trunc(-2.7)", "-2"},
      {"%trunc(2,9)", "2"},
      {"%trunc(abc)", "0"},
      {"%trunc(99999999999999999999)", "99999999999999999999"},
      {"%abs(-2.5)", "2.5"},
      {"%abs(x)", "0"},
      {"%abs(0.1)", "0.1"},
      {"%abs(0.000001)", "1E-6"},
      {"%abs(-1234567890123456)", "1.23456789012346E15"},
      {"%getsign(0)", ""},
      {"%getsign(-0.1)", "-"},
      {"%getsign(3)", "+"},
      {"%getsign(abc)", ""},
      {"%extractnumber(Nr12a)", "12"},
      {"%extractnumber(-3)", "3"},
      {"%extractnumber(ab12.5kg)", "12.5"},
      {"%extractnumber(x.5)", ".5"},
      {"%extractnumber(abc)", ""},
      {"%extractnumber(1.2.3)", "1.2"},
      {"%azimuth_to_degree(90)", "360"},
      {"%azimuth_to_degree(-10)", "460"},
      {"%azimuth_to_degree(0.5)", "449.5"},
      {"%math(2+3*4)", "14"},
      {"%math(1/4)", "0.25"},
      {"%math(1/3)", "0.333333333333333"},
      {"%math(5/0)", ""},
      {"%math(2^3)", ""},
  });
}

TEST_F(GeoFunctionLibraryTest, MathClearsTheErrorFlagOfAnEarlierCall) {
  // The first call sets `geoFunctionParser_mathError` by dividing by zero, yet the second still
  // prints 2. Because the evaluator itself never clears the flag, each `%math` call must reset it
  // before evaluating.
  EXPECT_EQ(geoFunctionParser_parseText("%math(1/0)|%math(1+1)"), "|2");
}

TEST_F(GeoFunctionLibraryTest, NumbersFollowTheProcessDecimalSeparator) {
  // From here on ',' is used when abs, round, azimuth_to_degree, createlinefrompointrot and the
  // date functions write numbers, while abs and round still read '.' as well. `%math` output keeps
  // '.'. int_to_date only accepts the current separator, so "20240305.9" now yields "".
  strings_setDecimalSeparator(',');
  expectTemplates({
      {"%abs(-2.5)", "2,5"},
      {"%abs(-2,5)", "2,5"},
      {"%round(3.14159;2)", "3,14"},
      {"%azimuth_to_degree(0,5)", "449,5"},
      {"%math(1/4)", "0.25"},
      {"%math(3.5*2)", "7"},
      {"%createlinefrompointrot(0;0;0)", "p0,00/0,00;p1,00/0,00"},
      {"%int_to_date(20240305,9)", "5.3.2024"},
      {"%int_to_date(20240305.9)", ""},
      {"%datetimeaddday(20240228,12;2)", "20240301,120000"},
  });
}

// Text functions count characters, not bytes, so an umlaut or ß is one position. Upper and lower
// casing change only ASCII letters, so "äbc" becomes "äBC". Positions are 1-based: pos of "ll" in
// "Müller" is 3, and copy(Müller;2;3) gives "üll".
TEST_F(GeoFunctionLibraryTest, TextFunctions) {
  // replacestr yields "" for an empty search text or a missing replacement, while rpl then returns
  // the text unchanged and allows an empty replacement; replaced text is not searched again, so
  // "aaa" becomes six a's. trim strips blanks and "&#13;" at both ends. fillleft and fillright add
  // the whole fill string while the text is shorter than the width: "7" with "ab" and width 4
  // grows to 3 then 5 characters, giving "abab7". Very large widths and space counts yield no
  // padding. hvali_to_just maps names or indexes 0, 1, 2 to L/C/R and T/C/B, falling back to L and
  // B.
  expectTemplates({
      {"%UpperCase(ab)", "AB"},
      {"%uppercase(äbc)", "äBC"},
      {"%lowercase(ÄBC)", "Äbc"},
      {"%pos(abcdef;cdef)", "3"},
      {"%pos(abc;)", "0"},
      {"%pos(abc;x)", "0"},
      {"%pos(abc)", "abc"},
      {"%pos(Müller;ll)", "3"},
      {"%pos(Müller;er)", "5"},
      {"%pos(Großstraße;ßstr)", "4"},
      {"%left(Hauptstrasse;5)", "Haupt"},
      {"%left(Müller;2)", "Mü"},
      {"%left(ab;5)", "ab"},
      {"%left(ab;0)", ""},
      {"%left(ab;-1)", ""},
      {"%left(ab;x)", "ab"},
      {"%left(abcdef;0010)", "a"},
      {"%left(abc)", "abc"},
      {"%right(Hauptstrasse;6)", "trasse"},
      {"%right(ab;5)", "ab"},
      {"%right(Müller;5)", "üller"},
      {"%right(Straße;2)", "ße"},
      {"%right(ab;0)", ""},
      {"%right(ab;z)", "ab"},
      {"%copy(Hauptstrasse;6;3)", "str"},
      {"%copy(abc;0)", "abc"},
      {"%copy(abc)", ""},
      {"%copy(Müller;2;3)", "üll"},
      {"%copy(abc;5;2)", ""},
      {"%copy(abc;2;0)", ""},
      {"%copy(abc;2;99)", "bc"},
      {"%copy(abc;x;2)", "ab"},
      {"%copy( abc ; 2 )", "bc"},
      {"%replacestr(a-b-c;-;+)", "a+b+c"},
      {"%replacestr(abc;;x)", ""},
      {"%replacestr(abc;b)", ""},
      {"%replacestr(abc)", "abc"},
      {"%replacestr(aaa;a;aa)", "aaaaaa"},
      {"%rpl(abc;;x)", "abc"},
      {"%rpl(a-b;-;)", "ab"},
      {"%rpl(Müller;ü;ue)", "Mueller"},
      {"%rpl(abc;b)", "abc"},
      {"%rpl(abc)", "abc"},
      {"%stripchar(a-b.c;-.)", "abc"},
      {"%stripchar(Müller;ü)", "Mller"},
      {"%stripchar(Müller;ö)", "Müller"},
      {"%stripchar(Aa;a)", "A"},
      {"%stripchar(abc)", "abc"},
      {"%stripnum(AB12c)", "abc"},
      {"%stripalpha(AB12c)", "12"},
      {"%stripalpha(Ä1ü)", "Ä1ü"},
      {"%trim(Haus)", "Haus"},
      {"%trim(x&#13;)", "x"},
      {"%trim(&#13;&#13;y)", "y"},
      {"%trim(x &#13; &#13;)", "x"},
      {"%trim(&#13; y &#13;)", "y"},
      {"%contains(b;abc)", "1"},
      {"%contains(abc;b)", "0"},
      {"%contains(;abc)", "0"},
      {"%contains(B;abc)", "0"},
      {"%contains(abc)", "abc"},
      {"x%spaces(3)x", "x   x"},
      {"x%spaces(0)x", "xx"},
      {"x%spaces(-2)x", "xx"},
      {"x%spaces(x)x", "xx"},
      {"x%spaces(2000000)x", "xx"},
      {"%fillleft(7;0;3)", "007"},
      {"%fillleft(7;ab;4)", "abab7"},
      {"%fillright(7;0;3)", "700"},
      {"%fillright(7;ab;4)", "7abab"},
      {"%fillleft(7;0)", "7"},
      {"%fillleft(7)", "7"},
      {"%fillleft(1234;0;3)", "1234"},
      {"%fillleft(7;0;x)", "7"},
      {"%fillleft(7;;3)", "7"},
      {"%fillleft(Mü;x;4)", "xxMü"},
      {"%fillleft(7;ü;3)", "üü7"},
      {"%fillright(Mü;.;4)", "Mü.."},
      {"%fillleft(7;0;5000000)", "7"},
      {"%hvali_to_just(center;top)", "CT"},
      {"%hvali_to_just(2;0)", "RT"},
      {"%hvali_to_just(Right;Half)", "RC"},
      {"%hvali_to_just(1;cap)", "CC"},
      {"%hvali_to_just(x;y)", "LB"},
      {"%hvali_to_just(left)", "left"},
      {"%isempty()", "1"},
      {"%isempty(x)", "0"},
      {"%isnotempty( )", "0"},
      {"%isnotempty(x)", "1"},
  });
}

// Most functions return their single argument unchanged when the others are missing; not yields ""
// for non-numbers.
TEST_F(GeoFunctionLibraryTest, ConditionFunctions) {
  // invalue matches the first argument exactly against the comma-separated entries, so an empty
  // value matches the empty entry in "a,,b". case entries are "values:result", split at the first
  // colon only; an entry with an empty result is passed over, so the later "1:b" wins. In if,
  // every argument after the second forms the else text, ';' included.
  expectTemplates({
      {"%not(0)", "1"},
      {"%not(2)", "0"},
      {"%not(abc)", ""},
      {"%not()", ""},
      {"%not(0;x)", "1"},
      {"%invalue(b;a,b,c)", "1"},
      {"%invalue(b;abc)", "0"},
      {"%invalue(B;a,b)", "0"},
      {"%invalue(;a,,b)", "1"},
      {"%invalue(b)", "b"},
      {"%case(2;1:eins;2,3:zwei-drei)", "zwei-drei"},
      {"%case(9;1:eins)", ""},
      {"%case(;x)", "x"},
      {"%case(a;x)", ""},
      {"%case(1;1:;1:b)", "b"},
      {"%case(2;1,2:a:b)", "a:b"},
      {"%case(1)", ""},
      {"%if(1;x)", "x"},
      {"%if(0;x)", ""},
      {"%if(1)", ""},
      {"%if(0;x;y;z)", "y;z"},
  });
}

// Both sides compare as numbers when both are numeric (',' accepted), otherwise by character code.
// Without an operator, only a value that reads as the integer 1 holds.
TEST_F(GeoFunctionLibraryTest, IfConditions) {
  struct Case {
    const char* condition;
    bool holds;
  };
  const Case cases[] = {
      {"3>=10", false},  // numbers compare as numbers
      {"10>9", true},    // "10" < "9" as texts
      {"10<9", false},
      {"5<=5", true},
      {"1,5>1.4", true},
      {"b>a", true},  // texts compare by
                      // character code
      {"abc<abd", true},
      {"a>=b", false},
      {"1=1.0", false},  // "=" compares texts exactly
      {"x=x", true},
      {"a = a", false},  // blanks belong to the sides
      {"a<>b", true},
      {"a<>a", false},
      {"1.0<>1", true},
      {"a==b", true},  // two-character
                       // operators no test
                       // knows
      {"a=>b", true},
      {"a>>b", true},
      {"1", true},  // no operator: the integer 1 holds
      {"2", false},
      {"01", true},
      {"1.0", false},
      {"", false},
      {"=", true},
  };
  // Each condition is wrapped as `%if(condition;x;y)`, so "x" means it held and "y" that it
  // failed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    EXPECT_EQ(geoFunctionParser_parseText(std::string("%if(") + c.condition + ";x;y)"),
              c.holds ? "x" : "y");
  }
}

// int_to_date writes d.m.yyyy without leading zeros and ignores a fraction in the current
// separator. float_to_datetime reads the fraction as HHMMSS padded on the right, so .143 is
// 14:30:00.
TEST_F(GeoFunctionLibraryTest, DateFunctions) {
  // The datetimeadd functions always write yyyymmdd.hhmmss and clamp to the end of the month:
  // 20240131 plus one month is 20240229, and 29 Feb 2024 plus one year is 20250228. An overflowing
  // year count, a missing amount or text that is not a date yields "". date_to_int rejects days
  // that do not exist, such as 31.2.2024.
  expectTemplates({
      {"%int_to_date(20240305)", "5.3.2024"},
      {"%int_to_date(20240305.9)", "5.3.2024"},
      {"%int_to_date(x)", ""},
      {"%int_to_date(20240305,5)", ""},
      {"%float_to_datetime(20240305.143)", "5.3.2024 14:30:00"},
      {"%float_to_datetime(20240305)", "5.3.2024"},
      {"%float_to_datetime(20240305,143)", "5.3.2024 14:30:00"},
      {"%float_to_datetime(20240305.090507)", "5.3.2024 09:05:07"},
      {"%float_to_datetime(20240305.1430001)", "5.3.2024 143:00:01"},
      {"%float_to_datetime(2024x)", ""},
      {"%float_to_datetime(20240305.1x)", ""},
      {"%datetimeaddday(20240228.120000;2)", "20240301.120000"},
      {"%datetimeaddday(20240228.120000;0)", ""},
      {"%datetimeaddday(20240228.12)", ""},
      {"%datetimeaddday( 20240228.12 ; 2 )", "20240301.120000"},
      {"%datetimeaddday(18991230;1)", ""},
      {"%datetimeaddday(x;1)", ""},
      {"%datetimeaddday(20240305.143;-1)", "20240304.143000"},
      {"%datetimeaddmonth(20240131;1)", "20240229.000000"},
      {"%datetimeaddmonth(20240331.08;-1)", "20240229.080000"},
      {"%datetimeaddyear(20240229;1)", "20250228.000000"},
      {"%datetimeaddyear(20240229;2147483647)", ""},
      {"%datetimeaddhour(20241231.23;2)", "20250101.010000"},
      {"%datetimeaddminute(20240305.1430;-45)", "20240305.134500"},
      {"%datetimeaddsecond(20240305.235959;1)", "20240306.000000"},
      {"%datetimeaddsecond(20240305.2359585;1)", "20240306.000000"},
      {"%datetimeaddsecond(20240305.235958;1)", "20240305.235959"},
      {"%date_to_int(5.3.2024)", "20240305"},
      {"%date_to_int(05.03.2024)", "20240305"},
      {"%date_to_int(05.03.2024 14:30:00)", "20240305"},
      {"%date_to_int(31.2.2024)", ""},
      {"%date_to_int(x)", ""},
  });
}

TEST_F(GeoFunctionLibraryTest, CurrentDateFunctionsReadTheProgramClock) {
  // The replaced clock fixes "now" as 2024-03-05 14:30:07, so both results can be compared
  // exactly.
  windowsFunc_setClock([] { return dateTime_encode(2024, 3, 5, 14, 30, 7); });
  expectTemplates({
      {"%actdateint()", "20240305"},
      {"%actdatetimefloat()", "20240305.143007"},
  });
}

// With no element, len gives "0" while the coordinate and centre functions give "".
TEST_F(GeoFunctionLibraryTest, GeometryFunctionsWithoutAnElement) {
  // createlinefrompointrot(x;y;angle[;length]) starts at (x, y) and ends at x+length·cos(angle),
  // y+length·sin(angle), with length 1 by default. So (1;2;0;5) ends at 6/2, and an angle near π/2
  // ends at 0/1. With fewer than three arguments it yields "".
  expectTemplates({
      {"%len()", "0"},
      {"%coordx()", ""},
      {"%coordy()", ""},
      {"%createcenterpointfromgeom()", ""},
      {"%createlinefrompointrot(0;0;0)", "p0.00/0.00;p1.00/0.00"},
      {"%createlinefrompointrot(1;2;0;5)", "p1.00/2.00;p6.00/2.00"},
      {"%createlinefrompointrot(0;0;1.5707963)", "p0.00/0.00;p0.00/1.00"},
      {"%createlinefrompointrot(0;0;x;0.0005)", "p0.00/0.00;p1.00/0.00"},
      {"%createlinefrompointrot(0;0)", ""},
  });
}

TEST_F(GeoFunctionLibraryTest, PathFunctions) {
  // extractfileext takes everything from the last '.' in the whole path, even across a backslash.
  // extractfilename keeps what follows the last '\', '/' or ':', so a path ending in a separator
  // gives "".
  expectTemplates({
      {"%extractfileext(a.gdb)", ".gdb"},
      {"%extractfileext(abc)", ""},
      {"%extractfileext(C:\\data\\net.v2\\file)", ".v2\\file"},
      {"%extractfilename(C:\\data\\a.gdb)", "a.gdb"},
      {"%extractfilename(C:a.gdb)", "a.gdb"},
      {"%extractfilename(/data/net/a.gdb)", "a.gdb"},
      {"%extractfilename(a.gdb)", "a.gdb"},
      {"%extractfilename(C:\\data\\)", ""},
  });
}

/// A private folder with one file; removed again at the end.
class FileFunctionTest : public GeoFunctionLibraryTest {
 protected:
  // The base `SetUp` runs first, then a.txt is written, so every test sees one file inside the
  // folder.
  void SetUp() override {
    GeoFunctionLibraryTest::SetUp();
    folder_.write("a.txt", "x");
  }
  // The folder is created and removed with each fixture instance.
  testsupport::TempFolder folder_;
};

TEST_F(FileFunctionTest, FileAndFolderTests) {
  const std::string folder = folder_.path().string();
  // "missing" is built inside the temporary folder but never written, so it names a path that does
  // not exist.
  const std::string file = folder_.file("a.txt");
  const std::string missing = folder_.file("missing");
  struct Case {
    std::string function;
    std::string path;
    const char* expected;
  };
  // Each function answers "0", never "", for a wrong kind of path, a missing path or an empty
  // path.
  const Case cases[] = {
      {"fileexists", file, "1"},
      {"fileexists", folder, "0"},
      {"fileexists", missing, "0"},
      {"fileexists", "", "0"},
      {"directoryexists", folder, "1"},
      {"directoryexists", file, "0"},
      {"directoryexists", missing, "0"},
      {"directoryexists", "", "0"},
      {"directorywriteaccess", folder, "1"},
      {"directorywriteaccess", missing, "0"},
      {"directorywriteaccess", file, "0"},
      {"directorywriteaccess", "", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function + "(" + c.path + ")");
    // The path is pasted into the template unquoted, so the call sees it as one argument.
    EXPECT_EQ(geoFunctionParser_parseText("%" + c.function + "(" + c.path + ")"), c.expected);
  }
  // The write test leaves nothing behind.
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "writeaccesstest.wat"));
}

}  // namespace
