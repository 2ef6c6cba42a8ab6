#include "reader/parser_encoding.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>

namespace orvane::detail {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool isReadByExpat(std::string_view name) {
  for (std::string_view known :
       {"UTF-8", "UTF-16", "UTF-16BE", "UTF-16LE", "ISO-8859-1", "US-ASCII"}) {
    if (equalsIgnoringCase(name, known)) return true;
  }
  return false;
}

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The declaration's grammar for encoding names. Anything else (iconv's "//IGNORE" suffixes
// among them) never reaches iconv.
bool isEncodingName(std::string_view name) {
  if (name.empty() || !isAsciiLetter(name[0])) return false;
  for (char c : name.substr(1)) {
    if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

// The encoding named in an XML declaration written in ASCII characters, and where the name
// starts; nothing when there is no declaration or it names no encoding.
struct DeclaredName {
  std::string_view name;
  std::size_t offset;
};

std::optional<DeclaredName> declaredEncoding(std::string_view text) {
  if (!text.starts_with("<?xml") || text.size() < 6 || !isXmlSpace(text[5])) return std::nullopt;
  std::size_t end = text.find("?>");
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view declaration = text.substr(0, end);
  std::size_t key = declaration.find("encoding");
  if (key == std::string_view::npos || !isXmlSpace(declaration[key - 1])) return std::nullopt;
  std::size_t cursor = key + 8;
  auto skipSpace = [&] {
    while (cursor < declaration.size() && isXmlSpace(declaration[cursor])) ++cursor;
  };
  skipSpace();
  if (cursor >= declaration.size() || declaration[cursor] != '=') return std::nullopt;
  ++cursor;
  skipSpace();
  if (cursor >= declaration.size()) return std::nullopt;
  char quote = declaration[cursor];
  if (quote != '"' && quote != '\'') return std::nullopt;
  std::size_t start = cursor + 1;
  std::size_t close = declaration.find(quote, start);
  if (close == std::string_view::npos) return std::nullopt;
  return DeclaredName{declaration.substr(start, close - start), start};
}

// The declared name decides, unless expat knows it or it is no proper name (expat then reports
// the declaration itself).
EncodingChoice choiceFromDeclaration(std::string_view declarationText, std::string fallback) {
  EncodingChoice choice;
  std::optional<DeclaredName> declared = declaredEncoding(declarationText);
  if (!declared || !isEncodingName(declared->name) || isReadByExpat(declared->name)) {
    if (fallback.empty()) return choice;
    choice.route = EncodingChoice::Route::kTranscode;
    choice.name = std::move(fallback);
    return choice;
  }
  choice.route = EncodingChoice::Route::kTranscode;
  choice.name = std::string(declared->name);
  TextPosition position;
  position.advance(declarationText.substr(0, declared->offset));
  choice.line = position.line;
  choice.column = position.column + 1;
  return choice;
}

EncodingChoice transcodeFrom(std::string name, std::size_t byteOrderMarkSize) {
  EncodingChoice choice;
  choice.route = EncodingChoice::Route::kTranscode;
  choice.name = std::move(name);
  choice.byteOrderMarkSize = byteOrderMarkSize;
  return choice;
}

// EBCDIC documents declare their code page in EBCDIC; the characters of a declaration are the
// same in every EBCDIC code page, so code page 37 reads it.
EncodingChoice choiceForEbcdic(std::string_view prefix) {
  Transcoder reader("IBM037");
  std::array<char, 512> decoded;
  std::string_view input = prefix.substr(0, decoded.size() / 4);
  char* output = decoded.data();
  std::size_t space = decoded.size();
  if (reader.isOpen()) reader.convert(input, output, space);
  return choiceFromDeclaration(std::string_view(decoded.data(), output - decoded.data()), "IBM037");
}

bool startsWithBytes(std::string_view text, std::string_view bytes) {
  return text.substr(0, bytes.size()) == bytes;
}

// The leading ASCII characters of text in a Unicode encoding of `unit` bytes per code unit, as
// single bytes: enough to read an XML declaration.
std::string leadingAscii(std::string_view text, std::size_t unit, bool bigEndian) {
  std::string ascii;
  for (std::size_t at = 0; at + unit <= text.size() && ascii.size() < 512; at += unit) {
    std::string_view code = text.substr(at, unit);
    char c = bigEndian ? code.back() : code.front();
    std::string_view rest = bigEndian ? code.substr(0, unit - 1) : code.substr(1);
    if (static_cast<unsigned char>(c) >= 0x80 ||
        rest.find_first_not_of('\0') != std::string_view::npos) {
      break;
    }
    ascii.push_back(c);
  }
  return ascii;
}

// An encoding the document's first bytes settle (a byte-order mark, or the pattern "<?" makes in
// UTF-16 and UTF-32). A declaration naming any other encoding contradicts them: reading on in
// either encoding would hand on wrong text, so the document is refused.
EncodingChoice settledEncoding(EncodingChoice settled, std::string_view declarationText,
                               std::initializer_list<std::string_view> accepted) {
  std::optional<DeclaredName> declared = declaredEncoding(declarationText);
  if (!declared) return settled;
  for (std::string_view name : accepted) {
    if (equalsIgnoringCase(declared->name, name)) return settled;
  }
  EncodingChoice conflict;
  conflict.route = EncodingChoice::Route::kConflict;
  TextPosition position;
  position.advance(declarationText.substr(0, declared->offset));
  conflict.line = position.line;
  conflict.column = position.column + 1;
  return conflict;
}

// UTF-16 goes through iconv, not expat: expat 2.5 turns a high surrogate followed by another
// character into a wrong character, where iconv refuses it.
EncodingChoice settledUtf16(std::string_view text, bool bigEndian, std::size_t markSize) {
  return settledEncoding(transcodeFrom(bigEndian ? "UTF-16BE" : "UTF-16LE", markSize),
                         leadingAscii(text.substr(markSize), 2, bigEndian),
                         {"UTF-16", bigEndian ? "UTF-16BE" : "UTF-16LE"});
}

EncodingChoice settledUtf32(std::string_view text, bool bigEndian, std::size_t markSize) {
  return settledEncoding(transcodeFrom(bigEndian ? "UTF-32BE" : "UTF-32LE", markSize),
                         leadingAscii(text.substr(markSize), 4, bigEndian),
                         {"UTF-32", bigEndian ? "UTF-32BE" : "UTF-32LE", "ISO-10646-UCS-4"});
}

}  // namespace

EncodingChoice chooseEncoding(std::string_view prefix) {
  using namespace std::string_view_literals;
  // UTF-32 first: its little-endian mark begins like UTF-16's.
  if (startsWithBytes(prefix, "\x00\x00\xFE\xFF"sv)) return settledUtf32(prefix, true, 4);
  if (startsWithBytes(prefix, "\xFF\xFE\x00\x00"sv)) return settledUtf32(prefix, false, 4);
  if (startsWithBytes(prefix, "\x00\x00\x00\x3C"sv)) return settledUtf32(prefix, true, 0);
  if (startsWithBytes(prefix, "\x3C\x00\x00\x00"sv)) return settledUtf32(prefix, false, 0);
  if (startsWithBytes(prefix, "\xFE\xFF"sv)) return settledUtf16(prefix, true, 2);
  if (startsWithBytes(prefix, "\xFF\xFE"sv)) return settledUtf16(prefix, false, 2);
  if (startsWithBytes(prefix, "\x00\x3C\x00\x3F"sv)) return settledUtf16(prefix, true, 0);
  if (startsWithBytes(prefix, "\x3C\x00\x3F\x00"sv)) return settledUtf16(prefix, false, 0);
  // expat reads UTF-8 after its byte-order mark itself.
  if (startsWithBytes(prefix, "\xEF\xBB\xBF"sv)) {
    return settledEncoding(EncodingChoice(), prefix.substr(3), {"UTF-8", "UTF8"});
  }
  if (startsWithBytes(prefix, "\x4C\x6F\xA7\x94"sv)) return choiceForEbcdic(prefix);
  return choiceFromDeclaration(prefix, std::string());
}

Transcoder::Transcoder(const std::string& from) : descriptor_(iconv_open("UTF-8", from.c_str())) {
  copiesAscii_ = isOpen() && isSingleByteOverAscii();
}

Transcoder::~Transcoder() {
  if (isOpen()) iconv_close(descriptor_);
}

// Asks iconv about each byte alone: an encoding where no byte starts a longer sequence, shifts a
// state or waits for a combining byte, and every byte below 0x80 stands for itself, cannot use
// ASCII bytes inside other characters.
bool Transcoder::isSingleByteOverAscii() {
  bool singleByte = true;
  for (int value = 0; value < 256 && singleByte; ++value) {
    char byte = static_cast<char>(value);
    std::array<char, 8> converted;
    std::string_view input(&byte, 1);
    char* output = converted.data();
    std::size_t space = converted.size();
    Status status = convertWithIconv(input, output, space);
    std::string_view result(converted.data(), static_cast<std::size_t>(output - converted.data()));
    if (value < 0x80) {
      singleByte = status == Status::kDone && result == std::string_view(&byte, 1);
    } else {
      // A byte that converts to nothing is held back to combine with the next (windows-1255
      // composes Hebrew points so); such an encoding must go through iconv whole.
      singleByte = (status == Status::kDone && !result.empty()) || status == Status::kInvalid;
    }
    iconv(descriptor_, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
  }
  return singleByte;
}

Transcoder::Status Transcoder::convert(std::string_view& input, char*& output,
                                       std::size_t& outputSpace) {
  if (!copiesAscii_) return convertWithIconv(input, output, outputSpace);
  auto isAscii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
  while (!input.empty()) {
    std::size_t limit = std::min(input.size(), outputSpace);
    std::size_t ascii = static_cast<std::size_t>(
        std::find_if_not(input.begin(), input.begin() + limit, isAscii) - input.begin());
    std::copy_n(input.data(), ascii, output);
    output += ascii;
    outputSpace -= ascii;
    input.remove_prefix(ascii);
    if (input.empty()) break;
    if (outputSpace == 0) return Status::kOutputFull;
    if (isAscii(input.front())) continue;
    std::size_t others =
        static_cast<std::size_t>(std::find_if(input.begin(), input.end(), isAscii) - input.begin());
    std::string_view run = input.substr(0, others);
    Status status = convertWithIconv(run, output, outputSpace);
    input.remove_prefix(others - run.size());
    if (status != Status::kDone) return status;
  }
  return Status::kDone;
}

Transcoder::Status Transcoder::convertWithIconv(std::string_view& input, char*& output,
                                                std::size_t& outputSpace) {
  char* in = const_cast<char*>(input.data());
  std::size_t inLeft = input.size();
  std::size_t result = iconv(descriptor_, &in, &inLeft, &output, &outputSpace);
  int failure = errno;
  input = std::string_view(in, inLeft);
  if (result != static_cast<std::size_t>(-1)) return Status::kDone;
  if (failure == E2BIG) return Status::kOutputFull;
  if (failure == EINVAL) return Status::kIncomplete;
  return Status::kInvalid;
}

bool Transcoder::finish(char*& output, std::size_t& outputSpace) {
  return iconv(descriptor_, nullptr, nullptr, &output, &outputSpace) !=
         static_cast<std::size_t>(-1);
}

}  // namespace orvane::detail
