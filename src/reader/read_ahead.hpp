#pragma once

// Reading a large document on two threads. expat's scanning costs about twice what building the
// tree does, so a helper thread runs the parser and hands its events over in large blocks while
// the calling thread builds the tree from them: the read then takes about as long as the
// scanning alone. The tree, the error and every exception are those of a parse on one thread; the
// helper thread ends before the call returns.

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
