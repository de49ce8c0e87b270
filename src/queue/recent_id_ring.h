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
  uint64_t used_bytes() const;
  uint64_t capacity_bytes() const { return capacity_bytes_; }
  uint64_t max_items() const { return ids_.size(); }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;

  // Physical slot of the index-th id counted from the oldest (index below
  // the slot count: a compare instead of a division).
  size_t slot(size_t index) const {
    const size_t at = head_ + index;
    return at >= ids_.size() ? at - ids_.size() : at;
  }

  // The held ids are also chained by hash bucket, each chain oldest first,
  // so that a lookup walks only its own bucket and the ring's oldest id is
  // always the first of its chain: forgetting it, or adding a newest id, is
  // a constant step. At least twice as many buckets as slots keep chains short.
  struct Chain {
    uint32_t oldest = kNone;
    uint32_t newest = kNone;
  };
  size_t bucket(uint64_t id) const {
    return static_cast<size_t>((id * 0x9E3779B97F4A7C15ull) >> 32) & bucket_mask_;
  }
  // Chains the id in `at` as the newest of its bucket.
  void link_newest(size_t at);
  // Chains every held id anew, after ids moved between slots.
  void relink_all();

  std::vector<uint64_t> ids_;    // by slot
  std::vector<uint32_t> next_;   // by slot: the next newer slot of the same chain
  std::vector<Chain> chains_;    // by bucket
  size_t bucket_mask_ = 0;
  uint64_t capacity_bytes_;
  size_t head_ = 0;
  size_t len_ = 0;
};

}  // namespace vorl
