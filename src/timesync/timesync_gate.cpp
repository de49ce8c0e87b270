/*
 * Rations time-synchronisation packets on slow links. A side is slow when its link estimate has
 * samples and either a slow sample was seen within the last 120 s or its estimated capacity is 1
 * to 512 bps. slow_sides holds, per slow side, the `Clock` time in ms before which no further
 * packet passes.
 */
#include "timesync/timesync_gate.h"

#include "base/checked_math.h"

namespace vorl {
namespace {

constexpr uint64_t kSlowSampleMemoryMs = 120000;
constexpr uint64_t kSlowSideIntervalMs = 30000;

bool is_slow(const SideLinkEstimate& estimate, uint64_t now_ms) {
  if (estimate.sample_count == 0) return false;
  const bool recent_slow_sample =
      estimate.last_slow_sample_ms != 0 && saturating_sub(now_ms, estimate.last_slow_sample_ms) <= kSlowSampleMemoryMs;
  // Capacity 0 does not make a side slow, and a last_slow_sample_ms of 0 counts as no slow sample.
  const bool low_capacity = estimate.estimated_capacity_bps >= 1 && estimate.estimated_capacity_bps <= 512;
  return recent_slow_sample || low_capacity;
}

}  // namespace

bool timesync_type_link_gate(TimeSyncSlowSides& slow_sides, const std::map<uint64_t, SideLinkEstimate>& estimates,
                             uint64_t side, uint64_t now_ms, bool commit) {
  const auto estimate = estimates.find(side);
  if (estimate == estimates.end() || !is_slow(estimate->second, now_ms)) {
    // A side that is no longer slow loses its wait, so it passes at once if it turns slow again.
    if (commit) slow_sides.erase(side);
    return true;
  }
  const auto next = slow_sides.find(side);
  if (next != slow_sides.end() && now_ms < next->second) return false;
  // A committed pass at 1000 ms blocks the side until 31000 ms. An uncommitted ask leaves the turn
  // unused.
  if (commit) slow_sides[side] = saturating_add(now_ms, kSlowSideIntervalMs);
  return true;
}

}  // namespace vorl
