#include "reader/subset_scanner.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <type_traits>

#include "reader/tree_builder.hpp"
#include "text/short_bytes.hpp"

// ORVANE_SCANNER_PORTABLE builds the portable path alone, so that it is tested on machines that
// have SSE2 too.
#if defined(__SSE2__) && !defined(ORVANE_SCANNER_PORTABLE)
#define ORVANE_SCANNER_SSE2 1
#include <emmintrin.h>
#endif

namespace orvane::detail {

namespace {

using Byte = unsigned char;

Byte byteAt(const char* p) { return static_cast<Byte>(*p); }

// --- characters ---------------------------------------------------------------------------------

enum : std::uint8_t {
  kNameStart = 1,  // ASCII letters, '_' and ':' (no namespaces are processed, so ':' is a letter)
  kNameChar = 2,   // those, digits, '.' and '-'
  kSpace = 4,      // the four white-space characters
};

constexpr std::array<std::uint8_t, 256> makeClasses() {
  std::array<std::uint8_t, 256> classes{};
  for (int c = 'a'; c <= 'z'; ++c) classes[static_cast<std::size_t>(c)] = kNameStart | kNameChar;
  for (int c = 'A'; c <= 'Z'; ++c) classes[static_cast<std::size_t>(c)] = kNameStart | kNameChar;
  for (int c = '0'; c <= '9'; ++c) classes[static_cast<std::size_t>(c)] = kNameChar;
  for (char c : {'_', ':'}) classes[static_cast<Byte>(c)] = kNameStart | kNameChar;
  for (char c : {'.', '-'}) classes[static_cast<Byte>(c)] = kNameChar;
  for (char c : {' ', '\t', '\n', '\r'}) classes[static_cast<Byte>(c)] = kSpace;
  return classes;
}

constexpr std::array<std::uint8_t, 256> kClasses = makeClasses();

bool isSpace(Byte c) { return (kClasses[c] & kSpace) != 0; }
bool isNameStart(Byte c) { return (kClasses[c] & kNameStart) != 0; }
bool isNameChar(Byte c) { return (kClasses[c] & kNameChar) != 0; }

// The size of the character at p that starts with a byte from 0x80 on (2 to 4), or 0 when expat
// would refuse it: a malformed or overlong sequence, a surrogate, U+FFFE or U+FFFF, or beyond
// U+10FFFF.
[[gnu::always_inline]] inline std::size_t multibyteSize(const char* at, const char* end) {
  const Byte* p = reinterpret_cast<const Byte*>(at);
  std::size_t left = static_cast<std::size_t>(end - at);
  auto follows = [&](std::size_t i) { return (p[i] & 0xC0) == 0x80; };
  Byte lead = p[0];
  if (lead < 0xC2) return 0;
  if (lead < 0xE0) return left >= 2 && follows(1) ? 2 : 0;
  if (lead < 0xF0) {
    if (left < 3 || !follows(1) || !follows(2)) return 0;
    if (lead == 0xE0 && p[1] < 0xA0) return 0;
    if (lead == 0xED && p[1] > 0x9F) return 0;
    if (lead == 0xEF && p[1] == 0xBF && p[2] > 0xBD) return 0;
    return 3;
  }
  if (lead < 0xF5) {
    if (left < 4 || !follows(1) || !follows(2) || !follows(3)) return 0;
    if (lead == 0xF0 && p[1] < 0x90) return 0;
    if (lead == 0xF4 && p[1] > 0x8F) return 0;
    return 4;
  }
  return 0;
}

// A character a reference may stand for.
bool isXmlChar(std::uint32_t c) {
  if (c < 0x20) return c == '\t' || c == '\n' || c == '\r';
  if (c < 0xD800) return true;
  if (c < 0xE000) return false;
  if (c < 0x10000) return c != 0xFFFE && c != 0xFFFF;
  return c < 0x110000;
}

// Writes c as UTF-8 into out; gives the size.
std::size_t encodeUtf8(std::uint32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool startsWith(const char* p, const char* end, std::string_view prefix) {
  return static_cast<std::size_t>(end - p) >= prefix.size() &&
         std::memcmp(p, prefix.data(), prefix.size()) == 0;
}

// The character of the predefined entity referenced at `at`, past the reference's '&', with the
// size of the rest of the reference; 0 when there is none. Told apart by the first letter, so
// that each name is compared once, by a load or two.
char predefinedEntityAt(const char* at, const char* end, std::size_t& size) {
  auto match = [&](std::string_view rest, char character) -> char {
    if (!startsWith(at, end, rest)) return 0;
    size = rest.size();
    return character;
  };
  if (at == end) return 0;
  switch (*at) {
    case 'a':
      if (char character = match("amp;", '&')) return character;
      return match("apos;", '\'');
    case 'l':
      return match("lt;", '<');
    case 'g':
      return match("gt;", '>');
    case 'q':
      return match("quot;", '"');
    default:
      return 0;
  }
}

// An end tag's name, most often short, compared by a few loads rather than a call to memcmp.
bool startsWithName(const char* p, const char* end, std::string_view name) {
  if (static_cast<std::size_t>(end - p) < name.size()) return false;
  if (name.size() <= 15) return sameShortBytes(p, name.data(), name.size());
  return std::memcmp(p, name.data(), name.size()) == 0;
}

// The events of a scan that builds a tree, given to the builder directly.
class BuilderEvents {
 public:
  BuilderEvents(TreeBuilder& builder, const bool& stopped) : builder_(builder), stopped_(stopped) {}

  void startElement(std::string_view name, AttributeViews attributes) {
    if (!stopped_) builder_.startElement(name, attributes);
  }
  void endElement(std::string_view) {
    if (!stopped_) builder_.endElement();
  }
  void characters(std::string_view text) {
    if (!stopped_) builder_.addText(text);
  }
  void charactersInDocument(std::string_view text) {
    if (!stopped_) builder_.addLastingText(text);
  }
  void comment(std::string_view text) {
    if (!stopped_) builder_.addComment(text);
  }
  void processingInstruction(std::string_view, std::string_view) {}
  bool documentType() { return true; }

 private:
  TreeBuilder& builder_;
  const bool& stopped_;
};

// --- the search for what ends a run -------------------------------------------------------------

// Whether a run of text of some kind stops at the ASCII byte c: at one of its three delimiters, or
// at a control character, tab and line feed excepted where the run keeps them as they are.
template <char A, char B, char C, bool kKeepsBreaks>
bool stopsRun(Byte c) {
  if (c == static_cast<Byte>(A) || c == static_cast<Byte>(B) || c == static_cast<Byte>(C)) {
    return true;
  }
  if (c >= 0x20) return false;
  return !(kKeepsBreaks && (c == '\t' || c == '\n'));
}

// Past the characters from 0x80 on that start at p; nullptr at one expat refuses.
[[gnu::always_inline]] inline const char* skipMultibyte(const char* p, const char* end) {
  do {
    std::size_t size = multibyteSize(p, end);
    if (size == 0) return nullptr;
    p += size;
  } while (p < end && byteAt(p) >= 0x80);
  return p;
}

// The first byte from p on where the run stops, or end; end also when the run holds a character
// expat refuses, or any byte from 0x80 on where only ASCII may stand (every caller gives up at
// end). Most of a document lies in such runs, so they are searched sixteen bytes at a time where
// the machine can, and other characters than ASCII are checked on the way.
template <char A, char B, char C, bool kKeepsBreaks>
[[gnu::always_inline]] inline const char* findRunEndInline(const char* p, const char* end,
                                                           bool asciiOnly) {
#if defined(ORVANE_SCANNER_SSE2)
  const __m128i a = _mm_set1_epi8(A);
  const __m128i b = _mm_set1_epi8(B);
  const __m128i c = _mm_set1_epi8(C);
  const __m128i lastControl = _mm_set1_epi8(0x1F);
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i lineFeed = _mm_set1_epi8('\n');
  while (end - p >= 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, a), _mm_cmpeq_epi8(bytes, b)),
                                 _mm_cmpeq_epi8(bytes, c));
    __m128i controls = _mm_cmpeq_epi8(_mm_max_epu8(bytes, lastControl), lastControl);
    if constexpr (kKeepsBreaks) {
      controls = _mm_andnot_si128(
          _mm_or_si128(_mm_cmpeq_epi8(bytes, tab), _mm_cmpeq_epi8(bytes, lineFeed)), controls);
    }
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(stops, controls)));
    unsigned high = static_cast<unsigned>(_mm_movemask_epi8(bytes));
    if (mask != 0) high &= (1u << __builtin_ctz(mask)) - 1;
    if (high != 0) {
      p = asciiOnly ? nullptr : skipMultibyte(p + __builtin_ctz(high), end);
      if (p == nullptr) return end;
      continue;
    }
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 16;
  }
#endif
  while (p < end) {
    Byte byte = byteAt(p);
    if (byte >= 0x80) {
      p = asciiOnly ? nullptr : skipMultibyte(p, end);
      if (p == nullptr) return end;
    } else if (stopsRun<A, B, C, kKeepsBreaks>(byte)) {
      break;
    } else {
      ++p;
    }
  }
  return p;
}

// Left to the compiler to inline or not; the content loop, where most of a document is read,
// always has it inline.
template <char A, char B, char C, bool kKeepsBreaks>
const char* findRunEnd(const char* p, const char* end, bool asciiOnly) {
  return findRunEndInline<A, B, C, kKeepsBreaks>(p, end, asciiOnly);
}

const std::string_view kLineFeed = "\n";

}  // namespace

// One scan of one document. Every member that reads gives false where the document leaves the
// subset or is malformed; nothing is read after that.
template <typename Events>
class SubsetScan {
 public:
  SubsetScan(SubsetScanner& scanner, std::string_view document, Events& events,
             std::uint64_t amplificationThreshold)
      : s_(scanner),
        p_(document.data()),
        end_(document.data() + document.size()),
        events_(events),
        expansionLeft_(expansionAllowed(document.size(), amplificationThreshold)) {}

  bool document() {
    if (startsWith(p_, end_, "\xEF\xBB\xBF")) {
      p_ += 3;
      afterByteOrderMark_ = true;
    }
    if (startsWith(p_, end_, "<?xml") && end_ - p_ > 5 && isSpace(byteAt(p_ + 5)) &&
        !declaration()) {
      return false;
    }
    if (!misc()) return false;
    if (startsWith(p_, end_, "<!DOCTYPE") && (!documentType() || !misc())) return false;
    if (declaresGeneralEntities_ && mayReferenceAnUnreadEntity()) return false;
    if (p_ == end_ || *p_ != '<') return false;
    ++p_;
    if (!startTag()) return false;
    if (!s_.open_.empty() && !content()) return false;
    return misc() && p_ == end_;
  }

 private:
  // --- outside the root element ---

  // Comments, processing instructions and white space, up to anything else.
  bool misc() {
    for (;;) {
      skipSpace();
      if (!atCommentOrInstruction()) return true;
      if (!commentOrInstruction()) return false;
    }
  }

  bool atCommentOrInstruction() const {
    return startsWith(p_, end_, "<?") || startsWith(p_, end_, "<!--");
  }

  // p_ is at "<?" or "<!--".
  bool commentOrInstruction() {
    if (p_[1] == '?') {
      p_ += 2;
      return instruction();
    }
    p_ += 4;
    return comment();
  }

  // A declaration that names its external subset, or nothing, with an internal subset, if any,
  // of comments, instructions and declarations. expat never reads the external subset; that it
  // is named only makes references to undeclared entities no error, and every such reference is
  // left to expat anyway.
  bool documentType() {
    p_ += 9;
    if (!requiredSpace() || !name()) return false;
    const char* afterName = p_;
    skipSpace();
    if (p_ != afterName && atExternalId()) {
      if (!externalId()) return false;
      skipSpace();
    }
    if (p_ == end_) return false;
    if (*p_ == '[') {
      ++p_;
      // expat tells of the declaration as its internal subset opens, before the comments and
      // instructions in it.
      if (!events_.documentType() || !internalSubset()) return false;
      skipSpace();
      if (p_ == end_ || *p_ != '>') return false;
      ++p_;
      return true;
    }
    if (*p_ != '>') return false;
    ++p_;
    return events_.documentType();
  }

  bool atExternalId() const {
    return startsWith(p_, end_, "SYSTEM") || startsWith(p_, end_, "PUBLIC");
  }

  // p_ is at "SYSTEM" or "PUBLIC": the keyword and its literals, white space before each.
  bool externalId() {
    bool isPublic = *p_ == 'P';
    p_ += 6;
    if (isPublic && (!requiredSpace() || !literal(isPublicIdCharacter))) return false;
    return requiredSpace() && literal(isPlainSystemCharacter);
  }

  static bool isPublicIdCharacter(Byte c) {
    return isNameChar(c) || c == ' ' || c == '\r' || c == '\n' ||
           (c != 0 && std::strchr("'()+,/=?;!*#@$%", c) != nullptr);
  }
  // Printable ASCII but '#': a fragment in a system identifier is one thing readers differ on.
  static bool isPlainSystemCharacter(Byte c) { return c >= 0x20 && c < 0x7F && c != '#'; }

  // A quoted literal of characters that pass allowed, the quote excepted.
  bool literal(bool (*allowed)(Byte)) {
    if (p_ == end_ || (*p_ != '"' && *p_ != '\'')) return false;
    char quote = *p_++;
    while (p_ < end_ && *p_ != quote && allowed(byteAt(p_))) ++p_;
    if (p_ == end_ || *p_ != quote) return false;
    ++p_;
    return true;
  }

  bool requiredSpace() {
    const char* start = p_;
    skipSpace();
    return p_ != start;
  }

  // p_ is past '['; on success, past the ']' that closes the subset. Entity, attribute-list,
  // element and notation declarations are read; a parameter-entity reference, a conditional
  // section or anything else is expat's to read. Out of line: a document's start would otherwise
  // grow too large for the compiler to take the content loop into it.
  [[gnu::noinline]] bool internalSubset() {
    for (;;) {
      skipSpace();
      if (p_ == end_) return false;
      if (*p_ == ']') {
        ++p_;
        settleAttributeDeclarations();
        return true;
      }
      if (atCommentOrInstruction()) {
        if (!commentOrInstruction()) return false;
      } else if (startsWith(p_, end_, "<!ENTITY")) {
        p_ += 8;
        if (!entityDeclaration()) return false;
      } else if (startsWith(p_, end_, "<!ATTLIST")) {
        p_ += 9;
        if (!attributeListDeclaration()) return false;
      } else if (startsWith(p_, end_, "<!ELEMENT")) {
        p_ += 9;
        if (!elementDeclaration()) return false;
      } else if (startsWith(p_, end_, "<!NOTATION")) {
        p_ += 10;
        if (!notationDeclaration()) return false;
      } else {
        return false;
      }
    }
  }

  // p_ is past "<!ENTITY". A general entity has a value or an external id, and may name a
  // notation after the latter; a parameter entity has no notation.
  bool entityDeclaration() {
    if (!requiredSpace() || p_ == end_) return false;
    bool isParameter = *p_ == '%';
    if (isParameter) {
      ++p_;
      if (!requiredSpace()) return false;
    }
    const char* nameStart = p_;
    if (!name()) return false;
    std::string_view entityName(nameStart, static_cast<std::size_t>(p_ - nameStart));
    if (!isParameter) {
      if (isPredefinedEntityName(entityName)) return false;
      declaresGeneralEntities_ = true;
    }
    if (!requiredSpace() || p_ == end_) return false;
    SubsetScanner::DeclaredEntity entity;
    entity.name = entityName;
    if (*p_ == '"' || *p_ == '\'') {
      if (!entityValue(entity)) return false;
    } else {
      entity.kind = Kind::External;
      if (!atExternalId() || !externalId() || (!isParameter && !notationIfAny(entity))) {
        return false;
      }
    }
    skipSpace();
    if (p_ == end_ || *p_ != '>') return false;
    ++p_;
    if (!isParameter) declare(entity);
    return true;
  }

  using Kind = SubsetScanner::DeclaredEntity::Kind;

  // A document declaring more entities than this has its references to the others left to expat:
  // each reference looks the table through.
  static constexpr std::size_t kMostEntities = 64;

  // The first declaration of a name is the one that holds.
  void declare(const SubsetScanner::DeclaredEntity& entity) {
    if (s_.entities_.size() == kMostEntities || findEntity(entity.name) != nullptr) return;
    s_.entities_.push_back(entity);
  }

  SubsetScanner::DeclaredEntity* findEntity(std::string_view entityName) {
    for (SubsetScanner::DeclaredEntity& entity : s_.entities_) {
      if (entity.name == entityName) return &entity;
    }
    return nullptr;
  }

  // The text a reference to entity reads, also while the subset is read (a default value may
  // reference an entity declared before it).
  std::string_view textOf(const SubsetScanner::DeclaredEntity& entity) const {
    if (!entity.rewritten) return entity.text;
    return std::string_view(s_.entityText_).substr(entity.offset, entity.size);
  }

  // Once the subset is read, entityText_ no longer moves.
  void settleAttributeDeclarations() {
    for (SubsetScanner::DeclaredAttribute& attribute : s_.declaredAttributes_) {
      attribute.value = std::string_view(s_.entityText_).substr(attribute.offset, attribute.size);
    }
    // Each element's declarations together, still in their order, for a start tag to find.
    std::stable_sort(
        s_.declaredAttributes_.begin(), s_.declaredAttributes_.end(),
        [](const auto& a, const auto& b) { return ByElement::before(a.element, b.element); });
  }

  // p_ is past "<!NOTATION": a name and an external id, whose system literal a public one may
  // go without. No event shows it.
  bool notationDeclaration() {
    if (!requiredSpace() || !name() || !requiredSpace() || !atExternalId()) return false;
    if (startsWith(p_, end_, "SYSTEM")) {
      if (!externalId()) return false;
    } else {
      p_ += 6;
      if (!requiredSpace() || !literal(isPublicIdCharacter)) return false;
      const char* afterPublicId = p_;
      skipSpace();
      if (p_ != afterPublicId && p_ < end_ && (*p_ == '"' || *p_ == '\'') &&
          !literal(isPlainSystemCharacter)) {
        return false;
      }
    }
    skipSpace();
    if (p_ == end_ || *p_ != '>') return false;
    ++p_;
    return true;
  }

  // --- element declarations ---

  // p_ is past "<!ELEMENT": a name and its content, which changes no event: only its grammar is
  // checked, as expat checks it.
  bool elementDeclaration() {
    if (!requiredSpace() || !name() || !requiredSpace()) return false;
    if (startsWith(p_, end_, "EMPTY")) {
      p_ += 5;
    } else if (startsWith(p_, end_, "ANY")) {
      p_ += 3;
    } else if (!contentModel()) {
      return false;
    }
    skipSpace();
    if (p_ == end_ || *p_ != '>') return false;
    ++p_;
    return true;
  }

  // Groups nest this deep at most here; deeper ones are expat's.
  static constexpr int kDeepestGroup = 32;

  // Mixed content, "(#PCDATA)" or "(#PCDATA|name|...)*", or a group of particles.
  bool contentModel() {
    if (p_ == end_ || *p_ != '(') return false;
    ++p_;
    skipSpace();
    if (!startsWith(p_, end_, "#PCDATA")) return group(1);
    p_ += 7;
    skipSpace();
    if (p_ < end_ && *p_ == ')') {
      ++p_;
      if (p_ < end_ && *p_ == '*') ++p_;
      return true;
    }
    while (p_ < end_ && *p_ == '|') {
      ++p_;
      skipSpace();
      if (!name()) return false;
      skipSpace();
    }
    if (!startsWith(p_, end_, ")*")) return false;
    p_ += 2;
    return true;
  }

  // p_ is past a group's '(' and the white space after it: particles, all between '|' or all
  // between ',', up to the ')', and what may follow it.
  bool group(int depth) {
    if (depth > kDeepestGroup) return false;
    char separator = 0;
    for (;;) {
      skipSpace();
      if (p_ == end_) return false;
      if (*p_ == '(') {
        ++p_;
        if (!group(depth + 1)) return false;
      } else if (!name()) {
        return false;
      } else {
        occurrence();
      }
      skipSpace();
      if (p_ == end_) return false;
      if (*p_ == ')') {
        ++p_;
        occurrence();
        return true;
      }
      if ((*p_ != '|' && *p_ != ',') || (separator != 0 && *p_ != separator)) return false;
      separator = *p_++;
    }
  }

  void occurrence() {
    if (p_ < end_ && (*p_ == '?' || *p_ == '*' || *p_ == '+')) ++p_;
  }

  // --- attribute-list declarations ---

  // A document declaring more attributes than this is expat's: each start tag looks them through.
  static constexpr std::size_t kMostDeclaredAttributes = 64;

  // p_ is past "<!ATTLIST": the element's name, then each attribute's name, type and default,
  // white space before each.
  bool attributeListDeclaration() {
    const char* nameStart = p_;
    if (!requiredSpace() || (nameStart = p_, !name())) return false;
    std::string_view element(nameStart, static_cast<std::size_t>(p_ - nameStart));
    for (;;) {
      const char* beforeSpace = p_;
      skipSpace();
      if (p_ == end_) return false;
      if (*p_ == '>') {
        ++p_;
        return true;
      }
      if (p_ == beforeSpace || !attributeDefinition(element)) return false;
    }
  }

  bool attributeDefinition(std::string_view element) {
    SubsetScanner::DeclaredAttribute attribute;
    attribute.element = element;
    const char* nameStart = p_;
    if (!name()) return false;
    attribute.name = std::string_view(nameStart, static_cast<std::size_t>(p_ - nameStart));
    if (!requiredSpace() || !attributeType(attribute.tokenized) || !requiredSpace()) return false;
    if (startsWith(p_, end_, "#REQUIRED")) {
      p_ += 9;
    } else if (startsWith(p_, end_, "#IMPLIED")) {
      p_ += 8;
    } else {
      if (startsWith(p_, end_, "#FIXED")) {
        p_ += 6;
        if (!requiredSpace()) return false;
      }
      if (!defaultValue(attribute)) return false;
    }
    return declareAttribute(attribute);
  }

  // CDATA, one of the tokenized types, or an enumeration of names or name tokens.
  bool attributeType(bool& tokenized) {
    tokenized = true;
    if (p_ < end_ && *p_ == '(') return enumeration(false);
    const char* start = p_;
    if (!name()) return false;
    std::string_view keyword(start, static_cast<std::size_t>(p_ - start));
    if (keyword == "CDATA") {
      tokenized = false;
      return true;
    }
    if (keyword == "NOTATION") return requiredSpace() && enumeration(true);
    return keyword == "ID" || keyword == "IDREF" || keyword == "IDREFS" || keyword == "ENTITY" ||
           keyword == "ENTITIES" || keyword == "NMTOKEN" || keyword == "NMTOKENS";
  }

  // p_ is at '(' (else false): names, or name tokens, between '|', white space around each.
  bool enumeration(bool ofNames) {
    if (p_ == end_ || *p_ != '(') return false;
    ++p_;
    for (;;) {
      skipSpace();
      if (ofNames ? !name() : !nameToken()) return false;
      skipSpace();
      if (p_ == end_) return false;
      if (*p_ == ')') {
        ++p_;
        return true;
      }
      if (*p_ != '|') return false;
      ++p_;
    }
  }

  bool nameToken() {
    const char* start = p_;
    while (p_ < end_ && isNameChar(byteAt(p_))) ++p_;
    return p_ != start && (p_ == end_ || byteAt(p_) < 0x80);
  }

  // p_ at a quoted default value: read as a start tag's value is (references to the entities
  // declared before it included), and kept with its spaces collapsed if its type has them so.
  bool defaultValue(SubsetScanner::DeclaredAttribute& attribute) {
    if (p_ == end_ || (*p_ != '"' && *p_ != '\'')) return false;
    s_.attributes_.clear();
    s_.normalized_.clear();
    s_.valueText_.clear();
    s_.attributes_.push_back({attribute.name, {}});
    if (!(*p_ == '"' ? attributeValue<'"'>() : attributeValue<'\''>())) return false;
    std::string_view value = s_.attributes_.back().value;
    if (!s_.normalized_.empty()) {
      value = std::string_view(s_.valueText_.data() + s_.normalized_.back().offset,
                               s_.normalized_.back().size);
    }
    attribute.hasDefault = true;
    attribute.offset = s_.entityText_.size();
    if (attribute.tokenized) {
      appendCollapsed(s_.entityText_, value);
    } else {
      s_.entityText_.append(value);
    }
    attribute.size = s_.entityText_.size() - attribute.offset;
    return true;
  }

  // The first declaration of an attribute of an element is the one that holds.
  bool declareAttribute(const SubsetScanner::DeclaredAttribute& attribute) {
    for (const SubsetScanner::DeclaredAttribute& earlier : s_.declaredAttributes_) {
      if (earlier.element == attribute.element && earlier.name == attribute.name) return true;
    }
    if (s_.declaredAttributes_.size() == kMostDeclaredAttributes) return false;
    s_.declaredAttributes_.push_back(attribute);
    return true;
  }

  // value with its leading and trailing spaces dropped and each run of them made one, as expat
  // has the values of attributes declared with a tokenized type or an enumeration. Only spaces
  // count: other white space became spaces already, but for a character reference's.
  template <typename Out>
  static void appendCollapsed(Out& out, std::string_view value) {
    bool spaceBefore = false;
    bool written = false;
    for (char c : value) {
      if (c == ' ') {
        spaceBefore = written;
        continue;
      }
      if (spaceBefore) out.push_back(' ');
      out.push_back(c);
      spaceBefore = false;
      written = true;
    }
  }

  static bool needsCollapsing(std::string_view value) {
    return !value.empty() &&
           (value.front() == ' ' || value.back() == ' ' || value.find("  ") != value.npos);
  }

  // Element names ordered by their size first, which tells most apart without reading them.
  struct ByElement {
    static bool before(std::string_view a, std::string_view b) {
      return a.size() != b.size() ? a.size() < b.size() : a < b;
    }
    bool operator()(const SubsetScanner::DeclaredAttribute& a, std::string_view b) const {
      return before(a.element, b);
    }
    bool operator()(std::string_view a, const SubsetScanner::DeclaredAttribute& b) const {
      return before(a, b.element);
    }
  };

  // The start tag's attributes as the declarations have them: the values of tokenized ones
  // collapsed, and the defaults of those not given added, in the order of their declarations.
  [[gnu::noinline]] void applyDeclarations(std::string_view elementName) {
    SubsetScanner::Text& out = s_.collapsedText_;
    out.clear();
    s_.normalized_.clear();
    std::size_t given = s_.attributes_.size();
    auto [first, last] = std::equal_range(s_.declaredAttributes_.begin(),
                                          s_.declaredAttributes_.end(), elementName, ByElement{});
    for (const SubsetScanner::DeclaredAttribute& declared : std::span(first, last)) {
      std::size_t index = 0;
      while (index < given && s_.attributes_[index].name != declared.name) ++index;
      if (index == given) {
        if (declared.hasDefault) s_.attributes_.push_back({declared.name, declared.value});
      } else if (declared.tokenized && needsCollapsing(s_.attributes_[index].value)) {
        std::size_t offset = out.size();
        appendCollapsed(out, s_.attributes_[index].value);
        s_.normalized_.push_back({index, offset, out.size() - offset});
      }
    }
    for (const SubsetScanner::NormalizedValue& collapsed : s_.normalized_) {
      s_.attributes_[collapsed.attribute].value =
          std::string_view(out.data() + collapsed.offset, collapsed.size);
    }
  }

  // Such a declaration must give the entity its own character, which readers check or ignore
  // each in its own way: expat's reading is the one to give.
  static bool isPredefinedEntityName(std::string_view entityName) {
    return entityName == "amp" || entityName == "lt" || entityName == "gt" ||
           entityName == "quot" || entityName == "apos";
  }

  // After an external id: " NDATA name", which makes the entity unparsed, or nothing.
  bool notationIfAny(SubsetScanner::DeclaredEntity& entity) {
    const char* afterId = p_;
    skipSpace();
    if (p_ == afterId || !startsWith(p_, end_, "NDATA")) {
      p_ = afterId;
      return true;
    }
    p_ += 5;
    entity.kind = Kind::Unparsed;
    return requiredSpace() && name();
  }

  // p_ is at the opening quote. Checks the value as expat does (characters valid, references of
  // a sound form, those to characters to valid ones; a parameter-entity reference in the internal
  // subset is an error to expat, a lone '%' too) and gives the entity its replacement text: each
  // character reference replaced by its character and each line end by a line feed, while a
  // reference to an entity stands as written until the text is read in content. Most values need
  // none of it and are read where they stand.
  bool entityValue(SubsetScanner::DeclaredEntity& entity) {
    char quote = *p_++;
    const char* run = p_;
    std::string& out = s_.entityText_;
    std::size_t offset = out.size();
    for (;;) {
      p_ = quote == '"' ? findRunEnd<'"', '&', '%', true>(p_, end_, asciiOnly_)
                        : findRunEnd<'\'', '&', '%', true>(p_, end_, asciiOnly_);
      if (p_ == end_) return false;
      Byte c = byteAt(p_);
      if (c == static_cast<Byte>(quote)) {
        if (entity.rewritten) {
          out.append(run, static_cast<std::size_t>(p_ - run));
          entity.offset = offset;
          entity.size = out.size() - offset;
        } else {
          entity.text = std::string_view(run, static_cast<std::size_t>(p_ - run));
        }
        ++p_;
        return true;
      }
      if (c == '&') {
        if (p_ + 1 < end_ && p_[1] == '#') {
          out.append(run, static_cast<std::size_t>(p_ - run));
          ++p_;
          char character[4];
          std::size_t size = characterReference(character);
          if (size == 0) return false;
          out.append(character, size);
          entity.rewritten = true;
          run = p_;
        } else if (!entityReferenceInValue()) {
          return false;
        }
      } else if (c == '\r') {
        out.append(run, static_cast<std::size_t>(p_ - run));
        out.push_back('\n');
        ++p_;
        if (p_ < end_ && *p_ == '\n') ++p_;
        entity.rewritten = true;
        run = p_;
      } else {
        return false;  // '%', or a control character
      }
    }
  }

  // p_ is at '&' in an entity's value, not followed by '#'.
  bool entityReferenceInValue() {
    ++p_;
    if (!name() || p_ == end_ || *p_ != ';') return false;
    ++p_;
    return true;
  }

  // Whether the text from p_ on holds what may be a reference the scan leaves to expat: to an
  // entity the subset does not declare (or the table does not hold), or to an unparsed one. Its
  // scan would give up only there, which may be near its end: a search for '&', far quicker than
  // the scan, hands it over at once. Only the form is looked at, so an '&' in a comment or a
  // section counts too.
  bool mayReferenceAnUnreadEntity() {
    for (const char* at = p_;; ++at) {
      at = static_cast<const char*>(std::memchr(at, '&', static_cast<std::size_t>(end_ - at)));
      if (at == nullptr) return false;
      const char* after = at + 1;
      if (after < end_ && isNameStart(byteAt(after)) && !startsWithPredefinedReference(after) &&
          !namesReadEntity(after)) {
        return true;
      }
    }
  }

  // at is past an '&': whether a name there and its ';' reference an entity content can read.
  bool namesReadEntity(const char* at) {
    const char* nameEnd = at;
    while (nameEnd < end_ && isNameChar(byteAt(nameEnd))) ++nameEnd;
    if (nameEnd == end_ || *nameEnd != ';') return false;
    const SubsetScanner::DeclaredEntity* entity =
        findEntity(std::string_view(at, static_cast<std::size_t>(nameEnd - at)));
    return entity != nullptr && entity->kind != Kind::Unparsed;
  }

  bool startsWithPredefinedReference(const char* at) const {
    std::size_t size;
    return predefinedEntityAt(at, end_, size) != 0;
  }

  // The declaration's pseudo-attributes, in their order, each given only in the form every
  // reader takes alike.
  bool declaration() {
    p_ += 5;
    std::string_view name, value;
    if (!pseudoAttribute(name, value) || name != "version" || value != "1.0") return false;
    if (declarationEnds()) return true;
    if (!pseudoAttribute(name, value)) return false;
    if (name == "encoding") {
      if (equalsIgnoringAsciiCase(value, "US-ASCII") && !afterByteOrderMark_) {
        asciiOnly_ = true;
      } else if (!equalsIgnoringAsciiCase(value, "UTF-8")) {
        return false;
      }
      if (declarationEnds()) return true;
      if (!pseudoAttribute(name, value)) return false;
    }
    if (name != "standalone" || (value != "yes" && value != "no")) return false;
    return declarationEnds();
  }

  // White space, a lower-case name, '=' between optional white space, and a quoted value of
  // letters, digits, '.', '_' and '-'.
  bool pseudoAttribute(std::string_view& name, std::string_view& value) {
    const char* start = p_;
    skipSpace();
    if (p_ == start) return false;
    const char* nameStart = p_;
    while (p_ < end_ && *p_ >= 'a' && *p_ <= 'z') ++p_;
    name = std::string_view(nameStart, static_cast<std::size_t>(p_ - nameStart));
    skipSpace();
    if (p_ == end_ || *p_ != '=') return false;
    ++p_;
    skipSpace();
    if (p_ == end_ || (*p_ != '"' && *p_ != '\'')) return false;
    char quote = *p_++;
    const char* valueStart = p_;
    while (p_ < end_ && (isNameChar(byteAt(p_)) && *p_ != ':')) ++p_;
    if (p_ == end_ || *p_ != quote) return false;
    value = std::string_view(valueStart, static_cast<std::size_t>(p_ - valueStart));
    ++p_;
    return true;
  }

  bool declarationEnds() {
    const char* start = p_;
    skipSpace();
    if (startsWith(p_, end_, "?>")) {
      p_ += 2;
      return true;
    }
    p_ = start;
    return false;
  }

  void skipSpace() {
    while (p_ < end_ && isSpace(byteAt(p_))) ++p_;
  }

  // --- names ---

  // Moves past an ASCII name at p_. A name that goes on in other characters, which expat judges
  // by tables of its own, is left to expat.
  bool name() {
    if (p_ == end_ || !isNameStart(byteAt(p_))) return false;
    ++p_;
    while (p_ < end_ && isNameChar(byteAt(p_))) ++p_;
    return p_ == end_ || byteAt(p_) < 0x80;
  }

  // --- elements ---

  // p_ is past '<'.
  // Everything a start tag calls is taken inline (but what is kept out of line on purpose):
  // left to its own limits, the compiler calls the name and value readers, whose callers in the
  // declarations count against them, at a cost of 2 to 8% on attribute-heavy documents.
  [[gnu::flatten]] bool startTag() {
    const char* nameStart = p_;
    if (!name()) return false;
    std::string_view elementName(nameStart, static_cast<std::size_t>(p_ - nameStart));
    s_.attributes_.clear();
    s_.normalized_.clear();
    s_.valueText_.clear();
    seenNames_ = 0;
    bool spaced = false;
    for (;;) {
      if (p_ == end_) return false;
      Byte c = byteAt(p_);
      if (isSpace(c)) {
        ++p_;
        spaced = true;
        continue;
      }
      if (c == '>') {
        ++p_;
        deliverStart(elementName);
        s_.open_.push_back(elementName);
        return true;
      }
      if (c == '/') {
        if (end_ - p_ < 2 || p_[1] != '>') return false;
        p_ += 2;
        deliverStart(elementName);
        events_.endElement(elementName);
        return true;
      }
      if (!spaced || !attribute()) return false;
      spaced = false;
    }
  }

  bool attribute() {
    const char* nameStart = p_;
    if (!name()) return false;
    std::string_view attributeName(nameStart, static_cast<std::size_t>(p_ - nameStart));
    if (isRepeated(attributeName)) return false;
    skipSpace();
    if (p_ == end_ || *p_ != '=') return false;
    ++p_;
    skipSpace();
    if (p_ == end_) return false;
    s_.attributes_.push_back({attributeName, {}});
    if (*p_ == '"') return attributeValue<'"'>();
    if (*p_ == '\'') return attributeValue<'\''>();
    return false;
  }

  // Whether the start tag already has an attribute of this name. Names are first told apart by
  // a few bits of their size and ends, so most tags never compare two names; a tag with many
  // attributes looks them up in a table, so its time grows with their number only.
  bool isRepeated(std::string_view attributeName) {
    std::size_t earlier = s_.attributes_.size();
    if (earlier >= kListedNames) return isRepeatedInTable(attributeName, earlier);
    std::uint64_t bit = std::uint64_t{1}
                        << ((attributeName.size() * 7 + byteAt(&attributeName.front()) * 3 +
                             byteAt(&attributeName.back())) &
                            63);
    bool maybe = (seenNames_ & bit) != 0;
    seenNames_ |= bit;
    if (!maybe) return false;
    for (std::size_t i = 0; i < earlier; ++i) {
      if (attributeNameAt(i) == attributeName) return true;
    }
    return false;
  }

  static constexpr std::size_t kListedNames = 16;

  std::string_view attributeNameAt(std::size_t index) const { return s_.attributes_[index].name; }

  // The table holds 1 + the index of each earlier name (0 for an empty slot), at most half full;
  // it is made afresh for each tag that needs it, and larger as the tag's names grow in number.
  bool isRepeatedInTable(std::string_view attributeName, std::size_t earlier) {
    std::vector<std::uint32_t>& table = s_.nameTable_;
    if (earlier == kListedNames || (earlier + 1) * 2 > table.size()) {
      std::size_t size = 64;
      while (size < (earlier + 1) * 4) size *= 2;
      table.assign(size, 0);
      for (std::size_t i = 0; i < earlier; ++i) findOrAdd(attributeNameAt(i), i);
    }
    return findOrAdd(attributeName, earlier);
  }

  // Whether the table has the name; adds it, as index, when it has not.
  bool findOrAdd(std::string_view attributeName, std::size_t index) {
    std::vector<std::uint32_t>& table = s_.nameTable_;
    std::size_t mask = table.size() - 1;
    for (std::size_t slot = std::hash<std::string_view>()(attributeName) & mask;;
         slot = (slot + 1) & mask) {
      std::uint32_t entry = table[slot];
      if (entry == 0) {
        table[slot] = static_cast<std::uint32_t>(index + 1);
        return false;
      }
      if (attributeNameAt(entry - 1) == attributeName) return true;
    }
  }

  // p_ is at the opening quote. The value is normalized as expat does for an attribute of no
  // declared type: each line end, tab and line feed becomes a space, references their character.
  // Most values need none of it and are given as they stand in the document.
  template <char kQuote>
  bool attributeValue() {
    ++p_;
    const char* run = p_;
    p_ = valueRunEnd<kQuote>();
    if (p_ == end_) return false;
    if (byteAt(p_) == static_cast<Byte>(kQuote)) {
      s_.attributes_.back().value = std::string_view(run, static_cast<std::size_t>(p_ - run));
      ++p_;
      return true;
    }
    SubsetScanner::Text& out = s_.valueText_;
    std::size_t offset = out.size();
    for (;;) {
      Byte c = byteAt(p_);
      out.append(run, static_cast<std::size_t>(p_ - run));
      if (c == static_cast<Byte>(kQuote)) {
        ++p_;
        s_.normalized_.push_back({s_.attributes_.size() - 1, offset, out.size() - offset});
        return true;
      }
      if (c == '&') {
        const char* at = p_;
        char character[4];
        std::size_t size = reference(character);
        if (size != 0) {
          out.append(character, size);
        } else if (p_ = at; !entityInValue()) {
          return false;
        }
      } else if (c == '\t' || c == '\n') {
        out.push_back(' ');
        ++p_;
      } else if (c == '\r') {
        out.push_back(' ');
        ++p_;
        // In an entity's text a carriage return comes from a character reference, and the line
        // feed after it is a space of its own, as in content.
        if (p_ < end_ && *p_ == '\n' && !readsEntityText()) ++p_;
      } else {
        return false;  // '<', or another control character
      }
      run = p_;
      p_ = valueRunEnd<kQuote>();
      if (p_ == end_) return false;
    }
  }

  // Behind the tree builder's direct calls, the search for a value's end is worth inlining too;
  // behind virtual calls it costs the start tag more than it saves.
  template <char kQuote>
  [[gnu::always_inline]] const char* valueRunEnd() const {
    if constexpr (std::is_same_v<Events, BuilderEvents>) {
      return findRunEndInline<kQuote, '<', '&', false>(p_, end_, asciiOnly_);
    } else {
      return findRunEnd<kQuote, '<', '&', false>(p_, end_, asciiOnly_);
    }
  }

  void deliverStart(std::string_view elementName) {
    for (const SubsetScanner::NormalizedValue& normalized : s_.normalized_) {
      s_.attributes_[normalized.attribute].value =
          std::string_view(s_.valueText_.data() + normalized.offset, normalized.size);
    }
    if (!s_.declaredAttributes_.empty()) applyDeclarations(elementName);
    events_.startElement(elementName, AttributeViews(s_.attributes_));
  }

  // p_ is past "</".
  bool endTag() {
    // An entity's content closes no element opened outside it.
    if (s_.open_.size() == entityBase_) return false;
    std::string_view open = s_.open_.back();
    if (!startsWithName(p_, end_, open)) return false;
    p_ += open.size();
    skipSpace();
    if (p_ == end_ || *p_ != '>') return false;
    ++p_;
    s_.open_.pop_back();
    events_.endElement(open);
    return true;
  }

  // --- content ---

  // From past the root's start tag to past its end tag; or, in an entity's text, to its end.
  bool content() {
    for (;;) {
      const char* run = p_;
      for (;;) {
        p_ = findRunEndInline<'<', '&', ']', true>(p_, end_, asciiOnly_);
        if (p_ == end_) break;
        Byte c = byteAt(p_);
        if (c == ']') {
          if (startsWith(p_, end_, "]]>")) return false;
          ++p_;
        } else {
          break;
        }
      }
      if (p_ != run) {
        events_.charactersInDocument(std::string_view(run, static_cast<std::size_t>(p_ - run)));
      }
      if (p_ == end_) {
        if (!leaveEntity()) return false;
        continue;
      }
      Byte c = byteAt(p_);
      if (c == '<') {
        if (!markup()) return false;
        if (s_.open_.empty()) return true;
      } else if (c == '&') {
        const char* at = p_;
        char character[4];
        std::size_t size = reference(character);
        if (size != 0) {
          events_.characters(std::string_view(character, size));
        } else if (p_ = at; !declaredEntityReference()) {
          return false;
        }
      } else if (c == '\r') {
        carriageReturn();
      } else {
        return false;
      }
    }
  }

  // p_ is at a carriage return in content. A line end in the document is given as a line feed;
  // an entity's text has had its line ends made line feeds already, so one there comes from a
  // character reference, and stands as it is.
  void carriageReturn() {
    if (readsEntityText()) {
      events_.charactersInDocument(std::string_view(p_, 1));
      ++p_;
      return;
    }
    events_.charactersInDocument(kLineFeed);
    ++p_;
    if (p_ < end_ && *p_ == '\n') ++p_;
  }

  bool readsEntityText() const { return !s_.openEntities_.empty(); }

  // p_ is at '&' in content, not a reference to a character or a predefined entity. An internal
  // entity is read in its place; an external one is skipped, as expat skips it with no handler
  // to read it; an unparsed or undeclared one is expat's to judge.
  [[gnu::noinline, gnu::cold]] bool declaredEntityReference() {
    SubsetScanner::DeclaredEntity* entity = referencedEntity();
    if (entity == nullptr || entity->kind == Kind::Unparsed) return false;
    if (entity->kind == Kind::External) return true;
    return enterEntity(*entity);
  }

  // p_ is at '&': the declared entity a reference there names, p_ moved past the reference;
  // nullptr for another reference or none.
  [[gnu::noinline]] SubsetScanner::DeclaredEntity* referencedEntity() {
    ++p_;
    const char* nameStart = p_;
    if (!name() || p_ == end_ || *p_ != ';') return nullptr;
    std::string_view entityName(nameStart, static_cast<std::size_t>(p_ - nameStart));
    ++p_;
    return findEntity(entityName);
  }

  // p_ is at '&' in an attribute's value, not a reference to a character or a predefined entity.
  // An internal entity's text goes into the value, normalized as the value is; anything else is
  // expat's to judge (an external or unparsed entity there is an error).
  [[gnu::noinline, gnu::cold]] bool entityInValue() {
    SubsetScanner::DeclaredEntity* entity = referencedEntity();
    return entity != nullptr && entity->kind == Kind::Internal && appendToValue(*entity, 1);
  }

  // Writes entity's text into the value being read, and those of the entities it references in
  // turn, level deep. Each white-space character becomes a space, a carriage return and the line
  // feed after it too (a line end in the text was made a line feed as it was declared); a quote is
  // a character like any other there, and '<' an error.
  bool appendToValue(SubsetScanner::DeclaredEntity& entity, std::size_t level) {
    std::string_view text = textOf(entity);
    if (entity.open || level > kDeepestEntity || !spendExpansion(text.size())) return false;
    const char* resumeAt = p_;
    const char* documentEnd = end_;
    p_ = text.data();
    end_ = p_ + text.size();
    entity.open = true;
    bool appended = appendValueText(level);
    entity.open = false;
    end_ = documentEnd;
    p_ = resumeAt;
    return appended;
  }

  // A third caller of reference() would have the compiler keep it out of line for the two where
  // it counts, content and attribute values.
  [[gnu::noinline]] std::size_t referenceOutOfLine(char* out) { return reference(out); }

  bool appendValueText(std::size_t level) {
    SubsetScanner::Text& out = s_.valueText_;
    while (p_ < end_) {
      Byte c = byteAt(p_);
      if (c == '&') {
        const char* at = p_;
        char character[4];
        if (std::size_t size = referenceOutOfLine(character); size != 0) {
          out.append(character, size);
          continue;
        }
        p_ = at;
        SubsetScanner::DeclaredEntity* entity = referencedEntity();
        if (entity == nullptr || entity->kind != Kind::Internal ||
            !appendToValue(*entity, level + 1)) {
          return false;
        }
      } else if (c == '<') {
        return false;
      } else {
        out.push_back(isSpace(c) ? ' ' : static_cast<char>(c));
        ++p_;
      }
    }
    return true;
  }

  // Entities are read within entities this deep at most; deeper ones are expat's.
  static constexpr std::size_t kDeepestEntity = 32;
  // What each expansion counts for beyond its bytes, so that empty entities referenced many times
  // over use up the allowance too.
  static constexpr std::uint64_t kExpansionCost = 16;

  // Goes on reading in entity's text, in the place of its reference, which p_ is past. The text
  // is read by the same loop as the document's, so the loop never calls itself, and its end is
  // where leaveEntity() takes the reading back to the text around.
  bool enterEntity(SubsetScanner::DeclaredEntity& entity) {
    std::string_view text = textOf(entity);
    // A reference within its own text is an error; expat reports it.
    if (entity.open || s_.openEntities_.size() == kDeepestEntity || !spendExpansion(text.size())) {
      return false;
    }
    s_.openEntities_.push_back({&entity, p_, end_, entityBase_, asciiOnly_});
    entity.open = true;
    p_ = text.data();
    end_ = p_ + text.size();
    entityBase_ = s_.open_.size();
    // The text was checked as it was declared, and what references put into it is valid UTF-8
    // whatever the document's encoding.
    asciiOnly_ = false;
    return true;
  }

  // The end of the text being read: an entity's, with the elements it opened closed again, goes
  // back to the text around its reference; the document's, before its root ends, is an error.
  [[gnu::noinline]] bool leaveEntity() {
    if (!readsEntityText() || s_.open_.size() != entityBase_) return false;
    const SubsetScanner::OpenEntity& open = s_.openEntities_.back();
    open.entity->open = false;
    p_ = open.resumeAt;
    end_ = open.end;
    entityBase_ = open.base;
    asciiOnly_ = open.asciiOnly;
    s_.openEntities_.pop_back();
    return true;
  }

  // Takes one expansion of bytes from the allowance; false, taking nothing, past it.
  bool spendExpansion(std::size_t bytes) {
    std::uint64_t cost = bytes + kExpansionCost;
    if (cost > expansionLeft_) return false;
    expansionLeft_ -= cost;
    return true;
  }

  // What entities may expand to, in bytes: expat counts the document's bytes, those expanded,
  // and some more (a predefined entity's character too), and judges nothing while their sum is
  // under the threshold. A third of it, less the document, keeps the sum well under.
  static std::uint64_t expansionAllowed(std::size_t documentBytes, std::uint64_t threshold) {
    std::uint64_t third = threshold / 3;
    return third > documentBytes ? third - documentBytes : 0;
  }

  // p_ is at '<' in content.
  bool markup() {
    ++p_;
    if (p_ == end_) return false;
    switch (*p_) {
      case '/':
        ++p_;
        return endTag();
      case '?':
        ++p_;
        return instruction();
      case '!':
        if (startsWith(p_, end_, "!--")) {
          p_ += 3;
          return comment();
        }
        if (startsWith(p_, end_, "![CDATA[")) {
          p_ += 8;
          return cdataSection();
        }
        return false;
      default:
        return startTag();
    }
  }

  // p_ is at '&'. Writes the character the reference stands for into out and gives its size;
  // 0 for a reference to anything but a predefined entity or a valid character.
  std::size_t reference(char* out) {
    ++p_;
    if (p_ < end_ && *p_ == '#') return characterReference(out);
    std::size_t size;
    out[0] = predefinedEntityAt(p_, end_, size);
    if (out[0] == 0) return 0;
    p_ += size;
    return 1;
  }

  // p_ is at '#'.
  std::size_t characterReference(char* out) {
    ++p_;
    std::uint32_t value = 0;
    const char* digits;
    if (p_ < end_ && *p_ == 'x') {
      digits = ++p_;
      for (; p_ < end_; ++p_) {
        char c = *p_;
        std::uint32_t digit;
        if (c >= '0' && c <= '9') {
          digit = static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
          digit = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
          digit = static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
          break;
        }
        value = value * 16 + digit;
        if (value >= 0x110000) return 0;
      }
    } else {
      digits = p_;
      for (; p_ < end_ && *p_ >= '0' && *p_ <= '9'; ++p_) {
        value = value * 10 + static_cast<std::uint32_t>(*p_ - '0');
        if (value >= 0x110000) return 0;
      }
    }
    if (p_ == digits || p_ == end_ || *p_ != ';' || !isXmlChar(value)) return 0;
    ++p_;
    return encodeUtf8(value, out);
  }

  // p_ is past "<!--".
  bool comment() {
    const char* start = p_;
    bool rewritesLineEnds = false;
    for (;;) {
      p_ = findRunEnd<'-', '-', '-', true>(p_, end_, asciiOnly_);
      if (p_ == end_) return false;
      Byte c = byteAt(p_);
      if (c == '-') {
        if (end_ - p_ >= 2 && p_[1] == '-') {
          if (end_ - p_ < 3 || p_[2] != '>') return false;
          break;
        }
        ++p_;
      } else if (c == '\r') {
        rewritesLineEnds = true;
        ++p_;
      } else {
        return false;
      }
    }
    events_.comment(withLineFeeds(start, p_, rewritesLineEnds));
    p_ += 3;
    return true;
  }

  // p_ is past "<?".
  bool instruction() {
    const char* targetStart = p_;
    if (!name() || p_ == end_) return false;
    std::string_view target(targetStart, static_cast<std::size_t>(p_ - targetStart));
    // "xml" in any case is the declaration's, which stands only at the start.
    if (equalsIgnoringAsciiCase(target, "xml")) return false;
    if (!isSpace(byteAt(p_))) {
      if (!startsWith(p_, end_, "?>")) return false;
      p_ += 2;
      events_.processingInstruction(target, {});
      return true;
    }
    skipSpace();
    const char* start = p_;
    bool rewritesLineEnds = false;
    for (;;) {
      p_ = findRunEnd<'?', '?', '?', true>(p_, end_, asciiOnly_);
      if (p_ == end_) return false;
      Byte c = byteAt(p_);
      if (c == '?') {
        if (end_ - p_ >= 2 && p_[1] == '>') break;
        ++p_;
      } else if (c == '\r') {
        rewritesLineEnds = true;
        ++p_;
      } else {
        return false;
      }
    }
    events_.processingInstruction(target, withLineFeeds(start, p_, rewritesLineEnds));
    p_ += 2;
    return true;
  }

  // The text in [from, to), with each CR LF and lone CR as a line feed when it has any.
  std::string_view withLineFeeds(const char* from, const char* to, bool rewrites) {
    std::string_view text(from, static_cast<std::size_t>(to - from));
    if (!rewrites) return text;
    std::string& out = s_.scratch_;
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '\r') {
        out.push_back(text[i]);
        continue;
      }
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
  }

  // p_ is past "<![CDATA[".
  bool cdataSection() {
    const char* run = p_;
    for (;;) {
      p_ = findRunEnd<']', ']', ']', true>(p_, end_, asciiOnly_);
      if (p_ == end_) return false;
      Byte c = byteAt(p_);
      if (c == ']') {
        if (startsWith(p_, end_, "]]>")) break;
        ++p_;
      } else if (c == '\r' && readsEntityText()) {
        ++p_;  // from a character reference, as in content
      } else if (c == '\r') {
        if (p_ != run) {
          events_.charactersInDocument(std::string_view(run, static_cast<std::size_t>(p_ - run)));
        }
        events_.charactersInDocument(kLineFeed);
        ++p_;
        if (p_ < end_ && *p_ == '\n') ++p_;
        run = p_;
      } else {
        return false;
      }
    }
    if (p_ != run) {
      events_.charactersInDocument(std::string_view(run, static_cast<std::size_t>(p_ - run)));
    }
    p_ += 3;
    return true;
  }

  SubsetScanner& s_;
  const char* p_;
  const char* end_;
  Events& events_;
  bool afterByteOrderMark_ = false;
  bool asciiOnly_ = false;  // declared US-ASCII
  bool declaresGeneralEntities_ = false;
  std::uint64_t seenNames_ = 0;
  std::size_t entityBase_ = 0;  // the elements open where the entity being read was referenced
  std::uint64_t expansionLeft_;
};

void SubsetScanner::Text::grow(std::size_t count) {
  std::size_t capacity = std::max<std::size_t>(capacity_ * 2, size_ + count + 256);
  std::unique_ptr<char[]> data(new char[capacity]);
  if (size_ != 0) std::memcpy(data.get(), data_.get(), size_);
  data_ = std::move(data);
  capacity_ = capacity;
}

void SubsetScanner::clear() noexcept {
  open_.clear();
  entities_.clear();
  declaredAttributes_.clear();
  entityText_.clear();
  openEntities_.clear();
}

SubsetScanner::Outcome SubsetScanner::scan(std::string_view document, ScannerEvents& events,
                                           std::uint64_t amplificationThreshold) {
  clear();
  SubsetScan<ScannerEvents> scan(*this, document, events, amplificationThreshold);
  return scan.document() ? Outcome::Read : Outcome::HandOver;
}

namespace {

// A scanner holding more than this after a scan (a document with a huge normalized attribute
// value, say) is not kept for the next one.
constexpr std::size_t kKeptScannerBytes = 64 * 1024;

std::unique_ptr<SubsetScanner>& spareScanner() noexcept {
  thread_local std::unique_ptr<SubsetScanner> spare;
  return spare;
}

}  // namespace

SubsetScanner::OfThisThread::OfThisThread() : scanner_(std::move(spareScanner())) {
  if (!scanner_) scanner_ = std::make_unique<SubsetScanner>();
}

SubsetScanner::OfThisThread::~OfThisThread() {
  std::unique_ptr<SubsetScanner>& spare = spareScanner();
  if (!spare && scanner_->keptBytes() <= kKeptScannerBytes) spare = std::move(scanner_);
}

std::size_t SubsetScanner::keptBytes() const noexcept {
  return open_.capacity() * sizeof(std::string_view) +
         attributes_.capacity() * sizeof(AttributeView) +
         normalized_.capacity() * sizeof(NormalizedValue) + valueText_.capacity() +
         nameTable_.capacity() * sizeof(std::uint32_t) + scratch_.capacity() +
         entities_.capacity() * sizeof(DeclaredEntity) + entityText_.capacity() +
         declaredAttributes_.capacity() * sizeof(DeclaredAttribute) + collapsedText_.capacity() +
         openEntities_.capacity() * sizeof(OpenEntity);
}

SubsetScanner::Outcome SubsetScanner::scan(std::string_view document, TreeBuilder& builder,
                                           const bool& stopped,
                                           std::uint64_t amplificationThreshold) {
  clear();
  BuilderEvents events(builder, stopped);
  SubsetScan<BuilderEvents> scan(*this, document, events, amplificationThreshold);
  return scan.document() ? Outcome::Read : Outcome::HandOver;
}

}  // namespace orvane::detail
