#pragma once

// What the library's own parts (and tests) may ask of XMLParser beyond its public interface: a
// second way for a delegate to receive element starts, with the attributes as the parser holds
// them, so no Dictionary is built for elements whose attributes are consumed at once; and a way
// to give expat other memory functions.

#include <expat.h>

#include <cstdint>
#include <optional>
#include <orvane/export.hpp>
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

struct ORVANE_API ParserAccess {
  // How many bytes the parser will read: its buffer's size, or its file's when that is a regular
  // file; nothing when that cannot be known beforehand (a pipe, a file that cannot be read).
  static std::optional<std::uint64_t> inputBytes(const XMLParser& parser) noexcept;
};

// The memory functions every parser hands expat from now on, or nullptr for the C library's;
// tests use it to make expat's allocations fail. The suite must outlive the parsers using it.
ORVANE_API void setExpatMemoryFunctions(const XML_Memory_Handling_Suite* suite) noexcept;

}  // namespace orvane::detail
