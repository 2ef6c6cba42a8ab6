// Writes the records document the streaming benchmark reads, a piece at a time, so that a
// document larger than memory can be made: stream_bench_document BYTES FILE. Prints the size in
// bytes of the largest record, which the memory bound is measured against.
//
// The shape is a dump's: a header, then records of varied size, each with attributes, a title, a
// revision holding a contributor, text and a few tags; one record in the middle is much larger.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

constexpr std::size_t kLargeRecordText = std::size_t{4} << 20;

void appendRecord(std::string& out, std::uint64_t id, std::mt19937_64& random, bool large) {
  static const char* const kWords[] = {"harbour", "ferry",    "tide", "mooring", "pontoon",
                                       "basin",   "dredging", "quay", "winter",  "lifeboat"};
  out += "<rec id=\"" + std::to_string(id) + "\" lang=\"en\">\n  <title>Record " +
         std::to_string(id) + " of the " + kWords[random() % 10] + "</title>\n  <rev n=\"" +
         std::to_string(random() % 50) + "\"><ts>2026-12-" + std::to_string(10 + random() % 18) +
         "T08:00:00Z</ts><contributor><name>" + kWords[random() % 10] +
         "</name></contributor></rev>\n  <text>";
  std::size_t length = large ? kLargeRecordText : 200 + random() % 1000;
  while (length > 0) {
    const char* word = kWords[random() % 10];
    std::size_t size = std::string_view(word).size();
    if (size + 1 > length) break;
    out.append(word).push_back(' ');
    length -= size + 1;
  }
  out += "</text>\n";
  for (std::uint64_t tag = random() % 4; tag > 0; --tag) {
    out += std::string("  <tag>") + kWords[random() % 10] + "</tag>\n";
  }
  out += "</rec>\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: stream_bench_document BYTES FILE\n", stderr);
    return 2;
  }
  std::uint64_t bytes = std::strtoull(argv[1], nullptr, 10);
  std::FILE* file = std::fopen(argv[2], "wb");
  if (file == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  std::mt19937_64 random(15);
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<dump version=\"1\">\n<header><site>bench"
      "</site><generator>stream_bench_document</generator></header>\n";
  std::uint64_t written = 0;
  std::size_t largest = 0;
  bool largeWritten = false;
  for (std::uint64_t id = 0; written + out.size() < bytes; ++id) {
    std::size_t before = out.size();
    bool large = !largeWritten && written > bytes / 2;
    largeWritten = largeWritten || large;
    appendRecord(out, id, random, large);
    largest = std::max(largest, out.size() - before);
    if (out.size() >= (1 << 20)) {
      if (std::fwrite(out.data(), 1, out.size(), file) != out.size()) return 1;
      written += out.size();
      out.clear();
    }
  }
  out += "</dump>\n";
  bool ok = std::fwrite(out.data(), 1, out.size(), file) == out.size();
  if (std::fclose(file) != 0 || !ok) return 1;
  std::printf("%zu\n", largest);
  return 0;
}
