// Reads an RSS feed and lists its items: title, link, and the categories of each.
//
//   list_feed_items feed.xml

#include <cstdio>
#include <orvane/orvane.hpp>

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "feed.xml";
  orvane::XMLParseError error;
  orvane::Dictionary feed = orvane::dictionaryWithXMLFile(path, error);
  if (error) {
    std::fprintf(stderr, "%s:%llu:%llu: %s\n", path, static_cast<unsigned long long>(error.line),
                 static_cast<unsigned long long>(error.column), error.message.c_str());
    return 1;
  }

  std::printf("%s\n", feed.stringValueForKeyPath("channel.title").str().c_str());
  // arrayValueForKeyPath gives an array whether the feed has one item or many.
  for (const orvane::Value& item : feed.arrayValueForKeyPath("channel.item")) {
    orvane::Dictionary entry = item.dictionary();
    std::printf("- %s <%s>\n", entry.stringValueForKeyPath("title").str().c_str(),
                entry.stringValueForKeyPath("link").str().c_str());
    for (const orvane::Value& category : entry.arrayValueForKeyPath("category")) {
      std::printf("    [%s]\n", category.description().c_str());
    }
  }
  return 0;
}
