#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/Strings.h"

/// What a definition node carries besides its children.
enum TDefTreeNodeType {
  ntElement = 0,  ///< the value of a new node
  ntText = 1,     ///< the node carries text
  ntXmlText = 2,  ///< not produced by the readers of this system
};

class TDefTreeNode;

/// Visits one node (TDefTreeNode::Accept does not walk the subtree).
class TDefTreeVisitor {
 public:
  virtual ~TDefTreeVisitor() = default;
  virtual void VisitDefTreeNode(TDefTreeNode*& Node) = 0;
};

/// Raised when the merged child view of a node with appendexisting="true" cannot be built
/// because its chain of base nodes is broken.
class EInvalidOverloadedNode : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A list of nodes that the caller does not own (search results, merged views).
using TDefTreeNodeList = std::vector<TDefTreeNode*>;

/// One element of a definition file: name, attributes as name=value lines, text,
/// comments, source position and children. A node frees its children (when its list owns
/// them) and its base node; it never unlinks itself from its parent.
class TDefTreeNode {
 public:
  /// A node whose children list owns its nodes when `OwnsObjects` is set.
  explicit TDefTreeNode(bool OwnsObjects = true);
  virtual ~TDefTreeNode();
  TDefTreeNode(const TDefTreeNode&) = delete;
  TDefTreeNode& operator=(const TDefTreeNode&) = delete;

  // ---- Simple properties ----

  const std::string& Name() const { return FName; }
  /// Stores the name as given.
  virtual void SetName(const std::string& Value);
  /// Stores the name in lower case (A-Z folded).
  void SetNewName(const std::string& Value);

  std::uint32_t InternalId() const { return FInternalId; }
  void* Data() const { return FData; }
  void SetData(void* Value) { FData = Value; }
  TDefTreeNode* Parent() const { return FParent; }
  void SetParent(TDefTreeNode* Value) { FParent = Value; }
  TDefTreeNode* BaseNode() const { return FBaseNode.get(); }
  /// The node owns `Value` from now on and frees it with itself. A previous base node is
  /// handed back to the caller, not freed.
  void SetBaseNode(TDefTreeNode* Value);
  void* SchemaNode() const { return FSchemaNode; }
  void SetSchemaNode(void* Value) { FSchemaNode = Value; }
  bool Recursive() const { return FRecursive; }
  void SetRecursive(bool Value) { FRecursive = Value; }
  int RecursionCount() const { return FRecursionCount; }
  void SetRecursionCount(int Value) { FRecursionCount = Value; }
  TDefTreeNodeType NodeType() const { return FNodeType; }
  void SetNodeType(TDefTreeNodeType Value) { FNodeType = Value; }
  const std::string& Text() const { return FText; }
  void SetText(const std::string& Value) { FText = Value; }
  int ColumnNumber() const { return FColumnNumber; }
  void SetColumnNumber(int Value) { FColumnNumber = Value; }
  int LineNumber() const { return FLineNumber; }
  void SetLineNumber(int Value) { FLineNumber = Value; }
  bool OwnsObjects() const { return FOwnsObjects; }
  void SetOwnsObjects(bool Value) { FOwnsObjects = Value; }
  const TStringList& Attributes() const { return FAttributes; }
  /// Replaces all attribute lines by a copy of `Value`.
  void SetAttributes(const TStringList& Value) { FAttributes = Value; }
  int Level() const { return FLevel; }
  /// Sets the level of this node and of every node of its subtree.
  void SetLevel(int Value);
  const std::string& Filename() const { return FFilename; }
  /// Sets the file name of this node and of its direct children; deeper nodes keep theirs.
  void SetFilename(const std::string& Value);

  /// The own children in order (not the merged view).
  const TDefTreeNodeList& Children() const { return FChildren; }
  const TDefTreeNodeList& getChildren() const { return FChildren; }

  // ---- Attribute shortcuts ----

  std::string ClassAttribute() const;
  void SetClassAttribute(const std::string& Value);
  std::string IdAttribute() const;
  /// An empty value removes the id line.
  void SetIdAttribute(const std::string& Value);
  /// True exactly when "replaceexisting" equals "true" (ignoring case).
  bool ReplaceAttribute() const;
  void SetReplaceAttribute(bool Value);
  bool AppendAttribute() const;
  void SetAppendAttribute(bool Value);
  bool DeleteAttribute() const;
  void SetDeleteAttribute(bool Value);

  // ---- Children ----

  /// Empties the name, Data, Parent and the children list (freeing owned children).
  /// Attributes, text and comments stay.
  virtual void Clear();
  /// Appends `Node` (owned from now on when this list owns its nodes), sets its parent and
  /// returns it.
  virtual TDefTreeNode* AddChild(TDefTreeNode* Node);
  virtual TDefTreeNode* AddChild(const std::string& Name);
  /// A new owning child named `Name` with `Element` as its Data (in a list that does not
  /// own its nodes the caller frees it).
  virtual TDefTreeNode* AddChild(const std::string& Name, void* Element);
  /// Inserts at `Index` (clamped to the list) and sets the parent.
  void Insert(int Index, TDefTreeNode* Node);
  /// Takes `Node` out of the own children without freeing it (the caller owns it now) and
  /// clears its parent. Returns its former position, or -1.
  int Extract(TDefTreeNode* Node);
  /// Like Extract, but frees the node when this list owns its children.
  int Remove(TDefTreeNode* Node);

  bool HasParent() const { return FParent != nullptr; }
  bool HasBaseNode() const { return FBaseNode != nullptr; }
  bool HasChildren(bool WriteAppended = false) const;

  // ---- Child views ----

  /// The own child at `Index` when appendexisting is off or `WriteAppended` is set, else
  /// the child of the merged view; nullptr when `Index` is out of range.
  /// Throws EInvalidOverloadedNode for a broken base chain.
  TDefTreeNode* GetChild(int Index, bool WriteAppended = false) const;
  /// Fills `List` with the merged view: for a node with appendexisting="true" and a base
  /// node, the base node's merged view followed by each own child not already in it;
  /// otherwise the own children. Throws EInvalidOverloadedNode for a broken base chain.
  void GetMergedChildren(TDefTreeNodeList& List) const;
  int GetMergedChildCount() const;
  /// Own or merged count (as GetChild), with all descendants when `Recursive`.
  int CountChildren(bool Recursive = false, bool WriteAppended = false) const;
  int IndexOf(const TDefTreeNode* Node, bool WriteAppended = false) const;

  // ---- Searches (names ignore A-Z case; every search walks the own children) ----

  TDefTreeNode* Find(const std::string& NodeName, bool Recursive) const;
  void FindAll(const std::string& NodeName, TDefTreeNodeList& FoundElements, bool Recursive) const;
  TDefTreeNode* FindByAttribute(const std::string& ElementName, const std::string& AttributeName,
                                const std::string& AttributeValue, bool Recursive) const;
  /// A matching node is listed and its subtree not searched further.
  void FindAllByAttribute(TDefTreeNodeList& FoundElements, const std::string& ElementName,
                          const std::string& AttributeName, const std::string& AttributeValue,
                          bool Recursive) const;

  // ---- Attribute readers and writers (readers never throw) ----

  /// The value when the attribute exists (even empty), else `Default`.
  virtual std::string ReadStrAttribute(const std::string& Name, const std::string& Default) const;
  /// Leading blanks, optional sign, decimal digits or hex digits after "$", "x" or "0x".
  virtual int ReadIntAttribute(const std::string& Name, int Default) const;
  /// The process decimal separator first, then the other one of "." and ","; blanks around
  /// the number are ignored.
  virtual double ReadFloatAttribute(const std::string& Name, double Default) const;
  /// "true"/"false" ignoring case; anything else gives `Default`.
  virtual bool ReadBoolAttribute(const std::string& Name, bool Default) const;
  /// A colour "r,g,b", optionally in parentheses, as r + g*256 + b*65536 (low 8 bits each).
  virtual int ReadColorAttribute(const std::string& Name, int Default) const;
  /// Position of the value in `Values` (ignoring case); `Default` when absent or not listed.
  virtual int ReadOrdinalAttribute(const std::string& Name, const std::vector<std::string>& Values,
                                   int Default) const;
  /// An empty value removes the attribute.
  virtual void WriteStrAttribute(const std::string& Name, const std::string& Value);
  virtual void WriteIntAttribute(const std::string& Name, int Value);
  /// Shortest general form that reads back to the same number, process decimal separator.
  virtual void WriteFloatAttribute(const std::string& Name, double Value);
  virtual void WriteBoolAttribute(const std::string& Name, bool Value);
  virtual void WriteColorAttribute(const std::string& Name, int Value);
  /// Writes Values[Value]; nothing when `Value` is no valid position.
  virtual void WriteOrdinalAttribute(const std::string& Name, int Value,
                                     const std::vector<std::string>& Values);

  // ---- Overloading ----

  /// This node leaves its own parent, takes `Base`'s place in `Base`'s parent and owns
  /// `Base` from now on; with appendexisting="true" it also presents `Base`'s children. Throws
  /// std::invalid_argument when `Base` is null, this node, nested in this node or holding it, and
  /// std::logic_error when this node already overloads another one.
  void Overload(TDefTreeNode* Base);
  /// Puts the base node back in this node's place; the caller owns this node again.
  /// Returns the base node (owned by the caller when there is no parent), nullptr and
  /// nothing happens without a base node.
  TDefTreeNode* RemoveOverload();
  /// True when an ancestor has appendexisting, replaceexisting or deleteexisting "true".
  bool HasOverloadedParent() const;

  // ---- Copies ----

  /// Clear, then the content of `Source` (flags, name, Data, parent, type, attributes,
  /// text, SchemaNode) and deep copies of its merged children. With a source that does not
  /// own its children the copies belong to the caller. Assigning a node to itself does
  /// nothing; a source inside this node's subtree throws std::invalid_argument.
  virtual void Assign(const TDefTreeNode& Source);
  /// Copies name, text, level, attributes, type, Data, SchemaNode and parent into `Node`
  /// and appends deep copies of the own children after `Node`'s children.
  void Clone(TDefTreeNode& Node) const;

  // ---- Comments ----

  /// Appends a comment tagged with the current number of own children.
  void AddComment(const std::string& Comment);
  /// The comments tagged `Pos`, trimmed, joined by CR LF ("" when there is none).
  std::string GetComment(int Pos) const;
  const std::vector<std::pair<std::string, int>>& Comments() const { return FComments; }

  // ---- Output ----

  /// The names of the subtree in pre-order, one per CR LF separated line.
  virtual std::string ToString() const;
  /// Calls the visitor once with this node.
  virtual void Accept(TDefTreeVisitor& Visitor);

 private:
  void deleteOwnedChildren();
  void collectMergedChildren(TDefTreeNodeList& List) const;
  int mergedChildCount() const;
  void throwInvalidOverloadedNode() const;
  bool holdsInSubtree(const TDefTreeNode* Node) const;

  std::uint32_t FInternalId;
  TDefTreeNode* FParent = nullptr;
  TDefTreeNodeList FChildren;
  bool FOwnsObjects;
  std::string FName;
  void* FData = nullptr;
  TDefTreeNodeType FNodeType = ntElement;
  TStringList FAttributes;
  std::string FText;
  std::vector<std::pair<std::string, int>> FComments;
  std::unique_ptr<TDefTreeNode> FBaseNode;
  int FLevel = 0;
  void* FSchemaNode = nullptr;
  std::string FFilename;
  int FColumnNumber = 0;
  int FLineNumber = 0;
  bool FRecursive = false;
  int FRecursionCount = 0;
};

/// The process-wide serial counter of TDefTreeNode::InternalId (the first node gets 1).
std::uint32_t defTree_lastInternalId();
/// Restarts the serial counter at 0 (tests).
void defTree_resetInternalIds();

/// Most base nodes a merged view follows; a longer chain counts as broken.
inline constexpr int defTree_maxBaseChainLength = 1000;

/// Feeds definition files, whole directories or a text into a definition tree. The
/// concrete reader decides how documents build the tree (see TDefReaderXml).
class TDefReader {
 public:
  /// The two flags are for readers that need them; the base ignores them.
  TDefReader(bool readComments = false, bool parseAttributes = true);
  virtual ~TDefReader();
  TDefReader(const TDefReader&) = delete;
  TDefReader& operator=(const TDefReader&) = delete;

  const TStringList& FileNames() const { return FFilenames; }
  /// Copies the list (an empty list empties the names).
  void SetFileNames(const TStringList& Value) { FFilenames = Value; }
  /// One line "file: message" per document that failed; never emptied by Parse.
  const TStringList& FailedDocuments() const { return FFailedDocuments; }
  bool LogFailedDocuments() const { return FLogFailedDocuments; }
  void SetLogFailedDocuments(bool Value) { FLogFailedDocuments = Value; }

  /// Reads every existing, valid file of FileNames in order into the one tree `RootNode`
  /// (created by the reader when empty). A failing document is recorded in
  /// FailedDocuments and the rest are still read; missing files are skipped silently.
  void Parse(std::unique_ptr<TDefTreeNode>& RootNode);
  void ParseFile(const std::string& Filename, std::unique_ptr<TDefTreeNode>& RootNode);
  void ParseFile(const TStringList& Filenames, std::unique_ptr<TDefTreeNode>& RootNode);
  /// Reads the entries of `Directory` matching the wildcard `Filter` ("*" and "?", A-Z
  /// case ignored), in name order.
  void ParseDirectory(const std::string& Directory, const std::string& Filter,
                      std::unique_ptr<TDefTreeNode>& RootNode);
  void ParseDirectory(const TStringList& Directories, const std::string& Filter,
                      std::unique_ptr<TDefTreeNode>& RootNode);

  /// Builds the document given as lines into `RootNode`. Throws on a malformed document.
  virtual void ParseDocument(const TStringList& Lines, std::unique_ptr<TDefTreeNode>& RootNode) = 0;
  /// Splits the text into lines and calls ParseDocument.
  virtual void ParseText(const std::string& Lines, std::unique_ptr<TDefTreeNode>& RootNode);
  /// Resolves overriding nodes; nothing in the base.
  virtual void ReplaceExistingNodes(TDefTreeNode* RootNode);
  /// True in the base.
  virtual bool IsValidFile(const std::string& Filename);
  /// Resolves deleting nodes; nothing in the base.
  virtual void DeleteExistingNodes(TDefTreeNode* RootNode);

 protected:
  TStringList FFilenames;
  TStringList FFailedDocuments;
  bool FLogFailedDocuments = false;
};

/// Wildcard match of a file name against "*" and "?" patterns, ignoring A-Z case.
bool defTree_matchesWildcard(const std::string& name, const std::string& pattern);
/// Splits a text at CR LF, LF or CR into lines (a final line break adds no empty line).
TStringList defTree_splitLines(const std::string& text);
