#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <orvane/json.hpp>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "json/pieces.hpp"
#include "json/scan.hpp"
#include "json/utf8.hpp"
#include "node/storage.hpp"
#include "platform/system.hpp"
#include "threads/aside.hpp"
#include "threads/event_blocks.hpp"
#include "threads/in_order.hpp"

namespace orvane::json {

// RapidJSON's input stream over text in memory. As with its own memory stream, Peek gives NUL
// at the end; unlike it, the reader's string scan below knows this stream and takes the plain
// runs of a string many bytes at a time.
class TextInput {
 public:
  using Ch = char;

  explicit TextInput(std::string_view text)
      : begin_(text.data()), current_(text.data()), end_(text.data() + text.size()) {}

  Ch Peek() const { return current_ == end_ ? '\0' : *current_; }
  Ch Take() { return current_ == end_ ? '\0' : *current_++; }
  std::size_t Tell() const { return static_cast<std::size_t>(current_ - begin_); }

  // RapidJSON's write side of a stream, which reading never uses.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  std::size_t PutEnd(Ch*) { return 0; }

  // The bytes from the read position to the end, and a step past the first n of them.
  const char* position() const { return current_; }
  const char* end() const { return end_; }
  void skip(std::size_t n) { current_ += n; }

 private:
  const char* begin_;
  const char* current_;
  const char* end_;
};

}  // namespace orvane::json

// RapidJSON's hooks for scanning strings, for the streams used here. Its own SIMD versions let
// the control characters U+001A to U+001F through, so they stay off; these stop at every byte
// that must be escaped, and leave that byte to RapidJSON's escaping and decoding.
namespace rapidjson {

// Copied into locals while a value is read, so its pointers can live in registers.
template <>
struct StreamTraits<orvane::json::TextInput> {
  enum { copyOptimization = 1 };
};

// Writing into a string buffer (room for the whole string is reserved beforehand): each run of
// bytes that need no escaping is copied at once.
template <>
inline bool Writer<StringBuffer>::ScanWriteUnescapedString(StringStream& is, size_t length) {
  const char* end = is.head_ + length;
  const char* stop = orvane::json::findEscape(is.src_, end);
  if (std::size_t run = static_cast<std::size_t>(stop - is.src_); run != 0) {
    orvane::json::copyRun(os_->PushUnsafe(run), is.src_, run);
    is.src_ = stop;
  }
  return stop != end;
}

// Reading text from memory (only where the text is known to be UTF-8 already, since RapidJSON
// calls this only when it is not checking the encoding itself): each run of bytes that are not
// escapes, quotation marks or control characters is copied at once.
template <>
template <>
inline void GenericReader<UTF8<>, UTF8<>, CrtAllocator>::ScanCopyUnescapedString<
    orvane::json::TextInput, GenericReader<UTF8<>, UTF8<>, CrtAllocator>::StackStream<char>>(
    orvane::json::TextInput& is, StackStream<char>& os) {
  // Pushed in counts of 32 bits, so a run stops a gigabyte on; the next scan goes on from there.
  constexpr std::ptrdiff_t kLongestRun = std::ptrdiff_t{1} << 30;
  const char* end = is.end() - is.position() > kLongestRun ? is.position() + kLongestRun : is.end();
  const char* stop = orvane::json::findEscape(is.position(), end);
  if (std::size_t run = static_cast<std::size_t>(stop - is.position()); run != 0) {
    orvane::json::copyRun(static_cast<char*>(os.Push(static_cast<SizeType>(run))), is.position(),
                          run);
    is.skip(run);
  }
}

}  // namespace rapidjson

namespace orvane {
namespace {

using json::TextInput;

using json::countCharacters;
using json::isASCII;
using json::isValidUTF8;
using json::replaceInvalidUTF8;

// ---------------------------------------------------------------------------------------------
// Writing

// Where the writer's text goes: RapidJSON's own string buffer (its writer scans strings with
// SIMD only into that), handed to the sink in pieces of about kPiece bytes between tokens, so
// even a huge document never sits in memory whole.
class PieceOutput {
 public:
  static constexpr std::size_t kPiece = 64 * 1024;

  explicit PieceOutput(const JSONSink& sink) : sink_(sink) {}

  rapidjson::StringBuffer& buffer() { return buffer_; }

  // Hands the buffer over once it holds a piece; false once the sink has refused one.
  bool drainWhenFull() { return buffer_.GetSize() < kPiece || drain(); }
  // Adds text written elsewhere, handing it over in pieces as it goes.
  bool append(std::string_view text) {
    while (!text.empty()) {
      std::size_t room = kPiece - std::min(kPiece, buffer_.GetSize());
      std::size_t part = std::min(text.size(), std::max<std::size_t>(room, 1));
      std::memcpy(buffer_.Push(part), text.data(), part);
      text.remove_prefix(part);
      if (!drainWhenFull()) return false;
    }
    return true;
  }
  bool drain() {
    if (buffer_.GetSize() != 0 && accepted_) {
      accepted_ = sink_(std::string_view(buffer_.GetString(), buffer_.GetSize()));
    }
    // A very long string leaves a large buffer behind; give it back.
    bool oversized = buffer_.GetSize() > 4 * kPiece;
    buffer_.Clear();
    if (oversized) buffer_.ShrinkToFit();
    return accepted_;
  }

 private:
  const JSONSink& sink_;
  rapidjson::StringBuffer buffer_;
  bool accepted_ = true;
};

// One container being written: where its walk stands.
struct WriteFrame {
  bool isObject;
  Dictionary::Iterator entry, entriesEnd;
  const Value* element;
  const Value* elementsEnd;
  bool tracked = false;  // listed in OpenContainers
  bool fresh = true;     // no element written yet
};

// The containers being written that could be met again inside themselves: a hand-built tree may
// hold a container within itself, which is then written as null instead of without end. Only a
// container held by more than one reference can be (the one it was reached through and the one
// leading back to it), so in a tree the reader built only the top is ever listed. The list is
// searched in place while short and through a set beyond that.
class OpenContainers {
 public:
  // False when the container is open already; otherwise whether it was listed.
  bool enter(const Value& container, bool& tracked) {
    tracked = false;
    const detail::Object* object = detail::Access::object(container);
    if (object->references.load(std::memory_order_relaxed) <= 1) return true;
    if (isOpen(object)) return false;
    if (listed_.size() >= kSearchedInPlace) many_.insert(object);
    listed_.push_back(object);
    tracked = true;
    return true;
  }
  void leave(bool tracked) {
    if (!tracked) return;
    if (listed_.size() > kSearchedInPlace) many_.erase(listed_.back());
    listed_.pop_back();
  }

 private:
  static constexpr std::size_t kSearchedInPlace = 16;

  bool isOpen(const detail::Object* object) const {
    std::size_t searched = std::min(listed_.size(), kSearchedInPlace);
    for (std::size_t i = 0; i < searched; ++i) {
      if (listed_[i] == object) return true;
    }
    return listed_.size() > kSearchedInPlace && many_.contains(object);
  }

  std::vector<const detail::Object*> listed_;
  std::unordered_set<const detail::Object*> many_;
};

template <typename Writer>
void writeText(Writer& writer, std::string_view text, bool asKey, std::string& scratch) {
  if (!isASCII(text) && !isValidUTF8(text)) {
    scratch = replaceInvalidUTF8(text);
    text = scratch;
  }
  // RapidJSON counts lengths in 32 bits; longer texts are cut there rather than overrun.
  auto length = static_cast<rapidjson::SizeType>(
      std::min<std::size_t>(text.size(), std::numeric_limits<rapidjson::SizeType>::max()));
  if (asKey) {
    writer.Key(text.data(), length);
  } else {
    writer.String(text.data(), length);
  }
}

template <typename Writer>
void writeScalar(Writer& writer, const Value& value, std::string& scratch) {
  switch (value.kind()) {
    case Value::Kind::String:
      writeText(writer, value.string(), false, scratch);
      break;
    case Value::Kind::Integer:
      writer.Int64(value.integer());
      break;
    case Value::Kind::Double:
      // JSON has no NaN or infinity.
      if (std::isfinite(value.number())) {
        writer.Double(value.number());
      } else {
        writer.Null();
      }
      break;
    case Value::Kind::Boolean:
      writer.Bool(value.boolean());
      break;
    default:
      writer.Null();
      break;
  }
}

// Opens a container (pushing its frame) or writes a scalar in full; a container already open
// is written as null.
template <typename Writer>
void startValue(Writer& writer, const Value& value, std::vector<WriteFrame>& open,
                OpenContainers& containers, std::string& scratch) {
  bool tracked = false;
  if ((value.isDictionary() || value.isArray()) && !containers.enter(value, tracked)) {
    writer.Null();
  } else if (value.isDictionary()) {
    Dictionary dictionary = value.dictionary();
    writer.StartObject();
    open.push_back({true, dictionary.begin(), dictionary.end(), nullptr, nullptr, tracked});
  } else if (value.isArray()) {
    Array array = value.array();
    writer.StartArray();
    open.push_back({false, {}, {}, array.begin(), array.end(), tracked});
  } else {
    writeScalar(writer, value, scratch);
  }
}

// Walks the open containers to their ends with an explicit stack, so depth costs heap, never call
// stack; stops early when proceed() says so. The iterators point into containers the caller's
// tree keeps alive for the whole walk. onLargeArray(frame) may write a large array's elements
// itself (leaving frame at their end); false stops the walk.
template <typename Writer, typename Proceed, typename OnLargeArray>
void walk(Writer& writer, std::vector<WriteFrame>& open, OpenContainers& containers,
          std::string& scratch, Proceed proceed, OnLargeArray onLargeArray) {
  while (!open.empty() && proceed()) {
    WriteFrame& frame = open.back();
    if (frame.isObject) {
      if (frame.entry == frame.entriesEnd) {
        containers.leave(frame.tracked);
        open.pop_back();
        writer.EndObject();
        continue;
      }
      const KeyValue& entry = *frame.entry++;
      writeText(writer, entry.key.string(), true, scratch);
      startValue(writer, entry.value, open, containers, scratch);
    } else {
      if (frame.element == frame.elementsEnd) {
        containers.leave(frame.tracked);
        open.pop_back();
        writer.EndArray();
        continue;
      }
      // Large arrays may be written on several threads (compact text only).
      if (frame.fresh &&
          static_cast<std::size_t>(frame.elementsEnd - frame.element) >= threads::kLargeArray) {
        frame.fresh = false;
        if (!onLargeArray(frame)) return;
        continue;
      }
      frame.fresh = false;
      const Value& element = *frame.element++;
      startValue(writer, element, open, containers, scratch);
    }
  }
}

// Compact text of a run of array elements, each after a comma but for the array's first.
// containers: the containers open where the array is, so that one met again inside an element
// is written as null, as the walk of the whole tree would write it.
std::string writeElements(const Value* begin, const Value* end, bool first,
                          OpenContainers containers) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  std::vector<WriteFrame> open;
  std::string scratch;
  for (const Value* element = begin; element != end; ++element) {
    if (element != begin || !first) buffer.Put(',');
    writer.Reset(buffer);
    startValue(writer, *element, open, containers, scratch);
    walk(
        writer, open, containers, scratch, [] { return true; }, [](WriteFrame&) { return true; });
  }
  return std::string(buffer.GetString(), buffer.GetSize());
}

// Writes the elements of a large array on several threads, a block of them at a time, and hands
// the blocks' text to output in order, holding only a few blocks at once. Compact text only: it
// is the same whatever writes it, while pretty text depends on the depth it is written at.
// Gives false once the output refused a piece.
bool writeElementsInBlocks(const Value* begin, const Value* end, const OpenContainers& containers,
                           PieceOutput& output) {
  return threads::makeBlocksInOrder(
      begin, end,
      [&](const Value* from, const Value* to, bool first) {
        return writeElements(from, to, first, containers);
      },
      [&](const std::string& text) { return output.append(text); });
}

template <typename Writer>
void writeTree(Writer& writer, const Value& top, PieceOutput& output) {
  std::vector<WriteFrame> open;
  OpenContainers containers;
  std::string scratch;
  startValue(writer, top, open, containers, scratch);
  auto proceed = [&] { return output.drainWhenFull(); };
  auto onLargeArray = [&](WriteFrame& frame) {
    if constexpr (std::is_same_v<Writer, rapidjson::Writer<rapidjson::StringBuffer>>) {
      const Value* begin = frame.element;
      frame.element = frame.elementsEnd;
      return writeElementsInBlocks(begin, frame.elementsEnd, containers, output);
    }
    return true;
  };
  walk(writer, open, containers, scratch, proceed, onLargeArray);
}

// Indentation grows with depth, so a deep chain's pretty text grows with the square of its
// depth (a million levels would take terabytes); deeper trees are written compact.
constexpr std::size_t kDeepestPretty = 512;

// Whether containers nest more than limit levels deep; stops walking as soon as they do. A
// container met again inside itself adds no depth, since it is written as null there.
bool nestsDeeperThan(const Value& top, std::size_t limit) {
  std::vector<WriteFrame> open;
  OpenContainers containers;
  auto enter = [&](const Value& value) {
    bool tracked = false;
    if (!(value.isDictionary() || value.isArray()) || !containers.enter(value, tracked)) {
      return false;
    }
    if (value.isDictionary()) {
      Dictionary dictionary = value.dictionary();
      open.push_back({true, dictionary.begin(), dictionary.end(), nullptr, nullptr, tracked});
    } else {
      Array array = value.array();
      open.push_back({false, {}, {}, array.begin(), array.end(), tracked});
    }
    return open.size() > limit;
  };
  if (enter(top)) return true;
  while (!open.empty()) {
    WriteFrame& frame = open.back();
    if (frame.isObject && frame.entry != frame.entriesEnd) {
      const Value& child = (*frame.entry).value;
      ++frame.entry;
      if (enter(child)) return true;
    } else if (!frame.isObject && frame.element != frame.elementsEnd) {
      if (enter(*frame.element++)) return true;
    } else {
      containers.leave(frame.tracked);
      open.pop_back();
    }
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Reading

// Builds the tree from RapidJSON's events. The values of the open containers wait on one stack
// (an object's as key and value in turn) and each container is made once, at its end, with room
// for exactly its entries; the open containers' starts on that stack live on a second stack.
class TreeBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TreeBuilder> {
 public:
  // checkStrings: whether a string may decode to bytes that are not UTF-8, and so must be
  // checked. The raw text is always known to be UTF-8, but a \u escape of an unpaired low
  // surrogate decodes to such bytes; those become U+FFFD.
  explicit TreeBuilder(bool checkStrings) : checkStrings_(checkStrings) {}

  bool Null() {
    // A tree has no null: inside a container the empty string keeps the key or the position.
    if (!starts_.empty()) add(Value(std::string_view()));
    return true;
  }
  bool Bool(bool flag) { return add(Value(flag)); }
  bool Int(int number) { return add(Value(number)); }
  bool Uint(unsigned number) { return add(Value(number)); }
  bool Int64(std::int64_t number) { return add(Value(number)); }
  bool Uint64(std::uint64_t number) {
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return add(Value(static_cast<double>(number)));
    }
    return add(Value(static_cast<std::int64_t>(number)));
  }
  bool Double(double number) { return add(Value(number)); }
  // Numbers come as their text (RapidJSON's own conversion of "0e308" is wrong) and are
  // converted here, exactly: integers while they fit 64 bits, doubles otherwise.
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    std::optional<Value> number = convertNumber({text, length});
    if (!number) {
      numberTooBig_ = true;
      return false;
    }
    return add(std::move(*number));
  }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    addString(checked({text, length}, checkStrings_, scratch_));
    return true;
  }
  // A key always comes right after its object opened or its previous member's value.
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    addKey(checked({text, length}, checkStrings_, scratch_));
    return true;
  }
  bool StartObject() { return open(true); }
  bool EndObject(rapidjson::SizeType) {
    std::span<Value> members = close();
    Dictionary dictionary = detail::Access::makeDictionary(members.size() / 2);
    // A repeated key keeps its first place and takes the last value. The keys are moved in,
    // not made again.
    detail::DictionaryStorage* storage = detail::Access::storage(dictionary);
    for (std::size_t i = 0; i < members.size(); i += 2) {
      storage->set(std::move(members[i]), std::move(members[i + 1]));
    }
    return finish(Value(std::move(dictionary)));
  }
  bool StartArray() { return open(false); }
  bool EndArray(rapidjson::SizeType) {
    std::span<Value> elements = close();
    Array array = Array::make();
    std::vector<Value>& values = detail::Access::storage(array)->values;
    values.reserve(elements.size());
    std::move(elements.begin(), elements.end(), std::back_inserter(values));
    return finish(Value(std::move(array)));
  }

  Value takeResult() { return std::move(result_); }
  bool stoppedOnNumberTooBig() const { return numberTooBig_; }

  // The containers open now, and whether the innermost is an array (false when none is open).
  std::size_t openContainers() const { return starts_.size(); }
  bool inArray() const { return !starts_.empty() && !starts_.back().object; }
  // Strings are checked from now on when check is true (see the constructor).
  void setCheckStrings(bool check) { checkStrings_ = check; }
  // Appends elements, read elsewhere, to the innermost open container, an array.
  void appendElements(std::vector<Value>& elements) {
    pending_.insert(pending_.end(), std::make_move_iterator(elements.begin()),
                    std::make_move_iterator(elements.end()));
    elements.clear();
  }
  // The first count elements of the outermost open container, an array, taken out of the
  // builder; whatever else it holds is dropped.
  std::vector<Value> takeElements(std::size_t count) {
    starts_.clear();
    pending_.resize(std::min(count, pending_.size()));
    return std::move(pending_);
  }

  // Also for events recorded elsewhere, whose numbers are converted and strings checked.
  void addValue(Value value) { add(std::move(value)); }
  void addString(std::string_view text) { add(Value(text)); }
  void addKey(std::string_view text) { pending_.emplace_back(text); }

  // Whether text reads as UTF-8, checked (and repaired into scratch) when it may not be.
  static std::string_view checked(std::string_view text, bool checkStrings, std::string& scratch) {
    if (!checkStrings || isValidUTF8(text)) return text;
    scratch = replaceInvalidUTF8(text);
    return scratch;
  }

  // The number a JSON number's text stands for; nothing when it is beyond every double.
  static std::optional<Value> convertNumber(std::string_view text) {
    const char* end = text.data() + text.size();
    if (text.find_first_of(".eE") == std::string_view::npos) {
      std::int64_t integer = 0;
      if (std::from_chars(text.data(), end, integer).ec == std::errc()) return Value(integer);
    }
    // A number too small for a double is zero (of its sign).
    double number = platform::decimalToDouble(text);
    if (std::isinf(number)) return std::nullopt;
    return Value(number);
  }

 private:
  bool add(Value value) {
    if (starts_.empty()) {
      result_ = std::move(value);
    } else {
      pending_.push_back(std::move(value));
    }
    return true;
  }

  // One open container: where its values begin in pending_, and its kind.
  struct Start {
    std::size_t at;
    bool object;
  };

  bool open(bool object) {
    starts_.push_back({pending_.size(), object});
    return true;
  }
  // The values of the container that ends; they stay on the stack until finish().
  std::span<Value> close() { return std::span<Value>(pending_).subspan(starts_.back().at); }
  // Takes the ended container's values off the stack and puts the container in their place.
  bool finish(Value container) {
    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(starts_.back().at),
                   pending_.end());
    starts_.pop_back();
    return add(std::move(container));
  }

  std::vector<Value> pending_;  // the open containers' values, outermost first
  std::vector<Start> starts_;   // the open containers, outermost first
  std::string scratch_;
  Value result_;
  bool checkStrings_;
  bool numberTooBig_ = false;
};

// Reading on two threads: one runs RapidJSON's reader and records its events, with numbers
// converted and strings checked, in blocks (threads/event_blocks.hpp); the calling thread builds
// the tree from them meanwhile.
enum class Event : unsigned char {
  Null,
  Integer,
  Double,
  Boolean,
  String,
  Key,
  StartObject,
  EndObject,
  StartArray,
  EndArray
};

// RapidJSON's handler on the reading thread: an event is its kind's byte and its payload (a
// number or flag as it is held, a string as a 32-bit length and its bytes).
class EventRecorder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, EventRecorder> {
 public:
  EventRecorder(bool checkStrings, threads::EventWriter& writer)
      : checkStrings_(checkStrings), writer_(writer) {}

  bool Null() { return put(Event::Null); }
  bool Bool(bool flag) { return put(Event::Boolean, flag); }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    std::optional<Value> number = TreeBuilder::convertNumber({text, length});
    if (!number) {
      numberTooBig_ = true;
      return false;
    }
    if (number->isInteger()) return put(Event::Integer, number->integer());
    return put(Event::Double, number->number());
  }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    return putText(Event::String, {text, length});
  }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    return putText(Event::Key, {text, length});
  }
  bool StartObject() { return put(Event::StartObject); }
  bool EndObject(rapidjson::SizeType) { return put(Event::EndObject); }
  bool StartArray() { return put(Event::StartArray); }
  bool EndArray(rapidjson::SizeType) { return put(Event::EndArray); }

  bool stoppedOnNumberTooBig() const { return numberTooBig_; }

 private:
  // Each gives false, which stops the reader, once the building side stopped.
  bool put(Event kind) {
    char* out = writer_.reserve(1);
    if (out != nullptr) *out = static_cast<char>(kind);
    return out != nullptr;
  }
  template <typename T>
  bool put(Event kind, T item) {
    char* out = writer_.reserve(1 + sizeof item);
    if (out != nullptr) threads::EventWriter::put(threads::EventWriter::put(out, kind), item);
    return out != nullptr;
  }
  bool putText(Event kind, std::string_view text) {
    text = TreeBuilder::checked(text, checkStrings_, scratch_);
    char* out = writer_.reserve(1 + 4 + text.size());
    if (out == nullptr) return false;
    out = threads::EventWriter::put(out, kind);
    out = threads::EventWriter::put(out, static_cast<std::uint32_t>(text.size()));
    threads::EventWriter::put(out, text);
    return true;
  }

  bool checkStrings_;
  threads::EventWriter& writer_;
  std::string scratch_;
  bool numberTooBig_ = false;
};

// Builds the tree from the recorded events of one block.
void build(const threads::EventBlock& block, TreeBuilder& builder) {
  threads::EventReader events(block);
  while (!events.atEnd()) {
    switch (events.take<Event>()) {
      case Event::Null:
        builder.Null();
        break;
      case Event::Integer:
        builder.addValue(Value(events.take<std::int64_t>()));
        break;
      case Event::Double:
        builder.addValue(Value(events.take<double>()));
        break;
      case Event::Boolean:
        builder.addValue(Value(events.take<bool>()));
        break;
      case Event::String:
        builder.addString(events.take(events.take<std::uint32_t>()));
        break;
      case Event::Key:
        builder.addKey(events.take(events.take<std::uint32_t>()));
        break;
      case Event::StartObject:
        builder.StartObject();
        break;
      case Event::EndObject:
        builder.EndObject(0);
        break;
      case Event::StartArray:
        builder.StartArray();
        break;
      case Event::EndArray:
        builder.EndArray(0);
        break;
    }
  }
}

// Counts lines and characters over the text read so far, so that an offset can be turned into
// a 1-based line and column (in characters of the line).
class Position {
 public:
  void advance(std::string_view text) {
    std::size_t lastBreak = text.rfind('\n');
    if (lastBreak == std::string_view::npos) {
      column_ += countCharacters(text);
    } else {
      lines_ += static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
      column_ = countCharacters(text.substr(lastBreak + 1));
    }
  }
  std::uint64_t line() const { return lines_ + 1; }
  std::uint64_t column() const { return column_ + 1; }

 private:
  std::uint64_t lines_ = 0;
  std::uint64_t column_ = 0;  // characters since the last line break
};

void fail(rapidjson::ParseErrorCode code, std::size_t offset, const Position& at,
          JSONParseError& error) {
  error.code = static_cast<int>(code);
  error.message = rapidjson::GetParseError_En(code);
  error.offset = offset;
  error.line = at.line();
  error.column = at.column();
}

// RapidJSON's input stream over a FILE*, read in pieces. The bytes just before the read
// position stay in the buffer, since RapidJSON may place an error a few bytes back (at the
// start of an escape); Position counts everything before them.
class FileInput {
 public:
  using Ch = char;

  explicit FileInput(std::FILE* file) : file_(file) { refill(); }

  Ch Peek() const { return *current_; }
  Ch Take() {
    Ch c = *current_;
    if (current_ != end_ && ++current_ == end_) refill();
    return c;
  }
  std::size_t Tell() const { return startOffset_ + static_cast<std::size_t>(current_ - begin_); }

  // RapidJSON's write side of a stream, which reading never uses.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  std::size_t PutEnd(Ch*) { return 0; }

  bool atEnd() const { return current_ == end_; }
  bool readFailed() const { return std::ferror(file_) != 0; }

  // The position of offset, which lies in the bytes still buffered (or at their end).
  Position positionOf(std::size_t offset) const {
    Position at = counted_;
    std::size_t held = static_cast<std::size_t>(end_ - begin_);
    std::size_t into = offset < startOffset_ ? 0 : std::min(offset - startOffset_, held);
    at.advance(std::string_view(begin_, into));
    return at;
  }

 private:
  static constexpr std::size_t kKept = 16;  // more than any error lies behind the read position
  static constexpr std::size_t kPiece = 64 * 1024;

  void refill() {
    std::size_t kept = std::min(kKept, static_cast<std::size_t>(end_ - begin_));
    std::size_t passed = static_cast<std::size_t>(end_ - begin_) - kept;
    counted_.advance(std::string_view(begin_, passed));
    startOffset_ += passed;
    std::memmove(buffer_, end_ - kept, kept);
    begin_ = buffer_;
    current_ = buffer_ + kept;
    end_ = current_ + std::fread(current_, 1, kPiece, file_);
    *end_ = '\0';  // what Peek gives at the end
  }

  std::FILE* file_;
  char buffer_[kKept + kPiece + 1] = {};
  char* begin_ = buffer_;  // the oldest byte still held, at startOffset_
  char* current_ = buffer_;
  char* end_ = buffer_;
  std::size_t startOffset_ = 0;
  Position counted_;  // over the bytes before begin_
};

constexpr unsigned kFastFlags =
    rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
constexpr unsigned kCheckingFlags = kFastFlags | rapidjson::kParseValidateEncodingFlag;

// Runs the reader over input; on failure gives the code and offset, with no tree. kFastFlags
// is for text already known to be UTF-8 (checked whole, much faster than the reader's check of
// every byte); kCheckingFlags has the reader check and place bad bytes.
template <unsigned kFlags, typename Input>
Value parse(Input& input, bool checkStrings, rapidjson::ParseErrorCode& code, std::size_t& offset) {
  rapidjson::Reader reader;
  TreeBuilder builder(checkStrings);
  rapidjson::ParseResult result = reader.Parse<kFlags>(input, builder);
  code = builder.stoppedOnNumberTooBig() ? rapidjson::kParseErrorNumberTooBig : result.Code();
  offset = result.Offset();
  return result.IsError() ? Value() : builder.takeResult();
}

// RapidJSON's handler that builds nothing and stops the reader only where the tree builder
// would (at a number beyond every double), so a malformed text fails with the same code and
// offset as when read into a tree.
class FaultFinder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, FaultFinder> {
 public:
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    numberTooBig_ = !TreeBuilder::convertNumber({text, length}).has_value();
    return !numberTooBig_;
  }
  bool stoppedOnNumberTooBig() const { return numberTooBig_; }

 private:
  bool numberTooBig_ = false;
};

// As parse, for the code and offset alone: where a text known to be malformed fails.
template <unsigned kFlags, typename Input>
void findFault(Input& input, rapidjson::ParseErrorCode& code, std::size_t& offset) {
  rapidjson::Reader reader;
  FaultFinder finder;
  rapidjson::ParseResult result = reader.Parse<kFlags>(input, finder);
  code = finder.stoppedOnNumberTooBig() ? rapidjson::kParseErrorNumberTooBig : result.Code();
  offset = result.Offset();
}

// Where a text read from memory fails, as a read into a tree would say (a NUL byte after the
// root included); false when it reads whole after all.
bool locateFault(std::string_view text, bool utf8, rapidjson::ParseErrorCode& code,
                 std::size_t& offset) {
  TextInput input(text);
  if (utf8) {
    findFault<kFastFlags>(input, code, offset);
  } else {
    findFault<kCheckingFlags>(input, code, offset);
  }
  if (code == rapidjson::kParseErrorNone && input.Tell() < text.size()) {
    code = rapidjson::kParseErrorDocumentRootNotSingular;
    offset = input.Tell();
  }
  return code != rapidjson::kParseErrorNone;
}

// As parse, for text in memory known to be UTF-8, with the reading on a second thread; on one
// when no thread can be had. Worth it only for large texts.
Value parseOnTwoThreads(TextInput& input, std::size_t textBytes, bool checkStrings,
                        rapidjson::ParseErrorCode& code, std::size_t& offset) {
  rapidjson::ParseResult result;
  bool numberTooBig = false;
  TreeBuilder builder(false);
  bool ran = threads::scanOnSecondThread(
      threads::eventBlockBytesFor(textBytes),
      [&](threads::EventWriter& writer) {
        EventRecorder recorder(checkStrings, writer);
        rapidjson::Reader reader;
        result = reader.Parse<kFastFlags>(input, recorder);
        numberTooBig = recorder.stoppedOnNumberTooBig();
      },
      [&](const threads::EventBlock& block) { build(block, builder); });
  if (!ran) return parse<kFastFlags>(input, checkStrings, code, offset);
  code = numberTooBig ? rapidjson::kParseErrorNumberTooBig : result.Code();
  offset = result.Offset();
  return result.IsError() ? Value() : builder.takeResult();
}

// Texts from this size on are read on two threads, on a machine with more than one core.
constexpr std::size_t kTwoThreadText = std::size_t{1} << 20;

// Whether text holds a \u escape that could stand for a low surrogate (\uDC00 to \uDFFF): the
// only way a string read from UTF-8 text can decode to bytes that are not UTF-8.
bool mayEscapeLowSurrogate(std::string_view text) {
  for (std::size_t at = text.find("\\u"); at != std::string_view::npos;
       at = text.find("\\u", at + 2)) {
    if (at + 3 >= text.size()) return false;
    char high = text[at + 2], next = text[at + 3];
    bool lowSurrogate = (high == 'd' || high == 'D') &&
                        ((next >= 'c' && next <= 'f') || (next >= 'C' && next <= 'F'));
    if (lowSurrogate) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Reading a large text in pieces (json/pieces.hpp)

// What the pieces are made of; the tests change them through setPieceReading. Pieces of 4 MiB
// or more keep smaller texts off the threads, whose start and join would cost more than they
// save; the two-thread read serves those.
constexpr std::uint64_t kSmallestPiece = std::uint64_t{4} << 20;
constexpr std::uint64_t kSplitSearchLimit = std::uint64_t{1} << 20;
std::atomic<std::size_t> forcedPieces{0};  // 0: one per reading thread, with three or more
std::atomic<std::uint64_t> smallestPiece{kSmallestPiece};
std::atomic<std::uint64_t> splitSearchLimit{kSplitSearchLimit};
std::atomic<std::uint64_t> joinedPieces{0};

constexpr unsigned kOneValueFlags = kFastFlags | rapidjson::kParseStopWhenDoneFlag;

bool isWhiteSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

std::size_t skipWhiteSpace(std::string_view text, std::size_t at) {
  while (at < text.size() && isWhiteSpace(text[at])) ++at;
  return at;
}

// Whether a closing bracket may follow c (after white space): c ends a value or opens a container.
bool mayPrecedeClose(char c) {
  return c == '"' || (c >= '0' && c <= '9') || c == 'e' || c == 'l' || c == '}' || c == ']' ||
         c == '{' || c == '[';
}

// Whether what stands at `open`, an opening bracket, may stand there in JSON: after white space
// a key or the end of an object; a value or the end of an array, the first key of an object
// opened there included. Looks no further than to.
bool opensWell(std::string_view text, std::size_t open, std::size_t to) {
  for (;;) {
    std::size_t next = open + 1;
    while (next < to && isWhiteSpace(text[next])) ++next;
    if (next == to) return false;
    char c = text[next];
    if (text[open] == '{') return c == '"' || c == '}';
    if (c != '{' && c != '[') {
      return c == '"' || c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n' ||
             c == ']';
    }
    open = next;
  }
}

// Whether the comma at `comma` stands between two containers, looking no further than
// [from, to): `}` or `]` before it and `{` or `[` after it, with only white space between.
// Around those brackets must stand what may stand there in JSON, which keeps most guesses out
// of strings that hold JSON text themselves (`"[{\"a\":1},{\"b\":2}]"`).
bool separatesContainers(std::string_view text, std::size_t comma, std::size_t from,
                         std::size_t to) {
  auto skipBack = [&](std::size_t at) {
    while (at > from && isWhiteSpace(text[at - 1])) --at;
    return at;
  };
  std::size_t close = skipBack(comma);
  if (close == from || (text[close - 1] != '}' && text[close - 1] != ']')) return false;
  std::size_t beforeClose = skipBack(close - 1);
  if (beforeClose == from || !mayPrecedeClose(text[beforeClose - 1])) return false;
  std::size_t open = comma + 1;
  while (open < to && isWhiteSpace(text[open])) ++open;
  return open < to && (text[open] == '{' || text[open] == '[') && opensWell(text, open, to);
}

// The offset just after the first such comma in [from, to); npos when there is none.
std::size_t findFirstSplit(std::string_view text, std::size_t from, std::size_t to) {
  for (std::size_t at = from; at < to;) {
    const void* found = std::memchr(text.data() + at, ',', to - at);
    if (found == nullptr) return std::string_view::npos;
    std::size_t comma = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    if (separatesContainers(text, comma, from, to)) return comma + 1;
    at = comma + 1;
  }
  return std::string_view::npos;
}

// How far past the first split point a shallower one is looked for.
constexpr std::size_t kShallowerSearch = 64 * 1024;

// A split point in [from, to): the first one, or a little further on one that stands fewer
// brackets deep, taking that first one to stand outside strings. Records that each hold an
// array of objects have more split points inside those arrays than between the records; a
// piece that begins in the outer array can be taken whole. Only a guess: pieces are checked.
std::size_t findSplit(std::string_view text, std::size_t from, std::size_t to) {
  const std::size_t first = findFirstSplit(text, from, to);
  if (first == std::string_view::npos) return first;
  std::size_t best = first;
  std::ptrdiff_t depth = 0, bestDepth = 0;
  bool inString = false;
  const std::size_t end = std::min(to, first + kShallowerSearch);
  for (std::size_t at = first; at < end; ++at) {
    char c = text[at];
    if (inString) {
      if (c == '\\') {
        ++at;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == ',' && depth < bestDepth && separatesContainers(text, at, from, to)) {
      best = at + 1;
      bestDepth = depth;
    }
  }
  return best;
}

// Where the pieces after the first begin, ascending: each just after a comma found from the
// piece's share of the text on. Empty when the text is not worth splitting.
std::vector<std::size_t> findPieceStarts(std::string_view text) {
  std::size_t pieces = forcedPieces.load(std::memory_order_relaxed);
  if (pieces == 0) {
    pieces = threads::threadsForReading();
    if (pieces < 3) return {};
  }
  const std::uint64_t smallest = std::max<std::uint64_t>(smallestPiece, 1);
  pieces = static_cast<std::size_t>(std::min<std::uint64_t>(pieces, text.size() / smallest));
  const std::uint64_t limit = splitSearchLimit;
  std::vector<std::size_t> starts;
  for (std::size_t i = 1; i < pieces; ++i) {
    std::size_t nominal = static_cast<std::size_t>(std::uint64_t{text.size()} * i / pieces);
    std::size_t from = starts.empty() ? nominal : std::max(nominal, starts.back() + 1);
    std::size_t to = static_cast<std::size_t>(std::min<std::uint64_t>(text.size(), from + limit));
    if (std::size_t start = findSplit(text, from, to); start != std::string_view::npos) {
      starts.push_back(start);
    }
  }
  return starts;
}

// Reads one complete value at `at` (after white space) into builder; false on any error, a
// value running past the end of text among them. at moves past the value.
bool readValue(std::string_view text, std::size_t& at, rapidjson::Reader& reader,
               TreeBuilder& builder) {
  TextInput input(text.substr(at));
  if (reader.Parse<kOneValueFlags>(input, builder).IsError()) return false;
  at += input.Tell();
  return true;
}

// A piece read aside: the array elements it holds, and how it ended.
struct Piece {
  enum class End : unsigned char {
    Short,    // at `resume`, just after a comma: what follows is not an element read whole here
              // (malformed, running past the piece, or no longer wanted)
    Comma,    // its last element was followed by a comma at its very end
    Bracket,  // its last element was followed by the `]` that ends the array, before `resume`
  };
  bool utf8 = false;  // its bytes are UTF-8 (when false, nothing else was looked at)
  End end = End::Short;
  std::size_t resume = 0;  // the text's offset where reading goes on
  std::vector<Value> elements;
};

// Reads text[from, to), which begins just after a comma of an array, as that array's next
// elements: white space, a value, white space, then `,` (more follow, or the piece ends there)
// or `]`. This is what the reader itself accepts in an array after a comma: a value must follow
// every comma. Elements are built exactly as a read on one thread builds them.
Piece readPiece(std::string_view text, std::size_t from, std::size_t to,
                const std::atomic<bool>& stop) {
  Piece piece;
  piece.resume = from;
  std::string_view bytes = text.substr(from, to - from);
  piece.utf8 = isValidUTF8(bytes);
  if (!piece.utf8) return piece;
  TreeBuilder builder(mayEscapeLowSurrogate(bytes));
  builder.StartArray();
  rapidjson::Reader reader;
  // Only the elements followed by a comma or the `]` count: a value read in part, or one
  // followed by anything else, is left in the builder and dropped.
  std::size_t elements = 0;
  for (std::size_t at = 0; !stop.load(std::memory_order_relaxed);) {
    if (!readValue(bytes, at, reader, builder)) break;
    at = skipWhiteSpace(bytes, at);
    if (at == bytes.size() || (bytes[at] != ',' && bytes[at] != ']')) break;
    ++elements;
    piece.resume = from + at + 1;
    if (bytes[at++] == ']') {
      piece.end = Piece::End::Bracket;
      break;
    }
    if (at == bytes.size()) {
      piece.end = Piece::End::Comma;
      break;
    }
  }
  piece.elements = builder.takeElements(elements);
  return piece;
}

// Goes on from the end of the first piece, where the builder stands in an array just after a
// comma: takes each piece read aside that begins where the text stands in an array after a
// comma, and reads the text itself everywhere else, a value at a time, to the end. Gives false
// on anything a read on one thread would not give the same tree for; the caller then reads the
// text again that way.
template <typename Aside>
class PieceJoiner {
 public:
  PieceJoiner(std::string_view text, const std::vector<std::size_t>& starts, Aside& aside,
              TreeBuilder& builder)
      : text_(text),
        starts_(starts),
        aside_(aside),
        builder_(builder),
        at_(starts.front()),
        checkedTo_(at_) {}

  bool join() {
    bool afterComma = true;  // in an array, after a comma; otherwise after a value
    while (builder_.openContainers() != 0) {
      bool advanced = afterComma ? takeElements(afterComma) : takePunctuation(afterComma);
      if (!advanced || !checkUTF8()) return false;
    }
    return skipWhiteSpace(text_, at_) == text_.size();
  }

 private:
  // The elements of a piece that begins here, or else one value read here. The pieces that
  // began earlier are passed by: the text was not in an array after a comma where they begin.
  bool takeElements(bool& afterComma) {
    while (next_ < starts_.size() && starts_[next_] < at_) ++next_;
    if (next_ < starts_.size() && starts_[next_] == at_) {
      std::size_t index = next_++;
      Piece piece = aside_.take(index);
      if (!piece.utf8) return false;  // the text is not UTF-8: the reader must say where
      if (!piece.elements.empty()) {
        builder_.appendElements(piece.elements);
        joinedPieces.fetch_add(1, std::memory_order_relaxed);
      }
      // The piece's bytes were checked, and its elements read, up to where reading goes on.
      checkedTo_ = index + 1 < starts_.size() ? starts_[index + 1] : text_.size();
      at_ = piece.resume;
      if (piece.end == Piece::End::Bracket) {
        builder_.EndArray(0);
        afterComma = false;
      }
      return true;
    }
    // Read here on this thread, where no check for escaped low surrogates was made.
    builder_.setCheckStrings(true);
    afterComma = false;
    return readValue(text_, at_, reader_, builder_);
  }

  // After a value: `,` then an element or a member, or the end of the innermost container.
  bool takePunctuation(bool& afterComma) {
    at_ = skipWhiteSpace(text_, at_);
    if (at_ == text_.size()) return false;
    char next = text_[at_++];
    bool inArray = builder_.inArray();
    if (next == (inArray ? ']' : '}')) {
      inArray ? builder_.EndArray(0) : builder_.EndObject(0);
      return true;
    }
    if (next != ',') return false;
    if (inArray) {
      afterComma = true;
      return true;
    }
    builder_.setCheckStrings(true);
    at_ = skipWhiteSpace(text_, at_);
    if (at_ == text_.size() || text_[at_] != '"' || !readValue(text_, at_, reader_, builder_)) {
      return false;
    }
    at_ = skipWhiteSpace(text_, at_);
    if (at_ == text_.size() || text_[at_] != ':') return false;
    ++at_;
    return readValue(text_, at_, reader_, builder_);
  }

  // The bytes read on this thread must be UTF-8, as the pieces' own were checked.
  bool checkUTF8() {
    if (at_ <= checkedTo_) return true;
    bool valid = isValidUTF8(text_.substr(checkedTo_, at_ - checkedTo_));
    checkedTo_ = at_;
    return valid;
  }

  std::string_view text_;
  const std::vector<std::size_t>& starts_;
  Aside& aside_;
  TreeBuilder& builder_;
  rapidjson::Reader reader_;
  std::size_t at_;         // where the text stands
  std::size_t checkedTo_;  // the bytes before this are known to be UTF-8
  std::size_t next_ = 0;   // the first piece not yet taken or passed by
};

// How a read in pieces went: the tree; or the text is malformed for certain (what failed
// followed the reader's own path through the text); or it may be that a split point was guessed
// wrong (inside a string), and the text is to be read again.
struct PiecesRead {
  enum class Outcome : unsigned char { NotSplit, Read, Malformed, Unsure };
  Outcome outcome = Outcome::NotSplit;
  Value tree;
};

// The first piece must end where the reader wants the value after a comma of an array. A fault
// before its end is one of the text itself: the first piece ends just after a comma, which no
// token reaches across, so a guess that is wrong shows only at the end.
PiecesRead::Outcome checkFirstPiece(const rapidjson::ParseResult& result, std::size_t end,
                                    const TreeBuilder& builder) {
  if (builder.stoppedOnNumberTooBig() || (result.IsError() && result.Offset() < end)) {
    return PiecesRead::Outcome::Malformed;
  }
  bool atValue = result.Code() == rapidjson::kParseErrorValueInvalid && builder.inArray();
  return atValue ? PiecesRead::Outcome::Read : PiecesRead::Outcome::Unsure;
}

// A text read in the pieces that begin at starts. An exception from any piece comes out here,
// once every thread stopped.
PiecesRead joinPieces(std::string_view text, const std::vector<std::size_t>& starts) {
  auto aside = threads::makeAside<Piece>(
      starts.size(), [&text, &starts](std::size_t i, const std::atomic<bool>& stop) {
        std::size_t to = i + 1 < starts.size() ? starts[i + 1] : text.size();
        return readPiece(text, starts[i], to, stop);
      });
  PiecesRead read;
  std::string_view first = text.substr(0, starts.front());
  if (!isValidUTF8(first)) {
    read.outcome = PiecesRead::Outcome::Malformed;
    return read;
  }
  TreeBuilder builder(mayEscapeLowSurrogate(first));
  TextInput input(first);
  rapidjson::Reader reader;
  read.outcome = checkFirstPiece(reader.Parse<kFastFlags>(input, builder), first.size(), builder);
  if (read.outcome != PiecesRead::Outcome::Read) return read;
  // Whatever the joiner finds wrong, it found on the reader's own path: the text is malformed.
  PieceJoiner joiner(text, starts, aside, builder);
  if (!joiner.join()) {
    read.outcome = PiecesRead::Outcome::Malformed;
    return read;
  }
  read.tree = builder.takeResult();
  return read;
}

// A large text read in pieces, when it is worth splitting. The trees of a failed attempt were
// freed into the heaps of the pieces' threads; what of that memory can go back to the system
// goes back before the text is read again.
PiecesRead readInPieces(std::string_view text) {
  const std::vector<std::size_t> starts = findPieceStarts(text);
  if (starts.empty()) return {};
  PiecesRead read = joinPieces(text, starts);
  if (read.outcome != PiecesRead::Outcome::Read) threads::releaseMemoryFreedAside();
  return read;
}

}  // namespace

bool writeJSON(const Value& value, const JSONSink& sink, const JSONOptions& options) {
  PieceOutput output(sink);
  if (options.pretty && !nestsDeeperThan(value, kDeepestPretty)) {
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(output.buffer());
    writer.SetIndent(' ', 2);
    writeTree(writer, value, output);
  } else {
    rapidjson::Writer<rapidjson::StringBuffer> writer(output.buffer());
    writeTree(writer, value, output);
  }
  return output.drain();
}

std::string toJSON(const Value& value, const JSONOptions& options) {
  std::string text;
  writeJSON(
      value,
      [&text](std::string_view piece) {
        text.append(piece);
        return true;
      },
      options);
  return text;
}

Value fromJSON(std::string_view text) {
  JSONParseError ignored;
  return fromJSON(text, ignored);
}

Value fromJSON(std::string_view text, JSONParseError& error) {
  error = JSONParseError();
  PiecesRead pieces = readInPieces(text);
  if (pieces.outcome == PiecesRead::Outcome::Read) return std::move(pieces.tree);
  TextInput input(text);
  rapidjson::ParseErrorCode code = rapidjson::kParseErrorNone;
  std::size_t offset = 0;
  const bool utf8 = isValidUTF8(text);
  auto read = [&]() -> Value {
    if (!utf8) return parse<kCheckingFlags>(input, true, code, offset);
    if (text.size() >= kTwoThreadText && threads::hasSecondCore()) {
      return parseOnTwoThreads(input, text.size(), mayEscapeLowSurrogate(text), code, offset);
    }
    return parse<kFastFlags>(input, mayEscapeLowSurrogate(text), code, offset);
  };
  // Of a malformed text only the fault is wanted: a second tree would add to what the pieces held.
  Value tree =
      pieces.outcome != PiecesRead::Outcome::Malformed || !locateFault(text, utf8, code, offset)
          ? read()
          : Value();
  // The stream reads a NUL byte as the end of the text; anything after it is still trailing.
  if (code == rapidjson::kParseErrorNone && input.Tell() < text.size()) {
    code = rapidjson::kParseErrorDocumentRootNotSingular;
    offset = input.Tell();
  }
  if (code == rapidjson::kParseErrorNone) return tree;
  Position at;
  at.advance(text.substr(0, std::min(offset, text.size())));
  fail(code, offset, at, error);
  return Value();
}

namespace {

// RapidJSON's handler that builds nothing and stops the reader at the first limit passed.
class LimitChecker : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, LimitChecker> {
 public:
  explicit LimitChecker(const JSONReadOptions& options) : options_(options) {}

  bool Default() { return true; }
  bool String(const char*, rapidjson::SizeType length, bool) { return withinString(length); }
  bool Key(const char*, rapidjson::SizeType length, bool) { return withinString(length); }
  bool StartObject() { return enter(); }
  bool EndObject(rapidjson::SizeType) { return leave(); }
  bool StartArray() { return enter(); }
  bool EndArray(rapidjson::SizeType) { return leave(); }

  int reached() const { return reached_; }

 private:
  bool withinString(rapidjson::SizeType length) {
    if (options_.maxStringBytes == 0 || length <= options_.maxStringBytes) return true;
    reached_ = JSONParseError::kStringLimit;
    return false;
  }
  bool enter() {
    if (options_.maxDepth == 0 || ++depth_ <= options_.maxDepth) return true;
    reached_ = JSONParseError::kDepthLimit;
    return false;
  }
  bool leave() {
    --depth_;
    return true;
  }

  const JSONReadOptions& options_;
  std::uint64_t depth_ = 0;
  int reached_ = 0;
};

std::string limitMessage(std::string_view limit, std::uint64_t value, std::string_view unit) {
  std::string message(limit);
  message.append(" limit of ").append(std::to_string(value));
  if (!unit.empty()) message.append(" ").append(unit);
  return message.append(" exceeded");
}

void failAtLimit(int code, const JSONReadOptions& options, std::string_view text,
                 std::size_t offset, JSONParseError& error) {
  error.code = code;
  switch (code) {
    case JSONParseError::kDepthLimit:
      error.message = limitMessage("depth", options.maxDepth, "");
      break;
    case JSONParseError::kStringLimit:
      error.message = limitMessage("string", options.maxStringBytes, "bytes");
      break;
    default:
      error.message = limitMessage("document size", options.maxDocumentBytes, "bytes");
      break;
  }
  Position at;
  offset = std::min(offset, text.size());
  at.advance(text.substr(0, offset));
  error.offset = offset;
  error.line = at.line();
  error.column = at.column();
}

}  // namespace

JSONReadOptions JSONReadOptions::untrusted() noexcept {
  JSONReadOptions options;
  options.maxDepth = 1000;
  options.maxDocumentBytes = std::uint64_t{1} << 30;
  options.maxStringBytes = std::uint64_t{10} << 20;
  return options;
}

Value fromJSON(std::string_view text, const JSONReadOptions& options, JSONParseError& error) {
  error = JSONParseError();
  if (options == JSONReadOptions()) return fromJSON(text, error);
  // A text over its size is refused whole, unread: its size is known before reading.
  if (options.maxDocumentBytes != 0 && text.size() > options.maxDocumentBytes) {
    failAtLimit(JSONParseError::kDocumentLimit, options, text, options.maxDocumentBytes, error);
    return Value();
  }
  if (options.maxDepth != 0 || options.maxStringBytes != 0) {
    LimitChecker checker(options);
    TextInput input(text);
    rapidjson::Reader reader;
    rapidjson::ParseResult result = isValidUTF8(text)
                                        ? reader.Parse<kFastFlags>(input, checker)
                                        : reader.Parse<kCheckingFlags>(input, checker);
    if (checker.reached() != 0) {
      failAtLimit(checker.reached(), options, text, result.Offset(), error);
      return Value();
    }
  }
  return fromJSON(text, error);
}

Value fromJSON(std::FILE* stream, JSONParseError& error) {
  error = JSONParseError();
  FileInput input(stream);
  rapidjson::ParseErrorCode code;
  std::size_t offset;
  // A stream cannot be checked whole beforehand, so the reader checks every byte as it goes.
  Value tree = parse<kCheckingFlags>(input, true, code, offset);
  if (code == rapidjson::kParseErrorNone && !input.atEnd()) {
    code = rapidjson::kParseErrorDocumentRootNotSingular;
    offset = input.Tell();
  }
  if (input.readFailed()) {
    error.code = JSONParseError::kUnreadable;
    error.message = "the input could not be read";
    return Value();
  }
  if (code == rapidjson::kParseErrorNone) return tree;
  fail(code, offset, input.positionOf(offset), error);
  return Value();
}

namespace json::detail {

void setPieceReading(std::size_t pieces, std::uint64_t smallest,
                     std::uint64_t searchLimit) noexcept {
  bool defaults = pieces == 0 && smallest == 0 && searchLimit == 0;
  forcedPieces = pieces;
  smallestPiece = defaults ? kSmallestPiece : smallest;
  splitSearchLimit = defaults ? kSplitSearchLimit : searchLimit;
}

std::uint64_t piecesJoined() noexcept { return joinedPieces; }

}  // namespace json::detail

}  // namespace orvane
