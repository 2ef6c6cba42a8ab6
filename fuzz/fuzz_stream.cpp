// Streamed reads of any bytes under any settings, at paths of one and two keys of any name,
// stopped after a number of elements the input chooses: never a crash, a hang or a leak, and
// whatever rest comes back can be written and described.

#include <cstdint>
#include <cstdlib>

#include "fuzz_settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto input = orvane::fuzz::takeSettings(data, size);
  // The third byte: how many elements to take before stopping (0: all).
  unsigned stopAfter = size > 2 ? data[2] % 8 : 0;
  for (const char* path : {"*", "*.*"}) {
    unsigned seen = 0;
    orvane::XMLParser parser(input.document);
    parser.setShouldProcessNamespaces(input.processNamespaces);
    orvane::XMLParseError error;
    orvane::Dictionary rest = input.reader.streamNodes(
        parser, path,
        [&](const orvane::Value& node) {
          (void)node.description();
          return stopAfter == 0 || ++seen < stopAfter;
        },
        error);
    if (rest) {
      (void)orvane::XMLString(rest);
      (void)orvane::Value(rest).description();
    }
  }
  return 0;
}
