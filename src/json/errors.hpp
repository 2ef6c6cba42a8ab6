#pragma once

// Where a JSON read failed, and the JSONParseError that tells it: RapidJSON's code and offset,
// with the line and column of that offset.

#include <cstddef>
#include <cstdint>
#include <orvane/json.hpp>
#include <string_view>

#include "json/rapidjson.hpp"
#include "text/position.hpp"

namespace orvane::json {

// Fills in error for a read that failed with code at offset, which lies at `at` (counted with
// advanceOverLineFeeds).
void fail(rapidjson::ParseErrorCode code, std::size_t offset, const text::TextPosition& at,
          JSONParseError& error);

// Where a text read from memory fails, as a read into a tree would say (a NUL byte after the
// root included); false when it reads whole after all.
bool locateFault(std::string_view text, bool utf8, rapidjson::ParseErrorCode& code,
                 std::size_t& offset);

}  // namespace orvane::json
