#include "node/spare_blocks.hpp"

namespace orvane::detail {

constinit thread_local SpareBlocks SpareBlocks::here_;

// Made on a thread's first kept block; its destruction, when the thread ends, frees them.
struct SpareBlocksCloser {
  ~SpareBlocksCloser() { SpareBlocks::ofThisThread().close(); }
};

void SpareBlocks::open() noexcept {
  thread_local SpareBlocksCloser closer;
  (void)closer;
  state_ = State::Open;
}

void SpareBlocks::close() noexcept {
  freeKept();
  state_ = State::Closed;
}

void SpareBlocks::freeKept() noexcept {
  for (std::size_t sizeClass = 0; sizeClass < kClasses; ++sizeClass) {
    while (FreeBlock* block = heads_[sizeClass]) {
      unpoison(block, bytesOf(sizeClass));
      heads_[sizeClass] = block->next;
      ::operator delete(block);
    }
  }
  keptBytes_ = 0;
}

}  // namespace orvane::detail
