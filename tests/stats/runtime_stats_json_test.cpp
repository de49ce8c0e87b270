/*
 * Pins down the JSON text that write_runtime_stats_json builds from a RuntimeStats. It first
 * compares exact strings for an empty node and for route and discovery entries, then checks
 * escaping, compactness and key order for sides. The exact comparisons fail on any change to key
 * order, spacing, number format or null handling. The parsed checks go through
 * nlohmann::ordered_json and keys_of, so they see keys in the order they were written rather than
 * sorted.
 */
#include "stats/runtime_stats_json.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vorl {
namespace {

// Largest uint64_t; fields set to it must print as the full decimal 18446744073709551615, not
// wrapped to a negative or rounded to a floating-point form.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Lists an object's keys in iteration order; for an ordered_json parsed from text that is the
// order of the text, which is what lets the tests below check the writer's key order.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// A default RuntimeStats still writes every key: lists as [], counters as 0, nested objects in
// full, and the two discovery timing fields as null since nothing set them.
TEST(RuntimeStatsJson, EmptyNodeHasEveryKey) {
  EXPECT_EQ(write_runtime_stats_json(RuntimeStats{}),
            R"({"sides":[],"route_modes":[],"route_overrides":[],"typed_route_overrides":[],"route_weights":[],)"
            R"("route_priorities":[],"queues":{"rx_len":0,"rx_bytes":0,"tx_len":0,"tx_bytes":0,"replay_len":0,)"
            R"("replay_bytes":0,"recent_rx_len":0,"recent_rx_bytes":0,"reliable_rx_buffered_len":0,)"
            R"("reliable_rx_buffered_bytes":0,"shared_queue_bytes_used":0},"reliable":{)"
            R"("reliable_return_route_count":0,"end_to_end_pending_count":0,)"
            R"("end_to_end_pending_destination_count":0,"end_to_end_acked_cache_count":0},)"
            R"("discovery":{"route_count":0,"announcer_count":0,"current_announce_interval_ms":null,)"
            R"("next_announce_ms":null},"total_handler_failures":0,"total_handler_retries":0})");
}

TEST(RuntimeStatsJson, RouteEntriesWithAndWithoutSource) {
  RuntimeStats stats;
  // Each route mode is source, mode and cursor: an absent source or mode prints null, mode 1
  // prints "Weighted" and mode 2 "Failover", as the expected text below shows.
  stats.route_modes = {{3, 1, 7}, {std::nullopt, std::nullopt, 0}, {std::nullopt, 2, 1}};
  stats.route_overrides = {{0, 1, false}, {std::nullopt, 2, true}};
  stats.typed_route_overrides = {{std::nullopt, 4095, 1, true}};
  // 4294967295 is the uint32_t maximum, checked to print as an unsigned integer.
  stats.route_weights = {{1, 0, 4294967295u}};
  stats.route_priorities = {{std::nullopt, 0, 0}};
  stats.discovery = {.route_count = 2, .announcer_count = 5, .current_announce_interval_ms = 250,
                     .next_announce_ms = kMax};
  // Node-wide counters at kMax must also print in full.
  stats.total_handler_failures = kMax;
  const std::string text = write_runtime_stats_json(stats);
  EXPECT_EQ(text,
            R"({"sides":[],"route_modes":[{"src_side_id":3,"selection_mode":"Weighted","cursor":7},)"
            R"({"src_side_id":null,"selection_mode":null,"cursor":0},)"
            R"({"src_side_id":null,"selection_mode":"Failover","cursor":1}],)"
            R"("route_overrides":[{"src_side_id":0,"dst_side_id":1,"enabled":false},)"
            R"({"src_side_id":null,"dst_side_id":2,"enabled":true}],)"
            R"("typed_route_overrides":[{"src_side_id":null,"data_type":4095,"dst_side_id":1,"enabled":true}],)"
            R"("route_weights":[{"src_side_id":1,"dst_side_id":0,"weight":4294967295}],)"
            R"("route_priorities":[{"src_side_id":null,"dst_side_id":0,"priority":0}],)"
            R"("queues":{"rx_len":0,"rx_bytes":0,"tx_len":0,"tx_bytes":0,"replay_len":0,"replay_bytes":0,)"
            R"("recent_rx_len":0,"recent_rx_bytes":0,"reliable_rx_buffered_len":0,"reliable_rx_buffered_bytes":0,)"
            R"("shared_queue_bytes_used":0},"reliable":{"reliable_return_route_count":0,)"
            R"("end_to_end_pending_count":0,"end_to_end_pending_destination_count":0,)"
            R"("end_to_end_acked_cache_count":0},"discovery":{"route_count":2,"announcer_count":5,)"
            R"("current_announce_interval_ms":250,"next_announce_ms":18446744073709551615},)"
            R"("total_handler_failures":18446744073709551615,"total_handler_retries":0})");
  // The exact string must also be well-formed JSON to a strict parser.
  EXPECT_TRUE(nlohmann::json::accept(text));
}

TEST(RuntimeStatsJson, SideKeysInOrderWithEscapedName) {
  RuntimeStats stats;
  SideStats side;
  side.side_id = 2;
  side.side_name = "up\"north\"\x01\xc2\x85\\";
  side.side_transport_profile = "ipv4_like";
  side.tx_bytes = kMax;
  side.side_transport_min_compact_overhead_bytes = 3;
  side.data_types = {{.data_type = 12, .rx_packets = 4}, {.data_type = 300, .handler_failures = 1}};
  stats.sides = {side, SideStats{.side_id = 5}};
  const std::string text = write_runtime_stats_json(stats);
  EXPECT_NE(text.find(R"("side_name":"up\"north\"\u0001\u0085\\")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("tx_bytes":18446744073709551615,)"), std::string::npos);
  // An unset max overhead prints null right after the set min, in min-then-max order.
  EXPECT_NE(text.find(R"("side_transport_min_compact_overhead_bytes":3,)"
                      R"("side_transport_max_compact_overhead_bytes":null,)"),
            std::string::npos);
  // No input string here contains a space, so any space would come from the writer: the output is
  // compact, with no trailing newline after the closing brace.
  EXPECT_EQ(text.find(' '), std::string::npos);
  EXPECT_EQ(text.back(), '}');

  // Parsed as ordered_json so keys_of reports the written order.
  const auto parsed = nlohmann::ordered_json::parse(text);
  EXPECT_EQ(keys_of(parsed),
            (std::vector<std::string>{"sides", "route_modes", "route_overrides", "typed_route_overrides",
                                      "route_weights", "route_priorities", "queues", "reliable", "discovery",
                                      "total_handler_failures", "total_handler_retries"}));
  ASSERT_EQ(parsed["sides"].size(), 2u);
  const auto& first = parsed["sides"][0];
  // The parsed name equals the raw bytes, so the escaping loses nothing on a round trip.
  EXPECT_EQ(first["side_name"], side.side_name);
  // Every side field is written even when unset, flat counters first and the nested adaptive
  // object and data_types array last.
  EXPECT_EQ(keys_of(first),
            (std::vector<std::string>{"side_id",
                                      "side_name",
                                      "reliable_enabled",
                                      "link_local_enabled",
                                      "header_template_enabled",
                                      "max_frame_bytes",
                                      "compact_header_target_bytes",
                                      "max_side_transport_templates",
                                      "side_transport_profile",
                                      "ingress_enabled",
                                      "egress_enabled",
                                      "tx_packets",
                                      "tx_bytes",
                                      "rx_packets",
                                      "rx_bytes",
                                      "relayed_tx_packets",
                                      "relayed_tx_bytes",
                                      "relayed_rx_packets",
                                      "relayed_rx_bytes",
                                      "local_delivery_packets",
                                      "tx_retries",
                                      "tx_handler_failures",
                                      "local_handler_failures",
                                      "total_handler_retries",
                                      "side_transport_full_frames",
                                      "side_transport_compact_frames",
                                      "side_transport_compact_delta_frames",
                                      "side_transport_compact_omitted_timestamp_frames",
                                      "side_transport_chunk_frames",
                                      "side_transport_raw_bytes",
                                      "side_transport_wire_bytes",
                                      "side_transport_bytes_saved",
                                      "side_transport_compact_target_misses",
                                      "side_transport_template_evictions",
                                      "side_transport_tx_template_count",
                                      "side_transport_rx_template_count",
                                      "side_transport_min_compact_overhead_bytes",
                                      "side_transport_max_compact_overhead_bytes",
                                      "adaptive",
                                      "data_types"}));
  EXPECT_EQ(keys_of(first["adaptive"]),
            (std::vector<std::string>{"auto_balancing_enabled", "estimated_capacity_bps", "peak_capacity_bps",
                                      "current_usage_bps", "peak_usage_bps", "available_headroom_bps",
                                      "effective_weight", "last_observed_ms", "sample_count"}));
  ASSERT_EQ(first["data_types"].size(), 2u);
  // The second data type set only handler_failures, yet all eleven keys are there, with the rest
  // at 0.
  EXPECT_EQ(keys_of(first["data_types"][1]),
            (std::vector<std::string>{"data_type", "tx_packets", "tx_bytes", "rx_packets", "rx_bytes",
                                      "relayed_tx_packets", "relayed_tx_bytes", "relayed_rx_packets",
                                      "relayed_rx_bytes", "tx_retries", "handler_failures"}));
  EXPECT_EQ(first["data_types"][0]["rx_packets"], 4);
  EXPECT_EQ(first["data_types"][1]["data_type"], 300);
  EXPECT_EQ(parsed["sides"][1]["side_id"], 5);
  // A side with no data types writes an empty array, not null and not a missing key.
  EXPECT_EQ(parsed["sides"][1]["data_types"], nlohmann::ordered_json::array());
}

}  // namespace
}  // namespace vorl
