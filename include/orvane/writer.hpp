#pragma once

// The writer: any tree, read or built by hand, as XML text. By default no declaration, no
// indentation, no namespace handling; pieces at one level are separated by single line feeds.
// XMLWriteOptions asks for a declaration, indentation and character references; the checked
// forms (taking an XMLWriteError) write only text that reads back as XML.
//
// How a node is written (XMLURLParser::XMLStringForNode writes one value under a given name):
// - A dictionary is an element: its attributes() in their order as name="value" (both encoded),
//   then its content, innerXML(). Empty content gives the empty-element form <name/>.
// - An array is each of its elements written under the same name, joined by line feeds; an empty
//   array writes nothing.
// - A string, number or flag is <name>text</name>, its text encoded (description() for values
//   other than strings), so the empty string gives <name></name>.
// The content of a node is a list of pieces joined by line feeds: its comments, then its
// childNodes() in their order, then its innerText(). Every piece counts, also an empty one (an
// empty array, or empty text, still adds its line feed beside other pieces).
//
// Choices for trees the reader does not make:
// - "__comments" that is an array gives one comment per element; any other value is one comment
//   (the reader stores an attribute named "_comments" there). Comments are encoded like text, and
//   a space is put between two hyphens and after a final one, which a comment cannot hold.
// - "__text" that is neither a string nor an array is written through description(), as are the
//   elements of a "__text" array that are not strings, and attribute values.
// - "__attributes" that is not a dictionary with entries means the node has no attributes (the
//   underscore keys are not looked at either), as attributes() says.
// - Element names are written verbatim, neither encoded nor checked, by the unchecked forms:
//   callers choose their names. The checked forms refuse names that are not XML names.
// - A dictionary or array met again inside itself (a cycle) is written as nothing, as an empty
//   array is, where it is met again; the rest of the tree is written as usual. A node placed
//   twice without a cycle is written twice.
// - Deep trees are written without recursion; the cost is linear in the size of the output.
//   The text is built in one buffer and copied once into the string returned, so at its peak
//   writing holds about twice the output's size; the write... forms hand it to a sink in pieces
//   instead, holding about 1 MiB of it at a time. An array of 8192 elements or more (the records
//   of a large document) is written a block of elements at a time on up to four threads, with
//   the same text; the tree must not change while it is written, as always.

#include <functional>
#include <orvane/export.hpp>
#include <orvane/namespaces.hpp>
#include <orvane/value.hpp>
#include <string>
#include <string_view>

namespace orvane {

// How the writer lays out its text. Every option is off by default, and the defaults give the
// text described above byte for byte. An aggregate, so callers name what they change:
// XMLString(tree, {.indent = 2, .declaration = true}).
struct XMLWriteOptions {
  // Spaces per level. With N > 0, a node whose content is only elements and comments puts each
  // piece on a line of its own, indented N spaces deeper than the node's tags. A node holding
  // text ("__text") is written, with all it holds, as without indentation, so no character is
  // added inside text; so is everything more than 512 levels down. Values above 64 count as 64.
  int indent = 0;
  // <?xml version="1.0" encoding="UTF-8"?> and a line feed before the text (not before the
  // nothing an absent value writes).
  bool declaration = false;
  // Tab, line feed and carriage return in attribute values, and carriage return in text, as
  // &#9;, &#10; and &#13;, which a reader gives back as they were (a reader turns them into
  // spaces and line feeds when they stand as they are).
  bool characterReferences = false;
  // Namespace URIs and their prefixes, as the reader takes them (see namespaces.hpp). Each top
  // element written (the root of XMLString, each element of innerXML's content, the element or
  // elements of XMLStringForNode) declares the prefixes of the map that the names of the tree
  // use: xmlns:p="uri" for a prefix (its first URI in the map's order), xmlns="uri" for the empty
  // prefix when an element's name has no prefix; never xml or xmlns, none the element declares by
  // an attribute of its own, and none for the XML namespace, which no declaration may name. Read
  // back with the same map, the text gives the same tree. A name whose prefix the map does not know
  // is written as it is, and the checked forms refuse it (kUnknownPrefix). Empty: no declarations.
  NamespaceMap namespaces = {};
};

// Why a checked write wrote nothing: the first value, in document order, that would have given
// text that is not well-formed XML 1.0, or a document without exactly one top element.
struct XMLWriteError {
  static constexpr int kNone = 0;
  // A character XML 1.0 cannot hold at all: U+0000 to U+0008, U+000B, U+000C, U+000E to U+001F,
  // U+FFFE, U+FFFF. character holds it.
  static constexpr int kInvalidCharacter = 1;
  // Bytes that are not UTF-8 (also overlong forms, surrogates and values above U+10FFFF).
  static constexpr int kInvalidUTF8 = 2;
  // An element or attribute name (a key, "__name", or the name given) that is not an XML name,
  // such as "", "1st", "a b" or "x<y".
  static constexpr int kInvalidName = 3;
  // XMLString's checked form: the tree gives no element (only text, comments or nothing), or
  // more than one (a nameless dictionary whose one key holds an array), which is no document.
  static constexpr int kNoElement = 4;
  static constexpr int kSeveralElements = 5;
  // A name with a prefix that XMLWriteOptions::namespaces does not map (xml and xmlns aside).
  static constexpr int kUnknownPrefix = 6;

  int code = kNone;
  // A fixed text per code, e.g. "not an XML name"; for kInvalidCharacter it names the
  // character: "U+0001 cannot be written in XML".
  std::string message;
  // Where the value stands from the top of what was written: keys joined by ".", array elements
  // by their 0-based index in brackets, e.g. "channel.item[2].title", "item[1]._href",
  // "__comments[0]"; "" for the value or name given itself.
  std::string keyPath;
  char32_t character = 0;  // the character refused, for kInvalidCharacter; 0 otherwise

  // True when the write was refused.
  explicit operator bool() const noexcept { return code != kNone; }
};

// Each entry point comes in four forms: the one of the text above, one taking options, and
// their checked forms, which take an XMLWriteError. The unchecked forms write whatever they are
// given, even text that is not XML (a name "a b", a character U+0001); the checked forms write
// nothing and fill in error instead (string forms give ""), and clear error when all was well.

// The XML of the node's content (comments, child elements, text) without its own tags; "" when
// absent. The checked form allows any number of elements, text and comments.
ORVANE_API std::string innerXML(const Dictionary& dictionary);
ORVANE_API std::string innerXML(const Dictionary& dictionary, const XMLWriteOptions& options);
ORVANE_API std::string innerXML(const Dictionary& dictionary, XMLWriteError& error);
ORVANE_API std::string innerXML(const Dictionary& dictionary, const XMLWriteOptions& options,
                                XMLWriteError& error);
// The XML of the node with its own tags, named by its "__name" (a name that is not a string by
// its description()) or "root"; a nameless dictionary with a single key gives its content alone.
// "" when absent. The checked form writes a document: it refuses a tree that gives no element or
// more than one (kNoElement, kSeveralElements).
ORVANE_API std::string XMLString(const Dictionary& dictionary);
ORVANE_API std::string XMLString(const Dictionary& dictionary, const XMLWriteOptions& options);
ORVANE_API std::string XMLString(const Dictionary& dictionary, XMLWriteError& error);
ORVANE_API std::string XMLString(const Dictionary& dictionary, const XMLWriteOptions& options,
                                 XMLWriteError& error);
// (XMLURLParser::XMLStringForNode, in reader.hpp, has the same four forms.)

// Receives XML text in pieces, in order; returns false to refuse the rest.
using XMLSink = std::function<bool(std::string_view piece)>;
// The same text as XMLString(dictionary), innerXML(dictionary) and
// XMLURLParser::XMLStringForNode(node, nodeName), handed to sink in pieces of about 1 MiB as it
// is written, so a large tree's text never sits in memory whole; true when the sink took every
// piece. Absent writes nothing and gives true. The checked forms give false at the first fault
// and hand over nothing from there on; the pieces handed over before it stay handed over.
ORVANE_API bool writeXMLString(const Dictionary& dictionary, const XMLSink& sink);
ORVANE_API bool writeXMLString(const Dictionary& dictionary, const XMLSink& sink,
                               const XMLWriteOptions& options);
ORVANE_API bool writeXMLString(const Dictionary& dictionary, const XMLSink& sink,
                               XMLWriteError& error);
ORVANE_API bool writeXMLString(const Dictionary& dictionary, const XMLSink& sink,
                               const XMLWriteOptions& options, XMLWriteError& error);
ORVANE_API bool writeInnerXML(const Dictionary& dictionary, const XMLSink& sink);
ORVANE_API bool writeInnerXML(const Dictionary& dictionary, const XMLSink& sink,
                              const XMLWriteOptions& options);
ORVANE_API bool writeInnerXML(const Dictionary& dictionary, const XMLSink& sink,
                              XMLWriteError& error);
ORVANE_API bool writeInnerXML(const Dictionary& dictionary, const XMLSink& sink,
                              const XMLWriteOptions& options, XMLWriteError& error);
ORVANE_API bool writeXMLStringForNode(const Value& node, const Value& nodeName,
                                      const XMLSink& sink);
ORVANE_API bool writeXMLStringForNode(const Value& node, const Value& nodeName, const XMLSink& sink,
                                      const XMLWriteOptions& options);
ORVANE_API bool writeXMLStringForNode(const Value& node, const Value& nodeName, const XMLSink& sink,
                                      XMLWriteError& error);
ORVANE_API bool writeXMLStringForNode(const Value& node, const Value& nodeName, const XMLSink& sink,
                                      const XMLWriteOptions& options, XMLWriteError& error);

// text with &, <, >, " and ' replaced by &amp;, &lt;, &gt;, &quot; and &apos;; nothing else
// changes (bytes that are not valid UTF-8 neither). "" for "". With characterReferences, tab,
// line feed and carriage return become &#9;, &#10; and &#13; as well (right in text and in
// attribute values alike); indent and declaration do not apply to a text. The checked forms
// refuse what an element's text cannot hold, with keyPath "".
ORVANE_API std::string XMLEncodedString(std::string_view text);
ORVANE_API std::string XMLEncodedString(std::string_view text, const XMLWriteOptions& options);
ORVANE_API std::string XMLEncodedString(std::string_view text, XMLWriteError& error);
ORVANE_API std::string XMLEncodedString(std::string_view text, const XMLWriteOptions& options,
                                        XMLWriteError& error);

}  // namespace orvane
