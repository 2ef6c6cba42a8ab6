// Reading a large JSON text in pieces on several threads, and joining the pieces into one tree.

#include "json/pieces.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "json/parse.hpp"
#include "json/rapidjson.hpp"
#include "json/tree_builder.hpp"
#include "text/utf8.hpp"
#include "threads/cores.hpp"
#include "threads/piece_threads.hpp"
#include "threads/stop_signal.hpp"

namespace orvane::json {
namespace {

using text::isValidUTF8;

// What the pieces are made of; the tests change them through setPieceReading. Pieces of 4 MiB
// or more keep smaller texts off the threads, whose start and join would cost more than they
// save; the two-thread read serves those.
constexpr std::uint64_t kSmallestPiece = std::uint64_t{4} << 20;
constexpr std::uint64_t kSplitSearchLimit = std::uint64_t{1} << 20;
std::atomic<std::size_t> forcedPieces{0};  // 0: one per reading thread, with three or more
std::atomic<std::uint64_t> smallestPiece{kSmallestPiece};
std::atomic<std::uint64_t> splitSearchLimit{kSplitSearchLimit};
std::atomic<std::uint64_t> joinedPieces{0};

constexpr unsigned kOneValueFlags = kFastFlags | rapidjson::kParseStopWhenDoneFlag;

bool isWhiteSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

std::size_t skipWhiteSpace(std::string_view text, std::size_t at) {
  while (at < text.size() && isWhiteSpace(text[at])) ++at;
  return at;
}

// Whether a closing bracket may follow c (after white space): c ends a value or opens a container.
bool mayPrecedeClose(char c) {
  return c == '"' || (c >= '0' && c <= '9') || c == 'e' || c == 'l' || c == '}' || c == ']' ||
         c == '{' || c == '[';
}

// Whether what stands at `open`, an opening bracket, may stand there in JSON: after white space
// a key or the end of an object; a value or the end of an array, the first key of an object
// opened there included. Looks no further than to.
bool opensWell(std::string_view text, std::size_t open, std::size_t to) {
  for (;;) {
    std::size_t next = open + 1;
    while (next < to && isWhiteSpace(text[next])) ++next;
    if (next == to) return false;
    char c = text[next];
    if (text[open] == '{') return c == '"' || c == '}';
    if (c != '{' && c != '[') {
      return c == '"' || c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n' ||
             c == ']';
    }
    open = next;
  }
}

// Whether the comma at `comma` stands between two containers, looking no further than
// [from, to): `}` or `]` before it and `{` or `[` after it, with only white space between.
// Around those brackets must stand what may stand there in JSON, which keeps most guesses out
// of strings that hold JSON text themselves (`"[{\"a\":1},{\"b\":2}]"`).
bool separatesContainers(std::string_view text, std::size_t comma, std::size_t from,
                         std::size_t to) {
  auto skipBack = [&](std::size_t at) {
    while (at > from && isWhiteSpace(text[at - 1])) --at;
    return at;
  };
  std::size_t close = skipBack(comma);
  if (close == from || (text[close - 1] != '}' && text[close - 1] != ']')) return false;
  std::size_t beforeClose = skipBack(close - 1);
  if (beforeClose == from || !mayPrecedeClose(text[beforeClose - 1])) return false;
  std::size_t open = comma + 1;
  while (open < to && isWhiteSpace(text[open])) ++open;
  return open < to && (text[open] == '{' || text[open] == '[') && opensWell(text, open, to);
}

// The offset just after the first such comma in [from, to); npos when there is none.
std::size_t findFirstSplit(std::string_view text, std::size_t from, std::size_t to) {
  for (std::size_t at = from; at < to;) {
    const void* found = std::memchr(text.data() + at, ',', to - at);
    if (found == nullptr) return std::string_view::npos;
    std::size_t comma = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    if (separatesContainers(text, comma, from, to)) return comma + 1;
    at = comma + 1;
  }
  return std::string_view::npos;
}

// How far past the first split point a shallower one is looked for.
constexpr std::size_t kShallowerSearch = 64 * 1024;

// A split point in [from, to): the first one, or a little further on one that stands fewer
// brackets deep, taking that first one to stand outside strings. Records that each hold an
// array of objects have more split points inside those arrays than between the records; a
// piece that begins in the outer array can be taken whole. Only a guess: pieces are checked.
std::size_t findSplit(std::string_view text, std::size_t from, std::size_t to) {
  const std::size_t first = findFirstSplit(text, from, to);
  if (first == std::string_view::npos) return first;
  std::size_t best = first;
  std::ptrdiff_t depth = 0, bestDepth = 0;
  bool inString = false;
  const std::size_t end = std::min(to, first + kShallowerSearch);
  for (std::size_t at = first; at < end; ++at) {
    char c = text[at];
    if (inString) {
      if (c == '\\') {
        ++at;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == ',' && depth < bestDepth && separatesContainers(text, at, from, to)) {
      best = at + 1;
      bestDepth = depth;
    }
  }
  return best;
}

// Where the pieces after the first begin, ascending: each just after a comma found from the
// piece's share of the text on. Empty when the text is not worth splitting.
std::vector<std::size_t> findPieceStarts(std::string_view text) {
  std::size_t pieces = forcedPieces.load(std::memory_order_relaxed);
  if (pieces == 0) {
    pieces = threads::threadsForReading();
    if (pieces < 3) return {};
  }
  const std::uint64_t smallest = std::max<std::uint64_t>(smallestPiece, 1);
  pieces = static_cast<std::size_t>(std::min<std::uint64_t>(pieces, text.size() / smallest));
  const std::uint64_t limit = splitSearchLimit;
  std::vector<std::size_t> starts;
  for (std::size_t i = 1; i < pieces; ++i) {
    std::size_t nominal = static_cast<std::size_t>(std::uint64_t{text.size()} * i / pieces);
    std::size_t from = starts.empty() ? nominal : std::max(nominal, starts.back() + 1);
    std::size_t to = static_cast<std::size_t>(std::min<std::uint64_t>(text.size(), from + limit));
    if (std::size_t start = findSplit(text, from, to); start != std::string_view::npos) {
      starts.push_back(start);
    }
  }
  return starts;
}

// Reads one complete value at `at` (after white space) into builder; false on any error, a
// value running past the end of text among them. at moves past the value.
bool readValue(std::string_view text, std::size_t& at, rapidjson::Reader& reader,
               JSONTreeBuilder& builder) {
  TextInput input(text.substr(at));
  if (reader.Parse<kOneValueFlags>(input, builder).IsError()) return false;
  at += input.Tell();
  return true;
}

// A piece read on a thread of its own: the array elements it holds, and how it ended.
struct Piece {
  enum class End : unsigned char {
    Short,    // at `resume`, just after a comma: what follows is not an element read whole here
              // (malformed, running past the piece, or no longer wanted)
    Comma,    // its last element was followed by a comma at its very end
    Bracket,  // its last element was followed by the `]` that ends the array, before `resume`
  };
  bool utf8 = false;  // its bytes are UTF-8 (when false, nothing else was looked at)
  End end = End::Short;
  std::size_t resume = 0;  // the text's offset where reading goes on
  std::vector<Value> elements;
};

// Reads text[from, to), which begins just after a comma of an array, as that array's next
// elements: white space, a value, white space, then `,` (more follow, or the piece ends there)
// or `]`. This is what the reader itself accepts in an array after a comma: a value must follow
// every comma. Elements are built exactly as a read on one thread builds them.
Piece readPiece(std::string_view text, std::size_t from, std::size_t to,
                const threads::StopSignal& stop) {
  Piece piece;
  piece.resume = from;
  std::string_view bytes = text.substr(from, to - from);
  piece.utf8 = isValidUTF8(bytes);
  if (!piece.utf8) return piece;
  JSONTreeBuilder builder(mayEscapeLowSurrogate(bytes));
  builder.StartArray();
  rapidjson::Reader reader;
  // Only the elements followed by a comma or the `]` count: a value read in part, or one
  // followed by anything else, is left in the builder and dropped.
  std::size_t elements = 0;
  for (std::size_t at = 0; !stop.raised();) {
    if (!readValue(bytes, at, reader, builder)) break;
    at = skipWhiteSpace(bytes, at);
    if (at == bytes.size() || (bytes[at] != ',' && bytes[at] != ']')) break;
    ++elements;
    piece.resume = from + at + 1;
    if (bytes[at++] == ']') {
      piece.end = Piece::End::Bracket;
      break;
    }
    if (at == bytes.size()) {
      piece.end = Piece::End::Comma;
      break;
    }
  }
  piece.elements = builder.takeElements(elements);
  return piece;
}

// Goes on from the end of the first piece, where the builder stands in an array just after a
// comma: takes each piece read on its own thread that begins where the text stands in an array
// after a comma, and reads the text itself everywhere else, a value at a time, to the end. Gives
// false on anything a read on one thread would not give the same tree for; the caller then reads
// the text again that way.
template <typename Pieces>
class PieceJoiner {
 public:
  PieceJoiner(std::string_view text, const std::vector<std::size_t>& starts, Pieces& pieces,
              JSONTreeBuilder& builder)
      : text_(text),
        starts_(starts),
        pieces_(pieces),
        builder_(builder),
        at_(starts.front()),
        checkedTo_(at_) {}

  bool join() {
    bool afterComma = true;  // in an array, after a comma; otherwise after a value
    while (builder_.openContainers() != 0) {
      bool advanced = afterComma ? takeElements(afterComma) : takePunctuation(afterComma);
      if (!advanced || !checkUTF8()) return false;
    }
    return skipWhiteSpace(text_, at_) == text_.size();
  }

 private:
  // The elements of a piece that begins here, or else one value read here. The pieces that
  // began earlier are passed by: the text was not in an array after a comma where they begin.
  bool takeElements(bool& afterComma) {
    while (next_ < starts_.size() && starts_[next_] < at_) ++next_;
    if (next_ < starts_.size() && starts_[next_] == at_) {
      std::size_t index = next_++;
      Piece piece = pieces_.take(index);
      if (!piece.utf8) return false;  // the text is not UTF-8: the reader must say where
      if (!piece.elements.empty()) {
        builder_.appendElements(piece.elements);
        joinedPieces.fetch_add(1, std::memory_order_relaxed);
      }
      // The piece's bytes were checked, and its elements read, up to where reading goes on.
      checkedTo_ = index + 1 < starts_.size() ? starts_[index + 1] : text_.size();
      at_ = piece.resume;
      if (piece.end == Piece::End::Bracket) {
        builder_.EndArray(0);
        afterComma = false;
      }
      return true;
    }
    // Read here on this thread, where no check for escaped low surrogates was made.
    builder_.setCheckStrings(true);
    afterComma = false;
    return readValue(text_, at_, reader_, builder_);
  }

  // After a value: `,` then an element or a member, or the end of the innermost container.
  bool takePunctuation(bool& afterComma) {
    at_ = skipWhiteSpace(text_, at_);
    if (at_ == text_.size()) return false;
    char next = text_[at_++];
    bool inArray = builder_.inArray();
    if (next == (inArray ? ']' : '}')) {
      inArray ? builder_.EndArray(0) : builder_.EndObject(0);
      return true;
    }
    if (next != ',') return false;
    if (inArray) {
      afterComma = true;
      return true;
    }
    builder_.setCheckStrings(true);
    at_ = skipWhiteSpace(text_, at_);
    if (at_ == text_.size() || text_[at_] != '"' || !readValue(text_, at_, reader_, builder_)) {
      return false;
    }
    at_ = skipWhiteSpace(text_, at_);
    if (at_ == text_.size() || text_[at_] != ':') return false;
    ++at_;
    return readValue(text_, at_, reader_, builder_);
  }

  // The bytes read on this thread must be UTF-8, as the pieces' own were checked.
  bool checkUTF8() {
    if (at_ <= checkedTo_) return true;
    bool valid = isValidUTF8(text_.substr(checkedTo_, at_ - checkedTo_));
    checkedTo_ = at_;
    return valid;
  }

  std::string_view text_;
  const std::vector<std::size_t>& starts_;
  Pieces& pieces_;
  JSONTreeBuilder& builder_;
  rapidjson::Reader reader_;
  std::size_t at_;         // where the text stands
  std::size_t checkedTo_;  // the bytes before this are known to be UTF-8
  std::size_t next_ = 0;   // the first piece not yet taken or passed by
};

// The first piece must end where the reader wants the value after a comma of an array. A fault
// before its end is one of the text itself: the first piece ends just after a comma, which no
// token reaches across, so a guess that is wrong shows only at the end.
PiecesRead::Outcome checkFirstPiece(const rapidjson::ParseResult& result, std::size_t end,
                                    const JSONTreeBuilder& builder) {
  if (builder.stoppedOnNumberTooBig() || (result.IsError() && result.Offset() < end)) {
    return PiecesRead::Outcome::Malformed;
  }
  bool atValue = result.Code() == rapidjson::kParseErrorValueInvalid && builder.inArray();
  return atValue ? PiecesRead::Outcome::Read : PiecesRead::Outcome::Unsure;
}

// A text read in the pieces that begin at starts. An exception from any piece comes out here,
// once every thread stopped.
PiecesRead joinPieces(std::string_view text, const std::vector<std::size_t>& starts) {
  auto pieces = threads::startPieceThreads<Piece>(
      starts.size(), [&text, &starts](std::size_t i, const threads::StopSignal& stop) {
        std::size_t to = i + 1 < starts.size() ? starts[i + 1] : text.size();
        return readPiece(text, starts[i], to, stop);
      });
  PiecesRead read;
  std::string_view first = text.substr(0, starts.front());
  if (!isValidUTF8(first)) {
    read.outcome = PiecesRead::Outcome::Malformed;
    return read;
  }
  JSONTreeBuilder builder(mayEscapeLowSurrogate(first));
  TextInput input(first);
  rapidjson::Reader reader;
  read.outcome = checkFirstPiece(reader.Parse<kFastFlags>(input, builder), first.size(), builder);
  if (read.outcome != PiecesRead::Outcome::Read) return read;
  // Whatever the joiner finds wrong, it found on the reader's own path: the text is malformed.
  PieceJoiner joiner(text, starts, pieces, builder);
  if (!joiner.join()) {
    read.outcome = PiecesRead::Outcome::Malformed;
    return read;
  }
  read.tree = builder.takeResult();
  return read;
}

}  // namespace

// A large text read in pieces, when it is worth splitting. The trees of a failed attempt were
// freed into the heaps of the pieces' threads; what of that memory can go back to the system
// goes back before the text is read again.
PiecesRead readInPieces(std::string_view text) {
  const std::vector<std::size_t> starts = findPieceStarts(text);
  if (starts.empty()) return {};
  PiecesRead read = joinPieces(text, starts);
  if (read.outcome != PiecesRead::Outcome::Read) threads::releaseMemoryFreedOnPieceThreads();
  return read;
}

namespace detail {

void setPieceReading(std::size_t pieces, std::uint64_t smallest,
                     std::uint64_t searchLimit) noexcept {
  bool defaults = pieces == 0 && smallest == 0 && searchLimit == 0;
  forcedPieces = pieces;
  smallestPiece = defaults ? kSmallestPiece : smallest;
  splitSearchLimit = defaults ? kSplitSearchLimit : searchLimit;
}

std::uint64_t piecesJoined() noexcept { return joinedPieces; }

}  // namespace detail

}  // namespace orvane::json
