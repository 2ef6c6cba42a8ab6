// Reading a JSON text on two threads: the events recorded on one, the tree built on the other.

#include "json/two_threads.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/parse.hpp"
#include "json/tree_builder.hpp"
#include "threads/event_blocks.hpp"

namespace orvane::json {
namespace {

// What the reading thread records in blocks (threads/event_blocks.hpp) for the calling thread to
// build from: RapidJSON's events, with numbers converted and strings checked already.
// the tree from them meanwhile.
enum class JSONEvent : unsigned char {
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
class JSONEventRecorder
    : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, JSONEventRecorder> {
 public:
  JSONEventRecorder(bool checkStrings, threads::EventWriter& writer)
      : checkStrings_(checkStrings), writer_(writer) {}

  bool Null() { return put(JSONEvent::Null); }
  bool Bool(bool flag) { return put(JSONEvent::Boolean, flag); }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    std::optional<Value> number = JSONTreeBuilder::convertNumber({text, length});
    if (!number) {
      numberTooBig_ = true;
      return false;
    }
    if (number->isInteger()) return put(JSONEvent::Integer, number->integer());
    return put(JSONEvent::Double, number->number());
  }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    return putText(JSONEvent::String, {text, length});
  }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    return putText(JSONEvent::Key, {text, length});
  }
  bool StartObject() { return put(JSONEvent::StartObject); }
  bool EndObject(rapidjson::SizeType) { return put(JSONEvent::EndObject); }
  bool StartArray() { return put(JSONEvent::StartArray); }
  bool EndArray(rapidjson::SizeType) { return put(JSONEvent::EndArray); }

  bool stoppedOnNumberTooBig() const { return numberTooBig_; }

 private:
  // Each gives false, which stops the reader, once the building side stopped.
  bool put(JSONEvent kind) {
    char* out = writer_.reserve(1);
    if (out != nullptr) *out = static_cast<char>(kind);
    return out != nullptr;
  }
  template <typename T>
  bool put(JSONEvent kind, T item) {
    char* out = writer_.reserve(1 + sizeof item);
    if (out != nullptr) threads::EventWriter::put(threads::EventWriter::put(out, kind), item);
    return out != nullptr;
  }
  bool putText(JSONEvent kind, std::string_view text) {
    text = JSONTreeBuilder::checked(text, checkStrings_, scratch_);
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
void replay(const threads::EventBlock& block, JSONTreeBuilder& builder) {
  threads::EventReader events(block);
  while (!events.atEnd()) {
    switch (events.take<JSONEvent>()) {
      case JSONEvent::Null:
        builder.Null();
        break;
      case JSONEvent::Integer:
        builder.addValue(Value(events.take<std::int64_t>()));
        break;
      case JSONEvent::Double:
        builder.addValue(Value(events.take<double>()));
        break;
      case JSONEvent::Boolean:
        builder.addValue(Value(events.take<bool>()));
        break;
      case JSONEvent::String:
        builder.addString(events.take(events.take<std::uint32_t>()));
        break;
      case JSONEvent::Key:
        builder.addKey(events.take(events.take<std::uint32_t>()));
        break;
      case JSONEvent::StartObject:
        builder.StartObject();
        break;
      case JSONEvent::EndObject:
        builder.EndObject(0);
        break;
      case JSONEvent::StartArray:
        builder.StartArray();
        break;
      case JSONEvent::EndArray:
        builder.EndArray(0);
        break;
    }
  }
}

}  // namespace

// As parse, for text in memory known to be UTF-8, with the reading on a second thread; on one
// when no thread can be had. Worth it only for large texts.
Value parseOnTwoThreads(TextInput& input, std::size_t textBytes, bool checkStrings,
                        rapidjson::ParseErrorCode& code, std::size_t& offset) {
  rapidjson::ParseResult result;
  bool numberTooBig = false;
  JSONTreeBuilder builder(false);
  bool ran = threads::scanOnSecondThread(
      threads::eventBlockBytesFor(textBytes),
      [&](threads::EventWriter& writer) {
        JSONEventRecorder recorder(checkStrings, writer);
        rapidjson::Reader reader;
        result = reader.Parse<kFastFlags>(input, recorder);
        numberTooBig = recorder.stoppedOnNumberTooBig();
      },
      [&](const threads::EventBlock& block) { replay(block, builder); });
  if (!ran) return parse<kFastFlags>(input, checkStrings, code, offset);
  code = numberTooBig ? rapidjson::kParseErrorNumberTooBig : result.Code();
  offset = result.Offset();
  return result.IsError() ? Value() : builder.takeResult();
}

}  // namespace orvane::json
