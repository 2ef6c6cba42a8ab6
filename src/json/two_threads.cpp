// Reading a JSON text on two threads: the events recorded on one, the tree built on the other.

#include "json/two_threads.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/parse.hpp"
#include "json/tree_builder.hpp"
#include "threads/event_blocks.hpp"
#include "threads/event_codec.hpp"

namespace orvane::json {
namespace {

// What the reading thread records (threads/event_codec.hpp) for the calling thread to build
// from: RapidJSON's events, with numbers converted and strings checked already. Integer, Double
// and Boolean have their value as a field, String and Key their text.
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

// RapidJSON's handler on the reading thread: records each event into the current block.
class JSONEventRecorder
    : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, JSONEventRecorder> {
 public:
  JSONEventRecorder(bool checkStrings, threads::EventWriter& writer)
      : checkStrings_(checkStrings), events_(writer) {}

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
  bool put(JSONEvent kind) { return events_.begin(kind, 0); }
  template <typename T>
  bool put(JSONEvent kind, T item) {
    if (!events_.begin(kind, sizeof item)) return false;
    events_.put(item);
    return true;
  }
  bool putText(JSONEvent kind, std::string_view text) {
    text = JSONTreeBuilder::checked(text, checkStrings_, scratch_);
    if (!events_.begin(kind, threads::stringFieldBytes(text.size()))) return false;
    events_.putString(text);
    return true;
  }

  bool checkStrings_;
  threads::EventEncoder events_;
  std::string scratch_;
  bool numberTooBig_ = false;
};

// Builds the tree from the recorded events of one block.
void replay(const threads::EventBlock& block, JSONTreeBuilder& builder) {
  threads::EventDecoder events(block);
  while (!events.atEnd()) {
    switch (events.kind<JSONEvent>()) {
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
        builder.addString(events.takeString());
        break;
      case JSONEvent::Key:
        builder.addKey(events.takeString());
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
