// JSON reading, and JSON -> XML: any text gives a tree or absent with an error; a tree read from
// JSON writes back as JSON that reads to an equal tree, and writes as XML without a crash.

#include <orvane/json.hpp>
#include <orvane/orvane.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  orvane::JSONParseError error;
  orvane::Value tree = orvane::fromJSON(text, error);
  if (error || !tree) return 0;

  for (bool pretty : {false, true}) {
    orvane::Value again = orvane::fromJSON(orvane::toJSON(tree, {.pretty = pretty}));
    if (!(again == tree)) std::abort();
  }
  if (orvane::Dictionary dictionary = tree.dictionary()) {
    (void)orvane::XMLString(dictionary);
    (void)orvane::innerXML(dictionary);
  }
  (void)orvane::XMLURLParser::XMLStringForNode(tree, "item");
  return 0;
}
