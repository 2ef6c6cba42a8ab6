// Tells a whole tree from a partial one: a malformed document still gives the tree read before
// the error, and the error says where the document went wrong.

#include <cstdio>
#include <orvane/orvane.hpp>

namespace {

void report(const char* what, const char* xml) {
  orvane::XMLParseError error;
  orvane::Dictionary tree = orvane::dictionaryWithXMLString(xml, error);
  std::printf("%s: %s\n", what, orvane::Value(tree).description().c_str());
  if (error) {
    std::printf("  partial: line %llu, column %llu: %s\n",
                static_cast<unsigned long long>(error.line),
                static_cast<unsigned long long>(error.column), error.message.c_str());
  } else {
    std::printf("  whole\n");
  }
}

}  // namespace

int main() {
  report("complete ", "<log><entry>started</entry><entry>stopped</entry></log>");
  report("truncated", "<log><entry>started</entry><entry>stop");
  report("mismatch ", "<log><entry>started</entry><entry>stopped</log>");
  report("empty    ", "");
  return 0;
}
