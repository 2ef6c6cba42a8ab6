// One pass over the text: replacing "&" first and the other four after it, as separate passes
// over the whole string would, gives the same text, because no replacement brings in a character
// that a later one replaces.

#include <array>
#include <orvane/writer.hpp>

#include "writer/output.hpp"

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

constexpr std::size_t kBlock = 16;

}  // namespace

char* putEntity(char* cursor, char c) {
  return put(cursor, kEntities[static_cast<unsigned char>(c)]);
}

char* encodeLongInto(char* cursor, std::string_view piece) {
  const char* text = piece.data();
  const char* end = text + piece.size();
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
  // The tail is looked at through the last whole block of the text, which is readable.
  std::size_t rest = static_cast<std::size_t>(end - text);
  if (rest > 0 && rest < kBlock && (specialBytes(end - kBlock) >> (kBlock - rest)) == 0)
    return put(cursor, text, rest);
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

}  // namespace writer

std::string XMLEncodedString(std::string_view text) {
  writer::Output out;
  writer::appendXMLEncoded(out, text);
  return out.take();
}

}  // namespace orvane
