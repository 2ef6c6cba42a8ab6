#pragma once

// The writer: any tree, read or built by hand, as XML text. No declaration, no indentation, no
// namespace handling; pieces at one level are separated by single line feeds.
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
// - Element names are written verbatim, neither encoded nor checked: callers choose their names.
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
#include <orvane/value.hpp>
#include <string>
#include <string_view>

namespace orvane {

// The XML of the node's content (comments, child elements, text) without its own tags; "" when
// absent.
ORVANE_API std::string innerXML(const Dictionary& dictionary);
// The XML of the node with its own tags, named by its "__name" (a name that is not a string by
// its description()) or "root"; a nameless dictionary with a single key gives its content alone.
// "" when absent.
ORVANE_API std::string XMLString(const Dictionary& dictionary);
// Receives XML text in pieces, in order; returns false to refuse the rest.
using XMLSink = std::function<bool(std::string_view piece)>;
// The same text as XMLString(dictionary), innerXML(dictionary) and
// XMLURLParser::XMLStringForNode(node, nodeName), handed to sink in pieces of about 1 MiB as it
// is written, so a large tree's text never sits in memory whole; true when the sink took every
// piece. Absent writes nothing and gives true.
ORVANE_API bool writeXMLString(const Dictionary& dictionary, const XMLSink& sink);
ORVANE_API bool writeInnerXML(const Dictionary& dictionary, const XMLSink& sink);
ORVANE_API bool writeXMLStringForNode(const Value& node, const Value& nodeName,
                                      const XMLSink& sink);
// text with &, <, >, " and ' replaced by &amp;, &lt;, &gt;, &quot; and &apos;; nothing else
// changes (bytes that are not valid UTF-8 neither). "" for "".
ORVANE_API std::string XMLEncodedString(std::string_view text);

}  // namespace orvane
