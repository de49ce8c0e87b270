// The router's own view of the topology: its board, the walk over it, who
// answers requests, the export, and whom a packet is addressed to.
#include <gtest/gtest.h>

#include <memory>

#include "config/schema_registry.h"
#include "packet/node_key.h"
#include "router/router.h"
#include "router/router_fixture.h"
#include "support/router_test_seam.h"

namespace vorl {
namespace {

using testing::ManualClock;

// The manual clock reads *now, so tests move time by assigning to the variable. Each listed
// endpoint gets a handler that accepts every packet and shows up on the router's own board.
std::unique_ptr<Router> router_named(const std::string& name, uint64_t* now, std::vector<uint32_t> endpoints = {}) {
  std::vector<EndpointHandler> handlers;
  for (uint32_t endpoint : endpoints) {
    handlers.push_back(EndpointHandler::for_packets(endpoint, [](const Packet&) -> Result<void> { return {}; }));
  }
  RouterConfig config = RouterConfig::from_handlers(std::move(handlers));
  config.hostname = SharedText(name);
  return std::make_unique<Router>(std::move(config), std::make_unique<ManualClock>(now));
}

// A router heard at `now` (its ADDRESS gave it an address) that reported
// `boards` (none: it stands for itself).
void hear(RouterState& state, uint64_t side, const std::string& sender, uint64_t now,
          std::vector<TopologyBoard> boards = {}) {
  // Setting address marks the entry as heard through an ADDRESS. The entry is normalized before
  // the side summary is rebuilt from it.
  AnnouncerEntry& entry = state.discovery.routes[side].announcers[sender];
  entry.address = 1;
  entry.routers = std::move(boards);
  entry.last_seen_ms = now;
  normalize_announcer_entry(entry);
  recompute_side_summary(state.discovery.routes[side]);
}

// With nothing heard, the walk lands on the router itself. It then answers requests from any other
// name, but not from its own.
TEST(RouterTopology, AloneItPicksItselfAndAnswersOthersOnly) {
  uint64_t now = 1000;
  auto router = router_named("solo", &now);
  RouterTestSeam::with_state(*router, [&](RouterState& state) {
    EXPECT_EQ(RouterTestSeam::topology_walk(*router, state, now), "solo");
    EXPECT_TRUE(RouterTestSeam::should_answer_discovery_request(*router, state, "someone", now));
    EXPECT_FALSE(RouterTestSeam::should_answer_discovery_request(*router, state, "solo", now));
  });
}

TEST(RouterTopology, OwnBoardAndTheCentreOfAStar) {
  // Endpoint 41 is registered as link-local, so advertised_summary without link-local endpoints
  // yields only 40, while the own board and the export carry both.
  ASSERT_TRUE(schema_registry().ensure_handler_endpoint(40).ok());
  (void)schema_registry().register_endpoint({.id = 41, .name = "ROUTER_TOPOLOGY_LINK_LOCAL", .link_local_only = true});
  uint64_t now = 5000;
  auto hub = router_named("hub", &now, {40, 41});
  hub->add_side("a", std::make_shared<const PackedSideTx>([](const SharedBytes&) -> Result<void> { return {}; }),
                false);
  RouterTestSeam::with_state(*hub, [&](RouterState& state) {
    hear(state, 0, "leaf1", now);
    hear(state, 0, "leaf2", now);
    hear(state, 1, "leaf3", now);
    const std::vector<TopologyBoard> all = RouterTestSeam::topology_snapshot(*hub, state, now, true, false, 0);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0],
              (TopologyBoard{.sender_id = "hub", .endpoints = {40, 41}, .connections = {"leaf1", "leaf2", "leaf3"}}));
    EXPECT_EQ(RouterTestSeam::advertised_summary(*hub, state, now, false, true, 0), (std::vector<uint32_t>{40}));
    EXPECT_EQ(RouterTestSeam::topology_walk(*hub, state, now), "hub");
    EXPECT_TRUE(RouterTestSeam::should_answer_discovery_request(*hub, state, "leaf1", now));
  });

  // The export expires what went quiet, restarting the schedule, and lists live sides only.
  now = 36000;
  // At 36000, leaf2 and leaf3, last heard at 5000, are 31000 ms old and expire, while leaf1 is
  // heard again. What remains is one announcer of age 0, one link, and a schedule restarted at
  // 36000 with the first 250 ms interval.
  RouterTestSeam::with_state(*hub, [&](RouterState& state) { hear(state, 0, "leaf1", now); });
  const TopologySnapshot snapshot = hub->export_topology();
  ASSERT_EQ(snapshot.routes.size(), 1u);
  EXPECT_EQ(snapshot.routes[0].side_name, "a");
  ASSERT_EQ(snapshot.routes[0].announcers.size(), 1u);
  EXPECT_EQ(snapshot.routes[0].announcers[0].sender_id, "leaf1");
  EXPECT_EQ(snapshot.routes[0].age_ms, 0u);
  EXPECT_EQ(snapshot.advertised_endpoint_ids, (std::vector<uint32_t>{40, 41}));
  EXPECT_EQ(snapshot.links, (std::vector<TopologyLink>{{"hub", "leaf1"}}));
  EXPECT_EQ(snapshot.next_announce_ms, 36000u);
  EXPECT_EQ(snapshot.current_announce_interval_ms, 250u);
}

// The boards y hears form two groups: x with y, and a, b, c. The test expects the walk to land on
// b, and y to answer no request, not even one from x.
TEST(RouterTopology, TheSmallerGroupAnswersNothing) {
  uint64_t now = 100;
  auto router = router_named("y", &now);
  RouterTestSeam::with_state(*router, [&](RouterState& state) {
    hear(state, 0, "x", now,
         {{.sender_id = "x", .connections = {"y"}},
          {.sender_id = "a", .connections = {"b"}},
          {.sender_id = "b", .connections = {"c"}}});
    EXPECT_EQ(RouterTestSeam::topology_walk(*router, state, now), "b");
    EXPECT_FALSE(RouterTestSeam::should_answer_discovery_request(*router, state, "x", now));
  });
}

// A router named "@addr:17" is addressed by an empty key list or by any list holding 17. A plain
// name set to address 17 by mode 1 is not matched by 17, only by node_key of its name.
TEST(RouterAddressing, NumberedNamesMatchTheirNumberOnly) {
  uint64_t now = 1;
  auto numbered = router_named("@addr:17", &now);
  RouterConfig config;
  config.hostname = SharedText("plain");
  config.address_mode = 1;
  config.requested_address = 17;
  Router plain(std::move(config), std::make_unique<ManualClock>(&now));
  ASSERT_EQ(plain.current_address(), 17u);
  const uint32_t ty = testing::sample_type(10);
  const uint32_t to3[] = {3};
  const uint8_t payload[] = {1};
  // Each packet goes to endpoint 3 with a fixed payload; only the list of destination keys varies.
  const auto addressed = [&](std::initializer_list<uint64_t> keys) {
    return RouterItem(Packet::create(ty, to3, "src", 1, 1, payload, std::nullopt, SharedArray<uint64_t>(keys)).value());
  };
  EXPECT_TRUE(RouterTestSeam::is_addressed_to_self(*numbered, addressed({})).value());
  EXPECT_TRUE(RouterTestSeam::is_addressed_to_self(*numbered, addressed({5, 17})).value());
  EXPECT_FALSE(RouterTestSeam::is_addressed_to_self(plain, addressed({17})).value());
  EXPECT_TRUE(RouterTestSeam::is_addressed_to_self(plain, addressed({node_key("plain")})).value());
}

}  // namespace
}  // namespace vorl
