// The reader's own scanner against expat on any bytes: it either hands the document over or gives
// exactly expat's events (text joined) and verdict, and it never reads a document expat refuses.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "../tests/scanner_events.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view document(reinterpret_cast<const char*>(data), size);
  orvane::testing::RecordedDocument scanned = orvane::testing::readWithScanner(document);
  if (!scanned.wellFormed) return 0;
  orvane::testing::RecordedDocument expat = orvane::testing::readWithExpat(document);
  if (!expat.wellFormed || scanned.events != expat.events) std::abort();
  return 0;
}
