#pragma once

// Pieces of text made on several threads and taken in order: the writers use it for the
// elements of a large array, a block of elements to a piece. Internal.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "threads/cores.hpp"
#include "threads/stop_signal.hpp"

namespace orvane::threads {

// Makes pieces 0 to count - 1 with make(i) (giving a std::string) on up to threads threads,
// this one among them, and hands each to take(text) in order, holding at most two per thread at
// once; take gives false to stop. An exception from make is thrown here, after every thread
// stopped. Gives false when take stopped.
template <typename Make, typename Take>
bool makeInOrder(std::size_t count, std::size_t threads, Make make, Take take) {
  struct Slot {
    std::string text;
    bool done = false;
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Slot> slots(2 * std::max<std::size_t>(threads, 1));
  std::size_t next = 0;   // the next piece to make
  std::size_t taken = 0;  // pieces taken so far
  StopSignal stopped;     // raised under the lock, so that a waiting worker wakes to see it
  std::exception_ptr failure;

  // Takes the next piece to make, once its slot is free.
  auto claim = [&]() -> std::optional<std::size_t> {
    std::unique_lock lock(mutex);
    changed.wait(lock,
                 [&] { return stopped.raised() || next >= count || next < taken + slots.size(); });
    if (stopped.raised() || next >= count) return std::nullopt;
    return next++;
  };
  auto work = [&] {
    try {
      while (std::optional<std::size_t> piece = claim()) {
        std::string text = make(*piece);
        std::lock_guard lock(mutex);
        Slot& slot = slots[*piece % slots.size()];
        slot.text = std::move(text);
        slot.done = true;
        changed.notify_all();
      }
    } catch (...) {
      std::lock_guard lock(mutex);
      if (!failure) failure = std::current_exception();
      stopped.raise();
      changed.notify_all();
    }
  };
  std::vector<std::thread> workers;
  try {
    for (std::size_t i = 1; i < threads; ++i) workers.emplace_back(work);
  } catch (const std::system_error&) {
    // No more threads to be had: the ones started, or this one alone, make the pieces.
  } catch (const std::bad_alloc&) {
    // Nor the memory to start one: likewise.
  }
  auto finish = [&] {
    {
      std::lock_guard lock(mutex);
      stopped.raise();
      changed.notify_all();
    }
    for (std::thread& worker : workers) worker.join();
  };

  bool accepted = true;
  try {
    for (std::size_t piece = 0; piece < count && accepted; ++piece) {
      std::string text;
      if (workers.empty()) {
        text = make(piece);
      } else {
        std::unique_lock lock(mutex);
        Slot& slot = slots[piece % slots.size()];
        changed.wait(lock, [&] { return slot.done || failure; });
        if (failure) break;
        text = std::move(slot.text);
        slot.done = false;
        ++taken;
        changed.notify_all();
      }
      accepted = take(std::move(text));
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  if (failure) std::rethrow_exception(failure);
  return accepted;
}

// Arrays of at least this many elements are worth writing on several threads, a block of
// kElementsPerBlock elements to a piece.
inline constexpr std::size_t kLargeArray = 8192;
inline constexpr std::size_t kElementsPerBlock = 2048;

// makeInOrder over the elements [begin, end) of an array, a block at a time: make(from, to,
// first) gives the text of elements [from, to), first telling whether from is the array's first.
template <typename Element, typename Make, typename Take>
bool makeBlocksInOrder(const Element* begin, const Element* end, Make make, Take take) {
  const auto count = static_cast<std::size_t>(end - begin);
  const std::size_t blocks = (count + kElementsPerBlock - 1) / kElementsPerBlock;
  return makeInOrder(
      blocks, threadsForPieces(),
      [&](std::size_t block) {
        const Element* from = begin + block * kElementsPerBlock;
        const Element* to = from + std::min(kElementsPerBlock, count - block * kElementsPerBlock);
        return make(from, to, block == 0);
      },
      take);
}

}  // namespace orvane::threads
