#pragma once

// One of the read paths (read_paths.hpp chooses): the parser runs on a second thread and hands
// its events over in large blocks (threads/event_blocks.hpp, threads/event_codec.hpp) while the
// calling thread builds the tree from them, so the read takes about as long as the longer of
// scanning and building. Taken for a document read whole that is not cut into pieces, and for
// every large streamed read. The tree, the error and every exception are those of a parse on
// one thread; the second thread ends before the call returns.

#include <cstdint>
#include <orvane/parser.hpp>

namespace orvane::detail {

class TreeBuilder;

// Runs parser with builder receiving its events on two threads and gives true when the input
// is large enough and the machine has a second core; else gives false, with nothing read.
bool readAhead(XMLParser& parser, TreeBuilder& builder);

// The smallest input, in bytes, read on two threads (1 MiB unless set); tests lower it to run
// small documents through both paths. 0 restores the default.
void setReadAheadThreshold(std::uint64_t bytes) noexcept;

}  // namespace orvane::detail
