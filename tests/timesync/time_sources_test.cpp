#include "timesync/time_sources.h"

#include <gtest/gtest.h>

namespace vorl {
namespace {

constexpr uint64_t kMs = 1000000;  // ns

TimeSourceEntry sample(uint64_t priority, PartialDateTime dt, uint64_t captured_ms = 0,
                       std::optional<uint64_t> timeout = std::nullopt) {
  return {.timeout_ms = timeout,
          .priority = priority,
          .captured_ms = captured_ms,
          .captured_ns = captured_ms * kMs,
          .datetime = dt};
}

TEST(TimeSources, EmptyTableGivesNothing) { EXPECT_FALSE(network_datetime_from_sources({}, 0).has_value()); }

TEST(TimeSources, CompleteSampleIsAdvancedToNow) {
  TimeSources sources;
  sources["__timesync_local_full__"] = sample(5, local_datetime(2024, 2, 28, 23, 59, 59), 1000);
  const auto time = network_datetime_from_sources(sources, 2500 * kMs);
  ASSERT_TRUE(time.has_value());
  EXPECT_EQ(time->datetime, local_datetime_nanos(2024, 2, 29, 0, 0, 0, 500000000));
  EXPECT_EQ(time->unix_time_ms, unix_ms_of(time->datetime));
}

TEST(TimeSources, BestCompleteSampleByPriorityThenName) {
  struct Case {
    const char* remote_name;
    uint64_t remote_priority;
    int32_t expected_year;
  };
  // The local sample is 2024; the remote one 2030.
  const Case cases[] = {
      {"Alpha", 5, 2030},  // uppercase sorts before "__"
      {"7node", 5, 2030},  // so does a digit
      {"alpha", 5, 2024},  // lowercase after
      {"alpha", 4, 2030},  // a lower priority wins whatever the name
      {"Alpha", 6, 2024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote_name);
    TimeSources sources;
    sources["__timesync_local_full__"] = sample(5, local_datetime(2024, 1, 1, 0, 0, 0));
    sources[c.remote_name] = sample(c.remote_priority, local_datetime(2030, 1, 1, 0, 0, 0));
    EXPECT_EQ(network_datetime_from_sources(sources, 0)->datetime.year, c.expected_year);
  }
}

TEST(TimeSources, PartsComposeAndAreDatedByTheTimeOfDay) {
  TimeSources sources;
  sources[std::string(kLocalDateSource)] = sample(0, local_date(2024, 2, 29), 0);
  const auto date_only = network_datetime_from_sources(sources, 5000 * kMs);
  ASSERT_TRUE(date_only.has_value());
  EXPECT_FALSE(date_only->unix_time_ms.has_value());
  EXPECT_EQ(date_only->datetime, local_date(2024, 2, 29));  // unadvanced, the rest absent

  sources[std::string(kLocalTimeOfDaySource)] = sample(0, local_time_hms(23, 59, 58), 1000);
  const auto composed = network_datetime_from_sources(sources, 4000 * kMs);  // 3 s after the time of day
  ASSERT_TRUE(composed.has_value());
  EXPECT_EQ(composed->datetime, local_datetime_nanos(2024, 3, 1, 0, 0, 1, 0));
  EXPECT_EQ(composed->unix_time_ms, unix_ms_of(composed->datetime));
}

TEST(TimeSources, BrokenCompleteSampleFallsBackToComposition) {
  TimeSources sources;
  sources["a"] = sample(0, local_datetime(2024, 13, 1, 0, 0, 0));  // best, but no valid time
  sources["b"] = sample(1, local_date(2024, 5, 6));
  const auto time = network_datetime_from_sources(sources, 0);
  ASSERT_TRUE(time.has_value());
  // Each field from the best that has it: the broken month too, so no
  // Unix time, and the nanosecond given as 0 once the advance failed.
  EXPECT_FALSE(time->unix_time_ms.has_value());
  EXPECT_EQ(time->datetime, local_datetime_nanos(2024, 13, 1, 0, 0, 0, 0));
}

TEST(TimeSources, RemoteSamplesExpireLocalOnesStay) {
  TimeSources sources;
  sources["remote"] = sample(0, local_date(2024, 1, 1), 100, 50);
  sources["local"] = sample(0, local_date(2024, 1, 1), 0);
  prune_time_sources(sources, 150);
  EXPECT_TRUE(sources.contains("remote"));  // age 50: not yet beyond its timeout
  prune_time_sources(sources, 151);
  EXPECT_FALSE(sources.contains("remote"));
  prune_time_sources(sources, UINT64_MAX);
  EXPECT_TRUE(sources.contains("local"));
}

}  // namespace
}  // namespace vorl
