#pragma once

// How the value kinds are stored. Internal: callers see only the handles of value.hpp. Besides
// node/'s own code, the XML and JSON tree builders make containers through Access with room for
// exactly their entries and fill them in place; the XML writer walks entries and elements here
// rather than through views; and the JSON writer and the guard of open_containers.hpp read the
// reference counts.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <orvane/value.hpp>
#include <span>
#include <string_view>
#include <vector>

#include "node/spare_blocks.hpp"
#include "text/short_bytes.hpp"

namespace orvane::detail {

enum class ObjectKind : std::uint8_t { String, Dictionary, Array };

struct Object {
  explicit Object(ObjectKind objectKind) noexcept : kind(objectKind) {}
  std::atomic<std::uint32_t> references{1};
  ObjectKind kind;
  // Free for the kind's own use; it sits in what would otherwise be padding.
  std::uint8_t flags = 0;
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
  static constexpr std::size_t kLinearLimit = 16;

  bool built() const noexcept { return capacity_ != 0; }
  // Position of key in entries, or -1.
  std::ptrdiff_t find(std::span<const Entry> entries, std::string_view key) const noexcept;
  void add(std::span<const Entry> entries, std::size_t position);
  void rebuild(std::span<const Entry> entries);
  // Forgets the last entry (called before it is popped); other slots stay valid.
  void removeLast(std::span<const Entry> entries) noexcept;
  void clear() noexcept {
    slots_.reset();
    capacity_ = 0;
  }

 private:
  void insertSlot(std::uint64_t hash, std::uint32_t position) noexcept;
  static constexpr std::uint64_t kHashBits = 0xFFFFFFFF00000000ull;
  // Upper hash bits | entry position + 1; 0 is empty.
  std::unique_ptr<std::uint64_t[]> slots_;
  std::uint32_t capacity_ = 0;
};

// A dictionary made with room for at most kLinearLimit entries keeps them in its own allocation,
// right after this header, so a small node of a tree is one allocation of 24 bytes plus its
// entries. Once it needs more room, or is made for more, its entries live in a separate block and
// the room after the header holds that block's address and the key index instead.
struct DictionaryStorage : Container {
  // An empty dictionary with room for capacity entries before it allocates again.
  static DictionaryStorage* make(std::size_t capacity);
  // Frees a dictionary whose entries were released already (their values are absent), keeping
  // its blocks in spare.
  static void freeReleased(DictionaryStorage* dictionary, SpareBlocks& spare) noexcept;

  std::span<Entry> entries() noexcept { return {entryData(), size_}; }
  std::span<const Entry> entries() const noexcept { return {entryData(), size_}; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  // Position of key among the entries, or -1.
  std::ptrdiff_t position(std::string_view key) const noexcept;
  Value* find(std::string_view key) noexcept;
  // Appends an entry whose key the caller knows is not present yet. Inline where there is room
  // in the node itself, as there mostly is for the nodes a reader makes.
  void append(Value key, Value value) {
    if (size_ < capacity_ && !separate()) {
      new (inlineEntries() + size_) Entry{Entry::Key(std::move(key)), std::move(value)};
      ++size_;
      return;
    }
    appendElsewhere(std::move(key), std::move(value));
  }
  // Where the next entry goes when the node itself has room for it, else nullptr. The caller makes
  // the entry there, then counts it with countSlotMade, with nothing that can throw in between.
  Entry* inlineSlot() noexcept {
    return size_ < capacity_ && !separate() ? inlineEntries() + size_ : nullptr;
  }
  void countSlotMade() noexcept { ++size_; }
  // Adds or replaces in place.
  void set(Value key, Value value);
  void erase(std::size_t position) noexcept;
  // Removes the last entry in constant time on average (erase rebuilds the index).
  void eraseLast() noexcept;
  // Gives back the room of a separate block that the entries do not use.
  void shrinkToFit() {
    if (separate() && capacity_ - size_ >= 2) moveEntriesTo(size_ > 1 ? size_ : 1);
  }

 private:
  static constexpr std::uint8_t kSeparate = 1;
  // What the room after the header holds once the entries live in a separate block; that room
  // is always at least one entry's.
  struct Separate {
    Entry* entries;
    KeyIndex index;
  };
  static_assert(sizeof(Separate) <= sizeof(Entry));

  DictionaryStorage() noexcept : Container(ObjectKind::Dictionary) {}
  bool separate() const noexcept { return (flags & kSeparate) != 0; }
  Entry* inlineEntries() const noexcept {
    return reinterpret_cast<Entry*>(const_cast<DictionaryStorage*>(this) + 1);
  }
  Separate& block() const noexcept {
    return *reinterpret_cast<Separate*>(const_cast<DictionaryStorage*>(this) + 1);
  }
  Entry* entryData() const noexcept { return separate() ? block().entries : inlineEntries(); }
  const KeyIndex* index() const noexcept { return separate() ? &block().index : nullptr; }
  void moveEntriesTo(std::size_t capacity);
  void appendElsewhere(Value key, Value value);
  void indexAppended() noexcept;
  void indexRebuilt() noexcept;

  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;  // room where the entries are now
};

static_assert(sizeof(DictionaryStorage) == 24);
static_assert(alignof(Entry) <= alignof(DictionaryStorage));

// Room for an array's elements, from the blocks the thread keeps while it is small.
template <typename T>
struct SpareAllocator {
  using value_type = T;
  SpareAllocator() noexcept = default;
  template <typename U>
  SpareAllocator(const SpareAllocator<U>&) noexcept {}
  T* allocate(std::size_t count) {
    return static_cast<T*>(SpareBlocks::ofThisThread().take(count * sizeof(T)));
  }
  void deallocate(T* elements, std::size_t count) noexcept {
    SpareBlocks::ofThisThread().give(elements, count * sizeof(T));
  }
  friend bool operator==(const SpareAllocator&, const SpareAllocator&) noexcept { return true; }
};

struct ArrayStorage : Container {
  using Values = std::vector<Value, SpareAllocator<Value>>;
  ArrayStorage() noexcept : Container(ObjectKind::Array) {}
  Values values;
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
  // An empty dictionary with room for capacity entries.
  static Dictionary makeDictionary(std::size_t capacity) {
    return Dictionary(DictionaryStorage::make(capacity));
  }
  // The string prefix followed by text, for a text short enough that both are held inline
  // (text.size() < 15), made in place.
  static Value prefixedShortString(char prefix, std::string_view text) noexcept {
    Value value;
    value.payload_[0] = static_cast<unsigned char>(prefix);
    copyShort(value.payload_ + 1, text.data(), text.size());
    value.tag_ = static_cast<std::uint8_t>(text.size() + 1);
    return value;
  }
  // The string text, made in place when it is held inline, which the builders do for most keys
  // and values.
  static Value string(std::string_view text) {
    if (text.size() > Value::kInlineCapacity) return Value(text);
    Value value;
    copyShort(value.payload_, text.data(), text.size());
    value.tag_ = static_cast<std::uint8_t>(text.size());
    return value;
  }
  // Another reference to a dictionary that no other thread can reach yet, a node a builder is
  // still making, counted without the locked instruction an atomic increment takes (which costs
  // more than the rest of hanging the node under its parent).
  static Value unsharedReference(const Dictionary& dictionary) noexcept {
    Value value;
    DictionaryStorage* storage = dictionary.storage_;
    if (storage == nullptr) return value;
    storage->references.store(storage->references.load(std::memory_order_relaxed) + 1,
                              std::memory_order_relaxed);
    value.store<Object*>(storage);
    value.tag_ = Value::kDictionaryTag;
    return value;
  }
  // Lets go of a handle to such a dictionary, counted the same way, and leaves it absent; the
  // last handle is left as it is, to be released as any other.
  static void releaseUnshared(Dictionary& dictionary) noexcept {
    DictionaryStorage* storage = dictionary.storage_;
    if (storage == nullptr) return;
    std::uint32_t count = storage->references.load(std::memory_order_relaxed);
    if (count < 2) return;
    storage->references.store(count - 1, std::memory_order_relaxed);
    dictionary.storage_ = nullptr;
  }
  // A value holding a string whose reference the caller counted already.
  static Value adoptString(StringStorage* string) noexcept {
    return Value(string, Value::kHeapStringTag);
  }
  // Takes over the caller's reference.
  static Dictionary adopt(DictionaryStorage* storage) noexcept { return Dictionary(storage); }
  static Array adopt(ArrayStorage* storage) noexcept { return Array(storage); }
  // Drops a value's payload without releasing it; used when its reference was taken elsewhere.
  static void forget(Value& value) noexcept { value.tag_ = Value::kAbsentTag; }
  // A value holding what value holds without taking a reference of its own: value's reference
  // passes to it, so value must then end without being destroyed.
  static Value takeOver(const Value& value) noexcept {
    Value taken;
    taken.tag_ = value.tag_;
    taken.copyPayload(value);
    return taken;
  }
};

}  // namespace orvane::detail
