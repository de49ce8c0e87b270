#include <gtest/gtest.h>

#include <vector>

#include "discovery/discovery_state.h"

namespace vorl {
namespace {

// The waits between announcements when every poll comes exactly when due.
std::vector<uint64_t> waits(DiscoveryState& state, uint64_t from_ms, int count) {
  std::vector<uint64_t> out;
  uint64_t now = from_ms;
  for (int i = 0; i < count; ++i) {
    EXPECT_TRUE(state.announcement_due(now));
    state.advance_schedule(now, false);
    EXPECT_FALSE(state.announcement_due(state.next_announce_ms - 1));
    out.push_back(state.next_announce_ms - now);
    now = state.next_announce_ms;
  }
  return out;
}

TEST(AnnounceSchedule, BacksOffToFiveSecondsAndStartsOverOnReset) {
  DiscoveryState state;
  EXPECT_EQ(state.current_announce_interval_ms, 250u);
  EXPECT_TRUE(state.announcement_due(0));
  const std::vector<uint64_t> backoff{250, 500, 1000, 2000, 4000, 5000, 5000};
  EXPECT_EQ(waits(state, 0, 7), backoff);

  state.reset_schedule(100000, {});
  EXPECT_EQ(state.current_announce_interval_ms, 250u);
  EXPECT_EQ(state.next_announce_ms, 100000u);
  EXPECT_TRUE(state.schedules.empty());  // no live side: only the timing changed
  EXPECT_EQ(waits(state, 100000, 7), backoff);
}

TEST(AnnounceSchedule, FarClocksSaturate) {
  DiscoveryState state;
  state.advance_schedule(UINT64_MAX - 10, false);
  EXPECT_EQ(state.next_announce_ms, UINT64_MAX);
}

TEST(AnnounceSchedule, ResetOwesABurstOnLiveSidesAndKeepsTheirHistory) {
  DiscoveryState state;
  SideAnnounceSchedule& sent = state.schedules[0];
  sent.initialized = true;
  sent.next_full_ms = 120000;
  sent.next_regular_ms = 15000;
  sent.last_sent_boards = {{.sender_id = "x"}};
  sent.burst_left = 1;
  sent.burst_pending = true;
  state.schedules[1] = {};  // a side no longer live

  const uint64_t live[] = {0, 2};
  state.reset_schedule(700, live);
  ASSERT_EQ(state.schedules.size(), 3u);
  const SideAnnounceSchedule& zero = state.schedules.at(0);
  EXPECT_TRUE(zero.burst_pending);
  EXPECT_EQ(zero.burst_left, 3);
  EXPECT_TRUE(zero.initialized);
  EXPECT_EQ(zero.next_full_ms, 120000u);
  EXPECT_EQ(zero.next_regular_ms, 15000u);
  EXPECT_EQ(zero.last_sent_boards.size(), 1u);
  const SideAnnounceSchedule& two = state.schedules.at(2);  // made by the reset: not initialized
  EXPECT_TRUE(two.burst_pending);
  EXPECT_EQ(two.burst_left, 3);
  EXPECT_FALSE(two.initialized);
  EXPECT_FALSE(state.schedules.at(1).burst_pending);

  state.advance_schedule(700, true);  // a forced announcement: every side's next send is full
  for (const auto& [side, schedule] : state.schedules) EXPECT_FALSE(schedule.initialized) << side;
  state.remove_side(0);
  EXPECT_FALSE(state.schedules.contains(0));
}

}  // namespace
}  // namespace vorl
