#include "reader/read_ahead.hpp"

#include <atomic>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "reader/parser_internal.hpp"
#include "reader/tree_builder.hpp"
#include "threads/event_blocks.hpp"

namespace orvane::detail {

namespace {

using threads::EventBlock;
using threads::EventReader;
using threads::EventWriter;

constexpr std::uint64_t kDefaultThreshold = std::uint64_t{1} << 20;
std::atomic<std::uint64_t> readAheadThreshold{kDefaultThreshold};

// An event is its kind's byte followed by its strings, each as a 32-bit length, its bytes and a
// NUL, so the builder receives them as expat gave them; an element start has its name, its
// attribute count, then name and value of each.
// ReadAgain: the events before it are forgotten, the document comes again from its start.
enum class EventKind : std::uint8_t { Start, End, Characters, Comment, ReadAgain };

// The scanner's delegate: writes each event into the current block.
class EventRecorder final : public XMLParserDelegate, public RawAttributesDelegate {
 public:
  // readsAgain: whether the builder that takes the events can take the document again.
  EventRecorder(EventWriter& writer, bool readsAgain) : writer_(writer), readsAgain_(readsAgain) {}

  void didStartElementRaw(XMLParser& parser, std::string_view elementName, std::string_view,
                          std::string_view, const char** attributes) override {
    lengths_.clear();
    std::size_t room = 1 + 4 + elementName.size() + 1 + 4;
    for (const char** cursor = attributes; *cursor; ++cursor) {
      lengths_.push_back(std::strlen(*cursor));
      room += 4 + lengths_.back() + 1;
    }
    char* out = reserve(parser, room);
    if (out == nullptr) return;
    *out++ = static_cast<char>(EventKind::Start);
    out = putString(out, elementName);
    out = EventWriter::put(out, static_cast<std::uint32_t>(lengths_.size() / 2));
    for (std::size_t i = 0; i < lengths_.size(); ++i) {
      out = putString(out, std::string_view(attributes[i], lengths_[i]));
    }
  }
  void didEndElement(XMLParser& parser, std::string_view, std::string_view,
                     std::string_view) override {
    if (char* out = reserve(parser, 1)) *out = static_cast<char>(EventKind::End);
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
    putText(parser, EventKind::Comment, comment);
  }
  bool canReadAgain() const override { return readsAgain_; }
  bool readsEndNames() const override { return false; }
  void readAgain() override {
    if (char* out = writer_.reserve(1)) *out = static_cast<char>(EventKind::ReadAgain);
  }

 private:
  static char* putString(char* out, std::string_view text) {
    out = EventWriter::put(out, static_cast<std::uint32_t>(text.size()));
    out = EventWriter::put(out, text);
    *out = '\0';
    return out + 1;
  }

  // A CDATA section comes whole, whatever its size: it travels in pieces that each fit a 32-bit
  // length, which the builder joins again. (expat measures names, values and comments with an
  // int, so their lengths fit as they are.)
  void putCharacters(XMLParser& parser, std::string_view text) {
    constexpr std::size_t kLargestPiece = std::size_t{1} << 30;
    do {
      std::string_view piece = text.substr(0, kLargestPiece);
      text.remove_prefix(piece.size());
      putText(parser, EventKind::Characters, piece);
    } while (!text.empty());
  }

  void putText(XMLParser& parser, EventKind kind, std::string_view text) {
    if (char* out = reserve(parser, 1 + 4 + text.size() + 1)) {
      *out = static_cast<char>(kind);
      putString(out + 1, text);
    }
  }

  // Room for the next event; when the builder gave up, nullptr, and the parse aborts.
  char* reserve(XMLParser& parser, std::size_t room) {
    char* out = writer_.reserve(room);
    if (out == nullptr) parser.abortParsing();
    return out;
  }

  EventWriter& writer_;
  bool readsAgain_;
  std::vector<std::size_t> lengths_;
};

// Reads the events of one block back, in order, into the builder.
class EventReplayer {
 public:
  explicit EventReplayer(TreeBuilder& builder) : builder_(builder) {}

  void replay(const EventBlock& block) {
    EventReader events(block);
    while (!events.atEnd()) {
      switch (events.take<EventKind>()) {
        case EventKind::Start:
          replayStart(events);
          break;
        case EventKind::End:
          builder_.endElement();
          break;
        case EventKind::Characters:
          builder_.addText(takeString(events));
          break;
        case EventKind::Comment:
          builder_.addComment(takeString(events));
          break;
        case EventKind::ReadAgain:
          builder_.readAgain();
          break;
      }
    }
  }

 private:
  static std::string_view takeString(EventReader& events) {
    std::string_view text = events.take(events.take<std::uint32_t>());
    events.take(1);  // the NUL
    return text;
  }

  void replayStart(EventReader& events) {
    std::string_view name = takeString(events);
    auto count = events.take<std::uint32_t>();
    attributes_.clear();
    for (std::uint32_t i = 0; i < 2 * count; ++i) attributes_.push_back(takeString(events).data());
    attributes_.push_back(nullptr);
    builder_.startElement(name, attributes_.data());
  }

  TreeBuilder& builder_;
  std::vector<const char*> attributes_;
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
  EventReplayer replayer(builder);
  return threads::scanOnSecondThread(
      threads::eventBlockBytesFor(inputBytes),
      [&](EventWriter& writer) {
        EventRecorder recorder(writer, builder.canReadAgain());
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
