#pragma once

// The namespace declarations a write with a namespace map puts on the top elements it writes:
// one for each prefix of the map that the tree's element and attribute names use. Internal to the
// writer.

#include <orvane/namespaces.hpp>
#include <orvane/value.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::writer {

struct Declaration {
  std::string prefix;  // "" for the default namespace
  std::string text;    // ' xmlns:p="uri"' or ' xmlns="uri"', the URI encoded
};

// The declarations for what is written: value written as an element named name, or, with
// contentOnly, the content of the dictionary value (its children, not its own attributes). A
// prefix counts where a name begins with it and a colon; the empty prefix where an element's name
// has no colon. In the map's order, a prefix's first URI; never "xml" or "xmlns", nor a prefix
// whose first URI no declaration may name. Linear in the size of the tree; a container met again
// is looked at once.
std::vector<Declaration> declarationsFor(const NamespaceMap& map, const Value& value,
                                         std::string_view name, bool contentOnly);

// Whether uri is one no prefix may be declared for: the XML namespace's, or xmlns's own.
inline bool isUndeclarable(std::string_view uri) {
  return uri == kXMLNamespaceURI || uri == "http://www.w3.org/2000/xmlns/";
}

// The prefix of a name, and whether it has one.
inline bool prefixOf(std::string_view name, std::string_view& prefix) {
  std::size_t colon = name.find(':');
  if (colon == std::string_view::npos) return false;
  prefix = name.substr(0, colon);
  return true;
}

}  // namespace orvane::writer
