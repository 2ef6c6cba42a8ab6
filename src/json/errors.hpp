#pragma once

// Where a JSON read failed, and the JSONParseError that tells it: RapidJSON's code and offset,
// with the line and column of that offset.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <orvane/json.hpp>
#include <string_view>

#include "json/rapidjson.hpp"
#include "json/utf8.hpp"

namespace orvane::json {

// Counts lines and characters over the text read so far, so that an offset can be turned into
// a 1-based line and column (in characters of the line).
class Position {
 public:
  void advance(std::string_view text) {
    std::size_t lastBreak = text.rfind('\n');
    if (lastBreak == std::string_view::npos) {
      column_ += countCharacters(text);
    } else {
      lines_ += static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
      column_ = countCharacters(text.substr(lastBreak + 1));
    }
  }
  std::uint64_t line() const { return lines_ + 1; }
  std::uint64_t column() const { return column_ + 1; }

 private:
  std::uint64_t lines_ = 0;
  std::uint64_t column_ = 0;  // characters since the last line break
};

// Fills in error for a read that failed with code at offset, which lies at `at`.
void fail(rapidjson::ParseErrorCode code, std::size_t offset, const Position& at,
          JSONParseError& error);

// Where a text read from memory fails, as a read into a tree would say (a NUL byte after the
// root included); false when it reads whole after all.
bool locateFault(std::string_view text, bool utf8, rapidjson::ParseErrorCode& code,
                 std::size_t& offset);

}  // namespace orvane::json
