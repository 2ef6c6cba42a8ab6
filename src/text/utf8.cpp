// UTF-8 checked, repaired and counted, ASCII runs a word at a time.

#include "text/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace orvane::text {
namespace {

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

}  // namespace orvane::text
