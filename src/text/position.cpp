// Lines and columns counted over UTF-8 text.

#include "text/position.hpp"

#include <algorithm>
#include <cstddef>

#include "text/utf8.hpp"

namespace orvane::text {
namespace {

// The column after text, whose last line break (if any) stands at lastBreak.
std::uint64_t columnAfter(std::string_view text, std::size_t lastBreak, std::uint64_t column) {
  if (lastBreak == std::string_view::npos) return column + countCharacters(text);
  return countCharacters(text.substr(lastBreak + 1));
}

}  // namespace

// Runs over every converted byte, so it counts in bulk: line feeds with a plain count, carriage
// returns (rare) one by one, and characters only after the last line break.
void TextPosition::advance(std::string_view text) noexcept {
  if (text.empty()) return;
  std::uint64_t breaks = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  // A line feed right after a carriage return ends no further line.
  if (afterCarriageReturn && text.front() == '\n') --breaks;
  for (std::size_t at = text.find('\r'); at != std::string_view::npos;
       at = text.find('\r', at + 1)) {
    if (at + 1 == text.size() || text[at + 1] != '\n') ++breaks;
  }
  line += breaks;
  column = columnAfter(text, text.find_last_of("\r\n"), column);
  afterCarriageReturn = text.back() == '\r';
}

void TextPosition::advanceOverLineFeeds(std::string_view text) noexcept {
  std::size_t lastBreak = text.rfind('\n');
  if (lastBreak != std::string_view::npos) {
    line += static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  }
  column = columnAfter(text, lastBreak, column);
}

}  // namespace orvane::text
