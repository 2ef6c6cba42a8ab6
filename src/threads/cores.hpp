#pragma once

// How many cores this process may run on. Internal.

#include <sched.h>

#include <cstddef>
#include <thread>

namespace orvane::threads {

// The cores the process is allowed to run on (taskset, a container's cpuset), which may be
// fewer than the machine has; at least 1.
inline std::size_t usableCores() {
  static const std::size_t kCores = [] {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
      return static_cast<std::size_t>(CPU_COUNT(&allowed));
    }
    unsigned reported = std::thread::hardware_concurrency();
    return static_cast<std::size_t>(reported == 0 ? 1 : reported);
  }();
  return kCores;
}

}  // namespace orvane::threads
