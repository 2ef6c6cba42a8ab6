// Writing trees as XML text.
//
// The writer walks each node's entries directly instead of building its attributes() and
// childNodes() views and joining lists of pieces: one pass over a node's entries writes its
// attributes and finds its comments, text and first child; the children are then written in
// entry order, straight into one growing buffer. The result is the same text the views would
// give. Nodes and arrays being written wait on an explicit stack, so a deep tree cannot overflow
// the call stack, and a container met again inside itself is written as nothing.

#include <cstddef>
#include <orvane/reader.hpp>
#include <orvane/writer.hpp>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "node/storage.hpp"
#include "writer/xml_encoding.hpp"

namespace orvane {

using detail::Access;
using detail::ArrayStorage;
using detail::DictionaryStorage;
using detail::Entry;
using writer::appendXMLEncoded;

namespace {

constexpr std::string_view kAttributesKey = "__attributes";
constexpr std::string_view kCommentsKey = "__comments";
constexpr std::string_view kNameKey = "__name";
constexpr std::string_view kTextKey = "__text";
constexpr std::string_view kDefaultName = "root";
constexpr std::size_t kNoTags = static_cast<std::size_t>(-1);

bool isChildKey(std::string_view key) { return key.empty() || key[0] != '_'; }

// A value's text, encoded: a string as it is, anything else through description().
void appendEncodedText(std::string& out, const Value& value) {
  if (value.isString()) {
    appendXMLEncoded(out, value.string());
  } else {
    appendXMLEncoded(out, value.description());
  }
}

// The text of "__text" as innerText() gives it: an array's element texts joined by line feeds.
// Encoding each piece apart gives the same as encoding the joined text: "\n" is not encoded.
void appendEncodedInnerText(std::string& out, const Value& text) {
  ArrayStorage* pieces = Access::arrayStorage(text);
  if (pieces == nullptr) {
    appendEncodedText(out, text);
    return;
  }
  bool first = true;
  for (const Value& piece : pieces->values) {
    if (!first) out += '\n';
    first = false;
    appendEncodedText(out, piece);
  }
}

class TreeWriter {
 public:
  explicit TreeWriter(std::string& out) : out_(out) {}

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
    std::size_t contentStart = kNoTags;  // buffer size right after the start tag
    std::size_t pieces = 0;

    const void* container() const {
      return node != nullptr ? static_cast<const void*>(node) : static_cast<const void*>(array);
    }
  };

  // The first frames are searched in place; deeper ones are also kept in a set, so that a tree a
  // million levels deep is not searched frame by frame for every node.
  static constexpr std::size_t kScannedFrames = 32;

  bool isBeingWritten(const void* container) const {
    std::size_t scanned = stack_.size() < kScannedFrames ? stack_.size() : kScannedFrames;
    for (std::size_t i = 0; i < scanned; ++i) {
      if (stack_[i].container() == container) return true;
    }
    return stack_.size() > kScannedFrames && deepFrames_.contains(container);
  }

  void push(const Frame& frame) {
    if (stack_.size() >= kScannedFrames) deepFrames_.insert(frame.container());
    stack_.push_back(frame);
  }

  void pop() {
    if (stack_.size() > kScannedFrames) deepFrames_.erase(stack_.back().container());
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
      if (frame.next > 0) out_ += '\n';
      writeChild(values[frame.next++], frame.name);  // may push: frame is not used after this
      return;
    }
    pop();
  }

  // Pieces of a node's content are separated by one line feed; an empty piece still counts.
  void startPiece(Frame& frame) {
    if (frame.pieces++ > 0) out_ += '\n';
  }

  void writeChild(const Value& value, std::string_view name) {
    if (const DictionaryStorage* node = Access::dictionaryStorage(value)) {
      openElement(*node, name, 0);
    } else if (const ArrayStorage* array = Access::arrayStorage(value)) {
      if (isBeingWritten(array)) return;
      Frame frame;
      frame.array = array;
      frame.name = name;
      push(frame);
    } else {
      out_ += '<';
      out_ += name;
      out_ += '>';
      appendEncodedText(out_, value);
      out_ += "</";
      out_ += name;
      out_ += '>';
    }
  }

  // Writes the start tag (unless tags is kNoTags) and the comments, then leaves the children and
  // the text to run().
  void openElement(const DictionaryStorage& node, std::string_view name, std::size_t tags) {
    if (isBeingWritten(&node)) return;
    Frame frame;
    frame.node = &node;
    frame.name = name;
    const Value* comments = nullptr;
    if (tags == kNoTags) {
      scanLayout(node, frame, comments);
    } else {
      out_ += '<';
      out_ += name;
      writeAttributesAndScanLayout(node, frame, comments);
      out_ += '>';
      frame.contentStart = out_.size();
    }
    if (comments != nullptr) writeComments(*comments, frame);
    push(frame);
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
    out_.resize(attributesStart);
    if (const DictionaryStorage* attributes = Access::dictionaryStorage(*table)) {
      for (const Entry& entry : attributes->entries)
        writeAttribute(entry.key.string(), entry.value);
    }
  }

  void writeAttribute(std::string_view name, const Value& value) {
    out_ += ' ';
    appendXMLEncoded(out_, name);
    out_ += "=\"";
    appendEncodedText(out_, value);
    out_ += '"';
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
    out_ += "<!--";
    appendEncodedText(out_, comment);
    out_ += "-->";
  }

  void closeElement(const Frame& frame) {
    if (frame.contentStart == kNoTags) return;
    if (out_.size() == frame.contentStart) {
      out_.back() = '/';  // the start tag's ">" becomes "/>"
      out_ += '>';
      return;
    }
    out_ += "</";
    out_ += frame.name;
    out_ += '>';
  }

  std::string& out_;
  std::vector<Frame> stack_;
  std::unordered_set<const void*> deepFrames_;
};

}  // namespace

std::string innerXML(const Dictionary& dictionary) {
  std::string out;
  if (const DictionaryStorage* node = Access::storage(dictionary)) {
    TreeWriter(out).writeContent(*node);
  }
  return out;
}

std::string XMLString(const Dictionary& dictionary) {
  Value name = dictionary.nodeName();
  if (dictionary.count() == 1 && name.isAbsent()) return innerXML(dictionary);
  return XMLURLParser::XMLStringForNode(Value(dictionary), name ? name : Value(kDefaultName));
}

std::string XMLURLParser::XMLStringForNode(const Value& node, const Value& nodeName) {
  std::string out;
  if (node.isAbsent()) return out;
  if (nodeName.isAbsent()) {
    TreeWriter(out).writeValue(node, kDefaultName);
  } else if (nodeName.isString()) {
    TreeWriter(out).writeValue(node, nodeName.string());
  } else {
    std::string name = nodeName.description();
    TreeWriter(out).writeValue(node, name);
  }
  return out;
}

}  // namespace orvane
