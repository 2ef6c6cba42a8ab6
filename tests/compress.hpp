/*
 * Each helper gives its output string the largest size the compressed text can need, compresses in
 * a single call and cuts the string to the length written. Library errors are reported through
 * gtest's non-fatal checks, so the helpers belong inside a running test. The table at the end
 * pairs each helper with its Compression value, letting one test loop over the formats.
 */
#pragma once

// Test fixtures compressed with the libraries the reader decompresses with: gzip, bzip2, xz and
// zstd, each a whole stream.

#include <bzlib.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <orvane/input.hpp>
#include <string>

namespace orvane::test {

inline std::string gzip(const std::string& text) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own: 16
  // + 15 = 31.
  EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&stream, text.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

inline std::string bzip2(const std::string& text) {
  // The library has no bound function; 1000 bytes of text get 1000 + 10 + 600 = 1610.
  std::string out(text.size() + text.size() / 100 + 600, '\0');
  // Holds the capacity going in and the compressed length coming out.
  auto size = static_cast<unsigned>(out.size());
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(text.data()),
                                     static_cast<unsigned>(text.size()), 9, 0, 0),
            BZ_OK);
  out.resize(size);
  return out;
}

inline std::string xz(const std::string& text) {
  std::string out(lzma_stream_buffer_bound(text.size()), '\0');
  // The write position in the output: starts at 0, and the encoder advances it to the end of the
  // stream.
  std::size_t size = 0;
  EXPECT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr,
                                    reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                                    reinterpret_cast<std::uint8_t*>(out.data()), &size, out.size()),
            LZMA_OK);
  out.resize(size);
  return out;
}

inline std::string zstd(const std::string& text) {
  std::string out(ZSTD_compressBound(text.size()), '\0');
  std::size_t size = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3);
  EXPECT_FALSE(ZSTD_isError(size));
  out.resize(size);
  return out;
}

struct Format {
  const char* name;
  Compression compression;
  std::string (*compress)(const std::string&);
};

inline const Format kFormats[] = {{"gzip", Compression::Gzip, gzip},
                                  {"bzip2", Compression::Bzip2, bzip2},
                                  {"xz", Compression::Xz, xz},
                                  {"zstd", Compression::Zstd, zstd}};

}  // namespace orvane::test
