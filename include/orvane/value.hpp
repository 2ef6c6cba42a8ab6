#pragma once

// The values trees are made of: Value, Dictionary and Array.
//
// Dictionary and Array are handles to shared, mutable containers: copying a handle copies the
// reference, never the container. A default-constructed handle is absent; whatever is asked of an
// absent handle gives absent, 0, false or "", and a store into it is lost. Nothing here throws
// except std::bad_alloc.
//
// Reference counts are atomic, so a finished tree may be read from several threads at once and
// handles may be passed between threads; changing one container from two threads at once is not
// supported.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <orvane/export.hpp>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvane {

class Value;
class Dictionary;
class Array;

namespace detail {
struct Object;
struct DictionaryStorage;
struct ArrayStorage;
struct Access;
ORVANE_API void retain(Object* object) noexcept;
ORVANE_API void release(Object* object) noexcept;
}  // namespace detail

// One value of a tree: absent, a dictionary, an array, a string (UTF-8), an integer, a double or a
// boolean. Strings of up to 15 bytes are stored inline and allocate nothing.
class ORVANE_API Value {
 public:
  enum class Kind : std::uint8_t { Absent, Dictionary, Array, String, Integer, Double, Boolean };

  Value() noexcept : tag_(kAbsentTag) {}
  Value(std::string_view text);
  // A null pointer gives the empty string, which is present.
  Value(const char* text) : Value(text ? std::string_view(text) : std::string_view()) {}
  Value(const std::string& text) : Value(std::string_view(text)) {}
  // A char is a one-character string ('x' is "x"); signed and unsigned char are small integers.
  Value(char character) noexcept : tag_(1) { payload_[0] = static_cast<unsigned char>(character); }
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) Value(T integer)
  noexcept : tag_(kIntegerTag) { store(static_cast<std::int64_t>(integer)); }
  Value(double number) noexcept : tag_(kDoubleTag) { store(number); }
  Value(bool boolean) noexcept : tag_(kBooleanTag) { store(boolean); }
  Value(const Dictionary& dictionary) noexcept;
  Value(const Array& array) noexcept;

  // A copy refers to the same container or stored string; a moved-from value is absent.
  Value(const Value& other) noexcept : tag_(other.tag_) {
    copyPayload(other);
    if (holdsObject()) detail::retain(object());
  }
  Value(Value&& other) noexcept : tag_(other.tag_) {
    copyPayload(other);
    other.tag_ = kAbsentTag;
  }
  // Only a named value can be assigned: a value taken from a tree by operator[] is a copy, so
  // assigning to it would change nothing. Dictionary::set and setValueForKeyPath change a tree.
  Value& operator=(const Value& other) & noexcept {
    Value copy(other);
    swap(copy);
    return *this;
  }
  Value& operator=(Value&& other) & noexcept {
    Value moved(std::move(other));
    swap(moved);
    return *this;
  }
  Value& operator=(const Value&) && = ORVANE_DELETED("a temporary is a copy: use set()");
  Value& operator=(Value&&) && = ORVANE_DELETED("a temporary is a copy: use set()");
  ~Value() {
    if (holdsObject()) detail::release(object());
  }
  void swap(Value& other) noexcept {
    unsigned char held[15];
    std::memcpy(held, payload_, 15);
    std::memcpy(payload_, other.payload_, 15);
    std::memcpy(other.payload_, held, 15);
    std::swap(tag_, other.tag_);
  }

  // The kind held, and tests for each; Kind::Absent (every test but isAbsent false) when absent.
  Kind kind() const noexcept;
  bool isAbsent() const noexcept { return tag_ == kAbsentTag; }
  explicit operator bool() const noexcept { return !isAbsent(); }
  bool isDictionary() const noexcept { return tag_ == kDictionaryTag; }
  bool isArray() const noexcept { return tag_ == kArrayTag; }
  bool isString() const noexcept { return tag_ <= kHeapStringTag; }
  bool isInteger() const noexcept { return tag_ == kIntegerTag; }
  bool isDouble() const noexcept { return tag_ == kDoubleTag; }
  bool isBoolean() const noexcept { return tag_ == kBooleanTag; }

  // The dictionary or array held; absent when the value is of another kind or absent.
  Dictionary dictionary() const noexcept;
  Array array() const noexcept;
  // The text of a string, without a copy; "" for other kinds. The view points into this Value
  // itself for a string of up to 15 bytes, and into storage shared with its copies for a longer
  // one: it is valid while this very Value lives and is not assigned. Not callable on a
  // temporary, whose text would die with it at the end of the statement: use str().
  std::string_view string() const& noexcept {
    if (tag_ < kHeapStringTag) return {reinterpret_cast<const char*>(payload_), tag_};
    return tag_ == kHeapStringTag ? storedString() : std::string_view();
  }
  std::string_view string() const&& = ORVANE_DELETED("a temporary's text dies: use str()");
  // The text of a string as an owning copy, safe on any value, temporary or not; "" for other
  // kinds.
  std::string str() const { return std::string(string()); }
  // The number or flag held; 0, 0.0 or false for other kinds.
  std::int64_t integer() const noexcept { return tag_ == kIntegerTag ? load<std::int64_t>() : 0; }
  double number() const noexcept { return tag_ == kDoubleTag ? load<double>() : 0.0; }
  bool boolean() const noexcept { return tag_ == kBooleanTag && load<bool>(); }

  // The value read as a number or a flag, for the strings a reader gives. A string counts when
  // the whole of it, white space around it trimmed, is a number in decimal or scientific form
  // ("42", "+1", "-2.5", "1e3"; not "0x10", "nan", "inf" or "") or, for toBoolean, one of "true",
  // "false", "1", "0". Anything else gives the fallback: other texts, other kinds, absent.
  //
  // toInteger: an integer is itself; a double or a string's number when its value is a whole
  // number within std::int64_t ("1e3" is 1000; "1.5" and "1e30" give the fallback).
  std::int64_t toInteger(std::int64_t fallback = 0) const;
  // toNumber: a double is itself, an integer its value as a double; out of range, the fallback.
  double toNumber(double fallback = 0) const;
  // toBoolean: a boolean is itself, the integers 0 and 1 false and true.
  bool toBoolean(bool fallback = false) const noexcept;
  // The text of a string as an owning copy; fallback for other kinds and absent.
  std::string stringOr(std::string_view fallback) const;

  // The value's text: a string is itself; integers in decimal; doubles as the shortest text that
  // reads back to the same double; booleans "true" and "false"; dictionaries and arrays in a
  // JSON-like form (keys in order, strings quoted); "" for absent. Linear in the size of the value.
  std::string description() const;

  // Looks the key up when this is a dictionary, the index when it is an array; absent otherwise
  // (a negative index too).
  Value operator[](std::string_view key) const;
  Value operator[](const char* key) const { return (*this)[std::string_view(key ? key : "")]; }
  Value operator[](std::size_t index) const;
  // Any integer index, so that v[0] means the first element, not a null key.
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, std::size_t>) Value
  operator[](T index) const {
    if constexpr (std::is_signed_v<T>) {
      if (index < 0) return {};
    }
    return (*this)[static_cast<std::size_t>(index)];
  }

  // True when both refer to the same container or the same stored string; values without storage
  // of their own (numbers, flags, short strings) are the same object when they are equal and of
  // the same kind. False when either is absent.
  bool isSameObject(const Value& other) const noexcept;

  // Deep equality: strings by bytes, dictionaries by equal values under equal keys (whatever their
  // order), arrays element by element, numbers by value (an integer equals a double of the same
  // value). Absent equals only absent. Linear in the size of the values; not recursive.
  friend ORVANE_API bool operator==(const Value& a, const Value& b);

 private:
  friend class Dictionary;
  friend class Array;
  friend struct detail::Access;

  // tag_ below 16: an inline string of that many bytes.
  static constexpr std::uint8_t kInlineCapacity = 15;
  static constexpr std::uint8_t kHeapStringTag = 16;
  static constexpr std::uint8_t kDictionaryTag = 17;
  static constexpr std::uint8_t kArrayTag = 18;
  static constexpr std::uint8_t kIntegerTag = 19;
  static constexpr std::uint8_t kDoubleTag = 20;
  static constexpr std::uint8_t kBooleanTag = 21;
  static constexpr std::uint8_t kAbsentTag = 22;

  std::string_view storedString() const noexcept;
  bool holdsObject() const noexcept { return tag_ >= kHeapStringTag && tag_ <= kArrayTag; }
  void copyPayload(const Value& other) noexcept { std::memcpy(payload_, other.payload_, 15); }
  detail::Object* object() const noexcept {
    detail::Object* object;
    std::memcpy(&object, payload_, sizeof object);
    return object;
  }
  template <typename T>
  void store(T scalar) noexcept {
    std::memcpy(payload_, &scalar, sizeof scalar);
  }
  template <typename T>
  T load() const noexcept {
    T scalar;
    std::memcpy(&scalar, payload_, sizeof scalar);
    return scalar;
  }
  Value(detail::Object* object, std::uint8_t tag) noexcept : tag_(tag) { store(object); }

  // An inline string's bytes, a pointer to the object held, or a number or flag.
  alignas(8) unsigned char payload_[15];
  std::uint8_t tag_;
};

static_assert(sizeof(Value) == 16);

// One entry of a dictionary, as the dictionary stores it: walking a dictionary gives references
// to these, valid until the dictionary next changes. The key cannot be changed in place, the
// value can, as through Dictionary::find. A structured binding gives the key as text: in
// for (auto& [key, value] : dictionary), key is a std::string_view and value a Value&; with
// const auto&, a const Value&; with auto, both come from a copy of the entry, which owns them.
struct KeyValue {
  // A key: a string Value that also reads as a std::string_view wherever text is taken (from a
  // named entry only, like Value::string()).
  class Key : public Value {
   public:
    explicit Key(Value text) noexcept : Value(std::move(text)) {}
    operator std::string_view() const& noexcept { return string(); }
    operator std::string_view() const&& = ORVANE_DELETED("a temporary's text dies: use str()");
    friend bool operator==(const Key& a, std::string_view b) noexcept { return a.string() == b; }
    friend bool operator==(const Key& a, const Key& b) noexcept { return a.string() == b.string(); }
  };

  const Key key;
  Value value;

  // The parts a structured binding gives: the key's text, then the value.
  template <std::size_t I>
  requires(I < 2) decltype(auto) get() const noexcept {
    if constexpr (I == 0) {
      return key.string();
    } else {
      return (value);
    }
  }
  template <std::size_t I>
  requires(I < 2) decltype(auto) get() noexcept {
    if constexpr (I == 0) {
      return key.string();
    } else {
      return (value);
    }
  }
};

namespace detail {
using Entry = KeyValue;
}  // namespace detail

// A handle to a shared, mutable dictionary from UTF-8 string keys to values. Keys are walked in
// the order they were first set; replacing a value keeps the key's position. Lookup is a short
// linear scan for small dictionaries and a hash lookup (O(1) on average) for large ones.
class ORVANE_API Dictionary {
 public:
  // Walks the entries in place, in order: a contiguous iterator, so every std::ranges algorithm
  // that does not reorder a range works on a dictionary. it->key and it->value are the entry's.
  using Iterator = KeyValue*;

  // An absent dictionary; allocates nothing.
  Dictionary() noexcept = default;
  // A new, empty dictionary, or one holding the given entries in order (a later duplicate key
  // replaces the earlier value).
  static Dictionary make();
  static Dictionary make(std::initializer_list<std::pair<std::string_view, Value>> entries);

  // A copy is another handle to the same dictionary; a moved-from handle is absent.
  Dictionary(const Dictionary& other) noexcept;
  Dictionary(Dictionary&& other) noexcept : storage_(std::exchange(other.storage_, nullptr)) {}
  // Only a named handle can be assigned (see Value).
  Dictionary& operator=(const Dictionary& other) & noexcept;
  Dictionary& operator=(Dictionary&& other) & noexcept;
  Dictionary& operator=(const Dictionary&) && = ORVANE_DELETED("a temporary: use set()");
  Dictionary& operator=(Dictionary&&) && = ORVANE_DELETED("a temporary: use set()");
  ~Dictionary();

  bool isAbsent() const noexcept { return storage_ == nullptr; }
  explicit operator bool() const noexcept { return storage_ != nullptr; }

  // Number of keys; 0 when absent.
  std::size_t count() const noexcept;
  std::size_t size() const noexcept { return count(); }
  bool empty() const noexcept { return count() == 0; }

  // The value under key; absent when the key is missing or the dictionary is absent.
  Value operator[](std::string_view key) const;
  Value operator[](const char* key) const { return (*this)[std::string_view(key ? key : "")]; }
  // A pointer to the stored value, valid until the dictionary next changes; nullptr when missing
  // or absent. Writing through it replaces the value in place. Not callable on a temporary
  // handle, which may be the dictionary's last owner (attributes() makes a new one): name it.
  Value* find(std::string_view key) const& noexcept;
  Value* find(std::string_view key) const&& = ORVANE_DELETED("may dangle: name the handle");
  bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }

  // Adds key with value at the end, or replaces the value in place when the key is present.
  // Setting an absent value removes the key. Lost when the dictionary is absent.
  void set(std::string_view key, Value value);
  // Removes the key (its neighbours keep their order); nothing when missing or absent. Linear in
  // the number of keys.
  void remove(std::string_view key);
  void remove(std::span<const std::string_view> keys);
  // Sets every entry of other, in other's order; nothing when either is absent.
  void addEntries(const Dictionary& other);

  // A snapshot of the keys in order, so the dictionary may change while they are walked;
  // empty when absent.
  std::vector<std::string> keys() const;
  // Walks the entries in order; the walk is invalid once the dictionary changes. Empty when absent.
  // A range-for over a temporary keeps it alive; an iterator taken from one would not.
  Iterator begin() const& noexcept;
  Iterator end() const& noexcept;
  Iterator begin() const&& = ORVANE_DELETED("may dangle: name the handle");
  Iterator end() const&& = ORVANE_DELETED("may dangle: name the handle");

  // A new dictionary holding the same entries (the values are shared, not copied); absent when
  // absent.
  Dictionary mutableCopy() const;

  // True when both refer to the same dictionary; false when either is absent.
  bool isSameObject(const Dictionary& other) const noexcept {
    return storage_ != nullptr && storage_ == other.storage_;
  }
  // Deep, order-independent equality (see Value). Linear in the size of the trees.
  friend ORVANE_API bool operator==(const Dictionary& a, const Dictionary& b);

  // Node views: the dictionary seen as an element (reserved keys "__name", "__text",
  // "__comments", "__attributes"; attribute keys begin with "_"). None changes the dictionary.
  //
  // attributes: the value under "__attributes" when present (absent when it is an empty
  // dictionary; a value there that is not a dictionary counts as no attributes, so it gives
  // absent); otherwise a new dictionary of every key beginning with "_" other than "__name",
  // "__text" and "__comments", less its first character. Absent when there are none, or when asked
  // of absent. Linear in the number of keys.
  Dictionary attributes() const;
  // A new dictionary of every key not beginning with "_", with the same values; absent when there
  // are none, or when asked of absent. Linear in the number of keys.
  Dictionary childNodes() const;
  // Whether attributes() / childNodes() would be present, without building them. False when absent.
  bool hasAttributes() const noexcept;
  bool hasChildNodes() const noexcept;
  // The values under "__comments" and "__name", whatever their kind; absent when missing or absent.
  Value comments() const;
  Value nodeName() const;
  // The value under "__text"; when that is an array, the texts (description()) of its elements
  // joined with a line feed. Absent when missing or absent.
  Value innerText() const;

  // Key paths: dot-separated keys walked through nested dictionaries. Where a step meets an array,
  // the rest of the path is looked up in every element and the present results are gathered into
  // a new array (possibly empty), so each array on the way adds one level of nesting; an array
  // met again inside itself is skipped. A path ending on an array gives that array itself. A step
  // that meets a string or another value gives absent; so do an empty path, an empty key, and a
  // path asked of absent. Keys are taken as they are: no key can hold a dot, and none is an
  // operator. Linear in the size of what the path reaches; no recursion.
  Value valueForKeyPath(std::string_view path) const;
  // Stores value at path, the way to change a tree deep down (tree["a"]["b"] = v does not
  // compile: it would change a copy). Missing keys on the way get new dictionaries; a step that
  // meets an array goes into its last element (an empty array is given a new dictionary); the
  // last key is then set as by set(), replacing whatever it held. True when stored; false, with
  // nothing changed, when a step meets a string or another value that cannot hold keys, for an
  // empty path or key, and when the dictionary is absent. An absent value removes the last key
  // and makes nothing on the way (true: nothing is left at path). Linear in the path's length.
  bool setValueForKeyPath(std::string_view path, Value value);
  // The value at path as an array: absent stays absent, an array is given as it is, anything
  // else as a new one-element array.
  Array arrayValueForKeyPath(std::string_view path) const;
  // The value at path as text: an array gives its first element; a dictionary its innerText();
  // anything else itself (a string, or another value of a hand-built tree). Absent when missing.
  Value stringValueForKeyPath(std::string_view path) const;
  // The value at path as a node: an array gives its first element; a string s gives a new
  // dictionary {"__text": s}; anything else itself. Absent when missing.
  Value dictionaryValueForKeyPath(std::string_view path) const;

 private:
  friend class Value;
  friend struct detail::Access;
  explicit Dictionary(detail::DictionaryStorage* storage) noexcept : storage_(storage) {}
  detail::DictionaryStorage* storage_ = nullptr;
};

// A handle to a shared, mutable array of values.
class ORVANE_API Array {
 public:
  // An absent array; allocates nothing.
  Array() noexcept = default;
  // A new array, empty or holding the given values in order.
  static Array make();
  static Array make(std::initializer_list<Value> values);

  // A copy is another handle to the same array; a moved-from handle is absent.
  Array(const Array& other) noexcept;
  Array(Array&& other) noexcept : storage_(std::exchange(other.storage_, nullptr)) {}
  // Only a named handle can be assigned (see Value).
  Array& operator=(const Array& other) & noexcept;
  Array& operator=(Array&& other) & noexcept;
  Array& operator=(const Array&) && = ORVANE_DELETED("a temporary: use set()");
  Array& operator=(Array&&) && = ORVANE_DELETED("a temporary: use set()");
  ~Array();

  bool isAbsent() const noexcept { return storage_ == nullptr; }
  explicit operator bool() const noexcept { return storage_ != nullptr; }

  // Number of elements; 0 when absent.
  std::size_t count() const noexcept;
  std::size_t size() const noexcept { return count(); }
  bool empty() const noexcept { return count() == 0; }

  // The element at index; absent when out of range or absent.
  Value operator[](std::size_t index) const;
  // The last element; absent when empty or absent.
  Value back() const;
  // The elements, valid until the array next changes; empty when absent. Not callable on a
  // temporary handle, which may be the array's last owner (arrayValueForKeyPath may make a new
  // one); a range-for over a temporary keeps it alive.
  std::span<Value> values() const& noexcept;
  const Value* begin() const& noexcept { return values().data(); }
  const Value* end() const& noexcept {
    auto all = values();
    return all.data() + all.size();
  }
  std::span<Value> values() const&& = ORVANE_DELETED("may dangle: name the handle");
  const Value* begin() const&& = ORVANE_DELETED("may dangle: name the handle");
  const Value* end() const&& = ORVANE_DELETED("may dangle: name the handle");

  // Appends value; an absent value or an absent array: nothing.
  void push_back(Value value);
  // Removes the last element; nothing when empty or absent.
  void pop_back();
  // Inserts value before index (index == count() appends); nothing when out of range or absent.
  // Linear in the number of elements after index, as is remove().
  void insert(std::size_t index, Value value);
  // Replaces the element at index (index == count() appends); an absent value removes it;
  // nothing when out of range or absent.
  void set(std::size_t index, Value value);
  // Removes the element at index; nothing when out of range or absent.
  void remove(std::size_t index);

  // Whether an element equals value (deep equality). Linear; false when absent.
  bool contains(const Value& value) const;
  // The texts (description()) of the elements with separator between neighbours; "" when absent.
  std::string join(std::string_view separator) const;

  // A new array holding the same elements (shared, not copied); absent when absent.
  Array mutableCopy() const;

  // True when both refer to the same array; false when either is absent.
  bool isSameObject(const Array& other) const noexcept {
    return storage_ != nullptr && storage_ == other.storage_;
  }
  // Deep equality, element by element (see Value). Linear in the size of the trees.
  friend ORVANE_API bool operator==(const Array& a, const Array& b);

 private:
  friend class Value;
  friend struct detail::Access;
  explicit Array(detail::ArrayStorage* storage) noexcept : storage_(storage) {}
  detail::ArrayStorage* storage_ = nullptr;
};

static_assert(std::contiguous_iterator<Dictionary::Iterator>);
static_assert(std::contiguous_iterator<decltype(std::declval<const Array&>().begin())>);

// Writes description(): the text of a string, numbers and flags as text, containers in their
// JSON-like form; nothing for absent.
ORVANE_API std::ostream& operator<<(std::ostream& out, const Value& value);
ORVANE_API std::ostream& operator<<(std::ostream& out, const Dictionary& dictionary);
ORVANE_API std::ostream& operator<<(std::ostream& out, const Array& array);

// Text with white space and line breaks removed from both ends: Unicode category Z, U+0009 to
// U+000D and U+0085, decoded from UTF-8. Bytes that are not valid UTF-8 are never removed.
ORVANE_API std::string_view trimWhiteSpace(std::string_view text) noexcept;

}  // namespace orvane

// Structured bindings of a dictionary entry: the key's text, then the value.
template <>
struct std::tuple_size<orvane::KeyValue> : std::integral_constant<std::size_t, 2> {};
template <>
struct std::tuple_element<0, orvane::KeyValue> {
  using type = std::string_view;
};
template <>
struct std::tuple_element<1, orvane::KeyValue> {
  using type = orvane::Value;
};
