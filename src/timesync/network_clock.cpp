/*
 * Implements the slewed network clock and the saturating 128-bit arithmetic it relies on. Every
 * reading and every steer after the first goes through `advanced`. It runs the offset stored at
 * the last update forward by the elapsed `Clock` time, and adds as much of the pending correction
 * as the slew rate has allowed by then. A steer folds that advance into the offset and replaces
 * the pending correction with the new error.
 */
#include "timesync/network_clock.h"

#include <algorithm>
#include <limits>

#include "base/checked_math.h"
#include "timesync/civil_time.h"

namespace vorl {
namespace {

constexpr Nanos128 kMax = std::numeric_limits<Nanos128>::max();
constexpr Nanos128 kMin = std::numeric_limits<Nanos128>::min();
constexpr uint64_t kPartsPerMillion = 1000000;

}  // namespace

Nanos128 saturating_add(Nanos128 a, Nanos128 b) {
  Nanos128 sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // An overflowing sum goes past the limit on b's side: a positive b can only exceed the maximum.
  return b > 0 ? kMax : kMin;
}

Nanos128 saturating_sub(Nanos128 a, Nanos128 b) {
  Nanos128 difference = 0;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  return b < 0 ? kMax : kMin;
}

Nanos128 SlewedClock::advanced(uint64_t now_ns, Nanos128& applied) const {
  const uint64_t elapsed = saturating_sub(now_ns, last_update_ns_);
  // At 50000 ppm, 10 ms elapsed allows 10000000 * 50000 / 1000000 = 500000 ns of correction.
  const Nanos128 allowed = Nanos128{elapsed} * max_slew_ppm_ / kPartsPerMillion;  // below 2^84
  // The applied correction never exceeds the pending one in either direction, so once it is used
  // up the clock runs at the `Clock` rate.
  applied = std::clamp(pending_ns_, -allowed, allowed);
  return saturating_add(saturating_add(offset_ns_, Nanos128{elapsed}), applied);
}

std::optional<Nanos128> SlewedClock::now_nanos(uint64_t now_ns) const {
  if (!set_) return std::nullopt;
  Nanos128 applied = 0;
  return advanced(now_ns, applied);
}

std::optional<uint64_t> SlewedClock::now_ms(uint64_t now_ns) const {
  const std::optional<Nanos128> value = now_nanos(now_ns);
  if (!value || *value < 0) return std::nullopt;
  const Nanos128 ms = *value / kNanosPerMilli;
  if (ms > std::numeric_limits<uint64_t>::max()) return std::nullopt;
  return static_cast<uint64_t>(ms);
}

void SlewedClock::steer(uint64_t now_ns, Nanos128 target_ns) {
  if (!set_) {
    offset_ns_ = target_ns;
    pending_ns_ = 0;
    last_update_ns_ = now_ns;
    set_ = true;
    return;
  }
  Nanos128 applied = 0;
  const Nanos128 offset = advanced(now_ns, applied);
  // The correction applied since the last steer stays in the offset. What remained pending is
  // dropped and replaced by the new error, so repeated steers toward one target do not add up.
  pending_ns_ = saturating_sub(target_ns, offset);
  offset_ns_ = offset;
  last_update_ns_ = now_ns;
}

void SlewedClock::steer_ms(uint64_t now_ns, uint64_t target_ms) { steer(now_ns, Nanos128{target_ms} * kNanosPerMilli); }

}  // namespace vorl
