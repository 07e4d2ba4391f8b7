/*
 * Maps a parser kind to a new parser bound to the given reader; only EXPAT_SAX is known.
 */
#include "deftree/XmlParserFactory.h"

#include "deftree/ExpatXmlParser.h"

std::unique_ptr<IXmlParser> TXmlParserFactory::CreateParser(TEnumXmlParserImpl enumImpl,
                                                            TDefReaderXml& defReader,
                                                            bool readComment,
                                                            bool parseAttributes) {
  switch (enumImpl) {
    case EXPAT_SAX:
      return std::make_unique<TExpatXmlParser>(defReader, readComment, parseAttributes);
  }
  // Reached only for a value outside the enumerators.
  return nullptr;
}
