// One pass over the text: replacing "&" first and the other four after it, as separate passes
// over the whole string would, gives the same text, because no replacement brings in a character
// that a later one replaces.

#include <array>
#include <orvane/writer.hpp>

#include "writer/output.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvane {
namespace writer {
namespace {

// The entity for each byte that needs one; empty for every other byte.
constexpr std::array<std::string_view, 256> kEntities = [] {
  std::array<std::string_view, 256> entities{};
  entities['&'] = "&amp;";
  entities['<'] = "&lt;";
  entities['>'] = "&gt;";
  entities['"'] = "&quot;";
  entities['\''] = "&apos;";
  return entities;
}();

constexpr std::size_t kLongestEntity = 6;
constexpr std::size_t kBlock = 16;
// Text is encoded in chunks, so that the room reserved for the worst case (every byte an
// entity) stays small however long the text.
constexpr std::size_t kChunk = 64 * 1024;

#if defined(__SSE2__)
// A mask of the bytes of the block at text that need an entity.
int specialBytes(const char* text) {
  __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
  __m128i found = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('&')),
                                            _mm_cmpeq_epi8(block, _mm_set1_epi8('<'))),
                               _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('>')),
                                                         _mm_cmpeq_epi8(block, _mm_set1_epi8('"'))),
                                            _mm_cmpeq_epi8(block, _mm_set1_epi8('\''))));
  return _mm_movemask_epi8(found);
}
#endif

// Writes the encoded chunk at cursor, which has room for kLongestEntity bytes per byte of text
// plus kBlock, and gives the end.
char* encodeChunk(char* cursor, const char* text, const char* end) {
#if defined(__SSE2__)
  // Whole blocks are copied before looking at them: bytes past a special one are written again.
  while (end - text >= static_cast<std::ptrdiff_t>(kBlock)) {
    int special = specialBytes(text);
    std::memcpy(cursor, text, kBlock);
    if (special == 0) {
      text += kBlock;
      cursor += kBlock;
      continue;
    }
    int plain = __builtin_ctz(static_cast<unsigned>(special));
    cursor = put(cursor + plain, kEntities[static_cast<unsigned char>(text[plain])]);
    text += plain + 1;
  }
#endif
  for (; text != end; ++text) {
    if (kNeedsEntity[static_cast<unsigned char>(*text)]) {
      cursor = putEntity(cursor, *text);
    } else {
      *cursor++ = *text;
    }
  }
  return cursor;
}

}  // namespace

char* putEntity(char* cursor, char c) {
  return put(cursor, kEntities[static_cast<unsigned char>(c)]);
}

void appendLongXMLEncoded(Output& out, std::string_view text) {
  const char* position = text.data();
  const char* end = position + text.size();
  while (position != end) {
    std::size_t length = static_cast<std::size_t>(end - position);
    if (length > kChunk) length = kChunk;
    char* cursor = out.reserve(length * kLongestEntity + kBlock);
    out.commit(encodeChunk(cursor, position, position + length));
    position += length;
  }
}

}  // namespace writer

std::string XMLEncodedString(std::string_view text) {
  writer::Output out;
  writer::appendXMLEncoded(out, text);
  return out.take();
}

}  // namespace orvane
