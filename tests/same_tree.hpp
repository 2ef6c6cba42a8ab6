#pragma once

// Comparing trees in tests: deep equality that also asks for the keys in the same order.

#include <cstddef>
#include <orvane/value.hpp>
#include <utility>
#include <vector>

namespace orvane::test {

// Equal values with their keys in the same order, walked with a stack.
inline bool sameInOrder(const Value& first, const Value& second) {
  std::vector<std::pair<Value, Value>> pending{{first, second}};
  while (!pending.empty()) {
    auto [a, b] = std::move(pending.back());
    pending.pop_back();
    if (a.kind() != b.kind()) return false;
    if (Dictionary x = a.dictionary()) {
      Dictionary y = b.dictionary();
      if (x.count() != y.count()) return false;
      auto other = y.begin();
      for (const auto& entry : x) {
        if (entry.key != (*other).key) return false;
        pending.emplace_back(entry.value, (*other).value);
        ++other;
      }
    } else if (Array x = a.array()) {
      Array y = b.array();
      if (x.count() != y.count()) return false;
      for (std::size_t i = 0; i < x.count(); ++i) pending.emplace_back(x[i], y[i]);
    } else if (!(a == b)) {
      return false;
    }
  }
  return true;
}

}  // namespace orvane::test
