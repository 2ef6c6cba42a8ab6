// Writing trees as XML text.
//
// The writer walks each node's entries directly instead of building its attributes() and
// childNodes() views and joining lists of pieces: one pass over a node's entries writes its
// attributes and finds its comments, text and first child; the children are then written in
// entry order, straight into one growing buffer. The result is the same text the views would
// give. Nodes and arrays being written wait on an explicit stack, so a deep tree cannot overflow
// the call stack, and a container met again inside itself is written as nothing.
//
// The writer comes in three builds of one template. The plain one writes the default text and
// is what the forms without options and error run. The styled one also indents, writes character
// references and checks what it writes, as its Style says; it is run only when asked for, so the
// plain text costs nothing for the options. The checked one is the plain one with names checked,
// for a checked write with no other option. A checked write takes the texts as they are and
// judges its output instead, a block of bytes at a time; only when it finds a fault does the
// styled writer write again with each text judged where it stands, to tell which value holds the
// first fault. So the second write gives what a write judging texts in place would give.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <orvane/reader.hpp>
#include <orvane/writer.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "node/layout.hpp"
#include "node/open_containers.hpp"
#include "node/storage.hpp"
#include "text/utf8.hpp"
#include "threads/in_order.hpp"
#include "writer/namespace_declarations.hpp"
#include "writer/output.hpp"

namespace orvane {

using detail::Access;
using detail::ArrayStorage;
using detail::DictionaryStorage;
using detail::Entry;
using detail::isChildKey;
using detail::kAttributesKey;
using detail::kCommentsKey;
using detail::kNameKey;
using detail::kTextKey;
using writer::appendXMLEncoded;
using writer::Output;
using writer::put;
using writer::TextFault;
using writer::TextRules;

namespace {

constexpr std::string_view kDefaultName = "root";
constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
// Whether an element is written with its tags, or only its content (the top of writeContent).
enum class Tags : bool { Written, Omitted };
// A frame's contentStart when it wrote no start tag.
constexpr std::size_t kNoStartTag = static_cast<std::size_t>(-1);
// The position given for a comment that is the one value under its key, not in a list.
constexpr std::size_t kOnlyComment = static_cast<std::size_t>(-1);
constexpr int kWidestIndent = 64;
// Below this many levels a styled writer stops indenting, as the JSON writer stops at 512: the
// spaces would grow with the square of the depth.
constexpr std::size_t kIndentedLevels = 512;

// What a styled writer does beyond the plain text.
struct Style {
  std::size_t indent = 0;     // spaces per level; 0 for none
  TextRules text;             // for text content
  TextRules attributeValues;  // for attribute values
  TextRules comments;         // for comments (a reference would not be read as one there)
  bool checked = false;       // names too, and text by the rules above
  // Checked, with texts written as they are: the output is judged instead, before any of it is
  // handed over, and a fault there is one to find again with the texts judged where they stand.
  bool textsInOutput = false;
  bool oneElement = false;  // a document: exactly one element at the top
  // With a namespace map: the map, and what each top element declares.
  const NamespaceMap* namespaces = nullptr;
  std::vector<writer::Declaration> declarations;

  static Style from(const XMLWriteOptions& options, bool checked, bool textsInOutput) {
    Style style;
    int indent = options.indent < kWidestIndent ? options.indent : kWidestIndent;
    style.indent = indent > 0 ? static_cast<std::size_t>(indent) : 0;
    style.textsInOutput = checked && textsInOutput;
    const bool checksTexts = checked && !style.textsInOutput;
    style.text = {checksTexts, false, options.characterReferences};
    style.attributeValues = {checksTexts, options.characterReferences, options.characterReferences};
    style.comments = {checksTexts, false, false};
    style.checked = checked;
    return style;
  }
};

// What is wrong with a name, if anything: not an XML name, or, with a namespace map, one with a
// prefix the map does not know (or gives a URI no declaration may name).
TextFault nameFaultWith(std::string_view name, const NamespaceMap* namespaces) {
  TextFault fault = writer::nameFault(name);
  std::string_view prefix;
  if (fault.code == 0 && namespaces != nullptr && !namespaces->empty() &&
      writer::prefixOf(name, prefix) && prefix != "xml" && prefix != "xmlns") {
    const std::string* uri = namespaces->uriFor(prefix);
    if (uri == nullptr || writer::isUndeclarable(*uri)) fault.code = XMLWriteError::kUnknownPrefix;
  }
  return fault;
}

bool isPlain(const XMLWriteOptions& options) {
  return options.indent <= 0 && !options.characterReferences && options.namespaces.empty();
}

// A value's text, encoded: a string as it is, anything else through description().
void appendEncodedText(Output& out, const Value& value) {
  if (value.isString()) {
    appendXMLEncoded(out, value.string());
  } else {
    appendXMLEncoded(out, value.description());
  }
}

// Writes text encoded at cursor, which has writer::encodedRoom of its length; text is value's
// string, or that string less its first byte. A string of up to 15 bytes is stored inside the
// Value itself, so all 16 bytes of the Value can be read at once.
char* encodeStringInto(char* cursor, const Value& value, std::string_view text) {
  static_assert(sizeof(Value) == 16);
  const char* self = reinterpret_cast<const char*>(&value);
  if (text.data() == self || text.data() == self + 1) {
    std::size_t offset = static_cast<std::size_t>(text.data() - self);
    if (offset + text.size() <= 15) return writer::encodeShortInto(cursor, text, self);
  }
  return writer::encodeInto(cursor, text);
}

// As encodeStringInto, by the rules; nullptr with fault filled in when they refuse the text.
char* encodeStringInto(char* cursor, const Value& value, std::string_view text, TextRules rules,
                       TextFault& fault) {
  if (rules.plain()) return encodeStringInto(cursor, value, text);
  const char* self = reinterpret_cast<const char*>(&value);
  if (text.data() == self || text.data() == self + 1) {
    std::size_t offset = static_cast<std::size_t>(text.data() - self);
    if (offset + text.size() <= 15) {
      return writer::encodeStyledShortInto(cursor, text, self, rules, fault);
    }
  }
  return writer::encodeStyledInto(cursor, text, rules, fault);
}

// Appends text encoded by the rules, of any length; false with fault filled in when they refuse
// it (the output then holds part of it).
bool appendStyled(Output& out, std::string_view text, TextRules rules, TextFault& fault) {
  if (rules.plain()) {
    appendXMLEncoded(out, text);
    return true;
  }
  do {
    std::string_view piece = writer::firstStyledPiece(text);
    char* end = writer::encodeStyledInto(out.reserve(writer::encodedRoom(piece.size())), piece,
                                         rules, fault);
    if (end == nullptr) return false;
    out.commit(end);
    text.remove_prefix(piece.size());
  } while (!text.empty());
  return true;
}

bool appendStyledText(Output& out, const Value& value, TextRules rules, TextFault& fault) {
  if (value.isString()) return appendStyled(out, value.string(), rules, fault);
  return appendStyled(out, value.description(), rules, fault);
}

// The text of "__text" as innerText() gives it: an array's element texts joined by line feeds.
// Encoding each piece apart gives the same as encoding the joined text: "\n" is not encoded.
void appendEncodedInnerText(Output& out, const Value& text) {
  ArrayStorage* pieces = Access::arrayStorage(text);
  if (pieces == nullptr) {
    appendEncodedText(out, text);
    return;
  }
  bool first = true;
  for (const Value& piece : pieces->values) {
    if (!first) out.append('\n');
    first = false;
    appendEncodedText(out, piece);
  }
}

#if defined(__SSE2__)
// For a key holding a text of n bytes (1 to 15) itself: the mask of its 16 bytes that keeps the
// text and the length (the last byte).
alignas(16) constexpr std::array<std::array<unsigned char, 16>, 16> kKeyImageMasks = [] {
  std::array<std::array<unsigned char, 16>, 16> masks{};
  for (std::size_t n = 1; n < 16; ++n) {
    for (std::size_t i = 0; i < n; ++i) masks[n][i] = 0xFF;
    masks[n][15] = 0xFF;
  }
  return masks;
}();
#endif

// The code of a fault found in the output of a write that judges texts there: which value holds
// it is found by writing again.
constexpr int kFoundInOutput = -1;

// A fault found by a styled writer, and where: the key path of the value it lies in, from the
// top of what is written.
struct Found {
  TextFault fault;
  std::string keyPath;
};

// The forms of the writer: the plain text; the plain text with names checked and the output
// judged, for a checked write with no other option; and the styled one.
enum class Form { Plain, Checked, Styled };

template <Form kForm>
class TreeWriter {
  static constexpr bool kStyled = kForm == Form::Styled;
  static constexpr bool kChecks = kForm != Form::Plain;

 public:
  TreeWriter(Output& out, bool streaming, const Style* style = nullptr)
      : out_(out), streaming_(streaming), style_(style) {
    stack_.reserve(kFramesReserved);
  }

  // XMLStringForNode: value written as an element (or elements, for an array) named name.
  void writeValue(const Value& value, std::string_view name) {
    top_ = Access::object(value);
    writeChild(value, name);
    run();
  }

  // innerXML: the node's comments, children and text, without tags of its own.
  void writeContent(const DictionaryStorage& node) {
    top_ = &node;
    openElement(node, {}, Tags::Omitted);
    run();
    if constexpr (kChecks) {
      if (!found_ && style_->oneElement && topElements_ == 0) {
        fail({XMLWriteError::kNoElement, 0}, {});
      }
    }
  }

  // The first fault a styled writer found; it wrote nothing more from there on.
  const std::optional<Found>& found() const { return found_; }

  // With texts judged in the output: whether the text written since it was last judged holds
  // only characters XML can hold; otherwise that is the fault found.
  bool judgeOutput() {
    if constexpr (kChecks) {
      if (style_->textsInOutput) {
        if (judgedUpTo_ > out_.size()) judgedUpTo_ = out_.size();  // taken back since
        std::string_view text = out_.writtenFrom(judgedUpTo_);
        judgedUpTo_ = out_.size();
        if (!text::isXMLCharacterData(text)) {
          fail({kFoundInOutput, 0}, {});
          return false;
        }
      }
    }
    return true;
  }

 private:
  // Where the name of an element comes from, for the name check: the key it is the text of and
  // that key's place among its node's entries (counted from the last), when known; or nothing
  // to check, for the elements of an array after its first (they share its name).
  struct NameOrigin {  // in two registers
    const Value* key = nullptr;
    std::uint32_t place = 0;
    bool good = false;
  };
  // Nothing, where a form has no such member; of distinct types, which take no room side by side.
  template <int>
  struct Nothing {};
  using Origin = std::conditional_t<kChecks, NameOrigin, Nothing<0>>;

  // A member only some forms have: none in the others, where the frame stays as small as the
  // plain writer's always was (deep trees are a stack of frames, and each one is written anew).
  template <bool kHas, typename T, int kWhich>
  using Only = std::conditional_t<kHas, T, Nothing<kWhich>>;

  // A node whose children are being written, or an array whose elements are. The frame keeps
  // where it stands in the entries or elements itself, so that finishing a node written long ago
  // need not reach back into its storage.
  struct Frame {
    bool isArray = false;
    bool tracked = false;
    // Styled: whether each piece goes on a line of its own, pieceIndent spaces in, and whether
    // indentation is off for everything inside (a node holding text, or too deep).
    bool indented = false;
    bool flat = false;
    const Entry* nextEntry = nullptr;  // a node's entries still to look at
    const Entry* endEntry = nullptr;
    const Value* nextValue = nullptr;  // an array's elements still to write
    const Value* endValue = nullptr;
    [[no_unique_address]] Only<kChecks, const Value*, 1> firstValue{};
    std::string_view name;
    const Value* text = nullptr;
    std::size_t contentStart = kNoStartTag;  // output size right after the start tag
    std::size_t pieces = 0;
    [[no_unique_address]] Only<kStyled, std::size_t, 2> pieceIndent{};
    // Checked: where an array's name comes from, for its first element.
    [[no_unique_address]] Origin nameOrigin;
  };

  // A new frame, built in place (a frame assembled aside and copied in stalls on its partial
  // stores). The plain writer's frame is cleared by a few stores; a larger one gcc would clear
  // with a string instruction, slow to start for so few bytes (it was the most of the cost of a
  // level in a deep tree), so it starts as a copy of a blank one.
  static constexpr Frame kBlankFrame{};
  Frame& pushFrame() {
    if constexpr (kChecks) {
      return stack_.emplace_back(kBlankFrame);
    } else {
      static_assert(sizeof(Frame) <= 80, "cleared by a string instruction past 80 bytes");
      return stack_.emplace_back();
    }
  }

  // Cycles (node/open_containers.hpp). The top container is watched apart, whatever its count:
  // the caller may reach it through the very entry that leads back to it.
  static constexpr std::size_t kFramesReserved = 64;

  // Gives false when container is being written already, and the caller writes nothing for it;
  // otherwise tells whether it was tracked, to be forgotten when its frame goes.
  bool enter(const detail::Object* container, bool& tracked) {
    tracked = false;
    if (container == top_) {
      if (topEntered_) return false;
      topEntered_ = true;
      return true;
    }
    return beingWritten_.enter(container, tracked);
  }

  void pop() {
    if constexpr (kChecks) {
      if (stack_.back().contentStart != kNoStartTag) --openElements_;
    }
    beingWritten_.leave(stack_.back().tracked);
    stack_.pop_back();
  }

  // Whether none of the text written so far can change any more: the only text ever taken back
  // is the ">" of a start tag whose element turns out empty, so the innermost open element must
  // have content already.
  bool settled() const {
    for (auto frame = stack_.rbegin(); frame != stack_.rend(); ++frame) {
      if (frame->contentStart != kNoStartTag) return out_.size() != frame->contentStart;
    }
    return true;
  }

  bool stopped() const {
    if constexpr (kChecks) return found_.has_value() || !out_.accepted();
    return !out_.accepted();
  }

  void run() {
    while (!stack_.empty() && !stopped()) {
      handOverWhenDue();
      if (stack_.back().isArray) {
        continueArray();
      } else {
        continueElement();
      }
    }
  }

  void handOverWhenDue() {
    if (streaming_ && out_.holdsPiece() && settled() && judgeOutput()) out_.handOver();
  }

  void continueElement() {
    Frame& frame = stack_.back();
    while (frame.nextEntry != frame.endEntry && !isChildKey(frame.nextEntry->key.string())) {
      ++frame.nextEntry;
    }
    if (frame.nextEntry != frame.endEntry) {
      const Entry& child = *frame.nextEntry++;
      // Indented, an array adds no piece of its own: each of its elements is one.
      if (!(kStyled && frame.indented && child.value.isArray())) startPiece(frame);
      Origin origin{};
      if constexpr (kChecks) {
        origin = {&child.key, static_cast<std::uint32_t>(frame.endEntry - &child)};
      }
      writeChild(child.value, child.key.string(), origin);  // may push: frame is not used after
      return;
    }
    if (frame.text != nullptr) {
      startPiece(frame);
      writeInnerText(*frame.text);
    }
    closeElement(frame);
    pop();
  }

  // An array's elements are joined by line feeds, into the one piece of its parent they make.
  void continueArray() {
    Frame& frame = stack_.back();
    if (!forBlock_ && frame.pieces == 0 && !countsTopElements() &&
        static_cast<std::size_t>(frame.endValue - frame.nextValue) >= threads::kLargeArray) {
      writeElementsInBlocks(frame);
      return;
    }
    if (frame.nextValue != frame.endValue) {
      startPiece(frame);
      Origin origin{};
      const std::size_t arrayFrame = stack_.size() - 1;
      if constexpr (kChecks) {
        origin = frame.nameOrigin;
        nameAccepted_ = false;
      }
      writeChild(*frame.nextValue++, frame.name, origin);  // may push: frame is not used after
      // Once the name is found good, the elements after share it (not so after an element that
      // was no element at all: a container met again inside itself).
      if constexpr (kChecks) {
        if (nameAccepted_) stack_[arrayFrame].nameOrigin = {.good = true};
      }
      return;
    }
    pop();
  }

  // The elements of a large array (the records of a document) are written on several threads,
  // a block of them at a time, and their text is added in order; the frame is left at its end.
  void writeElementsInBlocks(Frame& frame) {
    const Value* begin = frame.nextValue;
    const Value* end = frame.endValue;
    frame.nextValue = end;
    frame.pieces = static_cast<std::size_t>(end - begin);
    const Frame context = frame;
    std::string arrayPath;
    if constexpr (kChecks) arrayPath = keyPathOfStack(false);
    // A block's fault, kept apart per block so that the first one in document order is the one
    // reported, whichever thread finds it first.
    std::vector<std::optional<Found>> blockFaults;
    const std::size_t blocks =
        (frame.pieces + threads::kElementsPerBlock - 1) / threads::kElementsPerBlock;
    if constexpr (kChecks) blockFaults.resize(blocks);
    std::size_t taken = 0;
    threads::makeBlocksInOrder(
        begin, end,
        [&](const Value* from, const Value* to, bool first) {
          std::size_t block = static_cast<std::size_t>(from - begin) / threads::kElementsPerBlock;
          return writeBlock(from, to, first, context, begin, arrayPath, blockFaults, block);
        },
        [&](const std::string& text) {
          if constexpr (kChecks) {
            if (blockFaults[taken]) {
              found_ = std::move(blockFaults[taken]);
              return false;
            }
            if (!judgeOutput()) return false;
          }
          ++taken;
          out_.append(text);
          if constexpr (kChecks) judgedUpTo_ = out_.size();  // the block judged its own text
          handOverWhenDue();
          return out_.accepted();
        });
  }

  // The text of elements [from, to) of an array, each under the array's name and after a line
  // feed but for the array's first, as this writer would write them where it stands: containers
  // it is writing are written as nothing inside them. Runs on any thread; changes nothing here
  // but the block's own fault.
  std::string writeBlock(const Value* from, const Value* to, bool first, const Frame& array,
                         const Value* arrayBegin, const std::string& arrayPath,
                         std::vector<std::optional<Found>>& blockFaults, std::size_t block) const {
    Output out;
    TreeWriter writer(out, false, style_);
    writer.forBlock_ = true;
    writer.beingWritten_ = beingWritten_;
    writer.top_ = top_;
    writer.topEntered_ = topEntered_;
    writer.base_ = array;
    writer.blockArrayPath_ = &arrayPath;
    writer.blockArrayBegin_ = arrayBegin;
    bool nameAccepted = false;
    for (const Value* element = from; element != to; ++element) {
      bool lineBroken = false;
      if constexpr (kStyled) {
        if (array.indented) {
          writer.breakLine(array.pieceIndent);
          lineBroken = true;
        }
      }
      if (!lineBroken && (element != from || !first)) out.append('\n');
      writer.blockElement_ = element;
      writer.openElements_ = openElements_;
      Origin origin{};
      if constexpr (kChecks) {
        origin = nameAccepted ? NameOrigin{.good = true} : array.nameOrigin;
        writer.nameAccepted_ = false;
      }
      writer.writeChild(*element, array.name, origin);
      if constexpr (kChecks) nameAccepted = nameAccepted || writer.nameAccepted_;
      writer.run();
      if constexpr (kChecks) {
        if (writer.found_) {
          blockFaults[block] = std::move(writer.found_);
          return {};
        }
      }
    }
    if constexpr (kChecks) {
      if (!writer.judgeOutput()) {
        blockFaults[block] = std::move(writer.found_);
        return {};
      }
    }
    return out.take();
  }

  // Pieces of a node's content are separated by one line feed; an empty piece still counts.
  // Indented, each piece of a node (each element of an array among them) starts a line.
  void startPiece(Frame& frame) {
    if constexpr (kStyled) {
      if (frame.indented) {
        ++frame.pieces;
        breakLine(frame.pieceIndent);
        return;
      }
    }
    if (frame.pieces++ > 0) out_.append('\n');
  }

  void breakLine(std::size_t spaces) {
    char* cursor = out_.reserve(spaces + 1);
    *cursor++ = '\n';
    std::memset(cursor, ' ', spaces);
    out_.commit(cursor + spaces);
  }

  // The frame a new frame stands in: the innermost one, or, at the bottom of a block's writer,
  // the array the block belongs to.
  const Frame& context() const { return stack_.empty() ? base_ : stack_.back(); }

  void writeChild(const Value& value, std::string_view name, Origin origin = {}) {
    if (const DictionaryStorage* node = Access::dictionaryStorage(value)) {
      openElement(*node, name, Tags::Written, origin);
    } else if (const ArrayStorage* array = Access::arrayStorage(value)) {
      bool tracked;
      if (!enter(array, tracked)) return;
      const Frame& around = context();
      bool indented = around.indented, flat = around.flat;
      auto pieceIndent = around.pieceIndent;
      Frame& frame = pushFrame();
      frame.isArray = true;
      frame.nextValue = array->values.data();
      frame.endValue = frame.nextValue + array->values.size();
      frame.name = name;
      frame.tracked = tracked;
      if constexpr (kChecks) {
        frame.firstValue = frame.nextValue;
        frame.nameOrigin = origin;
      }
      if constexpr (kStyled) {
        frame.indented = indented;
        frame.flat = flat;
        frame.pieceIndent = pieceIndent;
      }
    } else {
      writeTextElement(value, name, origin);
    }
  }

  void writeTextElement(const Value& value, std::string_view name, Origin origin) {
    if constexpr (kStyled) {
      writeStyledTextElement(value, name, origin);
      return;
    }
    if constexpr (kChecks) {
      if (!acceptName(name, origin)) return;
      countTopElement(name);
    }
    const std::string_view text = value.string();  // "" for a value of another kind
    if (value.isString() && fitsInOnePiece(name, text)) {
      // The common case with one reservation: each one is a store the next must wait for.
      char* cursor = out_.reserve(2 * name.size() + 5 + writer::encodedRoom(text.size()));
      *cursor++ = '<';
      cursor = put(cursor, name);
      *cursor++ = '>';
      cursor = encodeStringInto(cursor, value, text);
      *cursor++ = '<';
      *cursor++ = '/';
      cursor = put(cursor, name);
      *cursor++ = '>';
      out_.commit(cursor);
      return;
    }
    char* cursor = out_.reserve(name.size() + 2);
    *cursor++ = '<';
    cursor = put(cursor, name);
    *cursor++ = '>';
    out_.commit(cursor);
    appendEncodedText(out_, value);
    writeEndTag(name);
  }

  void writeStyledTextElement(const Value& value, std::string_view name, Origin origin) {
    if (!acceptName(name, origin)) return;
    countTopElement(name);
    TextFault fault;
    if (openElements_ == 0 && !style_->declarations.empty()) {
      char* cursor = out_.reserve(name.size() + 1);
      *cursor++ = '<';
      out_.commit(put(cursor, name));
      writeDeclarations(nullptr);
      out_.append('>');
      if (!appendStyledText(out_, value, style_->text, fault)) return fail(fault, childPath(name));
      writeEndTag(name);
      return;
    }
    if (value.isString() && fitsInOnePiece(name, value.string())) {
      std::string_view text = value.string();
      char* cursor = out_.reserve(2 * name.size() + 5 + writer::encodedRoom(text.size()));
      *cursor++ = '<';
      cursor = put(cursor, name);
      *cursor++ = '>';
      cursor = encodeStringInto(cursor, value, text, style_->text, fault);
      if (cursor == nullptr) return fail(fault, childPath(name));
      *cursor++ = '<';
      *cursor++ = '/';
      cursor = put(cursor, name);
      *cursor++ = '>';
      out_.commit(cursor);
      return;
    }
    char* cursor = out_.reserve(name.size() + 2);
    *cursor++ = '<';
    cursor = put(cursor, name);
    *cursor++ = '>';
    out_.commit(cursor);
    if (!appendStyledText(out_, value, style_->text, fault)) return fail(fault, childPath(name));
    writeEndTag(name);
  }

  void writeInnerText(const Value& text) {
    if constexpr (!kStyled) {
      appendEncodedInnerText(out_, text);
    } else {
      TextFault fault;
      ArrayStorage* pieces = Access::arrayStorage(text);
      if (pieces == nullptr) {
        if (!appendStyledText(out_, text, style_->text, fault)) fail(fault, ownPath(kTextKey));
        return;
      }
      for (std::size_t i = 0; i < pieces->values.size(); ++i) {
        if (i > 0) out_.append('\n');
        if (!appendStyledText(out_, pieces->values[i], style_->text, fault)) {
          std::string path = ownPath(kTextKey);
          appendIndex(path, i);
          return fail(fault, std::move(path));
        }
      }
    }
  }

  static bool fitsInOnePiece(std::string_view name, std::string_view text) {
    return name.size() <= writer::kEncodedPiece && text.size() <= writer::kEncodedPiece;
  }

  void writeEndTag(std::string_view name) {
    char* cursor = out_.reserve(name.size() + 3);
    *cursor++ = '<';
    *cursor++ = '/';
    cursor = put(cursor, name);
    *cursor++ = '>';
    out_.commit(cursor);
  }

  // What a node holds besides its attributes and children.
  struct Layout {
    std::size_t firstChild;
    const Value* text = nullptr;
    const Value* comments = nullptr;
  };

  // Writes the start tag (unless its tags are omitted) and the comments, then leaves the children
  // and the text to run(). Always inlined into writeChild: left to itself the compiler calls it
  // once the short copies are inlined everywhere, and a chain of elements pays for a call per
  // level.
  [[gnu::always_inline]] void openElement(const DictionaryStorage& node, std::string_view name,
                                          Tags tags, Origin origin = {}) {
    bool tracked;
    if (!enter(&node, tracked)) return;
    if constexpr (kChecks) {
      if (tags == Tags::Written) {
        if (!acceptName(name, origin)) return;
        countTopElement(name);
      }
    }
    const Frame& around = context();
    bool aroundFlat = around.flat;
    auto aroundIndent = around.pieceIndent;
    Frame& frame = pushFrame();
    frame.name = name;
    frame.tracked = tracked;
    Layout layout{};
    if (tags == Tags::Omitted) {
      layout = scanLayout(node);
    } else {
      char* cursor = out_.reserve(name.size() + 1);
      *cursor++ = '<';
      out_.commit(put(cursor, name));
      if constexpr (kStyled) {
        if (openElements_ == 0) writeDeclarations(&node);
      }
      layout = writeAttributesAndScanLayout(node);
      if constexpr (kChecks) {
        if (stopped()) return;
        ++openElements_;
      }
      out_.append('>');
      frame.contentStart = out_.size();
    }
    frame.nextEntry = node.entries().data() + layout.firstChild;
    frame.endEntry = node.entries().data() + node.size();
    frame.text = layout.text;
    if constexpr (kStyled) {
      if (tags == Tags::Omitted) {
        frame.flat = layout.text != nullptr;  // content at the top: not indented, nor its pieces
      } else if (style_->indent != 0) {
        frame.pieceIndent = aroundIndent + style_->indent;
        frame.flat = aroundFlat || layout.text != nullptr ||
                     frame.pieceIndent > kIndentedLevels * style_->indent;
        frame.indented = !frame.flat;
      }
    } else {
      (void)aroundFlat;
      (void)aroundIndent;
    }
    if (layout.comments != nullptr) writeComments(*layout.comments, stack_.back());
  }

  // Finds the comments, the text and the first child of node.
  static Layout scanLayout(const DictionaryStorage& node) {
    const std::size_t count = node.size();
    Layout layout{count};
    for (std::size_t i = 0; i < count; ++i) {
      const Entry& entry = node.entries()[i];
      std::string_view key = entry.key.string();
      if (isChildKey(key)) {
        if (layout.firstChild == count) layout.firstChild = i;
      } else if (key == kCommentsKey) {
        layout.comments = &entry.value;
      } else if (key == kTextKey) {
        layout.text = &entry.value;
      }
    }
    return layout;
  }

  // As scanLayout, writing the attributes on the way: the underscore keys as they are met, unless
  // "__attributes" turns up, which replaces them by its own entries (or by none, when it is not a
  // dictionary with entries). The walk keeps what it needs in locals: every byte written could
  // alias the node as far as the compiler knows, and would make it read them again. What it
  // calls is inlined into it (flatten): left to itself, the compiler stopped inlining the text
  // accessors and short copies here once the writer had its styled form beside the plain one,
  // and plain writes took 5 to 13% more instructions.
  [[gnu::flatten]] Layout writeAttributesAndScanLayout(const DictionaryStorage& node) {
    const std::size_t attributesStart = out_.size();
    const Entry* const entries = node.entries().data();
    const std::size_t count = node.size();
    Layout layout{count};
    const Value* table = nullptr;
    std::optional<Found> pending;
    for (std::size_t i = 0; i < count; ++i) {
      const Entry& entry = entries[i];
      std::string_view key = entry.key.string();
      if (isChildKey(key)) {
        if (layout.firstChild == count) layout.firstChild = i;
      } else if (key == kCommentsKey) {
        layout.comments = &entry.value;
      } else if (key == kTextKey) {
        layout.text = &entry.value;
      } else if (key == kAttributesKey) {
        table = &entry.value;
      } else if (key != kNameKey && table == nullptr) {
        if constexpr (kChecks) {
          if (!pending) pending = writeAttribute(entry.key, true, entry.value, {}, count - i);
        } else {
          writeAttribute(entry.key, true, entry.value, {});
        }
      }
    }
    // A fault in an underscore key counts only when no table replaces them.
    if (table == nullptr) {
      if (pending) fail(pending->fault, std::move(pending->keyPath));
      return layout;
    }
    out_.truncate(attributesStart);
    if (const DictionaryStorage* attributes = Access::dictionaryStorage(*table)) {
      for (const Entry& entry : attributes->entries()) {
        if (auto fault =
                writeAttribute(entry.key, false, entry.value, kAttributesKey,
                               attributes->size() - (&entry - attributes->entries().data()))) {
          fail(fault->fault, std::move(fault->keyPath));
          break;
        }
      }
    }
    return layout;
  }

  // An attribute named by key, or by key less its first character (an underscore key); table is
  // the key of the attribute table it stands in, if any. The fault, when a styled writer
  // refused it, for the caller to report.
  std::optional<Found> writeAttribute(const Value& key, bool underscore, const Value& value,
                                      std::string_view table, std::size_t place = 0) {
    std::string_view name = key.string().substr(underscore ? 1 : 0);
    if constexpr (kChecks) {
      if (style_->checked) {
        if (TextFault fault = keyNameFault(key, underscore, place, name); fault.code != 0) {
          return Found{fault, attributePath(table, key.string())};
        }
      }
    }
    if (value.isString() && fitsInOnePiece(name, value.string())) {
      std::string_view text = value.string();
      char* cursor =
          out_.reserve(writer::encodedRoom(name.size()) + writer::encodedRoom(text.size()) + 4);
      *cursor++ = ' ';
      cursor = encodeStringInto(cursor, key, name);
      *cursor++ = '=';
      *cursor++ = '"';
      if constexpr (kStyled) {
        TextFault fault;
        cursor = encodeStringInto(cursor, value, text, style_->attributeValues, fault);
        if (cursor == nullptr) return Found{fault, attributePath(table, key.string())};
      } else {
        cursor = encodeStringInto(cursor, value, text);
      }
      *cursor++ = '"';
      out_.commit(cursor);
      return std::nullopt;
    }
    out_.append(' ');
    appendXMLEncoded(out_, name);
    out_.append("=\"");
    if constexpr (kStyled) {
      TextFault fault;
      if (!appendStyledText(out_, value, style_->attributeValues, fault)) {
        return Found{fault, attributePath(table, key.string())};
      }
    } else {
      appendEncodedText(out_, value);
    }
    out_.append('"');
    return std::nullopt;
  }

  // An array is a list of comments; any other value is one comment.
  void writeComments(const Value& comments, Frame& frame) {
    if (const ArrayStorage* list = Access::arrayStorage(comments)) {
      for (std::size_t i = 0; i < list->values.size() && !stopped(); ++i) {
        writeComment(list->values[i], frame, i);
      }
    } else {
      writeComment(comments, frame, kOnlyComment);
    }
  }

  // The comment at position of the node's list (kOnlyComment for the one value there).
  void writeComment(const Value& comment, Frame& frame, std::size_t position) {
    std::string text = comment.isString() ? std::string(comment.string()) : comment.description();
    if constexpr (kStyled) {
      Output checked;
      TextFault fault;
      if (!style_->comments.plain() && !appendStyled(checked, text, style_->comments, fault)) {
        std::string path = ownPath(kCommentsKey);
        if (position != kOnlyComment) appendIndex(path, position);
        return fail(fault, std::move(path));
      }
    }
    startPiece(frame);
    out_.append("<!--");
    out_.append(withSeparatedHyphens(XMLEncodedString(text)));
    out_.append("-->");
  }

  // A comment may neither hold "--" nor end in "-"; the reader never gives one such text as a
  // comment, but it does store an attribute's value under "__comments", and callers may build
  // any. A space between such hyphens keeps the output well-formed and changes nothing else.
  static std::string withSeparatedHyphens(std::string_view text) {
    if (text.find('-') == std::string_view::npos) return std::string(text);
    std::string separated;
    for (char c : text) {
      if (c == '-' && !separated.empty() && separated.back() == '-') separated += ' ';
      separated += c;
    }
    if (separated.back() == '-') separated += ' ';
    return separated;
  }

  void closeElement(const Frame& frame) {
    if (frame.contentStart == kNoStartTag) return;
    if (out_.size() == frame.contentStart) {
      out_.truncate(out_.size() - 1);  // the start tag's ">" becomes "/>"
      out_.append("/>");
      return;
    }
    if constexpr (kStyled) {
      if (frame.indented) breakLine(frame.pieceIndent - style_->indent);
    }
    writeEndTag(frame.name);
  }

  // ---- The styled writer's checks and the key paths of its faults.

  // Whether name may be written as the name of an element written now; otherwise the fault is
  // recorded, at the element's path.
  bool acceptName(std::string_view name, Origin origin = {}) {
    nameAccepted_ = true;
    if (!style_->checked || origin.good) return true;
    TextFault fault = origin.key != nullptr ? keyNameFault(*origin.key, false, origin.place, name)
                                            : nameFault(name);
    if (fault.code == 0) return true;
    nameAccepted_ = false;
    fail(fault, childPath(name));
    return false;
  }

  // A document's names repeat, element after element and attribute after attribute, and
  // checking one looks at each of its bytes: names found good are remembered, in a slot chosen
  // by their length and first and last bytes, and found again by comparing their text.
  TextFault nameFault(std::string_view name) {
    if (name.empty()) return nameFaultWith(name, style_->namespaces);
    std::string_view& known = knownNames_[knownNameSlot(name)];
    if (known.size() == name.size() && sameText(known, name)) return {};
    TextFault fault = nameFaultWith(name, style_->namespaces);
    if (fault.code == 0) known = name;
    return fault;
  }

  // As nameFault, for a name that is the text of key (less its first byte, for an underscore key)
  // and stands at place among its node's entries. A key of up to 15 bytes holds its text itself,
  // and its 16 bytes are that text, what follows it and its length: masked to the text and the
  // length, they are remembered per place for the keys found good, and the key at the same place
  // in the next node alike (as records are) is found again by one comparison.
  TextFault keyNameFault(const Value& key, bool underscore, std::size_t place,
                         std::string_view name) {
#if defined(__SSE2__)
    const auto* bytes = reinterpret_cast<const char*>(&key);
    const std::string_view text = key.string();
    if (text.data() == bytes && text.size() - 1 < 15) {
      const __m128i image = _mm_and_si128(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)),
          _mm_load_si128(reinterpret_cast<const __m128i*>(kKeyImageMasks[text.size()].data())));
      auto* known = reinterpret_cast<__m128i*>(knownKeys_[underscore][place % kKnownKeys].data());
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(image, _mm_load_si128(known))) == 0xFFFF) return {};
      TextFault fault = nameFault(name);
      if (fault.code == 0) _mm_store_si128(known, image);
      return fault;
    }
#else
    (void)key;
    (void)underscore;
    (void)place;
#endif
    return nameFault(name);
  }

  // A name's slot, from its length and its first, middle and last bytes ("name" and "note"
  // differ only in the middle).
  static std::size_t knownNameSlot(std::string_view name) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(name[i]) & 0xFF; };
    const std::uint32_t mixed =
        (byte(0) | byte(name.size() / 2) << 8 | byte(name.size() - 1) << 16 |
         static_cast<std::uint32_t>(name.size()) << 24) *
        0x9E3779B1u;
    return mixed >> (32 - kKnownNameBits);
  }

  // Two texts of one length compared without a library call when short, as most names are.
  static bool sameText(std::string_view a, std::string_view b) {
    const std::size_t n = a.size();
    if (n > 16) return std::memcmp(a.data(), b.data(), n) == 0;
    if (n >= 8) {
      return load<std::uint64_t>(a.data()) == load<std::uint64_t>(b.data()) &&
             load<std::uint64_t>(a.data() + n - 8) == load<std::uint64_t>(b.data() + n - 8);
    }
    if (n >= 4) {
      return load<std::uint32_t>(a.data()) == load<std::uint32_t>(b.data()) &&
             load<std::uint32_t>(a.data() + n - 4) == load<std::uint32_t>(b.data() + n - 4);
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }

  template <typename Word>
  static Word load(const char* from) {
    Word word;
    std::memcpy(&word, from, sizeof word);
    return word;
  }

  // A top element's declarations, but for those node makes itself with an attribute.
  void writeDeclarations(const DictionaryStorage* node) {
    for (const writer::Declaration& declaration : style_->declarations) {
      if (node != nullptr && declaresItself(*node, declaration.prefix)) continue;
      out_.append(declaration.text);
    }
  }

  static bool declaresItself(const DictionaryStorage& node, std::string_view prefix) {
    std::string attribute = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
    if (std::ptrdiff_t table = node.position(kAttributesKey); table >= 0) {
      const DictionaryStorage* attributes =
          Access::dictionaryStorage(node.entries()[static_cast<std::size_t>(table)].value);
      return attributes != nullptr && attributes->position(attribute) >= 0;
    }
    return node.position("_" + attribute) >= 0;
  }

  // A document holds one element: the second one met at the top of a checked XMLString is its
  // fault. (An array there is written in order, not in blocks, to meet it.)
  void countTopElement(std::string_view name) {
    if (!countsTopElements()) return;
    if (++topElements_ > 1) fail({XMLWriteError::kSeveralElements, 0}, childPath(name));
  }

  bool countsTopElements() const {
    if constexpr (kChecks) return style_->oneElement && !forBlock_ && openElements_ == 0;
    return false;
  }

  void fail(TextFault fault, std::string keyPath) {
    if (!found_) found_ = Found{fault, std::move(keyPath)};
  }

  // The key path of what the innermost frame stands for, from the top of what is written: each
  // node under a key adds ".key", each array element "[i]"; the bottom frame, of the value
  // written itself (or of a block's array element), adds no key. Without withTopIndex, an array
  // at the top of the stack is named without the index of its element.
  std::string keyPathOfStack(bool withTopIndex = true) const {
    std::string path = blockPrefix();
    for (std::size_t i = 0; i < stack_.size(); ++i) {
      const Frame& frame = stack_[i];
      bool underArray = i > 0 && stack_[i - 1].isArray;
      if (i > 0 && !underArray) appendKey(path, frame.name);
      if (frame.isArray && (i + 1 < stack_.size() || withTopIndex)) {
        appendIndex(path, static_cast<std::size_t>(frame.nextValue - 1 - frame.firstValue));
      }
    }
    return path;
  }

  // In a block's writer, the path of the array element being written.
  std::string blockPrefix() const {
    if (blockArrayPath_ == nullptr) return {};
    std::string path = *blockArrayPath_;
    appendIndex(path, static_cast<std::size_t>(blockElement_ - blockArrayBegin_));
    return path;
  }

  static void appendIndex(std::string& path, std::size_t index) {
    path += '[';
    path += std::to_string(index);
    path += ']';
  }

  static void appendKey(std::string& path, std::string_view key) {
    if (!path.empty()) path += '.';
    path.append(key);
  }

  // The path of a child written now under name: the innermost frame's path, and name unless the
  // child is an array's element (which the frame's index already names).
  std::string childPath(std::string_view name) const {
    if (stack_.empty()) return blockPrefix();  // the value written itself
    std::string path = keyPathOfStack();
    if (!stack_.back().isArray) appendKey(path, name);
    return path;
  }

  // The path of a reserved key of the innermost node.
  std::string ownPath(std::string_view key) const {
    std::string path = keyPathOfStack();
    appendKey(path, key);
    return path;
  }

  // The path of an attribute of the node being opened (its frame not yet pushed, or pushed as
  // the innermost): the node's path, then the attribute's key (in the table, if it is in one).
  std::string attributePath(std::string_view table, std::string_view key) const {
    std::string path = keyPathOfStack();
    if (!table.empty()) appendKey(path, table);
    appendKey(path, key);
    return path;
  }

  Output& out_;
  bool streaming_;         // whether out_ hands its text to a sink
  bool forBlock_ = false;  // writing a block of a large array's elements, on its own thread
  const Style* style_;
  std::vector<Frame> stack_;
  detail::OpenContainers beingWritten_;  // but the top one
  const detail::Object* top_ = nullptr;
  bool topEntered_ = false;
  Frame base_;  // what the bottom frame stands in: nothing, or a block's array
  // Styled only.
  std::optional<Found> found_;
  // In a block's writer: the path of the array, its first element and the one being written.
  const std::string* blockArrayPath_ = nullptr;
  const Value* blockArrayBegin_ = nullptr;
  const Value* blockElement_ = nullptr;
  // Names found good; each points into the tree or at a name given, which outlive the write.
  static constexpr unsigned kKnownNameBits = 6;
  static constexpr std::size_t kKnownNames = std::size_t{1} << kKnownNameBits;
  std::array<std::string_view, kKnownNames> knownNames_{};
  // Keys found good, per place (see keyNameFault): element and attribute table keys, and
  // underscore keys (whose name is their text less the underscore).
  static constexpr std::size_t kKnownKeys = 64;
  using KeyImage = std::array<unsigned char, 16>;
  alignas(16) std::array<std::array<KeyImage, kKnownKeys>, 2> knownKeys_{};
  std::size_t openElements_ = 0;  // elements whose start tag is written and end tag is not
  std::size_t topElements_ = 0;
  std::size_t judgedUpTo_ = 0;  // with texts judged in the output: how much of it is
  bool nameAccepted_ = false;   // whether acceptName found a name good since set to false
};

// How one call writes: the options, and whether it checks (error given) and writes a document.
struct Request {
  const XMLWriteOptions& options;
  XMLWriteError* error = nullptr;
  bool document = false;  // content that must hold exactly one element
  // What is written, for the namespace declarations: a value under a name, or content.
  Value written = Value();
  std::string_view name = {};
  bool contentOnly = false;
};

Request content(const Request& request, const Dictionary& dictionary) {
  Request described = request;
  described.written = Value(dictionary);
  described.contentOnly = true;
  return described;
}

Request element(const Request& request, const Value& value, std::string_view name) {
  Request described = request;
  described.written = value;
  described.name = name;
  return described;
}

bool needsStyle(const Request& request) {
  return request.error != nullptr || !isPlain(request.options);
}

// Runs a checked or styled writer over output; the fault it found, if any.
template <Form kForm, typename Write>
std::optional<Found> runStyled(Output& out, bool streaming, const Request& request, Write write,
                               bool textsInOutput) {
  if (request.options.declaration) out.append(kDeclaration);
  Style style = Style::from(request.options, request.error != nullptr, textsInOutput);
  style.oneElement = request.document && request.error != nullptr;
  if (!request.options.namespaces.empty()) {
    style.namespaces = &request.options.namespaces;
    style.declarations = writer::declarationsFor(request.options.namespaces, request.written,
                                                 request.name, request.contentOnly);
  }
  TreeWriter<kForm> writer(out, streaming, &style);
  write(writer);
  if (!writer.found() && out.accepted()) writer.judgeOutput();
  return writer.found();
}

// Runs one writer over output, plain or styled as the request needs; false when a styled one
// found a fault (recorded in the request's error). A checked write judges the texts in the
// output it gives, all at once, and only when that finds a fault (or it finds one itself) is it
// written again with each text judged where it stands, which tells the first fault and where
// it lies.
template <typename Write>
bool runWriter(Output& out, bool streaming, const Request& request, Write write) {
  if (!needsStyle(request)) {
    if (request.options.declaration) out.append(kDeclaration);
    TreeWriter<Form::Plain> writer(out, streaming);
    write(writer);
    return true;
  }
  const bool checked = request.error != nullptr;
  std::optional<Found> found =
      checked && isPlain(request.options)
          ? runStyled<Form::Checked>(out, streaming, request, write, true)
          : runStyled<Form::Styled>(out, streaming, request, write, checked);
  if (found && checked) {
    out.restart();
    found = runStyled<Form::Styled>(out, streaming, request, write, false);
  }
  if (!found) return true;
  writer::fillError(*request.error, found->fault, found->keyPath);
  return false;
}

// Writes into a fresh buffer and gives the text; "" when a checked write found a fault.
template <typename Write>
std::string writeWith(const Request& request, Write write) {
  Output out;
  if (!runWriter(out, false, request, write)) return {};
  return out.take();
}

// Writes, handing the text to sink as it goes; false when the sink refused a piece or a checked
// write found a fault (the rest, held back, is not handed over).
template <typename Write>
bool streamWith(const XMLSink& sink, const Request& request, Write write) {
  Output out(sink);
  if (!runWriter(out, true, request, write)) return false;
  return out.handOver();
}

// The name XMLStringForNode writes a node under: nodeName's text, or "root" when it is absent.
std::string_view nameFor(const Value& nodeName, std::string& described) {
  if (nodeName.isString()) return nodeName.string();
  if (!nodeName) return kDefaultName;
  described = nodeName.description();
  return described;
}

// Whether a checked write may go on with the name given: a fault is recorded at keyPath.
bool acceptGivenName(std::string_view name, const Request& request, std::string keyPath) {
  if (request.error == nullptr) return true;
  TextFault fault = nameFaultWith(name, &request.options.namespaces);
  if (fault.code == 0) return true;
  writer::fillError(*request.error, fault, std::move(keyPath));
  return false;
}

// How XMLString writes a dictionary: as its content alone (a nameless dictionary with one key),
// or as an element under its name.
struct DocumentShape {
  bool contentOnly = false;
  Value name;
};

DocumentShape documentShape(const Dictionary& dictionary) {
  Value name = dictionary.nodeName();
  if (dictionary.count() == 1 && name.isAbsent()) return {true, {}};
  return {false, name ? name : Value(kDefaultName)};
}

std::string innerXMLWith(const Dictionary& dictionary, const Request& request) {
  if (request.error != nullptr) *request.error = {};
  const DictionaryStorage* node = Access::storage(dictionary);
  if (node == nullptr) return {};
  return writeWith(content(request, dictionary), [&](auto& writer) { writer.writeContent(*node); });
}

std::string forNodeWith(const Value& node, const Value& nodeName, const Request& request,
                        std::string_view nameKeyPath = {}) {
  if (request.error != nullptr) *request.error = {};
  if (node.isAbsent()) return {};
  std::string described;
  std::string_view name = nameFor(nodeName, described);
  if (!acceptGivenName(name, request, std::string(nameKeyPath))) return {};
  return writeWith(element(request, node, name),
                   [&](auto& writer) { writer.writeValue(node, name); });
}

// A document written under a name is one element; one written as content is counted.
std::string documentWith(const Dictionary& dictionary, const Request& request) {
  DocumentShape shape = documentShape(dictionary);
  if (shape.contentOnly) return innerXMLWith(dictionary, {request.options, request.error, true});
  return forNodeWith(Value(dictionary), shape.name, request, kNameKey);
}

bool writeInnerXMLWith(const Dictionary& dictionary, const XMLSink& sink, const Request& request) {
  if (request.error != nullptr) *request.error = {};
  const DictionaryStorage* node = Access::storage(dictionary);
  if (node == nullptr) return true;
  return streamWith(sink, content(request, dictionary),
                    [&](auto& writer) { writer.writeContent(*node); });
}

bool writeForNodeWith(const Value& node, const Value& nodeName, const XMLSink& sink,
                      const Request& request, std::string_view nameKeyPath = {}) {
  if (request.error != nullptr) *request.error = {};
  if (node.isAbsent()) return true;
  std::string described;
  std::string_view name = nameFor(nodeName, described);
  if (!acceptGivenName(name, request, std::string(nameKeyPath))) return false;
  return streamWith(sink, element(request, node, name),
                    [&](auto& writer) { writer.writeValue(node, name); });
}

bool writeDocumentWith(const Dictionary& dictionary, const XMLSink& sink, const Request& request) {
  DocumentShape shape = documentShape(dictionary);
  if (shape.contentOnly) {
    return writeInnerXMLWith(dictionary, sink, {request.options, request.error, true});
  }
  return writeForNodeWith(Value(dictionary), shape.name, sink, request, kNameKey);
}

const XMLWriteOptions kDefaultOptions{};

}  // namespace

std::string innerXML(const Dictionary& dictionary) {
  return innerXMLWith(dictionary, {kDefaultOptions});
}
std::string innerXML(const Dictionary& dictionary, const XMLWriteOptions& options) {
  return innerXMLWith(dictionary, {options});
}
std::string innerXML(const Dictionary& dictionary, XMLWriteError& error) {
  return innerXMLWith(dictionary, {kDefaultOptions, &error});
}
std::string innerXML(const Dictionary& dictionary, const XMLWriteOptions& options,
                     XMLWriteError& error) {
  return innerXMLWith(dictionary, {options, &error});
}

std::string XMLString(const Dictionary& dictionary) {
  return documentWith(dictionary, {kDefaultOptions});
}
std::string XMLString(const Dictionary& dictionary, const XMLWriteOptions& options) {
  return documentWith(dictionary, {options});
}
std::string XMLString(const Dictionary& dictionary, XMLWriteError& error) {
  return documentWith(dictionary, {kDefaultOptions, &error});
}
std::string XMLString(const Dictionary& dictionary, const XMLWriteOptions& options,
                      XMLWriteError& error) {
  return documentWith(dictionary, {options, &error});
}

std::string XMLURLParser::XMLStringForNode(const Value& node, const Value& nodeName) {
  return forNodeWith(node, nodeName, {kDefaultOptions});
}
std::string XMLURLParser::XMLStringForNode(const Value& node, const Value& nodeName,
                                           const XMLWriteOptions& options) {
  return forNodeWith(node, nodeName, {options});
}
std::string XMLURLParser::XMLStringForNode(const Value& node, const Value& nodeName,
                                           XMLWriteError& error) {
  return forNodeWith(node, nodeName, {kDefaultOptions, &error});
}
std::string XMLURLParser::XMLStringForNode(const Value& node, const Value& nodeName,
                                           const XMLWriteOptions& options, XMLWriteError& error) {
  return forNodeWith(node, nodeName, {options, &error});
}

bool writeInnerXML(const Dictionary& dictionary, const XMLSink& sink) {
  return writeInnerXMLWith(dictionary, sink, {kDefaultOptions});
}
bool writeInnerXML(const Dictionary& dictionary, const XMLSink& sink,
                   const XMLWriteOptions& options) {
  return writeInnerXMLWith(dictionary, sink, {options});
}
bool writeInnerXML(const Dictionary& dictionary, const XMLSink& sink, XMLWriteError& error) {
  return writeInnerXMLWith(dictionary, sink, {kDefaultOptions, &error});
}
bool writeInnerXML(const Dictionary& dictionary, const XMLSink& sink,
                   const XMLWriteOptions& options, XMLWriteError& error) {
  return writeInnerXMLWith(dictionary, sink, {options, &error});
}

bool writeXMLString(const Dictionary& dictionary, const XMLSink& sink) {
  return writeDocumentWith(dictionary, sink, {kDefaultOptions});
}
bool writeXMLString(const Dictionary& dictionary, const XMLSink& sink,
                    const XMLWriteOptions& options) {
  return writeDocumentWith(dictionary, sink, {options});
}
bool writeXMLString(const Dictionary& dictionary, const XMLSink& sink, XMLWriteError& error) {
  return writeDocumentWith(dictionary, sink, {kDefaultOptions, &error});
}
bool writeXMLString(const Dictionary& dictionary, const XMLSink& sink,
                    const XMLWriteOptions& options, XMLWriteError& error) {
  return writeDocumentWith(dictionary, sink, {options, &error});
}

bool writeXMLStringForNode(const Value& node, const Value& nodeName, const XMLSink& sink) {
  return writeForNodeWith(node, nodeName, sink, {kDefaultOptions});
}
bool writeXMLStringForNode(const Value& node, const Value& nodeName, const XMLSink& sink,
                           const XMLWriteOptions& options) {
  return writeForNodeWith(node, nodeName, sink, {options});
}
bool writeXMLStringForNode(const Value& node, const Value& nodeName, const XMLSink& sink,
                           XMLWriteError& error) {
  return writeForNodeWith(node, nodeName, sink, {kDefaultOptions, &error});
}
bool writeXMLStringForNode(const Value& node, const Value& nodeName, const XMLSink& sink,
                           const XMLWriteOptions& options, XMLWriteError& error) {
  return writeForNodeWith(node, nodeName, sink, {options, &error});
}

}  // namespace orvane
