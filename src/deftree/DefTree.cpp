/*
 * Builds and queries the definition tree. Each node holds a name, its attributes as name=value
 * lines, text, comments, owned child pointers and an optional owned base node that it overloads.
 * When a node has appendexisting "true", its children are merged with those of its base chain into
 * one view, which GetChild, CountChildren and IndexOf use unless WriteAppended asks for the node's
 * own children. Attributes are stored as strings and converted when read or written: ints (with
 * 32-bit hexadecimal), floats (either decimal separator), bools, colours and ordinals. Overload
 * and RemoveOverload swap a node and its base in the parent's child list. TDefReader reads each
 * listed file through the virtual IsValidFile and ParseDocument, recording failures and going on
 * with the next file.
 */
#include "deftree/DefTree.h"

#include "base/FileFunc.h"
#include "base/Format.h"
#include "base/Language.h"
#include "base/Utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <unordered_set>

namespace {

// One counter shared by all nodes: each node constructor increments it before storing it, so the
// first node after a reset gets id 1. It is a plain global with no locking.
std::uint32_t internalIdCounter = 0;

// ---- name=value lines ----

/// Lines without "=" carry no name and never match.
int attributeIndex(const TStringList& lines, const std::string& name) {
  // The text before the first "=" is compared with strings_sameText, and the first matching line
  // wins: with "Id=a" then "id=b", a lookup of "id" returns index 0.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t eq = lines[i].find('=');
    if (eq != std::string::npos &&
        strings_sameText(std::string_view(lines[i]).substr(0, eq), name)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// The value is everything after the first "=", so the line "a=b=c" gives "b=c". When the name is
// absent, `value` keeps what it held.
bool findAttribute(const TStringList& lines, const std::string& name, std::string& value) {
  const int index = attributeIndex(lines, name);
  if (index < 0) {
    return false;
  }
  const std::string& line = lines[static_cast<std::size_t>(index)];
  value = line.substr(line.find('=') + 1);
  return true;
}

// An empty value removes the line, so this writer never stores a name with an empty value. An
// existing line is rewritten at its place with the name as passed, and a new line goes to the end.
void writeAttribute(TStringList& lines, const std::string& name, const std::string& value) {
  const int index = attributeIndex(lines, name);
  if (value.empty()) {
    if (index >= 0) {
      lines.erase(lines.begin() + index);
    }
  } else if (index >= 0) {
    lines[static_cast<std::size_t>(index)] = name + "=" + value;
  } else {
    lines.push_back(name + "=" + value);
  }
}

// Compares whole lines. The attribute searches pass "name=value" here, so the value must match as
// stored, blanks included.
bool containsLine(const TStringList& lines, const std::string& line) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& candidate) {
    return strings_sameText(candidate, line);
  });
}

// ---- number conversions ----

int digitValue(char c, int base) {
  // Characters that are no digit in `base` give -1: 'a' is 10 in base 16, but in base 10 it is not
  // below 10 and is rejected.
  int value = -1;
  if (c >= '0' && c <= '9') {
    value = c - '0';
  } else if (c >= 'a' && c <= 'f') {
    value = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'F') {
    value = c - 'A' + 10;
  }
  return value < base ? value : -1;
}

/// Hexadecimal values are 32-bit patterns ("$FFFFFFFF" is -1), as colours are often written.
bool tryConvertInt(std::string_view text, int& result) {
  // Only leading blanks are skipped. A trailing blank fails the conversion, because ' ' is no
  // digit.
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  // After the sign, "$", "x" or "X" alone, or "0x"/"0X", select base 16, so "-$10" reads as -16.
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // Empty text, or a sign or prefix with no digits after it, such as "-" or "$", is no number.
  if (i == text.size()) {
    return false;
  }
  // Decimal text covers -2147483648..2147483647, and hexadecimal text any 32-bit pattern. The
  // check after each digit keeps the 64-bit sum from overflowing.
  const std::uint64_t limit =
      base == 16 ? 0xFFFFFFFFull : (negative ? 2147483648ull : 2147483647ull);
  std::uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const int digit = digitValue(text[i], base);
    if (digit < 0) {
      return false;
    }
    magnitude = magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    if (magnitude > limit) {
      return false;
    }
  }
  // Negation works on the 32-bit pattern. "$FFFFFFFF" gives 0xFFFFFFFF, which becomes -1.
  // "-2147483648" gives 0x80000000, which negates to itself and becomes the lowest int.
  std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
  if (negative) {
    bits = 0u - bits;
  }
  result = static_cast<int>(bits);
  return true;
}

/// The general format: plain digits, scientific ("1E20", "1.5E-7") below 1E-5 or with more
/// than 18 integer digits. The digits are the shortest that read back to the same double,
/// which is never more than 17.
std::string formatShortestGeneral(double value, char separator) {
  // NaN and the infinities get fixed text and never reach to_chars.
  if (std::isnan(value)) {
    return "NAN";
  }
  if (std::isinf(value)) {
    return value < 0 ? "-INF" : "INF";
  }
  if (value == 0) {
    return "0";
  }
  char buffer[64];
  // Scientific form without a precision yields the shortest digits that read back to the same
  // double, e.g. 1234.5 gives "1.2345e+03". 64 bytes hold any such result.
  const auto converted =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view scientific(buffer, static_cast<std::size_t>(converted.ptr - buffer));
  std::string result;
  if (scientific.front() == '-') {
    result += '-';
    scientific.remove_prefix(1);
  }
  const std::size_t ePos = scientific.find('e');
  // The mantissa is taken without its point and trailing zeros are dropped: "1.2000e+03" leaves
  // the digits "12" and the exponent 3.
  std::string digits;
  for (char c : scientific.substr(0, ePos)) {
    if (c != '.') {
      digits += c;
    }
  }
  while (digits.size() > 1 && digits.back() == '0') {
    digits.pop_back();
  }
  std::string_view exponentText = scientific.substr(ePos + 1);
  if (!exponentText.empty() && exponentText.front() == '+') {
    exponentText.remove_prefix(1);
  }
  int exponent = 0;
  std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);

  // 1e20 has exponent 20 and gives "1E20"; 1.5e-7 gives "1.5E-7". The value 0.00001 has exponent
  // -5, which is not below -5, so it is written as "0.00001".
  if (exponent < -5 || exponent >= 18) {
    result += digits[0];
    if (digits.size() > 1) {
      result += separator;
      result.append(digits, 1);
    }
    result += 'E';
    result += std::to_string(exponent);
  } else if (exponent < 0) {
    // 0.0125 is "1.25e-02": exponent -2 puts one zero after the separator and then the digits
    // "125", giving "0.0125".
    result += '0';
    result += separator;
    result.append(static_cast<std::size_t>(-exponent - 1), '0');
    result += digits;
  } else {
    // 1234.5 has exponent 3, so 4 integer digits: "1234", the separator and "5". The value 1200
    // has the digits "12" and is padded with zeros to "1200".
    const std::size_t integerDigits = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= integerDigits) {
      result += digits;
      result.append(integerDigits - digits.size(), '0');
    } else {
      result.append(digits, 0, integerDigits);
      result += separator;
      result.append(digits, integerDigits);
    }
  }
  return result;
}

bool contains(const TDefTreeNodeList& list, const TDefTreeNode* node) {
  return std::find(list.begin(), list.end(), node) != list.end();
}

bool isTrue(const TStringList& lines, const std::string& name) {
  // A missing attribute counts as false, as does any value other than "true" by strings_sameText,
  // such as "yes".
  std::string value;
  return findAttribute(lines, name, value) && strings_sameText(value, "true");
}

}  // namespace

std::uint32_t defTree_lastInternalId() {
  return internalIdCounter;
}

// After a reset, new nodes can get the same ids as nodes that still exist.
void defTree_resetInternalIds() {
  internalIdCounter = 0;
}

// ---------------------------------------------------------------------------
// TDefTreeNode: creation and simple properties
// ---------------------------------------------------------------------------

TDefTreeNode::TDefTreeNode(bool OwnsObjects)
    : FInternalId(++internalIdCounter), FOwnsObjects(OwnsObjects) {}

TDefTreeNode::~TDefTreeNode() {
  // The children are freed first, and then the chain of base nodes that this node owns.
  deleteOwnedChildren();
  if (!FBaseNode) {
    return;
  }
  // The base chain is unlinked step by step: a long chain then needs no deep recursion, and
  // a chain that was wrongly closed into a loop is freed once instead of forever.
  std::vector<std::unique_ptr<TDefTreeNode>> chain;
  // `seen` starts with this node, so a chain that leads back to the node being destroyed stops
  // there and does not delete it a second time.
  std::unordered_set<const TDefTreeNode*> seen{this};
  std::unique_ptr<TDefTreeNode> link = std::move(FBaseNode);
  while (link) {
    std::unique_ptr<TDefTreeNode> next = std::move(link->FBaseNode);
    seen.insert(link.get());
    chain.push_back(std::move(link));
    if (next && seen.count(next.get()) > 0) {
      (void)next.release();  // already being freed
      break;
    }
    link = std::move(next);
  }
}

// The nodes below are freed from a list instead of by recursion: each node's own owned
// children are taken over before it is deleted, so a deep tree needs no deep stack.
void TDefTreeNode::deleteOwnedChildren() {
  // The list is emptied even when the node does not own its children. They are then only dropped
  // from this list, and their FParent is left as it was.
  TDefTreeNodeList pending;
  pending.swap(FChildren);
  if (!FOwnsObjects) {
    return;
  }
  while (!pending.empty()) {
    TDefTreeNode* node = pending.back();
    pending.pop_back();
    // The children of a node that does not own them are not queued, so they survive that node's
    // deletion.
    if (node->FOwnsObjects) {
      pending.insert(pending.end(), node->FChildren.begin(), node->FChildren.end());
    }
    // The list is cleared before the delete, so the child's own destructor finds nothing to free
    // and does not recurse.
    node->FChildren.clear();
    delete node;
  }
}

void TDefTreeNode::SetName(const std::string& Value) {
  FName = Value;
}

void TDefTreeNode::SetNewName(const std::string& Value) {
  // Only ASCII letters are lowered; the result is stored through SetName.
  SetName(strings_lowerAscii(Value));
}

void TDefTreeNode::SetBaseNode(TDefTreeNode* Value) {
  // Storing the pointer already held returns early, so reset cannot free the value being stored. A
  // different former base is released, not deleted, and the new one is owned and freed with this
  // node.
  if (Value == FBaseNode.get()) {
    return;
  }
  (void)FBaseNode.release();
  FBaseNode.reset(Value);
}

void TDefTreeNode::SetLevel(int Value) {
  // The whole subtree gets the same level; the level does not grow with depth.
  FLevel = Value;
  for (TDefTreeNode* child : FChildren) {
    child->SetLevel(Value);
  }
}

void TDefTreeNode::SetFilename(const std::string& Value) {
  // Only direct children get the filename. Unlike SetLevel, grandchildren keep theirs.
  FFilename = Value;
  for (TDefTreeNode* child : FChildren) {
    child->FFilename = Value;
  }
}

// ---- attribute shortcuts ----

std::string TDefTreeNode::ClassAttribute() const {
  return ReadStrAttribute("class", "");
}
void TDefTreeNode::SetClassAttribute(const std::string& Value) {
  WriteStrAttribute("class", Value);
}
// An empty id passed to the setter removes the attribute, because writeAttribute drops empty
// values.
std::string TDefTreeNode::IdAttribute() const {
  return ReadStrAttribute("id", "");
}
void TDefTreeNode::SetIdAttribute(const std::string& Value) {
  WriteStrAttribute("id", Value);
}
bool TDefTreeNode::ReplaceAttribute() const {
  return isTrue(FAttributes, "replaceexisting");
}
// false is stored as the text "false"; only "true" makes the getters below report the flag as set.
void TDefTreeNode::SetReplaceAttribute(bool Value) {
  WriteBoolAttribute("replaceexisting", Value);
}
bool TDefTreeNode::AppendAttribute() const {
  return isTrue(FAttributes, "appendexisting");
}
void TDefTreeNode::SetAppendAttribute(bool Value) {
  WriteBoolAttribute("appendexisting", Value);
}
bool TDefTreeNode::DeleteAttribute() const {
  return isTrue(FAttributes, "deleteexisting");
}
void TDefTreeNode::SetDeleteAttribute(bool Value) {
  WriteBoolAttribute("deleteexisting", Value);
}

// ---------------------------------------------------------------------------
// Children
// ---------------------------------------------------------------------------

void TDefTreeNode::Clear() {
  // Attributes, text, comments and the base node are kept; only the name, data, parent and
  // children are reset.
  FName.clear();
  FData = nullptr;
  FParent = nullptr;
  deleteOwnedChildren();
}

// The node is appended and gets this node as parent; when FOwnsObjects is set, this node now frees
// it. It is not removed from a former parent's list, so a caller moving a node extracts it first.
TDefTreeNode* TDefTreeNode::AddChild(TDefTreeNode* Node) {
  if (Node == nullptr) {
    return nullptr;
  }
  FChildren.push_back(Node);
  Node->FParent = this;
  return Node;
}

TDefTreeNode* TDefTreeNode::AddChild(const std::string& Name) {
  return AddChild(Name, nullptr);
}

TDefTreeNode* TDefTreeNode::AddChild(const std::string& Name, void* Element) {
  // A child created here always owns its own children.
  auto node = std::make_unique<TDefTreeNode>(true);
  node->FParent = this;
  node->SetName(Name);
  node->FData = Element;
  return AddChild(node.release());
}

void TDefTreeNode::Insert(int Index, TDefTreeNode* Node) {
  if (Node == nullptr) {
    return;
  }
  const int count = static_cast<int>(FChildren.size());
  // The index is clamped: -3 inserts at the front, and 99 among 2 children inserts at the end.
  const int position = std::clamp(Index, 0, count);
  FChildren.insert(FChildren.begin() + position, Node);
  Node->FParent = this;
}

int TDefTreeNode::Extract(TDefTreeNode* Node) {
  // The node is unlinked, not freed: the caller owns it again. The result is its former position,
  // or -1 when it was no child of this node.
  const auto it = std::find(FChildren.begin(), FChildren.end(), Node);
  if (it == FChildren.end()) {
    return -1;
  }
  const int position = static_cast<int>(it - FChildren.begin());
  FChildren.erase(it);
  Node->FParent = nullptr;
  return position;
}

int TDefTreeNode::Remove(TDefTreeNode* Node) {
  // The node is deleted only when this node owns its children; otherwise Remove just unlinks it,
  // as Extract does.
  const int position = Extract(Node);
  if (position >= 0 && FOwnsObjects) {
    delete Node;
  }
  return position;
}

bool TDefTreeNode::HasChildren(bool WriteAppended) const {
  // Without WriteAppended, an appending node also counts the children of its base chain, so it can
  // report children while its own list is empty.
  return CountChildren(false, WriteAppended) > 0;
}

// ---------------------------------------------------------------------------
// Child views
// ---------------------------------------------------------------------------

void TDefTreeNode::throwInvalidOverloadedNode() const {
  // Texts 7000 and 7001 of the language tables are used, with the German texts as fallbacks, and
  // joined into one pattern with the id, the filename, the line and the column.
  const std::string pattern =
      language().LoadStr(7000, "Falsche Verwendung von appendexisting='true' ID = %s") + "\n" +
      language().LoadStr(7001, "Datei: %s, Linie: %d, Spalte: %d");
  std::string message;
  try {
    message = strings_format(pattern, IdAttribute(), FFilename, FLineNumber, FColumnNumber);
  } catch (const EFormatError&) {
    message = pattern;  // a translation whose placeholders do not fit
  }
  throw EInvalidOverloadedNode(message);
}

// A chain of base nodes counts as broken when it closes into a loop or runs longer than
// defTree_maxBaseChainLength links: layered definition files never come near that, and
// the limit keeps a corrupt chain from walking forever.
void TDefTreeNode::collectMergedChildren(TDefTreeNodeList& List) const {
  std::vector<const TDefTreeNode*> chain{this};
  const TDefTreeNode* node = this;
  // The walk follows base nodes only while the current node has appendexisting. It stops at the
  // first node without the flag, and that node's children form the start of the view.
  while (node->FBaseNode && node->AppendAttribute()) {
    node = node->FBaseNode.get();
    if (std::find(chain.begin(), chain.end(), node) != chain.end() ||
        static_cast<int>(chain.size()) > defTree_maxBaseChainLength) {
      throwInvalidOverloadedNode();
    }
    chain.push_back(node);
  }
  // The deepest base's children come first, and each upper level's children follow, with pointers
  // already listed skipped. For a base with [A, B] under a node with [C], the view is [A, B, C].
  List = chain.back()->FChildren;
  std::unordered_set<const TDefTreeNode*> listed(List.begin(), List.end());
  for (auto level = chain.rbegin() + 1; level != chain.rend(); ++level) {
    for (TDefTreeNode* child : (*level)->FChildren) {
      if (listed.insert(child).second) {
        List.push_back(child);
      }
    }
  }
}

int TDefTreeNode::mergedChildCount() const {
  // Uses the same walk as collectMergedChildren and adds up the own child count of each level: 2 +
  // 1 = 3 for the example above.
  std::vector<const TDefTreeNode*> chain{this};
  const TDefTreeNode* node = this;
  int count = static_cast<int>(FChildren.size());
  while (node->FBaseNode && node->AppendAttribute()) {
    node = node->FBaseNode.get();
    if (std::find(chain.begin(), chain.end(), node) != chain.end() ||
        static_cast<int>(chain.size()) > defTree_maxBaseChainLength) {
      throwInvalidOverloadedNode();
    }
    chain.push_back(node);
    count += static_cast<int>(node->FChildren.size());
  }
  return count;
}

void TDefTreeNode::GetMergedChildren(TDefTreeNodeList& List) const {
  collectMergedChildren(List);
}

int TDefTreeNode::GetMergedChildCount() const {
  return mergedChildCount();
}

TDefTreeNode* TDefTreeNode::GetChild(int Index, bool WriteAppended) const {
  // A negative index gives null. Without WriteAppended, an appending node indexes its merged view,
  // so index 0 is the first child of the deepest base.
  if (Index < 0) {
    return nullptr;
  }
  const auto position = static_cast<std::size_t>(Index);
  if (WriteAppended || !AppendAttribute()) {
    return position < FChildren.size() ? FChildren[position] : nullptr;
  }
  TDefTreeNodeList merged;
  collectMergedChildren(merged);
  return position < merged.size() ? merged[position] : nullptr;
}

// The recursive part descends into the same view that was counted: with WriteAppended the
// own children, otherwise the merged view.
int TDefTreeNode::CountChildren(bool Recursive, bool WriteAppended) const {
  // The merged view is used only when this node has appendexisting. Children are counted with
  // WriteAppended false, so each child counts its own merged view.
  const bool merged = AppendAttribute() && !WriteAppended;
  const int count = merged ? GetMergedChildCount() : static_cast<int>(FChildren.size());
  if (!Recursive) {
    return count;
  }
  int total = count;
  for (int i = 0; i < count; ++i) {
    if (const TDefTreeNode* child = GetChild(i, WriteAppended)) {
      total += child->CountChildren(true, false);
    }
  }
  return total;
}

int TDefTreeNode::IndexOf(const TDefTreeNode* Node, bool WriteAppended) const {
  // Returns the position in the same view that GetChild indexes, or -1 when the node is not in it.
  TDefTreeNodeList view;
  if (WriteAppended || !AppendAttribute()) {
    view = FChildren;
  } else {
    collectMergedChildren(view);
  }
  const auto it = std::find(view.begin(), view.end(), Node);
  return it == view.end() ? -1 : static_cast<int>(it - view.begin());
}

// ---------------------------------------------------------------------------
// Searches
// ---------------------------------------------------------------------------

TDefTreeNode* TDefTreeNode::Find(const std::string& NodeName, bool Recursive) const {
  // This node is tested first, then every direct child, and only then the subtrees in order. A
  // direct child that matches wins over a deeper match in an earlier child. Only own children are
  // searched, never merged ones.
  if (strings_sameText(FName, NodeName)) {
    return const_cast<TDefTreeNode*>(this);
  }
  for (TDefTreeNode* child : FChildren) {
    if (strings_sameText(child->FName, NodeName)) {
      return child;
    }
  }
  if (Recursive) {
    for (const TDefTreeNode* child : FChildren) {
      if (TDefTreeNode* found = child->Find(NodeName, true)) {
        return found;
      }
    }
  }
  return nullptr;
}

void TDefTreeNode::FindAll(const std::string& NodeName, TDefTreeNodeList& FoundElements,
                           bool Recursive) const {
  // Nodes are listed in pre-order. With Recursive, each child tests itself in its own call;
  // without it, only the direct children are tested.
  if (strings_sameText(FName, NodeName)) {
    FoundElements.push_back(const_cast<TDefTreeNode*>(this));
  }
  for (const TDefTreeNode* child : FChildren) {
    if (Recursive) {
      child->FindAll(NodeName, FoundElements, true);
    } else if (strings_sameText(child->FName, NodeName)) {
      FoundElements.push_back(const_cast<TDefTreeNode*>(child));
    }
  }
}

namespace {
bool matchesAttribute(const TDefTreeNode& node, const std::string& elementName,
                      const std::string& wantedLine) {
  // The element name and the whole line "name=value" must both match by strings_sameText.
  return strings_sameText(node.Name(), elementName) && containsLine(node.Attributes(), wantedLine);
}
}  // namespace

TDefTreeNode* TDefTreeNode::FindByAttribute(const std::string& ElementName,
                                            const std::string& AttributeName,
                                            const std::string& AttributeValue,
                                            bool Recursive) const {
  // FindByAttribute("item", "id", "7") looks for an "item" node holding the line "id=7", in the
  // same order as Find.
  const std::string wanted = AttributeName + "=" + AttributeValue;
  if (matchesAttribute(*this, ElementName, wanted)) {
    return const_cast<TDefTreeNode*>(this);
  }
  for (TDefTreeNode* child : FChildren) {
    if (matchesAttribute(*child, ElementName, wanted)) {
      return child;
    }
  }
  if (Recursive) {
    for (const TDefTreeNode* child : FChildren) {
      if (TDefTreeNode* found =
              child->FindByAttribute(ElementName, AttributeName, AttributeValue, true)) {
        return found;
      }
    }
  }
  return nullptr;
}

// One pass over the children keeps the results in document order.
void TDefTreeNode::FindAllByAttribute(TDefTreeNodeList& FoundElements,
                                      const std::string& ElementName,
                                      const std::string& AttributeName,
                                      const std::string& AttributeValue, bool Recursive) const {
  const std::string wanted = AttributeName + "=" + AttributeValue;
  // A matching node is listed and its subtree is not searched further, so matches nested inside a
  // match are not reported.
  if (matchesAttribute(*this, ElementName, wanted)) {
    FoundElements.push_back(const_cast<TDefTreeNode*>(this));
    return;
  }
  for (TDefTreeNode* child : FChildren) {
    if (matchesAttribute(*child, ElementName, wanted)) {
      FoundElements.push_back(child);
    } else if (Recursive) {
      child->FindAllByAttribute(FoundElements, ElementName, AttributeName, AttributeValue, true);
    }
  }
}

// ---------------------------------------------------------------------------
// Attribute readers and writers
// ---------------------------------------------------------------------------

std::string TDefTreeNode::ReadStrAttribute(const std::string& Name,
                                           const std::string& Default) const {
  std::string value;
  // A present attribute returns its value even when it is empty; Default covers only a missing
  // name.
  return findAttribute(FAttributes, Name, value) ? value : Default;
}

int TDefTreeNode::ReadIntAttribute(const std::string& Name, int Default) const {
  std::string value;
  int result = 0;
  // "$FF" gives 255, while "12px" or "12 " fails and gives Default.
  if (!findAttribute(FAttributes, Name, value) || !tryConvertInt(value, result)) {
    return Default;
  }
  return result;
}

double TDefTreeNode::ReadFloatAttribute(const std::string& Name, double Default) const {
  std::string value;
  if (!findAttribute(FAttributes, Name, value)) {
    return Default;
  }
  // Blanks around a number are common in hand-written files and carry no meaning.
  const std::size_t first = value.find_first_not_of(' ');
  // A value made only of blanks counts as no number.
  if (first == std::string::npos) {
    return Default;
  }
  value = value.substr(first, value.find_last_not_of(' ') - first + 1);
  // The locale's separator is tried first and then the other one, so both "1,5" and "1.5" read as
  // 1.5.
  const char separator = strings_getDecimalSeparator();
  const char other = separator == '.' ? ',' : '.';
  double result = 0;
  if (strings_tryTextToFloat(value, result, separator) ||
      strings_tryTextToFloat(value, result, other)) {
    return result;
  }
  return Default;
}

bool TDefTreeNode::ReadBoolAttribute(const std::string& Name, bool Default) const {
  std::string value;
  if (!findAttribute(FAttributes, Name, value)) {
    return Default;
  }
  if (strings_sameText(value, "true")) {
    return true;
  }
  if (strings_sameText(value, "false")) {
    return false;
  }
  // Any value other than "true" or "false", such as "yes", gives Default.
  return Default;
}

int TDefTreeNode::ReadColorAttribute(const std::string& Name, int Default) const {
  std::string value = ReadStrAttribute(Name, "");
  // Text before a "(" and from a ")" on is dropped, so "rgb(255,128,0)" and "255,128,0" read
  // alike. Each part goes through tryConvertInt, so blanks after a comma are allowed but blanks
  // before one are not.
  const std::size_t open = value.find('(');
  if (open != std::string::npos) {
    value.erase(0, open + 1);
  }
  int parts[3] = {0, 0, 0};
  for (int i = 0; i < 2; ++i) {
    const std::size_t comma = value.find(',');
    if (comma == std::string::npos ||
        !tryConvertInt(std::string_view(value).substr(0, comma), parts[i])) {
      return Default;
    }
    value.erase(0, comma + 1);
  }
  const std::size_t close = value.find(')');
  if (close != std::string::npos) {
    value.erase(close);
  }
  if (!tryConvertInt(value, parts[2])) {
    return Default;
  }
  // Each part is cut to 8 bits, with red lowest: "255,128,0" packs to 0x0080FF = 33023, and "256"
  // as a part becomes 0.
  return (parts[0] & 0xFF) | ((parts[1] & 0xFF) << 8) | ((parts[2] & 0xFF) << 16);
}

int TDefTreeNode::ReadOrdinalAttribute(const std::string& Name,
                                       const std::vector<std::string>& Values, int Default) const {
  std::string value;
  if (!findAttribute(FAttributes, Name, value)) {
    return Default;
  }
  // Returns the index of the first matching entry: with Values {"left", "right"}, the text "right"
  // gives 1.
  for (std::size_t i = 0; i < Values.size(); ++i) {
    if (strings_sameText(Values[i], value)) {
      return static_cast<int>(i);
    }
  }
  return Default;
}

void TDefTreeNode::WriteStrAttribute(const std::string& Name, const std::string& Value) {
  writeAttribute(FAttributes, Name, Value);
}

void TDefTreeNode::WriteIntAttribute(const std::string& Name, int Value) {
  WriteStrAttribute(Name, std::to_string(Value));
}

void TDefTreeNode::WriteFloatAttribute(const std::string& Name, double Value) {
  // The locale's decimal separator is written; ReadFloatAttribute accepts either separator, so the
  // value reads back on any locale.
  WriteStrAttribute(Name, formatShortestGeneral(Value, strings_getDecimalSeparator()));
}

void TDefTreeNode::WriteBoolAttribute(const std::string& Name, bool Value) {
  WriteStrAttribute(Name, Value ? "true" : "false");
}

void TDefTreeNode::WriteColorAttribute(const std::string& Name, int Value) {
  // Unpacks the layout of ReadColorAttribute: 33023 is written as "255,128,0".
  WriteStrAttribute(Name,
                    strings_format("%d,%d,%d", Value % 256, (Value / 256) % 256, Value / 65536));
}

void TDefTreeNode::WriteOrdinalAttribute(const std::string& Name, int Value,
                                         const std::vector<std::string>& Values) {
  // A value outside Values writes nothing, and any existing attribute stays.
  if (Value >= 0 && static_cast<std::size_t>(Value) < Values.size()) {
    WriteStrAttribute(Name, Values[static_cast<std::size_t>(Value)]);
  }
}

// ---------------------------------------------------------------------------
// Overloading
// ---------------------------------------------------------------------------

bool TDefTreeNode::holdsInSubtree(const TDefTreeNode* Node) const {
  // Follows both child links and base links, and `seen` ends the walk on a loop. The start node
  // itself is never compared, only what it reaches.
  std::vector<const TDefTreeNode*> pending{this};
  std::unordered_set<const TDefTreeNode*> seen;
  while (!pending.empty()) {
    const TDefTreeNode* current = pending.back();
    pending.pop_back();
    if (!seen.insert(current).second) {
      continue;
    }
    for (const TDefTreeNode* child : current->FChildren) {
      if (child == Node) {
        return true;
      }
      pending.push_back(child);
    }
    if (current->FBaseNode) {
      if (current->FBaseNode.get() == Node) {
        return true;
      }
      pending.push_back(current->FBaseNode.get());
    }
  }
  return false;
}

// The checks keep the ownership a tree: a node that owned itself, directly or through its
// subtree, would be freed twice.
void TDefTreeNode::Overload(TDefTreeNode* Base) {
  if (Base == nullptr || Base == this) {
    throw std::invalid_argument("A node cannot overload itself or nothing.");
  }
  if (FBaseNode) {
    throw std::logic_error("The node already overloads another node.");
  }
  if (holdsInSubtree(Base) || Base->holdsInSubtree(this)) {
    throw std::invalid_argument(
        "A node cannot overload a node of its own subtree or one holding it.");
  }
  // `parent` is Base's parent, which this node will replace it under.
  TDefTreeNode* parent = Base->FParent;
  if (parent != nullptr && !contains(parent->FChildren, Base)) {
    throw std::invalid_argument("The node to overload is not a child of its parent.");
  }
  TDefTreeNodeList baseView;
  // The view is taken from Base before the links change. With appendexisting, every node in it
  // gets this node as parent afterwards, so walking up from a merged child leads to the
  // overloading node.
  if (AppendAttribute()) {
    Base->GetMergedChildren(baseView);
  }

  if (FParent != nullptr) {
    FParent->Extract(this);  // leave the former place, or the node would be listed twice
  }
  // This node takes Base's slot: [X, Base, Y] becomes [X, this, Y]. After Extract, Base's FParent
  // is null and Base is owned only through FBaseNode.
  const int position = parent != nullptr ? parent->Extract(Base) : -1;
  FParent = parent;
  FBaseNode.reset(Base);
  if (parent != nullptr) {
    parent->Insert(position, this);
  }
  for (TDefTreeNode* node : baseView) {
    node->FParent = this;
  }
}

// Only the base node's view goes back to the base node: the own children of this node stay
// its children and keep it as their parent.
TDefTreeNode* TDefTreeNode::RemoveOverload() {
  // With no base there is nothing to undo, and the result is null.
  if (!FBaseNode) {
    return nullptr;
  }
  if (FParent != nullptr && !contains(FParent->FChildren, this)) {
    throw std::logic_error("The overloading node is not a child of its parent.");
  }
  TDefTreeNode* base = FBaseNode.get();
  TDefTreeNodeList baseView;
  if (AppendAttribute()) {
    base->GetMergedChildren(baseView);
  }
  TDefTreeNode* parent = FParent;
  // The base goes back under this node's parent and takes over its schema node.
  base->FParent = parent;
  base->FSchemaNode = FSchemaNode;
  const int position = parent != nullptr ? parent->Extract(this) : -1;
  (void)FBaseNode.release();
  if (parent != nullptr) {
    parent->Insert(position, base);
  }
  for (TDefTreeNode* node : baseView) {
    node->FParent = base;
  }
  return base;
}

bool TDefTreeNode::HasOverloadedParent() const {
  // True when any ancestor has appendexisting, replaceexisting or deleteexisting "true"; the
  // node's own flags are not checked.
  for (const TDefTreeNode* node = FParent; node != nullptr; node = node->FParent) {
    if (node->AppendAttribute() || node->ReplaceAttribute() || node->DeleteAttribute()) {
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Copies
// ---------------------------------------------------------------------------

void TDefTreeNode::Assign(const TDefTreeNode& Source) {
  // Assigning a node to itself changes nothing.
  if (&Source == this) {
    return;
  }
  // Clear would free the source before it is copied.
  std::unordered_set<const TDefTreeNode*> seen;
  std::vector<const TDefTreeNode*> pending(FChildren.begin(), FChildren.end());
  while (!pending.empty()) {
    const TDefTreeNode* node = pending.back();
    pending.pop_back();
    if (node == &Source) {
      throw std::invalid_argument(
          "A node cannot take over the content of a node of its own subtree.");
    }
    if (seen.insert(node).second) {
      pending.insert(pending.end(), node->FChildren.begin(), node->FChildren.end());
    }
  }
  TDefTreeNodeList sourceChildren;
  // The source's merged view is copied, so the copy holds the base chain's children as its own,
  // without a base node.
  Source.GetMergedChildren(sourceChildren);

  Clear();
  // FParent is copied too, so the copy points at the source's parent without being in its list.
  // Each child copy owns its children, whatever FOwnsObjects was copied as.
  FOwnsObjects = Source.FOwnsObjects;
  SetName(Source.FName);
  FData = Source.FData;
  FParent = Source.FParent;
  FNodeType = Source.FNodeType;
  FAttributes = Source.FAttributes;
  FText = Source.FText;
  FSchemaNode = Source.FSchemaNode;
  for (const TDefTreeNode* child : sourceChildren) {
    auto copy = std::make_unique<TDefTreeNode>(true);
    copy->Assign(*child);
    AddChild(copy.release());
  }
}

void TDefTreeNode::Clone(TDefTreeNode& Node) const {
  // The copies are added after any children Node already has. Comments, filename, position and
  // base node are not copied.
  Node.SetName(FName);
  Node.FText = FText;
  Node.FLevel = FLevel;
  Node.FAttributes = FAttributes;
  Node.FNodeType = FNodeType;
  Node.FData = FData;
  Node.FSchemaNode = FSchemaNode;
  Node.FParent = FParent;
  // Counted first: cloning a node into itself must not copy its fresh copies again.
  const std::size_t count = FChildren.size();
  for (std::size_t i = 0; i < count; ++i) {
    auto copy = std::make_unique<TDefTreeNode>(true);
    FChildren[i]->Clone(*copy);
    copy->FParent = &Node;
    Node.AddChild(copy.release());
  }
}

// ---------------------------------------------------------------------------
// Comments and output
// ---------------------------------------------------------------------------

void TDefTreeNode::AddComment(const std::string& Comment) {
  // The comment is tied to the current number of children, so it comes before the next child
  // added: a comment read before any child has position 0.
  FComments.emplace_back(Comment, static_cast<int>(FChildren.size()));
}

std::string TDefTreeNode::GetComment(int Pos) const {
  // All comments at one position are joined with CR LF in the order they were added, each one
  // trimmed. A later comment that trims to empty is left out.
  auto it = std::find_if(
      FComments.begin(), FComments.end(),
      [Pos](const std::pair<std::string, int>& comment) { return comment.second == Pos; });
  if (it == FComments.end()) {
    return "";
  }
  std::string result = strings_trim(it->first);
  for (++it; it != FComments.end() && it->second == Pos; ++it) {
    const std::string text = strings_trim(it->first);
    if (!text.empty()) {
      result += "\r\n";
      result += text;
    }
  }
  return result;
}

std::string TDefTreeNode::ToString() const {
  // Names come in pre-order, one per line, with no indentation.
  std::string result = FName;
  for (const TDefTreeNode* child : FChildren) {
    result += "\r\n";
    result += child->ToString();
  }
  return result;
}

void TDefTreeNode::Accept(TDefTreeVisitor& Visitor) {
  // Only this node is passed to the visitor; descending into children is up to the visitor.
  TDefTreeNode* node = this;
  Visitor.VisitDefTreeNode(node);
}

// ---------------------------------------------------------------------------
// TDefReader
// ---------------------------------------------------------------------------

TDefReader::TDefReader(bool /*readComments*/, bool /*parseAttributes*/) {}

TDefReader::~TDefReader() = default;

void TDefReader::Parse(std::unique_ptr<TDefTreeNode>& RootNode) {
  // The loop runs over a copy, so a reader that changes FFilenames while parsing does not disturb
  // it.
  const TStringList names = FFilenames;
  for (const std::string& name : names) {
    // Missing and invalid files are skipped without a note. An exception from reading or parsing
    // is recorded as "name: message", and the next file is read. FFailedDocuments is not cleared
    // here, so it grows across calls.
    if (!fileFunc_fileExists(name)) {
      continue;
    }
    try {
      if (!IsValidFile(name)) {
        continue;
      }
      ParseDocument(fileFunc_readTextLines(name), RootNode);
    } catch (const std::exception& error) {
      FFailedDocuments.push_back(name + ": " + error.what());
    }
  }
}

void TDefReader::ParseFile(const std::string& Filename, std::unique_ptr<TDefTreeNode>& RootNode) {
  // The list is replaced, not extended, before parsing.
  FFilenames = TStringList{Filename};
  Parse(RootNode);
}

void TDefReader::ParseFile(const TStringList& Filenames, std::unique_ptr<TDefTreeNode>& RootNode) {
  FFilenames = Filenames;
  Parse(RootNode);
}

void TDefReader::ParseDirectory(const std::string& Directory, const std::string& Filter,
                                std::unique_ptr<TDefTreeNode>& RootNode) {
  ParseDirectory(TStringList{Directory}, Filter, RootNode);
}

// The file system gives no fixed order of entries, so they are read in name order: the
// same folder then always builds the same tree.
void TDefReader::ParseDirectory(const TStringList& Directories, const std::string& Filter,
                                std::unique_ptr<TDefTreeNode>& RootNode) {
  // Files from every folder are read in one Parse call, folder by folder in the order given.
  FFilenames.clear();
  for (std::string folder : Directories) {
    // A separator is appended when missing, so an empty entry becomes the separator alone.
    if (folder.empty() ||
        (folder.back() != '/' && folder.back() != std::filesystem::path::preferred_separator)) {
      folder += static_cast<char>(std::filesystem::path::preferred_separator);
    }
    std::vector<std::string> names;
    std::error_code error;
    // A folder that cannot be opened, or an error while listing it, ends the listing of that
    // folder with the names found so far.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
      std::string name = it->path().filename().string();
      if (defTree_matchesWildcard(name, Filter)) {
        names.push_back(std::move(name));
      }
    }
    // Names are sorted by byte value, so "B.xml" comes before "a.xml".
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      FFilenames.push_back(folder + name);
    }
  }
  Parse(RootNode);
}

void TDefReader::ParseText(const std::string& Lines, std::unique_ptr<TDefTreeNode>& RootNode) {
  // The text is split at CR, LF or CR LF before it is handed to ParseDocument.
  ParseDocument(defTree_splitLines(Lines), RootNode);
}

void TDefReader::ReplaceExistingNodes(TDefTreeNode* /*RootNode*/) {}

// The base reader accepts every file, and the two overloading steps around it do nothing.
bool TDefReader::IsValidFile(const std::string& /*Filename*/) {
  return true;
}

void TDefReader::DeleteExistingNodes(TDefTreeNode* /*RootNode*/) {}

// ---------------------------------------------------------------------------
// Free helpers
// ---------------------------------------------------------------------------

namespace {
std::u32string foldedCodePoints(std::string_view text) {
  // Only ASCII A-Z are lowered. utf8_decodeAt moves `offset` past each code point.
  std::u32string result;
  std::size_t offset = 0;
  while (offset < text.size()) {
    char32_t c = utf8_decodeAt(text, offset);
    if (c >= U'A' && c <= U'Z') {
      c = c - U'A' + U'a';
    }
    result.push_back(c);
  }
  return result;
}
}  // namespace

// '?' matches one code point and '*' any run, the empty one included. On a mismatch, the last '*'
// takes one more code point and matching starts again after it, so "d?f*" matches "def.xml".
bool defTree_matchesWildcard(const std::string& name, const std::string& pattern) {
  const std::u32string text = foldedCodePoints(name);
  const std::u32string mask = foldedCodePoints(pattern);
  std::size_t t = 0;
  std::size_t m = 0;
  std::size_t starMask = std::u32string::npos;
  std::size_t starText = 0;
  while (t < text.size()) {
    if (m < mask.size() && (mask[m] == U'?' || mask[m] == text[t])) {
      ++t;
      ++m;
    } else if (m < mask.size() && mask[m] == U'*') {
      starMask = m++;
      starText = t;
    } else if (starMask != std::u32string::npos) {
      m = starMask + 1;
      t = ++starText;
    } else {
      return false;
    }
  }
  // Stars left at the end of the mask match nothing, so "abc*" matches "abc".
  while (m < mask.size() && mask[m] == U'*') {
    ++m;
  }
  return m == mask.size();
}

TStringList defTree_splitLines(const std::string& text) {
  // "a\r\n\nb" gives "a", "", "b". A final line break adds no empty line, and empty text gives no
  // lines.
  TStringList lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\r' || text[i] == '\n') {
      lines.push_back(text.substr(start, i - start));
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
        ++i;
      }
      start = ++i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) {
    lines.push_back(text.substr(start));
  }
  return lines;
}
