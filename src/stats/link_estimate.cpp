/*
 * Derives a side's current usage, spare capacity and weight from its estimate at a given time.
 */
#include "stats/link_estimate.h"

#include <algorithm>

namespace vorl {

uint64_t SideLinkEstimate::current_usage_bps(uint64_t now_ms) const {
  // A window start of 0 means no window is open, so usage reads as 0.
  if (usage_window_start_ms == 0) return 0;
  return rate_bps(usage_window_bytes, saturating_sub(now_ms, usage_window_start_ms));
}

uint64_t SideLinkEstimate::available_headroom_bps(uint64_t now_ms) const {
  // Capacity is at least 1, and the weight at least 1, so a side without samples still weighs 1.
  const uint64_t capacity = std::max({estimated_capacity_bps, peak_capacity_bps, uint64_t{1}});
  return saturating_sub(capacity, current_usage_bps(now_ms));
}

uint64_t SideLinkEstimate::effective_weight(uint64_t now_ms) const {
  return std::max<uint64_t>(available_headroom_bps(now_ms), 1);
}

}  // namespace vorl
