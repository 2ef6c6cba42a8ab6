// A streamed read of a large document holds memory bounded by its largest element, not by the
// document: the heap is counted (operator new, and expat's memory functions) while a generated
// file many times the bound streams through.

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <orvane/orvane.hpp>
#include <string>
#include <vector>

#include "reader/parser_internal.hpp"
#include "reader/read_in_pieces.hpp"
#include "reader/tree_builder.hpp"

namespace {

std::atomic<std::int64_t> liveBytes{0};
std::atomic<std::int64_t> peakBytes{0};

void counted(void* block) {
  if (block == nullptr) return;
  std::int64_t live = liveBytes.fetch_add(static_cast<std::int64_t>(malloc_usable_size(block))) +
                      static_cast<std::int64_t>(malloc_usable_size(block));
  std::int64_t peak = peakBytes.load(std::memory_order_relaxed);
  while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {
  }
}

void uncounted(void* block) {
  if (block != nullptr) liveBytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(block)));
}

void* countedMalloc(std::size_t size) {
  void* block = std::malloc(size);
  counted(block);
  return block;
}
void* countedRealloc(void* block, std::size_t size) {
  uncounted(block);
  void* moved = std::realloc(block, size);
  counted(moved != nullptr ? moved : block);
  return moved;
}
void countedFree(void* block) {
  uncounted(block);
  std::free(block);
}

const XML_Memory_Handling_Suite kCountingSuite{countedMalloc, countedRealloc, countedFree};

}  // namespace

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
  if (void* block = countedMalloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* block) noexcept { countedFree(block); }
void operator delete[](void* block) noexcept { countedFree(block); }
void operator delete(void* block, std::size_t) noexcept { countedFree(block); }
void operator delete[](void* block, std::size_t) noexcept { countedFree(block); }

namespace {

// Writes records of about a kilobyte each until the file holds bytes; one record, the largest,
// is written in the middle.
void writeRecords(const std::filesystem::path& path, std::uint64_t bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::string record;
  std::fputs("<dump><header><site>test</site></header>\n", file);
  std::uint64_t written = 0;
  for (int i = 0; written < bytes; ++i) {
    record = "<rec id=\"" + std::to_string(i) + "\"><title>Record " + std::to_string(i) +
             "</title><text>";
    record.append(i == 1000 ? 1 << 20 : 800, 'a' + i % 26);
    record += "</text><tag>x</tag><tag>y</tag></rec>\n";
    std::fwrite(record.data(), 1, record.size(), file);
    written += record.size();
  }
  std::fputs("</dump>\n", file);
  std::fclose(file);
}

TEST(StreamMemory, PeakHeapStaysBoundedWhateverTheDocumentsSize) {
  constexpr std::uint64_t kDocument = std::uint64_t{160} << 20;
  constexpr std::int64_t kBound = std::int64_t{64} << 20;
  auto path = std::filesystem::temp_directory_path() /
              ("orvane_stream_memory_" + std::to_string(::getpid()) + ".xml");
  writeRecords(path, kDocument);
  orvane::detail::setExpatMemoryFunctions(&kCountingSuite);
  std::int64_t before = liveBytes.load();
  peakBytes.store(before);
  std::uint64_t records = 0;
  std::size_t largest = 0;
  orvane::XMLParseError error;
  orvane::Dictionary rest = orvane::streamNodes(
      path, "rec",
      [&](const orvane::Value& record) {
        ++records;
        largest = std::max(largest, record.dictionary()["text"].str().size());
        return true;
      },
      error);
  std::int64_t peak = peakBytes.load() - before;
  orvane::detail::setExpatMemoryFunctions(nullptr);
  std::filesystem::remove(path);
  EXPECT_EQ(error.code, 0) << error.message;
  EXPECT_GT(records, 150'000u);
  EXPECT_EQ(largest, std::size_t{1} << 20);
  EXPECT_EQ(rest["header"].dictionary()["site"], orvane::Value("test"));
  EXPECT_LT(peak, kBound) << "peak heap " << (peak >> 20) << " MiB for a document of "
                          << (kDocument >> 20) << " MiB";
}

std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// The heap a read of document in pieces holds at its peak beyond what was live before it, as a
// tree or streamed at the root's children; fails the test when the read was not cut.
std::int64_t peakOfReadInPieces(const std::string& document, bool streamed) {
  std::int64_t before = liveBytes.load();
  peakBytes.store(before);
  {
    orvane::detail::TreeBuilder builder(orvane::detail::ReaderSettings{});
    orvane::XMLParser parser{std::string_view(document)};
    std::function<bool(const orvane::Value&)> visit = [](const orvane::Value&) { return true; };
    if (streamed) {
      builder.streamAt({"*"}, visit);
      EXPECT_EQ(orvane::detail::streamInPieces(parser, builder),
                orvane::detail::StreamedInPieces::Read);
    } else {
      EXPECT_TRUE(orvane::detail::parseInPieces(parser, builder));
    }
    orvane::Dictionary root = builder.takeRoot();
    EXPECT_EQ(orvane::Value(root).description(), R"({"__name": "r"})");
  }
  return peakBytes.load() - before;
}

// Children of the root that the tree does not keep hold nothing in the pieces they are read in,
// whatever their number: not even the piece's note of where each one was. A piece of a tree
// read holds its text whole (so all of them the document's size), and a few MiB besides.
TEST(StreamMemory, ChildrenTheTreeDoesNotKeepHoldNothingInThePiecesTheyAreReadIn) {
  constexpr std::size_t kChildren = 1'000'000;
  constexpr std::int64_t kBeyondTheText = std::int64_t{4} << 20;
  struct Row {
    const char* what;
    const char* child;
  };
  const Row rows[] = {{"empty", "<a/>"},
                      {"indented", "<a/>\n  "},
                      {"holding only an empty element", "<a><b/></a>"},
                      {"of two names in turn", "<a/><b></b>"}};
  orvane::detail::setPieceThresholds(1, 256 << 10, 4);
  for (const Row& row : rows) {
    const std::string document = "<r>" + repeated(row.child, kChildren) + "</r>";
    for (bool streamed : {false, true}) {
      std::int64_t peak = peakOfReadInPieces(document, streamed);
      EXPECT_LT(peak, static_cast<std::int64_t>(document.size()) + kBeyondTheText)
          << row.what << (streamed ? ", streamed" : "") << ": peak heap " << (peak >> 20)
          << " MiB for a document of " << (document.size() >> 20) << " MiB";
    }
  }
  orvane::detail::setPieceThresholds(0, 0, 0);
}

}  // namespace
