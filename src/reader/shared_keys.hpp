#pragma once

// The keys longer than a short string that one read makes: each is made once and shared by every
// node that uses it. Handing out a shared key one reference at a time would take a locked
// increment of its count per node, which costs more than finding the key. The table takes
// references in batches instead and hands out those it holds without touching the count, so the
// count never falls below the references in use, whichever thread drops them. What is left of a
// batch is given back when the table is cleared.

#include <cstdint>
#include <string_view>
#include <vector>

#include "node/storage.hpp"

namespace orvane::detail {

class SharedKeys {
 public:
  SharedKeys() = default;
  SharedKeys(const SharedKeys&) = delete;
  SharedKeys& operator=(const SharedKeys&) = delete;
  ~SharedKeys() { clear(); }

  // A reference to the one string name of this table.
  Value keyFor(std::string_view name) {
    // Keep the load at or below one half so probes stay short.
    if ((used_ + 1) * 2 > slots_.size()) grow();
    const std::uint64_t hash = hashKey(name);
    Slot& slot = slotFor(hash, name);
    if (slot.string == nullptr) {
      slot = Slot{hash, makeString(name), kBatch};
      ++used_;
    }
    return handOut(slot);
  }

  // Lets go of every key; those still in nodes live on there.
  void clear() noexcept {
    for (Slot& slot : slots_) {
      if (slot.string == nullptr) continue;
      slot.string->references.fetch_sub(slot.spare, std::memory_order_relaxed);
      release(slot.string);
      slot = Slot();
    }
    used_ = 0;
  }

 private:
  static constexpr std::size_t kFirstCapacity = 32;
  static constexpr std::uint32_t kBatch = 1024;

  struct Slot {
    std::uint64_t hash = 0;
    StringStorage* string = nullptr;  // one reference of the table's own, and spare more
    std::uint32_t spare = 0;
  };

  // The slot holding name, or the empty one where it would go.
  Slot& slotFor(std::uint64_t hash, std::string_view name) noexcept {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (slot.string == nullptr || (slot.hash == hash && slot.string->view() == name)) {
        return slot;
      }
    }
  }

  Value handOut(Slot& slot) {
    if (slot.spare == 0) {
      slot.string->references.fetch_add(kBatch, std::memory_order_relaxed);
      slot.spare = kBatch;
    }
    --slot.spare;
    return Access::adoptString(slot.string);
  }

  static StringStorage* makeString(std::string_view name) {
    StringStorage* string = StringStorage::make(name);
    // No other thread can reach the string yet: its count is set without a locked instruction.
    string->references.store(1 + kBatch, std::memory_order_relaxed);
    return string;
  }

  void grow() {
    std::vector<Slot> old(slots_.empty() ? kFirstCapacity : slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.string != nullptr) slotFor(slot.hash, slot.string->view()) = slot;
    }
  }

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

}  // namespace orvane::detail
