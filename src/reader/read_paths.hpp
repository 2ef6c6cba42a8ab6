#pragma once

// Where threads come into a read. A read is the parser's events (the event source) fed to a tree
// builder; this decides how: on the calling thread alone, with the source run on a second
// thread that hands its events over in blocks (read_ahead.hpp), or cut into pieces each read
// on a thread of its own (read_in_pieces.hpp). Every way gives the tree, the error and the
// exceptions of a read on one thread.

#include <orvane/parser.hpp>

namespace orvane::detail {

class TreeBuilder;

// Reads parser's document into builder the quickest way that applies to it. Leaves parser
// naming no delegate when it returns or throws.
void parseInto(XMLParser& parser, TreeBuilder& builder);

// parseInto for a streamed read: in pieces a few at a time when the streamed elements are the
// root's children (read_in_pieces.hpp), so that they reach the visitor in document order, on this
// thread, and memory does not grow with the input; else on one or two threads.
void streamInto(XMLParser& parser, TreeBuilder& builder);

}  // namespace orvane::detail
