#include "reader/tree_builder.hpp"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <orvane/reader.hpp>
#include <type_traits>
#include <utility>

#include "node/layout.hpp"
#include "node/storage.hpp"

namespace orvane::detail {

namespace {

// Keys this long or shorter are stored inside the Value and cost nothing to make.
constexpr std::size_t kShortKey = 15;

DictionaryStorage& storageOf(const Dictionary& dictionary) { return *Access::storage(dictionary); }

// Keys are short and mostly differ in length or first byte, so those are compared before the
// bytes are.
bool sameKey(std::string_view stored, std::string_view key) {
  if (stored.size() != key.size()) return false;
  if (key.size() <= kShortKey) return sameShortBytes(stored.data(), key.data(), key.size());
  return stored[0] == key[0] && std::memcmp(stored.data(), key.data(), key.size()) == 0;
}

// Walks from the end: a repeated sibling's key is most often the one added last.
[[gnu::always_inline]] inline std::ptrdiff_t positionOf(const DictionaryStorage& storage,
                                                        std::string_view key) {
  if (storage.size() > KeyIndex::kLinearLimit) return storage.position(key);
  std::span<const Entry> entries = storage.entries();
  for (std::size_t position = entries.size(); position-- > 0;) {
    if (sameKey(entries[position].key.string(), key)) {
      return static_cast<std::ptrdiff_t>(position);
    }
  }
  return -1;
}

// Stores a node's own entry while it is being made. Attribute names are distinct (the parser
// rejects duplicates), so only a key with two leading underscores can meet one already set.
void put(Dictionary& node, Value key, Value value) {
  DictionaryStorage& storage = storageOf(node);
  if (key.string().starts_with("__")) {
    storage.set(std::move(key), std::move(value));
  } else {
    storage.append(std::move(key), std::move(value));
  }
}

// An array made with room for exactly its elements (growing it one by one would allocate twice).
Value arrayOf(std::initializer_list<Value> values) {
  Array array = Array::make();
  ArrayStorage::Values& elements = Access::storage(array)->values;
  elements.reserve(values.size());
  elements.insert(elements.end(), values.begin(), values.end());
  return Value(array);
}

Value pair(const Value& first, const Value& second) { return arrayOf({first, second}); }

// Printable ASCII is never white space, so text that begins and ends with it needs no trimming.
bool isPlainAscii(char c) { return c > ' ' && c < 0x7F; }

Dictionary makeNode(std::size_t entries) { return Access::makeDictionary(entries); }

void fitToSize(ArrayStorage::Values& values) {
  if (values.capacity() - values.size() < 2) return;
  ArrayStorage::Values fitted;
  fitted.reserve(values.size());
  std::move(values.begin(), values.end(), std::back_inserter(fitted));
  values.swap(fitted);
}

// A node that stays in the tree gives back the room it and its arrays of repeated children were
// made with and did not use, where it can: room inside the node's own allocation stays. (Not
// shrink_to_fit, which would hide a failed allocation.)
void fitToSize(const Dictionary& node) {
  DictionaryStorage& storage = storageOf(node);
  storage.shrinkToFit();
  for (Entry& entry : storage.entries()) {
    if (ArrayStorage* array = Access::arrayStorage(entry.value)) fitToSize(array->values);
  }
}

std::size_t countOf(const char** attributes) {
  std::size_t count = 0;
  for (const char** cursor = attributes; *cursor; cursor += 2) ++count;
  return count;
}
std::size_t countOf(AttributeViews attributes) { return attributes.size(); }
std::size_t countOf(const Dictionary& attributes) { return attributes.count(); }

bool hasAttributes(const char** attributes) {
  return attributes != nullptr && attributes[0] != nullptr;
}
bool hasAttributes(AttributeViews attributes) { return !attributes.empty(); }
bool hasAttributes(const Dictionary& attributes) { return !attributes.empty(); }

// Whether a closing node holds more than its text: attributes, child elements, comments, or a
// value under "__attributes" that is not a dictionary. attributes() counts only a dictionary
// there, but under some settings a child element or an attribute of that name is stored there
// (<__attributes> with bare attribute keys, an attribute "_attributes" with "_" prefixes), and
// collapsing or removing the node would drop it with all it holds.
//
// One walk over the entries answers what hasAttributes, hasChildNodes and comments would each
// walk them for: a node closes once, and a node with attributes or children holds several.
// A table, when there is one, stands for the attributes, whatever other keys say.
bool tableHoldsAttributes(const Value* table, bool attributeKeys) {
  if (table == nullptr) return attributeKeys;
  if (const DictionaryStorage* attributes = Access::dictionaryStorage(*table)) {
    return !attributes->empty();
  }
  if (const ArrayStorage* array = Access::arrayStorage(*table)) return !array->values.empty();
  return !table->isString() || !table->string().empty();
}

// Notes what one entry tells of whether its node holds more than text; true when it settles it.
bool entryHoldsMore(const Entry& entry, const Value*& table, bool& attributeKeys) {
  std::string_view key = entry.key.string();
  if (isChildKey(key) || key == kCommentsKey) return true;
  if (key == kAttributesKey) {
    table = &entry.value;
  } else if (key != kNameKey && key != kTextKey) {
    attributeKeys = true;
  }
  return false;
}

bool lastEntryIsChild(const DictionaryStorage& storage) {
  return !storage.empty() && isChildKey(storage.entries().back().key.string());
}

// Walked from the end, where a node's children are: any entry that settles it settles it whatever
// the others hold.
bool holdsMoreThanText(const Dictionary& node) {
  const Value* table = nullptr;  // the value under "__attributes"
  bool attributeKeys = false;
  std::span<const Entry> entries = storageOf(node).entries();
  for (std::size_t position = entries.size(); position-- > 0;) {
    if (entryHoldsMore(entries[position], table, attributeKeys)) return true;
  }
  return tableHoldsAttributes(table, attributeKeys);
}

// holdsMoreThanText of a closing node, in the walk that fits its arrays of repeated children to
// their size (which a node that stays in the tree needs, and one that does not can be given).
bool fitArraysAndHoldsMoreThanText(const Dictionary& node) {
  const Value* table = nullptr;
  bool attributeKeys = false;
  bool more = false;
  for (Entry& entry : storageOf(node).entries()) {
    if (ArrayStorage* array = Access::arrayStorage(entry.value)) fitToSize(array->values);
    more = more || entryHoldsMore(entry, table, attributeKeys);
  }
  return more || tableHoldsAttributes(table, attributeKeys);
}

// The common attribute, a short name with a short value, made in place in the node's own room:
// its key can meet no key set before (only "__" keys can), and nothing made here allocates.
[[gnu::always_inline]] inline bool appendShortAttribute(DictionaryStorage& storage,
                                                        const AttributeView& attribute) {
  std::string_view name = attribute.name;
  std::string_view value = attribute.value;
  if (name.empty() || name.size() >= kShortKey || value.size() > kShortKey ||
      name[0] == kAttributePrefix) {
    return false;
  }
  Entry* slot = storage.inlineSlot();
  if (slot == nullptr) return false;
  new (slot)
      Entry{Entry::Key(Access::prefixedShortString(kAttributePrefix, name)), Access::string(value)};
  storage.countSlotMade();
  return true;
}

// Appends value under a key the node does not hold yet, made in the node's own room where there
// is some, without the moves of an append.
[[gnu::always_inline]] inline void appendUnder(DictionaryStorage& storage, const Value& key,
                                               Value&& value) {
  if (Entry* slot = storage.inlineSlot()) {
    new (slot) Entry{Entry::Key(key), std::move(value)};
    storage.countSlotMade();
    return;
  }
  storage.append(key, std::move(value));
}

void removeEntryAt(DictionaryStorage& storage, std::size_t position) {
  if (position + 1 == storage.size()) {
    storage.eraseLast();
  } else {
    storage.erase(position);
  }
}

}  // namespace

TreeBuilder::TreeBuilder(const ReaderSettings& settings)
    : settings_(settings),
      plainElements_(settings.attributesAre(AttributesMode::UnderscoreKeys) &&
                     !settings.namesAre(NodeNameMode::NameOnEveryElement) &&
                     !settings.alwaysUseArrays),
      hints_(std::make_unique<SizeHints>()) {}

TreeBuilder::~TreeBuilder() = default;

// --- events -------------------------------------------------------------------------------------

void TreeBuilder::didStartElementRaw(XMLParser&, std::string_view elementName, std::string_view,
                                     std::string_view, const char** attributes) {
  startElement(elementName, attributes);
}

void TreeBuilder::didStartElementViews(XMLParser&, std::string_view elementName,
                                       AttributeViews attributes) {
  if (!startPlainElement(elementName, attributes)) start(elementName, attributes);
}

void TreeBuilder::didStartElement(XMLParser&, std::string_view elementName, std::string_view,
                                  std::string_view, const Dictionary& attributes) {
  startElement(elementName, attributes);
}

void TreeBuilder::didEndElement(XMLParser&, std::string_view, std::string_view, std::string_view) {
  endInnermost();
}

void TreeBuilder::foundCharacters(XMLParser&, std::string_view characters) { addText(characters); }

// The parser delivers sections as UTF-8; bytes of any other kind are kept as they are.
void TreeBuilder::foundCDATA(XMLParser&, std::span<const std::byte> block) {
  addText(std::string_view(reinterpret_cast<const char*>(block.data()), block.size()));
}

void TreeBuilder::foundComment(XMLParser&, std::string_view comment) { addComment(comment); }

// --- keys ---------------------------------------------------------------------------------------

[[gnu::always_inline]] inline Value TreeBuilder::keyFor(std::string_view name) {
  if (name.size() <= kShortKey) return Access::string(name);
  return sharedKeyFor(name);
}

// Kept out of line: the callers are the short paths of every element, and most keys are short.
[[gnu::noinline]] Value TreeBuilder::sharedKeyFor(std::string_view name) {
  return keys_.keyFor(name);
}

Value TreeBuilder::prefixedKeyFor(std::string_view name) {
  if (name.size() < kShortKey) return Access::prefixedShortString(kAttributePrefix, name);
  scratch_.assign(1, '_');
  scratch_.append(name);
  return keyFor(scratch_);
}

// --- sizes --------------------------------------------------------------------------------------

// Elements of one name tend to hold as many entries as the last one did, so a node is made with
// room for that many (at least for those it is made with); the first of a name gets a few spare.
[[gnu::always_inline]] inline std::size_t TreeBuilder::expectedEntries(std::string_view name,
                                                                       std::size_t made,
                                                                       std::size_t spare) const {
  if (name.size() > kHintedName) return made + spare;
  const SizeHint& hint = hints_->slots[hintSlot(name)];
  if (hint.size != name.size() || !sameShortBytes(hint.name, name.data(), name.size())) {
    return made + spare;
  }
  return std::max<std::size_t>(made, hint.entries);
}

[[gnu::always_inline]] inline void TreeBuilder::rememberEntries(std::string_view name,
                                                                std::size_t entries) {
  if (name.size() > kHintedName) return;
  SizeHint& hint = hints_->slots[hintSlot(name)];
  hint.size = static_cast<std::uint8_t>(name.size());
  copyShort(reinterpret_cast<unsigned char*>(hint.name), name.data(), name.size());
  hint.entries = static_cast<std::uint32_t>(std::min<std::size_t>(entries, kLargestHint));
}

[[gnu::always_inline]] inline std::size_t TreeBuilder::hintSlot(std::string_view name) noexcept {
  std::size_t mix = name.size() * 7;
  if (!name.empty()) {
    mix += static_cast<unsigned char>(name.front()) * 3u + static_cast<unsigned char>(name.back());
  }
  return mix % kHintSlots;
}

bool TreeBuilder::recordsName() const noexcept {
  return settings_.namesAre(NodeNameMode::NameOnEveryElement) ||
         (settings_.namesAre(NodeNameMode::NameOnTopElement) && root_.isAbsent());
}

bool TreeBuilder::storesAttributes(bool hasAttributes) const noexcept {
  return hasAttributes && (settings_.attributesAre(AttributesMode::UnderscoreKeys) ||
                           settings_.attributesAre(AttributesMode::AttributeTable) ||
                           settings_.attributesAre(AttributesMode::BareKeys));
}

// --- opening ------------------------------------------------------------------------------------

// The two forms of an element's attributes: the parser's list, or a table.
template <typename Attributes>
void TreeBuilder::start(std::string_view name, const Attributes& attributes, bool loose) {
  if constexpr (std::is_same_v<Attributes, AttributeViews>) {
    if (!loose && startPlainElement(name, attributes)) return;
  }
  materializeInnermost();
  flushText();
  bool named = recordsName();
  bool withAttributes = storesAttributes(hasAttributes(attributes));
  if (!named && !withAttributes && !frames_.empty()) {
    std::size_t depth = frames_.size();
    Frame& frame = frames_.emplace_back(Frame{Dictionary(), keyFor(name)});
    frame.loose = loose;
    markStreamPath(frame, depth);
    return;
  }
  // A table is one entry, made or not.
  std::size_t entries = settings_.attributesAre(AttributesMode::AttributeTable) ? 1
                        : withAttributes ? countOf(attributes)
                                         : 0;
  Dictionary node = makeNode(expectedEntries(name, named + entries, 4));
  if (named) storageOf(node).append(Value(kNameKey), keyFor(name));
  if (withAttributes) storeAttributes(node, attributes);
  open(name, std::move(node), loose);
}

// What start does for the element most documents are made of, inside an element whose node is
// made, with no text pending, no names recorded (with elements open, the top one was named
// already), nothing streamed and no arrays forced: without attributes, a frame that waits for
// its text; with attributes, each stored under its "_" key. It skips only the checks that
// settle to this; false leaves the element to start.
bool TreeBuilder::startPlainElement(std::string_view name, AttributeViews attributes) {
  if (!plainElements_ || frames_.empty() || !gatheredNothing() || !streamKeys_.empty() ||
      frames_.back().deferred()) {
    return false;
  }
  if (attributes.empty()) {
    frames_.emplace_back(Frame{Dictionary(), keyFor(name)});
    return true;
  }
  Dictionary node = makeNode(expectedEntries(name, attributes.size(), 4));
  DictionaryStorage& storage = storageOf(node);
  for (const AttributeView& attribute : attributes) {
    if (appendShortAttribute(storage, attribute)) continue;
    put(node, prefixedKeyFor(attribute.name), Access::string(attribute.value));
  }
  std::size_t depth = frames_.size();
  Frame& frame = frames_.emplace_back(Frame{std::move(node), keyFor(name)});
  attach(frames_[depth - 1], frame);
  return true;
}

void TreeBuilder::startElement(std::string_view name, const char** attributes) {
  start(name, attributes);
}

void TreeBuilder::startElement(std::string_view name, AttributeViews attributes) {
  if (!startPlainElement(name, attributes)) start(name, attributes);
}

void TreeBuilder::startElement(std::string_view name, const Dictionary& attributes) {
  start(name, attributes);
}

void TreeBuilder::startLooseElement(std::string_view name, const char** attributes) {
  start(name, attributes, true);
}

void TreeBuilder::startLooseElement(std::string_view name, AttributeViews attributes) {
  start(name, attributes, true);
}

void TreeBuilder::storeAttributes(Dictionary& node, const char** attributes) {
  switch (AttributesMode{settings_.attributesMode}) {
    case AttributesMode::UnderscoreKeys:
      for (const char** cursor = attributes; *cursor; cursor += 2) {
        put(node, prefixedKeyFor(cursor[0]), Access::string(cursor[1]));
      }
      return;
    case AttributesMode::AttributeTable: {
      Dictionary table = makeNode(countOf(attributes));
      for (const char** cursor = attributes; *cursor; cursor += 2) {
        storageOf(table).set(keyFor(cursor[0]), Access::string(cursor[1]));
      }
      put(node, Value(kAttributesKey), Value(table));
      return;
    }
    default:
      for (const char** cursor = attributes; *cursor; cursor += 2) {
        put(node, keyFor(cursor[0]), Access::string(cursor[1]));
      }
      return;
  }
}

void TreeBuilder::storeAttributes(Dictionary& node, AttributeViews attributes) {
  switch (AttributesMode{settings_.attributesMode}) {
    case AttributesMode::UnderscoreKeys:
      for (const AttributeView& attribute : attributes) {
        if (appendShortAttribute(storageOf(node), attribute)) continue;
        put(node, prefixedKeyFor(attribute.name), Access::string(attribute.value));
      }
      return;
    case AttributesMode::AttributeTable: {
      Dictionary table = makeNode(attributes.size());
      for (const AttributeView& attribute : attributes) {
        storageOf(table).set(keyFor(attribute.name), Access::string(attribute.value));
      }
      put(node, Value(kAttributesKey), Value(table));
      return;
    }
    default:
      for (const AttributeView& attribute : attributes) {
        put(node, keyFor(attribute.name), Access::string(attribute.value));
      }
      return;
  }
}

void TreeBuilder::storeAttributes(Dictionary& node, const Dictionary& attributes) {
  switch (AttributesMode{settings_.attributesMode}) {
    case AttributesMode::UnderscoreKeys:
      for (const auto& entry : attributes) put(node, prefixedKeyFor(entry.key), entry.value);
      return;
    case AttributesMode::AttributeTable:
      // The table as the parser gave it, not a copy.
      put(node, Value(kAttributesKey), Value(attributes));
      return;
    default:
      for (const auto& entry : attributes) put(node, keyFor(entry.key), entry.value);
      return;
  }
}

void TreeBuilder::open(std::string_view name, Dictionary node, bool loose) {
  if (root_.isAbsent()) {
    openFirst(name, std::move(node));
    return;
  }
  std::size_t depth = frames_.size();
  Frame& frame = frames_.emplace_back(Frame{std::move(node), keyFor(name)});
  frame.loose = loose;
  markStreamPath(frame, depth);
  // With nothing open (only an event source other than expat can start a second top element)
  // the node is built but hangs nowhere; nor does a streamed or a loose element.
  if (depth > 0 && !frame.streamed && !frame.loose) attach(frames_[depth - 1], frame);
}

void TreeBuilder::openFirst(std::string_view name, Dictionary node) {
  root_ = node;
  Frame frame{std::move(node), keyFor(name)};
  if (settings_.wrapRootNode) {
    Frame wrapper{makeNode(1), Value()};
    markStreamPath(wrapper, frames_.size());
    root_ = wrapper.node;
    frames_.push_back(std::move(wrapper));
    markStreamPath(frame, frames_.size());
    if (!frame.streamed) {
      storageOf(root_).append(frame.key, Value(frame.node));
      frame.attached = true;
    }
  } else {
    markStreamPath(frame, frames_.size());
  }
  frames_.push_back(std::move(frame));
}

// Hangs the child's node under its name in the parent, as the first value, beside an earlier one
// in a new array, or at the end of the array already there. A node this builder made and has
// not closed yet is reachable from no other thread (unshared).
void TreeBuilder::attach(Frame& parent, Frame& child, bool unshared) {
  DictionaryStorage& storage = storageOf(parent.node);
  Value node = unshared ? Access::unsharedReference(child.node) : Value(child.node);
  child.attached = true;
  std::ptrdiff_t position = positionOf(storage, child.key.string());
  if (position >= 0) {
    child.position = static_cast<std::uint32_t>(position);
    child.inArray = true;
    Value& existing = storage.entries()[static_cast<std::size_t>(position)].value;
    if (ArrayStorage* array = Access::arrayStorage(existing)) {
      array->values.push_back(std::move(node));
    } else {
      noteInArray(parent, existing);
      existing = pair(existing, node);
      parent.holdsArrays = true;
    }
    return;
  }
  child.position = static_cast<std::uint32_t>(storage.size());
  child.inArray = settings_.alwaysUseArrays;
  if (child.inArray) {
    storage.append(child.key, arrayOf({node}));
    parent.holdsArrays = true;
  } else {
    appendUnder(storage, child.key, std::move(node));
  }
}

// The node of an element that held only text so far, made when a child or a comment arrives.
void TreeBuilder::materialize(Frame& frame) {
  frame.node = makeNode(expectedEntries(frame.key.string(), 0, 2));
  if (frame.streamed || frame.loose) return;
  attach(frames_[frames_.size() - 2], frame);
}

void TreeBuilder::materializeInnermost() {
  if (!frames_.empty() && frames_.back().deferred()) materialize(frames_.back());
}

// --- text and comments --------------------------------------------------------------------------

std::string_view TreeBuilder::pendingText() const noexcept {
  std::string_view text = gathered();
  if (!settings_.trimWhiteSpace || text.empty()) return text;
  if (isPlainAscii(text.front()) && isPlainAscii(text.back())) return text;
  return orvane::trimWhiteSpace(text);
}

void TreeBuilder::flushPendingText() {
  std::string_view text = pendingText();
  if (!text.empty() && !frames_.empty()) {
    materializeInnermost();
    Frame& top = frames_.back();
    DictionaryStorage& storage = storageOf(top.node);
    Value piece = Access::string(text);
    if (Value* existing = storage.find(kTextKey)) {
      if (ArrayStorage* array = Access::arrayStorage(*existing)) {
        array->values.push_back(std::move(piece));
      } else {
        noteInArray(top, *existing);
        *existing = pair(*existing, piece);
        top.holdsArrays = true;
      }
    } else {
      storage.append(Value(kTextKey), std::move(piece));
    }
  }
  clearText();
}

// Text after some gathered already: both go into text_, where they are joined.
void TreeBuilder::appendText(std::string_view text) {
  if (!lasting_.empty()) {
    text_.assign(lasting_);
    lasting_ = {};
  }
  text_.append(text);
}

void TreeBuilder::addComment(std::string_view comment) {
  if (!settings_.preserveComments) return;
  if (frames_.empty()) return;
  materializeInnermost();
  Frame& top = frames_.back();
  DictionaryStorage& storage = storageOf(top.node);
  Value text(comment);
  if (Value* existing = storage.find(kCommentsKey)) {
    if (ArrayStorage* array = Access::arrayStorage(*existing)) {
      array->values.push_back(std::move(text));
    } else {
      // Something other than the comment list sits under the key (an attribute or a child of
      // that name): it is kept, first in the list.
      noteInArray(top, *existing);
      *existing = pair(*existing, text);
      top.holdsArrays = true;
    }
    return;
  }
  storage.append(Value(kCommentsKey), arrayOf({text}));
  top.holdsArrays = true;
}

// --- closing ------------------------------------------------------------------------------------

TreeBuilder::Completion TreeBuilder::completionFor(bool hasText) const noexcept {
  if (hasText) return settings_.collapseTextNodes ? Completion::Collapse : Completion::Keep;
  if (settings_.stripEmptyNodes) return Completion::Strip;
  return settings_.collapseTextNodes ? Completion::Keep : Completion::MarkEmpty;
}

void TreeBuilder::endElement() { endInnermost(); }

[[gnu::always_inline]] inline void TreeBuilder::endInnermost() {
  if (frames_.empty()) {
    clearText();
    return;
  }
  if (frames_.back().streamed) {
    handOver(takeStreamed());
    return;
  }
  if (frames_.back().deferred()) {
    closeDeferred(frames_.back());
    return;
  }
  flushText();
  closeInnermostNode();
}

// The innermost frame is closed where it lies, its parent the frame under it: moving it out first
// would cost more than the rest of closing a small node.
[[gnu::always_inline]] inline void TreeBuilder::closeInnermostNode() {
  Frame& frame = frames_.back();
  DictionaryStorage& storage = storageOf(frame.node);
  if (!frame.holdsArrays && !frame.heldStreamed && lastEntryIsChild(storage)) {
    // What closeNode does for a node that ends with a child and has no arrays to fit.
    rememberEntries(frame.key.string(), storage.size());
    storage.shrinkToFit();
  } else {
    closeNode(frame, frames_.size() >= 2 ? &frames_[frames_.size() - 2] : nullptr);
  }
  // Closed, the node is still reachable from this thread alone.
  Access::releaseUnshared(frame.node);
  frames_.pop_back();
}

// An element that held only text: its text (or nothing) goes straight to where its node would
// have been, unless the parent holds nodes it could equal, when the node is made and closed the
// long way.
void TreeBuilder::closeDeferred(Frame& frame) {
  Frame& parent = frames_[frames_.size() - 2];
  std::string_view text = pendingText();
  Completion completion = completionFor(!text.empty());
  bool direct = completion == Completion::Collapse || completion == Completion::Strip;
  if (!direct || parent.possibleEquals != 0) {
    materialize(frame);
    flushText();
    closeInnermostNode();
    return;
  }
  Value value = completion == Completion::Collapse ? Access::string(text) : Value();
  clearText();
  DictionaryStorage& storage = storageOf(parent.node);
  std::ptrdiff_t position = positionOf(storage, frame.key.string());
  if (position >= 0) {
    Value& existing = storage.entries()[static_cast<std::size_t>(position)].value;
    if (ArrayStorage* array = Access::arrayStorage(existing)) {
      if (value) array->values.push_back(std::move(value));
    } else {
      noteInArray(parent, existing);
      existing = value ? pair(existing, value) : arrayOf({existing});
      parent.holdsArrays = true;
    }
  } else if (settings_.alwaysUseArrays) {
    storage.append(frame.key, value ? arrayOf({value}) : Value(Array::make()));
    parent.holdsArrays = true;
  } else if (value) {
    appendUnder(storage, frame.key, std::move(value));
  }
  frames_.pop_back();
}

void TreeBuilder::closeNode(Frame& frame, Frame* parent) {
  const Dictionary& node = frame.node;
  DictionaryStorage& storage = storageOf(node);
  rememberEntries(frame.key.string(), storage.size());
  if (frame.heldStreamed) heldStreamed_.insert(&storage);
  // Only a node that was given an array has one to fit; a node whose last entry is a child holds
  // more than text, which settles the rest.
  bool holdsMore = frame.holdsArrays ? fitArraysAndHoldsMoreThanText(node)
                                     : lastEntryIsChild(storage) || holdsMoreThanText(node);
  if (holdsMore || frame.heldStreamed) {
    storage.shrinkToFit();
    return;
  }
  Completion completion = completionFor(storage.find(kTextKey) != nullptr);
  if (completion == Completion::Keep) {
    storage.shrinkToFit();
    return;
  }
  Value key = keyOf(frame, parent, node, completion);
  if (!key) return;
  if (completion == Completion::MarkEmpty) {
    storageOf(node).set(Value(kTextKey), Value(""));
    fitToSize(node);
    return;
  }
  Value text = completion == Completion::Collapse ? node.innerText() : Value();
  if (parent == nullptr) return;
  bool atOwnPlace = frame.attached && key.isString() && key.string() == frame.key.string() &&
                    isStoredWhereRecorded(*parent, frame);
  if (atOwnPlace) {
    completeAt(*parent, frame, text, completion);
  } else if (key.isString()) {
    completeUnder(*parent, key.string(), text, completion);
  }
  // A recorded name that is not a string matches no key of the parent, so nothing there changes.
}

// The literal search walks every entry of the parent; it is needed only when an earlier key could
// hold an element equal to this node, and it may then name a different key.
Value TreeBuilder::keyOf(const Frame& frame, Frame* parent, const Dictionary& node,
                         Completion completion) {
  if (Value name = node.nodeName()) return name;
  if (parent == nullptr) return Value();
  bool keyMatters = completion == Completion::Collapse || completion == Completion::Strip;
  if (frame.attached && (parent->possibleEquals == 0 || !keyMatters)) return frame.key;
  Value key = XMLURLParser::nameForNode(node, parent->node);
  if (!key.isString() || key.string() != frame.key.string()) ++parent->possibleEquals;
  return key;
}

// Nothing changes a parent while its child is open, so this holds; it is checked because a wrong
// position would overwrite another entry.
bool TreeBuilder::isStoredWhereRecorded(const Frame& parent, const Frame& frame) const {
  const DictionaryStorage& storage = storageOf(parent.node);
  if (frame.position >= storage.size()) return false;
  const Entry& entry = storage.entries()[frame.position];
  if (entry.key.string() != frame.key.string()) return false;
  const DictionaryStorage* node = Access::storage(frame.node);
  if (node == nullptr) return false;
  if (!frame.inArray) return Access::dictionaryStorage(entry.value) == node;
  const ArrayStorage* array = Access::arrayStorage(entry.value);
  return array != nullptr && !array->values.empty() &&
         Access::dictionaryStorage(array->values.back()) == node;
}

void TreeBuilder::completeAt(Frame& parent, const Frame& frame, const Value& text,
                             Completion completion) {
  DictionaryStorage& storage = storageOf(parent.node);
  Value& current = storage.entries()[frame.position].value;
  if (frame.inArray) {
    ArrayStorage* array = Access::arrayStorage(current);
    if (completion == Completion::Collapse) {
      array->values.back() = text;
      noteInArray(parent, text);
    } else {
      array->values.pop_back();
    }
    return;
  }
  if (completion == Completion::Collapse) {
    current = text;
  } else {
    removeEntryAt(storage, frame.position);
  }
}

// The same steps on the parent's entry under a key other than where the node was stored.
void TreeBuilder::completeUnder(Frame& parent, std::string_view key, const Value& text,
                                Completion completion) {
  DictionaryStorage& storage = storageOf(parent.node);
  std::ptrdiff_t position = positionOf(storage, key);
  Value* current =
      position < 0 ? nullptr : &storage.entries()[static_cast<std::size_t>(position)].value;
  ArrayStorage* array = current ? Access::arrayStorage(*current) : nullptr;
  if (completion == Completion::Collapse) {
    if (array == nullptr) {
      storage.set(Value(key), text);
      return;
    }
    // An empty array has no last element to replace; the text joins it instead.
    if (array->values.empty()) {
      array->values.push_back(text);
    } else {
      array->values.back() = text;
    }
    noteInArray(parent, text);
    return;
  }
  if (array != nullptr) {
    if (!array->values.empty()) array->values.pop_back();
  } else if (position >= 0) {
    removeEntryAt(storage, static_cast<std::size_t>(position));
  }
}

// --- elements moved between builders ----------------------------------------------------------

TreeBuilder::LooseElement TreeBuilder::takeInnermost(std::string& text) {
  Frame& frame = frames_.back();
  if (frame.deferred()) {
    text.append(gathered());
    clearText();
  } else {
    flushText();
    rememberEntries(frame.key.string(), frame.node.count());
    // Done here, where the element was built; the builder that adopts it does it again for
    // little.
    fitToSize(frame.node);
  }
  LooseElement element{frame.key, frame.node};
  frames_.pop_back();
  return element;
}

void TreeBuilder::adopt(const LooseElement& element, std::string_view text) {
  materializeInnermost();
  flushText();
  if (element.node.isAbsent()) {
    frames_.push_back(Frame{Dictionary(), element.key});
    text_.assign(text);
    closeDeferred(frames_.back());
    return;
  }
  Frame frame{element.node, element.key};
  attach(frames_.back(), frame, false);
  closeNode(frame, &frames_.back());
}

// --- streaming ----------------------------------------------------------------------------------

void TreeBuilder::streamAt(std::vector<std::string> keys,
                           const std::function<bool(const Value&)>& visit) {
  streamKeys_ = std::move(keys);
  visit_ = &visit;
  handsOver_ = true;
}

void TreeBuilder::streamApartAt(std::vector<std::string> keys) {
  static const std::function<bool(const Value&)> kNoVisitor;
  streamKeys_ = std::move(keys);
  visit_ = &kNoVisitor;
  handsOver_ = false;
}

// What is streamed, and to whom, stays for the document read again.
void TreeBuilder::readAgain() {
  std::vector<std::string> keys = std::move(streamKeys_);
  const std::function<bool(const Value&)>* visit = visit_;
  takeRoot();
  streamKeys_ = std::move(keys);
  visit_ = visit;
}

// depth is the number of frames open outside frame; the top dictionary (the wrapping one, or the
// first element) is depth 0, and the keys name depths 1 and on.
void TreeBuilder::markOnStreamPath(Frame& frame, std::size_t depth) const {
  if (depth == 0) {
    frame.onStreamPath = true;
    return;
  }
  if (depth > streamKeys_.size() || !frames_[depth - 1].onStreamPath) return;
  const std::string& key = streamKeys_[depth - 1];
  if (key != "*" && key != frame.key.string()) return;
  frame.onStreamPath = true;
  frame.streamed = depth == streamKeys_.size();
}

Value TreeBuilder::takeStreamed() {
  Value value = streamedValue(frames_.back());
  frames_.pop_back();
  return value;
}

void TreeBuilder::handOverBuiltElsewhere(const Value& value) {
  materializeInnermost();
  flushText();
  handOver(value);
}

// The streamed element's frame is gone before the visitor runs, so that whatever the visitor does
// (stop, throw) the tree so far is whole.
void TreeBuilder::handOver(const Value& value) {
  if (value || settings_.alwaysUseArrays) frames_.back().heldStreamed = true;
  if (value && *visit_ && !(*visit_)(value)) throw StreamStopped{};
}

// What the closing step would leave for the element in its parent, worked out without the parent:
// the node, its text, or absent when it would be removed.
Value TreeBuilder::streamedValue(Frame& frame) {
  if (frame.deferred()) {
    std::string_view text = pendingText();
    Completion completion = completionFor(!text.empty());
    if (completion == Completion::Collapse || completion == Completion::Strip) {
      Value value = completion == Completion::Collapse ? Value(text) : Value();
      clearText();
      return value;
    }
    frame.node = makeNode(expectedEntries(frame.key.string(), 0, 2));
  }
  flushText();
  const Dictionary& node = frame.node;
  rememberEntries(frame.key.string(), node.count());
  bool holdsMore = holdsMoreThanText(node) || frame.heldStreamed;
  Completion completion = holdsMore ? Completion::Keep : completionFor(node.contains(kTextKey));
  // A recorded name other than the element's own sends the collapse or removal to another entry
  // of the parent, and this one stays as it is.
  Value name = node.nodeName();
  bool ownEntry = !name || (name.isString() && name.string() == frame.key.string());
  switch (completion) {
    case Completion::Keep:
      break;
    case Completion::MarkEmpty:
      storageOf(node).set(Value(kTextKey), Value(""));
      break;
    case Completion::Collapse:
      if (ownEntry) return node.innerText();
      break;
    case Completion::Strip:
      if (ownEntry) return Value();
      break;
  }
  fitToSize(node);
  return Value(node);
}

// A streamed element still open when the parse stopped (at an error) stays in the tree as it
// was, as an open element of the whole tree does.
void TreeBuilder::attachOpenStreamed() {
  for (std::size_t depth = 1; depth < frames_.size(); ++depth) {
    if (frames_[depth].streamed) {
      attach(frames_[depth - 1], frames_[depth]);
      return;
    }
  }
}

// --- nodes a closing element could equal ------------------------------------------------------

void TreeBuilder::noteInArray(Frame& owner, const Value& value) {
  if (couldEqualAClosingNode(value)) ++owner.possibleEquals;
}

// Whether value is a dictionary that a nameless closing node could equal and that the closing
// step would then collapse or remove; only such a node's key depends on the literal search.
bool TreeBuilder::couldEqualAClosingNode(const Value& value) const {
  Dictionary dictionary = value.dictionary();
  if (!dictionary || dictionary.contains(kNameKey)) return false;
  if (!heldStreamed_.empty() && heldStreamed_.contains(Access::storage(dictionary))) return false;
  if (holdsMoreThanText(dictionary)) return false;
  Completion completion = completionFor(dictionary.contains(kTextKey));
  return completion == Completion::Collapse || completion == Completion::Strip;
}

// --- result -------------------------------------------------------------------------------------

Dictionary TreeBuilder::takeRoot() {
  // An element left open by an error is in the tree as the node it was when it started.
  if (frames_.size() >= 2) materializeInnermost();
  attachOpenStreamed();
  Dictionary root = std::move(root_);
  root_ = Dictionary();
  frames_.clear();
  clearText();
  keys_.clear();
  streamKeys_.clear();
  visit_ = nullptr;
  handsOver_ = false;
  heldStreamed_.clear();
  return root;
}

}  // namespace orvane::detail
