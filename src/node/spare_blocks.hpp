#pragma once

// The small blocks trees are made of (nodes with their entries, strings too long to be held
// inline, separate entry blocks, arrays and their elements), kept by each thread when a tree
// dies, for the next tree it makes. A reader of many small documents frees one tree and builds
// the next of much the same blocks; malloc keeps only a few freed blocks of a size at hand, and
// reaches the rest of them through its slower bins, which cost a small document about a tenth of
// its read. Here each thread keeps up to kKeptBytes of blocks, by size in steps of 16 bytes up to
// kLargest, and hands them out again last in, first out, while they are still in the cache. Blocks
// are plain operator new blocks, so one freed on another thread than the one that made it is simply
// kept by the thread that freed it. A thread's blocks are freed when it ends.

#include <cstddef>
#include <cstdint>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define ORVANE_POISONS_SPARE_BLOCKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANE_POISONS_SPARE_BLOCKS 1
#endif
#endif
#ifdef ORVANE_POISONS_SPARE_BLOCKS
#include <sanitizer/asan_interface.h>
#endif

namespace orvane::detail {

class SpareBlocks {
 public:
  static constexpr std::size_t kGrain = 16;
  static constexpr std::size_t kLargest = 1024;
  // Room for the tree of a 64 KB document in the costliest shape, about 4.3 times its size, with
  // some to spare.
  static constexpr std::size_t kKeptBytes = std::size_t{512} << 10;

  // The calling thread's blocks. Reaching them costs a call in a shared library, so code that
  // frees many blocks at once reaches them once.
  static SpareBlocks& ofThisThread() noexcept { return here_; }

  // A block of at least size bytes; throws std::bad_alloc.
  void* take(std::size_t size) {
    const std::size_t sizeClass = classOf(size);
    if (sizeClass < kClasses) {
      if (FreeBlock* block = heads_[sizeClass]) {
        unpoison(block, bytesOf(sizeClass));
        heads_[sizeClass] = block->next;
        keptBytes_ -= bytesOf(sizeClass);
        return block;
      }
      // Made as large as any block of its class, so that any request of the class may reuse it.
      return ::operator new(bytesOf(sizeClass));
    }
    return ::operator new(size);
  }

  // Gives back a block that take(size) returned (for the same size, or a smaller one), on any
  // thread.
  void give(void* block, std::size_t size) noexcept {
    const std::size_t sizeClass = classOf(size);
    if (sizeClass < kClasses && keptBytes_ + bytesOf(sizeClass) <= kKeptBytes &&
        state_ != State::Closed) {
      if (state_ == State::Fresh) open();
      heads_[sizeClass] = ::new (block) FreeBlock{heads_[sizeClass]};
      keptBytes_ += bytesOf(sizeClass);
      poison(block, bytesOf(sizeClass));
      return;
    }
    ::operator delete(block);
  }

  // Frees the blocks kept, so that the next ones come from operator new again.
  void freeKept() noexcept;

 private:
  static constexpr std::size_t kClasses = kLargest / kGrain;

  struct FreeBlock {
    FreeBlock* next;
  };
  // Fresh: nothing kept yet, and nothing set to free the blocks when the thread ends. Closed: the
  // thread is ending, and blocks are freed at once.
  enum class State : std::uint8_t { Fresh, Open, Closed };

  // Class 0 serves 1 to 16 bytes, class 1 17 to 32, and so on.
  static constexpr std::size_t classOf(std::size_t size) noexcept {
    return size == 0 ? 0 : (size - 1) / kGrain;
  }
  static constexpr std::size_t bytesOf(std::size_t sizeClass) noexcept {
    return (sizeClass + 1) * kGrain;
  }

  // A kept block is poisoned past its link to the next: the leak checker follows no pointer held
  // in poisoned memory, and would take the blocks after the first for leaks.
  static void poison([[maybe_unused]] void* block, [[maybe_unused]] std::size_t bytes) noexcept {
#ifdef ORVANE_POISONS_SPARE_BLOCKS
    ASAN_POISON_MEMORY_REGION(static_cast<char*>(block) + sizeof(FreeBlock),
                              bytes - sizeof(FreeBlock));
#endif
  }
  static void unpoison([[maybe_unused]] void* block, [[maybe_unused]] std::size_t bytes) noexcept {
#ifdef ORVANE_POISONS_SPARE_BLOCKS
    ASAN_UNPOISON_MEMORY_REGION(static_cast<char*>(block) + sizeof(FreeBlock),
                                bytes - sizeof(FreeBlock));
#endif
  }

  // Sets the blocks to be freed when the thread ends.
  void open() noexcept;
  void close() noexcept;

  FreeBlock* heads_[kClasses] = {};
  std::size_t keptBytes_ = 0;
  State state_ = State::Fresh;

  // Plain data, so that reaching it costs no check of whether it was made yet, and it stays
  // usable while the thread's other objects are destroyed, in whatever order.
  static constinit thread_local SpareBlocks here_;

  friend struct SpareBlocksCloser;
};

}  // namespace orvane::detail
