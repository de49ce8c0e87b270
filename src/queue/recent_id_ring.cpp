#include "queue/recent_id_ring.h"

#include <algorithm>
#include <bit>

#include "base/internal_fault.h"
#include "queue/memory_config.h"

namespace vorl {

RecentIdRing::RecentIdRing(uint64_t capacity_bytes)
    : ids_(std::max<uint64_t>(capacity_bytes / kRecentIdSlot, 1)),
      next_(ids_.size(), kNone),
      chains_(std::bit_ceil(ids_.size() * 2)),
      bucket_mask_(chains_.size() - 1),
      capacity_bytes_(capacity_bytes) {
  // Slot numbers are 32 bits wide, kNone excluded.
  if (ids_.size() >= kNone) raise_internal_fault("recent-id ring too large");
}

uint64_t RecentIdRing::used_bytes() const { return len_ * kRecentIdSlot; }

bool RecentIdRing::contains(uint64_t id) const {
  for (uint32_t at = chains_[bucket(id)].oldest; at != kNone; at = next_[at]) {
    if (ids_[at] == id) return true;
  }
  return false;
}

void RecentIdRing::link_newest(size_t at) {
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

void RecentIdRing::relink_all() {
  std::fill(chains_.begin(), chains_.end(), Chain{});
  for (size_t i = 0; i < len_; ++i) link_newest(slot(i));
}

Result<void> RecentIdRing::push(uint64_t id) {
  if (capacity_bytes_ < kRecentIdSlot) return TelemetryError::packet_too_large("Item exceeds maximum byte budget");
  // Every slot is a whole id's bytes, so a full ring is a full budget.
  if (len_ == ids_.size()) drop_oldest();
  const size_t at = slot(len_);
  ids_[at] = id;
  link_newest(at);
  ++len_;
  return {};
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

bool RecentIdRing::drop_oldest() {
  if (len_ == 0) return false;
  // The ring's oldest id is the oldest of its chain.
  Chain& chain = chains_[bucket(ids_[head_])];
  chain.oldest = next_[head_];
  if (chain.oldest == kNone) chain.newest = kNone;
  head_ = slot(1);
  --len_;
  return true;
}

}  // namespace vorl
