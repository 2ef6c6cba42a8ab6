// Building and looking up dictionaries of 4, 64 and 100,000 keys, side by side with
// std::unordered_map<std::string, Value>, in one run.

#include <benchmark/benchmark.h>

#include <orvane/value.hpp>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Each benchmark makes its keys before the timed loop, then builds a container from them or looks
// up every one, once per iteration. The key count arrives through state.range(0), and the items
// processed are iterations times that count, so rates are per key and can be compared across
// sizes. Dictionary and map benchmarks come in pairs that use the same keys in the same order, so
// that the container is what differs.
std::vector<std::string> makeKeys(std::size_t count) {
  std::vector<std::string> keys;
  keys.reserve(count);
  // Keys are distinct and vary in length: key0, key7919, key15838.
  for (std::size_t i = 0; i < count; ++i) keys.push_back("key" + std::to_string(i * 7919));
  return keys;
}

void DictionaryBuild(benchmark::State& state) {
  auto keys = makeKeys(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // Made anew in each iteration, so its construction and destruction are timed along with the
    // insertions.
    orvane::Dictionary dictionary = orvane::Dictionary::make();
    for (const std::string& key : keys) dictionary.set(key, 1);
    benchmark::DoNotOptimize(dictionary);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void UnorderedMapBuild(benchmark::State& state) {
  auto keys = makeKeys(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::unordered_map<std::string, orvane::Value> map;
    for (const std::string& key : keys) map.emplace(key, 1);
    benchmark::DoNotOptimize(map);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void DictionaryLookup(benchmark::State& state) {
  auto keys = makeKeys(static_cast<std::size_t>(state.range(0)));
  orvane::Dictionary dictionary = orvane::Dictionary::make();
  for (const std::string& key : keys) dictionary.set(key, 1);
  for (auto _ : state) {
    // Looks the keys up in insertion order; all are present, so misses are not measured.
    for (const std::string& key : keys) benchmark::DoNotOptimize(dictionary.find(key));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void UnorderedMapLookup(benchmark::State& state) {
  auto keys = makeKeys(static_cast<std::size_t>(state.range(0)));
  std::unordered_map<std::string, orvane::Value> map;
  for (const std::string& key : keys) map.emplace(key, 1);
  for (auto _ : state) {
    for (const std::string& key : keys) benchmark::DoNotOptimize(map.find(key));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(DictionaryBuild)->Arg(4)->Arg(64)->Arg(100000);
BENCHMARK(UnorderedMapBuild)->Arg(4)->Arg(64)->Arg(100000);
BENCHMARK(DictionaryLookup)->Arg(4)->Arg(64)->Arg(100000);
BENCHMARK(UnorderedMapLookup)->Arg(4)->Arg(64)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
