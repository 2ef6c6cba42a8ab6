#pragma once

// How a reader's events are written into blocks on the scanning thread and read back on the
// building one (threads/event_blocks.hpp). An event is its kind's byte and then its fields, in an
// order the reader chooses: numbers and flags as they are held, strings as a 32-bit length,
// their bytes and a NUL, so that a string read back can be handed on as a C string. Internal.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "threads/event_blocks.hpp"

namespace orvane::threads {

// The room a string field takes.
constexpr std::size_t stringFieldBytes(std::size_t length) noexcept { return 4 + length + 1; }

class EventEncoder {
 public:
  explicit EventEncoder(EventWriter& writer) : writer_(writer) {}

  // Begins an event of kind whose fields take fieldBytes; false, with nothing written, when the
  // building side stopped (the scanning should then stop too).
  template <typename Kind>
  bool begin(Kind kind, std::size_t fieldBytes) {
    out_ = writer_.reserve(1 + fieldBytes);
    if (out_ == nullptr) return false;
    *out_++ = static_cast<char>(kind);
    return true;
  }
  template <typename T>
  void put(T item) {
    out_ = EventWriter::put(out_, item);
  }
  void putString(std::string_view text) {
    out_ = EventWriter::put(out_, static_cast<std::uint32_t>(text.size()));
    out_ = EventWriter::put(out_, text);
    *out_++ = '\0';
  }

 private:
  EventWriter& writer_;
  char* out_ = nullptr;
};

class EventDecoder {
 public:
  explicit EventDecoder(const EventBlock& block) : reader_(block) {}

  bool atEnd() const noexcept { return reader_.atEnd(); }
  template <typename Kind>
  Kind kind() noexcept {
    return static_cast<Kind>(reader_.take<unsigned char>());
  }
  template <typename T>
  T take() noexcept {
    return reader_.take<T>();
  }
  // The string, followed in the block by its NUL.
  std::string_view takeString() noexcept {
    std::string_view text = reader_.take(reader_.take<std::uint32_t>());
    reader_.take(1);
    return text;
  }

 private:
  EventReader reader_;
};

}  // namespace orvane::threads
