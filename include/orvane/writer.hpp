#pragma once

// The writer: any tree, read or built by hand, as XML text. No declaration, no indentation;
// pieces at one level are separated by single line feeds. Element and attribute names are
// written as given. (XMLURLParser::XMLStringForNode writes one value under a given name.)

#include <orvane/export.hpp>
#include <orvane/value.hpp>
#include <string>
#include <string_view>

namespace orvane {

// The XML of the node's content (comments, child elements, text) without its own tags; "" when
// absent.
ORVANE_API std::string innerXML(const Dictionary& dictionary);
// The XML of the node with its own tags, named by its "__name" or "root"; a nameless dictionary
// with a single key gives its content alone.
ORVANE_API std::string XMLString(const Dictionary& dictionary);
// text with &, <, >, " and ' replaced by their entities; nothing else changes.
ORVANE_API std::string XMLEncodedString(std::string_view text);

}  // namespace orvane
