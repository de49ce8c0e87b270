#include "timesync/timesync_state.h"

#include <gtest/gtest.h>

namespace vorl {
namespace {

constexpr uint64_t kMs = 1000000;  // ns

// The service with a clock the test moves: every call is handed its readings.
class TimeSyncFixture : public ::testing::Test {
 protected:
  TimeSyncState make(TimeSyncConfig config) { return TimeSyncState(config, "ME"); }
  uint64_t ns() const { return now * kMs; }
  TimeSyncTick tick(TimeSyncState& state) { return state.tick(now, ns()); }
  void announce(TimeSyncState& state, std::string_view sender, uint64_t priority, uint64_t network_ms) {
    state.on_announce(sender, {priority, network_ms}, now, ns(), 5000);
  }

  uint64_t now = 1000;
};

TEST_F(TimeSyncFixture, LeaderAnnouncesEveryInterval) {
  TimeSyncState state = make({.priority = 9, .announce_interval_ms = 1000, .role = TimeSyncRole::Contender});
  std::vector<uint64_t> announced_at;
  for (now = 1000; now <= 3500; now += 250) {
    const TimeSyncTick due = tick(state);
    EXPECT_FALSE(due.request.has_value());
    if (due.announce_priority) {
      EXPECT_EQ(*due.announce_priority, 9u);
      announced_at.push_back(now);
    }
  }
  EXPECT_EQ(announced_at, (std::vector<uint64_t>{1000, 2000, 3000}));
  EXPECT_TRUE(state.is_source(now, ns()));
  // A leader without any time of its own answers with its clock.
  EXPECT_EQ(state.response_time(now, ns()), now);
}

TEST_F(TimeSyncFixture, FollowerKeepsOneRequestInFlightAndResendsAfterTimeout) {
  TimeSyncState state = make({.source_timeout_ms = 3000, .request_interval_ms = 1000});
  EXPECT_FALSE(tick(state).request.has_value());  // no source, no time: nothing to do
  announce(state, "SRC", 1, 500000);
  ASSERT_TRUE(state.selected_source_name().has_value());

  const TimeSyncTick first = tick(state);
  ASSERT_TRUE(first.request.has_value());
  EXPECT_EQ(first.request->seq, 1u);
  EXPECT_EQ(first.request->t1, now);
  EXPECT_FALSE(first.announce_priority.has_value());
  EXPECT_FALSE(state.response_time(now, ns()).has_value());  // a follower does not answer

  // Unanswered: nothing more until the request times out, then it goes again.
  std::vector<uint64_t> requested_at;
  for (uint64_t step = 0; step < 16; ++step) {
    now += 250;
    announce(state, "SRC", 1, 500000 + now);  // the source stays fresh
    if (const TimeSyncTick due = tick(state); due.request) requested_at.push_back(now);
  }
  EXPECT_EQ(state.request_timeout_ms(), 3000u);
  EXPECT_EQ(requested_at, (std::vector<uint64_t>{4000}));
  EXPECT_EQ(state.pending_request()->seq, 2u);
}

TEST_F(TimeSyncFixture, ResponseEstimatesFromTheRoundTrip) {
  struct Case {
    const char* what;
    uint64_t rtt;
    uint64_t t2;
    uint64_t t3;
    uint64_t expected;
  };
  const Case cases[] = {
      {"half the round trip after t3", 100, 90000, 90000, 90050},
      {"hold time left out", 100, 90000, 90040, 90070},
      {"hold longer than the round trip", 10, 90000, 90040, 90040},
      {"saturates", 100, UINT64_MAX - 10, UINT64_MAX - 10, UINT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    now = 1000;
    TimeSyncState state = make({});
    announce(state, "SRC", 1, 80000);
    const TimeSyncRequestPayload asked = *tick(state).request;
    now += c.rtt;
    EXPECT_TRUE(state.on_response("SRC", {asked.seq, asked.t1, c.t2, c.t3}, now, ns(), 100, 5000));
    EXPECT_EQ(state.remote_times().at("SRC").network_ms, c.expected);
    EXPECT_FALSE(state.pending_request().has_value());
    // Steered from where the clock stood, 80000 + rtt.
    EXPECT_EQ(state.network_clock().pending_ns(), (Nanos128{c.expected} - (80000 + c.rtt)) * kMs);
  }
}

TEST_F(TimeSyncFixture, ResponsesForOthersChangeNothing) {
  TimeSyncState state = make({});
  announce(state, "SRC", 1, 80000);
  const TimeSyncRequestPayload asked = *tick(state).request;
  now += 20;
  struct Case {
    const char* what;
    std::string sender;
    TimeSyncResponsePayload payload;
  };
  const Case cases[] = {
      {"other seq", "SRC", {asked.seq + 1, asked.t1, 1, 1}},
      {"other source", "OTHER", {asked.seq, asked.t1, 1, 1}},
      // Another requester behind this node, asking the same source with the same seq.
      {"other requester", "SRC", {asked.seq, asked.t1 + 3, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(state.on_response(c.sender, c.payload, now, ns(), 100, 5000));
    EXPECT_TRUE(state.pending_request().has_value());
  }
  EXPECT_TRUE(state.on_response("SRC", {asked.seq, asked.t1, 80010, 80010}, now, ns(), 100, 5000));
}

TEST_F(TimeSyncFixture, FollowerTracksWhereTheSourceIsNow) {
  TimeSyncState state = make({.source_timeout_ms = 60000});
  announce(state, "SRC", 1, 50000);  // first steer: set exactly
  EXPECT_EQ(state.network_time_ms(ns()), 50000u);
  // Ticks between samples steer toward the sample advanced by the time
  // since it was taken, so the clock keeps pace instead of sliding back.
  for (int i = 0; i < 40; ++i) {
    now += 250;
    (void)tick(state);
    EXPECT_EQ(state.network_time_ms(ns()), 50000 + now - 1000);
    EXPECT_EQ(state.network_clock().pending_ns(), 0);
  }
}

TEST_F(TimeSyncFixture, RoundTripEstimateOutweighsLateAnnounces) {
  TimeSyncState state = make({});
  announce(state, "SRC", 1, 80000);
  const TimeSyncRequestPayload asked = *tick(state).request;
  now += 40;  // 20 ms each way
  ASSERT_TRUE(state.on_response("SRC", {asked.seq, asked.t1, 80020, 80020}, now, ns(), 100, 5000));
  // The source's next ANNOUNCE was sent 20 ms ago; it must not pull the clock back.
  now += 960;
  announce(state, "SRC", 1, 80980);
  EXPECT_EQ(state.remote_times().at("SRC").network_ms, 80040u);
  (void)tick(state);
  const Nanos128 expected_now = Nanos128{81000} * kMs;
  EXPECT_EQ(*state.network_clock().now_nanos(ns()) + state.network_clock().pending_ns(), expected_now);
}

TEST_F(TimeSyncFixture, ConfigureStartsAfresh) {
  TimeSyncState state = make({.max_slew_ppm = 1000000});
  EXPECT_EQ(state.max_slew_ppm(), 999999u);
  state.store_local_sample(kLocalFullSource, 0, local_datetime(2024, 2, 30, 0, 0, 0), now, ns(), now, ns());
  // 30 February is taken as the day after the 29th.
  EXPECT_EQ(state.network_time(ns())->datetime, local_datetime_nanos(2024, 3, 1, 0, 0, 0, 0));
  announce(state, "SRC", 1, 80000);
  EXPECT_TRUE(state.time_sources().contains("SRC"));

  state.configure(std::nullopt, "");
  EXPECT_FALSE(state.enabled());
  EXPECT_EQ(state.max_slew_ppm(), TimeSyncState::kDefaultSlewPpm);
  EXPECT_TRUE(state.time_sources().empty());
  EXPECT_TRUE(state.remote_times().empty());
  EXPECT_FALSE(state.network_time(ns()).has_value());
  EXPECT_FALSE(tick(state).announce_priority.has_value());
}

TEST_F(TimeSyncFixture, LocalSampleAdvancedByTheWaitForTheLock) {
  TimeSyncState state = make({});
  state.store_local_sample(kLocalFullSource, 0, local_datetime_millis(2024, 1, 1, 0, 0, 0, 5000), now, ns(), now, ns());
  // 5000 ms of "milliseconds" saturate the nanosecond: no Unix time, no steer.
  EXPECT_FALSE(state.network_clock().is_set());
  EXPECT_FALSE(state.network_time(ns())->unix_time_ms.has_value());

  state.store_local_sample(kLocalFullSource, 0, local_datetime(2024, 1, 1, 0, 0, 0), now, ns(), now + 3,
                           ns() + 3 * kMs);
  const TimeSourceEntry& stored = state.time_sources().at(std::string(kLocalFullSource));
  EXPECT_EQ(stored.datetime, local_datetime_nanos(2024, 1, 1, 0, 0, 0, 3000000));
  EXPECT_EQ(stored.captured_ms, now + 3);
  EXPECT_EQ(state.network_time_ms(ns() + 3 * kMs), unix_ms_of(local_datetime_millis(2024, 1, 1, 0, 0, 0, 3)));
}

}  // namespace
}  // namespace vorl
