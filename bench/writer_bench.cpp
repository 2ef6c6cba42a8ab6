// Writing trees as XML: the trees read (default settings) from the generated documents of
// shapes.hpp, written with XMLString, side by side in one run with pugixml saving the same
// documents (format_raw) into a std::string reserved to the output size in advance, its best case.
// Throughput is bytes written per second. WriteRatio alternates the two writers in each iteration,
// so that both see the same machine load, and reports orvane's throughput over pugixml's.
// StyleRatio alternates, the same way, XMLString with no options, with options left at their
// defaults, the checked form and indented output (two spaces), each first in turn, with
// pugixml's save beside them, and reports each one's time over the plain form's, and how much
// longer the indented text is.

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <orvane/reader.hpp>
#include <orvane/writer.hpp>
#include <string>

#include "shapes.hpp"

#if ORVANE_HAVE_PUGIXML
#include <pugixml.hpp>
#endif

namespace {

using orvane::bench::Shape;

constexpr std::size_t kDocumentBytes = 4 << 20;

#if ORVANE_HAVE_PUGIXML
class StringWriter : public pugi::xml_writer {
 public:
  explicit StringWriter(std::size_t expected) { text.reserve(expected); }
  void write(const void* data, std::size_t size) override {
    text.append(static_cast<const char*>(data), size);
  }
  std::string text;
};
#endif

struct Fixture {
  explicit Fixture(Shape shape) : document(orvane::bench::makeDocument(shape, kDocumentBytes)) {
    tree = orvane::dictionaryWithXMLString(document);
#if ORVANE_HAVE_PUGIXML
    dom.load_buffer(document.data(), document.size());
    StringWriter sized(0);
    dom.save(sized, "", pugi::format_raw);
    pugixmlBytes = sized.text.size();
#endif
  }
  std::string document;
  orvane::Dictionary tree;
#if ORVANE_HAVE_PUGIXML
  pugi::xml_document dom;
  std::size_t pugixmlBytes = 0;
#endif
};

const Fixture& fixture(Shape shape) {
  static std::map<Shape, Fixture> fixtures;
  auto found = fixtures.find(shape);
  if (found == fixtures.end()) found = fixtures.try_emplace(shape, shape).first;
  return found->second;
}

void OrvaneWrite(benchmark::State& state, Shape shape) {
  const Fixture& f = fixture(shape);
  std::size_t written = 0;
  for (auto _ : state) {
    std::string xml = orvane::XMLString(f.tree);
    written += xml.size();
    benchmark::DoNotOptimize(xml.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(written));
}

#if ORVANE_HAVE_PUGIXML
void PugixmlSave(benchmark::State& state, Shape shape) {
  const Fixture& f = fixture(shape);
  std::size_t written = 0;
  for (auto _ : state) {
    StringWriter writer(f.pugixmlBytes);
    f.dom.save(writer, "", pugi::format_raw);
    written += writer.text.size();
    benchmark::DoNotOptimize(writer.text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(written));
}

void WriteRatio(benchmark::State& state, Shape shape) {
  using Clock = std::chrono::steady_clock;
  const Fixture& f = fixture(shape);
  double orvaneSeconds = 0, pugixmlSeconds = 0;
  double orvaneBytes = 0, pugixmlBytes = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    std::string xml = orvane::XMLString(f.tree);
    auto middle = Clock::now();
    StringWriter writer(f.pugixmlBytes);
    f.dom.save(writer, "", pugi::format_raw);
    auto end = Clock::now();
    benchmark::DoNotOptimize(xml.data());
    benchmark::DoNotOptimize(writer.text.data());
    orvaneSeconds += std::chrono::duration<double>(middle - start).count();
    pugixmlSeconds += std::chrono::duration<double>(end - middle).count();
    orvaneBytes += static_cast<double>(xml.size());
    pugixmlBytes += static_cast<double>(writer.text.size());
  }
  state.counters["orvane_MBps"] = orvaneBytes / orvaneSeconds / 1e6;
  state.counters["pugixml_MBps"] = pugixmlBytes / pugixmlSeconds / 1e6;
  state.counters["ratio"] = (orvaneBytes / orvaneSeconds) / (pugixmlBytes / pugixmlSeconds);
}
#endif

// The writes StyleRatio alternates, each timed over the same tree in every iteration.
struct Style {
  const char* counter;
  std::function<std::size_t(const Fixture&)> write;
};

const std::array<Style, 4> kStyles = {{
    {"plain", [](const Fixture& f) { return orvane::XMLString(f.tree).size(); }},
    {"defaults",
     [](const Fixture& f) { return orvane::XMLString(f.tree, orvane::XMLWriteOptions{}).size(); }},
    {"checked",
     [](const Fixture& f) {
       orvane::XMLWriteError error;
       return orvane::XMLString(f.tree, error).size();
     }},
    {"indented", [](const Fixture& f) { return orvane::XMLString(f.tree, {.indent = 2}).size(); }},
}};

void StyleRatio(benchmark::State& state, Shape shape) {
  using Clock = std::chrono::steady_clock;
  const Fixture& f = fixture(shape);
  std::array<double, kStyles.size()> seconds{};
  std::array<double, kStyles.size()> bytes{};
  double pugixmlSeconds = 0;
  std::size_t round = 0;
  for (auto _ : state) {
    // Each write comes first in turn: the first after pugixml's save finds the memory that save
    // gave back and pays for taking it again, which would otherwise fall on one of them alone.
    for (std::size_t turn = 0; turn < kStyles.size(); ++turn) {
      const std::size_t i = (turn + round) % kStyles.size();
      auto start = Clock::now();
      std::size_t written = kStyles[i].write(f);
      seconds[i] += std::chrono::duration<double>(Clock::now() - start).count();
      bytes[i] += static_cast<double>(written);
    }
    ++round;
#if ORVANE_HAVE_PUGIXML
    auto start = Clock::now();
    StringWriter writer(f.pugixmlBytes);
    f.dom.save(writer, "", pugi::format_raw);
    benchmark::DoNotOptimize(writer.text.data());
    pugixmlSeconds += std::chrono::duration<double>(Clock::now() - start).count();
#endif
  }
  for (std::size_t i = 1; i < kStyles.size(); ++i) {
    state.counters[std::string(kStyles[i].counter) + "_over_plain"] = seconds[i] / seconds[0];
  }
  state.counters["checked_over_defaults"] = seconds[2] / seconds[1];
  for (std::size_t i = 0; i < kStyles.size(); ++i) {
    state.counters[std::string(kStyles[i].counter) + "_ms"] =
        seconds[i] * 1e3 / static_cast<double>(state.iterations());
  }
  // Indented text is longer (deep's chains most of all): its time per byte beside the plain's.
  state.counters["indented_bytes_over_plain"] = bytes[3] / bytes[0];
  if (pugixmlSeconds > 0) {
    state.counters["plain_over_pugixml"] = seconds[0] / pugixmlSeconds;
    state.counters["defaults_over_pugixml"] = seconds[1] / pugixmlSeconds;
  }
}

void registerAll() {
  for (Shape shape : orvane::bench::kAllShapes) {
    std::string name(orvane::bench::shapeName(shape));
    benchmark::RegisterBenchmark(("OrvaneWrite/" + name).c_str(), OrvaneWrite, shape)
        ->Unit(benchmark::kMillisecond);
#if ORVANE_HAVE_PUGIXML
    benchmark::RegisterBenchmark(("PugixmlSave/" + name).c_str(), PugixmlSave, shape)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("WriteRatio/" + name).c_str(), WriteRatio, shape)
        ->Unit(benchmark::kMillisecond);
#endif
    benchmark::RegisterBenchmark(("StyleRatio/" + name).c_str(), StyleRatio, shape)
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
