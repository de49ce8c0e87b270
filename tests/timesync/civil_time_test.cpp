/*
 * Tests conversion between civil dates and day counts or Unix milliseconds since 1970-01-01 in
 * both directions, adding nanoseconds to a date-time, and the builders of partial date-times. Each
 * test checks known values and the edges of the u64 and int32 ranges, and that fields out of
 * range, times before the epoch and incomplete inputs give an absent result.
 */
#include "timesync/civil_time.h"

#include <gtest/gtest.h>

#include <limits>

namespace vorl {
namespace {

// Milliseconds in one day, 24 × 3600 × 1000.
constexpr uint64_t kDayMs = 86400000;

// A full date-time with every field set; the time fields default to zero.
PartialDateTime at(int32_t y, uint8_t mo, uint8_t d, uint8_t h = 0, uint8_t mi = 0, uint8_t s = 0, uint32_t ns = 0) {
  return local_datetime_nanos(y, mo, d, h, mi, s, ns);
}

TEST(CivilTime, KnownDatesBothWays) {
  struct Case {
    PartialDateTime dt;
    int64_t days;
    std::optional<uint64_t> ms;  // absent before the epoch
  };
  // The last case traces as 2932896 days × 86400000 = 253402214400000 ms, plus 86399999 ms for
  // 23:59:59.999, giving 253402300799999.
  const Case cases[] = {
      {at(1970, 1, 1), 0, 0},
      {at(1969, 12, 31), -1, std::nullopt},
      {at(2000, 2, 29), 11016, 11016 * kDayMs},  // leap century
      {at(1900, 3, 1), -25508, std::nullopt},    // 1900 had no 29 February
      {at(2024, 2, 29), 19782, 19782 * kDayMs},
      {at(2024, 3, 1), 19783, 19783 * kDayMs},
      {at(1600, 2, 29), -135081, std::nullopt},  // before any era boundary of the epoch
      {at(9999, 12, 31, 23, 59, 59, 999000000), 2932896, 253402300799999},
  };
  for (const Case& c : cases) {
    // The year tells which case failed.
    SCOPED_TRACE(*c.dt.year);
    EXPECT_EQ(days_from_civil(*c.dt.year, *c.dt.month, *c.dt.day), c.days);
    EXPECT_EQ(unix_ms_of(c.dt), c.ms);
    // The round trip back from milliseconds runs only where a Unix time exists, because days
    // before the epoch have none.
    if (c.ms) {
      EXPECT_EQ(civil_from_unix_ms(*c.ms), c.dt);
    }
  }
}

TEST(CivilTime, LargestUnixTimeStaysInRange) {
  // 64-bit arithmetic: the last millisecond a u64 holds is a date, not a wrapped one.
  EXPECT_EQ(civil_from_unix_ms(std::numeric_limits<uint64_t>::max()), at(584556019, 4, 3, 14, 25, 51, 615000000));
  // The result is a 64-bit day count, so even the largest int32 year does not overflow.
  EXPECT_EQ(days_from_civil(std::numeric_limits<int32_t>::max(), 12, 31), 784351576776);
}

TEST(CivilTime, AddNanosCountsOnAndRefusesWhatCannotBeHeld) {
  struct Case {
    const char* what;
    PartialDateTime from;
    uint64_t add_ns;
    std::optional<PartialDateTime> expected;
  };
  // A day past the month's end rolls into the next month, but a field beyond its range, a time
  // before the epoch or a year beyond int32 gives nothing.
  const Case cases[] = {
      {"into a leap day", at(2024, 2, 28, 23, 59, 59, 500000000), 500000000, at(2024, 2, 29)},
      {"past a leap day", at(2024, 2, 29, 23, 59, 59), 1000000000, at(2024, 3, 1)},
      {"past 9999", at(9999, 12, 31, 23, 59, 59, 999999999), 1, at(10000, 1, 1)},
      {"30 February counts on", at(2024, 2, 30), 0, at(2024, 3, 1)},
      {"before the epoch", at(1969, 12, 31, 23, 59, 59), 0, std::nullopt},
      {"back to the epoch", at(1969, 12, 31, 23, 59, 59), 1000000000, at(1970, 1, 1)},
      {"year beyond its field", at(std::numeric_limits<int32_t>::max(), 12, 31, 23, 59, 59, 999999999), 1,
       std::nullopt},
      {"month 13", at(2024, 13, 1), 0, std::nullopt},
      {"day 0", at(2024, 1, 0), 0, std::nullopt},
      {"hour 24", at(2024, 1, 1, 24), 0, std::nullopt},
      {"second 60", at(2024, 1, 1, 0, 0, 60), 0, std::nullopt},
      {"a whole second of nanoseconds", at(2024, 1, 1, 0, 0, 0, 1000000000), 0, std::nullopt},
      {"incomplete", local_date(2024, 1, 1), 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(civil_datetime_add_nanos(c.from, c.add_ns), c.expected);
  }
}

TEST(CivilTime, UnixMillisecondsBeyondU64AreAbsent) {
  // Year 584556019 on 3 April still fits in u64 milliseconds; year 600000000 does not.
  EXPECT_FALSE(unix_ms_of(at(600000000, 1, 1)).has_value());
  EXPECT_TRUE(unix_ms_of(at(584556019, 4, 3)).has_value());
  PartialDateTime no_nanos = at(2024, 3, 1, 12, 0, 0);
  // With no nanosecond, 1 March 2024 12:00 is 19783 days plus 12 × 3600000 ms.
  no_nanos.nanosecond.reset();  // counts as 0
  EXPECT_EQ(unix_ms_of(no_nanos), 19783 * kDayMs + 12 * 3600000);
}

TEST(CivilTime, MillisecondBuildersSaturate) {
  // 5000 ms is 5e9 ns, more than a u32 holds, so the nanosecond saturates.
  EXPECT_EQ(local_datetime_millis(2024, 1, 1, 0, 0, 0, 5000).nanosecond, std::numeric_limits<uint32_t>::max());
  EXPECT_EQ(local_time_hms_millis(1, 2, 3, 7).nanosecond, 7000000u);
  EXPECT_FALSE(local_time_hm(1, 2).second.has_value());
}

}  // namespace
}  // namespace vorl
