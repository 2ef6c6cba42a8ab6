#pragma once

// The tool's input: files and standard input, read whole or handed to the reader by name, with
// their faults told in the system's words.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <orvane/input.hpp>
#include <string>
#include <string_view>

namespace orvane::tool {

// Why the file cannot be read, in the system's words ("No such file or directory"); empty when
// it looks readable. Asked without opening it, so a named pipe is not opened twice.
std::string unreadableReason(const std::string& path);

// All of file; false (with errno) when reading failed. A regular file is read into a buffer of
// its size, so the text is never copied as it grows.
bool readAll(std::FILE* file, std::string& text);

// The path that reopens standard input, when opening it reads just what standard input would:
// the same unnamed pipe or device, or the same file from its start. Then the reader takes standard
// input in pieces, like a file. nullptr otherwise.
const char* reopenableStandardInput();

// The whole text of an input. A regular file read from its start is mapped rather than read:
// its pages come straight from the system's cache, with no copy and no fresh memory to fill.
// Anything else (a pipe, a terminal, a file read from part way) is read into memory.
//
// A mapped file that another process shrinks takes the pages past its new end away, and reading
// them would end the process with SIGBUS. While a text is mapped, such a fault puts zero bytes
// in place of the whole text instead, so whatever reads it stops at a fault of its own, and
// changed() says that the text is not the file's.
class InputText {
 public:
  InputText() = default;
  InputText(const InputText&) = delete;
  InputText& operator=(const InputText&) = delete;
  ~InputText();

  // Takes in all of file; false (with errno) when reading failed.
  bool load(std::FILE* file);

  std::string_view text() const;

  // Whether the mapped file shrank while its text was in use: the text read is not the file's.
  // Asked once the text has been read.
  bool changed() const;

 private:
  void unmap() noexcept;

  int descriptor_ = -1;
  void* mapped_ = nullptr;
  std::size_t size_ = 0;
  std::string read_;
};

// The input's compression, from its first bytes read without moving its offset, when it is a
// regular file; nothing for input that cannot be looked at ahead (a pipe), which must be read
// through a decompressing source.
std::optional<Compression> compressionOfFile(int descriptor);
std::optional<Compression> compressionOfFile(const std::string& path);

// All of source into text, or, when atMost is not 0, no more than the first piece past atMost
// bytes (so a reader with that limit refuses the text without the rest being decompressed into
// memory); false, with error set, when it failed.
bool readAll(InputSource& source, std::string& text, XMLParseError& error,
             std::uint64_t atMost = 0);

// What the tool says of a file that changed under it.
constexpr std::string_view kChangedWhileRead = "file shrank while it was read";

}  // namespace orvane::tool
