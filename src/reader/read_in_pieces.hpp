#pragma once

// Reading a large document in pieces, each on a thread of its own. The document is cut just
// before start tags that look like children of its root element; each piece is read as a
// document of its own (the root's start tag, the piece, the root's end tag; held whole in memory
// where the own scanner may read it, which reads only whole documents) into an ordinary
// tree builder that builds its children of the root apart, and the calling thread reads the first
// piece and then hangs the others' children under the root in order. A cut is right only when the
// piece before it ends inside the root element with everything in it closed, which is exactly when
// that piece reads without error up to the added end tag; so any error, anywhere, throws the pieces
// away and the document is read again the ordinary way, which gives the tree and the error a
// one-piece read gives. A piece holds a run of children of the root the tree does not hold as
// their names, each once, which the whole document's builder can take only while none of those
// children's strips could go to another entry of the root; when one could, the document is read
// again the ordinary way too.

#include <cstddef>
#include <cstdint>
#include <orvane/parser.hpp>

namespace orvane::detail {

class TreeBuilder;
class RenderedStream;

// Reads parser's document into builder in pieces and gives true; or gives false, with builder
// as it was made, when the document is not worth cutting or cannot be cut (it is small, or not
// UTF-8, declares a document type, or no cut is found) or a piece fails or cannot be taken.
// parser itself is never run: each piece is read by a parser of its own over that part of
// parser's input, with its settings.
bool parseInPieces(XMLParser& parser, TreeBuilder& builder);

// How a streamed read in pieces went.
enum class StreamedInPieces {
  NotCut,  // nothing was read: the document is not worth cutting or cannot be cut, or the
           // streamed elements are not the root's children
  Read,    // the whole document was read, each streamed element handed over in order
  Failed,  // a piece failed or could not be taken: the elements handed over so far are the
           // first of those a read of the whole document hands over, and the rest of builder's
           // tree is to be dropped
};

// Streams parser's document into builder, which streams at its keys, in pieces cut as the read
// goes: the first read on this thread, the others on threads of their own (on this one too when
// there is one core), a few pieces ahead of the one whose elements this thread hands to the
// visitor in order, so that memory holds a few pieces whatever the input's size. The cutting and
// the reading of each piece are parseInPieces's. An exception from the visitor (StreamStopped
// included) is thrown here once every piece thread has stopped. With rendered, builder streams to
// its visitor, and each piece's thread renders the elements it builds: an exception from the
// rendering is thrown here in its order, as if from the visitor.
StreamedInPieces streamInPieces(XMLParser& parser, TreeBuilder& builder,
                                RenderedStream* rendered = nullptr);

// The smallest input, in bytes, read in pieces (8 MiB unless set), the smallest piece (2 MiB
// unless set; 512 KiB at most in a streamed read), and how many pieces at most (unless set, one
// per core up to eight, and none on a machine of one core), which for a streamed read is how many
// threads read at once, this one among them (a streamed read is cut on one core too); tests
// change them. 0 restores a default.
void setPieceThresholds(std::uint64_t document, std::uint64_t piece, std::size_t pieces) noexcept;

}  // namespace orvane::detail
