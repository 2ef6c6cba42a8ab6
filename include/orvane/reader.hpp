#pragma once

// The reader: turns an XML document into a tree of dictionaries, arrays and strings.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <orvane/export.hpp>
#include <orvane/namespaces.hpp>
#include <orvane/parser.hpp>
#include <orvane/value.hpp>
#include <orvane/writer.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// How a node stores its element's attributes. Any other value drops attributes.
enum class AttributesMode : std::int64_t {
  UnderscoreKeys = 0,  // each attribute under its name with "_" in front
  AttributeTable = 1,  // all attributes as one dictionary under "__attributes"
  BareKeys = 2,        // each attribute under its own name
};

// Which nodes record their element name under "__name". Any other value records none.
enum class NodeNameMode : std::int64_t {
  NameOnTopElement = 0,    // only the document's first element
  NameOnEveryElement = 1,  // every element
};

// Receives each element a streamed read hands over (see XMLURLParser::streamNodes); false stops
// the read.
using NodeVisitor = std::function<bool(const Value& node)>;
// Turns an element a streamed read hands over into text, appended to text (which holds nothing
// of another element); see XMLURLParser::streamRenderedNodes. Called on any of the read's threads,
// several at once, so it must be safe to call concurrently.
using NodeRenderer = std::function<void(const Value& node, std::string& text)>;
// Receives the text each element was rendered to, in document order; false stops the read. The
// text lasts only for the call.
using RenderedNodeVisitor = std::function<bool(std::string_view text)>;

namespace detail {
class RenderedStream;
}

class ORVANE_API XMLURLParser : public XMLParserDelegate {
 public:
  // A reader with the default settings.
  XMLURLParser();
  // Copies the settings only; the copy has no parse in progress.
  XMLURLParser(const XMLURLParser& other);
  XMLURLParser& operator=(const XMLURLParser& other);
  ~XMLURLParser() override;

  // The reader whose settings the dictionary-level functions use; created once, on first use,
  // even when several threads ask at once. Change its settings only while no other thread reads.
  static XMLURLParser& sharedInstance();

  // A closed element holding only text becomes that text. Default true.
  bool collapseTextNodes() const noexcept;
  void setCollapseTextNodes(bool collapse) noexcept;
  // A closed element holding nothing is removed. Default true.
  bool stripEmptyNodes() const noexcept;
  void setStripEmptyNodes(bool strip) noexcept;
  // Text is trimmed of white space and line breaks before it is stored. Default true.
  bool trimWhiteSpace() const noexcept;
  void setTrimWhiteSpace(bool trim) noexcept;
  // Every child element is stored inside an array. Default false.
  bool alwaysUseArrays() const noexcept;
  void setAlwaysUseArrays(bool always) noexcept;
  // Comments are stored under "__comments". Default false.
  bool preserveComments() const noexcept;
  void setPreserveComments(bool preserve) noexcept;
  // The top element is handed back inside a dictionary under its own name. Default false.
  bool wrapRootNode() const noexcept;
  void setWrapRootNode(bool wrap) noexcept;
  // Default UnderscoreKeys; any integer is accepted.
  AttributesMode attributesMode() const noexcept;
  void setAttributesMode(AttributesMode mode) noexcept;
  void setAttributesMode(std::int64_t mode) noexcept { setAttributesMode(AttributesMode{mode}); }
  // Default NameOnTopElement; any integer is accepted.
  NodeNameMode nodeNameMode() const noexcept;
  void setNodeNameMode(NodeNameMode mode) noexcept;
  void setNodeNameMode(std::int64_t mode) noexcept { setNodeNameMode(NodeNameMode{mode}); }
  // What one document may cost (see XMLLimits); a read that reaches a limit stops there, with
  // the tree built so far and the limit's error. Default: no limit but expat's protection
  // against entity amplification; XMLLimits::untrusted() for documents from strangers.
  XMLLimits limits() const noexcept;
  void setLimits(const XMLLimits& limits) noexcept;

  // Namespaces. With an empty map and AsWritten (the defaults) names are read as written, prefix
  // included, and xmlns declarations are attributes like any other. Otherwise every element and
  // attribute name is resolved to its namespace and stored as the map says: "prefix:local", or
  // "local" for the empty prefix; a name in a namespace the map does not name as
  // unmappedNamespaces() says. Names without a prefix in no namespace (attributes without a
  // prefix always) stay as they are, "xml:" names keep their prefix unless the map names the XML
  // namespace, and xmlns declarations are not stored. Key paths and every other setting then see
  // the mapped names. A document that uses a prefix it does not declare is then malformed (expat's
  // "unbound prefix"), and so is an element two of whose attributes come out with one name
  // ("duplicate attribute"). Applies to every entry point, also a caller's parser, whose own
  // namespace option is left as it is.
  NamespaceMap namespaces() const;
  void setNamespaces(NamespaceMap namespaces);
  // Default AsWritten; a value outside the four named reads as AsWritten.
  UnmappedNamespaces unmappedNamespaces() const noexcept;
  void setUnmappedNamespaces(UnmappedNamespaces policy) noexcept;

  // Entry points: each runs one parse and gives the tree's top dictionary, or absent when no
  // element started (empty or unreadable input). A malformed document gives the tree built
  // before the error; the forms with an error argument also say why and where the parse stopped
  // (code 0 when the document was read whole).
  // dictionaryWithParser runs the caller's parser with its own options; the parser names no
  // delegate when the call returns.
  Dictionary dictionaryWithParser(XMLParser& parser);
  Dictionary dictionaryWithParser(XMLParser& parser, XMLParseError& error);
  // Bytes with no data pointer (an absent buffer) give absent.
  Dictionary dictionaryWithData(std::span<const std::byte> data);
  Dictionary dictionaryWithData(std::span<const std::byte> data, XMLParseError& error);
  Dictionary dictionaryWithString(std::string_view string);
  Dictionary dictionaryWithString(std::string_view string, XMLParseError& error);
  Dictionary dictionaryWithFile(const std::filesystem::path& path);
  Dictionary dictionaryWithFile(const std::filesystem::path& path, XMLParseError& error);

  // Streamed reads, for documents too large to hold as a tree. keyPath names elements as
  // valueForKeyPath names them in the finished tree (its first key is a key of the top
  // dictionary: a child of the document's element, or under wrapRootNode the element itself),
  // and a key "*" stands for any name. Each element at keyPath is handed to visit once it has
  // closed and taken the shape the tree would give it (a node, or its text when it collapsed; an
  // element the tree would not hold, such as an empty one under stripEmptyNodes, is not handed
  // over), in document order. It is then dropped: its parent keeps no entry for it (though it
  // keeps the shape the entry gave it), and nothing of it stays in memory unless visit keeps it.
  // Elements inside a streamed element stay in it. The input is read in bounded pieces, so memory
  // does not grow with the document, only with the largest element handed over.
  // Gives the tree of everything else (the document's other elements, its attributes). visit
  // returning false stops the read at once; the call then returns normally, with error code 0.
  // An exception from visit leaves the call, with everything the read held released. On a
  // malformed document the elements before the fault have been handed over, and the tree so far
  // holds an element at keyPath still open at the fault, as the whole-tree read does.
  // An empty keyPath, or one with an empty key, reads nothing: absent, kInvalidKeyPath. An empty
  // visit hands nothing over. Text is std::string_view and a file std::filesystem::path; a
  // string literal or std::string matches both and does not compile: say which is meant.
  Dictionary streamNodes(XMLParser& parser, std::string_view keyPath, const NodeVisitor& visit);
  Dictionary streamNodes(XMLParser& parser, std::string_view keyPath, const NodeVisitor& visit,
                         XMLParseError& error);
  Dictionary streamNodes(std::span<const std::byte> data, std::string_view keyPath,
                         const NodeVisitor& visit);
  Dictionary streamNodes(std::span<const std::byte> data, std::string_view keyPath,
                         const NodeVisitor& visit, XMLParseError& error);
  Dictionary streamNodes(std::string_view string, std::string_view keyPath,
                         const NodeVisitor& visit);
  Dictionary streamNodes(std::string_view string, std::string_view keyPath,
                         const NodeVisitor& visit, XMLParseError& error);
  Dictionary streamNodes(const std::filesystem::path& path, std::string_view keyPath,
                         const NodeVisitor& visit);
  Dictionary streamNodes(const std::filesystem::path& path, std::string_view keyPath,
                         const NodeVisitor& visit, XMLParseError& error);

  // streamNodes for a visitor that wants each element only as text: render turns each element
  // into text on the thread that built it (a read in pieces builds elements on several threads
  // at once, so render must be safe to call concurrently; elsewhere it runs on the calling
  // thread), where the element is then freed, and visit receives the texts on the calling thread
  // in document order. Stops, errors, the result and what is handed over are streamNodes's; an
  // exception from render, on whatever thread, leaves the call as it would from visit at that
  // element. Elements rendered ahead of a stop or an exception are dropped unseen. An empty render
  // renders each element as empty text.
  Dictionary streamRenderedNodes(XMLParser& parser, std::string_view keyPath,
                                 const NodeRenderer& render, const RenderedNodeVisitor& visit);
  Dictionary streamRenderedNodes(XMLParser& parser, std::string_view keyPath,
                                 const NodeRenderer& render, const RenderedNodeVisitor& visit,
                                 XMLParseError& error);
  Dictionary streamRenderedNodes(std::span<const std::byte> data, std::string_view keyPath,
                                 const NodeRenderer& render, const RenderedNodeVisitor& visit);
  Dictionary streamRenderedNodes(std::span<const std::byte> data, std::string_view keyPath,
                                 const NodeRenderer& render, const RenderedNodeVisitor& visit,
                                 XMLParseError& error);
  Dictionary streamRenderedNodes(std::string_view string, std::string_view keyPath,
                                 const NodeRenderer& render, const RenderedNodeVisitor& visit);
  Dictionary streamRenderedNodes(std::string_view string, std::string_view keyPath,
                                 const NodeRenderer& render, const RenderedNodeVisitor& visit,
                                 XMLParseError& error);
  Dictionary streamRenderedNodes(const std::filesystem::path& path, std::string_view keyPath,
                                 const NodeRenderer& render, const RenderedNodeVisitor& visit);
  Dictionary streamRenderedNodes(const std::filesystem::path& path, std::string_view keyPath,
                                 const NodeRenderer& render, const RenderedNodeVisitor& visit,
                                 XMLParseError& error);

  // The node's recorded name ("__name", whatever its kind) when it has one, even when dictionary
  // is absent; otherwise the first key of dictionary whose value is the node itself or an array
  // holding an element equal to it; otherwise absent (also when node or dictionary is absent).
  // Linear in the size of dictionary, and compares deeply.
  static Value nameForNode(const Dictionary& node, const Dictionary& dictionary);

  // The XML text of node written as an element named nodeName, verbatim (see writer.hpp). An
  // absent node gives ""; an absent name writes "root"; a name that is not a string, its
  // description(). The forms with options and with an error are those of writer.hpp: the
  // checked ones refuse what would not read back as XML, a name that is not an XML name among it.
  static std::string XMLStringForNode(const Value& node, const Value& nodeName);
  static std::string XMLStringForNode(const Value& node, const Value& nodeName,
                                      const XMLWriteOptions& options);
  static std::string XMLStringForNode(const Value& node, const Value& nodeName,
                                      XMLWriteError& error);
  static std::string XMLStringForNode(const Value& node, const Value& nodeName,
                                      const XMLWriteOptions& options, XMLWriteError& error);

  // Events of the parse in progress; called by the XMLParser this reader is delegate of.
  void didStartElement(XMLParser& parser, std::string_view elementName,
                       std::string_view namespaceURI, std::string_view qualifiedName,
                       const Dictionary& attributes) override;
  void didEndElement(XMLParser& parser, std::string_view elementName, std::string_view namespaceURI,
                     std::string_view qualifiedName) override;
  void foundCharacters(XMLParser& parser, std::string_view characters) override;
  void foundCDATA(XMLParser& parser, std::span<const std::byte> block) override;
  void foundComment(XMLParser& parser, std::string_view comment) override;

 private:
  struct Settings {
    std::atomic<bool> collapseTextNodes{true};
    std::atomic<bool> stripEmptyNodes{true};
    std::atomic<bool> trimWhiteSpace{true};
    std::atomic<bool> alwaysUseArrays{false};
    std::atomic<bool> preserveComments{false};
    std::atomic<bool> wrapRootNode{false};
    std::atomic<std::int64_t> attributesMode{0};
    std::atomic<std::int64_t> nodeNameMode{0};
    std::atomic<std::int64_t> unmappedNamespaces{0};
    // Replaced whole, never changed in place, so a parse keeps the map it started with.
    mutable std::mutex namespacesLock;
    std::shared_ptr<const NamespaceMap> namespaces;
    std::atomic<std::uint64_t> depthLimit{0};
    std::atomic<std::uint64_t> documentLimit{0};
    std::atomic<std::uint64_t> textLimit{0};
    std::atomic<std::uint64_t> attributesLimit{0};
    std::atomic<std::uint64_t> nameLimit{0};
    std::atomic<std::uint64_t> elementsLimit{0};
    std::atomic<double> amplificationFactor{0};
    std::atomic<std::uint64_t> amplificationThreshold{0};
  };
  struct State;  // the working state of one parse: root, stack, pending text

  Dictionary read(XMLParser& parser, XMLParseError& error, std::vector<std::string> streamKeys,
                  const NodeVisitor* visit, detail::RenderedStream* rendered = nullptr);

  std::shared_ptr<const NamespaceMap> sharedNamespaces() const;

  Settings settings_;
  std::unique_ptr<State> state_;
};

// Dictionary-level entry points: each parses with a fresh copy of sharedInstance(), so they may
// run on many threads at once.
ORVANE_API Dictionary dictionaryWithXMLParser(XMLParser& parser);
ORVANE_API Dictionary dictionaryWithXMLParser(XMLParser& parser, XMLParseError& error);
ORVANE_API Dictionary dictionaryWithXMLData(std::span<const std::byte> data);
ORVANE_API Dictionary dictionaryWithXMLData(std::span<const std::byte> data, XMLParseError& error);
ORVANE_API Dictionary dictionaryWithXMLString(std::string_view string);
ORVANE_API Dictionary dictionaryWithXMLString(std::string_view string, XMLParseError& error);
ORVANE_API Dictionary dictionaryWithXMLFile(const std::filesystem::path& path);
ORVANE_API Dictionary dictionaryWithXMLFile(const std::filesystem::path& path,
                                            XMLParseError& error);

// Streamed reads with a fresh copy of sharedInstance(); see XMLURLParser::streamNodes.
ORVANE_API Dictionary streamNodes(XMLParser& parser, std::string_view keyPath,
                                  const NodeVisitor& visit);
ORVANE_API Dictionary streamNodes(XMLParser& parser, std::string_view keyPath,
                                  const NodeVisitor& visit, XMLParseError& error);
ORVANE_API Dictionary streamNodes(std::span<const std::byte> data, std::string_view keyPath,
                                  const NodeVisitor& visit);
ORVANE_API Dictionary streamNodes(std::span<const std::byte> data, std::string_view keyPath,
                                  const NodeVisitor& visit, XMLParseError& error);
ORVANE_API Dictionary streamNodes(std::string_view string, std::string_view keyPath,
                                  const NodeVisitor& visit);
ORVANE_API Dictionary streamNodes(std::string_view string, std::string_view keyPath,
                                  const NodeVisitor& visit, XMLParseError& error);
ORVANE_API Dictionary streamNodes(const std::filesystem::path& path, std::string_view keyPath,
                                  const NodeVisitor& visit);
ORVANE_API Dictionary streamNodes(const std::filesystem::path& path, std::string_view keyPath,
                                  const NodeVisitor& visit, XMLParseError& error);

// Streamed reads to text with a fresh copy of sharedInstance(); see
// XMLURLParser::streamRenderedNodes.
ORVANE_API Dictionary streamRenderedNodes(XMLParser& parser, std::string_view keyPath,
                                          const NodeRenderer& render,
                                          const RenderedNodeVisitor& visit);
ORVANE_API Dictionary streamRenderedNodes(XMLParser& parser, std::string_view keyPath,
                                          const NodeRenderer& render,
                                          const RenderedNodeVisitor& visit, XMLParseError& error);
ORVANE_API Dictionary streamRenderedNodes(std::span<const std::byte> data, std::string_view keyPath,
                                          const NodeRenderer& render,
                                          const RenderedNodeVisitor& visit);
ORVANE_API Dictionary streamRenderedNodes(std::span<const std::byte> data, std::string_view keyPath,
                                          const NodeRenderer& render,
                                          const RenderedNodeVisitor& visit, XMLParseError& error);
ORVANE_API Dictionary streamRenderedNodes(std::string_view string, std::string_view keyPath,
                                          const NodeRenderer& render,
                                          const RenderedNodeVisitor& visit);
ORVANE_API Dictionary streamRenderedNodes(std::string_view string, std::string_view keyPath,
                                          const NodeRenderer& render,
                                          const RenderedNodeVisitor& visit, XMLParseError& error);
ORVANE_API Dictionary streamRenderedNodes(const std::filesystem::path& path,
                                          std::string_view keyPath, const NodeRenderer& render,
                                          const RenderedNodeVisitor& visit);
ORVANE_API Dictionary streamRenderedNodes(const std::filesystem::path& path,
                                          std::string_view keyPath, const NodeRenderer& render,
                                          const RenderedNodeVisitor& visit, XMLParseError& error);

}  // namespace orvane
