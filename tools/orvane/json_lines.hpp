#pragma once

// Streamed values written as JSON Lines to standard output, as they come.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <orvane/value.hpp>
#include <string>
#include <thread>
#include <vector>

namespace orvane::tool {

// Each value as one line of compact JSON. Lines leave in blocks, and at least every tenth of a
// second, so a reader at the other end of a pipe sees them as they come (and `| head` ends the
// read soon after it has what it wants).
//
// With cores to spare, the lines are made on threads of their own, a batch of values at a time,
// and written in order: a large file is streamed on several cores, and writing every value on the
// thread that hands them over would then be what the read waits for.
class JSONLines {
 public:
  JSONLines();
  JSONLines(const JSONLines&) = delete;
  JSONLines& operator=(const JSONLines&) = delete;
  ~JSONLines();

  // False once writing failed (the read should then stop).
  bool write(const Value& value);
  // Writes every line still waiting; gives whether all were written.
  bool finish();
  bool failed() const noexcept { return failed_.load(); }

 private:
  struct Batch {
    std::size_t number = 0;
    std::vector<Value> values;
  };

  bool writeHere(const Value& value);
  void send();
  void runWorker();
  void writeInOrder(std::size_t number, std::string text, std::unique_lock<std::mutex>& lock);
  void flushNowAndThen();

  std::chrono::steady_clock::time_point lastFlush_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point lastSent_ = lastFlush_;
  std::vector<Value> pending_;  // the batch being gathered, on the calling thread

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Batch> waiting_;                // sent, not yet taken by a worker
  std::map<std::size_t, std::string> made_;  // made, waiting for the batches before them
  std::size_t sent_ = 0;                     // batches sent
  std::size_t written_ = 0;                  // batches written
  std::atomic<bool> failed_{false};          // set under the lock, looked at without it
  bool finishing_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace orvane::tool
