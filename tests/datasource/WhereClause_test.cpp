// The where clauses the reader evaluates itself: what it understands, and which rows a
// clause selects, NULL values included.
#include "datasource/WhereClause.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using Values = std::vector<std::optional<std::int64_t>>;
constexpr std::nullopt_t null = std::nullopt;

// Each case parses one clause, checks the column names it reports, and then checks which rows it
// selects.
TEST(WhereClauseTest, SelectsTheRowsOfTheClause) {
  struct Row {
    Values values;
    bool selected;
  };
  // Each row's values line up with columns(): the names in the order the clause first uses them,
  // one entry per name whatever its case.
  struct Case {
    const char* clause;
    std::vector<std::string> columns;
    std::vector<Row> rows;
  };
  // The cases pin down the grammar. The empty clause names no column and selects the empty row,
  // keywords ignore case, and "and" binds tighter than "or". For "a = 1 OR b = 1 AND c = 1", the
  // row {0, 1, 1} fails a = 1 but passes b = 1 and c = 1, so it is selected; {0, 1, 0} is not. A
  // NULL value satisfies only "is null". "A = 1 and a = 2" names one column that cannot equal both
  // numbers, so no row is selected.
  const Case cases[] = {
      {"", {}, {{{}, true}}},
      {"spannung in (2) and (status is null or status in (1))",
       {"spannung", "status"},
       {{{2, null}, true},
        {{2, 1}, true},
        {{2, 0}, false},
        {{2, 2}, false},
        {{3, 1}, false},
        {{null, 1}, false},
        {{null, null}, false}}},
      {"(status is null or status in (1))",
       {"status"},
       {{{null}, true}, {{1}, true}, {{4}, false}}},
      {"SPANNUNG IN ( 3 ,4,-1 )",
       {"SPANNUNG"},
       {{{3}, true}, {{4}, true}, {{-1}, true}, {{2}, false}, {{null}, false}}},
      {"typ = +7 or typ is not null and typ = 2",
       {"typ"},
       {{{7}, true}, {{2}, true}, {{3}, false}, {{null}, false}}},
      {"a = 1 OR b = 1 AND c = 1",
       {"a", "b", "c"},
       {{{1, null, null}, true}, {{0, 1, 1}, true}, {{0, 1, 0}, false}, {{null, 1, null}, false}}},
      {"(((a in (1))))", {"a"}, {{{1}, true}, {{2}, false}}},
      {"A = 1 and a = 2", {"A"}, {{{1}, false}, {{2}, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clause);
    const auto clause = TWhereClause::parse(c.clause);
    ASSERT_TRUE(clause.has_value());
    EXPECT_EQ(clause->columns(), c.columns);
    for (const Row& row : c.rows) {
      // The streamed index, the row's offset in c.rows, tells which row of a failing case went
      // wrong.
      EXPECT_EQ(clause->selects(row.values), row.selected) << "row " << &row - c.rows.data();
    }
  }
}

// Every clause here lies outside the understood grammar: a blank-only text, other operators,
// strings, decimals, malformed lists and brackets, a keyword as a column, a number beyond 64 bits
// and "= null" in place of "is null". parse must return an empty optional for each.
TEST(WhereClauseTest, LeavesEverythingElseToThePlatform) {
  for (const char* clause : {" ",
                             "not status = 1",
                             "status <> 1",
                             "status > 1",
                             "name = 'MS'",
                             "status = 1.5",
                             "status in ()",
                             "status in (1",
                             "status in (1,)",
                             "status = ",
                             "status is",
                             "status is 1",
                             "(status = 1",
                             "status = 1)",
                             "status = 1 and",
                             "or status = 1",
                             "in = 1",
                             "status = 99999999999999999999",
                             "status = 2x",
                             "f(status) = 1",
                             "status = 1; drop",
                             "status between 1 and 2",
                             "status like '1'",
                             "status = null"}) {
    SCOPED_TRACE(clause);
    EXPECT_FALSE(TWhereClause::parse(clause).has_value());
  }
}

}  // namespace
