// One core's worth: the reader beside expat with empty callbacks (scanning alone) and pugixml's
// load_buffer, in time and in instructions, on generated shapes and on the shared corpus's small
// documents. Run it pinned to one core (bench/run.sh does: taskset -c 0), so that no contender
// gets a second thread; the reader then reads on the calling thread alone, as it does on a
// machine of one core or in a process held to one.
//
//   taskset -c 0 core_bench [--rounds N] [--megabytes N] [--count-megabytes N]
//                           [--only shapes|small] [--no-instructions] [--clock wall|cpu]
//
// Times: the contenders take turns on the same buffer, round after round, and each keeps its best
// time, so the figures of a row come from one run. A shape's tree is destroyed outside the timed
// part; a small document's is destroyed by the next read, inside it, since a caller reading many
// small documents pays for that too. Times are wall-clock; with --clock cpu, the process's CPU
// time, which leaves out the time other processes took the core for (on a shared machine, most
// of the noise), and equals the wall time of a read that ran alone.
//
// Instructions: each contender reads each document once in a child process run under
// valgrind's callgrind, collecting only during the read (the document is made and loaded before,
// the tree destroyed after, uncollected); the table gives instructions per byte of input. The
// shapes are made at --count-megabytes (4 unless given) there: the counts per byte hardly move
// with the size, and callgrind is slow.
//
// The "fast scanner" column is the reader's own scanner with empty callbacks (with expat's read
// added where it hands a document over).

#include <expat.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <orvane/orvane.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define ORVANE_HAVE_CALLGRIND 1
#else
#define ORVANE_HAVE_CALLGRIND 0
#endif

#ifndef ORVANE_HAVE_PUGIXML
#define ORVANE_HAVE_PUGIXML 0
#endif
#if ORVANE_HAVE_PUGIXML
#include <pugixml.hpp>
#endif

#include "clock.hpp"
#include "expat_empty.hpp"
#include "reader/subset_scanner.hpp"
#include "shapes.hpp"
#include "small_documents.hpp"

namespace {

using orvane::bench::cpuClock;
using orvane::bench::expatEmpty;
using orvane::bench::now;
using orvane::bench::Shape;

struct Options {
  int rounds = 5;
  std::size_t megabytes = 20;
  std::size_t countMegabytes = 4;
  std::string only;
  bool instructions = true;
  // Internal: read document `countDocument` once with contender `countContender`, collecting
  // instructions only meanwhile.
  std::string countDocument;
  std::string countContender;
};

// --- contenders ---------------------------------------------------------------------------------

class EmptyEvents final : public orvane::detail::ScannerEvents {
 public:
  void startElement(std::string_view, orvane::detail::AttributeViews) override {}
  void endElement(std::string_view) override {}
  void characters(std::string_view) override {}
  void comment(std::string_view) override {}
  void processingInstruction(std::string_view, std::string_view) override {}
};

// The reader's own scanner with empty callbacks, and expat after it where it hands over.
bool scannerEmpty(std::string_view xml) {
  static orvane::detail::SubsetScanner scanner;
  EmptyEvents events;
  if (scanner.scan(xml, events) == orvane::detail::SubsetScanner::Outcome::Read) return true;
  return expatEmpty(xml);
}

// What a read leaves: the tree or document, destroyed when the holder is (or nothing). Errors go to
// ok, which a contender clears when it rejects the document.
using Holder = std::shared_ptr<void>;

struct Contender {
  const char* name;
  // nullptr: not available in this build; its columns stay empty.
  std::function<Holder(std::string_view, bool& ok)> read;
};

std::vector<Contender> contenders() {
  std::vector<Contender> all;
  all.push_back({"expat", [](std::string_view xml, bool& ok) {
                   ok = expatEmpty(xml);
                   return Holder();
                 }});
  all.push_back({"fast scanner", [](std::string_view xml, bool& ok) {
                   ok = scannerEmpty(xml);
                   return Holder();
                 }});
  all.push_back({"reader", [](std::string_view xml, bool& ok) {
                   orvane::XMLParseError error;
                   auto tree = std::make_shared<orvane::Dictionary>(
                       orvane::dictionaryWithXMLString(xml, error));
                   ok = !error;
                   return Holder(tree);
                 }});
#if ORVANE_HAVE_PUGIXML
  all.push_back({"pugixml", [](std::string_view xml, bool& ok) {
                   auto document = std::make_shared<pugi::xml_document>();
                   ok = document->load_buffer(xml.data(), xml.size());
                   return Holder(document);
                 }});
#else
  all.push_back({"pugixml", nullptr});
#endif
  return all;
}

// --- documents ----------------------------------------------------------------------------------

// A shape is one document; the small set is many, read one after the other.
struct Document {
  std::string label;
  std::vector<std::string> parts;
  std::size_t bytes() const {
    std::size_t total = 0;
    for (const std::string& part : parts) total += part.size();
    return total;
  }
};

constexpr Shape kShapes[] = {Shape::Records, Shape::TextHeavy, Shape::AttributeHeavy, Shape::Deep};
constexpr std::string_view kSmallLabel = "small corpus documents";
std::vector<Document> documents(const Options& options, std::size_t megabytes,
                                std::string_view only = {}) {
  std::vector<Document> all;
  if (options.only.empty() || options.only == "shapes") {
    for (Shape shape : kShapes) {
      std::string label(orvane::bench::shapeName(shape));
      if (!only.empty() && only != label) continue;
      all.push_back({label, {orvane::bench::makeDocument(shape, megabytes << 20)}});
    }
  }
  if ((options.only.empty() || options.only == "small") && (only.empty() || only == kSmallLabel)) {
    Document small{
        std::string(kSmallLabel),
        orvane::bench::smallCorpusDocuments(std::filesystem::path(ORVANE_SHARED_DIR) / "corpus")};
    if (!small.parts.empty()) all.push_back(std::move(small));
  }
  return all;
}

// --- times --------------------------------------------------------------------------------------

double megabytes(std::size_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

// Reads of the small set are repeated until about this many bytes went by in one timed round.
constexpr std::size_t kSmallRoundBytes = std::size_t{8} << 20;

// One timed round of a contender over the document; false when it rejected a part.
double timedRound(const Contender& contender, const Document& doc, bool& ok) {
  if (doc.parts.size() == 1) {
    double start = now();
    Holder kept = contender.read(doc.parts[0], ok);
    double seconds = now() - start;
    return seconds;  // kept goes here, untimed
  }
  std::size_t passes =
      std::max<std::size_t>(1, kSmallRoundBytes / std::max<std::size_t>(1, doc.bytes()));
  Holder kept;
  double start = now();
  for (std::size_t pass = 0; pass < passes; ++pass) {
    for (const std::string& part : doc.parts) {
      bool partOk = true;
      kept = contender.read(part, partOk);
      ok = ok && partOk;
    }
  }
  kept.reset();
  return (now() - start) / static_cast<double>(passes);
}

// Best seconds per pass over the document, per contender (nullopt when not available).
std::vector<std::optional<double>> bestTimes(const Document& doc, const std::vector<Contender>& all,
                                             int rounds) {
  std::vector<std::optional<double>> best(all.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (!all[i].read) continue;
      bool ok = true;
      double seconds = timedRound(all[i], doc, ok);
      if (!ok && round == 0) {
        std::fprintf(stderr, "core_bench: %s rejected part of %s\n", all[i].name,
                     doc.label.c_str());
      }
      best[i] = best[i] ? std::min(*best[i], seconds) : seconds;
    }
  }
  return best;
}

// --- instructions -------------------------------------------------------------------------------

bool haveValgrind() {
  return ORVANE_HAVE_CALLGRIND && std::system("valgrind --version > /dev/null 2>&1") == 0;
}

// Runs in the child under callgrind: loads the document, then reads it once, collecting only then.
int countOnce(const Options& options) {
  std::vector<Document> docs = documents(options, options.countMegabytes, options.countDocument);
  if (docs.empty()) return 1;
  for (const Contender& contender : contenders()) {
    if (contender.name != options.countContender || !contender.read) continue;
    const Document& doc = docs.front();
    std::vector<Holder> kept;
    kept.reserve(doc.parts.size());
    bool ok = true;
#if ORVANE_HAVE_CALLGRIND
    CALLGRIND_TOGGLE_COLLECT;
#endif
    // The small set reads each part and drops the tree before the next, as in the timed rounds.
    for (const std::string& part : doc.parts) {
      Holder tree = contender.read(part, ok);
      if (doc.parts.size() == 1) kept.push_back(std::move(tree));
    }
#if ORVANE_HAVE_CALLGRIND
    CALLGRIND_TOGGLE_COLLECT;
#endif
    return ok ? 0 : 1;
  }
  return 1;
}

// Instructions the contender spent on one read of the document, from a child under callgrind.
std::optional<double> countInstructions(const std::string& contender, const std::string& document,
                                        const Options& options) {
  char pattern[] = "/tmp/core_bench.XXXXXX";
  int descriptor = ::mkstemp(pattern);
  if (descriptor < 0) return std::nullopt;
  ::close(descriptor);
  std::string outFile = std::string("--callgrind-out-file=") + pattern;
  std::string megabytesText = std::to_string(options.countMegabytes);
  std::error_code failure;
  std::string self = std::filesystem::read_symlink("/proc/self/exe", failure).string();
  if (failure) return std::nullopt;
  pid_t child = ::fork();
  if (child == 0) {
    int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, STDERR_FILENO);
    ::dup2(devNull, STDOUT_FILENO);
    ::execlp("valgrind", "valgrind", "--tool=callgrind", "--collect-atstart=no", outFile.c_str(),
             self.c_str(), "--count", document.c_str(), contender.c_str(), "--count-megabytes",
             megabytesText.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  std::optional<double> instructions;
  std::ifstream out(pattern);
  std::string line;
  while (std::getline(out, line)) {
    if (line.rfind("summary:", 0) == 0 || line.rfind("totals:", 0) == 0) {
      instructions = std::strtod(line.c_str() + line.find(':') + 1, nullptr);
    }
  }
  std::filesystem::remove(pattern);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return instructions;
}

// --- report -------------------------------------------------------------------------------------

std::size_t allowedCores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
  return static_cast<std::size_t>(CPU_COUNT(&allowed));
}

std::string cell(std::optional<double> value, const char* format) {
  if (!value) return "–";
  char text[32];
  std::snprintf(text, sizeof text, format, *value);
  return text;
}

std::optional<double> ratio(std::optional<double> a, std::optional<double> b) {
  if (!a || !b || *b == 0) return std::nullopt;
  return *a / *b;
}

void report(const Options& options) {
  std::vector<Contender> all = contenders();
  std::vector<Document> docs = documents(options, options.megabytes);
  bool counting = options.instructions && haveValgrind();
  std::printf("Allowed cores: %zu; best of %d rounds (%s time); shapes of %zu MB", allowedCores(),
              options.rounds, cpuClock ? "CPU" : "wall", options.megabytes);
  if (counting) std::printf(", counted at %zu MB", options.countMegabytes);
  std::printf(
      "\n\n| document | MB | expat MB/s | fast scanner MB/s | reader MB/s | pugixml MB/s |"
      " reader/expat | reader/pugixml |");
  if (counting) {
    std::printf(" expat instr/B | fast scanner instr/B | reader instr/B | pugixml instr/B |");
  }
  std::printf("\n|---|---:|---:|---:|---:|---:|---:|---:|%s\n",
              counting ? "---:|---:|---:|---:|" : "");
  // Columns in the order of contenders(): expat, fast scanner, reader, pugixml.
  for (const Document& doc : docs) {
    std::vector<std::optional<double>> best = bestTimes(doc, all, options.rounds);
    double size = megabytes(doc.bytes());
    std::vector<std::optional<double>> speed(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (best[i]) speed[i] = size / *best[i];
    }
    std::string label = doc.label;
    if (doc.parts.size() > 1) label += " (" + std::to_string(doc.parts.size()) + ")";
    std::printf("| %s | %.2f |", label.c_str(), size);
    for (const auto& value : speed) std::printf(" %s |", cell(value, "%.0f").c_str());
    std::printf(" %s | %s |", cell(ratio(speed[2], speed[0]), "%.2f").c_str(),
                cell(ratio(speed[2], speed[3]), "%.2f").c_str());
    if (counting) {
      std::size_t counted = doc.parts.size() > 1 ? doc.bytes() : options.countMegabytes << 20;
      for (const Contender& contender : all) {
        std::optional<double> perByte;
        if (contender.read) {
          if (auto total = countInstructions(contender.name, doc.label, options)) {
            perByte = *total / static_cast<double>(counted);
          }
        }
        std::printf(" %s |", cell(perByte, "%.1f").c_str());
      }
    }
    std::printf("\n");
    std::fflush(stdout);
  }
}

Options parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (argument == "--rounds") {
      options.rounds = std::max(1, std::atoi(value().c_str()));
    } else if (argument == "--megabytes") {
      options.megabytes = std::max(1, std::atoi(value().c_str()));
    } else if (argument == "--count-megabytes") {
      options.countMegabytes = std::max(1, std::atoi(value().c_str()));
    } else if (argument == "--only") {
      options.only = value();
    } else if (argument == "--clock") {
      cpuClock = value() == "cpu";
    } else if (argument == "--no-instructions") {
      options.instructions = false;
    } else if (argument == "--count") {
      options.countDocument = value();
      options.countContender = value();
    } else {
      std::fprintf(stderr,
                   "usage: core_bench [--rounds N] [--megabytes N] [--count-megabytes N] "
                   "[--only shapes|small] [--no-instructions] [--clock wall|cpu]\n");
      std::exit(2);
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parseOptions(argc, argv);
  if (!options.countDocument.empty()) return countOnce(options);
  report(options);
  return 0;
}
