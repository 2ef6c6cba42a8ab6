// expect: error matching Iterator begin\(\) const&&.*may dangle: name the handle
#include <orvane/value.hpp>

bool hasAttributes(const orvane::Dictionary& node) {
  auto first = node.attributes().begin();
  return first != orvane::Dictionary::Iterator();
}
