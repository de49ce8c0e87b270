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

  // How many held ids fall in each bucket of a hash of the id: a zero
  // answers most lookups of an unseen id without searching the slots.
  size_t bucket(uint64_t id) const { return static_cast<size_t>((id * 0x9E3779B97F4A7C15ull) >> 32) & bucket_mask_; }

  std::vector<uint64_t> slots_;
  std::vector<uint32_t> bucket_counts_;
  size_t bucket_mask_ = 0;
  uint64_t capacity_bytes_;
  size_t head_ = 0;
  size_t len_ = 0;
  uint64_t used_bytes_ = 0;
};

}  // namespace vorl
