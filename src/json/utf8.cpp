#include "json/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace orvane::json {
namespace {

// Length of the sequence at the start of bytes and whether it is a whole, valid character; an
// invalid one has the length of its maximal ill-formed prefix (at least one byte).
struct Sequence {
  std::size_t length;
  bool valid;
};

Sequence readSequence(const unsigned char* bytes, std::size_t available) noexcept {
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

// Index of the first byte at or after from that is not ASCII; size when there is none.
std::size_t skipASCII(std::string_view text, std::size_t from) noexcept {
  const char* data = text.data();
  std::size_t size = text.size();
  while (from + 8 <= size) {
    std::uint64_t word;
    std::memcpy(&word, data + from, 8);
    if (word & 0x8080808080808080ULL) break;
    from += 8;
  }
  while (from < size && static_cast<unsigned char>(data[from]) < 0x80) ++from;
  return from;
}

}  // namespace

bool isValidUTF8(std::string_view text) noexcept {
  auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t size = text.size();
  std::size_t at = skipASCII(text, 0);
  while (at < size) {
    // Two-byte characters (Latin letters with marks, most of them) are the common case, and
    // are told apart here without the general decoder.
    if (bytes[at] >= 0xC2 && bytes[at] <= 0xDF && at + 1 < size && (bytes[at + 1] & 0xC0) == 0x80) {
      at += 2;
    } else {
      Sequence sequence = readSequence(bytes + at, size - at);
      if (!sequence.valid) return false;
      at += sequence.length;
    }
    if (at < size && bytes[at] < 0x80) at = skipASCII(text, at);
  }
  return true;
}

std::string replaceInvalidUTF8(std::string_view text) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::string repaired;
  repaired.reserve(text.size() + 8);
  std::size_t at = 0;
  while (at < text.size()) {
    Sequence sequence = readSequence(bytes + at, text.size() - at);
    if (sequence.valid) {
      repaired.append(text.substr(at, sequence.length));
    } else {
      repaired.append(kReplacement);
    }
    at += sequence.length;
  }
  return repaired;
}

std::size_t countCharacters(std::string_view text) noexcept {
  std::size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

}  // namespace orvane::json
