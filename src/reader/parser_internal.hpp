#pragma once

// A second way for a delegate inside the library to receive element starts: the attributes as
// the parser holds them, so no Dictionary is built for elements whose attributes are consumed at
// once.

#include <orvane/parser.hpp>
#include <string_view>

namespace orvane::detail {

// A delegate set with XMLParser::setDelegate that also derives from this class gets
// didStartElementRaw in place of XMLParserDelegate::didStartElement; every other event still goes
// through XMLParserDelegate.
class RawAttributesDelegate {
 public:
  virtual ~RawAttributesDelegate() = default;

  // The names as didStartElement gives them. attributes holds name, value, name, value, ...,
  // nullptr, UTF-8, NUL-terminated, in document order (names as written, prefix included, also
  // when namespaces are processed); the pointers are valid only during the call.
  virtual void didStartElementRaw(XMLParser& parser, std::string_view elementName,
                                  std::string_view namespaceURI, std::string_view qualifiedName,
                                  const char** attributes) = 0;
};

}  // namespace orvane::detail
