#pragma once

#include <exception>
#include <string>

#include "base/DebugMessages.h"
#include "deftree/XmlParserFactory.h"

struct XML_ParserStruct;

/// The IXmlParser on expat. Each Parse runs a fresh expat parser over the whole text,
/// which is always read as UTF-8 (an encoding named in the XML declaration is overridden:
/// the definition lines arrive already decoded). Documents that declare entities are
/// refused, as are references to entities that cannot be resolved. Character data is
/// handed to the reader as one run per stretch of text between markup. Elements nested
/// deeper than xmlParser_maxElementDepth levels end the parse with an error.
class TExpatXmlParser final : public IXmlParser {
 public:
  /// Takes the exit guard "TMsXmlParser" for its lifetime.
  TExpatXmlParser(TDefReaderXml& defReader, bool readComments, bool parseAttributes);
  ~TExpatXmlParser() override;
  TExpatXmlParser(const TExpatXmlParser&) = delete;
  TExpatXmlParser& operator=(const TExpatXmlParser&) = delete;
  TExpatXmlParser(TExpatXmlParser&&) = delete;
  TExpatXmlParser& operator=(TExpatXmlParser&&) = delete;

  void Parse(const std::string& sXml) override;
  /// The message of the most recent parse error ("" before the first one).
  const std::string& ErrorMessage() const { return FErrorMessage; }

 private:
  struct Callbacks;

  void stopWith(std::exception_ptr error) noexcept;
  void refuse(const std::string& reason) noexcept;
  void flushCharacterData();
  int currentLine() const;
  int currentColumn() const;
  std::string formatErrorMessage(int line, int column, const std::string& reason) const;

  DebugExitGuardRef FExitGuard;
  TDefReaderXml& FDefReaderXml;
  XML_ParserStruct* FParser = nullptr;  // only while Parse runs
  std::string FErrorMessage;
  bool FReadComments;
  bool FParseAttributes;
  std::exception_ptr FPendingError;
  std::string FCharacterData;
  int FCharacterLine = 0;
  int FCharacterColumn = 0;
  int FDepth = 0;  // elements open at the current position
};
