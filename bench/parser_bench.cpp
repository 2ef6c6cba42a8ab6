// The event source's cost beside expat's own: expat with empty callbacks over the whole buffer is
// the floor; XMLParser with delegates that do nothing shows what the layer adds per event.

#include <benchmark/benchmark.h>
#include <expat.h>
#include <iconv.h>

#include <map>
#include <orvane/parser.hpp>
#include <string>

#include "expat_empty.hpp"
#include "reader/parser_internal.hpp"
#include "shapes.hpp"

namespace {

using orvane::bench::Shape;

// 20 << 20 is 20,971,520 bytes, the size asked of the generator; the rates below count each
// document's real length instead.
constexpr std::size_t kDocumentBytes = 20u << 20;

// Builds each shape on its first request and keeps it, so benchmarks of one shape read the same
// buffer. Map nodes do not move on insertion, so a returned reference stays valid as other shapes
// are added.
const std::string& document(Shape shape) {
  static std::map<Shape, std::string> documents;
  auto [it, added] = documents.try_emplace(shape);
  if (added) it->second = orvane::bench::makeDocument(shape, kDocumentBytes);
  return it->second;
}

// The records document converted to GB18030 (which holds every character of it), declared so.
const std::string& recordsInGB18030() {
  static const std::string converted = [] {
    std::string utf8 = document(Shape::Records);
    // find gives the index of "?>", and 2 more steps past it: with a 21-character declaration, 19
    // + 2 = 21. Without a declaration the length is 0, so replace only inserts at the front.
    std::size_t declarationEnd = utf8.starts_with("<?xml") ? utf8.find("?>") + 2 : 0;
    utf8.replace(0, declarationEnd, "<?xml version=\"1.0\" encoding=\"GB18030\"?>");
    // Twice the input is always enough room: ASCII stays one byte, and the longest GB18030 form,
    // four bytes, replaces at least two bytes of UTF-8.
    std::string out(utf8.size() * 2, '\0');
    iconv_t descriptor = iconv_open("GB18030", "UTF-8");
    char* in = utf8.data();
    std::size_t inLeft = utf8.size();
    char* output = out.data();
    std::size_t outLeft = out.size();
    iconv(descriptor, &in, &inLeft, &output, &outLeft);
    iconv_close(descriptor);
    // iconv lowers outLeft by what it writes, so this cuts the unused tail: 200 bytes of room with
    // 100 left gives 100.
    out.resize(out.size() - outLeft);
    return out;
  }();
  return converted;
}

void ExpatEmptyCallbacks(benchmark::State& state, Shape shape) {
  // Fetched before the loop, so generating the document is not timed.
  const std::string& xml = document(shape);
  for (auto _ : state) {
    if (!orvane::bench::expatEmpty(xml)) state.SkipWithError("expat rejected the document");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xml.size()));
}

class IdleDelegate : public orvane::XMLParserDelegate {};

class IdleRawDelegate : public orvane::XMLParserDelegate,
                        public orvane::detail::RawAttributesDelegate {
 public:
  void didStartElementRaw(orvane::XMLParser&, std::string_view name, std::string_view,
                          std::string_view, const char** attributes) override {
    // Keeps the compiler from dropping the arguments as unused; the attributes are not walked.
    benchmark::DoNotOptimize(name.data());
    benchmark::DoNotOptimize(attributes);
  }
};

template <typename Delegate>
void parseWith(benchmark::State& state, const std::string& xml) {
  for (auto _ : state) {
    // Parser and delegate are new in each iteration, so their setup is part of the time. The
    // parser is given a view, so xml must outlive it.
    orvane::XMLParser parser{std::string_view(xml)};
    Delegate delegate;
    parser.setDelegate(&delegate);
    if (!parser.parse()) state.SkipWithError(parser.error().message.c_str());
  }
  // For the GB18030 run this counts converted bytes, not those of the UTF-8 source.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xml.size()));
}

void ParserRawAttributes(benchmark::State& state, Shape shape) {
  parseWith<IdleRawDelegate>(state, document(shape));
}

void ParserAttributeDictionaries(benchmark::State& state, Shape shape) {
  parseWith<IdleDelegate>(state, document(shape));
}

void ParserRawAttributesGB18030(benchmark::State& state) {
  parseWith<IdleRawDelegate>(state, recordsInGB18030());
}

// Documents are built only when a benchmark asks for them, so shapes filtered out on the command
// line are never generated.
void registerAll() {
  for (Shape shape : orvane::bench::kAllShapes) {
    std::string name(orvane::bench::shapeName(shape));
    benchmark::RegisterBenchmark(("ExpatEmptyCallbacks/" + name).c_str(), ExpatEmptyCallbacks,
                                 shape)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("ParserRawAttributes/" + name).c_str(), ParserRawAttributes,
                                 shape)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("ParserAttributeDictionaries/" + name).c_str(),
                                 ParserAttributeDictionaries, shape)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("ParserRawAttributes/records-gb18030", ParserRawAttributesGB18030)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before the run, which sees only benchmarks already registered.
  registerAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
