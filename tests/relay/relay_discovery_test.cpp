// A relay's discovery: its announcements, its leave, and what received
// discovery packets do to its tables.
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "config/builtin_schema.h"
#include "discovery/address_payload.h"
#include "discovery/discovery_payloads.h"
#include "packet/packet.h"
#include "relay_fixture.h"
#include "router/router.h"
#include "support/router_test_seam.h"
#include "wire_format/envelope_reader.h"

namespace vorl {
namespace {

using testing::FrameLog;
using testing::make_relay;
using testing::relay_test_type;

Packet unpack(const SharedBytes& frame) { return unpack_packet(frame.span()).value(); }

std::vector<uint32_t> types_of(const std::vector<SharedBytes>& frames) {
  std::vector<uint32_t> types;
  for (const SharedBytes& frame : frames) types.push_back(unpack(frame).ty());
  return types;
}

bool has_board(const std::vector<TopologyBoard>& boards, std::string_view name) {
  return std::ranges::any_of(boards, [&](const TopologyBoard& b) { return b.sender_id == name; });
}

// Router - relay - router, joined by in-memory links.
class Line {
 public:
  explicit Line(uint64_t* now) {
    (void)schema_registry().ensure_handler_endpoint(96);
    RouterConfig source;
    source.hostname = SharedText("disc-a");
    a_ = std::make_unique<Router>(std::move(source), std::make_unique<testing::ManualClock>(now));
    RouterConfig sink;
    sink.hostname = SharedText("disc-b");
    sink.handlers = std::make_shared<const std::vector<EndpointHandler>>(std::vector<EndpointHandler>{
        EndpointHandler::for_packets(96, [this](const Packet& p) -> Result<void> {
          received.push_back(p);
          return {};
        })});
    b_ = std::make_unique<Router>(std::move(sink), std::make_unique<testing::ManualClock>(now));
    relay_ = make_relay(now);
    const uint64_t a_side = a_->add_side("relay", wire(a_out_), false);
    const uint64_t relay_a = relay_->add_side("a", wire(relay_to_a_), false);
    const uint64_t relay_b = relay_->add_side("b", wire(relay_to_b_), false);
    const uint64_t b_side = b_->add_side("relay", wire(b_out_), false);
    hops_ = {{&a_out_, [=, this](ByteView f) { return relay_->rx_packed_from_side(relay_a, f); }},
             {&relay_to_b_, [=, this](ByteView f) { return b_->receive_packed_from_side(f, b_side); }},
             {&b_out_, [=, this](ByteView f) { return relay_->rx_packed_from_side(relay_b, f); }},
             {&relay_to_a_, [=, this](ByteView f) { return a_->receive_packed_from_side(f, a_side); }}};
  }

  Router& a() { return *a_; }
  Router& b() { return *b_; }
  Relay& relay() { return *relay_; }

  // Runs every node once and carries what they sent; the frames moved.
  size_t step() {
    EXPECT_TRUE(a_->poll_discovery().ok());
    EXPECT_TRUE(b_->poll_discovery().ok());
    EXPECT_TRUE(a_->process_all_queues_with_timeout(0).ok());
    EXPECT_TRUE(relay_->periodic().ok());
    EXPECT_TRUE(b_->process_all_queues_with_timeout(0).ok());
    size_t moved = 0;
    for (auto& [queue, deliver] : hops_) {
      while (!queue->empty()) {
        const SharedBytes frame = queue->front();
        queue->pop_front();
        const Result<void> r = deliver(frame.span());
        EXPECT_TRUE(r.ok()) << r.error().debug_string();
        ++moved;
      }
    }
    return moved;
  }

  std::vector<Packet> received;

 private:
  static SideTx wire(std::deque<SharedBytes>& queue) {
    return std::make_shared<const PackedSideTx>([&queue](const SharedBytes& frame) -> Result<void> {
      queue.push_back(frame);
      return {};
    });
  }

  std::deque<SharedBytes> a_out_, relay_to_a_, relay_to_b_, b_out_;
  std::unique_ptr<Router> a_;
  std::unique_ptr<Router> b_;
  std::unique_ptr<Relay> relay_;
  std::vector<std::pair<std::deque<SharedBytes>*, std::function<Result<void>(ByteView)>>> hops_;
};

class RelayDiscoveryTest : public ::testing::Test {
 protected:
  // Runs the line for `ms` of simulated time in steps of 50 ms.
  void run(Line& line, uint64_t ms) {
    for (uint64_t end = now_ + ms; now_ < end; now_ += 50) line.step();
  }
  uint64_t now_ = 1'000'000;
};

TEST_F(RelayDiscoveryTest, RoutersOnBothSidesLearnEachOtherThroughTheRelay) {
  Line line(&now_);
  const uint32_t ty = relay_test_type(82, {96});
  run(line, 3000);
  for (Router* router : {&line.a(), &line.b()}) {
    const TopologySnapshot seen = router->export_topology();
    EXPECT_TRUE(has_board(seen.routers, "RELAY"));
  }
  EXPECT_TRUE(has_board(line.a().export_topology().routers, "disc-b"));
  const TopologySnapshot relay_view = line.relay().export_topology();
  EXPECT_TRUE(has_board(relay_view.routers, "disc-a"));
  EXPECT_TRUE(has_board(relay_view.routers, "disc-b"));
  EXPECT_EQ(relay_view.advertised_endpoint_ids, std::vector<uint32_t>{96});
  EXPECT_EQ(relay_view.routes.size(), 2u);

  // No topology was made by hand: the packet finds its way by what was learnt.
  const Packet packet = testing::relay_packet(ty, {7}, "disc-a");
  ASSERT_TRUE(RouterTestSeam::transmit(line.a(), RouteRequest{RouterItem(packet)}, false, false).ok());
  run(line, 200);
  ASSERT_EQ(line.received.size(), 1u);
  EXPECT_EQ(line.received[0].payload()[0], 7);
}

TEST_F(RelayDiscoveryTest, TheRelayAnnouncesOnEverySideOnItsSchedule) {
  auto relay = make_relay(&now_);
  FrameLog a, b;
  relay->add_side("a", a.tx(), false);
  relay->add_side("b", b.tx(), true);
  ASSERT_TRUE(relay->process_tx_queue().ok());
  // The first send on a side is full: link record, then the relay's own board.
  for (FrameLog* log : {&a, &b}) {
    EXPECT_EQ(types_of(log->frames), (std::vector<uint32_t>{kDiscoveryLinkCapabilitiesType, kDiscoveryTopologyType}));
    const Packet link = unpack(log->frames[0]);
    EXPECT_EQ(link.sender().view(), "RELAY");
    const LinkCapabilities record = decode_link_capabilities(link).value();
    EXPECT_EQ(record.version, 1);
    EXPECT_EQ(record.flags, log == &a ? 0x18u : 0x1Cu);
    const TopologyPayload boards = decode_topology_payload(unpack(log->frames[1])).value();
    ASSERT_EQ(boards.boards.size(), 1u);
    EXPECT_EQ(boards.boards[0].sender_id, "RELAY");
    log->frames.clear();
  }
  // Then at 250, 500, 1000 ms... apart; nothing in between.
  const std::vector<std::pair<uint64_t, bool>> polls = {{200, false}, {250, true}, {700, false}, {750, true},
                                                        {1749, false}, {1750, true}};
  const uint64_t start = now_;
  for (const auto& [at, announces] : polls) {
    now_ = start + at;
    EXPECT_EQ(relay->poll_discovery().value(), announces) << at;
    // Sent before the next one: a queued discovery packet gives way to a newer one of its kind.
    ASSERT_TRUE(relay->process_tx_queue().ok());
  }
  // Bursts and regular sends carry an empty ANNOUNCE and no unchanged TOPOLOGY.
  EXPECT_EQ(types_of(a.frames), (std::vector<uint32_t>(3, kDiscoveryAnnounceType)));
  RelayTestSeam::with_state(*relay, [](RelayState& s) {
    EXPECT_EQ(s.discovery.current_announce_interval_ms, 4000u);
  });

  // A forced announcement is full again, with the schema first.
  a.frames.clear();
  ASSERT_TRUE(relay->announce_discovery().ok());
  ASSERT_TRUE(relay->process_tx_queue().ok());
  ASSERT_FALSE(a.frames.empty());
  const std::vector<uint32_t> types = types_of(a.frames);
  EXPECT_TRUE(std::ranges::find(types, kDiscoverySchemaType) != types.end());
  EXPECT_TRUE(std::ranges::find(types, kDiscoveryTopologyType) != types.end());
}

TEST_F(RelayDiscoveryTest, LeaveGoesOutOnEveryLiveSideUnderTheRelaysName) {
  auto relay = make_relay(&now_);
  EXPECT_TRUE(relay->announce_leave().ok());  // no side: nothing to do
  FrameLog logs[3];
  for (FrameLog& log : logs) relay->add_side("s", log.tx(), false);
  testing::quiet_discovery(*relay);
  relay->set_sender_id("RELAY-2");
  ASSERT_TRUE(relay->announce_leave().ok());
  ASSERT_TRUE(relay->process_tx_queue().ok());
  for (FrameLog& log : logs) {
    ASSERT_EQ(log.frames.size(), 1u);
    const Packet leave = unpack(log.frames[0]);
    EXPECT_EQ(leave.ty(), kDiscoveryLeaveType);
    EXPECT_EQ(leave.sender().view(), "RELAY-2");
  }
}

// The relay's tables as received discovery packets leave them.
class RelayDiscoveryReceive : public RelayDiscoveryTest {
 protected:
  void SetUp() override {
    relay_ = make_relay(&now_);
    relay_->add_side("a", a_.tx(), false);
    relay_->add_side("b", b_.tx(), false);
    testing::quiet_discovery(*relay_);
    settle_schedule();
  }
  // Lets the announce interval grow so that a restart shows.
  void settle_schedule() {
    RelayTestSeam::with_state(*relay_, [&](RelayState& s) { s.discovery.next_announce_ms = now_ + 5000; });
  }
  bool schedule_restarted() {
    return RelayTestSeam::with_state(*relay_, [&](RelayState& s) { return s.discovery.next_announce_ms == now_; });
  }
  Result<void> receive(uint64_t side, Result<Packet> packet) {
    EXPECT_TRUE(packet.ok()) << packet.error().debug_string();
    VORL_TRY(relay_->rx_packet_from_side(side, *packet));
    return relay_->process_rx_queue();
  }
  SideTopology route(uint64_t side) {
    return RelayTestSeam::with_state(*relay_, [&](RelayState& s) {
      const auto found = s.discovery.routes.find(side);
      return found == s.discovery.routes.end() ? SideTopology{} : found->second;
    });
  }

  std::unique_ptr<Relay> relay_;
  FrameLog a_, b_;
};

TEST_F(RelayDiscoveryReceive, AnnounceCreatesTheSendersBoardAndOnlyChangesRestart) {
  relay_test_type(83, {5, 7});
  ASSERT_TRUE(receive(1, build_announce_packet("S", now_, std::vector<uint32_t>{5, 7})).ok());
  const SideTopology side = route(1);
  ASSERT_EQ(side.announcers.count("S"), 1u);
  const AnnouncerEntry& entry = side.announcers.at("S");
  ASSERT_EQ(entry.routers.size(), 1u);
  EXPECT_EQ(entry.routers[0].sender_id, "S");
  EXPECT_EQ(entry.routers[0].endpoints, (std::vector<uint32_t>{5, 7}));
  EXPECT_EQ(side.reachable_endpoint_ids, (std::vector<uint32_t>{5, 7}));
  // A sender newly heard on a link: the relay announced at once, before
  // passing the sender's announcement on.
  EXPECT_TRUE(RelayTestSeam::with_state(*relay_, [&](RelayState& s) {
    return s.discovery.next_announce_ms == now_ + DiscoveryState::kInitialAnnounceIntervalMs;
  }));

  settle_schedule();
  now_ += 10;
  ASSERT_TRUE(receive(1, build_announce_packet("S", now_, std::vector<uint32_t>{5, 7})).ok());
  EXPECT_FALSE(schedule_restarted());
  EXPECT_EQ(route(1).announcers.at("S").last_seen_ms, now_);

  // A request only shows its sender is there.
  ASSERT_TRUE(receive(0, Packet::create(kDiscoveryTopologyRequestType, std::vector<uint32_t>{kDiscoveryEndpoint}, "Q",
                                        now_, next_packet_nonce(), ByteView{}))
                  .ok());
  EXPECT_EQ(route(0).announcers.count("Q"), 1u);
  EXPECT_FALSE(schedule_restarted());
  EXPECT_TRUE(a_.frames.empty() && b_.frames.empty());  // answered by nothing
}

// As on a router: a neighbour that kept nothing a delta could build on is
// owed a full send: one new on the side, a new process under a known name
// (another birth stamp in its ADDRESS), and one whose own board starts to
// name the relay.
TEST_F(RelayDiscoveryReceive, ANeighbourThatKeptNothingIsOwedAFullSend) {
  const auto owed_full = [&] {
    return RelayTestSeam::with_state(*relay_, [](RelayState& s) { return !s.discovery.schedules[0].initialized; });
  };
  const auto full_sent = [&] {
    RelayTestSeam::with_state(*relay_, [](RelayState& s) { s.discovery.schedules[0].initialized = true; });
    settle_schedule();
  };
  full_sent();
  AddressPayload peer{.address = 7, .birth_ms = 5, .owner_hash = 9, .hostname = "peer"};
  ASSERT_TRUE(receive(0, build_address_packet("peer", now_, peer)).ok());
  EXPECT_TRUE(owed_full()) << "new on the side";
  full_sent();
  ASSERT_TRUE(receive(0, build_address_packet("peer", now_, peer)).ok());
  EXPECT_FALSE(owed_full()) << "the same process again";
  EXPECT_FALSE(schedule_restarted());
  peer.birth_ms = 6;
  ASSERT_TRUE(receive(0, build_address_packet("peer", now_, peer)).ok());
  EXPECT_TRUE(owed_full()) << "a new process under the name";
  EXPECT_TRUE(schedule_restarted());
  full_sent();

  const std::vector<TopologyBoard> unheard{{.sender_id = "peer"}};
  ASSERT_TRUE(receive(0, build_topology_packet("peer", now_, unheard)).ok());
  EXPECT_FALSE(owed_full()) << "it has not heard the relay yet";
  const std::vector<TopologyBoard> heard{{.sender_id = "peer", .connections = {"RELAY"}}};
  ASSERT_TRUE(receive(0, build_topology_packet("peer", now_, heard)).ok());
  EXPECT_TRUE(owed_full()) << "it has just heard the relay";
  full_sent();
  ASSERT_TRUE(receive(0, build_topology_packet("peer", now_, heard)).ok());
  EXPECT_FALSE(owed_full()) << "still hearing it";
}

// As on a router: a restarted peer's first (full) TOPOLOGY may come before
// its ADDRESS on the other channel; those boards are its own and stay. Boards
// of the old process still go when the new ADDRESS comes first.
TEST_F(RelayDiscoveryReceive, ARestartedPeersFirstBoardsSurviveItsLateAddress) {
  const auto boards_of = [&] { return route(0).announcers.at("peer").routers; };
  AddressPayload peer{.address = 7, .birth_ms = 5, .owner_hash = 9, .hostname = "peer"};
  const std::vector<TopologyBoard> old{{.sender_id = "peer", .connections = {"old-far"}}};
  const std::vector<TopologyBoard> reborn{{.sender_id = "peer", .connections = {"new-far"}}};
  ASSERT_TRUE(receive(0, build_address_packet("peer", now_, peer)).ok());
  ASSERT_TRUE(receive(0, build_topology_packet("peer", now_, old)).ok());
  ASSERT_TRUE(receive(0, build_address_packet("peer", now_, peer)).ok());
  peer.birth_ms = 6;  // the new ADDRESS first
  ASSERT_TRUE(receive(0, build_address_packet("peer", now_, peer)).ok());
  EXPECT_TRUE(boards_of().empty());
  peer.birth_ms = 7;  // the next process's TOPOLOGY first
  ASSERT_TRUE(receive(0, build_topology_packet("peer", now_, reborn)).ok());
  ASSERT_TRUE(receive(0, build_address_packet("peer", now_, peer)).ok());
  EXPECT_EQ(boards_of(), reborn);
}

TEST_F(RelayDiscoveryReceive, TimesyncSourcesAndTopologyFillTheBoards) {
  const std::vector<std::string> sources = {"clock-1"};
  ASSERT_TRUE(receive(0, build_timesync_sources_packet("S", now_, sources)).ok());
  EXPECT_EQ(route(0).announcers.at("S").reachable_timesync_sources, sources);

  const std::vector<TopologyBoard> full = {{.sender_id = "A"}, {.sender_id = "B"}};
  ASSERT_TRUE(receive(0, build_topology_packet("S", now_, full)).ok());
  std::vector<TopologyBoard> boards = route(0).announcers.at("S").routers;
  ASSERT_EQ(boards.size(), 2u);
  EXPECT_EQ(boards[0].sender_id, "A");
  EXPECT_EQ(boards[1].sender_id, "B");

  const std::vector<TopologyBoard> changed = {{.sender_id = "B", .connections = {"C"}}};
  const std::vector<std::string> removed = {"A"};
  ASSERT_TRUE(receive(0, build_topology_delta_packet("S", now_, changed, removed)).ok());
  boards = route(0).announcers.at("S").routers;
  ASSERT_EQ(boards.size(), 1u);
  EXPECT_EQ(boards[0], changed[0]);
}

TEST_F(RelayDiscoveryReceive, AnAddrSenderIsStoredUnderTheNameItStandsFor) {
  const std::string alias = "@addr:" + std::to_string(sender_address_hash("far-node"));
  const std::vector<TopologyBoard> boards = {{.sender_id = "far-node"}, {.sender_id = "other"}};
  ASSERT_TRUE(receive(0, build_topology_packet(alias, now_, boards)).ok());
  EXPECT_EQ(route(0).announcers.count("far-node"), 1u);
  EXPECT_EQ(route(0).announcers.count(alias), 0u);
  // Once known, an ANNOUNCE under the alias finds the same entry.
  ASSERT_TRUE(receive(0, build_announce_packet(alias, now_, {})).ok());
  EXPECT_EQ(route(0).announcers.size(), 1u);
}

TEST_F(RelayDiscoveryReceive, LeaveRemovesTheSenderEverywhere) {
  const std::vector<TopologyBoard> boards = {{.sender_id = "L", .connections = {"T"}},
                                             {.sender_id = "T", .connections = {"L"}}};
  ASSERT_TRUE(receive(0, build_topology_packet("T", now_, boards)).ok());
  ASSERT_TRUE(receive(1, build_announce_packet("L", now_, {})).ok());
  settle_schedule();
  ASSERT_TRUE(receive(1, build_leave_packet("unknown", now_)).ok());
  EXPECT_FALSE(schedule_restarted());

  ASSERT_TRUE(receive(0, build_leave_packet("L", now_)).ok());
  EXPECT_TRUE(schedule_restarted());
  EXPECT_EQ(route(1).announcers.size(), 0u);
  RelayTestSeam::with_state(*relay_, [](RelayState& s) { EXPECT_EQ(s.discovery.routes.count(1), 0u); });
  const std::vector<TopologyBoard> left = route(0).announcers.at("T").routers;
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].sender_id, "T");
  EXPECT_TRUE(left[0].connections.empty());
}

TEST_F(RelayDiscoveryReceive, BadPayloadsFailAndChangeNothing) {
  const uint8_t short_link[17] = {};
  const Result<void> link = receive(
      0, Packet::create(kDiscoveryLinkCapabilitiesType, std::vector<uint32_t>{kDiscoveryEndpoint}, "S", now_,
                        next_packet_nonce(), ByteView(short_link)));
  EXPECT_EQ(link.error(), TelemetryError::unpack("discovery link capabilities width"));
  ASSERT_TRUE(receive(0, build_link_capabilities_packet("S", now_, LinkCapabilities{.version = 1})).ok());
  // An endpoint the registry does not know.
  EXPECT_EQ(receive(0, build_announce_packet("S", now_, std::vector<uint32_t>{250000})).error(),
            TelemetryError::unpack("bad discovery endpoint"));
  RelayTestSeam::with_state(*relay_, [](RelayState& s) { EXPECT_TRUE(s.discovery.routes.empty()); });
  EXPECT_TRUE(a_.frames.empty() && b_.frames.empty());  // nothing was forwarded
}

// A relay whose host registered none of the application's endpoints cannot
// read its neighbours' announcements of them: it passes them on all the
// same, and asks the side they came from for the schema. That the sender
// announced tells it is on that link: the relay's own board lists it before
// its announcement is passed on, or the nodes on the other side would take
// their link for a shared medium.
TEST_F(RelayDiscoveryReceive, WhatTheRelayCannotReadIsPassedOnAndItsSchemaAskedFor) {
  constexpr uint32_t kUnknown = 179;
  ASSERT_FALSE(schema_registry().endpoint_exists(kUnknown));
  ASSERT_TRUE(receive(0, build_announce_packet("S", now_, std::vector<uint32_t>{kUnknown})).ok());
  ASSERT_TRUE(relay_->process_all_queues().ok());
  const SideTopology heard = route(0);
  ASSERT_EQ(heard.announcers.count("S"), 1u);
  EXPECT_TRUE(heard.reachable_endpoint_ids.empty()) << "nothing of what it said is kept";
  EXPECT_EQ(types_of(b_.frames), std::vector<uint32_t>{kDiscoveryAnnounceType}) << "passed on";
  const std::vector<TopologyBoard> own = relay_->export_topology().routers;
  const auto relay_board = std::ranges::find(own, std::string("RELAY"), &TopologyBoard::sender_id);
  ASSERT_NE(relay_board, own.end());
  EXPECT_EQ(relay_board->connections, std::vector<std::string>{"S"});
  const std::vector<uint32_t> toward_a = types_of(a_.frames);
  EXPECT_NE(std::ranges::find(toward_a, kDiscoverySchemaRequestType), toward_a.end()) << "asked where it came from";
}

TEST_F(RelayDiscoveryReceive, StaleEntriesExpireBeforeTheExport) {
  ASSERT_TRUE(receive(0, build_announce_packet("S", now_, {})).ok());
  now_ += 30000;
  EXPECT_EQ(relay_->export_topology().routes.size(), 1u);
  now_ += 1;
  const TopologySnapshot snapshot = relay_->export_topology();
  EXPECT_TRUE(snapshot.routes.empty());
  ASSERT_EQ(snapshot.routers.size(), 1u);
  EXPECT_EQ(snapshot.routers[0].sender_id, "RELAY");
}

}  // namespace
}  // namespace vorl
