// Key paths: values fetched along dot-separated keys, and reshaped for callers who want an array,
// a text or a node whatever shape the reader gave the tree.

#include <cstddef>
#include <orvane/value.hpp>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "node/layout.hpp"
#include "node/storage.hpp"

namespace orvane {

using detail::Access;
using detail::ArrayStorage;
using detail::DictionaryStorage;
using detail::kTextKey;

namespace {

// The keys of path, or none when the path is empty or has an empty key.
std::vector<std::string_view> splitKeyPath(std::string_view path) {
  std::vector<std::string_view> keys;
  while (true) {
    std::size_t dot = path.find('.');
    std::string_view key = path.substr(0, dot);
    if (key.empty()) return {};
    keys.push_back(key);
    if (dot == std::string_view::npos) return keys;
    path.remove_prefix(dot + 1);
  }
}

// Looks keys up from a start value. Dictionaries are stepped through in a loop; an array met
// before the last key is walked on an explicit stack, each element looked up with the rest of the
// keys, so neither long paths nor arrays nested deep in a tree use the call stack. An array met
// again inside itself is skipped: looking it up again could only repeat without end.
class KeyPathLookup {
 public:
  explicit KeyPathLookup(const std::vector<std::string_view>& keys) : keys_(keys) {}

  Value run(Value current) {
    std::size_t step = 0;
    while (true) {
      Value result = descend(current, step);
      // A pending array walk takes the result and hands out its next element, or, once done,
      // becomes the result for the walk below it.
      while (true) {
        if (walks_.empty()) return result;
        Walk& walk = walks_.back();
        if (result) walk.gathered.push_back(std::move(result));
        if (walk.next < walk.array->values.size()) {
          current = walk.array->values[walk.next++];
          step = walk.step;
          break;
        }
        result = Value(walk.gathered);
        finishWalk();
      }
    }
  }

 private:
  struct Walk {
    const ArrayStorage* array;
    std::size_t step;  // the first key its elements are looked up with
    std::size_t next = 0;
    Array gathered;
  };

  // Follows dictionaries from current, starting at keys_[step]. Gives the value found, absent
  // when a key is missing or a step meets a value that is neither a dictionary nor an array, or
  // absent after starting a walk over an array that stands before the last key (its result
  // comes later, through run()).
  Value descend(Value current, std::size_t& step) {
    while (step < keys_.size()) {
      if (DictionaryStorage* dictionary = Access::dictionaryStorage(current)) {
        const Value* found = dictionary->find(keys_[step]);
        if (found == nullptr) return {};
        current = *found;
        ++step;
      } else if (const ArrayStorage* array = Access::arrayStorage(current)) {
        startWalk(array, step);
        return {};
      } else {
        return {};
      }
    }
    return current;
  }

  void startWalk(const ArrayStorage* array, std::size_t step) {
    if (isWalked(array)) return;
    if (walks_.size() >= kScannedWalks) deepWalks_.insert(array);
    walks_.push_back(Walk{array, step, 0, Array::make()});
  }

  void finishWalk() {
    if (walks_.size() > kScannedWalks) deepWalks_.erase(walks_.back().array);
    walks_.pop_back();
  }

  static constexpr std::size_t kScannedWalks = 16;

  bool isWalked(const ArrayStorage* array) const {
    std::size_t scanned = walks_.size() < kScannedWalks ? walks_.size() : kScannedWalks;
    for (std::size_t i = 0; i < scanned; ++i) {
      if (walks_[i].array == array) return true;
    }
    return walks_.size() > kScannedWalks && deepWalks_.contains(array);
  }

  const std::vector<std::string_view>& keys_;
  std::vector<Walk> walks_;
  std::unordered_set<const ArrayStorage*> deepWalks_;
};

// An array gives its first element (absent when empty); anything else itself.
Value firstIfArray(const Value& value) {
  if (Array array = value.array()) return array[0];
  return value;
}

}  // namespace

Value Dictionary::valueForKeyPath(std::string_view path) const {
  if (storage_ == nullptr) return {};
  std::vector<std::string_view> keys = splitKeyPath(path);
  if (keys.empty()) return {};
  return KeyPathLookup(keys).run(Value(*this));
}

Array Dictionary::arrayValueForKeyPath(std::string_view path) const {
  Value value = valueForKeyPath(path);
  if (value.isAbsent()) return {};
  if (Array array = value.array()) return array;
  return Array::make({value});
}

Value Dictionary::stringValueForKeyPath(std::string_view path) const {
  Value value = firstIfArray(valueForKeyPath(path));
  if (Dictionary node = value.dictionary()) return node.innerText();
  return value;
}

Value Dictionary::dictionaryValueForKeyPath(std::string_view path) const {
  Value value = firstIfArray(valueForKeyPath(path));
  if (value.isString()) return Value(Dictionary::make({{kTextKey, value}}));
  return value;
}

}  // namespace orvane
