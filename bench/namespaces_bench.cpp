// Namespace mapping beside reading as written, on one namespaced records document: the same
// bytes read by a reader with the default settings, with a map naming the document's namespaces,
// and with the local-name policy alone. The contenders take turns on the same buffer, round after
// round, and the best time of each is kept, so the figures of a row come from one run.
//
//   namespaces_bench [--rounds N] [--megabytes N] [--only CONTENDER]
//
// --only reads with one contender alone ("as written", "mapped", "local names"), so that an
// instruction count under callgrind is that contender's.
// Run it as it is (the reader uses every core the process may run on) and under taskset -c 0
// (one core); bench/run.sh does both.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <orvane/orvane.hpp>
#include <string>
#include <vector>

#include "shapes.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using orvane::NamespaceMap;
using orvane::UnmappedNamespaces;
using orvane::XMLURLParser;

// Records as a service's data export writes them: every element in one of two namespaces under
// prefixes declared on the root, an attribute of each kind.
std::string namespacedRecords(std::size_t targetBytes) {
  orvane::bench::detail::Writer w(targetBytes, 7);
  w.append(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r:records xmlns:r=\"urn:example:records\" "
      "xmlns:x=\"http://www.example.com/2026/extra\" generator=\"orvane-bench\">\n");
  const orvane::bench::detail::RecordNames names{"r:record", "r:id",    "type",    "x:status",
                                                 "r:name",   "x:email", "r:score", "r:note"};
  for (std::size_t i = 0; w.out().size() < targetBytes; ++i) {
    orvane::bench::detail::appendRecord(w, i, names);
  }
  w.append("</r:records>\n");
  return std::move(w.out());
}

struct Contender {
  const char* name;
  XMLURLParser reader;
};

std::vector<Contender> contenders() {
  std::vector<Contender> all(3);
  all[0].name = "as written";
  all[1].name = "mapped";
  all[1].reader.setNamespaces(
      {{"urn:example:records", "rec"}, {"http://www.example.com/2026/extra", "ext"}});
  all[2].name = "local names";
  all[2].reader.setUnmappedNamespaces(UnmappedNamespaces::LocalName);
  return all;
}

double secondsOf(const std::function<void()>& work) {
  auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int coresAllowed() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  std::size_t megabytes = 20;
  const char* only = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--megabytes") == 0) megabytes = std::strtoull(argv[i + 1], 0, 10);
    if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
  }
  std::string xml = namespacedRecords(megabytes << 20);
  std::vector<Contender> all = contenders();
  if (only != nullptr) {
    std::erase_if(all, [&](const Contender& c) { return std::strcmp(c.name, only) != 0; });
    if (all.empty()) {
      std::fprintf(stderr, "no contender named %s\n", only);
      return 1;
    }
  }
  std::vector<double> best(all.size(), 1e30);
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < all.size(); ++i) {
      orvane::Dictionary tree;
      XMLURLParser reader(all[i].reader);
      best[i] = std::min(best[i], secondsOf([&] { tree = reader.dictionaryWithString(xml); }));
      if (!tree) std::fprintf(stderr, "%s read nothing\n", all[i].name);
    }
  }
  double size = static_cast<double>(xml.size()) / (1 << 20);
  std::printf("\n| namespaced records, %.1f MB, %d core%s | MB/s | time / as written |\n", size,
              coresAllowed(), coresAllowed() == 1 ? "" : "s");
  std::printf("|---|---:|---:|\n");
  for (std::size_t i = 0; i < all.size(); ++i) {
    std::printf("| %s | %.0f | %.3f |\n", all[i].name, size / best[i], best[i] / best[0]);
  }
  return 0;
}
