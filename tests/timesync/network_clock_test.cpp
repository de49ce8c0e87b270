#include "timesync/network_clock.h"

#include <gtest/gtest.h>

namespace vorl {
namespace {

constexpr uint64_t kMs = 1000000;  // ns

TEST(SlewedClock, FirstSteerSetsLaterSteersNeverJump) {
  SlewedClock clock(50000);
  EXPECT_FALSE(clock.now_ms(5 * kMs).has_value());
  clock.steer_ms(5 * kMs, 1000);
  EXPECT_EQ(clock.now_ms(5 * kMs), 1000u);
  EXPECT_EQ(clock.now_ms(15 * kMs), 1010u);  // runs with the local clock
  for (const int64_t target_ms : {1500, 400, 1012}) {
    const auto before = clock.now_nanos(15 * kMs);
    clock.steer(15 * kMs, Nanos128{target_ms} * kMs);
    EXPECT_EQ(clock.now_nanos(15 * kMs), before) << target_ms;
  }
}

TEST(SlewedClock, CorrectionIsBoundedBySlewRate) {
  struct Case {
    uint32_t ppm;
    int64_t error_ms;  // target minus reading at the steer
    uint64_t elapsed_ms;
    int64_t moved_ns;  // how far the reading moved over `elapsed_ms`
  };
  const Case cases[] = {
      {50000, -10, 100, 95 * kMs},  // 5 ms of the 10 taken in 100 ms
      {50000, 10, 100, 105 * kMs},
      {50000, 3, 100, 103 * kMs},           // all of a small one
      {50000, -10, 1000, 990 * kMs},        // used up, then the plain rate
      {0, 10, 100, 100 * kMs},              // no slewing at all
      {999999, -10, 5, 5 * kMs - 4999995},  // nearly as fast as time itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ppm);
    SlewedClock clock(c.ppm);
    clock.steer_ms(0, 10000);
    clock.steer(0, Nanos128{10000 + c.error_ms} * kMs);
    EXPECT_EQ(clock.pending_ns(), Nanos128{c.error_ms} * kMs);
    EXPECT_EQ(*clock.now_nanos(c.elapsed_ms * kMs) - Nanos128{10000} * kMs, c.moved_ns);
  }
}

TEST(SlewedClock, SteeringAgainReplacesTheCorrection) {
  SlewedClock clock(50000);
  clock.steer_ms(0, 1000);
  clock.steer_ms(0, 1010);
  clock.steer_ms(0, 1010);
  EXPECT_EQ(clock.pending_ns(), 10 * kMs);  // the same error twice is still one error
  // Half-way through, asked for the same target again: only what is left is pending.
  clock.steer(100 * kMs, Nanos128{1110} * kMs);
  EXPECT_EQ(clock.pending_ns(), 5 * kMs);
  EXPECT_EQ(clock.now_ms(200 * kMs), 1210u);
}

TEST(SlewedClock, ReadingsOutsideU64MillisecondsAreAbsent) {
  SlewedClock clock;
  clock.steer(0, -5 * Nanos128{kMs});
  EXPECT_FALSE(clock.now_ms(0).has_value());
  EXPECT_EQ(clock.now_ms(6 * kMs), 1u);
  SlewedClock far;
  far.steer(0, Nanos128{UINT64_MAX} * kMs + kMs);
  EXPECT_FALSE(far.now_ms(0).has_value());
  EXPECT_EQ(saturating_add(std::numeric_limits<Nanos128>::max(), Nanos128{1}), std::numeric_limits<Nanos128>::max());
  EXPECT_EQ(saturating_sub(std::numeric_limits<Nanos128>::min(), Nanos128{1}), std::numeric_limits<Nanos128>::min());
}

}  // namespace
}  // namespace vorl
