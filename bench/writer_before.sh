#!/bin/sh
# Today's writer beside the writer as it was before the write options (commit db95516^), in one
# process over the very same trees, so that where the nodes lie in memory is the same for both:
# the earlier writer's sources are taken from git, their entry points renamed, compiled against
# today's headers and linked beside today's library. The two write each tree in turn, each first
# in every other round; printed are the mean times and the earlier writer's time over today's
# (above 1: today's is faster), as a whole and per round (median and quartiles).
#
#   cmake --preset bench && cmake --build build/bench
#   taskset -c 0 bench/writer_before.sh [rounds]     # 100 rounds of each shape by default
#   bench/writer_before.sh instructions              # callgrind: one write of each, each writer
#
# The earlier writer needs today's node headers to keep what it uses of them; when they no longer
# do, this comparison has served its time.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
library="$root/build/bench/liborvane_internal.a"
[ -f "$library" ] || { echo "build the bench preset first: $library" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/writer"
for file in output.hpp xml_encoding.cpp xml_writer.cpp; do
  git -C "$root" show "db95516^:src/writer/$file" > "$work/writer/$file"
done

cat > "$work/harness.cpp" <<'EOF'
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <orvane/reader.hpp>
#include <orvane/writer.hpp>
#include <string>
#include <vector>

#include "shapes.hpp"

namespace orvane {
std::string BeforeXMLString(const Dictionary& dictionary);
}

int main(int argc, char** argv) {
  using namespace orvane;
  const std::string wanted = argv[1];
  const int rounds = std::atoi(argv[2]);
  const char* only = argc > 3 ? argv[3] : "";  // "today" or "before": one write, for callgrind
  bench::Shape shape = bench::Shape::Records;
  for (bench::Shape s : bench::kAllShapes) {
    if (bench::shapeName(s) == wanted) shape = s;
  }
  Dictionary tree = dictionaryWithXMLString(bench::makeDocument(shape, 4 << 20));
  if (std::strcmp(only, "today") == 0) return XMLString(tree).empty();
  if (std::strcmp(only, "before") == 0) return BeforeXMLString(tree).empty();
  if (XMLString(tree) != BeforeXMLString(tree)) {
    std::printf("%s: the two writers give different text\n", wanted.c_str());
    return 1;
  }
  using Clock = std::chrono::steady_clock;
  std::vector<double> ratios;
  double today = 0, before = 0;
  for (int round = 0; round < rounds; ++round) {
    double seconds[2];
    for (int turn = 0; turn < 2; ++turn) {
      const int which = (turn + round) % 2;
      const auto start = Clock::now();
      const std::size_t size = which == 0 ? XMLString(tree).size() : BeforeXMLString(tree).size();
      seconds[which] = std::chrono::duration<double>(Clock::now() - start).count();
      if (size == 0) return 1;
    }
    today += seconds[0];
    before += seconds[1];
    ratios.push_back(seconds[1] / seconds[0]);
  }
  std::sort(ratios.begin(), ratios.end());
  const std::size_t n = ratios.size();
  std::printf("%-16s today %6.2f ms  before %6.2f ms  before/today %.3f  per round %.3f (%.3f-%.3f)\n",
              wanted.c_str(), today * 1e3 / rounds, before * 1e3 / rounds, before / today,
              ratios[n / 2], ratios[n / 4], ratios[3 * n / 4]);
}
EOF

# The earlier writer's entry points and internal namespace renamed, so that both link together.
rename="-Dwriter=before_writer -DXMLString=BeforeXMLString -DinnerXML=BeforeInnerXML
  -DXMLEncodedString=BeforeXMLEncodedString -DXMLStringForNode=BeforeXMLStringForNode
  -DwriteInnerXML=beforeWriteInnerXML -DwriteXMLString=beforeWriteXMLString
  -DwriteXMLStringForNode=beforeWriteXMLStringForNode"
flags="-std=c++20 -O3 -DNDEBUG -g -w"
for file in xml_writer xml_encoding; do
  # shellcheck disable=SC2086
  c++ $flags $rename -I"$work" -I"$root/include" -I"$root/src" -c "$work/writer/$file.cpp" \
    -o "$work/$file.o"
done
# shellcheck disable=SC2086
c++ $flags -I"$root/include" -I"$root/src" -I"$root/bench" "$work/harness.cpp" \
  "$work/xml_writer.o" "$work/xml_encoding.o" "$library" -lexpat -lpthread -o "$work/harness"

shapes="records text-heavy attribute-heavy deep wide"
if [ "$1" = instructions ]; then
  for shape in $shapes; do
    for writer in before today; do
      valgrind --tool=callgrind --callgrind-out-file="$work/out" \
        --toggle-collect='orvane::XMLString*' --toggle-collect='orvane::BeforeXMLString*' \
        "$work/harness" "$shape" 0 "$writer" > /dev/null 2>&1 || true
      printf '%-16s %-7s %s\n' "$shape" "$writer" \
        "$(callgrind_annotate "$work/out" 2>/dev/null | grep -m1 'PROGRAM TOTALS' | cut -d' ' -f1)"
    done
  done
else
  for shape in $shapes; do "$work/harness" "$shape" "${1:-100}"; done
fi
