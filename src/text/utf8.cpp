// UTF-8 checked, repaired and counted, ASCII runs a word at a time.

#include "text/utf8.hpp"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The length of the character at bytes (available of them, at least one), or 0 when it is not
// well-formed or XML cannot hold it.
std::size_t xmlCharacterLength(const unsigned char* bytes, std::size_t available) noexcept {
  const unsigned char lead = bytes[0];
  if (lead < 0x80) return lead >= 0x20 || lead == '\t' || lead == '\n' || lead == '\r' ? 1 : 0;
  Sequence sequence = readSequence(bytes, available);
  if (!sequence.valid) return 0;
  char32_t character = decodeSequence(bytes, sequence.length);
  return character == 0xFFFE || character == 0xFFFF ? 0 : sequence.length;
}

#if defined(__SSE2__)
// Of the bytes from 0x80 on among the 16 at block (high, a mask of them), those of characters
// XML holds that lie wholly within the 16 and are of the two- and three-byte forms most text is
// made of, up to the first byte that needs a closer look (block starts at a character's start).
// The leads C2-DF, E1-EC and EE can start no overlong form, no surrogate and neither U+FFFE nor
// U+FFFF, so such a character is good when exactly its continuation bytes follow its lead.
unsigned commonCharacterBytes(__m128i block, unsigned high) noexcept {
  const auto mask = [](__m128i bytes) { return static_cast<unsigned>(_mm_movemask_epi8(bytes)); };
  const auto below = [&](unsigned char byte) {
    return _mm_cmplt_epi8(block, _mm_set1_epi8(static_cast<char>(byte)));  // signed: 0x80 on
  };
  const unsigned continuations = mask(below(0xC0));
  const unsigned twoByteLeads = mask(_mm_andnot_si128(below(0xC2), below(0xE0)));
  const unsigned threeByteLeads =
      mask(_mm_or_si128(_mm_andnot_si128(below(0xE1), below(0xED)),
                        _mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(0xEE)))));
  const unsigned leads = twoByteLeads | threeByteLeads;
  const unsigned expected = leads << 1 | threeByteLeads << 2;
  const unsigned wrong = (continuations ^ expected) | (high & ~(continuations | leads));
  if (wrong == 0) return high;
  const auto first = static_cast<unsigned>(__builtin_ctz(wrong));
  unsigned before = (1u << first) - 1;
  // A missing continuation byte: the character it belongs to is judged again, from its lead.
  if ((expected >> first) & 1u) {
    before = (1u << (31 - __builtin_clz(leads & before))) - 1;
  }
  return high & before;
}
#endif

#if defined(__SSE2__)
// Judges the 16 bytes at bytes + at, one of which is a control character or from 0x80 on, and
// gives where judging goes on (past them, or past the first character the block check leaves to
// be judged alone); 0 at a fault.
std::size_t judgeUnusualBlock(const unsigned char* bytes, std::size_t at, std::size_t size,
                              __m128i block, unsigned unusual) noexcept {
  const auto high = static_cast<unsigned>(_mm_movemask_epi8(block));
  if ((unusual & ~high) != 0) {
    const __m128i breaks = _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('\t')),
                                        _mm_cmpeq_epi8(block, _mm_set1_epi8('\r')));
    if ((unusual & ~high & ~static_cast<unsigned>(_mm_movemask_epi8(breaks))) != 0) return 0;
  }
  const unsigned rest = high & ~commonCharacterBytes(block, high);
  if (rest == 0) return at + 16;
  at += static_cast<unsigned>(__builtin_ctz(rest));
  const std::size_t length = xmlCharacterLength(bytes + at, size - at);
  return length == 0 ? 0 : at + length;
}
#endif

}  // namespace

bool isXMLCharacterData(std::string_view text) noexcept {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t at = 0;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i lineFeed = _mm_set1_epi8('\n');
  // Below 0x20 but a line feed (between the elements of most output), or from 0x80 on: a signed
  // comparison catches both.
  const auto unusualIn = [&](__m128i block) {
    return _mm_andnot_si128(_mm_cmpeq_epi8(block, lineFeed), _mm_cmplt_epi8(block, space));
  };
  const auto load = [&](std::size_t from) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + from));
  };
  while (size - at >= 16) {
    const __m128i block = load(at);
    const auto unusual = static_cast<unsigned>(_mm_movemask_epi8(unusualIn(block)));
    if (unusual == 0) {
      at += 16;
      continue;
    }
    at = judgeUnusualBlock(bytes, at, size, block, unusual);
    if (at == 0) return false;
  }
#endif
  while (at < size) {
    const std::size_t length = xmlCharacterLength(bytes + at, size - at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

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
