#include <gtest/gtest.h>

#include "crypto/key_sources.h"
#include "packet/node_key.h"
#include "router_fixture.h"
#include "support/router_test_seam.h"

namespace vorl {
namespace {

using testing::make_router;
using testing::named;

SideTx packed_tx() {
  return std::make_shared<const PackedSideTx>([](const SharedBytes&) -> Result<void> { return {}; });
}

// Endpoint 60 has a local handler on the routers of these tests; 61 and 62 do not.
std::unique_ptr<Router> router_with_sides(int sides, uint64_t* now = nullptr, std::string name = "selector") {
  RouterConfig config = named(name);
  config.handlers = std::make_shared<const std::vector<EndpointHandler>>(
      std::vector<EndpointHandler>{EndpointHandler::for_packets(60, [](const Packet&) -> Result<void> { return {}; })});
  auto router = make_router(std::move(config), now);
  for (int i = 0; i < sides; ++i) router->add_side("s", packed_tx(), false);
  return router;
}

uint32_t type_to(std::vector<uint32_t> endpoints, ReliableMode reliable = ReliableMode::None, std::string name = "") {
  static uint32_t next = 900;
  for (uint32_t id : endpoints) (void)schema_registry().ensure_handler_endpoint(id);
  const uint32_t id = next++;
  if (name.empty()) name = "ROUTED_" + std::to_string(id);
  EXPECT_TRUE(schema_registry()
                  .register_data_type({.id = id,
                                       .name = name,
                                       .shape = PacketShape::dynamic_of(MessageDataType::UInt8),
                                       .endpoints = endpoints,
                                       .reliable = reliable})
                  .ok());
  return id;
}

RouterItem item(uint32_t ty, std::vector<uint32_t> endpoints, std::vector<uint64_t> destinations = {},
                std::string sender = "origin") {
  return RouterItem(Packet::create(ty, endpoints, sender, 1, 1, std::vector<uint8_t>{1}, std::nullopt,
                                   SharedArray<uint64_t>(std::span<const uint64_t>(destinations)))
                        .value());
}

std::vector<uint64_t> route(Router& router, const RouterItem& it, ItemSource source = ItemSource::local()) {
  auto routes = RouterTestSeam::select_routes(router, it, source);
  EXPECT_TRUE(routes.ok()) << routes.error().debug_string();
  return routes.value_or({});
}

TEST(RouteSelection, WithoutDiscoveryOnlyASingleAllowedSideIsUsed) {
  const uint32_t ty = type_to({61});
  auto one = router_with_sides(1);
  EXPECT_EQ(route(*one, item(ty, {61})), std::vector<uint64_t>{0});
  auto two = router_with_sides(2);
  EXPECT_TRUE(route(*two, item(ty, {61})).empty());  // a local packet does not guess
  EXPECT_EQ(route(*two, item(ty, {61}), ItemSource::from_side(0)), std::vector<uint64_t>{1});  // never back
  EXPECT_EQ(route(*two, item(ty, {61}), ItemSource::from_side(1)), std::vector<uint64_t>{0});
  // An explicit local route configuration with no topology still routes nowhere
  // without discovery records: the single-side rule applies first.
  ASSERT_TRUE(two->set_route(ItemSource::local(), 1, false).ok());
  EXPECT_EQ(route(*two, item(ty, {61})), std::vector<uint64_t>{0});
}

// Selections made before a link-local endpoint is registered must not decide
// the ones after it. Placed ahead of every other test of this executable
// that registers one, so that its first selection sees a registry without.
TEST(RouteSelection, LinkLocalEndpointRegisteredLaterIsHonoured) {
  const uint32_t ordinary = type_to({61});
  auto two = router_with_sides(2);
  EXPECT_EQ(route(*two, item(ordinary, {61}), ItemSource::from_side(0)), std::vector<uint64_t>{1});
  ASSERT_TRUE(schema_registry().register_endpoint({.id = 64, .name = "LINK_LOCAL_64", .link_local_only = true}).ok());
  const uint32_t link_local = type_to({64});
  EXPECT_TRUE(route(*two, item(link_local, {64}), ItemSource::from_side(0)).empty());
  EXPECT_EQ(route(*two, item(ordinary, {61}), ItemSource::from_side(0)), std::vector<uint64_t>{1});
}

// No side of a router carries link-local traffic: an item whose every
// endpoint is link-local stays home, whichever side would have taken it; one
// ordinary endpoint among them lets it travel.
TEST(RouteSelection, LinkLocalItemsTakeNoSide) {
  ASSERT_TRUE(schema_registry().register_endpoint({.id = 63, .name = "LINK_LOCAL_63", .link_local_only = true}).ok());
  const uint32_t link_local = type_to({63});
  const uint32_t mixed = type_to({61, 63});
  auto two = router_with_sides(2);
  EXPECT_TRUE(route(*two, item(link_local, {63}), ItemSource::from_side(0)).empty());
  EXPECT_EQ(route(*two, item(mixed, {61, 63}), ItemSource::from_side(0)), std::vector<uint64_t>{1});
  auto one = router_with_sides(1);
  EXPECT_TRUE(route(*one, item(link_local, {63})).empty());
  EXPECT_EQ(route(*one, item(mixed, {61, 63})), std::vector<uint64_t>{0});
}

TEST(RouteSelection, LocallyHandledPacketsStayHome) {
  const uint32_t ty = type_to({60});
  auto router = router_with_sides(1);
  EXPECT_TRUE(route(*router, item(ty, {60})).empty());
  EXPECT_EQ(route(*router, item(ty, {60, 200})), std::vector<uint64_t>{0});
  EXPECT_EQ(route(*router, item(ty, {60, 61})), std::vector<uint64_t>{0});
  EXPECT_EQ(route(*router, item(ty, {60}, {12345})), std::vector<uint64_t>{0});  // addressed elsewhere
}

TEST(RouteSelection, DiscoveryTypesGoEverywhereUnlessAModeSaysOtherwise) {
  auto router = router_with_sides(3);
  const RouterItem announce(
      Packet::create(7, std::vector<uint32_t>{201}, "selector", 1, 1, std::vector<uint8_t>{0, 0, 0, 0}).value());
  EXPECT_EQ(route(*router, announce), (std::vector<uint64_t>{0, 1, 2}));
  ASSERT_TRUE(router->set_source_route_mode(ItemSource::local(), RouteSelectionMode::Failover).ok());
  ASSERT_TRUE(router->set_route_priority(ItemSource::local(), 0, 9).ok());
  EXPECT_EQ(route(*router, announce), std::vector<uint64_t>{1});
}

TEST(RouteSelection, OwnAddressIsNoDestination) {
  const uint32_t ty = type_to({61});
  auto router = router_with_sides(1, nullptr, "@addr:7");
  EXPECT_EQ(route(*router, item(ty, {61}, {7})), std::vector<uint64_t>{0});
}

// Topology: side 1 reaches endpoints 61 and 62, side 2 only 61, side 3 has a
// stale record.
void learn(Router& router, uint64_t now) {
  RouterTestSeam::with_state(router, [&](RouterState& s) {
    const auto announcer = [&](std::vector<uint32_t> endpoints, std::vector<TopologyBoard> boards = {}) {
      AnnouncerEntry a;
      a.reachable_endpoint_ids = endpoints;
      a.routers = std::move(boards);
      a.last_seen_ms = now;
      return a;
    };
    SideTopology one;
    one.reachable_endpoint_ids = {61, 62};
    one.last_seen_ms = now;
    one.announcers["node-b"] = announcer(
        {61, 62}, {TopologyBoard{"node-b", {61, 62}, {}, {"node-c"}}, TopologyBoard{"node-c", {62}, {}, {"node-b"}}});
    SideTopology two;
    two.reachable_endpoint_ids = {61};
    two.reachable_timesync_sources = {"gps-master"};
    two.last_seen_ms = now;
    two.announcers["node-d"] = announcer({61}, {TopologyBoard{"node-d", {61}, {}, {}}});
    SideTopology three;
    three.reachable_endpoint_ids = {61, 62};
    three.last_seen_ms = now > 40000 ? now - 40000 : 0;
    s.discovery.routes[1] = one;
    s.discovery.routes[2] = two;
    s.discovery.routes[3] = three;
  });
}

TEST(RouteSelection, TopologyCandidatesAndNarrowing) {
  uint64_t now = 100000;
  auto router = router_with_sides(4, &now);
  learn(*router, now);
  const uint32_t unreliable = type_to({61, 62});
  const uint32_t reliable = type_to({61, 62}, ReliableMode::Ordered);
  // Reliable and no destinations: only the best score (side 1 with 2 endpoints).
  EXPECT_EQ(route(*router, item(reliable, {61, 62})), std::vector<uint64_t>{1});
  // Unreliable: both candidates, then nearest-target narrowing by hops
  // (side 1 reaches a matching board at distance 0, side 2 too) and
  // automatic balancing: one side per item, in turn while unprobed.
  const auto first = route(*router, item(unreliable, {61, 62}));
  const auto second = route(*router, item(unreliable, {61, 62}));
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(first, second);
  // A typed override turns balancing off: every candidate.
  ASSERT_TRUE(router->set_typed_route(ItemSource::local(), unreliable, 1, true).ok());
  ASSERT_TRUE(router->set_typed_route(ItemSource::local(), unreliable, 2, true).ok());
  EXPECT_EQ(route(*router, item(unreliable, {61, 62})), (std::vector<uint64_t>{1, 2}));
}

TEST(RouteSelection, DestinationsPickTheSideThatReachesThem) {
  uint64_t now = 100000;
  auto router = router_with_sides(4, &now);
  learn(*router, now);
  const uint32_t ty = type_to({61});
  EXPECT_EQ(route(*router, item(ty, {61}, {node_key("node-c")})), std::vector<uint64_t>{1});
  EXPECT_EQ(route(*router, item(ty, {61}, {node_key("node-d")})), std::vector<uint64_t>{2});
  // Nobody announces the key: a single side reaching the endpoints takes it.
  const uint32_t only_62 = type_to({62});
  EXPECT_EQ(route(*router, item(only_62, {62}, {12345})), std::vector<uint64_t>{1});
}

TEST(RouteSelection, EachDestinationKeepsItsNearestSide) {
  uint64_t now = 100000;
  auto router = router_with_sides(4, &now);
  learn(*router, now);
  const uint32_t ty = type_to({61});
  // node-c lies behind side 1 only, node-d behind side 2 only: both sides go,
  // whichever order the destinations come in, and for each the side that
  // does not reach it is no fallback.
  EXPECT_EQ(route(*router, item(ty, {61}, {node_key("node-c"), node_key("node-d")})), (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(route(*router, item(ty, {61}, {node_key("node-d"), node_key("node-c")})), (std::vector<uint64_t>{1, 2}));
  // node-b is announced by side 1 alone; node-c is a hop behind it on the same side.
  EXPECT_EQ(route(*router, item(ty, {61}, {node_key("node-b"), node_key("node-c")})), std::vector<uint64_t>{1});
}

// Seen from "corner": side 1's announcer "right" reaches "far" three hops
// on; side 0's announcer "left" names "far" too, either as its own neighbour
// or only as a neighbour of "corner" itself (nearer, but back through here).
void learn_two_ways(Router& router, uint64_t now, bool left_reaches_far_itself) {
  RouterTestSeam::with_state(router, [&](RouterState& s) {
    const auto side = [&](const std::string& announcer, std::vector<TopologyBoard> boards) {
      SideTopology route;
      route.reachable_endpoint_ids = {61};
      route.last_seen_ms = now;
      AnnouncerEntry& a = route.announcers[announcer];
      a.reachable_endpoint_ids = {61};
      a.routers = std::move(boards);
      a.last_seen_ms = now;
      return route;
    };
    if (left_reaches_far_itself) {
      s.discovery.routes[0] = side("left", {TopologyBoard{"left", {}, {}, {"corner", "far"}},
                                            TopologyBoard{"far", {61}, {}, {"left"}}});
    } else {
      s.discovery.routes[0] = side("left", {TopologyBoard{"left", {}, {}, {"corner"}},
                                            TopologyBoard{"corner", {}, {}, {"left", "far"}},
                                            TopologyBoard{"far", {61}, {}, {"corner"}}});
    }
    s.discovery.routes[1] = side("right", {TopologyBoard{"right", {}, {}, {"corner", "x"}},
                                           TopologyBoard{"x", {}, {}, {"right", "y"}},
                                           TopologyBoard{"y", {}, {}, {"x", "far"}},
                                           TopologyBoard{"far", {61}, {}, {"y"}}});
  });
}

// A side whose announcer names the destination only by a way that runs
// through this router does not take the packet: it would come back here.
TEST(RouteSelection, NoSideForADestinationReachedOnlyThroughThisRouter) {
  uint64_t now = 100000;
  const uint32_t ty = type_to({61});
  for (const bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "left reaches far itself" : "left reaches far only through corner");
    auto router = router_with_sides(3, &now, "corner");
    learn_two_ways(*router, now, direct);
    // The nearest way is taken, unless it runs back through here.
    const std::vector<uint64_t> expected = direct ? std::vector<uint64_t>{0} : std::vector<uint64_t>{1};
    EXPECT_EQ(route(*router, item(ty, {61}, {node_key("far")})), expected);
    EXPECT_EQ(route(*router, item(ty, {61}, {node_key("far")}), ItemSource::from_side(2)), expected);
  }
}

// A router that is itself the destination routes by the other destinations:
// with none left, it has reached every node it was for and stays.
TEST(RouteSelection, ADestinationRoutesOnlyByTheOthers) {
  uint64_t now = 100000;
  const uint32_t handled = type_to({60});
  auto router = router_with_sides(3, &now, "corner");
  learn_two_ways(*router, now, true);
  EXPECT_EQ(route(*router, item(handled, {60}, {node_key("corner")}), ItemSource::from_side(2)),
            std::vector<uint64_t>{});
  EXPECT_EQ(route(*router, item(handled, {60}, {node_key("corner"), node_key("right")}), ItemSource::from_side(2)),
            std::vector<uint64_t>{1});
}

TEST(RouteSelection, HeartbeatsReachEveryCandidate) {
  uint64_t now = 100000;
  auto router = router_with_sides(4, &now);
  learn(*router, now);
  const uint32_t heartbeat = type_to({61}, ReliableMode::None, "HEARTBEAT");
  EXPECT_EQ(route(*router, item(heartbeat, {61})), (std::vector<uint64_t>{1, 2}));
  ASSERT_TRUE(*schema_registry().remove_data_type(heartbeat));
}

TEST(RouteSelection, RouteCheckMovesNoCursor) {
  auto router = router_with_sides(2);
  const uint32_t ty = type_to({61});
  ASSERT_TRUE(router->set_route(ItemSource::local(), 0, true).ok());  // explicit local routing
  ASSERT_TRUE(router->set_source_route_mode(ItemSource::local(), RouteSelectionMode::Weighted).ok());
  learn(*router, router->clock().now_ms());
  RouterTestSeam::with_state(*router, [](RouterState& s) {
    s.discovery.routes.clear();
    s.discovery.routes[5] = SideTopology{};
  });
  std::vector<uint64_t> chosen;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(RouterTestSeam::select_routes_for_item(*router, item(ty, {61}), ItemSource::local()).value());
    chosen.push_back(route(*router, item(ty, {61})).at(0));
  }
  EXPECT_EQ(chosen, (std::vector<uint64_t>{0, 1, 0, 1}));
}

TEST(RouteSelection, EndToEndDestinationFilter) {
  uint64_t now = 100000;
  auto router = router_with_sides(2, &now);
  router->add_side("packets", std::make_shared<const PacketSideTx>([](const Packet&) -> Result<void> { return {}; }),
                   false);
  const uint32_t plain = type_to({61});
  const uint32_t reliable = type_to({61}, ReliableMode::Ordered);
  RouterTestSeam::with_state(*router, [&](RouterState& s) {
    SideTopology shared;
    shared.announcers["a"] = {.address = 1, .last_seen_ms = now};  // a router: its ADDRESS came
    shared.announcers["b"] = {.address = 1, .last_seen_ms = now};  // a router: its ADDRESS came
    s.discovery.routes[1] = shared;
    std::map<uint64_t, uint64_t> unreliable_dest = {{10, 0}, {11, 1}, {12, 2}, {13, 9}};
    RouterTestSeam::filter_end_to_end_destinations(*router, s, plain, unreliable_dest);
    EXPECT_EQ(unreliable_dest, (std::map<uint64_t, uint64_t>{{10, 0}}));
    std::map<uint64_t, uint64_t> reliable_dest = {{10, 0}, {11, 1}, {12, 2}};
    RouterTestSeam::filter_end_to_end_destinations(*router, s, reliable, reliable_dest);
    EXPECT_EQ(reliable_dest, (std::map<uint64_t, uint64_t>{{10, 0}, {11, 1}}));
  });
}

TEST(EndToEndPolicy, ModesPoliciesAndKeys) {
  using P = E2eEncryptionPolicy;
  static uint32_t next = 1100;
  const auto type_with = [&](P policy) {
    const uint32_t id = next++;
    EXPECT_TRUE(schema_registry()
                    .register_data_type({.id = id,
                                         .name = "SEALED_" + std::to_string(id),
                                         .shape = PacketShape::dynamic_of(MessageDataType::UInt8),
                                         .e2e_encryption = policy})
                    .ok());
    return id;
  };
  const uint32_t off = type_with(P::PreferOff), on = type_with(P::PreferOn), required = type_with(P::RequireOn);
  struct Row {
    uint8_t mode;
    uint32_t ty;
    bool required;
  };
  const std::vector<Row> rows = {
      {0, off, false}, {0, on, false}, {0, required, true}, {1, on, false},  {1, required, true},
      {2, off, false}, {2, on, true},  {2, required, true}, {3, off, true},  {3, 0, true},
      {3, 5, false},   {3, 18, false}, {2, 4242, false},    {3, 4242, true},
  };
  for (const Row& row : rows) {
    RouterConfig config = named("policy");
    config.e2e_mode = static_cast<E2eMode>(row.mode);
    auto router = make_router(std::move(config));
    SCOPED_TRACE("mode " + std::to_string(row.mode) + " type " + std::to_string(row.ty));
    EXPECT_EQ(RouterTestSeam::e2e_required(*router, row.ty), row.required);
    crypto_key_sources().software_keys.clear();
    EXPECT_FALSE(RouterTestSeam::type_requires_e2e(*router, row.ty));
    ASSERT_TRUE(crypto_key_sources().software_keys.register_key(1, std::vector<uint8_t>(32, 1)).ok());
    EXPECT_EQ(RouterTestSeam::type_requires_e2e(*router, row.ty), row.required && row.mode != 0);
    crypto_key_sources().software_keys.clear();
  }
}

}  // namespace
}  // namespace vorl
