#pragma once

// Namespace resolution of the parser's own, over names as written (the own scanner's, or expat's
// without namespace processing): the declarations in force are kept on a stack, and each element
// and attribute name is resolved against them and mapped as a NamespaceNaming says. expat's
// namespace processing costs about a fifth of its scanning (it builds and hashes "uri local
// prefix" strings for every name). Here the names resolved lately are kept, mapped, while the
// declarations in force stay the same, and so is each element's last start tag: a document's
// tags are mostly a few tags over and over, and one of them costs a look at its names, compared
// word by word with those kept. A name whose mapped form is the one written is handed on as it
// is.
//
// It takes only what it is sure expat's namespace processing would take alike: names with at
// most one colon, inside them, and prefixes that are declared; declarations that bind no reserved
// prefix or URI and undeclare no prefix; elements whose attributes do not share a namespace and
// local name (more than 16 of one local name are left to expat); no document type declaration,
// no colon in a processing instruction's target. On
// anything else it gives up, and the parser reads the document again with expat's namespace
// processing, whose verdict then stands.

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "reader/attribute_view.hpp"
#include "reader/parser_internal.hpp"

namespace orvane::detail {

// Whether two of the names are the same (the order of names may change).
bool hasRepeatedName(std::vector<std::string_view>& names);

class NameResolver {
 public:
  enum class Outcome {
    Resolved,   // names(), attributes() give what to report
    Unmapped,   // a name is in a namespace the policy refuses
    Duplicate,  // two attributes came out with one name
    GiveUp,     // expat's namespace processing must decide
  };

  // Forgets all declarations but the one of "xml", and takes the naming for the parse to come.
  void begin(const NamespaceNaming& naming);

  // An element starts: its declarations come into force, then its names are resolved. The
  // names as written are views into the document, or end in a NUL as expat gives them.
  Outcome start(std::string_view name, AttributeViews attributes);
  Outcome start(std::string_view name, const char** attributes);
  Outcome start(const char* name, const char** attributes) {
    return start(std::string_view(name), attributes);
  }
  // After start() resolved: the element's mapped name, its namespace URI, and its attributes
  // (mapped names, declarations left out; what was given when nothing changed), valid until the
  // next call. attributes() after a start with expat's array; attributeViews() after either,
  // names and values ending in a NUL where those given did.
  std::string_view elementName() const noexcept { return elementView_; }
  std::string_view namespaceURI() const noexcept { return namespaceURI_; }
  const char** attributes() const noexcept { return attributes_; }
  AttributeViews attributeViews() const noexcept { return attributeViews_; }

  // The element of this name, as written, ends: gives its mapped name (namespaceURI() its URI)
  // and puts the declarations it made out of force. withNames false skips the names and gives "".
  std::string_view end(const char* name, bool withNames = true) {
    return end(withNames ? std::string_view(name) : std::string_view(), withNames);
  }
  std::string_view end(std::string_view name, bool withNames = true) {
    elementView_ = {};
    namespaceURI_ = {};
    if (withNames) nameEnd(name);
    if (depth_ == scopeDepth_ && depth_ != 0) endScope();
    if (depth_ > 0) --depth_;
    return elementView_;
  }

 private:
  struct Binding {
    std::string prefix;      // as declared; "" for the default namespace
    std::string uri;         // "" where a default namespace is undeclared
    std::string output;      // what a resolved name begins with: "soap:", "{urn:x}", ""
    bool unchanged = false;  // a name's mapped form is the one written
    bool refused = false;    // the policy refuses names in this namespace
  };
  struct Name {
    const Binding* binding = nullptr;  // nullptr: no namespace
    std::string_view local;
  };
  // A name resolved lately, kept while the declarations in force stay the same: a document's
  // names are mostly a few names over and over.
  static constexpr std::size_t kKnown = 64;
  static constexpr std::size_t kTagAttributes = 8;
  static constexpr std::uint8_t kNoTag = 0xff;
  struct Known {
    std::uint64_t generation = 0;  // 0: none
    std::uint64_t startCall = 0;   // the start() that last took it, for attributes
    std::string written;
    std::string mapped;         // ends in a NUL, so an attribute's name can point into it
    std::int32_t binding = -1;  // index into bindings_, -1 for no namespace
    std::uint32_t localAt = 0;  // where the local name starts in written
    // An element's last start tag, when it declared nothing and its attributes resolved each to
    // a place of its own among the known names: how many (kNoTag for none), those places, and
    // whether their names were handed on as written. A tag of the same names starts alike.
    std::uint8_t tagAttributes = kNoTag;
    bool tagUnchanged = false;
    std::uint8_t tagPlaces[kTagAttributes] = {};
  };

  bool declare(std::string_view attribute, std::string_view uri);
  Binding& push(std::string_view prefix, std::string_view uri);
  void forgetLookups() noexcept;
  const Binding* find(std::string_view prefix) noexcept;
  bool resolve(std::string_view written, bool isElement, Name& name);
  static std::size_t slotOf(std::string_view written) noexcept;
  static bool sameName(std::string_view a, std::string_view b) noexcept;
  Known* resolveKnown(std::string_view written, bool isElement);
  bool learn(Known& known, std::string_view written, bool isElement);
  const Binding* bindingOf(const Known& known) const noexcept {
    return known.binding >= 0 ? &bindings_[static_cast<std::size_t>(known.binding)] : nullptr;
  }
  void nameEnd(std::string_view written);
  void endScope() noexcept;
  Known* knownElement(std::string_view written) noexcept;
  bool startsAsBefore(const Known& element, AttributeViews attributes) const noexcept;
  Outcome startAsBefore(const Known& element, AttributeViews attributes);
  Outcome startAfresh(std::string_view name, AttributeViews attributes);
  Outcome startAttributes(Known& element, AttributeViews attributes, std::size_t count,
                          bool declares);
  static bool isUnchanged(const Name& name) noexcept;
  static std::string_view outputOf(const Name& name) noexcept;
  void append(const Name& name, std::string& out) const;
  Outcome checkAttributes(std::span<const Name> names);
  void nameAttributesAfresh(std::size_t count);

  const NamespaceNaming* naming_ = nullptr;
  std::vector<Binding> bindings_;  // the declarations in force, innermost last; [0] is "xml"
  std::size_t used_ = 0;           // how many of bindings_ are in force (the rest are spare)
  // The open elements that declare namespaces: their depth, and used_ before their declarations.
  struct Scope {
    std::uint32_t depth;
    std::uint32_t used;
  };
  std::vector<Scope> scopes_;
  std::uint32_t depth_ = 0;       // how many elements are open
  std::uint32_t scopeDepth_ = 0;  // the depth of scopes_.back(), 0 for none
  // The bindings of prefixes looked up lately (index + 1, 0 for none), by a hash of the prefix;
  // forgotten whenever the declarations in force change.
  static constexpr std::size_t kLookups = 64;
  std::uint32_t lookups_[kLookups] = {};
  std::int32_t default_ = -1;  // the innermost binding of the default namespace, if any
  std::uint64_t generation_ = 1;
  std::uint64_t startCalls_ = 0;
  // kKnown each once the first name is resolved: a parser that maps no names never needs them.
  std::vector<Known> knownElements_;
  std::vector<Known> knownAttributes_;

  std::string elementName_;
  std::string_view elementView_;
  std::string_view namespaceURI_;
  const char** attributes_ = nullptr;
  AttributeViews attributeViews_;
  std::vector<Name> names_;  // the element's attributes other than declarations, resolved
  std::vector<Name> sorted_;
  std::string attributeNames_;
  std::vector<std::size_t> offsets_;
  std::vector<AttributeView> views_;   // attributeViews() when names change
  std::vector<AttributeView> given_;   // expat's array as views
  std::vector<const char*> pointers_;  // attributes() when names change: [name, value]..., nullptr
};

// --- what every start tag pays, inline where it is taken --------------------------------------

// Whether two names are the same, compared word by word where that is as good: the names of a
// document are short, and each is looked up at every tag.
[[gnu::always_inline]] inline bool NameResolver::sameName(std::string_view a,
                                                          std::string_view b) noexcept {
  std::size_t size = a.size();
  if (size != b.size()) return false;
  auto word8 = [](const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  auto word4 = [](const char* p) {
    std::uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  const char* x = a.data();
  const char* y = b.data();
  if (size >= 8 && size <= 16) {
    return word8(x) == word8(y) && word8(x + size - 8) == word8(y + size - 8);
  }
  if (size >= 4 && size < 8) {
    return word4(x) == word4(y) && word4(x + size - 4) == word4(y + size - 4);
  }
  return std::memcmp(x, y, size) == 0;
}

// Names are short, and many of a document differ in one letter only: its first, its last or
// one in the middle, or its length.
[[gnu::always_inline]] inline std::size_t NameResolver::slotOf(std::string_view written) noexcept {
  std::size_t size = written.size();
  auto at = [&](std::size_t i) {
    return static_cast<std::size_t>(static_cast<unsigned char>(written[i]));
  };
  std::size_t mix = size * 29 + at(0) * 7 + at(size - 1) * 3 + at(size / 2);
  return (mix ^ (mix >> 6)) % kKnown;
}

[[gnu::always_inline]] inline NameResolver::Known* NameResolver::knownElement(
    std::string_view written) noexcept {
  if (written.empty()) return nullptr;
  Known& known = knownElements_[slotOf(written)];
  return known.generation == generation_ && sameName(known.written, written) ? &known : nullptr;
}

// Whether a start tag has the names of the element's last one: then it declares nothing either,
// and its names resolve as they did. The element is known under the declarations in force, so
// its last tag was read under them too, and each place it took holds a name resolved under them.
[[gnu::always_inline]] inline bool NameResolver::startsAsBefore(
    const Known& element, AttributeViews attributes) const noexcept {
  if (element.tagAttributes != attributes.size()) return false;
  for (std::size_t i = 0; i < attributes.size(); ++i) {
    if (!sameName(knownAttributes_[element.tagPlaces[i]].written, attributes[i].name)) return false;
  }
  return true;
}

[[gnu::always_inline]] inline NameResolver::Outcome NameResolver::startAsBefore(
    const Known& element, AttributeViews attributes) {
  const Binding* binding = bindingOf(element);
  elementView_ = element.mapped;
  namespaceURI_ = binding != nullptr ? std::string_view(binding->uri) : "";
  if (element.tagUnchanged) {
    attributeViews_ = attributes;
    return Outcome::Resolved;
  }
  for (std::size_t i = 0; i < attributes.size(); ++i) {
    views_[i] = {knownAttributes_[element.tagPlaces[i]].mapped, attributes[i].value};
  }
  attributeViews_ = AttributeViews(views_.data(), attributes.size());
  return Outcome::Resolved;
}

[[gnu::always_inline]] inline NameResolver::Outcome NameResolver::start(std::string_view name,
                                                                        AttributeViews attributes) {
  ++depth_;
  Known* element = knownElement(name);
  if (element != nullptr && startsAsBefore(*element, attributes)) {
    return startAsBefore(*element, attributes);
  }
  return startAfresh(name, attributes);
}

}  // namespace orvane::detail
