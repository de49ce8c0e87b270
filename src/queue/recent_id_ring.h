#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "config/result.h"

namespace vorl {

// The ids of recently received items, oldest first. Its slots are allocated
// once at construction and it never grows: when full it forgets its oldest id.
// No lock of its own; the owning node serialises every call.
class RecentIdRing {
 public:
  explicit RecentIdRing(uint64_t capacity_bytes);

  bool contains(uint64_t id) const;
  // PacketTooLarge "Item exceeds maximum byte budget" when not even one id fits.
  Result<void> push(uint64_t id);
  // Removes the oldest occurrence of the id; false when it is not held.
  bool remove_first(uint64_t id);
  // False when the ring is empty.
  bool drop_oldest();

  size_t len() const { return len_; }
  uint64_t used_bytes() const { return used_bytes_; }
  uint64_t capacity_bytes() const { return capacity_bytes_; }
  uint64_t max_items() const { return slots_.size(); }

 private:
  // Physical slot of the index-th id counted from the oldest.
  size_t slot(size_t index) const { return (head_ + index) % slots_.size(); }

  // How often each held id is held, by open addressing (linear probing; a
  // slot with count 0 is free). Twice as many slots as ids or more, so that
  // `contains` is exact in a probe or two.
  struct IdCount {
    uint64_t id = 0;
    uint32_t count = 0;
  };
  size_t home(uint64_t id) const { return static_cast<size_t>((id * 0x9E3779B97F4A7C15ull) >> 32) & count_mask_; }
  // The id's slot, or the free slot where it would go.
  size_t count_slot(uint64_t id) const;
  void count_in(uint64_t id);
  // The id must be held.
  void count_out(uint64_t id);

  std::vector<uint64_t> slots_;
  std::vector<IdCount> counts_;
  size_t count_mask_ = 0;
  uint64_t capacity_bytes_;
  size_t head_ = 0;
  size_t len_ = 0;
  uint64_t used_bytes_ = 0;
};

}  // namespace vorl
