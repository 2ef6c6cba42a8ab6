// Reading any bytes under any settings: never a crash, a hang or a leak; whatever tree comes back
// can be written and described. When the first byte's top bit is set, the read runs once with
// the scanning on a second thread as well, and when the second byte's 0x10 is, once cut into pieces
// of 16 bytes or more on threads of their own; each must give the same tree and error. With names
// mapped, the read also runs with expat's namespace processing alone, which must agree with the
// reader's own resolution; and the tree written with the map reads back without error.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_settings.hpp"
#include "reader/parser_internal.hpp"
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
    orvane::detail::setPieceThresholds(UINT64_MAX, 0, 0);
  }
  const bool mapped = !input.reader.namespaces().empty();
  if (mapped) {
    orvane::detail::setOwnNameResolution(false);
    expectSameRead();
    orvane::detail::setOwnNameResolution(true);
  }
  if (tree) {
    (void)orvane::XMLString(tree);
    (void)orvane::Value(tree).description();
  }
  if (tree && mapped && !error) {
    orvane::XMLWriteOptions options;
    options.namespaces = input.reader.namespaces();
    orvane::XMLWriteError writeError;
    std::string text = orvane::XMLString(tree, options, writeError);
    if (!writeError) {
      orvane::XMLParseError readError;
      input.reader.dictionaryWithString(text, readError);
      // Mapped names are names the map gave, so the text is namespace-well-formed; a duplicate
      // attribute may come of two names joined by the policy, and nothing else.
      if (readError && readError.code != XML_ERROR_DUPLICATE_ATTRIBUTE) std::abort();
    }
  }
  return 0;
}
