#pragma once

// How work in flight on other threads is told that it is no longer wanted: a signal that any
// thread may raise, once, and that the work looks at between steps. Internal.

#include <atomic>

namespace orvane::threads {

class StopSignal {
 public:
  void raise() noexcept { raised_.store(true, std::memory_order_relaxed); }
  bool raised() const noexcept { return raised_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> raised_{false};
};

}  // namespace orvane::threads
