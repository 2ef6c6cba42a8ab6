#pragma once

// Short runs of bytes (names, keys, short values: at most 16 bytes) copied and compared with two
// fixed-width loads each, without a call to memcpy or memcmp.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orvane::detail {

// Copies up to 16 bytes with two overlapping loads and stores of a fixed width, none reaching
// outside either side: keys, short values and the names a writer puts out are made by the
// hundred thousand, and a call to memcpy for a length known only at run time costs more than the
// copy. Always inlined: callers that grow past the compiler's limits would otherwise call it.
[[gnu::always_inline]] inline void copyShort(unsigned char* to, const char* from,
                                             std::size_t size) noexcept {
  if (size >= 8) {
    std::uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + size - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + size - 8, &tail, 8);
  } else if (size >= 4) {
    std::uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + size - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + size - 4, &tail, 4);
  } else if (size > 0) {
    to[0] = static_cast<unsigned char>(from[0]);
    to[size / 2] = static_cast<unsigned char>(from[size / 2]);
    to[size - 1] = static_cast<unsigned char>(from[size - 1]);
  }
}

// Whether two runs of the same size, at most 15 bytes, hold the same bytes: compared as copyShort
// copies, without a call to memcmp.
inline bool sameShortBytes(const char* a, const char* b, std::size_t size) noexcept {
  if (size >= 8) {
    std::uint64_t a1, a2, b1, b2;
    std::memcpy(&a1, a, 8);
    std::memcpy(&b1, b, 8);
    std::memcpy(&a2, a + size - 8, 8);
    std::memcpy(&b2, b + size - 8, 8);
    return ((a1 ^ b1) | (a2 ^ b2)) == 0;
  }
  if (size >= 4) {
    std::uint32_t a1, a2, b1, b2;
    std::memcpy(&a1, a, 4);
    std::memcpy(&b1, b, 4);
    std::memcpy(&a2, a + size - 4, 4);
    std::memcpy(&b2, b + size - 4, 4);
    return ((a1 ^ b1) | (a2 ^ b2)) == 0;
  }
  if (size == 0) return true;
  return a[0] == b[0] && a[size / 2] == b[size / 2] && a[size - 1] == b[size - 1];
}

}  // namespace orvane::detail
