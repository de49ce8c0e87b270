/*
 * Tests the Clock base and its two implementations against fixed and host-supplied readings.
 * FixedClock overrides only now_ms, so its tests exercise the base class's own now_ns and now(),
 * which derive nanoseconds from the millisecond reading and saturate at the largest u64 instead of
 * wrapping. CallbackClock takes a host function and a user pointer; the tests change the value
 * behind that pointer between readings and count how often the function is called. SystemClock
 * counts from its creation instant, or from a start instant given to it.
 */
#include "clock/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

namespace vorl {
namespace {

// Any millisecond reading above kMax / 1'000'000 overflows when multiplied by a million, so that
// quotient plus one is the first value whose nanoseconds must saturate.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Only now_ms is overridden, so now_ns() and now() on this class are the base class's defaults.
class FixedClock : public Clock {
 public:
  explicit FixedClock(uint64_t ms) : ms_(ms) {}
  uint64_t now_ms() const override { return ms_; }

 private:
  uint64_t ms_;
};

// kMax / 1'000'000 still multiplies back exactly, while one more millisecond would overflow and is
// held at kMax.
TEST(Clock, DefaultNanosecondsSaturate) {
  EXPECT_EQ(FixedClock(0).now_ns(), 0u);
  EXPECT_EQ(FixedClock(1234).now_ns(), 1'234'000'000u);
  EXPECT_EQ(FixedClock(kMax / 1'000'000).now_ns(), kMax / 1'000'000 * 1'000'000);
  EXPECT_EQ(FixedClock(kMax / 1'000'000 + 1).now_ns(), kMax);
}

// The host function reads whatever the test last stored behind the user pointer, so one clock can
// be fed each case in turn.
uint64_t read_counter(void* user) { return *static_cast<uint64_t*>(user); }

TEST(CallbackClock, ReadsTheHostFunction) {
  uint64_t value = 0;
  const CallbackClock clock(read_counter, &value);
  struct Case {
    uint64_t host_ms, ms, ns;
  };
  const Case cases[] = {
      {0, 0, 0},
      {42, 42, 42'000'000},
      {kMax / 1'000'000 + 1, kMax / 1'000'000 + 1, kMax},
      {kMax, kMax, kMax},
  };
  for (const auto& c : cases) {
    value = c.host_ms;
    EXPECT_EQ(clock.now_ms(), c.ms) << c.host_ms;
    EXPECT_EQ(clock.now_ns(), c.ns) << c.host_ms;
  }
}

// Both units of one reading come from one call of the host function.
uint64_t count_calls(void* user) { return ++*static_cast<uint64_t*>(user); }

// Every call bumps the counter and returns it. The counter starts one below the saturating value,
// so a single call gives ms = kMax / 1'000'000 + 1 and ns = kMax. A second call would leave the
// counter one higher than the reading.
TEST(CallbackClock, OneReadingCallsTheHostOnce) {
  uint64_t calls = kMax / 1'000'000;  // the next call saturates the nanoseconds
  const CallbackClock clock(count_calls, &calls);
  const ClockReading reading = clock.now();
  EXPECT_EQ(calls, kMax / 1'000'000 + 1);
  EXPECT_EQ(reading.ms, kMax / 1'000'000 + 1);
  EXPECT_EQ(reading.ns, kMax);
  uint64_t unused = 0;
  // A null host function gives a zero reading, and the counter behind the user pointer is left
  // untouched.
  const ClockReading none = CallbackClock(nullptr, &unused).now();
  EXPECT_EQ(none.ms, 0u);
  EXPECT_EQ(none.ns, 0u);
}

TEST(CallbackClock, NullFunctionReadsZero) {
  uint64_t value = 5;
  const CallbackClock clock(nullptr, &value);
  EXPECT_EQ(clock.now_ms(), 0u);
  EXPECT_EQ(clock.now_ns(), 0u);
}

TEST(SystemClock, CountsFromItsCreation) {
  const SystemClock clock;
  const uint64_t first_ns = clock.now_ns();
  EXPECT_LT(clock.now_ms(), 1000u);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const uint64_t ms = clock.now_ms();
  const uint64_t ns = clock.now_ns();
  EXPECT_GE(ms, 5u);
  EXPECT_GE(ns, 5'000'000u);
  EXPECT_GT(ns, first_ns);
  // The nanoseconds are read after the milliseconds, so in whole milliseconds they can only be
  // equal or ahead.
  EXPECT_GE(ns / 1'000'000, ms);  // read after: never behind
}

TEST(SystemClock, OneReadingAgreesInBothUnits) {
  const SystemClock clock;
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const ClockReading reading = clock.now();
  EXPECT_GE(reading.ns, 2'000'000u);
  EXPECT_EQ(reading.ms, reading.ns / 1'000'000);
  EXPECT_EQ(FixedClock(7).now().ns, 7'000'000u);  // the default takes both from the clock's own units
}

// A start instant one hour ahead makes the elapsed time negative; both units read 0 rather than
// wrapping to a huge value.
TEST(SystemClock, StartInTheFutureReadsZero) {
  const SystemClock clock(std::chrono::steady_clock::now() + std::chrono::hours(1));
  EXPECT_EQ(clock.now_ms(), 0u);
  EXPECT_EQ(clock.now_ns(), 0u);
}

}  // namespace
}  // namespace vorl
