#include "queue/recent_id_ring.h"

#include <algorithm>
#include <bit>

#include "base/checked_math.h"
#include "queue/memory_config.h"

namespace vorl {

RecentIdRing::RecentIdRing(uint64_t capacity_bytes)
    : slots_(std::max<uint64_t>(capacity_bytes / kRecentIdSlot, 1)),
      counts_(std::bit_ceil(slots_.size() * 2)),
      count_mask_(counts_.size() - 1),
      capacity_bytes_(capacity_bytes) {}

size_t RecentIdRing::count_slot(uint64_t id) const {
  size_t at = home(id);
  // At most half the slots are taken, so a free one ends every search.
  while (counts_[at].count != 0 && counts_[at].id != id) at = (at + 1) & count_mask_;
  return at;
}

void RecentIdRing::count_in(uint64_t id) {
  IdCount& slot = counts_[count_slot(id)];
  slot.id = id;
  ++slot.count;
}

void RecentIdRing::count_out(uint64_t id) {
  size_t hole = count_slot(id);
  if (--counts_[hole].count != 0) return;
  // Close the gap: a later entry of the same run moves into the hole unless
  // its home lies after the hole (it would then no longer be found).
  for (size_t at = (hole + 1) & count_mask_; counts_[at].count != 0; at = (at + 1) & count_mask_) {
    const size_t from_home = (at - home(counts_[at].id)) & count_mask_;
    if (from_home >= ((at - hole) & count_mask_)) {
      counts_[hole] = counts_[at];
      counts_[at].count = 0;
      hole = at;
    }
  }
}

bool RecentIdRing::contains(uint64_t id) const { return counts_[count_slot(id)].count != 0; }

Result<void> RecentIdRing::push(uint64_t id) {
  if (capacity_bytes_ < kRecentIdSlot) return TelemetryError::packet_too_large("Item exceeds maximum byte budget");
  while (saturating_add(used_bytes_, kRecentIdSlot) > capacity_bytes_ && drop_oldest()) {
  }
  if (len_ >= slots_.size()) drop_oldest();
  slots_[slot(len_)] = id;
  count_in(id);
  ++len_;
  used_bytes_ = saturating_add(used_bytes_, kRecentIdSlot);
  return {};
}

bool RecentIdRing::remove_first(uint64_t id) {
  if (!contains(id)) return false;
  for (size_t i = 0; i < len_; ++i) {
    if (slots_[slot(i)] != id) continue;
    // Close the gap by moving the newer ids one slot towards the oldest.
    for (size_t j = i + 1; j < len_; ++j) slots_[slot(j - 1)] = slots_[slot(j)];
    count_out(id);
    --len_;
    used_bytes_ = saturating_sub(used_bytes_, kRecentIdSlot);
    return true;
  }
  return false;
}

bool RecentIdRing::drop_oldest() {
  if (len_ == 0) return false;
  count_out(slots_[head_]);
  head_ = slot(1);
  --len_;
  used_bytes_ = saturating_sub(used_bytes_, kRecentIdSlot);
  return true;
}

}  // namespace vorl
