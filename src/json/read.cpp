// Reading JSON text from memory: which way a text is read (in pieces, on two threads or on one),
// and where a malformed one fails.

#include <algorithm>
#include <orvane/json.hpp>
#include <string_view>
#include <utility>

#include "json/errors.hpp"
#include "json/parse.hpp"
#include "json/pieces.hpp"
#include "json/rapidjson.hpp"
#include "json/tree_builder.hpp"
#include "json/two_threads.hpp"
#include "text/utf8.hpp"
#include "threads/event_blocks.hpp"

namespace orvane {

using json::kCheckingFlags;
using json::kFastFlags;
using json::kTwoThreadText;
using json::mayEscapeLowSurrogate;
using json::parse;
using json::parseOnTwoThreads;
using json::PiecesRead;
using json::TextInput;
using text::isValidUTF8;
using text::TextPosition;

Value fromJSON(std::string_view text) {
  JSONParseError ignored;
  return fromJSON(text, ignored);
}

Value fromJSON(std::string_view text, JSONParseError& error) {
  error = JSONParseError();
  PiecesRead pieces = json::readInPieces(text);
  if (pieces.outcome == PiecesRead::Outcome::Read) return std::move(pieces.tree);
  TextInput input(text);
  rapidjson::ParseErrorCode code = rapidjson::kParseErrorNone;
  std::size_t offset = 0;
  const bool utf8 = isValidUTF8(text);
  auto read = [&]() -> Value {
    if (!utf8) return parse<kCheckingFlags>(input, true, code, offset);
    if (text.size() >= kTwoThreadText && threads::hasSecondCore()) {
      return parseOnTwoThreads(input, text.size(), mayEscapeLowSurrogate(text), code, offset);
    }
    return parse<kFastFlags>(input, mayEscapeLowSurrogate(text), code, offset);
  };
  // Of a malformed text only the fault is wanted: a second tree would add to what the pieces held.
  Value tree = pieces.outcome != PiecesRead::Outcome::Malformed ||
                       !json::locateFault(text, utf8, code, offset)
                   ? read()
                   : Value();
  // The stream reads a NUL byte as the end of the text; anything after it is still trailing.
  if (code == rapidjson::kParseErrorNone && input.Tell() < text.size()) {
    code = rapidjson::kParseErrorDocumentRootNotSingular;
    offset = input.Tell();
  }
  if (code == rapidjson::kParseErrorNone) return tree;
  TextPosition at;
  at.advanceOverLineFeeds(text.substr(0, std::min(offset, text.size())));
  json::fail(code, offset, at, error);
  return Value();
}

}  // namespace orvane
