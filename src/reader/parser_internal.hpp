#pragma once

// What the library's own parts (and tests) may ask of XMLParser beyond its public interface: a
// second way for a delegate to receive element starts, with the attributes as the parser holds
// them, so no Dictionary is built for elements whose attributes are consumed at once; and a way
// to give expat other memory functions.

#include <expat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <orvane/namespaces.hpp>
#include <orvane/parser.hpp>
#include <string>
#include <string_view>

#include "reader/attribute_view.hpp"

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

  // Whether the delegate takes the library's own scanner's start tags as they come, attributes
  // as views without a NUL (didStartElementViews in place of didStartElementRaw), which spares
  // copying every name and value of the document once more.
  virtual bool takesAttributeViews() const { return false; }
  // Called only on a delegate that takes views, with the names the parse reports (mapped where
  // it maps them); such a delegate makes nothing of an element's namespace URI or its name as
  // written, which the raw form gives beside.
  virtual void didStartElementViews(XMLParser& /*parser*/, std::string_view /*elementName*/,
                                    AttributeViews /*attributes*/) {}

  // Whether the delegate can forget every event of the parse so far (readAgain) and take the
  // document again from its start. A parser that maps namespace names then reads first with a
  // quicker resolution of its own, and again with expat's where that one is not sure.
  virtual bool canReadAgain() const { return false; }
  virtual void readAgain() {}
  // False when the delegate makes nothing of the names an element's end comes with, which the
  // parser may then leave empty.
  virtual bool readsEndNames() const { return true; }
};

// How a parser names elements and attributes in namespaces. Active (a map, or a policy other
// than AsWritten), the parser processes namespaces whatever its own option says, and every name
// it reports (to the raw delegate too) is the mapped one: "prefix:local", "local" for the empty
// prefix, and for a URI outside the map what the policy says. Names in no namespace stay as they
// are, and xmlns declarations are not reported as attributes.
struct NamespaceNaming {
  std::shared_ptr<const NamespaceMap> map;  // nullptr for none
  UnmappedNamespaces unmapped = UnmappedNamespaces::AsWritten;

  bool active() const noexcept {
    return (map && !map->empty()) || unmapped != UnmappedNamespaces::AsWritten;
  }
};

struct ParserAccess {
  // Sets how the parser names elements and attributes in namespaces from its next parse on.
  static void setNamespaceNaming(XMLParser& parser, NamespaceNaming naming) noexcept;
  static const NamespaceNaming& namespaceNaming(const XMLParser& parser) noexcept;

  // How many bytes the parser will read: its buffer's size, or its file's when that is a regular
  // file; nothing when that cannot be known beforehand (a pipe, a file that cannot be read).
  static std::optional<std::uint64_t> inputBytes(const XMLParser& parser) noexcept;
  // The parser's input when it is bytes in memory; nothing when it is a file.
  static std::optional<std::string_view> inputText(const XMLParser& parser) noexcept;
  // Whether the parser reads a source (XMLParser::fromSource), whose size is not known.
  static bool readsSource(const XMLParser& parser) noexcept;
  // The parser's file; nullptr when its input is bytes in memory.
  static const std::filesystem::path* inputFile(const XMLParser& parser) noexcept;
  // Reads into count bytes from offset of the parser's input; fewer at its end, nothing when
  // it cannot be read.
  static std::optional<std::string> readInput(const XMLParser& parser, std::uint64_t offset,
                                              std::size_t count);
  // The limits the parser reads under (none unless set); the reader sets its own for the time
  // of its read.
  static const XMLLimits& limits(const XMLParser& parser) noexcept;
  static void setLimits(XMLParser& parser, const XMLLimits& limits) noexcept;
  // Makes the parser's parses tentative: a failed one is thrown away whole by its caller (a
  // piece of a document read in pieces, one of several read at once), so no element path is
  // followed for its error, where the parser's own resolution of namespace names gives up the
  // parse fails rather than reads again with expat's, and its input goes to expat in smaller
  // pieces.
  static void setTentative(XMLParser& parser) noexcept;

  // Runs read(state) as one parse of parser: begun, ended however it is left, the delegate's
  // exception thrown; gives whether it ended without error.
  template <typename Read>
  static bool run(XMLParser& parser, Read read);
};

// Whether parsers that map namespace names may try their own resolution first (true unless set);
// tests turn it off to compare it with expat's alone.
void setOwnNameResolution(bool allowed) noexcept;

// The memory functions every parser hands expat from now on, or nullptr for the C library's;
// tests use it to make expat's allocations fail. The suite must outlive the parsers using it.
void setExpatMemoryFunctions(const XML_Memory_Handling_Suite* suite) noexcept;

}  // namespace orvane::detail
