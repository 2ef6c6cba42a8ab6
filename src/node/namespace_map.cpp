/*
 * Keeps URI and prefix pairs in the order first set, plus an index from URI to position, so
 * prefixFor hashes while uriFor scans.
 */
#include <orvane/namespaces.hpp>

#include "node/storage.hpp"

namespace orvane {

std::size_t NamespaceMap::Hash::operator()(std::string_view text) const noexcept {
  return static_cast<std::size_t>(detail::hashKey(text));
}

NamespaceMap::NamespaceMap(std::initializer_list<Entry> entries) {
  for (const Entry& entry : entries) set(entry.uri, entry.prefix);
}

void NamespaceMap::set(std::string_view uri, std::string_view prefix) {
  // A URI set again keeps its position; only its prefix changes.
  if (auto found = byURI_.find(uri); found != byURI_.end()) {
    entries_[found->second].prefix = prefix;
    return;
  }
  entries_.push_back(Entry{std::string(uri), std::string(prefix)});
  try {
    byURI_.emplace(entries_.back().uri, entries_.size() - 1);
  } catch (...) {
    // Left unindexed, the entry would be missed by prefixFor yet found by uriFor.
    entries_.pop_back();
    throw;
  }
}

const std::string* NamespaceMap::prefixFor(std::string_view uri) const noexcept {
  auto found = byURI_.find(uri);
  return found == byURI_.end() ? nullptr : &entries_[found->second].prefix;
}

const std::string* NamespaceMap::uriFor(std::string_view prefix) const noexcept {
  // Two URIs may share a prefix; the one set first wins.
  for (const Entry& entry : entries_) {
    if (entry.prefix == prefix) return &entry.uri;
  }
  return nullptr;
}

}  // namespace orvane
