#pragma once

// How many cores this process may run on, and how many threads its parts use. Internal.

#include <algorithm>
#include <cstddef>

#include "platform/system.hpp"

namespace orvane::threads {

// The cores the process is allowed to run on (taskset, a container's cpuset), which may be
// fewer than the machine has; at least 1.
inline std::size_t usableCores() {
  static const std::size_t kCores = platform::allowedCores();
  return kCores;
}

// The threads worth using to read pieces of one input: one per core, this one among them, and
// at most eight.
inline std::size_t threadsForReading() {
  static const std::size_t kThreads = std::clamp<std::size_t>(usableCores(), 1, 8);
  return kThreads;
}

// The threads worth using to make the pieces of a large text (makeInOrder): up to four, fewer
// on a smaller machine, at least one.
inline std::size_t threadsForPieces() {
  static const std::size_t kThreads = std::clamp<std::size_t>(usableCores(), 1, 4);
  return kThreads;
}

}  // namespace orvane::threads
