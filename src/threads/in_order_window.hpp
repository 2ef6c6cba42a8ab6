#pragma once

// Pieces of work found one after another, done on worker threads, and taken in order on the
// calling thread, with only a few in flight at once: a streamed read cuts its input into pieces
// as it goes and hands what each built to the caller in document order, so that it holds a few
// pieces, never the whole input. Internal.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "threads/stop_signal.hpp"

namespace orvane::threads {

// claim() gives the next piece (std::optional<Piece>, nothing once there is none), called under
// a lock, one piece after another; work(piece, stop) gives its Result on a worker thread. At most
// window pieces are claimed and not yet taken. stop is raised by stop(), by work that finds the
// results no longer wanted, or when the object goes; work looks at it to end early. Every worker
// is joined before the object is gone.
template <typename Piece, typename Result, typename Claim, typename Work>
class InOrderWindow {
 public:
  InOrderWindow(std::size_t workers, std::size_t window, Claim claim, Work work)
      : claim_(std::move(claim)), work_(std::move(work)), slots_(window < 1 ? 1 : window) {
    for (std::size_t i = 0; i < workers; ++i) {
      try {
        workers_.emplace_back([this] { runWorker(); });
      } catch (const std::system_error&) {
        break;  // no more threads to be had: the ones started, or take() alone, do the work
      } catch (const std::bad_alloc&) {
        break;  // nor the memory to start one
      }
    }
  }
  InOrderWindow(const InOrderWindow&) = delete;
  InOrderWindow& operator=(const InOrderWindow&) = delete;
  ~InOrderWindow() {
    stop();
    for (std::thread& worker : workers_) worker.join();
  }

  // The next piece's result, in order, once its work is done; nothing once every piece claimed
  // was taken and there is none more, or once stop is raised. An exception from the work (or from
  // claim) is thrown here, in its order.
  std::optional<Result> take() {
    if (workers_.empty()) return workHere();
    std::unique_lock lock(mutex_);
    Slot& slot = slots_[taken_ % slots_.size()];
    changed_.wait(lock, [&] { return slot.done || stopped() || (taken_ == claimed_ && ended_); });
    if (stopped()) return std::nullopt;
    if (!slot.done) {
      if (claimFailure_) std::rethrow_exception(std::exchange(claimFailure_, nullptr));
      return std::nullopt;
    }
    std::optional<Result> result = std::move(slot.result);
    std::exception_ptr failure = std::exchange(slot.failure, nullptr);
    slot.result.reset();
    slot.done = false;
    ++taken_;
    lock.unlock();
    changed_.notify_all();
    if (failure) std::rethrow_exception(failure);
    return result;
  }

  // Hands a result taken back to be destroyed on a worker, which then does it before it claims
  // more: what the work built was made on that thread, and freeing it there keeps the calling
  // thread for the taking. With no worker left to do it, it is destroyed here.
  void giveBack(Result result) {
    std::unique_lock lock(mutex_);
    if (workers_.empty() || ended_ || stopped()) {
      lock.unlock();
      return;  // result is destroyed here
    }
    spent_.push_back(std::move(result));
    lock.unlock();
    changed_.notify_one();
  }

  // Tells the work still running that its results will not be taken, and claims no more.
  void stop() noexcept {
    {
      std::lock_guard lock(mutex_);
      stop_.raise();
    }
    changed_.notify_all();
  }
  // What the work is told to stop by, for the calling thread's own part to look at too.
  StopSignal& stopSignal() noexcept { return stop_; }

 private:
  struct Slot {
    std::optional<Result> result;
    std::exception_ptr failure;
    bool done = false;
  };

  bool stopped() const noexcept { return stop_.raised(); }

  // Under the lock: the next piece, or nothing (the end, or a failure kept for take()).
  std::optional<Piece> claimNext() {
    std::optional<Piece> piece;
    try {
      piece = claim_();
    } catch (...) {
      claimFailure_ = std::current_exception();
    }
    if (!piece) ended_ = true;
    return piece;
  }

  void runWorker() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] {
        return stopped() || ended_ || !spent_.empty() || claimed_ < taken_ + slots_.size();
      });
      if (!spent_.empty()) {
        destroySpent(lock);
        continue;
      }
      if (stopped() || ended_) break;
      std::optional<Piece> piece = claimNext();
      if (!piece) break;
      std::size_t index = claimed_++;
      lock.unlock();
      std::optional<Result> result;
      std::exception_ptr failure;
      try {
        result.emplace(work_(*piece, stop_));
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      Slot& slot = slots_[index % slots_.size()];
      slot.result = std::move(result);
      slot.failure = std::move(failure);
      slot.done = true;
      changed_.notify_all();
    }
    // The taker may be waiting for the end this worker found.
    changed_.notify_all();
  }

  void destroySpent(std::unique_lock<std::mutex>& lock) {
    Result spent = std::move(spent_.back());
    spent_.pop_back();
    lock.unlock();
    { [[maybe_unused]] Result gone = std::move(spent); }
    lock.lock();
  }

  // With no worker to be had, each piece is claimed and worked when taken.
  std::optional<Result> workHere() {
    if (stopped() || ended_) return std::nullopt;
    std::optional<Piece> piece = claimNext();
    if (!piece) {
      if (claimFailure_) std::rethrow_exception(std::exchange(claimFailure_, nullptr));
      return std::nullopt;
    }
    return work_(*piece, stop_);
  }

  Claim claim_;
  Work work_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Slot> slots_;
  std::size_t claimed_ = 0;  // pieces claimed so far
  std::size_t taken_ = 0;    // pieces taken so far
  bool ended_ = false;       // claim gave no piece
  std::exception_ptr claimFailure_;
  std::vector<Result> spent_;  // taken and given back, to be destroyed
  StopSignal stop_;  // raised under the lock by stop(), so that a waiting side wakes to see it
  std::vector<std::thread> workers_;
};

template <typename Piece, typename Result, typename Claim, typename Work>
InOrderWindow<Piece, Result, Claim, Work> startInOrderWindow(std::size_t workers,
                                                             std::size_t window, Claim claim,
                                                             Work work) {
  return InOrderWindow<Piece, Result, Claim, Work>(workers, window, std::move(claim),
                                                   std::move(work));
}

}  // namespace orvane::threads
