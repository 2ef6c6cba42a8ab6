// Reading a JSON text from a FILE*, a buffer at a time.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <orvane/json.hpp>
#include <string_view>

#include "json/errors.hpp"
#include "json/parse.hpp"
#include "json/rapidjson.hpp"

namespace orvane {

using text::TextPosition;
namespace {

// RapidJSON's input stream over a FILE*, read in pieces. The bytes just before the read
// position stay in the buffer, since RapidJSON may place an error a few bytes back (at the
// start of an escape); the position counted so far covers everything before them.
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
  TextPosition positionOf(std::size_t offset) const {
    TextPosition at = counted_;
    std::size_t held = static_cast<std::size_t>(end_ - begin_);
    std::size_t into = offset < startOffset_ ? 0 : std::min(offset - startOffset_, held);
    at.advanceOverLineFeeds(std::string_view(begin_, into));
    return at;
  }

 private:
  static constexpr std::size_t kKept = 16;  // more than any error lies behind the read position
  static constexpr std::size_t kPiece = 64 * 1024;

  void refill() {
    std::size_t kept = std::min(kKept, static_cast<std::size_t>(end_ - begin_));
    std::size_t passed = static_cast<std::size_t>(end_ - begin_) - kept;
    counted_.advanceOverLineFeeds(std::string_view(begin_, passed));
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
  TextPosition counted_;  // over the bytes before begin_
};

}  // namespace

Value fromJSON(std::FILE* stream, JSONParseError& error) {
  error = JSONParseError();
  FileInput input(stream);
  rapidjson::ParseErrorCode code;
  std::size_t offset;
  // A stream cannot be checked whole beforehand, so the reader checks every byte as it goes.
  Value tree = json::parse<json::kCheckingFlags>(input, true, code, offset);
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
  json::fail(code, offset, input.positionOf(offset), error);
  return Value();
}

}  // namespace orvane
