#pragma once

#include <algorithm>
#include <cstdint>
#include <map>

#include "base/checked_math.h"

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
  // Inline: every send on a side samples its link.
  [[gnu::always_inline]] inline void note_sample(uint64_t bytes, uint64_t start_ms, uint64_t end_ms);

  uint64_t current_usage_bps(uint64_t now_ms) const;
  uint64_t available_headroom_bps(uint64_t now_ms) const;
  uint64_t effective_weight(uint64_t now_ms) const;
};

// The estimate found last in a node's table of them, so that the sample
// every send takes does not walk the map. Map entries never move: it stays
// good until its entry is erased, and the owner forgets it then. A copy
// starts empty, as its pointer would name the original's entry.
class KeptLinkEstimate {
 public:
  using Table = std::map<uint64_t, SideLinkEstimate>;

  KeptLinkEstimate() = default;
  KeptLinkEstimate(const KeptLinkEstimate&) {}
  KeptLinkEstimate& operator=(const KeptLinkEstimate&) {
    forget();
    return *this;
  }
  ~KeptLinkEstimate() = default;

  // The estimate of `side` in `table`, made when it has none yet.
  SideLinkEstimate& find_or_make(Table& table, uint64_t side) {
    if (kept_ == nullptr || side_ != side) {
      kept_ = &table[side];
      side_ = side;
    }
    return *kept_;
  }
  void forget() { kept_ = nullptr; }

 private:
  uint64_t side_ = 0;
  SideLinkEstimate* kept_ = nullptr;
};

// Bytes per second of `bytes` over `duration_ms` (at least 1 ms), capped at the largest u64.
inline uint64_t rate_bps(uint64_t bytes, uint64_t duration_ms) {
  const uint64_t ms = std::max<uint64_t>(duration_ms, 1);
  // Any real sample fits the narrow division; the wide one is a library call.
  if (bytes <= kU64Max / 1000) return bytes * 1000 / ms;
  const unsigned __int128 rate = static_cast<unsigned __int128>(bytes) * 1000 / ms;
  return rate > kU64Max ? kU64Max : static_cast<uint64_t>(rate);
}

// A capacity estimate moved toward a sampled `rate`: an eighth of the way
// down, five eighths up; the first sample (no estimate yet) is taken whole.
// The weighted sums saturate before the division.
inline uint64_t smoothed_capacity_bps(uint64_t estimate, uint64_t rate) {
  if (estimate == 0) return rate;
  // Below 2^60 neither weighted sum reaches 2^64, so the plain sums are the
  // saturating ones, without an overflow check per step.
  if (((estimate | rate) >> 60) == 0) return (rate < estimate ? rate + 7 * estimate : 5 * rate + 3 * estimate) / 8;
  if (rate < estimate) return saturating_add(rate, saturating_mul(7, estimate)) / 8;
  return saturating_add(saturating_mul(5, rate), saturating_mul(3, estimate)) / 8;
}

inline void SideLinkEstimate::note_sample(uint64_t bytes, uint64_t start_ms, uint64_t end_ms) {
  const uint64_t rate = rate_bps(bytes, saturating_sub(end_ms, start_ms));
  estimated_capacity_bps = smoothed_capacity_bps(estimated_capacity_bps, rate);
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

}  // namespace vorl
