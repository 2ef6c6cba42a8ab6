#pragma once

// UTF-8 checks, repair and counts, for every part that meets text: JSON text must be UTF-8 and a
// checked XML write must write it, while a hand-built tree may hold any bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace orvane::text {

// Whether every byte of text is ASCII, looked at a word at a time: the common case, which
// needs no further check.
inline bool isASCII(std::string_view text) noexcept {
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  const char* at = text.data();
  std::size_t size = text.size();
  auto word = [](const char* from) {
    std::uint64_t bytes;
    std::memcpy(&bytes, from, sizeof bytes);
    return bytes;
  };
  if (size >= 8) {
    // Whole words, then the last eight bytes (overlapping what was seen).
    for (std::size_t i = 0; i + 8 < size; i += 8) {
      if (word(at + i) & kHigh) return false;
    }
    return (word(at + size - 8) & kHigh) == 0;
  }
  unsigned char any = 0;
  for (std::size_t i = 0; i < size; ++i) any |= static_cast<unsigned char>(at[i]);
  return any < 0x80;
}

// The length of the sequence at the start of bytes (available of them, at least one) and whether
// it is one whole, well-formed character: no overlong forms, no surrogates, nothing above
// U+10FFFF. An ill-formed one has the length of its maximal ill-formed prefix (at least one
// byte); the three bytes of an encoded surrogate count as one such prefix.
struct Sequence {
  std::size_t length;
  bool valid;
};

inline Sequence readSequence(const unsigned char* bytes, std::size_t available) noexcept {
  unsigned char lead = bytes[0];
  if (lead < 0x80) return {1, true};
  std::size_t continuations;
  unsigned char low = 0x80, high = 0xBF;  // range of the first continuation byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuations = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuations = 2;
    if (lead == 0xE0) low = 0xA0;  // overlong
    // A surrogate's three bytes (CESU-8, or a decoded lone \u escape) are one bad character.
    if (lead == 0xED && available >= 3 && bytes[1] >= 0xA0 && (bytes[2] & 0xC0) == 0x80) {
      return {3, false};
    }
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuations = 3;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return {1, false};
  }
  for (std::size_t i = 1; i <= continuations; ++i) {
    if (i >= available || bytes[i] < low || bytes[i] > high) return {i, false};
    low = 0x80;
    high = 0xBF;
  }
  return {continuations + 1, true};
}

// The character a well-formed sequence of length bytes (as readSequence found it) stands for.
inline char32_t decodeSequence(const unsigned char* bytes, std::size_t length) noexcept {
  static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t character = bytes[0] & kLeadBits[length];
  for (std::size_t i = 1; i < length; ++i) character = (character << 6) | (bytes[i] & 0x3F);
  return character;
}

// Whether text is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUTF8(std::string_view text) noexcept;

// Whether text is well-formed UTF-8 (as isValidUTF8) of characters XML 1.0 can hold: no control
// character but tab, line feed and carriage return, and neither U+FFFE nor U+FFFF. Looks at
// sixteen bytes at a time where the machine can, characters outside ASCII too.
bool isXMLCharacterData(std::string_view text) noexcept;

// text with every maximal ill-formed subsequence replaced by U+FFFD, as Unicode recommends
// (so "\xE2\x82" followed by "A" gives one U+FFFD and keeps the "A"); the three bytes of an
// encoded surrogate count as one such subsequence.
std::string replaceInvalidUTF8(std::string_view text);

// Number of characters in text: bytes that are not UTF-8 continuation bytes.
std::size_t countCharacters(std::string_view text) noexcept;

}  // namespace orvane::text
