#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/checked_math.h"
#include "base/internal_fault.h"
#include "config/result.h"
#include "queue/ring_buffer.h"

namespace vorl {

// A byte-budgeted priority queue: highest priority at the front, arrival order
// among equals, eviction from the tail when full. It takes no lock; the owning
// node serialises every call.
//
// Entries are kept in one FIFO ring per priority, with a bit set per priority
// that holds entries: both ends of the queue, the oldest entry of the lowest
// priority and every push are found in constant time, without moving other
// entries. Only index access (`at`, `remove`) walks the priorities in use.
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

  // Walks the entries in queue order.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using pointer = const Entry*;
    using reference = const Entry&;

    const_iterator() = default;
    reference operator*() const { return queue_->ring(static_cast<uint8_t>(priority_))[index_]; }
    pointer operator->() const { return &**this; }
    const_iterator& operator++() {
      if (++index_ == queue_->ring(static_cast<uint8_t>(priority_)).size()) {
        priority_ = queue_->highest_below(priority_);
        index_ = 0;
      }
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.priority_ == b.priority_ && a.index_ == b.index_;
    }

   private:
    friend class BoundedDeque;
    const_iterator(const BoundedDeque* queue, int priority) : queue_(queue), priority_(priority) {}

    const BoundedDeque* queue_ = nullptr;
    int priority_ = -1;  // -1: past the end
    size_t index_ = 0;
  };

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

  // Takes the item whether or not it is admitted: the caller hands it over and
  // does not use it again (a moved item is moved once, into its slot). Tail
  // items evicted to make room stay evicted even when the push then fails.
  template <typename Item = T>
  Result<void> push(Item&& item, uint64_t cost, uint8_t priority) {
    return push(std::forward<Item>(item), cost, priority, [](const Entry&) {});
  }
  // The same, showing `on_evict` every entry dropped to make room before it goes.
  template <typename OnEvict, typename Item = T>
  Result<void> push(Item&& item, uint64_t cost, uint8_t priority, OnEvict&& on_evict) {
    return push_made([&]() -> Item&& { return std::forward<Item>(item); }, cost, priority, on_evict);
  }
  // The same, with the item that `make()` returns built straight in its slot
  // (`make` runs only once the item is admitted): a large item built there
  // is not moved in from a temporary.
  template <typename Make, typename OnEvict>
  Result<void> push_made(Make&& make, uint64_t cost, uint8_t priority, OnEvict&& on_evict) {
    // Nearly every push finds room (the capacity never exceeds the item
    // limit): making room is out of line, and the push itself stays small.
    if (saturating_add(used_bytes_, cost) > max_bytes_ || len_ >= cap_) VORL_TRY(make_room(cost, priority, on_evict));
    // Behind every entry of the same or a higher priority.
    ring_for_push(priority).emplace_back([&] { return Entry{make(), cost, priority}; });
    mark(priority, true);
    ++len_;
    used_bytes_ = saturating_add(used_bytes_, cost);
    return {};
  }

  std::optional<Entry> pop_front() {
    if (empty()) return std::nullopt;
    return take_front_of(static_cast<uint8_t>(highest_below(kPriorities)));
  }

  // The front entry's item alone, moved once: out of its slot into the
  // optional the caller keeps (entries are large; each move counts).
  std::optional<T> pop_front_item() {
    if (empty()) return std::nullopt;
    return take_front_item_of(static_cast<uint8_t>(highest_below(kPriorities)));
  }

  std::optional<Entry> pop_back() {
    if (empty()) return std::nullopt;
    const uint8_t lowest = lowest_priority();
    std::optional<Entry> entry = ring(lowest).take_back();
    after_take(lowest, entry->cost);
    return entry;
  }

  // The highest and lowest priorities queued; only asked of a queue that
  // holds entries. With the two calls below, a caller that has found a
  // priority looks at and takes its oldest entry without finding it again.
  uint8_t highest_priority() const { return static_cast<uint8_t>(highest_below(kPriorities)); }
  // Whether an entry of `priority` or above is queued: a look at the bits.
  bool holds_at_or_above(uint8_t priority) const {
    size_t word = priority / 64;
    if ((occupied_[word] >> (priority % 64)) != 0) return true;
    while (++word < occupied_.size()) {
      if (occupied_[word] != 0) return true;
    }
    return false;
  }
  uint8_t lowest_priority() const {
    size_t word = 0;
    while (occupied_[word] == 0) ++word;
    return static_cast<uint8_t>(word * 64 + static_cast<size_t>(std::countr_zero(occupied_[word])));
  }
  // The oldest entry of a priority that holds entries.
  const Entry& oldest_of(uint8_t priority) const {
    if (bucket_of_[priority] == 0 || ring(priority).empty()) raise_internal_fault("queue entry read out of range");
    return ring(priority).front();
  }
  // That entry taken unless `blocked(item)` holds it back, with `take(item)`
  // shown the item in its slot to move out what it keeps, before the slot is
  // dropped; whether it was taken. The ring is found once for the look and
  // the take.
  template <typename Blocked, typename Take>
  bool take_oldest_unless(uint8_t priority, Blocked&& blocked, Take&& take) {
    (void)oldest_of(priority);
    RingBuffer<Entry>& entries = ring(priority);
    if (blocked(std::as_const(entries.front().item))) return false;
    take(entries.front().item);
    drop_front_of(priority, entries);
    return true;
  }

  // Index counted from the front.
  std::optional<Entry> remove(size_t index) {
    if (index >= len_) return std::nullopt;
    const auto [priority, offset] = locate(index);
    std::optional<Entry> entry = ring(priority).take_at(offset);
    after_take(priority, entry->cost);
    return entry;
  }

  // Removes the first entry in queue order for which pred(const Entry&) is true.
  template <typename Pred>
  std::optional<Entry> remove_first_if(Pred&& pred) {
    for (int p = highest_below(kPriorities); p >= 0; p = highest_below(p)) {
      const uint8_t priority = static_cast<uint8_t>(p);
      RingBuffer<Entry>& entries = ring(priority);
      for (size_t i = 0; i < entries.size(); ++i) {
        if (!pred(std::as_const(entries[i]))) continue;
        std::optional<Entry> entry = entries.take_at(i);
        after_take(priority, entry->cost);
        return entry;
      }
    }
    return std::nullopt;
  }

  // Removes every entry for which pred(const Entry&) is true, keeping the order
  // of the rest; returns how many were removed.
  template <typename Pred>
  size_t remove_if(Pred&& pred) {
    size_t removed = 0;
    for (int p = highest_below(kPriorities); p >= 0; p = highest_below(p)) {
      const uint8_t priority = static_cast<uint8_t>(p);
      removed += ring(priority).remove_if(
          pred, [this](const Entry& entry) { used_bytes_ = saturating_sub(used_bytes_, entry.cost); });
      if (ring(priority).empty()) mark(priority, false);
    }
    len_ -= removed;
    return removed;
  }

  void clear() {
    for (Bucket& bucket : buckets_) bucket.entries.clear();
    occupied_ = {};
    len_ = 0;
    used_bytes_ = 0;
  }

  size_t len() const { return len_; }
  bool empty() const { return len_ == 0; }
  uint64_t used_bytes() const { return used_bytes_; }
  uint64_t max_bytes() const { return max_bytes_; }
  uint64_t capacity() const { return cap_; }
  uint64_t max_items() const { return max_items_; }

  const Entry& front() const {
    if (empty()) raise_internal_fault("queue entry read out of range");
    return ring(static_cast<uint8_t>(highest_below(kPriorities))).front();
  }
  const Entry& back() const {
    if (empty()) raise_internal_fault("queue entry read out of range");
    return ring(lowest_priority()).back();
  }
  const Entry& at(size_t index) const {
    if (index >= len_) raise_internal_fault("queue entry read out of range");
    const auto [priority, offset] = locate(index);
    return ring(priority)[offset];
  }

  const_iterator begin() const { return const_iterator(this, highest_below(kPriorities)); }
  const_iterator end() const { return const_iterator(this, -1); }

 private:
  static constexpr uint64_t kGrowDen = 1024;
  static constexpr int kPriorities = 256;

  struct Bucket {
    uint8_t priority = 0;
    RingBuffer<Entry> entries;
  };

  // The ring of a priority that holds entries.
  RingBuffer<Entry>& ring(uint8_t priority) { return buckets_[bucket_of_[priority] - 1].entries; }
  const RingBuffer<Entry>& ring(uint8_t priority) const { return buckets_[bucket_of_[priority] - 1].entries; }

  RingBuffer<Entry>& ring_for_push(uint8_t priority) {
    if (bucket_of_[priority] == 0) add_bucket(priority);
    return ring(priority);
  }
  // Out of line: a priority's first push makes its bucket, and every other
  // push inlines the lookup alone.
  [[gnu::noinline]] void add_bucket(uint8_t priority) {
    buckets_.push_back(Bucket{priority, {}});
    bucket_of_[priority] = static_cast<uint16_t>(buckets_.size());
  }

  void mark(uint8_t priority, bool occupied) {
    const uint64_t bit = uint64_t{1} << (priority % 64);
    if (occupied) {
      occupied_[priority / 64] |= bit;
    } else {
      occupied_[priority / 64] &= ~bit;
    }
  }

  // The highest priority below `limit` that holds entries, or -1.
  int highest_below(int limit) const {
    for (int word = (limit - 1) / 64; limit > 0 && word >= 0; --word) {
      uint64_t bits = occupied_[static_cast<size_t>(word)];
      const int past = limit - word * 64;  // bits at or above this one are not wanted
      if (past < 64) bits &= (uint64_t{1} << past) - 1;
      if (bits != 0) return word * 64 + 63 - std::countl_zero(bits);
    }
    return -1;
  }

  // The priority and offset within it of the entry at `index` (below len()).
  std::pair<uint8_t, size_t> locate(size_t index) const {
    for (int p = highest_below(kPriorities);; p = highest_below(p)) {
      const size_t size = ring(static_cast<uint8_t>(p)).size();
      if (index < size) return {static_cast<uint8_t>(p), index};
      index -= size;
    }
  }

  std::optional<Entry> take_front_of(uint8_t priority) {
    std::optional<Entry> entry = ring(priority).take_front();
    after_take(priority, entry->cost);
    return entry;
  }

  std::optional<T> take_front_item_of(uint8_t priority) {
    RingBuffer<Entry>& entries = ring(priority);
    std::optional<T> item(std::in_place, std::move(entries.front().item));
    drop_front_of(priority, entries);
    return item;
  }

  // Drops the front entry of `entries`, the ring of `priority`, whose item
  // has been taken.
  void drop_front_of(uint8_t priority, RingBuffer<Entry>& entries) {
    const uint64_t cost = entries.front().cost;
    entries.drop_front();
    // The ring in hand: finding it again after the move costs a lookup per pop.
    after_take(priority, cost, entries.empty());
  }

  void after_take(uint8_t priority, uint64_t cost) { after_take(priority, cost, ring(priority).empty()); }
  void after_take(uint8_t priority, uint64_t cost, bool emptied) {
    if (emptied) mark(priority, false);
    --len_;
    used_bytes_ = saturating_sub(used_bytes_, cost);
  }

  // Room for an item of `cost` and `priority`: tails evicted for its bytes
  // and for the item limits, or the capacity grown.
  template <typename OnEvict>
  [[gnu::noinline]] Result<void> make_room(uint64_t cost, uint8_t priority, OnEvict& on_evict) {
    if (cost > max_bytes_) return TelemetryError::packet_too_large("Item exceeds maximum byte budget");
    while (saturating_add(used_bytes_, cost) > max_bytes_ && !empty()) {
      VORL_TRY(evict_tail_for(priority, on_evict));
    }
    if (len_ >= max_items_) VORL_TRY(evict_tail_for(priority, on_evict));
    if (fixed_ && len_ >= cap_) VORL_TRY(evict_tail_for(priority, on_evict));
    if (len_ >= cap_) grow_or_drop_front(on_evict);
    return {};
  }

  // Drops the tail to make room for an item of the given priority, unless the
  // tail outranks it. Two 254 items never displace each other: that level is
  // kept for traffic that must not churn itself out of the queue.
  template <typename OnEvict>
  Result<void> evict_tail_for(uint8_t priority, OnEvict& on_evict) {
    if (empty()) return {};
    const uint8_t tail = lowest_priority();
    if (tail > priority || (tail == 254 && priority == 254)) return TelemetryError::io("priority queue saturated");
    on_evict(std::as_const(ring(tail).back()));
    (void)pop_back();
    return {};
  }

  template <typename OnEvict>
  void grow_or_drop_front(OnEvict& on_evict) {
    if (!fixed_ && len_ < max_items_) {
      const uint64_t product = saturating_mul(cap_, grow_num_);
      const uint64_t scaled = product / kGrowDen + (product % kGrowDen != 0 ? 1 : 0);
      const uint64_t new_cap = std::min(max_items_, std::max(cap_ + 1, scaled));
      if (new_cap > cap_) {
        cap_ = new_cap;
        return;
      }
    }
    // Only reachable if the tail evictions above left no room, which they never do.
    if (!empty()) {
      on_evict(front());
      (void)pop_front();
    }
  }

  // Buckets in order of first use; `bucket_of_` maps a priority to its
  // bucket's position + 1 (0: none yet). A bucket stays once made, so that
  // its ring keeps its storage while the priority comes and goes.
  std::vector<Bucket> buckets_;
  std::array<uint16_t, kPriorities> bucket_of_{};
  std::array<uint64_t, kPriorities / 64> occupied_{};
  size_t len_ = 0;
  uint64_t cap_ = 1;
  uint64_t max_bytes_;
  uint64_t used_bytes_ = 0;
  uint64_t max_items_ = 1;
  uint64_t grow_num_ = kGrowDen + 1;
  bool fixed_ = false;
};

}  // namespace vorl
