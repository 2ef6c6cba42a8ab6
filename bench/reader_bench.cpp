// The reader beside expat with empty callbacks (the floor: scanning alone) and pugixml's DOM parse,
// on generated documents of several shapes and on the largest documents of the shared corpus.
// A plain runner: the contenders take turns on the same buffer, round after round, and the best
// time of each is kept, so all figures of a row come from one run on the same machine state.
//
//   reader_bench [--rounds N] [--megabytes N] [--only throughput|memory|limits|scaling]
//                [--document LABEL]
//
// Throughput: MB/s and the reader's and pugixml's share of expat's throughput.
// Memory: peak resident size while reading, minus the input buffer, over the input size; and the
// resident size the finished tree keeps. Measured in a child process per figure.
// Limits: the reader beside itself under the preset for untrusted input, taking turns.
// Scaling: time at n and at 2n for flat siblings, distinct names and depth, under several settings;
// a ratio near 2 means linear.

#include <expat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

#ifndef ORVANE_HAVE_PUGIXML
#define ORVANE_HAVE_PUGIXML 0
#endif
#if ORVANE_HAVE_PUGIXML
#include <pugixml.hpp>
#endif

#include "expat_empty.hpp"
#include "shapes.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using orvane::bench::expatEmpty;
using orvane::bench::Shape;

struct Options {
  int rounds = 5;
  std::size_t megabytes = 20;
  std::string only;
  std::string document;  // only the document of this label, when set
  // Internal: measure one document's resident cost in this process and write it to stdout.
  long residentDocument = -1;
  std::string residentContender;
};

// --- contenders ---------------------------------------------------------------------------------

// The tree is handed out so that its destruction stays outside the timed part.
orvane::Dictionary readTree(const std::string& xml, const orvane::XMLURLParser& settings) {
  orvane::XMLURLParser reader(settings);
  return reader.dictionaryWithString(xml);
}

struct Contender {
  const char* name;
  std::function<void(const std::string&, std::vector<std::function<void()>>&)> run;
};

std::vector<Contender> contenders() {
  std::vector<Contender> all;
  all.push_back({"expat", [](const std::string& xml, auto&) {
                   if (!expatEmpty(xml)) std::fprintf(stderr, "expat rejected a document\n");
                 }});
  all.push_back({"reader", [](const std::string& xml, auto& keep) {
                   auto tree = std::make_shared<orvane::Dictionary>(
                       readTree(xml, orvane::XMLURLParser::sharedInstance()));
                   keep.push_back([tree] {});
                 }});
#if ORVANE_HAVE_PUGIXML
  all.push_back({"pugixml", [](const std::string& xml, auto& keep) {
                   auto document = std::make_shared<pugi::xml_document>();
                   document->load_buffer(xml.data(), xml.size());
                   keep.push_back([document] {});
                 }});
#endif
  return all;
}

double secondsOf(const std::function<void()>& work) {
  auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Best time per contender over the rounds, the contenders taking turns.
std::vector<double> bestTimes(const std::string& xml, const std::vector<Contender>& all,
                              int rounds) {
  std::vector<double> best(all.size(), 1e30);
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < all.size(); ++i) {
      std::vector<std::function<void()>> keep;
      best[i] = std::min(best[i], secondsOf([&] { all[i].run(xml, keep); }));
      keep.clear();  // the tree goes here, untimed
    }
  }
  return best;
}

// --- documents ----------------------------------------------------------------------------------

struct Document {
  std::string label;
  std::string xml;
};

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The generated shapes, then the three largest documents of the shared corpus; with only set,
// just that one of them (the others are neither made nor read).
std::vector<Document> documents(const Options& options, long only = -1) {
  std::vector<Document> all;
  long index = 0;
  for (Shape shape : orvane::bench::kAllShapes) {
    std::string label(orvane::bench::shapeName(shape));
    if (only < 0 || only == index) {
      all.push_back({label, orvane::bench::makeDocument(shape, options.megabytes << 20)});
    }
    ++index;
  }
  std::filesystem::path corpus = std::filesystem::path(ORVANE_SHARED_DIR) / "corpus" / "large";
  std::vector<std::filesystem::path> files;
  if (std::filesystem::is_directory(corpus)) {
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    return std::filesystem::file_size(a) > std::filesystem::file_size(b);
  });
  if (files.size() > 3) files.resize(3);
  for (const auto& file : files) {
    if (only < 0 || only == index) all.push_back({file.filename().string(), readFile(file)});
    ++index;
  }
  return all;
}

double megabytes(std::size_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

// --- throughput ---------------------------------------------------------------------------------

void throughput(const std::vector<Document>& docs, const Options& options) {
  auto all = contenders();
  std::printf("\n| document | MB | expat MB/s | reader MB/s | reader/expat |");
  if (all.size() > 2) std::printf(" pugixml MB/s | pugixml/expat |");
  std::printf("\n|---|---:|---:|---:|---:|%s\n", all.size() > 2 ? "---:|---:|" : "");
  for (const Document& doc : docs) {
    if (!options.document.empty() && doc.label != options.document) continue;
    std::vector<double> best = bestTimes(doc.xml, all, options.rounds);
    double size = megabytes(doc.xml.size());
    std::printf("| %s | %.1f | %.0f | %.0f | %.2f |", doc.label.c_str(), size, size / best[0],
                size / best[1], best[0] / best[1]);
    if (all.size() > 2) std::printf(" %.0f | %.2f |", size / best[2], best[0] / best[2]);
    std::printf("\n");
    std::fflush(stdout);
  }
}

// --- limits -------------------------------------------------------------------------------------

// The reader with no limits beside the same reader under the preset for untrusted input (its
// depth raised past the deep shape's chains, so every document reads whole and every check
// runs), taking turns: what the checks cost a read that sets them.
void limits(const std::vector<Document>& docs, const Options& options) {
  orvane::XMLURLParser limited;
  orvane::XMLLimits preset = orvane::XMLLimits::untrusted();
  preset.depth = 1'000'000;
  limited.setLimits(preset);
  std::vector<Contender> both = {
      {"reader",
       [](const std::string& xml, auto& keep) {
         auto tree = std::make_shared<orvane::Dictionary>(readTree(xml, orvane::XMLURLParser()));
         keep.push_back([tree] {});
       }},
      {"limited", [&limited](const std::string& xml, auto& keep) {
         auto tree = std::make_shared<orvane::Dictionary>(readTree(xml, limited));
         keep.push_back([tree] {});
       }}};
  std::printf("\n| document | MB | reader MB/s | with limits MB/s | limits/reader time |\n");
  std::printf("|---|---:|---:|---:|---:|\n");
  for (const Document& doc : docs) {
    if (!options.document.empty() && doc.label != options.document) continue;
    std::vector<double> best = bestTimes(doc.xml, both, options.rounds);
    double size = megabytes(doc.xml.size());
    std::printf("| %s | %.1f | %.0f | %.0f | %.3f |\n", doc.label.c_str(), size, size / best[0],
                size / best[1], best[1] / best[0]);
    std::fflush(stdout);
  }
}

// --- memory -------------------------------------------------------------------------------------

std::size_t statusKilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::strtoull(line.c_str() + std::strlen(field), 0, 10);
  }
  return 0;
}

void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Resident size with the input loaded, then the peak while reading and the size the result keeps,
// in bytes, each minus the first.
struct Resident {
  double peak = 0;
  double kept = 0;
};

Resident measureResident(const std::string& xml, const std::string& contender) {
  std::size_t base = statusKilobytes("VmRSS:");
  resetPeak();
  std::shared_ptr<void> kept;
  if (contender == "reader") {
    kept = std::make_shared<orvane::Dictionary>(orvane::dictionaryWithXMLString(xml));
#if ORVANE_HAVE_PUGIXML
  } else {
    auto document = std::make_shared<pugi::xml_document>();
    document->load_buffer(xml.data(), xml.size());
    kept = document;
#endif
  }
  Resident resident;
  resident.peak = static_cast<double>(statusKilobytes("VmHWM:") - base) * 1024;
  resident.kept = static_cast<double>(statusKilobytes("VmRSS:") - base) * 1024;
  return resident;
}

// Each figure comes from a fresh process that holds only its document, so memory freed earlier
// cannot hide what the reading takes.
Resident residentInChild(std::size_t documentIndex, const std::string& contender,
                         const Options& options) {
  int pipe[2];
  if (::pipe(pipe) != 0) return {};
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe[0]);
    ::dup2(pipe[1], STDOUT_FILENO);
    std::string index = std::to_string(documentIndex);
    std::string megabytes = std::to_string(options.megabytes);
    ::execl("/proc/self/exe", "reader_bench", "--megabytes", megabytes.c_str(), "--resident",
            index.c_str(), contender.c_str(), static_cast<char*>(nullptr));
    _exit(1);
  }
  ::close(pipe[1]);
  Resident resident;
  if (::read(pipe[0], &resident, sizeof resident) != sizeof resident) resident = {};
  ::close(pipe[0]);
  ::waitpid(child, nullptr, 0);
  return resident;
}

void memory(const std::vector<Document>& docs, const Options& options) {
  std::printf("\n| document | MB | reader peak / input | reader tree / input |");
#if ORVANE_HAVE_PUGIXML
  std::printf(" pugixml peak / input |");
#endif
  std::printf("\n|---|---:|---:|---:|%s\n", ORVANE_HAVE_PUGIXML ? "---:|" : "");
  for (std::size_t i = 0; i < docs.size(); ++i) {
    if (!options.document.empty() && docs[i].label != options.document) continue;
    double size = static_cast<double>(docs[i].xml.size());
    Resident reader = residentInChild(i, "reader", options);
    std::printf("| %s | %.1f | %.2f | %.2f |", docs[i].label.c_str(), megabytes(docs[i].xml.size()),
                reader.peak / size, reader.kept / size);
#if ORVANE_HAVE_PUGIXML
    std::printf(" %.2f |", residentInChild(i, "pugixml", options).peak / size);
#endif
    std::printf("\n");
    std::fflush(stdout);
  }
}

// --- scaling ------------------------------------------------------------------------------------

std::string siblings(std::size_t count) {
  std::string xml = "<r>";
  for (std::size_t i = 0; i < count; ++i) xml += i % 5 == 4 ? "<item/>" : "<item>x</item>";
  return xml + "</r>";
}

std::string distinctNames(std::size_t count) {
  std::string xml = "<r>";
  for (std::size_t i = 0; i < count; ++i) {
    std::string name = "n" + std::to_string(i);
    xml += i % 5 == 4 ? "<" + name + "/>" : "<" + name + ">x</" + name + ">";
  }
  return xml + "</r>";
}

std::string depth(std::size_t count) {
  std::string xml;
  for (std::size_t i = 0; i < count; ++i) xml += "<a>";
  xml += "x";
  for (std::size_t i = 0; i < count; ++i) xml += "</a>";
  return xml;
}

void scaling(const Options& options) {
  struct Case {
    const char* label;
    std::string (*make)(std::size_t);
    std::size_t n;
  };
  const Case cases[] = {{"siblings", siblings, 1'000'000},
                        {"distinct names", distinctNames, 100'000},
                        {"depth", depth, 1'000'000}};
  struct Setting {
    const char* label;
    void (*apply)(orvane::XMLURLParser&);
  };
  const Setting settings[] = {
      {"defaults", [](orvane::XMLURLParser&) {}},
      {"no collapse, no strip",
       [](orvane::XMLURLParser& r) {
         r.setCollapseTextNodes(false);
         r.setStripEmptyNodes(false);
       }},
      {"name on every element", [](orvane::XMLURLParser& r) { r.setNodeNameMode(1); }},
      {"always arrays, comments",
       [](orvane::XMLURLParser& r) {
         r.setAlwaysUseArrays(true);
         r.setPreserveComments(true);
       }},
  };
  std::printf(
      "\n| input | settings | n | expat ms at n | at 2n | ratio | reader ms at n | at 2n | ratio "
      "|\n|---|---|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const Case& c : cases) {
    std::string small = c.make(c.n);
    std::string large = c.make(2 * c.n);
    double expat[2] = {1e30, 1e30};
    for (int round = 0; round < options.rounds; ++round) {
      expat[0] = std::min(expat[0], secondsOf([&] { expatEmpty(small); }));
      expat[1] = std::min(expat[1], secondsOf([&] { expatEmpty(large); }));
    }
    for (const Setting& setting : settings) {
      orvane::XMLURLParser reader;
      setting.apply(reader);
      double times[2] = {1e30, 1e30};
      for (int round = 0; round < options.rounds; ++round) {
        for (int which = 0; which < 2; ++which) {
          const std::string& xml = which == 0 ? small : large;
          orvane::Dictionary tree;
          times[which] = std::min(times[which], secondsOf([&] { tree = readTree(xml, reader); }));
        }
      }
      std::printf("| %s | %s | %zu | %.1f | %.1f | %.2f | %.1f | %.1f | %.2f |\n", c.label,
                  setting.label, c.n, expat[0] * 1e3, expat[1] * 1e3, expat[1] / expat[0],
                  times[0] * 1e3, times[1] * 1e3, times[1] / times[0]);
      std::fflush(stdout);
    }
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
    } else if (argument == "--only") {
      options.only = value();
    } else if (argument == "--document") {
      options.document = value();
    } else if (argument == "--resident") {
      options.residentDocument = std::atol(value().c_str());
      options.residentContender = value();
    } else {
      std::fprintf(stderr,
                   "usage: reader_bench [--rounds N] [--megabytes N] "
                   "[--only throughput|memory|scaling] [--document LABEL]\n");
      std::exit(2);
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parseOptions(argc, argv);
  if (options.residentDocument >= 0) {
    std::vector<Document> docs = documents(options, options.residentDocument);
    Resident resident = measureResident(docs.back().xml, options.residentContender);
    return ::write(STDOUT_FILENO, &resident, sizeof resident) == sizeof resident ? 0 : 1;
  }
  if (options.only.empty() || options.only != "scaling") {
    std::vector<Document> docs = documents(options);
    if (options.only.empty() || options.only == "throughput") throughput(docs, options);
    if (options.only.empty() || options.only == "memory") memory(docs, options);
    if (options.only.empty() || options.only == "limits") limits(docs, options);
  }
  if (options.only.empty() || options.only == "scaling") scaling(options);
  return 0;
}
