// Writes the records document the tool benchmark converts: tool_bench_document BYTES FILE.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "shapes.hpp"

// Builds the whole document in memory before opening the output file, and exits with 2 for a wrong
// argument count and 1 for a file error.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: tool_bench_document BYTES FILE\n", stderr);
    return 2;
  }
  std::size_t bytes = std::strtoull(argv[1], nullptr, 10);
  std::string document = orvane::bench::makeDocument(orvane::bench::Shape::Records, bytes);
  std::FILE* file = std::fopen(argv[2], "wb");
  if (file == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  bool written = std::fwrite(document.data(), 1, document.size(), file) == document.size();
  // fclose runs even after a short write, and its own failure also gives 1.
  return std::fclose(file) == 0 && written ? 0 : 1;
}
