#pragma once

// The containers a walk of a tree is inside, so that one met again inside itself is noticed: a
// hand-built tree may hold a container within itself, and a walk that went into it again would
// never end. Internal: the XML and JSON writers and the key paths walk trees with it.

#include <atomic>
#include <cstddef>
#include <unordered_set>
#include <vector>

#include "node/storage.hpp"

namespace orvane::detail {

// The containers are searched in place while few; past that they are also kept in a set, so that
// deep trees of shared containers are not searched one by one for every container. Copies are
// independent: a walk of a part of the tree on another thread starts from a copy.
class OpenContainers {
 public:
  bool contains(const Object* container) const {
    std::size_t searched = listed_.size() < kSearchedInPlace ? listed_.size() : kSearchedInPlace;
    for (std::size_t i = 0; i < searched; ++i) {
      if (listed_[i] == container) return true;
    }
    return listed_.size() > kSearchedInPlace && many_.contains(container);
  }

  void push(const Object* container) {
    if (listed_.size() >= kSearchedInPlace) many_.insert(container);
    listed_.push_back(container);
  }

  // Forgets the container pushed last.
  void pop() {
    if (listed_.size() > kSearchedInPlace) many_.erase(listed_.back());
    listed_.pop_back();
  }

  // For walks that list only what could repeat. The first container met again on the way down
  // is held by two different references (the one it was first reached through, and the one that
  // leads back to it), so a container held only once cannot start a repetition and need not be
  // listed; in a tree the reader built, only the top one, which the caller holds too, is.
  // False when container is open already, and the walk goes not into it; otherwise listed
  // tells whether it was listed, to be passed to leave() when the walk comes out of it.
  bool enter(const Object* container, bool& listed) {
    listed = false;
    if (container->references.load(std::memory_order_relaxed) <= 1) return true;
    if (contains(container)) return false;
    push(container);
    listed = true;
    return true;
  }

  void leave(bool listed) {
    if (listed) pop();
  }

 private:
  static constexpr std::size_t kSearchedInPlace = 16;

  std::vector<const Object*> listed_;
  std::unordered_set<const Object*> many_;
};

}  // namespace orvane::detail
