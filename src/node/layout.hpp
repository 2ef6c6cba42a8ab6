#pragma once

// The node layout every part reads and writes: the reserved keys and which other keys stand for
// attributes and which for child elements.

#include <string_view>

namespace orvane::detail {

inline constexpr std::string_view kAttributesKey = "__attributes";
inline constexpr std::string_view kCommentsKey = "__comments";
inline constexpr std::string_view kNameKey = "__name";
inline constexpr std::string_view kTextKey = "__text";
inline constexpr char kAttributePrefix = '_';

// A key not beginning with "_" names a child element.
inline bool isChildKey(std::string_view key) { return key.empty() || key[0] != kAttributePrefix; }

// A key beginning with "_" that is not "__name", "__text" or "__comments" names an attribute
// (when the node has no "__attributes" table).
inline bool isAttributeKey(std::string_view key) {
  return !isChildKey(key) && key != kNameKey && key != kTextKey && key != kCommentsKey;
}

}  // namespace orvane::detail
