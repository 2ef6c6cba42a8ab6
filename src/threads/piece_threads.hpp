#pragma once

// Pieces of work, each on a thread of its own, while the calling thread goes on with its own
// part and then takes the results in order: the readers split a large input into pieces this
// way, read the first themselves and the others on these threads. Internal.

#include <cstddef>
#include <exception>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/system.hpp"
#include "threads/cores.hpp"
#include "threads/stop_signal.hpp"

namespace orvane::threads {

// Runs work(i, stop) for i from 0 to count - 1, each on a thread of its own, started at once;
// stop is raised once the results are no longer wanted (by stop(), by any work that finds the
// whole will fail, or when the object goes), and the work looks at it to end early. A piece whose
// thread cannot be started is worked by take(i), on the calling thread. Every thread is joined
// before the object is gone. Result must be default-constructible.
template <typename Result, typename Work>
class PieceThreads {
 public:
  PieceThreads(std::size_t count, Work work) : work_(std::move(work)), pieces_(count) {
    for (std::size_t i = 0; i < count; ++i) {
      try {
        pieces_[i].thread = std::thread([this, i] { run(i); });
      } catch (const std::system_error&) {
        break;  // no thread to be had: the rest are worked when taken
      } catch (const std::bad_alloc&) {
        break;  // nor the memory to start one
      }
    }
  }
  PieceThreads(const PieceThreads&) = delete;
  PieceThreads& operator=(const PieceThreads&) = delete;
  ~PieceThreads() {
    stop_.raise();
    for (Piece& piece : pieces_) {
      if (piece.thread.joinable()) piece.thread.join();
    }
  }

  // The result of piece i, once its work is done; an exception from the work is thrown here.
  // Each piece is taken at most once.
  Result take(std::size_t i) {
    Piece& piece = pieces_[i];
    if (piece.thread.joinable()) {
      piece.thread.join();
    } else {
      run(i);
    }
    if (piece.failure) std::rethrow_exception(piece.failure);
    return std::move(piece.result);
  }

  // Tells the work still running that its results will not be taken.
  void stop() noexcept { stop_.raise(); }
  // What the work is told to stop by, for the calling thread's own part to look at too.
  StopSignal& stopSignal() noexcept { return stop_; }

 private:
  struct Piece {
    std::thread thread;
    Result result{};
    std::exception_ptr failure;
  };

  void run(std::size_t i) {
    try {
      pieces_[i].result = work_(i, stop_);
    } catch (...) {
      pieces_[i].failure = std::current_exception();
    }
  }

  Work work_;
  std::vector<Piece> pieces_;
  StopSignal stop_;
};

// Work on piece threads leaves what it freed in the heaps of those threads, where nothing else
// is likely to reuse it; this hands what of it can go back to the system.
inline void releaseMemoryFreedOnPieceThreads() { platform::releaseFreedMemory(); }

template <typename Result, typename Work>
PieceThreads<Result, Work> startPieceThreads(std::size_t count, Work work) {
  return PieceThreads<Result, Work>(count, std::move(work));
}

}  // namespace orvane::threads
