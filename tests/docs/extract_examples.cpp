// Turns every "```cpp example" block of a Markdown page into a GoogleTest case, so the examples
// of the reference are compiled and run with the tests. Inside an example, assert(condition) is
// a test expectation; #line directives make errors and failures point at the page.
//
//   extract_examples PAGE.md OUTPUT.cpp

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

constexpr const char* kPrologue =
    R"(// Generated from the reference page; edit the page, not this file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <orvane/orvane.hpp>
#include <sstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#undef assert
#define assert(condition) EXPECT_TRUE(condition) << #condition

using namespace orvane;
using namespace std::literals;

)";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: extract_examples PAGE.md OUTPUT.cpp\n";
    return 2;
  }
  std::ifstream page(argv[1]);
  if (!page) {
    std::cerr << "extract_examples: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::ostringstream out;
  out << kPrologue;
  std::string line;
  std::size_t number = 0;
  std::size_t examples = 0;
  while (std::getline(page, line)) {
    ++number;
    if (line != "```cpp example") continue;
    ++examples;
    out << "TEST(ReferenceExample, Line" << number << ") {\n";
    out << "#line " << number + 1 << " \"" << argv[1] << "\"\n";
    while (std::getline(page, line)) {
      ++number;
      if (line == "```") break;
      out << line << "\n";
    }
    out << "}\n\n";
  }
  if (examples == 0) {
    std::cerr << "extract_examples: no examples in " << argv[1] << "\n";
    return 1;
  }
  std::ofstream(argv[2]) << out.str();
  return 0;
}
