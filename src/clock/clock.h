#pragma once

#include <chrono>
#include <cstdint>

namespace vorl {

// One reading of a clock in both units.
struct ClockReading {
  uint64_t ms = 0;
  uint64_t ns = 0;
};

// A node's time source. May be read while node locks are held, so an
// implementation must never call into its node.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint64_t now_ms() const = 0;
  // now_ms() x 1,000,000, saturating.
  virtual uint64_t now_ns() const;
  // Both units from one reading: by default now_ms() once, the nanoseconds
  // derived from it. A clock with a finer now_ns() overrides this as well.
  virtual ClockReading now() const;
};

// Time elapsed since the clock's creation on the monotonic clock.
class SystemClock final : public Clock {
 public:
  SystemClock() : SystemClock(std::chrono::steady_clock::now()) {}
  // Counts from the given instant; one in the future reads 0 until it passes.
  explicit SystemClock(std::chrono::steady_clock::time_point start) : start_(start) {}

  uint64_t now_ms() const override;
  uint64_t now_ns() const override;
  ClockReading now() const override;

 private:
  std::chrono::steady_clock::time_point start_;
};

using ClockCallback = uint64_t (*)(void* user);

// Asks a host function for the time in milliseconds. A null function reads 0.
class CallbackClock final : public Clock {
 public:
  CallbackClock(ClockCallback fn, void* user) : fn_(fn), user_(user) {}

  uint64_t now_ms() const override;

 private:
  ClockCallback fn_;
  void* user_;
};

}  // namespace vorl
