#pragma once

// Sources of input for XMLParser::fromSource: files and descriptors read a piece at a time, and
// compressed input (gzip, bzip2, xz, zstd) decompressed as it is read.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <orvane/export.hpp>
#include <orvane/parser.hpp>
#include <span>
#include <string_view>

namespace orvane {

// The formats compressed input is recognised in, by its first bytes.
enum class Compression { None, Gzip, Bzip2, Xz, Zstd };

// The format the first bytes of an input show (six are enough for every format; fewer can only
// show gzip); None for anything else.
ORVANE_API Compression compressionOf(std::span<const std::byte> start) noexcept;
// "gzip", "bzip2", "xz", "zstd", or "" for None.
ORVANE_API std::string_view compressionName(Compression compression) noexcept;

// The file's bytes, from its start; opened at the first read. A file that cannot be opened or
// read fails with kUnreadableFile and the system's reason.
ORVANE_API std::unique_ptr<InputSource> fileSource(const std::filesystem::path& path);
// The bytes read from an open descriptor (standard input, a pipe, a socket) from where it
// stands; the descriptor is not closed.
ORVANE_API std::unique_ptr<InputSource> descriptorSource(int descriptor);

// The input decompressed as it is read when its first bytes are those of gzip, bzip2, xz or
// zstd, streams one after another included (as pigz, pbzip2 and multistream dumps write them);
// the input as it is otherwise. Memory: a few hundred KiB, plus what the format's decoder needs
// (up to the dictionary or window the data was compressed with). Corrupt data, or data that ends
// inside a stream, fails with kCorruptInput and the offset in the compressed bytes.
ORVANE_API std::unique_ptr<InputSource> decompressingSource(std::unique_ptr<InputSource> input);

}  // namespace orvane
