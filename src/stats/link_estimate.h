#pragma once

#include <cstdint>

namespace vorl {

// What a side's link has been measured to carry, from probe samples of bytes
// moved over a time span. Rates are bytes per second, times clock ms.
struct SideLinkEstimate {
  uint64_t estimated_capacity_bps = 0;
  uint64_t peak_capacity_bps = 0;
  uint64_t last_observed_ms = 0;
  uint64_t last_slow_sample_ms = 0;  // the latest sample of 1 to 512 bytes per second
  uint64_t sample_count = 0;
  uint64_t usage_window_start_ms = 0;
  uint64_t usage_window_bytes = 0;
  uint64_t peak_usage_bps = 0;

  // Smooths the sample into the estimate and the current usage window.
  void note_sample(uint64_t bytes, uint64_t start_ms, uint64_t end_ms);

  uint64_t current_usage_bps(uint64_t now_ms) const;
  uint64_t available_headroom_bps(uint64_t now_ms) const;
  uint64_t effective_weight(uint64_t now_ms) const;
};

// Bytes per second of `bytes` over `duration_ms` (at least 1 ms), capped at the largest u64.
uint64_t rate_bps(uint64_t bytes, uint64_t duration_ms);

}  // namespace vorl
