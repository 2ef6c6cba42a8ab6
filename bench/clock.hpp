#pragma once

// The clock benchmarks time rounds by: the wall clock, or the process's CPU time (`--clock cpu`),
// which a machine shared with other work disturbs less.

#include <time.h>

#include <chrono>

namespace orvane::bench {

inline bool cpuClock = false;

// Seconds from some fixed start, on the chosen clock.
inline double now() {
  if (cpuClock) {
    timespec time;
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace orvane::bench
