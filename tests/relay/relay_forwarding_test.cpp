// Which sides a relay forwards a received item to.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "config/builtin_schema.h"
#include "discovery/node_names.h"
#include "packet/node_key.h"
#include "relay_fixture.h"
#include "wire_format/envelope_reader.h"
#include "wire_format/envelope_writer.h"

namespace vorl {
namespace {

using testing::FrameLog;
using testing::make_relay;
using testing::relay_packet;
using testing::relay_test_type;
using testing::route_with;

// Clock reading used for every case: routes seeded at kNow count as fresh, while those seeded at
// kNow - 40'000 are treated as stale by the cases below.
constexpr uint64_t kNow = 100'000;
// Items received on side 0 carry this source. Routing settings in the cases are set for it, and
// take_forwarded counts only queue entries from it.
const ItemSource kFrom0 = ItemSource::from_side(0);

// relay_test_type registers type 60 on first use and returns early afterwards, so every call
// yields the same id with endpoint 3 and no reliable mode.
uint32_t unreliable_type() { return relay_test_type(60); }
// Type 61 reaches endpoint 3 in Ordered mode. Cases use it where the reliable paths (every way,
// duplicates, resends) matter.
uint32_t reliable_type() { return relay_test_type(61, {3}, ReliableMode::Ordered); }

// An end-to-end acknowledgement of a packet by node "acker".
Packet e2e_ack_of(uint64_t packet_id) {
  // The payload is the acknowledged packet id as 8 little-endian bytes. The "E2EACK:" sender
  // prefix is what marks the acknowledgement as end-to-end rather than a link's own control.
  uint8_t id[8];
  store_le(id, packet_id);
  return Packet::create({.ty = kReliableAckType,
                         .endpoints = schema_registry().data_type_info(kReliableAckType).endpoints,
                         .sender = SharedText("E2EACK:acker"),
                         .timestamp_ms = 1,
                         .nonce = 1,
                         .payload = PayloadBuffer(ByteView(id))})
      .value();
}
// Id 77 matches the return route the cases note as return_routes.note(77, 2, 32), so the expected
// way back is side 2.
Packet e2e_ack_of_77() { return e2e_ack_of(77); }

// A board is one announced router: its name, the endpoints it serves itself, and the names of the
// boards it connects to. Cases chain boards to describe paths of several hops.
TopologyBoard board(std::string sender, std::vector<uint32_t> endpoints, std::vector<std::string> connections = {}) {
  return TopologyBoard{.sender_id = std::move(sender), .endpoints = std::move(endpoints), .connections = connections};
}

// Marks a side as slow for the time-sync link gate: a slow sample just now.
void make_slow(Relay& relay, uint64_t side, uint64_t now) {
  // One sample stamped at `now` on the side's link estimate. The time-sync gate then counts the
  // side as slow, which the link-gate cases depend on.
  RelayTestSeam::with_state(relay, [&](RelayState& s) { s.link_estimates[side].note_sample(100, now - 1000, now); });
}

// A side where a second router was heard lately: a shared medium.
SideTopology shared_route(std::vector<uint32_t> endpoints, const std::string& announcer) {
  SideTopology route = route_with(kNow, std::move(endpoints), {}, announcer);
  // Giving the announcer an address marks it as a router, which is what lets its copy below count
  // as a second router on the side.
  route.announcers[announcer].address = 1;  // routers both: their ADDRESS came
  // Two routers heard on one side are what make it a shared medium, where a duplicate may have to
  // go out again.
  route.announcers[announcer + "-too"] = route.announcers[announcer];
  return route;
}

// A side behind which the time source `name` lies.
SideTopology route_to_time_source(const std::string& name) {
  // The side announces no endpoints, so only the time-source lists can make the relay pick it.
  SideTopology route = route_with(kNow, {}, {}, name);
  // The source is listed on both the side and its announcer, so either level of the topology
  // reveals it.
  route.reachable_timesync_sources = {name};
  route.announcers[name].reachable_timesync_sources = {name};
  return route;
}

// A packet of an unreliable type that its sender tracks: it names its destination.
const Packet& tracked_unreliable_packet() {
  // Static, so setup and the case's acknowledgement share one packet and one packet id. Its
  // destination list naming "acker" is what marks the unreliable packet as tracked by its sender.
  static const Packet packet = relay_packet(unreliable_type(), {5}, "origin", {node_key("acker")});
  return packet;
}

// A tracked packet and the note that node "acker" acknowledged it.
const Packet& tracked_packet() {
  // Static for the same reason: acked_by_acker must record the id of the very packet the case then
  // forwards.
  static const Packet packet = relay_packet(reliable_type(), {9}, "origin");
  return packet;
}
void acked_by_acker(Relay& relay) {
  // Records that "acker" has acknowledged the tracked packet, so a resend can skip the sides
  // behind it.
  RelayTestSeam::with_state(
      relay, [](RelayState& s) { s.e2e_acks.note(tracked_packet().packet_id(), node_key("acker"), 128, 32); });
}

struct ForwardCase {
  // Label shown by SCOPED_TRACE when a case fails.
  const char* what;
  // Number of sides added to the relay; side 0 is the arrival side, so 3 leaves two candidate
  // ways.
  size_t sides;
  // Runs after the sides exist and before the item is built; seeds topology, settings or state.
  std::function<void(Relay&)> setup;
  // Called once per case; the single RouterItem it yields is reused for every forward in
  // `expected`.
  std::function<Packet()> packet;
  // The egress sides of each of several forwards of the same packet from side 0.
  std::vector<std::vector<uint64_t>> expected;
  // Each forward is the packet received on side 0 and processed: the sides
  // are those its TX queue got (copies after the first are duplicates).
  bool received = false;
};

// The sides that received items from side 0 were queued for, emptying the TX queue.
std::vector<uint64_t> take_forwarded(Relay& relay) {
  // Drains the whole TX queue so each forward's result starts empty. Entries from other sources
  // are dropped rather than counted, so the relay's own traffic cannot disturb the expected list.
  return RelayTestSeam::with_state(relay, [](RelayState& s) {
    std::vector<uint64_t> sides;
    while (auto entry = s.tx_queue.pop_front()) {
      if (entry->item.source == kFrom0) sides.push_back(entry->item.side);
    }
    return sides;
  });
}

// Side 1 reaches "far" only through the relay named `self`; side 2 has the
// endpoint and nothing more.
void seed_way_back_through(Relay& relay, const std::string& self) {
  // Side 1 offers only endpoint 9 by list, but its boards lead a → self → far, and far serves 3.
  // The only path to "far" runs back through the relay itself, so side 1 must not count.
  RelayTestSeam::seed_route(
      relay, 1, route_with(kNow, {9}, {board("a", {}, {self}), board(self, {}, {"far"}), board("far", {3})}, "a"));
  // Side 2 lists endpoint 3 directly, giving the fallback the expected {2} relies on.
  RelayTestSeam::seed_route(relay, 2, route_with(kNow, {3}, {}, "b"));
}

TEST(RelayForwarding, DecisionsFollowSettingsTopologyAndModes) {
  // Both sides fresh with endpoint 3 behind different announcers, so topology alone cannot choose
  // between them.
  const auto seed_both = [](Relay& relay) {
    RelayTestSeam::seed_route(relay, 1, route_with(kNow, {3}, {}, "a"));
    RelayTestSeam::seed_route(relay, 2, route_with(kNow, {3}, {}, "b"));
  };
  const std::vector<ForwardCase> cases = {
      {"two sides and no topology: the only way", 2, [](Relay&) {}, [] { return relay_packet(unreliable_type()); },
       {{1}}},
      {"three sides and no topology: ambiguous", 3, [](Relay&) {}, [] { return relay_packet(unreliable_type()); },
       {{}}},
      {"a typed override leaves one way", 3,
       [](Relay& r) { ASSERT_TRUE(r.set_typed_route(kFrom0, unreliable_type(), 2, true).ok()); },
       [] { return relay_packet(unreliable_type()); }, {{2}}},
      {"a plain false closes the typed way", 3,
       [](Relay& r) {
         // The typed override opens side 2 for this type first; the plain route set next on the
         // same side must still close it, as the expected empty result shows.
         ASSERT_TRUE(r.set_typed_route(kFrom0, unreliable_type(), 2, true).ok());
         ASSERT_TRUE(r.set_route(kFrom0, 2, false).ok());
       },
       [] { return relay_packet(unreliable_type()); }, {{}}},
      {"with only stale topology an explicit route and a mode choose", 3,
       [](Relay& r) {
         // Side 1's topology is 40 s old, so only the explicit route, the failover mode and the
         // priorities can decide. The expected {2} shows side 1, at priority 9, losing to side 2.
         RelayTestSeam::seed_route(r, 1, route_with(kNow - 40'000, {3}));
         ASSERT_TRUE(r.set_route(kFrom0, 1, true).ok());
         ASSERT_TRUE(r.set_source_route_mode(kFrom0, RouteSelectionMode::Failover).ok());
         ASSERT_TRUE(r.set_route_priority(kFrom0, 1, 9).ok());
       },
       [] { return relay_packet(unreliable_type()); }, {{2}}},
      {"weights over the topology", 3,
       [&](Relay& r) {
         // Side 1 has weight 2 and side 2 keeps its default. Over six forwards the expected
         // pattern 1, 1, 2, 1, 1, 2 gives side 1 twice as many as side 2.
         seed_both(r);
         ASSERT_TRUE(r.set_source_route_mode(kFrom0, RouteSelectionMode::Weighted).ok());
         ASSERT_TRUE(r.set_route_weight(kFrom0, 1, 2).ok());
       },
       [] { return relay_packet(reliable_type()); }, {{1}, {1}, {2}, {1}, {1}, {2}}},
      {"zero weights go nowhere", 3,
       [&](Relay& r) {
         seed_both(r);
         ASSERT_TRUE(r.set_source_route_mode(kFrom0, RouteSelectionMode::Weighted).ok());
         // With both weights at zero no side may be picked, on either of the two forwards.
         ASSERT_TRUE(r.set_route_weight(kFrom0, 1, 0).ok());
         ASSERT_TRUE(r.set_route_weight(kFrom0, 2, 0).ok());
       },
       [] { return relay_packet(reliable_type()); }, {{}, {}}},
      {"failover takes the lowest priority", 3,
       [&](Relay& r) {
         seed_both(r);
         ASSERT_TRUE(r.set_source_route_mode(kFrom0, RouteSelectionMode::Failover).ok());
         // Priorities 5 on side 1 and 3 on side 2: failover picks the lower number, side 2, and
         // keeps it on the second forward.
         ASSERT_TRUE(r.set_route_priority(kFrom0, 1, 5).ok());
         ASSERT_TRUE(r.set_route_priority(kFrom0, 2, 3).ok());
       },
       [] { return relay_packet(reliable_type()); }, {{2}, {2}}},
      {"a reliable packet without a mode takes every way", 3, seed_both,
       [] { return relay_packet(reliable_type()); }, {{1, 2}}},
      {"unmeasured sides take turns", 3, seed_both, [] { return relay_packet(unreliable_type()); },
       {{1}, {2}, {1}, {2}}},
      {"measured sides by headroom", 3,
       [&](Relay& r) {
         seed_both(r);
         // Capacities 3 and 1 on the two sides. The expected 1, 1, 1, 2, 1 sends three of the
         // first four to side 1, in proportion to the larger estimate.
         RelayTestSeam::with_state(r, [](RelayState& s) {
           s.link_estimates[1].estimated_capacity_bps = 3;
           s.link_estimates[2].estimated_capacity_bps = 1;
         });
       },
       [] { return relay_packet(unreliable_type()); }, {{1}, {1}, {1}, {2}, {1}}},
      {"an acknowledgement goes back the way its packet came", 3,
       [](Relay& r) { RelayTestSeam::with_state(r, [](RelayState& s) { s.reliable.return_routes.note(77, 2, 32); }); },
       e2e_ack_of_77, {{2}}},
      {"an acknowledgement without a way back goes nowhere", 2, [](Relay&) {}, e2e_ack_of_77, {{}}},
      {"a tracked packet of an unreliable type leaves its way back too", 3,
       [](Relay& r) {
         // Receiving and processing the tracked packet on side 2 is what teaches the relay its way
         // back. The acknowledgement from side 0 then returns there even though the type is
         // unreliable.
         ASSERT_TRUE(r.rx_packet_from_side(2, tracked_unreliable_packet()).ok());
         ASSERT_TRUE(r.process_rx_queue().ok());
       },
       [] { return e2e_ack_of(tracked_unreliable_packet().packet_id()); }, {{2}}},
      {"a destination known behind a board", 3,
       [](Relay& r) {
         // Both sides list endpoint 3, but only side 1 has a board named "far", so the destination
         // list settles it on side 1.
         RelayTestSeam::seed_route(r, 1, route_with(kNow, {3}, {board("far", {3})}, "a"));
         RelayTestSeam::seed_route(r, 2, route_with(kNow, {3}, {}, "b"));
       },
       [] { return relay_packet(unreliable_type(), {1}, "node", {node_key("far")}); }, {{1}}},
      {"a way to a destination that runs back through this relay does not count", 3,
       [](Relay& r) { seed_way_back_through(r, "RELAY"); },
       [] { return relay_packet(unreliable_type(), {1}, "node", {node_key("far")}); }, {{2}}},
      {"a renamed relay knows the way back through it by its new name", 3,
       [](Relay& r) {
         // The name is changed before the route is seeded, so the board named "RELAY-2" must be
         // recognised as this relay under its new name.
         r.set_sender_id("RELAY-2");
         seed_way_back_through(r, "RELAY-2");
       },
       [] { return relay_packet(unreliable_type(), {1}, "node", {node_key("far")}); }, {{2}}},
      {"an unknown destination falls back to the one side with the endpoint", 3,
       [](Relay& r) {
         // "nobody" appears on no board. Side 1 lists only endpoint 9, so side 2 is the one side
         // left with endpoint 3.
         RelayTestSeam::seed_route(r, 1, route_with(kNow, {9}, {}, "a"));
         RelayTestSeam::seed_route(r, 2, route_with(kNow, {3}, {}, "b"));
       },
       [] { return relay_packet(unreliable_type(), {1}, "node", {node_key("nobody")}); }, {{2}}},
      {"the nearest announcer wins", 3,
       [](Relay& r) {
         // Side 1 reaches endpoint 3 three boards away (a → m → c), while on side 2 the announcer
         // b serves it itself. The nearer side 2 wins, though a reliable packet would otherwise
         // take every way.
         RelayTestSeam::seed_route(r, 1,
                                   route_with(kNow, {3}, {board("a", {}, {"m"}), board("m", {}, {"c"}), board("c", {3})},
                                              "a"));
         RelayTestSeam::seed_route(r, 2, route_with(kNow, {3}, {board("b", {3})}, "b"));
       },
       [] { return relay_packet(reliable_type()); }, {{2}}},
      {"a known path beats an endpoint list", 3,
       [](Relay& r) {
         // Side 1 merely lists endpoint 3; side 2 shows a board path b → c to it, and that path is
         // preferred.
         RelayTestSeam::seed_route(r, 1, route_with(kNow, {3}, {}, "a"));
         RelayTestSeam::seed_route(r, 2, route_with(kNow, {3}, {board("b", {}, {"c"}), board("c", {3})}, "b"));
       },
       [] { return relay_packet(reliable_type()); }, {{2}}},
      {"stale topology leaves only explicit ways", 3,
       [](Relay& r) { RelayTestSeam::seed_route(r, 1, route_with(kNow - 40'000, {3})); },
       [] { return relay_packet(unreliable_type()); }, {{}}},
      {"discovery fans out and never goes back", 3, [&](Relay& r) { seed_both(r); },
       [] { return relay_packet(kDiscoveryAnnounceType, {0, 0, 0, 0}, "peer"); }, {{1, 2}}},
      {"selection only asks the link gate", 2, [](Relay& r) { make_slow(r, 1, kNow); },
       [] { return relay_packet(kTimeSyncAnnounceType, std::vector<uint8_t>(16, 1), "clock"); }, {{1}, {1}}},
      {"a time source the wire left unnamed is found by the name discovery knows", 3,
       [](Relay& r) {
         RelayTestSeam::seed_route(r, 1, route_to_time_source("clock"));
         RelayTestSeam::seed_route(r, 2, route_with(kNow, {3}, {}, "b"));
         // Without the learned name, the "@addr:" hash in the sender could not be matched to the
         // time source behind side 1.
         learn_node_name("clock");  // as discovery does on hearing it
       },
       [] {
         // A sender received from another process reads as "@addr:" plus the address hash of its
         // name, as the relay sees it here.
         const std::string unnamed = "@addr:" + std::to_string(sender_address_hash("clock"));
         return relay_packet(kTimeSyncAnnounceType, std::vector<uint8_t>(16, 1), unnamed);
       },
       {{1}}},
      {"a resend goes only where someone has not acknowledged it", 3,
       [](Relay& r) {
         // "acker" lies behind side 1 and "waiter" behind side 2. Once acker's acknowledgement is
         // recorded, only side 2 still needs the resend.
         RelayTestSeam::seed_route(r, 1, route_with(kNow, {3}, {board("acker", {3})}, "acker"));
         RelayTestSeam::seed_route(r, 2, route_with(kNow, {3}, {board("waiter", {3})}, "waiter"));
         acked_by_acker(r);
       },
       [] { return tracked_packet(); }, {{2}}},
      {"a resend every node acknowledged still goes: an acknowledgement went missing", 2,
       [](Relay& r) {
         // The one side's only node has acknowledged, yet the resend still goes to side 1. The
         // packet is resent, so an acknowledgement must have been lost on the way back.
         RelayTestSeam::seed_route(r, 1, route_with(kNow, {3}, {board("acker", {3})}, "acker"));
         acked_by_acker(r);
       },
       [] { return tracked_packet(); }, {{1}}},
      {"a duplicate goes out again across shared media, choosing once", 3,
       [](Relay& r) {
         // Each side has two routers, making both shared media. With weighted selection the
         // expected 1, 2, 1 gives every receipt, duplicates included, one chosen side.
         RelayTestSeam::seed_route(r, 1, shared_route({3}, "a"));
         RelayTestSeam::seed_route(r, 2, shared_route({3}, "b"));
         ASSERT_TRUE(r.set_source_route_mode(kFrom0, RouteSelectionMode::Weighted).ok());
       },
       [] { return relay_packet(reliable_type()); }, {{1}, {2}, {1}}, true},
      {"a duplicate stays home where each side has one peer", 3, seed_both,
       [] { return relay_packet(reliable_type()); }, {{1, 2}, {}}, true},
  };
  for (const ForwardCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh relay and clock, so settings and counters from one case cannot reach
    // the next.
    uint64_t now = kNow;
    auto relay = make_relay(&now);
    FrameLog log;
    // All sides write into one log that is never inspected; the cases read the queue or the seam's
    // answer instead.
    for (size_t i = 0; i < c.sides; ++i) relay->add_side("s", log.tx(), false);
    c.setup(*relay);
    // Built once, so repeated forwards in a case are the same packet, which duplicate detection
    // and the weight counters see.
    const RouterItem item(c.packet());
    for (const std::vector<uint64_t>& expected : c.expected) {
      if (c.received) {
        // Received cases take the full receive path, where duplicate detection runs; the others
        // ask the seam directly for the chosen sides.
        ASSERT_TRUE(relay->rx_packet_from_side(0, item.packet()).ok());
        ASSERT_TRUE(relay->process_rx_queue().ok());
        EXPECT_EQ(take_forwarded(*relay), expected);
      } else {
        EXPECT_EQ(RelayTestSeam::forward_received(*relay, item, 0).value(), expected);
      }
    }
  }
}

TEST(RelayForwarding, RewritesForAPlainLink) {
  const uint32_t reliable = reliable_type();
  const Packet packet = relay_packet(reliable);
  // A data frame numbered 7 on its reliable link, and a link-control frame acknowledging 7.
  const SharedBytes sequenced = pack_packet_with_reliable(packet, {.flags = 0, .seq = 7}).value();
  const SharedBytes ack_frame = pack_packet_with_reliable(packet, {.flags = ReliableHeader::kControl, .ack = 7}).value();

  // The outer value() unwraps the Result and the inner one the optional, which is empty when the
  // item is dropped rather than forwarded.
  const RouterItem unsequenced = RelayTestSeam::rewrite_forward_header(false, RouterItem(sequenced)).value().value();
  const RouteHeader header = peek_checked_route_header(unsequenced.packed().span()).value();
  // The rewritten header marks the frame unsequenced for the next link but keeps the sequence
  // number 7.
  EXPECT_EQ(header.reliable->flags, ReliableHeader::kUnsequenced);
  EXPECT_EQ(header.reliable->seq, 7u);
  // Link control is dropped when rewritten with false and kept with true.
  EXPECT_FALSE(RelayTestSeam::rewrite_forward_header(false, RouterItem(ack_frame)).value().has_value());
  EXPECT_TRUE(RelayTestSeam::rewrite_forward_header(true, RouterItem(ack_frame)).value().has_value());

  // Hop-by-hop control stays home; an end-to-end acknowledgement travels on.
  uint8_t control[8] = {};
  // A hop-by-hop acknowledgement names a type in its payload. With the plain sender "RELAY" and no
  // "E2EACK:" prefix, it is link control.
  store_le(control, reliable);
  const Packet hop = Packet::create({.ty = kReliableAckType,
                                     .endpoints = schema_registry().data_type_info(kReliableAckType).endpoints,
                                     .sender = SharedText("RELAY"),
                                     .timestamp_ms = 1,
                                     .payload = PayloadBuffer(ByteView(control))})
                         .value();
  EXPECT_FALSE(RelayTestSeam::rewrite_forward_header(false, RouterItem(hop)).value().has_value());
  EXPECT_TRUE(RelayTestSeam::rewrite_forward_header(false, RouterItem(e2e_ack_of_77())).value().has_value());
}

// From another process an acknowledgement's sender reads "@addr:N" (its
// "E2EACK:" name was never packed there): its destination list, which names
// the acknowledger, tells it from a link's own control.
TEST(RelayForwarding, AnUnnamedAcknowledgementIsRecordedAndPassedBack) {
  uint64_t now = kNow;
  auto relay = make_relay(&now);
  FrameLog log;
  for (int i = 0; i < 3; ++i) relay->add_side("s", log.tx(), false);
  // The relay knows packet 77 came in on side 2, so an acknowledgement of it should go back there.
  RelayTestSeam::with_state(*relay, [](RelayState& s) { s.reliable.return_routes.note(77, 2, 32); });
  uint8_t id[8];
  store_le(id, uint64_t{77});
  // The destination list naming the acknowledger is what still marks the packet as an end-to-end
  // acknowledgement once the sender name is reduced to a hash.
  const uint64_t acker[] = {node_key("acker")};
  const Packet ack =
      Packet::create({.ty = kReliableAckType,
                      .endpoints = schema_registry().data_type_info(kReliableAckType).endpoints,
                      .sender = SharedText("@addr:" + std::to_string(sender_address_hash("E2EACK:acker"))),
                      .timestamp_ms = 1,
                      .nonce = 2,
                      .payload = PayloadBuffer(ByteView(id)),
                      .destinations = SharedArray<uint64_t>(std::span<const uint64_t>(acker))})
          .value();
  ASSERT_TRUE(relay->rx_packet_from_side(0, ack).ok());
  ASSERT_TRUE(relay->process_rx_queue().ok()) << "not taken for control of a type the relay does not know";
  // Forwarded only to side 2, the way packet 77 came.
  EXPECT_EQ(take_forwarded(*relay), std::vector<uint64_t>{2});
  RelayTestSeam::with_state(*relay, [](RelayState& s) {
    // The acknowledger is recorded under packet 77 as well, taken from the destination list rather
    // than the unreadable sender.
    const std::set<uint64_t>* acknowledgers = s.e2e_acks.find(77);
    ASSERT_NE(acknowledgers, nullptr);
    EXPECT_EQ(*acknowledgers, std::set<uint64_t>{node_key("acker")});
  });
}

}  // namespace
}  // namespace vorl

namespace vorl {
namespace {

// A link's acknowledgements are consumed where they arrive: they take no
// room among the recent ids, so that a packet's late copy is still known
// after many of them and is not forwarded again.
TEST(RelayForwarding, HopControlLeavesTheRecentIdsToThePackets) {
  uint64_t now = kNow;
  MemoryConfig memory;
  // Room for only four recent ids, so twelve control packets would push out the data packet's id
  // if they used any of it.
  memory.max_recent_rx_ids = 4;
  auto relay = make_relay(&now, memory);
  FrameLog log;
  for (int i = 0; i < 2; ++i) relay->add_side("s", log.tx(), false);
  const Packet data = relay_packet(unreliable_type(), {4}, "ring-origin");
  ASSERT_TRUE(relay->rx_packet_from_side(0, data).ok());
  ASSERT_TRUE(relay->process_rx_queue().ok());
  // The first copy is forwarded to side 1, and its id enters the recent list.
  ASSERT_EQ(take_forwarded(*relay), std::vector<uint64_t>{1});
  for (uint32_t seq = 1; seq <= 12; ++seq) {
    // Payload of two UInt32 values: the type being acknowledged, then the sequence number.
    std::vector<uint8_t> bytes(8);
    store_le(bytes.data(), unreliable_type());
    store_le(bytes.data() + 4, seq);
    // Endpoint 202 is only a destination for the control packet; the relay consumes these as link
    // control.
    const uint32_t to202[] = {202};
    const Packet ack = Packet::create(kReliableAckType, to202, "ring-origin", 1, next_packet_nonce(), bytes,
                                      PacketShape::static_of(MessageDataType::UInt32, 2))
                           .value();
    ASSERT_TRUE(relay->rx_packet_from_side(0, ack).ok());
  }
  ASSERT_TRUE(relay->process_rx_queue().ok());
  // A late copy of the same packet after the twelve acknowledgements.
  ASSERT_TRUE(relay->rx_packet_from_side(0, data).ok());
  ASSERT_TRUE(relay->process_rx_queue().ok());
  // Nothing forwarded: the packet's id outlived the twelve acknowledgements in the list of four.
  EXPECT_EQ(take_forwarded(*relay), std::vector<uint64_t>{});
}

}  // namespace
}  // namespace vorl
