#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "config/builtin_schema.h"
#include "config/runtime_tuning.h"
#include "network_fixture.h"
#include "packet/node_key.h"
#include "support/router_test_seam.h"
#include "wire_format/crc32.h"
#include "wire_format/envelope_reader.h"
#include "wire_format/envelope_writer.h"

namespace vorl {
namespace {

using testing::Network;

uint32_t data_type(std::vector<uint32_t> endpoints, ReliableMode reliable = ReliableMode::None) {
  static uint32_t next = 1600;
  return testing::register_test_type(next++, endpoints, reliable);
}

Packet packet(uint32_t ty, std::vector<uint32_t> endpoints, uint8_t value, std::string sender = "origin",
              std::vector<uint64_t> destinations = {}) {
  return Packet::create(ty, endpoints, sender, 1000, next_packet_nonce(), std::vector<uint8_t>{value}, std::nullopt,
                        SharedArray<uint64_t>(std::span<const uint64_t>(destinations)))
      .value();
}

std::vector<uint8_t> values(const std::vector<Packet>& packets) {
  std::vector<uint8_t> out;
  for (const Packet& p : packets) out.push_back(p.payload()[0]);
  return out;
}

class ReceiveTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = runtime_tuning().get(); }
  void TearDown() override { (void)runtime_tuning().set(saved_); }

  uint64_t now_ = 10'000;
  RuntimeTuningConfig saved_;
};

TEST_F(ReceiveTest, LoggedValuesCrossALineOfRouters) {
  Network net(&now_);
  const size_t a = net.add_node("line-a");
  const size_t b = net.add_node("line-b", {81});
  const size_t c = net.add_node("line-c", {80});
  net.link(a, b);
  net.link(b, c);
  const uint32_t ty = data_type({80, 81});
  for (uint8_t v = 1; v <= 3; ++v) {
    ASSERT_TRUE(
        RouterTestSeam::transmit(net.router(a), RouteRequest{RouterItem(packet(ty, {80, 81}, v))}, false, false).ok());
  }
  net.settle();
  EXPECT_EQ(values(net.received(b)), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(values(net.received(c)), (std::vector<uint8_t>{1, 2, 3}));
  RouterTestSeam::with_state(net.router(c), [](RouterState& s) {
    EXPECT_EQ(s.stats.sides[0].rx_packets.value, 3u);
    EXPECT_EQ(s.stats.sides[0].local_delivery_packets.value, 3u);
  });
}

TEST_F(ReceiveTest, ACopyArrivingByASecondPathIsDropped) {
  // a reaches d through b and through c; d delivers each packet once, and
  // the copies travelling back towards a are dropped there too.
  Network net(&now_);
  const size_t a = net.add_node("diamond-a");
  const size_t b = net.add_node("diamond-b");
  const size_t c = net.add_node("diamond-c");
  const size_t d = net.add_node("diamond-d", {82});
  const uint64_t ab = net.link(a, b).first;
  const uint64_t ac = net.link(a, c).first;
  net.link(b, d);
  net.link(c, d);
  const uint32_t ty = data_type({82});
  // Nothing is discovered here: a fans out by configuration (an empty
  // topology record makes the configured sides count).
  ASSERT_TRUE(net.router(a).set_typed_route(ItemSource::local(), ty, ab, true).ok());
  ASSERT_TRUE(net.router(a).set_typed_route(ItemSource::local(), ty, ac, true).ok());
  RouterTestSeam::with_state(net.router(a), [](RouterState& s) { s.discovery.routes[9] = SideTopology{}; });
  ASSERT_TRUE(
      RouterTestSeam::transmit(net.router(a), RouteRequest{RouterItem(packet(ty, {82}, 7))}, false, false).ok());
  net.settle();
  EXPECT_EQ(values(net.received(d)), std::vector<uint8_t>{7});
}

TEST_F(ReceiveTest, TheSamePacketReceivedTwice) {
  Network net(&now_);
  const size_t a = net.add_node("dup-a", {83});
  const uint32_t ty = data_type({83});
  const Packet p = packet(ty, {83}, 1);
  // Injected locally twice: the second is dropped silently.
  ASSERT_TRUE(net.router(a).receive(p).ok());
  ASSERT_TRUE(net.router(a).receive(p).ok());
  EXPECT_EQ(net.received(a).size(), 1u);

  // From a side, a copy of a tracked packet addressed here is acknowledged
  // again but not delivered again.
  const size_t peer = net.add_node("dup-peer");
  const auto [to_a, to_peer] = net.link(peer, a);
  (void)to_a;
  const Packet tracked = packet(ty, {83}, 2, "dup-peer", {node_key("dup-a")});
  const SharedBytes frame = pack_packet(tracked).value();
  ASSERT_TRUE(net.router(a).receive_packed_from_side(frame.span(), to_peer).ok());
  ASSERT_TRUE(net.router(a).receive_packed_from_side(frame.span(), to_peer).ok());
  EXPECT_EQ(net.received(a).size(), 2u);
  // Both acknowledgements wait on the link towards the peer.
  EXPECT_EQ(net.pump(), 2u);
}

TEST_F(ReceiveTest, ADuplicateWithThisRoutersOwnNameGetsNoReply) {
  Network net(&now_);
  const size_t a = net.add_node("self-a", {84});
  const size_t peer = net.add_node("self-peer");
  const auto [unused, to_peer] = net.link(peer, a);
  (void)unused;
  const uint32_t ty = data_type({84}, ReliableMode::Ordered);
  const SharedBytes frame = pack_packet(packet(ty, {84}, 1, "self-a")).value();
  ASSERT_TRUE(net.router(a).receive_packed_from_side(frame.span(), to_peer).ok());
  const size_t replies = net.pump();
  ASSERT_TRUE(net.router(a).receive_packed_from_side(frame.span(), to_peer).ok());
  EXPECT_EQ(net.pump(), 0u);
  EXPECT_GE(replies, 1u);
}

// A router whose only side records what it is handed, for the tests of the
// hop-by-hop receiver.
class ReliableReceiveTest : public ReceiveTest {
 protected:
  struct Reply {
    uint32_t control;
    uint32_t ty;
    uint32_t seq;
    friend bool operator==(const Reply&, const Reply&) = default;
  };

  void make(const std::string& name, bool reliable_side = true) {
    delivered.clear();
    replies.clear();
    RouterConfig config = testing::named(name);
    (void)schema_registry().ensure_handler_endpoint(85);
    config.handlers = std::make_shared<const std::vector<EndpointHandler>>(
        std::vector<EndpointHandler>{EndpointHandler::for_packets(85, [this](const Packet& p) -> Result<void> {
          delivered.push_back(p.payload()[0]);
          return {};
        })});
    router = testing::make_router(std::move(config), &now_);
    side = router->add_side("peer", std::make_shared<const PackedSideTx>([this](const SharedBytes& f) -> Result<void> {
                              const Packet p = unpack_packet(f.span()).value();
                              // Hop-by-hop control only; end-to-end acknowledgements are not replies of the link.
                              if (p.ty() >= 1 && p.ty() <= 3 && !p.sender().view().starts_with("E2EACK:")) {
                                replies.push_back({p.ty(), load_le<uint32_t>(p.payload().data()),
                                                   load_le<uint32_t>(p.payload().data() + 4)});
                              }
                              return {};
                            }),
                            reliable_side);
  }

  SharedBytes frame(uint32_t ty, uint32_t seq, uint8_t value, uint8_t flags = 0,
                    std::vector<uint32_t> endpoints = {85}) {
    return pack_packet_with_reliable(packet(ty, endpoints, value), {.flags = flags, .seq = seq}).value();
  }
  // Frames for a handler here and for endpoint 89 further on.
  SharedBytes passing_frame(uint32_t ty, uint32_t seq, uint8_t value) { return frame(ty, seq, value, 0, {85, 89}); }

  Result<void> arrive(const SharedBytes& f) { return router->receive_packed_from_side(f.span(), side); }

  // A second reliable side that records (sequence number, first payload
  // byte) of each data frame of `ty` it is handed.
  uint64_t add_onward_side(uint32_t ty, std::vector<std::pair<uint32_t, uint8_t>>& onward) {
    return router->add_side("onward",
                            std::make_shared<const PackedSideTx>([ty, &onward](const SharedBytes& f) -> Result<void> {
                              const Packet p = unpack_packet(f.span()).value();
                              if (p.ty() == ty) {
                                onward.emplace_back(peek_checked_route_header(f.span())->reliable->seq, p.payload()[0]);
                              }
                              return {};
                            }),
                            true);
  }

  std::unique_ptr<Router> router;
  uint64_t side = 0;
  std::vector<uint8_t> delivered;
  std::vector<Reply> replies;
};

TEST_F(ReliableReceiveTest, OrderedFramesAreDeliveredInSequence) {
  make("ordered-rx");
  const uint32_t ty = data_type({85}, ReliableMode::Ordered);
  const SharedBytes f1 = frame(ty, 1, 1), f2 = frame(ty, 2, 2), f3 = frame(ty, 3, 3), f4 = frame(ty, 4, 4);
  ASSERT_TRUE(arrive(f1).ok());
  ASSERT_TRUE(arrive(f3).ok());
  ASSERT_TRUE(arrive(f4).ok());
  EXPECT_EQ(delivered, std::vector<uint8_t>{1});
  ASSERT_TRUE(arrive(f2).ok());
  EXPECT_EQ(delivered, (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(replies, (std::vector<Reply>{{kReliableAckType, ty, 1},
                                         {kReliablePartialAckType, ty, 3},
                                         {kReliablePacketRequestType, ty, 2},
                                         {kReliablePartialAckType, ty, 4},
                                         {kReliablePacketRequestType, ty, 2},
                                         {kReliableAckType, ty, 4}}));
  // A repeat of something delivered is answered with the last in sequence.
  replies.clear();
  ASSERT_TRUE(arrive(f2).ok());
  EXPECT_EQ(replies, (std::vector<Reply>{{kReliableAckType, ty, 4}}));
  EXPECT_EQ(delivered.size(), 4u);
}

TEST_F(ReliableReceiveTest, FramesReleasedByADuplicateAreStillDelivered) {
  make("released-rx");
  const uint32_t ty = data_type({85}, ReliableMode::Ordered);
  const Packet first = packet(ty, {85}, 1);
  ASSERT_TRUE(arrive(pack_packet_with_reliable(first, {.seq = 1}).value()).ok());
  ASSERT_TRUE(arrive(frame(ty, 3, 3)).ok());
  // The same packet again under number 2 (a resend numbered afresh): a
  // duplicate, but it fills the gap and lets 3 out.
  ASSERT_TRUE(arrive(pack_packet_with_reliable(first, {.seq = 2}).value()).ok());
  EXPECT_EQ(delivered, (std::vector<uint8_t>{1, 3}));
}

TEST_F(ReliableReceiveTest, FramesReleasedByAFailingArrivalAreStillDelivered) {
  make("released-after-failure-rx");
  const uint32_t ty = data_type({85, 89}, ReliableMode::Ordered);
  // Onward, the frame carrying 1 cannot be sent: its dispatch fails.
  (void)router->add_side("onward", std::make_shared<const PackedSideTx>([](const SharedBytes& f) -> Result<void> {
                           if (unpack_packet(f.span()).value().payload()[0] == 1)
                             return TelemetryError::io("link down");
                           return {};
                         }),
                         false);
  ASSERT_TRUE(arrive(passing_frame(ty, 2, 2)).ok());
  ASSERT_TRUE(arrive(passing_frame(ty, 3, 3)).ok());
  EXPECT_FALSE(arrive(passing_frame(ty, 1, 1)).ok());
  // 2 and 3 were acknowledged with 1: they must not be lost with it. (The
  // failure report reaches the handler too; only the data is looked at.)
  std::erase_if(delivered, [](uint8_t v) { return v > 3; });
  EXPECT_EQ(delivered, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(replies.back(), (Reply{kReliableAckType, ty, 3}));
}

TEST_F(ReliableReceiveTest, AForwardWaitsForRoomInTheNextLinksHistory) {
  make("held-forward-rx");
  RuntimeTuningConfig tuning = saved_;
  tuning.reliable_max_pending = 2;
  ASSERT_TRUE(runtime_tuning().set(tuning).ok());
  const uint32_t ty = data_type({85, 89}, ReliableMode::Ordered);
  std::vector<std::pair<uint32_t, uint8_t>> onward;  // (sequence number, value) of data frames sent on
  const uint64_t out = add_onward_side(ty, onward);
  for (uint8_t v = 1; v <= 4; ++v) {
    const Result<void> r = arrive(passing_frame(ty, v, v));
    ASSERT_TRUE(r.ok()) << r.error().debug_string();
  }
  ASSERT_TRUE(router->process_all_queues_with_timeout(0).ok());
  EXPECT_EQ(onward, (std::vector<std::pair<uint32_t, uint8_t>>{{1, 1}, {2, 2}}));

  // The next hop acknowledges 1: one more may go.
  RouterTestSeam::ack_reliable_channel(*router, out, ty, 1);
  ASSERT_TRUE(router->process_all_queues_with_timeout(0).ok());
  EXPECT_EQ(onward.size(), 3u);
  RouterTestSeam::ack_reliable_channel(*router, out, ty, 3);
  ASSERT_TRUE(router->process_all_queues_with_timeout(0).ok());
  EXPECT_EQ(onward, (std::vector<std::pair<uint32_t, uint8_t>>{{1, 1}, {2, 2}, {3, 3}, {4, 4}}));
  EXPECT_EQ(RouterTestSeam::with_state(
                *router, [&](RouterState& s) { return s.stats.sides[out].losses(ty).forwards_dropped.value; }),
            0u);

  // A local send still fails at once when the history is full: its sender hears of it.
  ASSERT_TRUE(RouterTestSeam::send_on_side(*router, out, RouterItem(packet(ty, {85, 89}, 9)), false).ok());
  EXPECT_EQ(RouterTestSeam::send_on_side(*router, out, RouterItem(packet(ty, {85, 89}, 10)), false).error(),
            TelemetryError::packet_too_large("router reliable history full"));
}

TEST_F(ReliableReceiveTest, AQueuedLogWaitsForRoomInItsLinksHistory) {
  make("held-queued-log");
  RuntimeTuningConfig tuning = saved_;
  tuning.reliable_max_pending = 2;
  ASSERT_TRUE(runtime_tuning().set(tuning).ok());
  const uint32_t ty = data_type({89}, ReliableMode::Ordered);
  std::vector<std::pair<uint32_t, uint8_t>> onward;  // (sequence number, value) of data frames sent
  const uint64_t out = add_onward_side(ty, onward);
  ASSERT_TRUE(router->set_typed_route(ItemSource::local(), ty, out, true).ok());
  // The host was told each log was taken: none may be dropped for a link
  // that is only waiting for acknowledgements.
  for (uint8_t v = 1; v <= 4; ++v) ASSERT_TRUE(router->queue_log_bytes(ty, std::vector<uint8_t>{v}).ok());
  const Result<void> first = router->process_all_queues_with_timeout(0);
  ASSERT_TRUE(first.ok()) << first.error().debug_string();
  EXPECT_EQ(onward, (std::vector<std::pair<uint32_t, uint8_t>>{{1, 1}, {2, 2}}));

  RouterTestSeam::ack_reliable_channel(*router, out, ty, 2);
  ASSERT_TRUE(router->process_all_queues_with_timeout(0).ok());
  EXPECT_EQ(onward, (std::vector<std::pair<uint32_t, uint8_t>>{{1, 1}, {2, 2}, {3, 3}, {4, 4}}));
  EXPECT_EQ(RouterTestSeam::with_state(
                *router, [&](RouterState& s) { return s.stats.sides[out].losses(ty).forwards_dropped.value; }),
            0u);
}

TEST_F(ReliableReceiveTest, UnorderedFramesAreAcknowledgedEachAndDeliveredAtOnce) {
  make("unordered-rx");
  const uint32_t ty = data_type({85}, ReliableMode::Unordered);
  ASSERT_TRUE(arrive(frame(ty, 5, 5, ReliableHeader::kUnordered)).ok());
  ASSERT_TRUE(arrive(frame(ty, 4, 4, ReliableHeader::kUnordered)).ok());
  EXPECT_EQ(delivered, (std::vector<uint8_t>{5, 4}));
  EXPECT_EQ(replies, (std::vector<Reply>{{kReliableAckType, ty, 5}, {kReliableAckType, ty, 4}}));
}

TEST_F(ReliableReceiveTest, UnorderedRepeatsAreAcknowledgedAgainButNotDelivered) {
  make("unordered-repeat-rx");
  const uint32_t ty = data_type({85}, ReliableMode::Unordered);
  // A resend is the frame as first sent.
  std::map<uint32_t, SharedBytes> sent;
  for (uint32_t seq : {1u, 2u, 3u, 4u})
    sent[seq] = frame(ty, seq, static_cast<uint8_t>(seq), ReliableHeader::kUnordered);
  for (uint32_t seq : {1u, 3u, 1u, 2u, 3u, 2u, 4u, 1u}) ASSERT_TRUE(arrive(sent[seq]).ok());
  EXPECT_EQ(delivered, (std::vector<uint8_t>{1, 3, 2, 4}));
  std::vector<Reply> acks;
  for (uint32_t seq : {1u, 3u, 1u, 2u, 3u, 2u, 4u, 1u}) acks.push_back({kReliableAckType, ty, seq});
  EXPECT_EQ(replies, acks);
}

TEST(DeliveredWindowTest, RemembersDeliveredNumbersAndMovesOn) {
  struct Step {
    uint32_t seq;
    bool is_new;
    uint32_t floor_after;
  };
  constexpr uint32_t span = DeliveredWindow::kSpan;
  DeliveredWindow window;
  for (const Step& s : std::vector<Step>{
           {1, true, 2},
           {1, false, 2},
           {3, true, 2},  // a gap: the floor waits for 2
           {3, false, 2},
           {2, true, 4},  // the gap filled: 2 and 3 pass below the floor
           {2, false, 4},
           {4 + span, true, 5},  // far ahead: 4 falls below the floor, given up
           {4, false, 5},
           {0xFFFFFFFFu, true, 0xFFFFFFFFu - span + 1},
           {1, true, 2},  // numbers start over after the wrap
       }) {
    EXPECT_EQ(window.note(s.seq), s.is_new) << s.seq;
    EXPECT_TRUE(window.delivered(s.seq)) << s.seq;
    EXPECT_EQ(window.floor(), s.floor_after) << s.seq;
  }
}

uint64_t skipped(Router& router, uint64_t side, uint32_t ty) {
  return RouterTestSeam::with_state(router,
                                    [&](RouterState& s) { return s.stats.sides[side].losses(ty).skipped.value; });
}

// A sender that restarted numbers from 1 again: its frames are new packets
// under numbers already delivered, and are delivered, not taken for repeats.
// A true resend (the frame as first sent) still is a repeat.
TEST_F(ReliableReceiveTest, ASenderNumberingAfreshIsFollowed) {
  for (const ReliableMode mode : {ReliableMode::Ordered, ReliableMode::Unordered}) {
    SCOPED_TRACE(mode == ReliableMode::Ordered ? "ordered" : "unordered");
    make(mode == ReliableMode::Ordered ? "restarted-sender-o" : "restarted-sender-u");
    const uint32_t ty = data_type({85}, mode);
    const uint8_t flags = mode == ReliableMode::Unordered ? ReliableHeader::kUnordered : 0;
    std::vector<SharedBytes> old_run;
    for (uint32_t seq = 1; seq <= 40; ++seq) old_run.push_back(frame(ty, seq, static_cast<uint8_t>(seq), flags));
    for (const SharedBytes& f : old_run) ASSERT_TRUE(arrive(f).ok());
    ASSERT_TRUE(arrive(old_run[37]).ok());  // a resend of 38
    EXPECT_EQ(delivered.size(), 40u);
    delivered.clear();
    replies.clear();
    for (uint32_t seq = 1; seq <= 3; ++seq)
      ASSERT_TRUE(arrive(frame(ty, seq, static_cast<uint8_t>(100 + seq), flags)).ok());
    EXPECT_EQ(delivered, (std::vector<uint8_t>{101, 102, 103}));
    EXPECT_EQ(replies,
              (std::vector<Reply>{{kReliableAckType, ty, 1}, {kReliableAckType, ty, 2}, {kReliableAckType, ty, 3}}));
  }
}

// Without a memory of the number: an ordered frame further behind than a
// sender's history reaches is a new numbering; one within reach a repeat.
TEST_F(ReliableReceiveTest, AnOrderedFrameFarBehindStartsTheChannelOver) {
  make("far-behind");
  const uint32_t ty = data_type({85}, ReliableMode::Ordered);
  RouterTestSeam::with_state(*router, [&](RouterState& s) { s.reliable.rx_channel(side, ty).expected_seq = 300; });
  ASSERT_TRUE(arrive(frame(ty, 250, 1)).ok());
  EXPECT_TRUE(delivered.empty());
  ASSERT_TRUE(arrive(frame(ty, 1, 2)).ok());
  EXPECT_EQ(delivered, std::vector<uint8_t>{2});
  EXPECT_EQ(replies, (std::vector<Reply>{{kReliableAckType, ty, 299}, {kReliableAckType, ty, 1}}));
}

// A gap that outlives every resend the sender could still make (it gave the
// frame up, or this end restarted and waits for 1) is moved past: the held
// frames go on in order and the numbers skipped are counted.
TEST_F(ReliableReceiveTest, AGapOutlivingTheSendersResendsIsMovedPast) {
  struct Case {
    const char* name;
    uint32_t delivered_first;  // 0: a fresh channel
    uint32_t held_from;
  };
  for (const Case c : {Case{"given-up", 1, 3}, Case{"receiver-restarted", 0, 50}}) {
    SCOPED_TRACE(c.name);
    make(c.name);
    const uint32_t ty = data_type({85}, ReliableMode::Ordered);
    if (c.delivered_first != 0) {
      ASSERT_TRUE(arrive(frame(ty, c.delivered_first, 1)).ok());
    }
    ASSERT_TRUE(arrive(frame(ty, c.held_from, 10)).ok());
    ASSERT_TRUE(arrive(frame(ty, c.held_from + 1, 11)).ok());
    now_ += reliable_gap_limit_ms() - 1;  // the sender may still resend the missing frame
    ASSERT_TRUE(arrive(frame(ty, c.held_from + 2, 12)).ok());
    EXPECT_EQ(delivered.size(), c.delivered_first != 0 ? 1u : 0u);
    replies.clear();
    now_ += 1;
    ASSERT_TRUE(arrive(frame(ty, c.held_from + 3, 13)).ok());
    const std::vector<uint8_t> after(delivered.end() - 4, delivered.end());
    EXPECT_EQ(after, (std::vector<uint8_t>{10, 11, 12, 13}));
    EXPECT_EQ(replies, (std::vector<Reply>{{kReliableAckType, ty, c.held_from + 3}}));
    EXPECT_EQ(skipped(*router, side, ty), c.held_from - (c.delivered_first + 1));
    // And on in sequence.
    ASSERT_TRUE(arrive(frame(ty, c.held_from + 4, 14)).ok());
    EXPECT_EQ(delivered.back(), 14);
  }
}

// A sender that gave the missing frame up may send nothing more on the
// channel: the wait ends with the processing loop, not only with an arrival.
TEST_F(ReliableReceiveTest, AnOverdueGapEndsWithoutAnotherArrival) {
  make("quiet-sender");
  const uint32_t ty = data_type({85}, ReliableMode::Ordered);
  ASSERT_TRUE(arrive(frame(ty, 1, 1)).ok());
  ASSERT_TRUE(arrive(frame(ty, 3, 3)).ok());
  ASSERT_TRUE(arrive(frame(ty, 4, 4)).ok());
  replies.clear();
  now_ += reliable_gap_limit_ms() - 1;
  ASSERT_TRUE(router->periodic(0).ok());
  EXPECT_EQ(delivered, std::vector<uint8_t>{1});
  EXPECT_TRUE(replies.empty());
  now_ += 1;
  ASSERT_TRUE(router->periodic(0).ok());
  EXPECT_EQ(delivered, (std::vector<uint8_t>{1, 3, 4}));
  EXPECT_EQ(replies, (std::vector<Reply>{{kReliableAckType, ty, 4}}));
  EXPECT_EQ(skipped(*router, side, ty), 1u);
  ASSERT_TRUE(arrive(frame(ty, 5, 5)).ok());
  EXPECT_EQ(delivered.back(), 5);
}

TEST(ReliableTxChannelTest, AnAcknowledgementOfANumberNotSentReleasesNothing) {
  ReliableTxChannel channel;
  for (uint32_t seq = 1; seq <= 3; ++seq) channel.record_sent(seq, SharedBytes(std::vector<uint8_t>{1}), 0);
  channel.acknowledge(208, false);  // the peer still counts an earlier run of this end
  channel.acknowledge(4, false);
  EXPECT_EQ(channel.pending.size(), 3u);
  channel.acknowledge(2, false);
  EXPECT_EQ(channel.pending, (std::deque<uint32_t>{3}));
}

TEST_F(ReliableReceiveTest, DamagedFramesAreRequestedAgainOnReliableSidesOnly) {
  struct Case {
    bool reliable_side;
    uint8_t flags;
    std::vector<Reply> expected;
  };
  const uint32_t ordered = data_type({85}, ReliableMode::Ordered);
  const uint32_t unordered = data_type({85}, ReliableMode::Unordered);
  for (const Case& c : std::vector<Case>{
           {true, 0, {{kReliablePacketRequestType, ordered, 1}}},  // min(7, expected 1)
           {true, ReliableHeader::kUnordered, {{kReliablePacketRequestType, unordered, 7}}},
           {true, ReliableHeader::kUnsequenced, {}},
           {false, 0, {}},
       }) {
    make("damaged-rx", c.reliable_side);
    const uint32_t ty = c.flags == ReliableHeader::kUnordered ? unordered : ordered;
    const SharedBytes good = frame(ty, 7, 7, c.flags);
    std::vector<uint8_t> bad(good.begin(), good.end());
    bad.back() ^= 0xFF;
    const Result<void> r = router->receive_packed_from_side(ByteView(bad), side);
    EXPECT_TRUE(r.ok()) << r.error().debug_string();
    EXPECT_EQ(replies, c.expected) << int(c.flags) << " reliable side " << c.reliable_side;
    EXPECT_TRUE(delivered.empty());
  }
  make("short-rx");
  const uint8_t three[] = {1, 2, 3};
  EXPECT_EQ(router->receive_packed_from_side(ByteView(three), side).error(), TelemetryError::unpack("short buffer"));
}

TEST_F(ReliableReceiveTest, AWholeFrameWithAnUnreadableHeaderIsRefusedAtTheDoor) {
  // Unlike a damaged frame, a frame whose trailer holds but whose header
  // breaks off is refused by both entry points, with the header's error.
  make("unreadable-rx", false);
  const SharedBytes good = pack_packet(packet(data_type({85}), {85}, 9)).value();
  for (size_t kept : {size_t{1}, size_t{2}, size_t{3}}) {
    std::vector<uint8_t> sealed(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(kept));
    sealed.resize(kept + 4);
    store_le(sealed.data() + kept, crc32(0, ByteView(sealed.data(), kept)));
    const Result<Packet> decoded = unpack_packet(ByteView(sealed));
    ASSERT_FALSE(decoded.ok()) << kept;
    const Result<void> direct = router->receive_packed_from_side(ByteView(sealed), side);
    const Result<void> queued = router->receive_packed_queue_from_side(ByteView(sealed), side);
    ASSERT_FALSE(direct.ok()) << kept;
    ASSERT_FALSE(queued.ok()) << kept;
    EXPECT_EQ(direct.error(), decoded.error()) << kept;
    EXPECT_EQ(queued.error(), decoded.error()) << kept;
  }
  ASSERT_TRUE(router->process_rx_queue(0).ok());
  EXPECT_TRUE(delivered.empty());
  EXPECT_TRUE(replies.empty());
}

TEST_F(ReliableReceiveTest, AClosedOrUnknownSideRefusesEveryFrameWithItsOwnError) {
  // The side's error comes before anything the frame itself would cause, by
  // both entry points: a good frame, a damaged one, one whose header breaks
  // off and one too short to hold a trailer.
  const SharedBytes good = pack_packet(packet(data_type({85}), {85}, 4)).value();
  std::vector<uint8_t> damaged(good.begin(), good.end());
  damaged.back() ^= 0xFF;
  std::vector<uint8_t> unreadable(good.begin(), good.begin() + 2);
  unreadable.resize(6);
  store_le(unreadable.data() + 2, crc32(0, ByteView(unreadable.data(), 2)));
  const uint8_t too_short[] = {1, 2, 3};
  const std::vector<ByteView> frames = {good.span(), ByteView(damaged), ByteView(unreadable), ByteView(too_short)};

  make("closed-rx", false);
  ASSERT_TRUE(router->set_side_ingress_enabled(side, false).ok());
  const struct {
    uint64_t side;
    TelemetryError error;
  } cases[] = {{side, TelemetryError::handler("router: ingress disabled for side id")},
               {side + 5, TelemetryError::handler("router: invalid side id")}};
  for (const auto& c : cases) {
    for (size_t i = 0; i < frames.size(); ++i) {
      const Result<void> direct = router->receive_packed_from_side(frames[i], c.side);
      const Result<void> queued = router->receive_packed_queue_from_side(frames[i], c.side);
      ASSERT_FALSE(direct.ok()) << c.side << " " << i;
      ASSERT_FALSE(queued.ok()) << c.side << " " << i;
      EXPECT_EQ(direct.error(), c.error) << c.side << " " << i;
      EXPECT_EQ(queued.error(), c.error) << c.side << " " << i;
    }
  }
  RouterTestSeam::with_state(*router, [&](RouterState& s) {
    EXPECT_EQ(s.rx_queue.len(), 0u);
    const SideCounters* counted = find_side_entry(s.stats.sides, side);
    EXPECT_TRUE(counted == nullptr || counted->rx_packets.value == 0);
  });
  EXPECT_TRUE(delivered.empty());
  EXPECT_TRUE(replies.empty());
}

TEST_F(ReliableReceiveTest, APlainSideRemembersOnlyTheFramesItLetsThrough) {
  // A frame the side refuses, or drops as damaged, is not remembered as
  // seen: its good copy arriving later is delivered, and only once.
  const uint32_t ty = data_type({85});
  const SharedBytes good = pack_packet(packet(ty, {85}, 5)).value();
  std::vector<uint8_t> bad(good.begin(), good.end());
  bad.back() ^= 0xFF;

  make("plain-damaged-rx", false);
  ASSERT_TRUE(router->receive_packed_from_side(ByteView(bad), side).ok());
  EXPECT_TRUE(delivered.empty());
  ASSERT_TRUE(arrive(good).ok());
  ASSERT_TRUE(arrive(good).ok());
  EXPECT_EQ(delivered, std::vector<uint8_t>{5});

  // Queued while the side took traffic in, processed after it stopped.
  make("plain-refused-rx", false);
  ASSERT_TRUE(router->receive_packed_queue_from_side(good.span(), side).ok());
  ASSERT_TRUE(router->set_side_ingress_enabled(side, false).ok());
  EXPECT_FALSE(router->process_rx_queue(0).ok());
  EXPECT_TRUE(delivered.empty());
  ASSERT_TRUE(router->set_side_ingress_enabled(side, true).ok());
  ASSERT_TRUE(arrive(good).ok());
  ASSERT_TRUE(arrive(good).ok());
  EXPECT_EQ(delivered, std::vector<uint8_t>{5});
  EXPECT_TRUE(replies.empty());
}

TEST_F(ReliableReceiveTest, ASharedMediumGetsNoHopByHopService) {
  make("shared-rx");
  const uint32_t ty = data_type({85}, ReliableMode::Ordered);
  RouterTestSeam::with_state(*router, [&](RouterState& s) {
    SideTopology& route = s.discovery.routes[side];
    route.last_seen_ms = now_;
    route.announcers["p1"] = {.address = 1, .last_seen_ms = now_};  // a router: its ADDRESS came
    route.announcers["p2"] = {.address = 1, .last_seen_ms = now_};  // a router: its ADDRESS came
  });
  const Result<void> r = arrive(frame(ty, 3, 3));
  ASSERT_TRUE(r.ok()) << r.error().debug_string();
  EXPECT_EQ(delivered, std::vector<uint8_t>{3});
  EXPECT_TRUE(replies.empty());
}

TEST_F(ReliableReceiveTest, ControlPacketsDriveTheSendersHistory) {
  make("control-rx");
  const uint32_t ty = data_type({86}, ReliableMode::Ordered);
  std::vector<SharedBytes> sent;
  const uint64_t out =
      router->add_side("out", std::make_shared<const PackedSideTx>([&](const SharedBytes& f) -> Result<void> {
                         sent.push_back(f);
                         return {};
                       }),
                       true);
  testing::quiet_discovery(*router, out);
  for (uint8_t v = 1; v <= 3; ++v)
    ASSERT_TRUE(RouterTestSeam::send_on_side(*router, out, RouterItem(packet(ty, {86}, v)), false).ok());
  const auto held = [&] {
    return RouterTestSeam::with_state(*router,
                                      [&](RouterState& s) { return s.reliable.tx_channel(out, ty).history.size(); });
  };
  ASSERT_EQ(held(), 3u);
  const auto control = [&](uint32_t type, std::vector<uint32_t> payload) {
    std::vector<uint8_t> bytes(payload.size() * 4);
    for (size_t i = 0; i < payload.size(); ++i) store_le(bytes.data() + 4 * i, payload[i]);
    const uint32_t to202[] = {202};
    // Under a shape of its own, so that a malformed payload can be built at all.
    return Packet::create(type, to202, "peer", 1, next_packet_nonce(), bytes,
                          PacketShape::static_of(MessageDataType::UInt32, payload.size()))
        .value();
  };
  // A request resends once; a second before the first is carried out does not.
  ASSERT_TRUE(router->receive_queue_from_side(control(kReliablePacketRequestType, {ty, 2}), out).ok());
  ASSERT_TRUE(router->receive_queue_from_side(control(kReliablePacketRequestType, {ty, 2}), out).ok());
  ASSERT_TRUE(router->process_rx_queue(0).ok());
  ASSERT_TRUE(router->process_tx_queue(0).ok());
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(peek_checked_route_header(sent[3].span())->reliable->seq, 2u);
  // A cumulative acknowledgement releases 1 and 2.
  ASSERT_TRUE(router->receive_from_side(control(kReliableAckType, {ty, 2}), out).ok());
  EXPECT_EQ(held(), 1u);

  // A request for a side the host closed: nothing leaves, and it is not an error.
  ASSERT_TRUE(router->set_side_egress_enabled(out, false).ok());
  ASSERT_TRUE(router->receive_from_side(control(kReliablePacketRequestType, {ty, 3}), out).ok());
  EXPECT_EQ(sent.size(), 4u);
  EXPECT_FALSE(RouterTestSeam::with_state(
      *router, [&](RouterState& s) { return s.reliable.tx_channel(out, ty).history.at(3).requested; }));

  EXPECT_EQ(router->receive_from_side(control(kReliableAckType, {ty, 2, 9}), out).error(),
            TelemetryError::unpack("bad reliable control payload"));
  EXPECT_EQ(router->receive_from_side(control(kReliableAckType, {1699, 2}), out).error(),
            TelemetryError::invalid_type());
}

TEST_F(ReliableReceiveTest, UnansweredFramesAreResentThenGivenUp) {
  make("timer-rx");
  const uint32_t ty = data_type({86}, ReliableMode::Ordered);
  size_t sent = 0;
  const uint64_t out =
      router->add_side("out", std::make_shared<const PackedSideTx>([&](const SharedBytes&) -> Result<void> {
                         ++sent;
                         return {};
                       }),
                       true);
  ASSERT_TRUE(RouterTestSeam::send_on_side(*router, out, RouterItem(packet(ty, {86}, 1)), false).ok());
  // A partial acknowledgement buys one period without a resend.
  RouterTestSeam::mark_partial_ack(*router, out, ty, 1);
  for (int period = 0; period < 12; ++period) {
    now_ += 200;
    ASSERT_TRUE(router->process_all_queues_with_timeout(0).ok());
  }
  EXPECT_EQ(sent, 1u + 8u);
  EXPECT_EQ(RouterTestSeam::with_state(*router,
                                       [&](RouterState& s) { return s.reliable.tx_channel(out, ty).history.size(); }),
            0u);
  // Given up, but not silently: counted for that side and type.
  RouterTestSeam::with_state(*router, [&](RouterState& s) {
    EXPECT_EQ(s.stats.sides[out].losses(ty).given_up.value, 1u);
    EXPECT_EQ(s.stats.sides[side].losses(ty).given_up.value, 0u);
  });
}

}  // namespace
}  // namespace vorl

namespace vorl {
namespace {

// A link's acknowledgements and requests are consumed where they arrive: they
// take no room among the recent ids, so that a data packet's copy arriving
// after many of them is still known.
TEST_F(ReceiveTest, HopControlLeavesTheRecentIdsToThePackets) {
  RouterConfig config = testing::named("ring-keeper");
  config.memory.max_recent_rx_ids = 4;
  std::vector<Packet> got;
  (void)schema_registry().ensure_handler_endpoint(83);
  config.handlers = std::make_shared<const std::vector<EndpointHandler>>(
      std::vector<EndpointHandler>{EndpointHandler::for_packets(83, [&](const Packet& p) -> Result<void> {
        got.push_back(p);
        return {};
      })});
  auto router = testing::make_router(std::move(config), &now_);
  const uint64_t side = router->add_side(
      "peer", std::make_shared<const PackedSideTx>([](const SharedBytes&) -> Result<void> { return {}; }), false);
  const uint32_t ty = data_type({83});
  const SharedBytes frame = pack_packet(packet(ty, {83}, 7, "ring-peer")).value();
  ASSERT_TRUE(router->receive_packed_from_side(frame.span(), side).ok());
  ASSERT_EQ(got.size(), 1u);
  for (uint32_t seq = 1; seq <= 12; ++seq) {
    std::vector<uint8_t> bytes(8);
    store_le(bytes.data(), ty);
    store_le(bytes.data() + 4, seq);
    const uint32_t to202[] = {202};
    const uint32_t control = kReliableAckType + seq % 3;
    const Packet p = Packet::create(control, to202, "ring-peer", 1, next_packet_nonce(), bytes,
                                    PacketShape::static_of(MessageDataType::UInt32, 2))
                         .value();
    if (seq % 2 == 0) {
      ASSERT_TRUE(router->receive_from_side(p, side).ok());
    } else {
      const SharedBytes packed = pack_packet(p).value();
      ASSERT_TRUE(router->receive_packed_from_side(packed.span(), side).ok());
    }
  }
  EXPECT_EQ(RouterTestSeam::with_state(*router, [](RouterState& s) { return s.recent_ids.len(); }), 1u);
  ASSERT_TRUE(router->receive_packed_from_side(frame.span(), side).ok());
  EXPECT_EQ(got.size(), 1u);
}

}  // namespace
}  // namespace vorl
