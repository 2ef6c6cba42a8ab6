#pragma once

// Encodings beyond expat's own four: the document's first bytes decide its encoding, and iconv
// turns whatever expat cannot read into UTF-8 before expat sees it.

#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/position.hpp"

namespace orvane::detail {

// How a document must be read, judged from its first bytes.
struct EncodingChoice {
  enum class Route {
    kExpat,      // expat reads it as it is (UTF-8, UTF-16, ISO-8859-1, US-ASCII)
    kTranscode,  // iconv converts it from `name` to UTF-8 first
    kConflict,   // the declaration names another encoding than the byte-order mark shows
  };
  Route route = Route::kExpat;
  std::string name;
  std::size_t byteOrderMarkSize = 0;  // bytes at the start that are not converted
  // Where the declared name stands, for reporting a name iconv does not know or a conflict.
  std::uint64_t line = 0;
  std::uint64_t column = 0;
};

// Looks at the start of a document (a few KiB are enough; the XML declaration must lie inside).
EncodingChoice chooseEncoding(std::string_view prefix);

// Positions in the converted text are counted the way expat counts them (advance).
using text::TextPosition;

// A conversion from one encoding to UTF-8 that refuses bytes not valid in the source encoding
// (nothing is replaced or dropped).
class Transcoder {
 public:
  enum class Status {
    kDone,        // all input converted
    kOutputFull,  // the output space ran out first
    kIncomplete,  // the input ends inside a character
    kInvalid,     // the input holds bytes that are not a character of the encoding
  };

  // Opens a conversion from `from`; isOpen() is false when iconv does not know it.
  explicit Transcoder(const std::string& from);
  Transcoder(const Transcoder&) = delete;
  Transcoder& operator=(const Transcoder&) = delete;
  ~Transcoder();

  bool isOpen() const noexcept { return descriptor_ != kClosed; }

  // Converts from input into output, advancing both past what was used.
  Status convert(std::string_view& input, char*& output, std::size_t& outputSpace);
  // Writes what a stateful encoding still owes at the end of the input; false when there is not
  // enough space.
  bool finish(char*& output, std::size_t& outputSpace);

 private:
  static inline const iconv_t kClosed = reinterpret_cast<iconv_t>(-1);

  Status convertWithIconv(std::string_view& input, char*& output, std::size_t& outputSpace);
  bool isSingleByteOverAscii();

  iconv_t descriptor_;
  // Bytes below 0x80 are ASCII and every character is one byte, so ASCII runs (most of the
  // markup) are copied and only the rest goes through iconv.
  bool copiesAscii_ = false;
};

}  // namespace orvane::detail
