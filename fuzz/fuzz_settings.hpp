#pragma once

// Reader settings drawn from the first bytes of a fuzz input, so every target explores every
// combination of the eight settings, namespace processing and namespace mapping.

#include <cstddef>
#include <cstdint>
#include <orvane/orvane.hpp>
#include <span>

namespace orvane::fuzz {

struct FuzzInput {
  XMLURLParser reader;
  bool processNamespaces = false;
  std::span<const std::byte> document;
};

inline FuzzInput takeSettings(const std::uint8_t* data, std::size_t size) {
  FuzzInput input;
  std::uint8_t flags = size > 0 ? data[0] : 0;
  std::uint8_t modes = size > 1 ? data[1] : 0;
  input.reader.setCollapseTextNodes(!(flags & 0x01));
  input.reader.setStripEmptyNodes(!(flags & 0x02));
  input.reader.setTrimWhiteSpace(!(flags & 0x04));
  input.reader.setAlwaysUseArrays(flags & 0x08);
  input.reader.setPreserveComments(flags & 0x10);
  input.reader.setWrapRootNode(flags & 0x20);
  input.processNamespaces = flags & 0x40;
  static constexpr std::int64_t kAttributeModes[] = {0, 1, 2, 7};
  static constexpr std::int64_t kNameModes[] = {0, 1, -3, 0};
  input.reader.setAttributesMode(kAttributeModes[modes & 3]);
  input.reader.setNodeNameMode(kNameModes[(modes >> 2) & 3]);
  // Bits 0x60: names as written, or mapped (two URIs under one prefix, the XML namespace under
  // another) with one of the policies.
  if (std::uint8_t mapping = (modes >> 5) & 3; mapping != 0) {
    input.reader.setNamespaces({{"urn:a", "a"},
                                {"urn:b", "a"},
                                {"urn:c", ""},
                                {"http://www.w3.org/XML/1998/namespace", "x"}});
    input.reader.setUnmappedNamespaces(UnmappedNamespaces{mapping});
  }
  std::size_t skip = size < 2 ? size : 2;
  input.document = std::as_bytes(std::span(data + skip, size - skip));
  return input;
}

}  // namespace orvane::fuzz
