#include "queue/recent_id_ring.h"

#include <algorithm>
#include <bit>
#include <new>

#include "queue/memory_config.h"

namespace vorl {

namespace {

// Slots for `max_items` ids: a power of two, so that wrapping is a mask.
// Slot numbers are 32 bits wide (kNone excluded), so a ring asked for more
// ids than that cannot be built; it is refused as memory that cannot be had,
// before anything is allocated, and the node that asked for it is not made.
size_t slot_count(uint64_t max_items) {
  constexpr uint64_t kMostSlots = uint64_t{1} << 31;
  if (max_items > kMostSlots) throw std::bad_alloc();
  return std::bit_ceil(std::max<uint64_t>(max_items, 1));
}

}  // namespace

RecentIdRing::RecentIdRing(uint64_t capacity_bytes)
    : max_items_(capacity_bytes / kRecentIdSlot),
      ids_(slot_count(max_items_)),
      next_(ids_.size(), kNone),
      chains_(std::bit_ceil(ids_.size() * 2)),
      slot_mask_(ids_.size() - 1),
      bucket_mask_(chains_.size() - 1),
      capacity_bytes_(capacity_bytes) {}

TelemetryError RecentIdRing::too_small() {
  return TelemetryError::packet_too_large("Item exceeds maximum byte budget");
}

uint64_t RecentIdRing::used_bytes() const { return len_ * kRecentIdSlot; }

void RecentIdRing::relink_all() {
  std::fill(chains_.begin(), chains_.end(), Chain{});
  for (size_t i = 0; i < len_; ++i) link_newest(slot(i));
}

bool RecentIdRing::remove_first(uint64_t id) {
  if (!contains(id)) return false;
  for (size_t i = 0; i < len_; ++i) {
    if (ids_[slot(i)] != id) continue;
    // Close the gap by moving the newer ids one slot towards the oldest.
    for (size_t j = i + 1; j < len_; ++j) ids_[slot(j - 1)] = ids_[slot(j)];
    --len_;
    // Rare (a failed handler, a dropped forward): the chains are rebuilt
    // rather than mended slot by slot.
    relink_all();
    return true;
  }
  return false;
}

}  // namespace vorl
