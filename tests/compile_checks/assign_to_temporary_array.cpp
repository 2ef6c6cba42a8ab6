// expect: error matching Array& operator=.*a temporary: use set\(\)
#include <orvane/value.hpp>

void replace(orvane::Dictionary& node) {
  node.arrayValueForKeyPath("item") = orvane::Array::make();
}
