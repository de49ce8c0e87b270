// A relay's side slots, route settings, route check and queue clearing.
#include <gtest/gtest.h>

#include "relay_fixture.h"
#include "support/route_allow_cases.h"

namespace vorl {
namespace {

using testing::FrameLog;
using testing::make_relay;
using testing::relay_packet;
using testing::relay_test_type;

// Counts the slots in the side table, empty ones included. Because trailing empties are trimmed,
// this is the highest live slot plus one.
size_t slot_count(Relay& relay) {
  return RelayTestSeam::with_state(relay, [](RelayState& s) { return s.sides.size(); });
}

// Tracing the calls: slots 0, 1 and 2 are added; removing 1 leaves a hole that the next add fills;
// removing 2 trims the table to 2 slots; removing 1 trims it to 1. A removal of an empty or
// out-of-range slot returns bad_arg.
TEST(RelaySides, SlotsAreReusedLowestFirstAndTrimmedAtTheEnd) {
  uint64_t now = 1000;
  auto relay = make_relay(&now);
  FrameLog log;
  for (uint64_t i = 0; i < 3; ++i) EXPECT_EQ(relay->add_side("s", log.tx(), false), i);
  ASSERT_TRUE(relay->remove_side(1).ok());
  EXPECT_EQ(relay->add_side("again", log.tx(), false), 1u);
  ASSERT_TRUE(relay->remove_side(2).ok());
  EXPECT_EQ(slot_count(*relay), 2u);
  ASSERT_TRUE(relay->remove_side(1).ok());
  EXPECT_EQ(slot_count(*relay), 1u);
  EXPECT_EQ(relay->remove_side(1).error(), TelemetryError::bad_arg());
  EXPECT_EQ(relay->remove_side(7).error(), TelemetryError::bad_arg());
  RelayTestSeam::with_state(*relay, [](RelayState& s) {
    const Side& side = *s.side(0);
    EXPECT_TRUE(side.ingress_enabled);
    EXPECT_TRUE(side.egress_enabled);
    EXPECT_FALSE(side.link_local_enabled);
  });
}

// Each change to a route or a side switch must reset the next announce to the current time, with
// the interval back at 250 ms.
TEST(RelaySides, EveryChangeRestartsTheAnnounceSchedule) {
  uint64_t now = 1000;
  auto relay = make_relay(&now);
  FrameLog log;
  relay->add_side("a", log.tx(), false);
  relay->add_side("b", log.tx(), false);
  const auto restarted_at = [&](uint64_t at) {
    RelayTestSeam::with_state(*relay, [&](RelayState& s) {
      EXPECT_EQ(s.discovery.next_announce_ms, at);
      EXPECT_EQ(s.discovery.current_announce_interval_ms, 250u);
    });
  };
  restarted_at(1000);
  const ItemSource from0 = ItemSource::from_side(0);
  const std::vector<std::function<Result<void>()>> changes = {
      [&] { return relay->set_route(from0, 1, true); },
      [&] { return relay->clear_route(from0, 1); },
      [&] { return relay->set_route_weight(from0, 1, 3); },
      [&] { return relay->set_route_priority(from0, 1, 3); },
      [&] { return relay->set_source_route_mode(from0, RouteSelectionMode::Weighted); },
      [&] { return relay->set_side_ingress_enabled(1, false); },
      [&] { return relay->set_side_egress_enabled(1, true); },
  };
  for (const auto& change : changes) {
    // First advance the schedule away from `now`, and add 10 ms, so that a restart is only seen if
    // the change itself caused one.
    RelayTestSeam::with_state(*relay, [](RelayState& s) { s.discovery.advance_schedule(s.discovery.next_announce_ms, false); });
    now += 10;
    ASSERT_TRUE(change().ok());
    restarted_at(now);
  }
}

// Each refused call must leave the route tables untouched. At the end, only the override from the
// accepted local call exists, and no mode was stored.
TEST(RelayRoutes, BadSidesAndTypesAreRefusedWithoutChange) {
  uint64_t now = 1000;
  auto relay = make_relay(&now);
  FrameLog log;
  relay->add_side("a", log.tx(), false);
  const ItemSource local = ItemSource::local();
  // An override set to false is still stored, which accounts for the single override counted at
  // the end.
  EXPECT_TRUE(relay->set_route(local, 0, false).ok());  // the local source needs no check
  EXPECT_EQ(relay->set_route(local, 4, true).error(), TelemetryError::bad_arg());
  EXPECT_EQ(relay->set_route(ItemSource::from_side(3), 0, true).error(), TelemetryError::bad_arg());
  EXPECT_EQ(relay->set_source_route_mode(ItemSource::from_side(3), RouteSelectionMode::Fanout).error(),
            TelemetryError::bad_arg());
  // An unregistered type is refused before the sides are looked at.
  EXPECT_EQ(relay->set_typed_route(ItemSource::from_side(3), 3999, 9, true).error(), TelemetryError::invalid_type());
  EXPECT_EQ(relay->clear_typed_route(local, 3999, 0).error(), TelemetryError::invalid_type());
  RelayTestSeam::with_state(*relay, [](RelayState& s) {
    EXPECT_EQ(s.routes.overrides.size(), 1u);
    EXPECT_TRUE(s.routes.modes.empty());
  });
}

TEST(RelayRoutes, WeightsAndModesResetTheCursorPrioritiesKeepIt) {
  uint64_t now = 1000;
  auto relay = make_relay(&now);
  FrameLog log;
  relay->add_side("a", log.tx(), false);
  const ItemSource local = ItemSource::local();
  // Planting a cursor of 5 for the local source makes any removal of it visible.
  const auto set_cursor = [&] { RelayTestSeam::with_state(*relay, [&](RelayState& s) { s.routes.cursors[local] = 5; }); };
  const auto has_cursor = [&] {
    return RelayTestSeam::with_state(*relay, [&](RelayState& s) { return s.routes.cursors.contains(local); });
  };
  set_cursor();
  ASSERT_TRUE(relay->set_route_priority(local, 0, 2).ok());
  EXPECT_TRUE(has_cursor());
  ASSERT_TRUE(relay->set_route_weight(local, 0, 2).ok());
  EXPECT_FALSE(has_cursor());
  set_cursor();
  ASSERT_TRUE(relay->clear_route_weight(local, 0).ok());
  EXPECT_FALSE(has_cursor());
  set_cursor();
  ASSERT_TRUE(relay->clear_source_route_mode(local).ok());
  EXPECT_FALSE(has_cursor());
}

TEST(RelayRoutes, RouteAllowedFollowsTheSharedRules) {
  relay_test_type(50);
  relay_test_type(51);
  // Each shared case sets up routes on a fresh relay with three sides, then checks the allow
  // verdict for one source, type and egress. `c.what` names the case that failed.
  for (const auto& c : testing::route_allow_cases<Relay>(false)) {
    uint64_t now = 1000;
    auto relay = make_relay(&now);
    FrameLog log;
    for (int i = 0; i < 3; ++i) relay->add_side("s", log.tx(), false);
    c.setup(*relay);
    EXPECT_EQ(RelayTestSeam::route_allowed(*relay, c.source, c.ty, c.egress), c.allowed) << c.what;
  }
}

TEST(RelayQueues, ClearingAndSwitchesPurgeTheRightItems) {
  uint64_t now = 1000;
  auto relay = make_relay(&now);
  FrameLog log;
  for (int i = 0; i < 3; ++i) relay->add_side("s", log.tx(), false);
  const uint32_t ty = relay_test_type(52);
  // Queues three TX items (side 0 to 1, side 1 to 0, side 0 to 2) and one replay entry, and sets
  // starvation to 3.
  const auto fill = [&] {
    RelayTestSeam::with_state(*relay, [&](RelayState& s) {
      s.tx_queue.clear();
      s.replay_queue.clear();
      ASSERT_TRUE(s.push_tx({1, RouterItem(relay_packet(ty)), 10, ItemSource::from_side(0)}).ok());
      ASSERT_TRUE(s.push_tx({0, RouterItem(relay_packet(ty)), 10, ItemSource::from_side(1)}).ok());
      ASSERT_TRUE(s.push_tx({2, RouterItem(relay_packet(ty)), 10, ItemSource::from_side(0)}).ok());
      ASSERT_TRUE(s.push_replay({SharedBytes(std::vector<uint8_t>(8, 1)), 1, 5}).ok());
      s.tx_starvation = 3;
    });
  };
  using Counts = std::pair<size_t, size_t>;  // TX items, replay items
  const auto counts = [&] {
    return RelayTestSeam::with_state(*relay, [](RelayState& s) {
      return std::pair(s.tx_queue.len(), s.replay_queue.len());
    });
  };
  fill();
  // Turning off egress on side 1 drops only the item bound for side 1, and it also empties the
  // replay queue.
  ASSERT_TRUE(relay->set_side_egress_enabled(1, false).ok());
  EXPECT_EQ(counts(), Counts(2, 0));  // what came from side 1 stays
  // Egress is turned back on so that the next scenario starts from the default state.
  ASSERT_TRUE(relay->set_side_egress_enabled(1, true).ok());
  fill();
  ASSERT_TRUE(relay->remove_side(1).ok());
  EXPECT_EQ(counts(), Counts(1, 0));  // to or from side 1: gone
  fill();
  // clear_queues keeps the replay entry but resets the starvation count, whereas clear_tx_queue
  // empties both queues.
  relay->clear_queues();
  EXPECT_EQ(counts(), Counts(0, 1));
  RelayTestSeam::with_state(*relay, [](RelayState& s) { EXPECT_EQ(s.tx_starvation, 0); });
  fill();
  relay->clear_tx_queue();
  EXPECT_EQ(counts(), Counts(0, 0));
}

}  // namespace
}  // namespace vorl
