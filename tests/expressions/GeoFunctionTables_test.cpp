/*
 * Checks functions that read other layers of the same `TGeoSet`: lookupvalue and catalog, attrcopy
 * and querydata, objectexists, and the geometry functions of the current element. lookupvalue
 * loads a whole table into `geoFunctionParser_lookupCache` on first use and answers later calls
 * from that copy until `geoFunctionParser_resetLookupCache`. attrcopy and objectexists read the
 * layer afresh on every call. Templates run on station element 0 unless a case names another
 * element.
 */
#include "expressions/GeoFunctionLibrary.h"

#include "ExpressionsTestSupport.h"
#include "base/Strings.h"
#include "expressions/GeoFunctionParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/// Stations with codes (one deleted, one without a name, one code containing "="), and
/// a cable layer whose first element has a line and whose second has no points.
class GeoFunctionTablesTest : public ExpressionsTest {
 protected:
  void SetUp() override {
    ExpressionsTest::SetUp();
    // Row 4 is marked deleted by the trailing true, and "Stationen" is a second name by which the
    // layer can be found.
    stations_ = addTestLayer(geoSet_, "ele_station", {"objectid", "name", "code"},
                             {
                                 {{"1", "Nord", "UW1"}},
                                 {{"2", "Süd", "uw2"}},
                                 {{"3", "Ost", "UW1"}},
                                 {{"4", "Alt", "UW9"}, true},
                                 {{"5", "", "UW5"}},
                                 {{"6", "Gleich", "A=B"}},
                             },
                             "Stationen");
    cables_ = addTestLayer(geoSet_, "ele_kabel", {"objectid"}, {{{"10"}}, {{"11"}}});
    std::vector<TPnt> line(2);
    line[0].x = 1.5;
    line[0].y = 2;
    line[1].x = 4.5;
    line[1].y = 6;
    // Only cable element 0 gets points: a line from (1.5, 2) to (4.5, 6).
    geoData_setElemPoints(geoSet_, cables_, 0, line);
  }

  std::string onStation(const std::string& tmpl) const {
    return geoFunctionParser_parseLabelStringRow(geoSet_, tmpl, stations_, 0);
  }

  void expectOnStation(const std::vector<TemplateCase>& cases) const {
    for (const TemplateCase& c : cases) {
      SCOPED_TRACE(c.tmpl);
      EXPECT_EQ(onStation(c.tmpl), c.expected);
    }
  }

  TGeoSet geoSet_;
  int stations_ = -1;
  int cables_ = -1;
};

TEST_F(GeoFunctionTablesTest, LookupValue) {
  // The argument order is result column, table, key column, key. Keys compare ignoring case and
  // must match the whole code, so "A" does not find "A=B". Anything other than exactly four
  // arguments yields "".
  expectOnStation({
      {"%lookupvalue(name;ele_station;code;UW1)", "Nord"},  // the smaller of two values
      {"%lookupvalue(NAME;ELE_STATION;CODE;uw1)", "Nord"},
      {"%catalog(name;ele_station;code;UW2)", "Süd"},
      {"%lookupvalue(name;Stationen;code;uw2)", "Süd"},  // found by layer name too
      {"%lookupvalue(name;ele_station;code;UW9)", ""},   // deleted element
      {"%lookupvalue(name;ele_station;code;UW5)", ""},   // empty value
      {"%lookupvalue(name;ele_station;code;A=B)", "Gleich"},
      {"%lookupvalue(name;ele_station;code;A)", ""},
      {"%lookupvalue( name ; ele_station ; code ; UW1 )", "Nord"},
      {"%lookupvalue(name;ele_station;code)", ""},
      {"%lookupvalue(name;ele_station;code;UW1;x)", ""},
      {"%lookupvalue(name;missing;code;UW1)", ""},
      {"%lookupvalue(missing;ele_station;code;UW1)", ""},
  });
}

TEST_F(GeoFunctionTablesTest, LookupCacheKeepsTheFirstReading) {
  EXPECT_EQ(onStation("%lookupvalue(name;ele_station;code;UW2)"), "Süd");
  geoData_setElemValue(geoSet_, stations_, 1, "name", "Neu");
  EXPECT_EQ(onStation("%lookupvalue(name;ele_station;code;UW2)"), "Süd");
  EXPECT_EQ(onStation("%lookupvalue(Name;Ele_Station;Code;UW2)"), "Süd");

  const std::vector<TLookupCache>& cache = geoFunctionParser_lookupCache();
  ASSERT_EQ(cache.size(), 1u);
  // The cache holds one "code=value" entry per live element with a non-empty value, so deleted UW9
  // and empty UW5 are left out. Table and column names are matched ignoring case, which is why the
  // third call reused the same entry.
  EXPECT_EQ(cache[0].slValues, (TStringList{"A=B=Gleich", "UW1=Nord", "UW1=Ost", "uw2=Süd"}));

  // A missing table is cached too: loading it later does not change the answer.
  EXPECT_EQ(onStation("%lookupvalue(name;later;code;UW1)"), "");
  EXPECT_EQ(cache.size(), 2u);
  addTestLayer(geoSet_, "later", {"name", "code"}, {{{"x", "UW1"}}});
  EXPECT_EQ(onStation("%lookupvalue(name;later;code;UW1)"), "");

  geoFunctionParser_resetLookupCache();
  // Only the reset makes both the changed name and the newly added table visible.
  EXPECT_EQ(onStation("%lookupvalue(name;ele_station;code;UW2)"), "Neu");
  EXPECT_EQ(onStation("%lookupvalue(name;later;code;UW1)"), "x");
}

TEST_F(GeoFunctionTablesTest, AttrCopyAndObjectExists) {
  // Here the table comes first, then result column, key column and key. objectexists answers "1"
  // or "", never "0".
  expectOnStation({
      {"%attrcopy(ele_station;name;code;UW1)", "Nord"},  // the first in index order
      {"%querydata(ele_station;objectid;code;uw2)", "2"},
      {"%attrcopy(ele_station;name;code;uw1)", ""},  // keys compare exactly
      {"%attrcopy(Stationen;name;code;UW1)", "Nord"},
      {"%attrcopy(ele_station;name;code;UW9)", ""},
      {"%attrcopy(ele_station;name;missing;UW1)", ""},
      {"%attrcopy(ele_station;missing;code;UW1)", ""},
      {"%attrcopy(missing;name;code;UW1)", ""},
      {"%attrcopy(ele_station;name;code)", ""},
      {"%objectexists(ele_station;code;UW1)", "1"},
      {"%objectexists(Stationen;name;Süd)", "1"},
      {"%objectexists(ele_station;code;uw1)", ""},
      {"%objectexists(ele_station;code;UW9)", ""},
      {"%objectexists(missing;code;UW1)", ""},
      {"%objectexists(ele_station;code)", ""},
      {"%objectexists(ele_station;code;UW1;x)", ""},
  });
  // No cache here: a changed value is seen at once.
  geoData_setElemValue(geoSet_, stations_, 0, "name", "Neu");
  EXPECT_EQ(onStation("%attrcopy(ele_station;name;code;UW1)"), "Neu");
  EXPECT_EQ(onStation("%objectexists(ele_station;name;Neu)"), "1");
}

TEST_F(GeoFunctionTablesTest, ElementGeometry) {
  struct Case {
    const char* tmpl;
    int element;
    char separator;
    const char* expected;
  };
  // The line's length is 5, from the differences 3 and 4. Its centre is (3, 4), and coordx and
  // coordy read the first point. Element 1 has no points, so it gets "0" or "".
  const Case cases[] = {
      {"%len()", 0, '.', "5"},      {"%coordx()", 0, '.', "1.5"},
      {"%coordy()", 0, '.', "2"},   {"%createcenterpointfromgeom()", 0, '.', "p3.00/4.00"},
      {"%coordx()", 0, ',', "1,5"}, {"%createcenterpointfromgeom()", 0, ',', "p3,00/4,00"},
      {"%len()", 1, '.', "0"},      {"%coordx()", 1, '.', ""},
      {"%coordy()", 1, '.', ""},    {"%createcenterpointfromgeom()", 1, '.', ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tmpl) + " on element " + std::to_string(c.element) + ", separator " +
                 c.separator);
    // The separator is set in every case because output text depends on it.
    strings_setDecimalSeparator(c.separator);
    EXPECT_EQ(geoFunctionParser_parseLabelStringRow(geoSet_, c.tmpl, cables_, c.element),
              c.expected);
  }
}

}  // namespace
