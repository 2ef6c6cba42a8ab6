#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <orvane/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "json/utf8.hpp"

namespace orvane {
namespace {

using json::countCharacters;
using json::isValidUTF8;
using json::replaceInvalidUTF8;

// ---------------------------------------------------------------------------------------------
// Writing

// RapidJSON's output stream: collects bytes in a fixed buffer and hands full pieces to the sink,
// so even a huge document never sits in memory twice.
class PieceOutput {
 public:
  using Ch = char;

  explicit PieceOutput(const JSONSink& sink) : sink_(sink) {}

  void Put(char c) {
    if (used_ == sizeof buffer_) drain();
    buffer_[used_++] = c;
  }
  void Flush() {}

  // Hands over what is left; false when the sink refused any piece.
  bool finish() {
    drain();
    return accepted_;
  }

 private:
  void drain() {
    if (used_ != 0 && accepted_) accepted_ = sink_(std::string_view(buffer_, used_));
    used_ = 0;
  }

  const JSONSink& sink_;
  char buffer_[64 * 1024];
  std::size_t used_ = 0;
  bool accepted_ = true;
};

// One container being written: where its walk stands.
struct WriteFrame {
  bool isObject;
  Dictionary::Iterator entry, entriesEnd;
  const Value* element;
  const Value* elementsEnd;
};

template <typename Writer>
void writeText(Writer& writer, std::string_view text, bool asKey, std::string& scratch) {
  if (!isValidUTF8(text)) {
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

// Opens a container (pushing its frame) or writes a scalar in full.
template <typename Writer>
void startValue(Writer& writer, const Value& value, std::vector<WriteFrame>& open,
                std::string& scratch) {
  if (value.isDictionary()) {
    Dictionary dictionary = value.dictionary();
    writer.StartObject();
    open.push_back({true, dictionary.begin(), dictionary.end(), nullptr, nullptr});
  } else if (value.isArray()) {
    Array array = value.array();
    writer.StartArray();
    open.push_back({false, {}, {}, array.begin(), array.end()});
  } else {
    writeScalar(writer, value, scratch);
  }
}

// Walks the tree with an explicit stack, so depth costs heap, never call stack. The iterators
// point into containers the caller's tree keeps alive for the whole walk.
template <typename Writer>
void writeTree(Writer& writer, const Value& top) {
  std::vector<WriteFrame> open;
  std::string scratch;
  startValue(writer, top, open, scratch);
  while (!open.empty()) {
    WriteFrame& frame = open.back();
    if (frame.isObject) {
      if (frame.entry == frame.entriesEnd) {
        open.pop_back();
        writer.EndObject();
        continue;
      }
      KeyValue entry = *frame.entry;
      ++frame.entry;
      writeText(writer, entry.key, true, scratch);
      startValue(writer, entry.value, open, scratch);
    } else {
      if (frame.element == frame.elementsEnd) {
        open.pop_back();
        writer.EndArray();
        continue;
      }
      const Value& element = *frame.element++;
      startValue(writer, element, open, scratch);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Reading

// Builds the tree from RapidJSON's events. The open containers live on an explicit stack; a
// member's key waits in pendingKey_ until its value arrives, which is always the next event.
class TreeBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TreeBuilder> {
 public:
  bool Null() {
    // A tree has no null: inside a container the empty string keeps the key or the position.
    if (!open_.empty()) add(Value(std::string_view()));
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
  bool String(const char* text, rapidjson::SizeType length, bool) {
    return add(Value(repaired({text, length})));
  }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    pendingKey_.assign(repaired({text, length}));
    return true;
  }
  bool StartObject() {
    Dictionary dictionary = Dictionary::make();
    add(Value(dictionary));
    open_.push_back({std::move(dictionary), {}});
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    open_.pop_back();
    return true;
  }
  bool StartArray() {
    Array array = Array::make();
    add(Value(array));
    open_.push_back({{}, std::move(array)});
    return true;
  }
  bool EndArray(rapidjson::SizeType) {
    open_.pop_back();
    return true;
  }

  Value takeResult() { return std::move(result_); }

 private:
  struct Open {
    Dictionary dictionary;  // present for an object
    Array array;            // present for an array
  };

  bool add(Value value) {
    if (open_.empty()) {
      result_ = std::move(value);
    } else if (Open& top = open_.back(); top.dictionary) {
      top.dictionary.set(pendingKey_, std::move(value));
    } else {
      top.array.push_back(std::move(value));
    }
    return true;
  }

  // The raw bytes were checked by the reader, but a \u escape of an unpaired low surrogate
  // decodes to bytes that are not UTF-8; those become U+FFFD like any other invalid sequence.
  std::string_view repaired(std::string_view text) {
    if (isValidUTF8(text)) return text;
    scratch_ = replaceInvalidUTF8(text);
    return scratch_;
  }

  std::vector<Open> open_;
  std::string pendingKey_;
  std::string scratch_;
  Value result_;
};

// 1-based line and column (in characters) of a byte offset.
void locate(std::string_view text, std::size_t offset, JSONParseError& error) {
  offset = std::min(offset, text.size());
  std::string_view before = text.substr(0, offset);
  std::size_t lineStart = before.rfind('\n');
  lineStart = lineStart == std::string_view::npos ? 0 : lineStart + 1;
  std::uint64_t line = 1;
  for (char c : before) line += c == '\n';
  error.line = line;
  error.column = 1 + countCharacters(before.substr(lineStart));
}

void fail(std::string_view text, rapidjson::ParseErrorCode code, std::size_t offset,
          JSONParseError& error) {
  error.code = static_cast<int>(code);
  error.message = rapidjson::GetParseError_En(code);
  error.offset = offset;
  locate(text, offset, error);
}

}  // namespace

bool writeJSON(const Value& value, const JSONSink& sink, const JSONOptions& options) {
  PieceOutput output(sink);
  using Flags = rapidjson::UTF8<>;
  if (options.pretty) {
    rapidjson::PrettyWriter<PieceOutput, Flags, Flags, rapidjson::CrtAllocator,
                            rapidjson::kWriteNoFlags>
        writer(output);
    writer.SetIndent(' ', 2);
    writeTree(writer, value);
  } else {
    rapidjson::Writer<PieceOutput, Flags, Flags, rapidjson::CrtAllocator, rapidjson::kWriteNoFlags>
        writer(output);
    writeTree(writer, value);
  }
  return output.finish();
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
  constexpr unsigned kFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag |
                              rapidjson::kParseValidateEncodingFlag;
  rapidjson::MemoryStream input(text.data(), text.size());
  rapidjson::Reader reader;
  TreeBuilder builder;
  rapidjson::ParseResult result = reader.Parse<kFlags>(input, builder);
  if (result.IsError()) {
    fail(text, result.Code(), result.Offset(), error);
    return Value();
  }
  // The stream reads a NUL byte as the end of the text; anything after it is still trailing.
  if (input.Tell() < text.size()) {
    fail(text, rapidjson::kParseErrorDocumentRootNotSingular, input.Tell(), error);
    return Value();
  }
  return builder.takeResult();
}

}  // namespace orvane
