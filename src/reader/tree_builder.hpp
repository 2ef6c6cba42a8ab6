#pragma once

// Builds the tree of one parse from the parser's events: a node per element hung under its
// parent, text gathered and flushed into the innermost open node, comments kept, and each closed
// element given its final shape (collapsed to its text, removed, or marked empty).
//
// The result is exactly the tree of the straightforward rules (XMLURLParser::nameForNode finds a
// closing node's key), but an element closes in time independent of its number of siblings: each
// open node remembers where it is stored in its parent, and the literal search runs only when the
// parent may hold an equal-looking element under an earlier key. An element that holds nothing but
// text is never built as a dictionary at all: it is attached to its parent as its text when it
// closes, which gives the same tree because nothing touches the parent while the element is open.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <functional>
#include <memory>
#include <orvane/parser.hpp>
#include <orvane/reader.hpp>
#include <orvane/value.hpp>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "reader/parser_internal.hpp"
#include "reader/shared_keys.hpp"
#include "reader/spare_block.hpp"

namespace orvane::detail {

// The reader's settings, read once when a parse starts.
struct ReaderSettings {
  bool collapseTextNodes = true;
  bool stripEmptyNodes = true;
  bool trimWhiteSpace = true;
  bool alwaysUseArrays = false;
  bool preserveComments = false;
  bool wrapRootNode = false;
  // AttributesMode and NodeNameMode as numbers: a number that names neither stores no
  // attributes, or records no names, at all.
  std::int64_t attributesMode = 0;
  std::int64_t nodeNameMode = 0;

  bool attributesAre(AttributesMode mode) const noexcept {
    return attributesMode == static_cast<std::int64_t>(mode);
  }
  bool namesAre(NodeNameMode mode) const noexcept {
    return nodeNameMode == static_cast<std::int64_t>(mode);
  }
};

class TreeBuilder final : public XMLParserDelegate, public RawAttributesDelegate {
 public:
  explicit TreeBuilder(const ReaderSettings& settings);
  TreeBuilder(const TreeBuilder&) = delete;
  TreeBuilder& operator=(const TreeBuilder&) = delete;
  ~TreeBuilder() override;

  // The tree built so far (elements still open keep the shape they have); the builder is left
  // empty. Absent when no element started.
  Dictionary takeRoot();

  void didStartElementRaw(XMLParser& parser, std::string_view elementName,
                          std::string_view namespaceURI, std::string_view qualifiedName,
                          const char** attributes) override;
  bool takesAttributeViews() const override { return true; }
  void didStartElementViews(XMLParser& parser, std::string_view elementName,
                            AttributeViews attributes) override;
  void didStartElement(XMLParser& parser, std::string_view elementName,
                       std::string_view namespaceURI, std::string_view qualifiedName,
                       const Dictionary& attributes) override;
  void didEndElement(XMLParser& parser, std::string_view elementName, std::string_view namespaceURI,
                     std::string_view qualifiedName) override;
  void foundCharacters(XMLParser& parser, std::string_view characters) override;
  void foundCDATA(XMLParser& parser, std::span<const std::byte> block) override;
  void foundComment(XMLParser& parser, std::string_view comment) override;
  // The builder forgets what it built and takes the document again; not while streaming to a
  // visitor, since elements handed over cannot be taken back.
  bool canReadAgain() const override { return streamKeys_.empty() || !handsOver_; }
  void readAgain() override;
  bool readsEndNames() const override { return false; }

  // The same events without a parser, for callers that drive the builder themselves.
  void startElement(std::string_view name, const char** attributes);
  void startElement(std::string_view name, AttributeViews attributes);
  void startElement(std::string_view name, const Dictionary& attributes);
  void endElement();
  // White space that begins a run of text is trimmed away whatever follows it, so it is not
  // gathered at all: between indented elements it is all the text there is.
  void addText(std::string_view text) {
    if (gatheredNothing() && trimsAwayWhole(text)) return;
    appendText(text);
  }
  // Whether text that begins a run of text is trimmed away whatever follows it: addText, with
  // nothing gathered, gathers none of it.
  bool trimsAwayWhole(std::string_view text) const noexcept {
    return settings_.trimWhiteSpace && isSpaceOnly(text);
  }
  // Text whose bytes stay where they are, unchanged, until the builder's next element event (a
  // run of the document the builder is given while the whole document is in memory): text that
  // comes in one piece, most of a document's, is then copied only into the tree.
  void addLastingText(std::string_view text) {
    if (!gatheredNothing()) {
      appendText(text);
    } else if (!settings_.trimWhiteSpace || !isSpaceOnlyInline(text)) {
      lasting_ = text;
    }
  }
  void addComment(std::string_view comment);

  // An element moved from one builder to another before its end was applied: a large document
  // can be built in pieces, each child of its root on the builder of its piece, and hung under
  // the root by the builder of the whole. node is absent when the element held only text.
  struct LooseElement {
    Value key;
    Dictionary node;
  };
  // Starts an element that is not hung under its parent: it is to be taken out before its end.
  void startLooseElement(std::string_view name, const char** attributes);
  void startLooseElement(std::string_view name, AttributeViews attributes);
  // Takes the innermost open element out as it stands, leaving its parent as it is: its text
  // goes into its node, or, when it has none, is appended to text as it came.
  LooseElement takeInnermost(std::string& text);
  // What the start and end of element would have done here, with text (as it came) the text of
  // an element without a node.
  void adopt(const LooseElement& element, std::string_view text);
  // Whether a node in the innermost open element's arrays could equal a child of it as the child
  // closes: the closing of a child then searches the element's entries, and its strip or collapse
  // may go to another entry than its own. Once true, true until the element closes.
  bool innermostMayHoldEquals() const noexcept {
    return !frames_.empty() && frames_.back().possibleEquals != 0;
  }
  const ReaderSettings& settings() const noexcept { return settings_; }

  // Streams the elements at a key path (its keys, "*" for any name; the first is a key of the
  // top dictionary): each is built apart and, once closed and shaped, handed to visit instead of
  // being hung under its parent. An element the tree would not hold (an empty one stripped) is
  // not handed over. When visit gives false, StreamStopped is thrown from the event that closed
  // the element. visit must outlive the parse.
  struct StreamStopped {};
  void streamAt(std::vector<std::string> keys, const std::function<bool(const Value&)>& visit);
  const std::vector<std::string>& streamKeys() const noexcept { return streamKeys_; }
  // streamAt for a builder that hands nothing over itself, each streamed element taken out with
  // takeStreamed: it can take the document again.
  void streamApartAt(std::vector<std::string> keys);
  // The visitor streamAt was given; only while streaming.
  const std::function<bool(const Value&)>& visitor() const noexcept { return *visit_; }

  // A streamed element can be built on one builder and handed over by another: a large document
  // streamed in pieces builds the streamed children of its root on the builder of each piece,
  // and the builder of the whole hands them to the visitor in order.
  bool innermostIsStreamed() const noexcept { return !frames_.empty() && frames_.back().streamed; }
  // Closes the innermost element, a streamed one, and gives the value it would be handed over as
  // (absent when the tree would not hold it), without handing it over.
  Value takeStreamed();
  // What the start and the end of a streamed element with that value, built elsewhere, would
  // have done here, handing value to the visitor: StreamStopped when the visitor gives false.
  void handOverBuiltElsewhere(const Value& value);

 private:
  // One open element. A deferred element has no node yet and is not attached to its parent.
  struct Frame {
    Dictionary node;
    Value key;                   // the element's name, the key it is stored under in its parent
    std::uint32_t position = 0;  // index of that entry among the parent's entries
    bool attached = false;
    bool inArray = false;
    // An array was made among this node's entries (repeated children, text or comments), which
    // its closing step then fits to size.
    bool holdsArrays = false;
    // Dictionaries in this node's arrays that a closing child could equal and that are not the
    // child itself; while there are none, a closing child's key is where it was stored.
    std::uint32_t possibleEquals = 0;
    bool onStreamPath = false;  // the keys of the elements down to this one begin the stream path
    bool streamed = false;      // at the stream path: built apart, handed to the visitor
    bool loose = false;         // built apart, to be taken out (startLooseElement)
    // A streamed child left (or, under alwaysUseArrays, would have left) an entry here, so this
    // node keeps the shape it has with that entry.
    bool heldStreamed = false;

    bool deferred() const noexcept { return node.isAbsent(); }
  };

  enum class Completion { Keep, MarkEmpty, Collapse, Strip };

  // Whether text is the ASCII white space a document's text can hold, and nothing else (all of
  // it trimmed as white space).
  // Runs of indentation are a few bytes to a few dozen: they are looked at sixteen bytes at a
  // time where the machine can, a shorter run as overlapping loads of its first and last bytes.
  static bool isSpaceOnly(std::string_view text) noexcept { return isSpaceOnlyInline(text); }
  // The same, always inline: text in one piece is looked at in the scanner's text loop, where a
  // call costs as much as the look.
  [[gnu::always_inline]] static bool isSpaceOnlyInline(std::string_view text) noexcept {
    const char* p = text.data();
    std::size_t size = text.size();
#if defined(__SSE2__)
    if (size >= 16) {
      for (std::size_t at = 0; at + 16 < size; at += 16) {
        if (!spaceBytesOnly(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)))) {
          return false;
        }
      }
      return spaceBytesOnly(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + size - 16)));
    }
    if (size >= 8) {
      return spaceBytesOnly(
          _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + size - 8))));
    }
    if (size >= 4) {
      std::uint32_t first;
      std::uint32_t last;
      std::memcpy(&first, p, 4);
      std::memcpy(&last, p + size - 4, 4);
      __m128i bytes = _mm_set_epi32(0, 0, static_cast<int>(last), static_cast<int>(first));
      return (spaceBytes(bytes) & 0xFF) == 0xFF;
    }
#endif
    for (std::size_t i = 0; i < size; ++i) {
      if (!isSpaceByte(static_cast<unsigned char>(p[i]))) return false;
    }
    return true;
  }
  static bool isSpaceByte(unsigned char byte) noexcept {
    constexpr std::uint64_t kSpaces = (std::uint64_t{1} << ' ') | (std::uint64_t{1} << '\t') |
                                      (std::uint64_t{1} << '\n') | (std::uint64_t{1} << '\r');
    return byte <= ' ' && ((kSpaces >> byte) & 1) != 0;
  }
#if defined(__SSE2__)
  // A bit for each of the sixteen bytes that is ' ', '\t', '\n' or '\r'.
  static int spaceBytes(__m128i bytes) noexcept {
    __m128i spaces = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')),
                                               _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))),
                                  _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t')),
                                               _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r'))));
    return _mm_movemask_epi8(spaces);
  }
  static bool spaceBytesOnly(__m128i bytes) noexcept { return spaceBytes(bytes) == 0xFFFF; }
#endif

  // How many entries the last closed element of a name held; names longer than kHintedName
  // are not remembered.
  static constexpr std::size_t kHintedName = 15;
  struct SizeHint {
    std::uint8_t size = 0xFF;  // no name yet
    char name[kHintedName];
    std::uint32_t entries = 0;
  };
  static constexpr std::size_t kHintSlots = 64;
  struct SizeHints {
    std::array<SizeHint, kHintSlots> slots;
    static void* operator new(std::size_t size) { return SpareBlock<SizeHints>::take(size); }
    static void operator delete(void* memory, std::size_t size) noexcept {
      SpareBlock<SizeHints>::give(memory, size);
    }
  };
  // A hint never asks for more room than this; a node that needs more grows.
  static constexpr std::size_t kLargestHint = 1024;

  std::size_t expectedEntries(std::string_view name, std::size_t made, std::size_t spare) const;
  void rememberEntries(std::string_view name, std::size_t entries);
  static std::size_t hintSlot(std::string_view name) noexcept;

  Value keyFor(std::string_view name);
  // keyFor a name too long to be held inline: shared between the elements of that name.
  Value sharedKeyFor(std::string_view name);
  Value prefixedKeyFor(std::string_view name);
  bool recordsName() const noexcept;
  bool storesAttributes(bool hasAttributes) const noexcept;

  template <typename Attributes>
  void start(std::string_view name, const Attributes& attributes, bool loose = false);
  bool startPlainElement(std::string_view name, AttributeViews attributes);
  void open(std::string_view name, Dictionary node, bool loose);
  void openFirst(std::string_view name, Dictionary node);
  void storeAttributes(Dictionary& node, const char** attributes);
  void storeAttributes(Dictionary& node, AttributeViews attributes);
  void storeAttributes(Dictionary& node, const Dictionary& attributes);
  void attach(Frame& parent, Frame& child, bool unshared = true);
  void materialize(Frame& frame);
  void materializeInnermost();

  std::string_view pendingText() const noexcept;
  // Hangs the text gathered since the last event under the innermost open node.
  void flushText() {
    if (!gatheredNothing()) flushPendingText();
  }
  bool gatheredNothing() const noexcept { return text_.empty() && lasting_.empty(); }
  // The text gathered since the last event, as it came.
  std::string_view gathered() const noexcept { return lasting_.empty() ? text_ : lasting_; }
  void clearText() noexcept {
    text_.clear();
    lasting_ = {};
  }
  void flushPendingText();
  void appendText(std::string_view text);
  void closeDeferred(Frame& frame);
  void endInnermost();
  void closeInnermostNode();
  void closeNode(Frame& frame, Frame* parent);
  Completion completionFor(bool hasText) const noexcept;
  Value keyOf(const Frame& frame, Frame* parent, const Dictionary& node, Completion completion);
  bool isStoredWhereRecorded(const Frame& parent, const Frame& frame) const;
  void completeAt(Frame& parent, const Frame& frame, const Value& text, Completion completion);
  void completeUnder(Frame& parent, std::string_view key, const Value& text, Completion completion);

  void markStreamPath(Frame& frame, std::size_t depth) const {
    if (!streamKeys_.empty()) markOnStreamPath(frame, depth);
  }
  void markOnStreamPath(Frame& frame, std::size_t depth) const;
  void handOver(const Value& value);
  Value streamedValue(Frame& frame);
  void attachOpenStreamed();

  void noteInArray(Frame& owner, const Value& value);
  bool couldEqualAClosingNode(const Value& value) const;

  ReaderSettings settings_;
  // The settings let startPlainElement take elements with attributes.
  bool plainElements_ = false;
  Dictionary root_;
  std::vector<Frame> frames_;
  std::string text_;
  // The text gathered so far when it came in one lasting piece (text_ is then empty).
  std::string_view lasting_;
  std::string scratch_;
  // Names longer than a short string, shared so a repeated name does not allocate.
  SharedKeys keys_;
  std::unique_ptr<SizeHints> hints_;     // apart from the builder, which is then small
  std::vector<std::string> streamKeys_;  // empty when nothing is streamed
  const std::function<bool(const Value&)>* visit_ = nullptr;
  bool handsOver_ = false;  // streams to a visitor (streamAt)
  // Nodes that lost streamed children: they stand for elements that held children, so they are
  // never taken for an empty or text-only node a closing element could equal.
  std::unordered_set<const void*> heldStreamed_;
};

}  // namespace orvane::detail
