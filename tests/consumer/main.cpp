// A program outside the project, built against an installed Orvane: prints the version and the
// title of a small feed, and fails unless the title was read.
#include <cstdio>
#include <orvane/orvane.hpp>

int main() {
  std::printf("Orvane %.1f\n", OrvaneVersionNumber);
  auto feed = orvane::dictionaryWithXMLString("<rss><channel><title>News</title></channel></rss>");
  orvane::Value title = feed["channel"]["title"];  // keeps the text alive while it is viewed
  std::printf("title: %.*s\n", static_cast<int>(title.string().size()), title.string().data());
  return OrvaneVersionNumber == 1.0 && title.string() == "News" ? 0 : 1;
}
