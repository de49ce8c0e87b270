/*
 * Checks the runtime statistics a router reports, both as the RuntimeStats snapshot and as the
 * compact JSON text write_runtime_stats_json makes of it. The first test links two routers through
 * side callbacks, sends one packet from A to B under a clock only the test moves, and compares
 * both texts key by key. The second takes snapshots while another thread sends, so it can check
 * that each snapshot is consistent and that counters never go back. The third reuses a freed side
 * slot and checks that the new side counts only its own packets. collect_into and discard build
 * the transmit callbacks the sides send through.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "router/router_fixture.h"
#include "stats/runtime_stats_json.h"
#include "support/router_test_seam.h"
#include "wire_format/envelope_writer.h"

namespace vorl {
namespace {

using testing::make_router;
using testing::named;

// Builds a transmit callback that appends each frame to `frames` and reports success. The lambda
// holds `frames` by reference, so the vector must outlive every send made through this side.
SideTx collect_into(std::vector<SharedBytes>& frames) {
  return std::make_shared<const PackedSideTx>([&frames](const SharedBytes& frame) -> Result<void> {
    frames.push_back(frame);
    return {};
  });
}

// Builds a transmit callback that drops each frame and reports success, for sides whose output no
// test reads.
SideTx discard() {
  return std::make_shared<const PackedSideTx>([](const SharedBytes&) -> Result<void> { return {}; });
}

// Two routers, one packet from A to B, a clock that only the test moves.
// The expected texts are written out key by key; the only figure taken
// from the process is the schema registry's size, which every test of the
// process changes.
TEST(RouterRuntimeStats, TwoRoutersOnePacket) {
  // Both routers read this value through the pointer given to make_router, so one assignment moves
  // time for both.
  uint64_t now = 1000;
  // The returned id is used for the packet and the typed route; it shows as data type 3950 in both
  // texts.
  const uint32_t ty = testing::register_test_type(3950, {61});
  std::vector<Packet> delivered;
  RouterConfig b_config = named("stats-b");
  // B's only handler, for endpoint 61, copies each packet it is handed, which is how the test sees
  // that B delivered the packet.
  b_config.handlers = std::make_shared<const std::vector<EndpointHandler>>(
      std::vector<EndpointHandler>{EndpointHandler::for_packets(61, [&](const Packet& p) -> Result<void> {
        delivered.push_back(p);
        return {};
      })});
  auto a = make_router(named("stats-a"), &now);
  auto b = make_router(std::move(b_config), &now);

  std::vector<SharedBytes> a_out;
  std::vector<SharedBytes> b_out;
  // Side ids are handed out from 0 upward. The quotes in this name check the escaping in the text
  // ("to \"b\"").
  ASSERT_EQ(a->add_side("to \"b\"", collect_into(a_out), false), 0u);
  // This side exists only to take id 1, so that removing it leaves a free slot between sides 0 and
  // 2. The text then lists side 0 and side 2 only.
  ASSERT_EQ(a->add_side("spare", discard(), false), 1u);
  // The Ipv4Like profile shows up as header templates on with a compact target of 20 bytes, even
  // though this side never sends. The tab in its name must come out as \t.
  ASSERT_EQ(a->add_side("idle\tlink", discard(), false,
                        {.kind = AddSideOptions::Kind::Profile, .profile = SideTransportProfile::Ipv4Like}),
            2u);
  ASSERT_TRUE(a->remove_side(1).ok());
  ASSERT_EQ(b->add_side("to a", collect_into(b_out), false), 0u);

  // The local source is written with a null src_side_id, and from_side(2) is written as 2.
  const ItemSource local = ItemSource::local();
  const ItemSource from2 = ItemSource::from_side(2);
  // Each setting below appears once in A's text. Weights are listed with side sources first and
  // the local source last, which is why the weight of 3 comes before the weight of 5.
  ASSERT_TRUE(a->set_source_route_mode(local, RouteSelectionMode::Weighted).ok());
  ASSERT_TRUE(a->set_route_weight(local, 2, 5).ok());
  ASSERT_TRUE(a->set_route_weight(from2, 0, 3).ok());
  ASSERT_TRUE(a->set_typed_route(local, ty, 0, true).ok());
  ASSERT_TRUE(a->set_route(from2, 0, false).ok());
  ASSERT_TRUE(a->set_route_priority(local, 0, 7).ok());

  const uint32_t to61[] = {61};
  // A three-byte payload for endpoint 61. Packed, it is the 20-byte envelope checked below, and
  // those 20 bytes are every byte figure in both texts.
  const Packet p = Packet::create(ty, to61, "stats-a", 900, 1, std::vector<uint8_t>{1, 2, 3}).value();
  ASSERT_TRUE(RouterTestSeam::transmit(*a, RouteRequest{RouterItem(p)}, false, false).ok());
  ASSERT_EQ(a_out.size(), 1u);
  ASSERT_EQ(a_out[0].size(), 20u);  // the envelope, sent unframed
  // Delivery happens within this call: the next line already expects the handler to have run.
  ASSERT_TRUE(b->receive_packed_from_side(a_out[0].span(), 0).ok());
  ASSERT_EQ(delivered.size(), 1u);
  // B sent nothing: its only side is the one the packet came in on.
  EXPECT_TRUE(b_out.empty());

  // Moving the clock after the send opens a 250 ms span for A's usage window: 20 bytes * 1000 /
  // 250 = 80 B/s.
  now = 1250;
  // Both rings are allocated in full (128 ids of 8 bytes); nothing else is queued.
  const std::string shared = std::to_string(1024 + schema_registry().byte_size());
  const std::string a_text = write_runtime_stats_json(a->runtime_stats());
  const std::string b_text = write_runtime_stats_json(b->runtime_stats());

  // Zero counters of every side here that framed nothing.
  const std::string no_framing =
      R"("side_transport_full_frames":0,"side_transport_compact_frames":0,"side_transport_compact_delta_frames":0,)"
      R"("side_transport_compact_omitted_timestamp_frames":0,"side_transport_chunk_frames":0,)"
      R"("side_transport_raw_bytes":0,"side_transport_wire_bytes":0,"side_transport_bytes_saved":0,)"
      R"("side_transport_compact_target_misses":0,"side_transport_template_evictions":0,)"
      R"("side_transport_tx_template_count":0,"side_transport_rx_template_count":0,)"
      R"("side_transport_min_compact_overhead_bytes":null,"side_transport_max_compact_overhead_bytes":null,)";
  // The adaptive block of a side with no link samples. Capacity, headroom and weight read 1 rather
  // than 0, matching adaptive_stats(nullptr, ...) in the gather tests.
  const std::string no_samples =
      R"("adaptive":{"auto_balancing_enabled":true,"estimated_capacity_bps":1,"peak_capacity_bps":1,)"
      R"("current_usage_bps":0,"peak_usage_bps":0,"available_headroom_bps":1,"effective_weight":1,)"
      R"("last_observed_ms":0,"sample_count":0},)";
  // Identical on both routers, so one string ends both texts. The ring holds one 8-byte id. Next
  // announce at 1000 equals the clock value when the sides were added.
  const std::string queues_and_rest =
      R"("queues":{"rx_len":0,"rx_bytes":0,"tx_len":0,"tx_bytes":0,"replay_len":0,"replay_bytes":0,)"
      R"("recent_rx_len":1,"recent_rx_bytes":8,"reliable_rx_buffered_len":0,"reliable_rx_buffered_bytes":0,)"
      R"("shared_queue_bytes_used":)" +
      shared +
      R"(},"reliable":{"reliable_return_route_count":0,"end_to_end_pending_count":0,)"
      R"("end_to_end_pending_destination_count":0,"end_to_end_acked_cache_count":0},)"
      R"("discovery":{"route_count":0,"announcer_count":0,"current_announce_interval_ms":250,)"
      R"("next_announce_ms":1000},"total_handler_failures":0,"total_handler_retries":0})";

  // A sent 20 bytes at 1000 in no time: 20000 B/s measured, and a usage
  // window opened at 1000 holding 20 bytes, which at 1250 is 80 B/s.
  EXPECT_EQ(a_text,
            R"({"sides":[{"side_id":0,"side_name":"to \"b\"","reliable_enabled":false,"link_local_enabled":false,)"
            R"("header_template_enabled":false,"max_frame_bytes":0,"compact_header_target_bytes":0,)"
            R"("max_side_transport_templates":64,"side_transport_profile":"canonical","ingress_enabled":true,)"
            R"("egress_enabled":true,"tx_packets":1,"tx_bytes":20,"rx_packets":0,"rx_bytes":0,)"
            R"("relayed_tx_packets":0,"relayed_tx_bytes":0,"relayed_rx_packets":0,"relayed_rx_bytes":0,)"
            R"("local_delivery_packets":0,"tx_retries":0,"tx_handler_failures":0,"local_handler_failures":0,)"
            R"("total_handler_retries":0,)" +
                no_framing +
                R"("adaptive":{"auto_balancing_enabled":true,"estimated_capacity_bps":20000,)"
                R"("peak_capacity_bps":20000,"current_usage_bps":80,"peak_usage_bps":20000,)"
                R"("available_headroom_bps":19920,"effective_weight":19920,"last_observed_ms":1000,"sample_count":1},)"
                R"("data_types":[{"data_type":3950,"tx_packets":1,"tx_bytes":20,"rx_packets":0,"rx_bytes":0,)"
                R"("relayed_tx_packets":0,"relayed_tx_bytes":0,"relayed_rx_packets":0,"relayed_rx_bytes":0,)"
                R"("tx_retries":0,"handler_failures":0}]},)"
                // Slot 1 is free; side 2 frames by the ipv4-like profile but has sent nothing.
                R"({"side_id":2,"side_name":"idle\tlink","reliable_enabled":false,"link_local_enabled":false,)"
                R"("header_template_enabled":true,"max_frame_bytes":0,"compact_header_target_bytes":20,)"
                R"("max_side_transport_templates":64,"side_transport_profile":"ipv4_like","ingress_enabled":true,)"
                R"("egress_enabled":true,"tx_packets":0,"tx_bytes":0,"rx_packets":0,"rx_bytes":0,)"
                R"("relayed_tx_packets":0,"relayed_tx_bytes":0,"relayed_rx_packets":0,"relayed_rx_bytes":0,)"
                R"("local_delivery_packets":0,"tx_retries":0,"tx_handler_failures":0,"local_handler_failures":0,)"
                R"("total_handler_retries":0,)" +
                no_framing + no_samples +
                R"("data_types":[]}],)"
                // One candidate side: the weighted mode never turned its cursor.
                R"("route_modes":[{"src_side_id":null,"selection_mode":"Weighted","cursor":0}],)"
                R"("route_overrides":[{"src_side_id":2,"dst_side_id":0,"enabled":false}],)"
                R"("typed_route_overrides":[{"src_side_id":null,"data_type":3950,"dst_side_id":0,"enabled":true}],)"
                R"("route_weights":[{"src_side_id":2,"dst_side_id":0,"weight":3},)"
                R"({"src_side_id":null,"dst_side_id":2,"weight":5}],)"
                R"("route_priorities":[{"src_side_id":null,"dst_side_id":0,"priority":7}],)" +
                queues_and_rest);

  // B counted the frame as received and relayed-received, and its delivery
  // once more as a received packet of the type.
  EXPECT_EQ(b_text,
            R"({"sides":[{"side_id":0,"side_name":"to a","reliable_enabled":false,"link_local_enabled":false,)"
            R"("header_template_enabled":false,"max_frame_bytes":0,"compact_header_target_bytes":0,)"
            R"("max_side_transport_templates":64,"side_transport_profile":"canonical","ingress_enabled":true,)"
            R"("egress_enabled":true,"tx_packets":0,"tx_bytes":0,"rx_packets":1,"rx_bytes":20,)"
            R"("relayed_tx_packets":0,"relayed_tx_bytes":0,"relayed_rx_packets":1,"relayed_rx_bytes":20,)"
            R"("local_delivery_packets":1,"tx_retries":0,"tx_handler_failures":0,"local_handler_failures":0,)"
            R"("total_handler_retries":0,)" +
                no_framing + no_samples +
                R"("data_types":[{"data_type":3950,"tx_packets":0,"tx_bytes":0,"rx_packets":2,"rx_bytes":20,)"
                R"("relayed_tx_packets":0,"relayed_tx_bytes":0,"relayed_rx_packets":1,"relayed_rx_bytes":20,)"
                R"("tx_retries":0,"handler_failures":0}]}],)"
                R"("route_modes":[],"route_overrides":[],"typed_route_overrides":[],"route_weights":[],)"
                R"("route_priorities":[],)" +
                queues_and_rest);
  // Beyond the exact match, this confirms that the escaped quote and tab still leave the text
  // parseable.
  EXPECT_TRUE(nlohmann::json::accept(a_text));
  EXPECT_TRUE(nlohmann::json::accept(b_text));
}

// A snapshot taken while another thread sends is one consistent state:
// each side's totals equal the sum of its data types, and nothing counted
// ever goes back.
TEST(RouterRuntimeStats, SnapshotWhileAnotherThreadLogs) {
  uint64_t now = 7000;  // never moved: read from both threads
  const uint32_t ty = testing::register_test_type(3951, {62});
  auto router = make_router(named("stats-busy"), &now);
  // Counts frames the side callback received. It is atomic because the callback runs on the logger
  // thread; relaxed order is enough, because it is read only after join.
  std::atomic<uint64_t> taken{0};
  router->add_side("out", std::make_shared<const PackedSideTx>([&](const SharedBytes&) -> Result<void> {
                     taken.fetch_add(1, std::memory_order_relaxed);
                     return {};
                   }),
                   false);

  constexpr int kSends = 400;
  std::atomic<bool> done{false};
  // The logger sends kSends four-byte log values. `done` is set only after the last one, so the
  // loop below keeps sampling for the whole run.
  std::thread logger([&] {
    const uint8_t values[] = {1, 2, 3, 4};
    for (int i = 0; i < kSends; ++i) EXPECT_TRUE(router->send_log_bytes(ty, values).ok());
    done.store(true);
  });

  uint64_t last_packets = 0;
  uint64_t last_bytes = 0;
  int snapshots = 0;
  // Loops until the logger has finished and at least two snapshots were taken, so the checks run
  // even if the logger ends before the first snapshot.
  while (!done.load() || snapshots < 2) {
    const RuntimeStats stats = router->runtime_stats();
    ++snapshots;
    ASSERT_EQ(stats.sides.size(), 1u);
    const SideStats& side = stats.sides[0];
    uint64_t packets = 0;
    uint64_t bytes = 0;
    for (const DataTypeStats& t : side.data_types) {
      packets += t.tx_packets;
      bytes += t.tx_bytes;
    }
    // Within one snapshot, the side totals must equal the sum over its data types; a snapshot torn
    // between two sends would break this.
    ASSERT_EQ(side.tx_packets, packets);
    ASSERT_EQ(side.tx_bytes, bytes);
    // Across snapshots the counters may only grow.
    ASSERT_GE(side.tx_packets, last_packets);
    ASSERT_GE(side.tx_bytes, last_bytes);
    last_packets = side.tx_packets;
    last_bytes = side.tx_bytes;
    // Serializes every 16th snapshot, so the JSON writer is also exercised while sends are
    // running.
    if (snapshots % 16 == 0) {
      ASSERT_TRUE(nlohmann::json::accept(write_runtime_stats_json(stats)));
    }
  }
  logger.join();

  // After join, the side's packet count equals the frames the callback saw. The type's own count
  // must be exactly kSends.
  const RuntimeStats final_stats = router->runtime_stats();
  const SideStats& side = final_stats.sides.at(0);
  EXPECT_EQ(side.tx_packets, taken.load());
  bool found = false;
  for (const DataTypeStats& t : side.data_types) {
    if (t.data_type == ty) {
      EXPECT_EQ(t.tx_packets, uint64_t{kSends});
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

// A side removed and another put into its slot between two packets: the
// new side's figures start from the second packet alone.
TEST(RouterRuntimeStats, ASideInAFreedSlotCountsFromItsOwnPackets) {
  uint64_t now = 1000;
  // Type 3952 goes to endpoint 62, the only endpoint this router's handler serves.
  const uint32_t ty = testing::register_test_type(3952, {62});
  uint64_t delivered = 0;
  RouterConfig config = named("stats-slot");
  config.handlers = std::make_shared<const std::vector<EndpointHandler>>(
      std::vector<EndpointHandler>{EndpointHandler::for_packets(62, [&](const Packet&) -> Result<void> {
        // Counts handler calls: one per received packet, four in all.
        ++delivered;
        return {};
      })});
  auto router = make_router(std::move(config), &now);
  const uint32_t to62[] = {62};
  // Builds a packet with the given nonce and payload size, packs it, and feeds it in on `side`. It
  // returns the packed size, so the byte figures can be checked against it.
  const auto receive = [&](uint64_t nonce, size_t payload, uint64_t side) {
    const Packet p = Packet::create(ty, to62, "stats-src", 900, nonce, std::vector<uint8_t>(payload, 9)).value();
    const SharedBytes bytes = pack_packet(p).value();
    EXPECT_TRUE(router->receive_packed_from_side(bytes.span(), side).ok());
    return bytes.size();
  };
  // Returns the figures for `ty` on a side. If there are none, it records a failure and returns an
  // empty entry, so the checks that follow fail instead of reading garbage.
  const auto type_stats = [&](const SideStats& side) {
    for (const DataTypeStats& t : side.data_types) {
      if (t.data_type == ty) return t;
    }
    ADD_FAILURE() << "no figures for the type on side " << side.side_id;
    return DataTypeStats{};
  };

  ASSERT_EQ(router->add_side("first", discard(), false), 0u);
  ASSERT_EQ(router->add_side("other", discard(), false), 1u);
  // This 40-byte-payload arrival on the first side must not show up in the figures of the side
  // that later takes slot 0.
  receive(1, 40, 0);
  const uint64_t other_bytes = receive(2, 8, 1);
  ASSERT_TRUE(router->remove_side(0).ok());
  // The freed id 0 is handed out again to the new side.
  ASSERT_EQ(router->add_side("second", discard(), false), 0u);
  // Both packets on the new side have 3-byte payloads and differ only by nonce. The checks below
  // take them to pack to the same size, hence 2 * second_bytes.
  const uint64_t second_bytes = receive(3, 3, 0);
  receive(4, 3, 0);
  ASSERT_EQ(delivered, 4u);

  const RuntimeStats stats = router->runtime_stats();
  ASSERT_EQ(stats.sides.size(), 2u);
  const SideStats& second = stats.sides[0];
  EXPECT_EQ(second.side_name, "second");
  EXPECT_EQ(second.rx_packets, 2u);
  EXPECT_EQ(second.rx_bytes, 2 * second_bytes);
  EXPECT_EQ(second.local_delivery_packets, 2u);
  ASSERT_EQ(second.data_types.size(), 1u);
  EXPECT_EQ(type_stats(second).rx_packets, 4u);  // each arrival and each delivery
  // Bytes are counted per arrival only, not per delivery: two arrivals give 2 * second_bytes while
  // rx_packets reads 4.
  EXPECT_EQ(type_stats(second).rx_bytes, 2 * second_bytes);
  const SideStats& other = stats.sides[1];
  EXPECT_EQ(other.rx_packets, 1u);
  EXPECT_EQ(other.rx_bytes, other_bytes);
  // The other side's one packet also counts twice for the type: once on arrival, once on delivery.
  EXPECT_EQ(type_stats(other).rx_packets, 2u);
}

}  // namespace
}  // namespace vorl
