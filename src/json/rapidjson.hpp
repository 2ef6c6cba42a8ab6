#pragma once

// RapidJSON as the JSON bridge uses it: its headers, an input stream over text in memory, and
// the hooks that scan strings for that stream and for the writer's buffer. Every part of the
// bridge includes RapidJSON through this header alone, so that each sees the same hooks.

#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstddef>
#include <string_view>

#include "json/scan.hpp"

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
