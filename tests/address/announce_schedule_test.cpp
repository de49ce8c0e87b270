#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "config/builtin_schema.h"
#include "discovery/discovery_state.h"
#include "node/announce_plan.h"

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

bool carries(const BoardDiff& diff, const TopologyBoard& board) {
  return std::ranges::find(diff.changed, board) != diff.changed.end();
}

// The sends of a burst carry the delta against one basis. A board that one
// send carried and that went back to the basis before the next must still be
// sent again, and a board carried and then gone must be removed: the
// neighbour holds what the earlier send said, not the basis.
TEST(AnnounceSchedule, BurstSendsCorrectWhatEarlierSendsOfTheBurstSaid) {
  const TopologyBoard basis{.sender_id = "a", .connections = {"b"}};
  const TopologyBoard detour{.sender_id = "a", .connections = {"b", "c"}};
  const TopologyBoard passing{.sender_id = "p", .connections = {"a"}};
  DiscoveryState state;
  SideAnnounceSchedule& side = state.schedules[0];
  side.initialized = true;
  side.next_full_ms = 120000;
  side.last_sent_boards = {basis};
  state.reset_schedule(0, std::vector<uint64_t>{0});

  ASSERT_EQ(next_send_kind(side, false, 10), SendKind::Burst);
  BoardDiff first = boards_to_send(side, SendKind::Burst, {detour, passing});
  EXPECT_TRUE(carries(first, detour));
  EXPECT_TRUE(carries(first, passing));

  ASSERT_EQ(next_send_kind(side, false, 20), SendKind::Burst);
  BoardDiff second = boards_to_send(side, SendKind::Burst, {basis});
  EXPECT_TRUE(carries(second, basis));
  EXPECT_EQ(second.removed, std::vector<std::string>{"p"});

  // The last send of the burst moves the basis on: what follows is the plain delta.
  ASSERT_EQ(next_send_kind(side, false, 30), SendKind::Burst);
  EXPECT_TRUE(carries(boards_to_send(side, SendKind::Burst, {basis}), basis));
  ASSERT_EQ(next_send_kind(side, false, 40), SendKind::Regular);
  const BoardDiff settled = boards_to_send(side, SendKind::Regular, {basis});
  EXPECT_TRUE(settled.changed.empty());
  EXPECT_TRUE(settled.removed.empty());
}

// A TOPOLOGY frame that the reliable link gave up leaves the neighbour
// without what later deltas build on: the side's next send is full. Other
// discovery frames given up are repaired by the next announcement anyway.
TEST(AnnounceSchedule, AGivenUpTopologyFrameMakesTheNextSendFull) {
  struct NodeState {
    ReliableState reliable;
    TrafficCounters stats;
    DiscoveryState discovery;
  } node;
  for (uint64_t side : {0u, 1u}) {
    node.discovery.schedules[side].initialized = true;
    node.discovery.schedules[side].next_full_ms = 1'000'000;
  }
  node.reliable.tx_channel(0, kDiscoveryTopologyType).record_sent(1, SharedBytes{}, 0);
  node.reliable.tx_channel(1, kDiscoveryAddressType).record_sent(1, SharedBytes{}, 0);
  uint64_t now = 0;
  for (int period = 0; period < 20; ++period) {
    now += 1000;
    (void)collect_node_resends(node, [&] { return now; });
  }
  EXPECT_EQ(node.stats.sides[0].losses(kDiscoveryTopologyType).given_up.value, 1u);
  EXPECT_EQ(node.stats.sides[1].losses(kDiscoveryAddressType).given_up.value, 1u);
  EXPECT_FALSE(node.discovery.schedules.at(0).initialized);
  EXPECT_TRUE(node.discovery.schedules.at(1).initialized);
}

// A side whose announcements this node cannot read for want of the schema
// is asked at once, then once a second, eight times at most; a full
// TOPOLOGY read from it, or the side's removal, ends the asking.
TEST(SchemaRequests, OnceASecondUpToEightTimesUntilAFullTopologyIsRead) {
  DiscoveryState state;
  state.want_schema(2);
  EXPECT_EQ(state.take_schema_requests(0), std::vector<uint64_t>{2}) << "at once, on a clock that starts at 0";
  EXPECT_TRUE(state.take_schema_requests(999).empty());
  state.want_schema(2);  // unreadable again: no earlier turn
  EXPECT_TRUE(state.take_schema_requests(999).empty());
  std::vector<uint64_t> asked_at{0};
  for (uint64_t now = 1000; now <= 20'000; now += 1000) {
    if (!state.take_schema_requests(now).empty()) asked_at.push_back(now);
  }
  EXPECT_EQ(asked_at, (std::vector<uint64_t>{0, 1000, 2000, 3000, 4000, 5000, 6000, 7000}));
  EXPECT_TRUE(state.schema_wanted.empty()) << "given up";

  state.want_schema(3);
  state.want_schema(4);
  EXPECT_EQ(state.take_schema_requests(30'000), (std::vector<uint64_t>{3, 4}));
  state.read_full_topology(3);
  state.remove_side(4);
  EXPECT_TRUE(state.take_schema_requests(40'000).empty());
}

}  // namespace
}  // namespace vorl
