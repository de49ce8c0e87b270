#pragma once

#include <cstdint>
#include <optional>

namespace vorl {

// Saturating arithmetic on the signed 128-bit nanosecond values of the
// network clock.
using Nanos128 = __int128;
Nanos128 saturating_add(Nanos128 a, Nanos128 b);
Nanos128 saturating_sub(Nanos128 a, Nanos128 b);

// A router's network clock: Unix time in nanoseconds, running on the node's
// `Clock` and steered toward targets. The first steer sets it; after that
// it never jumps, only runs faster or slower than the `Clock` by at most
// `max_slew_ppm` parts per million until the pending correction is used up.
class SlewedClock {
 public:
  explicit SlewedClock(uint32_t max_slew_ppm = 50000) : max_slew_ppm_(max_slew_ppm) {}

  bool is_set() const { return set_; }
  uint32_t max_slew_ppm() const { return max_slew_ppm_; }
  // The correction still to apply at the last steer, signed.
  Nanos128 pending_ns() const { return pending_ns_; }

  // The network time at the `Clock` reading `now_ns`: in ns (absent before
  // the first steer), and in whole ms (absent also when negative or beyond
  // a u64).
  std::optional<Nanos128> now_nanos(uint64_t now_ns) const;
  std::optional<uint64_t> now_ms(uint64_t now_ns) const;

  // Steers toward `target_ns` at `now_ns`. The new error replaces the
  // correction still pending: a target steered toward again and again is
  // approached at the bounded rate, not overshot by the sum of the errors.
  void steer(uint64_t now_ns, Nanos128 target_ns);
  void steer_ms(uint64_t now_ns, uint64_t target_ms);

 private:
  // The network time at `now_ns` with the correction allowed so far applied.
  Nanos128 advanced(uint64_t now_ns, Nanos128& applied) const;

  bool set_ = false;
  Nanos128 offset_ns_ = 0;   // network time at last_update_ns_
  Nanos128 pending_ns_ = 0;  // correction still to apply
  uint64_t last_update_ns_ = 0;
  uint32_t max_slew_ppm_;
};

}  // namespace vorl
