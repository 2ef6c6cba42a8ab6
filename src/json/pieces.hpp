#pragma once

// Reading a large JSON text in pieces on several threads. The text is split just after commas
// that look as if they stood between two containers of an array (`},{`); the first piece is
// read on the calling thread, the others each on a thread of its own, each as a run of that array's
// elements, and the calling thread joins them into one tree where each guess proves right, reading
// on by itself where one does not. The tree and the error are those of a read on one thread: a text
// that is not read whole this way is read again the ordinary way. Internal.

#include <cstddef>
#include <cstdint>
#include <orvane/value.hpp>
#include <string_view>

namespace orvane::json {

// How a read in pieces went: the tree; or the text is malformed for certain (what failed
// followed the reader's own path through the text); or it may be that a split point was guessed
// wrong (inside a string), and the text is to be read again.
struct PiecesRead {
  enum class Outcome : unsigned char { NotSplit, Read, Malformed, Unsure };
  Outcome outcome = Outcome::NotSplit;
  Value tree;
};

// A large text read in pieces, when it is worth splitting.
PiecesRead readInPieces(std::string_view text);

}  // namespace orvane::json

namespace orvane::json::detail {

// Tests run small texts through the pieces: at most `pieces` pieces (on any machine), of at
// least smallestPiece bytes each, a split point looked for up to searchLimit bytes past where it
// would fall. Texts of at least two pieces' size are then read in pieces. All 0 restores the
// defaults (one piece per reading thread with three or more cores, 4 MiB, 1 MiB).
void setPieceReading(std::size_t pieces, std::uint64_t smallestPiece,
                     std::uint64_t searchLimit) noexcept;

// How many pieces read on threads of their own have been joined into trees so far, by every read.
std::uint64_t piecesJoined() noexcept;

}  // namespace orvane::json::detail
