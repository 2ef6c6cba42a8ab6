// Key-path lookup: the input is a key path, a line feed, then a document.

#include <cstddef>
#include <cstdint>
#include <orvane/orvane.hpp>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t split = input.find('\n');
  if (split == std::string_view::npos) return 0;
  std::string_view path = input.substr(0, split);
  orvane::Dictionary tree = orvane::dictionaryWithXMLString(input.substr(split + 1));
  (void)tree.valueForKeyPath(path);
  (void)tree.arrayValueForKeyPath(path);
  (void)tree.stringValueForKeyPath(path).description();
  orvane::Value node = tree.dictionaryValueForKeyPath(path);
  if (node.isDictionary()) (void)node.dictionary().innerText();
  return 0;
}
