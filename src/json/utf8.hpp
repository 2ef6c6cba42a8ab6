#pragma once

// UTF-8 checks for the JSON bridge: JSON text must be UTF-8, while a hand-built tree may hold any
// bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace orvane::json {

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

// Whether text is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUTF8(std::string_view text) noexcept;

// text with every maximal ill-formed subsequence replaced by U+FFFD, as Unicode recommends
// (so "\xE2\x82" followed by "A" gives one U+FFFD and keeps the "A"); the three bytes of an
// encoded surrogate count as one such subsequence.
std::string replaceInvalidUTF8(std::string_view text);

// Number of characters in text: bytes that are not UTF-8 continuation bytes.
std::size_t countCharacters(std::string_view text) noexcept;

}  // namespace orvane::json
