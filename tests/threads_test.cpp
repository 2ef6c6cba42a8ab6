// Reads on many threads at once give the trees of one read alone, on every read path (on the
// calling thread, with the scanning on a second thread, in pieces; XML and JSON); the shared
// reader is created once even when its first use is raced; pieces on threads of their own come
// back in order and stop when told. Run under ThreadSanitizer by the tsan preset.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <orvane/orvane.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "json/pieces.hpp"
#include "reader/read_ahead.hpp"
#include "reader/read_in_pieces.hpp"
#include "threads/in_order_window.hpp"
#include "threads/piece_threads.hpp"
#include "threads/stop_signal.hpp"

using namespace orvane;

namespace {

constexpr int kThreads = 16;

std::string documentFor(int thread) {
  std::string xml = "<feed id=\"" + std::to_string(thread) + "\">";
  for (int item = 0; item < 50; ++item) {
    xml += "<item n=\"" + std::to_string(item) + "\"><title>t" + std::to_string(thread) + "." +
           std::to_string(item) + "</title><empty/></item>";
  }
  return xml + "<!-- a comment --></feed>";
}

// Runs first in its own process (ctest runs each test alone), so the first call is raced.
TEST(Threads, SharedInstanceIsCreatedOnceUnderARacedFirstCall) {
  std::atomic<bool> go{false};
  std::vector<XMLURLParser*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) {
      }
      seen[i] = &XMLURLParser::sharedInstance();
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(std::set<XMLURLParser*>(seen.begin(), seen.end()).size(), 1u);
}

void readOnManyThreadsAndCompare() {
  std::vector<std::string> documents;
  std::vector<Dictionary> expected;
  for (int i = 0; i < kThreads; ++i) {
    documents.push_back(documentFor(i));
    expected.push_back(dictionaryWithXMLString(documents.back()));
    ASSERT_TRUE(expected.back());
  }

  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 20; ++round) {
        const std::string& xml = documents[i];
        Dictionary fromString = dictionaryWithXMLString(xml);
        Dictionary fromData = dictionaryWithXMLData(std::as_bytes(std::span(xml)));
        XMLParser parser{std::string_view(xml)};
        Dictionary fromParser = dictionaryWithXMLParser(parser);
        if (!(fromString == expected[i]) || !(fromData == expected[i]) ||
            !(fromParser == expected[i])) {
          ++mismatches;
        }
        // Trees are shared read-only between threads: writing reads every node.
        (void)XMLString(expected[(i + round) % kThreads]);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(Threads, EntryPointsOnManyThreadsGiveTheSingleThreadedTrees) { readOnManyThreadsAndCompare(); }

// Every read scans on a second thread of its own while its caller builds the tree.
TEST(Threads, ReadsThatScanOnASecondThreadGiveTheSameTrees) {
  detail::setReadAheadThreshold(1);
  readOnManyThreadsAndCompare();
  detail::setReadAheadThreshold(0);
}

// JSON text read in pieces: the pieces' elements are built on threads of their own and owned by
// the calling thread's tree, on many reading threads at once.
TEST(Threads, JSONReadInPiecesOnManyThreadsGivesTheOneThreadTrees) {
  std::vector<std::string> texts;
  std::vector<Value> expected;
  for (int i = 0; i < 4; ++i) {
    std::string text = "{\"t\":" + std::to_string(i) + ",\"record\":[";
    for (int item = 0; item < 400; ++item) {
      if (item != 0) text += ",";
      text += "{\"n\":" + std::to_string(item) + ",\"s\":\"a string longer than inline\"," +
              "\"e\":\"\\udc00\",\"a\":[null,{}],\"n\":\"last\"}";
    }
    texts.push_back(text + "]}");
    expected.push_back(fromJSON(texts.back()));
    ASSERT_TRUE(expected.back().isDictionary());
  }
  json::detail::setPieceReading(8, 1, 1 << 20);
  std::uint64_t joinedBefore = json::detail::piecesJoined();
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 5; ++round) {
        if (!(fromJSON(texts[(i + round) % 4]) == expected[(i + round) % 4])) ++mismatches;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  json::detail::setPieceReading(0, 0, 0);
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_GT(json::detail::piecesJoined(), joinedBefore);
}

// Every read is cut into pieces, each read on a thread of its own.
TEST(Threads, ReadsInPiecesGiveTheSameTrees) {
  detail::setPieceThresholds(1, 64, 4);
  readOnManyThreadsAndCompare();
  detail::setPieceThresholds(0, 0, 0);
}

// Pieces worked on threads of their own come back in order, whichever ends first; an exception
// from one comes out of its take, and the pieces not taken are told to stop and are joined.
TEST(Threads, PiecesOnThreadsOfTheirOwnAreTakenInOrder) {
  auto pieces = threads::startPieceThreads<std::string>(
      6, [](std::size_t i, const threads::StopSignal& stop) {
        if (i == 4) throw std::runtime_error("piece 4");
        if (i == 5) {
          while (!stop.raised()) std::this_thread::yield();
          return std::string("stopped");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10 * (3 - i % 4)));
        return std::to_string(i);
      });
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(pieces.take(i), std::to_string(i));
  EXPECT_THROW(pieces.take(4), std::runtime_error);
  pieces.stop();
}

// Pieces claimed one after another come back in order however long each takes, with never more
// than the window claimed ahead of the one taken; an exception comes out of its own take, and
// stopping leaves the rest unclaimed, every worker joined.
TEST(Threads, PiecesInAWindowAreTakenInOrder) {
  constexpr std::size_t kWindow = 3;
  std::mutex mutex;
  std::size_t claimed = 0;
  std::size_t taken = 0;
  std::size_t mostAhead = 0;
  auto window = threads::startInOrderWindow<std::size_t, std::string>(
      4, kWindow,
      [&]() -> std::optional<std::size_t> {
        std::lock_guard lock(mutex);
        if (claimed == 40) return std::nullopt;
        mostAhead = std::max(mostAhead, claimed - taken);
        return claimed++;
      },
      [](std::size_t i, const threads::StopSignal&) {
        if (i == 30) throw std::runtime_error("piece 30");
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 3));
        return std::to_string(i);
      });
  for (std::size_t i = 0; i < 30; ++i) {
    EXPECT_EQ(window.take(), std::to_string(i));
    std::lock_guard lock(mutex);
    ++taken;
  }
  EXPECT_THROW(window.take(), std::runtime_error);
  window.stop();
  EXPECT_EQ(window.take(), std::nullopt);
  std::lock_guard lock(mutex);
  EXPECT_LE(mostAhead, kWindow);
  EXPECT_LT(claimed, 40u);
}

// Results given back are destroyed by the workers, before they claim more.
TEST(Threads, ResultsGivenBackToAWindowAreDestroyedOnItsWorkers) {
  struct Tracker {
    Tracker(std::atomic<int>& count, std::thread::id thread)
        : destroyedElsewhere(count), caller(thread) {}
    Tracker(const Tracker&) = delete;
    Tracker& operator=(const Tracker&) = delete;
    std::atomic<int>& destroyedElsewhere;
    std::thread::id caller;
    ~Tracker() {
      if (std::this_thread::get_id() != caller) ++destroyedElsewhere;
    }
  };
  std::atomic<int> destroyedElsewhere{0};
  const std::thread::id caller = std::this_thread::get_id();
  std::size_t next = 0;
  auto window = threads::startInOrderWindow<std::size_t, std::shared_ptr<Tracker>>(
      2, 2,
      [&]() -> std::optional<std::size_t> {
        return next < 20 ? std::optional(next++) : std::nullopt;
      },
      [&](std::size_t, const threads::StopSignal&) {
        return std::make_shared<Tracker>(destroyedElsewhere, caller);
      });
  while (std::optional<std::shared_ptr<Tracker>> result = window.take()) {
    window.giveBack(std::move(*result));
  }
  EXPECT_GT(destroyedElsewhere.load(), 0);
}

}  // namespace
