#pragma once

// Namespace URIs and the prefixes a caller wants them stored under, shared by the reader (which
// names elements and attributes by the map, whatever prefixes the document used) and the writer
// (which declares the map's prefixes a tree uses, so the text reads back into the same tree).

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <orvane/export.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvane {

// What the reader does with a name whose namespace URI the map does not name.
enum class UnmappedNamespaces : std::int64_t {
  AsWritten = 0,  // the prefix the document used: "s:Body", or "Body" in a default namespace
  Clark = 1,      // the URI in braces before the local name: "{urn:example}Body"
  LocalName = 2,  // the local name alone: "Body"
  Error = 3,      // the read stops there with XMLParseError::kUnmappedNamespace
};

// A map from namespace URI to prefix, in the order the URIs were first set. Several URIs may share
// a prefix (the two forms of a standard, say); the empty prefix stands for the local name alone.
// The empty URI is no namespace and is never looked up: names in no namespace stay as written.
class ORVANE_API NamespaceMap {
 public:
  struct Entry {
    std::string uri;
    std::string prefix;
    bool operator==(const Entry&) const = default;
  };

  NamespaceMap() = default;
  // The entries in order, as if each were set(); a URI given twice keeps its last prefix.
  NamespaceMap(std::initializer_list<Entry> entries);

  // Maps uri to prefix; a URI set before keeps its place and takes the new prefix.
  void set(std::string_view uri, std::string_view prefix);
  // The prefix uri is mapped to, or nullptr when the map does not name uri.
  const std::string* prefixFor(std::string_view uri) const noexcept;
  // The first URI, in the map's order, mapped to prefix ("" for the local name alone), or nullptr
  // when none is.
  const std::string* uriFor(std::string_view prefix) const noexcept;

  bool empty() const noexcept { return entries_.empty(); }
  std::size_t size() const noexcept { return entries_.size(); }
  std::vector<Entry>::const_iterator begin() const noexcept { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const noexcept { return entries_.end(); }

  // The same entries in the same order.
  bool operator==(const NamespaceMap& other) const { return entries_ == other.entries_; }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept;
  };
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> byURI_;
};

// The namespace every document has bound to the prefix "xml" (xml:lang, xml:space). The reader
// stores its names as "xml:..." unless the map gives its URI another prefix.
inline constexpr std::string_view kXMLNamespaceURI = "http://www.w3.org/XML/1998/namespace";

}  // namespace orvane
