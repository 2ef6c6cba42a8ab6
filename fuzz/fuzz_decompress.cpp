// Compressed input of any bytes (gzip, bzip2, xz or zstd, recognised by its first bytes), handed
// out in pieces of a size the input chooses, decompressed and read: never a crash, a hang or a
// leak; a corrupt stream is an error, never more than the input's size into it.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <orvane/orvane.hpp>

namespace {

class Pieces final : public orvane::InputSource {
 public:
  Pieces(const std::uint8_t* data, std::size_t size, std::size_t piece)
      : data_(data), size_(size), piece_(piece) {}
  std::optional<std::size_t> read(std::span<std::byte> buffer, orvane::XMLParseError&) override {
    std::size_t count = std::min({buffer.size(), piece_, size_ - at_});
    std::memcpy(buffer.data(), data_ + at_, count);
    at_ += count;
    return count;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte: the size of the pieces the input is handed out in (1 to 256).
  std::size_t piece = size > 0 ? std::size_t{data[0]} + 1 : 1;
  std::size_t skip = size > 0 ? 1 : 0;
  auto source =
      orvane::decompressingSource(std::make_unique<Pieces>(data + skip, size - skip, piece));
  orvane::XMLParser parser = orvane::XMLParser::fromSource(std::move(source));
  orvane::XMLParseError error;
  orvane::Dictionary tree = orvane::dictionaryWithXMLParser(parser, error);
  if (error.code == orvane::XMLParseError::kCorruptInput && error.byteOffset > size) std::abort();
  if (tree) (void)orvane::XMLString(tree);
  return 0;
}
