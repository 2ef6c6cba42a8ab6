#pragma once

// Reading a large JSON text on two threads: a second thread runs RapidJSON's reader and records
// its events while the calling thread builds the tree from them.

#include <cstddef>
#include <orvane/value.hpp>

#include "json/rapidjson.hpp"

namespace orvane::json {

// Texts from this size on are read on two threads, on a machine with more than one core.
inline constexpr std::size_t kTwoThreadText = std::size_t{1} << 20;

// As parse (json/parse.hpp), for text in memory known to be UTF-8, with the reading on a second
// thread; on one when no thread can be had. Worth it only for large texts.
Value parseOnTwoThreads(TextInput& input, std::size_t textBytes, bool checkStrings,
                        rapidjson::ParseErrorCode& code, std::size_t& offset);

}  // namespace orvane::json
