// The reader's own scanner beside expat, both with empty callbacks (the scanning alone), and the
// reader through it beside the reader with expat forced, on the generated shapes and on the shared
// corpus's UTF-8 documents under 64 KB read from memory over and over (the small-document case).
// Run it pinned (taskset -c 0) for one core's figures: the reader then reads on the calling
// thread alone. A plain runner: the contenders take turns on the same
// buffer, round after round, and the best time of each is kept.
//
//   scanner_bench [--rounds N] [--megabytes N]      the tables
//   scanner_bench --once CONTENDER --document LABEL  one read, for instruction counts: run it
//     under valgrind --tool=callgrind --toggle-collect='*measuredRead*' and divide Ir by the bytes
//     it prints (CONTENDER expat, scanner, reader or reader-expat; LABEL "corpus" reads each small
//     document once)
//
// A document outside the scanner's subset costs the scan up to where it gives up, then expat's
// whole read: the "handed over late" row puts the one thing the scanner does not take at the
// very end of the records document, the worst case.

#include <expat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <orvane/orvane.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "expat_empty.hpp"
#include "reader/subset_scanner.hpp"
#include "shapes.hpp"
#include "small_documents.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using orvane::bench::Shape;
using orvane::detail::SubsetScanner;

void emptyInstruction(void*, const XML_Char*, const XML_Char*) {}

// Instructions are reported too, as the scanner reports them.
bool expatEmpty(const std::string& xml) {
  XML_Parser parser = orvane::bench::emptyExpat();
  XML_SetProcessingInstructionHandler(parser, emptyInstruction);
  bool ok = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return ok;
}

class EmptyEvents final : public orvane::detail::ScannerEvents {
 public:
  void startElement(std::string_view, orvane::detail::AttributeViews) override {}
  void endElement(std::string_view) override {}
  void characters(std::string_view) override {}
  void comment(std::string_view) override {}
  void processingInstruction(std::string_view, std::string_view) override {}
};

// The scanner, and expat after it where it hands over: what a read through the scanner costs.
bool scannerEmpty(const std::string& xml) {
  static SubsetScanner scanner;
  EmptyEvents events;
  if (scanner.scan(xml, events) == SubsetScanner::Outcome::Read) return true;
  return expatEmpty(xml);
}

struct Document {
  std::string label;
  std::vector<std::string> texts;  // one, or the small documents read one after the other
  std::size_t bytes() const {
    std::size_t total = 0;
    for (const std::string& text : texts) total += text.size();
    return total;
  }
};

std::vector<Document> documents(std::size_t megabytes) {
  std::vector<Document> all;
  for (Shape shape : {Shape::Records, Shape::TextHeavy, Shape::AttributeHeavy, Shape::Deep}) {
    all.push_back({std::string(orvane::bench::shapeName(shape)),
                   {orvane::bench::makeDocument(shape, megabytes << 20)}});
  }
  // The records document with one name the scanner leaves to expat just before its end.
  std::string late = all.front().texts.front();
  std::size_t rootEnd = late.rfind("</");
  late.insert(rootEnd, "<caf\xC3\xA9/>");
  all.push_back({"handed over late", {late}});

  Document small{"corpus", {}};
  std::size_t read = 0;
  for (std::string& text :
       orvane::bench::smallCorpusDocuments(std::filesystem::path(ORVANE_SHARED_DIR) / "corpus")) {
    if (!expatEmpty(text)) continue;
    EmptyEvents events;
    SubsetScanner scanner;
    if (scanner.scan(text, events) == SubsetScanner::Outcome::Read) ++read;
    small.texts.push_back(std::move(text));
  }
  if (!small.texts.empty()) {
    std::printf("corpus: %zu UTF-8 documents under 64 KB, %zu of them in the scanner's subset\n",
                small.texts.size(), read);
    all.push_back(std::move(small));
  }
  return all;
}

// The trees the reader made in a timed round, let go after it, untimed.
std::vector<orvane::Dictionary>& keptTrees() {
  static std::vector<orvane::Dictionary> kept;
  return kept;
}

// The reader, through the own scanner where it applies (the default) or with expat forced.
bool readerWith(const std::string& xml, orvane::XMLParser::EventSource source) {
  orvane::XMLParser parser(xml);
  parser.setEventSource(source);
  orvane::XMLURLParser reader(orvane::XMLURLParser::sharedInstance());
  orvane::XMLParseError error;
  keptTrees().push_back(reader.dictionaryWithParser(parser, error));
  return !error;
}
bool readerOwn(const std::string& xml) {
  return readerWith(xml, orvane::XMLParser::EventSource::Automatic);
}
bool readerExpat(const std::string& xml) {
  return readerWith(xml, orvane::XMLParser::EventSource::Expat);
}

using Reading = bool (*)(const std::string&);

struct Contender {
  const char* name;
  Reading read;
};

constexpr Contender kContenders[] = {{"expat", expatEmpty},
                                     {"scanner", scannerEmpty},
                                     {"reader", readerOwn},
                                     {"reader-expat", readerExpat}};

// Kept apart so callgrind can count this and nothing else.
__attribute__((noinline)) void measuredRead(const Document& doc, Reading read) {
  for (const std::string& text : doc.texts) {
    if (!read(text)) std::fprintf(stderr, "%s: rejected\n", doc.label.c_str());
  }
}

double secondsOf(const Document& doc, Reading read) {
  // Small documents are read many times over, so that each timing spans a measurable while.
  std::size_t repeats =
      std::max<std::size_t>(1, (8u << 20) / std::max<std::size_t>(doc.bytes(), 1));
  auto start = Clock::now();
  for (std::size_t i = 0; i < repeats; ++i) measuredRead(doc, read);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  keptTrees().clear();
  return seconds / static_cast<double>(repeats);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  std::size_t megabytes = 20;
  std::string once, only;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--rounds") rounds = std::atoi(argv[i + 1]);
    if (option == "--megabytes") megabytes = static_cast<std::size_t>(std::atol(argv[i + 1]));
    if (option == "--once") once = argv[i + 1];
    if (option == "--document") only = argv[i + 1];
  }
  std::vector<Document> docs = documents(megabytes);
  if (!once.empty()) {
    for (const Contender& contender : kContenders) {
      if (contender.name != once) continue;
      for (const Document& doc : docs) {
        if (doc.label != only) continue;
        measuredRead(doc, contender.read);
        std::printf("%s: %zu bytes\n", doc.label.c_str(), doc.bytes());
      }
    }
    return 0;
  }
  std::printf(
      "\n| document | MB | expat MB/s | scanner MB/s | reader MB/s | reader, expat forced MB/s | "
      "scanner/expat | reader/expat | reader/reader with expat |\n"
      "|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const Document& doc : docs) {
    double best[4] = {1e30, 1e30, 1e30, 1e30};
    for (int round = 0; round < rounds; ++round) {
      for (std::size_t i = 0; i < 4; ++i) {
        best[i] = std::min(best[i], secondsOf(doc, kContenders[i].read));
      }
    }
    double size = static_cast<double>(doc.bytes()) / (1 << 20);
    std::printf("| %s | %.2f | %.0f | %.0f | %.0f | %.0f | %.2f | %.2f | %.2f |\n",
                doc.label.c_str(), size, size / best[0], size / best[1], size / best[2],
                size / best[3], best[0] / best[1], best[0] / best[2], best[3] / best[2]);
    std::fflush(stdout);
  }
  return 0;
}
