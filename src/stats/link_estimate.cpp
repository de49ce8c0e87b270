#include "stats/link_estimate.h"

#include <algorithm>

#include "base/checked_math.h"

namespace vorl {

uint64_t rate_bps(uint64_t bytes, uint64_t duration_ms) {
  const uint64_t ms = std::max<uint64_t>(duration_ms, 1);
  // Any real sample fits the narrow division; the wide one is a library call.
  if (bytes <= kU64Max / 1000) return bytes * 1000 / ms;
  const unsigned __int128 rate = static_cast<unsigned __int128>(bytes) * 1000 / ms;
  return rate > kU64Max ? kU64Max : static_cast<uint64_t>(rate);
}

void SideLinkEstimate::note_sample(uint64_t bytes, uint64_t start_ms, uint64_t end_ms) {
  const uint64_t rate = rate_bps(bytes, saturating_sub(end_ms, start_ms));
  if (estimated_capacity_bps == 0) {
    estimated_capacity_bps = rate;
  } else if (rate < estimated_capacity_bps) {
    estimated_capacity_bps = saturating_add(rate, saturating_mul(7, estimated_capacity_bps)) / 8;
  } else {
    estimated_capacity_bps = saturating_add(saturating_mul(5, rate), saturating_mul(3, estimated_capacity_bps)) / 8;
  }
  peak_capacity_bps = std::max(peak_capacity_bps, rate);
  last_observed_ms = end_ms;
  if (rate >= 1 && rate <= 512) last_slow_sample_ms = end_ms;
  sample_count = saturating_add(sample_count, 1);

  const uint64_t elapsed = saturating_sub(end_ms, usage_window_start_ms);
  if (usage_window_start_ms == 0 || elapsed >= 1001) {
    usage_window_start_ms = end_ms;
    usage_window_bytes = bytes;
    if (end_ms != 0) peak_usage_bps = std::max(peak_usage_bps, saturating_mul(bytes, 1000));
  } else {
    usage_window_bytes = saturating_add(usage_window_bytes, bytes);
    peak_usage_bps = std::max(peak_usage_bps, rate_bps(usage_window_bytes, elapsed));
  }
}

uint64_t SideLinkEstimate::current_usage_bps(uint64_t now_ms) const {
  if (usage_window_start_ms == 0) return 0;
  return rate_bps(usage_window_bytes, saturating_sub(now_ms, usage_window_start_ms));
}

uint64_t SideLinkEstimate::available_headroom_bps(uint64_t now_ms) const {
  const uint64_t capacity = std::max({estimated_capacity_bps, peak_capacity_bps, uint64_t{1}});
  return saturating_sub(capacity, current_usage_bps(now_ms));
}

uint64_t SideLinkEstimate::effective_weight(uint64_t now_ms) const {
  return std::max<uint64_t>(available_headroom_bps(now_ms), 1);
}

}  // namespace vorl
