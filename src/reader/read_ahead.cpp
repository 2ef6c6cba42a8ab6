#include "reader/read_ahead.hpp"

#include <atomic>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "reader/parser_internal.hpp"
#include "reader/tree_builder.hpp"
#include "threads/event_blocks.hpp"
#include "threads/event_codec.hpp"

namespace orvane::detail {

namespace {

using threads::EventBlock;
using threads::EventWriter;

constexpr std::uint64_t kDefaultThreshold = std::uint64_t{1} << 20;
std::atomic<std::uint64_t> readAheadThreshold{kDefaultThreshold};

// The events the scanning thread records (threads/event_codec.hpp), with their fields: Start
// its name, its attribute count, then name and value of each; Characters and Comment their text.
// The strings are expat's, so the builder receives them as on one thread. ReadAgain: the events
// before it are forgotten, the document comes again from its start.
enum class XMLEvent : std::uint8_t { Start, End, Characters, Comment, ReadAgain };

// The scanner's delegate: records each event into the current block.
class XMLEventRecorder final : public XMLParserDelegate, public RawAttributesDelegate {
 public:
  // readsAgain: whether the builder that takes the events can take the document again.
  XMLEventRecorder(EventWriter& writer, bool readsAgain)
      : events_(writer), readsAgain_(readsAgain) {}

  void didStartElementRaw(XMLParser& parser, std::string_view elementName, std::string_view,
                          std::string_view, const char** attributes) override {
    lengths_.clear();
    std::size_t room = threads::stringFieldBytes(elementName.size()) + 4;
    for (const char** cursor = attributes; *cursor; ++cursor) {
      lengths_.push_back(std::strlen(*cursor));
      room += threads::stringFieldBytes(lengths_.back());
    }
    if (!begin(parser, XMLEvent::Start, room)) return;
    events_.putString(elementName);
    events_.put(static_cast<std::uint32_t>(lengths_.size() / 2));
    for (std::size_t i = 0; i < lengths_.size(); ++i) {
      events_.putString(std::string_view(attributes[i], lengths_[i]));
    }
  }
  bool takesAttributeViews() const override { return true; }
  void didStartElementViews(XMLParser& parser, std::string_view elementName,
                            AttributeViews attributes) override {
    std::size_t room = threads::stringFieldBytes(elementName.size()) + 4;
    for (const AttributeView& attribute : attributes) {
      room += threads::stringFieldBytes(attribute.name.size()) +
              threads::stringFieldBytes(attribute.value.size());
    }
    if (!begin(parser, XMLEvent::Start, room)) return;
    events_.putString(elementName);
    events_.put(static_cast<std::uint32_t>(attributes.size()));
    for (const AttributeView& attribute : attributes) {
      events_.putString(attribute.name);
      events_.putString(attribute.value);
    }
  }
  void didEndElement(XMLParser& parser, std::string_view, std::string_view,
                     std::string_view) override {
    begin(parser, XMLEvent::End, 0);
  }
  void foundCharacters(XMLParser& parser, std::string_view characters) override {
    putCharacters(parser, characters);
  }
  // The builder takes a section's content as text, as it does on one thread.
  void foundCDATA(XMLParser& parser, std::span<const std::byte> block) override {
    putCharacters(parser,
                  std::string_view(reinterpret_cast<const char*>(block.data()), block.size()));
  }
  void foundComment(XMLParser& parser, std::string_view comment) override {
    putText(parser, XMLEvent::Comment, comment);
  }
  bool canReadAgain() const override { return readsAgain_; }
  bool readsEndNames() const override { return false; }
  void readAgain() override { events_.begin(XMLEvent::ReadAgain, 0); }

 private:
  // A CDATA section comes whole, whatever its size: it travels in pieces that each fit a 32-bit
  // length, which the builder joins again. (expat measures names, values and comments with an
  // int, so their lengths fit as they are.)
  void putCharacters(XMLParser& parser, std::string_view text) {
    constexpr std::size_t kLargestPiece = std::size_t{1} << 30;
    do {
      std::string_view piece = text.substr(0, kLargestPiece);
      text.remove_prefix(piece.size());
      putText(parser, XMLEvent::Characters, piece);
    } while (!text.empty());
  }

  void putText(XMLParser& parser, XMLEvent kind, std::string_view text) {
    if (begin(parser, kind, threads::stringFieldBytes(text.size()))) events_.putString(text);
  }

  // When the builder gave up, false, and the parse aborts.
  bool begin(XMLParser& parser, XMLEvent kind, std::size_t fieldBytes) {
    if (events_.begin(kind, fieldBytes)) return true;
    parser.abortParsing();
    return false;
  }

  threads::EventEncoder events_;
  bool readsAgain_;
  std::vector<std::size_t> lengths_;
};

// Reads the events of one block back, in order, into the builder.
class XMLEventReplayer {
 public:
  explicit XMLEventReplayer(TreeBuilder& builder) : builder_(builder) {}

  void replay(const EventBlock& block) {
    threads::EventDecoder events(block);
    while (!events.atEnd()) {
      switch (events.kind<XMLEvent>()) {
        case XMLEvent::Start:
          replayStart(events);
          break;
        case XMLEvent::End:
          builder_.endElement();
          break;
        case XMLEvent::Characters:
          builder_.addText(events.takeString());
          break;
        case XMLEvent::Comment:
          builder_.addComment(events.takeString());
          break;
        case XMLEvent::ReadAgain:
          builder_.readAgain();
          break;
      }
    }
  }

 private:
  void replayStart(threads::EventDecoder& events) {
    std::string_view name = events.takeString();
    auto count = events.take<std::uint32_t>();
    attributes_.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
      std::string_view attributeName = events.takeString();
      attributes_.push_back({attributeName, events.takeString()});
    }
    builder_.startElement(name, AttributeViews(attributes_));
  }

  TreeBuilder& builder_;
  std::vector<AttributeView> attributes_;
};

// The input's size when it is worth reading on two threads.
// A source's size is not known beforehand. It is taken to be large, since a pipe or a
// decompressor seldom carries a small document, so reading it (decompressing included) and
// scanning run on the second thread.
constexpr std::uint64_t kAssumedSourceBytes = std::uint64_t{1} << 30;

std::optional<std::uint64_t> sizeWorthTwoThreads(const XMLParser& parser) {
  std::optional<std::uint64_t> bytes =
      ParserAccess::readsSource(parser) ? kAssumedSourceBytes : ParserAccess::inputBytes(parser);
  if (!bytes || *bytes < readAheadThreshold.load(std::memory_order_relaxed) ||
      !threads::hasSecondCore()) {
    return std::nullopt;
  }
  return bytes;
}

// False, with nothing read, when no second thread could be started.
bool parseOnTwoThreads(XMLParser& parser, TreeBuilder& builder, std::uint64_t inputBytes) {
  XMLEventReplayer replayer(builder);
  return threads::scanOnSecondThread(
      threads::eventBlockBytesFor(inputBytes),
      [&](EventWriter& writer) {
        XMLEventRecorder recorder(writer, builder.canReadAgain());
        parser.setDelegate(&recorder);  // the read leaves the parser naming none
        parser.parse();
      },
      [&](const EventBlock& block) { replayer.replay(block); });
}

}  // namespace

bool readAhead(XMLParser& parser, TreeBuilder& builder) {
  std::optional<std::uint64_t> bytes = sizeWorthTwoThreads(parser);
  return bytes && parseOnTwoThreads(parser, builder, *bytes);
}

void setReadAheadThreshold(std::uint64_t bytes) noexcept {
  readAheadThreshold.store(bytes == 0 ? kDefaultThreshold : bytes, std::memory_order_relaxed);
}

}  // namespace orvane::detail
