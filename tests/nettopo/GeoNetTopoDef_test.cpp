/*
 * Checks the net definition functions against the shared fixture. Defining a net appends a TGeoNet
 * to geoNets. Adding a topo table resolves its name against the geo set's layers and records the
 * given columns. The lookups search nets and tables by name without regard to case. Failures are
 * not thrown but written to debugLines, and the tests compare their module name, level and text
 * word for word. Most tests first create layers with addLayer, since only a name that matches a
 * layer can become a topo table of a net.
 */
#include "nettopo/GeoNetTopoDef.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NetTopoTestSupport.h"

namespace nettopotest {
namespace {

// Gives these tests the NetTopoTest fixture; the tests that read geoNets[0] rely on it to start
// with no nets and no debug lines.
class GeoNetTopoDefTest : public NetTopoTest {};

// An empty node table gives net type 1 and a named one type 2. The precision is stored unchanged,
// and the new net is appended, so its index equals the net count before the call.
TEST_F(GeoNetTopoDefTest, DefineNetTakesTypeFromNodeTableAndKeepsGivenPrecision) {
  struct Case {
    const char* nodeTable;
    int precision;
    int expectedType;
  };
  // Each case gives node table, precision and expected type. For example, -1 is kept as -1 and is
  // not replaced by the default of 2 that geoNet_initNet sets.
  const Case cases[] = {{"", 3, 1}, {"knoten", 5, 2}, {"", -1, 1}, {"knoten", 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("node table \"") + c.nodeTable + "\"");
    const std::size_t before = geoNets.size();
    const int netIndex = geoNet_defineNet(geoSet, "Net", c.nodeTable, "name", c.precision);
    // The index is asserted before it is used to index geoNets, so a wrong index fails here
    // instead of reading past the vector.
    ASSERT_EQ(static_cast<std::size_t>(netIndex), before);
    const TGeoNet& net = geoNets[static_cast<std::size_t>(netIndex)];
    EXPECT_EQ(net.netType, c.expectedType);
    EXPECT_EQ(net.coordPrecisionDecimalCounts, c.precision);
    EXPECT_EQ(net.nodeTablename, c.nodeTable);
    EXPECT_EQ(net.nodeNameColname, "name");
    // A fresh net starts without topo tables and with its topology not yet built.
    EXPECT_TRUE(net.aNetTopoTables.empty());
    EXPECT_FALSE(net.isTopoBuilded);
  }
}

// Each field is first set away from its default, so the checks show that geoNet_initNet really
// resets it and does not just leave a value-initialised field untouched.
TEST_F(GeoNetTopoDefTest, InitNetSetsDefaults) {
  TGeoNet net;
  net.netType = 2;
  net.name = "x";
  net.isTopoBuilded = true;
  net.coordPrecisionDecimalCounts = 7;
  net.aNodes.resize(3);
  net.nodeCounter = 3;
  net.aNetTopoTables.resize(1);
  geoNet_initNet(net);
  EXPECT_EQ(net.netType, 1);
  EXPECT_EQ(net.name, "");
  EXPECT_FALSE(net.isTopoBuilded);
  EXPECT_EQ(net.coordPrecisionDecimalCounts, 2);
  EXPECT_TRUE(net.aNodes.empty());
  EXPECT_EQ(net.nodeCounter, 0);
  EXPECT_TRUE(net.aNetTopoTables.empty());
}

// The table name is stored in the case it was given ("ELE_Muffe"), while the layer "ele_muffe" is
// found by ignoring case. tableId becomes that layer's index, and graphicType is copied from the
// layer.
TEST_F(GeoNetTopoDefTest, AddedTableKeepsItsNameColumnsAndLayer) {
  // A first layer puts the tested layer at index 1, so the tableId check can tell a real layer
  // index from a zero default.
  addLayer("ele_kabel", 2, {"gewicht"});
  const int muffe = addLayer("ele_muffe", 1, {"a1", "a2", "a3", "a4", "netz"});
  const int netIndex = geoNet_defineNet(geoSet, "Ele", "", "", 3);
  geoNet_addNetTopoTable(geoSet, netIndex, "ELE_Muffe", "von", "bis", "", "a1", "a2", "a3", "a4",
                         "netz");
  ASSERT_EQ(geoNets[0].aNetTopoTables.size(), 1u);
  const TNetTopoTable& table = geoNets[0].aNetTopoTables[0];
  EXPECT_EQ(table.tableName, "ELE_Muffe");
  EXPECT_EQ(table.tableId, muffe);
  EXPECT_EQ(table.graphicType, 1);
  EXPECT_EQ(table.colNameStartNode, "von");
  EXPECT_EQ(table.colNameEndNode, "bis");
  EXPECT_EQ(table.colNameAttr4, "a4");
  EXPECT_EQ(table.colNameSubNetId, "netz");
  EXPECT_EQ(table.whereClause, "");
  // Only a weight column is checked against the layer's columns: "von" and "bis" are not in this
  // layer, yet nothing is reported.
  EXPECT_TRUE(debugLines.empty());
}

// When no layer table name matches, the layer's display name is tried, also ignoring case. So
// "muffen" finds the layer named "Muffen" whose table is "ele_muffe_tab".
TEST_F(GeoNetTopoDefTest, TableFoundByLayerNameWhenNoTableNameMatches) {
  addLayer("ele_kabel", 2);
  const int shown = addLayer("ele_muffe_tab", 1);
  geoSet.aLayers[static_cast<std::size_t>(shown)].layerName = "Muffen";
  const int netIndex = defineNet({{"muffen", ""}});
  EXPECT_EQ(geoNet_getTableId(netIndex, "MUFFEN"), shown);
}

// An unknown table name produces one debug line at level 0 from module GeoNetTopoDef and is not
// added. The net keeps only the tables that exist, and a lookup of the missing one gives -1.
TEST_F(GeoNetTopoDefTest, MissingTableIsReportedAndLeftOut) {
  addLayer("ele_kabel", 2);
  const int netIndex = defineNet({{"ele_kabel", ""}, {"ele_station", ""}});
  EXPECT_EQ(geoNets[0].aNetTopoTables.size(), 1u);
  EXPECT_EQ(geoNet_getTableId(netIndex, "ele_station"), -1);
  ASSERT_EQ(debugLines.size(), 1u);
  EXPECT_EQ(debugLines[0].moduleName, "GeoNetTopoDef");
  EXPECT_EQ(debugLines[0].level, 0);
  EXPECT_EQ(debugLines[0].text, "Net-Topotable: tablename \"ele_station\" not found legend.");
}

// A negative net index is rejected silently: no net changes and no debug line is written.
TEST_F(GeoNetTopoDefTest, NegativeNetIndexAddsNothing) {
  addLayer("ele_kabel", 2);
  geoNet_defineNet(geoSet, "Ele", "", "", 3);
  geoNet_addNetTopoTable(geoSet, -1, "ele_kabel", "", "", "", "", "", "", "", "");
  EXPECT_TRUE(geoNets[0].aNetTopoTables.empty());
  EXPECT_TRUE(debugLines.empty());
}

// The weight column is checked only when one is named and the layer lists columns. The match
// ignores case, and a missing column is reported while the table still stays in the net.
TEST_F(GeoNetTopoDefTest, MissingWeightColumnReportedOnlyWhenLayerHasColumns) {
  struct Case {
    std::vector<std::string> columns;
    const char* weightColumn;
    bool reported;
  };
  // Each case gives the layer's columns, the weight column and whether a line is expected. The
  // second case has a layer without columns, so there is nothing to check against.
  const Case cases[] = {
      {{"laenge"}, "gewicht", true},
      {{}, "gewicht", false},
      {{"Gewicht"}, "GEWICHT", false},
      {{"laenge"}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.weightColumn);
    // Each case needs a fresh start; otherwise the layers and nets would pile up and geoNets[0]
    // would still be the first case's net.
    startCase();
    addLayer("ele_kabel", 2, c.columns);
    const int netIndex = geoNet_defineNet(geoSet, "Ele", "", "", 3);
    geoNet_addNetTopoTable(geoSet, netIndex, "ele_kabel", "", "", c.weightColumn, "", "", "", "",
                           "");
    EXPECT_EQ(geoNets[0].aNetTopoTables.size(), 1u) << "the table stays added";
    const std::vector<std::string> expected =
        c.reported
            ? std::vector<std::string>{"Net-Topotable: column \"" + std::string(c.weightColumn) +
                                       "\" not found in tablename \"ele_kabel\"."}
            : std::vector<std::string>{};
    EXPECT_EQ(debugTexts(0), expected);
  }
}

// Adding a table that is already in the net with a different first attribute column appends a
// second entry and reports the column as not defined. Lookups still return the first entry.
TEST_F(GeoNetTopoDefTest, SameTableTwiceWithOtherColumnIsReportedAndFirstEntryCounts) {
  const int layerIndex = addLayer("ele_muffe", 1, {"a", "b"});
  addLayer("ele_kabel", 2);
  const int netIndex = geoNet_defineNet(geoSet, "Ele", "", "", 3);
  geoNet_addNetTopoTable(geoSet, netIndex, "ele_muffe", "", "", "", "a", "", "", "", "");
  geoNets[0].aNetTopoTables[0].tableId = 77;  // tells the two entries apart
  geoNet_addNetTopoTable(geoSet, netIndex, "ele_muffe", "", "", "", "b", "", "", "", "");
  ASSERT_EQ(geoNets[0].aNetTopoTables.size(), 2u);
  EXPECT_EQ(geoNets[0].aNetTopoTables[1].tableId, layerIndex);
  // 77 shows that the lookup stops at the first entry, while the second entry still holds the real
  // layer index.
  EXPECT_EQ(geoNet_getTableId(netIndex, "ele_muffe"), 77);
  EXPECT_EQ(geoNet_getTopoTableIndex(netIndex, "ELE_MUFFE"), 0);
  EXPECT_EQ(debugTexts(0), std::vector<std::string>{"Net-Topotable: column \"b\" in tablename "
                                                    "\"ele_muffe\" not defined in net table "
                                                    "definition."});
}

// A report comes only when the named table is in the net and the column differs, ignoring case,
// from the one the net's definition holds for it. An empty column, a table that is not loaded, and
// a loaded table the net lacks all stay silent.
TEST_F(GeoNetTopoDefTest, CheckTopoTableColumnIsSilentWhereThereIsNothingToCompare) {
  addLayer("ele_muffe", 1, {"a"});
  const int netIndex = defineNet({{"ele_muffe", "a"}});
  struct Case {
    const char* table;
    const char* column;
    bool reported;
  };
  const Case cases[] = {
      {"ele_muffe", "", false},     // no column named
      {"ele_station", "x", false},  // not loaded
      {"ele_muffe", "A", false},    // defined, other case
      {"ele_muffe", "x", true},     // not defined
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + "." + c.column);
    debugLines.clear();
    // The fourth argument becomes the message prefix, here "Caller", in place of the
    // "Net-Topotable" used when tables are added.
    geoNet_checkTopoTableColumn(geoSet, netIndex, c.table, "Caller", c.column);
    EXPECT_EQ(debugLines.size(), c.reported ? 1u : 0u);
    if (c.reported) {
      EXPECT_EQ(debugLines[0].text,
                "Caller: column \"x\" in tablename \"ele_muffe\" not defined in net table "
                "definition.");
    }
  }
  // A loaded table that the net lacks.
  addLayer("ele_station", 1);
  debugLines.clear();
  geoNet_checkTopoTableColumn(geoSet, netIndex, "ele_station", "Caller", "x");
  EXPECT_TRUE(debugLines.empty());
}

// Net and table lookups ignore case and give -1, or an empty name, when nothing matches. Table
// lookups search only the given net.
TEST_F(GeoNetTopoDefTest, LookupsIgnoreCaseAndGiveMinusOneOrEmpty) {
  addLayer("ele_kabel", 2);
  const int muffe = addLayer("ele_muffe", 1);
  // A first net named Other makes the tested net index 1 and leaves net 0 without tables, which
  // the last check relies on.
  geoNet_defineNet(geoSet, "Other", "", "", 3);
  const int netIndex = geoNet_defineNet(geoSet, "Ele", "", "", 3);
  geoNet_addNetTopoTable(geoSet, netIndex, "ele_kabel", "", "", "", "", "", "", "", "");
  geoNet_addNetTopoTable(geoSet, netIndex, "ele_muffe", "", "", "", "", "", "", "", "");
  EXPECT_EQ(geoNet_getNetIndex("ELE"), netIndex);
  EXPECT_EQ(geoNet_getNetIndex("none"), -1);
  EXPECT_EQ(geoNet_getTableId(netIndex, "ELE_MUFFE"), muffe);
  // The topo table index is the position in the net's table list: ele_muffe was added second, so
  // its index is 1.
  EXPECT_EQ(geoNet_getTopoTableIndex(netIndex, "ele_MUFFE"), 1);
  EXPECT_EQ(geoNet_getTopoTableIndex(netIndex, "ele_station"), -1);
  EXPECT_EQ(geoNet_getTableName(netIndex, muffe), "ele_muffe");
  // 42 is no table id of this net, so the name comes back empty.
  EXPECT_EQ(geoNet_getTableName(netIndex, 42), "");
  EXPECT_EQ(geoNet_getTableId(0, "ele_kabel"), -1) << "tables belong to their own net";
}

}  // namespace
}  // namespace nettopotest
