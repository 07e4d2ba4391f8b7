/*
 * Checks how template text is walked: `[column]` references read values of the current element,
 * `%name(args)` calls are evaluated innermost first, and `$(name)` markers are replaced from a
 * variable list or the environment. Results come from `geoFunctionParser_parseLabelStringRow` for
 * a layer and element, or from `geoFunctionParser_parseText` without either. The fixture's one
 * element holds values containing brackets, a ';' and a call, to show how inserted values interact
 * with the surrounding template.
 */
#include "expressions/GeoFunctionParser.h"

#include "ExpressionsTestSupport.h"
#include "base/DebugMessages.h"
#include "base/WindowsFunc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/// One station: objectid 17, name "Meier", a value with doubled brackets, one with a
/// ";", one with a call in it.
class GeoFunctionParserTest : public ExpressionsTest {
 protected:
  void SetUp() override {
    ExpressionsTest::SetUp();
    // The column " name " with blanks exists beside "name" so that bracket names can be shown to
    // match including their blanks.
    layer_ = addTestLayer(geoSet_, "ele_station",
                          {"objectid", "name", "col", "semi", "formula", " name "},
                          {{{"17", "Meier", "x]]y", "a;b", "%uppercase(q)", "blank"}}});
  }

  // A negative layer index is paired with element -1, so `parse(tmpl, -1)` is the no-element case.
  std::string parse(const std::string& tmpl, int layerIndex) const {
    return geoFunctionParser_parseLabelStringRow(geoSet_, tmpl, layerIndex,
                                                 layerIndex < 0 ? -1 : 0);
  }

  TGeoSet geoSet_;
  int layer_ = -1;
};

TEST_F(GeoFunctionParserTest, TemplateWalkOnAnElement) {
  // "[[" and "]]" in a template give single brackets, and "%%" gives one '%'. A '%' not followed
  // by a call is copied as it stands. An unknown function is copied with its arguments already
  // expanded. Nested parentheses belong to one argument: left of "(ab)" with count 1 is "(". An
  // unclosed call such as "%len(" is copied without its parentheses.
  const TemplateCase cases[] = {
      {"TR_[objectid]", "TR_17"},
      {"[Name]", "Meier"},    // column names ignore case
      {"[ name ]", "blank"},  // the name is taken as written, blanks included
      {"[ NAME ]", "blank"},
      {"[missing]", ""},
      {"a[[b]]c", "a[b]c"},
      {"[col]", "x]y"},  // doubled brackets of values count as single ones
      {"[objectid]]]", "17]"},
      {"a]b", "a]b"},
      {"a[]b", "ab"},
      {"ab[", "ab"},
      {"a[name", "aMeier"},            // the name runs to the end of the template
      {"[formula]", "%uppercase(q)"},  // values are not evaluated again
      {"50%", "50%"},
      {"100% sicher", "100% sicher"},
      {"%%", "%"},
      {"a%%b%%", "a%b%"},
      {"a%b)c", "a%b)c()"},
      {"a%)", "a%)"},  // a ")" right behind the "%" does not count
      {"%)b", "%)b"},
      {"%uppercase([name])", "MEIER"},
      {"%left(%uppercase([name]);3)", "MEI"},
      {"%trim( a )b", "ab"},
      {"%  uppercase  (x)", "X"},
      {"%foo([name])", "%foo(Meier)"},
      {"%foo( [name] )", "%foo(Meier)"},
      {"%foo(%uppercase(a))", "%foo(A)"},
      {"%foo(1)", "%foo(1)"},
      {"%foo()", "%foo()"},
      {"%()", "%()"},
      {"%len(", "%len"},
      {"%left(abc;2", "%leftabc;2"},
      {"%left(a(b;1)", "%left(a(b;1))"},
      {"%left((ab);1)x", "(x"},
      {"%left([semi];2)", "a"},  // a ";" in a value splits the arguments
      {"%UPPERCASE(a[[b)", "A[B"},
      {"%if(%isempty([name]);leer;[name])", "Meier"},
      {"x%uppercase(y)z%%[name]", "xYz%Meier"},
      {"%sql(select 1)", ""},
  };
  for (const TemplateCase& c : cases) {
    SCOPED_TRACE(c.tmpl);
    EXPECT_EQ(parse(c.tmpl, layer_), c.expected);
  }
}

TEST_F(GeoFunctionParserTest, WithoutAnElementColumnsAreEmpty) {
  const TemplateCase cases[] = {
      {"TR_[objectid]", "TR_"},   {"%uppercase([name]x)", "X"},
      {"%foo([name])", "%foo()"}, {"%sql(select 1)", "%sql(select 1)"},
      {"a[[b]]", "a[b]"},
  };
  for (const TemplateCase& c : cases) {
    SCOPED_TRACE(c.tmpl);
    // Without an element, every column reads as empty, and sql is left as written because it is
    // not handled without a layer.
    EXPECT_EQ(parse(c.tmpl, -1), c.expected);
    EXPECT_EQ(geoFunctionParser_parseText(c.tmpl), c.expected);
  }
}

TEST_F(GeoFunctionParserTest, AnElementIndexOutsideTheLayerReadsAsNoElement) {
  // Element 99 of a real layer and element 0 of layer 7, which the fixture never adds, both read
  // like no element: the column is empty and len is 0.
  EXPECT_EQ(geoFunctionParser_parseLabelStringRow(geoSet_, "a[name]%len()", layer_, 99), "a0");
  EXPECT_EQ(geoFunctionParser_parseLabelStringRow(geoSet_, "a[name]%len()", 7, 0), "a0");
}

TEST_F(GeoFunctionParserTest, DeeplyNestedCallsAreCopiedInsteadOfOverflowingTheStack) {
  // `geoFunctionParser_maxCallDepth` calls are evaluated; the 500 further inner levels exceed it.
  const int evaluatedLevels = geoFunctionParser_maxCallDepth;
  const int copiedLevels = 500;
  std::string tmpl = "x";
  // Built from the inside out, so the innermost "x" ends up under all the calls.
  for (int i = 0; i < evaluatedLevels + copiedLevels; ++i) tmpl = "%uppercase(" + tmpl + ")";
  // The innermost calls stay text; every evaluated level upper-cases that text.
  std::string expected = "X";
  // The evaluated outer levels upper-case the copied text, so the 500 inner call names appear in
  // capitals around "X".
  for (int i = 0; i < copiedLevels; ++i) expected = "%UPPERCASE(" + expected + ")";
  EXPECT_EQ(geoFunctionParser_parseText(tmpl), expected);
}

TEST_F(GeoFunctionParserTest, VariableMarkers) {
  // Environment values containing "&#13;" and a call show that replaced text is itself decoded and
  // evaluated.
  windowsFunc_setEnvVar("LEGEXPORT_T1", "C:\\t");
  windowsFunc_setEnvVar("LEGEXPORT_CR", "a&#13;b");
  windowsFunc_setEnvVar("LEGEXPORT_CALL", "%uppercase(v)");
  windowsFunc_setEnvVar("LEGEXPORT_UNSET", "");
  // The list holds "name=value" entries; "empty=" has no value and LEGEXPORT_T1 also exists in the
  // environment.
  const TStringList variables = {"geo=G", "empty=", "LEGEXPORT_T1=fromList"};
  struct Case {
    const char* text;
    bool withVariables;
    const char* expected;
  };
  // A list value takes precedence over the environment, and list names ignore case. "$$" gives one
  // '$', and an unclosed "$(" drops only the '$'. Without a list, names not in the environment
  // read as "".
  const Case cases[] = {
      {"$(LEGEXPORT_T1)\\x", false, "C:\\t\\x"},
      {"$x", false, "$x"},
      {"a$", false, "a$"},
      {"$$(LEGEXPORT_T1)", false, "$C:\\t"},
      {"$(open", false, "(open"},
      {"$(LEGEXPORT_UNSET)y", false, "y"},
      {"$(LEGEXPORT_CR)", false, "a\rb"},
      {"$(LEGEXPORT_CALL)", false, "V"},
      {"$(geo)", false, ""},
      {"$(geo)", true, "G"},
      {"$(GEO)", true, "G"},
      {"$(LEGEXPORT_T1)", true, "fromList"},
      {"$(empty)$(LEGEXPORT_T1)", true, "fromList"},
      {"$(LEGEXPORT_CR)", true, "a\rb"},
      {"$(geo)-%uppercase(x)", true, "G-X"},
      {"%uppercase(x)", false, "X"},
      {"plain", false, "plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(replaceEnvVarMarkerInText(c.text, c.withVariables ? &variables : nullptr),
              c.expected);
  }
}

TEST_F(GeoFunctionParserTest, VariableMarkersReportChangesWithTheirSources) {
  windowsFunc_setEnvVar("LEGEXPORT_T1", "C:\\t");
  std::vector<std::string> messages;
  // The hook collects each debug message as "module|level|text".
  debug_setMessageHook(
      [&messages](const std::string& moduleName, int level, const std::string& text) {
        messages.push_back(moduleName + "|" + std::to_string(level) + "|" + text);
      });
  const TStringList variables = {"geo=G"};
  replaceEnvVarMarkerInText("$(geo)/$(LEGEXPORT_T1)", &variables);
  // Text without markers produces no message, so exactly one message is expected.
  replaceEnvVarMarkerInText("unchanged", &variables);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0],
            "geoGraphics|6|replaceEnvVarMarkerInText: original=\"$(geo)/$(LEGEXPORT_T1)\" "
            "result=\"G/C:\\t\" (geovar:geo; geovar:LEGEXPORT_T1; envvar:LEGEXPORT_T1)");
}

}  // namespace
