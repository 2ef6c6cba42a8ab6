#pragma once

// How key paths are read, for the library's own parts that take one (streamed reads).

#include <string_view>
#include <vector>

namespace orvane::detail {

// The keys of a dot-separated path, or none when the path is empty or has an empty key.
std::vector<std::string_view> splitKeyPath(std::string_view path);

}  // namespace orvane::detail
