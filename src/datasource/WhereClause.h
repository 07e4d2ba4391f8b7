#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// A where clause the reader evaluates on rows itself, instead of handing it to the
/// platform: the plain filters on whole-number columns the export's loads use.
///
/// The clauses understood are built from `column IN (n, ...)`, `column = n`,
/// `column IS NULL` and `column IS NOT NULL`, joined by AND and OR, with parentheses;
/// keywords and column names ignore letter case, numbers are whole numbers with an
/// optional sign. The empty text selects every row. Anything else (NOT, other
/// comparisons, texts, functions) is not understood, and the platform filters as before.
///
/// A comparison with a NULL value is false. Without NOT this selects the rows that SQL's
/// three-valued logic selects (a row is selected when the clause is true, and neither
/// AND nor OR turns an unknown part into true).
class TWhereClause {
 public:
  /// The clause, or none when it is not one the reader understands.
  static std::optional<TWhereClause> parse(std::string_view text);

  /// The columns the clause reads, each once, in the order they first appear (as
  /// written in the clause).
  const std::vector<std::string>& columns() const { return columns_; }

  /// Whether a row with these values of columns() (none for NULL) is selected.
  bool selects(const std::vector<std::optional<std::int64_t>>& values) const;

  struct Node;

 private:
  std::vector<std::string> columns_;
  std::shared_ptr<const Node> root_;  ///< nullptr: every row
};
