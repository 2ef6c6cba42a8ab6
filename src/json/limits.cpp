// Reading JSON text within limits: a depth, a string size and a document size.

#include <algorithm>
#include <cstdint>
#include <orvane/json.hpp>
#include <string>
#include <string_view>

#include "json/errors.hpp"
#include "json/parse.hpp"
#include "json/rapidjson.hpp"
#include "text/utf8.hpp"

namespace orvane {

using text::isValidUTF8;
using text::TextPosition;

namespace {

// RapidJSON's handler that builds nothing and stops the reader at the first limit passed.
class LimitChecker : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, LimitChecker> {
 public:
  explicit LimitChecker(const JSONReadOptions& options) : options_(options) {}

  // Takes null, true and false, which no limit concerns. Numbers do not come here: under
  // kParseNumbersAsStringsFlag the reader calls RawNumber, which the base class passes to String,
  // so the string limit bounds a number's text too.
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
    // With maxDepth 2, the third bracket of [[[ makes depth_ 3 and stops the reader. When maxDepth
    // is 0 the count is skipped, and leave() wraps depth_ harmlessly, since nothing then compares
    // it.
    if (options_.maxDepth == 0 || ++depth_ <= options_.maxDepth) return true;
    reached_ = JSONParseError::kDepthLimit;
    return false;
  }
  bool leave() {
    --depth_;
    return true;
  }

  // Held by reference, so the options must outlive the checker.
  const JSONReadOptions& options_;
  std::uint64_t depth_ = 0;
  int reached_ = 0;
};

// Gives "string limit of 8 bytes exceeded", or with an empty unit "depth limit of 8 exceeded".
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
  TextPosition at;
  // Clamped before substr, so that the offset stored in error never lies past the end of the text.
  offset = std::min(offset, text.size());
  at.advanceOverLineFeeds(text.substr(0, offset));
  error.offset = offset;
  error.line = at.line;
  error.column = at.column + 1;
}

}  // namespace

JSONReadOptions JSONReadOptions::untrusted() noexcept {
  JSONReadOptions options;
  options.maxDepth = 1000;
  // The operand is 64 bits wide before the shift; this is 1 GiB, and the string limit below is 10
  // MiB.
  options.maxDocumentBytes = std::uint64_t{1} << 30;
  options.maxStringBytes = std::uint64_t{10} << 20;
  return options;
}

Value fromJSON(std::string_view text, const JSONReadOptions& options, JSONParseError& error) {
  // Cleared first, so an error left by an earlier call cannot outlast this one.
  error = JSONParseError();
  if (options == JSONReadOptions()) return fromJSON(text, error);
  // A text over its size is refused whole, unread: its size is known before reading.
  if (options.maxDocumentBytes != 0 && text.size() > options.maxDocumentBytes) {
    failAtLimit(JSONParseError::kDocumentLimit, options, text, options.maxDocumentBytes, error);
    return Value();
  }
  // A separate pass before any tree is built, so a text over a limit costs no tree; one within
  // them is read twice.
  if (options.maxDepth != 0 || options.maxStringBytes != 0) {
    LimitChecker checker(options);
    json::TextInput input(text);
    rapidjson::Reader reader;
    rapidjson::ParseResult result = isValidUTF8(text)
                                        ? reader.Parse<json::kFastFlags>(input, checker)
                                        : reader.Parse<json::kCheckingFlags>(input, checker);
    // Only a limit ends the call here. A syntax error met first leaves reached() at 0, and the
    // ordinary read below finds and reports it.
    if (checker.reached() != 0) {
      failAtLimit(checker.reached(), options, text, result.Offset(), error);
      return Value();
    }
  }
  return fromJSON(text, error);
}

}  // namespace orvane
