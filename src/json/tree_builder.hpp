#pragma once

// The tree a JSON text reads as, built from RapidJSON's events: every read of the JSON bridge
// builds with it, whether the events come straight from the reader, recorded on another thread,
// or from a piece of the text read on a thread of its own.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <orvane/value.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/rapidjson.hpp"
#include "node/storage.hpp"
#include "platform/system.hpp"
#include "text/utf8.hpp"

namespace orvane::json {

// Builds the tree from RapidJSON's events. The values of the open containers wait on one stack
// (an object's as key and value in turn) and each container is made once, at its end, with room
// for exactly its entries; the open containers' starts on that stack live on a second stack.
class JSONTreeBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, JSONTreeBuilder> {
 public:
  // checkStrings: whether a string may decode to bytes that are not UTF-8, and so must be
  // checked. The raw text is always known to be UTF-8, but a \u escape of an unpaired low
  // surrogate decodes to such bytes; those become U+FFFD.
  explicit JSONTreeBuilder(bool checkStrings) : checkStrings_(checkStrings) {}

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
    Dictionary dictionary = orvane::detail::Access::makeDictionary(members.size() / 2);
    // A repeated key keeps its first place and takes the last value. The keys are moved in,
    // not made again.
    orvane::detail::DictionaryStorage* storage = orvane::detail::Access::storage(dictionary);
    for (std::size_t i = 0; i < members.size(); i += 2) {
      storage->set(std::move(members[i]), std::move(members[i + 1]));
    }
    return finish(Value(std::move(dictionary)));
  }
  bool StartArray() { return open(false); }
  bool EndArray(rapidjson::SizeType) {
    std::span<Value> elements = close();
    Array array = Array::make();
    auto& values = orvane::detail::Access::storage(array)->values;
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
    if (!checkStrings || orvane::text::isValidUTF8(text)) return text;
    scratch = orvane::text::replaceInvalidUTF8(text);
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

// Whether text holds a \u escape that could stand for a low surrogate (\uDC00 to \uDFFF): the
// only way a string read from UTF-8 text can decode to bytes that are not UTF-8.
inline bool mayEscapeLowSurrogate(std::string_view text) {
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

}  // namespace orvane::json
