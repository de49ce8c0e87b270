#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "base/checked_math.h"
#include "base/internal_fault.h"
#include "config/result.h"

namespace vorl {

// A byte-budgeted priority queue: highest priority at the front, arrival order
// among equals, eviction from the tail when full. It takes no lock; the owning
// node serialises every call.
//
// Capacity is tracked in slots of a fixed size per queue kind so that item
// limits and growth do not depend on sizeof(T). Growth is integer fixed point
// (numerator over 1024) to keep floating point out of the push path.
template <typename T>
class BoundedDeque {
 public:
  struct Entry {
    T item;
    uint64_t cost;
    uint8_t priority;
  };
  using const_iterator = typename std::deque<Entry>::const_iterator;

  BoundedDeque(uint64_t slot_size, uint64_t max_bytes, uint64_t starting_bytes, double grow_step)
      : max_bytes_(max_bytes) {
    if (starting_bytes > max_bytes) {
      raise_internal_fault("starting_bytes (" + std::to_string(starting_bytes) + ") must be less than max_bytes (" +
                           std::to_string(max_bytes) + ") to avoid conflicts");
    }
    if (max_bytes == 0) raise_internal_fault("max_bytes must be greater than 0");
    // Written so that NaN is refused too.
    if (!(grow_step >= 1.0)) raise_internal_fault("grow_mult must be at least 1.0");
    if (slot_size == 0) raise_internal_fault("queue slot size must be greater than 0");
    max_items_ = std::max<uint64_t>(max_bytes / slot_size, 1);
    cap_ = starting_bytes < slot_size ? 1 : std::min(starting_bytes / slot_size, max_items_);
    const double step = std::min(std::max(grow_step, 1.01), 16.0);
    grow_num_ = std::max<uint64_t>(static_cast<uint64_t>(step * static_cast<double>(kGrowDen)), kGrowDen + 1);
    fixed_ = grow_step == 1.0;
  }

  // Consumes the item whether or not it is admitted. Tail items evicted to make
  // room stay evicted even when the push then fails.
  Result<void> push(T item, uint64_t cost, uint8_t priority) {
    return push(std::move(item), cost, priority, [](const Entry&) {});
  }
  // The same, showing `on_evict` every entry dropped to make room before it goes.
  template <typename OnEvict>
  Result<void> push(T item, uint64_t cost, uint8_t priority, OnEvict&& on_evict) {
    if (cost > max_bytes_) return TelemetryError::packet_too_large("Item exceeds maximum byte budget");
    while (saturating_add(used_bytes_, cost) > max_bytes_ && !entries_.empty()) {
      VORL_TRY(evict_tail_for(priority, on_evict));
    }
    if (entries_.size() >= max_items_) VORL_TRY(evict_tail_for(priority, on_evict));
    if (fixed_ && entries_.size() >= cap_) VORL_TRY(evict_tail_for(priority, on_evict));
    if (entries_.size() >= cap_) grow_or_drop_front(on_evict);
    // The entries are sorted by descending priority, so the insertion point
    // (before the first lower priority) is a partition point.
    const auto at = std::partition_point(entries_.begin(), entries_.end(),
                                         [priority](const Entry& entry) { return entry.priority >= priority; });
    entries_.insert(at, Entry{std::move(item), cost, priority});
    used_bytes_ = saturating_add(used_bytes_, cost);
    return {};
  }

  std::optional<Entry> pop_front() {
    if (entries_.empty()) return std::nullopt;
    std::optional<Entry> entry(std::move(entries_.front()));
    entries_.pop_front();
    used_bytes_ = saturating_sub(used_bytes_, entry->cost);
    return entry;
  }

  std::optional<Entry> pop_back() {
    if (entries_.empty()) return std::nullopt;
    std::optional<Entry> entry(std::move(entries_.back()));
    entries_.pop_back();
    used_bytes_ = saturating_sub(used_bytes_, entry->cost);
    return entry;
  }

  // Index counted from the front.
  std::optional<Entry> remove(size_t index) {
    if (index >= entries_.size()) return std::nullopt;
    const auto it = entries_.begin() + static_cast<std::ptrdiff_t>(index);
    std::optional<Entry> entry(std::move(*it));
    entries_.erase(it);
    used_bytes_ = saturating_sub(used_bytes_, entry->cost);
    return entry;
  }

  // Removes every entry for which pred(const Entry&) is true, keeping the order
  // of the rest; returns how many were removed.
  template <typename Pred>
  size_t remove_if(Pred&& pred) {
    size_t removed = 0;
    auto out = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (pred(std::as_const(*it))) {
        used_bytes_ = saturating_sub(used_bytes_, it->cost);
        ++removed;
      } else {
        if (out != it) *out = std::move(*it);
        ++out;
      }
    }
    entries_.erase(out, entries_.end());
    return removed;
  }

  void clear() {
    entries_.clear();
    used_bytes_ = 0;
  }

  size_t len() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  uint64_t used_bytes() const { return used_bytes_; }
  uint64_t max_bytes() const { return max_bytes_; }
  uint64_t capacity() const { return cap_; }
  uint64_t max_items() const { return max_items_; }

  const Entry& front() const { return at(0); }
  const Entry& back() const { return at(entries_.empty() ? 0 : entries_.size() - 1); }
  const Entry& at(size_t index) const {
    if (index >= entries_.size()) raise_internal_fault("queue entry read out of range");
    return entries_[index];
  }

  const_iterator begin() const { return entries_.cbegin(); }
  const_iterator end() const { return entries_.cend(); }

 private:
  static constexpr uint64_t kGrowDen = 1024;

  // Drops the tail to make room for an item of the given priority, unless the
  // tail outranks it. Two 254 items never displace each other: that level is
  // kept for traffic that must not churn itself out of the queue.
  template <typename OnEvict>
  Result<void> evict_tail_for(uint8_t priority, OnEvict& on_evict) {
    if (entries_.empty()) return {};
    const uint8_t tail = entries_.back().priority;
    if (tail > priority || (tail == 254 && priority == 254)) return TelemetryError::io("priority queue saturated");
    on_evict(std::as_const(entries_.back()));
    used_bytes_ = saturating_sub(used_bytes_, entries_.back().cost);
    entries_.pop_back();
    return {};
  }

  template <typename OnEvict>
  void grow_or_drop_front(OnEvict& on_evict) {
    if (!fixed_ && entries_.size() < max_items_) {
      const uint64_t product = saturating_mul(cap_, grow_num_);
      const uint64_t scaled = product / kGrowDen + (product % kGrowDen != 0 ? 1 : 0);
      const uint64_t new_cap = std::min(max_items_, std::max(cap_ + 1, scaled));
      if (new_cap > cap_) {
        cap_ = new_cap;
        return;
      }
    }
    // Only reachable if the tail evictions above left no room, which they never do.
    if (!entries_.empty()) {
      on_evict(std::as_const(entries_.front()));
      used_bytes_ = saturating_sub(used_bytes_, entries_.front().cost);
      entries_.pop_front();
    }
  }

  std::deque<Entry> entries_;
  uint64_t cap_ = 1;
  uint64_t max_bytes_;
  uint64_t used_bytes_ = 0;
  uint64_t max_items_ = 1;
  uint64_t grow_num_ = kGrowDen + 1;
  bool fixed_ = false;
};

}  // namespace vorl
