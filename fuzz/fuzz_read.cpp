// Reading any bytes under any settings: never a crash, a hang or a leak; whatever tree comes back
// can be written and described. When the first byte's top bit is set, the read runs once with
// the scanning on a second thread as well, and when the second byte's 0x10 is, once cut into pieces
// of 16 bytes or more on threads of their own; each must give the same tree and error.

#include <cstdint>
#include <cstdlib>

#include "fuzz_settings.hpp"
#include "reader/read_ahead.hpp"
#include "reader/read_in_pieces.hpp"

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
  const bool alsoInPieces = size > 1 && (data[1] & 0x10);
  orvane::XMLParseError error;
  orvane::detail::setReadAheadThreshold(UINT64_MAX);
  orvane::detail::setPieceThresholds(UINT64_MAX, 0, 0);
  orvane::Dictionary tree = read(input, error);
  auto expectSameRead = [&] {
    orvane::XMLParseError otherError;
    orvane::Dictionary other = read(input, otherError);
    if (!(other == tree) || other.isAbsent() != tree.isAbsent() || !sameError(error, otherError)) {
      std::abort();
    }
  };
  if (alsoOnTwoThreads) {
    orvane::detail::setReadAheadThreshold(1);
    expectSameRead();
    orvane::detail::setReadAheadThreshold(UINT64_MAX);
  }
  if (alsoInPieces) {
    orvane::detail::setPieceThresholds(1, 16, 4);
    expectSameRead();
  }
  if (tree) {
    (void)orvane::XMLString(tree);
    (void)orvane::Value(tree).description();
  }
  return 0;
}
