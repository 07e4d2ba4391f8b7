/*
 * Turns a UTF-8 text into the event calls of a TDefReaderXml by running expat over it. Parse
 * creates a parser, points expat's C handlers in Callbacks at this object and feeds the text in
 * slices. Handlers buffer character data and flush it before the next element, end tag or comment,
 * so each stretch of text arrives as one call. Any error a handler meets, whether a refusal or an
 * exception from the reader, is stored as the first pending error and stops expat; Parse rethrows
 * it after XML_Parse returns, ahead of expat's own error.
 */
#include "deftree/ExpatXmlParser.h"

#include "base/Format.h"
#include "base/Strings.h"
#include "deftree/DefReaderXml.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <utility>

namespace {

struct ParserFree {
  void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

// XML_Size is unsigned and may be wider than int, so positions past INT_MAX are reported as
// INT_MAX.
int clampToInt(XML_Size value) {
  return value > static_cast<XML_Size>(INT_MAX) ? INT_MAX : static_cast<int>(value);
}

// "ns:item" gives "item"; a name without a colon is returned whole.
std::string localName(const std::string& qualifiedName) {
  const std::size_t colon = qualifiedName.rfind(':');
  return colon == std::string::npos ? qualifiedName : qualifiedName.substr(colon + 1);
}

// Expat takes an int length; larger texts go in slices.
constexpr std::size_t maxSlice = std::size_t{1} << 30;

}  // namespace

// The handlers are called from C: every one is noexcept, keeps the first error and stops
// the parser; Parse raises it once XML_Parse has returned.
struct TExpatXmlParser::Callbacks {
  static TExpatXmlParser& self(void* userData) { return *static_cast<TExpatXmlParser*>(userData); }

  static void startElement(void* userData, const XML_Char* name, const XML_Char** atts) noexcept {
    TExpatXmlParser& parser = self(userData);
    if (parser.FPendingError) {
      return;
    }
    // Every walk of a definition tree goes down its levels; a tree as deep as a file can
    // nest would overflow the stack long before the file ends.
    if (++parser.FDepth > xmlParser_maxElementDepth) {
      parser.refuse(
          strings_format("elements nested deeper than %d levels", xmlParser_maxElementDepth));
      return;
    }
    try {
      // Text seen before this tag is delivered first, so the reader gets it before the new element
      // opens.
      parser.flushCharacterData();
      TStringList attributes;
      // expat passes attributes as a null-terminated array of name, value pairs; each becomes one
      // "name=value" line in document order.
      for (const XML_Char** att = atts; att[0] != nullptr; att += 2) {
        const std::string value = att[1];
        attributes.push_back(
            std::string(att[0]) + "=" +
            (parser.FParseAttributes ? parser.FDefReaderXml.XmlDecode(value) : value));
      }
      parser.FDefReaderXml.OnStartElement(name, attributes, parser.currentLine(),
                                          parser.currentColumn());
    } catch (...) {
      parser.stopWith(std::current_exception());
    }
  }

  static void endElement(void* userData, const XML_Char* name) noexcept {
    TExpatXmlParser& parser = self(userData);
    if (parser.FPendingError) {
      return;
    }
    --parser.FDepth;
    try {
      parser.flushCharacterData();
      const std::string qualifiedName = name;
      parser.FDefReaderXml.OnEndElement("", localName(qualifiedName), qualifiedName);
    } catch (...) {
      parser.stopWith(std::current_exception());
    }
  }

  static void characterData(void* userData, const XML_Char* text, int length) noexcept {
    TExpatXmlParser& parser = self(userData);
    if (parser.FPendingError) {
      return;
    }
    try {
      // expat may split one stretch of text over several calls, so the position of the first piece
      // is kept for the whole run.
      if (parser.FCharacterData.empty()) {
        parser.FCharacterLine = parser.currentLine();
        parser.FCharacterColumn = parser.currentColumn();
      }
      parser.FCharacterData.append(text, static_cast<std::size_t>(length));
    } catch (...) {
      parser.stopWith(std::current_exception());
    }
  }

  static void comment(void* userData, const XML_Char* text) noexcept {
    TExpatXmlParser& parser = self(userData);
    if (parser.FPendingError) {
      return;
    }
    try {
      parser.flushCharacterData();
      parser.FDefReaderXml.Comment(text);
    } catch (...) {
      parser.stopWith(std::current_exception());
    }
  }

  // Entity declarations are refused outright: nested entities can expand a small file
  // into gigabytes of text.
  static void entityDeclaration(void* userData, const XML_Char*, int, const XML_Char*, int,
                                const XML_Char*, const XML_Char*, const XML_Char*,
                                const XML_Char*) noexcept {
    self(userData).refuse("entity declarations are not allowed");
  }

  // Expat skips a reference it cannot resolve when the document names an external DTD;
  // the text would then be lost without notice.
  static void skippedEntity(void* userData, const XML_Char*, int) noexcept {
    self(userData).refuse(XML_ErrorString(XML_ERROR_UNDEFINED_ENTITY));
  }
};

TExpatXmlParser::TExpatXmlParser(TDefReaderXml& defReader, bool readComments, bool parseAttributes)
    : FExitGuard(debug_exitGuard("TMsXmlParser")),
      FDefReaderXml(defReader),
      FReadComments(readComments),
      FParseAttributes(parseAttributes) {}

TExpatXmlParser::~TExpatXmlParser() = default;

void TExpatXmlParser::stopWith(std::exception_ptr error) noexcept {
  if (!FPendingError) {
    FPendingError = std::move(error);
  }
  // A non-resumable stop makes XML_Parse return an error; Parse checks the pending error first, so
  // the stored cause wins over expat's abort code.
  XML_StopParser(FParser, XML_FALSE);
}

// Records the message with the current position; if building it throws, that exception becomes the
// pending error instead.
void TExpatXmlParser::refuse(const std::string& reason) noexcept {
  if (FPendingError) {
    return;
  }
  try {
    const int line = currentLine();
    const int column = currentColumn();
    FErrorMessage = formatErrorMessage(line, column, reason);
    stopWith(std::make_exception_ptr(EXmlParseError(FErrorMessage, line, column)));
  } catch (...) {
    stopWith(std::current_exception());
  }
}

void TExpatXmlParser::flushCharacterData() {
  if (FCharacterData.empty()) {
    return;
  }
  std::string text;
  text.swap(FCharacterData);
  // The buffer is swapped out before the call, so it is empty again even if the reader throws.
  // Column is passed before line.
  FDefReaderXml.OnCharacterData(text, FCharacterColumn, FCharacterLine);
}

int TExpatXmlParser::currentLine() const {
  return clampToInt(XML_GetCurrentLineNumber(FParser));
}

// Expat counts columns from 0; the reader and its messages count from 1.
int TExpatXmlParser::currentColumn() const {
  return clampToInt(XML_GetCurrentColumnNumber(FParser) + 1);
}

std::string TExpatXmlParser::formatErrorMessage(int line, int column,
                                                const std::string& reason) const {
  return strings_format("Invalid XML file, line %d, column %d.\r\n%s", line, column, reason);
}

// Any state left by an earlier, aborted parse is reset here; nothing carries over between calls.
void TExpatXmlParser::Parse(const std::string& sXml) {
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate("UTF-8"));
  if (!parser) {
    throw std::runtime_error("The XML parser could not be created.");
  }
  // Declared after the parser handle, so it is destroyed first: FParser is cleared before expat
  // frees the parser, on return and on throw alike.
  struct ActiveParser {
    TExpatXmlParser& owner;
    ~ActiveParser() { owner.FParser = nullptr; }
  } active{*this};
  FParser = parser.get();
  FPendingError = nullptr;
  FCharacterData.clear();
  FDepth = 0;

  XML_SetUserData(FParser, this);
  XML_SetElementHandler(FParser, &Callbacks::startElement, &Callbacks::endElement);
  XML_SetCharacterDataHandler(FParser, &Callbacks::characterData);
  if (FReadComments) {
    XML_SetCommentHandler(FParser, &Callbacks::comment);
  }
  XML_SetEntityDeclHandler(FParser, &Callbacks::entityDeclaration);
  XML_SetSkippedEntityHandler(FParser, &Callbacks::skippedEntity);

  const char* data = sXml.data();
  std::size_t remaining = sXml.size();
  XML_Status status = XML_STATUS_OK;
  // The loop runs at least once, so an empty text still gets a final call and expat reports its
  // error. A 3 GiB text goes in three 1 GiB slices, only the last one final.
  do {
    const std::size_t slice = std::min(remaining, maxSlice);
    const bool isFinal = slice == remaining;
    status = XML_Parse(FParser, data, static_cast<int>(slice), isFinal ? XML_TRUE : XML_FALSE);
    data += slice;
    remaining -= slice;
  } while (status == XML_STATUS_OK && remaining > 0);

  if (FPendingError) {
    // The pending error is cleared before it is rethrown, so no stale error stays on the object.
    std::rethrow_exception(std::exchange(FPendingError, nullptr));
  }
  // Without a stored error, a failed status is expat's own well-formedness error, turned into
  // EXmlParseError with its position.
  if (status != XML_STATUS_OK) {
    const int line = currentLine();
    const int column = currentColumn();
    FErrorMessage = formatErrorMessage(line, column, XML_ErrorString(XML_GetErrorCode(FParser)));
    throw EXmlParseError(FErrorMessage, line, column);
  }
}
