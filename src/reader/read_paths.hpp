#pragma once

// Where threads come into a read. A read is the parser's events (the event source) fed to a tree
// builder; this decides how: on the calling thread alone, with the source run on a second
// thread that hands its events over in blocks (read_ahead.hpp), or cut into pieces each read
// on a thread of its own (read_in_pieces.hpp). Every way gives the tree, the error and the
// exceptions of a read on one thread.

#include <orvane/parser.hpp>
#include <orvane/reader.hpp>
#include <string>
#include <string_view>

namespace orvane::detail {

class TreeBuilder;

// A streamed read whose elements are rendered to text where they are built (on the thread of the
// piece that built them, in a read in pieces) and handed over as text. The builder streams to
// visitor(), which renders on this thread an element built here, and passes on the text of one
// rendered elsewhere that handOver names.
class RenderedStream {
 public:
  RenderedStream(const NodeRenderer& render, const RenderedNodeVisitor& visit);
  RenderedStream(const RenderedStream&) = delete;
  RenderedStream& operator=(const RenderedStream&) = delete;

  const NodeVisitor& visitor() const noexcept { return visitor_; }
  // Renders node into text, which is empty; on any thread.
  void render(const Value& node, std::string& text) const;
  // What builder does with a streamed element the tree would hold, built elsewhere and rendered
  // to text there (one it would not hold is handed over as the absent value, without text).
  void handOver(TreeBuilder& builder, std::string_view text);

 private:
  bool visitNode(const Value& node);

  const NodeRenderer& render_;
  const RenderedNodeVisitor& visit_;
  NodeVisitor visitor_;
  std::string rendered_;                         // this thread's rendering, kept for its capacity
  const std::string_view* elsewhere_ = nullptr;  // the text of the element being handed over
};

// Reads parser's document into builder the quickest way that applies to it. Leaves parser
// naming no delegate when it returns or throws.
void parseInto(XMLParser& parser, TreeBuilder& builder);

// parseInto for a streamed read: in pieces a few at a time when the streamed elements are the
// root's children (read_in_pieces.hpp), so that they reach the visitor in document order, on this
// thread, and memory does not grow with the input; else on one or two threads.
// With rendered, the streamed elements are rendered where they are built.
void streamInto(XMLParser& parser, TreeBuilder& builder, RenderedStream* rendered = nullptr);

}  // namespace orvane::detail
