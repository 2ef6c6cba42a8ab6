#pragma once

// Events recorded on one thread and replayed on another: the readers scan a large input on a
// second thread that writes its events into blocks of bytes, while the calling thread builds the
// tree from them. This is the hand-over; threads/event_codec.hpp writes and reads the events.
// Internal.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/system.hpp"
#include "threads/cores.hpp"
#include "threads/stop_signal.hpp"

namespace orvane::threads {

// Blocks are mapped from the system and unmapped when done with, rather than taken from the
// heap: the scanning thread would leave them cached in a heap of its own after the read.
struct EventBlock {
  explicit EventBlock(std::size_t room) : capacity(room) {
    void* memory = platform::mapMemory(room);
    if (memory == nullptr) throw std::bad_alloc();
    bytes = static_cast<char*>(memory);
  }
  EventBlock(const EventBlock&) = delete;
  EventBlock& operator=(const EventBlock&) = delete;
  ~EventBlock() { platform::unmapMemory(bytes, capacity); }

  char* bytes;
  std::size_t capacity;
  std::size_t size = 0;
};

// Blocks are an eighth of the input, from 64 KiB to 1 MiB (one is larger when a single event
// needs it), and at most kBlocksInFlight exist at once: a read holds at most half its input's
// size, and 4 MiB, in events.
inline std::size_t eventBlockBytesFor(std::uint64_t inputBytes) {
  constexpr std::uint64_t kSmallest = std::uint64_t{64} << 10;
  constexpr std::uint64_t kLargest = std::uint64_t{1} << 20;
  return static_cast<std::size_t>(std::clamp(inputBytes / 8, kSmallest, kLargest));
}

// The blocks between the two threads, in order, and the empty ones waiting for reuse.
class EventChannel {
 public:
  static constexpr std::size_t kBlocksInFlight = 4;

  explicit EventChannel(std::size_t blockBytes) : blockBytes_(blockBytes) {}

  // Scanning side: a block with room for at least `room` bytes, once fewer than
  // kBlocksInFlight exist; nullptr when the building side stopped.
  std::unique_ptr<EventBlock> emptyBlock(std::size_t room) {
    std::unique_lock lock(mutex_);
    spaceFreed_.wait(
        lock, [&] { return stop_.raised() || !spare_.empty() || blocks_ < kBlocksInFlight; });
    if (stop_.raised()) return nullptr;
    std::unique_ptr<EventBlock> block;
    if (!spare_.empty()) {
      block = std::move(spare_.back());
      spare_.pop_back();
    }
    if (block && block->capacity >= room) {
      block->size = 0;
      return block;
    }
    if (block) --blocks_;
    lock.unlock();
    auto fresh = std::make_unique<EventBlock>(std::max(room, blockBytes_));
    lock.lock();
    ++blocks_;
    return fresh;
  }
  void send(std::unique_ptr<EventBlock> block) {
    {
      std::lock_guard lock(mutex_);
      if (stop_.raised()) return;
      written_.push_back(std::move(block));
    }
    blockWritten_.notify_one();
  }
  // The scanning side's last word: nothing more comes, and why it stopped early, if it threw.
  void finish(std::exception_ptr failure) noexcept {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
      failure_ = std::move(failure);
    }
    blockWritten_.notify_one();
  }

  // Building side: the next block in order; nullptr once the scanning side finished and every
  // block was taken.
  std::unique_ptr<EventBlock> receive() {
    std::unique_lock lock(mutex_);
    blockWritten_.wait(lock, [&] { return finished_ || !written_.empty(); });
    if (written_.empty()) return nullptr;
    std::unique_ptr<EventBlock> block = std::move(written_.front());
    written_.pop_front();
    return block;
  }
  void recycle(std::unique_ptr<EventBlock> block) {
    {
      std::lock_guard lock(mutex_);
      spare_.push_back(std::move(block));
    }
    spaceFreed_.notify_one();
  }
  // The building side stopped (it threw): the scanning side gets no more room.
  void stop() noexcept {
    {
      std::lock_guard lock(mutex_);
      stop_.raise();
    }
    spaceFreed_.notify_all();
  }
  std::exception_ptr failure() {
    std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  const std::size_t blockBytes_;
  std::mutex mutex_;
  std::condition_variable blockWritten_;
  std::condition_variable spaceFreed_;
  std::deque<std::unique_ptr<EventBlock>> written_;
  std::vector<std::unique_ptr<EventBlock>> spare_;
  std::size_t blocks_ = 0;  // mapped and not yet unmapped
  bool finished_ = false;
  StopSignal stop_;  // raised under the lock, so that a waiting side wakes to see it
  std::exception_ptr failure_;
};

// The scanning side's pen: room for one event at a time in the current block.
class EventWriter {
 public:
  explicit EventWriter(EventChannel& channel) : channel_(channel) {}

  // Room for the next event, which counts as written; nullptr when the building side stopped
  // (the scanning should then stop too).
  char* reserve(std::size_t room) {
    if (!block_ || block_->capacity - block_->size < room) {
      flush();
      block_ = channel_.emptyBlock(room);
      if (!block_) return nullptr;
    }
    char* out = block_->bytes + block_->size;
    block_->size += room;
    return out;
  }
  // Hands over the block being written.
  void flush() {
    if (block_ && block_->size > 0) channel_.send(std::move(block_));
  }

  template <typename T>
  static char* put(char* out, T item) {
    std::memcpy(out, &item, sizeof item);
    return out + sizeof item;
  }
  static char* put(char* out, std::string_view bytes) {
    if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
    return out + bytes.size();
  }

 private:
  EventChannel& channel_;
  std::unique_ptr<EventBlock> block_;
};

// The building side's cursor over one block.
class EventReader {
 public:
  explicit EventReader(const EventBlock& block)
      : at_(block.bytes), end_(block.bytes + block.size) {}

  bool atEnd() const noexcept { return at_ == end_; }
  template <typename T>
  T take() noexcept {
    T item;
    std::memcpy(&item, at_, sizeof item);
    at_ += sizeof item;
    return item;
  }
  std::string_view take(std::size_t length) noexcept {
    std::string_view bytes(at_, length);
    at_ += length;
    return bytes;
  }

 private:
  const char* at_;
  const char* end_;
};

// Runs scan(writer) on a second thread, writing events through an EventWriter, and build(block)
// for every block it hands over, in order, on this one. An exception from either is thrown here
// once the second thread has ended: from build at once (the scanning is told to stop), from scan
// after the blocks it handed over were built. Gives false, having run neither, when no second
// thread can be started.
template <typename Scan, typename Build>
bool scanOnSecondThread(std::size_t blockBytes, Scan scan, Build build) {
  EventChannel channel(blockBytes);
  std::thread scanner;
  try {
    scanner = std::thread([&] {
      std::exception_ptr failure;
      try {
        EventWriter writer(channel);
        scan(writer);
        writer.flush();
      } catch (...) {
        failure = std::current_exception();
      }
      channel.finish(std::move(failure));
    });
  } catch (const std::system_error&) {
    return false;
  }
  struct Join {
    EventChannel& channel;
    std::thread& scanner;
    bool done = false;
    ~Join() {
      if (!done) channel.stop();
      scanner.join();
    }
  } join{channel, scanner};
  while (std::unique_ptr<EventBlock> block = channel.receive()) {
    build(static_cast<const EventBlock&>(*block));
    channel.recycle(std::move(block));
  }
  join.done = true;
  if (std::exception_ptr failure = channel.failure()) std::rethrow_exception(failure);
  return true;
}

// Whether the process may run on a second core, for a second thread to run on.
inline bool hasSecondCore() {
  static const bool second = usableCores() > 1;
  return second;
}

}  // namespace orvane::threads
