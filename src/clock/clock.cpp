/*
 * Gives clock readings in both units. The base Clock derives nanoseconds from its millisecond
 * reading by saturating multiplication. SystemClock measures nanoseconds on the steady clock and
 * derives milliseconds from them, so each now() pair comes from one sample.
 */
#include "clock/clock.h"

#include "base/checked_math.h"

namespace vorl {

namespace {

constexpr uint64_t kNsPerMs = 1'000'000;

}  // namespace

uint64_t Clock::now_ns() const { return saturating_mul(now_ms(), kNsPerMs); }

ClockReading Clock::now() const {
  const uint64_t ms = now_ms();
  return {ms, saturating_mul(ms, kNsPerMs)};
}

uint64_t SystemClock::now_ms() const { return now_ns() / kNsPerMs; }

uint64_t SystemClock::now_ns() const {
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_);
  // A start instant in the future gives a negative span, which is clamped to 0.
  return elapsed.count() > 0 ? static_cast<uint64_t>(elapsed.count()) : 0;
}

ClockReading SystemClock::now() const {
  const uint64_t ns = now_ns();
  return {ns / kNsPerMs, ns};
}

uint64_t CallbackClock::now_ms() const { return fn_ ? fn_(user_) : 0; }

}  // namespace vorl
