#include "reader/read_in_pieces.hpp"

#include <expat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/system.hpp"
#include "reader/parser_internal.hpp"
#include "reader/read_paths.hpp"
#include "reader/tree_builder.hpp"
#include "threads/in_order_window.hpp"
#include "threads/piece_threads.hpp"
#include "threads/stop_signal.hpp"

namespace orvane::detail {

namespace {

constexpr std::uint64_t kDefaultDocument = std::uint64_t{8} << 20;
constexpr std::uint64_t kDefaultPiece = std::uint64_t{2} << 20;
std::atomic<std::uint64_t> smallestDocument{kDefaultDocument};
std::atomic<std::uint64_t> smallestPiece{kDefaultPiece};
std::atomic<std::size_t> mostPieces{0};

// One piece per core: even on two, two pieces each scanned and built on a core of their own beat
// one scanning thread that another builds behind.
std::size_t piecesAtMost() {
  std::size_t pieces = mostPieces.load(std::memory_order_relaxed);
  if (pieces != 0) return pieces;
  return threads::threadsForReading();
}

// The document's start is examined up to its root's first child within this many bytes, and a
// cut is looked for within this many bytes after each even share of the document.
constexpr std::size_t kLookAhead = 64 * 1024;

// What the start of a document tells about cutting it.
struct DocumentStart {
  std::string rootTag;     // the root's start tag, as written
  std::string rootEndTag;  // the end tag that closes it
  std::uint64_t contentStart = 0;
  std::string childName;  // the name of the root's first child, as written
};

bool isNameEnd(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>';
}

// The name a start tag begins with, as written.
std::string_view tagName(std::string_view tag) {
  std::size_t end = 1;
  while (end < tag.size() && !isNameEnd(tag[end])) ++end;
  return tag.substr(1, end - 1);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Runs expat over the start of a document, without namespaces and without a delegate, to find
// its encoding, any document type declaration, its root's start tag, and the name the root's
// children most often have there (a data dump's first child may be a header of another name).
// A name also found deeper down (chains of one name, say) marks no boundary between the root's
// children and is not chosen.
class StartScan {
 public:
  explicit StartScan(std::string_view start) : start_(start) {}

  std::optional<DocumentStart> run() {
    // Only UTF-8 is read in pieces: a piece read on its own has no declaration.
    if (start_.starts_with("\xFE\xFF") || start_.starts_with("\xFF\xFE") ||
        (!start_.empty() && start_[0] == '\0')) {
      return std::nullopt;
    }
    XML_Parser expat = XML_ParserCreate(nullptr);
    if (expat == nullptr) return std::nullopt;
    XML_SetUserData(expat, this);
    XML_SetXmlDeclHandler(expat, &StartScan::declaration);
    XML_SetStartDoctypeDeclHandler(expat, &StartScan::doctype);
    XML_SetStartElementHandler(expat, &StartScan::startElement);
    XML_SetEndElementHandler(expat, &StartScan::endElement);
    expat_ = expat;
    XML_Status status = XML_Parse(expat, start_.data(), static_cast<int>(start_.size()), false);
    bool found = status != XML_STATUS_ERROR || XML_GetErrorCode(expat) == XML_ERROR_ABORTED;
    XML_ParserFree(expat);
    if (!found || refused_) return std::nullopt;
    return chooseChildName() ? std::optional(result_) : std::nullopt;
  }

 private:
  static StartScan& self(void* data) { return *static_cast<StartScan*>(data); }

  static void declaration(void* data, const XML_Char*, const XML_Char* encoding, int) {
    if (encoding != nullptr && !equalsIgnoringCase(encoding, "UTF-8")) self(data).refuse();
  }
  static void doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    self(data).refuse();
  }
  static void startElement(void* data, const XML_Char*, const XML_Char**) {
    StartScan& scan = self(data);
    // Nothing may be thrown through expat; a scan that runs out of memory finds nothing.
    try {
      scan.start();
    } catch (...) {
      scan.refuse();
    }
  }
  static void endElement(void* data, const XML_Char*) {
    // The root ended: all its children have been seen.
    if (--self(data).depth_ == 0) XML_StopParser(self(data).expat_, XML_FALSE);
  }

  void start() {
    auto at = static_cast<std::size_t>(XML_GetCurrentByteIndex(expat_));
    auto size = static_cast<std::size_t>(XML_GetCurrentByteCount(expat_));
    std::string_view tag = start_.substr(at, size);
    if (depth_++ == 0) {
      // An empty root has no content to cut.
      if (tag.ends_with("/>")) return refuse();
      result_.rootTag = tag;
      result_.rootEndTag = "</" + std::string(tagName(tag)) + ">";
      result_.contentStart = at + size;
      return;
    }
    std::string name(tagName(tag));
    if (depth_ > 2) {
      deeper_.insert(std::move(name));
    } else if (auto [child, added] = children_.try_emplace(name, 0); ++child->second == 1) {
      order_.push_back(std::move(name));
    }
  }

  // The most frequent name of the root's children seen twice or more and never deeper; the
  // first seen of those equally frequent.
  bool chooseChildName() {
    int best = 1;
    for (const std::string& name : order_) {
      int count = children_[name];
      if (count > best && !deeper_.contains(name)) {
        best = count;
        result_.childName = name;
      }
    }
    return !result_.childName.empty();
  }

  void refuse() {
    refused_ = true;
    XML_StopParser(expat_, XML_FALSE);
  }

  std::string_view start_;
  XML_Parser expat_ = nullptr;
  int depth_ = 0;
  bool refused_ = false;
  std::unordered_map<std::string, int> children_;  // the root's children, by name
  std::vector<std::string> order_;                 // their names in the order first seen
  std::unordered_set<std::string> deeper_;         // names seen below the root's children
  DocumentStart result_;
};

// Where to cut near offset: just before the first start tag of the root's first child's name
// within kLookAhead bytes, or nothing.
std::optional<std::uint64_t> cutNear(const XMLParser& parser, std::uint64_t offset,
                                     const std::string& childName) {
  std::optional<std::string> window = ParserAccess::readInput(parser, offset, kLookAhead);
  if (!window) return std::nullopt;
  std::string pattern = "<" + childName;
  for (std::size_t at = window->find(pattern); at != std::string::npos;
       at = window->find(pattern, at + 1)) {
    std::size_t after = at + pattern.size();
    if (after < window->size() && isNameEnd((*window)[after])) return offset + at;
  }
  return std::nullopt;
}

// The offsets where pieces start, the first piece's (0) included.
std::vector<std::uint64_t> cutsFor(const XMLParser& parser, const DocumentStart& start,
                                   std::uint64_t size) {
  std::uint64_t pieceBytes = smallestPiece.load(std::memory_order_relaxed);
  std::uint64_t count =
      std::min<std::uint64_t>(piecesAtMost(), std::max<std::uint64_t>(1, size / pieceBytes));
  std::vector<std::uint64_t> cuts{0};
  for (std::uint64_t i = 1; i < count; ++i) {
    std::uint64_t nominal = std::max(size / count * i, start.contentStart);
    if (nominal <= cuts.back()) continue;
    std::optional<std::uint64_t> cut = cutNear(parser, nominal, start.childName);
    if (cut && *cut > cuts.back() && *cut < size) cuts.push_back(*cut);
  }
  return cuts;
}

// A piece of the input read as a document of its own: prefix, the input's bytes [from, to),
// then suffix. Once stop is raised it reads as an input that failed, and its parse ends.
class PieceSource final : public InputSource {
 public:
  PieceSource(const XMLParser& input, std::string_view prefix, std::uint64_t from, std::uint64_t to,
              std::string_view suffix, const threads::StopSignal& stop)
      : prefix_(prefix), from_(from), to_(to), suffix_(suffix), stop_(stop) {
    if (const std::filesystem::path* path = ParserAccess::inputFile(input)) {
      file_.emplace(*path);
    } else {
      text_ = *ParserAccess::inputText(input);
    }
  }

  std::optional<std::size_t> read(std::span<std::byte> buffer, XMLParseError& error) override {
    if (stop_.raised()) {
      error.code = XML_ERROR_ABORTED;
      error.message = XML_ErrorString(XML_ERROR_ABORTED);
      return std::nullopt;
    }
    char* out = reinterpret_cast<char*>(buffer.data());
    // A few pieces are read at once, each into a buffer of its own; and stop is looked at often.
    std::size_t room = std::min(buffer.size(), kLargestRead);
    if (!prefix_.empty()) return take(prefix_, out, room);
    if (from_ < to_) return readRange(out, room, error);
    return take(suffix_, out, room);
  }

 private:
  static constexpr std::size_t kLargestRead = std::size_t{256} << 10;

  static std::size_t take(std::string_view& text, char* out, std::size_t room) {
    std::size_t count = std::min(room, text.size());
    if (count != 0) std::memcpy(out, text.data(), count);
    text.remove_prefix(count);
    return count;
  }

  std::optional<std::size_t> readRange(char* out, std::size_t room, XMLParseError& error) {
    auto count = static_cast<std::size_t>(std::min<std::uint64_t>(room, to_ - from_));
    if (!file_) {
      std::memcpy(out, text_.data() + from_, count);
    } else {
      long got = file_->isOpen() ? file_->readAt(out, count, from_) : -1;
      if (got <= 0) {
        error.code = XMLParseError::kUnreadableFile;
        error.message = "piece of the file could not be read";
        return std::nullopt;
      }
      count = static_cast<std::size_t>(got);
    }
    from_ += count;
    return count;
  }

  std::string_view prefix_;
  std::uint64_t from_;
  std::uint64_t to_;
  std::string_view suffix_;
  const threads::StopSignal& stop_;
  std::optional<platform::InputFile> file_;
  std::string_view text_;
};

// A piece of the input held whole in memory, for the own scanner, which reads only whole
// documents: prefix, the input's bytes [from, to), then suffix. Nothing when the file could not
// be read or stop was raised meanwhile.
class PieceText {
 public:
  static std::optional<PieceText> read(const XMLParser& input, std::string_view prefix,
                                       std::uint64_t from, std::uint64_t to,
                                       std::string_view suffix, const threads::StopSignal& stop) {
    PieceText piece;
    auto middle = static_cast<std::size_t>(to - from);
    piece.size_ = prefix.size() + middle + suffix.size();
    piece.bytes_.reset(new char[piece.size_]);  // left uninitialised: filled below
    char* out = piece.bytes_.get();
    prefix.copy(out, prefix.size());
    if (!readRange(input, out + prefix.size(), from, middle, stop)) return std::nullopt;
    suffix.copy(out + prefix.size() + middle, suffix.size());
    return piece;
  }

  std::string_view text() const { return {bytes_.get(), size_}; }

 private:
  // Read a share at a time, looking at stop between.
  static constexpr std::size_t kLargestRead = std::size_t{4} << 20;

  static bool readRange(const XMLParser& input, char* out, std::uint64_t from, std::size_t count,
                        const threads::StopSignal& stop) {
    if (const std::filesystem::path* path = ParserAccess::inputFile(input)) {
      platform::InputFile file(*path);
      for (std::size_t done = 0; done < count;) {
        if (stop.raised() || !file.isOpen()) return false;
        long got = file.readAt(out + done, std::min(count - done, kLargestRead), from + done);
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
      }
      return true;
    }
    std::string_view text = *ParserAccess::inputText(input);
    if (count != 0) std::memcpy(out, text.data() + from, count);
    return !stop.raised();
  }

  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
};

// Whether the pieces of the document parser reads are held in memory for the own scanner: where
// it may read them (with expat's namespace processing it may not, nor when expat is asked for),
// the speed of its reading is worth a piece's bytes beside the tree; elsewhere a piece goes to
// expat from a source, a share at a time, in bounded memory.
bool piecesInMemory(const XMLParser& parser) {
  return parser.eventSource() == XMLParser::EventSource::Automatic &&
         !parser.shouldProcessNamespaces();
}

// A parser over a piece, reading as the document's own parser does.
void readAsTheDocument(XMLParser& parser, const XMLParser& source) {
  parser.setShouldProcessNamespaces(source.shouldProcessNamespaces());
  parser.setEventSource(source.eventSource());
  ParserAccess::setNamespaceNaming(parser, ParserAccess::namespaceNaming(source));
  ParserAccess::setLimits(parser, ParserAccess::limits(source));
  ParserAccess::setTentative(parser);
}

// A piece's parser, with the piece's bytes when they are held in memory.
struct PieceInput {
  std::optional<PieceText> text;
  XMLParser parser;
};

// The parser of a piece: prefix, the bytes [from, to) of source's input, then suffix, read as
// source reads; nothing when its bytes could not be read.
std::optional<PieceInput> pieceInput(const XMLParser& source, std::string_view prefix,
                                     std::uint64_t from, std::uint64_t to, std::string_view suffix,
                                     const threads::StopSignal& stop) {
  std::optional<PieceInput> piece;
  if (piecesInMemory(source)) {
    std::optional<PieceText> text = PieceText::read(source, prefix, from, to, suffix, stop);
    if (!text) return std::nullopt;
    std::string_view bytes = text->text();
    piece.emplace(PieceInput{std::move(text), XMLParser(bytes)});
  } else {
    piece.emplace(PieceInput{std::nullopt, XMLParser::fromSource(std::make_unique<PieceSource>(
                                               source, prefix, from, to, suffix, stop))});
  }
  readAsTheDocument(piece->parser, source);
  return piece;
}

// What the builder of a later piece gives: the events at the level of the root element's
// content, in order, with each child of the root built apart but not yet hung under the root.
struct PieceEvents {
  enum class Kind : std::uint8_t {
    Text,          // text in the root element, as it came
    Comment,       // a comment in the root element, or after it once it ended
    Child,         // a child of the root, its text as it came when it has no node
    Stripped,      // a run of children of the root the tree does not hold, each name once
    Streamed,      // a streamed child of the root, as it is to be handed over
    Rendered,      // a streamed child of the root the tree would hold, its text in texts
    RenderFailed,  // rendering a streamed child of the root threw renderFailure
    RootEnd,       // the root element's end
  };
  struct Event {
    Kind kind;
    // A child of the root with nothing in it (kept, without strip), or a streamed one the tree
    // would not hold, comes this many times in a row: a document of many such elements holds
    // one event for each run, not one for each element.
    std::uint32_t times = 1;
    // The text, comment or rendered element, in texts; or a run's names, in strippedNames.
    std::size_t textOffset = 0;
    std::size_t textSize = 0;
    TreeBuilder::LooseElement child;
    Value streamed;  // absent when the tree would not hold it
  };

  std::vector<Event> events;
  std::string texts;
  std::vector<Value> strippedNames;
  std::exception_ptr renderFailure;

  std::string_view textOf(const Event& event) const {
    return std::string_view(texts).substr(event.textOffset, event.textSize);
  }
  std::span<const Value> namesOf(const Event& event) const {
    return std::span(strippedNames).subspan(event.textOffset, event.textSize);
  }
};

// The events of a piece's parse, counted, and given to a builder of the whole document's
// settings. The first piece's builder is the document's own: it takes every event but the end
// of the root that its reader added. A later piece's builder is one of its own; what happens at
// the root's level is recorded for the document's builder to take in order, and each child of
// the root is built there and taken out before its end.
class PieceBuilder final : public XMLParserDelegate, public RawAttributesDelegate {
 public:
  enum class Role { First, Later };
  // stop: once raised, the piece is no longer wanted and its parse is aborted. With rendered, a
  // later piece renders its streamed children of the root as they close.
  PieceBuilder(TreeBuilder& builder, Role role, const threads::StopSignal& stop,
               const RenderedStream* rendered = nullptr)
      : builder_(builder), role_(role), stop_(stop), rendered_(rendered) {}

  void didStartElementRaw(XMLParser& parser, std::string_view elementName, std::string_view,
                          std::string_view, const char** attributes) override {
    start(parser, elementName, attributes);
  }
  bool takesAttributeViews() const override { return true; }
  void didStartElementViews(XMLParser& parser, std::string_view elementName,
                            AttributeViews attributes) override {
    start(parser, elementName, attributes);
  }
  void didEndElement(XMLParser&, std::string_view, std::string_view, std::string_view) override {
    --depth_;
    if (depth_ > 1 || (role_ == Role::First && depth_ == 1)) {
      builder_.endElement();
    } else if (role_ == Role::Later && depth_ == 1 && builder_.innermostIsStreamed()) {
      takeStreamed();
    } else if (role_ == Role::Later && depth_ == 1) {
      takeChild();
    } else if (role_ == Role::Later) {
      events_.events.push_back({PieceEvents::Kind::RootEnd, 1, 0, 0, {}, {}});
    }
  }
  void foundCharacters(XMLParser&, std::string_view characters) override { text(characters); }
  void foundCDATA(XMLParser&, std::span<const std::byte> block) override {
    text(std::string_view(reinterpret_cast<const char*>(block.data()), block.size()));
  }
  void foundComment(XMLParser&, std::string_view comment) override {
    if (!atRootLevel()) {
      builder_.addComment(comment);
      return;
    }
    if (!builder_.settings().preserveComments) return;
    events_.events.push_back(
        {PieceEvents::Kind::Comment, 1, events_.texts.size(), comment.size(), {}, {}});
    events_.texts.append(comment);
  }
  bool readsEndNames() const override { return false; }
  // The piece's events are forgotten (the own scanner left the piece to expat, which reads it
  // from its start).
  bool canReadAgain() const override { return builder_.canReadAgain(); }
  void readAgain() override {
    builder_.readAgain();
    depth_ = 0;
    elements_ = 0;
    events_ = PieceEvents();
    gatheredNothing_ = false;
  }

  // The elements the piece started, the root's start a later piece's reader added not counted.
  std::uint64_t elements() const noexcept { return elements_ - (role_ == Role::Later ? 1 : 0); }
  PieceEvents takeEvents() { return std::exchange(events_, PieceEvents()); }
  // An empty text whose room the events' texts are to use.
  void useForTexts(std::string text) { events_.texts = std::move(text); }

 private:
  bool atRootLevel() const noexcept { return role_ == Role::Later && depth_ <= 1; }

  template <typename Attributes>
  void start(XMLParser& parser, std::string_view elementName, Attributes attributes) {
    if (stop_.raised()) {
      parser.abortParsing();
      return;
    }
    ++depth_;
    ++elements_;
    if (role_ == Role::Later && depth_ == 2) {
      builder_.startLooseElement(elementName, attributes);
    } else {
      builder_.startElement(elementName, attributes);
    }
  }

  // A child of the root, taken out of the piece's builder as it stands. One with nothing in it
  // (no text, and no node or an empty one) is, under strip, one of a run the tree does not hold;
  // without, one more of the last event when that is the same child.
  void takeChild() {
    std::size_t offset = events_.texts.size();
    TreeBuilder::LooseElement child = builder_.takeInnermost(events_.texts);
    std::size_t size = events_.texts.size() - offset;
    gatheredNothing_ = true;
    if (size == 0 && holdsNothing(child)) {
      if (builder_.settings().stripEmptyNodes) return takeStripped(std::move(child.key));
      if (repeatsTheLast(PieceEvents::Kind::Child, &child)) return;
    }
    events_.events.push_back({PieceEvents::Kind::Child, 1, offset, size, std::move(child), {}});
  }

  // A child the tree does not hold: its name joins those of the run of such children it ends,
  // unless it is there already. A run holds a few names; more begin another run.
  void takeStripped(Value name) {
    static constexpr std::size_t kNamesInARun = 16;
    std::vector<Value>& names = events_.strippedNames;
    if (!events_.events.empty() && events_.events.back().kind == PieceEvents::Kind::Stripped &&
        events_.events.back().textSize < kNamesInARun) {
      PieceEvents::Event& run = events_.events.back();
      auto runNames = names.begin() + static_cast<std::ptrdiff_t>(run.textOffset);
      if (std::none_of(runNames, names.end(),
                       [&](const Value& seen) { return seen.string() == name.string(); })) {
        names.push_back(std::move(name));
        ++run.textSize;
      }
      return;
    }
    events_.events.push_back({PieceEvents::Kind::Stripped, 1, names.size(), 1, {}, {}});
    names.push_back(std::move(name));
  }

  static bool holdsNothing(const TreeBuilder::LooseElement& child) {
    return child.node.isAbsent() || child.node.empty();
  }

  // Counts one more of the last event, when it is of kind and, for a child, of child's name and
  // shape, with nothing in it either.
  bool repeatsTheLast(PieceEvents::Kind kind, const TreeBuilder::LooseElement* child) {
    if (events_.events.empty()) return false;
    PieceEvents::Event& last = events_.events.back();
    if (last.kind != kind || last.times == std::numeric_limits<std::uint32_t>::max()) return false;
    if (kind == PieceEvents::Kind::Streamed && last.streamed) return false;
    if (child != nullptr && (last.textSize != 0 || !holdsNothing(last.child) ||
                             last.child.node.isAbsent() != child->node.isAbsent() ||
                             last.child.key.string() != child->key.string())) {
      return false;
    }
    ++last.times;
    return true;
  }

  // One the tree would not hold is taken too: where it was, the text before it ended.
  void takeStreamed() {
    Value value = builder_.takeStreamed();
    gatheredNothing_ = true;
    if (rendered_ != nullptr && value) return render(value);
    if (!value && repeatsTheLast(PieceEvents::Kind::Streamed, nullptr)) return;
    events_.events.push_back({PieceEvents::Kind::Streamed, 1, 0, 0, {}, std::move(value)});
  }

  // The element is freed here, once rendered. After a rendering that threw, the elements are
  // only read: the read ends at the failure, if this piece turns out to be read whole.
  void render(const Value& value) {
    if (events_.renderFailure) return;
    rendering_.clear();
    try {
      rendered_->render(value, rendering_);
    } catch (...) {
      events_.renderFailure = std::current_exception();
      events_.events.push_back({PieceEvents::Kind::RenderFailed, 1, 0, 0, {}, {}});
      return;
    }
    events_.events.push_back(
        {PieceEvents::Kind::Rendered, 1, events_.texts.size(), rendering_.size(), {}, {}});
    events_.texts.append(rendering_);
  }

  void text(std::string_view text) {
    if (!atRootLevel()) {
      builder_.addText(text);
      return;
    }
    // The indentation between children of the root is dropped here, as the document's builder
    // would drop it, so that it does not part a run of children with nothing in them.
    if (gatheredNothing_ && builder_.trimsAwayWhole(text)) return;
    gatheredNothing_ = false;
    // Runs of one text at the root's level make one event.
    if (events_.events.empty() || events_.events.back().kind != PieceEvents::Kind::Text ||
        events_.events.back().textOffset + events_.events.back().textSize != events_.texts.size()) {
      events_.events.push_back({PieceEvents::Kind::Text, 1, events_.texts.size(), 0, {}, {}});
    }
    events_.events.back().textSize += text.size();
    events_.texts.append(text);
  }

  TreeBuilder& builder_;
  Role role_;
  const threads::StopSignal& stop_;
  const RenderedStream* rendered_;
  std::string rendering_;  // the element being rendered, kept for its capacity
  std::size_t depth_ = 0;
  std::uint64_t elements_ = 0;
  PieceEvents events_;
  // The document's builder, having taken the events so far, holds no text gathered since: the
  // last of them but comments was a child of the root's, which flushed it. Not known at the
  // piece's start, where the piece before may have left text.
  bool gatheredNothing_ = false;
};

// Another child with nothing in it like element. A node adopted becomes the tree's, should it
// stay there, so each child of a run is given one of its own.
TreeBuilder::LooseElement sameAgain(const TreeBuilder::LooseElement& element) {
  return {element.key, element.node.isAbsent() ? Dictionary() : Dictionary::make()};
}

// What a run of children the tree does not hold does to the root, from each name once: the first
// child of a name makes an entry of that name an array (or, with alwaysUseArrays, puts an empty
// one where there is none), and the others of the name do nothing. That holds while no node in
// the root's arrays could equal a closing child (which would send a strip to another entry);
// past that the run, held without each child, cannot be taken, and false has the document read
// again whole.
bool takeStripped(TreeBuilder& builder, std::span<const Value> names) {
  for (const Value& name : names) builder.adopt({name, Dictionary()}, {});
  return !builder.innermostMayHoldEquals();
}

// The piece's events, as if they had come to the document's builder, which has taken the first
// piece and every piece between; rendered elements go to rendered. False when the piece cannot
// be taken (see takeStripped).
bool takePiece(TreeBuilder& builder, const PieceEvents& piece, RenderedStream* rendered) {
  for (const PieceEvents::Event& event : piece.events) {
    switch (event.kind) {
      case PieceEvents::Kind::Text:
        builder.addText(piece.textOf(event));
        break;
      case PieceEvents::Kind::Comment:
        builder.addComment(piece.textOf(event));
        break;
      case PieceEvents::Kind::Child:
        builder.adopt(event.child, piece.textOf(event));
        for (std::uint32_t again = 1; again < event.times; ++again) {
          builder.adopt(sameAgain(event.child), {});
        }
        break;
      case PieceEvents::Kind::Stripped:
        if (!takeStripped(builder, piece.namesOf(event))) return false;
        break;
      case PieceEvents::Kind::Streamed:
        for (std::uint32_t again = 0; again < event.times; ++again) {
          builder.handOverBuiltElsewhere(event.streamed);
        }
        break;
      case PieceEvents::Kind::Rendered:
        rendered->handOver(builder, piece.textOf(event));
        break;
      case PieceEvents::Kind::RenderFailed:
        std::rethrow_exception(piece.renderFailure);
      case PieceEvents::Kind::RootEnd:
        builder.endElement();
        break;
    }
  }
  return true;
}

// Buffers for the texts of pieces, handed back once a piece is taken and used again by the pieces
// read after it: the text a piece renders its elements to is a block as large as the piece,
// which made and freed anew for each piece would go back to the system each time and come again
// as fresh pages.
class SpareTexts {
 public:
  explicit SpareTexts(std::size_t most) : most_(most) {}

  std::string take() {
    std::lock_guard lock(mutex_);
    if (spare_.empty()) return {};
    std::string text = std::move(spare_.back());
    spare_.pop_back();
    return text;
  }
  void giveBack(std::string text) {
    text.clear();
    std::lock_guard lock(mutex_);
    if (spare_.size() < most_) spare_.push_back(std::move(text));
  }

 private:
  const std::size_t most_;
  std::mutex mutex_;
  std::vector<std::string> spare_;
};

// A later piece read on its own thread: its events, or nothing when it failed.
struct ReadPiece {
  bool read = false;
  bool last = false;
  PieceEvents events;
  std::uint64_t elements = 0;
};

// Reads [from, to) as a piece after the first; with streamKeys, its streamed children of the root
// are built to be handed over, and with rendered rendered there. A piece that fails raises stop,
// which stops every other piece: the document is read again whole.
ReadPiece readLaterPiece(const XMLParser& source, const ReaderSettings& settings,
                         const std::vector<std::string>& streamKeys, const DocumentStart& start,
                         std::uint64_t from, std::uint64_t to, bool last, threads::StopSignal& stop,
                         const RenderedStream* rendered = nullptr, SpareTexts* spare = nullptr) {
  ReadPiece piece;
  try {
    std::optional<PieceInput> input = pieceInput(
        source, start.rootTag, from, to, last ? std::string_view() : start.rootEndTag, stop);
    if (input) {
      TreeBuilder builder(settings);
      if (!streamKeys.empty()) builder.streamApartAt(streamKeys);
      PieceBuilder pieceBuilder(builder, PieceBuilder::Role::Later, stop, rendered);
      if (spare != nullptr) pieceBuilder.useForTexts(spare->take());
      input->parser.setDelegate(&pieceBuilder);
      piece.read = input->parser.parse();
      piece.events = pieceBuilder.takeEvents();
      piece.elements = pieceBuilder.elements();
    }
  } catch (...) {
    // The piece is dropped (memory ran short, say); the ordinary read that follows meets the
    // same trouble on its own, if it is there at all.
    piece.read = false;
  }
  if (!piece.read) {
    stop.raise();
    return ReadPiece();
  }
  // A piece that is not the last has the root's end from the added end tag, which is not the
  // document's.
  if (!last) piece.events.events.pop_back();
  piece.last = last;
  return piece;
}

// The start of a document worth cutting, and how far its input goes; nothing when it is not.
struct Cuttable {
  DocumentStart start;
  std::uint64_t size = 0;
};

std::optional<Cuttable> cuttable(const XMLParser& parser, std::size_t leastThreads) {
  std::optional<std::uint64_t> size = ParserAccess::inputBytes(parser);
  if (!size || *size < smallestDocument.load(std::memory_order_relaxed) ||
      piecesAtMost() < leastThreads) {
    return std::nullopt;
  }
  // A document beyond its limit is read the ordinary way, which stops at the limit.
  const XMLLimits& limits = ParserAccess::limits(parser);
  if (limits.documentBytes != 0 && *size > limits.documentBytes) return std::nullopt;
  std::optional<std::string> head = ParserAccess::readInput(parser, 0, kLookAhead);
  std::optional<DocumentStart> start = head ? StartScan(*head).run() : std::nullopt;
  if (!start) return std::nullopt;
  return Cuttable{std::move(*start), *size};
}

// --- streamed reads -----------------------------------------------------------------------------

// Streamed pieces are kept small, since several are in flight at once.
constexpr std::uint64_t kLargestStreamedPiece = std::uint64_t{1} << 19;

// A streamed read is cut as it goes, a piece at a time, each piece ending at the first cut found
// at least the smallest piece's size (512 KiB at most) after its start, or at the input's end.
class StreamedCuts {
 public:
  struct Piece {
    std::uint64_t from;
    std::uint64_t to;
  };

  StreamedCuts(const XMLParser& parser, const Cuttable& document)
      : parser_(parser),
        document_(document),
        pieceBytes_(std::clamp<std::uint64_t>(smallestPiece.load(std::memory_order_relaxed), 1,
                                              kLargestStreamedPiece)) {}

  std::uint64_t pieceBytes() const noexcept { return pieceBytes_; }

  std::optional<Piece> next() {
    if (from_ >= document_.size) return std::nullopt;
    Piece piece{from_, cutAfter(from_)};
    from_ = piece.to;
    return piece;
  }

 private:
  std::uint64_t cutAfter(std::uint64_t from) const {
    const std::uint64_t size = document_.size;
    for (std::uint64_t nominal = std::max(from + pieceBytes_, document_.start.contentStart);
         nominal < size; nominal += pieceBytes_) {
      std::optional<std::uint64_t> cut = cutNear(parser_, nominal, document_.start.childName);
      if (cut && *cut > from && *cut < size) return *cut;
    }
    return size;
  }

  const XMLParser& parser_;
  const Cuttable& document_;
  const std::uint64_t pieceBytes_;
  std::uint64_t from_ = 0;
};

// Pieces read and not yet handed over: one per thread reading them and one more, so that no
// thread waits for the hand-over of a piece before its own, and up to two per thread while they
// come to no more than 8 MiB of input, which holds memory to a few tens of MB.
std::size_t streamedPiecesInFlight(std::size_t workers, std::uint64_t pieceBytes) {
  constexpr std::uint64_t kBytesInFlight = std::uint64_t{8} << 20;
  return static_cast<std::size_t>(
      std::clamp<std::uint64_t>(kBytesInFlight / pieceBytes, workers + 1, 2 * workers + 1));
}

// Whether the streamed elements are the children of the root, which a piece of its own builds
// whole; deeper ones may be handed over while the child holding them is still open.
bool streamsTheRootsChildren(const TreeBuilder& builder) {
  return builder.streamKeys().size() == (builder.settings().wrapRootNode ? 2 : 1);
}

}  // namespace

bool parseInPieces(XMLParser& parser, TreeBuilder& builder) {
  std::optional<Cuttable> document = cuttable(parser, 2);
  if (!document) return false;
  const DocumentStart& start = document->start;
  const XMLLimits& limits = ParserAccess::limits(parser);
  std::vector<std::uint64_t> cuts = cutsFor(parser, start, document->size);
  if (cuts.size() < 2) return false;
  cuts.push_back(document->size);

  // The pieces stop at once when any of them fails, and when this leaves early. A wrong cut most
  // often shows early in the piece after it (as an end tag that closes nothing), so little is
  // read in vain.
  const ReaderSettings& settings = builder.settings();
  auto later = threads::startPieceThreads<ReadPiece>(
      cuts.size() - 2, [&](std::size_t i, threads::StopSignal& stop) {
        bool last = i + 3 == cuts.size();
        return readLaterPiece(parser, settings, {}, start, cuts[i + 1], cuts[i + 2], last, stop);
      });
  PieceBuilder firstBuilder(builder, PieceBuilder::Role::First, later.stopSignal());
  bool read = false;
  if (std::optional<PieceInput> first = pieceInput(parser, std::string_view(), 0, cuts[1],
                                                   start.rootEndTag, later.stopSignal())) {
    first->parser.setDelegate(&firstBuilder);
    read = first->parser.parse();
  }
  // Each piece keeps to the limit of elements alone; together they may not, and then the
  // ordinary read finds where the document passed it.
  std::uint64_t elements = firstBuilder.elements();
  for (std::size_t i = 0; read && i + 2 < cuts.size(); ++i) {
    ReadPiece piece = later.take(i);
    elements += piece.elements;
    read = piece.read && (limits.elements == 0 || elements <= limits.elements);
    read = read && takePiece(builder, piece.events, nullptr);
  }
  if (!read) {
    later.stop();
    builder.takeRoot();
  }
  // The pieces' parsers' buffers and event lists, and a failed piece's nodes, were freed on the
  // piece threads.
  threads::releaseMemoryFreedOnPieceThreads();
  return read;
}

void setPieceThresholds(std::uint64_t document, std::uint64_t piece, std::size_t pieces) noexcept {
  smallestDocument.store(document == 0 ? kDefaultDocument : document, std::memory_order_relaxed);
  smallestPiece.store(piece == 0 ? kDefaultPiece : piece, std::memory_order_relaxed);
  mostPieces.store(pieces, std::memory_order_relaxed);
}

StreamedInPieces streamInPieces(XMLParser& parser, TreeBuilder& builder, RenderedStream* rendered) {
  if (!streamsTheRootsChildren(builder)) return StreamedInPieces::NotCut;
  // Even on one core: the pieces after the first are scanned by the own scanner, which reads only
  // what is in memory, and a piece is small.
  std::optional<Cuttable> document = cuttable(parser, 1);
  if (!document) return StreamedInPieces::NotCut;
  StreamedCuts cuts(parser, *document);
  std::optional<StreamedCuts::Piece> firstPiece = cuts.next();
  if (!firstPiece || firstPiece->to == document->size) return StreamedInPieces::NotCut;

  // The pieces stop at once when one fails, and when this leaves early (the visitor stopped or
  // threw).
  const ReaderSettings& settings = builder.settings();
  const std::vector<std::string>& keys = builder.streamKeys();
  const std::size_t workers = piecesAtMost() - 1;
  const std::size_t inFlight = streamedPiecesInFlight(workers, cuts.pieceBytes());
  SpareTexts spare(inFlight + 1);
  SpareTexts* spareTexts = rendered != nullptr ? &spare : nullptr;
  auto later = threads::startInOrderWindow<StreamedCuts::Piece, ReadPiece>(
      workers, inFlight, [&] { return cuts.next(); },
      [&](const StreamedCuts::Piece& piece, threads::StopSignal& stop) {
        bool last = piece.to == document->size;
        return readLaterPiece(parser, settings, keys, document->start, piece.from, piece.to, last,
                              stop, rendered, spareTexts);
      });
  PieceBuilder firstBuilder(builder, PieceBuilder::Role::First, later.stopSignal());
  bool read = false;
  if (std::optional<PieceInput> first =
          pieceInput(parser, std::string_view(), 0, firstPiece->to, document->start.rootEndTag,
                     later.stopSignal())) {
    first->parser.setDelegate(&firstBuilder);
    read = first->parser.parse();
  }
  // Each piece keeps to the limit of elements alone; together they may not, and then the read
  // that takes over finds where the document passed it.
  const XMLLimits& limits = ParserAccess::limits(parser);
  std::uint64_t elements = firstBuilder.elements();
  bool ended = false;
  while (read && !ended) {
    std::optional<ReadPiece> piece = later.take();
    elements += piece ? piece->elements : 0;
    read = piece && piece->read && (limits.elements == 0 || elements <= limits.elements);
    read = read && takePiece(builder, piece->events, rendered);
    if (!read) break;
    ended = piece->last;
    if (spareTexts != nullptr) spareTexts->giveBack(std::move(piece->events.texts));
    later.giveBack(std::move(*piece));
  }
  if (!read) later.stop();
  threads::releaseMemoryFreedOnPieceThreads();
  return read ? StreamedInPieces::Read : StreamedInPieces::Failed;
}

}  // namespace orvane::detail
