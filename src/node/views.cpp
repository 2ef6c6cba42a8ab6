// A dictionary seen as an element: its attributes, child elements, comments, name and text.

#include <orvane/value.hpp>

#include "node/layout.hpp"
#include "node/storage.hpp"

namespace orvane {

using detail::Access;
using detail::DictionaryStorage;
using detail::Entry;
using detail::isAttributeKey;
using detail::isChildKey;
using detail::kAttributesKey;
using detail::kCommentsKey;
using detail::kNameKey;
using detail::kTextKey;

namespace {

// The table under "__attributes" counts only when it is a dictionary with entries.
Dictionary nonEmptyTable(const Value& table) {
  // An empty table comes back as a default Dictionary, which is also what attributes() gives when
  // it collects no keys, so callers meet one form of "no attributes".
  Dictionary dictionary = table.dictionary();
  return dictionary.empty() ? Dictionary() : dictionary;
}

}  // namespace

// Attributes are stored in one of two ways, and the table under kAttributesKey wins: when it is
// present, even empty, the element's own entries are not searched. Otherwise a new dictionary is
// built from the entries whose keys isAttributeKey accepts, in their order.
Dictionary Dictionary::attributes() const {
  if (storage_ == nullptr) return {};
  if (const Value* table = storage_->find(kAttributesKey)) return nonEmptyTable(*table);
  Dictionary result;
  for (const Entry& entry : storage_->entries()) {
    std::string_view key = entry.key.string();
    if (!isAttributeKey(key)) continue;
    // Made at the first match, so an element without attribute keys gives the default Dictionary.
    if (!result) result = make();
    // Drops the one character that marks the key as an attribute. isAttributeKey has to refuse an
    // empty key, on which substr(1) would throw.
    Access::storage(result)->append(Value(key.substr(1)), entry.value);
  }
  return result;
}

// Must look in the same places and in the same order as attributes(), so that the two agree; it
// builds no dictionary and stops at the first attribute key.
bool Dictionary::hasAttributes() const noexcept {
  if (storage_ == nullptr) return false;
  if (const Value* table = storage_->find(kAttributesKey)) {
    DictionaryStorage* dictionary = Access::dictionaryStorage(*table);
    return dictionary != nullptr && !dictionary->empty();
  }
  for (const Entry& entry : storage_->entries()) {
    if (isAttributeKey(entry.key.string())) return true;
  }
  return false;
}

// Unlike in attributes(), the keys are kept whole, and the default Dictionary again stands for
// none.
Dictionary Dictionary::childNodes() const {
  if (storage_ == nullptr) return {};
  Dictionary result;
  for (const Entry& entry : storage_->entries()) {
    if (!isChildKey(entry.key.string())) continue;
    if (!result) result = make();
    Access::storage(result)->append(entry.key, entry.value);
  }
  return result;
}

bool Dictionary::hasChildNodes() const noexcept {
  if (storage_ == nullptr) return false;
  for (const Entry& entry : storage_->entries()) {
    if (isChildKey(entry.key.string())) return true;
  }
  return false;
}

Value Dictionary::comments() const { return (*this)[kCommentsKey]; }

Value Dictionary::nodeName() const { return (*this)[kNameKey]; }

// Text kept in several pieces is joined by newlines: "a" and "b" give "a\nb". A value that is not
// an array is returned as it is.
Value Dictionary::innerText() const {
  Value text = (*this)[kTextKey];
  if (Array pieces = text.array()) return Value(pieces.join("\n"));
  return text;
}

// ---------------------------------------------------------------------------------------------
// Trimming

namespace {

// kInvalid is above each of these ranges and gives false, so trimming stops at malformed bytes and
// leaves them in the text.
bool isWhiteSpaceOrNewline(char32_t c) {
  if (c >= 0x09 && c <= 0x0D) return true;
  switch (c) {
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

constexpr char32_t kInvalid = 0xFFFFFFFF;

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes the well-formed UTF-8 sequence of exactly `length` bytes at text, or gives kInvalid.
char32_t decodeSequence(const unsigned char* text, std::size_t length) {
  // The lead byte tells the length and holds the top bits; each further byte adds six. E3 80 80
  // starts with 3, becomes 0xC0, then 0x3000. length must be at least 1.
  unsigned char lead = text[0];
  std::size_t expected;
  char32_t c;
  if (lead < 0x80) {
    expected = 1;
    c = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    expected = 2;
    c = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    expected = 3;
    c = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    expected = 4;
    c = lead & 0x07;
  } else {
    return kInvalid;
  }
  if (expected != length) return kInvalid;
  for (std::size_t i = 1; i < length; ++i) {
    if (!isContinuation(text[i])) return kInvalid;
    c = (c << 6) | (text[i] & 0x3F);
  }
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  // Refuses characters written longer than they need to be: C0 A0 would decode to 0x20, below the
  // 0x80 that two bytes start at, and so is not trimmed as a space.
  if (c < kSmallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kInvalid;
  return c;
}

std::size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// ASCII white space is settled without decoding: the text between indented elements is all of it.
bool isASCIIWhiteSpace(unsigned char byte) { return byte == ' ' || (byte >= 0x09 && byte <= 0x0D); }

// Bytes of white space at the front of text.
std::size_t leadingWhiteSpace(std::string_view text) {
  auto bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t position = 0;
  while (position < text.size() && bytes[position] < 0x80) {
    if (!isASCIIWhiteSpace(bytes[position])) return position;
    ++position;
  }
  while (position < text.size()) {
    std::size_t length = sequenceLength(bytes[position]);
    // Without the size test a sequence cut off by the end of text would be read past it.
    if (length == 0 || position + length > text.size()) break;
    if (!isWhiteSpaceOrNewline(decodeSequence(bytes + position, length))) break;
    position += length;
  }
  return position;
}

// Bytes of white space at the end of text.
std::size_t trailingWhiteSpace(std::string_view text) {
  auto bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t end = text.size();
  while (end > 0 && bytes[end - 1] < 0x80) {
    if (!isASCIIWhiteSpace(bytes[end - 1])) return text.size() - end;
    --end;
  }
  while (end > 0) {
    // Steps back over continuation bytes to a possible lead, four bytes at most. For 'a' E2 80 A8
    // it stops at E2, and the three bytes decode to 0x2028. A run whose length does not fit its
    // lead is refused by decodeSequence.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && isContinuation(bytes[start])) --start;
    if (!isWhiteSpaceOrNewline(decodeSequence(bytes + start, end - start))) break;
    end = start;
  }
  return text.size() - end;
}

}  // namespace

std::string_view trimWhiteSpace(std::string_view text) noexcept {
  // The front goes first and the end is measured on what remains. In text that is all white space
  // the second call then finds nothing, where counting the same bytes twice would remove more than
  // there is.
  text.remove_prefix(leadingWhiteSpace(text));
  text.remove_suffix(trailingWhiteSpace(text));
  return text;
}

}  // namespace orvane
