#pragma once

#include <memory>
#include <stdexcept>
#include <string>

class TDefReaderXml;

/// A document that is not well-formed, or one the parser refuses; the message reads
/// "Invalid XML file, line L, column C." followed by CR LF and the parser's reason.
/// Line and column are 1-based.
class EXmlParseError : public std::runtime_error {
 public:
  EXmlParseError(const std::string& message, int line, int column)
      : std::runtime_error(message), FLine(line), FColumn(column) {}
  int Line() const { return FLine; }
  int Column() const { return FColumn; }

 private:
  int FLine;
  int FColumn;
};

/// How deep elements may nest in a definition file; a document nested deeper is refused
/// with a parse error at the element that goes one level too deep. Real definitions use
/// a handful of levels.
inline constexpr int xmlParser_maxElementDepth = 256;

/// An event-based XML parser that feeds a TDefReaderXml: start and end elements with
/// qualified names, attributes in document order with entities resolved, character data,
/// comments (when asked for), and 1-based line and column numbers.
class IXmlParser {
 public:
  virtual ~IXmlParser() = default;
  /// Parses the whole document `sXml` (UTF-8, whatever its declaration says) and delivers
  /// its events. Throws EXmlParseError for a malformed document and for one whose elements
  /// nest deeper than xmlParser_maxElementDepth; an error raised by the
  /// reader while handling an event ends the parse and is passed on unchanged.
  virtual void Parse(const std::string& sXml) = 0;
};

enum TEnumXmlParserImpl {
  EXPAT_SAX,  ///< the expat parser
};

class TXmlParserFactory {
 public:
  /// A new parser bound to `defReader` (which must outlive it); nullptr for an unknown
  /// implementation.
  static std::unique_ptr<IXmlParser> CreateParser(TEnumXmlParserImpl enumImpl,
                                                  TDefReaderXml& defReader, bool readComment,
                                                  bool parseAttributes);
};
