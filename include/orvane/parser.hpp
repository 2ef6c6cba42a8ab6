#pragma once

// The XML event source: a streaming parser (expat underneath) that reports elements, text, CDATA
// sections and comments to a delegate, in document order, on the thread that calls parse().
//
// Whatever the options, a document never makes the parser read a file or reach the network:
// external entities and external DTDs are not loaded, and expat's protection against entity
// amplification stays on. Entities declared in the document's own DTD still expand. A reference
// to an external entity in content expands to nothing and the parse goes on, as the XML
// recommendation allows a processor that does not validate; one in an attribute value is an error
// (expat's "reference to external entity in attribute").
//
// Documents may be in any encoding the C library's iconv knows (UTF-8, UTF-16 and UTF-32, the
// ISO-8859 parts, windows-125x, KOI8-R, Shift_JIS, EUC-JP, Big5, GB18030, EBCDIC code pages, ...),
// named by the XML declaration or shown by a byte-order mark; delegates always receive UTF-8.
// Bytes that are not valid in the document's encoding stop the parse with an error: nothing is
// replaced or dropped.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <orvane/export.hpp>
#include <orvane/value.hpp>
#include <span>
#include <string>
#include <string_view>

namespace orvane {

class XMLParser;

namespace detail {
struct ParserAccess;
}

// Why a parse stopped. code is expat's error number (XML_Error), or one of the codes below for
// failures that happen outside expat; 0 means the document was read whole.
struct XMLParseError {
  static constexpr int kNone = 0;
  // The file could not be opened or read; the message is the system's reason.
  static constexpr int kUnreadableFile = 1001;
  // The declared encoding is not known; the position is that of its name.
  static constexpr int kUnknownEncoding = 1002;
  // Bytes that are not valid in the encoding; the position is that of the first of them.
  static constexpr int kInvalidEncoding = 1003;
  // A name in a namespace the reader's map does not name, under UnmappedNamespaces::Error; the
  // position is that of the element's start tag.
  static constexpr int kUnmappedNamespace = 1004;
  // A streamed read was asked for an empty key path, or one with an empty key ("a..b"); nothing
  // is read. No position applies.
  static constexpr int kInvalidKeyPath = 1010;
  // Compressed input that is corrupt or ends before its stream does; byteOffset says where in
  // the compressed bytes. No line or column applies.
  static constexpr int kCorruptInput = 1011;
  // A limit of XMLLimits was reached (one code per limit); the message names the limit and its
  // value ("depth limit of 1000 elements exceeded"). An entity amplification beyond expat's
  // guard is expat's own error (XML_ERROR_AMPLIFICATION_LIMIT_BREACH).
  static constexpr int kDepthLimit = 1012;
  static constexpr int kDocumentLimit = 1013;
  static constexpr int kTextLimit = 1014;
  static constexpr int kAttributesLimit = 1015;
  static constexpr int kNameLimit = 1016;
  static constexpr int kElementsLimit = 1017;

  int code = kNone;
  std::string message;       // a fixed text per code, e.g. "mismatched tag"
  std::uint64_t line = 0;    // 1-based; 0 when no position applies
  std::uint64_t column = 0;  // 1-based, in characters of the line; 0 when no position applies
  // For kCorruptInput, the offset in the compressed input (from 0) where the fault showed: the
  // bytes the decompressor had taken, or the input's size when it ended early.
  std::uint64_t byteOffset = 0;
  // The elements open where the parse stopped, from the root, by name as written, each with its
  // 1-based position among the earlier siblings of its name when it is not the first of them:
  // "/rss/channel/item[3]/title". Empty when no element was open.
  std::string elementPath;

  // True when the parse failed.
  explicit operator bool() const noexcept { return code != kNone; }
};

// A document's bytes, read a piece at a time: a pipe, a socket, a decompressor. See
// <orvane/input.hpp> for the sources the library makes.
class ORVANE_API InputSource {
 public:
  virtual ~InputSource();
  // Called by one thread at a time, though not always the one that runs the parse: a read runs
  // the scanning (and the source) on a second thread on a machine with more than one core.
  // Reads the next bytes into buffer (never empty): their count, 0 once the input has ended; or
  // nothing, with error set (kUnreadableFile with the system's reason, kCorruptInput, or a code
  // of the source's own) when the input cannot be read. Called again after the end or a
  // failure, it gives the same.
  virtual std::optional<std::size_t> read(std::span<std::byte> buffer, XMLParseError& error) = 0;
};

// What one document may cost a parse. A field of 0 sets no limit. A limit reached stops the
// parse as a malformed document does, with the error of that limit (see XMLParseError).
struct ORVANE_API XMLLimits {
  std::uint64_t depth = 0;          // elements open at once
  std::uint64_t documentBytes = 0;  // bytes of the input, as read (before any conversion)
  // Bytes of one text, after entity expansion: the character data between two tags (CDATA and
  // what comments split included), or one attribute value.
  std::uint64_t textBytes = 0;
  std::uint64_t attributes = 0;  // attributes on one element
  std::uint64_t nameBytes = 0;   // bytes of one element or attribute name, as written
  std::uint64_t elements = 0;    // elements in the whole document
  // expat's protection against entity amplification: the largest ratio of the bytes entities
  // expand to over the bytes of the input (at least 1; 0 keeps expat's 100), checked once the
  // expansions pass the activation threshold in bytes (0 keeps expat's 8 MiB).
  double amplificationFactor = 0;
  std::uint64_t amplificationThreshold = 0;

  // For documents from strangers: depth 1,000; document 1 GiB; one text 10 MiB; 10,000
  // attributes on an element; names of 1,000 bytes; 50,000,000 elements; amplification 100
  // after 8 MiB (expat's own). Every real document we know of reads under it.
  static XMLLimits untrusted() noexcept;

  friend bool operator==(const XMLLimits&, const XMLLimits&) = default;
};

// Receives the events of a parse. Every event does nothing unless overridden.
class ORVANE_API XMLParserDelegate {
 public:
  virtual ~XMLParserDelegate();

  // elementName is the name as written (prefix included), or the local name when the parser
  // processes namespaces; then namespaceURI and qualifiedName are filled in too, otherwise they
  // are empty. attributes maps each attribute's name to its value, in document order.
  virtual void didStartElement(XMLParser& parser, std::string_view elementName,
                               std::string_view namespaceURI, std::string_view qualifiedName,
                               const Dictionary& attributes);
  virtual void didEndElement(XMLParser& parser, std::string_view elementName,
                             std::string_view namespaceURI, std::string_view qualifiedName);
  // A run of character data, UTF-8; one text may arrive as several runs.
  virtual void foundCharacters(XMLParser& parser, std::string_view characters);
  // The content of one CDATA section, UTF-8.
  virtual void foundCDATA(XMLParser& parser, std::span<const std::byte> block);
  virtual void foundComment(XMLParser& parser, std::string_view comment);
};

class ORVANE_API XMLParser {
 public:
  // A parser over bytes the caller keeps alive until parse() returns. Bytes with no data pointer
  // (an absent buffer) give no events.
  explicit XMLParser(std::span<const std::byte> bytes);
  explicit XMLParser(std::string_view text);
  // A parser over a file, read in large pieces (or mapped) when parse() runs; a file that cannot
  // be read gives no events and the error kUnreadableFile.
  static XMLParser fromFile(const std::filesystem::path& path);
  // A parser over a source, read a piece at a time when parse() runs (never whole), so memory
  // stays bounded whatever the input's size; the source's failure stops the parse with its
  // error. A source is read once: a second parse() finds it at its end. A null source gives no
  // events.
  static XMLParser fromSource(std::unique_ptr<InputSource> source);

  XMLParser(XMLParser&&) noexcept;
  XMLParser& operator=(XMLParser&&) noexcept;
  ~XMLParser();

  // The receiver of events, or nullptr for none; the parser does not own it.
  void setDelegate(XMLParserDelegate* delegate) noexcept;
  XMLParserDelegate* delegate() const noexcept;

  // Namespace processing, off by default: names come as written and xmlns attributes are
  // ordinary attributes. On: element names are local names, the URI and the qualified name come
  // in their own arguments, and xmlns declarations are not reported as attributes.
  void setShouldProcessNamespaces(bool process) noexcept;
  bool shouldProcessNamespaces() const noexcept;

  // What scans the document. Automatic (the default): a document in memory that the library reads
  // into its own trees goes through the library's own scanner, several times quicker than expat,
  // when it is UTF-8 (or declared US-ASCII), has no document type declaration but one naming an
  // external subset, and only ASCII names; anything else, and every malformed document, is read
  // by expat from its start, so trees, errors and positions are expat's either way. A caller's
  // own delegate always gets expat's events. Expat: expat scans every document.
  enum class EventSource { Automatic, Expat };
  void setEventSource(EventSource source) noexcept;
  EventSource eventSource() const noexcept;

  // Runs the whole document synchronously and reports whether it was read without error; each
  // call reads the document afresh. False at once when called from inside its own parse. An
  // exception thrown by the delegate ends the parse and leaves parse().
  bool parse();
  // Stops a running parse from inside a delegate event: no further event arrives, and parse()
  // returns false with expat's "parsing aborted". Nothing happens outside a parse.
  void abortParsing() noexcept;
  // Why the last parse() stopped; code 0 when it succeeded or has not run.
  const XMLParseError& error() const noexcept;

 private:
  friend struct detail::ParserAccess;
  struct Impl;
  explicit XMLParser(std::unique_ptr<Impl> impl) noexcept;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane
