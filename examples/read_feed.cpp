// Reads an RSS feed, prints its title and the title of every item, then writes the feed back as
// XML.
//
//   read_feed [FILE]      (default: feed.xml)
#include <cstdio>
#include <orvane/orvane.hpp>
#include <string>

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "feed.xml";

  auto feed = orvane::dictionaryWithXMLFile(path);
  if (!feed) {
    std::fprintf(stderr, "read_feed: %s: no document read\n", path);
    return 1;
  }
  // str(): the text as an owning std::string, "" when the feed has no title.
  std::string title = feed.stringValueForKeyPath("channel.title").str();
  std::printf("%s\n", title.c_str());
  for (auto item : feed.arrayValueForKeyPath("channel.item")) {
    std::string itemTitle = item.dictionary().stringValueForKeyPath("title").str();
    std::printf("- %s\n", itemTitle.c_str());
  }
  std::string xml = orvane::XMLString(feed);
  std::printf("\n%s\n", xml.c_str());
  return 0;
}
