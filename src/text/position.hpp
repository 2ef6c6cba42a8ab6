#pragma once

// Line and column reached in UTF-8 text, for the positions the readers give in their errors.

#include <cstdint>
#include <string_view>

namespace orvane::text {

// 1-based line, 0-based column in characters. XML and JSON end lines differently, so each reader
// advances the way its own format counts.
struct TextPosition {
  std::uint64_t line = 1;
  std::uint64_t column = 0;
  bool afterCarriageReturn = false;

  // CR, LF and CR LF each end a line, as expat counts them.
  void advance(std::string_view text) noexcept;
  // Only LF ends a line, as JSON positions are told.
  void advanceOverLineFeeds(std::string_view text) noexcept;
};

}  // namespace orvane::text
