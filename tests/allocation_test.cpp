// Running out of memory: every allocation of a small document's read is made to fail in turn, in
// the value layer (operator new) and in expat (its memory functions). The reader then either
// lets std::bad_alloc escape, with everything it built released, or, when expat's own allocation
// failed, returns what it read with the error "out of memory". The leak checker of the sanitizer
// build sees whatever is not released.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <orvane/orvane.hpp>
#include <string>

#include "json/pieces.hpp"
#include "node/spare_blocks.hpp"
#include "reader/parser_internal.hpp"
#include "reader/read_ahead.hpp"
#include "reader/read_in_pieces.hpp"

namespace {

// Allocations left before the one that fails; negative: none fails.
std::atomic<long> allocationsBeforeFailure{-1};

// Arms the failure; the blocks of trees this thread freed before go back first, so that the
// read or write under test allocates anew, as on a thread with nothing kept.
void failAfter(long allocations) {
  orvane::detail::SpareBlocks::ofThisThread().freeKept();
  allocationsBeforeFailure = allocations;
}

bool allocationFails() {
  if (allocationsBeforeFailure.load(std::memory_order_relaxed) < 0) return false;
  return allocationsBeforeFailure.fetch_sub(1, std::memory_order_relaxed) == 0;
}

void* failingMalloc(std::size_t size) { return allocationFails() ? nullptr : std::malloc(size); }
void* failingRealloc(void* block, std::size_t size) {
  return allocationFails() ? nullptr : std::realloc(block, size);
}

const XML_Memory_Handling_Suite kFailingSuite{failingMalloc, failingRealloc, std::free};

}  // namespace

// The replacements below pair malloc with free; GCC, seeing a replaced operator new inlined
// beside this free, takes them for a mismatched pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
  if (allocationFails()) throw std::bad_alloc();
  if (void* block = std::malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace {

using namespace orvane;

constexpr int kOutOfMemory = 1;  // expat's XML_ERROR_NO_MEMORY

// The parameter-entity reference leaves the document to expat, whose allocations fail here too,
// with its entity expanded there.
const char* const kDocument =
    "<?xml version=\"1.0\"?>"
    "<!DOCTYPE feed [<!ENTITY who \"a rather long entity value\"><!ENTITY % p \"\"> %p;]>"
    "<feed version=\"2.0\" xmlns:x=\"urn:x\"><!-- first -->"
    "<item id=\"1\"><title>One &who;</title><x:tag>a</x:tag><x:tag>b</x:tag></item>"
    "<item id=\"2\"><title><![CDATA[Two <b>]]></title><empty/>tail text</item>"
    "<long-element-name-beyond-inline>text that is longer than fifteen "
    "bytes</long-element-name-beyond-inline>"
    "</feed>";

// The same without its document type, so that it can be read in pieces.
const char* const kCuttableDocument =
    "<feed version=\"2.0\" xmlns:x=\"urn:x\"><!-- first -->"
    "<item id=\"1\"><title>One</title><x:tag>a</x:tag><x:tag>b</x:tag></item>"
    "<item id=\"2\"><title><![CDATA[Two <b>]]></title><empty/>tail text</item>"
    "<item id=\"3\"><long-element-name-beyond-inline>text that is longer than fifteen "
    "bytes</long-element-name-beyond-inline></item>"
    "</feed>";

struct Outcome {
  bool threw = false;
  bool failed = false;  // an allocation was made to fail
  Dictionary tree;
  XMLParseError error;
};

Outcome readFailingAt(long failAt, const XMLURLParser& settings, const char* document) {
  Outcome outcome;
  XMLURLParser reader(settings);
  failAfter(failAt);
  try {
    outcome.tree = reader.dictionaryWithString(document, outcome.error);
  } catch (const std::bad_alloc&) {
    outcome.threw = true;
  }
  outcome.failed = allocationsBeforeFailure.exchange(-1) < 0;
  return outcome;
}

class AllocationFailure : public ::testing::Test {
 protected:
  void SetUp() override { detail::setExpatMemoryFunctions(&kFailingSuite); }
  void TearDown() override {
    allocationsBeforeFailure = -1;
    detail::setExpatMemoryFunctions(nullptr);
  }
};

TEST_F(AllocationFailure, EveryFailingAllocationOfAReadEndsCleanly) {
  // On one thread, with the scanning on a second one (where either thread may be the one that
  // runs out), and in pieces (where a piece that runs out is dropped and the document read
  // again, whole).
  for (int run = 0; run < 6; ++run) {
    bool comments = run % 2 == 1;
    bool inPieces = run >= 4;
    detail::setReadAheadThreshold(run < 2 || inPieces ? UINT64_MAX : 1);
    detail::setPieceThresholds(inPieces ? 1 : UINT64_MAX, 16, 4);
    const char* document = inPieces ? kCuttableDocument : kDocument;
    XMLURLParser settings;
    settings.setPreserveComments(comments);
    settings.setAttributesMode(comments ? 1 : 0);
    Dictionary whole = XMLURLParser(settings).dictionaryWithString(document);
    ASSERT_TRUE(whole);

    long failAt = 0;
    for (;; ++failAt) {
      Outcome outcome = readFailingAt(failAt, settings, document);
      if (!outcome.failed) {
        // Past the last allocation: the read is whole again.
        EXPECT_FALSE(outcome.threw);
        EXPECT_FALSE(outcome.error) << outcome.error.message;
        EXPECT_EQ(outcome.tree, whole);
        break;
      }
      if (outcome.threw) continue;
      if (inPieces && !outcome.error) {
        EXPECT_EQ(outcome.tree, whole) << "allocation " << failAt;
        continue;
      }
      // expat ran out: the parse stopped with a clear error, and the tree is partial or absent.
      EXPECT_EQ(outcome.error.code, kOutOfMemory) << "allocation " << failAt;
      EXPECT_FALSE(outcome.tree == whole) << "allocation " << failAt;
    }
    EXPECT_GT(failAt, 20) << "the read should allocate";
  }
  detail::setReadAheadThreshold(0);
  detail::setPieceThresholds(0, 0, 0);
}

void writeUnderFailingAllocations(const Dictionary& tree) {
  const std::string whole = XMLString(tree);
  for (long failAt = 0;; ++failAt) {
    failAfter(failAt);
    std::string written;
    bool threw = false;
    try {
      written = XMLString(tree);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    bool failed = allocationsBeforeFailure.exchange(-1) < 0;
    if (!failed) {
      EXPECT_EQ(written, whole);
      break;
    }
    // A thread that could not be started leaves its work to the others: the text is whole.
    EXPECT_TRUE(threw || written == whole) << "allocation " << failAt;
  }
}

// Also for an array large enough to be written on several threads, whose starting can fail too.
TEST_F(AllocationFailure, WritingUnderFailingAllocationsThrowsOrWritesTheWholeText) {
  Array items = Array::make();
  for (int i = 0; i < 10000; ++i) items.push_back(Value(std::to_string(i)));
  Dictionary large = Dictionary::make();
  large.set("items", Value(items));
  for (const Dictionary& tree : {XMLURLParser().dictionaryWithString(kDocument), large}) {
    writeUnderFailingAllocations(tree);
  }
}

// JSON text read in pieces: an allocation that fails on any thread lets std::bad_alloc out of
// the read once every thread stopped, with everything built released, unless it failed in work
// the read did not need (a piece passed by, a thread that was not started); then the tree is
// whole.
TEST_F(AllocationFailure, EveryFailingAllocationOfAJSONReadInPiecesEndsCleanly) {
  std::string text = R"({"r":[)";
  for (int i = 0; i < 12; ++i) {
    if (i != 0) text += ",";
    text += R"({"a":"a string longer than inline","n":[)" + std::to_string(i) + R"(,{}]})";
  }
  text += "]}";
  json::detail::setPieceReading(4, 1, 1 << 20);
  const std::uint64_t joinedBefore = json::detail::piecesJoined();
  const Value whole = fromJSON(text);
  ASSERT_TRUE(whole.isDictionary());
  ASSERT_GT(json::detail::piecesJoined(), joinedBefore);
  long failAt = 0;
  for (;; ++failAt) {
    failAfter(failAt);
    Value tree;
    JSONParseError error;
    bool threw = false;
    try {
      tree = fromJSON(text, error);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    bool failed = allocationsBeforeFailure.exchange(-1) < 0;
    if (!failed || !threw) {
      EXPECT_FALSE(error) << "allocation " << failAt << ": " << error.message;
      EXPECT_EQ(tree, whole) << "allocation " << failAt;
    }
    if (!failed) break;
  }
  EXPECT_GT(failAt, 50) << "the read should allocate";
  json::detail::setPieceReading(0, 0, 0);
}

// A dictionary that cannot get room for a new entry throws and keeps what it had; one that cannot
// get room for its hash index keeps every entry findable without it.
TEST_F(AllocationFailure, ADictionaryKeepsEveryKeyFindableWhenAnAllocationFails) {
  constexpr int kKeys = 40;  // past the size at which the index is built, and past its growth
  auto key = [](int i) { return "key" + std::to_string(i); };
  for (long failAt = 0;; ++failAt) {
    Dictionary dictionary = Dictionary::make();
    failAfter(failAt);
    int stored = 0;
    try {
      for (; stored < kKeys; ++stored) dictionary.set(key(stored), stored);
      for (int i = 0; i < kKeys; i += 7) dictionary.remove(key(i));
    } catch (const std::bad_alloc&) {
    }
    bool failed = allocationsBeforeFailure.exchange(-1) < 0;
    SCOPED_TRACE("allocation " + std::to_string(failAt));
    ASSERT_EQ(dictionary.count(), dictionary.keys().size());
    for (const std::string& present : dictionary.keys()) {
      ASSERT_TRUE(dictionary.find(present) != nullptr) << present;
    }
    int removedBelow = stored == kKeys ? kKeys : 0;
    for (int i = 0; i < stored; ++i) {
      bool removed = i < removedBelow && i % 7 == 0;
      ASSERT_EQ(dictionary[key(i)].isAbsent(), removed) << key(i);
    }
    if (!failed) break;
  }
}

}  // namespace
