/*
 * Implements a reference-counted tree of values: a Value keeps short text in itself and points to
 * a shared heap object for longer text, dictionaries and arrays. Dictionary and Array are handles,
 * so copying one shares its storage and a change through either is seen by both; mutableCopy makes
 * a separate top level. Blocks come from and return to the current thread's SpareBlocks, and a
 * dropped container is taken apart by a loop rather than by nested destructors. Dictionary entries
 * stay in insertion order and are scanned while few, then found through a KeyIndex that must
 * follow each append and erase. Describing and comparing also use explicit stacks.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <new>
#include <orvane/value.hpp>
#include <ostream>
#include <unordered_set>

#include "node/storage.hpp"
#include "platform/system.hpp"

namespace orvane {
namespace detail {

// ---------------------------------------------------------------------------------------------
// Reference counting and destruction

void retain(Object* object) noexcept { object->references.fetch_add(1, std::memory_order_relaxed); }

namespace {

// Whether the caller held the last reference to object. A count of one is the caller's own, which
// no other thread can raise or drop, so the locked decrement is needed only for shared objects;
// the acquiring load sees what the threads that let go of their references before did to it.
bool droppedLast(Object* object) noexcept {
  if (object->references.load(std::memory_order_acquire) == 1) return true;
  // The release half publishes this thread's writes to whichever thread destroys the object; the
  // acquire half lets the thread that gets 1 back see the writes of the others.
  return object->references.fetch_sub(1, std::memory_order_acq_rel) == 1;
}

void freeString(StringStorage* string, SpareBlocks& spare) noexcept {
  // The size is read first because the string's lifetime ends with the destructor call on the next
  // line.
  const std::size_t size = sizeof(StringStorage) + string->size;
  string->~StringStorage();
  spare.give(string, size);
}

// The destructor destroys the elements too, so they must already be absent; an element still
// holding the last reference to a container would start a nested destruction here.
void freeArray(ArrayStorage* array, SpareBlocks& spare) noexcept {
  array->~ArrayStorage();
  spare.give(array, sizeof(ArrayStorage));
}

// Drops one reference held by value; a container whose count reaches zero is queued on dead
// instead of being destroyed here, so no destruction recurses. The value is left as it is, so
// its memory must be freed without destroying it (a dictionary's entries are).
void dropInto(const Value& value, Container*& dead, SpareBlocks& spare) noexcept {
  Object* object = Access::object(value);
  // A null object means the value holds nothing on the heap, so there is no count to drop.
  if (object == nullptr) return;
  if (!droppedLast(object)) return;
  if (object->kind == ObjectKind::String) {
    freeString(static_cast<StringStorage*>(object), spare);
    return;
  }
  auto* container = static_cast<Container*>(object);
  // The list runs through the dead containers themselves, so queueing needs no memory and cannot
  // fail inside these noexcept functions.
  container->nextDead = dead;
  dead = container;
}

// The same for a value that will be destroyed: it is left absent.
void releaseInto(Value& value, Container*& dead, SpareBlocks& spare) noexcept {
  dropInto(value, dead, spare);
  Access::forget(value);
}

// Works through the queue until it is empty. Each container taken off may push its children on the
// front, so an array nested a million deep costs a million turns of the loop but no extra call
// depth.
void destroyContainers(Container* dead) noexcept {
  SpareBlocks& spare = SpareBlocks::ofThisThread();
  while (dead != nullptr) {
    Container* container = dead;
    // The container is unlinked before its children are visited, because dropInto changes dead and
    // the container's memory is gone by the end of the turn.
    dead = container->nextDead;
    if (container->kind == ObjectKind::Dictionary) {
      auto* dictionary = static_cast<DictionaryStorage*>(container);
      for (Entry& entry : dictionary->entries()) {
        // The entries keep their stale pointers after this, which is harmless because freeReleased
        // frees their memory without running their destructors.
        dropInto(entry.key, dead, spare);
        dropInto(entry.value, dead, spare);
      }
      DictionaryStorage::freeReleased(dictionary, spare);
    } else {
      auto* array = static_cast<ArrayStorage*>(container);
      // The array's destructor will destroy these values, so each must be left absent or its
      // reference would be dropped twice.
      for (Value& value : array->values) releaseInto(value, dead, spare);
      freeArray(array, spare);
    }
  }
}

}  // namespace

// The block goes to the spare blocks of the thread that drops the last reference, which need not
// be the thread that allocated it. Strings have no children and skip the queue.
void release(Object* object) noexcept {
  if (!droppedLast(object)) return;
  if (object->kind == ObjectKind::String) {
    freeString(static_cast<StringStorage*>(object), SpareBlocks::ofThisThread());
    return;
  }
  auto* container = static_cast<Container*>(object);
  // Null ends the list that destroyContainers walks, so it must be set before the first container
  // is handed over.
  container->nextDead = nullptr;
  destroyContainers(container);
}

// Header and text share one block, with the bytes placed after the header and no terminating zero
// added. The caller takes over the initial reference: Value's constructor stores the result
// without a retain.
StringStorage* StringStorage::make(std::string_view text) {
  void* memory = SpareBlocks::ofThisThread().take(sizeof(StringStorage) + text.size());
  auto* string = new (memory) StringStorage();
  string->size = text.size();
  // An empty view may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!text.empty()) std::memcpy(string->bytes(), text.data(), text.size());
  return string;
}

// ---------------------------------------------------------------------------------------------
// Dictionary storage

std::uint64_t hashKey(std::string_view key) noexcept {
  // Seeding with the length separates keys whose padded tails agree: "a" and "a" followed by a
  // zero byte both have the tail 0x61, but sizes 1 and 2.
  std::uint64_t hash = 0x9E3779B97F4A7C15ull ^ key.size();
  const char* bytes = key.data();
  std::size_t left = key.size();
  while (left >= 8) {
    std::uint64_t word;
    // memcpy allows an unaligned read. The word is in the machine's byte order, so hashes of long
    // keys differ between little- and big-endian machines and suit only in-memory use.
    std::memcpy(&word, bytes, 8);
    hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 32;
    bytes += 8;
    left -= 8;
  }
  // Packs the last 0 to 7 bytes, lowest first: "abc" gives 0x636261. The cast to unsigned char
  // keeps bytes from 0x80 up from spreading their sign over the higher bits.
  std::uint64_t tail = 0;
  for (std::size_t i = 0; i < left; ++i) {
    tail |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  }
  hash = (hash ^ tail) * 0xC4CEB9FE1A85EC53ull;
  hash ^= hash >> 33;
  hash *= 0xFF51AFD7ED558CCDull;
  hash ^= hash >> 33;
  return hash;
}

// A slot holds the upper half of the key's hash beside the entry position + 1, so most
// mismatches are settled without touching the entry.
std::ptrdiff_t KeyIndex::find(std::span<const Entry> entries, std::string_view key) const noexcept {
  const std::uint64_t hash = hashKey(key);
  const std::uint64_t tag = hash & kHashBits;
  // The mask works because rebuild makes the capacity a power of two. With no index built the
  // capacity gives no usable mask, so callers check built() first.
  const std::size_t mask = capacity_ - 1;
  // The low bits choose the home slot and the upper half is the tag. The walk ends because at
  // least half the slots are empty, so a zero slot is met sooner or later.
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    std::uint64_t stored = slots_[slot];
    // Zero can mean empty because positions are stored plus one: even position 0 with a zero tag
    // is stored as 1. An empty slot ends the key's probe run, so the key is not there.
    if (stored == 0) return -1;
    if ((stored & kHashBits) != tag) continue;
    std::size_t position = (stored & ~kHashBits) - 1;
    // Equal tags do not prove equal keys, so the text decides; on a mismatch the probe goes on.
    if (entries[position].key.string() == key) return static_cast<std::ptrdiff_t>(position);
  }
}

// Takes the first free slot from the home slot on. It does not look for the key, so the caller
// must know it is not indexed yet, and there must be a free slot.
void KeyIndex::insertSlot(std::uint64_t hash, std::uint32_t position) noexcept {
  const std::size_t mask = capacity_ - 1;
  std::size_t slot = hash & mask;
  while (slots_[slot] != 0) slot = (slot + 1) & mask;
  slots_[slot] = (hash & kHashBits) | (std::uint64_t{position} + 1);
}

void KeyIndex::rebuild(std::span<const Entry> entries) {
  // The capacity is the smallest power of two, from 32 up, that is at least twice the entry count:
  // 16 entries get 32 slots, 17 get 64.
  std::size_t capacity = 32;
  while (capacity < entries.size() * 2) capacity *= 2;
  // The new slots start as zeros, which means empty. If the allocation throws, the old slots and
  // capacity are still in place, but they lack the entry being added.
  slots_ = std::make_unique<std::uint64_t[]>(capacity);
  capacity_ = static_cast<std::uint32_t>(capacity);
  for (std::size_t position = 0; position < entries.size(); ++position) {
    insertSlot(hashKey(entries[position].key.string()), static_cast<std::uint32_t>(position));
  }
}

void KeyIndex::add(std::span<const Entry> entries, std::size_t position) {
  // Keep the load at or below one half so probes stay short.
  if ((position + 1) * 2 > capacity_) {
    // The new entry is already part of entries, so the rebuild indexes it as well and inserting it
    // again would leave it in two slots. With 32 slots this happens at the 17th entry, as 34 > 32.
    rebuild(entries);
    return;
  }
  insertSlot(hashKey(entries[position].key.string()), static_cast<std::uint32_t>(position));
}

// Empties the slot of the last entry and shifts later slots of its probe run back, so every key
// stays reachable from its home slot without tombstones.
void KeyIndex::removeLast(std::span<const Entry> entries) noexcept {
  // The last entry must still be alive and counted in entries here, since its key is hashed to
  // find its slot.
  if (entries.empty() || capacity_ == 0) return;
  const std::size_t mask = capacity_ - 1;
  const std::uint64_t wanted = entries.size();  // position + 1 of the last entry
  // Walks from the home slot to the one that stores this position. Positions are unique in the
  // table, so comparing the low half is enough and no key text is read.
  std::size_t hole = hashKey(entries.back().key.string()) & mask;
  while ((slots_[hole] & ~kHashBits) != wanted) hole = (hole + 1) & mask;
  slots_[hole] = 0;
  // Goes on to the end of the unbroken run, since find stops at the first empty slot and a hole
  // left in the middle would hide the keys after it.
  for (std::size_t slot = (hole + 1) & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
    std::size_t position = (slots_[slot] & ~kHashBits) - 1;
    std::size_t home = hashKey(entries[position].key.string()) & mask;
    // The slot may move into the hole unless its home lies cyclically after the hole.
    bool homeAfterHole =
        hole <= slot ? (home > hole && home <= slot) : (home > hole || home <= slot);
    // Example with 32 slots, the hole at 30 and the slot at 1 after wrapping: a key with home 31
    // stays, because its probe never passes 30; a key with home 30 moves, because its probe would
    // now stop at the hole.
    if (homeAfterHole) continue;
    slots_[hole] = slots_[slot];
    slots_[slot] = 0;
    // The slot just vacated is the new hole, and the keys after it are tested against that one.
    hole = slot;
  }
}

namespace {

// A node's own block: its header and room for entries after it.
constexpr std::size_t nodeBytes(std::size_t room) {
  return sizeof(DictionaryStorage) + room * sizeof(Entry);
}

Entry* allocateEntries(std::size_t capacity, SpareBlocks& spare) {
  return static_cast<Entry*>(spare.take(capacity * sizeof(Entry)));
}

void freeEntries(Entry* entries, std::size_t capacity, SpareBlocks& spare) noexcept {
  spare.give(entries, capacity * sizeof(Entry));
}

// Entries hold nothing but two values, which own no address of their own: an entry is moved by
// handing its references over bit for bit, and its old memory is then reused or freed without
// destroying it. (The key is const to callers, so it cannot be moved from.)
void relocate(Entry& from, Entry* to) noexcept {
  new (to) Entry{Entry::Key(Access::takeOver(from.key)), Access::takeOver(from.value)};
}

void relocate(Entry* from, std::size_t count, Entry* to) noexcept {
  for (std::size_t i = 0; i < count; ++i) relocate(from[i], to + i);
}

}  // namespace

// Up to kLinearLimit entries live in the node itself; a larger capacity gets a separate block at
// once, and the node keeps room for one. A capacity of 0 is raised to 1. The index stays unbuilt
// until enough entries have been appended.
DictionaryStorage* DictionaryStorage::make(std::size_t capacity) {
  const bool separate = capacity > KeyIndex::kLinearLimit;
  const std::size_t room = separate || capacity == 0 ? 1 : capacity;
  SpareBlocks& spare = SpareBlocks::ofThisThread();
  void* memory = spare.take(nodeBytes(room));
  auto* dictionary = new (memory) DictionaryStorage();
  if (!separate) {
    dictionary->capacity_ = static_cast<std::uint32_t>(room);
    return dictionary;
  }
  Entry* entries;
  try {
    entries = allocateEntries(capacity, spare);
  } catch (...) {
    // Without this the node would leak, as no handle owns it yet.
    spare.give(memory, nodeBytes(room));
    throw;
  }
  new (&dictionary->block()) Separate{entries, KeyIndex()};
  // The flag is set only after Separate is constructed, because freeReleased relies on it to
  // decide whether there is a block to free and a Separate to destroy.
  dictionary->flags |= kSeparate;
  dictionary->capacity_ = static_cast<std::uint32_t>(capacity);
  return dictionary;
}

// Frees memory only: the references held by the entries must have been dropped before. capacity_
// counts the separate block's entries when there is one, otherwise the room in the node.
void DictionaryStorage::freeReleased(DictionaryStorage* dictionary, SpareBlocks& spare) noexcept {
  // A node whose entries moved out still has the room it was made with, of one entry or more.
  std::size_t room = 1;
  if (dictionary->separate()) {
    freeEntries(dictionary->block().entries, dictionary->capacity_, spare);
    dictionary->block().~Separate();
  } else {
    room = dictionary->capacity_;
  }
  dictionary->~DictionaryStorage();
  spare.give(dictionary, nodeBytes(room));
}

// Moves the entries to a separate block with room for capacity (at least size_) entries.
void DictionaryStorage::moveEntriesTo(std::size_t capacity) {
  SpareBlocks& spare = SpareBlocks::ofThisThread();
  // The allocation comes before any change, so if it throws the dictionary is as it was.
  Entry* moved = allocateEntries(capacity, spare);
  // Must be read before block() and the flag change, as they decide where the entries are.
  Entry* current = entryData();
  relocate(current, size_, moved);
  if (separate()) {
    freeEntries(current, capacity_, spare);
    // The index is kept as it is: it stores positions, not addresses, and moving the entries keeps
    // their order.
    block().entries = moved;
  } else {
    new (&block()) Separate{moved, KeyIndex()};
    flags |= kSeparate;
  }
  capacity_ = static_cast<std::uint32_t>(capacity);
}

// Gives the entry's position or -1. Without a built index, because there are few entries or its
// memory could not be had, the keys are compared one by one.
std::ptrdiff_t DictionaryStorage::position(std::string_view key) const noexcept {
  const Entry* data = entryData();
  if (const KeyIndex* keys = index(); keys != nullptr && keys->built()) {
    return keys->find({data, size_}, key);
  }
  for (std::size_t i = 0; i < size_; ++i) {
    if (data[i].key.string() == key) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

// The pointer leads into the entry block, so it holds only until entries are moved or erased.
Value* DictionaryStorage::find(std::string_view key) noexcept {
  std::ptrdiff_t found = position(key);
  return found < 0 ? nullptr : &entryData()[found].value;
}

void DictionaryStorage::appendElsewhere(Value key, Value value) {
  // Growth doubles, with a minimum of 4: a capacity of 1 becomes 4, then 8, while 3 becomes 6. If
  // this throws, nothing has been added.
  if (size_ == capacity_) moveEntriesTo(std::max<std::size_t>(4, std::size_t{capacity_} * 2));
  // The key is not looked up here; the caller must know it is new, since a duplicate would make
  // lookups and comparison unreliable.
  new (entryData() + size_) Entry{Entry::Key(std::move(key)), std::move(value)};
  ++size_;
  if (separate()) indexAppended();
}

// The index only speeds lookups up: when its room cannot be had, it is dropped and lookups scan,
// until a later change can build it again.
void DictionaryStorage::indexAppended() noexcept {
  KeyIndex& keys = block().index;
  try {
    if (keys.built()) {
      // The size was already raised, so the new entry is at size_ - 1 and entries() includes it.
      keys.add(entries(), size_ - 1);
    } else if (size_ > KeyIndex::kLinearLimit) {
      keys.rebuild(entries());
    }
  } catch (const std::bad_alloc&) {
    // An index that lacks the new entry must not stay, because position() trusts a built index and
    // would report the key as missing.
    keys.clear();
  }
}

void DictionaryStorage::indexRebuilt() noexcept {
  KeyIndex& keys = block().index;
  // An erase in the middle shifts the positions of all later entries, so the old slots are
  // useless. At kLinearLimit entries or fewer the index stays cleared and lookups scan.
  keys.clear();
  try {
    if (size_ > KeyIndex::kLinearLimit) keys.rebuild(entries());
  } catch (const std::bad_alloc&) {
    keys.clear();
  }
}

// A known key keeps its place and its key object and only the value is replaced. An absent value
// is stored as it is, unlike in Dictionary::set, which removes the key.
void DictionaryStorage::set(Value key, Value value) {
  if (Value* existing = find(key.string())) {
    *existing = std::move(value);
    return;
  }
  append(std::move(key), std::move(value));
}

void DictionaryStorage::eraseLast() noexcept {
  if (size_ == 0) return;
  // The index goes first because it needs the entry's key, which the next line destroys.
  if (separate()) block().index.removeLast(entries());
  entryData()[--size_].~Entry();
}

// The position must be below size_; it is not checked. The cost grows with the entries behind it,
// and the index is rebuilt, where eraseLast touches just one probe run.
void DictionaryStorage::erase(std::size_t position) noexcept {
  Entry* data = entryData();
  data[position].~Entry();
  // Going upwards, each entry lands in a place already vacated: erasing 1 of 4 moves 2 to 1, then
  // 3 to 2. The last place is then raw memory and must not be destroyed.
  for (std::size_t next = position + 1; next < size_; ++next) relocate(data[next], data + next - 1);
  --size_;
  if (separate()) indexRebuilt();
}

}  // namespace detail

using detail::Access;
using detail::ArrayStorage;
using detail::DictionaryStorage;
using detail::Entry;
using detail::StringStorage;

namespace {

void appendDouble(std::string& out, double number) {
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  out.append(buffer, result.ptr);
}

void appendInteger(std::string& out, std::int64_t number) {
  // The longest value, -9223372036854775808, takes 20 characters.
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  out.append(buffer, result.ptr);
}

void appendScalar(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::String:
      out += value.string();
      break;
    case Value::Kind::Integer:
      appendInteger(out, value.integer());
      break;
    case Value::Kind::Double:
      appendDouble(out, value.number());
      break;
    case Value::Kind::Boolean:
      out += value.boolean() ? "true" : "false";
      break;
    // Absent values and containers add nothing; describeContainer writes its own "null" for absent
    // elements.
    default:
      break;
  }
}

void appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    // Only quotes and backslashes are escaped; line breaks and other control characters go out
    // unchanged.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

// Writes a container as JSON-like text with an explicit stack; a container met again inside
// itself is written as "..." instead of looping.
std::string describeContainer(const Value& top) {
  struct Frame {
    const Value* container;
    std::size_t next = 0;
  };
  std::string out;
  std::vector<Frame> stack;
  // Holds just the containers now on the stack. Each is erased when closed, so one shared by two
  // siblings is written in full twice, and only a container inside itself becomes "...".
  std::unordered_set<const void*> open;

  auto enter = [&](const Value& value) {
    const void* identity = Access::object(value);
    if (!open.insert(identity).second) {
      out += "...";
      return;
    }
    out += value.isDictionary() ? '{' : '[';
    // The frame points at the value rather than copying it, so the values must stay put until the
    // text is finished.
    stack.push_back(Frame{&value});
  };
  auto writeElement = [&](const Value& value) {
    if (value.isDictionary() || value.isArray()) {
      enter(value);
    } else if (value.isString()) {
      appendQuoted(out, value.string());
    } else if (value.isAbsent()) {
      out += "null";
    } else {
      appendScalar(out, value);
    }
  };

  enter(top);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const Value& container = *frame.container;
    if (DictionaryStorage* dictionary = Access::dictionaryStorage(container)) {
      if (frame.next == dictionary->size()) {
        out += '}';
        open.erase(dictionary);
        stack.pop_back();
        continue;
      }
      const Entry& entry = dictionary->entries()[frame.next];
      // next is advanced before the value is written, so that the outer container resumes after a
      // nested one. For {"a": [1, 2]} the array's frame is written up to its bracket, then the
      // outer frame finds next equal to its size and closes.
      if (frame.next++ > 0) out += ", ";
      appendQuoted(out, entry.key.string());
      out += ": ";
      writeElement(entry.value);  // may grow the stack: frame is not used after this
    } else {
      ArrayStorage* array = Access::arrayStorage(container);
      if (frame.next == array->values.size()) {
        out += ']';
        open.erase(array);
        stack.pop_back();
        continue;
      }
      const Value& element = array->values[frame.next];
      if (frame.next++ > 0) out += ", ";
      writeElement(element);
    }
  }
  return out;
}

// The integer is rounded to a double when beyond 2^53, so 9007199254740993 counts as equal to
// 9007199254740992.0.
bool sameNumber(const Value& a, const Value& b) {
  if (a.isInteger() && b.isDouble()) return static_cast<double>(a.integer()) == b.number();
  if (a.isDouble() && b.isInteger()) return a.number() == static_cast<double>(b.integer());
  return false;
}

// Compares two values deeply with an explicit stack of pairs still to compare.
bool deepEqual(const Value& first, const Value& second) {
  std::vector<std::pair<const Value*, const Value*>> pending{{&first, &second}};
  while (!pending.empty()) {
    auto [a, b] = pending.back();
    pending.pop_back();
    // Values of different kinds can be equal only as an integer and a double: 1 equals 1.0, but
    // not "1" or true.
    if (a->kind() != b->kind()) {
      if (!sameNumber(*a, *b)) return false;
      continue;
    }
    switch (a->kind()) {
      case Value::Kind::Absent:
        break;
      case Value::Kind::String:
        if (a->string() != b->string()) return false;
        break;
      case Value::Kind::Integer:
        if (a->integer() != b->integer()) return false;
        break;
      case Value::Kind::Double:
        // NaN is unequal to itself here, yet a container holding it equals itself through the
        // identity check below.
        if (!(a->number() == b->number())) return false;
        break;
      case Value::Kind::Boolean:
        if (a->boolean() != b->boolean()) return false;
        break;
      case Value::Kind::Dictionary: {
        DictionaryStorage* x = Access::dictionaryStorage(*a);
        DictionaryStorage* y = Access::dictionaryStorage(*b);
        // Shared storage is equal without a look inside, which also ends the comparison of a
        // container with itself when it contains itself.
        if (x == y) break;
        if (x->size() != y->size()) return false;
        // Equal sizes and unique keys make one direction enough: if each key of x is in y, y has
        // no others. The order of entries does not matter.
        for (const Entry& entry : x->entries()) {
          const Value* other = y->find(entry.key.string());
          if (other == nullptr) return false;
          pending.emplace_back(&entry.value, other);
        }
        break;
      }
      case Value::Kind::Array: {
        ArrayStorage* x = Access::arrayStorage(*a);
        ArrayStorage* y = Access::arrayStorage(*b);
        if (x == y) break;
        if (x->values.size() != y->values.size()) return false;
        for (std::size_t i = 0; i < x->values.size(); ++i) {
          pending.emplace_back(&x->values[i], &y->values[i]);
        }
        break;
      }
    }
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Value

Value::Value(std::string_view text) {
  if (text.size() <= kInlineCapacity) {
    detail::copyShort(payload_, text.data(), text.size());
    // For inline text the tag is the length itself, so the tags from 0 to kInlineCapacity all mean
    // a string.
    tag_ = static_cast<std::uint8_t>(text.size());
  } else {
    store<detail::Object*>(StringStorage::make(text));
    tag_ = kHeapStringTag;
  }
}

// An empty handle becomes an absent value, not an empty dictionary. Otherwise the value takes a
// reference of its own.
Value::Value(const Dictionary& dictionary) noexcept : tag_(kAbsentTag) {
  if (dictionary.storage_ != nullptr) {
    detail::retain(dictionary.storage_);
    store<detail::Object*>(dictionary.storage_);
    tag_ = kDictionaryTag;
  }
}

Value::Value(const Array& array) noexcept : tag_(kAbsentTag) {
  if (array.storage_ != nullptr) {
    detail::retain(array.storage_);
    store<detail::Object*>(array.storage_);
    tag_ = kArrayTag;
  }
}

Value::Kind Value::kind() const noexcept {
  // Inline lengths and the heap string tag lie below all other tags, so this one comparison covers
  // both forms of string; a new tag must be placed above them.
  if (tag_ <= kHeapStringTag) return Kind::String;
  switch (tag_) {
    case kDictionaryTag:
      return Kind::Dictionary;
    case kArrayTag:
      return Kind::Array;
    case kIntegerTag:
      return Kind::Integer;
    case kDoubleTag:
      return Kind::Double;
    case kBooleanTag:
      return Kind::Boolean;
    default:
      return Kind::Absent;
  }
}

Dictionary Value::dictionary() const noexcept {
  if (tag_ != kDictionaryTag) return {};
  // The returned handle drops a reference when destroyed, so one is added for it here. It shares
  // the storage, so changes through it show in this value.
  detail::retain(object());
  return Dictionary(static_cast<DictionaryStorage*>(object()));
}

Array Value::array() const noexcept {
  if (tag_ != kArrayTag) return {};
  detail::retain(object());
  return Array(static_cast<ArrayStorage*>(object()));
}

// Valid only for a value with the heap string tag. The view points into the string object and must
// not outlive it.
std::string_view Value::storedString() const noexcept {
  return static_cast<StringStorage*>(object())->view();
}

namespace {

// Whether text is all one number in decimal or scientific form: an optional minus, digits with
// an optional point (a digit on at least one side), an optional exponent. Neither "nan" nor
// "inf" is, nor a hexadecimal "0x10".
bool isDecimalNumber(std::string_view text) noexcept {
  std::size_t at = 0;
  auto digitsFrom = [&] {
    std::size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return at - start;
  };
  if (at < text.size() && text[at] == '-') ++at;
  std::size_t digits = digitsFrom();
  if (at < text.size() && text[at] == '.') {
    ++at;
    digits += digitsFrom();
  }
  // Counting digits on both sides of the point accepts "5.", ".5" and "-.5e3" and rejects "", "-"
  // and ".".
  if (digits == 0) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    if (digitsFrom() == 0) return false;
  }
  return at == text.size();
}

// The text of a number, white space around it trimmed and a leading '+' dropped (the
// conversions below take only a minus); empty when the text is not all one number.
std::string_view numberText(std::string_view text) noexcept {
  text = trimWhiteSpace(text);
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    // Without this check "+-5" would lose its plus and pass as -5.
    if (text.starts_with('-')) return {};
  }
  return isDecimalNumber(text) ? text : std::string_view();
}

bool wholeInteger(double number, std::int64_t& integer) noexcept {
  // 2^63 is exact as a double; every double in [-2^63, 2^63) that is whole fits.
  constexpr double kLimit = 9223372036854775808.0;
  // The range is tested first because converting a double outside it is undefined. Written as a
  // negation, the test also rejects NaN, for which both comparisons are false.
  if (!(number >= -kLimit && number < kLimit) || std::trunc(number) != number) return false;
  integer = static_cast<std::int64_t>(number);
  return true;
}

}  // namespace

std::int64_t Value::toInteger(std::int64_t fallback) const {
  if (isInteger()) return integer();
  std::int64_t whole;
  if (isDouble()) return wholeInteger(number(), whole) ? whole : fallback;
  if (!isString()) return fallback;
  std::string_view text = numberText(string());
  if (text.empty()) return fallback;
  const char* end = text.data() + text.size();
  auto [stop, status] = std::from_chars(text.data(), end, whole);
  // "10" is finished here. "10.0" stops at the point and ".5" fails to parse, so both go on to the
  // conversion through a double, which gives 10 and the fallback.
  if (status == std::errc() && stop == end) return whole;
  // Must not reach the double conversion: "-9223372036854775809" would round to -2^63 and be
  // accepted as a different number.
  if (status == std::errc::result_out_of_range) return fallback;
  // A point or an exponent: the number may still be whole ("1e3", "10.0").
  return wholeInteger(platform::decimalToDouble(text), whole) ? whole : fallback;
}

double Value::toNumber(double fallback) const {
  // A stored double is returned as it is, even NaN or infinite; the finite check applies to text
  // only.
  if (isDouble()) return number();
  if (isInteger()) return static_cast<double>(integer());
  if (!isString()) return fallback;
  std::string_view text = numberText(string());
  if (text.empty()) return fallback;
  double number = platform::decimalToDouble(text);
  return std::isfinite(number) ? number : fallback;  // infinite: beyond a double's range
}

bool Value::toBoolean(bool fallback) const noexcept {
  if (isBoolean()) return boolean();
  // Other integers are not taken as true: 5 gives the fallback, and so does any double, even 1.0.
  if (isInteger()) return integer() == 0 || integer() == 1 ? integer() == 1 : fallback;
  if (!isString()) return fallback;
  std::string_view text = trimWhiteSpace(string());
  // The comparison is case-sensitive, so "TRUE" gives the fallback.
  if (text == "true" || text == "1") return true;
  if (text == "false" || text == "0") return false;
  return fallback;
}

std::string Value::stringOr(std::string_view fallback) const {
  return std::string(isString() ? string() : fallback);
}

std::ostream& operator<<(std::ostream& out, const Value& value) {
  return out << value.description();
}

std::ostream& operator<<(std::ostream& out, const Dictionary& dictionary) {
  return out << Value(dictionary).description();
}

std::ostream& operator<<(std::ostream& out, const Array& array) {
  return out << Value(array).description();
}

// A string by itself comes out without quotes, while one inside a container is quoted and escaped.
// An absent value gives empty text.
std::string Value::description() const {
  if (isDictionary() || isArray()) return describeContainer(*this);
  std::string out;
  appendScalar(out, *this);
  return out;
}

// A missing key and a value that is not a dictionary both give an absent value.
Value Value::operator[](std::string_view key) const {
  DictionaryStorage* storage = Access::dictionaryStorage(*this);
  if (storage == nullptr) return {};
  const Value* found = storage->find(key);
  return found ? *found : Value();
}

Value Value::operator[](std::size_t index) const {
  ArrayStorage* storage = Access::arrayStorage(*this);
  if (storage == nullptr || index >= storage->values.size()) return {};
  return storage->values[index];
}

bool Value::isSameObject(const Value& other) const noexcept {
  if (isAbsent() || other.isAbsent()) return false;
  // Heap objects are the same only if they are one object: two long strings made separately differ
  // even with equal text, whereas short inline strings are compared by content below.
  if (holdsObject() || other.holdsObject()) {
    return holdsObject() && other.holdsObject() && object() == other.object();
  }
  // The kind is compared as well because == alone would take 1 and 1.0 as equal.
  return kind() == other.kind() && *this == other;
}

bool operator==(const Value& a, const Value& b) { return deepEqual(a, b); }

// ---------------------------------------------------------------------------------------------
// Dictionary

// A dictionary made empty grows as it is filled; one entry's room keeps an empty one as small as a
// separate block would.
Dictionary Dictionary::make() { return Dictionary(DictionaryStorage::make(1)); }

Dictionary Dictionary::make(std::initializer_list<std::pair<std::string_view, Value>> entries) {
  Dictionary dictionary(DictionaryStorage::make(entries.size()));
  // Goes through set, so a repeated key keeps its first place with the last value, and an absent
  // value removes the key.
  for (const auto& [key, value] : entries) dictionary.set(key, value);
  return dictionary;
}

Dictionary::Dictionary(const Dictionary& other) noexcept : storage_(other.storage_) {
  if (storage_ != nullptr) detail::retain(storage_);
}

Dictionary& Dictionary::operator=(const Dictionary& other) & noexcept {
  // The copy takes its reference before the old storage is let go, so assigning a handle to itself
  // cannot free it. The old storage is released when copy goes out of scope.
  Dictionary copy(other);
  std::swap(storage_, copy.storage_);
  return *this;
}

Dictionary& Dictionary::operator=(Dictionary&& other) & noexcept {
  Dictionary moved(std::move(other));
  // The old storage passes to moved and is released on return instead of lingering in other.
  std::swap(storage_, moved.storage_);
  return *this;
}

Dictionary::~Dictionary() {
  if (storage_ != nullptr) detail::release(storage_);
}

std::size_t Dictionary::count() const noexcept { return storage_ ? storage_->size() : 0; }

Value Dictionary::operator[](std::string_view key) const {
  const Value* found = find(key);
  return found ? *found : Value();
}

// A const handle still gives a changeable value, since const covers the handle and not the shared
// storage. The pointer fails once entries are moved or erased.
Value* Dictionary::find(std::string_view key) const& noexcept {
  return storage_ ? storage_->find(key) : nullptr;
}

void Dictionary::set(std::string_view key, Value value) {
  if (storage_ == nullptr) return;
  if (value.isAbsent()) {
    remove(key);
    return;
  }
  if (Value* existing = storage_->find(key)) {
    *existing = std::move(value);
    return;
  }
  // The key object is made only for a new key, so replacing a value allocates no key text. The
  // failed lookup above guarantees that the key is not doubled.
  storage_->append(Value(key), std::move(value));
}

void Dictionary::remove(std::string_view key) {
  if (storage_ == nullptr) return;
  std::ptrdiff_t position = storage_->position(key);
  if (position >= 0) storage_->erase(static_cast<std::size_t>(position));
}

void Dictionary::remove(std::span<const std::string_view> keys) {
  for (std::string_view key : keys) remove(key);
}

void Dictionary::addEntries(const Dictionary& other) {
  if (storage_ == nullptr || other.storage_ == nullptr) return;
  if (other.storage_ == storage_) return;  // every key would replace itself
  // Passing entry.key as a Value lets both dictionaries share a long key's text instead of copying
  // it.
  for (const Entry& entry : other.storage_->entries()) storage_->set(entry.key, entry.value);
}

std::vector<std::string> Dictionary::keys() const {
  std::vector<std::string> keys;
  if (storage_ == nullptr) return keys;
  keys.reserve(storage_->size());
  for (const Entry& entry : storage_->entries()) keys.emplace_back(entry.key.string());
  return keys;
}

// Iterators are plain pointers into the entries, so adding or removing entries during a loop can
// invalidate them. An empty handle gives null for both ends, an empty range.
Dictionary::Iterator Dictionary::begin() const& noexcept {
  return storage_ ? storage_->entries().data() : nullptr;
}

Dictionary::Iterator Dictionary::end() const& noexcept {
  return storage_ ? storage_->entries().data() + storage_->size() : nullptr;
}

Dictionary Dictionary::mutableCopy() const {
  if (storage_ == nullptr) return {};
  Dictionary result(DictionaryStorage::make(storage_->size()));
  // The source's keys are unique, so they are appended without a lookup. The copy is shallow:
  // nested dictionaries and arrays are shared with the original.
  for (const Entry& entry : storage_->entries()) result.storage_->append(entry.key, entry.value);
  return result;
}

// Two empty handles are equal, but an empty handle does not equal a dictionary without entries,
// since one becomes absent and the other does not.
bool operator==(const Dictionary& a, const Dictionary& b) { return Value(a) == Value(b); }

// ---------------------------------------------------------------------------------------------
// Array

Array Array::make() {
  return Array(::new (detail::SpareBlocks::ofThisThread().take(sizeof(ArrayStorage)))
                   ArrayStorage());
}

Array Array::make(std::initializer_list<Value> values) {
  Array array = make();
  // push_back ignores absent values, so the array can be shorter than the list.
  for (const Value& value : values) array.push_back(value);
  return array;
}

Array::Array(const Array& other) noexcept : storage_(other.storage_) {
  if (storage_ != nullptr) detail::retain(storage_);
}

Array& Array::operator=(const Array& other) & noexcept {
  Array copy(other);
  std::swap(storage_, copy.storage_);
  return *this;
}

Array& Array::operator=(Array&& other) & noexcept {
  Array moved(std::move(other));
  std::swap(storage_, moved.storage_);
  return *this;
}

Array::~Array() {
  if (storage_ != nullptr) detail::release(storage_);
}

std::size_t Array::count() const noexcept { return storage_ ? storage_->values.size() : 0; }

Value Array::operator[](std::size_t index) const {
  if (storage_ == nullptr || index >= storage_->values.size()) return {};
  return storage_->values[index];
}

Value Array::back() const {
  if (storage_ == nullptr || storage_->values.empty()) return {};
  return storage_->values.back();
}

// The span points into the array's storage: writes are seen through all handles, and a change in
// the array's length can invalidate it.
std::span<Value> Array::values() const& noexcept {
  if (storage_ == nullptr) return {};
  return storage_->values;
}

void Array::push_back(Value value) {
  if (storage_ == nullptr || value.isAbsent()) return;
  storage_->values.push_back(std::move(value));
}

void Array::pop_back() {
  if (storage_ == nullptr || storage_->values.empty()) return;
  storage_->values.pop_back();
}

void Array::insert(std::size_t index, Value value) {
  // An index equal to the size is allowed and appends; anything beyond is ignored, so no gaps
  // arise.
  if (storage_ == nullptr || value.isAbsent() || index > storage_->values.size()) return;
  storage_->values.insert(storage_->values.begin() + static_cast<std::ptrdiff_t>(index),
                          std::move(value));
}

void Array::set(std::size_t index, Value value) {
  if (storage_ == nullptr || index > storage_->values.size()) return;
  if (value.isAbsent()) {
    // Removing shifts the later elements down by one. At an index equal to the size, remove does
    // nothing.
    remove(index);
  } else if (index == storage_->values.size()) {
    storage_->values.push_back(std::move(value));
  } else {
    storage_->values[index] = std::move(value);
  }
}

void Array::remove(std::size_t index) {
  if (storage_ == nullptr || index >= storage_->values.size()) return;
  storage_->values.erase(storage_->values.begin() + static_cast<std::ptrdiff_t>(index));
}

bool Array::contains(const Value& value) const {
  if (storage_ == nullptr) return false;
  // Uses the deep comparison, so an equal but separate container matches, and 1 matches 1.0.
  return std::any_of(storage_->values.begin(), storage_->values.end(),
                     [&](const Value& element) { return element == value; });
}

std::string Array::join(std::string_view separator) const {
  std::string out;
  if (storage_ == nullptr) return out;
  // A flag is used rather than testing whether out is empty, because the first element may be
  // empty text: "" and "a" joined by "," must give ",a".
  bool first = true;
  for (const Value& element : storage_->values) {
    if (!first) out += separator;
    first = false;
    if (element.isString()) {
      out += element.string();
    } else {
      out += element.description();
    }
  }
  return out;
}

Array Array::mutableCopy() const {
  if (storage_ == nullptr) return {};
  Array result = make();
  // Copies the elements but not what they refer to, so nested containers stay shared.
  result.storage_->values = storage_->values;
  return result;
}

bool operator==(const Array& a, const Array& b) { return Value(a) == Value(b); }

}  // namespace orvane
