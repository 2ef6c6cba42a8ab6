// Files as the reader and the tool read them: a document's file read into a tree by path, beside
// expat with empty callbacks reading the same file (read whole, then parsed at once; and in
// pieces of 1 MiB, as a program over expat reads a file of any size), the reader with expat
// forced (how every file was read before the own scanner read files: expat fed in pieces), and
// pugixml's load_file. Run it pinned to one core (taskset -c 0) for the per-core figures, and
// without for all cores (the reader then reads a large file in pieces on several threads, or
// scans on a second thread).
//
//   [taskset -c 0] file_bench [--rounds N] [--megabytes N] [--clock wall|cpu]
//   valgrind --tool=callgrind --collect-atstart=no file_bench --once CONTENDER FILE
//
// Documents: the generated shapes at --megabytes (20 unless given), written to files under the
// system's temporary directory and removed at the end, and a few documents of the shared corpus
// (large and small, one with an internal DTD subset, which expat reads). Each contender reads
// each file in turn, round after round, and keeps its best time; the file is in the system's
// cache after the first round, so the figures are of reading, not of the disk. Trees are
// destroyed outside the timed part. --once reads FILE once with CONTENDER, collecting
// instructions only meanwhile.

#include <expat.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <orvane/orvane.hpp>
#include <string>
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
#include "shapes.hpp"

namespace {

namespace fs = std::filesystem;
using orvane::bench::cpuClock;
using orvane::bench::emptyExpat;
using orvane::bench::now;

// The file read whole, then parsed at once: expat at its quickest.
bool expatWholeFile(const fs::path& path) {
  int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  auto size = static_cast<std::size_t>(fs::file_size(path));
  std::unique_ptr<char[]> text(new char[size + 1]);
  std::size_t filled = 0;
  for (ssize_t count; (count = ::read(descriptor, text.get() + filled, size + 1 - filled)) > 0;) {
    filled += static_cast<std::size_t>(count);
  }
  ::close(descriptor);
  XML_Parser parser = emptyExpat();
  bool ok = XML_Parse(parser, text.get(), static_cast<int>(filled), XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return ok;
}

// The file read into expat's buffer a piece at a time, as a program over expat reads a file
// of any size.
bool expatFileInPieces(const fs::path& path) {
  constexpr int kPiece = 1 << 20;
  int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  XML_Parser parser = emptyExpat();
  bool ok = true;
  for (;;) {
    void* buffer = XML_GetBuffer(parser, kPiece);
    ssize_t count = buffer ? ::read(descriptor, buffer, kPiece) : -1;
    if (count < 0 ||
        XML_ParseBuffer(parser, static_cast<int>(count), count == 0) != XML_STATUS_OK) {
      ok = false;
      break;
    }
    if (count == 0) break;
  }
  XML_ParserFree(parser);
  ::close(descriptor);
  return ok;
}

using Holder = std::shared_ptr<void>;

struct Contender {
  const char* name;
  std::function<Holder(const fs::path&, bool& ok)> read;  // nullptr: not in this build
};

std::vector<Contender> contenders() {
  std::vector<Contender> all;
  all.push_back({"expat", [](const fs::path& path, bool& ok) {
                   ok = expatWholeFile(path);
                   return Holder();
                 }});
  all.push_back({"expat in pieces", [](const fs::path& path, bool& ok) {
                   ok = expatFileInPieces(path);
                   return Holder();
                 }});
  all.push_back({"reader", [](const fs::path& path, bool& ok) {
                   orvane::XMLParseError error;
                   auto tree = std::make_shared<orvane::Dictionary>(
                       orvane::dictionaryWithXMLFile(path, error));
                   ok = !error;
                   return Holder(tree);
                 }});
  all.push_back({"reader, expat forced", [](const fs::path& path, bool& ok) {
                   orvane::XMLParseError error;
                   orvane::XMLParser parser = orvane::XMLParser::fromFile(path);
                   parser.setEventSource(orvane::XMLParser::EventSource::Expat);
                   auto tree = std::make_shared<orvane::Dictionary>(
                       orvane::dictionaryWithXMLParser(parser, error));
                   ok = !error;
                   return Holder(tree);
                 }});
#if ORVANE_HAVE_PUGIXML
  all.push_back({"pugixml", [](const fs::path& path, bool& ok) {
                   auto document = std::make_shared<pugi::xml_document>();
                   ok = document->load_file(path.c_str());
                   return Holder(document);
                 }});
#else
  all.push_back({"pugixml", nullptr});
#endif
  return all;
}

struct Options {
  int rounds = 5;
  std::size_t megabytes = 20;
  std::string onceContender;
  std::string onceFile;
};

// The shapes' files, made for the run and removed with it.
class ShapeFiles {
 public:
  explicit ShapeFiles(std::size_t megabytes) {
    using orvane::bench::Shape;
    for (Shape shape : {Shape::Records, Shape::TextHeavy, Shape::AttributeHeavy, Shape::Deep}) {
      fs::path path = fs::temp_directory_path() / ("file_bench-" + std::to_string(::getpid()) +
                                                   "-" + std::string(shapeName(shape)) + ".xml");
      std::string document = orvane::bench::makeDocument(shape, megabytes << 20);
      std::FILE* file = std::fopen(path.c_str(), "wb");
      if (file == nullptr) continue;
      std::fwrite(document.data(), 1, document.size(), file);
      std::fclose(file);
      labels.emplace_back(shapeName(shape));
      paths.push_back(path);
    }
  }
  ShapeFiles(const ShapeFiles&) = delete;
  ShapeFiles& operator=(const ShapeFiles&) = delete;
  ~ShapeFiles() {
    for (const fs::path& path : paths) fs::remove(path);
  }
  std::vector<std::string> labels;
  std::vector<fs::path> paths;
};

const char* const kCorpusFiles[] = {
    "large/gir-gtk-3.0.gir", "large/dict-kanjidic2.xml", "data-iso-codes-639-3.xml",
    "ooxml-word-styles.xml", "kml-cerknicko-jezero.kml", "osm-schierensee-map.osm",
};

std::string cell(std::optional<double> value, const char* format) {
  if (!value) return "–";
  char text[32];
  std::snprintf(text, sizeof text, format, *value);
  return text;
}

void reportFile(const std::string& label, const fs::path& path, const Options& options) {
  std::vector<Contender> all = contenders();
  std::vector<std::optional<double>> best(all.size());
  for (int round = 0; round < options.rounds; ++round) {
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (!all[i].read) continue;
      bool ok = true;
      double start = now();
      Holder kept = all[i].read(path, ok);
      double seconds = now() - start;
      if (!ok && round == 0)
        std::fprintf(stderr, "file_bench: %s rejected %s\n", all[i].name, path.c_str());
      best[i] = best[i] ? std::min(*best[i], seconds) : seconds;
    }
  }
  double megabytes = static_cast<double>(fs::file_size(path)) / (1 << 20);
  std::printf("| %s | %.2f |", label.c_str(), megabytes);
  std::vector<std::optional<double>> speed(all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (best[i]) speed[i] = megabytes / *best[i];
    std::printf(" %s |", cell(speed[i], "%.0f").c_str());
  }
  auto ratio = [&](std::size_t a, std::size_t b) -> std::optional<double> {
    if (!speed[a] || !speed[b]) return std::nullopt;
    return *speed[a] / *speed[b];
  };
  // Columns: expat, expat in pieces, reader, reader with expat forced, pugixml.
  std::printf(" %s | %s | %s | %s |\n", cell(ratio(2, 0), "%.2f").c_str(),
              cell(ratio(2, 1), "%.2f").c_str(), cell(ratio(2, 3), "%.2f").c_str(),
              cell(ratio(2, 4), "%.2f").c_str());
  std::fflush(stdout);
}

int readOnce(const Options& options) {
  for (const Contender& contender : contenders()) {
    if (contender.name != options.onceContender || !contender.read) continue;
    bool ok = true;
#if ORVANE_HAVE_CALLGRIND
    CALLGRIND_TOGGLE_COLLECT;
#endif
    Holder kept = contender.read(options.onceFile, ok);
#if ORVANE_HAVE_CALLGRIND
    CALLGRIND_TOGGLE_COLLECT;
#endif
    return ok ? 0 : 1;
  }
  return 2;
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
    } else if (argument == "--clock") {
      cpuClock = value() == "cpu";
    } else if (argument == "--once") {
      options.onceContender = value();
      options.onceFile = value();
    } else {
      std::fprintf(stderr,
                   "usage: file_bench [--rounds N] [--megabytes N] [--clock wall|cpu] "
                   "[--once CONTENDER FILE]\n");
      std::exit(2);
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parseOptions(argc, argv);
  if (!options.onceContender.empty()) return readOnce(options);
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
  std::printf("Allowed cores: %d; best of %d rounds (%s time); shapes of %zu MB\n\n", cores,
              options.rounds, cpuClock ? "CPU" : "wall", options.megabytes);
  std::printf(
      "| file | MB | expat MB/s | expat in pieces MB/s | reader MB/s | reader, expat forced MB/s |"
      " pugixml MB/s | reader/expat | reader/expat in pieces | reader/expat forced |"
      " reader/pugixml |\n"
      "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  ShapeFiles shapes(options.megabytes);
  for (std::size_t i = 0; i < shapes.paths.size(); ++i) {
    reportFile(shapes.labels[i], shapes.paths[i], options);
  }
  fs::path corpus = fs::path(ORVANE_SHARED_DIR) / "corpus";
  for (const char* name : kCorpusFiles) {
    fs::path path = corpus / name;
    if (fs::exists(path)) reportFile(path.filename().string(), path, options);
  }
}
