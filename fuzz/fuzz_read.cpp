// Reading any bytes under any settings: never a crash, a hang or a leak; whatever tree comes back
// can be written and described.

#include "fuzz_settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto input = orvane::fuzz::takeSettings(data, size);
  orvane::XMLParser parser(input.document);
  parser.setShouldProcessNamespaces(input.processNamespaces);
  orvane::XMLParseError error;
  orvane::Dictionary tree = input.reader.dictionaryWithParser(parser, error);
  if (tree) {
    (void)orvane::XMLString(tree);
    (void)orvane::Value(tree).description();
  }
  return 0;
}
