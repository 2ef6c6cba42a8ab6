#include "reader/read_paths.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "reader/read_ahead.hpp"
#include "reader/read_in_pieces.hpp"
#include "reader/tree_builder.hpp"

namespace orvane::detail {

namespace {

using Visitor = std::function<bool(const Value&)>;

struct Detach {
  XMLParser& parser;
  ~Detach() { parser.setDelegate(nullptr); }
};

void readOnThisThread(XMLParser& parser, TreeBuilder& builder) {
  parser.setDelegate(&builder);
  parser.parse();
}

void streamWithoutPieces(XMLParser& parser, TreeBuilder& builder) {
  if (readAhead(parser, builder)) return;
  readOnThisThread(parser, builder);
}

// The builder streams to other visitors for a while, and to its own again afterwards.
class OtherVisitor {
 public:
  explicit OtherVisitor(TreeBuilder& builder)
      : builder_(builder), keys_(builder.streamKeys()), own_(builder.visitor()) {}
  OtherVisitor(const OtherVisitor&) = delete;
  OtherVisitor& operator=(const OtherVisitor&) = delete;
  ~OtherVisitor() { builder_.streamAt(keys_, own_); }

  const Visitor& own() const noexcept { return own_; }
  void streamTo(const Visitor& visitor) { builder_.streamAt(keys_, visitor); }
  // The builder as it was before any element was read, streaming to visitor.
  void restart(const Visitor& visitor) {
    builder_.takeRoot();
    streamTo(visitor);
  }

 private:
  TreeBuilder& builder_;
  std::vector<std::string> keys_;
  const Visitor& own_;
};

}  // namespace

RenderedStream::RenderedStream(const NodeRenderer& render, const RenderedNodeVisitor& visit)
    : render_(render),
      visit_(visit),
      visitor_([this](const Value& node) { return visitNode(node); }) {}

void RenderedStream::render(const Value& node, std::string& text) const {
  if (render_) render_(node, text);
}

void RenderedStream::handOver(TreeBuilder& builder, std::string_view text) {
  // Any value but absent stands for the element, whose text is handed on instead.
  static const Value kRenderedElsewhere(true);
  struct Forget {
    const std::string_view*& text;
    ~Forget() { text = nullptr; }
  } forget{elsewhere_};
  elsewhere_ = &text;
  builder.handOverBuiltElsewhere(kRenderedElsewhere);
}

bool RenderedStream::visitNode(const Value& node) {
  if (const std::string_view* text = std::exchange(elsewhere_, nullptr)) {
    return !visit_ || visit_(*text);
  }
  rendered_.clear();
  render(node, rendered_);
  return !visit_ || visit_(rendered_);
}

void parseInto(XMLParser& parser, TreeBuilder& builder) {
  Detach detach{parser};
  if (parseInPieces(parser, builder)) return;
  if (readAhead(parser, builder)) return;
  readOnThisThread(parser, builder);
}

// A read in pieces that fails has handed over the first of the elements; the read that takes
// over reads the document again from its start, for the tree and the error a read without pieces
// gives, and hands over only the elements after those.
void streamInto(XMLParser& parser, TreeBuilder& builder, RenderedStream* rendered) {
  Detach detach{parser};
  OtherVisitor visitors(builder);
  const Visitor& visit = visitors.own();
  std::size_t handedOver = 0;
  const Visitor counted = [&](const Value& node) {
    ++handedOver;
    return !visit || visit(node);
  };
  visitors.streamTo(counted);
  StreamedInPieces pieces = streamInPieces(parser, builder, rendered);
  if (pieces == StreamedInPieces::Read) return;
  const Visitor after = [&](const Value& node) {
    if (handedOver > 0) {
      --handedOver;
      return true;
    }
    return !visit || visit(node);
  };
  if (pieces == StreamedInPieces::Failed) {
    visitors.restart(after);
  } else {
    visitors.streamTo(visit);
  }
  streamWithoutPieces(parser, builder);
}

}  // namespace orvane::detail
