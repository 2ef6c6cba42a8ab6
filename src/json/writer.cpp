// Writing trees as JSON text.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <orvane/json.hpp>
#include <string>
#include <type_traits>
#include <vector>

#include "json/rapidjson.hpp"
#include "node/open_containers.hpp"
#include "node/storage.hpp"
#include "text/utf8.hpp"
#include "threads/in_order.hpp"

namespace orvane {
namespace {

using text::isASCII;
using text::isValidUTF8;
using text::replaceInvalidUTF8;

// Where the writer's text goes: RapidJSON's own string buffer (its writer scans strings with
// SIMD only into that), handed to the sink in pieces of about kPiece bytes between tokens, so
// even a huge document never sits in memory whole.
class SinkOutput {
 public:
  static constexpr std::size_t kPiece = 64 * 1024;

  explicit SinkOutput(const JSONSink& sink) : sink_(sink) {}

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

// The containers being written: a hand-built tree may hold a container within itself, which is
// then written as null instead of without end.
using detail::OpenContainers;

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
  if ((value.isDictionary() || value.isArray()) &&
      !containers.enter(detail::Access::object(value), tracked)) {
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
                           SinkOutput& output) {
  return threads::makeBlocksInOrder(
      begin, end,
      [&](const Value* from, const Value* to, bool first) {
        return writeElements(from, to, first, containers);
      },
      [&](const std::string& text) { return output.append(text); });
}

template <typename Writer>
void writeTree(Writer& writer, const Value& top, SinkOutput& output) {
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
    if (!(value.isDictionary() || value.isArray()) ||
        !containers.enter(detail::Access::object(value), tracked)) {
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

}  // namespace

bool writeJSON(const Value& value, const JSONSink& sink, const JSONOptions& options) {
  SinkOutput output(sink);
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

}  // namespace orvane
