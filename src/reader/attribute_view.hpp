#pragma once

// An attribute of a start tag as the library's own scanner gives it: its name and its value,
// normalized, without a NUL to end either. Both point into the document or into the scanner's
// buffer and are valid during the event only.

#include <span>
#include <string_view>

namespace orvane::detail {

struct AttributeView {
  std::string_view name;
  std::string_view value;
};

using AttributeViews = std::span<const AttributeView>;

}  // namespace orvane::detail
