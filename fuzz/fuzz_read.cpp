// Reading any bytes under any settings: never a crash, a hang or a leak; whatever tree comes back
// can be written and described. When the first byte's top bit is set, the read runs once with
// the scanning on a second thread as well, and both must give the same tree and error.

#include <cstdint>
#include <cstdlib>

#include "fuzz_settings.hpp"
#include "reader/read_ahead.hpp"

namespace {

orvane::Dictionary read(orvane::fuzz::FuzzInput& input, orvane::XMLParseError& error) {
  orvane::XMLParser parser(input.document);
  parser.setShouldProcessNamespaces(input.processNamespaces);
  return input.reader.dictionaryWithParser(parser, error);
}

bool sameError(const orvane::XMLParseError& a, const orvane::XMLParseError& b) {
  return a.code == b.code && a.message == b.message && a.line == b.line && a.column == b.column;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto input = orvane::fuzz::takeSettings(data, size);
  const bool alsoOnTwoThreads = size > 0 && (data[0] & 0x80);
  orvane::XMLParseError error;
  orvane::detail::setReadAheadThreshold(UINT64_MAX);
  orvane::Dictionary tree = read(input, error);
  if (alsoOnTwoThreads) {
    orvane::XMLParseError twoError;
    orvane::detail::setReadAheadThreshold(1);
    orvane::Dictionary two = read(input, twoError);
    if (!(two == tree) || two.isAbsent() != tree.isAbsent() || !sameError(error, twoError)) {
      std::abort();
    }
  }
  if (tree) {
    (void)orvane::XMLString(tree);
    (void)orvane::Value(tree).description();
  }
  return 0;
}
