/*
 * Exercises TDefReaderXml, which takes the parser's element, text and comment events and builds a
 * TDefTreeNode tree from them. ParseText, ParseDocument, ParseFile and ParseDirectory all take the
 * root by reference. A null root is created from the first document; a later document either
 * merges into a root of the same name or becomes its last child. Errors surface as EXmlParseError
 * with line and column, or are gathered in FailedDocuments when files are read, and the tests
 * check what the root holds afterwards. The last tests rewrite a parsed tree through the
 * replaceexisting, appendexisting and deleteexisting attributes.
 */
#include "deftree/DefReaderXml.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DefTreeTestSupport.h"
#include "base/DebugMessages.h"
#include "base/SettingsStore.h"
#include "base/Utf8.h"
#include "deftree/XmlParserFactory.h"

using deftreetest::childNames;
using deftreetest::DefTreeEnvironment;
using deftreetest::makeNode;

namespace {

// Input files fixed at build time; the directory test expects the files of its dir subfolder by
// name.
const std::string kDataDir = std::string(LEGEXPORT_TEST_DATA_DIR) + "/deftree";

class DefReaderXmlTest : public DefTreeEnvironment {
 protected:
  /// Parses `text` into a new tree; fails the test when the parse throws.
  std::unique_ptr<TDefTreeNode> parse(const std::string& text, bool readComments = false) {
    // readComments decides whether comments are stored on the nodes, which
    // CommentsOnlyWhenAskedFor checks both ways.
    TDefReaderXml reader(readComments, true);
    // Starting from a null root makes ParseText create the root from the document element.
    std::unique_ptr<TDefTreeNode> root;
    reader.ParseText(text, root);
    return root;
  }
};

/// The parse error of `text`, or "" when it parses.
std::string parseError(const std::string& text, int* line = nullptr, int* column = nullptr) {
  TDefReaderXml reader;
  std::unique_ptr<TDefTreeNode> root;
  // Only EXmlParseError is caught; any other exception leaves the helper and fails the calling
  // test.
  try {
    reader.ParseText(text, root);
  } catch (const EXmlParseError& error) {
    if (line) *line = error.Line();
    if (column) *column = error.Column();
    // what() holds the whole text, "Invalid XML file, line L, column C.\r\n" followed by the
    // parser's reason, which the error tests compare in full.
    return error.what();
  }
  return "";
}

// ---- encoders for the fixtures ----

std::string toUtf16(const std::string& utf8, bool bigEndian) {
  // A byte order mark first tells the reader the byte order: FE FF for big endian, FF FE for
  // little endian.
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  // Writes one 16-bit unit as two bytes, the high byte first for big endian; ä (U+00E4) becomes 00
  // E4 big endian and E4 00 little endian.
  const auto put = [&](unsigned unit) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    out += bigEndian ? high : low;
    out += bigEndian ? low : high;
  };
  std::size_t offset = 0;
  while (offset < utf8.size()) {
    // The loop relies on utf8_decodeAt moving offset past the character it returns.
    const char32_t c = utf8_decodeAt(utf8, offset);
    // Characters beyond U+FFFF become a surrogate pair. For U+1F600, c - 0x10000 = 0xF600, which
    // gives 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (c >= 0x10000) {
      put(0xD800 + ((c - 0x10000) >> 10));
      put(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      put(static_cast<unsigned>(c));
    }
  }
  return out;
}

/// ISO-8859-1, with the euro sign at 0x80 as in windows-1252.
std::string toSingleByte(const std::string& utf8) {
  std::string out;
  std::size_t offset = 0;
  while (offset < utf8.size()) {
    const char32_t c = utf8_decodeAt(utf8, offset);
    // Each character is kept as its low byte, so the input may hold only Latin-1 characters and
    // the euro sign; ä (U+00E4) becomes the byte E4.
    out += c == U'€' ? '\x80' : static_cast<char>(c);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------

TEST_F(DefReaderXmlTest, ElementsAttributesTextAndPositions) {
  auto root = parse(
      "<?xml version=\"1.0\"?>\r\n"
      "<root z=\"1\" a=\"2\" m=\"x=y\">\r\n"
      "  <child>  Hello  </child>\r\n"
      "    <empty/>\r\n"
      "</root>\r\n");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Name(), "root");
  // Attributes keep document order, so z stays first, as name=value strings; everything after the
  // first "=" is value, as in m=x=y.
  EXPECT_EQ(root->Attributes(), (TStringList{"z=1", "a=2", "m=x=y"}));
  EXPECT_EQ(root->NodeType(), ntElement);
  // The root holds only child elements and blanks, so its text is empty and its type stays
  // ntElement; a child with text becomes ntText.
  EXPECT_EQ(root->Text(), "");
  EXPECT_EQ(root->Parent(), nullptr);
  ASSERT_EQ(childNames(*root), (std::vector<std::string>{"child", "empty"}));

  const TDefTreeNode* child = root->Children()[0];
  EXPECT_EQ(child->Text(), "Hello");
  EXPECT_EQ(child->NodeType(), ntText);
  EXPECT_EQ(child->Parent(), root.get());

  struct Position {
    const TDefTreeNode* node;
    int line;
    int column;
  } positions[] = {{root.get(), 2, 1}, {child, 3, 3}, {root->Children()[1], 4, 5}};
  for (const Position& p : positions) {
    EXPECT_EQ(p.node->LineNumber(), p.line) << p.node->Name();
    EXPECT_EQ(p.node->ColumnNumber(), p.column) << p.node->Name();
  }
}

// Text is trimmed at both ends and only the text before the first child is kept. Character and
// entity references are resolved, and CRLF turns into LF while inner indentation stays. CDATA
// content is trimmed like other text, and text of blanks only leaves the element ntElement.
TEST_F(DefReaderXmlTest, TextOfAnElement) {
  struct Case {
    const char* xml;
    const char* text;
    TDefTreeNodeType type;
  } cases[] = {
      {"<a>  Hello  </a>", "Hello", ntText},
      {"<a>x<b/>y</a>", "x", ntText},  // text after a child's end tag is dropped
      {"<a>M&#252;ller &amp; S&#246;hne</a>", "Müller & Söhne", ntText},
      {"<a>Stra\xC3\x9F"
       "e &lt;1&gt;</a>",
       "Straße <1>", ntText},
      {"<a>\r\n  line1\r\n  line2\r\n</a>", "line1\n  line2", ntText},
      {"<a><![CDATA[ <raw> ]]></a>", "<raw>", ntText},
      {"<a>   \r\n  </a>", "", ntElement},
      {"<a/>", "", ntElement},
  };
  for (const Case& c : cases) {
    auto root = parse(c.xml);
    ASSERT_NE(root, nullptr) << c.xml;
    EXPECT_EQ(root->Text(), c.text) << c.xml;
    EXPECT_EQ(root->NodeType(), c.type) << c.xml;
  }
}

// Values are resolved in either quote style, numeric references included (&#65;&#x42; gives AB),
// and the tab in d's value comes out as a blank.
TEST_F(DefReaderXmlTest, AttributeValuesArriveResolved) {
  auto root =
      parse("<r a=\"x &amp; y\" b='&quot;q&quot; &lt;&#65;&#x42;&gt;' c=\"&#228;\" d=\"t\tab\"/>");
  EXPECT_EQ(root->Attributes(), (TStringList{"a=x & y", "b=\"q\" <AB>", "c=ä", "d=t ab"}));
}

// Prefixes are neither resolved nor stripped, and the xmlns declaration is kept as an ordinary
// attribute.
TEST_F(DefReaderXmlTest, QualifiedNamesAreKept) {
  auto root = parse("<ns:root xmlns:ns=\"urn:x\"><ns:child ns:a=\"1\"/></ns:root>");
  EXPECT_EQ(root->Name(), "ns:root");
  EXPECT_EQ(root->Attributes(), TStringList{"xmlns:ns=urn:x"});
  EXPECT_EQ(root->Children()[0]->Name(), "ns:child");
  EXPECT_EQ(root->Children()[0]->Attributes(), TStringList{"ns:a=1"});
}

// Comments stand before and after the document element, before and after the children, inside a,
// and as "second", an empty one and "third" together between a and b.
const char* const kCommentedDocument =
    "<!-- before the document -->\r\n"
    "<root>\r\n"
    "  <!-- first -->\r\n"
    "  <a><!-- inside a --></a>\r\n"
    "  <!-- second -->\r\n"
    "  <!---->\r\n"
    "  <!-- third -->\r\n"
    "  <b/>\r\n"
    "  <!-- last -->\r\n"
    "</root>\r\n"
    "<!-- after the document -->\r\n";

TEST_F(DefReaderXmlTest, CommentsOnlyWhenAskedFor) {
  auto withComments = parse(kCommentedDocument, true);
  // GetComment(pos) gives the comments standing before the root's child at pos. "first" stands
  // before a; "second" and "third" before b, joined with CRLF, while the empty comment adds
  // nothing; "last" is at pos 2, after the last child, and pos 3 gives "". The comment outside the
  // document element is not at pos 0.
  struct Case {
    int pos;
    const char* expected;
  } cases[] = {{0, "first"}, {1, "second\r\nthird"}, {2, "last"}, {3, ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(withComments->GetComment(c.pos), c.expected) << c.pos;
  }
  EXPECT_EQ(withComments->Children()[0]->GetComment(0), "inside a");

  auto withoutComments = parse(kCommentedDocument, false);
  // Without readComments no comment is stored at any level, and GetComment on the empty list gives
  // "".
  EXPECT_TRUE(withoutComments->Comments().empty());
  EXPECT_TRUE(withoutComments->Children()[0]->Comments().empty());
  EXPECT_EQ(withoutComments->GetComment(0), "");
}

// The same reader parses into the same root twice, and the root object and its first name "def"
// stay. A second document element of the same name, ignoring case, merges: b becomes 3, a is
// removed by its empty value, c is added, and y follows x, two nodes below the root as
// CountChildren(true) counts them. Any other name leaves the root's attributes alone and hangs
// below it with its child, so x, other and y make three.
TEST_F(DefReaderXmlTest, SecondDocumentJoinsTheRoot) {
  struct Case {
    const char* second;
    TStringList rootAttributes;
    std::vector<std::string> rootChildren;
    int allNodesBelowRoot;
  } cases[] = {
      // Same name (ignoring case): merged, attributes overwritten, an empty value removes one.
      {"<DEF b=\"3\" a=\"\" c=\"4\"><y/></DEF>", {"b=3", "c=4"}, {"x", "y"}, 2},
      // Another name: the document element becomes the root's last child.
      {"<other b=\"3\"><y/></other>", {"a=1", "b=2"}, {"x", "other"}, 3},
  };
  for (const Case& c : cases) {
    TDefReaderXml reader;
    std::unique_ptr<TDefTreeNode> root;
    reader.ParseText("<def a=\"1\" b=\"2\"><x/></def>", root);
    TDefTreeNode* first = root.get();
    reader.ParseText(c.second, root);
    EXPECT_EQ(root.get(), first);
    EXPECT_EQ(root->Name(), "def");
    EXPECT_EQ(root->Attributes(), c.rootAttributes) << c.second;
    EXPECT_EQ(childNames(*root), c.rootChildren) << c.second;
    EXPECT_EQ(root->CountChildren(true), c.allNodesBelowRoot) << c.second;
  }
}

TEST_F(DefReaderXmlTest, ParseDocumentJoinsTheLines) {
  TDefReaderXml reader;
  std::unique_ptr<TDefTreeNode> root;
  reader.ParseDocument(
      {"<?xml version=\"1.0\"?>", "<root>", "  <a>", "    text", "  </a>", "</root>"}, root);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Children()[0]->Text(), "text");
  EXPECT_EQ(root->Children()[0]->LineNumber(), 3);
}

// ---------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------

TEST_F(DefReaderXmlTest, MalformedDocumentsNameLineAndColumn) {
  struct Case {
    const char* xml;
    int line;
    int column;
    const char* reason;
  } cases[] = {
      {"<a>\r\n  <b>\r\n  </c>\r\n</a>\r\n", 3, 5, "mismatched tag"},  // at the wrong name
      {"<a/>\r\n<b/>", 2, 1, "junk after document element"},
      {"", 1, 1, "no element found"},
      {"<r>&nope;</r>", 1, 4, "undefined entity"},
  };
  for (const Case& c : cases) {
    int line = 0;
    int column = 0;
    const std::string message = parseError(c.xml, &line, &column);
    const std::string expected = "Invalid XML file, line " + std::to_string(c.line) + ", column " +
                                 std::to_string(c.column) + ".\r\n" + c.reason;
    // The message is compared whole, so the prefix wording, the CRLF and the reason text must all
    // match.
    EXPECT_EQ(message, expected) << c.xml;
    EXPECT_EQ(line, c.line) << c.xml;
    EXPECT_EQ(column, c.column) << c.xml;
  }
}

// Builds depth nested <a> elements with between after each start tag; nested(2, "\n") gives
// "<a>\n<a>\n</a></a>".
std::string nested(int depth, const std::string& between = "") {
  std::string xml;
  for (int i = 0; i < depth; ++i) xml += "<a>" + between;
  for (int i = 0; i < depth; ++i) xml += "</a>";
  return xml;
}

// Every walk of a tree goes down its levels: a definition may nest as deep as the limit,
// one level more is a parse error at the element that goes too deep, however deep the
// file goes on.
TEST_F(DefReaderXmlTest, NestingDeeperThanTheLimitIsAParseError) {
  const int limit = xmlParser_maxElementDepth;
  EXPECT_EQ(parseError(nested(limit)), "");
  // Each "<a>" takes three columns, so on one line the first start tag past the limit begins at
  // column 3 * limit + 1. With a newline after each tag, it begins at column 1 of line limit + 1.
  // nested(100000) fails at the same place, so the parse stops at the first element that goes too
  // deep.
  struct Case {
    std::string xml;
    int line, column;
  } cases[] = {
      {nested(limit + 1), 1, 3 * limit + 1},
      {nested(limit + 1, "\n"), limit + 1, 1},
      {nested(100000), 1, 3 * limit + 1},
  };
  for (const Case& c : cases) {
    int line = 0;
    int column = 0;
    EXPECT_EQ(parseError(c.xml, &line, &column),
              "Invalid XML file, line " + std::to_string(c.line) + ", column " +
                  std::to_string(c.column) + ".\r\nelements nested deeper than " +
                  std::to_string(limit) + " levels");
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(column, c.column);
  }
  // The limit counts open elements, not all elements.
  std::string wide = "<r>";
  // The 2 * limit sibling pairs far exceed the limit in count but never nest deeper than r, a and
  // b.
  for (int i = 0; i < 2 * limit; ++i) wide += "<a><b/></a>";
  EXPECT_EQ(parseError(wide + "</r>"), "");
}

TEST_F(DefReaderXmlTest, FailedParseLeavesTheRootAsItWas) {
  TDefReaderXml reader;
  std::unique_ptr<TDefTreeNode> root;
  EXPECT_THROW(reader.ParseText("<def><x/><y></z></def>", root), EXmlParseError);
  EXPECT_EQ(root, nullptr);  // the root made by the failed document is discarded

  // A root given by the caller is not replaced: the failed document merges into it under the same
  // name, and x and the unclosed y it added stay.
  root = makeNode("def");
  TDefTreeNode* given = root.get();
  EXPECT_THROW(reader.ParseText("<def><x/><y></z></def>", root), EXmlParseError);
  EXPECT_EQ(root.get(), given);
  EXPECT_EQ(childNames(*root), (std::vector<std::string>{"x", "y"}));  // added before the fault

  reader.ParseText("<def><w/></def>", root);  // the reader is usable again
  // The next document appends w after the nodes the failure left.
  EXPECT_EQ(childNames(*root), (std::vector<std::string>{"x", "y", "w"}));
}

// An exception thrown from an event handler stops the parse and reaches the caller with its own
// type, not as EXmlParseError; the root is discarded as after a parse error.
TEST_F(DefReaderXmlTest, AnErrorWhileHandlingAnEventEndsTheParseAndIsPassedOn) {
  struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  struct RefusingReader : TDefReaderXml {
    std::vector<std::string> started;
    // Records every start event and throws at boom; other elements go on to the base handler,
    // which adds them to the tree.
    void OnStartElement(const std::string& Name, const TStringList& Atts, int lineNumber,
                        int columnNumber) override {
      started.push_back(Name);
      if (Name == "boom") {
        throw Refused("element refused at line " + std::to_string(lineNumber));
      }
      TDefReaderXml::OnStartElement(Name, Atts, lineNumber, columnNumber);
    }
  };
  RefusingReader reader;
  std::unique_ptr<TDefTreeNode> root;
  try {
    reader.ParseText("<r>\n<a/>\n<boom/>\n<after/>\n</r>", root);
    ADD_FAILURE() << "the error of the event handler was lost";
  } catch (const Refused& error) {
    EXPECT_STREQ(error.what(), "element refused at line 3");
  }
  EXPECT_EQ(reader.started,
            (std::vector<std::string>{"r", "a", "boom"}));  // nothing after the error
  EXPECT_EQ(root, nullptr);
}

// Every kind of entity declaration is refused at the line of the first one: an internal general
// entity, a chain whose nesting would multiply the text tenfold per level, a parameter entity and
// an external entity. Only the line and the reason are checked, not the column.
TEST_F(DefReaderXmlTest, EntityDeclarationsAreRefused) {
  struct Case {
    const char* xml;
    int line;
  } cases[] = {
      {"<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n<!ENTITY a \"x\">\n]>\n<r>&a;</r>", 3},
      {"<!DOCTYPE lolz [\n"
       " <!ENTITY lol \"lol\">\n"
       " <!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
       " <!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">\n"
       " <!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">\n"
       "]>\n<lolz>&lol3;</lolz>",
       2},
      {"<!DOCTYPE r [<!ENTITY % p \"x\">]><r/>", 1},
      {"<!DOCTYPE r [<!ENTITY ext SYSTEM \"file:///etc/passwd\">]><r>&ext;</r>", 1},
  };
  for (const Case& c : cases) {
    int line = 0;
    const std::string message = parseError(c.xml, &line);
    // rfind at position 0 returns 0 only when the message begins with the expected prefix.
    EXPECT_EQ(message.rfind("Invalid XML file, line " + std::to_string(c.line) + ", column ", 0),
              0u)
        << message;
    EXPECT_NE(message.find(".\r\nentity declarations are not allowed"), std::string::npos)
        << message;
    EXPECT_EQ(line, c.line);
  }
  // A document type without entity declarations is fine.
  auto root = parse("<!DOCTYPE r [<!ELEMENT r ANY>]><r a=\"1\"/>");
  EXPECT_EQ(root->Attributes(), TStringList{"a=1"});
}

TEST_F(DefReaderXmlTest, UnresolvableEntityBehindAnExternalDtdIsAnError) {
  const std::string message = parseError("<!DOCTYPE r SYSTEM \"r.dtd\">\n<r>a &nope; b</r>");
  EXPECT_EQ(message.rfind("Invalid XML file, line 2, column ", 0), 0u) << message;
  EXPECT_NE(message.find("undefined entity"), std::string::npos) << message;
}

TEST_F(DefReaderXmlTest, DeclaredEncodingDoesNotChangeDecodedText) {
  // The lines reach the parser already decoded to UTF-8, whatever the declaration says.
  for (const char* encoding : {"ISO-8859-1", "windows-1252", "UTF-16", "UTF-8"}) {
    auto root = parse(std::string("<?xml version=\"1.0\" encoding=\"") + encoding +
                      "\"?>\r\n<def formula=\"Straße [höhe] €\">Ärger</def>\r\n");
    ASSERT_NE(root, nullptr) << encoding;
    // Each declared encoding must give the same text back, umlauts and euro sign included.
    EXPECT_EQ(root->ReadStrAttribute("formula", ""), "Straße [höhe] €") << encoding;
    EXPECT_EQ(root->Text(), "Ärger") << encoding;
  }
}

TEST_F(DefReaderXmlTest, ParserFactory) {
  TDefReaderXml reader;
  EXPECT_TRUE(reader.HasParser());
  // EXPAT_SAX yields a parser, and an enumeration value with no implementation yields nullptr.
  EXPECT_NE(TXmlParserFactory::CreateParser(EXPAT_SAX, reader, false, true), nullptr);
  EXPECT_EQ(
      TXmlParserFactory::CreateParser(static_cast<TEnumXmlParserImpl>(7), reader, false, true),
      nullptr);
  // XmlDecode leaves the entity reference as it is.
  EXPECT_EQ(reader.XmlDecode("a &amp; b"), "a &amp; b");
}

// Turns exit guards on through an in-memory settings store. The test then checks that constructing
// the reader writes one Entry line to the guard file and destroying it writes one Exit line.
TEST_F(DefReaderXmlTest, ParserHoldsAnExitGuard) {
  struct ResetGuards {
    // Runs debug_reset when the test ends, including when an ASSERT returns early.
    ~ResetGuards() { debug_reset(); }
  } resetGuards;
  MemorySettingsStore store;
  store.writeValue(SettingsHive::CurrentUser, "SOFTWARE\\VALLOR", "DebugExitGuard", "1");
  debug_initExitGuards(store);
  const std::string guardFile = debug_guardFilename();
  ASSERT_FALSE(guardFile.empty());
  // The guard file is removed at the end only if this test created it.
  const bool existed = std::filesystem::exists(guardFile);
  const auto guardEvents = [&guardFile]() {
    std::ifstream in(guardFile, std::ios::binary);
    std::string line;
    std::vector<std::string> events;
    while (std::getline(in, line)) {
      // Guard lines are tab-separated with the event last, and only the parser's ExitGuard lines
      // count.
      if (line.find("\tExitGuard\tTMsXmlParser\t") != std::string::npos) {
        events.push_back(line.substr(line.rfind('\t') + 1));
      }
    }
    return events;
  };
  // Counting from the lines already present keeps the test independent of earlier entries.
  const std::size_t before = guardEvents().size();
  {
    TDefReaderXml reader;
    const auto events = guardEvents();
    ASSERT_EQ(events.size(), before + 1);
    // getline splits at LF only, so the CR of each CRLF line stays on the event.
    EXPECT_EQ(events.back(), "Entry\r");
  }
  const auto events = guardEvents();
  ASSERT_EQ(events.size(), before + 2);
  EXPECT_EQ(events.back(), "Exit\r");
  if (!existed) {
    std::filesystem::remove(guardFile);
  }
}

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

const std::string kUmlautDocument =
    "<?xml version=\"1.0\" encoding=\"@\"?>\r\n<def formula=\"Straße [höhe]#\">Ärger#</def>\r\n";

// One encoded fixture file, with the attribute and the text the reader must produce from it.
struct EncodingCase {
  const char* label;
  std::string bytes;
  const char* formula;
  const char* text;
};

// Fills the template: "@" becomes the encoding name and each "#" becomes " €" or nothing. An empty
// name also drops the whole 12-character " encoding=\"\"", so umlautDocument("", false) starts
// with the bare <?xml version="1.0"?>.
std::string umlautDocument(const std::string& encoding, bool withEuro) {
  std::string text = kUmlautDocument;
  text.replace(text.find('@'), 1, encoding);
  const std::string euro = withEuro ? " €" : "";
  for (std::size_t pos; (pos = text.find('#')) != std::string::npos;) {
    text.replace(pos, 1, euro);
  }
  if (encoding.empty()) {
    text.replace(text.find(" encoding=\"\""), 12, "");
  }
  return text;
}

// The Latin-1 cases leave out the euro sign, which ISO-8859-1 cannot hold. windows-1252 and an
// undeclared 8-bit file must read byte 0x80 as the euro, and a UTF-8 byte order mark outranks a
// Latin-1 declaration.
std::vector<EncodingCase> encodingCases() {
  return {
      {"UTF-8", umlautDocument("UTF-8", true), "Straße [höhe] €", "Ärger €"},
      {"UTF-8 with BOM", "\xEF\xBB\xBF" + umlautDocument("", true), "Straße [höhe] €", "Ärger €"},
      {"UTF-16LE", toUtf16(umlautDocument("UTF-16", true), false), "Straße [höhe] €", "Ärger €"},
      {"UTF-16BE", toUtf16(umlautDocument("UTF-16", true), true), "Straße [höhe] €", "Ärger €"},
      {"ISO-8859-1", toSingleByte(umlautDocument("ISO-8859-1", false)), "Straße [höhe]", "Ärger"},
      {"latin1", toSingleByte(umlautDocument("latin1", false)), "Straße [höhe]", "Ärger"},
      {"windows-1252", toSingleByte(umlautDocument("windows-1252", true)), "Straße [höhe] €",
       "Ärger €"},
      {"8-bit without declaration", toSingleByte(umlautDocument("", true)), "Straße [höhe] €",
       "Ärger €"},
      {"UTF-8 BOM over a Latin-1 declaration", "\xEF\xBB\xBF" + umlautDocument("ISO-8859-1", true),
       "Straße [höhe] €", "Ärger €"},
  };
}

TEST_F(DefReaderXmlTest, DefinitionLinesKeepUmlautsInEveryEncoding) {
  for (const EncodingCase& c : encodingCases()) {
    // folder_.write replaces def.xml on each pass and returns its path.
    const std::string path = folder_.write("def.xml", c.bytes);
    // The file is decoded to UTF-8 lines, which ParseDocument then takes like any other lines.
    const TStringList lines = defReaderXml_readDefinitionLines(path);
    TDefReaderXml reader;
    std::unique_ptr<TDefTreeNode> root;
    ASSERT_NO_THROW(reader.ParseDocument(lines, root)) << c.label;
    EXPECT_EQ(root->ReadStrAttribute("formula", ""), c.formula) << c.label;
    EXPECT_EQ(root->Text(), c.text) << c.label;
  }
  // A missing file throws std::runtime_error instead of giving an empty list.
  EXPECT_THROW(defReaderXml_readDefinitionLines(folder_.file("missing.xml")), std::runtime_error);
}

TEST_F(DefReaderXmlTest, ParseFileKeepsUmlautsInEveryEncoding) {
  for (const EncodingCase& c : encodingCases()) {
    const std::string path = folder_.write("def.xml", c.bytes);
    TDefReaderXml reader;
    std::unique_ptr<TDefTreeNode> root;
    reader.ParseFile(path, root);
    // A file that parses adds nothing to FailedDocuments, and the single file name read is
    // recorded on the root.
    EXPECT_TRUE(reader.FailedDocuments().empty()) << c.label;
    ASSERT_NE(root, nullptr) << c.label;
    EXPECT_EQ(root->ReadStrAttribute("formula", ""), c.formula) << c.label;
    EXPECT_EQ(root->Text(), c.text) << c.label;
    EXPECT_EQ(root->Filename(), path) << c.label;
  }
}

// In these cases a file counts as valid when, after an optional UTF-8 or UTF-16 byte order mark,
// it starts with "<?xml" in either case followed by a blank. A comment or blanks in front,
// "<?xml?>", an empty file, a missing path and a directory all give false.
TEST_F(DefReaderXmlTest, IsValidFile) {
  struct Case {
    const char* label;
    std::string bytes;
    bool valid;
  } cases[] = {
      {"declaration", "<?xml version=\"1.0\"?>\r\n<r/>", true},
      {"upper case", "<?XML version=\"1.0\"?><r/>", true},
      {"UTF-8 byte order mark", "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<r/>", true},
      {"UTF-16 byte order mark", toUtf16("<?xml version=\"1.0\"?>\n<r/>", false), true},
      {"comment first", "<!-- c -->\n<?xml version=\"1.0\"?>\n<r/>", false},
      {"leading blanks", "  <?xml version=\"1.0\"?>", false},
      {"no declaration", "<r/>", false},
      {"no blank after xml", "<?xml?><r/>", false},
      {"empty", "", false},
  };
  TDefReaderXml reader;
  for (const Case& c : cases) {
    const std::string path = folder_.write("f.xml", c.bytes);
    EXPECT_EQ(reader.IsValidFile(path), c.valid) << c.label;
  }
  EXPECT_FALSE(reader.IsValidFile(folder_.file("missing.xml")));
  EXPECT_FALSE(reader.IsValidFile(folder_.path()));
}

TEST_F(DefReaderXmlTest, ReadRootElementName) {
  const std::string declaration = "<?xml version=\"1.0\"?>\n";
  std::string farDown = declaration;
  for (int line = 2; line < 59; ++line) {
    farDown += "<plain>\n";
  }
  // ReadRootElementName needs a declaration, which may follow blanks. It returns the name of the
  // first start tag with an attribute within the first 59 lines, or "" otherwise. Comments, the
  // document type and attribute-less elements such as root are passed over, and "< x" gives no
  // name.
  struct Case {
    const char* label;
    std::string bytes;
    const char* name;
  } cases[] = {
      {"element with attribute", declaration + "<exportdef version=\"1\">\n</exportdef>",
       "exportdef"},
      {"indented", declaration + "   <legexport a=\"1\">", "legexport"},
      {"first element without attribute", declaration + "<root>\n  <child a=\"1\"/>\n</root>",
       "child"},
      {"comment and doctype skipped",
       declaration + "<!-- a comment -->\n<!DOCTYPE r SYSTEM \"x\">\n<r a=\"1\"/>", "r"},
      {"byte order mark", "\xEF\xBB\xBF" + declaration + "<def a=\"1\"/>", "def"},
      {"no declaration", "<def a=\"1\"/>\n<def a=\"1\"/>", ""},
      {"declaration after blanks", "  " + declaration + "<def a=\"1\"/>", "def"},
      {"line 59", farDown + "<deep a=\"1\"/>", "deep"},
      {"line 60", farDown + "<plain>\n<deep a=\"1\"/>", ""},
      {"nothing between < and blank", declaration + "< x\n<b c=\"1\">", "b"},
  };
  TDefReaderXml reader;
  for (const Case& c : cases) {
    const std::string path = folder_.write("f.xml", c.bytes);
    EXPECT_EQ(reader.ReadRootElementName(path), c.name) << c.label;
  }
  EXPECT_EQ(reader.ReadRootElementName(folder_.file("missing.xml")), "");
}

TEST_F(DefReaderXmlTest, ParseFileRecordsBrokenDocumentsAndSkipsMissingOnes) {
  const std::string broken =
      folder_.write("broken.xml", "<?xml version=\"1.0\"?>\n<def>\n<x></y>\n</def>\n");
  const std::string good = folder_.write("good.xml", "<?xml version=\"1.0\"?>\n<def><x/></def>\n");
  const std::string notXml = folder_.write("notes.xml", "just text\n");

  TDefReaderXml reader;
  std::unique_ptr<TDefTreeNode> root;
  reader.ParseFile(folder_.file("missing.xml"), root);
  // A missing file leaves the root null and records no failure.
  EXPECT_EQ(root, nullptr);
  EXPECT_TRUE(reader.FailedDocuments().empty());

  reader.ParseFile(TStringList{broken, notXml, folder_.file("missing.xml"), good}, root);
  ASSERT_EQ(reader.FailedDocuments().size(), 1u);
  EXPECT_EQ(reader.FailedDocuments()[0],
            broken + ": Invalid XML file, line 3, column 6.\r\nmismatched tag");
  ASSERT_NE(root, nullptr);  // the good document after the broken one is still read
  EXPECT_EQ(childNames(*root), (std::vector<std::string>{"x"}));
  EXPECT_EQ(root->Filename(), "");  // several names: no file name on the nodes

  reader.ParseFile(broken, root);  // failures accumulate
  EXPECT_EQ(reader.FailedDocuments().size(), 2u);
}

TEST_F(DefReaderXmlTest, ParseDirectoryReadsMatchingFilesInNameOrder) {
  TDefReaderXml reader;
  std::unique_ptr<TDefTreeNode> root;
  reader.ParseDirectory(kDataDir + "/dir", "*.xml", root);
  const std::string folder = kDataDir + "/dir/";
  // Files matching the pattern are read in name order, and the extension is compared without case,
  // so 20_extra.XML is included.
  EXPECT_EQ(reader.FileNames(), (TStringList{folder + "10_base.xml", folder + "20_extra.XML",
                                             folder + "30_broken.xml"}));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Name(), "legexport");
  EXPECT_EQ(root->ReadStrAttribute("version", ""), "2");
  // The broken file's nodes read before its fault stay in the tree; the failure is recorded.
  ASSERT_EQ(childNames(*root), (std::vector<std::string>{"exportdef", "exportdef", "exportdef"}));
  EXPECT_EQ(root->Children()[1]->Children()[0]->ReadStrAttribute("formula", ""),
            "[hausnummer][zusatz]");
  EXPECT_EQ(root->Children()[2]->Children()[0]->ReadStrAttribute("attribute", ""), "city");
  ASSERT_EQ(reader.FailedDocuments().size(), 1u);
  EXPECT_EQ(reader.FailedDocuments()[0].rfind(folder + "30_broken.xml: Invalid XML file, line ", 0),
            0u);

  // A list of directories is accepted and the missing one is passed over. "?" matches one
  // character, so only 10_base.xml fits, and FileNames holds only this call's files.
  reader.ParseDirectory(TStringList{kDataDir + "/dir", kDataDir + "/missing"}, "1?_*.xml", root);
  EXPECT_EQ(reader.FileNames(), TStringList{folder + "10_base.xml"});
}

// ---------------------------------------------------------------------------
// Overriding and deleting nodes
// ---------------------------------------------------------------------------

TEST_F(DefReaderXmlTest, ReplaceExistingNodes) {
  // A later node with replaceexisting or appendexisting set to true targets the earlier node of
  // the same name and id, both compared without case. Replace gives the target the overriding
  // node's attributes and children. Append adds its children to the target's own and keeps the
  // target's attributes. Either way the target keeps its place, and the overriding node leaves its
  // own; after replace, both flags appear as false.
  struct Case {
    const char* label;
    const char* xml;
    const char* tree;        // ToString of the result
    TStringList attributes;  // of the first child of the root
  } cases[] = {
      {"replace",
       "<root id=\"r\"><item id=\"7\" a=\"old\"><old/></item><other/>"
       "<item id=\"7\" replaceexisting=\"true\" a=\"new\"><new1/><new2/></item></root>",
       "root\r\nitem\r\nnew1\r\nnew2\r\nother",
       {"id=7", "replaceexisting=false", "a=new", "appendexisting=false"}},
      {"append",
       "<root><item id=\"7\" a=\"old\"><old/></item><other/>"
       "<item id=\"7\" appendexisting=\"true\" a=\"new\"><new1/><new2/></item></root>",
       "root\r\nitem\r\nold\r\nnew1\r\nnew2\r\nother",
       {"id=7", "a=old"}},
      {"name and id ignore case",
       "<root><Item id=\"A\"/><item id=\"a\" replaceexisting=\"TRUE\" v=\"1\"/></root>",
       "root\r\nitem",
       {"id=a", "replaceexisting=false", "v=1", "appendexisting=false"}},
      {"another name is no target",
       "<root><a id=\"1\"/><b id=\"1\" replaceexisting=\"true\" v=\"2\"/></root>",
       "root\r\na",
       {"id=1"}},
      {"replace then append in document order",
       "<root><item id=\"1\"><x/></item><item id=\"1\" replaceexisting=\"true\"><y/></item>"
       "<item id=\"1\" appendexisting=\"true\"><z/></item></root>",
       "root\r\nitem\r\ny\r\nz",
       {"id=1", "replaceexisting=false", "appendexisting=false"}},
      {"nested overriding nodes",
       "<root><g id=\"1\"><i id=\"2\"/></g>"
       "<g id=\"1\" appendexisting=\"true\"><x/><i id=\"2\" "
       "appendexisting=\"true\"><y/></i></g></root>",
       "root\r\ng\r\ni\r\ny\r\nx",
       {"id=1"}},
      {"deeper target",
       "<root><s><t><item id=\"3\"/></t></s><item id=\"3\" "
       "appendexisting=\"true\"><c/></item></root>",
       "root\r\ns\r\nt\r\nitem\r\nc",
       {}},
  };
  // Overrides apply in document order. Nested overriding children act on the target's children, so
  // y joins i and x follows i. A target is found at any depth, and a node with no target of its
  // name is dropped.
  for (const Case& c : cases) {
    auto root = parse(c.xml);
    TDefReaderXml reader;
    reader.ReplaceExistingNodes(root.get());
    EXPECT_EQ(root->ToString(), c.tree) << c.label;
    ASSERT_TRUE(root->HasChildren()) << c.label;
    EXPECT_EQ(root->Children()[0]->Attributes(), c.attributes) << c.label;
    // The root ends with no id, as in the replace case, where it had one.
    EXPECT_EQ(root->IdAttribute(), "") << c.label;
  }
}

// A node whose key matches no earlier node is dropped with its children, and so is a copy of the
// root inside it. The root ends with no attributes at all.
TEST_F(DefReaderXmlTest, ReplaceExistingNodesDropsNodesWithoutTarget) {
  auto root = parse(
      "<root id=\"1\"><item id=\"9\" replaceexisting=\"true\"><z/></item>"
      "<root id=\"1\" appendexisting=\"true\"/></root>");
  TDefReaderXml reader;
  reader.ReplaceExistingNodes(root.get());
  EXPECT_EQ(root->ToString(), "root");
  EXPECT_TRUE(root->Attributes().empty());
  // A null root is accepted.
  reader.ReplaceExistingNodes(nullptr);
}

TEST_F(DefReaderXmlTest, ReplaceExistingNodesStopsAtDepth200) {
  // Each copy carries the key of its target again: without the depth limit the tree
  // would grow forever.
  auto root =
      parse("<root><x id=\"1\"/><x id=\"1\" appendexisting=\"true\"><x id=\"1\"/></x></root>");
  TDefReaderXml reader;
  reader.ReplaceExistingNodes(root.get());
  int depth = 0;
  // Walks down the first child and checks that every level has exactly one child. 201 steps from
  // the root reach a leaf, and with 201 nodes below the root in all, the tree is one chain.
  for (const TDefTreeNode* node = root.get(); node->HasChildren(); node = node->Children()[0]) {
    ASSERT_EQ(node->CountChildren(), 1);
    ++depth;
  }
  EXPECT_EQ(depth, 201);
  EXPECT_EQ(root->CountChildren(true), 201);
}

// A node with deleteexisting="true" and an id removes every node with that id, compared without
// case but whole, so k70 stays. The deleting node goes too, each removed node takes its subtree
// along, and the root stays whatever its id. A delete inside a removed node still applies, so d
// goes in the nested case; false or a missing id removes nothing.
TEST_F(DefReaderXmlTest, DeleteExistingNodes) {
  struct Case {
    const char* label;
    const char* xml;
    const char* tree;
  } cases[] = {
      {"same id anywhere",
       "<root id=\"k7\"><a id=\"k7\"/><b id=\"K7\" deleteexisting=\"true\"/>"
       "<c><d id=\"k7\"><e/></d><e id=\"k8\"/></c><f id=\"k70\"/></root>",
       "root\r\nc\r\ne\r\nf"},
      {"nested deleting nodes",
       "<root><a id=\"1\"><b id=\"2\" deleteexisting=\"true\"/></a><c id=\"1\" "
       "deleteexisting=\"true\"/>"
       "<d id=\"2\"/></root>",
       "root"},
      {"deleteexisting false", "<root><a id=\"1\"/><b id=\"1\" deleteexisting=\"false\"/></root>",
       "root\r\na\r\nb"},
      {"no id", "<root><a/><b deleteexisting=\"true\"/></root>", "root\r\na\r\nb"},
  };
  for (const Case& c : cases) {
    auto root = parse(c.xml);
    TDefReaderXml reader;
    reader.DeleteExistingNodes(root.get());
    // ToString lists the node names depth first, separated by CRLF.
    EXPECT_EQ(root->ToString(), c.tree) << c.label;
  }
  TDefReaderXml reader;
  // A null root is accepted.
  reader.DeleteExistingNodes(nullptr);
}

}  // namespace
