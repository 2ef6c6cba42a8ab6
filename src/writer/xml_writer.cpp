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

#include "node/storage.hpp"
#include "writer/output.hpp"

namespace orvane {

using detail::Access;
using detail::ArrayStorage;
using detail::DictionaryStorage;
using detail::Entry;
using writer::appendXMLEncoded;
using writer::Output;
using writer::put;

namespace {

constexpr std::string_view kAttributesKey = "__attributes";
constexpr std::string_view kCommentsKey = "__comments";
constexpr std::string_view kNameKey = "__name";
constexpr std::string_view kTextKey = "__text";
constexpr std::string_view kDefaultName = "root";
constexpr std::size_t kNoTags = static_cast<std::size_t>(-1);

bool isChildKey(std::string_view key) { return key.empty() || key[0] != '_'; }

// A value's text, encoded: a string as it is, anything else through description().
void appendEncodedText(Output& out, const Value& value) {
  if (value.isString()) {
    appendXMLEncoded(out, value.string());
  } else {
    appendXMLEncoded(out, value.description());
  }
}

// Writes a string value encoded at cursor, which has writer::encodedRoom of its length. A string
// of up to 15 bytes is stored inside the Value itself, so all 16 bytes from its first one can be
// read at once.
char* encodeStringInto(char* cursor, const Value& value) {
  static_assert(sizeof(Value) == 16);
  std::string_view text = value.string();
  const char* self = reinterpret_cast<const char*>(&value);
  if (text.size() < 16 && text.data() == self) return writer::encodeShortInto(cursor, text, self);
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
  explicit TreeWriter(Output& out) : out_(out) { stack_.reserve(kFramesReserved); }

  // XMLStringForNode: value written as an element (or elements, for an array) named name.
  void writeValue(const Value& value, std::string_view name) {
    writeChild(value, name);
    run();
  }

  // innerXML: the node's comments, children and text, without tags of its own.
  void writeContent(const DictionaryStorage& node) {
    openElement(node, {}, kNoTags);
    run();
  }

 private:
  // A node whose children are being written, or an array whose elements are.
  struct Frame {
    const DictionaryStorage* node = nullptr;
    const ArrayStorage* array = nullptr;
    std::string_view name;
    std::size_t next = 0;  // the next entry or element to look at
    const Value* text = nullptr;
    std::size_t contentStart = kNoTags;  // output size right after the start tag
    std::size_t pieces = 0;
    bool tracked = false;
  };

  // Cycles. The first container met again on the way down is held by two different references
  // (the one it was first reached through, and the one that leads back to it), so a container
  // held only once cannot start a repetition and need not be tracked. In a tree the reader built
  // every node is held once, and only the top one, which the caller holds too, is tracked.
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

  void run() {
    while (!stack_.empty()) {
      if (stack_.back().node != nullptr) {
        continueElement();
      } else {
        continueArray();
      }
    }
  }

  void continueElement() {
    Frame& frame = stack_.back();
    const std::vector<Entry>& entries = frame.node->entries;
    while (frame.next < entries.size() && !isChildKey(entries[frame.next].key.string())) {
      ++frame.next;
    }
    if (frame.next < entries.size()) {
      const Entry& child = entries[frame.next++];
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

  void continueArray() {
    Frame& frame = stack_.back();
    const std::vector<Value>& values = frame.array->values;
    if (frame.next < values.size()) {
      if (frame.next > 0) out_.append('\n');
      writeChild(values[frame.next++], frame.name);  // may push: frame is not used after this
      return;
    }
    pop();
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
      frame.array = array;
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
      cursor = encodeStringInto(cursor, value);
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

  // Writes the start tag (unless tags is kNoTags) and the comments, then leaves the children and
  // the text to run().
  void openElement(const DictionaryStorage& node, std::string_view name, std::size_t tags) {
    bool tracked;
    if (!enter(&node, tracked)) return;
    Frame& frame = stack_.emplace_back();
    frame.node = &node;
    frame.name = name;
    frame.tracked = tracked;
    const Value* comments = nullptr;
    if (tags == kNoTags) {
      scanLayout(node, frame, comments);
    } else {
      char* cursor = out_.reserve(name.size() + 1);
      *cursor++ = '<';
      out_.commit(put(cursor, name));
      writeAttributesAndScanLayout(node, frame, comments);
      out_.append('>');
      frame.contentStart = out_.size();
    }
    if (comments != nullptr) writeComments(*comments, frame);
  }

  // Finds the comments, the text and the first child of node.
  static void scanLayout(const DictionaryStorage& node, Frame& frame, const Value*& comments) {
    frame.next = node.entries.size();
    for (std::size_t i = 0; i < node.entries.size(); ++i) {
      std::string_view key = node.entries[i].key.string();
      if (isChildKey(key)) {
        if (frame.next == node.entries.size()) frame.next = i;
      } else if (key == kCommentsKey) {
        comments = &node.entries[i].value;
      } else if (key == kTextKey) {
        frame.text = &node.entries[i].value;
      }
    }
  }

  // As scanLayout, writing the attributes on the way: the underscore keys as they are met, unless
  // "__attributes" turns up, which replaces them by its own entries (or by none, when it is not a
  // dictionary with entries).
  void writeAttributesAndScanLayout(const DictionaryStorage& node, Frame& frame,
                                    const Value*& comments) {
    const std::size_t attributesStart = out_.size();
    const Value* table = nullptr;
    frame.next = node.entries.size();
    for (std::size_t i = 0; i < node.entries.size(); ++i) {
      const Entry& entry = node.entries[i];
      std::string_view key = entry.key.string();
      if (isChildKey(key)) {
        if (frame.next == node.entries.size()) frame.next = i;
      } else if (key == kCommentsKey) {
        comments = &entry.value;
      } else if (key == kTextKey) {
        frame.text = &entry.value;
      } else if (key == kAttributesKey) {
        table = &entry.value;
      } else if (key != kNameKey && table == nullptr) {
        writeAttribute(key.substr(1), entry.value);
      }
    }
    if (table == nullptr) return;
    out_.truncate(attributesStart);
    if (const DictionaryStorage* attributes = Access::dictionaryStorage(*table)) {
      for (const Entry& entry : attributes->entries)
        writeAttribute(entry.key.string(), entry.value);
    }
  }

  void writeAttribute(std::string_view name, const Value& value) {
    if (value.isString() && fitsInOnePiece(name, value.string())) {
      std::string_view text = value.string();
      char* cursor =
          out_.reserve(writer::encodedRoom(name.size()) + writer::encodedRoom(text.size()) + 4);
      *cursor++ = ' ';
      cursor = writer::encodeInto(cursor, name);
      *cursor++ = '=';
      *cursor++ = '"';
      cursor = encodeStringInto(cursor, value);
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
    appendEncodedText(out_, comment);
    out_.append("-->");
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
  std::vector<Frame> stack_;
  std::vector<const detail::Object*> tracked_;
  std::unordered_set<const detail::Object*> deepTracked_;
};

// Runs one writer over a fresh output buffer.
template <typename Write>
std::string writeWith(Write write) {
  Output out;
  TreeWriter writer(out);
  write(writer);
  return out.take();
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
  std::string_view name = kDefaultName;
  if (nodeName.isString()) {
    name = nodeName.string();
  } else if (nodeName) {
    described = nodeName.description();
    name = described;
  }
  return writeWith([&](TreeWriter& writer) { writer.writeValue(node, name); });
}

}  // namespace orvane
