// Key paths: the input is a key path, a line feed, then a document. Looking up, reading the text
// found as a number or a flag, and storing along the path must never crash, and must agree.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <orvane/orvane.hpp>
#include <string_view>

namespace {

// A text that reads as a whole number reads as the same number as a double, and one that reads
// as no number reads as no whole number either.
void checkConversions(const orvane::Value& text) {
  constexpr std::int64_t kNoInteger = std::numeric_limits<std::int64_t>::min();
  const double kNoNumber = std::numeric_limits<double>::quiet_NaN();
  std::int64_t integer = text.toInteger(kNoInteger);
  double number = text.toNumber(kNoNumber);
  if (std::isnan(number) && integer != kNoInteger) std::abort();
  if (integer != kNoInteger && number != static_cast<double>(integer)) std::abort();
  (void)text.toBoolean();
  (void)text.stringOr("fallback");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t split = input.find('\n');
  if (split == std::string_view::npos) return 0;
  std::string_view path = input.substr(0, split);
  orvane::Dictionary tree = orvane::dictionaryWithXMLString(input.substr(split + 1));
  (void)tree.valueForKeyPath(path);
  (void)tree.arrayValueForKeyPath(path);
  orvane::Value text = tree.stringValueForKeyPath(path);
  (void)text.description();
  checkConversions(text);
  orvane::Value node = tree.dictionaryValueForKeyPath(path);
  if (node.isDictionary()) (void)node.dictionary().innerText();
  // Whatever a store reports as stored can be found along the same path.
  if (tree.setValueForKeyPath(path, "stored") && !tree.valueForKeyPath(path)) std::abort();
  (void)tree.setValueForKeyPath(path, orvane::Value());
  return 0;
}
