// Writing trees as XML text.
//
// The writer walks each node's entries directly instead of building its attributes() and
// childNodes() views and joining lists of pieces: one pass over a node's entries writes its
// attributes and finds its comments, text and first child; the children are then written in
// entry order, straight into one growing buffer. The result is the same text the views would
// give. Nodes and arrays being written wait on an explicit stack, so a deep tree cannot overflow
// the call stack, and a container met again inside itself is written as nothing.

#include <atomic>
#include <cstddef>
#include <orvane/reader.hpp>
#include <orvane/writer.hpp>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "node/layout.hpp"
#include "node/storage.hpp"
#include "threads/in_order.hpp"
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

namespace {

constexpr std::string_view kDefaultName = "root";
constexpr std::size_t kNoTags = static_cast<std::size_t>(-1);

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

class TreeWriter {
 public:
  TreeWriter(Output& out, bool streaming) : out_(out), streaming_(streaming) {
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
    openElement(node, {}, kNoTags);
    run();
  }

 private:
  // A node whose children are being written, or an array whose elements are. The frame keeps
  // where it stands in the entries or elements itself, so that finishing a node written long ago
  // need not reach back into its storage.
  struct Frame {
    bool isArray = false;
    bool tracked = false;
    const Entry* nextEntry = nullptr;  // a node's entries still to look at
    const Entry* endEntry = nullptr;
    const Value* nextValue = nullptr;  // an array's elements still to write
    const Value* endValue = nullptr;
    std::string_view name;
    const Value* text = nullptr;
    std::size_t contentStart = kNoTags;  // output size right after the start tag
    std::size_t pieces = 0;
  };

  // Cycles. The first container met again on the way down is held by two different references
  // (the one it was first reached through, and the one that leads back to it), so a container
  // held only once cannot start a repetition and need not be tracked. In a tree the reader built
  // every node is held once, and only the top one, which the caller holds too, is tracked. The
  // top one is watched apart, whatever its count: the caller may reach it through the very entry
  // that leads back to it.
  // Tracked containers are searched in place while few; past that they are also kept in a set,
  // so that deep trees of shared nodes are not searched one by one for every node.
  static constexpr std::size_t kScannedTracked = 16;
  static constexpr std::size_t kFramesReserved = 64;

  static bool heldMoreThanOnce(const detail::Object* container) {
    return container->references.load(std::memory_order_relaxed) > 1;
  }

  bool isBeingWritten(const detail::Object* container) const {
    std::size_t scanned = tracked_.size() < kScannedTracked ? tracked_.size() : kScannedTracked;
    for (std::size_t i = 0; i < scanned; ++i) {
      if (tracked_[i] == container) return true;
    }
    return tracked_.size() > kScannedTracked && deepTracked_.contains(container);
  }

  // Gives false when container is being written already, and the caller writes nothing for it;
  // otherwise tells whether it was tracked, to be forgotten when its frame goes.
  bool enter(const detail::Object* container, bool& tracked) {
    tracked = false;
    if (container == top_) {
      if (topEntered_) return false;
      topEntered_ = true;
      return true;
    }
    if (!heldMoreThanOnce(container)) return true;
    if (isBeingWritten(container)) return false;
    if (tracked_.size() >= kScannedTracked) deepTracked_.insert(container);
    tracked_.push_back(container);
    tracked = true;
    return true;
  }

  void pop() {
    if (stack_.back().tracked) {
      if (tracked_.size() > kScannedTracked) deepTracked_.erase(tracked_.back());
      tracked_.pop_back();
    }
    stack_.pop_back();
  }

  // Whether none of the text written so far can change any more: the only text ever taken back
  // is the ">" of a start tag whose element turns out empty, so the innermost open element must
  // have content already.
  bool settled() const {
    for (auto frame = stack_.rbegin(); frame != stack_.rend(); ++frame) {
      if (frame->contentStart != kNoTags) return out_.size() != frame->contentStart;
    }
    return true;
  }

  void run() {
    while (!stack_.empty() && out_.accepted()) {
      if (streaming_ && out_.holdsPiece() && settled()) out_.handOver();
      if (stack_.back().isArray) {
        continueArray();
      } else {
        continueElement();
      }
    }
  }

  void continueElement() {
    Frame& frame = stack_.back();
    while (frame.nextEntry != frame.endEntry && !isChildKey(frame.nextEntry->key.string())) {
      ++frame.nextEntry;
    }
    if (frame.nextEntry != frame.endEntry) {
      const Entry& child = *frame.nextEntry++;
      startPiece(frame);
      writeChild(child.value, child.key.string());  // may push: frame is not used after this
      return;
    }
    if (frame.text != nullptr) {
      startPiece(frame);
      appendEncodedInnerText(out_, *frame.text);
    }
    closeElement(frame);
    pop();
  }

  // An array's elements are joined by line feeds, into the one piece of its parent they make.
  void continueArray() {
    Frame& frame = stack_.back();
    if (!forBlock_ && frame.pieces == 0 &&
        static_cast<std::size_t>(frame.endValue - frame.nextValue) >= threads::kLargeArray) {
      writeElementsInBlocks(frame);
      return;
    }
    if (frame.nextValue != frame.endValue) {
      startPiece(frame);
      writeChild(*frame.nextValue++, frame.name);  // may push: frame is not used after this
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
    std::string_view name = frame.name;
    threads::makeBlocksInOrder(
        begin, end,
        [&](const Value* from, const Value* to, bool first) {
          return writeBlock(from, to, name, first);
        },
        [&](const std::string& text) {
          out_.append(text);
          if (streaming_ && out_.holdsPiece() && settled()) out_.handOver();
          return out_.accepted();
        });
  }

  // The text of elements [from, to) of an array, each under name and after a line feed but for
  // the array's first, as this writer would write them where it stands: containers it is
  // writing are written as nothing inside them. Runs on any thread; changes nothing here.
  std::string writeBlock(const Value* from, const Value* to, std::string_view name,
                         bool first) const {
    Output out;
    TreeWriter writer(out, false);
    writer.forBlock_ = true;
    writer.tracked_ = tracked_;
    writer.deepTracked_ = deepTracked_;
    writer.top_ = top_;
    writer.topEntered_ = topEntered_;
    for (const Value* element = from; element != to; ++element) {
      if (element != from || !first) out.append('\n');
      writer.writeChild(*element, name);
      writer.run();
    }
    return out.take();
  }

  // Pieces of a node's content are separated by one line feed; an empty piece still counts.
  void startPiece(Frame& frame) {
    if (frame.pieces++ > 0) out_.append('\n');
  }

  void writeChild(const Value& value, std::string_view name) {
    if (const DictionaryStorage* node = Access::dictionaryStorage(value)) {
      openElement(*node, name, 0);
    } else if (const ArrayStorage* array = Access::arrayStorage(value)) {
      bool tracked;
      if (!enter(array, tracked)) return;
      // Built in place: a frame assembled aside and copied in stalls on its partial stores.
      Frame& frame = stack_.emplace_back();
      frame.isArray = true;
      frame.nextValue = array->values.data();
      frame.endValue = frame.nextValue + array->values.size();
      frame.name = name;
      frame.tracked = tracked;
    } else {
      writeTextElement(value, name);
    }
  }

  void writeTextElement(const Value& value, std::string_view name) {
    if (value.isString() && fitsInOnePiece(name, value.string())) {
      // The common case with one reservation: each one is a store the next must wait for.
      std::string_view text = value.string();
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

  // Writes the start tag (unless tags is kNoTags) and the comments, then leaves the children and
  // the text to run().
  void openElement(const DictionaryStorage& node, std::string_view name, std::size_t tags) {
    bool tracked;
    if (!enter(&node, tracked)) return;
    Frame& frame = stack_.emplace_back();
    frame.name = name;
    frame.tracked = tracked;
    Layout layout{};
    if (tags == kNoTags) {
      layout = scanLayout(node);
    } else {
      char* cursor = out_.reserve(name.size() + 1);
      *cursor++ = '<';
      out_.commit(put(cursor, name));
      layout = writeAttributesAndScanLayout(node);
      out_.append('>');
      frame.contentStart = out_.size();
    }
    frame.nextEntry = node.entries().data() + layout.firstChild;
    frame.endEntry = node.entries().data() + node.size();
    frame.text = layout.text;
    if (layout.comments != nullptr) writeComments(*layout.comments, frame);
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
  // alias the node as far as the compiler knows, and would make it read them again.
  Layout writeAttributesAndScanLayout(const DictionaryStorage& node) {
    const std::size_t attributesStart = out_.size();
    const Entry* const entries = node.entries().data();
    const std::size_t count = node.size();
    Layout layout{count};
    const Value* table = nullptr;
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
        writeAttribute(entry.key, true, entry.value);
      }
    }
    if (table == nullptr) return layout;
    out_.truncate(attributesStart);
    if (const DictionaryStorage* attributes = Access::dictionaryStorage(*table)) {
      for (const Entry& entry : attributes->entries()) {
        writeAttribute(entry.key, false, entry.value);
      }
    }
    return layout;
  }

  // An attribute named by key, or by key less its first character (an underscore key).
  void writeAttribute(const Value& key, bool underscore, const Value& value) {
    std::string_view name = key.string().substr(underscore ? 1 : 0);
    if (value.isString() && fitsInOnePiece(name, value.string())) {
      std::string_view text = value.string();
      char* cursor =
          out_.reserve(writer::encodedRoom(name.size()) + writer::encodedRoom(text.size()) + 4);
      *cursor++ = ' ';
      cursor = encodeStringInto(cursor, key, name);
      *cursor++ = '=';
      *cursor++ = '"';
      cursor = encodeStringInto(cursor, value, text);
      *cursor++ = '"';
      out_.commit(cursor);
      return;
    }
    out_.append(' ');
    appendXMLEncoded(out_, name);
    out_.append("=\"");
    appendEncodedText(out_, value);
    out_.append('"');
  }

  // An array is a list of comments; any other value is one comment.
  void writeComments(const Value& comments, Frame& frame) {
    if (const ArrayStorage* list = Access::arrayStorage(comments)) {
      for (const Value& comment : list->values) writeComment(comment, frame);
    } else {
      writeComment(comments, frame);
    }
  }

  void writeComment(const Value& comment, Frame& frame) {
    startPiece(frame);
    out_.append("<!--");
    std::string text = comment.isString() ? std::string(comment.string()) : comment.description();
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
    if (frame.contentStart == kNoTags) return;
    if (out_.size() == frame.contentStart) {
      out_.truncate(out_.size() - 1);  // the start tag's ">" becomes "/>"
      out_.append("/>");
      return;
    }
    writeEndTag(frame.name);
  }

  Output& out_;
  bool streaming_;         // whether out_ hands its text to a sink
  bool forBlock_ = false;  // writing a block of a large array's elements, on its own thread
  std::vector<Frame> stack_;
  std::vector<const detail::Object*> tracked_;
  std::unordered_set<const detail::Object*> deepTracked_;
  const detail::Object* top_ = nullptr;
  bool topEntered_ = false;
};

// Runs one writer over a fresh output buffer.
template <typename Write>
std::string writeWith(Write write) {
  Output out;
  TreeWriter writer(out, false);
  write(writer);
  return out.take();
}

// Runs one writer that hands its text to sink as it goes.
template <typename Write>
bool streamWith(const XMLSink& sink, Write write) {
  Output out(sink);
  TreeWriter writer(out, true);
  write(writer);
  return out.handOver();
}

// The name XMLStringForNode writes a node under: nodeName's text, or "root" when it is absent.
std::string_view nameFor(const Value& nodeName, std::string& described) {
  if (nodeName.isString()) return nodeName.string();
  if (!nodeName) return kDefaultName;
  described = nodeName.description();
  return described;
}

}  // namespace

std::string innerXML(const Dictionary& dictionary) {
  const DictionaryStorage* node = Access::storage(dictionary);
  if (node == nullptr) return {};
  return writeWith([&](TreeWriter& writer) { writer.writeContent(*node); });
}

std::string XMLString(const Dictionary& dictionary) {
  Value name = dictionary.nodeName();
  if (dictionary.count() == 1 && name.isAbsent()) return innerXML(dictionary);
  return XMLURLParser::XMLStringForNode(Value(dictionary), name ? name : Value(kDefaultName));
}

std::string XMLURLParser::XMLStringForNode(const Value& node, const Value& nodeName) {
  if (node.isAbsent()) return {};
  std::string described;
  std::string_view name = nameFor(nodeName, described);
  return writeWith([&](TreeWriter& writer) { writer.writeValue(node, name); });
}

bool writeInnerXML(const Dictionary& dictionary, const XMLSink& sink) {
  const DictionaryStorage* node = Access::storage(dictionary);
  if (node == nullptr) return true;
  return streamWith(sink, [&](TreeWriter& writer) { writer.writeContent(*node); });
}

bool writeXMLString(const Dictionary& dictionary, const XMLSink& sink) {
  Value name = dictionary.nodeName();
  if (dictionary.count() == 1 && name.isAbsent()) return writeInnerXML(dictionary, sink);
  return writeXMLStringForNode(Value(dictionary), name ? name : Value(kDefaultName), sink);
}

bool writeXMLStringForNode(const Value& node, const Value& nodeName, const XMLSink& sink) {
  if (node.isAbsent()) return true;
  std::string described;
  std::string_view name = nameFor(nodeName, described);
  return streamWith(sink, [&](TreeWriter& writer) { writer.writeValue(node, name); });
}

}  // namespace orvane
