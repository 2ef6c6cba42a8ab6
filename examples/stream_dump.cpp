// Streams the pages of a dump (plain, or compressed with gzip, bzip2, xz or zstd), printing each
// page's title and latest contributor as it is read: memory stays small whatever the dump's size,
// since each page is dropped once it has been handed over.
//
//   stream_dump [FILE]      (default: dump.xml)
#include <cstdio>
#include <orvane/orvane.hpp>
#include <string>

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "dump.xml";

  // Decompressed as it is read when its first bytes say so; read as it is otherwise.
  auto parser =
      orvane::XMLParser::fromSource(orvane::decompressingSource(orvane::fileSource(path)));
  int pages = 0;
  orvane::XMLParseError error;
  auto rest = orvane::streamNodes(
      parser, "page",
      [&](const orvane::Value& value) {
        auto page = value.dictionary();
        std::string title = page.stringValueForKeyPath("title").str();
        std::string who = page.stringValueForKeyPath("revision.contributor.username").str();
        std::printf("%d. %s (%s)\n", ++pages, title.c_str(), who.c_str());
        return true;  // false would stop the read here
      },
      error);
  if (error) {
    std::fprintf(stderr, "stream_dump: %s:%llu:%llu: %s\n", path,
                 static_cast<unsigned long long>(error.line),
                 static_cast<unsigned long long>(error.column), error.message.c_str());
    return 1;
  }
  // The rest of the tree: everything but the pages.
  std::string site = rest.stringValueForKeyPath("siteinfo.sitename").str();
  std::printf("%d pages from %s\n", pages, site.c_str());
  return 0;
}
