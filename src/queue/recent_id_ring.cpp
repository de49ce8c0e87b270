#include "queue/recent_id_ring.h"

#include <algorithm>
#include <bit>

#include "base/checked_math.h"
#include "queue/memory_config.h"

namespace vorl {

RecentIdRing::RecentIdRing(uint64_t capacity_bytes)
    : slots_(std::max<uint64_t>(capacity_bytes / kRecentIdSlot, 1)),
      bucket_counts_(std::bit_ceil(slots_.size() * 4)),
      bucket_mask_(bucket_counts_.size() - 1),
      capacity_bytes_(capacity_bytes) {}

bool RecentIdRing::contains(uint64_t id) const {
  if (bucket_counts_[bucket(id)] == 0) return false;
  // Membership only: the held ids are two contiguous runs of the slots, which
  // a plain search covers without an index computation per id.
  const auto first = slots_.begin() + static_cast<ptrdiff_t>(head_);
  const size_t first_len = std::min(len_, slots_.size() - head_);
  if (std::find(first, first + static_cast<ptrdiff_t>(first_len), id) != first + static_cast<ptrdiff_t>(first_len))
    return true;
  const auto wrapped_end = slots_.begin() + static_cast<ptrdiff_t>(len_ - first_len);
  return std::find(slots_.begin(), wrapped_end, id) != wrapped_end;
}

Result<void> RecentIdRing::push(uint64_t id) {
  if (capacity_bytes_ < kRecentIdSlot) return TelemetryError::packet_too_large("Item exceeds maximum byte budget");
  while (saturating_add(used_bytes_, kRecentIdSlot) > capacity_bytes_ && drop_oldest()) {
  }
  if (len_ >= slots_.size()) drop_oldest();
  slots_[slot(len_)] = id;
  ++bucket_counts_[bucket(id)];
  ++len_;
  used_bytes_ = saturating_add(used_bytes_, kRecentIdSlot);
  return {};
}

bool RecentIdRing::remove_first(uint64_t id) {
  for (size_t i = 0; i < len_; ++i) {
    if (slots_[slot(i)] != id) continue;
    // Close the gap by moving the newer ids one slot towards the oldest.
    for (size_t j = i + 1; j < len_; ++j) slots_[slot(j - 1)] = slots_[slot(j)];
    --bucket_counts_[bucket(id)];
    --len_;
    used_bytes_ = saturating_sub(used_bytes_, kRecentIdSlot);
    return true;
  }
  return false;
}

bool RecentIdRing::drop_oldest() {
  if (len_ == 0) return false;
  --bucket_counts_[bucket(slots_[head_])];
  head_ = slot(1);
  --len_;
  used_bytes_ = saturating_sub(used_bytes_, kRecentIdSlot);
  return true;
}

}  // namespace vorl
