#pragma once

// The writer's output: one growing buffer written through a cursor. Internal to the writer.
//
// Small pieces (tags, names, short texts) are the bulk of the work, and std::string::append pays
// a capacity check and a library call for each; here a caller reserves room once for a whole
// piece and writes it with plain stores.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/short_bytes.hpp"

namespace orvane::writer {

// Copies n bytes to to and gives the end; short copies without a library call. Always inlined:
// a call costs as much as the copy of a name, and the compiler stops inlining it where the
// writer's two forms together grow past its limits.
[[gnu::always_inline]] inline char* put(char* to, const char* from, std::size_t n) {
  if (n <= 16) {
    detail::copyShort(reinterpret_cast<unsigned char*>(to), from, n);
    return to + n;
  }
  std::memcpy(to, from, n);
  return to + n;
}

[[gnu::always_inline]] inline char* put(char* to, std::string_view text) {
  return put(to, text.data(), text.size());
}

// Where a streaming writer hands its text: each piece in order; false refuses the rest.
using Sink = std::function<bool(std::string_view piece)>;

class Output {
 public:
  Output() = default;
  // Output that hands its text to sink whenever the writer says a piece may go (see
  // handOverWhenFull), so the whole text never sits in the buffer.
  explicit Output(const Sink& sink) : sink_(&sink) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() { std::free(data_); }

  // A cursor with room for n more bytes; hand the end of what was written to commit().
  char* reserve(std::size_t n) {
    if (n > capacity_ - size_) grow(n);
    return data_ + size_;
  }
  void commit(char* end) { size_ = static_cast<std::size_t>(end - data_); }

  void append(char c) {
    char* cursor = reserve(1);
    *cursor = c;
    commit(cursor + 1);
  }
  void append(std::string_view text) { commit(put(reserve(text.size()), text)); }

  // Sizes count everything written, also what was handed over already; truncate() never reaches
  // back into that (handOverWhenFull's caller sees to it).
  std::size_t size() const { return handedOver_ + size_; }
  void truncate(std::size_t size) { size_ = size - handedOver_; }
  // The text written.
  std::string take() const { return std::string(data_, size_); }
  // The text written from position from on, which is not handed over yet.
  std::string_view writtenFrom(std::size_t from) const {
    return {data_ + (from - handedOver_), size() - from};
  }

  // Forgets the text written, to write it all again: what was handed over already is not
  // handed over a second time.
  void restart() {
    alreadyHandedOver_ = handedOver_;
    handedOver_ = 0;
    size_ = 0;
  }

  // Whether the buffer holds enough to hand over.
  bool holdsPiece() const { return size_ >= kPiece; }
  // Hands the buffer to the sink, keeping its room for what follows; only where nothing written
  // so far can change any more. False once the sink has refused a piece.
  bool handOver() {
    if (sink_ == nullptr) return false;
    std::string_view piece(data_, size_);
    if (alreadyHandedOver_ > handedOver_) {
      piece.remove_prefix(std::min(alreadyHandedOver_ - handedOver_, piece.size()));
    }
    if (!piece.empty() && accepted_) accepted_ = (*sink_)(piece);
    handedOver_ += size_;
    size_ = 0;
    return accepted_;
  }
  bool accepted() const { return accepted_; }

 private:
  // realloc can move a large buffer by remapping its pages, without copying or touching them.
  void grow(std::size_t n) {
    std::size_t capacity = capacity_ * 2;
    if (capacity < size_ + n) capacity = size_ + n;
    if (capacity < kSmallest) capacity = kSmallest;
    void* data = std::realloc(data_, capacity);
    if (data == nullptr) throw std::bad_alloc();
    data_ = static_cast<char*>(data);
    capacity_ = capacity;
  }

  static constexpr std::size_t kSmallest = 256;
  static constexpr std::size_t kPiece = std::size_t{1} << 20;

  const Sink* sink_ = nullptr;
  std::size_t handedOver_ = 0;
  std::size_t alreadyHandedOver_ = 0;  // by a write before restart()
  bool accepted_ = true;
  char* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

// Whether each byte is one of &, <, >, " and ', which are written as entities.
inline constexpr std::array<bool, 256> kNeedsEntity = [] {
  std::array<bool, 256> needs{};
  for (unsigned char c : std::string_view("&<>\"'")) needs[c] = true;
  return needs;
}();

#if defined(__SSE2__)
// A mask of the bytes of the 16 at text that are one of the five.
inline int specialBytes(const char* text) {
  __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
  __m128i found = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('&')),
                                            _mm_cmpeq_epi8(block, _mm_set1_epi8('<'))),
                               _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('>')),
                                                         _mm_cmpeq_epi8(block, _mm_set1_epi8('"'))),
                                            _mm_cmpeq_epi8(block, _mm_set1_epi8('\''))));
  return _mm_movemask_epi8(found);
}
#endif

// Texts up to this length are encoded in one piece, with room reserved for the worst case (every
// byte an entity); longer ones in pieces of this length, so that the room reserved stays small.
inline constexpr std::size_t kEncodedPiece = 64 * 1024;

// The first piece of a text to be encoded by a styled encoding: up to kEncodedPiece bytes, and
// not ending inside a character, which a checked encoding would take for one cut short.
inline std::string_view firstStyledPiece(std::string_view text) {
  if (text.size() <= kEncodedPiece) return text;
  std::size_t size = kEncodedPiece;
  for (int back = 0; back < 3 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80; ++back) {
    --size;
  }
  return text.substr(0, size);
}

// The room encodeInto needs for a text of length n.
constexpr std::size_t encodedRoom(std::size_t n) { return n * 6 + 16; }

// Writes the entity for one of the five characters at cursor and gives the end.
char* putEntity(char* cursor, char c);

// As encodeInto, block by block.
char* encodeLongInto(char* cursor, std::string_view text);

// Writes text at cursor, which has encodedRoom(text.size()) bytes of room, with &, <, >, " and '
// replaced by their entities, and gives the end. Short texts (most names and values) are done
// here, inline.
inline char* encodeInto(char* cursor, std::string_view text) {
  if (text.size() >= 16) return encodeLongInto(cursor, text);
  for (char c : text) {
    if (kNeedsEntity[static_cast<unsigned char>(c)]) {
      cursor = putEntity(cursor, c);
    } else {
      *cursor++ = c;
    }
  }
  return cursor;
}

// As encodeInto, for text that lies within 16 readable bytes, at their start or one byte in:
// looked at and copied 16 bytes at once when no byte of it needs an entity.
inline char* encodeShortInto(char* cursor, std::string_view text, const char* sixteenReadable) {
#if defined(__SSE2__)
  const std::size_t offset = static_cast<std::size_t>(text.data() - sixteenReadable);
  const unsigned inText = ((1u << text.size()) - 1) << offset;
  __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sixteenReadable));
  if ((static_cast<unsigned>(specialBytes(sixteenReadable)) & inText) == 0) {
    if (offset == 1) block = _mm_srli_si128(block, 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cursor), block);
    return cursor + text.size();
  }
#else
  (void)sixteenReadable;
#endif
  return encodeInto(cursor, text);
}

// What a styled write (checked, or with character references) does beyond the five entities.
struct TextRules {
  bool check = false;             // refuse characters XML cannot hold and bytes not UTF-8
  bool referenceBreaks = false;   // tab and line feed as &#9; and &#10;
  bool referenceReturns = false;  // carriage return as &#13;

  // Whether the rules ask for nothing beyond the five entities.
  bool plain() const { return !check && !referenceBreaks && !referenceReturns; }
};

// What a styled encoding refused: an XMLWriteError code, and the character for
// kInvalidCharacter.
struct TextFault {
  int code = 0;
  char32_t character = 0;
};

#if defined(__SSE2__)
// A mask of the bytes of the 16 at text that a styled encoding looks at one by one: the five,
// and every byte below 0x20 or above 0x7F (a signed comparison catches both).
inline int unusualBytes(const char* text) {
  __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
  return specialBytes(text) | _mm_movemask_epi8(_mm_cmplt_epi8(block, _mm_set1_epi8(0x20)));
}
#endif

// As encodeInto, by the rules; nullptr with fault filled in when the rules refuse the text (what
// was written before it is then of no use). Needs the same room: a reference is no longer than
// the longest entity.
char* encodeStyledInto(char* cursor, std::string_view text, TextRules rules, TextFault& fault);

// As encodeStyledShortInto, when some byte of the text is not plain ASCII: most such texts hold
// nothing but characters outside ASCII, which are written as they stand.
char* encodeStyledShortSlowInto(char* cursor, std::string_view text, const char* sixteenReadable,
                                TextRules rules, TextFault& fault);

// As encodeShortInto, by the rules.
inline char* encodeStyledShortInto(char* cursor, std::string_view text, const char* sixteenReadable,
                                   TextRules rules, TextFault& fault) {
#if defined(__SSE2__)
  const std::size_t offset = static_cast<std::size_t>(text.data() - sixteenReadable);
  const unsigned inText = ((1u << text.size()) - 1) << offset;
  __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sixteenReadable));
  if ((static_cast<unsigned>(unusualBytes(sixteenReadable)) & inText) == 0) {
    if (offset == 1) block = _mm_srli_si128(block, 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cursor), block);
    return cursor + text.size();
  }
  return encodeStyledShortSlowInto(cursor, text, sixteenReadable, rules, fault);
#else
  (void)sixteenReadable;
  return encodeStyledInto(cursor, text, rules, fault);
#endif
}

// The fault of a name that is not an XML name (kInvalidName, or kInvalidUTF8 for bytes that are
// not UTF-8); code 0 for a name. Names outside ASCII are judged as the reader's XML parser
// judges them, so that a name written is a name read.
TextFault nameFault(std::string_view name);

}  // namespace orvane::writer

namespace orvane {
struct XMLWriteError;
}

namespace orvane::writer {

// Fills in error for fault (its code, its fixed message) found at keyPath.
void fillError(XMLWriteError& error, TextFault fault, std::string keyPath);

// Appends text encoded, of any length.
inline void appendXMLEncoded(Output& out, std::string_view text) {
  do {
    std::string_view piece = text.substr(0, kEncodedPiece);
    out.commit(encodeInto(out.reserve(encodedRoom(piece.size())), piece));
    text.remove_prefix(piece.size());
  } while (!text.empty());
}

}  // namespace orvane::writer
