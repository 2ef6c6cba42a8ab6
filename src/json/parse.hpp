#pragma once

// A JSON text read into a tree on the calling thread, as every read path ends up doing for what
// it does not hand to other threads, and the reader's flags each path reads with.

#include <cstddef>
#include <orvane/value.hpp>

#include "json/rapidjson.hpp"
#include "json/tree_builder.hpp"

namespace orvane::json {

inline constexpr unsigned kFastFlags =
    rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
inline constexpr unsigned kCheckingFlags = kFastFlags | rapidjson::kParseValidateEncodingFlag;

// Runs the reader over input; on failure gives the code and offset, with no tree. kFastFlags
// is for text already known to be UTF-8 (checked whole, much faster than the reader's check of
// every byte); kCheckingFlags has the reader check and place bad bytes.
template <unsigned kFlags, typename Input>
Value parse(Input& input, bool checkStrings, rapidjson::ParseErrorCode& code, std::size_t& offset) {
  rapidjson::Reader reader;
  JSONTreeBuilder builder(checkStrings);
  rapidjson::ParseResult result = reader.Parse<kFlags>(input, builder);
  code = builder.stoppedOnNumberTooBig() ? rapidjson::kParseErrorNumberTooBig : result.Code();
  offset = result.Offset();
  return result.IsError() ? Value() : builder.takeResult();
}

}  // namespace orvane::json
