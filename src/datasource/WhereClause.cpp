/*
 * Turns the text of a where clause into a tree of Node values and evaluates that tree on rows.
 * parse runs tokenize and then Parser, which reads OR over AND over terms and gives each column
 * name it meets a slot in the clause's columns_ list. Nodes refer to their column by that slot,
 * and selects walks the tree with one optional value per slot. Any character, token or shape
 * outside the small grammar makes parse return none, never a partial tree.
 */
#include "datasource/WhereClause.h"

#include "base/Strings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>

// And and Or join their children; In, IsNull and IsNotNull test the value in slot column of the
// values given to selects. A `column = n` term is stored as an In with a single number.
struct TWhereClause::Node {
  enum class Kind { And, Or, In, IsNull, IsNotNull };
  Kind kind = Kind::In;
  std::vector<std::shared_ptr<const Node>> children;  ///< And, Or
  int column = -1;                                    ///< In, IsNull, IsNotNull
  std::vector<std::int64_t> numbers;                  ///< In (and =)
};

namespace {

using Node = TWhereClause::Node;
using NodePtr = std::shared_ptr<const Node>;

// text views into the clause text, so tokens are only used while parse holds that text; number is
// set only for Number tokens.
struct Token {
  enum class Kind { Word, Number, Open, Close, Comma, Equals, End };
  Kind kind = Kind::End;
  std::string_view text;
  std::int64_t number = 0;
};

bool isWordStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_';
}

bool isWordPart(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

/// Splits the clause into tokens; none when it holds a character the clauses understood
/// never hold (quotes, other operators).
std::optional<std::vector<Token>> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else if (c == '(' || c == ')' || c == ',' || c == '=') {
      const Token::Kind kind = c == '('   ? Token::Kind::Open
                               : c == ')' ? Token::Kind::Close
                               : c == ',' ? Token::Kind::Comma
                                          : Token::Kind::Equals;
      tokens.push_back({kind, text.substr(i, 1), 0});
      ++i;
    } else if (isWordStart(c)) {
      std::size_t end = i + 1;
      while (end < text.size() && isWordPart(text[end])) ++end;
      tokens.push_back({Token::Kind::Word, text.substr(i, end - i), 0});
      i = end;
    } else if (std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '+') {
      std::size_t end = i + 1;
      while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) != 0) ++end;
      // A number ends where a word could not go on: "2x" is no number.
      if (end < text.size() && isWordPart(text[end])) return std::nullopt;
      std::string_view digits = text.substr(i, end - i);
      // from_chars takes a leading '-' but not '+', so the plus is dropped first: "+7" gives 7.
      if (digits.front() == '+') digits.remove_prefix(1);
      std::int64_t number = 0;
      const auto [ptr, error] =
          std::from_chars(digits.data(), digits.data() + digits.size(), number);
      // A number outside the int64 range fails here too, so the clause is not understood.
      if (error != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
      tokens.push_back({Token::Kind::Number, text.substr(i, end - i), number});
      i = end;
    } else {
      return std::nullopt;
    }
  }
  // The closing End token lets peek and take look one past the last real token without a bounds
  // check.
  tokens.push_back({Token::Kind::End, {}, 0});
  return tokens;
}

/// Recursive descent over: or := and (OR and)*; and := term (AND term)*;
/// term := '(' or ')' | column IN '(' numbers ')' | column '=' number
///       | column IS [NOT] NULL.
class Parser {
 public:
  Parser(std::vector<Token> tokens, std::vector<std::string>& columns)
      : tokens_(std::move(tokens)), columns_(columns) {}

  NodePtr parseClause() {
    NodePtr root = parseOr();
    if (!root || peek().kind != Token::Kind::End) return nullptr;
    return root;
  }

 private:
  const Token& peek() const { return tokens_[position_]; }
  // take never moves past End: once there it keeps returning End, so a parse running off the end
  // fails on End instead of reading out of range.
  const Token& take() { return tokens_[position_ < tokens_.size() - 1 ? position_++ : position_]; }

  bool takeWord(std::string_view word) {
    if (peek().kind != Token::Kind::Word || !strings_sameText(peek().text, word)) return false;
    take();
    return true;
  }

  bool takeKind(Token::Kind kind) {
    if (peek().kind != kind) return false;
    take();
    return true;
  }

  // A single part is returned as it stands, so no And or Or with one child is made. For "a=1 and
  // b=2 and c=3" this gives one And with three In children; a failed part after a keyword fails
  // the whole join.
  NodePtr parseJoined(Node::Kind kind, std::string_view keyword, NodePtr (Parser::*part)()) {
    NodePtr first = (this->*part)();
    if (!first || !(peek().kind == Token::Kind::Word && strings_sameText(peek().text, keyword))) {
      return first;
    }
    auto joined = std::make_shared<Node>();
    joined->kind = kind;
    joined->children.push_back(std::move(first));
    while (takeWord(keyword)) {
      NodePtr next = (this->*part)();
      if (!next) return nullptr;
      joined->children.push_back(std::move(next));
    }
    return joined;
  }

  NodePtr parseOr() { return parseJoined(Node::Kind::Or, "or", &Parser::parseAnd); }
  NodePtr parseAnd() { return parseJoined(Node::Kind::And, "and", &Parser::parseTerm); }

  static bool isKeyword(std::string_view word) {
    for (const char* keyword : {"and", "or", "not", "in", "is", "null"}) {
      if (strings_sameText(word, keyword)) return true;
    }
    return false;
  }

  NodePtr parseTerm() {
    if (takeKind(Token::Kind::Open)) {
      NodePtr inner = parseOr();
      if (!inner || !takeKind(Token::Kind::Close)) return nullptr;
      return inner;
    }
    // Keywords cannot be column names, so "not a = 1" fails here.
    if (peek().kind != Token::Kind::Word || isKeyword(peek().text)) return nullptr;
    auto node = std::make_shared<Node>();
    // The column gets its slot before the operator is checked; if the term then fails, parse drops
    // the whole clause, columns included.
    node->column = columnNumber(take().text);
    if (takeWord("in")) {
      node->kind = Node::Kind::In;
      if (!takeKind(Token::Kind::Open)) return nullptr;
      // At least one number is required, so "a in ()" is not understood.
      do {
        if (peek().kind != Token::Kind::Number) return nullptr;
        node->numbers.push_back(take().number);
      } while (takeKind(Token::Kind::Comma));
      if (!takeKind(Token::Kind::Close)) return nullptr;
      return node;
    }
    if (takeKind(Token::Kind::Equals)) {
      if (peek().kind != Token::Kind::Number) return nullptr;
      node->kind = Node::Kind::In;
      node->numbers.push_back(take().number);
      return node;
    }
    if (takeWord("is")) {
      node->kind = takeWord("not") ? Node::Kind::IsNotNull : Node::Kind::IsNull;
      if (!takeWord("null")) return nullptr;
      return node;
    }
    return nullptr;
  }

  // Names are compared ignoring case and each distinct name gets one slot. In "A = 1 or a in (2)"
  // both terms use slot 0, and columns() holds "A", as first written.
  int columnNumber(std::string_view name) {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (strings_sameText(columns_[i], name)) return static_cast<int>(i);
    }
    columns_.emplace_back(name);
    return static_cast<int>(columns_.size()) - 1;
  }

  std::vector<Token> tokens_;
  std::size_t position_ = 0;
  std::vector<std::string>& columns_;
};

// values needs one entry per slot of columns(). A missing value (NULL) makes In false, so "a in
// (1) or a is null" selects a NULL row through its second part.
bool evaluate(const Node& node, const std::vector<std::optional<std::int64_t>>& values) {
  switch (node.kind) {
    case Node::Kind::And:
      return std::all_of(node.children.begin(), node.children.end(),
                         [&](const NodePtr& child) { return evaluate(*child, values); });
    case Node::Kind::Or:
      return std::any_of(node.children.begin(), node.children.end(),
                         [&](const NodePtr& child) { return evaluate(*child, values); });
    case Node::Kind::In: {
      const std::optional<std::int64_t>& value = values[static_cast<std::size_t>(node.column)];
      return value &&
             std::find(node.numbers.begin(), node.numbers.end(), *value) != node.numbers.end();
    }
    case Node::Kind::IsNull:
      return !values[static_cast<std::size_t>(node.column)];
    case Node::Kind::IsNotNull:
      return values[static_cast<std::size_t>(node.column)].has_value();
  }
  return false;
}

}  // namespace

// Empty text gives a clause without a root, which selects every row. Text of blanks only tokenizes
// to a lone End, where parseTerm fails, so it is not understood.
std::optional<TWhereClause> TWhereClause::parse(std::string_view text) {
  TWhereClause clause;
  if (text.empty()) return clause;
  auto tokens = tokenize(text);
  if (!tokens) return std::nullopt;
  Parser parser(std::move(*tokens), clause.columns_);
  clause.root_ = parser.parseClause();
  if (!clause.root_) return std::nullopt;
  return clause;
}

bool TWhereClause::selects(const std::vector<std::optional<std::int64_t>>& values) const {
  return !root_ || evaluate(*root_, values);
}
