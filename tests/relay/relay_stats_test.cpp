// A relay's traffic counters and its statistics and memory layout exports.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "relay_fixture.h"
#include "router/router.h"
#include "stats/client_stats.h"
#include "stats/runtime_stats_json.h"
#include "support/router_test_seam.h"
#include "wire_format/envelope_writer.h"

namespace vorl {
namespace {

using testing::FrameLog;
using testing::make_relay;
using testing::make_router;
using testing::named;
using testing::relay_packet;
using testing::relay_test_type;

// A side that framed nothing and holds one data type's traffic, as the
// counting rules give it; the link block is filled by the caller.
SideStats side_record(uint64_t id, std::string name, std::vector<DataTypeStats> types) {
  // The link totals are the sums over `types`, so a side's counters always equal the sum of its
  // per-type counters. With an empty list every counter stays zero. The template limit of 64 and
  // the canonical profile are what a side added without options reports, as side 0 of
  // FixedScenarioJson shows.
  SideStats side;
  side.side_id = id;
  side.side_name = std::move(name);
  side.max_side_transport_templates = 64;
  side.side_transport_profile = "canonical";
  for (const DataTypeStats& t : types) {
    side.tx_packets += t.tx_packets;
    side.tx_bytes += t.tx_bytes;
    side.rx_packets += t.rx_packets;
    side.rx_bytes += t.rx_bytes;
    side.relayed_tx_packets += t.relayed_tx_packets;
    side.relayed_tx_bytes += t.relayed_tx_bytes;
    side.relayed_rx_packets += t.relayed_rx_packets;
    side.relayed_rx_bytes += t.relayed_rx_bytes;
  }
  // Moved only after the loop, which still reads `types`; moving first would leave the loop
  // summing a moved-from vector.
  side.data_types = std::move(types);
  return side;
}

// A side record as text, so that a mismatch reads key by key.
std::string side_text(const SideStats& side) {
  // Every other field of `one` stays default, so both strings in a comparison share the same
  // non-side text and only the side's own keys can differ.
  RuntimeStats one;
  one.sides = {side};
  return write_runtime_stats_json(one);
}

// One packet of `bytes` taken from a side: counted as received and as relayed received, with every
// send counter zero.
DataTypeStats received(uint32_t ty, uint64_t bytes) {
  return {.data_type = ty, .rx_packets = 1, .rx_bytes = bytes, .relayed_rx_packets = 1, .relayed_rx_bytes = bytes};
}

// The mirror of `received`: one packet of `bytes` accepted by a side, counted as sent and as
// relayed sent.
DataTypeStats sent(uint32_t ty, uint64_t bytes) {
  return {.data_type = ty, .tx_packets = 1, .tx_bytes = bytes, .relayed_tx_packets = 1, .relayed_tx_bytes = bytes};
}

// A link that carried `bytes` once at 1000 in no time, seen at 1250: the
// estimate is bytes x 1000 per second and the usage window, opened at 1000,
// gives bytes x 4 per second.
AdaptiveStats one_sample(uint64_t bytes) {
  // For a 10-byte frame: estimate and peaks 10000, usage 40, headroom and weight 9960 each. The
  // weight equals the headroom here.
  const uint64_t rate = bytes * 1000;
  return {.estimated_capacity_bps = rate,
          .peak_capacity_bps = rate,
          .current_usage_bps = bytes * 4,
          .peak_usage_bps = rate,
          .available_headroom_bps = rate - bytes * 4,
          .effective_weight = rate - bytes * 4,
          .last_observed_ms = 1000,
          .sample_count = 1};
}

// Router A and router B talk through the relay, one packet each way. The
// relay counts every item it takes from a side as received and relayed
// received, and every item a side accepted as sent and relayed sent.
TEST(RelayCounters, TrafficBetweenTwoRouters) {
  // The routers and the relay read the time through this pointer, so setting `now` later moves all
  // their clocks together.
  uint64_t now = 1000;
  const uint32_t ab = relay_test_type(3960, {63});
  const uint32_t ba = relay_test_type(3961, {64});
  std::vector<Packet> at_a, at_b;
  // The single handler appends each delivered packet to `into`, held by reference, so `at_a` and
  // `at_b` must outlive the routers.
  const auto collect = [](std::vector<Packet>& into, uint32_t endpoint) {
    RouterConfig config;
    config.handlers = std::make_shared<const std::vector<EndpointHandler>>(
        std::vector<EndpointHandler>{EndpointHandler::for_packets(endpoint, [&into](const Packet& p) -> Result<void> {
          into.push_back(p);
          return {};
        })});
    return config;
  };
  RouterConfig a_config = collect(at_a, 64);
  a_config.hostname = SharedText("stats-a");
  RouterConfig b_config = collect(at_b, 63);
  b_config.hostname = SharedText("stats-b");
  auto a = make_router(std::move(a_config), &now);
  auto b = make_router(std::move(b_config), &now);
  auto relay = make_relay(&now);

  FrameLog a_out, b_out, relay_to_a, relay_to_b;
  // Each router's one side gets id 0. The relay numbers its sides 0 and 1 in the order added,
  // which the rx_packed_from_side calls below rely on.
  ASSERT_EQ(a->add_side("relay", a_out.tx(), false), 0u);
  ASSERT_EQ(b->add_side("relay", b_out.tx(), false), 0u);
  ASSERT_EQ(relay->add_side("to a", relay_to_a.tx(), false), 0u);
  ASSERT_EQ(relay->add_side("to b", relay_to_b.tx(), false), 1u);
  testing::quiet_discovery(*relay);
  testing::quiet_discovery(*a, 0);
  testing::quiet_discovery(*b, 0);

  const uint32_t to63[] = {63};
  const uint32_t to64[] = {64};
  // Payloads of 3 and 5 bytes make the two envelopes differ in length, so `a_len` and `b_len` tell
  // the two directions apart in the expected records.
  const Packet from_a = Packet::create(ab, to63, "stats-a", 900, 1, std::vector<uint8_t>{1, 2, 3}).value();
  const Packet from_b = Packet::create(ba, to64, "stats-b", 900, 2, std::vector<uint8_t>{1, 2, 3, 4, 5}).value();
  ASSERT_TRUE(RouterTestSeam::transmit(*a, RouteRequest{RouterItem(from_a)}, false, false).ok());
  ASSERT_TRUE(RouterTestSeam::transmit(*b, RouteRequest{RouterItem(from_b)}, false, false).ok());
  ASSERT_EQ(a_out.frames.size(), 1u);
  ASSERT_EQ(b_out.frames.size(), 1u);
  // The framed lengths, not the payload sizes, are what every byte counter below is measured in.
  const uint64_t a_len = a_out.frames[0].size();
  const uint64_t b_len = b_out.frames[0].size();

  // A's frame enters relay side 0 and B's side 1; both sit queued until process_all_queues
  // forwards them.
  ASSERT_TRUE(relay->rx_packed_from_side(0, a_out.frames[0].span()).ok());
  ASSERT_TRUE(relay->rx_packed_from_side(1, b_out.frames[0].span()).ok());
  ASSERT_TRUE(relay->process_all_queues().ok());
  // Each envelope goes on unchanged, to the other side only.
  ASSERT_EQ(relay_to_b.frames.size(), 1u);
  ASSERT_EQ(relay_to_a.frames.size(), 1u);
  // Byte-for-byte equality shows the relay forwards the envelope without re-framing it.
  EXPECT_EQ(relay_to_b.frames[0], a_out.frames[0]);
  EXPECT_EQ(relay_to_a.frames[0], b_out.frames[0]);
  // Each router takes the forwarded frame on its side 0, so its handler runs and its receive
  // counters move.
  ASSERT_TRUE(b->receive_packed_from_side(relay_to_b.frames[0].span(), 0).ok());
  ASSERT_TRUE(a->receive_packed_from_side(relay_to_a.frames[0].span(), 0).ok());
  EXPECT_EQ(at_b.size(), 1u);
  EXPECT_EQ(at_a.size(), 1u);

  // Set after the traffic, at 1000, so the usage window spans 250 ms; bytes over 0.25 s gives the
  // x4 in one_sample.
  now = 1250;
  const RuntimeStats stats = relay->runtime_stats();
  // Side "to a" took A's frame in and sent B's frame out. Its adaptive block follows what it sent,
  // so it is sized by `b_len`, and side "to b" by `a_len`.
  SideStats to_a = side_record(0, "to a", {received(ab, a_len), sent(ba, b_len)});
  to_a.adaptive = one_sample(b_len);
  SideStats to_b = side_record(1, "to b", {sent(ab, a_len), received(ba, b_len)});
  to_b.adaptive = one_sample(a_len);
  ASSERT_EQ(stats.sides.size(), 2u);
  // Compared as text, so a failure names the differing key.
  EXPECT_EQ(side_text(stats.sides[0]), side_text(to_a));
  EXPECT_EQ(side_text(stats.sides[1]), side_text(to_b));
  EXPECT_EQ(stats.total_handler_failures, 0u);
  EXPECT_EQ(stats.total_handler_retries, 0u);

  // The far router counts the relayed frame as received from its side, and
  // its delivery once more under the data type.
  const RuntimeStats at_b_stats = b->runtime_stats();
  ASSERT_EQ(at_b_stats.sides.size(), 1u);
  // B counts the frame under its side with the framed length `a_len`.
  EXPECT_EQ(at_b_stats.sides[0].rx_packets, 1u);
  EXPECT_EQ(at_b_stats.sides[0].rx_bytes, a_len);
  EXPECT_EQ(at_b_stats.sides[0].local_delivery_packets, 1u);
}

// A packet side whose callback fails counts a retry and a failure on the
// side and in the node totals; a removed side's counters go with it.
TEST(RelayCounters, PacketSideFailuresAndSideReuse) {
  uint64_t now = 1000;
  const uint32_t ty = relay_test_type(3962);
  auto relay = make_relay(&now);
  FrameLog in;
  bool fail = true;
  // "in" becomes side 0 and the packet side becomes side 1. `fail` is never cleared here, so every
  // hand-off to side 1 fails.
  relay->add_side("in", in.tx(), false);
  relay->add_side("packets",
                  std::make_shared<const PacketSideTx>([&](const Packet&) -> Result<void> {
                    if (fail) return TelemetryError::io("relay tx error");
                    return {};
                  }),
                  false);
  testing::quiet_discovery(*relay);
  const SharedBytes frame = pack_packet(relay_packet(ty, {7, 7})).value();
  // The frame enters side 0; forwarding it to side 1 hits the failing callback, so
  // process_all_queues reports an error.
  ASSERT_TRUE(relay->rx_packed_from_side(0, frame.span()).ok());
  EXPECT_FALSE(relay->process_all_queues().ok());

  RuntimeStats stats = relay->runtime_stats();
  ASSERT_EQ(stats.sides.size(), 2u);
  const SideStats& packets = stats.sides[1];
  // A failed hand-off is not a send: `tx_packets` stays 0 while one retry and one failure are
  // counted on the side and under the data type.
  EXPECT_EQ(packets.tx_packets, 0u);
  EXPECT_EQ(packets.tx_retries, 1u);
  EXPECT_EQ(packets.tx_handler_failures, 1u);
  EXPECT_EQ(packets.total_handler_retries, 1u);
  ASSERT_EQ(packets.data_types.size(), 1u);
  EXPECT_EQ(packets.data_types[0],
            (DataTypeStats{.data_type = ty, .tx_retries = 1, .handler_failures = 1}));
  EXPECT_EQ(stats.total_handler_failures, 1u);
  EXPECT_EQ(stats.total_handler_retries, 1u);

  // Side 1 is removed and its slot reused by the next add, as the expected id 1 shows. The new
  // side starts with every counter at zero.
  ASSERT_TRUE(relay->remove_side(1).ok());
  relay->add_side("again", in.tx(), false);
  stats = relay->runtime_stats();
  ASSERT_EQ(stats.sides.size(), 2u);
  EXPECT_EQ(side_text(stats.sides[1]), side_text(side_record(1, "again", {})));
  // The node totals stay.
  EXPECT_EQ(stats.total_handler_failures, 1u);
}


// Zero side-transport counters of a side that framed nothing.
const std::string kNoFraming =
    R"("side_transport_full_frames":0,"side_transport_compact_frames":0,"side_transport_compact_delta_frames":0,)"
    R"("side_transport_compact_omitted_timestamp_frames":0,"side_transport_chunk_frames":0,)"
    R"("side_transport_raw_bytes":0,"side_transport_wire_bytes":0,"side_transport_bytes_saved":0,)"
    R"("side_transport_compact_target_misses":0,"side_transport_template_evictions":0,)"
    R"("side_transport_tx_template_count":0,"side_transport_rx_template_count":0,)"
    R"("side_transport_min_compact_overhead_bytes":null,"side_transport_max_compact_overhead_bytes":null,)";

// Shorthand for splicing numbers into the expected JSON text.
std::string n(uint64_t value) { return std::to_string(value); }

// One relay on a clock only the test moves: a packet from side 2 forwarded
// to side 0, a second one still waiting in the RX queue, slot 1 free and a
// few route settings. The expected text is written out key by key; the
// figures taken from the process are the envelope length and the schema
// registry's size, which other tests of the process change.
TEST(RelayRuntimeStats, FixedScenarioJson) {
  uint64_t now = 1000;
  const uint32_t ty = relay_test_type(3963);
  auto relay = make_relay(&now);
  FrameLog out, gone, idle;
  // The quote in this name and the tab in side 2's name check that the writer escapes them.
  ASSERT_EQ(relay->add_side("in \"x\"", out.tx(), false), 0u);
  ASSERT_EQ(relay->add_side("gone", gone.tx(), false), 1u);
  // A reliable side with the ipv4-like profile: the output reports reliable and header templates
  // enabled, and a compact header target of 20 bytes.
  ASSERT_EQ(relay->add_side("idle\tlink", idle.tx(), true,
                            {.kind = AddSideOptions::Kind::Profile, .profile = SideTransportProfile::Ipv4Like}),
            2u);
  // Removing side 1 leaves a gap, so the stats list sides 0 and 2 only.
  ASSERT_TRUE(relay->remove_side(1).ok());
  testing::quiet_discovery(*relay);
  const ItemSource local = ItemSource::local();
  // Settings for the local source appear with a null `src_side_id`, settings from a side with its
  // id.
  ASSERT_TRUE(relay->set_source_route_mode(local, RouteSelectionMode::Weighted).ok());
  ASSERT_TRUE(relay->set_route_weight(ItemSource::from_side(2), 0, 3).ok());
  ASSERT_TRUE(relay->set_route_priority(local, 0, 7).ok());
  // Appears as the third typed override, after the two relay-owned entries for data type 7.
  ASSERT_TRUE(relay->set_typed_route(local, ty, 2, true).ok());
  ASSERT_TRUE(relay->set_route(ItemSource::from_side(0), 2, false).ok());

  // Payloads of different sizes keep the queued packet's byte count apart from `len`.
  const SharedBytes first = pack_packet(relay_packet(ty, {1, 2, 3})).value();
  const SharedBytes second = pack_packet(relay_packet(ty, {4, 5, 6, 7})).value();
  // The first packet is forwarded from side 2 to side 0, so side 0 shows one send and side 2 one
  // receive.
  ASSERT_TRUE(relay->rx_packed_from_side(2, first.span()).ok());
  ASSERT_TRUE(relay->process_all_queues().ok());
  ASSERT_EQ(out.frames.size(), 1u);
  // Left unprocessed, so the RX queue reports one item of `second.size()` bytes.
  ASSERT_TRUE(relay->rx_packed_from_side(2, second.span()).ok());

  now = 1250;
  const std::string len = n(first.size());
  // Side 0 sent `first` once at 1000 and is read at 1250, so its adaptive figures follow
  // one_sample with the same length.
  const uint64_t rate = first.size() * 1000;
  const uint64_t usage = first.size() * 4;
  // The shared total is the recent-ID ring's allocation (1024 by default) plus queued bytes plus
  // the registry. Here the only queued bytes are those of `second`.
  const std::string shared = n(1024 + second.size() + schema_registry().byte_size());
  const std::string text = write_runtime_stats_json(relay->runtime_stats());
  // Side 2 never sent, so its adaptive block keeps its no-sample values: capacity 1, zero usage,
  // sample count 0. The recent-ID ring holds one entry of 8 bytes.
  EXPECT_EQ(text,
            R"({"sides":[{"side_id":0,"side_name":"in \"x\"","reliable_enabled":false,"link_local_enabled":false,)"
            R"("header_template_enabled":false,"max_frame_bytes":0,"compact_header_target_bytes":0,)"
            R"("max_side_transport_templates":64,"side_transport_profile":"canonical","ingress_enabled":true,)"
            R"("egress_enabled":true,"tx_packets":1,"tx_bytes":)" + len +
                R"(,"rx_packets":0,"rx_bytes":0,"relayed_tx_packets":1,"relayed_tx_bytes":)" + len +
                R"(,"relayed_rx_packets":0,"relayed_rx_bytes":0,)"
                R"("local_delivery_packets":0,"tx_retries":0,"tx_handler_failures":0,"local_handler_failures":0,)"
                R"("total_handler_retries":0,)" +
                kNoFraming + R"("adaptive":{"auto_balancing_enabled":true,"estimated_capacity_bps":)" + n(rate) +
                R"(,"peak_capacity_bps":)" + n(rate) + R"(,"current_usage_bps":)" + n(usage) +
                R"(,"peak_usage_bps":)" + n(rate) + R"(,"available_headroom_bps":)" + n(rate - usage) +
                R"(,"effective_weight":)" + n(rate - usage) + R"(,"last_observed_ms":1000,"sample_count":1},)"
                R"("data_types":[{"data_type":3963,"tx_packets":1,"tx_bytes":)" + len +
                R"(,"rx_packets":0,"rx_bytes":0,"relayed_tx_packets":1,"relayed_tx_bytes":)" + len +
                R"(,"relayed_rx_packets":0,"relayed_rx_bytes":0,"tx_retries":0,"handler_failures":0}]},)"
                // Slot 1 is free; side 2 frames by the ipv4-like profile and only received.
                R"({"side_id":2,"side_name":"idle\tlink","reliable_enabled":true,"link_local_enabled":false,)"
                R"("header_template_enabled":true,"max_frame_bytes":0,"compact_header_target_bytes":20,)"
                R"("max_side_transport_templates":64,"side_transport_profile":"ipv4_like","ingress_enabled":true,)"
                R"("egress_enabled":true,"tx_packets":0,"tx_bytes":0,"rx_packets":1,"rx_bytes":)" + len +
                R"(,"relayed_tx_packets":0,"relayed_tx_bytes":0,"relayed_rx_packets":1,"relayed_rx_bytes":)" + len +
                R"(,"local_delivery_packets":0,"tx_retries":0,"tx_handler_failures":0,"local_handler_failures":0,)"
                R"("total_handler_retries":0,)" +
                kNoFraming +
                R"("adaptive":{"auto_balancing_enabled":true,"estimated_capacity_bps":1,"peak_capacity_bps":1,)"
                R"("current_usage_bps":0,"peak_usage_bps":0,"available_headroom_bps":1,"effective_weight":1,)"
                R"("last_observed_ms":0,"sample_count":0},)"
                R"("data_types":[{"data_type":3963,"tx_packets":0,"tx_bytes":0,"rx_packets":1,"rx_bytes":)" + len +
                R"(,"relayed_tx_packets":0,"relayed_tx_bytes":0,"relayed_rx_packets":1,"relayed_rx_bytes":)" + len +
                R"(,"tx_retries":0,"handler_failures":0}]}],)"
                R"("route_modes":[{"src_side_id":null,"selection_mode":"Weighted","cursor":0}],)"
                R"("route_overrides":[{"src_side_id":0,"dst_side_id":2,"enabled":false}],)"
                // The first two keep the relay's own announcements off its sides.
                R"("typed_route_overrides":[{"src_side_id":null,"data_type":7,"dst_side_id":0,"enabled":false},)"
                R"({"src_side_id":null,"data_type":7,"dst_side_id":2,"enabled":false},)"
                R"({"src_side_id":null,"data_type":3963,"dst_side_id":2,"enabled":true}],)"
                R"("route_weights":[{"src_side_id":2,"dst_side_id":0,"weight":3}],)"
                R"("route_priorities":[{"src_side_id":null,"dst_side_id":0,"priority":7}],)"
                R"("queues":{"rx_len":1,"rx_bytes":)" + n(second.size()) +
                R"(,"tx_len":0,"tx_bytes":0,"replay_len":0,"replay_bytes":0,)"
                R"("recent_rx_len":1,"recent_rx_bytes":8,"reliable_rx_buffered_len":0,"reliable_rx_buffered_bytes":0,)"
                R"("shared_queue_bytes_used":)" + shared +
                R"(},"reliable":{"reliable_return_route_count":0,"end_to_end_pending_count":0,)"
                R"("end_to_end_pending_destination_count":0,"end_to_end_acked_cache_count":0},)"
                R"("discovery":{"route_count":0,"announcer_count":0,"current_announce_interval_ms":250,)"
                R"("next_announce_ms":1000},"total_handler_failures":0,"total_handler_retries":0})");
  // Confirms the escaped names and spliced numbers still form valid JSON.
  EXPECT_TRUE(nlohmann::json::accept(text));
}

TEST(RelayRuntimeStats, EmptyRelay) {
  uint64_t now = 0;
  auto relay = make_relay(&now);
  const RuntimeStats stats = relay->runtime_stats();
  EXPECT_TRUE(stats.sides.empty());
  EXPECT_TRUE(stats.route_modes.empty());
  // Even with no side and nothing queued, the shared total holds the recent-ID ring's 1024 bytes
  // and the registry.
  EXPECT_EQ(stats.queues.shared_queue_bytes_used, 1024 + schema_registry().byte_size());
}

TEST(RelayMemoryLayout, FreshRelay) {
  uint64_t now = 0;
  auto relay = make_relay(&now);
  const uint64_t schema = schema_registry().byte_size();
  // With the default memory settings every store is allocated 102400 bytes, except the recent-ID
  // ring at 1024.
  EXPECT_EQ(relay->export_memory_layout_json(),
            R"({"kind":"relay","shared_queue_bytes_used":)" + n(1024 + schema) +
                R"(,"shared_queue_bytes_allocated":102400,)"
                R"("rx_queue_bytes_used":0,"rx_queue_bytes_allocated":102400,"rx_queue_len":0,)"
                R"("tx_queue_bytes_used":0,"tx_queue_bytes_allocated":102400,"tx_queue_len":0,)"
                R"("replay_queue_bytes_used":0,"replay_queue_bytes_allocated":102400,"replay_queue_len":0,)"
                R"("recent_rx_bytes_used":0,"recent_rx_bytes_allocated":1024,"recent_rx_len":0,)"
                R"("reliable_rx_buffer_bytes_used":0,"reliable_rx_buffer_bytes_allocated":102400,)"
                R"("reliable_rx_buffer_len":0,"discovery_bytes_used":0,"discovery_bytes_allocated":102400,)"
                R"("schema_bytes_used":)" + n(schema) + R"(,"schema_bytes_allocated":102400})");
}

// The queued bytes and the ring's fill show in their stores and in the shared total.
TEST(RelayMemoryLayout, QueuedItemAndSmallerBudget) {
  uint64_t now = 0;
  const uint32_t ty = relay_test_type(3964);
  // The registry counts against every budget: leave 4096 bytes beside it.
  const uint64_t budget = schema_registry().byte_size() + 4096;
  // Sixteen recent IDs give the ring 128 bytes, 8 bytes an ID, which also matches the default 1024
  // for 128 IDs.
  auto relay = make_relay(&now, MemoryConfig{.max_queue_budget = budget, .max_recent_rx_ids = 16});
  FrameLog side;
  relay->add_side("a", side.tx(), false);
  const SharedBytes frame = pack_packet(relay_packet(ty, {1})).value();
  ASSERT_TRUE(relay->rx_packed_from_side(0, frame.span()).ok());
  const nlohmann::json layout = nlohmann::json::parse(relay->export_memory_layout_json());
  // The queued frame shows in the RX store with its framed length and a length of 1.
  EXPECT_EQ(layout["rx_queue_bytes_used"], frame.size());
  EXPECT_EQ(layout["rx_queue_len"], 1);
  // The RX queue and the schema store are both allocated the whole budget given.
  EXPECT_EQ(layout["rx_queue_bytes_allocated"], budget);
  EXPECT_EQ(layout["recent_rx_bytes_allocated"], 128);
  // 128 for the ring, the queued frame and the registry: the same sum as in FixedScenarioJson.
  EXPECT_EQ(layout["shared_queue_bytes_used"], 128 + frame.size() + schema_registry().byte_size());
  EXPECT_EQ(layout["schema_bytes_allocated"], budget);
}

TEST(RelayClientStats, UnknownAndKnownSender) {
  uint64_t now = 5000;
  const uint32_t ty = relay_test_type(3965);
  auto relay = make_relay(&now);
  FrameLog a, b;
  // "zulu" is side 0 and "alpha" side 1, so id order and name order differ.
  relay->add_side("zulu", a.tx(), false);
  relay->add_side("alpha", b.tx(), false);
  testing::quiet_discovery(*relay);
  // Before any route is known the sender is unknown; the empty result is written as "null".
  EXPECT_EQ(write_client_stats_json(relay->client_stats("leaf")), "null");

  // Heard on both sides; traffic on side 0 only.
  SideTopology on0 = testing::route_with(4800, {233, 201}, {}, "leaf");
  on0.announcers["leaf"].reachable_timesync_sources = {"gps"};
  // Side 0 last heard the sender at 4800, side 1 at 4700. The record reports the later 4800, and
  // its age is 5000 - 4800 = 200.
  RelayTestSeam::seed_route(*relay, 0, on0);
  RelayTestSeam::seed_route(*relay, 1, testing::route_with(4700, {233}, {}, "leaf"));
  const SharedBytes frame = pack_packet(relay_packet(ty, {1, 2})).value();
  ASSERT_TRUE(relay->rx_packed_from_side(0, frame.span()).ok());
  ASSERT_TRUE(relay->process_all_queues().ok());
  ASSERT_EQ(b.frames.size(), 1u);

  // The sender lookup is case-sensitive: "Leaf" finds nothing.
  EXPECT_EQ(relay->client_stats("Leaf"), std::nullopt);
  const std::string len = n(frame.size());
  // The side names come sorted by name while the ids stay in id order. The one relayed packet
  // counts once as received and once as sent, both of `len` bytes.
  EXPECT_EQ(write_client_stats_json(relay->client_stats("leaf")),
            R"({"sender_id":"leaf","connected":true,"side_ids":[0,1],"side_names":["alpha","zulu"],)"
            R"("last_seen_ms":4800,"age_ms":200,"reachable_endpoints":["endpoint_233"],)"
            R"("reachable_endpoint_ids":[233],"reachable_timesync_sources":["gps"],)"
            R"("packets_sent":1,"packets_received":1,"bytes_sent":)" + len + R"(,"bytes_received":)" + len + "}");
}

}  // namespace
}  // namespace vorl
