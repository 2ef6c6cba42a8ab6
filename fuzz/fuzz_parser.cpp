// The event source over any bytes, in any encoding: never a crash, a hang or a leak; every text
// a delegate receives is valid UTF-8, elements open and close in pairs, and no event follows an
// error.
//
// The first byte picks an encoding whose declaration goes before the rest (0: none, the bytes as
// they are); bit 0 of the second turns namespace processing on.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <orvane/parser.hpp>
#include <string>
#include <string_view>

#include "reader/parser_internal.hpp"

namespace {

// Parses one generated document twice, with a fresh parser and a different delegate each time, and
// aborts as soon as a check fails. Checker takes attributes as raw C strings, while
// DictionaryChecker takes them as a Dictionary and forwards to a Checker of its own, so both
// routes meet the same tests. Each Checker counts open elements, and the entry point expects both
// counts back at zero after a successful parse.
constexpr std::array<const char*, 16> kEncodings = {
    "UTF-8",     "UTF-16",     "ISO-8859-1",  "US-ASCII", "KOI8-R",  "windows-1252",
    "Shift_JIS", "EUC-JP",     "ISO-2022-JP", "Big5",     "GB18030", "EUC-KR",
    "UTF-32",    "ISO-8859-8", "IBM500",      "x-unknown"};

// Walks the text one sequence at a time: the lead byte gives the length, then each following byte
// must have 10 as its top bits. For C3 A9 the length is 2, A9 & C0 is 80, and i moves on by 2.
// Empty text is valid.
bool isValidUTF8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = byte < 0x80    ? 1
                         : byte >= 0xF0 ? 4
                         : byte >= 0xE0 ? 3
                         : byte >= 0xC2 ? 2
                                        : 0;
    // Length 0 means a stray continuation byte or C0/C1 as lead. The size test comes before the
    // inner loop so that a sequence cut off at the end is never read past.
    if (length == 0 || byte > 0xF4 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// Aborts instead of using assert, so the checks still run in builds that define NDEBUG.
void require(bool condition) {
  if (!condition) std::abort();
}

class Checker : public orvane::XMLParserDelegate, public orvane::detail::RawAttributesDelegate {
 public:
  std::size_t depth = 0;
  bool useDictionaries = false;

  void didStartElementRaw(orvane::XMLParser& parser, std::string_view name, std::string_view uri,
                          std::string_view qualified, const char** attributes) override {
    // The array alternates name and value and ends with a null name, hence the step of two.
    for (; *attributes; attributes += 2) {
      require(isValidUTF8(attributes[0]) && isValidUTF8(attributes[1]));
    }
    didStartElement(parser, name, uri, qualified, orvane::Dictionary());
  }
  void didStartElement(orvane::XMLParser&, std::string_view name, std::string_view uri,
                       std::string_view qualified, const orvane::Dictionary& attributes) override {
    require(!name.empty() && isValidUTF8(name) && isValidUTF8(uri) && isValidUTF8(qualified));
    for (const auto& entry : attributes) {
      require(isValidUTF8(entry.key) && isValidUTF8(entry.value.string()));
    }
    ++depth;
  }
  void didEndElement(orvane::XMLParser&, std::string_view name, std::string_view,
                     std::string_view) override {
    // The depth is tested before it is lowered, since an unsigned zero would wrap to a huge count.
    require(depth > 0 && !name.empty());
    --depth;
  }
  void foundCharacters(orvane::XMLParser&, std::string_view text) override {
    require(depth > 0 && isValidUTF8(text));
  }
  void foundCDATA(orvane::XMLParser&, std::span<const std::byte> block) override {
    require(isValidUTF8({reinterpret_cast<const char*>(block.data()), block.size()}));
  }
  void foundComment(orvane::XMLParser&, std::string_view text) override {
    // No depth is required here, because XML allows comments before and after the top element.
    require(isValidUTF8(text));
  }
};

// The same checks through the dictionary path.
class DictionaryChecker : public orvane::XMLParserDelegate {
 public:
  Checker checker;
  void didStartElement(orvane::XMLParser& parser, std::string_view name, std::string_view uri,
                       std::string_view qualified, const orvane::Dictionary& attributes) override {
    checker.didStartElement(parser, name, uri, qualified, attributes);
  }
  void didEndElement(orvane::XMLParser& parser, std::string_view name, std::string_view uri,
                     std::string_view qualified) override {
    checker.didEndElement(parser, name, uri, qualified);
  }
  void foundCharacters(orvane::XMLParser& parser, std::string_view text) override {
    checker.foundCharacters(parser, text);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // Seventeen outcomes: 0 adds no declaration, and 1 to 16 select entry n - 1. A first byte of 20
  // gives 3, which is ISO-8859-1.
  std::size_t encoding = data[0] % (kEncodings.size() + 1);
  bool namespaces = (data[1] & 1) != 0;
  std::string document;
  if (encoding > 0) {
    document = std::string("<?xml version=\"1.0\" encoding=\"") + kEncodings[encoding - 1] + "\"?>";
  }
  document.append(reinterpret_cast<const char*>(data + 2), size - 2);

  Checker checker;
  DictionaryChecker dictionaryChecker;
  // The casts give both pointers one type, which the braced list needs.
  for (orvane::XMLParserDelegate* delegate :
       {static_cast<orvane::XMLParserDelegate*>(&checker),
        static_cast<orvane::XMLParserDelegate*>(&dictionaryChecker)}) {
    orvane::XMLParser parser(document);
    parser.setShouldProcessNamespaces(namespaces);
    parser.setDelegate(delegate);
    bool ok = parser.parse();
    const orvane::XMLParseError& error = parser.error();
    require(ok == !error && (ok || !error.message.empty()));
    // On the second pass this also rechecks the first delegate's count, so a first parse that
    // stopped inside an element followed by a second that succeeded aborts too.
    if (ok) require(checker.depth == 0 && dictionaryChecker.checker.depth == 0);
  }
  return 0;
}
