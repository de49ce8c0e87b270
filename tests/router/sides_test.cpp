/*
 * Checks how a router manages sides and the route settings that name them, using do-nothing
 * transmit callbacks and reading private state through the test seam. Side ids are slots: the
 * lowest free one is reused, and free slots at the end are trimmed. Removing a side purges every
 * table, channel and queued entry that names it. Ingress and egress switches gate reception and
 * sending. Route setters validate side ids, and route_allowed is checked against a shared table of
 * override cases.
 */
#include <gtest/gtest.h>

#include "router_fixture.h"
#include "support/route_allow_cases.h"
#include "support/router_test_seam.h"

namespace vorl {
namespace {

using testing::make_router;
using testing::named;
using testing::sample_packet;

// A packed-frame transmit callback that accepts every frame and sends nothing, so the tests
// exercise only the router's bookkeeping.
SideTx packed_tx() {
  return std::make_shared<const PackedSideTx>([](const SharedBytes&) -> Result<void> { return {}; });
}

// The ids of occupied side slots, read under the state lock.
std::vector<uint64_t> in_use(Router& router) {
  return RouterTestSeam::with_state(router, [](RouterState& s) { return s.sides_in_use(); });
}

// Traced: sides 0, 1 and 2 are added; removing 1 leaves {0, 2} and the next add reuses 1. Removing
// 2 trims the last slot, and the next add gets 2 again. Removing 1 and then 2 frees both trailing
// slots together. Removing 5, which is out of range, and 1, which is already free, are both bad
// arguments.
TEST(RouterSides, SlotsAreReusedLowestFirstAndTrimmedAtTheEnd) {
  auto router = make_router(named("slots"));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(router->add_side("s", packed_tx(), false), static_cast<uint64_t>(i));
  ASSERT_TRUE(router->remove_side(1).ok());
  EXPECT_EQ(in_use(*router), (std::vector<uint64_t>{0, 2}));
  EXPECT_EQ(router->add_side("again", packed_tx(), false), 1u);
  ASSERT_TRUE(router->remove_side(2).ok());
  RouterTestSeam::with_state(*router, [](RouterState& s) { EXPECT_EQ(s.sides.size(), 2u); });  // trailing slot dropped
  EXPECT_EQ(router->add_side("end", packed_tx(), false), 2u);
  ASSERT_TRUE(router->remove_side(1).ok());
  ASSERT_TRUE(router->remove_side(2).ok());
  RouterTestSeam::with_state(*router,
                             [](RouterState& s) { EXPECT_EQ(s.sides.size(), 1u); });  // trailing free slots go together
  EXPECT_EQ(router->remove_side(5).error(), TelemetryError::bad_arg());
  EXPECT_EQ(router->remove_side(1).error(), TelemetryError::bad_arg());
}

TEST(RouterSides, NamesAndFramingSettings) {
  auto router = make_router(named("framing"));
  // The third argument turns on the reliable flag checked below. The name is not valid UTF-8 and
  // is stored empty.
  const uint64_t plain = router->add_side("\xff", packed_tx(), true);
  const uint64_t small = router->add_side("small", packed_tx(), false,
                                          {.kind = AddSideOptions::Kind::SmallPackets, .max_frame_bytes = 300});
  const uint64_t v4 = router->add_side(
      "v4", packed_tx(), false, {.kind = AddSideOptions::Kind::Profile, .profile = SideTransportProfile::Ipv4Like});
  const uint64_t v6 = router->add_side("v6", packed_tx(), false,
                                       {.kind = AddSideOptions::Kind::Profile,
                                        .profile = SideTransportProfile::Ipv6Like,
                                        .compact_header_target_bytes = 32,
                                        .max_side_transport_templates = 9});
  // Default options do not frame envelopes. SmallPackets turns on header templates and keeps the
  // given frame limit of 300. The Ipv4Like profile brings a compact header target of 20 and
  // timestamp omission for all types. Ipv6Like keeps the explicit 32 and 9 and leaves link-local
  // off. Every added side gets framing and stats entries.
  RouterTestSeam::with_state(*router, [&](RouterState& s) {
    EXPECT_TRUE(s.side(plain)->name.empty());  // not UTF-8
    EXPECT_TRUE(s.side(plain)->reliable_enabled);
    EXPECT_FALSE(s.side(plain)->framing.frames_envelopes());
    EXPECT_TRUE(s.side(small)->framing.header_template_enabled);
    EXPECT_EQ(s.side(small)->framing.max_frame_bytes, 300u);
    EXPECT_EQ(s.side(v4)->framing.compact_header_target_bytes, 20u);
    EXPECT_TRUE(s.side(v4)->framing.timestamp_omission_all_types);
    EXPECT_EQ(s.side(v6)->framing.compact_header_target_bytes, 32u);
    EXPECT_EQ(s.side(v6)->framing.max_side_transport_templates, 9u);
    EXPECT_FALSE(s.side(v6)->link_local_enabled);
    EXPECT_TRUE(s.framing.contains(v6));
    EXPECT_TRUE(s.stats.sides.contains(v6));
  });
}

// Removing a side must drop its link estimate, or the slot's next owner would inherit the old
// measurements.
TEST(RouterSides, AReusedSlotMeasuresItsLinkAfresh) {
  auto router = make_router(named("reuse"));
  const uint64_t id = router->add_side("s", packed_tx(), false);
  ASSERT_TRUE(router->note_side_link_probe_sample(id, 100, 0, 10).ok());
  ASSERT_TRUE(router->remove_side(id).ok());
  ASSERT_EQ(router->add_side("t", packed_tx(), false), id);
  ASSERT_TRUE(router->note_side_link_probe_sample(id, 50, 10, 20).ok());
  RouterTestSeam::with_state(*router, [&](RouterState& s) {
    EXPECT_EQ(s.link_estimates.at(id).sample_count, 1u);
    // One sample of 50 bytes over a 10 ms window gives 5000 per second, so nothing from the
    // earlier sample of 100 bytes in 10 ms survived the reuse.
    EXPECT_EQ(s.link_estimates.at(id).estimated_capacity_bps, 5000u);
  });
}

TEST(RouterSides, RemovalPurgesEverythingThatNamesTheSide) {
  auto router = make_router(named("purge"));
  // Three sides 0, 1 and 2, with reliable delivery on. Side 1 is then named as a route source, an
  // egress, a typed and weighted target and a link, and in channels, discovery, queues and return
  // routes.
  for (int i = 0; i < 3; ++i) router->add_side("s", packed_tx(), true);
  const ItemSource from1 = ItemSource::from_side(1);
  ASSERT_TRUE(router->set_route(from1, 2, true).ok());
  ASSERT_TRUE(router->set_route(ItemSource::local(), 1, false).ok());
  ASSERT_TRUE(router->set_route(ItemSource::local(), 2, true).ok());
  ASSERT_TRUE(router->set_typed_route(ItemSource::local(), 5, 1, true).ok());
  ASSERT_TRUE(router->set_route_weight(from1, 0, 4).ok());
  ASSERT_TRUE(router->set_route_priority(ItemSource::local(), 1, 4).ok());
  ASSERT_TRUE(router->set_source_route_mode(from1, RouteSelectionMode::Weighted).ok());
  (void)router->note_side_link_probe_sample(1, 100, 0, 10);
  RouterTestSeam::with_state(*router, [&](RouterState& s) {
    s.routes.cursors[from1] = 3;
    s.reliable.tx_channel(1, 9).history[1] = {};
    s.reliable.rx_channel(1, 9).reorder[2] = SharedBytes(std::vector<uint8_t>{1});
    s.reliable.return_routes.note(77, 1, 32);
    s.reliable.return_routes.note(78, 2, 32);
    s.discovery.routes[1] = SideTopology{};
    s.timesync_slow_sides[1] = 5;
    const Packet p = sample_packet(10);
    ASSERT_TRUE(s.push_tx(TxQueueEntry(DirectedRequest{ItemSource::local(), RouterItem(p), 1}, false, 10)).ok());
    ASSERT_TRUE(s.push_tx(TxQueueEntry(DirectedRequest{ItemSource::local(), RouterItem(p), 2}, false, 10)).ok());
    ASSERT_TRUE(s.push_tx(TxQueueEntry(ForwardRequest{SharedBytes(std::vector<uint8_t>{1}), 1}, false, 10)).ok());
    ASSERT_TRUE(s.push_tx(TxQueueEntry(RouteRequest{RouterItem(p)}, false, 10)).ok());
    ASSERT_TRUE(s.push_rx({from1, RouterItem(p), 10}).ok());
    ASSERT_TRUE(s.push_rx({ItemSource::from_side(2), RouterItem(p), 10}).ok());
  });
  // After the removal, any override that names side 1 as source or egress goes, so weights and
  // modes keyed on side 1 as the source vanish too. Return route 77 points at side 1 and goes,
  // while 78 stays. Queued sends directed or forwarded to side 1 and receptions from it are
  // dropped, while the routed request and the reception from side 2 remain.
  ASSERT_TRUE(router->remove_side(1).ok());
  RouterTestSeam::with_state(*router, [&](RouterState& s) {
    EXPECT_EQ(s.routes.overrides.size(), 1u);  // (Local, 2) stays
    EXPECT_TRUE(s.routes.overrides.contains({ItemSource::local(), 2}));
    EXPECT_TRUE(s.routes.typed_overrides.empty());
    EXPECT_TRUE(s.routes.weights.empty());
    EXPECT_TRUE(s.routes.priorities.empty());
    EXPECT_TRUE(s.routes.modes.empty());
    EXPECT_TRUE(s.routes.cursors.empty());
    EXPECT_FALSE(s.link_estimates.contains(1));
    EXPECT_FALSE(s.framing.contains(1));
    EXPECT_FALSE(s.stats.sides.contains(1));
    EXPECT_FALSE(s.timesync_slow_sides.contains(1));
    EXPECT_FALSE(s.discovery.routes.contains(1));
    EXPECT_TRUE(s.reliable.tx_channels.empty());
    EXPECT_TRUE(s.reliable.rx_channel(1, 9).reorder.empty());
    EXPECT_FALSE(s.reliable.return_routes.find(77).has_value());
    EXPECT_TRUE(s.reliable.return_routes.find(78).has_value());
    EXPECT_EQ(s.tx_queue.len(), 2u);  // the send to side 2 and the Route request
    EXPECT_EQ(s.rx_queue.len(), 1u);
    EXPECT_TRUE(s.framing.contains(2));
  });
}

TEST(RouterSides, IngressAndEgressSwitches) {
  auto router = make_router(named("switches"));
  router->add_side("a", packed_tx(), false);
  router->add_side("b", packed_tx(), false);
  // Traced: side 0 exists and passes. Side 7 was never added and fails as invalid. Disabling
  // ingress makes the check fail, and re-enabling restores it.
  EXPECT_TRUE(RouterTestSeam::check_ingress(*router, 0).ok());
  EXPECT_EQ(RouterTestSeam::check_ingress(*router, 7).error(), TelemetryError::handler("router: invalid side id"));
  ASSERT_TRUE(router->set_side_ingress_enabled(0, false).ok());
  EXPECT_EQ(RouterTestSeam::check_ingress(*router, 0).error(),
            TelemetryError::handler("router: ingress disabled for side id"));
  ASSERT_TRUE(router->set_side_ingress_enabled(0, true).ok());
  EXPECT_TRUE(RouterTestSeam::check_ingress(*router, 0).ok());
  // Egress on a side that does not exist is a bad argument rather than an error from a handler.
  EXPECT_EQ(router->set_side_egress_enabled(9, false).error(), TelemetryError::bad_arg());

  RouterTestSeam::with_state(*router, [&](RouterState& s) {
    const Packet p = sample_packet(10);
    ASSERT_TRUE(s.push_tx(TxQueueEntry(DirectedRequest{ItemSource::local(), RouterItem(p), 1}, false, 10)).ok());
    ASSERT_TRUE(s.push_tx(TxQueueEntry(RouteRequest{RouterItem(p)}, false, 10)).ok());
  });
  // Disabling egress on side 1 drops the send already queued for it, leaving only the routed
  // request, and route_allowed then refuses that side.
  ASSERT_TRUE(router->set_side_egress_enabled(1, false).ok());
  RouterTestSeam::with_state(*router, [&](RouterState& s) {
    EXPECT_EQ(s.tx_queue.len(), 1u);
    EXPECT_FALSE(s.route_allowed(ItemSource::local(), 10, 1));
  });
}

TEST(RouterRoutes, SettersValidateAndRestartTheSchedule) {
  uint64_t now = 100;
  auto router = make_router(named("setters"), &now);
  router->add_side("a", packed_tx(), false);
  // Only side 0 exists, so egress 3 and source side 4 are rejected, while the local source is
  // always valid.
  EXPECT_EQ(router->set_route(ItemSource::local(), 3, true).error(), TelemetryError::bad_arg());
  EXPECT_EQ(router->set_route(ItemSource::from_side(4), 0, true).error(), TelemetryError::bad_arg());
  EXPECT_TRUE(router->set_source_route_mode(ItemSource::local(), RouteSelectionMode::Failover).ok());
  EXPECT_EQ(router->set_source_route_mode(ItemSource::from_side(4), RouteSelectionMode::Failover).error(),
            TelemetryError::bad_arg());
  now = 500;
  // Route changes restart the announce schedule: the next announcement is due at the current time,
  // 500, with a burst of three on side 0.
  EXPECT_TRUE(router->clear_route(ItemSource::local(), 0).ok());  // nothing to clear: still succeeds
  RouterTestSeam::with_state(*router, [](RouterState& s) {
    EXPECT_EQ(s.discovery.next_announce_ms, 500u);
    EXPECT_EQ(s.discovery.schedules.at(0).burst_left, 3u);
  });
  // A weight restarts the rotation; a priority does not.
  RouterTestSeam::with_state(*router, [](RouterState& s) { s.routes.cursors[ItemSource::local()] = 5; });
  ASSERT_TRUE(router->set_route_priority(ItemSource::local(), 0, 1).ok());
  RouterTestSeam::with_state(*router, [](RouterState& s) { EXPECT_EQ(s.routes.cursors.at(ItemSource::local()), 5u); });
  ASSERT_TRUE(router->set_route_weight(ItemSource::local(), 0, 2).ok());
  RouterTestSeam::with_state(*router,
                             [](RouterState& s) { EXPECT_FALSE(s.routes.cursors.contains(ItemSource::local())); });
}

// Each case gets a fresh router with three sides, so no override from one case leaks into the
// next. The case's setup applies its overrides through the public setters before route_allowed is
// read under the lock.
TEST(RouterRoutes, RouteAllowedOverPlainAndTypedOverrides) {
  for (const auto& c : testing::route_allow_cases<Router>(true)) {
    auto router = make_router(named("allow"));
    for (int i = 0; i < 3; ++i) router->add_side("s", packed_tx(), false);
    c.setup(*router);
    RouterTestSeam::with_state(
        *router, [&](RouterState& s) { EXPECT_EQ(s.route_allowed(c.source, c.ty, c.egress), c.allowed) << c.what; });
  }
}

}  // namespace
}  // namespace vorl
