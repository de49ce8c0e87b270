// The memory layout text of a router: every store's figures, one moment.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config/schema_registry.h"
#include "router/router_fixture.h"
#include "stats/memory_layout_json.h"
#include "support/router_test_seam.h"

namespace vorl {
namespace {

using testing::make_router;
using testing::named;

uint64_t figure(const std::string& text, const char* key) { return nlohmann::json::parse(text).at(key).get<uint64_t>(); }

// Default memory settings, nothing sent yet: every limit is the 102400-byte
// budget except the ring's 128 ids of 8 bytes, allocated in full and so
// counted whole in the shared total. The schema is the process's own.
TEST(RouterMemoryLayout, FreshRouter) {
  uint64_t now = 1;
  auto router = make_router(named("layout-fresh"), &now);
  const std::string text = router->export_memory_layout_json();
  const std::string schema = std::to_string(schema_registry().byte_size());
  const std::string shared = std::to_string(1024 + schema_registry().byte_size());
  EXPECT_EQ(text, R"({"kind":"router","shared_queue_bytes_used":)" + shared +
                      R"(,"shared_queue_bytes_allocated":102400,)"
                      R"("rx_queue_bytes_used":0,"rx_queue_bytes_allocated":102400,"rx_queue_len":0,)"
                      R"("isr_rx_queue_bytes_used":0,"isr_rx_queue_bytes_allocated":102400,"isr_rx_queue_len":0,)"
                      R"("tx_queue_bytes_used":0,"tx_queue_bytes_allocated":102400,"tx_queue_len":0,)"
                      R"("recent_rx_bytes_used":0,"recent_rx_bytes_allocated":1024,"recent_rx_len":0,)"
                      R"("reliable_rx_buffer_bytes_used":0,"reliable_rx_buffer_bytes_allocated":102400,)"
                      R"("reliable_rx_buffer_len":0,"discovery_bytes_used":0,"discovery_bytes_allocated":102400,)"
                      R"("schema_bytes_used":)" +
                      schema +
                      R"(,"schema_bytes_allocated":102400,)"
                      R"("network_variable_cache_bytes_used":0,"network_variable_cache_bytes_allocated":102400,)"
                      R"("network_variable_cache_len":0})");
  EXPECT_EQ(nlohmann::json::parse(text).size(), 25u);
}

// A smaller budget and ring bound every limit; the ring never exceeds the budget.
TEST(RouterMemoryLayout, LimitsFollowTheMemorySettings) {
  uint64_t now = 1;
  RouterConfig config = named("layout-small");
  config.memory.max_queue_budget = 4096;
  config.memory.max_recent_rx_ids = 1000;
  auto router = make_router(std::move(config), &now);
  const std::string text = router->export_memory_layout_json();
  for (const char* key : {"shared_queue_bytes_allocated", "rx_queue_bytes_allocated", "tx_queue_bytes_allocated",
                          "isr_rx_queue_bytes_allocated", "reliable_rx_buffer_bytes_allocated",
                          "discovery_bytes_allocated", "schema_bytes_allocated",
                          "network_variable_cache_bytes_allocated", "recent_rx_bytes_allocated"}) {
    EXPECT_EQ(figure(text, key), 4096u) << key;
  }
}

// An endpoint counts 48 bytes plus its name and description; a data type 80
// plus its name and description plus 4 per endpoint. Every node's schema
// and shared figures grow by as much.
TEST(RouterMemoryLayout, SchemaFigureGrowsPerEntry) {
  uint64_t now = 1;
  auto router = make_router(named("layout-schema"), &now);
  const std::string before = router->export_memory_layout_json();

  ASSERT_TRUE(schema_registry().register_endpoint({.id = 98, .name = "LAYOUT_EP_A", .description = "probe"}).ok());
  const std::string one_endpoint = router->export_memory_layout_json();
  EXPECT_EQ(figure(one_endpoint, "schema_bytes_used") - figure(before, "schema_bytes_used"), 48u + 11 + 5);

  ASSERT_TRUE(schema_registry().register_endpoint({.id = 99, .name = "LAYOUT_EP_B"}).ok());
  const uint32_t endpoints[] = {98, 99};
  ASSERT_TRUE(schema_registry()
                  .register_data_type({.id = 3980,
                                       .name = "LAYOUT_TYPE",
                                       .description = "two ends",
                                       .shape = PacketShape::dynamic_of(MessageDataType::UInt8),
                                       .endpoints = endpoints})
                  .ok());
  const std::string after = router->export_memory_layout_json();
  EXPECT_EQ(figure(after, "schema_bytes_used") - figure(one_endpoint, "schema_bytes_used"),
            (48u + 11) + (80u + 11 + 8 + 4 * 2));
  EXPECT_EQ(figure(after, "shared_queue_bytes_used") - figure(before, "shared_queue_bytes_used"),
            figure(after, "schema_bytes_used") - figure(before, "schema_bytes_used"));
}

// Out-of-order reliable frames count their length plus 16; heard
// announcers count in the discovery estimate; both join the shared total.
TEST(RouterMemoryLayout, BufferedFramesAndDiscovery) {
  uint64_t now = 1;
  auto router = make_router(named("layout-buffers"), &now);
  RouterTestSeam::with_state(*router, [&](RouterState& state) {
    state.reliable.rx_channel(0, 3981).reorder.emplace(5, SharedBytes(std::vector<uint8_t>(100)));
    state.reliable.rx_channel(1, 3982).reorder.emplace(9, SharedBytes(std::vector<uint8_t>(10)));
    state.discovery.routes[0].announcers["peer"].last_seen_ms = 1;
  });
  const std::string text = router->export_memory_layout_json();
  EXPECT_EQ(figure(text, "reliable_rx_buffer_bytes_used"), 116u + 26u);
  EXPECT_EQ(figure(text, "reliable_rx_buffer_len"), 2u);
  const uint64_t discovery = figure(text, "discovery_bytes_used");
  EXPECT_GT(discovery, 0u);
  EXPECT_EQ(discovery, RouterTestSeam::with_state(*router, [](RouterState& state) {
              return topology_estimated_bytes(state.discovery.routes);
            }));
  EXPECT_EQ(figure(text, "shared_queue_bytes_used"), 1024 + 142 + discovery + figure(text, "schema_bytes_used"));
  EXPECT_EQ(text.find(' '), std::string::npos);
}

TEST(MemoryLayoutText, StoresWithAndWithoutCount) {
  MemoryLayoutText text("relay");
  text.store("a", 1, 2, 3);
  text.store("b", 0, 18446744073709551615ull);
  EXPECT_EQ(std::move(text).finish(),
            R"({"kind":"relay","a_bytes_used":1,"a_bytes_allocated":2,"a_len":3,)"
            R"("b_bytes_used":0,"b_bytes_allocated":18446744073709551615})");
}

}  // namespace
}  // namespace vorl
