#pragma once

// The bridge between trees and JSON text.
//
// Writing: a dictionary is an object with its keys in enumeration order, an array an array, a
// string a string (UTF-8, escaped as JSON requires; control characters as \n, \t, ... or
// \u00XX), integers and doubles numbers, booleans true and false, and absent null. Bytes that
// are not valid UTF-8 are written as U+FFFD, one per maximal invalid sequence, never raw. JSON
// has no NaN or infinity: such doubles are written as null. A container met again inside itself
// (a hand-built tree may hold one within itself) is written as null there, not without end. A
// double always keeps a fraction or an exponent ("1.0", "1e300"), so it reads back as a double, not
// an integer.
//
// Reading: objects become dictionaries with their keys in document order (a repeated key keeps
// its first position and its last value), arrays arrays, strings strings, numbers without a
// fraction or exponent integers (those beyond the signed 64-bit range doubles), other numbers
// doubles, true and false booleans. A tree has no null: a null inside an object or an array
// becomes the empty string, so the key and the array position are kept (the writer writes it as
// an empty element); a document that is only null reads as absent, so absent survives a round
// trip. A \u escape of an unpaired low surrogate reads as U+FFFD.
//
// Both directions are iterative: a tree or a document nested 1,000,000 levels deep needs no more
// stack than a flat one. Compact text of an array of 8192 elements or more (the records of a
// large document) is written on up to four threads, a block of elements each, and comes out the
// same as from one; the tree must not change while it is written, as always. JSON text of 1 MiB or
// more is read on two threads (with more than one core): one reads it, the calling one builds the
// tree meanwhile. Text of 8 MiB or more whose bulk is a large array of objects or arrays (the
// records of a large document) is read in pieces on up to eight threads (with three or more
// cores), with the same tree and error as on one.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <orvane/export.hpp>
#include <orvane/value.hpp>
#include <string>
#include <string_view>

namespace orvane {

struct JSONOptions {
  // Newlines and two-space indentation, one member or element per line; off gives the most
  // compact text, with no white space at all. A tree nested more than 512 levels deep is written
  // compact even so, since its indentation would grow with the square of its depth.
  bool pretty = false;
};

// Why reading JSON failed, and where.
struct JSONParseError {
  static constexpr int kUnreadable = 1001;  // reading the stream failed (see errno)
  // A limit of JSONReadOptions was reached; the message names it and its value ("depth limit of
  // 1000 exceeded"), the offset is where it was passed.
  static constexpr int kDepthLimit = 1002;
  static constexpr int kDocumentLimit = 1003;
  static constexpr int kStringLimit = 1004;

  int code = 0;              // 0 when the text was read whole; otherwise a reason, fixed per kind
  std::string message;       // a fixed text per code, e.g. "Missing a colon after a name."
  std::uint64_t offset = 0;  // 0-based byte offset of the fault
  std::uint64_t line = 0;    // 1-based line of the fault; 0 when there was none
  std::uint64_t column = 0;  // 1-based, in characters of the line; 0 when there was none

  // True when reading failed.
  explicit operator bool() const noexcept { return code != 0; }
};

// The value as JSON text (see above); "null" when asked of absent. Linear in the size of the tree.
ORVANE_API std::string toJSON(const Value& value, const JSONOptions& options = {});

// Receives JSON text in pieces of up to 64 KiB, in order; returns false to refuse the rest.
using JSONSink = std::function<bool(std::string_view piece)>;
// Writes the value as JSON text to sink, in pieces, so a large tree's text never needs to sit in
// memory whole; true when the sink took every piece. Absent writes "null".
ORVANE_API bool writeJSON(const Value& value, const JSONSink& sink,
                          const JSONOptions& options = {});

// What one JSON text may cost a read. A field of 0 sets no limit.
struct ORVANE_API JSONReadOptions {
  std::uint64_t maxDepth = 0;          // objects and arrays open at once
  std::uint64_t maxDocumentBytes = 0;  // bytes of the text
  std::uint64_t maxStringBytes = 0;    // bytes of one string or key, once unescaped

  // For texts from strangers, as XMLLimits::untrusted() for XML: depth 1,000, text 1 GiB,
  // strings of 10 MiB.
  static JSONReadOptions untrusted() noexcept;

  friend bool operator==(const JSONReadOptions&, const JSONReadOptions&) = default;
};

// The tree the JSON text describes; absent when the text is malformed (or is only null).
ORVANE_API Value fromJSON(std::string_view text);
// As above, and says why and where reading stopped (code 0 when the text was read whole).
ORVANE_API Value fromJSON(std::string_view text, JSONParseError& error);
// As above, within the options' limits: a text that passes one is absent, with that limit's
// error (a text over its size at once, at the limit; a depth or a string where it is passed,
// unless a fault of the text comes first). A text under its limits reads as without them. With
// a depth or string limit, the text is checked in one pass, building nothing, before it is read.
ORVANE_API Value fromJSON(std::string_view text, const JSONReadOptions& options,
                          JSONParseError& error);
// Reads the JSON text of stream (a file, a pipe, standard input) to its end, in pieces, so the
// text never sits in memory whole; offsets count from where the stream stood. Absent, with the
// reason, when the text is malformed or the stream cannot be read (kUnreadable). The stream is
// not closed.
ORVANE_API Value fromJSON(std::FILE* stream, JSONParseError& error);

}  // namespace orvane
