/*
 * Reads XML definition files into trees of TDefTreeNode and resolves their overriding and deleting
 * nodes. While ParseText runs, the SAX parser made in the constructor calls OnStartElement,
 * OnCharacterData, OnEndElement and Comment. These share a cursor (FRootNode, FActiveParentNode)
 * that ParseText sets before parsing and clears afterwards, also when parsing throws.
 * ReplaceExistingNodes first records the nodes marked replace or append, taking them out of their
 * lists, and then applies each one to the nodes with the same name and id. DeleteExistingNodes
 * removes the nodes whose ids delete-marked nodes name, pass after pass, until a pass removes
 * nothing.
 */
#include "deftree/DefReaderXml.h"

#include "base/FileFunc.h"
#include "base/Utf8.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace {

constexpr std::string_view utf8Bom = "\xEF\xBB\xBF";

// Covers the UTF-8 mark and both UTF-16 byte orders; files starting with any of them are left to
// fileFunc_readTextLines.
bool startsWithBom(std::string_view bytes) {
  return bytes.substr(0, 3) == utf8Bom || bytes.substr(0, 2) == "\xFF\xFE" ||
         bytes.substr(0, 2) == "\xFE\xFF";
}

bool startsWithUtf16Bom(std::string_view bytes) {
  return bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF";
}

std::string withoutUtf8Bom(std::string text) {
  if (std::string_view(text).substr(0, 3) == utf8Bom) {
    text.erase(0, 3);
  }
  return text;
}

// Reads the whole file as raw bytes, with no newline translation; a file that cannot be opened or
// read throws runtime_error naming the path.
std::string readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("Cannot open file \"" + path + "\".");
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    throw std::runtime_error("Cannot read file \"" + path + "\".");
  }
  return bytes;
}

/// The encoding named in an XML declaration at the very start of `bytes`, "" without one.
std::string declaredEncoding(std::string_view bytes) {
  if (!strings_startsWithText(bytes, "<?xml")) {
    return "";
  }
  // Without a closing "?>", end is npos and the declaration taken is all the rest of bytes.
  const std::size_t end = bytes.find("?>");
  const std::string_view declaration = bytes.substr(0, end);
  const std::size_t key = declaration.find("encoding");
  if (key == std::string_view::npos) {
    return "";
  }
  // 8 is the length of "encoding". Blanks and '=' after it are skipped in any mix, so `encoding =
  // "x"` and `encoding='x'` both give x.
  std::size_t i = key + 8;
  while (i < declaration.size() &&
         (declaration[i] == ' ' || declaration[i] == '\t' || declaration[i] == '\r' ||
          declaration[i] == '\n' || declaration[i] == '=')) {
    ++i;
  }
  if (i >= declaration.size() || (declaration[i] != '"' && declaration[i] != '\'')) {
    return "";
  }
  const char quote = declaration[i];
  const std::size_t close = declaration.find(quote, i + 1);
  if (close == std::string_view::npos) {
    return "";
  }
  return std::string(declaration.substr(i + 1, close - i - 1));
}

bool isOneOf(const std::string& name, std::initializer_list<std::string_view> names) {
  for (std::string_view candidate : names) {
    if (strings_sameText(name, candidate)) {
      return true;
    }
  }
  return false;
}

// ---- overriding and deleting nodes ----

struct TOverridingNode {
  // The node's name and id joined by ';', matched against other keys ignoring case.
  std::string key;
  TDefTreeNode* node;
  bool owned;  // taken out of an owning list: freed when the resolution ends
};

/// Frees the recorded nodes however the resolution ends.
struct TRecordedNodes {
  std::vector<TOverridingNode> nodes;
  TRecordedNodes() = default;
  TRecordedNodes(const TRecordedNodes&) = delete;
  TRecordedNodes& operator=(const TRecordedNodes&) = delete;
  ~TRecordedNodes() {
    for (const TOverridingNode& recorded : nodes) {
      if (recorded.owned) {
        delete recorded.node;
      }
    }
  }
};

// A node named "Layer" with id "roads" gives "Layer;roads".
std::string nodeKey(const TDefTreeNode& node) {
  return node.Name() + ";" + node.IdAttribute();
}

// A node with an id is overriding (replace or append set) or overridable (none of replace, append
// or delete set); a delete-marked node is neither, and a node without an id is neither.
bool isOverridingNode(const TDefTreeNode& node) {
  return !node.IdAttribute().empty() && (node.ReplaceAttribute() || node.AppendAttribute());
}

bool isOverridableNode(const TDefTreeNode& node) {
  return !node.IdAttribute().empty() && !node.ReplaceAttribute() && !node.AppendAttribute() &&
         !node.DeleteAttribute();
}

/// Pre-order over the merged views; an overriding node is recorded, taken out of its parent
/// and still walked, so overriding nodes nested in it are taken out of it too.
void collectOverridingNodes(TDefTreeNode& node, std::vector<TOverridingNode>& recorded) {
  TDefTreeNodeList view;
  node.GetMergedChildren(view);
  std::size_t i = 0;
  while (i < view.size()) {
    TDefTreeNode* child = view[i];
    if (!isOverridingNode(*child)) {
      collectOverridingNodes(*child, recorded);
      ++i;
      continue;
    }
    // The node is owned only once Extract succeeds on a list that owns its objects. A node left in
    // place, or held by a list that does not own it, is never freed by TRecordedNodes.
    recorded.push_back({nodeKey(*child), child, false});
    TDefTreeNode* holder = child->Parent();
    if (holder != nullptr && holder->Extract(child) >= 0) {
      recorded.back().owned = holder->OwnsObjects();
    }
    collectOverridingNodes(*child, recorded);
    // The view is filled again because the extraction changed the children it listed.
    node.GetMergedChildren(view);
    // The walk goes on with the child that moved up; a node that could not be taken out
    // of its list is passed over.
    if (i < view.size() && view[i] == child) {
      ++i;
    }
  }
}

void overrideNode(TDefTreeNode& node, const TDefTreeNode& recorded) {
  // Replace copies the whole recorded node over node and then restores the parent node had before
  // Assign. Both flags are written false so the copy is not itself an overriding node.
  if (recorded.ReplaceAttribute()) {
    TDefTreeNode* parent = node.Parent();
    node.Assign(recorded);
    node.SetParent(parent);
    node.WriteStrAttribute("replaceexisting", "false");
    node.WriteStrAttribute("appendexisting", "false");
    return;
  }
  // Append adds a copy of each merged child of the recorded node under node, leaving node's own
  // children in place.
  TDefTreeNodeList children;
  recorded.GetMergedChildren(children);
  for (const TDefTreeNode* child : children) {
    auto copy = std::make_unique<TDefTreeNode>(true);
    copy->Assign(*child);
    node.AddChild(copy.release());
  }
}

// Depth counts levels below the node the walk starts from. At this depth the walk stops
// descending, though the node at that depth is still overridden.
constexpr int maxOverrideDepth = 200;

void applyOverridingNodes(TDefTreeNode& node, const std::vector<TOverridingNode>& recorded,
                          int depth) {
  if (isOverridableNode(node)) {
    const std::string key = nodeKey(node);
    for (const TOverridingNode& overriding : recorded) {
      // Every recorded node with a matching key is applied, in the order recorded, so several
      // appends to one node all add their children.
      if (strings_sameText(overriding.key, key)) {
        overrideNode(node, *overriding.node);
      }
    }
  }
  // A node whose copied children carry its own key again would grow without end.
  if (depth >= maxOverrideDepth) {
    return;
  }
  TDefTreeNodeList children;
  node.GetMergedChildren(children);
  for (TDefTreeNode* child : children) {
    applyOverridingNodes(*child, recorded, depth + 1);
  }
}

// The node passed in is not tested itself; ids of delete-marked nodes nested inside other
// delete-marked nodes are collected too.
void collectDeletingIds(const TDefTreeNode& node, TStringList& ids) {
  TDefTreeNodeList children;
  node.GetMergedChildren(children);
  for (const TDefTreeNode* child : children) {
    const std::string id = child->IdAttribute();
    if (!id.empty() && child->DeleteAttribute()) {
      ids.push_back(id);
    }
    collectDeletingIds(*child, ids);
  }
}

// An empty id never matches, so nodes without an id are never removed.
bool isListedId(const std::string& id, const TStringList& ids) {
  if (id.empty()) {
    return false;
  }
  for (const std::string& listed : ids) {
    if (strings_sameText(listed, id)) {
      return true;
    }
  }
  return false;
}

// Works on Children(), the node's own list, not the merged view. A removed child's subtree is not
// searched, and i stays put because the next child moves into slot i. The delete-marked node
// carries the id too, so it is removed with its targets. The count returned tells
// DeleteExistingNodes whether to stop.
int removeNodesWithIds(TDefTreeNode& node, const TStringList& ids) {
  int removed = 0;
  std::size_t i = 0;
  while (i < node.Children().size()) {
    TDefTreeNode* child = node.Children()[i];
    if (isListedId(child->IdAttribute(), ids)) {
      node.Remove(child);
      ++removed;
    } else {
      removed += removeNodesWithIds(*child, ids);
      ++i;
    }
  }
  return removed;
}

}  // namespace

// ---------------------------------------------------------------------------
// TDefReaderXml
// ---------------------------------------------------------------------------

TDefReaderXml::TDefReaderXml(bool readComment, bool parseAttributes)
    : TDefReader(readComment, parseAttributes) {
  // A parser that cannot be made, whether null or by throwing, leaves FXmlParser empty; then
  // comments are not read and ParseText throws.
  try {
    FXmlParser = TXmlParserFactory::CreateParser(EXPAT_SAX, *this, readComment, parseAttributes);
    FReadComment = readComment && FXmlParser != nullptr;
  } catch (const std::exception&) {
    FXmlParser.reset();
    FReadComment = false;
  }
}

TDefReaderXml::~TDefReaderXml() = default;

void TDefReaderXml::ParseDocument(const TStringList& Lines,
                                  std::unique_ptr<TDefTreeNode>& RootNode) {
  // Each line, the last one included, gets a CRLF ending before parsing.
  std::string text;
  for (const std::string& line : Lines) {
    text += line;
    text += "\r\n";
  }
  ParseText(text, RootNode);
}

void TDefReaderXml::ParseText(const std::string& Lines, std::unique_ptr<TDefTreeNode>& RootNode) {
  if (!FXmlParser) {
    throw std::runtime_error("No XML parser is available for reading definition files.");
  }
  // With an empty RootNode the first element becomes a new root held in FNewRoot and handed over
  // at the end; otherwise elements go into the given root.
  FRootNode = RootNode.get();
  FNewRoot.reset();
  FActiveParentNode = FRootNode;
  FFirstElement = true;
  FInsideElement = false;
  try {
    FXmlParser->Parse(Lines);
  } catch (...) {
    // On failure any half-built new root and the cursor are dropped, and RootNode is left as it
    // was.
    FNewRoot.reset();
    FRootNode = nullptr;
    FActiveParentNode = nullptr;
    throw;
  }
  if (FNewRoot) {
    RootNode = std::move(FNewRoot);
  }
  FRootNode = nullptr;
  FActiveParentNode = nullptr;
}

void TDefReaderXml::OnStartElement(const std::string& Name, const TStringList& Atts, int lineNumber,
                                   int columnNumber) {
  auto node = std::make_unique<TDefTreeNode>(true);
  node->SetName(Name);
  // A node records a filename only when exactly one file is being read.
  if (FFilenames.size() == 1) {
    node->SetFilename(FFilenames.front());
  }
  node->SetLineNumber(lineNumber);
  node->SetColumnNumber(columnNumber);
  node->SetAttributes(Atts);

  // Only the document element is matched against the given root. Given a root named Definitions
  // and a document element <definitions a="1">, the names match ignoring case, so a is written
  // onto the given root and the children go under it. Attribute entries are split at the first
  // '=', and an entry without '=' gets an empty value.
  if (FFirstElement) {
    FFirstElement = false;
    if (FRootNode == nullptr) {
      FRootNode = node.get();
      FActiveParentNode = FRootNode;
      FNewRoot = std::move(node);
    } else if (!strings_sameText(FRootNode->Name(), node->Name())) {
      FActiveParentNode = FRootNode->AddChild(node.release());
    } else {
      for (const std::string& line : Atts) {
        const std::size_t eq = line.find('=');
        FRootNode->WriteStrAttribute(line.substr(0, eq),
                                     eq == std::string::npos ? "" : line.substr(eq + 1));
      }
      FActiveParentNode = FRootNode;
    }
  } else {
    // Once the document element has ended, the cursor has moved to its parent, which is null for a
    // top node, so a further element throws here.
    if (FActiveParentNode == nullptr) {
      throw std::logic_error("An element started outside the document element.");
    }
    FActiveParentNode = FActiveParentNode->AddChild(node.release());
  }
  FInsideElement = true;
}

void TDefReaderXml::OnEndElement(const std::string& /*sNamespaceURI*/,
                                 const std::string& /*sLocalName*/, const std::string& /*sQName*/) {
  if (FActiveParentNode != nullptr) {
    // The element's collected text is trimmed before the cursor moves up to its parent.
    FActiveParentNode->SetText(strings_trim(FActiveParentNode->Text()));
    FActiveParentNode = FActiveParentNode->Parent();
  }
  FInsideElement = false;
}

void TDefReaderXml::OnCharacterData(const std::string& S, int /*iCol*/, int iLine) {
  if (!FInsideElement || FActiveParentNode == nullptr) {
    return;  // text after a child's end tag belongs to no element
  }
  const std::string trimmed = strings_trim(S);
  if (!trimmed.empty()) {
    FActiveParentNode->SetNodeType(ntText);
    // Pieces are appended as they arrive. A piece ending in a newline adds a CRLF, so text keeps
    // its line breaks, and the trim in OnEndElement drops the last one.
    std::string text = FActiveParentNode->Text() + XmlDecode(trimmed);
    if (S.back() == '\n') {
      text += "\r\n";
    }
    FActiveParentNode->SetText(text);
  } else if (FActiveParentNode->NodeType() == ntText && FReadComment) {
    FActiveParentNode->SetText(FActiveParentNode->Text() + "\r\n");
  }
  FLastParsedLine = iLine;
}

void TDefReaderXml::Comment(const std::string& strChars) {
  if (FActiveParentNode != nullptr) {
    FActiveParentNode->AddComment(strChars);
  }
}

std::string TDefReaderXml::XmlDecode(const std::string& Text) const {
  return Text;
}

// ---- files ----

// The raw first line is tested as it stands and three bytes further on, past a UTF-8 byte
// order mark; a UTF-16 file is tested on its decoded first line.
bool TDefReaderXml::IsValidFile(const std::string& Filename) {
  try {
    std::ifstream in(Filename, std::ios::binary);
    if (!in) {
      return false;
    }
    std::string firstLine;
    // getline stops at the first '\n', so a file without one is tested whole.
    std::getline(in, firstLine);
    if (in.bad()) {
      return false;
    }
    if (startsWithUtf16Bom(firstLine)) {
      const TStringList lines = fileFunc_readTextLines(Filename);
      return !lines.empty() && strings_startsWithText(withoutUtf8Bom(lines.front()), "<?xml ");
    }
    // The declaration must be followed by a blank: "<?xml version" passes and "<?xmlns" fails.
    const auto declarationAt = [&firstLine](std::size_t offset) {
      return firstLine.size() >= offset + 6 &&
             strings_sameText(firstLine.substr(offset, 6), "<?xml ");
    };
    return declarationAt(0) || declarationAt(3);
  } catch (const std::exception&) {
    return false;
  }
}

// Lines opening with "<!" or "<?" (comments, document types, processing instructions) or
// "</" are no element start tags and give no name.
std::string TDefReaderXml::ReadRootElementName(const std::string& Filename) {
  try {
    const TStringList lines = defReaderXml_readDefinitionLines(Filename);
    if (lines.empty() ||
        !strings_startsWithText(strings_trimLeft(withoutUtf8Bom(lines.front())), "<?xml ")) {
      return "";
    }
    std::string result;
    // The first line must be the declaration. After it at most 58 lines are searched (counter runs
    // from 2 to 59), and the search stops at the first name found.
    for (std::size_t index = 1, counter = 2; result.empty() && index < lines.size() && counter < 60;
         ++index, ++counter) {
      const std::string line = strings_trimLeft(lines[index]);
      const std::size_t blank = line.find(' ');
      // The name runs up to the first blank, so an element written without attributes, such as
      // <root>, gives no name, while <layers id="x"> gives "layers".
      if (utf8_length(line) > 2 && line.front() == '<' && blank != std::string::npos &&
          line[1] != '!' && line[1] != '?' && line[1] != '/') {
        result = line.substr(1, blank - 1);
      }
    }
    return result;
  } catch (const std::exception&) {
    return "";
  }
}

// ---- overriding and deleting nodes ----

void TDefReaderXml::ReplaceExistingNodes(TDefTreeNode* RootNode) {
  if (RootNode == nullptr) {
    return;
  }
  // With its id cleared, the root is neither overriding nor overridable, so it is never taken out
  // or replaced.
  RootNode->SetIdAttribute("");
  // recorded frees the extracted nodes it owns when this function returns or throws, which is
  // after applyOverridingNodes has copied from them.
  TRecordedNodes recorded;
  collectOverridingNodes(*RootNode, recorded.nodes);
  applyOverridingNodes(*RootNode, recorded.nodes, 0);
}

void TDefReaderXml::DeleteExistingNodes(TDefTreeNode* RootNode) {
  if (RootNode == nullptr) {
    return;
  }
  for (;;) {
    TStringList ids;
    collectDeletingIds(*RootNode, ids);
    // A deleting node that no list holds (one shown only through a merged view) cannot be
    // removed; the loop then ends instead of repeating forever.
    if (ids.empty() || removeNodesWithIds(*RootNode, ids) == 0) {
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// Reading definition files
// ---------------------------------------------------------------------------

TStringList defReaderXml_readDefinitionLines(const std::string& path) {
  // Files with a byte order mark, or with no declared Latin-1 or Windows-1252 encoding, go through
  // fileFunc_readTextLines. The listed single-byte encodings, matched ignoring case, are converted
  // to UTF-8 here before the lines are split.
  const std::string bytes = readFileBytes(path);
  if (startsWithBom(bytes)) {
    return fileFunc_readTextLines(path);
  }
  const std::string encoding = declaredEncoding(bytes);
  if (isOneOf(encoding, {"ISO-8859-1", "ISO8859-1", "ISO_8859-1", "latin1", "latin-1", "l1"})) {
    return defTree_splitLines(utf8_fromLatin1(bytes));
  }
  if (isOneOf(encoding, {"windows-1252", "cp1252"})) {
    return defTree_splitLines(utf8_fromWindows1252(bytes));
  }
  return fileFunc_readTextLines(path);
}
