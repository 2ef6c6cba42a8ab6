#pragma once

// UTF-8 checks for the JSON bridge: JSON text must be UTF-8, while a hand-built tree may hold any
// bytes.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::json {

// Whether text is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUTF8(std::string_view text) noexcept;

// text with every maximal ill-formed subsequence replaced by U+FFFD, as Unicode recommends
// (so "\xE2\x82" followed by "A" gives one U+FFFD and keeps the "A"); the three bytes of an
// encoded surrogate count as one such subsequence.
std::string replaceInvalidUTF8(std::string_view text);

// Number of characters in text: bytes that are not UTF-8 continuation bytes.
std::size_t countCharacters(std::string_view text) noexcept;

}  // namespace orvane::json
