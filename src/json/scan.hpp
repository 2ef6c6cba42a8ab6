#pragma once

// The run of string bytes that JSON lets through as they are, found many bytes at a time: the
// writer copies such a run without escaping, and the reader copies it without decoding. Most
// strings of a tree are short, so short ones are looked at whole too, through two overlapping
// words that never reach outside the string.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvane::json {

// Whether JSON must escape the byte inside a string: a quotation mark, a backslash or a control
// character (U+0000 to U+001F). Bytes of 0x80 and above are parts of characters, never escaped.
inline bool needsEscape(unsigned char byte) noexcept {
  return byte < 0x20 || byte == '"' || byte == '\\';
}

namespace scan {

template <typename Word>
Word load(const char* at) noexcept {
  Word word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// The high bit of each byte of word that needs escaping. A borrow can only mark bytes above a
// true one, so the lowest mark (the first byte in memory, little-endian) is always true.
template <typename Word>
Word escapeMarks(Word word) noexcept {
  constexpr Word kOnes = static_cast<Word>(~Word{0}) / 0xFF;
  constexpr Word kHigh = kOnes * 0x80;
  auto below = [](Word w, Word bound) { return (w - kOnes * bound) & ~w & kHigh; };
  return below(word, 0x20) | below(word ^ (kOnes * '"'), 1) | below(word ^ (kOnes * '\\'), 1);
}

// Position, in the word's bytes, of the first mark.
template <typename Word>
std::size_t firstMark(Word marks) noexcept {
  return static_cast<std::size_t>(__builtin_ctzll(marks)) / 8;
}

// The first byte needing escape among size bytes (4 <= size <= 2 * sizeof(Word)); size when none.
template <typename Word>
[[gnu::always_inline]] inline std::size_t inTwoWords(const char* from, std::size_t size) noexcept {
  if (Word marks = escapeMarks(load<Word>(from)); marks != 0) return firstMark(marks);
  std::size_t last = size - sizeof(Word);
  if (Word marks = escapeMarks(load<Word>(from + last)); marks != 0) return last + firstMark(marks);
  return size;
}

#if defined(__SSE2__)
// One bit per byte of the 16 at at that needs escaping.
inline unsigned escapeMask(const char* at) noexcept {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  // Unsigned bytes: byte <= 0x1F exactly when min(byte, 0x1F) == byte.
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
  const __m128i marks = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                     _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(control, marks)));
}
#endif

}  // namespace scan

// The first byte in [from, end) that needs escaping; end when there is none.
[[gnu::always_inline]] inline const char* findEscape(const char* from, const char* end) noexcept {
  std::size_t size = static_cast<std::size_t>(end - from);
  // The words' first byte is their lowest only on little-endian machines.
  if (std::endian::native != std::endian::little || size < 4) {
    const char* at = from;
    while (at != end && !needsEscape(static_cast<unsigned char>(*at))) ++at;
    return at;
  }
  if (size <= 8) return from + scan::inTwoWords<std::uint32_t>(from, size);
  if (size <= 16) return from + scan::inTwoWords<std::uint64_t>(from, size);
#if defined(__SSE2__)
  // Whole blocks of 16, then the last 16 bytes (overlapping what was seen, which had none).
  const char* at = from;
  for (; end - at > 16; at += 16) {
    if (unsigned found = scan::escapeMask(at); found != 0) return at + __builtin_ctz(found);
  }
  unsigned found = scan::escapeMask(end - 16);
  return found != 0 ? end - 16 + __builtin_ctz(found) : end;
#else
  const char* at = from;
  for (; end - at > 8; at += 8) {
    if (std::uint64_t marks = scan::escapeMarks(scan::load<std::uint64_t>(at)); marks != 0) {
      return at + scan::firstMark(marks);
    }
  }
  std::uint64_t marks = scan::escapeMarks(scan::load<std::uint64_t>(end - 8));
  return marks != 0 ? end - 8 + scan::firstMark(marks) : end;
#endif
}

// Copies size bytes; a short run is moved as two overlapping words, not through a call.
[[gnu::always_inline]] inline void copyRun(char* to, const char* from, std::size_t size) noexcept {
  auto twoWords = [&]<typename Word>(Word) {
    Word first = scan::load<Word>(from), last = scan::load<Word>(from + size - sizeof(Word));
    std::memcpy(to, &first, sizeof first);
    std::memcpy(to + size - sizeof(Word), &last, sizeof last);
  };
  if (size > 16) {
    std::memcpy(to, from, size);
  } else if (size >= 8) {
    twoWords(std::uint64_t{});
  } else if (size >= 4) {
    twoWords(std::uint32_t{});
  } else {
    for (std::size_t i = 0; i < size; ++i) to[i] = from[i];
  }
}

}  // namespace orvane::json
