// The exports of a small real network: router "ground" - relay "RELAY" -
// router "probe", joined by in-memory wires, driven on a clock only the test
// moves until discovery has settled. Every figure of the expected texts
// follows from the network and the announce rules; the traffic totals are
// the frames and bytes the wires carried, which the wires count themselves.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "config/builtin_schema.h"
#include "config/schema_registry.h"
#include "discovery/discovery_payloads.h"
#include "relay/relay_fixture.h"
#include "router/router_fixture.h"
#include "stats/client_stats.h"
#include "stats/topology_json.h"
#include "wire_format/envelope_reader.h"

namespace vorl {
namespace {

using testing::ManualClock;

constexpr uint32_t kGroundSink = 86;
constexpr uint32_t kProbeSink = 87;

// One direction of a link: what the sender's callback accepted, waiting to
// be handed to the receiver, and what it carried in all.
struct Wire {
  std::deque<SharedBytes> in_flight;
  uint64_t frames = 0;
  uint64_t bytes = 0;
  SideTx tx() {
    return std::make_shared<const PackedSideTx>([this](const SharedBytes& frame) -> Result<void> {
      in_flight.push_back(frame);
      ++frames;
      bytes += frame.size();
      return {};
    });
  }
};

std::unique_ptr<Router> sink_router(const char* name, uint32_t endpoint, uint64_t* now) {
  RouterConfig config = RouterConfig::from_handlers(
      {EndpointHandler::for_packets(endpoint, [](const Packet&) -> Result<void> { return {}; })});
  config.hostname = SharedText(name);
  return std::make_unique<Router>(std::move(config), std::make_unique<ManualClock>(now));
}

class ExportLine {
 public:
  explicit ExportLine(uint64_t* now) : now_(now) {
    (void)schema_registry().register_endpoint({.id = kGroundSink, .name = "GROUND_SINK"});
    (void)schema_registry().register_endpoint({.id = kProbeSink, .name = "PROBE_SINK"});
    ground_ = sink_router("ground", kGroundSink, now);
    probe_ = sink_router("probe", kProbeSink, now);
    relay_ = testing::make_relay(now);
    EXPECT_EQ(ground_->add_side("uplink", ground_out.tx(), false), 0u);
    EXPECT_EQ(relay_->add_side("to-ground", relay_to_ground.tx(), false), 0u);
    EXPECT_EQ(relay_->add_side("to-probe", relay_to_probe.tx(), false), 1u);
    EXPECT_EQ(probe_->add_side("uplink", probe_out.tx(), false), 0u);
  }

  Router& ground() { return *ground_; }
  Router& probe() { return *probe_; }
  Relay& relay() { return *relay_; }

  // Runs every node and carries every frame, at the present time, until
  // nothing moves any more.
  void settle() {
    for (int round = 0; round < 64; ++round) {
      EXPECT_TRUE(ground_->periodic(0).ok());
      EXPECT_TRUE(relay_->periodic().ok());
      EXPECT_TRUE(probe_->periodic(0).ok());
      if (carry() == 0) return;
    }
    ADD_FAILURE() << "the line did not settle at " << *now_;
  }

  // Settles at every step of `step_ms` up to and including `end`.
  void run_until(uint64_t end, uint64_t step_ms = 50) {
    for (; *now_ <= end; *now_ += step_ms) settle();
    *now_ -= step_ms;
  }
  void advance(uint64_t ms) { *now_ += ms; }

  Wire ground_out, relay_to_ground, relay_to_probe, probe_out;

 private:
  size_t carry() {
    size_t moved = 0;
    moved += deliver(ground_out, [this](ByteView f) { return relay_->rx_packed_from_side(0, f); });
    moved += deliver(probe_out, [this](ByteView f) { return relay_->rx_packed_from_side(1, f); });
    moved += deliver(relay_to_ground, [this](ByteView f) { return ground_->receive_packed_from_side(f, 0); });
    moved += deliver(relay_to_probe, [this](ByteView f) { return probe_->receive_packed_from_side(f, 0); });
    return moved;
  }

  static size_t deliver(Wire& wire, const std::function<Result<void>(ByteView)>& to) {
    size_t moved = 0;
    while (!wire.in_flight.empty()) {
      const SharedBytes frame = wire.in_flight.front();
      wire.in_flight.pop_front();
      const Result<void> r = to(frame.span());
      EXPECT_TRUE(r.ok()) << r.error().debug_string();
      ++moved;
    }
    return moved;
  }

  uint64_t* now_;
  std::unique_ptr<Router> ground_;
  std::unique_ptr<Router> probe_;
  std::unique_ptr<Relay> relay_;
};

std::string n(uint64_t value) { return std::to_string(value); }

int64_t figure(const std::string& layout, const char* key) {
  return nlohmann::json::parse(layout).at(key).get<int64_t>();
}

// The boards every node of the settled line knows. Each router's own board
// connects it to the relay alone: the other router, whose discovery packets
// the relay forwards, is heard through the relay, not on the link. The
// relay's own board has no
// endpoints; a router that heard the relay's ANNOUNCE holds the relay's
// summary (86 and 87) on that board instead.
const std::string kGroundBoard =
    R"({"sender_id":"ground","reachable_endpoints":["GROUND_SINK"],"reachable_endpoint_ids":[86],)"
    R"("reachable_timesync_sources":[],"connections":["RELAY"]})";
const std::string kProbeBoard =
    R"({"sender_id":"probe","reachable_endpoints":["PROBE_SINK"],"reachable_endpoint_ids":[87],)"
    R"("reachable_timesync_sources":[],"connections":["RELAY"]})";
const std::string kRelayOwnBoard = R"({"sender_id":"RELAY","reachable_endpoints":[],"reachable_endpoint_ids":[],)"
                                   R"("reachable_timesync_sources":[],"connections":["ground","probe"]})";
const std::string kRelayAnnouncedBoard =
    R"({"sender_id":"RELAY","reachable_endpoints":["GROUND_SINK","PROBE_SINK"],"reachable_endpoint_ids":[86,87],)"
    R"("reachable_timesync_sources":[],"connections":["ground","probe"]})";
// Sorted by sender id: upper case first.
const std::string kAllBoardsAtRouter = kRelayAnnouncedBoard + "," + kGroundBoard + "," + kProbeBoard;
const std::string kAllBoardsAtRelay = kRelayOwnBoard + "," + kGroundBoard + "," + kProbeBoard;
const std::string kLinks = R"("links":[{"source":"RELAY","target":"ground"},{"source":"RELAY","target":"probe"}])";

// A settled router's topology, as ground and probe both see the line: the
// relay's announcer (last heard at 18750) beside the far router's, heard
// through the relay. `far` is the far router's announcer object up to its
// last-seen time; `variables` what the side reaches as network variables.
std::string router_topology(const std::string& far, const std::string& variables, uint64_t far_seen, uint64_t now,
                            uint64_t interval, uint64_t next) {
  return R"({"advertised_endpoints":["GROUND_SINK","PROBE_SINK"],"advertised_endpoint_ids":[86,87],)"
         R"("advertised_timesync_sources":[],"routers":[)" +
         kAllBoardsAtRouter + "]," + kLinks +
         R"(,"routes":[{"side_id":0,"side_name":"uplink",)"
         R"("reachable_endpoints":["GROUND_SINK","PROBE_SINK"],"reachable_endpoint_ids":[86,87],)"
         R"("reachable_network_variables":[)" +
         variables +
         R"(],"reachable_timesync_sources":[],"announcers":[)"
         R"({"sender_id":"RELAY","reachable_endpoints":["GROUND_SINK","PROBE_SINK"],)"
         R"("reachable_endpoint_ids":[86,87],"reachable_network_variables":[],)"
         R"("reachable_timesync_sources":[],"routers":[)" +
         kAllBoardsAtRouter + R"(],"last_seen_ms":18750,"age_ms":)" + n(now - 18750) + "}," + far +
         R"(,"last_seen_ms":)" + n(far_seen) + R"(,"age_ms":)" + n(now - far_seen) + R"(}],"last_seen_ms":)" +
         n(far_seen) + R"(,"age_ms":)" + n(now - far_seen) + R"(}],"current_announce_interval_ms":)" + n(interval) +
         R"(,"next_announce_ms":)" + n(next) + "}";
}

// Ground's memory layout once its queues are empty: `ids` in its ring, the
// discovery estimate 605 (below), and its network-variable cache.
std::string ground_layout(uint64_t ids, uint64_t cache_bytes, uint64_t cache_len) {
  const uint64_t schema = schema_registry().byte_size();
  return R"({"kind":"router","shared_queue_bytes_used":)" + n(1024 + schema + 605) +
         R"(,"shared_queue_bytes_allocated":102400,)"
         R"("rx_queue_bytes_used":0,"rx_queue_bytes_allocated":102400,"rx_queue_len":0,)"
         R"("isr_rx_queue_bytes_used":0,"isr_rx_queue_bytes_allocated":102400,"isr_rx_queue_len":0,)"
         R"("tx_queue_bytes_used":0,"tx_queue_bytes_allocated":102400,"tx_queue_len":0,)"
         R"("recent_rx_bytes_used":)" +
         n(8 * ids) + R"(,"recent_rx_bytes_allocated":1024,"recent_rx_len":)" + n(ids) +
         R"(,"reliable_rx_buffer_bytes_used":0,"reliable_rx_buffer_bytes_allocated":102400,)"
         R"("reliable_rx_buffer_len":0,"discovery_bytes_used":605,"discovery_bytes_allocated":102400,)"
         R"("schema_bytes_used":)" +
         n(schema) + R"(,"schema_bytes_allocated":102400,"network_variable_cache_bytes_used":)" + n(cache_bytes) +
         R"(,"network_variable_cache_bytes_allocated":102400,"network_variable_cache_len":)" + n(cache_len) + "}";
}

// The line from 1000 to 21000 in steps of 50 ms, settled at every step.
//
// Timeline: all sides are added at 1000, and every change of the start
// happens while the line settles at 1000, so the relay's last restart of its
// schedule is at 1000. It announces at 1000, 1250 and 1750 (three bursts),
// then at 2750, 4750, 8750, 13750 and 18750 (waits 250, 500, 1000, 2000,
// 4000, then 5000): interval 5000, next 23750. Each node owes its new
// neighbours a full send, so the routers settle as early; to hear them at
// other times than the relay, both routers restart their schedules at 2750
// (a route set to what it was) and announce at 2750, 3000, 3500, 4500,
// 6500, 10500, 15500 and 20500: interval 5000, next 25500. A router's
// ADDRESS reaches the relay, and forwarded the other router, in the step it
// is sent.
void converge(ExportLine& line) {
  line.run_until(2700);
  line.advance(50);
  for (Router* router : {&line.ground(), &line.probe()}) {
    EXPECT_TRUE(router->set_typed_route(ItemSource::local(), kDiscoveryAnnounceType, 0, true).ok());
  }
  line.run_until(21000);
}

TEST(NetworkExports, SettledLineWholeTexts) {
  uint64_t now = 1000;
  ExportLine line(&now);
  converge(line);
  ASSERT_EQ(now, 21000u);
  const uint64_t schema = schema_registry().byte_size();

  // Ground hears the relay (last at 18750) and the probe (last at 20500) on
  // its one side, and its own boards come back inside the relay's.
  EXPECT_EQ(
      write_topology_json(line.ground().export_topology()),
      router_topology(R"({"sender_id":"probe","reachable_endpoints":["PROBE_SINK"],"reachable_endpoint_ids":[87],)"
                      R"("reachable_network_variables":[],"reachable_timesync_sources":[],"routers":[)" +
                          kProbeBoard + "]",
                      "", 20500, 21000, 5000, 25500));

  // The relay hears each router on its own side only, and has no network
  // variables to show.
  EXPECT_EQ(write_topology_json(line.relay().export_topology()),
            R"({"advertised_endpoints":["GROUND_SINK","PROBE_SINK"],"advertised_endpoint_ids":[86,87],)"
            R"("advertised_timesync_sources":[],"routers":[)" +
                kAllBoardsAtRelay + "]," + kLinks +
                R"(,"routes":[{"side_id":0,"side_name":"to-ground","reachable_endpoints":["GROUND_SINK"],)"
                R"("reachable_endpoint_ids":[86],"reachable_network_variables":[],"reachable_timesync_sources":[],)"
                R"("announcers":[{"sender_id":"ground","reachable_endpoints":["GROUND_SINK"],)"
                R"("reachable_endpoint_ids":[86],"reachable_network_variables":[],"reachable_timesync_sources":[],)"
                R"("routers":[)" +
                kGroundBoard +
                R"(],"last_seen_ms":20500,"age_ms":500}],"last_seen_ms":20500,"age_ms":500},)"
                R"({"side_id":1,"side_name":"to-probe","reachable_endpoints":["PROBE_SINK"],)"
                R"("reachable_endpoint_ids":[87],"reachable_network_variables":[],"reachable_timesync_sources":[],)"
                R"("announcers":[{"sender_id":"probe","reachable_endpoints":["PROBE_SINK"],)"
                R"("reachable_endpoint_ids":[87],"reachable_network_variables":[],"reachable_timesync_sources":[],)"
                R"("routers":[)" +
                kProbeBoard +
                R"(],"last_seen_ms":20500,"age_ms":500}],"last_seen_ms":20500,"age_ms":500}],)"
                R"("current_announce_interval_ms":5000,"next_announce_ms":23750})");

  // Every frame a side's callback accepted is one packet sent on that side;
  // every frame handed in is one received. Nothing is framed, so the frame
  // is the envelope.
  EXPECT_EQ(write_client_stats_json(line.ground().client_stats("probe")),
            R"({"sender_id":"probe","connected":true,"side_ids":[0],"side_names":["uplink"],)"
            R"("last_seen_ms":20500,"age_ms":500,"reachable_endpoints":["PROBE_SINK"],)"
            R"("reachable_endpoint_ids":[87],"reachable_timesync_sources":[],"packets_sent":)" +
                n(line.ground_out.frames) + R"(,"packets_received":)" + n(line.relay_to_ground.frames) +
                R"(,"bytes_sent":)" + n(line.ground_out.bytes) + R"(,"bytes_received":)" +
                n(line.relay_to_ground.bytes) + "}");
  EXPECT_EQ(write_client_stats_json(line.relay().client_stats("ground")),
            R"({"sender_id":"ground","connected":true,"side_ids":[0],"side_names":["to-ground"],)"
            R"("last_seen_ms":20500,"age_ms":500,"reachable_endpoints":["GROUND_SINK"],)"
            R"("reachable_endpoint_ids":[86],"reachable_timesync_sources":[],"packets_sent":)" +
                n(line.relay_to_ground.frames) + R"(,"packets_received":)" + n(line.ground_out.frames) +
                R"(,"bytes_sent":)" + n(line.relay_to_ground.bytes) + R"(,"bytes_received":)" +
                n(line.ground_out.bytes) + "}");
  // A sender nobody heard, one spelt in another case, one with a space more.
  for (const char* stranger : {"nobody", "Probe", "RELAY "}) {
    EXPECT_EQ(write_client_stats_json(line.ground().client_stats(stranger)), "null") << stranger;
    EXPECT_EQ(write_client_stats_json(line.relay().client_stats(stranger)), "null") << stranger;
  }
  // The router does know the relay, and the relay both routers.
  EXPECT_TRUE(line.ground().client_stats("RELAY").has_value());
  EXPECT_TRUE(line.relay().client_stats("probe").has_value());

  // Discovery tables, by the size estimate of each node kind:
  //   ground: side 0: 136 + 4 x 2 ids                                   = 144
  //     RELAY: 184 + 5 + 4 x 2, boards RELAY 5+8+11, ground 6+4+10,
  //            probe 5+4+11                                            = 261
  //     probe: 184 + 5 + 4 x (1 reachable + 1 address), board 5+4+11     = 217
  //   relay: side 0: 80 + 4, ground: 136 + 6 + 4 x 2, board 6+4+10      = 254
  //          side 1: 80 + 4, probe: 136 + 5 + 4 x 2, board 5+4+11       = 253
  // Each ring holds the id of every packet received, fewer than its 128.
  // Nothing waits in any queue once the line has settled.
  const uint64_t ground_ids = line.relay_to_ground.frames;
  ASSERT_LT(ground_ids, 128u);
  EXPECT_EQ(line.ground().export_memory_layout_json(), ground_layout(ground_ids, 0, 0));
  const uint64_t relay_ids = line.ground_out.frames + line.probe_out.frames;
  ASSERT_LT(relay_ids, 128u);
  EXPECT_EQ(line.relay().export_memory_layout_json(),
            R"({"kind":"relay","shared_queue_bytes_used":)" + n(1024 + schema + 496) +
                R"(,"shared_queue_bytes_allocated":102400,)"
                R"("rx_queue_bytes_used":0,"rx_queue_bytes_allocated":102400,"rx_queue_len":0,)"
                R"("tx_queue_bytes_used":0,"tx_queue_bytes_allocated":102400,"tx_queue_len":0,)"
                R"("replay_queue_bytes_used":0,"replay_queue_bytes_allocated":102400,"replay_queue_len":0,)"
                R"("recent_rx_bytes_used":)" +
                n(8 * relay_ids) + R"(,"recent_rx_bytes_allocated":1024,"recent_rx_len":)" + n(relay_ids) +
                R"(,"reliable_rx_buffer_bytes_used":0,"reliable_rx_buffer_bytes_allocated":102400,)"
                R"("reliable_rx_buffer_len":0,"discovery_bytes_used":496,"discovery_bytes_allocated":102400,)"
                R"("schema_bytes_used":)" +
                n(schema) + R"(,"schema_bytes_allocated":102400})");
}

// Ground shares a network variable with the settled line. Its ADDRESS now
// lists the variable, which the relay does not keep but forwards: the probe
// shows it on its route and on ground's announcer, and its discovery
// estimate grows by 4 bytes on each of the two lists. The relay's tables do
// not change, so only the routers restart their schedules, at 21000, and
// announce in the same step. Ground keeps the value it set: 160 bytes, plus
// its sender's 6, 4 for its one endpoint and the 4 payload bytes held inside
// the packet; the send also put the packet's id in ground's ring.
TEST(NetworkExports, NetworkVariableOnTheSettledLine) {
  uint64_t now = 1000;
  ExportLine line(&now);
  converge(line);
  constexpr uint32_t kVariable = 3945;
  const uint32_t to_probe[] = {kProbeSink};
  (void)schema_registry().register_data_type({.id = kVariable,
                                              .name = "NET_EXPORT_VARIABLE",
                                              .shape = PacketShape::static_of(MessageDataType::UInt32, 1),
                                              .endpoints = to_probe});
  ASSERT_TRUE(line.ground().enable_network_variable(kVariable, true, true).ok());
  const std::vector<uint8_t> value = {1, 0, 0, 0};
  ASSERT_TRUE(
      line.ground().set_network_variable(Packet::create(kVariable, to_probe, "ground", now, 1, value).value()).ok());
  line.settle();

  EXPECT_EQ(
      write_topology_json(line.probe().export_topology()),
      router_topology(R"({"sender_id":"ground","reachable_endpoints":["GROUND_SINK"],"reachable_endpoint_ids":[86],)"
                      R"("reachable_network_variables":[3945],"reachable_timesync_sources":[],"routers":[)" +
                          kGroundBoard + "]",
                      "3945", 21000, 21000, 500, 21250));
  // The probe's tables mirror ground's, with the longer name of the
  // announcer heard through the relay and its network variable.
  EXPECT_EQ(figure(line.probe().export_memory_layout_json(), "discovery_bytes_used"), 605 + 2 + 4 + 4);

  const uint64_t ground_ids = line.relay_to_ground.frames + 1;
  ASSERT_LT(ground_ids, 128u);
  EXPECT_EQ(line.ground().export_memory_layout_json(), ground_layout(ground_ids, 174, 1));
}

// What a node sent and did not hand on yet: the data type of each frame,
// and the TOPOLOGY payloads among them.
struct Sent {
  std::vector<uint32_t> types;
  std::vector<TopologyPayload> topologies;
};

Sent take(Wire& wire) {
  Sent sent;
  for (; !wire.in_flight.empty(); wire.in_flight.pop_front()) {
    const Packet packet = unpack_packet(wire.in_flight.front().span()).value();
    sent.types.push_back(packet.ty());
    if (packet.ty() == kDiscoveryTopologyType) sent.topologies.push_back(decode_topology_payload(packet).value());
  }
  return sent;
}

// The clock moves on while no node runs: only the export itself can expire
// anything. An announcer heard exactly 30000 ms ago stays; one more
// millisecond and the export drops it and restarts the announce schedule,
// whose next poll then announces at once with a burst: a TOPOLOGY delta
// against what the side was last told, not a full one (the side's next full
// send is due 120000 ms after its first, at 121000).
TEST(NetworkExports, ExpiryDuringTheExportRestartsTheSchedule) {
  uint64_t now = 1000;
  ExportLine line(&now);
  converge(line);

  // Ground last heard the relay at 18750 and the probe at 20500.
  now = 18750 + 30000;
  TopologySnapshot kept = line.ground().export_topology();
  ASSERT_EQ(kept.routes.size(), 1u);
  EXPECT_EQ(kept.routes[0].announcers.size(), 2u);
  EXPECT_EQ(kept.current_announce_interval_ms, 5000u);
  EXPECT_EQ(kept.next_announce_ms, 25500u);  // overdue, but no poll has run

  now += 1;
  // The relay's board is gone, though the probe still names it as a link.
  EXPECT_EQ(write_topology_json(line.ground().export_topology()),
            R"({"advertised_endpoints":["GROUND_SINK","PROBE_SINK"],"advertised_endpoint_ids":[86,87],)"
            R"("advertised_timesync_sources":[],"routers":[)"
            R"({"sender_id":"ground","reachable_endpoints":["GROUND_SINK"],"reachable_endpoint_ids":[86],)"
            R"("reachable_timesync_sources":[],"connections":["probe"]},)"
            // With no relay heard any more, the probe counts as on the link.
            R"({"sender_id":"probe","reachable_endpoints":["PROBE_SINK"],"reachable_endpoint_ids":[87],)"
            R"("reachable_timesync_sources":[],"connections":["RELAY","ground"]})"
            R"(],"links":[{"source":"RELAY","target":"probe"},{"source":"ground","target":"probe"}],)"
                R"("routes":[{"side_id":0,"side_name":"uplink","reachable_endpoints":["PROBE_SINK"],)"
                R"("reachable_endpoint_ids":[87],"reachable_network_variables":[],"reachable_timesync_sources":[],)"
                R"("announcers":[{"sender_id":"probe","reachable_endpoints":["PROBE_SINK"],)"
                R"("reachable_endpoint_ids":[87],"reachable_network_variables":[],"reachable_timesync_sources":[],)"
                R"("routers":[)" +
                kProbeBoard +
                R"(],"last_seen_ms":20500,"age_ms":28251}],"last_seen_ms":20500,"age_ms":28251}],)"
                R"("current_announce_interval_ms":250,"next_announce_ms":48751})");
  // Nothing more to expire: a second export leaves the schedule alone.
  EXPECT_EQ(line.ground().export_topology().next_announce_ms, 48751u);

  ASSERT_TRUE(line.ground().periodic(0).ok());
  const Sent ground_sent = take(line.ground_out);
  EXPECT_EQ(ground_sent.types, (std::vector<uint32_t>{kDiscoveryAddressType, kDiscoveryTopologyType}));
  const TopologyPayload ground_delta{
      .form = TopologyPayload::Form::Delta,
      .boards = {{.sender_id = "ground", .endpoints = {kGroundSink}, .connections = {"probe"}}}};
  ASSERT_EQ(ground_sent.topologies.size(), 1u);
  EXPECT_EQ(ground_sent.topologies[0], ground_delta);
  const TopologySnapshot after = line.ground().export_topology();
  EXPECT_EQ(after.current_announce_interval_ms, 500u);
  EXPECT_EQ(after.next_announce_ms, 48751u + 250);

  // The relay last heard both routers at 20500.
  now = 20500 + 30000;
  kept = line.relay().export_topology();
  EXPECT_EQ(kept.routes.size(), 2u);
  EXPECT_EQ(kept.current_announce_interval_ms, 5000u);
  EXPECT_EQ(kept.next_announce_ms, 23750u);

  now += 1;
  EXPECT_EQ(write_topology_json(line.relay().export_topology()),
            R"({"advertised_endpoints":[],"advertised_endpoint_ids":[],"advertised_timesync_sources":[],)"
            R"("routers":[{"sender_id":"RELAY","reachable_endpoints":[],"reachable_endpoint_ids":[],)"
            R"("reachable_timesync_sources":[],"connections":[]}],"links":[],"routes":[],)"
            R"("current_announce_interval_ms":250,"next_announce_ms":50501})");

  // A burst on each side: the empty ANNOUNCE a relay that knows no endpoint
  // still sends outside a full send, and a delta that drops both routers.
  ASSERT_TRUE(line.relay().periodic().ok());
  const TopologyPayload relay_delta{
      .form = TopologyPayload::Form::Delta, .boards = {{.sender_id = "RELAY"}}, .removed = {"ground", "probe"}};
  for (Wire* wire : {&line.relay_to_ground, &line.relay_to_probe}) {
    const Sent sent = take(*wire);
    EXPECT_EQ(sent.types, (std::vector<uint32_t>{kDiscoveryAnnounceType, kDiscoveryTopologyType}));
    ASSERT_EQ(sent.topologies.size(), 1u);
    EXPECT_EQ(sent.topologies[0], relay_delta);
  }
  EXPECT_EQ(line.relay().export_topology().current_announce_interval_ms, 500u);
}

// The schema figure of both node kinds, step by step: an endpoint costs 48
// bytes plus the bytes of its name and description; a data type 80 plus its
// name and description plus 4 per endpoint it names. Lengths are in bytes,
// not characters, and the link-local flag costs nothing. Removing an
// endpoint takes the data types naming it along. The shared total moves
// with the schema figure.
TEST(NetworkExports, SchemaFigureFollowsEveryEntry) {
  uint64_t now = 1;
  auto router = testing::make_router(testing::named("grow-router"), &now);
  auto relay = testing::make_relay(&now);
  SchemaRegistry& registry = schema_registry();
  const uint32_t one[] = {80};
  const uint32_t three[] = {80, 81, 82};
  struct Step {
    const char* what;
    std::function<bool()> change;
    int64_t growth;
  };
  const Step steps[] = {
      {"endpoint, no description", [&] { return registry.register_endpoint({.id = 80, .name = "NET_GROW_A"}).ok(); },
       48 + 10},
      {"the same endpoint again", [&] { return registry.register_endpoint({.id = 80, .name = "NET_GROW_A"}).ok(); }, 0},
      {"endpoint with a description",
       [&] { return registry.register_endpoint({.id = 81, .name = "NET_GROW_B", .description = "grows"}).ok(); },
       48 + 10 + 5},
      {"endpoint with two-byte letters",
       [&] {
         return registry.register_endpoint({.id = 82, .name = "NET_GR\xC3\x96W_C", .description = "\xC3\xBCn\xC3\xAF"})
             .ok();
       },
       48 + 11 + 5},
      {"link-local endpoint",
       [&] { return registry.register_endpoint({.id = 83, .name = "NET_GROW_LOCAL", .link_local_only = true}).ok(); },
       48 + 14},
      {"data type to one endpoint",
       [&] {
         return registry
             .register_data_type({.id = 3940,
                                  .name = "NET_GROW_ONE",
                                  .shape = PacketShape::dynamic_of(MessageDataType::UInt8),
                                  .endpoints = one})
             .ok();
       },
       80 + 12 + 4},
      {"data type to three endpoints",
       [&] {
         return registry
             .register_data_type({.id = 3941,
                                  .name = "NET_GROW_THREE",
                                  .description = "three ends",
                                  .shape = PacketShape::static_of(MessageDataType::Float32, 2),
                                  .endpoints = three})
             .ok();
       },
       80 + 14 + 10 + 4 * 3},
      {"data type removed", [&] { return registry.remove_data_type(3940).value_or(false); }, -(80 + 12 + 4)},
      {"endpoint removed with the type naming it", [&] { return registry.remove_endpoint(82).value_or(false); },
       -(48 + 11 + 5) - (80 + 14 + 10 + 4 * 3)},
      {"the rest removed",
       [&] {
         return registry.remove_endpoint(80).value_or(false) && registry.remove_endpoint(81).value_or(false) &&
                registry.remove_endpoint(83).value_or(false);
       },
       -(48 + 10) - (48 + 10 + 5) - (48 + 14)},
  };
  for (const Step& step : steps) {
    const std::string router_before = router->export_memory_layout_json();
    const std::string relay_before = relay->export_memory_layout_json();
    ASSERT_TRUE(step.change()) << step.what;
    const std::string router_after = router->export_memory_layout_json();
    const std::string relay_after = relay->export_memory_layout_json();
    for (const char* key : {"schema_bytes_used", "shared_queue_bytes_used"}) {
      EXPECT_EQ(figure(router_after, key) - figure(router_before, key), step.growth) << step.what << ": " << key;
      EXPECT_EQ(figure(relay_after, key) - figure(relay_before, key), step.growth) << step.what << ": " << key;
    }
  }
}

}  // namespace
}  // namespace vorl
