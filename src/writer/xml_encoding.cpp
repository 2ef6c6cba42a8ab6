// One pass over the text: replacing "&" first and the other four after it, as separate passes
// over the whole string would, gives the same text, because no replacement brings in a character
// that a later one replaces.

#include <expat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <orvane/writer.hpp>
#include <string>

#include "text/utf8.hpp"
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

#if defined(__SSE2__)
constexpr std::size_t kBlock = 16;
#endif

// The character references a styled write may use.
constexpr std::string_view kTabReference = "&#9;";
constexpr std::string_view kLineFeedReference = "&#10;";
constexpr std::string_view kReturnReference = "&#13;";

// The UTF-8 sequence starting at `at`, decoded; its length is 0 when it is not well-formed: no
// overlong forms, no surrogates, nothing above U+10FFFF.
struct Decoded {
  char32_t character = 0;
  std::size_t length = 0;
};

Decoded decodeUTF8(const char* at, const char* end) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(at);
  text::Sequence sequence = text::readSequence(bytes, static_cast<std::size_t>(end - at));
  if (!sequence.valid) return {};
  return {text::decodeSequence(bytes, sequence.length), sequence.length};
}

// Whether XML 1.0 can hold the character at all (tab, line feed and carriage return are the only
// controls it allows).
constexpr bool isXMLCharacter(char32_t c) {
  if (c < 0x20) return c == '\t' || c == '\n' || c == '\r';
  return c != 0xFFFE && c != 0xFFFF;
}

// Writes the byte at text (one the block scan singled out) and what belongs with it by the rules,
// and gives where the text goes on; nullptr with fault filled in when the rules refuse it.
const char* encodeUnusual(char*& cursor, const char* text, const char* end, TextRules rules,
                          TextFault& fault) {
  const auto c = static_cast<unsigned char>(*text);
  if (kNeedsEntity[c]) {
    cursor = putEntity(cursor, static_cast<char>(c));
    return text + 1;
  }
  if (c < 0x80) {
    if (c == '\r' && rules.referenceReturns) {
      cursor = put(cursor, kReturnReference);
    } else if ((c == '\t' || c == '\n') && rules.referenceBreaks) {
      cursor = put(cursor, c == '\t' ? kTabReference : kLineFeedReference);
    } else if (rules.check && !isXMLCharacter(c)) {
      fault = {XMLWriteError::kInvalidCharacter, c};
      return nullptr;
    } else {
      *cursor++ = static_cast<char>(c);
    }
    return text + 1;
  }
  if (!rules.check) {
    *cursor++ = static_cast<char>(c);
    return text + 1;
  }
  Decoded decoded = decodeUTF8(text, end);
  if (decoded.length == 0) {
    fault = {XMLWriteError::kInvalidUTF8, 0};
    return nullptr;
  }
  if (!isXMLCharacter(decoded.character)) {
    fault = {XMLWriteError::kInvalidCharacter, decoded.character};
    return nullptr;
  }
  cursor = put(cursor, text, decoded.length);
  return text + decoded.length;
}

#if defined(__SSE2__)
// The length of the sequence at text when it is one of the two- and three-byte forms most text
// outside ASCII is made of, well-formed, of a character XML holds, and within available bytes;
// 0 for anything else, which decodeUTF8 judges. Those leads can start no overlong form, no
// surrogate and neither U+FFFE nor U+FFFF, so their continuation bytes are all there is to see.
std::size_t commonXMLSequence(const char* text, std::size_t available) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  const auto continues = [&](std::size_t i) { return (bytes[i] & 0xC0) == 0x80; };
  const unsigned lead = bytes[0];
  if (lead >= 0xC2 && lead <= 0xDF) return available >= 2 && continues(1) ? 2 : 0;
  if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE) {
    return available >= 3 && continues(1) && continues(2) ? 3 : 0;
  }
  return 0;
}

// The unusual bytes of mask (bits of the 16 bytes at block) less those of characters the rules
// let through as they stand, which a copy of the block has written already: well-formed UTF-8
// of characters XML holds (any byte above 0x7F when nothing is checked), ending within the block
// and before end. Looks no further than the first byte that needs more. Inlined into the block
// loops, which ask it of every block that holds a character outside ASCII.
[[gnu::always_inline]] inline unsigned withoutPassingCharacters(const char* block, unsigned mask,
                                                                const char* end, TextRules rules) {
  while (mask != 0) {
    const auto at = static_cast<unsigned>(__builtin_ctz(mask));
    const char* character = block + at;
    if (static_cast<unsigned char>(*character) < 0x80) return mask;
    std::size_t length = 1;
    if (rules.check) {
      length = commonXMLSequence(
          character, std::min<std::size_t>(static_cast<std::size_t>(end - character), kBlock - at));
      if (length == 0) {
        Decoded decoded = decodeUTF8(character, end);
        if (decoded.length == 0 || !isXMLCharacter(decoded.character)) return mask;
        length = decoded.length;
      }
    }
    if (at + length > kBlock) return mask;
    mask &= ~(((1u << length) - 1) << at);
  }
  return 0;
}
#endif

// Whether each ASCII byte may start a name, and may stand in one (as XML 1.0 has it).
struct NameBytes {
  std::array<bool, 128> start{};
  std::array<bool, 128> inside{};
};

constexpr NameBytes kNameBytes = [] {
  NameBytes bytes;
  for (int c = 0; c < 128; ++c) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bytes.start[c] = letter || c == '_' || c == ':';
    bytes.inside[c] = bytes.start[c] || (c >= '0' && c <= '9') || c == '-' || c == '.';
  }
  return bytes;
}();

// Whether expat reads name as the name of an element. Its tables of name characters outside
// ASCII are older and narrower than today's XML 1.0, and it is the reader's judgement that
// counts: a name it refuses would give text that does not read back. Only asked of names whose
// ASCII bytes are all name bytes, so the little document cannot say more than "<name/>".
bool expatReadsName(std::string_view name) {
  std::string document;
  document.reserve(name.size() + 3);
  document.append("<").append(name).append("/>");
  XML_Parser parser = XML_ParserCreate("UTF-8");
  if (parser == nullptr) throw std::bad_alloc();
  bool read =
      XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return read;
}

constexpr std::size_t kLongestExpatName = 1 << 20;

}  // namespace

char* encodeStyledInto(char* cursor, std::string_view piece, TextRules rules, TextFault& fault) {
  const char* text = piece.data();
  const char* end = text + piece.size();
  while (text != end) {
#if defined(__SSE2__)
    while (end - text >= static_cast<std::ptrdiff_t>(kBlock)) {
      std::memcpy(cursor, text, kBlock);
      unsigned unusual = static_cast<unsigned>(unusualBytes(text));
      if (unusual != 0) unusual = withoutPassingCharacters(text, unusual, end, rules);
      if (unusual == 0) {
        text += kBlock;
        cursor += kBlock;
        continue;
      }
      int plain = __builtin_ctz(unusual);
      cursor += plain;
      text = encodeUnusual(cursor, text + plain, end, rules, fault);
      if (text == nullptr) return nullptr;
    }
    if (text == end) break;
    // The tail is looked at through the last whole block of the text, which is readable.
    const auto rest = static_cast<std::size_t>(end - text);
    if (rest < kBlock && piece.size() >= kBlock) {
      const unsigned inTail = (0xFFFFu << (kBlock - rest)) & 0xFFFFu;
      const char* last = end - kBlock;
      unsigned unusual = static_cast<unsigned>(unusualBytes(last)) & inTail;
      if (unusual == 0 || withoutPassingCharacters(last, unusual, end, rules) == 0) {
        return put(cursor, text, rest);
      }
    }
#endif
    const auto c = static_cast<unsigned char>(*text);
    if (c >= 0x20 && c < 0x80 && !kNeedsEntity[c]) {
      *cursor++ = *text++;
      continue;
    }
    text = encodeUnusual(cursor, text, end, rules, fault);
    if (text == nullptr) return nullptr;
  }
  return cursor;
}

char* encodeStyledShortSlowInto(char* cursor, std::string_view text, const char* sixteenReadable,
                                TextRules rules, TextFault& fault) {
#if defined(__SSE2__)
  const auto offset = static_cast<unsigned>(text.data() - sixteenReadable);
  const unsigned inText = ((1u << text.size()) - 1) << offset;
  const unsigned unusual = static_cast<unsigned>(unusualBytes(sixteenReadable)) & inText;
  if (withoutPassingCharacters(sixteenReadable, unusual, text.data() + text.size(), rules) == 0) {
    std::memcpy(cursor, text.data(), kBlock - offset);
    return cursor + text.size();
  }
#else
  (void)sixteenReadable;
#endif
  return encodeStyledInto(cursor, text, rules, fault);
}

TextFault nameFault(std::string_view name) {
  constexpr TextFault kNotAName{XMLWriteError::kInvalidName, 0};
  if (name.empty()) return kNotAName;
  bool ascii = true;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c >= 0x80) {
      ascii = false;
      Decoded decoded = decodeUTF8(name.data() + i, name.data() + name.size());
      if (decoded.length == 0) return {XMLWriteError::kInvalidUTF8, 0};
      i += decoded.length - 1;
    } else if (!(i == 0 ? kNameBytes.start[c] : kNameBytes.inside[c])) {
      return kNotAName;
    }
  }
  if (ascii) return {};
  if (name.size() > kLongestExpatName || !expatReadsName(name)) return kNotAName;
  return {};
}

void fillError(XMLWriteError& error, TextFault fault, std::string keyPath) {
  error.code = fault.code;
  error.character = fault.code == XMLWriteError::kInvalidCharacter ? fault.character : 0;
  error.keyPath = std::move(keyPath);
  switch (fault.code) {
    case XMLWriteError::kInvalidCharacter: {
      char text[16];
      std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(fault.character));
      error.message = std::string(text) + " cannot be written in XML";
      break;
    }
    case XMLWriteError::kInvalidUTF8:
      error.message = "bytes that are not UTF-8 cannot be written in XML";
      break;
    case XMLWriteError::kInvalidName:
      error.message = "not an XML name";
      break;
    case XMLWriteError::kNoElement:
      error.message = "the tree gives no element to write as a document";
      break;
    case XMLWriteError::kSeveralElements:
      error.message = "the tree gives more than one top element, which is no document";
      break;
    case XMLWriteError::kUnknownPrefix:
      error.message = "a prefix the namespace map does not know";
      break;
    default:
      error.message.clear();
      break;
  }
}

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

namespace {

// XMLEncodedString by the options, checked when error is given; "" when the check refuses.
std::string encodedStringWith(std::string_view text, const XMLWriteOptions& options,
                              XMLWriteError* error) {
  writer::TextRules rules{.check = error != nullptr,
                          .referenceBreaks = options.characterReferences,
                          .referenceReturns = options.characterReferences};
  if (error != nullptr) *error = {};
  if (rules.plain()) return XMLEncodedString(text);
  writer::Output out;
  writer::TextFault fault;
  do {
    std::string_view piece = writer::firstStyledPiece(text);
    char* end = writer::encodeStyledInto(out.reserve(writer::encodedRoom(piece.size())), piece,
                                         rules, fault);
    if (end == nullptr) {
      writer::fillError(*error, fault, {});
      return {};
    }
    out.commit(end);
    text.remove_prefix(piece.size());
  } while (!text.empty());
  return out.take();
}

}  // namespace

std::string XMLEncodedString(std::string_view text, const XMLWriteOptions& options) {
  return encodedStringWith(text, options, nullptr);
}

std::string XMLEncodedString(std::string_view text, XMLWriteError& error) {
  return encodedStringWith(text, {}, &error);
}

std::string XMLEncodedString(std::string_view text, const XMLWriteOptions& options,
                             XMLWriteError& error) {
  return encodedStringWith(text, options, &error);
}

}  // namespace orvane
