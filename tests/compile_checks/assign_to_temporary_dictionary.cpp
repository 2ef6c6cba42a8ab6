// expect: error matching Dictionary& operator=.*a temporary: use set\(\)
#include <orvane/value.hpp>

void replace(orvane::Value& node) { node.dictionary() = orvane::Dictionary::make(); }
