/*
 * Finds which prefixes of a namespace map a tree's names use and returns their declaration texts.
 * A PrefixScan first prepares the text for each prefix, then element(), attribute() and walk()
 * feed it names, and note() ticks off the prefixes met. The walk ends early once no prefix is left
 * to find. used() comes last, since it moves the texts out.
 */
#include "writer/namespace_declarations.hpp"

#include <orvane/writer.hpp>
#include <unordered_set>

#include "node/layout.hpp"
#include "node/storage.hpp"

namespace orvane::writer {

namespace {

using detail::Access;
using detail::ArrayStorage;
using detail::DictionaryStorage;

// Walks a tree on an explicit stack and notes which of the map's prefixes its names use.
class PrefixScan {
 public:
  explicit PrefixScan(const NamespaceMap& map) {
    for (const NamespaceMap::Entry& entry : map) {
      if (entry.prefix == "xml" || entry.prefix == "xmlns") continue;
      bool known = false;
      for (const Declaration& declaration : declarations_)
        known |= declaration.prefix == entry.prefix;
      // Marked known all the same: a later URI under the prefix is not its first.
      if (known) continue;
      if (isUndeclarable(entry.uri)) {
        // The empty text makes used() leave this prefix out, though it still counts in unused_
        // until a name uses it.
        declarations_.push_back({entry.prefix, {}});
        used_.push_back(false);
        continue;
      }
      // The leading space lets the text follow a tag name directly: prefix p with URI urn:a gives
      // xmlns:p="urn:a" after that space, and an empty prefix gives xmlns="urn:a".
      Declaration declaration{entry.prefix, " xmlns"};
      if (!entry.prefix.empty()) declaration.text.append(":").append(entry.prefix);
      declaration.text.append("=\"").append(XMLEncodedString(entry.uri)).append("\"");
      declarations_.push_back(std::move(declaration));
      used_.push_back(false);
    }
    unused_ = declarations_.size();
  }

  bool leftToFind() const { return unused_ != 0; }

  void element(std::string_view name) {
    std::string_view prefix;
    // A name without a colon uses the default namespace, so it notes the empty prefix; p:item
    // notes p.
    note(prefixOf(name, prefix) ? prefix : std::string_view());
  }

  void attribute(std::string_view name) {
    std::string_view prefix;
    // An attribute without a colon is in no namespace, so it must not count as a use of the
    // default one.
    if (prefixOf(name, prefix)) note(prefix);
  }

  // The names inside value, and inside everything it holds.
  void walk(const Value& value) {
    // Entries may stay on the stack when the last prefix is found; unused_ never rises again, so
    // later calls stop at once.
    pending_.push_back(&value);
    while (!pending_.empty() && unused_ != 0) {
      const Value* next = pending_.back();
      pending_.pop_back();
      if (!firstVisit(*next)) continue;
      if (const DictionaryStorage* node = Access::dictionaryStorage(*next)) {
        names(*node);
      } else if (const ArrayStorage* array = Access::arrayStorage(*next)) {
        for (const Value& element : array->values) pending_.push_back(&element);
      }
    }
  }

  // A node's attribute names and its children's names; the children are walked later.
  void names(const DictionaryStorage& node) {
    for (const detail::Entry& entry : node.entries()) {
      std::string_view key = entry.key.string();
      if (detail::isChildKey(key)) {
        element(key);
        pending_.push_back(&entry.value);
      } else if (detail::isAttributeKey(key)) {
        // The key's first byte marks it as an attribute and is not part of the name.
        attribute(key.substr(1));
      } else if (key == detail::kAttributesKey) {
        if (const DictionaryStorage* table = Access::dictionaryStorage(entry.value)) {
          for (const detail::Entry& attributeEntry : table->entries()) {
            attribute(attributeEntry.key.string());
          }
        }
      }
    }
  }

  std::vector<Declaration> used() {
    std::vector<Declaration> declarations;
    for (std::size_t i = 0; i < declarations_.size(); ++i) {
      if (used_[i] && !declarations_[i].text.empty()) {
        declarations.push_back(std::move(declarations_[i]));
      }
    }
    return declarations;
  }

 private:
  void note(std::string_view prefix) {
    for (std::size_t i = 0; i < declarations_.size(); ++i) {
      // Skipping entries already used keeps unused_ exact: each one is subtracted once.
      if (!used_[i] && declarations_[i].prefix == prefix) {
        used_[i] = true;
        --unused_;
        return;
      }
    }
  }

  // A container held once is met once; one held more often may be met again, or inside itself.
  bool firstVisit(const Value& value) {
    const detail::Object* object = Access::object(value);
    // With a single reference no second path leads here, so seen_ only grows for shared
    // containers.
    if (object == nullptr || object->references.load(std::memory_order_relaxed) <= 1) return true;
    return seen_.insert(object).second;
  }

  std::vector<Declaration> declarations_;
  std::vector<bool> used_;
  std::size_t unused_ = 0;
  std::vector<const Value*> pending_;
  std::unordered_set<const detail::Object*> seen_;
};

}  // namespace

std::vector<Declaration> declarationsFor(const NamespaceMap& map, const Value& value,
                                         std::string_view name, bool contentOnly) {
  PrefixScan scan(map);
  if (!scan.leftToFind()) return {};
  if (contentOnly) {
    if (const DictionaryStorage* node = Access::dictionaryStorage(value)) {
      // The dictionary's own attributes are passed over here, but count if it turns up again
      // inside its children.
      for (const detail::Entry& entry : node->entries()) {
        if (detail::isChildKey(entry.key.string())) {
          scan.element(entry.key.string());
          scan.walk(entry.value);
        }
      }
    }
  } else {
    scan.element(name);
    scan.walk(value);
  }
  return scan.used();
}

}  // namespace orvane::writer
