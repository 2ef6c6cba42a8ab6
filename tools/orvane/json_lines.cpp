#include "json_lines.hpp"

#include <cstdio>
#include <orvane/json.hpp>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/system.hpp"

namespace orvane::tool {
namespace {

// A batch is this many values, or what came in the last tenth of a second.
constexpr std::size_t kBatchValues = 256;
constexpr auto kFlushEvery = std::chrono::milliseconds(100);
// Batches sent and not yet written, per worker: enough to keep each busy, few enough to hold
// little.
constexpr std::size_t kBatchesPerWorker = 2;

// The streamed read itself takes most cores; two make lines, on a machine of four or more.
std::size_t workersToUse() { return platform::allowedCores() < 4 ? 0 : 2; }

bool writeOut(std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

}  // namespace

JSONLines::JSONLines() {
  std::size_t workers = workersToUse();
  for (std::size_t i = 0; i < workers; ++i) {
    try {
      workers_.emplace_back([this] { runWorker(); });
    } catch (const std::system_error&) {
      break;  // the ones started, or this thread alone, make the lines
    }
  }
  pending_.reserve(kBatchValues);
}

JSONLines::~JSONLines() { finish(); }

bool JSONLines::write(const Value& value) {
  if (workers_.empty()) return writeHere(value);
  pending_.push_back(value);
  auto now = std::chrono::steady_clock::now();
  if (pending_.size() >= kBatchValues || now - lastSent_ >= kFlushEvery) {
    lastSent_ = now;
    send();
  }
  return !failed();
}

bool JSONLines::writeHere(const Value& value) {
  if (!writeJSON(value, writeOut, {.pretty = false}) || !writeOut("\n")) {
    failed_ = true;
    return false;
  }
  flushNowAndThen();
  return !failed_;
}

void JSONLines::flushNowAndThen() {
  auto now = std::chrono::steady_clock::now();
  if (now - lastFlush_ >= kFlushEvery) {
    lastFlush_ = now;
    if (std::fflush(stdout) != 0) failed_ = true;
  }
}

// Waits while the workers are that far behind.
void JSONLines::send() {
  if (pending_.empty()) return;
  std::unique_lock lock(mutex_);
  changed_.wait(lock,
                [&] { return failed_ || sent_ - written_ < kBatchesPerWorker * workers_.size(); });
  if (!failed_) waiting_.push_back({sent_++, std::move(pending_)});
  lock.unlock();
  changed_.notify_all();
  pending_.clear();
  pending_.reserve(kBatchValues);
}

void JSONLines::runWorker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return failed_ || finishing_ || !waiting_.empty(); });
    if (waiting_.empty() || failed_) return;
    Batch batch = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    std::string text;
    auto append = [&](std::string_view piece) {
      text.append(piece);
      return true;
    };
    for (const Value& value : batch.values) {
      writeJSON(value, append, {.pretty = false});
      text.push_back('\n');
    }
    batch.values.clear();
    lock.lock();
    writeInOrder(batch.number, std::move(text), lock);
  }
}

// Under the lock: the batches made, written in order as far as they go.
void JSONLines::writeInOrder(std::size_t number, std::string text, std::unique_lock<std::mutex>&) {
  made_.emplace(number, std::move(text));
  for (auto next = made_.find(written_); next != made_.end(); next = made_.find(written_)) {
    if (!failed_ && !writeOut(next->second)) failed_ = true;
    made_.erase(next);
    ++written_;
  }
  if (!failed_) flushNowAndThen();
  changed_.notify_all();
}

bool JSONLines::finish() {
  if (!workers_.empty()) {
    send();
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return failed_ || written_ == sent_; });
      finishing_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
  }
  return !failed();
}

}  // namespace orvane::tool
