// The system's expat is built with DTD support; its header declares the amplification guard's
// settings only when told so.
#ifndef XML_DTD
#define XML_DTD
#endif
#include <expat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <orvane/parser.hpp>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/system.hpp"
#include "reader/name_resolver.hpp"
#include "reader/parser_encoding.hpp"
#include "reader/parser_internal.hpp"
#include "reader/spare_block.hpp"
#include "reader/subset_scanner.hpp"
#include "reader/tree_builder.hpp"

namespace orvane {

namespace detail {
namespace {
std::atomic<const XML_Memory_Handling_Suite*> expatMemoryFunctions{nullptr};
}  // namespace

void setExpatMemoryFunctions(const XML_Memory_Handling_Suite* suite) noexcept {
  expatMemoryFunctions.store(suite);
}

namespace {
std::atomic<bool> ownNameResolution{true};
}  // namespace

void setOwnNameResolution(bool allowed) noexcept { ownNameResolution.store(allowed); }
}  // namespace detail

InputSource::~InputSource() = default;
XMLParserDelegate::~XMLParserDelegate() = default;
void XMLParserDelegate::didStartElement(XMLParser&, std::string_view, std::string_view,
                                        std::string_view, const Dictionary&) {}
void XMLParserDelegate::didEndElement(XMLParser&, std::string_view, std::string_view,
                                      std::string_view) {}
void XMLParserDelegate::foundCharacters(XMLParser&, std::string_view) {}
void XMLParserDelegate::foundCDATA(XMLParser&, std::span<const std::byte>) {}
void XMLParserDelegate::foundComment(XMLParser&, std::string_view) {}

namespace {

// expat copies what it is given into its own buffer, so input goes in pieces of this size: large
// enough that no token is rescanned often, small enough that expat's buffer stays modest beside a
// large input.
constexpr std::size_t kPieceSize = std::size_t{16} << 20;
constexpr std::size_t kTentativePieceSize = std::size_t{256} << 10;

// How much of the start of a document is examined for its encoding.
constexpr std::size_t kSniffSize = 4096;

// Never part of UTF-8, so it cannot occur inside a namespace URI or a name.
constexpr char kNamespaceSeparator = '\xFF';

// A name as expat reports it under namespace processing: "uri<sep>local<sep>prefix",
// "uri<sep>local" for the default namespace, or "local" for no namespace.
struct ExpandedName {
  std::string_view uri;
  std::string_view local;
  std::string_view prefix;
};

ExpandedName splitExpandedName(std::string_view name) {
  std::size_t first = name.find(kNamespaceSeparator);
  if (first == std::string_view::npos) return {{}, name, {}};
  std::string_view rest = name.substr(first + 1);
  std::size_t second = rest.find(kNamespaceSeparator);
  if (second == std::string_view::npos) return {name.substr(0, first), rest, {}};
  return {name.substr(0, first), rest.substr(0, second), rest.substr(second + 1)};
}

// Appends the name as written: "prefix:local", or "local" without a prefix.
void appendQualifiedName(const ExpandedName& name, std::string& out) {
  if (!name.prefix.empty()) {
    out.append(name.prefix);
    out.push_back(':');
  }
  out.append(name.local);
}

// Appends "{uri}local".
void appendClarkName(const ExpandedName& name, std::string& out) {
  out.push_back('{');
  out.append(name.uri);
  out.push_back('}');
  out.append(name.local);
}

// The delegate's three name arguments for a name expat reports; views into expat's text or into
// scratch, valid during the event.
struct EventNames {
  std::string_view elementName;
  std::string_view namespaceURI;
  std::string_view qualifiedName;
};

XMLParseError fixedError(int code, const char* message) {
  XMLParseError error;
  error.code = code;
  error.message = message;
  return error;
}

}  // namespace

// Nested in an exported class, the parser's state would be exported with it; it is the library's
// own business.
struct __attribute__((visibility("hidden"))) XMLParser::Impl {
  static void* operator new(std::size_t size) { return detail::SpareBlock<Impl>::take(size); }
  static void operator delete(void* memory, std::size_t size) noexcept {
    detail::SpareBlock<Impl>::give(memory, size);
  }

  // What to read: a caller-kept view, or a file opened when parse() runs.
  std::span<const std::byte> bytes;
  std::optional<std::filesystem::path> path;
  std::unique_ptr<InputSource> source;

  XMLParserDelegate* delegate = nullptr;
  detail::RawAttributesDelegate* rawDelegate = nullptr;
  bool processNamespaces = false;
  EventSource eventSource = EventSource::Automatic;
  detail::NamespaceNaming naming;
  bool tentative = false;  // see ParserAccess::setTentative
  XMLParseError error;

  // State of the running parse.
  XMLParser* owner = nullptr;
  XML_Parser expat = nullptr;
  // expat is a plain parser (see createExpat), reading a small document from memory.
  bool plainParser = false;
  bool smallInput = false;
  bool running = false;
  bool stopped = false;  // once set, no event reaches the delegate
  std::exception_ptr pendingException;
  bool inCDATA = false;
  std::string cdata;
  // Scratch reused from element to element so names are not allocated per event.
  std::string elementScratch;
  std::string attributeNames;
  std::vector<std::size_t> attributeNameOffsets;
  std::vector<const char*> attributePointers;

  // Names are mapped (naming is active) in the running parse; by the resolver over names as
  // written, or by expat's namespace processing.
  bool mapsNames = false;
  bool resolvesNames = false;
  bool abortedByDelegate = false;
  detail::NameResolver resolver;
  std::string qualifiedScratch;
  std::vector<std::string_view> mappedNames;
  // The URI looked up last and what the map gave it: a document's names mostly share a few URIs.
  std::string lastURI;
  const std::string* lastPrefix = nullptr;
  bool lastURIKnown = false;

  // Where transcoded text has reached, for errors iconv finds.
  detail::TextPosition transcodedPosition;

  // The limits, and what the running parse has used of them.
  XMLLimits limits;
  bool checksLimits = false;  // a limit checked by the handlers is set
  std::uint64_t depth = 0;
  std::uint64_t elementsStarted = 0;
  std::uint64_t textBytes = 0;  // of the text since the last tag
  std::uint64_t bytesLeft = 0;  // of the document, when documentBytes is set

  // Where in the tree an error happened. A read that succeeds pays nothing for it: the open
  // elements are followed only when the input cannot be read twice (a pipe), or while the input
  // is read again, after an error, up to where it happened (rescanUntil, a byte index of expat's).
  bool tracksElements = false;
  std::int64_t rescanUntil = -1;
  std::int64_t errorByte = -1;  // expat's byte index of the error
  // The open elements, while followed: the names of the children each open element has had so
  // far, with how many of each; an element's own entry counts it among its earlier siblings of
  // that name.
  struct ChildName {
    std::size_t offset;  // in childNameText
    std::size_t size;
    std::uint64_t count;
  };
  struct OpenElement {
    std::size_t name;      // its entry in childNames
    std::size_t children;  // where its children's entries begin in childNames
  };
  std::string childNameText;
  std::vector<ChildName> childNames;
  std::vector<OpenElement> openElements;
  // An element with many children of different names finds them by name here (keyed by the
  // depth of the children, then the name) rather than walking its entries.
  static constexpr std::size_t kWalkedChildNames = 16;
  std::unordered_map<std::string, std::size_t> manyChildNames;
  std::string manyChildrenKey;

  bool parseDocument();
  bool parseBytes(std::string_view input);
  bool mayScanOwn() const;
  bool scannerMayRead() const;
  bool predefinedEntitiesMayAmplify() const;
  bool parseWholeSource(InputSource& source);
  bool scanOwn(std::string_view input);
  bool endOwnScan(std::uint64_t elements);
  bool parseFile(const std::filesystem::path& file);
  bool readsWholeFile(platform::InputFile& handle, std::uint64_t size);
  bool parseWholeFile(platform::InputFile& handle, std::uint64_t size);
  bool parseSource(InputSource& input);
  template <typename Input>
  bool parseInPieces(Input& input);
  bool createExpat(const char* encoding);
  void releaseExpat() noexcept;
  bool feed(std::string_view input, bool isFinal);
  bool feedPieces(std::string_view input, bool isFinal);
  bool feedTranscoded(detail::Transcoder& transcoder, std::string_view& input, bool isFinal);
  void begin(XMLParser* parser);
  void end() noexcept;
  void recordExpatError();
  void recordUnknownEncoding(const detail::EncodingChoice& choice);
  void recordEncodingConflict(const detail::EncodingChoice& choice);
  void recordInvalidEncoding();
  void stop() noexcept;

  const char** attributesAsWritten(const XML_Char** attributes);
  Dictionary attributeDictionary(const char** attributes) const;
  const std::string* mappedPrefix(std::string_view uri);
  bool appendMappedName(const ExpandedName& name, std::string& out);
  const char** mappedAttributes(const XML_Char** attributes);
  void failHere(int code, std::string_view message);

  void startElement(const XML_Char* name, const XML_Char** attributes);
  void startMappedElement(const XML_Char* name, const XML_Char** attributes);
  void startResolvedElement(const XML_Char* name, const XML_Char** attributes);
  void processingInstruction(const XML_Char* target, const XML_Char* data);
  void documentType(const XML_Char* name, const XML_Char* system, const XML_Char* publicId,
                    int internalSubset);
  void giveUpResolving();
  bool readDocument();
  bool resolverMayRead() const;
  void deliverStart(const EventNames& names, const char** attributes);
  void endElement(const XML_Char* name);
  void characters(const XML_Char* text, int length);
  void startElementWithinLimits(const XML_Char* name, const XML_Char** attributes);
  void endElementWithinLimits(const XML_Char* name);
  void charactersWithinLimits(const XML_Char* text, int length);
  bool startExceedsLimits(const XML_Char* name, const XML_Char** attributes);
  void reachTextLimit(const XML_Char* text, std::size_t length, std::uint64_t before);
  std::size_t writtenNameSize(const XML_Char* name) const;

  std::size_t childNameEntry(std::string_view name);
  void setManyChildrenKey(std::size_t depth, std::string_view name);
  void enterElement(std::string_view name);
  bool reachedRescanEnd(std::int64_t after = 0);
  void findElementPath();
  void leaveElement() noexcept;
  std::string elementPath() const;
  void clearOpenElements() noexcept;
  void limitDocument(std::string_view& input, bool& exceeded);
  bool reachDocumentLimit();
  void comment(const XML_Char* text);
  void startCDATA();
  void endCDATA();

  // The handler expat calls: it runs the member unless the parse has stopped. An exception must
  // not cross expat's C frames, so it is held, the parse stopped, and parse() rethrows it.
  template <auto member, typename... Args>
  static void handler(void* data, Args... args) {
    auto& self = *static_cast<Impl*>(data);
    if (self.stopped) return;
    try {
      (self.*member)(args...);
    } catch (...) {
      self.pendingException = std::current_exception();
      self.stop();
    }
  }
};

// --- events -------------------------------------------------------------------------------------

static EventNames eventNames(const char* name, bool processNamespaces, std::string& scratch) {
  std::string_view written(name);
  if (!processNamespaces) return {written, {}, {}};
  ExpandedName expanded = splitExpandedName(written);
  if (expanded.prefix.empty()) return {expanded.local, expanded.uri, expanded.local};
  scratch.clear();
  appendQualifiedName(expanded, scratch);
  return {expanded.local, expanded.uri, scratch};
}

const char** XMLParser::Impl::attributesAsWritten(const XML_Char** attributes) {
  if (!processNamespaces) return attributes;
  // Names are gathered into one string first and pointed into afterwards, because the string
  // may move while it grows.
  attributeNames.clear();
  attributeNameOffsets.clear();
  for (const XML_Char** cursor = attributes; *cursor; cursor += 2) {
    attributeNameOffsets.push_back(attributeNames.size());
    appendQualifiedName(splitExpandedName(*cursor), attributeNames);
    attributeNames.push_back('\0');
  }
  attributePointers.clear();
  for (std::size_t i = 0; i < attributeNameOffsets.size(); ++i) {
    attributePointers.push_back(attributeNames.data() + attributeNameOffsets[i]);
    attributePointers.push_back(attributes[2 * i + 1]);
  }
  attributePointers.push_back(nullptr);
  return attributePointers.data();
}

Dictionary XMLParser::Impl::attributeDictionary(const char** attributes) const {
  Dictionary dictionary = Dictionary::make();
  for (const char** cursor = attributes; *cursor; cursor += 2) {
    dictionary.set(cursor[0], Value(cursor[1]));
  }
  return dictionary;
}

// The prefix the map gives uri, or nullptr when it gives none. The XML namespace has its "xml"
// unless the map says otherwise.
const std::string* XMLParser::Impl::mappedPrefix(std::string_view uri) {
  static const std::string kXMLPrefix = "xml";
  if (lastURIKnown && uri == lastURI) return lastPrefix;
  const std::string* prefix = naming.map ? naming.map->prefixFor(uri) : nullptr;
  if (prefix == nullptr && uri == kXMLNamespaceURI) prefix = &kXMLPrefix;
  lastURIKnown = false;
  lastURI.assign(uri);
  lastPrefix = prefix;
  lastURIKnown = true;
  return prefix;
}

// Appends the name the map and the policy give; false when the policy refuses its namespace.
bool XMLParser::Impl::appendMappedName(const ExpandedName& name, std::string& out) {
  if (name.uri.empty()) {
    out.append(name.local);
    return true;
  }
  if (const std::string* prefix = mappedPrefix(name.uri)) {
    if (!prefix->empty()) {
      out.append(*prefix);
      out.push_back(':');
    }
    out.append(name.local);
    return true;
  }
  switch (naming.unmapped) {
    case UnmappedNamespaces::Clark:
      appendClarkName(name, out);
      return true;
    case UnmappedNamespaces::LocalName:
      out.append(name.local);
      return true;
    case UnmappedNamespaces::Error:
      return false;
    default:
      appendQualifiedName(name, out);
      return true;
  }
}

// The attributes with mapped names, or nullptr, with the parse stopped, when a namespace is
// refused or two names come out the same (the map or the policy joined them).
const char** XMLParser::Impl::mappedAttributes(const XML_Char** attributes) {
  attributeNames.clear();
  attributeNameOffsets.clear();
  for (const XML_Char** cursor = attributes; *cursor; cursor += 2) {
    attributeNameOffsets.push_back(attributeNames.size());
    if (!appendMappedName(splitExpandedName(*cursor), attributeNames)) {
      failHere(XMLParseError::kUnmappedNamespace, "namespace not in the map");
      return nullptr;
    }
    attributeNames.push_back('\0');
  }
  attributePointers.clear();
  mappedNames.clear();
  for (std::size_t i = 0; i < attributeNameOffsets.size(); ++i) {
    const char* mapped = attributeNames.data() + attributeNameOffsets[i];
    attributePointers.push_back(mapped);
    attributePointers.push_back(attributes[2 * i + 1]);
    mappedNames.emplace_back(mapped);
  }
  attributePointers.push_back(nullptr);
  if (detail::hasRepeatedName(mappedNames)) {
    failHere(XML_ERROR_DUPLICATE_ATTRIBUTE, XML_ErrorString(XML_ERROR_DUPLICATE_ATTRIBUTE));
    return nullptr;
  }
  return attributePointers.data();
}

// Stops the parse with an error of the parser's own at the current event.
void XMLParser::Impl::failHere(int code, std::string_view message) {
  error.code = code;
  error.message = message;
  error.line = XML_GetCurrentLineNumber(expat);
  error.column = XML_GetCurrentColumnNumber(expat) + 1;
  error.elementPath = elementPath();
  errorByte = XML_GetCurrentByteIndex(expat);
  stop();
}

void XMLParser::Impl::startElement(const XML_Char* name, const XML_Char** attributes) {
  if (tracksElements) {
    if (reachedRescanEnd()) return;
    enterElement(name);
  }
  if (!delegate) return;
  if (resolvesNames) {
    startResolvedElement(name, attributes);
    return;
  }
  if (mapsNames) {
    startMappedElement(name, attributes);
    return;
  }
  EventNames names = eventNames(name, processNamespaces, elementScratch);
  deliverStart(names, attributesAsWritten(attributes));
}

void XMLParser::Impl::startMappedElement(const XML_Char* name, const XML_Char** attributes) {
  ExpandedName expanded = splitExpandedName(name);
  elementScratch.clear();
  if (!appendMappedName(expanded, elementScratch)) {
    failHere(XMLParseError::kUnmappedNamespace, "namespace not in the map");
    return;
  }
  const char** mapped = mappedAttributes(attributes);
  if (mapped == nullptr) return;
  qualifiedScratch.clear();
  appendQualifiedName(expanded, qualifiedScratch);
  deliverStart({elementScratch, expanded.uri, qualifiedScratch}, mapped);
}

void XMLParser::Impl::startResolvedElement(const XML_Char* name, const XML_Char** attributes) {
  switch (resolver.start(name, attributes)) {
    case detail::NameResolver::Outcome::Resolved:
      deliverStart({resolver.elementName(), resolver.namespaceURI(), name}, resolver.attributes());
      return;
    case detail::NameResolver::Outcome::Unmapped:
      failHere(XMLParseError::kUnmappedNamespace, "namespace not in the map");
      return;
    case detail::NameResolver::Outcome::Duplicate:
      failHere(XML_ERROR_DUPLICATE_ATTRIBUTE, XML_ErrorString(XML_ERROR_DUPLICATE_ATTRIBUTE));
      return;
    case detail::NameResolver::Outcome::GiveUp:
      giveUpResolving();
      return;
  }
}

// Targets with a colon and document type declarations are read otherwise under namespace
// processing.
void XMLParser::Impl::processingInstruction(const XML_Char* target, const XML_Char*) {
  if (std::strchr(target, ':') != nullptr) giveUpResolving();
}

void XMLParser::Impl::documentType(const XML_Char*, const XML_Char*, const XML_Char*, int) {
  giveUpResolving();
}

void XMLParser::Impl::giveUpResolving() { stop(); }

void XMLParser::Impl::deliverStart(const EventNames& names, const char** attributes) {
  if (rawDelegate) {
    rawDelegate->didStartElementRaw(*owner, names.elementName, names.namespaceURI,
                                    names.qualifiedName, attributes);
    return;
  }
  delegate->didStartElement(*owner, names.elementName, names.namespaceURI, names.qualifiedName,
                            attributeDictionary(attributes));
}

void XMLParser::Impl::endElement(const XML_Char* name) {
  if (tracksElements) {
    // The end of an empty element's tag stands where the next event starts.
    if (reachedRescanEnd(1)) return;
    leaveElement();
  }
  if (!delegate) return;
  if (resolvesNames) {
    std::string_view mapped = resolver.end(name, rawDelegate->readsEndNames());
    delegate->didEndElement(*owner, mapped, resolver.namespaceURI(), name);
    return;
  }
  // A delegate that makes nothing of an end's names is not given them: measuring and splitting
  // them costs more than the rest of the event.
  if (rawDelegate && !rawDelegate->readsEndNames()) {
    delegate->didEndElement(*owner, {}, {}, {});
    return;
  }
  if (mapsNames) {
    // The start of the element had its name accepted, so it maps again here.
    ExpandedName expanded = splitExpandedName(name);
    elementScratch.clear();
    appendMappedName(expanded, elementScratch);
    qualifiedScratch.clear();
    appendQualifiedName(expanded, qualifiedScratch);
    delegate->didEndElement(*owner, elementScratch, expanded.uri, qualifiedScratch);
    return;
  }
  EventNames names = eventNames(name, processNamespaces, elementScratch);
  delegate->didEndElement(*owner, names.elementName, names.namespaceURI, names.qualifiedName);
}

void XMLParser::Impl::characters(const XML_Char* text, int length) {
  if (tracksElements && reachedRescanEnd()) return;
  if (!delegate) return;
  if (inCDATA) {
    cdata.append(text, static_cast<std::size_t>(length));
    return;
  }
  delegate->foundCharacters(*owner, std::string_view(text, static_cast<std::size_t>(length)));
}

void XMLParser::Impl::comment(const XML_Char* text) {
  if (delegate) delegate->foundComment(*owner, text);
}

void XMLParser::Impl::startCDATA() {
  inCDATA = true;
  cdata.clear();
}

// A section's text may come from expat in several runs; it goes to the delegate once, whole.
void XMLParser::Impl::endCDATA() {
  inCDATA = false;
  if (delegate) delegate->foundCDATA(*owner, std::as_bytes(std::span(cdata)));
}

// --- where the parse is ------------------------------------------------------------------------

// The entry of name among the innermost open element's children (of the top level with none),
// added when it is the first of its name.
std::size_t XMLParser::Impl::childNameEntry(std::string_view name) {
  std::size_t first = openElements.empty() ? 0 : openElements.back().children;
  std::size_t names = childNames.size() - first;
  if (names < kWalkedChildNames) {
    for (std::size_t at = childNames.size(); at-- > first;) {
      const ChildName& entry = childNames[at];
      if (entry.size == name.size() &&
          std::memcmp(childNameText.data() + entry.offset, name.data(), name.size()) == 0) {
        return at;
      }
    }
  } else {
    setManyChildrenKey(openElements.size(), name);
    if (names == kWalkedChildNames) {
      // The walk is given up for this element: its names so far go into the map.
      std::string key;
      for (std::size_t at = first; at < childNames.size(); ++at) {
        key.assign(manyChildrenKey, 0, manyChildrenKey.size() - name.size());
        key.append(childNameText, childNames[at].offset, childNames[at].size);
        manyChildNames.emplace(std::move(key), at);
      }
    }
    if (auto found = manyChildNames.find(manyChildrenKey); found != manyChildNames.end()) {
      return found->second;
    }
    manyChildNames.emplace(manyChildrenKey, childNames.size());
  }
  childNames.push_back({childNameText.size(), name.size(), 0});
  childNameText.append(name);
  return childNames.size() - 1;
}

// The key of name in manyChildNames, for children at the given depth.
void XMLParser::Impl::setManyChildrenKey(std::size_t depth, std::string_view name) {
  manyChildrenKey.assign(reinterpret_cast<const char*>(&depth), sizeof depth);
  manyChildrenKey.append(name);
}

void XMLParser::Impl::enterElement(std::string_view name) {
  std::size_t entry = childNameEntry(name);
  ++childNames[entry].count;
  openElements.push_back({entry, childNames.size()});
}

void XMLParser::Impl::leaveElement() noexcept {
  if (openElements.empty()) return;
  std::size_t children = openElements.back().children;
  openElements.pop_back();
  if (children == childNames.size()) return;
  if (childNames.size() - children >= kWalkedChildNames) {
    // Its children's names were in the map; they go with it.
    for (std::size_t at = children; at < childNames.size(); ++at) {
      setManyChildrenKey(
          openElements.size() + 1,
          std::string_view(childNameText).substr(childNames[at].offset, childNames[at].size));
      manyChildNames.erase(manyChildrenKey);
    }
  }
  childNameText.resize(childNames[children].offset);
  childNames.resize(children);
}

void XMLParser::Impl::clearOpenElements() noexcept {
  childNameText.clear();
  childNames.clear();
  openElements.clear();
  manyChildNames.clear();
}

// A parse that reads the input again for the path of an error stops at the error's event: the
// first to start at or past its byte index (past it by after, for an end).
bool XMLParser::Impl::reachedRescanEnd(std::int64_t after) {
  if (rescanUntil < 0 || XML_GetCurrentByteIndex(expat) < rescanUntil + after) return false;
  failHere(XML_ERROR_ABORTED, XML_ErrorString(XML_ERROR_ABORTED));
  return true;
}

// Reads the input again, without a delegate, up to the error, following the open elements
// there: the same events come in the same order, so the elements open at the error's event are
// those the first read had open.
void XMLParser::Impl::findElementPath() {
  if (!error || errorByte < 0 || tracksElements || tentative || pendingException ||
      error.code == XMLParseError::kUnreadableFile) {
    return;
  }
  auto again = std::make_unique<Impl>();
  again->bytes = bytes;
  again->path = path;
  again->processNamespaces = processNamespaces;
  again->naming = naming;
  again->limits = limits;
  again->rescanUntil = errorByte;
  XMLParser rescan(std::move(again));
  rescan.parse();
  error.elementPath = rescan.error().elementPath;
}

std::string XMLParser::Impl::elementPath() const {
  std::string path;
  for (const OpenElement& element : openElements) {
    const ChildName& entry = childNames[element.name];
    std::string_view name(childNameText.data() + entry.offset, entry.size);
    path.push_back('/');
    if (processNamespaces || mapsNames) {
      appendQualifiedName(splitExpandedName(name), path);
    } else {
      path.append(name);
    }
    if (entry.count > 1) path.append("[").append(std::to_string(entry.count)).append("]");
  }
  return path;
}

// --- limits -------------------------------------------------------------------------------------

namespace {

std::string limitMessage(std::string_view limit, std::uint64_t value, std::string_view unit) {
  std::string message(limit);
  message.append(" limit of ").append(std::to_string(value)).append(" ").append(unit);
  return message.append(" exceeded");
}

}  // namespace

// The name's size as written: prefix, colon and local name under namespace processing.
std::size_t XMLParser::Impl::writtenNameSize(const XML_Char* name) const {
  std::string_view written(name);
  if (!processNamespaces && !mapsNames) return written.size();
  ExpandedName expanded = splitExpandedName(written);
  return expanded.local.size() + (expanded.prefix.empty() ? 0 : expanded.prefix.size() + 1);
}

bool XMLParser::Impl::startExceedsLimits(const XML_Char* name, const XML_Char** attributes) {
  if (limits.depth != 0 && depth >= limits.depth) {
    failHere(XMLParseError::kDepthLimit, limitMessage("depth", limits.depth, "elements"));
    return true;
  }
  if (limits.elements != 0 && elementsStarted >= limits.elements) {
    failHere(XMLParseError::kElementsLimit,
             limitMessage("element count", limits.elements, "elements"));
    return true;
  }
  if (limits.nameBytes != 0 && writtenNameSize(name) > limits.nameBytes) {
    failHere(XMLParseError::kNameLimit, limitMessage("name", limits.nameBytes, "bytes"));
    return true;
  }
  std::uint64_t count = 0;
  for (const XML_Char** cursor = attributes; *cursor; cursor += 2) {
    if (limits.attributes != 0 && ++count > limits.attributes) {
      failHere(XMLParseError::kAttributesLimit,
               limitMessage("attribute", limits.attributes, "attributes per element"));
      return true;
    }
    if (limits.nameBytes != 0 && writtenNameSize(cursor[0]) > limits.nameBytes) {
      failHere(XMLParseError::kNameLimit, limitMessage("name", limits.nameBytes, "bytes"));
      return true;
    }
    if (limits.textBytes != 0 && std::strlen(cursor[1]) > limits.textBytes) {
      failHere(XMLParseError::kTextLimit, limitMessage("text", limits.textBytes, "bytes"));
      return true;
    }
  }
  return false;
}

void XMLParser::Impl::startElementWithinLimits(const XML_Char* name, const XML_Char** attributes) {
  if (startExceedsLimits(name, attributes)) return;
  ++depth;
  ++elementsStarted;
  textBytes = 0;
  startElement(name, attributes);
}

void XMLParser::Impl::endElementWithinLimits(const XML_Char* name) {
  --depth;
  textBytes = 0;
  endElement(name);
}

void XMLParser::Impl::charactersWithinLimits(const XML_Char* text, int length) {
  std::uint64_t before = textBytes;
  textBytes += static_cast<std::uint64_t>(length);
  if (limits.textBytes != 0 && textBytes > limits.textBytes) {
    reachTextLimit(text, static_cast<std::size_t>(length), before);
    return;
  }
  characters(text, length);
}

// The position is that of the first byte beyond the limit when the run is the document's own
// text as written, and of the run (an entity's reference, say) otherwise.
void XMLParser::Impl::reachTextLimit(const XML_Char* text, std::size_t length,
                                     std::uint64_t before) {
  failHere(XMLParseError::kTextLimit, limitMessage("text", limits.textBytes, "bytes"));
  if (static_cast<std::size_t>(XML_GetCurrentByteCount(expat)) != length) return;
  auto within = static_cast<std::size_t>(limits.textBytes - before);
  detail::TextPosition position;
  position.advance(std::string_view(text, within));
  if (position.line > 1) {
    error.line += position.line - 1;
    error.column = position.column + 1;
  } else {
    error.column += position.column;
  }
}

// --- driving expat ------------------------------------------------------------------------------

namespace {

// The last plain parser a thread used (no namespace processing, the C library's memory
// functions), kept to be reset for the thread's next document instead of freed and made again.
// Only a parser that read a small document is kept, since its buffer stays as large as that
// document was.
constexpr std::size_t kKeptParserInput = std::size_t{64} << 10;

struct KeptExpat {
  XML_Parser parser = nullptr;
  ~KeptExpat() {
    if (parser) XML_ParserFree(parser);
  }
};

thread_local KeptExpat keptExpat;

// Each parser's hash salt: a secret drawn once per process, mixed with a count of the parsers
// salted so far. expat would otherwise draw its salt from the system for every parser, which
// costs a small document more than its scanning of the first hundred bytes; names still hash
// under a salt no document can guess, and no two parsers share one.
unsigned long nextHashSalt() noexcept {
  static const std::uint64_t secret = [] {
    try {
      std::random_device device;
      return (std::uint64_t{device()} << 32) ^ device();
    } catch (...) {
      // No source of randomness: the clock and where the process was loaded, which a document
      // cannot know either.
      auto clock = std::chrono::steady_clock::now().time_since_epoch().count();
      return static_cast<std::uint64_t>(clock) ^ reinterpret_cast<std::uintptr_t>(&keptExpat);
    }
  }();
  static std::atomic<std::uint64_t> count{0};
  std::uint64_t mixed =
      secret + count.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ull;
  mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ull;
  mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBull;
  mixed ^= mixed >> 31;
  // 0 tells expat to draw one itself.
  return static_cast<unsigned long>(mixed) | 1;
}

bool isPlain(bool namespaces, const XML_Memory_Handling_Suite* memory) noexcept {
  return !namespaces && memory == nullptr;
}

// A plain parser for encoding: the thread's kept one, reset, or a new one; nullptr when there is
// no memory for it.
XML_Parser plainExpat(const char* encoding) noexcept {
  if (XML_Parser kept = std::exchange(keptExpat.parser, nullptr)) {
    if (XML_ParserReset(kept, encoding)) return kept;
    XML_ParserFree(kept);
  }
  return XML_ParserCreate(encoding);
}

}  // namespace

bool XMLParser::Impl::createExpat(const char* encoding) {
  static constexpr XML_Char kSeparator[] = {kNamespaceSeparator, '\0'};
  bool namespaces = (processNamespaces || mapsNames) && !resolvesNames;
  const XML_Memory_Handling_Suite* memory = detail::expatMemoryFunctions.load();
  plainParser = isPlain(namespaces, memory);
  expat = plainParser ? plainExpat(encoding)
                      : XML_ParserCreate_MM(encoding, memory, namespaces ? kSeparator : nullptr);
  if (!expat) {
    error = fixedError(XML_ERROR_NO_MEMORY, XML_ErrorString(XML_ERROR_NO_MEMORY));
    return false;
  }
  XML_SetHashSalt(expat, nextHashSalt());
  if (namespaces) XML_SetReturnNSTriplet(expat, XML_TRUE);
  XML_SetUserData(expat, this);
  // A parse with no limit set pays nothing for them: its handlers do not look.
  if (checksLimits) {
    XML_SetElementHandler(
        expat, handler<&Impl::startElementWithinLimits, const XML_Char*, const XML_Char**>,
        handler<&Impl::endElementWithinLimits, const XML_Char*>);
    XML_SetCharacterDataHandler(expat,
                                handler<&Impl::charactersWithinLimits, const XML_Char*, int>);
  } else {
    XML_SetElementHandler(expat, handler<&Impl::startElement, const XML_Char*, const XML_Char**>,
                          handler<&Impl::endElement, const XML_Char*>);
    XML_SetCharacterDataHandler(expat, handler<&Impl::characters, const XML_Char*, int>);
  }
  if (limits.amplificationFactor >= 1.0) {
    XML_SetBillionLaughsAttackProtectionMaximumAmplification(
        expat, static_cast<float>(limits.amplificationFactor));
  }
  if (limits.amplificationThreshold != 0) {
    XML_SetBillionLaughsAttackProtectionActivationThreshold(expat, limits.amplificationThreshold);
  }
  XML_SetCommentHandler(expat, handler<&Impl::comment, const XML_Char*>);
  XML_SetCdataSectionHandler(expat, handler<&Impl::startCDATA>, handler<&Impl::endCDATA>);
  if (resolvesNames) {
    XML_SetProcessingInstructionHandler(
        expat, handler<&Impl::processingInstruction, const XML_Char*, const XML_Char*>);
    XML_SetStartDoctypeDeclHandler(
        expat,
        handler<&Impl::documentType, const XML_Char*, const XML_Char*, const XML_Char*, int>);
  }
  // No external entity handler is installed, so expat skips references to external entities and
  // never reads the external DTD subset; parameter entities are never fetched from outside.
  XML_SetParamEntityParsing(expat, XML_PARAM_ENTITY_PARSING_NEVER);
  return true;
}

void XMLParser::Impl::recordExpatError() {
  // A fault the parser found itself stopped expat, which reports only that it was stopped.
  if (error) return;
  XML_Error code = XML_GetErrorCode(expat);
  error.code = static_cast<int>(code);
  error.message = XML_ErrorString(code);
  error.line = XML_GetCurrentLineNumber(expat);
  error.column = XML_GetCurrentColumnNumber(expat) + 1;  // expat counts columns from 0
  error.elementPath = elementPath();
  errorByte = XML_GetCurrentByteIndex(expat);
}

void XMLParser::Impl::recordUnknownEncoding(const detail::EncodingChoice& choice) {
  error = fixedError(XMLParseError::kUnknownEncoding, "unknown encoding");
  error.line = choice.line;
  error.column = choice.column;
}

void XMLParser::Impl::recordEncodingConflict(const detail::EncodingChoice& choice) {
  error = fixedError(XML_ERROR_INCORRECT_ENCODING, XML_ErrorString(XML_ERROR_INCORRECT_ENCODING));
  error.line = choice.line;
  error.column = choice.column;
}

void XMLParser::Impl::recordInvalidEncoding() {
  error = fixedError(XMLParseError::kInvalidEncoding, "invalid byte sequence for the encoding");
  error.line = transcodedPosition.line;
  error.column = transcodedPosition.column + 1;
  error.elementPath = elementPath();
  errorByte = XML_GetCurrentByteIndex(expat);
}

// Cuts input down to what is left of the document's limit; exceeded tells whether it was cut.
void XMLParser::Impl::limitDocument(std::string_view& input, bool& exceeded) {
  if (limits.documentBytes == 0) return;
  if (input.size() > bytesLeft) {
    input = input.substr(0, static_cast<std::size_t>(bytesLeft));
    exceeded = true;
  }
  bytesLeft -= input.size();
}

// Stops at the document's limit, where expat's reading of the bytes before it ended.
bool XMLParser::Impl::reachDocumentLimit() {
  error.code = XMLParseError::kDocumentLimit;
  error.message = limitMessage("document size", limits.documentBytes, "bytes");
  error.line = XML_GetCurrentLineNumber(expat);
  error.column = XML_GetCurrentColumnNumber(expat) + 1;
  error.elementPath = elementPath();
  errorByte = XML_GetCurrentByteIndex(expat);
  return false;
}

bool XMLParser::Impl::feed(std::string_view input, bool isFinal) {
  if (XML_Parse(expat, input.data(), static_cast<int>(input.size()), isFinal) == XML_STATUS_OK) {
    return true;
  }
  recordExpatError();
  return false;
}

bool XMLParser::Impl::feedPieces(std::string_view input, bool isFinal) {
  // Several tentative parses run at once, each with a buffer of its own.
  const std::size_t pieceSize = tentative ? kTentativePieceSize : kPieceSize;
  do {
    std::string_view piece = input.substr(0, pieceSize);
    input.remove_prefix(piece.size());
    if (!feed(piece, isFinal && input.empty())) return false;
  } while (!input.empty());
  return true;
}

// Converts input into expat's buffer piece by piece and parses each piece. Returns with input
// holding the bytes of a character cut off at its end, which the next call must put first.
bool XMLParser::Impl::feedTranscoded(detail::Transcoder& transcoder, std::string_view& input,
                                     bool isFinal) {
  using Status = detail::Transcoder::Status;
  for (;;) {
    char* buffer = static_cast<char*>(XML_GetBuffer(expat, static_cast<int>(kPieceSize)));
    if (!buffer) {
      recordExpatError();
      return false;
    }
    char* output = buffer;
    std::size_t space = kPieceSize;
    Status status = transcoder.convert(input, output, space);
    if (status == Status::kDone && isFinal && !transcoder.finish(output, space)) {
      status = Status::kOutputFull;
    }
    std::size_t produced = static_cast<std::size_t>(output - buffer);
    transcodedPosition.advance(std::string_view(buffer, produced));
    bool last = isFinal && status == Status::kDone;
    if (XML_ParseBuffer(expat, static_cast<int>(produced), last) != XML_STATUS_OK) {
      recordExpatError();
      return false;
    }
    switch (status) {
      case Status::kDone:
        return true;
      case Status::kOutputFull:
        continue;
      case Status::kIncomplete:
        if (!isFinal) return true;
        break;
      case Status::kInvalid:
        break;
    }
    recordInvalidEncoding();
    return false;
  }
}

namespace {

// The library's own scanner feeding a delegate as expat's handlers do, names as written. A CDATA
// section comes as characters: only delegates of the library's own take these events, and they
// make the same of both. Under limits it counts what the handlers that watch them count, and
// where one of them would stop the parse, it gives up (expat is to read the document then, and
// report the limit where it is reached) and passes nothing further on.
class DelegateEvents final : public detail::ScannerEvents {
 public:
  // resolver: the names' resolver of a parse that maps names, or nullptr.
  DelegateEvents(XMLParser& parser, XMLParserDelegate& delegate, detail::RawAttributesDelegate& raw,
                 const bool& stopped, const XMLLimits* limits, detail::NameResolver* resolver)
      : parser_(parser),
        delegate_(delegate),
        raw_(raw),
        stopped_(stopped),
        limits_(limits),
        resolver_(resolver),
        takesViews_(raw.takesAttributeViews()),
        readsEndNames_(raw.readsEndNames()) {}

  // A limit would be reached, or the names are left to expat's read (an unmapped namespace or a
  // fault is reported there, with its position; what the resolver is unsure of, otherwise).
  bool leavesToExpat() const noexcept { return reachedLimit_ || leftToExpat_; }
  std::uint64_t elementsStarted() const noexcept { return elements_; }

  void startElement(std::string_view name, detail::AttributeViews attributes) override {
    if (ignoresEvents()) return;
    if (limits_ != nullptr) {
      if (startReachesLimit(name, attributes)) {
        reachedLimit_ = true;
        return;
      }
      ++depth_;
      ++elements_;
      textBytes_ = 0;
    }
    if (resolver_ != nullptr) {
      startResolved(name, attributes);
      return;
    }
    if (takesViews_) {
      raw_.didStartElementViews(parser_, name, attributes);
      return;
    }
    raw_.didStartElementRaw(parser_, name, {}, {}, terminated(attributes));
  }
  void endElement(std::string_view name) override {
    if (ignoresEvents()) return;
    if (limits_ != nullptr) {
      --depth_;
      textBytes_ = 0;
    }
    if (resolver_ != nullptr) {
      std::string_view mapped = resolver_->end(name, readsEndNames_);
      delegate_.didEndElement(parser_, mapped, resolver_->namespaceURI(), name);
      return;
    }
    delegate_.didEndElement(parser_, name, {}, {});
  }
  void characters(std::string_view text) override {
    if (ignoresEvents()) return;
    if (limits_ != nullptr && limits_->textBytes != 0) {
      textBytes_ += text.size();
      if (textBytes_ > limits_->textBytes) {
        reachedLimit_ = true;
        return;
      }
    }
    delegate_.foundCharacters(parser_, text);
  }
  void comment(std::string_view text) override {
    if (ignoresEvents()) return;
    delegate_.foundComment(parser_, text);
  }
  // Targets with a colon, and document type declarations, are read otherwise under namespace
  // processing.
  void processingInstruction(std::string_view target, std::string_view) override {
    if (resolver_ != nullptr && target.find(':') != std::string_view::npos) leftToExpat_ = true;
  }
  bool documentType() override {
    if (resolver_ != nullptr) leftToExpat_ = true;
    return !leavesToExpat();
  }

 private:
  // Once stopped, or once the document is left to expat, what follows is expat's to give.
  bool ignoresEvents() const noexcept { return stopped_ || reachedLimit_ || leftToExpat_; }

  void startResolved(std::string_view name, detail::AttributeViews attributes) {
    if (resolver_->start(name, attributes) != detail::NameResolver::Outcome::Resolved) {
      leftToExpat_ = true;
      return;
    }
    if (takesViews_) {
      raw_.didStartElementViews(parser_, resolver_->elementName(), resolver_->attributeViews());
      return;
    }
    raw_.didStartElementRaw(parser_, resolver_->elementName(), resolver_->namespaceURI(), name,
                            terminated(resolver_->attributeViews()));
  }

  bool startReachesLimit(std::string_view name, detail::AttributeViews attributes) const {
    const XMLLimits& limits = *limits_;
    if (limits.depth != 0 && depth_ >= limits.depth) return true;
    if (limits.elements != 0 && elements_ >= limits.elements) return true;
    if (limits.nameBytes != 0 && name.size() > limits.nameBytes) return true;
    if (limits.attributes != 0 && attributes.size() > limits.attributes) return true;
    for (const detail::AttributeView& attribute : attributes) {
      if (limits.nameBytes != 0 && attribute.name.size() > limits.nameBytes) return true;
      if (limits.textBytes != 0 && attribute.value.size() > limits.textBytes) return true;
    }
    return false;
  }

  // The attributes in the form expat gives them, each name and value ended by a NUL, for a
  // delegate that takes no views. Gathered into one buffer first and pointed into afterwards,
  // because the buffer may move while it grows.
  const char** terminated(detail::AttributeViews attributes) {
    text_.clear();
    for (const detail::AttributeView& attribute : attributes) {
      text_.append(attribute.name).push_back('\0');
      text_.append(attribute.value).push_back('\0');
    }
    pointers_.clear();
    for (const char* at = text_.data(); pointers_.size() < 2 * attributes.size();
         at += std::strlen(at) + 1) {
      pointers_.push_back(at);
    }
    pointers_.push_back(nullptr);
    return pointers_.data();
  }

  XMLParser& parser_;
  XMLParserDelegate& delegate_;
  detail::RawAttributesDelegate& raw_;
  const bool& stopped_;
  const XMLLimits* limits_;  // nullptr when none is watched
  detail::NameResolver* resolver_;
  bool takesViews_;
  bool readsEndNames_;  // asked once: a delegate's answer holds for the parse
  std::string text_;
  std::vector<const char*> pointers_;
  bool reachedLimit_ = false;
  bool leftToExpat_ = false;
  std::uint64_t depth_ = 0;
  std::uint64_t elements_ = 0;
  std::uint64_t textBytes_ = 0;
};

}  // namespace

// The own scanner reads only for a delegate of the library's own that can forget the events it
// was given and take the document again, since expat must read from the start whatever the
// scanner leaves; and only where names as written are asked, or mapped by the library's own
// resolver over them.
bool XMLParser::Impl::mayScanOwn() const { return scannerMayRead() && !tracksElements; }

bool XMLParser::Impl::scannerMayRead() const {
  bool namesAsWritten = resolvesNames || (!processNamespaces && !mapsNames);
  return eventSource == EventSource::Automatic && delegate != nullptr && rawDelegate != nullptr &&
         rawDelegate->canReadAgain() && namesAsWritten && rescanUntil < 0 &&
         !predefinedEntitiesMayAmplify();
}

// expat counts the character each reference to a predefined entity in text stands for as
// expanded, a fifth of the reference's bytes at most: only a factor set that near 1 could be
// breached by a document the scanner reads, and such a parse is left to expat.
bool XMLParser::Impl::predefinedEntitiesMayAmplify() const {
  return limits.amplificationFactor >= 1.0 && limits.amplificationFactor < 1.5;
}

// Whether the own scanner read the document; when it did not, the delegate has forgotten what it
// was given.
bool XMLParser::Impl::scanOwn(std::string_view input) {
  // The tree builder, with no limit to watch and no name to resolve, is given the events
  // straight.
  auto* builder =
      checksLimits || resolvesNames ? nullptr : dynamic_cast<detail::TreeBuilder*>(rawDelegate);
  detail::SubsetScanner::OfThisThread scanner;
  // expat's own threshold, unless the limits set another.
  std::uint64_t amplificationThreshold = limits.amplificationThreshold != 0
                                             ? limits.amplificationThreshold
                                             : detail::SubsetScanner::kExpatAmplificationThreshold;
  if (builder != nullptr) {
    detail::SubsetScanner::Outcome outcome =
        scanner->scan(input, *builder, stopped, amplificationThreshold);
    if (!stopped && outcome == detail::SubsetScanner::Outcome::HandOver) {
      builder->readAgain();
      return false;
    }
    return endOwnScan(0);
  }
  DelegateEvents events(*owner, *delegate, *rawDelegate, stopped, checksLimits ? &limits : nullptr,
                        resolvesNames ? &resolver : nullptr);
  detail::SubsetScanner::Outcome outcome = scanner->scan(input, events, amplificationThreshold);
  if (!stopped && (outcome == detail::SubsetScanner::Outcome::HandOver || events.leavesToExpat())) {
    rawDelegate->readAgain();
    if (resolvesNames) resolver.begin(naming);
    return false;
  }
  return endOwnScan(events.elementsStarted());
}

bool XMLParser::Impl::endOwnScan(std::uint64_t elements) {
  if (stopped && !error) error = fixedError(XML_ERROR_ABORTED, XML_ErrorString(XML_ERROR_ABORTED));
  elementsStarted = elements;
  return true;
}

bool XMLParser::Impl::parseBytes(std::string_view input) {
  bool exceeded = false;
  limitDocument(input, exceeded);
  smallInput = input.size() <= kKeptParserInput;
  detail::EncodingChoice choice = detail::chooseEncoding(input.substr(0, kSniffSize));
  if (choice.route == detail::EncodingChoice::Route::kConflict) {
    recordEncodingConflict(choice);
    return false;
  }
  if (choice.route == detail::EncodingChoice::Route::kExpat) {
    // Past the document's limit, expat reads up to it and reports it there.
    if (!exceeded && mayScanOwn() && scanOwn(input)) return !error;
    if (!createExpat(nullptr) || !feedPieces(input, !exceeded)) return false;
    return !exceeded || reachDocumentLimit();
  }
  detail::Transcoder transcoder(choice.name);
  if (!transcoder.isOpen()) {
    recordUnknownEncoding(choice);
    return false;
  }
  // The document's declaration still names its old encoding; the one given here overrides it.
  if (!createExpat("UTF-8")) return false;
  input.remove_prefix(choice.byteOrderMarkSize);
  if (!feedTranscoded(transcoder, input, !exceeded)) return false;
  return !exceeded || reachDocumentLimit();
}

namespace {

// The error of a file that could not be opened or read: the system's reason (systemError is an
// errno value), or, for a file found shorter than it was, that it shrank.
XMLParseError unreadableFile(int systemError) {
  XMLParseError error;
  error.code = XMLParseError::kUnreadableFile;
  error.message = systemError != 0 ? std::strerror(systemError) : "file shrank while it was read";
  return error;
}

// A file read through its handle: read() gives the count, 0 at the end, or -1 with error set.
class FileInput {
 public:
  FileInput(platform::InputFile& file, XMLParseError& error) : file_(file), error_(error) {}
  long read(char* buffer, std::size_t size) {
    long count = file_.read(buffer, size);
    if (count < 0) error_ = unreadableFile(errno);
    return count;
  }

 private:
  platform::InputFile& file_;
  XMLParseError& error_;
};

// A file open for reading, read as a caller's source is.
class OpenFileSource final : public InputSource {
 public:
  explicit OpenFileSource(platform::InputFile& file) : file_(file) {}
  std::optional<std::size_t> read(std::span<std::byte> buffer, XMLParseError& error) override {
    long count = file_.read(reinterpret_cast<char*>(buffer.data()), buffer.size());
    if (count < 0) {
      error = unreadableFile(errno);
      return std::nullopt;
    }
    return static_cast<std::size_t>(count);
  }

 private:
  platform::InputFile& file_;
};

// A caller's source, read the same way.
class SourceInput {
 public:
  SourceInput(InputSource& source, XMLParseError& error) : source_(source), error_(error) {}
  long read(char* buffer, std::size_t size) {
    std::optional<std::size_t> count =
        source_.read(std::as_writable_bytes(std::span(buffer, size)), error_);
    if (!count) {
      if (!error_) error_ = unreadableFile(EIO);
      return -1;
    }
    return static_cast<long>(std::min(*count, size));
  }

 private:
  InputSource& source_;
  XMLParseError& error_;
};

// Bytes read before from a source, handed out again as that source handed them out: to their
// end, and then the source's failure, if it failed.
class TextInput {
 public:
  TextInput(std::string_view text, const std::optional<XMLParseError>& failure,
            XMLParseError& error)
      : text_(text), failure_(failure), error_(error) {}
  long read(char* buffer, std::size_t size) {
    if (text_.empty() && failure_) {
      error_ = *failure_;
      return -1;
    }
    std::size_t count = text_.copy(buffer, size);
    text_.remove_prefix(count);
    return static_cast<long>(count);
  }

 private:
  std::string_view text_;
  const std::optional<XMLParseError>& failure_;
  XMLParseError& error_;
};

// Bytes read whole. Left uninitialised where nothing was read into them: a document read whole
// is as large as a file is, and filling it first would touch every byte twice.
struct ReadBytes {
  std::unique_ptr<char[]> bytes;
  std::size_t size = 0;

  std::string_view text() const noexcept { return {bytes.get(), size}; }
};

// All of a source, or its first atMost bytes, with its failure if it failed. Read in pieces that
// grow with what came, the first of firstPiece bytes, and put together in one buffer of the size
// read, so that no room is left over beside the tree while the text is parsed. A source whose
// size is known is read into one piece of a byte more than it, which finds its end.
ReadBytes readWhole(InputSource& source, std::uint64_t atMost,
                    std::optional<XMLParseError>& failure,
                    std::size_t firstPiece = std::size_t{1} << 20) {
  std::vector<ReadBytes> pieces;
  std::uint64_t total = 0;
  bool ended = false;
  for (std::size_t size = firstPiece; !ended && !failure && total < atMost;
       size = std::max(size, static_cast<std::size_t>(total / 2))) {
    auto room = static_cast<std::size_t>(std::min<std::uint64_t>(size, atMost - total));
    ReadBytes piece{std::unique_ptr<char[]>(new char[room]), 0};
    while (piece.size < room) {
      XMLParseError error;
      std::optional<std::size_t> count = source.read(
          std::as_writable_bytes(std::span(piece.bytes.get() + piece.size, room - piece.size)),
          error);
      if (!count) {
        failure = error ? error : unreadableFile(EIO);
        break;
      }
      if (*count == 0) {
        ended = true;
        break;
      }
      piece.size += std::min(*count, room - piece.size);
    }
    total += piece.size;
    pieces.push_back(std::move(piece));
  }
  if (pieces.size() == 1) return std::move(pieces.front());
  ReadBytes whole{std::unique_ptr<char[]>(new char[static_cast<std::size_t>(total)]), 0};
  for (ReadBytes& piece : pieces) {
    std::memcpy(whole.bytes.get() + whole.size, piece.bytes.get(), piece.size);
    whole.size += piece.size;
    piece = ReadBytes();
  }
  return whole;
}

// Reads until size bytes are in or the input ends; the count read, or -1 on failure.
template <typename Input>
long readFully(Input& input, char* buffer, std::size_t size) {
  std::size_t total = 0;
  while (total < size) {
    long count = input.read(buffer + total, size - total);
    if (count < 0) return -1;
    if (count == 0) break;
    total += static_cast<std::size_t>(count);
  }
  return static_cast<long>(total);
}

}  // namespace

bool XMLParser::Impl::parseFile(const std::filesystem::path& file) {
  platform::InputFile handle(file);
  if (!handle.isOpen()) {
    error = unreadableFile(errno);
    return false;
  }
  // What cannot be read again for the path of an error has its open elements followed as it
  // is read.
  std::optional<std::uint64_t> size = handle.regularFileSize();
  if (size && readsWholeFile(handle, *size)) return parseWholeFile(handle, *size);
  if (!size) {
    tracksElements = true;
    // A pipe or a device named as a file is read once, as a source is.
    if (scannerMayRead()) {
      OpenFileSource source(handle);
      return parseWholeSource(source);
    }
  }
  FileInput input(handle, error);
  return parseInPieces(input);
}

// A regular file is read whole, then as bytes in memory, where the own scanner may read it: its
// speed is worth the file's bytes held beside a tree larger than they are. Elsewhere the file
// goes to expat in pieces, and memory stays bounded whatever its size: a file beyond the
// document's limit, which is read only up to it; one in an encoding the scanner does not read;
// and every read for which the scanner does not run (a streamed one among them).
bool XMLParser::Impl::readsWholeFile(platform::InputFile& handle, std::uint64_t size) {
  if (!mayScanOwn() || size > std::numeric_limits<std::size_t>::max() / 2) return false;
  if (limits.documentBytes != 0 && size > limits.documentBytes) return false;
  char start[kSniffSize];
  long count = handle.readAt(start, sizeof start, 0);
  if (count < 0) return false;
  detail::EncodingChoice choice =
      detail::chooseEncoding(std::string_view(start, static_cast<std::size_t>(count)));
  return choice.route == detail::EncodingChoice::Route::kExpat;
}

bool XMLParser::Impl::parseWholeFile(platform::InputFile& handle, std::uint64_t size) {
  // Read to its end, which a file that grew or shrank since its size was asked has elsewhere,
  // as a read in pieces finds it.
  OpenFileSource source(handle);
  std::optional<XMLParseError> failure;
  ReadBytes whole = readWhole(source, UINT64_MAX, failure, static_cast<std::size_t>(size) + 1);
  std::string_view text = whole.text();
  if (failure) {
    // What was read is parsed, and the failure reported after it, as a read in pieces does.
    TextInput input(text, failure, error);
    return parseInPieces(input);
  }
  return parseBytes(text);
}

bool XMLParser::Impl::parseSource(InputSource& source) {
  tracksElements = !tentative;  // a source is read once
  if (tracksElements && scannerMayRead()) return parseWholeSource(source);
  SourceInput input(source, error);
  return parseInPieces(input);
}

// A caller's source (a pipe, a decompressor) read into a whole tree is read whole first, so the
// own scanner may read it; what the scanner leaves, expat reads from those bytes, fed as the
// source itself would have fed it, with the open elements followed for an error's path. A source
// that fails part way is parsed up to there and its failure reported, as when it was fed piece
// by piece.
bool XMLParser::Impl::parseWholeSource(InputSource& source) {
  // Beyond the document's limit the rest is not read: expat stops at the limit.
  std::uint64_t atMost = limits.documentBytes == 0 ? UINT64_MAX : limits.documentBytes + 1;
  std::optional<XMLParseError> failure;
  ReadBytes whole = readWhole(source, atMost, failure);
  std::string_view text = whole.text();
  if (!failure && (limits.documentBytes == 0 || text.size() <= limits.documentBytes) &&
      detail::chooseEncoding(text.substr(0, kSniffSize)).route ==
          detail::EncodingChoice::Route::kExpat) {
    tracksElements = false;
    bool scanned = scanOwn(text);
    tracksElements = true;
    if (scanned) return !error;
  }
  TextInput input(text, failure, error);
  return parseInPieces(input);
}

// The input is read in large pieces (straight into expat's buffer when no conversion is needed),
// so memory stays bounded whatever its size.
template <typename Input>
bool XMLParser::Impl::parseInPieces(Input& handle) {
  std::string prefix(kSniffSize, '\0');
  long prefixSize = readFully(handle, prefix.data(), prefix.size());
  if (prefixSize < 0) return false;
  prefix.resize(static_cast<std::size_t>(prefixSize));
  bool atEnd = prefix.size() < kSniffSize;
  // Past the document's limit, reading stops: what is read is cut down to the limit, and the
  // parse ends with the limit's error once that much has been parsed.
  bool exceeded = false;
  {
    std::string_view allowed(prefix);
    limitDocument(allowed, exceeded);
    prefix.resize(allowed.size());
    atEnd = atEnd && !exceeded;
  }
  auto readPiece = [&](char* buffer, std::size_t size) -> long {
    if (limits.documentBytes == 0) return handle.read(buffer, size);
    long count =
        handle.read(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(size, bytesLeft + 1)));
    if (count > 0 && static_cast<std::uint64_t>(count) > bytesLeft) {
      count = static_cast<long>(bytesLeft);
      exceeded = true;
    }
    if (count > 0) bytesLeft -= static_cast<std::uint64_t>(count);
    return count;
  };
  detail::EncodingChoice choice = detail::chooseEncoding(prefix);
  if (choice.route == detail::EncodingChoice::Route::kConflict) {
    recordEncodingConflict(choice);
    return false;
  }

  if (choice.route == detail::EncodingChoice::Route::kExpat) {
    if (!createExpat(nullptr) || !feed(prefix, atEnd)) return false;
    // Several tentative parses run at once, each with a buffer of its own.
    const std::size_t pieceSize = tentative ? kTentativePieceSize : kPieceSize;
    while (!atEnd) {
      if (exceeded) return reachDocumentLimit();
      void* buffer = XML_GetBuffer(expat, static_cast<int>(pieceSize));
      if (!buffer) {
        recordExpatError();
        return false;
      }
      long count = readPiece(static_cast<char*>(buffer), pieceSize);
      if (count < 0) return false;
      atEnd = count == 0 && !exceeded;
      if (XML_ParseBuffer(expat, static_cast<int>(count), atEnd) != XML_STATUS_OK) {
        recordExpatError();
        return false;
      }
    }
    return true;
  }

  detail::Transcoder transcoder(choice.name);
  if (!transcoder.isOpen()) {
    recordUnknownEncoding(choice);
    return false;
  }
  if (!createExpat("UTF-8")) return false;
  // raw holds a cut-off character carried over from the last piece, then the next piece.
  std::vector<char> raw(kPieceSize + kSniffSize);
  std::string_view start = std::string_view(prefix).substr(choice.byteOrderMarkSize);
  std::copy(start.begin(), start.end(), raw.begin());
  std::size_t filled = start.size();
  for (;;) {
    if (!atEnd && !exceeded) {
      long count = readPiece(raw.data() + filled, raw.size() - filled);
      if (count < 0) return false;
      atEnd = count == 0 && !exceeded;
      filled += static_cast<std::size_t>(count);
    }
    std::string_view input(raw.data(), filled);
    if (!feedTranscoded(transcoder, input, atEnd)) return false;
    if (exceeded) return reachDocumentLimit();
    if (atEnd) return true;
    std::copy(input.begin(), input.end(), raw.begin());
    filled = input.size();
  }
}

// Only a delegate of the library's own takes names resolved otherwise than by expat, and only
// one that can take the document again from its start when the resolver gives up.
bool XMLParser::Impl::resolverMayRead() const {
  if (!mapsNames || rawDelegate == nullptr || !detail::ownNameResolution.load()) return false;
  if (tentative) return true;
  // A caller's source (a pipe, a stream being decompressed) cannot be read again.
  if (!rawDelegate->canReadAgain() || source) return false;
  std::error_code failure;
  return !path || std::filesystem::is_regular_file(*path, failure);
}

bool XMLParser::Impl::readDocument() {
  if (path) return parseFile(*path);
  if (source) return parseSource(*source);
  const char* data = reinterpret_cast<const char*>(bytes.data());
  return parseBytes(data ? std::string_view(data, bytes.size()) : std::string_view());
}

// With names mapped, the resolver reads first; a read it did not finish without error (it gave
// up, or the document is malformed, whose error expat's namespace processing may see otherwise
// or elsewhere) is done again by expat's namespace processing, and its verdict stands.
bool XMLParser::Impl::parseDocument() {
  resolvesNames = resolverMayRead();
  bool read = readDocument();
  if (!resolvesNames || tentative || read || abortedByDelegate || pendingException) return read;
  resolvesNames = false;
  releaseExpat();
  stopped = false;
  inCDATA = false;
  cdata.clear();
  error = XMLParseError();
  transcodedPosition = detail::TextPosition();
  rawDelegate->readAgain();
  return readDocument();
}

void XMLParser::Impl::begin(XMLParser* parser) {
  owner = parser;
  running = true;
  stopped = false;
  inCDATA = false;
  pendingException = nullptr;
  error = XMLParseError();
  mapsNames = naming.active();
  resolvesNames = false;
  abortedByDelegate = false;
  // Only a parse that maps names resolves them.
  if (mapsNames) resolver.begin(naming);
  lastURIKnown = false;
  transcodedPosition = detail::TextPosition();
  checksLimits = limits.depth != 0 || limits.textBytes != 0 || limits.attributes != 0 ||
                 limits.nameBytes != 0 || limits.elements != 0;
  depth = 0;
  elementsStarted = 0;
  textBytes = 0;
  bytesLeft = limits.documentBytes;
  tracksElements = rescanUntil >= 0;
  errorByte = -1;
  smallInput = false;
  clearOpenElements();
}

// The parser is kept for the thread's next document when it is plain and read little.
void XMLParser::Impl::releaseExpat() noexcept {
  if (!expat) return;
  if (plainParser && smallInput && keptExpat.parser == nullptr) {
    keptExpat.parser = expat;
  } else {
    XML_ParserFree(expat);
  }
  expat = nullptr;
}

void XMLParser::Impl::end() noexcept {
  releaseExpat();
  running = false;
  cdata.clear();
  cdata.shrink_to_fit();
  clearOpenElements();
  childNameText.shrink_to_fit();
  childNames.shrink_to_fit();
}

void XMLParser::Impl::stop() noexcept {
  stopped = true;
  if (expat) XML_StopParser(expat, XML_FALSE);
}

// --- public interface ---------------------------------------------------------------------------

std::optional<std::uint64_t> detail::ParserAccess::inputBytes(const XMLParser& parser) noexcept {
  const XMLParser::Impl& impl = *parser.impl_;
  if (impl.source) return std::nullopt;
  if (!impl.path) return impl.bytes.size();
  std::error_code failure;
  if (!std::filesystem::is_regular_file(*impl.path, failure)) return std::nullopt;
  std::uint64_t bytes = std::filesystem::file_size(*impl.path, failure);
  if (failure) return std::nullopt;
  return bytes;
}

std::optional<std::string_view> detail::ParserAccess::inputText(const XMLParser& parser) noexcept {
  const XMLParser::Impl& impl = *parser.impl_;
  if (impl.path || impl.source) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(impl.bytes.data()), impl.bytes.size());
}

bool detail::ParserAccess::readsSource(const XMLParser& parser) noexcept {
  return parser.impl_->source != nullptr;
}

const std::filesystem::path* detail::ParserAccess::inputFile(const XMLParser& parser) noexcept {
  return parser.impl_->path ? &*parser.impl_->path : nullptr;
}

std::optional<std::string> detail::ParserAccess::readInput(const XMLParser& parser,
                                                           std::uint64_t offset,
                                                           std::size_t count) {
  const XMLParser::Impl& impl = *parser.impl_;
  if (impl.source) return std::nullopt;
  if (!impl.path) {
    std::string_view text = *inputText(parser);
    if (offset >= text.size()) return std::string();
    return std::string(text.substr(static_cast<std::size_t>(offset), count));
  }
  platform::InputFile file(*impl.path);
  std::string read(count, '\0');
  std::size_t filled = 0;
  while (file.isOpen() && filled < count) {
    long got = file.readAt(read.data() + filled, count - filled, offset + filled);
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (!file.isOpen()) return std::nullopt;
  read.resize(filled);
  return read;
}

const XMLLimits& detail::ParserAccess::limits(const XMLParser& parser) noexcept {
  static const XMLLimits kNone;
  return parser.impl_ ? parser.impl_->limits : kNone;
}

void detail::ParserAccess::setTentative(XMLParser& parser) noexcept {
  if (parser.impl_) parser.impl_->tentative = true;
}

void detail::ParserAccess::setLimits(XMLParser& parser, const XMLLimits& limits) noexcept {
  if (parser.impl_) parser.impl_->limits = limits;
}

XMLParser::XMLParser(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}

XMLParser::XMLParser(std::span<const std::byte> bytes) : impl_(std::make_unique<Impl>()) {
  impl_->bytes = bytes;
}

XMLParser::XMLParser(std::string_view text)
    : XMLParser(std::as_bytes(std::span<const char>(text.data(), text.size()))) {}

XMLParser XMLParser::fromSource(std::unique_ptr<InputSource> source) {
  auto impl = std::make_unique<Impl>();
  impl->source = std::move(source);
  return XMLParser(std::move(impl));
}

XMLParser XMLParser::fromFile(const std::filesystem::path& path) {
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  return XMLParser(std::move(impl));
}

XMLParser::XMLParser(XMLParser&&) noexcept = default;
XMLParser& XMLParser::operator=(XMLParser&&) noexcept = default;
XMLParser::~XMLParser() = default;

void XMLParser::setDelegate(XMLParserDelegate* delegate) noexcept {
  if (!impl_) return;
  impl_->delegate = delegate;
  impl_->rawDelegate = dynamic_cast<detail::RawAttributesDelegate*>(delegate);
}

XMLParserDelegate* XMLParser::delegate() const noexcept {
  return impl_ ? impl_->delegate : nullptr;
}

void XMLParser::setShouldProcessNamespaces(bool process) noexcept {
  if (impl_) impl_->processNamespaces = process;
}

bool XMLParser::shouldProcessNamespaces() const noexcept {
  return impl_ && impl_->processNamespaces;
}

void XMLParser::setEventSource(EventSource source) noexcept {
  if (impl_) impl_->eventSource = source;
}

XMLParser::EventSource XMLParser::eventSource() const noexcept {
  return impl_ ? impl_->eventSource : EventSource::Automatic;
}

void detail::ParserAccess::setNamespaceNaming(XMLParser& parser, NamespaceNaming naming) noexcept {
  if (parser.impl_) parser.impl_->naming = std::move(naming);
}

const detail::NamespaceNaming& detail::ParserAccess::namespaceNaming(
    const XMLParser& parser) noexcept {
  static const NamespaceNaming kNone;
  return parser.impl_ ? parser.impl_->naming : kNone;
}

bool XMLParser::parse() {
  return detail::ParserAccess::run(*this, [](Impl& state) {
    state.parseDocument();
    state.findElementPath();
  });
}

template <typename Read>
bool detail::ParserAccess::run(XMLParser& parser, Read read) {
  if (!parser.impl_ || parser.impl_->running) return false;
  XMLParser::Impl& state = *parser.impl_;
  state.begin(&parser);
  // Ends the parse however it is left, an exception included.
  struct Ending {
    XMLParser::Impl& state;
    ~Ending() { state.end(); }
  } ending{state};
  read(state);
  if (state.pendingException) std::rethrow_exception(std::exchange(state.pendingException, {}));
  return !state.error;
}

void XMLParser::abortParsing() noexcept {
  if (!impl_ || !impl_->running) return;
  impl_->abortedByDelegate = true;
  impl_->stop();
}

const XMLParseError& XMLParser::error() const noexcept {
  static const XMLParseError kNoError;
  return impl_ ? impl_->error : kNoError;
}

}  // namespace orvane
