// expect: error matching values\(\) const&&.*may dangle: name the handle
// arrayValueForKeyPath makes a new array around a single element.
#include <orvane/value.hpp>
#include <span>

std::span<orvane::Value> items(const orvane::Dictionary& feed) {
  return feed.arrayValueForKeyPath("channel.item").values();
}
