#pragma once

#include <memory>
#include <string>

#include "base/Strings.h"
#include "deftree/DefTree.h"
#include "deftree/XmlParserFactory.h"

/// The definition reader for XML files: one node per element with its attributes as
/// name=value lines, its trimmed text, optionally its comments, and the line and column of
/// its start tag. A document whose element has the name of the root passed in merges
/// into that root; any other document element becomes the root's last child.
class TDefReaderXml : public TDefReader {
 public:
  /// Without a parser (creation failed) the reader exists, reads no comments, and every
  /// parse throws.
  explicit TDefReaderXml(bool readComment = false, bool parseAttributes = true);
  ~TDefReaderXml() override;

  /// Joins the lines (each followed by CR LF) and calls ParseText.
  void ParseDocument(const TStringList& Lines, std::unique_ptr<TDefTreeNode>& RootNode) override;
  /// Parses the document into `RootNode`; an empty `RootNode` receives the document
  /// element. Throws EXmlParseError for a malformed document; then `RootNode` is left as
  /// it was (nodes already added below a given root stay).
  void ParseText(const std::string& Lines, std::unique_ptr<TDefTreeNode>& RootNode) override;
  /// Nodes with an id and replaceexisting or appendexisting "true" are taken out of the
  /// tree and replace, or add their children to, the nodes of the same name and id.
  void ReplaceExistingNodes(TDefTreeNode* RootNode) override;
  /// True when the first line starts with "<?xml " (after a UTF-8 byte order mark, or
  /// decoded from UTF-16). Never throws.
  bool IsValidFile(const std::string& Filename) override;
  /// Removes every node below the root that carries the id of a node with
  /// deleteexisting "true".
  void DeleteExistingNodes(TDefTreeNode* RootNode) override;
  /// The name of the first element start tag with an attribute in lines 2 to 59 of an
  /// XML file; "" when there is none or the file cannot be read.
  virtual std::string ReadRootElementName(const std::string& Filename);

  // ---- Events from the parser (virtual so that readers can watch them) ----

  virtual void OnStartElement(const std::string& Name, const TStringList& Atts, int lineNumber,
                              int columnNumber);
  virtual void OnEndElement(const std::string& sNamespaceURI, const std::string& sLocalName,
                            const std::string& sQName);
  virtual void OnCharacterData(const std::string& S, int iCol, int iLine);
  virtual void Comment(const std::string& strChars);
  /// Entity references arrive resolved from the parser: the text comes back unchanged.
  std::string XmlDecode(const std::string& Text) const;

  bool HasParser() const { return FXmlParser != nullptr; }
  bool ReadComment() const { return FReadComment; }
  int LastParsedLine() const { return FLastParsedLine; }

 private:
  TDefTreeNode* FRootNode = nullptr;
  std::unique_ptr<TDefTreeNode> FNewRoot;  // a root made by the document being parsed
  TDefTreeNode* FActiveParentNode = nullptr;
  bool FFirstElement = false;
  bool FInsideElement = false;
  std::unique_ptr<IXmlParser> FXmlParser;
  int FLastParsedLine = 0;
  bool FReadComment = false;
};

/// Reads a definition file as UTF-8 lines: a byte order mark selects UTF-8 or UTF-16;
/// without one, an XML declaration naming ISO-8859-1 or windows-1252 decides, and
/// otherwise the text is UTF-8 (windows-1252 when it is not valid UTF-8).
/// Throws std::runtime_error when the file cannot be read.
TStringList defReaderXml_readDefinitionLines(const std::string& path);
