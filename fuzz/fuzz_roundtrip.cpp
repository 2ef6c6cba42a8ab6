// Read -> write -> read. The written text must be well-formed (as the content of an element:
// a nameless top node may write several elements or bare text), and for plain documents under
// settings that keep everything the second tree must equal the first.

#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_settings.hpp"

namespace {

using namespace orvane;

// Tells whether a document is plain enough that writing its tree loses nothing: no mixed
// content, no characters that XML normalises on reading (carriage returns in text, white space
// other than the space in attribute values), and no names that look like reserved keys.
class PlainDocumentScanner : public XMLParserDelegate {
 public:
  bool plain = true;
  // A name beginning with "_" lands on a reserved key or an attribute key: its text may then be
  // written as a name (an attribute "_name" becomes the top element's name), which callers'
  // trees may do as well, and is written as it is.
  bool reservedLookalike = false;
  // An element below the first holding nothing: removing it can leave a one-element array
  // where its earlier sibling stood, which reads back as a single value.
  bool hasEmptyElement = false;

  void didStartElement(XMLParser&, std::string_view name, std::string_view, std::string_view,
                       const Dictionary& attributes) override {
    flushText();
    if (!open_.empty()) open_.back().child = true;
    open_.push_back({});
    open_.back().attributes = !attributes.empty();
    if (name.starts_with('_')) reservedLookalike = true;
    for (auto [key, value] : attributes) {
      if (key.starts_with('_')) reservedLookalike = true;
      if (value.string().find_first_of("\t\n\r") != std::string::npos) plain = false;
    }
  }
  void didEndElement(XMLParser&, std::string_view, std::string_view, std::string_view) override {
    flushText();
    const Open& closing = open_.back();
    if (closing.text && closing.child) plain = false;
    if (!closing.text && !closing.child && !closing.attributes && open_.size() > 1) {
      hasEmptyElement = true;
    }
    open_.pop_back();
  }
  void foundCharacters(XMLParser&, std::string_view characters) override { add(characters); }
  void foundCDATA(XMLParser&, std::span<const std::byte> block) override {
    add({reinterpret_cast<const char*>(block.data()), block.size()});
  }

 private:
  struct Open {
    bool text = false;
    bool child = false;
    bool attributes = false;
  };
  void add(std::string_view characters) {
    if (characters.find('\r') != std::string_view::npos) plain = false;
    pending_ += characters;
  }
  // Text is flushed at every element boundary, as the reader does.
  void flushText() {
    if (!open_.empty() && !trimWhiteSpace(pending_).empty()) open_.back().text = true;
    pending_.clear();
  }
  std::vector<Open> open_;
  std::string pending_;
};

PlainDocumentScanner scan(std::span<const std::byte> document) {
  PlainDocumentScanner scanner;
  XMLParser parser(document);
  parser.setDelegate(&scanner);
  if (!parser.parse()) scanner.plain = false;
  return scanner;
}

// The unchecked writer writes names as the tree gives them: a tree whose names are no XML names
// (a namespace's URI in braces, as names mapped in the Clark form are) writes text that is no XML
// either. The checked forms tell: the document's top element, then everything inside it.
bool holdsNamesThatAreNotXML(const Dictionary& tree) {
  XMLWriteError asDocument;
  XMLString(tree, asDocument);
  if (asDocument.code == XMLWriteError::kInvalidName) return true;
  XMLWriteError inside;
  innerXML(tree, inside);
  return inside.code == XMLWriteError::kInvalidName;
}

bool isWellFormedContent(const std::string& written) {
  std::string wrapped = "<w>" + written + "</w>";
  XMLParser parser{std::string_view(wrapped)};
  return parser.parse();
}

// Settings under which a plain document's tree survives writing and reading again.
bool keepsEverything(const XMLURLParser& reader, bool processNamespaces) {
  auto mode = static_cast<std::int64_t>(reader.attributesMode());
  return !processNamespaces && reader.trimWhiteSpace() && !reader.preserveComments() &&
         (mode == 0 || mode == 1) && reader.nodeNameMode() == NodeNameMode::NameOnTopElement &&
         !(reader.alwaysUseArrays() && reader.stripEmptyNodes());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto input = orvane::fuzz::takeSettings(data, size);
  XMLParser parser(input.document);
  parser.setShouldProcessNamespaces(input.processNamespaces);
  XMLParseError error;
  Dictionary first = input.reader.dictionaryWithParser(parser, error);
  if (!first || error) return 0;

  std::string written = XMLString(first);
  PlainDocumentScanner scanned = scan(input.document);
  if (scanned.reservedLookalike || holdsNamesThatAreNotXML(first)) return 0;
  if (!isWellFormedContent(written)) std::abort();

  bool stripped = input.reader.stripEmptyNodes() && scanned.hasEmptyElement;
  if (keepsEverything(input.reader, input.processNamespaces) && scanned.plain && !stripped) {
    Dictionary second = input.reader.dictionaryWithString(written);
    if (!(second == first)) std::abort();
  }
  return 0;
}
