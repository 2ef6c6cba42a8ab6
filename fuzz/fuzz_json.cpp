// JSON reading, and JSON -> XML: any text gives a tree or absent with an error; a tree read from
// JSON writes back as JSON that reads to an equal tree, and writes as XML without a crash. A
// third of the inputs are read once more split in pieces on several threads, and both reads must
// give the same tree and error.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <orvane/json.hpp>
#include <orvane/orvane.hpp>
#include <string_view>

#include "json/pieces.hpp"

namespace {

bool sameRead(const orvane::Value& a, const orvane::JSONParseError& aError, const orvane::Value& b,
              const orvane::JSONParseError& bError) {
  return a == b && a.kind() == b.kind() && orvane::toJSON(a) == orvane::toJSON(b) &&
         aError.code == bError.code && aError.message == bError.message &&
         aError.offset == bError.offset && aError.line == bError.line &&
         aError.column == bError.column;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  orvane::JSONParseError error;
  orvane::Value tree = orvane::fromJSON(text, error);

  if (size % 3 == 0) {
    // Two to eight pieces, split points looked for from a few bytes to the whole input on.
    orvane::json::detail::setPieceReading(2 + size % 7, 1, std::uint64_t{4} << (size % 11));
    orvane::JSONParseError piecesError;
    orvane::Value inPieces = orvane::fromJSON(text, piecesError);
    orvane::json::detail::setPieceReading(0, 0, 0);
    if (!sameRead(tree, error, inPieces, piecesError)) std::abort();
  }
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
