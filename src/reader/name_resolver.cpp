#include "reader/name_resolver.hpp"

#include <algorithm>
#include <cstring>

namespace orvane::detail {

namespace {

constexpr std::string_view kXMLNSURI = "http://www.w3.org/2000/xmlns/";
constexpr std::string_view kDeclaration = "xmlns";

// Elements hold few attributes, so names are compared pairwise; many are sorted first.
constexpr std::size_t kPairwise = 16;

bool isReservedURI(std::string_view uri) { return uri == kXMLNamespaceURI || uri == kXMLNSURI; }

// "xmlns" or "xmlns:..."
bool isDeclaration(std::string_view name) {
  return name.starts_with(kDeclaration) &&
         (name.size() == kDeclaration.size() || name[kDeclaration.size()] == ':');
}

}  // namespace

bool hasRepeatedName(std::vector<std::string_view>& names) {
  if (names.size() <= kPairwise) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      for (std::size_t j = i + 1; j < names.size(); ++j) {
        if (names[i] == names[j]) return true;
      }
    }
    return false;
  }
  std::sort(names.begin(), names.end());
  return std::adjacent_find(names.begin(), names.end()) != names.end();
}

void NameResolver::begin(const NamespaceNaming& naming) {
  naming_ = &naming;
  used_ = 0;
  scopes_.clear();
  depth_ = 0;
  scopeDepth_ = 0;
  forgetLookups();
  push("xml", kXMLNamespaceURI);
  if (knownElements_.empty()) {
    knownElements_.resize(kKnown);
    knownAttributes_.resize(kKnown);
  }
}

// --- declarations -------------------------------------------------------------------------------

NameResolver::Binding& NameResolver::push(std::string_view prefix, std::string_view uri) {
  if (used_ == bindings_.size()) bindings_.emplace_back();
  Binding& binding = bindings_[used_];
  binding.prefix.assign(prefix);
  binding.uri.assign(uri);
  binding.refused = false;
  const std::string* mapped = nullptr;
  if (!uri.empty() && naming_->map) mapped = naming_->map->prefixFor(uri);
  static const std::string kXMLPrefix = "xml";
  if (mapped == nullptr && uri == kXMLNamespaceURI) mapped = &kXMLPrefix;
  binding.output.clear();
  if (uri.empty()) {
    // An undeclared default namespace: names without a prefix are in none.
  } else if (mapped != nullptr) {
    if (!mapped->empty()) binding.output.append(*mapped).push_back(':');
  } else {
    switch (naming_->unmapped) {
      case UnmappedNamespaces::Clark:
        binding.output.append("{").append(uri).push_back('}');
        break;
      case UnmappedNamespaces::LocalName:
        break;
      case UnmappedNamespaces::Error:
        binding.refused = true;
        break;
      default:
        if (!prefix.empty()) binding.output.append(prefix).push_back(':');
        break;
    }
  }
  binding.unchanged = !binding.refused &&
                      binding.output.size() == prefix.size() + !prefix.empty() &&
                      binding.output.starts_with(prefix);
  ++used_;
  forgetLookups();
  return binding;
}

void NameResolver::forgetLookups() noexcept {
  std::fill(std::begin(lookups_), std::end(lookups_), 0);
  ++generation_;
  default_ = -1;
  for (std::size_t i = used_; i-- > 0;) {
    if (bindings_[i].prefix.empty()) {
      default_ = static_cast<std::int32_t>(i);
      break;
    }
  }
}

// False for what expat's namespace processing refuses or might take otherwise.
bool NameResolver::declare(std::string_view attribute, std::string_view uri) {
  if (attribute.size() == kDeclaration.size()) {
    if (isReservedURI(uri)) return false;
    push("", uri);
    return true;
  }
  std::string_view prefix = attribute.substr(kDeclaration.size() + 1);
  if (prefix.empty() || prefix.find(':') != std::string_view::npos || prefix == kDeclaration) {
    return false;
  }
  if (prefix == "xml") return uri == kXMLNamespaceURI;  // bound so already
  if (uri.empty() || isReservedURI(uri)) return false;
  push(prefix, uri);
  return true;
}

const NameResolver::Binding* NameResolver::find(std::string_view prefix) noexcept {
  std::size_t slot = (prefix.size() * 7 + static_cast<unsigned char>(prefix.front()) * 3 +
                      static_cast<unsigned char>(prefix.back())) %
                     kLookups;
  auto same = [&](const Binding& binding) {
    return binding.prefix.size() == prefix.size() &&
           std::memcmp(binding.prefix.data(), prefix.data(), prefix.size()) == 0;
  };
  if (std::uint32_t known = lookups_[slot]; known != 0 && same(bindings_[known - 1])) {
    return &bindings_[known - 1];
  }
  for (std::size_t i = used_; i-- > 0;) {
    if (same(bindings_[i])) {
      lookups_[slot] = static_cast<std::uint32_t>(i + 1);
      return &bindings_[i];
    }
  }
  return nullptr;
}

// --- names --------------------------------------------------------------------------------------

// Resolves a name as written; false where expat's namespace processing must decide.
bool NameResolver::resolve(std::string_view written, bool isElement, Name& name) {
  const void* found = std::memchr(written.data(), ':', written.size());
  if (found == nullptr) {
    // An attribute without a prefix is in no namespace; an element in the default one, if any.
    const Binding* binding = isElement && default_ >= 0 ? &bindings_[default_] : nullptr;
    name = {binding != nullptr && !binding->uri.empty() ? binding : nullptr, written};
    return true;
  }
  std::size_t colon = static_cast<std::size_t>(static_cast<const char*>(found) - written.data());
  std::string_view local = written.substr(colon + 1);
  if (colon == 0 || local.empty() || local.find(':') != std::string_view::npos) return false;
  const Binding* binding = find(written.substr(0, colon));
  if (binding == nullptr) return false;  // unbound, or "xmlns"
  name = {binding, local};
  return true;
}

[[gnu::always_inline]] inline NameResolver::Known* NameResolver::resolveKnown(
    std::string_view written, bool isElement) {
  if (written.empty()) return nullptr;
  Known& known = (isElement ? knownElements_ : knownAttributes_)[slotOf(written)];
  if (known.generation == generation_ && sameName(known.written, written)) return &known;
  return learn(known, written, isElement) ? &known : nullptr;
}

// Puts a name not known in the declarations in force in the place of what was known there.
bool NameResolver::learn(Known& known, std::string_view written, bool isElement) {
  Name name;
  if (!resolve(written, isElement, name)) return false;
  known.generation = 0;
  known.written.assign(written);
  known.mapped.clear();
  if (isUnchanged(name)) {
    known.mapped.append(written);
  } else {
    append(name, known.mapped);
  }
  known.binding =
      name.binding == nullptr ? -1 : static_cast<std::int32_t>(name.binding - bindings_.data());
  known.localAt = static_cast<std::uint32_t>(name.local.data() - written.data());
  known.tagAttributes = kNoTag;
  known.generation = generation_;
  return true;
}

bool NameResolver::isUnchanged(const Name& name) noexcept {
  return name.binding == nullptr || name.binding->unchanged;
}

std::string_view NameResolver::outputOf(const Name& name) noexcept {
  return name.binding != nullptr ? std::string_view(name.binding->output) : std::string_view();
}

void NameResolver::append(const Name& name, std::string& out) const {
  if (name.binding != nullptr) out.append(name.binding->output);
  out.append(name.local);
}

// Attributes of one local name: in one namespace under two prefixes, expat's namespace
// processing calls them duplicates (and so it is left to decide, as it is for more than 16 of one
// local name, which it hashes); mapped to one name, they are ours.
NameResolver::Outcome NameResolver::checkAttributes(std::span<const Name> names) {
  if (names.size() > kPairwise) {
    // Many attributes: sorted by local name, only those of one local name are compared.
    sorted_.assign(names.begin(), names.end());
    std::sort(sorted_.begin(), sorted_.end(),
              [](const Name& a, const Name& b) { return a.local < b.local; });
    Outcome outcome = Outcome::Resolved;
    for (std::size_t from = 0; from < sorted_.size();) {
      std::size_t to = from + 1;
      while (to < sorted_.size() && sorted_[to].local == sorted_[from].local) ++to;
      if (to - from > kPairwise) return Outcome::GiveUp;
      if (to - from > 1) {
        std::vector<Name> run(sorted_.begin() + from, sorted_.begin() + to);
        Outcome found = checkAttributes(run);
        if (found == Outcome::GiveUp) return found;
        if (found == Outcome::Duplicate) outcome = found;
      }
      from = to;
    }
    return outcome;
  }
  Outcome outcome = Outcome::Resolved;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const Name& first = names[i];
    for (std::size_t j = i + 1; j < names.size(); ++j) {
      const Name& second = names[j];
      if (first.local != second.local) continue;
      if (first.binding != nullptr && second.binding != nullptr &&
          first.binding->uri == second.binding->uri) {
        return Outcome::GiveUp;
      }
      if (outputOf(first) == outputOf(second)) outcome = Outcome::Duplicate;
    }
  }
  return outcome;
}

// The attributes' names built afresh from their resolved names, each ended by a NUL as a known
// name is. Gathered into one string first and pointed into afterwards, because the string may
// move while it grows.
void NameResolver::nameAttributesAfresh(std::size_t count) {
  attributeNames_.clear();
  offsets_.clear();
  for (std::size_t at = 0; at < count; ++at) {
    offsets_.push_back(attributeNames_.size());
    append(names_[at], attributeNames_);
    attributeNames_.push_back('\0');
  }
  offsets_.push_back(attributeNames_.size());
  for (std::size_t at = 0; at < count; ++at) {
    views_[at].name = std::string_view(attributeNames_.data() + offsets_[at],
                                       offsets_[at + 1] - offsets_[at] - 1);
  }
}

NameResolver::Outcome NameResolver::start(std::string_view name, const char** attributes) {
  given_.clear();
  for (const char** cursor = attributes; *cursor; cursor += 2) {
    given_.push_back({cursor[0], cursor[1]});
  }
  Outcome outcome = start(name, AttributeViews(given_));
  if (outcome != Outcome::Resolved) return outcome;
  if (attributeViews_.data() == given_.data()) {
    attributes_ = attributes;
    return outcome;
  }
  pointers_.clear();
  for (const AttributeView& attribute : attributeViews_) {
    pointers_.push_back(attribute.name.data());
    pointers_.push_back(attribute.value.data());
  }
  pointers_.push_back(nullptr);
  attributes_ = pointers_.data();
  return outcome;
}

NameResolver::Outcome NameResolver::startAfresh(std::string_view name, AttributeViews attributes) {
  // Declarations first: they are in force on the element that makes them.
  std::size_t count = attributes.size();
  bool declares = false;
  std::size_t before = used_;
  for (const AttributeView& attribute : attributes) {
    if (attribute.name.starts_with('x') && isDeclaration(attribute.name)) {
      declares = true;
      --count;
      if (!declare(attribute.name, attribute.value)) return Outcome::GiveUp;
    }
  }
  if (used_ != before) {
    scopes_.push_back({depth_, static_cast<std::uint32_t>(before)});
    scopeDepth_ = depth_;
  }

  Known* element = resolveKnown(name, true);
  if (element == nullptr) return Outcome::GiveUp;
  const Binding* binding = bindingOf(*element);
  if (binding != nullptr && binding->refused) return Outcome::Unmapped;
  elementView_ = element->mapped;
  namespaceURI_ = binding != nullptr ? std::string_view(binding->uri) : "";

  if (attributes.empty()) {
    element->tagAttributes = 0;
    element->tagUnchanged = true;
    attributeViews_ = attributes;
    return Outcome::Resolved;
  }
  return startAttributes(*element, attributes, count, declares);
}

// The attributes' names point into the known names they resolve to, unless two of them took
// one place among the known names (the later one put the earlier out): their names are then
// built afresh.
NameResolver::Outcome NameResolver::startAttributes(Known& element, AttributeViews attributes,
                                                    std::size_t count, bool declares) {
  element.tagAttributes = kNoTag;
  ++startCalls_;
  if (names_.size() < count) names_.resize(count);
  if (views_.size() < count) views_.resize(count);
  bool unchanged = !declares;
  bool displaced = false;
  // Attributes can be duplicates only where their local names have one length: most elements'
  // have not, and need no comparing.
  std::uint64_t localSizes = 0;
  bool sizeRepeats = false;
  std::size_t at = 0;
  for (const AttributeView& attribute : attributes) {
    std::string_view written = attribute.name;
    if (declares && isDeclaration(written)) continue;
    if (written.empty()) return Outcome::GiveUp;
    std::size_t place = slotOf(written);
    Known* known = &knownAttributes_[place];
    if (at < kTagAttributes) element.tagPlaces[at] = static_cast<std::uint8_t>(place);
    if (known->generation != generation_ || !sameName(known->written, written)) {
      if (known->startCall == startCalls_) displaced = true;
      if (!learn(*known, written, false)) return Outcome::GiveUp;
    }
    known->startCall = startCalls_;
    // The local name is taken from the attribute itself, which outlives the known name.
    Name& resolved = names_[at];
    resolved.binding = bindingOf(*known);
    resolved.local = written.substr(known->localAt);
    std::uint64_t sizeBit = std::uint64_t{1} << (resolved.local.size() % 64);
    sizeRepeats = sizeRepeats || (localSizes & sizeBit) != 0;
    localSizes |= sizeBit;
    views_[at] = {known->mapped, attribute.value};
    ++at;
    if (resolved.binding == nullptr) continue;
    if (resolved.binding->refused) return Outcome::Unmapped;
    unchanged = unchanged && resolved.binding->unchanged;
  }
  if (sizeRepeats) {
    Outcome outcome = checkAttributes(std::span<const Name>(names_.data(), count));
    if (outcome != Outcome::Resolved) return outcome;
  }
  if (!declares && !displaced && count <= kTagAttributes) {
    element.tagAttributes = static_cast<std::uint8_t>(count);
    element.tagUnchanged = unchanged;
  }
  if (unchanged) {
    attributeViews_ = attributes;
    return Outcome::Resolved;
  }
  if (displaced) nameAttributesAfresh(count);
  attributeViews_ = AttributeViews(views_.data(), count);
  return Outcome::Resolved;
}

void NameResolver::nameEnd(std::string_view written) {
  // The start of the element was resolved, so its end is.
  if (const Known* element = resolveKnown(written, true)) {
    elementView_ = element->mapped;
    if (const Binding* binding = bindingOf(*element)) namespaceURI_ = binding->uri;
  }
}

void NameResolver::endScope() noexcept {
  used_ = scopes_.back().used;
  scopes_.pop_back();
  scopeDepth_ = scopes_.empty() ? 0 : scopes_.back().depth;
  forgetLookups();
}

}  // namespace orvane::detail
