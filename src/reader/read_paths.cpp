#include "reader/read_paths.hpp"

#include "reader/read_ahead.hpp"
#include "reader/read_in_pieces.hpp"
#include "reader/tree_builder.hpp"

namespace orvane::detail {

namespace {

struct Detach {
  XMLParser& parser;
  ~Detach() { parser.setDelegate(nullptr); }
};

void readOnThisThread(XMLParser& parser, TreeBuilder& builder) {
  parser.setDelegate(&builder);
  parser.parse();
}

}  // namespace

void parseInto(XMLParser& parser, TreeBuilder& builder) {
  Detach detach{parser};
  if (parseInPieces(parser, builder)) return;
  if (readAhead(parser, builder)) return;
  readOnThisThread(parser, builder);
}

void streamInto(XMLParser& parser, TreeBuilder& builder) {
  Detach detach{parser};
  if (readAhead(parser, builder)) return;
  readOnThisThread(parser, builder);
}

}  // namespace orvane::detail
