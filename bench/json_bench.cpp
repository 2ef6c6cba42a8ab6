// Reading JSON text into trees: the compact JSON of the trees read (default settings) from the
// generated documents of shapes.hpp, read by fromJSON as it reads a large text (in pieces where
// the text splits, on a machine with three or more cores), by fromJSON kept to the two-thread
// read, and by RapidJSON's reader alone with a handler that builds nothing (the same flags as
// fromJSON's), side by side in each iteration so that all three see the same machine load.
// Throughput is bytes of JSON read per second; the ratios are fromJSON's read over the
// two-thread read's and over the bare reader's.

#include <benchmark/benchmark.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <chrono>
#include <map>
#include <orvane/json.hpp>
#include <orvane/reader.hpp>
#include <string>

#include "json/pieces.hpp"
#include "shapes.hpp"

namespace {

using orvane::bench::Shape;

// Large enough to be read in pieces of 4 MiB or more on up to eight threads.
constexpr std::size_t kDocumentBytes = std::size_t{48} << 20;

const std::string& jsonText(Shape shape) {
  static std::map<Shape, std::string> texts;
  auto found = texts.find(shape);
  if (found == texts.end()) {
    std::string xml = orvane::bench::makeDocument(shape, kDocumentBytes);
    std::string json = orvane::toJSON(orvane::Value(orvane::dictionaryWithXMLString(xml)));
    found = texts.try_emplace(shape, std::move(json)).first;
  }
  return found->second;
}

// RapidJSON's reader over the text with no tree built; false when the text is malformed.
bool readBare(const std::string& text) {
  rapidjson::MemoryStream input(text.data(), text.size());
  rapidjson::Reader reader;
  rapidjson::BaseReaderHandler<> handler;
  return !reader
              .Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag>(
                  input, handler)
              .IsError();
}

void ReadRatio(benchmark::State& state, Shape shape) {
  using Clock = std::chrono::steady_clock;
  const std::string& text = jsonText(shape);
  double piecesSeconds = 0, twoThreadSeconds = 0, bareSeconds = 0;
  std::uint64_t joinedBefore = orvane::json::detail::piecesJoined();
  for (auto _ : state) {
    auto start = Clock::now();
    orvane::Value inPieces = orvane::fromJSON(text);
    auto afterPieces = Clock::now();
    orvane::json::detail::setPieceReading(1, 1, 1);  // one piece: the two-thread read
    auto beforeTwo = Clock::now();
    orvane::Value onTwoThreads = orvane::fromJSON(text);
    auto afterTwo = Clock::now();
    orvane::json::detail::setPieceReading(0, 0, 0);
    bool bare = readBare(text);
    auto end = Clock::now();
    if (inPieces.isAbsent() || onTwoThreads.isAbsent() || !bare) {
      state.SkipWithError("the text did not read");
      break;
    }
    piecesSeconds += std::chrono::duration<double>(afterPieces - start).count();
    twoThreadSeconds += std::chrono::duration<double>(afterTwo - beforeTwo).count();
    bareSeconds += std::chrono::duration<double>(end - afterTwo).count();
  }
  double bytes = static_cast<double>(text.size()) * static_cast<double>(state.iterations());
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
  state.counters["fromJSON_MBps"] = bytes / piecesSeconds / 1e6;
  state.counters["two_thread_MBps"] = bytes / twoThreadSeconds / 1e6;
  state.counters["bare_reader_MBps"] = bytes / bareSeconds / 1e6;
  state.counters["over_two_thread"] = twoThreadSeconds / piecesSeconds;
  state.counters["over_bare_reader"] = bareSeconds / piecesSeconds;
  state.counters["pieces_joined"] =
      static_cast<double>(orvane::json::detail::piecesJoined() - joinedBefore) /
      static_cast<double>(state.iterations());
}

void registerAll() {
  for (Shape shape : orvane::bench::kAllShapes) {
    std::string name(orvane::bench::shapeName(shape));
    benchmark::RegisterBenchmark(("ReadRatio/" + name).c_str(), ReadRatio, shape)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  registerAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
