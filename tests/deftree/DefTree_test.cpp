/*
 * Exercises the definition tree node through its public methods, each test building small trees
 * with makeNode and AddChild under DefTreeEnvironment, which resets the language texts and strings
 * before and after each test. The attribute tests feed "name=value" lines to the typed readers and
 * writers. The structure tests check lookup order, list ownership and freeing. Later groups cover
 * comments tagged by child position, overloading a base node with its merged child view, copying
 * by Assign and Clone, and two free helpers. Most tests walk a local Case table and stream the
 * row's input on failure so a broken row names itself.
 */
#include "deftree/DefTree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "DefTreeTestSupport.h"
#include "base/Strings.h"

using deftreetest::childNames;
using deftreetest::DefTreeEnvironment;
using deftreetest::makeNode;
using deftreetest::namesOf;

namespace {

// Adds nothing to the environment; it gives the TEST_F cases one fixture name, so every case
// starts from reset language texts and strings.
class DefTreeTest : public DefTreeEnvironment {};

// ---------------------------------------------------------------------------
// Attribute lines
// ---------------------------------------------------------------------------

TEST_F(DefTreeTest, ReadStrAttributeFollowsTheLineRules) {
  // The lines cover each lookup rule once: a line without "=", two lines named alike in different
  // letter case, a value holding a second "=", an empty value, and a line with an empty name that
  // the "" row finds.
  auto node = makeNode(
      "n", {"novalue", "Name=first", "name=second", "formula=[a]=[b]", "empty=", "=anonymous"});
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"NAME", "first"},       // first line whose name matches, A-Z case ignored
      {"formula", "[a]=[b]"},  // everything after the first "="
      {"empty", ""},           // present but empty: not the default
      {"novalue", "default"},  // a line without "=" names nothing
      {"missing", "default"}, {"", "anonymous"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(node->ReadStrAttribute(c.name, "default"), c.expected) << c.name;
  }
}

// Each row builds a fresh node, so rows cannot affect each other. In the third row, "B" removes
// "b=2" and keeps "B=3": removal also ignores case and stops after the first match.
TEST_F(DefTreeTest, WriteStrAttributeReplacesAppendsAndRemoves) {
  struct Case {
    TStringList before;
    const char* name;
    const char* value;
    TStringList after;
  } cases[] = {
      {{"a=1", "A=2"}, "a", "x", {"a=x", "A=2"}},        // only the first matching line
      {{"a=1"}, "b", "2", {"a=1", "b=2"}},               // appended when missing
      {{"a=1", "b=2", "B=3"}, "B", "", {"a=1", "B=3"}},  // empty value removes the first match
      {{"a=1"}, "b", "", {"a=1"}},                       // removing a missing line changes nothing
  };
  for (const Case& c : cases) {
    auto node = makeNode("n", c.before);
    node->WriteStrAttribute(c.name, c.value);
    EXPECT_EQ(node->Attributes(), c.after) << c.name << "=" << c.value;
  }
}

// An empty value deletes the line instead of storing "colour=", so the reader falls back to the
// default rather than returning "" as it does for a present empty value.
TEST_F(DefTreeTest, RemovedAttributeReadsAsDefaultAgain) {
  auto node = makeNode("n", {"colour=red"});
  node->WriteStrAttribute("colour", "");
  EXPECT_EQ(node->ReadStrAttribute("colour", "x"), "x");
}

// The rows fix the integer syntax. A leading blank is accepted but a trailing one is not, and "$",
// "x", "X", "0x" and "0X" mark hex, optionally after a sign. Any leftover character, an empty
// value or a bare prefix yields the default -99. Hex may fill all 32 bits, so "$FFFFFFFF" wraps to
// -1, while "$100000000" needs 33 bits and fails. Decimal 2147483648 is one above the int maximum
// and fails, but "-2147483648" reaches the minimum.
TEST_F(DefTreeTest, ReadIntAttributeConvertsTheWholeValue) {
  struct Case {
    const char* value;  // nullptr: attribute absent
    int expected;
  } cases[] = {
      {" 12", 12},
      {"12 ", -99},
      {"12abc", -99},
      {"-5", -5},
      {"+7", 7},
      {"$1F", 31},
      {"x10", 16},
      {"X10", 16},
      {"0x1f", 31},
      {"0X10", 16},
      {"-$10", -16},
      {"$FFFFFFFF", -1},
      {"2147483647", 2147483647},
      {"2147483648", -99},
      {"-2147483648", std::numeric_limits<int>::min()},
      {"$100000000", -99},
      {"", -99},
      {"$", -99},
      {"0x", -99},
      {"1.5", -99},
      {"- 1", -99},
      {"0", 0},
      {"007", 7},
      {nullptr, -99},
  };
  for (const Case& c : cases) {
    // A null row builds the node without the attribute, so "absent" is tested apart from "present
    // but empty".
    auto node = c.value ? makeNode("n", {std::string("v=") + c.value}) : makeNode("n");
    EXPECT_EQ(node->ReadIntAttribute("v", -99), c.expected) << (c.value ? c.value : "(absent)");
  }
}

// Either separator is accepted whatever strings_setDecimalSeparator chose, and surrounding blanks
// are tolerated. Text that is not a number, an empty value, and a value holding more than one
// separator, such as "1.2.3" or "1,2.3", all give the default -1.
TEST_F(DefTreeTest, ReadFloatAttributeTriesBothSeparators) {
  struct Case {
    char separator;
    const char* value;
    double expected;
  } cases[] = {
      {'.', "1.5", 1.5},    {'.', "1,5", 1.5},     {',', "1,5", 1.5}, {',', "1.5", 1.5},
      {'.', "-2e3", -2000}, {'.', " 2.25 ", 2.25}, {'.', "abc", -1},  {'.', "", -1},
      {'.', "1.2.3", -1},   {',', "1,2.3", -1},
  };
  for (const Case& c : cases) {
    // The separator is a global setting that carries over from row to row; DefTreeEnvironment
    // resets it after the test.
    strings_setDecimalSeparator(c.separator);
    auto node = makeNode("n", {std::string("v=") + c.value});
    EXPECT_DOUBLE_EQ(node->ReadFloatAttribute("v", -1), c.expected)
        << c.separator << " " << c.value;
  }
  // With no line the default passes through unchanged, here 4.5.
  EXPECT_DOUBLE_EQ(makeNode("n")->ReadFloatAttribute("v", 4.5), 4.5);
}

// The writer uses the current separator and an upper-case "E". The rows put the switch to exponent
// form between 1e17 and 1e18 for large values and between 0.00001 and 1.5e-7 for small ones. 1/3
// keeps sixteen digits, which is enough to read back the same double.
TEST_F(DefTreeTest, WriteFloatAttributeWritesTheShortestGeneralForm) {
  struct Case {
    char separator;
    double value;
    const char* text;
  } cases[] = {
      {'.', 0.1, "0.1"},
      {'.', -2.5, "-2.5"},
      {',', 2.5, "2,5"},
      {'.', 100, "100"},
      {'.', 123456.789, "123456.789"},
      {'.', 1e20, "1E20"},
      {'.', 1.5e-7, "1.5E-7"},
      {'.', 0.00001, "0.00001"},
      {'.', 1e17, "100000000000000000"},
      {'.', 1e18, "1E18"},
      {'.', 0.0, "0"},
      {'.', 1.0 / 3.0, "0.3333333333333333"},
  };
  for (const Case& c : cases) {
    strings_setDecimalSeparator(c.separator);
    auto node = makeNode("n");
    node->WriteFloatAttribute("v", c.value);
    // Each text is checked both as the raw string and read back as a double, so a row tests the
    // format and the round trip.
    EXPECT_EQ(node->ReadStrAttribute("v", ""), c.text);
    EXPECT_DOUBLE_EQ(node->ReadFloatAttribute("v", -1), c.value) << c.text;
  }
}

// Only "true" and "false" in any letter case are recognised. "yes", "1" and "" all give the
// default, so the same text reads as false or true depending on the default passed.
TEST_F(DefTreeTest, ReadBoolAttributeKnowsOnlyTrueAndFalse) {
  struct Case {
    const char* value;
    bool defaultValue;
    bool expected;
  } cases[] = {
      {"TRUE", false, true}, {"false", true, false}, {"False", true, false}, {"yes", false, false},
      {"1", true, true},     {"", true, true},       {nullptr, true, true},
  };
  for (const Case& c : cases) {
    auto node = c.value ? makeNode("n", {std::string("b=") + c.value}) : makeNode("n");
    EXPECT_EQ(node->ReadBoolAttribute("b", c.defaultValue), c.expected)
        << (c.value ? c.value : "(absent)");
  }
}

// The colour packs red + green*256 + blue*65536, so "255,128,0" gives 255 + 128*256 = 33023. A
// leading bracket or word is skipped and text after the third part is ignored. A ";" separator, a
// blank before the comma, or fewer than three parts returns -7. A part may use the hex form "$FF".
TEST_F(DefTreeTest, ReadColorAttributeParsesRedGreenBlue) {
  struct Case {
    const char* value;
    int expected;
  } cases[] = {
      {"(255, 128, 0)", 33023},
      {"255,128,0", 33023},
      {"rgb(1,2,3)", 1 + 2 * 256 + 3 * 65536},
      {"(1,2,3", 1 + 2 * 256 + 3 * 65536},
      {"1,2,3) trailing", 1 + 2 * 256 + 3 * 65536},
      {"256,0,0", 0},  // only the low 8 bits of each part
      {"$FF,0,0", 255},
      {"255;128;0", -7},
      {"255 ,128,0", -7},
      {"1,2", -7},
      {"1,2,", -7},
      {"", -7},
  };
  for (const Case& c : cases) {
    auto node = makeNode("n", {std::string("c=") + c.value});
    EXPECT_EQ(node->ReadColorAttribute("c", -7), c.expected) << c.value;
  }
}

// Writing reverses the packing: 33023 splits into red 255, green 128 and blue 0, written without
// blanks or brackets.
TEST_F(DefTreeTest, WriteColorAttributeWritesCommaSeparatedParts) {
  auto node = makeNode("n");
  node->WriteColorAttribute("c", 33023);
  EXPECT_EQ(node->ReadStrAttribute("c", ""), "255,128,0");
  EXPECT_EQ(node->ReadColorAttribute("c", -1), 33023);
}

// The reader looks the value up in names ignoring case and returns its index, so "Line" gives 1.
// An unknown or empty value, or a missing line, returns whatever default is passed.
TEST_F(DefTreeTest, OrdinalAttributesUseThePositionInTheNames) {
  const std::vector<std::string> names = {"point", "line"};
  struct Case {
    const char* value;
    int defaultValue;
    int expected;
  } cases[] = {
      {"Line", 0, 1}, {"point", 5, 0}, {"poly", 5, 5},
      {"", 3, 3},     {nullptr, 9, 9},  // absent: any default
  };
  for (const Case& c : cases) {
    auto node = c.value ? makeNode("n", {std::string("k=") + c.value}) : makeNode("n");
    EXPECT_EQ(node->ReadOrdinalAttribute("k", names, c.defaultValue), c.expected);
  }

  // Writing stores names[value]. An index outside the list, 2 or -1 here, leaves the existing
  // "old" line as it was.
  struct WriteCase {
    int value;
    const char* written;
  } writes[] = {{1, "line"}, {0, "point"}, {2, "old"}, {-1, "old"}};
  for (const WriteCase& w : writes) {
    auto node = makeNode("n", {"k=old"});
    node->WriteOrdinalAttribute("k", w.value, names);
    EXPECT_EQ(node->ReadStrAttribute("k", ""), w.written) << w.value;
  }
}

// New lines are appended in call order: ints in signed decimal, bools as lower-case "true" and
// "false".
TEST_F(DefTreeTest, IntAndBoolWritersWriteTheirTexts) {
  auto node = makeNode("n");
  node->WriteIntAttribute("i", -42);
  node->WriteBoolAttribute("b", true);
  node->WriteBoolAttribute("f", false);
  EXPECT_EQ(node->Attributes(), (TStringList{"i=-42", "b=true", "f=false"}));
}

// The shortcut readers follow the bool and string rules, so "True" counts as set while "yes" does
// not, and a missing class reads as "".
TEST_F(DefTreeTest, AttributeShortcuts) {
  auto node = makeNode("n", {"ReplaceExisting=True", "appendexisting=yes", "id=7"});
  EXPECT_TRUE(node->ReplaceAttribute());
  EXPECT_FALSE(node->AppendAttribute());
  EXPECT_FALSE(node->DeleteAttribute());
  EXPECT_EQ(node->IdAttribute(), "7");
  EXPECT_EQ(node->ClassAttribute(), "");

  // An empty id removes "id=7". The other setters replace in place or append, and a replaced line
  // takes the setter's lower-case name, as "replaceexisting" shows.
  node->SetIdAttribute("");
  node->SetDeleteAttribute(true);
  node->SetReplaceAttribute(false);
  node->SetClassAttribute("cable");
  EXPECT_EQ(node->Attributes(), (TStringList{"replaceexisting=false", "appendexisting=yes",
                                             "deleteexisting=true", "class=cable"}));
  EXPECT_TRUE(node->DeleteAttribute());
}

// ---------------------------------------------------------------------------
// Structure
// ---------------------------------------------------------------------------

/// root{ a{ b, a }, b[id=1]{ c[id=1] }, c[ID=1] }
std::unique_ptr<TDefTreeNode> searchTree() {
  // The names repeat in different case and the ids differ, so the lookups can show case-blind
  // matching and search order. "C" gets its id through a raw "ID=1" line, which tests whole-line
  // comparison ignoring case.
  auto root = makeNode("root");
  TDefTreeNode* a = root->AddChild("a");
  a->AddChild("b");
  a->AddChild("A")->SetIdAttribute("2");
  TDefTreeNode* b = root->AddChild("b");
  b->SetIdAttribute("1");
  b->AddChild("c")->SetIdAttribute("1");
  root->AddChild("C")->SetAttributes({"ID=1"});
  return root;
}

// Names are joined in pre-order by CRLF with no trailing break: root, then a with b and A, then b
// with c, then C.
TEST_F(DefTreeTest, ToStringListsTheNamesInPreOrder) {
  auto root = makeNode("root");
  root->AddChild("a");
  root->AddChild("b");
  EXPECT_EQ(root->ToString(), "root\r\na\r\nb");
  EXPECT_EQ(searchTree()->ToString(), "root\r\na\r\nb\r\nA\r\nb\r\nc\r\nC");
}

// The first argument selects recursion: two children with one child each count 2 flat and 4
// recursive.
TEST_F(DefTreeTest, CountChildren) {
  auto leaf = makeNode("leaf");
  EXPECT_EQ(leaf->CountChildren(true, false), 0);
  EXPECT_FALSE(leaf->HasChildren());

  auto root = makeNode("root");
  root->AddChild("a")->AddChild("a1");
  root->AddChild("b")->AddChild("b1");
  EXPECT_EQ(root->CountChildren(false, false), 2);
  EXPECT_EQ(root->CountChildren(true, false), 4);
  EXPECT_TRUE(root->HasChildren());
}

// The rows show the search order: the start node itself comes first, then its own children, and
// only with recursion the deeper levels.
TEST_F(DefTreeTest, FindReturnsTheFirstMatch) {
  auto root = searchTree();
  struct Case {
    const char* start;  // "root" or a child name of root
    const char* name;
    bool recursive;
    const char* expectedParent;  // name of the found node's parent, "-" for not found, "" for the
                                 // root itself
  } cases[] = {
      {"root", "ROOT", false, ""},   // the node itself comes first
      {"root", "b", false, "root"},  // an own child before any deeper node
      {"root", "c", false, "root"}, {"root", "x", true, "-"},
      {"a", "B", false, "a"},       {"a", "a", true, "root"},  // "a" itself, not its child "A"
  };
  for (const Case& c : cases) {
    // The start node is root itself or one of root's direct children, found without recursion.
    const TDefTreeNode* start =
        std::string(c.start) == "root" ? root.get() : root->Find(c.start, false);
    ASSERT_NE(start, nullptr);
    const TDefTreeNode* found = start->Find(c.name, c.recursive);
    if (std::string(c.expectedParent) == "-") {
      EXPECT_EQ(found, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(found, nullptr) << c.name;
    // Find ignores case, so the name is compared with strings_sameText, and the parent's name
    // tells equally named nodes apart.
    EXPECT_TRUE(strings_sameText(found->Name(), c.name));
    EXPECT_EQ(found->Parent() ? found->Parent()->Name() : "", c.expectedParent) << c.name;
  }
  // Recursive search reaches into the children in order: the "c" below "b".
  TDefTreeNode* b = root->Find("b", false);
  EXPECT_EQ(b->Find("c", true), b->Children()[0]);
}

// FindAll collects every match in pre-order, including the start node. A recursive search for "a"
// lists root's child "a" first and then its child "A". A non-recursive search for "root" lists
// only the start node, whose null parent shows as "".
TEST_F(DefTreeTest, FindAllListsEveryMatchOnce) {
  auto root = searchTree();
  struct Case {
    const char* name;
    bool recursive;
    std::vector<std::string> parents;
  } cases[] = {
      {"b", true, {"a", "root"}},  // pre-order
      {"b", false, {"root"}},     {"c", true, {"b", "root"}},
      {"a", true, {"root", "a"}}, {"root", false, {""}},
  };
  for (const Case& c : cases) {
    TDefTreeNodeList found;
    root->FindAll(c.name, found, c.recursive);
    std::vector<std::string> parents;
    for (const TDefTreeNode* node : found) {
      parents.push_back(node->Parent() ? node->Parent()->Name() : "");
    }
    EXPECT_EQ(parents, c.parents) << c.name << " " << c.recursive;
  }
}

TEST_F(DefTreeTest, FindByAttributeMatchesNameAndWholeLine) {
  auto root = searchTree();
  // Nodes are taken by position in searchTree: b is root's second child, cBelowB is b's only child
  // and cOfRoot is root's third child "C".
  TDefTreeNode* b = root->Children()[1];
  TDefTreeNode* cBelowB = b->Children()[0];
  TDefTreeNode* cOfRoot = root->Children()[2];
  struct Case {
    const char* element;
    const char* attribute;
    const char* value;
    bool recursive;
    const TDefTreeNode* expected;
  } cases[] = {
      {"c", "id", "1", false, cOfRoot},  // "ID=1" matches "id=1" ignoring case
      {"c", "id", "1", true, cOfRoot},   // own children before deeper nodes
      {"B", "id", "1", false, b},
      {"a", "id", "2", false, nullptr},  // "A" is a grandchild
      {"a", "id", "2", true, root->Children()[0]->Children()[1]},
      {"c", "id", "2", true, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(root->FindByAttribute(c.element, c.attribute, c.value, c.recursive), c.expected)
        << c.element << " " << c.value << " " << c.recursive;
  }
  // Started at b, the same non-recursive lookup finds b's own child c.
  EXPECT_EQ(b->FindByAttribute("c", "id", "1", false), cBelowB);
}

// FindAllByAttribute tests the start node too and does not descend below a node that matches, so
// matches nested under a hit stay unlisted.
TEST_F(DefTreeTest, FindAllByAttributeStopsAtAMatch) {
  auto root = makeNode("x", {"id=1"});
  root->AddChild("x")->SetIdAttribute("1");
  TDefTreeNode* other = root->AddChild("y");
  TDefTreeNode* deep = other->AddChild("x");
  deep->SetIdAttribute("1");
  deep->AddChild("x")->SetIdAttribute("1");  // below a match: not listed

  TDefTreeNodeList found;
  root->FindAllByAttribute(found, "x", "id", "1", false);
  EXPECT_EQ(found, TDefTreeNodeList{root.get()});  // a matching node ends the search

  found.clear();
  // Started at "y", which does not match, the search goes down and stops at deep without listing
  // deep's own child.
  other->FindAllByAttribute(found, "x", "id", "1", true);
  EXPECT_EQ(found, TDefTreeNodeList{deep});

  found.clear();
  // With root's id gone, the recursive search passes through root and reaches both its child x
  // and, through y, deep.
  root->SetIdAttribute("");
  root->FindAllByAttribute(found, "x", "id", "1", true);
  EXPECT_EQ(found, (TDefTreeNodeList{root->Children()[0], deep}));
}

// Extract detaches a node without freeing it and returns its former index, or -1 when the node is
// not a child. Insert past the end appends. Remove returns the index it removed. GetChild and
// IndexOf return nullptr and -1 when the index or node is out of range.
TEST_F(DefTreeTest, ChildrenListOperations) {
  auto root = makeNode("root");
  TDefTreeNode* a = root->AddChild("a");
  TDefTreeNode* b = root->AddChild("b");
  int marker = 0;
  // The optional second argument of AddChild attaches a data pointer to the new node.
  TDefTreeNode* c = root->AddChild("c", &marker);
  EXPECT_EQ(c->Data(), &marker);
  EXPECT_EQ(c->Parent(), root.get());

  ASSERT_EQ(root->Extract(b), 1);
  // After Extract, root no longer owns b; the unique_ptr frees it if an assertion ends the test
  // before it is inserted again.
  std::unique_ptr<TDefTreeNode> extracted(b);
  EXPECT_EQ(b->Parent(), nullptr);
  EXPECT_EQ(root->Extract(b), -1);
  EXPECT_EQ(childNames(*root), (std::vector<std::string>{"a", "c"}));

  // release hands ownership back to root, and Insert points b's parent at root again.
  root->Insert(0, extracted.release());
  EXPECT_EQ(childNames(*root), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(b->Parent(), root.get());
  root->Insert(99, makeNode("z").release());  // beyond the end: appended
  EXPECT_EQ(childNames(*root), (std::vector<std::string>{"b", "a", "c", "z"}));

  // root owns its list, so the removed node a is not used after this line.
  EXPECT_EQ(root->Remove(a), 1);
  EXPECT_EQ(childNames(*root), (std::vector<std::string>{"b", "c", "z"}));
  EXPECT_EQ(root->IndexOf(c), 1);
  EXPECT_EQ(root->IndexOf(nullptr), -1);
  EXPECT_EQ(root->GetChild(3), nullptr);
  EXPECT_EQ(root->GetChild(-1), nullptr);
}

// A node built with false does not own its children. Adding kept to view points kept's parent at
// view, so it is set back to keeper once view has gone out of scope at the end of the block.
TEST_F(DefTreeTest, NonOwningListLeavesItsNodesAlive) {
  auto keeper = makeNode("keeper");
  TDefTreeNode* kept = keeper->AddChild("kept");
  {
    TDefTreeNode view(false);
    view.AddChild(kept);
    EXPECT_EQ(view.Remove(kept), 0);  // taken out, not freed
    view.AddChild(kept);
  }
  kept->SetParent(keeper.get());
  EXPECT_EQ(keeper->Children()[0]->Name(), "kept");
}

// Freeing a tree takes no stack per level: a million levels, one of them a list that
// does not own its nodes, go without overflow and without freeing a node twice.
TEST_F(DefTreeTest, DeepTreeIsFreedWithoutRecursion) {
  // Builds a chain of a million nodes. At index 500000 it inserts a non-owning view holding kept,
  // and leaving the block destroys root and the whole chain.
  auto keeper = makeNode("keeper");
  TDefTreeNode* kept = keeper->AddChild("kept");
  {
    auto root = makeNode("root");
    TDefTreeNode* node = root.get();
    for (int i = 0; i < 1000000; ++i) {
      node = node->AddChild("n");
      // The view sits halfway down, so the destruction must pass a non-owning list inside an
      // owning chain while kept, owned by keeper, survives.
      if (i == 500000) {
        auto* view = new TDefTreeNode(false);
        node->AddChild(view);
        view->AddChild(kept);
      }
    }
  }
  // AddChild pointed kept's parent at view. Repointing it and reading its name through keeper
  // shows kept was not freed.
  kept->SetParent(keeper.get());
  EXPECT_EQ(keeper->Children()[0]->Name(), "kept");
}

// Clear drops the name, data, parent and children but leaves the text and the comments.
TEST_F(DefTreeTest, ClearKeepsAttributesTextAndComments) {
  auto root = makeNode("root", {"a=1"});
  TDefTreeNode* child = root->AddChild("child");
  child->SetText("t");
  child->AddComment("c");
  child->AddChild("grandchild");
  int marker = 0;
  child->SetData(&marker);
  child->Clear();
  EXPECT_EQ(child->Name(), "");
  EXPECT_EQ(child->Data(), nullptr);
  EXPECT_EQ(child->Parent(), nullptr);
  EXPECT_EQ(child->CountChildren(), 0);
  EXPECT_EQ(child->Text(), "t");
  EXPECT_EQ(child->GetComment(0), "c");
}

// SetNewName stores the name lower-cased, and SetLevel reaches every descendant. SetFilename sets
// the node and its direct children only, so the grandchild keeps an empty file name.
TEST_F(DefTreeTest, NameLevelAndFilenameWriters) {
  auto root = makeNode("root");
  TDefTreeNode* child = root->AddChild("child");
  TDefTreeNode* grandchild = child->AddChild("grandchild");

  root->SetNewName("ExportDef");
  EXPECT_EQ(root->Name(), "exportdef");

  root->SetLevel(3);
  for (const TDefTreeNode* node :
       {static_cast<const TDefTreeNode*>(root.get()), static_cast<const TDefTreeNode*>(child),
        static_cast<const TDefTreeNode*>(grandchild)}) {
    EXPECT_EQ(node->Level(), 3) << node->Name();
  }

  root->SetFilename("def.xml");
  EXPECT_EQ(root->Filename(), "def.xml");
  EXPECT_EQ(child->Filename(), "def.xml");
  EXPECT_EQ(grandchild->Filename(), "");
}

// Resetting restarts the global counter, so the next two nodes get 1 and 2, and
// defTree_lastInternalId reports the last number issued.
TEST_F(DefTreeTest, InternalIdsAreSerialNumbers) {
  defTree_resetInternalIds();
  auto first = makeNode("first");
  auto second = makeNode("second");
  EXPECT_EQ(first->InternalId(), 1u);
  EXPECT_EQ(second->InternalId(), 2u);
  EXPECT_EQ(defTree_lastInternalId(), 2u);
}

// Accept calls VisitDefTreeNode for the node it is called on and does not walk the children, so
// root's child is never recorded.
TEST_F(DefTreeTest, AcceptVisitsOnlyTheNodeItself) {
  struct Recorder : TDefTreeVisitor {
    TDefTreeNodeList visited;
    void VisitDefTreeNode(TDefTreeNode*& Node) override { visited.push_back(Node); }
  } recorder;
  auto root = makeNode("root");
  root->AddChild("child");
  root->Accept(recorder);
  EXPECT_EQ(recorder.visited, TDefTreeNodeList{root.get()});
}

// ---------------------------------------------------------------------------
// Comments
// ---------------------------------------------------------------------------

TEST_F(DefTreeTest, CommentsBelongBeforeTheNextChild) {
  // Each comment is tagged with the child count at the time it is added: 0 before "first", 1
  // between the children, 2 after. GetComment trims each line, skips empty ones, joins the rest
  // with CRLF, and returns "" for a tag with no comment.
  auto node = makeNode("n");
  node->AddComment("  x ");
  node->AddComment("");
  node->AddComment("y");
  node->AddChild("first");
  node->AddComment(" between ");
  node->AddChild("second");
  node->AddComment("after");

  struct Case {
    int pos;
    const char* expected;
  } cases[] = {{0, "x\r\ny"}, {1, "between"}, {2, "after"}, {3, ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(node->GetComment(c.pos), c.expected) << c.pos;
  }
}

// Extracting the only child brings the count back to 0. GetComment(0) returns only "a" because
// joining stops at the end of the first run of the tag.
TEST_F(DefTreeTest, GetCommentJoinsOnlyTheFirstRunOfATag) {
  auto node = makeNode("n");
  node->AddComment("a");
  TDefTreeNode* child = node->AddChild("child");
  node->AddComment("b");
  ASSERT_EQ(node->Extract(child), 0);
  // The unique_ptr frees the extracted child when the test ends.
  std::unique_ptr<TDefTreeNode> extracted(child);
  node->AddComment("c");  // tagged 0 again, after a comment with another tag
  EXPECT_EQ(node->GetComment(0), "a");
  EXPECT_EQ(node->GetComment(1), "b");
}

// ---------------------------------------------------------------------------
// Overloading and merged views
// ---------------------------------------------------------------------------

struct OverloadFixture {
  // root holds before, item with id 4 and children b1 to b3 (each with one grandchild), and after.
  std::unique_ptr<TDefTreeNode> root = makeNode("root");
  TDefTreeNode* before = nullptr;
  TDefTreeNode* base = nullptr;
  TDefTreeNode* after = nullptr;
  TDefTreeNode* overloading = nullptr;  // owned by root once it overloads

  // The second "item" with id 4 holds o1 and o2 and is in no list until Overload puts it in the
  // base's place; append sets its appendexisting attribute.
  explicit OverloadFixture(bool append) {
    before = root->AddChild("before");
    base = root->AddChild("item");
    base->SetIdAttribute("4");
    for (const char* name : {"b1", "b2", "b3"}) {
      base->AddChild(name)->AddChild(std::string(name) + "x");
    }
    after = root->AddChild("after");
    auto node = makeNode("item", {"id=4"});
    if (append) {
      node->SetAppendAttribute(true);
    }
    node->AddChild("o1");
    node->AddChild("o2");
    overloading = node.release();
  }
};

// After Overload, the overloading node takes base's slot in root, and base is detached and kept as
// BaseNode. With append, the merged view lists base's three children before the own two, giving 5.
// Recursively the three grandchildren make 8. A true second argument counts the own list only.
TEST_F(DefTreeTest, OverloadWithAppendPresentsTheBaseChildren) {
  OverloadFixture f(true);
  f.overloading->Overload(f.base);

  EXPECT_EQ(childNames(*f.root), (std::vector<std::string>{"before", "item", "after"}));
  EXPECT_EQ(f.root->Children()[1], f.overloading);
  EXPECT_EQ(f.overloading->Parent(), f.root.get());
  EXPECT_EQ(f.overloading->BaseNode(), f.base);
  EXPECT_EQ(f.base->Parent(), nullptr);

  EXPECT_EQ(f.overloading->CountChildren(false, false), 5);
  EXPECT_EQ(f.overloading->CountChildren(false, true), 2);
  EXPECT_EQ(f.overloading->CountChildren(true, false), 8);  // five children, three grandchildren
  EXPECT_EQ(f.overloading->CountChildren(true, true), 2);   // the own children have none
  EXPECT_EQ(f.overloading->GetMergedChildCount(), 5);

  TDefTreeNodeList merged;
  f.overloading->GetMergedChildren(merged);
  EXPECT_EQ(namesOf(merged), (std::vector<std::string>{"b1", "b2", "b3", "o1", "o2"}));
  // While merged, base's children report the overloading node as their parent.
  for (const TDefTreeNode* child : merged) {
    EXPECT_EQ(child->Parent(), f.overloading) << child->Name();
  }
  // GetChild and IndexOf use the merged list unless the second argument asks for the own list: o1
  // is merged index 3 but own index 0.
  EXPECT_EQ(f.overloading->GetChild(0)->Name(), "b1");
  EXPECT_EQ(f.overloading->GetChild(0, true)->Name(), "o1");
  EXPECT_EQ(f.overloading->IndexOf(f.overloading->Children()[0]), 3);
  EXPECT_EQ(f.overloading->IndexOf(f.overloading->Children()[0], true), 0);
}

// Without append, the merged view is the own list and base keeps its children.
TEST_F(DefTreeTest, WithoutAppendTheMergedViewIsTheOwnList) {
  OverloadFixture f(false);
  f.overloading->Overload(f.base);
  TDefTreeNodeList merged;
  f.overloading->GetMergedChildren(merged);
  EXPECT_EQ(merged, f.overloading->Children());
  for (int i = 0; i < f.overloading->CountChildren(); ++i) {
    EXPECT_EQ(f.overloading->GetChild(i), f.overloading->GetChild(i, true));
  }
  EXPECT_EQ(f.overloading->CountChildren(false, false), 2);
  EXPECT_EQ(f.base->Children()[0]->Parent(), f.base);  // not taken over without append
}

// RemoveOverload returns base and puts it back in root's slot. It restores the parents on both
// sides and clears BaseNode. The overloading node is left detached and owned by the caller, and a
// second call returns nullptr.
TEST_F(DefTreeTest, RemoveOverloadPutsTheBaseBack) {
  OverloadFixture f(true);
  int schema = 0;
  // The schema pointer is set on the overloading node before Overload, and after removal base
  // reports it.
  f.overloading->SetSchemaNode(&schema);
  f.overloading->Overload(f.base);
  ASSERT_EQ(f.overloading->RemoveOverload(), f.base);
  std::unique_ptr<TDefTreeNode> released(f.overloading);  // owned by the caller again

  EXPECT_EQ(f.root->Children()[1], f.base);
  EXPECT_EQ(f.base->Parent(), f.root.get());
  EXPECT_EQ(f.base->SchemaNode(), &schema);
  EXPECT_EQ(f.overloading->Parent(), nullptr);
  EXPECT_EQ(f.overloading->BaseNode(), nullptr);
  for (const TDefTreeNode* child : f.base->Children()) {
    EXPECT_EQ(child->Parent(), f.base) << child->Name();
  }
  for (const TDefTreeNode* child : f.overloading->Children()) {
    EXPECT_EQ(child->Parent(), f.overloading) << child->Name();
  }
  EXPECT_EQ(f.overloading->CountChildren(false, false), 2);
  EXPECT_EQ(f.overloading->RemoveOverload(), nullptr);
}

// When the overloading node already sits in root, Overload takes it out of that place, so root
// keeps three children instead of listing item twice.
TEST_F(DefTreeTest, OverloadLeavesTheFormerPlaceOfTheNode) {
  OverloadFixture f(true);
  // The unique_ptr holds the fixture's node only until release passes it to root.
  std::unique_ptr<TDefTreeNode> pending(f.overloading);
  f.root->AddChild(pending.release());  // the overloading node is a sibling at first
  f.overloading->Overload(f.base);
  EXPECT_EQ(childNames(*f.root), (std::vector<std::string>{"before", "item", "after"}));
  EXPECT_EQ(f.root->Children()[1], f.overloading);
}

// Overload rejects the node itself, null, a node below it and, the other way round, an ancestor,
// since each would make a node own itself. Once a node overloads, a second Overload throws
// logic_error and leaves root unchanged.
TEST_F(DefTreeTest, OverloadRefusesToCloseOwnershipIntoALoop) {
  OverloadFixture f(true);
  TDefTreeNode* nested = f.base->Children()[0];
  EXPECT_THROW(f.base->Overload(f.base), std::invalid_argument);
  EXPECT_THROW(f.base->Overload(nullptr), std::invalid_argument);
  EXPECT_THROW(f.base->Overload(nested), std::invalid_argument);  // base would hold itself
  EXPECT_THROW(nested->Overload(f.base), std::invalid_argument);
  f.overloading->Overload(f.base);
  EXPECT_THROW(f.overloading->Overload(f.after), std::logic_error);
  EXPECT_EQ(childNames(*f.root), (std::vector<std::string>{"before", "item", "after"}));
}

// The attribute sits on root, two levels above leaf, so the check looks past the direct parent.
// appendexisting, replaceexisting and deleteexisting set true in any case count, a false value or
// another attribute does not, and root's own attribute does not make root overloaded.
TEST_F(DefTreeTest, HasOverloadedParent) {
  struct Case {
    const char* attribute;
    bool expected;
  } cases[] = {{"appendexisting=true", true},
               {"replaceexisting=TRUE", true},
               {"deleteexisting=true", true},
               {"appendexisting=false", false},
               {"id=1", false}};
  for (const Case& c : cases) {
    auto root = makeNode("root", {c.attribute});
    TDefTreeNode* leaf = root->AddChild("middle")->AddChild("leaf");
    EXPECT_EQ(leaf->HasOverloadedParent(), c.expected) << c.attribute;
    EXPECT_FALSE(root->HasOverloadedParent());
  }
}

// Two nodes that are each other's base form an endless chain. Every merged-view call detects it
// and throws EInvalidOverloadedNode, whose message names the attribute and ID and gives first's
// file, line and column.
TEST_F(DefTreeTest, BrokenBaseChainRaisesInvalidOverloadedNode) {
  auto first = makeNode("item", {"id=9", "appendexisting=true"});
  first->SetFilename("f.xml");
  first->SetLineNumber(3);
  first->SetColumnNumber(5);
  auto second = std::make_unique<TDefTreeNode>(true);
  second->SetAppendAttribute(true);
  TDefTreeNode* secondRaw = second.get();
  // first takes ownership of second as its base, and secondRaw then points back to first, closing
  // the loop.
  first->SetBaseNode(second.release());
  secondRaw->SetBaseNode(first.get());  // a loop of base nodes

  const std::string expected =
      "Falsche Verwendung von appendexisting='true' ID = 9\nDatei: f.xml, Linie: 3, Spalte: 5";
  try {
    first->GetMergedChildCount();
    ADD_FAILURE() << "no error for a loop of base nodes";
  } catch (const EInvalidOverloadedNode& error) {
    EXPECT_EQ(std::string(error.what()), expected);
  }
  TDefTreeNodeList merged;
  EXPECT_THROW(first->GetMergedChildren(merged), EInvalidOverloadedNode);
  EXPECT_THROW(first->GetChild(0), EInvalidOverloadedNode);
  EXPECT_THROW(first->CountChildren(), EInvalidOverloadedNode);
  EXPECT_THROW(first->IndexOf(nullptr), EInvalidOverloadedNode);
  EXPECT_NO_THROW(first->GetChild(0, true));  // the own list needs no chain

  secondRaw->SetBaseNode(nullptr);  // hand the loop back: first owns second again
}

// A chain of defTree_maxBaseChainLength links is accepted and one more throws. Each base adds one
// child "c" while top has none, so the merged count equals the number of links.
TEST_F(DefTreeTest, BaseChainLengthIsLimited) {
  struct Case {
    int links;
    bool broken;
  } cases[] = {{defTree_maxBaseChainLength, false}, {defTree_maxBaseChainLength + 1, true}};
  for (const Case& c : cases) {
    auto top = makeNode("item", {"id=1", "appendexisting=true"});
    TDefTreeNode* node = top.get();
    for (int i = 0; i < c.links; ++i) {
      auto base = makeNode("item", {"id=1", "appendexisting=true"});
      base->AddChild("c");
      TDefTreeNode* next = base.get();
      node->SetBaseNode(base.release());
      node = next;
    }
    if (c.broken) {
      EXPECT_THROW(top->GetMergedChildCount(), EInvalidOverloadedNode);
    } else {
      EXPECT_EQ(top->GetMergedChildCount(), c.links);
      TDefTreeNodeList merged;
      top->GetMergedChildren(merged);
      EXPECT_EQ(static_cast<int>(merged.size()), c.links);
    }
  }
}

// ---------------------------------------------------------------------------
// Copies
// ---------------------------------------------------------------------------

TEST_F(DefTreeTest, AssignCopiesContentAndMergedChildren) {
  // Assign copies name, attributes, text, node type and the parent pointer, but not line number,
  // file name, comments or base node. The target's old children are replaced by deep copies of the
  // source's merged view: 5 children plus 3 grandchildren, 8 in all.
  OverloadFixture f(true);
  f.overloading->SetText("text");
  f.overloading->SetNodeType(ntText);
  f.overloading->SetLineNumber(12);
  f.overloading->SetFilename("source.xml");
  f.overloading->AddComment("not copied");
  f.overloading->Overload(f.base);

  auto target = makeNode("old", {"old=1"});
  target->AddChild("gone");
  target->Assign(*f.overloading);

  EXPECT_EQ(target->Name(), "item");
  EXPECT_EQ(target->Attributes(), f.overloading->Attributes());
  EXPECT_EQ(target->Text(), "text");
  EXPECT_EQ(target->NodeType(), ntText);
  EXPECT_EQ(target->Parent(), f.root.get());  // the source's parent, without being listed there
  EXPECT_EQ(target->LineNumber(), 0);
  EXPECT_EQ(target->Filename(), "");
  EXPECT_EQ(target->GetComment(0), "");
  EXPECT_EQ(target->BaseNode(), nullptr);
  // Deep copies of the merged view, now the target's own children.
  EXPECT_EQ(childNames(*target), (std::vector<std::string>{"b1", "b2", "b3", "o1", "o2"}));
  EXPECT_NE(target->Children()[0], f.base->Children()[0]);
  EXPECT_EQ(childNames(*target->Children()[0]), (std::vector<std::string>{"b1x"}));
  EXPECT_EQ(target->Children()[0]->Parent(), target.get());
  EXPECT_EQ(target->CountChildren(true), 8);
}

// Assigning a node to itself leaves it unchanged. Assigning from a node in its own subtree throws
// invalid_argument and leaves the children as they were.
TEST_F(DefTreeTest, AssignFromItselfOrItsSubtree) {
  auto node = makeNode("node", {"a=1"});
  TDefTreeNode* child = node->AddChild("child");
  node->Assign(*node);
  EXPECT_EQ(node->Name(), "node");
  EXPECT_EQ(childNames(*node), (std::vector<std::string>{"child"}));
  EXPECT_THROW(node->Assign(*child), std::invalid_argument);
  EXPECT_EQ(childNames(*node), (std::vector<std::string>{"child"}));
}

// Clone copies name, attributes, text, level and the parent pointer into target. It appends deep
// copies of the children behind target's existing ones and does not list target under the parent.
TEST_F(DefTreeTest, CloneAppendsCopiesBehindExistingChildren) {
  auto root = makeNode("root");
  TDefTreeNode* source = root->AddChild("source");
  source->SetAttributes({"a=1"});
  source->SetText("t");
  source->SetLevel(2);
  source->AddChild("s1")->AddChild("s1a");
  source->AddChild("s2");

  auto target = makeNode("target");
  target->AddChild("existing");
  source->Clone(*target);

  EXPECT_EQ(target->Name(), "source");
  EXPECT_EQ(target->Attributes(), (TStringList{"a=1"}));
  EXPECT_EQ(target->Text(), "t");
  EXPECT_EQ(target->Level(), 2);
  EXPECT_EQ(target->Parent(), root.get());
  EXPECT_EQ(childNames(*target), (std::vector<std::string>{"existing", "s1", "s2"}));
  EXPECT_EQ(target->Children()[1]->Parent(), target.get());
  EXPECT_EQ(childNames(*target->Children()[1]), (std::vector<std::string>{"s1a"}));
  EXPECT_NE(target->Children()[1], source->Children()[0]);

  // Only the two children present at the start are copied, so the list doubles once to four.
  source->Clone(*source);  // into itself: one copy of each child, no endless growth
  EXPECT_EQ(childNames(*source), (std::vector<std::string>{"s1", "s2", "s1", "s2"}));
}

// ---------------------------------------------------------------------------
// Free helpers
// ---------------------------------------------------------------------------

TEST(DefTreeHelpers, WildcardMatching) {
  // "*" matches any run, including an empty one, and "?" exactly one character, with "ä" counted
  // as one; case is ignored. "abcbc" against "a*bc" needs the star to extend past the first "bc".
  struct Case {
    const char* name;
    const char* pattern;
    bool expected;
  } cases[] = {
      {"def.xml", "*.xml", true},  {"DEF.XML", "*.xml", true}, {"def.xmlx", "*.xml", false},
      {"def.txt", "*.xml", false}, {"a.xml", "?.xml", true},   {"ab.xml", "?.xml", false},
      {"ä.xml", "?.xml", true},    {"anything", "*", true},    {"", "*", true},
      {"abc", "a*c", true},        {"abcbc", "a*bc", true},    {"abcb", "a*bc", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(defTree_matchesWildcard(c.name, c.pattern), c.expected) << c.name << " " << c.pattern;
  }
}

TEST(DefTreeHelpers, SplitLines) {
  // Splits at CRLF, LF or a lone CR. A trailing break adds no empty last line, empty input gives
  // no lines, and an empty line between two breaks is kept.
  struct Case {
    const char* text;
    TStringList lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb\rc", {"a", "b", "c"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(defTree_splitLines(c.text), c.lines) << c.text;
  }
}

}  // namespace
