// Key paths: values fetched along dot-separated keys, and reshaped for callers who want an array,
// a text or a node whatever shape the reader gave the tree.

#include "node/key_path.hpp"

#include <cstddef>
#include <orvane/value.hpp>
#include <string_view>
#include <vector>

#include "node/layout.hpp"
#include "node/open_containers.hpp"
#include "node/storage.hpp"

namespace orvane {

using detail::Access;
using detail::ArrayStorage;
using detail::DictionaryStorage;
using detail::kTextKey;

std::vector<std::string_view> detail::splitKeyPath(std::string_view path) {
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

namespace {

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
    if (walked_.contains(array)) return;
    walked_.push(array);
    walks_.push_back(Walk{array, step, 0, Array::make()});
  }

  void finishWalk() {
    walked_.pop();
    walks_.pop_back();
  }

  const std::vector<std::string_view>& keys_;
  std::vector<Walk> walks_;
  // The arrays of walks_. Every one is listed, since the lookup's own handles add to their counts.
  detail::OpenContainers walked_;
};

// An array gives its first element (absent when empty); anything else itself.
Value firstIfArray(const Value& value) {
  if (Array array = value.array()) return array[0];
  return value;
}

// Where a store along a key path goes on from the value met at one of its steps: into a
// dictionary; for an array, into its last element (through arrays nested as last elements), an
// empty array being given a new dictionary unless the store only removes, which has nothing to
// remove there. Blocked by a string or another value that cannot hold keys, and by an array met
// inside itself.
struct StoreStep {
  Dictionary into;
  bool blocked = false;
};

StoreStep storeInto(Value met, bool removing) {
  detail::OpenContainers arrays;
  while (ArrayStorage* array = Access::arrayStorage(met)) {
    if (arrays.contains(array)) return {{}, true};
    arrays.push(array);
    if (array->values.empty()) {
      if (removing) return {};
      Dictionary made = Dictionary::make();
      array->values.emplace_back(made);
      return {made};
    }
    met = array->values.back();
  }
  Dictionary into = met.dictionary();
  return {into, !into};
}

}  // namespace

bool Dictionary::setValueForKeyPath(std::string_view path, Value value) {
  if (storage_ == nullptr) return false;
  std::vector<std::string_view> keys = detail::splitKeyPath(path);
  if (keys.empty()) return false;
  const bool removing = value.isAbsent();
  Dictionary current = *this;
  for (std::size_t step = 0; step + 1 < keys.size(); ++step) {
    Value met = current[keys[step]];
    if (met.isAbsent()) {
      if (removing) return true;  // nothing there to remove
      Dictionary made = Dictionary::make();
      current.set(keys[step], made);
      current = std::move(made);
      continue;
    }
    StoreStep next = storeInto(std::move(met), removing);
    if (next.blocked) return false;
    if (!next.into) return true;
    current = std::move(next.into);
  }
  current.set(keys.back(), std::move(value));
  return true;
}

Value Dictionary::valueForKeyPath(std::string_view path) const {
  if (storage_ == nullptr) return {};
  std::vector<std::string_view> keys = detail::splitKeyPath(path);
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
