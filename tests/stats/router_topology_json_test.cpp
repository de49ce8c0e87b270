// The topology a router exports, written as compact JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config/schema_registry.h"
#include "discovery/topology_tables.h"
#include "router/router_fixture.h"
#include "stats/topology_json.h"
#include "support/router_test_seam.h"

namespace vorl {
namespace {

using testing::ManualClock;

// Transmit callback that drops each frame and reports success.
SideTx discard() {
  return std::make_shared<const PackedSideTx>([](const SharedBytes&) -> Result<void> { return {}; });
}

// Builds the router named "hub" with one handler on endpoint 93, so its own board advertises
// TOPOLOGY_PROBE. Every test registers the same id again, so the registration result is discarded.
std::unique_ptr<Router> hub_router(uint64_t* now) {
  (void)schema_registry().register_endpoint({.id = 93, .name = "TOPOLOGY_PROBE"});
  RouterConfig config = RouterConfig::from_handlers(
      {EndpointHandler::for_packets(93, [](const Packet&) -> Result<void> { return {}; })});
  config.hostname = SharedText("hub");
  return std::make_unique<Router>(std::move(config), std::make_unique<ManualClock>(now));
}

// `sender` heard on `side` at `last_seen`, reporting `boards`.
void hear(RouterState& state, uint64_t side, const std::string& sender, uint64_t last_seen,
          std::vector<TopologyBoard> boards = {}, std::vector<uint32_t> address_endpoints = {}) {
  // operator[] creates the side's route entry and the sender's announcer entry on first use.
  AnnouncerEntry& entry = state.discovery.routes[side].announcers[sender];
  entry.address = 1;  // routers all: their ADDRESS came
  entry.routers = std::move(boards);
  entry.address_endpoint_ids = std::move(address_endpoints);
  entry.last_seen_ms = last_seen;
  // The entry is edited directly, so it is normalized and the side summary rebuilt; otherwise the
  // side figures would not reflect it. The export shows sorted lists, e.g. endpoints {94, 93} come
  // out as [93, 94].
  normalize_announcer_entry(entry);
  recompute_side_summary(state.discovery.routes[side]);
}

// A hub with a leaf (which reports a node behind it) on one side, a node
// whose clock runs ahead on another, and one announcer gone quiet 40 s ago.
TEST(RouterTopologyJson, SmallNetworkWholeText) {
  // Ages in the text are now minus last_seen: leaf gives 50000 - 49000 = 1000. Lone, seen at 50500
  // ahead of the clock, reads 0.
  uint64_t now = 50000;
  auto hub = hub_router(&now);
  ASSERT_EQ(hub->add_side("north", discard(), false), 0u);
  ASSERT_EQ(hub->add_side("unused", discard(), false), 1u);
  ASSERT_EQ(hub->add_side("east", discard(), false), 2u);
  // Removing side 1 leaves routes for side ids 0 and 2 only.
  ASSERT_TRUE(hub->remove_side(1).ok());
  RouterTestSeam::with_state(*hub, [&](RouterState& state) {
    hear(state, 0, "leaf", 49000,
         {{.sender_id = "leaf", .endpoints = {94, 93}, .timesync_sources = {"gps"},
           .connections = {"leaf", "hub", "far"}},
          {.sender_id = "far", .endpoints = {95}, .connections = {"leaf"}}},
         {202});
    // Last seen 40000 ms before now, so "old" is expired: it and its board are missing from the
    // text.
    hear(state, 0, "old", 10000, {{.sender_id = "old", .endpoints = {92}}});
    hear(state, 2, "lone", 50500);
    // These schedule values are overwritten by the expiry: the text shows the interval back at 250
    // and the next announce at now, 50000.
    state.discovery.current_announce_interval_ms = 8000;
    state.discovery.next_announce_ms = 58000;
  });

  const std::string text = write_topology_json(hub->export_topology());
  const std::string far_board =
      R"({"sender_id":"far","reachable_endpoints":["endpoint_95"],"reachable_endpoint_ids":[95],)"
      R"("reachable_timesync_sources":[],"connections":["leaf"]})";
  // Leaf's own board drops "leaf" from its connections, leaving ["far","hub"].
  const std::string leaf_board =
      R"({"sender_id":"leaf","reachable_endpoints":["TOPOLOGY_PROBE","endpoint_94"],)"
      R"("reachable_endpoint_ids":[93,94],"reachable_timesync_sources":["gps"],"connections":["far","hub"]})";
  // "old" is expired, which restarts the schedule at now; the ADDRESS list's
  // 202 stays out of the export.
  EXPECT_EQ(text,
            R"({"advertised_endpoints":["TOPOLOGY_PROBE","endpoint_94","endpoint_95"],)"
            R"("advertised_endpoint_ids":[93,94,95],"advertised_timesync_sources":["gps"],)"
            R"("routers":[)" +
                far_board +
                R"(,{"sender_id":"hub","reachable_endpoints":["TOPOLOGY_PROBE"],"reachable_endpoint_ids":[93],)"
                R"("reachable_timesync_sources":[],"connections":["leaf","lone"]},)" +
                leaf_board +
                // An announcer that reported no boards stands for itself.
                R"(,{"sender_id":"lone","reachable_endpoints":[],"reachable_endpoint_ids":[],)"
                R"("reachable_timesync_sources":[],"connections":["hub"]})"
                R"(],"links":[{"source":"far","target":"leaf"},{"source":"hub","target":"leaf"},)"
                R"({"source":"hub","target":"lone"}],)"
                R"("routes":[{"side_id":0,"side_name":"north",)"
                R"("reachable_endpoints":["TOPOLOGY_PROBE","endpoint_94","endpoint_95"],)"
                R"("reachable_endpoint_ids":[93,94,95],"reachable_network_variables":[],)"
                R"("reachable_timesync_sources":["gps"],)"
                R"("announcers":[{"sender_id":"leaf","reachable_endpoints":["TOPOLOGY_PROBE","endpoint_94","endpoint_95"],)"
                R"("reachable_endpoint_ids":[93,94,95],"reachable_network_variables":[],)"
                R"("reachable_timesync_sources":["gps"],"routers":[)" +
                far_board + "," + leaf_board +
                R"(],"last_seen_ms":49000,"age_ms":1000}],"last_seen_ms":49000,"age_ms":1000},)"
                R"({"side_id":2,"side_name":"east","reachable_endpoints":[],"reachable_endpoint_ids":[],)"
                R"("reachable_network_variables":[],"reachable_timesync_sources":[],)"
                R"("announcers":[{"sender_id":"lone","reachable_endpoints":[],"reachable_endpoint_ids":[],)"
                R"("reachable_network_variables":[],"reachable_timesync_sources":[],"routers":[],)"
                R"("last_seen_ms":50500,"age_ms":0}],"last_seen_ms":50500,"age_ms":0}],)"
                R"("current_announce_interval_ms":250,"next_announce_ms":50000})");

  // Routers are ordered by sender id (far, hub, leaf, lone), so index 1 is the hub, connected to
  // the senders heard on its sides.
  const nlohmann::json parsed = nlohmann::json::parse(text);
  EXPECT_EQ(parsed["routes"].size(), 2u);
  EXPECT_EQ(parsed["routers"].size(), 4u);
  EXPECT_EQ(parsed["routers"][1]["connections"], nlohmann::json::parse(R"(["leaf","lone"])"));
}

// Nothing expires: the schedule runs on untouched.
TEST(RouterTopologyJson, NoExpiryKeepsTheSchedule) {
  uint64_t now = 50000;
  auto hub = hub_router(&now);
  hub->add_side("north", discard(), false);
  RouterTestSeam::with_state(*hub, [&](RouterState& state) {
    hear(state, 0, "leaf", 20000);  // exactly 30 s: still fresh
    state.discovery.current_announce_interval_ms = 8000;
    state.discovery.next_announce_ms = 58000;
  });
  const TopologySnapshot snapshot = hub->export_topology();
  // With no expiry, the schedule values set above come back unchanged.
  EXPECT_EQ(snapshot.current_announce_interval_ms, 8000u);
  EXPECT_EQ(snapshot.next_announce_ms, 58000u);
  ASSERT_EQ(snapshot.routes.size(), 1u);
  EXPECT_EQ(snapshot.routes[0].announcers.size(), 1u);
}

// A router that has heard nobody: its own board only, and a schedule not
// yet started (it starts with the first side).
TEST(RouterTopologyJson, AloneWithoutSides) {
  uint64_t now = 700;
  auto hub = hub_router(&now);
  // With no sides there are no routes and no links, and next_announce_ms is still 0.
  EXPECT_EQ(write_topology_json(hub->export_topology()),
            R"({"advertised_endpoints":["TOPOLOGY_PROBE"],"advertised_endpoint_ids":[93],)"
            R"("advertised_timesync_sources":[],"routers":[{"sender_id":"hub","reachable_endpoints":["TOPOLOGY_PROBE"],)"
            R"("reachable_endpoint_ids":[93],"reachable_timesync_sources":[],"connections":[]}],"links":[],)"
            R"("routes":[],"current_announce_interval_ms":250,"next_announce_ms":0})");
}

}  // namespace
}  // namespace vorl
