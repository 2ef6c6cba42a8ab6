#pragma once

// How the value kinds are stored. Internal: the reader and the writer use these for fast paths;
// callers see only the handles of value.hpp.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <orvane/value.hpp>
#include <string_view>
#include <vector>

namespace orvane::detail {

enum class ObjectKind : std::uint8_t { String, Dictionary, Array };

struct Object {
  explicit Object(ObjectKind objectKind) noexcept : kind(objectKind) {}
  std::atomic<std::uint32_t> references{1};
  ObjectKind kind;
};

// A string too long to be stored inline: the header and the bytes in one allocation.
struct StringStorage : Object {
  StringStorage() noexcept : Object(ObjectKind::String) {}
  std::size_t size = 0;
  char* bytes() noexcept { return reinterpret_cast<char*>(this + 1); }
  std::string_view view() noexcept { return {bytes(), size}; }
  static StringStorage* make(std::string_view text);
};

// A container whose count reached zero waits on a list threaded through nextDead, so that
// destroying a deep tree needs neither recursion nor allocation.
struct Container : Object {
  using Object::Object;
  Container* nextDead = nullptr;
};

// Open-addressing index from key hash to entry position, built once a dictionary outgrows a
// short linear scan.
class KeyIndex {
 public:
  static constexpr std::size_t kLinearLimit = 8;

  bool built() const noexcept { return capacity_ != 0; }
  // Position of key in entries, or -1.
  std::ptrdiff_t find(const std::vector<Entry>& entries, std::string_view key) const noexcept;
  void add(const std::vector<Entry>& entries, std::size_t position);
  void rebuild(const std::vector<Entry>& entries);
  // Forgets the last entry (called before it is popped); other slots stay valid.
  void removeLast(const std::vector<Entry>& entries) noexcept;
  void clear() noexcept {
    slots_.reset();
    capacity_ = 0;
  }

 private:
  void insertSlot(std::uint64_t hash, std::uint32_t position) noexcept;
  static constexpr std::uint64_t kHashBits = 0xFFFFFFFF00000000ull;
  // Upper hash bits | entry position + 1; 0 is empty. An owning pointer and a count rather than
  // a vector keep every dictionary's header 8 bytes smaller.
  std::unique_ptr<std::uint64_t[]> slots_;
  std::uint32_t capacity_ = 0;
};

struct DictionaryStorage : Container {
  DictionaryStorage() noexcept : Container(ObjectKind::Dictionary) {}
  std::vector<Entry> entries;
  KeyIndex index;

  Value* find(std::string_view key) noexcept;
  // Appends an entry whose key the caller knows is not present yet.
  void append(Value key, Value value);
  // Adds or replaces in place.
  void set(Value key, Value value);
  void erase(std::size_t position);
  // Removes the last entry in constant time on average (erase rebuilds the index).
  void eraseLast() noexcept;
};

struct ArrayStorage : Container {
  ArrayStorage() noexcept : Container(ObjectKind::Array) {}
  std::vector<Value> values;
};

std::uint64_t hashKey(std::string_view key) noexcept;

// Reaches the storage behind handles and makes handles over storage.
struct Access {
  static DictionaryStorage* storage(const Dictionary& dictionary) noexcept {
    return dictionary.storage_;
  }
  static ArrayStorage* storage(const Array& array) noexcept { return array.storage_; }
  static DictionaryStorage* dictionaryStorage(const Value& value) noexcept {
    return value.isDictionary() ? static_cast<DictionaryStorage*>(value.object()) : nullptr;
  }
  static ArrayStorage* arrayStorage(const Value& value) noexcept {
    return value.isArray() ? static_cast<ArrayStorage*>(value.object()) : nullptr;
  }
  // The object behind a value that has one (a heap string or a container), else nullptr.
  static Object* object(const Value& value) noexcept {
    return value.holdsObject() ? value.object() : nullptr;
  }
  // Takes over the caller's reference.
  static Dictionary adopt(DictionaryStorage* storage) noexcept { return Dictionary(storage); }
  static Array adopt(ArrayStorage* storage) noexcept { return Array(storage); }
  // Drops a value's payload without releasing it; used when its reference was taken elsewhere.
  static void forget(Value& value) noexcept { value.tag_ = Value::kAbsentTag; }
};

}  // namespace orvane::detail
