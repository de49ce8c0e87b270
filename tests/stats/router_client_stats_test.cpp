// What a router tells of one other node: gathered from its discovery
// tables and side counters, written as compact JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config/schema_registry.h"
#include "router/router_fixture.h"
#include "stats/client_stats.h"
#include "support/router_test_seam.h"

namespace vorl {
namespace {

using testing::make_router;
using testing::named;

SideTx discard() {
  return std::make_shared<const PackedSideTx>([](const SharedBytes&) -> Result<void> { return {}; });
}

// `sender` heard on `side` at `last_seen`, announcing what is given.
void hear(RouterState& state, uint64_t side, const std::string& sender, uint64_t last_seen,
          std::vector<uint32_t> endpoints = {}, std::vector<std::string> timesync = {}) {
  AnnouncerEntry& entry = state.discovery.routes[side].announcers[sender];
  entry.reachable_endpoint_ids = std::move(endpoints);
  entry.reachable_timesync_sources = std::move(timesync);
  entry.last_seen_ms = last_seen;
}

TEST(RouterClientStats, UnknownSenderIsNull) {
  uint64_t now = 10;
  auto router = make_router(named("cs-alone"), &now);
  router->add_side("only", discard(), false);
  RouterTestSeam::with_state(*router, [&](RouterState& state) { hear(state, 0, "known", 5); });
  EXPECT_EQ(router->client_stats("stranger"), std::nullopt);
  // Matched byte for byte: another letter case is another sender.
  EXPECT_EQ(router->client_stats("KNOWN"), std::nullopt);
  EXPECT_EQ(write_client_stats_json(router->client_stats("stranger")), "null");
  EXPECT_TRUE(nlohmann::json::parse("null").is_null());
}

// Heard on side 2, then side 0, then on side 5, a slot no side uses any
// more whose discovery entry is still there; the sides' names sort the
// other way round from their ids.
TEST(RouterClientStats, SenderHeardOnSeveralSides) {
  ASSERT_TRUE(schema_registry().register_endpoint({.id = 96, .name = "CLIENT_STATS_PROBE"}).ok());
  uint64_t now = 5000;
  auto router = make_router(named("cs-hub"), &now);
  ASSERT_EQ(router->add_side("zulu", discard(), false), 0u);
  ASSERT_EQ(router->add_side("quiet", discard(), false), 1u);
  ASSERT_EQ(router->add_side("alpha \"2\"", discard(), false), 2u);
  RouterTestSeam::with_state(*router, [&](RouterState& state) {
    hear(state, 2, "leaf", 4200, {97, 96}, {"gps"});
    hear(state, 0, "leaf", 4500, {96, 201}, {"atomic", "gps"});
    hear(state, 0, "LEAF", 4900, {95}, {"other"});
    hear(state, 1, "other", 4900, {95});
    hear(state, 5, "leaf", 4800, {94});
    // Side 0: 3 packets in (40 bytes), 2 out (25 bytes); side 2: one out
    // (100 bytes); side 1, where the sender was not heard, much more.
    state.stats.count_packet_stats(0, 3970, 10);
    state.stats.count_packet_stats(0, 3970, 10);
    state.stats.count_packet_stats(0, 3971, 20);
    state.stats.note_relay_tx_stats(0, 3970, 5);
    state.stats.note_relay_tx_stats(0, 3971, 20);
    state.stats.note_relay_tx_stats(2, 3970, 100);
    state.stats.count_packet_stats(1, 3970, 1000);
    state.stats.note_relay_tx_stats(1, 3970, 1000);
  });

  const std::optional<ClientStats> stats = router->client_stats("leaf");
  ASSERT_TRUE(stats.has_value());
  // Latest sighting 4800 on side 5, 200 ms before now; 201 is dropped, 94
  // to 97 sorted; names sorted apart from the ids, side 5 has none.
  const std::string expected =
      R"({"sender_id":"leaf","connected":true,"side_ids":[0,2,5],"side_names":["alpha \"2\"","zulu"],)"
      R"("last_seen_ms":4800,"age_ms":200,)"
      R"("reachable_endpoints":["endpoint_94","CLIENT_STATS_PROBE","endpoint_97"],)"
      R"("reachable_endpoint_ids":[94,96,97],"reachable_timesync_sources":["atomic","gps"],)"
      R"("packets_sent":3,"packets_received":3,"bytes_sent":125,"bytes_received":40})";
  const std::string text = write_client_stats_json(*stats);
  EXPECT_EQ(text, expected);
  EXPECT_EQ(write_client_stats_json(stats), expected);

  const nlohmann::json parsed = nlohmann::json::parse(text);
  EXPECT_EQ(parsed["side_ids"], nlohmann::json::parse("[0,2,5]"));
  EXPECT_EQ(parsed["side_names"][0], "alpha \"2\"");
  EXPECT_EQ(parsed["bytes_sent"], 125u);
  EXPECT_EQ(parsed["reachable_endpoints"].size(), parsed["reachable_endpoint_ids"].size());

  // Two sides under one name give that name once.
  ASSERT_TRUE(router->remove_side(1).ok());
  ASSERT_EQ(router->add_side("zulu", discard(), false), 1u);
  RouterTestSeam::with_state(*router, [&](RouterState& state) { hear(state, 1, "leaf", 100); });
  const std::optional<ClientStats> again = router->client_stats("leaf");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->side_ids, (std::vector<uint64_t>{0, 1, 2, 5}));
  EXPECT_EQ(again->side_names, (std::vector<std::string>{"alpha \"2\"", "zulu"}));
  EXPECT_EQ(again->last_seen_ms, 4800u);
  // The fresh side 1 has counted nothing yet.
  EXPECT_EQ(again->packets_sent, 3u);
}

// The age at which a sender stops counting as connected; nothing is expired
// by the look-up itself.
TEST(RouterClientStats, ConnectedUpToThirtySeconds) {
  struct Case {
    uint64_t last_seen;
    uint64_t age;
    bool connected;
  };
  const Case cases[] = {
      {.last_seen = 40000, .age = 30000, .connected = true},
      {.last_seen = 39999, .age = 30001, .connected = false},
      {.last_seen = 1000, .age = 69000, .connected = false},
      {.last_seen = 70500, .age = 0, .connected = true},  // the clock went back
  };
  for (const Case& c : cases) {
    uint64_t now = 70000;
    auto router = make_router(named("cs-age"), &now);
    router->add_side("s", discard(), false);
    RouterTestSeam::with_state(*router, [&](RouterState& state) { hear(state, 0, "far", c.last_seen); });
    const std::optional<ClientStats> stats = router->client_stats("far");
    ASSERT_TRUE(stats.has_value()) << c.last_seen;
    EXPECT_EQ(stats->age_ms, c.age) << c.last_seen;
    EXPECT_EQ(stats->connected, c.connected) << c.last_seen;
    EXPECT_EQ(stats->last_seen_ms, c.last_seen);
    EXPECT_EQ(stats->packets_sent + stats->packets_received + stats->bytes_sent + stats->bytes_received, 0u);
  }
}

// The totals stop at the largest u64 rather than wrap.
TEST(ClientStatsBuilder, TotalsSaturate) {
  SideCounters big;
  big.tx_packets.value = UINT64_MAX - 1;
  big.rx_bytes.value = UINT64_MAX;
  SideCounters small;
  small.tx_packets.value = 5;
  small.rx_bytes.value = 1;
  small.rx_packets.value = 2;
  ClientStatsBuilder builder;
  builder.add_side(3, "b", 10, {}, {}, &big);
  builder.add_side(1, "a", 20, {}, {}, &small);
  builder.add_side(2, std::nullopt, 15, {}, {}, nullptr);
  const std::optional<ClientStats> stats = std::move(builder).finish("n", 5);
  ASSERT_TRUE(stats.has_value());
  EXPECT_EQ(stats->packets_sent, UINT64_MAX);
  EXPECT_EQ(stats->bytes_received, UINT64_MAX);
  EXPECT_EQ(stats->packets_received, 2u);
  EXPECT_EQ(stats->side_ids, (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(stats->side_names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(stats->last_seen_ms, 20u);
  EXPECT_EQ(stats->age_ms, 0u);
  EXPECT_TRUE(stats->connected);
}

// A record without a sighting writes null for both times.
TEST(ClientStatsJson, AbsentTimesAreNull) {
  ClientStats stats;
  stats.sender_id = "x\\y";
  EXPECT_EQ(write_client_stats_json(stats),
            R"({"sender_id":"x\\y","connected":false,"side_ids":[],"side_names":[],"last_seen_ms":null,)"
            R"("age_ms":null,"reachable_endpoints":[],"reachable_endpoint_ids":[],"reachable_timesync_sources":[],)"
            R"("packets_sent":0,"packets_received":0,"bytes_sent":0,"bytes_received":0})");
}

}  // namespace
}  // namespace vorl
