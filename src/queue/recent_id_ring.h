#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "config/result.h"

namespace vorl {

// The ids of recently received items, oldest first. Its slots are allocated
// once at construction and it never grows: when full it forgets its oldest id.
// No lock of its own; the owning node serialises every call.
//
// Every received item asks `contains` and most then `push` (and, once full,
// `drop_oldest`): those three are defined here so that they inline into the
// caller; only the rare removal and the set-up live in the .cpp.
class RecentIdRing {
 public:
  // std::bad_alloc when its slots cannot be had: more than 2^31 ids, or memory refused.
  explicit RecentIdRing(uint64_t capacity_bytes);

  bool contains(uint64_t id) const {
    for (uint32_t at = chains_[bucket(id)].oldest; at != kNone; at = next_[at]) {
      if (ids_[at] == id) return true;
    }
    return false;
  }
  // PacketTooLarge "Item exceeds maximum byte budget" when not even one id fits.
  Result<void> push(uint64_t id) {
    if (max_items_ == 0) return too_small();
    // Every slot is a whole id's bytes, so a full ring is a full budget.
    if (len_ == max_items_) drop_oldest();
    const size_t at = slot(len_);
    ids_[at] = id;
    link_newest(at);
    ++len_;
    return {};
  }
  // Removes the oldest occurrence of the id; false when it is not held.
  bool remove_first(uint64_t id);
  // False when the ring is empty.
  bool drop_oldest() {
    if (len_ == 0) return false;
    // The ring's oldest id is the oldest of its chain.
    Chain& chain = chains_[bucket(ids_[head_])];
    chain.oldest = next_[head_];
    if (chain.oldest == kNone) chain.newest = kNone;
    head_ = slot(1);
    --len_;
    return true;
  }

  size_t len() const { return len_; }
  uint64_t used_bytes() const;
  uint64_t capacity_bytes() const { return capacity_bytes_; }
  uint64_t max_items() const { return max_items_; }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;

  // Physical slot of the index-th id counted from the oldest. The slot count
  // is a power of two, at least the id limit, so that wrapping is a mask.
  size_t slot(size_t index) const { return (head_ + index) & slot_mask_; }

  // The held ids are also chained by hash bucket, each chain oldest first,
  // so that a lookup walks only its own bucket and the ring's oldest id is
  // always the first of its chain: forgetting it, or adding a newest id, is
  // a constant step. At least twice as many buckets as ids keep chains short.
  struct Chain {
    uint32_t oldest = kNone;
    uint32_t newest = kNone;
  };
  size_t bucket(uint64_t id) const {
    return static_cast<size_t>((id * 0x9E3779B97F4A7C15ull) >> 32) & bucket_mask_;
  }
  // Chains the id in `at` as the newest of its bucket.
  void link_newest(size_t at) {
    Chain& chain = chains_[bucket(ids_[at])];
    const auto linked = static_cast<uint32_t>(at);
    next_[at] = kNone;
    if (chain.newest == kNone) {
      chain.oldest = linked;
    } else {
      next_[chain.newest] = linked;
    }
    chain.newest = linked;
  }
  // Chains every held id anew, after ids moved between slots.
  void relink_all();
  static TelemetryError too_small();

  uint64_t max_items_;           // ids held at most: whole ids in the byte capacity
  std::vector<uint64_t> ids_;    // by slot
  std::vector<uint32_t> next_;   // by slot: the next newer slot of the same chain
  std::vector<Chain> chains_;    // by bucket
  size_t slot_mask_ = 0;
  size_t bucket_mask_ = 0;
  uint64_t capacity_bytes_;
  size_t head_ = 0;
  size_t len_ = 0;
};

}  // namespace vorl
