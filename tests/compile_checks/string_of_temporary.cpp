// expect: error matching a temporary's text dies: use str\(\)
// The title is a temporary Value; a short title lives inside it and dies with it.
#include <orvane/value.hpp>
#include <string_view>

std::string_view title(const orvane::Dictionary& feed) {
  std::string_view t = feed.stringValueForKeyPath("channel.title").string();
  return t;
}
