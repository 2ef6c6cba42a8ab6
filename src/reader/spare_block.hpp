#pragma once

// The memory of one object of a kind, kept by each thread for the next object of that kind it
// makes. The reader makes a parser's state and a builder's table once per document, each over a
// kilobyte, and malloc serves a block that large only after putting back together the small
// blocks freed since (the nodes of the last small tree, say), which costs a small document more
// than reading a hundred of its bytes. Each object is still made and destroyed as any other;
// only its memory comes round again.

#include <cstddef>
#include <new>
#include <utility>

namespace orvane::detail {

template <typename Kind>
class SpareBlock {
 public:
  static void* take(std::size_t size) {
    if (size == sizeof(Kind)) {
      if (void* block = std::exchange(slot().block, nullptr)) return block;
    }
    return ::operator new(size);
  }

  static void give(void* block, std::size_t size) noexcept {
    Slot& spare = slot();
    if (size == sizeof(Kind) && spare.block == nullptr) {
      spare.block = block;
      return;
    }
    ::operator delete(block);
  }

 private:
  struct Slot {
    void* block = nullptr;
    ~Slot() { ::operator delete(std::exchange(block, nullptr)); }
  };

  static Slot& slot() noexcept {
    thread_local Slot spare;
    return spare;
  }
};

}  // namespace orvane::detail
