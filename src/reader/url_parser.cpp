// The reader: settings, the shared reader, the entry points, and the literal key search.

#include <memory>
#include <orvane/reader.hpp>
#include <string>
#include <utility>
#include <vector>

#include "node/key_path.hpp"
#include "reader/parser_internal.hpp"
#include "reader/read_paths.hpp"
#include "reader/tree_builder.hpp"

namespace orvane {

namespace {

// Turns XML from a parser, bytes, a string or a file into a Dictionary, either as a whole tree or
// streamed node by node to a visitor at a key path. The input forms narrow down to the XMLParser
// form, which calls read; there a per-parse State holding a TreeBuilder is created, the parser is
// set up and run, and the root is taken before cleanup. A non-null state_ marks a parse in
// progress, which read checks to decide on a nested copy. Settings are independent atomics with
// relaxed ordering, while the namespace map is swapped under a lock. The free functions work on a
// copy of the shared reader.
constexpr auto kRelaxed = std::memory_order_relaxed;

// Reads the settings one by one into a plain struct for the builder, with the two mode enums
// carried as integers. Namespaces and limits are absent because read hands those to the parser
// through ParserAccess instead.
detail::ReaderSettings settingsOf(const XMLURLParser& reader) {
  detail::ReaderSettings settings;
  settings.collapseTextNodes = reader.collapseTextNodes();
  settings.stripEmptyNodes = reader.stripEmptyNodes();
  settings.trimWhiteSpace = reader.trimWhiteSpace();
  settings.alwaysUseArrays = reader.alwaysUseArrays();
  settings.preserveComments = reader.preserveComments();
  settings.wrapRootNode = reader.wrapRootNode();
  settings.attributesMode = static_cast<std::int64_t>(reader.attributesMode());
  settings.nodeNameMode = static_cast<std::int64_t>(reader.nodeNameMode());
  return settings;
}

// The keys of a streamed read's path, kept for the read; none when it is empty or has an empty
// key.
std::vector<std::string> streamKeysOf(std::string_view path) {
  // The views in keys point into path, so they are turned into owning strings before the function
  // returns.
  std::vector<std::string_view> keys = detail::splitKeyPath(path);
  return std::vector<std::string>(keys.begin(), keys.end());
}

// Built by hand because this failure is found before read is called, so there is no parser error
// to report. Both keyed entry points return it together with an empty Dictionary and leave the
// parser unrun.
XMLParseError invalidKeyPath() {
  XMLParseError error;
  error.code = XMLParseError::kInvalidKeyPath;
  error.message = "key path is empty or has an empty key";
  return error;
}

}  // namespace

// What lives for one parse only. It is built at the start of read and dropped by its Cleanup, so
// settings reach the builder once per parse, and a reader between parses holds no builder.
struct XMLURLParser::State {
  explicit State(const detail::ReaderSettings& settings) : builder(settings) {}
  detail::TreeBuilder builder;
};

XMLURLParser::XMLURLParser() = default;

// Starts from a default reader and lets assignment copy the settings. state_ is not among them, so
// a copy made during a parse starts idle; read relies on this for nested calls.
XMLURLParser::XMLURLParser(const XMLURLParser& other) : XMLParserDelegate() { *this = other; }

// Copies settings through the public accessors and leaves state_ of both readers alone. A new
// setting has to be added here as well, or copies of the shared reader, which the free functions
// use, would lose it.
XMLURLParser& XMLURLParser::operator=(const XMLURLParser& other) {
  if (this == &other) return *this;
  setCollapseTextNodes(other.collapseTextNodes());
  setStripEmptyNodes(other.stripEmptyNodes());
  setTrimWhiteSpace(other.trimWhiteSpace());
  setAlwaysUseArrays(other.alwaysUseArrays());
  setPreserveComments(other.preserveComments());
  setWrapRootNode(other.wrapRootNode());
  setAttributesMode(other.attributesMode());
  setNodeNameMode(other.nodeNameMode());
  setUnmappedNamespaces(other.unmappedNamespaces());
  // The pointer is fetched from other before this reader's lock is taken, so the two
  // namespacesLock members are not held together and two readers assigned to each other at once
  // can't block one another. Both readers then share one const map instead of copying it.
  std::shared_ptr<const NamespaceMap> namespaces = other.sharedNamespaces();
  std::lock_guard lock(settings_.namespacesLock);
  settings_.namespaces = std::move(namespaces);
  // Runs while the lock is still held, which works because setLimits touches only atomics and does
  // not take namespacesLock.
  setLimits(other.limits());
  return *this;
}

// Defaulted here, below the definition of State, because destroying state_ needs the complete
// type.
XMLURLParser::~XMLURLParser() = default;

// A function-local static: it is constructed on the first call, and the language makes that
// construction happen once even when threads race to it. Settings changed on it affect later calls
// of the free functions, since each of those copies it at its start.
XMLURLParser& XMLURLParser::sharedInstance() {
  static XMLURLParser shared;
  return shared;
}

// --- settings -----------------------------------------------------------------------------------

bool XMLURLParser::collapseTextNodes() const noexcept {
  return settings_.collapseTextNodes.load(kRelaxed);
}
void XMLURLParser::setCollapseTextNodes(bool collapse) noexcept {
  settings_.collapseTextNodes.store(collapse, kRelaxed);
}
bool XMLURLParser::stripEmptyNodes() const noexcept {
  return settings_.stripEmptyNodes.load(kRelaxed);
}
void XMLURLParser::setStripEmptyNodes(bool strip) noexcept {
  settings_.stripEmptyNodes.store(strip, kRelaxed);
}
bool XMLURLParser::trimWhiteSpace() const noexcept {
  return settings_.trimWhiteSpace.load(kRelaxed);
}
void XMLURLParser::setTrimWhiteSpace(bool trim) noexcept {
  settings_.trimWhiteSpace.store(trim, kRelaxed);
}
bool XMLURLParser::alwaysUseArrays() const noexcept {
  return settings_.alwaysUseArrays.load(kRelaxed);
}
void XMLURLParser::setAlwaysUseArrays(bool always) noexcept {
  settings_.alwaysUseArrays.store(always, kRelaxed);
}
bool XMLURLParser::preserveComments() const noexcept {
  return settings_.preserveComments.load(kRelaxed);
}
void XMLURLParser::setPreserveComments(bool preserve) noexcept {
  settings_.preserveComments.store(preserve, kRelaxed);
}
bool XMLURLParser::wrapRootNode() const noexcept { return settings_.wrapRootNode.load(kRelaxed); }
void XMLURLParser::setWrapRootNode(bool wrap) noexcept {
  settings_.wrapRootNode.store(wrap, kRelaxed);
}
// The stored integer is turned back into the enum without a range check, unlike
// unmappedNamespaces, so a value cast from outside the named modes comes back as it was stored.
AttributesMode XMLURLParser::attributesMode() const noexcept {
  return AttributesMode{settings_.attributesMode.load(kRelaxed)};
}
void XMLURLParser::setAttributesMode(AttributesMode mode) noexcept {
  settings_.attributesMode.store(static_cast<std::int64_t>(mode), kRelaxed);
}
NodeNameMode XMLURLParser::nodeNameMode() const noexcept {
  return NodeNameMode{settings_.nodeNameMode.load(kRelaxed)};
}
void XMLURLParser::setNodeNameMode(NodeNameMode mode) noexcept {
  settings_.nodeNameMode.store(static_cast<std::int64_t>(mode), kRelaxed);
}

// Returns a copy that the caller may change freely. The shared pointer keeps the map alive while
// it is copied outside the lock, and a null pointer reads as an empty map.
NamespaceMap XMLURLParser::namespaces() const {
  std::shared_ptr<const NamespaceMap> namespaces = sharedNamespaces();
  return namespaces ? *namespaces : NamespaceMap();
}
// Replaces the map as a whole instead of editing it. The new map is allocated before the lock is
// taken, which keeps the locked section short, and whoever already holds the previous pointer goes
// on reading the old map unchanged.
void XMLURLParser::setNamespaces(NamespaceMap namespaces) {
  auto shared = std::make_shared<const NamespaceMap>(std::move(namespaces));
  std::lock_guard lock(settings_.namespacesLock);
  settings_.namespaces = std::move(shared);
}
// Copies the pointer under the lock, because a shared_ptr can't be read while another thread
// assigns it. The result may be null, as namespaces allows for.
std::shared_ptr<const NamespaceMap> XMLURLParser::sharedNamespaces() const {
  std::lock_guard lock(settings_.namespacesLock);
  return settings_.namespaces;
}
// Stored values from 0 to 3 are returned as the enum and others fall back to AsWritten: a stored 2
// comes back as policy 2, while 7 or -1 reads as AsWritten.
UnmappedNamespaces XMLURLParser::unmappedNamespaces() const noexcept {
  // Loaded once into a local so that the range check and the conversion see the same value even if
  // another thread stores a new policy in between.
  std::int64_t policy = settings_.unmappedNamespaces.load(kRelaxed);
  return policy >= 0 && policy <= 3 ? UnmappedNamespaces{policy} : UnmappedNamespaces::AsWritten;
}
void XMLURLParser::setUnmappedNamespaces(UnmappedNamespaces policy) noexcept {
  settings_.unmappedNamespaces.store(static_cast<std::int64_t>(policy), kRelaxed);
}

// Gathers the limits with one load per field. The fields are atomic one by one and not as a group,
// so a call that overlaps setLimits can return some old and some new values.
XMLLimits XMLURLParser::limits() const noexcept {
  XMLLimits limits;
  limits.depth = settings_.depthLimit.load(kRelaxed);
  limits.documentBytes = settings_.documentLimit.load(kRelaxed);
  limits.textBytes = settings_.textLimit.load(kRelaxed);
  limits.attributes = settings_.attributesLimit.load(kRelaxed);
  limits.nameBytes = settings_.nameLimit.load(kRelaxed);
  limits.elements = settings_.elementsLimit.load(kRelaxed);
  limits.amplificationFactor = settings_.amplificationFactor.load(kRelaxed);
  limits.amplificationThreshold = settings_.amplificationThreshold.load(kRelaxed);
  return limits;
}
// Stores the fields separately, in step with limits. A field added to XMLLimits needs a line in
// both, or it would be lost when a reader is copied and when read passes its limits to the parser.
void XMLURLParser::setLimits(const XMLLimits& limits) noexcept {
  settings_.depthLimit.store(limits.depth, kRelaxed);
  settings_.documentLimit.store(limits.documentBytes, kRelaxed);
  settings_.textLimit.store(limits.textBytes, kRelaxed);
  settings_.attributesLimit.store(limits.attributes, kRelaxed);
  settings_.nameLimit.store(limits.nameBytes, kRelaxed);
  settings_.elementsLimit.store(limits.elements, kRelaxed);
  settings_.amplificationFactor.store(limits.amplificationFactor, kRelaxed);
  settings_.amplificationThreshold.store(limits.amplificationThreshold, kRelaxed);
}

// A ready-made set that takes effect once it is passed to setLimits. The shifts give binary sizes:
// 1 << 30 is 1,073,741,824 bytes for the document, 10 << 20 is 10,485,760 for text, and 8 << 20 is
// 8,388,608 for the amplification threshold.
XMLLimits XMLLimits::untrusted() noexcept {
  XMLLimits limits;
  limits.depth = 1000;
  limits.documentBytes = std::uint64_t{1} << 30;
  limits.textBytes = std::uint64_t{10} << 20;
  limits.attributes = 10000;
  limits.nameBytes = 1000;
  limits.elements = 50000000;
  limits.amplificationFactor = 100.0;
  limits.amplificationThreshold = std::uint64_t{8} << 20;
  return limits;
}

// --- entry points -------------------------------------------------------------------------------

Dictionary XMLURLParser::dictionaryWithParser(XMLParser& parser) {
  XMLParseError ignored;
  return dictionaryWithParser(parser, ignored);
}

// The null visitor selects the whole-tree branch of read, where the empty key list goes unused.
// error is overwritten with the parser's own error after the parse, so a value left from an
// earlier call does not linger.
Dictionary XMLURLParser::dictionaryWithParser(XMLParser& parser, XMLParseError& error) {
  return read(parser, error, {}, nullptr);
}

// One parse of parser with this reader's settings: of the whole tree, or, with a visitor, streamed
// at streamKeys.
Dictionary XMLURLParser::read(XMLParser& parser, XMLParseError& error,
                              std::vector<std::string> streamKeys, const NodeVisitor* visit,
                              detail::RenderedStream* rendered) {
  // A reader holds one parse at a time; a call made from inside a running parse (from a
  // caller's own delegate, say) reads with a copy of the settings instead.
  if (state_) {
    // The copy has no state_ of its own yet, so the call below takes the normal path and goes no
    // deeper. The outer builder stays untouched and continues when the inner read returns.
    XMLURLParser nested(*this);
    return nested.read(parser, error, std::move(streamKeys), visit, rendered);
  }
  // Whatever happens (even an allocation failure), the parser is left naming no delegate and
  // the working state is dropped.
  struct Cleanup {
    XMLURLParser& reader;
    XMLParser& parser;
    // The limits the parser had before this read, put back afterwards so that the caller's own
    // later use of the parser is not bound by the reader's.
    XMLLimits parserLimits;
    ~Cleanup() {
      // The parser lets go of its delegate before state_ is reset at the end, because that
      // delegate is the builder inside state_; in the other order the parser would for a moment
      // name a destroyed object.
      parser.setDelegate(nullptr);
      // Naming goes back to an empty setting, not to a saved one as the limits do.
      detail::ParserAccess::setNamespaceNaming(parser, {});
      detail::ParserAccess::setLimits(parser, parserLimits);
      reader.state_.reset();
    }
  };
  // Created before the parser is touched: if this allocation throws, state_ stays null and the
  // parser is as the caller left it, so there is nothing to undo.
  state_ = std::make_unique<State>(settingsOf(*this));
  // The initializer reads the parser's limits here, before they are replaced below. From this
  // point on, leaving the function by return or by exception runs the cleanup.
  Cleanup cleanup{*this, parser, detail::ParserAccess::limits(parser)};
  // Takes one snapshot of the map pointer for the parse, so a setNamespaces call made meanwhile
  // swaps the reader's map without changing the one handed to the parser.
  detail::ParserAccess::setNamespaceNaming(parser, {sharedNamespaces(), unmappedNamespaces()});
  // The reader's limits hold for its read of the caller's parser, and only for that.
  detail::ParserAccess::setLimits(parser, limits());
  // No visitor means a whole-tree read. An exception thrown inside parseInto passes through to the
  // caller, with error left unassigned and the cleanup still run.
  if (visit == nullptr) {
    detail::parseInto(parser, state_->builder);
    error = parser.error();
    // The return value is built before local objects are destroyed, so the root is out of the
    // builder by the time Cleanup resets state_.
    return state_->builder.takeRoot();
  }
  // Must come before streamInto, as it tells the builder where to stream and whom to call. The
  // visitor is passed by reference and belongs to the caller, who is still waiting in the call
  // during the parse.
  state_->builder.streamAt(std::move(streamKeys), *visit);
  bool stopped = false;
  // Only StreamStopped is caught, since it signals an early end and not a failure. Other
  // exceptions, such as one thrown by the visitor, are not handled here.
  try {
    detail::streamInto(parser, state_->builder, rendered);
  } catch (const detail::TreeBuilder::StreamStopped&) {
    stopped = true;
  }
  // After an early stop the caller gets a default error, whatever the parser recorded when it was
  // cut short. The root is returned in both cases.
  error = stopped ? XMLParseError() : parser.error();
  return state_->builder.takeRoot();
}

Dictionary XMLURLParser::dictionaryWithData(std::span<const std::byte> data) {
  XMLParseError ignored;
  return dictionaryWithData(data, ignored);
}

// The parser lives for this call only, and the work is left to the parser form, so settings,
// limits and error handling are the same for each kind of input.
Dictionary XMLURLParser::dictionaryWithData(std::span<const std::byte> data, XMLParseError& error) {
  XMLParser parser(data);
  return dictionaryWithParser(parser, error);
}

Dictionary XMLURLParser::dictionaryWithString(std::string_view string) {
  XMLParseError ignored;
  return dictionaryWithString(string, ignored);
}

// Views the characters as bytes without copying them. The length comes from the view, so the text
// needs no terminating null and may contain null characters.
Dictionary XMLURLParser::dictionaryWithString(std::string_view string, XMLParseError& error) {
  return dictionaryWithData(std::as_bytes(std::span(string.data(), string.size())), error);
}

Dictionary XMLURLParser::dictionaryWithFile(const std::filesystem::path& path) {
  XMLParseError ignored;
  return dictionaryWithFile(path, ignored);
}

Dictionary XMLURLParser::dictionaryWithFile(const std::filesystem::path& path,
                                            XMLParseError& error) {
  XMLParser parser = XMLParser::fromFile(path);
  return dictionaryWithParser(parser, error);
}

// --- streamed reads -----------------------------------------------------------------------------

Dictionary XMLURLParser::streamNodes(XMLParser& parser, std::string_view keyPath,
                                     const NodeVisitor& visit) {
  XMLParseError ignored;
  return streamNodes(parser, keyPath, visit, ignored);
}

// The key path is checked before the parser is used. On an empty path or one with an empty key,
// visit is not called and the parser can still be used for another read.
Dictionary XMLURLParser::streamNodes(XMLParser& parser, std::string_view keyPath,
                                     const NodeVisitor& visit, XMLParseError& error) {
  std::vector<std::string> keys = streamKeysOf(keyPath);
  if (keys.empty()) {
    error = invalidKeyPath();
    return Dictionary();
  }
  // Passes the address of visit, which is what makes read stream instead of building the whole
  // tree.
  return read(parser, error, std::move(keys), &visit);
}

Dictionary XMLURLParser::streamNodes(std::span<const std::byte> data, std::string_view keyPath,
                                     const NodeVisitor& visit) {
  XMLParseError ignored;
  return streamNodes(data, keyPath, visit, ignored);
}

// The key path check sits in the parser form, so this and the string form reach it by delegation
// and report a bad path the same way.
Dictionary XMLURLParser::streamNodes(std::span<const std::byte> data, std::string_view keyPath,
                                     const NodeVisitor& visit, XMLParseError& error) {
  XMLParser parser(data);
  return streamNodes(parser, keyPath, visit, error);
}

Dictionary XMLURLParser::streamNodes(std::string_view string, std::string_view keyPath,
                                     const NodeVisitor& visit) {
  XMLParseError ignored;
  return streamNodes(string, keyPath, visit, ignored);
}

Dictionary XMLURLParser::streamNodes(std::string_view string, std::string_view keyPath,
                                     const NodeVisitor& visit, XMLParseError& error) {
  return streamNodes(std::as_bytes(std::span(string.data(), string.size())), keyPath, visit, error);
}

Dictionary XMLURLParser::streamNodes(const std::filesystem::path& path, std::string_view keyPath,
                                     const NodeVisitor& visit) {
  XMLParseError ignored;
  return streamNodes(path, keyPath, visit, ignored);
}

// The parser is made from the file first and the key path is checked afterwards, inside the parser
// form.
Dictionary XMLURLParser::streamNodes(const std::filesystem::path& path, std::string_view keyPath,
                                     const NodeVisitor& visit, XMLParseError& error) {
  XMLParser parser = XMLParser::fromFile(path);
  return streamNodes(parser, keyPath, visit, error);
}

// --- streamed reads to text
// -----------------------------------------------------------------------

Dictionary XMLURLParser::streamRenderedNodes(XMLParser& parser, std::string_view keyPath,
                                             const NodeRenderer& render,
                                             const RenderedNodeVisitor& visit) {
  XMLParseError ignored;
  return streamRenderedNodes(parser, keyPath, render, visit, ignored);
}

// Works like streamNodes, but the visitor given to read comes from a RenderedStream that joins
// render and visit.
Dictionary XMLURLParser::streamRenderedNodes(XMLParser& parser, std::string_view keyPath,
                                             const NodeRenderer& render,
                                             const RenderedNodeVisitor& visit,
                                             XMLParseError& error) {
  std::vector<std::string> keys = streamKeysOf(keyPath);
  if (keys.empty()) {
    error = invalidKeyPath();
    return Dictionary();
  }
  // Lives on this stack frame until read has returned, which matters because read uses it twice:
  // its visitor goes to the builder, and its address goes to streamInto. Both must belong to the
  // same object.
  detail::RenderedStream rendered(render, visit);
  return read(parser, error, std::move(keys), &rendered.visitor(), &rendered);
}

Dictionary XMLURLParser::streamRenderedNodes(std::span<const std::byte> data,
                                             std::string_view keyPath, const NodeRenderer& render,
                                             const RenderedNodeVisitor& visit) {
  XMLParseError ignored;
  return streamRenderedNodes(data, keyPath, render, visit, ignored);
}

Dictionary XMLURLParser::streamRenderedNodes(std::span<const std::byte> data,
                                             std::string_view keyPath, const NodeRenderer& render,
                                             const RenderedNodeVisitor& visit,
                                             XMLParseError& error) {
  XMLParser parser(data);
  return streamRenderedNodes(parser, keyPath, render, visit, error);
}

Dictionary XMLURLParser::streamRenderedNodes(std::string_view string, std::string_view keyPath,
                                             const NodeRenderer& render,
                                             const RenderedNodeVisitor& visit) {
  XMLParseError ignored;
  return streamRenderedNodes(string, keyPath, render, visit, ignored);
}

// Goes through the byte form and then the parser form, so the RenderedStream is created in one
// place for the different inputs.
Dictionary XMLURLParser::streamRenderedNodes(std::string_view string, std::string_view keyPath,
                                             const NodeRenderer& render,
                                             const RenderedNodeVisitor& visit,
                                             XMLParseError& error) {
  return streamRenderedNodes(std::as_bytes(std::span(string.data(), string.size())), keyPath,
                             render, visit, error);
}

Dictionary XMLURLParser::streamRenderedNodes(const std::filesystem::path& path,
                                             std::string_view keyPath, const NodeRenderer& render,
                                             const RenderedNodeVisitor& visit) {
  XMLParseError ignored;
  return streamRenderedNodes(path, keyPath, render, visit, ignored);
}

Dictionary XMLURLParser::streamRenderedNodes(const std::filesystem::path& path,
                                             std::string_view keyPath, const NodeRenderer& render,
                                             const RenderedNodeVisitor& visit,
                                             XMLParseError& error) {
  XMLParser parser = XMLParser::fromFile(path);
  return streamRenderedNodes(parser, keyPath, render, visit, error);
}

// --- the literal key search ---------------------------------------------------------------------

Value XMLURLParser::nameForNode(const Dictionary& node, const Dictionary& dictionary) {
  if (Value name = node.nodeName()) return name;
  if (!node) return Value();
  const Value wanted(node);
  for (const auto& entry : dictionary) {
    // A direct value matches by identity and not by equal content, so two nodes that look alike
    // under different keys are not confused.
    if (entry.value.isSameObject(wanted)) return Value(entry.key);
    // Repeated elements share one key with an array as its value: for an entry "item" holding the
    // array [a, b], a search for b gives "item".
    if (Array array = entry.value.array(); array && array.contains(wanted)) {
      return Value(entry.key);
    }
  }
  return Value();
}

// --- events -------------------------------------------------------------------------------------

// The parser is given the builder as its delegate; these forward events that reach the reader
// itself (a caller that drives it by hand) to the parse in progress, and drop them otherwise.
void XMLURLParser::didStartElement(XMLParser& parser, std::string_view elementName,
                                   std::string_view namespaceURI, std::string_view qualifiedName,
                                   const Dictionary& attributes) {
  if (state_) {
    state_->builder.didStartElement(parser, elementName, namespaceURI, qualifiedName, attributes);
  }
}

void XMLURLParser::didEndElement(XMLParser& parser, std::string_view elementName,
                                 std::string_view namespaceURI, std::string_view qualifiedName) {
  if (state_) state_->builder.didEndElement(parser, elementName, namespaceURI, qualifiedName);
}

void XMLURLParser::foundCharacters(XMLParser& parser, std::string_view characters) {
  if (state_) state_->builder.foundCharacters(parser, characters);
}

void XMLURLParser::foundCDATA(XMLParser& parser, std::span<const std::byte> block) {
  if (state_) state_->builder.foundCDATA(parser, block);
}

void XMLURLParser::foundComment(XMLParser& parser, std::string_view comment) {
  if (state_) state_->builder.foundComment(parser, comment);
}

// --- dictionary-level entry points --------------------------------------------------------------

Dictionary dictionaryWithXMLParser(XMLParser& parser) {
  XMLURLParser reader(XMLURLParser::sharedInstance());
  return reader.dictionaryWithParser(parser);
}

Dictionary dictionaryWithXMLParser(XMLParser& parser, XMLParseError& error) {
  XMLURLParser reader(XMLURLParser::sharedInstance());
  return reader.dictionaryWithParser(parser, error);
}

Dictionary dictionaryWithXMLData(std::span<const std::byte> data) {
  XMLURLParser reader(XMLURLParser::sharedInstance());
  return reader.dictionaryWithData(data);
}

Dictionary dictionaryWithXMLData(std::span<const std::byte> data, XMLParseError& error) {
  XMLURLParser reader(XMLURLParser::sharedInstance());
  return reader.dictionaryWithData(data, error);
}

Dictionary dictionaryWithXMLString(std::string_view string) {
  XMLURLParser reader(XMLURLParser::sharedInstance());
  return reader.dictionaryWithString(string);
}

Dictionary dictionaryWithXMLString(std::string_view string, XMLParseError& error) {
  XMLURLParser reader(XMLURLParser::sharedInstance());
  return reader.dictionaryWithString(string, error);
}

Dictionary dictionaryWithXMLFile(const std::filesystem::path& path) {
  XMLURLParser reader(XMLURLParser::sharedInstance());
  return reader.dictionaryWithFile(path);
}

// The copy is taken before the file is opened, so settings changed on the shared reader after that
// point do not affect this read.
Dictionary dictionaryWithXMLFile(const std::filesystem::path& path, XMLParseError& error) {
  XMLURLParser reader(XMLURLParser::sharedInstance());
  return reader.dictionaryWithFile(path, error);
}

// The input forms of a streamed read with a fresh copy of the shared reader.
template <typename Input>
Dictionary streamWithSharedSettings(Input&& input, std::string_view keyPath,
                                    const NodeVisitor& visit, XMLParseError& error) {
  // The copy lives until the streamed read has returned, so the visitor may call these functions
  // again, and each such call gets a reader of its own.
  XMLURLParser reader(XMLURLParser::sharedInstance());
  // The overload is chosen by the type of input: parser, bytes, string or path. Forwarding keeps
  // an XMLParser as a reference, so the caller's own parser is run and holds its state afterwards.
  return reader.streamNodes(std::forward<Input>(input), keyPath, visit, error);
}

// Passes a local error that is dropped, so a bad key path looks the same to the caller as a read
// that gave an empty Dictionary; the form with an error argument tells them apart.
Dictionary streamNodes(XMLParser& parser, std::string_view keyPath, const NodeVisitor& visit) {
  XMLParseError ignored;
  return streamWithSharedSettings(parser, keyPath, visit, ignored);
}

Dictionary streamNodes(XMLParser& parser, std::string_view keyPath, const NodeVisitor& visit,
                       XMLParseError& error) {
  return streamWithSharedSettings(parser, keyPath, visit, error);
}

Dictionary streamNodes(std::span<const std::byte> data, std::string_view keyPath,
                       const NodeVisitor& visit) {
  XMLParseError ignored;
  return streamWithSharedSettings(data, keyPath, visit, ignored);
}

Dictionary streamNodes(std::span<const std::byte> data, std::string_view keyPath,
                       const NodeVisitor& visit, XMLParseError& error) {
  return streamWithSharedSettings(data, keyPath, visit, error);
}

Dictionary streamNodes(std::string_view string, std::string_view keyPath,
                       const NodeVisitor& visit) {
  XMLParseError ignored;
  return streamWithSharedSettings(string, keyPath, visit, ignored);
}

Dictionary streamNodes(std::string_view string, std::string_view keyPath, const NodeVisitor& visit,
                       XMLParseError& error) {
  return streamWithSharedSettings(string, keyPath, visit, error);
}

Dictionary streamNodes(const std::filesystem::path& path, std::string_view keyPath,
                       const NodeVisitor& visit) {
  XMLParseError ignored;
  return streamWithSharedSettings(path, keyPath, visit, ignored);
}

Dictionary streamNodes(const std::filesystem::path& path, std::string_view keyPath,
                       const NodeVisitor& visit, XMLParseError& error) {
  return streamWithSharedSettings(path, keyPath, visit, error);
}

// The input forms of a streamed read to text with a fresh copy of the shared reader.
template <typename Input>
Dictionary streamRenderedWithSharedSettings(Input&& input, std::string_view keyPath,
                                            const NodeRenderer& render,
                                            const RenderedNodeVisitor& visit,
                                            XMLParseError& error) {
  // Same scheme as streamWithSharedSettings, with render and visit passed by reference through to
  // the RenderedStream made in the member function.
  XMLURLParser reader(XMLURLParser::sharedInstance());
  return reader.streamRenderedNodes(std::forward<Input>(input), keyPath, render, visit, error);
}

Dictionary streamRenderedNodes(XMLParser& parser, std::string_view keyPath,
                               const NodeRenderer& render, const RenderedNodeVisitor& visit) {
  XMLParseError ignored;
  return streamRenderedWithSharedSettings(parser, keyPath, render, visit, ignored);
}

Dictionary streamRenderedNodes(XMLParser& parser, std::string_view keyPath,
                               const NodeRenderer& render, const RenderedNodeVisitor& visit,
                               XMLParseError& error) {
  return streamRenderedWithSharedSettings(parser, keyPath, render, visit, error);
}

Dictionary streamRenderedNodes(std::span<const std::byte> data, std::string_view keyPath,
                               const NodeRenderer& render, const RenderedNodeVisitor& visit) {
  XMLParseError ignored;
  return streamRenderedWithSharedSettings(data, keyPath, render, visit, ignored);
}

Dictionary streamRenderedNodes(std::span<const std::byte> data, std::string_view keyPath,
                               const NodeRenderer& render, const RenderedNodeVisitor& visit,
                               XMLParseError& error) {
  return streamRenderedWithSharedSettings(data, keyPath, render, visit, error);
}

Dictionary streamRenderedNodes(std::string_view string, std::string_view keyPath,
                               const NodeRenderer& render, const RenderedNodeVisitor& visit) {
  XMLParseError ignored;
  return streamRenderedWithSharedSettings(string, keyPath, render, visit, ignored);
}

Dictionary streamRenderedNodes(std::string_view string, std::string_view keyPath,
                               const NodeRenderer& render, const RenderedNodeVisitor& visit,
                               XMLParseError& error) {
  return streamRenderedWithSharedSettings(string, keyPath, render, visit, error);
}

Dictionary streamRenderedNodes(const std::filesystem::path& path, std::string_view keyPath,
                               const NodeRenderer& render, const RenderedNodeVisitor& visit) {
  XMLParseError ignored;
  return streamRenderedWithSharedSettings(path, keyPath, render, visit, ignored);
}

// The path keeps its type through the template, so the member form that opens a file is picked and
// not the one that parses a string as XML.
Dictionary streamRenderedNodes(const std::filesystem::path& path, std::string_view keyPath,
                               const NodeRenderer& render, const RenderedNodeVisitor& visit,
                               XMLParseError& error) {
  return streamRenderedWithSharedSettings(path, keyPath, render, visit, error);
}

}  // namespace orvane
