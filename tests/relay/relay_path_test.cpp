// A relay's receive path, transmit path and loops, alone and between routers.
#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "config/builtin_schema.h"
#include "config/runtime_tuning.h"
#include "crypto/key_sources.h"
#include "packet/node_key.h"
#include "queue/item_costs.h"
#include "queue/queue_priority.h"
#include "relay_fixture.h"
#include "router/router.h"
#include "support/router_test_seam.h"
#include "wire_format/envelope_reader.h"
#include "wire_format/envelope_writer.h"

namespace vorl {
namespace {

using testing::FrameLog;
using testing::make_relay;
using testing::relay_packet;
using testing::relay_test_type;

// Packs without encryption; value() fails the test on a packing error.
SharedBytes packed(const Packet& packet) { return pack_packet(packet).value(); }

// Copies the bytes out so frames can be compared with EXPECT_EQ.
std::vector<uint8_t> bytes_of(const SharedBytes& bytes) { return {bytes.span().begin(), bytes.span().end()}; }

// Length of the relay's RX queue, read through the seam.
size_t rx_len(Relay& relay) {
  return RelayTestSeam::with_state(relay, [](RelayState& s) { return s.rx_queue.len(); });
}

TEST(RelayPriorities, BuiltInTypesAreFixedOthersCappedAt253) {
  // Type 70 asks for priority 255 and type 71 for 7.
  const uint32_t high = relay_test_type(70, {3}, ReliableMode::None, 255);
  const uint32_t low = relay_test_type(71, {3}, ReliableMode::None, 7);
  // Built-in control and discovery types keep fixed priorities of 254 or 255. Any other type is
  // capped at 253, so type 70 gets 253 while type 71 keeps its 7.
  const std::vector<std::pair<uint32_t, uint8_t>> rows = {{kReliableAckType, 255},
                                                          {kTimeSyncAnnounceType, 254},
                                                          {kDiscoveryTopologyType, 255},
                                                          {kDiscoverySchemaType, 254},
                                                          {kDiscoveryAddressType, 255},
                                                          {0, 253},
                                                          {high, 253},
                                                          {low, 7}};
  for (const auto& [ty, priority] : rows) {
    EXPECT_EQ(type_queue_priority(ty), priority) << ty;
  }
  // A packed envelope has a priority only when its CRC-32 holds.
  SharedBytes frame = packed(relay_packet(low));
  std::vector<uint8_t> damaged(frame.span().begin(), frame.span().end());
  // Flipping a bit of the last byte breaks the CRC, so no priority can be read from the envelope.
  damaged.back() ^= 1;
  EXPECT_EQ(item_priority(RouterItem(frame)).value(), 7);
  EXPECT_EQ(item_priority(RouterItem(SharedBytes(damaged))).error(), TelemetryError::unpack("crc32 mismatch"));
}

TEST(RelayPriorities, TheNinthPopServesTheOldestLowPriority) {
  // Nothing here depends on the clock; a fixed reading is enough.
  uint64_t now = 1000;
  auto relay = make_relay(&now);
  const uint32_t ty = relay_test_type(72);
  RelayTestSeam::with_state(*relay, [&](RelayState& s) {
    // Two old items at priority 100; the third field is the priority that pop_tx reports back.
    ASSERT_TRUE(s.push_tx({1, RouterItem(relay_packet(ty, {1})), 100}).ok());
    ASSERT_TRUE(s.push_tx({1, RouterItem(relay_packet(ty, {2})), 100}).ok());
    std::vector<uint8_t> taken;
    for (int i = 0; i < 10; ++i) {
      // A new priority-200 item arrives before every pop, so high-priority work never runs out.
      ASSERT_TRUE(s.push_tx({1, RouterItem(relay_packet(ty, {9})), 200}).ok());
      taken.push_back(s.pop_tx()->priority);
    }
    // Eight pops serve priority 200. The ninth serves the oldest priority-100 item, and the tenth
    // returns to 200.
    EXPECT_EQ(taken, (std::vector<uint8_t>{200, 200, 200, 200, 200, 200, 200, 200, 100, 200}));
    // One pop was given to the starved low priority, and the counter notes it.
    EXPECT_EQ(s.tx_starvation, 1);
  });
}

class RelayPathTest : public ::testing::Test {
 protected:
  // Runtime tuning is process-wide. Saving it here and restoring it in TearDown keeps changes such
  // as reliable_max_pending from leaking into later tests.
  void SetUp() override { saved_ = runtime_tuning().get(); }
  void TearDown() override { (void)runtime_tuning().set(saved_); }

  uint64_t now_ = 200'000;
  RuntimeTuningConfig saved_;
};

TEST_F(RelayPathTest, ReceivingChecksTheSideAndTheFrame) {
  auto relay = make_relay(&now_);
  FrameLog a, b;
  relay->add_side("a", a.tx(), false);
  relay->add_side("b", b.tx(), false);
  const uint32_t ty = relay_test_type(73);
  SharedBytes frame = packed(relay_packet(ty));
  std::vector<uint8_t> damaged(frame.span().begin(), frame.span().end());
  // Flipping a bit in the middle of the frame breaks its CRC-32.
  damaged[damaged.size() / 2] ^= 0x40;
  EXPECT_EQ(relay->rx_packed_from_side(0, ByteView(damaged)).error(), TelemetryError::unpack("crc32 mismatch"));
  // Only sides 0 and 1 exist, so side 5 is refused.
  EXPECT_EQ(relay->rx_packed_from_side(5, frame.span()).error(), TelemetryError::handler("relay: invalid side id"));
  // The side is answered for before the frame.
  EXPECT_EQ(relay->rx_packed_from_side(5, ByteView(damaged)).error(),
            TelemetryError::handler("relay: invalid side id"));
  // None of the refused frames was queued.
  EXPECT_EQ(rx_len(*relay), 0u);

  // Queued while the side was open, refused at processing once it is closed.
  ASSERT_TRUE(relay->rx_packed_from_side(0, frame.span()).ok());
  ASSERT_TRUE(relay->set_side_ingress_enabled(0, false).ok());
  EXPECT_EQ(relay->rx_packed_from_side(0, frame.span()).error(),
            TelemetryError::handler("relay: ingress disabled for side id"));
  // Once ingress is closed, even a damaged frame is refused for the side and not for its CRC.
  EXPECT_EQ(relay->rx_packed_from_side(0, ByteView(damaged)).error(),
            TelemetryError::handler("relay: ingress disabled for side id"));
  // The queued frame is refused when processed, and it is not left in the queue.
  EXPECT_EQ(relay->process_rx_queue().error(), TelemetryError::handler("relay: ingress disabled for side id"));
  EXPECT_EQ(rx_len(*relay), 0u);
}

TEST_F(RelayPathTest, DuplicatesAreForwardedOnceAndOwnFramesDoNotLoop) {
  auto relay = make_relay(&now_);
  FrameLog a, b;
  relay->add_side("a", a.tx(), false);
  relay->add_side("b", b.tx(), false);
  // The relay's own announcements are kept off, so b.frames holds only forwarded frames.
  testing::quiet_discovery(*relay);
  const SharedBytes frame = packed(relay_packet(relay_test_type(74)));
  ASSERT_TRUE(relay->rx_packed_from_side(0, frame.span()).ok());
  // The same frame twice: the second is a duplicate.
  ASSERT_TRUE(relay->rx_packed_from_side(0, frame.span()).ok());
  ASSERT_TRUE(relay->process_all_queues().ok());
  ASSERT_EQ(b.frames.size(), 1u);
  // On a plain link the forwarded frame is byte for byte what arrived.
  EXPECT_EQ(bytes_of(b.frames[0]), bytes_of(frame));
  // The frame comes back from the far side (a loop in the wiring): it is not sent on again.
  ASSERT_TRUE(relay->rx_packed_from_side(1, b.frames[0].span()).ok());
  ASSERT_TRUE(relay->process_all_queues().ok());
  // Its id is already known, so side a gets nothing and b gets nothing more.
  EXPECT_TRUE(a.frames.empty());
  EXPECT_EQ(b.frames.size(), 1u);
}

TEST_F(RelayPathTest, ASealedPacketCrossesSealed) {
  const uint32_t secret = relay_test_type(75);
  // Key 5 is registered only long enough to seal the packet end to end.
  ASSERT_TRUE(crypto_key_sources().software_keys.register_key(5, std::vector<uint8_t>(32, 9)).ok());
  const SharedBytes sealed = pack_envelope(relay_packet(secret, {1, 2, 3}), {.e2e_key_id = 5}).value();
  // With the key cleared the relay cannot open the envelope; it must pass the sealed bytes on as
  // they are.
  crypto_key_sources().software_keys.clear();  // the relay holds no key
  ASSERT_TRUE(sealed[0] & 0x10);

  auto relay = make_relay(&now_);
  FrameLog a, b;
  relay->add_side("a", a.tx(), false);
  relay->add_side("b", b.tx(), false);
  testing::quiet_discovery(*relay);
  ASSERT_TRUE(relay->rx_packed_from_side(0, sealed.span()).ok());
  ASSERT_TRUE(relay->process_all_queues().ok());
  ASSERT_EQ(b.frames.size(), 1u);
  // The sealed frame leaves unchanged.
  EXPECT_EQ(bytes_of(b.frames[0]), bytes_of(sealed));
}

// A relay whose side a is a reliable link bringing an Ordered type, passed
// on to side b without hop-by-hop service.
class RelayOrderedTest : public RelayPathTest {
 protected:
  void SetUp() override {
    RelayPathTest::SetUp();
    relay = make_relay(&now_);
    // Side a is a reliable link (true); side b is plain, so there is no hop-by-hop service on it.
    relay->add_side("a", a.tx(), true);
    relay->add_side("b", b.tx(), false);
    testing::quiet_discovery(*relay);
  }

  SharedBytes frame(uint32_t seq) const {
    // The payload byte equals the sequence number, so forwarded() shows the release order.
    return pack_packet_with_reliable(relay_packet(ty, {static_cast<uint8_t>(seq)}), {.seq = seq}).value();
  }
  // Control packets the relay sent back on side a, as (type, acknowledged sequence).
  std::vector<std::pair<uint32_t, uint32_t>> controls() {
    // The second UInt32 of a control payload is the sequence it names. Clearing a.frames leaves
    // each call only the controls sent since the last.
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const SharedBytes& f : a.frames) {
      const Packet p = unpack_packet(f.span()).value();
      out.emplace_back(p.ty(), p.data_as_u32().value()[1]);
    }
    a.frames.clear();
    return out;
  }
  std::vector<uint8_t> forwarded() const {
    std::vector<uint8_t> out;
    // First payload byte of each forwarded frame, which is its sequence number.
    for (const SharedBytes& f : b.frames) out.push_back(unpack_packet(f.span()).value().payload()[0]);
    return out;
  }

  const uint32_t ty = relay_test_type(76, {3}, ReliableMode::Ordered);
  std::unique_ptr<Relay> relay;
  FrameLog a, b;
};

TEST_F(RelayOrderedTest, FramesAreReleasedInSequence) {
  // Frame 1 arrives in order and is acknowledged at once.
  ASSERT_TRUE(relay->rx_packed_from_side(0, frame(1).span()).ok());
  ASSERT_TRUE(relay->process_all_queues().ok());
  EXPECT_EQ(controls(), (std::vector<std::pair<uint32_t, uint32_t>>{{kReliableAckType, 1}}));
  // Frame 3 arrives with 2 missing: a partial acknowledgement of 3 and a request for 2.
  ASSERT_TRUE(relay->rx_packed_from_side(0, frame(3).span()).ok());
  ASSERT_TRUE(relay->process_all_queues().ok());
  EXPECT_EQ(controls(), (std::vector<std::pair<uint32_t, uint32_t>>{{kReliablePartialAckType, 3},
                                                                    {kReliablePacketRequestType, 2}}));
  const SharedBytes second = frame(2);
  // Frame 2 fills the gap. One acknowledgement of 3 covers all, and 1, 2, 3 go out in order.
  ASSERT_TRUE(relay->rx_packed_from_side(0, second.span()).ok());
  ASSERT_TRUE(relay->process_all_queues().ok());
  EXPECT_EQ(controls(), (std::vector<std::pair<uint32_t, uint32_t>>{{kReliableAckType, 3}}));
  EXPECT_EQ(forwarded(), (std::vector<uint8_t>{1, 2, 3}));
  // A repeat of something delivered (the frame as first sent) is
  // acknowledged again and not forwarded.
  ASSERT_TRUE(relay->rx_packed_from_side(0, second.span()).ok());
  ASSERT_TRUE(relay->process_all_queues().ok());
  EXPECT_EQ(controls(), (std::vector<std::pair<uint32_t, uint32_t>>{{kReliableAckType, 3}}));
  EXPECT_EQ(b.frames.size(), 3u);
}

// The sender gave frame 2 up and sends nothing more: the relay's processing
// loop ends the wait, acknowledges and forwards what it held.
TEST_F(RelayOrderedTest, AnOverdueGapEndsWithoutAnotherArrival) {
  // Frame 2 never comes, so 3 and 4 wait behind the gap while only 1 is forwarded.
  for (uint32_t seq : {1u, 3u, 4u}) ASSERT_TRUE(relay->rx_packed_from_side(0, frame(seq).span()).ok());
  ASSERT_TRUE(relay->process_all_queues().ok());
  EXPECT_EQ(forwarded(), std::vector<uint8_t>{1});
  (void)controls();
  // Advancing exactly the gap limit makes the gap overdue without any frame arriving.
  now_ += reliable_gap_limit_ms();
  ASSERT_TRUE(relay->periodic().ok());
  // periodic gives up on 2, releases 3 and 4, and acknowledges up to 4.
  EXPECT_EQ(forwarded(), (std::vector<uint8_t>{1, 3, 4}));
  EXPECT_EQ(controls(), (std::vector<std::pair<uint32_t, uint32_t>>{{kReliableAckType, 4}}));
}

TEST_F(RelayPathTest, EveryFrameKeepsItsNumberEvenWhenTheLinkFails) {
  RuntimeTuningConfig tuning = saved_;
  // Room for only three unacknowledged frames per channel on side b.
  tuning.reliable_max_pending = 3;
  ASSERT_TRUE(runtime_tuning().set(tuning).ok());
  auto relay = make_relay(&now_);
  FrameLog a, b;
  relay->add_side("a", a.tx(), false);
  // Side b is the reliable link, so frames sent there get sequence numbers.
  relay->add_side("b", b.tx(), true);
  testing::quiet_discovery(*relay);
  const uint32_t ty = relay_test_type(77, {3}, ReliableMode::Unordered);
  // Reads the sequence number and flags from each frame b's link took.
  const auto numbers = [&] {
    std::vector<std::pair<uint32_t, uint8_t>> out;
    for (const SharedBytes& f : b.frames) {
      const RouteHeader h = peek_checked_route_header(f.span()).value();
      out.emplace_back(h.reliable->seq, h.reliable->flags);
    }
    return out;
  };
  const auto forward = [&](uint8_t n) {
    EXPECT_TRUE(relay->rx_packet_from_side(0, relay_packet(ty, {n})).ok());
    return relay->process_all_queues();
  };
  ASSERT_TRUE(forward(1).ok());
  b.fail = true;
  // The send fails, but frame 2 has already taken sequence number 2.
  EXPECT_EQ(forward(2).error(), TelemetryError::io("relay tx error"));
  b.fail = false;
  ASSERT_TRUE(forward(3).ok());
  // Only frames 1 and 3 reached the log. Frame 3 kept number 3, so the failure left a gap instead
  // of renumbering.
  EXPECT_EQ(numbers(), (std::vector<std::pair<uint32_t, uint8_t>>{{1, ReliableHeader::kUnordered},
                                                                  {3, ReliableHeader::kUnordered}}));
  // The failed frame is held like the others: a request repairs it.
  RelayTestSeam::with_state(*relay, [&](RelayState& s) { EXPECT_EQ(s.reliable.tx_channel(1, ty).history.size(), 3u); });
  // A full history holds the next frame back in the TX queue; nothing is lost.
  ASSERT_TRUE(forward(4).ok());
  // The history holds three, the limit, so frame 4 waits in the TX queue.
  EXPECT_EQ(RelayTestSeam::with_state(*relay, [](RelayState& s) { return s.tx_queue.len(); }), 1u);
  // Timers resend the three held frames, the failed one among them.
  now_ += 1000;
  b.frames.clear();
  ASSERT_TRUE(relay->process_all_queues().ok());
  EXPECT_EQ(numbers(),
            (std::vector<std::pair<uint32_t, uint8_t>>{
                {1, ReliableHeader::kUnordered}, {2, ReliableHeader::kUnordered}, {3, ReliableHeader::kUnordered}}));
  // An acknowledgement makes room: the held frame goes with the next number.
  b.frames.clear();
  // An acknowledgement naming the type and sequence 2, from the peer on side b.
  uint8_t ack[8];
  store_le(ack, ty);
  store_le(ack + 4, uint32_t{2});
  ASSERT_TRUE(relay
                  ->rx_packet_from_side(1, Packet::create({.ty = kReliableAckType,
                                                           .endpoints = schema_registry().data_type_info(1).endpoints,
                                                           .sender = SharedText("peer"),
                                                           .timestamp_ms = 1,
                                                           .payload = PayloadBuffer(ByteView(ack))})
                                               .value())
                  .ok());
  ASSERT_TRUE(relay->process_all_queues().ok());
  // Room is made, and the held frame goes out with number 4, the next after 3.
  EXPECT_EQ(numbers(), (std::vector<std::pair<uint32_t, uint8_t>>{{4, ReliableHeader::kUnordered}}));
}

TEST_F(RelayPathTest, AResendThatDoesNotHappenClearsItsMark) {
  auto relay = make_relay(&now_);
  FrameLog a, b;
  relay->add_side("a", a.tx(), false);
  relay->add_side("b", b.tx(), true);
  testing::quiet_discovery(*relay);
  const uint32_t ty = relay_test_type(78, {3}, ReliableMode::Ordered);
  ASSERT_TRUE(relay->rx_packet_from_side(0, relay_packet(ty)).ok());
  ASSERT_TRUE(relay->process_all_queues().ok());
  const auto requested = [&] {
    // The requested mark on frame 1's history entry, which a pending resend sets.
    return RelayTestSeam::with_state(
        *relay, [&](RelayState& s) { return s.reliable.tx_channel(1, ty).history.at(1).requested; });
  };
  // The peer asks for frame 1 again, but the side has meanwhile been closed for sending.
  ASSERT_TRUE(relay->set_side_egress_enabled(1, false).ok());
  uint8_t request[8];
  // Request payload: the type, then the sequence number asked for.
  store_le(request, ty);
  store_le(request + 4, uint32_t{1});
  const auto ask = [&] {
    return Packet::create({.ty = kReliablePacketRequestType,
                           .endpoints = schema_registry().data_type_info(kReliablePacketRequestType).endpoints,
                           .sender = SharedText("peer"),
                           .timestamp_ms = 1,
                           .nonce = next_packet_nonce(),
                           .payload = PayloadBuffer(ByteView(request))})
        .value();
  };
  ASSERT_TRUE(relay->rx_packet_from_side(1, ask()).ok());
  // The resend fails on the closed side.
  EXPECT_EQ(relay->process_all_queues().error(), TelemetryError::handler("relay: invalid side id"));
  // The failed resend clears the mark. A set mark could block the next request, which the rest of
  // the test shows is served.
  EXPECT_FALSE(requested());
  // Open again, the next request resends it.
  ASSERT_TRUE(relay->set_side_egress_enabled(1, true).ok());
  b.frames.clear();
  ASSERT_TRUE(relay->rx_packet_from_side(1, ask()).ok());
  ASSERT_TRUE(relay->process_all_queues().ok());
  // Reopened, the side gets the frame on the next request.
  EXPECT_EQ(b.frames.size(), 1u);
}

TEST_F(RelayPathTest, TheLinkGateIsUsedUpOnlyBySending) {
  auto relay = make_relay(&now_);
  FrameLog a, b;
  relay->add_side("a", a.tx(), false);
  relay->add_side("b", b.tx(), false);
  testing::quiet_discovery(*relay);
  // A slow sample just now: the side stays slow for two minutes, however fast later sends are.
  RelayTestSeam::with_state(*relay, [&](RelayState& s) { s.link_estimates[1].note_sample(100, now_ - 1000, now_); });
  const auto announce = [&](uint8_t n) {
    return relay_packet(kTimeSyncAnnounceType, std::vector<uint8_t>(16, n), "clock");
  };
  ASSERT_TRUE(relay->rx_packet_from_side(0, announce(1)).ok());
  ASSERT_TRUE(relay->rx_packet_from_side(0, announce(2)).ok());
  // Both announcements are selected for side 1; selection does not use up the gate.
  ASSERT_TRUE(relay->process_rx_queue().ok());  // both selected: selection only asks
  ASSERT_TRUE(relay->process_tx_queue().ok());
  // Sending uses up the gate: one announcement goes and the other is held.
  EXPECT_EQ(b.frames.size(), 1u);  // one per 30 s on a slow side
  // Thirty seconds later the gate allows one more on the slow side.
  now_ += 30'000;
  ASSERT_TRUE(relay->rx_packet_from_side(0, announce(3)).ok());
  ASSERT_TRUE(relay->process_all_queues().ok());
  EXPECT_EQ(b.frames.size(), 2u);
}

// Sets the relay's busy flag at a chosen clock reading, as another thread's
// send would.
class BusyingClock final : public Clock {
 public:
  BusyingClock(uint64_t* now, std::function<void()>* hook) : now_(now), hook_(hook) {}
  // Runs the hook at every clock reading, letting a test act at an exact point inside the relay's
  // loop.
  uint64_t now_ms() const override {
    if (*hook_) (*hook_)();
    return *now_;
  }

 private:
  uint64_t* now_;
  std::function<void()>* hook_;
};

TEST_F(RelayPathTest, ABusySideKeepsItsItemInEveryLoop) {
  std::function<void()> hook;
  Relay relay(std::make_unique<BusyingClock>(&now_, &hook), "RELAY");
  FrameLog a, b;
  relay.add_side("a", a.tx(), false);
  relay.add_side("b", b.tx(), false);
  testing::quiet_discovery(relay);
  ASSERT_TRUE(relay.rx_packet_from_side(0, relay_packet(relay_test_type(79))).ok());
  // Selects side b and queues one item for it.
  ASSERT_TRUE(relay.process_rx_queue().ok());
  // The flag is taken between the loop's own check and the send: at the
  // second clock reading (the first starts the loop's clock).
  int reads = 0;
  hook = [&] {
    // The first reading starts the loop's clock. At the second the flag is set, after the loop's
    // own busy check and before the send.
    if (++reads == 2) RelayTestSeam::set_busy(relay, true);
  };
  ASSERT_TRUE(relay.process_all_queues().ok());
  hook = nullptr;
  RelayTestSeam::set_busy(relay, false);
  // The send was skipped: nothing reached side b.
  EXPECT_TRUE(b.frames.empty());
  // The item is kept in the TX queue instead of dropped.
  EXPECT_EQ(RelayTestSeam::with_state(relay, [](RelayState& s) { return s.tx_queue.len(); }), 1u);
  // With the flag cleared, the next loop sends it.
  ASSERT_TRUE(relay.process_all_queues().ok());
  EXPECT_EQ(b.frames.size(), 1u);
}

TEST_F(RelayPathTest, ACallbackReenteringItsRelayReturnsAtOnce) {
  auto relay = make_relay(&now_);
  FrameLog a;
  std::vector<Result<void>> inner;
  relay->add_side("a", a.tx(), false);
  // Side b's callback calls back into the relay while that relay is sending.
  relay->add_side("b", std::make_shared<const PackedSideTx>([&](const SharedBytes&) -> Result<void> {
                    inner.push_back(relay->process_all_queues());
                    inner.push_back(relay->process_rx_queue());
                    return {};
                  }),
                  false);
  testing::quiet_discovery(*relay);
  ASSERT_TRUE(relay->rx_packet_from_side(0, relay_packet(relay_test_type(80))).ok());
  ASSERT_TRUE(relay->rx_packet_from_side(0, relay_packet(relay_test_type(80), {2})).ok());
  // Two packets for side b are queued for sending.
  ASSERT_TRUE(relay->process_rx_queue(0).ok());
  ASSERT_TRUE(relay->process_tx_queue().ok());
  // Two sends, each making two nested calls, give four results. Every result is ok because a
  // reentrant call returns at once.
  ASSERT_EQ(inner.size(), 4u);
  for (const Result<void>& r : inner) EXPECT_TRUE(r.ok());
}

// Routers at both ends of a relay, joined by in-memory links; every side
// frames its envelopes by `framing`.
class RelayLine {
 public:
  RelayLine(uint64_t* now, bool reliable, const AddSideOptions& framing = {}) : now_(now) {
    (void)schema_registry().ensure_handler_endpoint(95);
    RouterConfig source;
    source.hostname = SharedText("line-a");
    a_ = std::make_unique<Router>(std::move(source), std::make_unique<testing::ManualClock>(now));
    RouterConfig sink;
    sink.hostname = SharedText("line-b");
    sink.handlers = std::make_shared<const std::vector<EndpointHandler>>(
        std::vector<EndpointHandler>{EndpointHandler::for_packets(95, [this](const Packet& p) -> Result<void> {
          received.push_back(p);
          return {};
        })});
    b_ = std::make_unique<Router>(std::move(sink), std::make_unique<testing::ManualClock>(now));
    relay_ = testing::make_relay(now);
    // Four sides, one for each direction at each end. Each writes frames into its own deque
    // instead of sending.
    a_side = a_->add_side("relay", wire(a_to_relay_), reliable, framing);
    const uint64_t relay_a = relay_->add_side("a", wire(relay_to_a_), reliable, framing);
    const uint64_t relay_b = relay_->add_side("b", wire(relay_to_b_), reliable, framing);
    const uint64_t b_side = b_->add_side("relay", wire(b_to_relay_), reliable, framing);
    // Each hop drains one deque into the node at its other end, using the side id that node gave
    // it.
    hops_ = {{&a_to_relay_, [=, this](ByteView f) { return relay_->rx_packed_from_side(relay_a, f); }},
             {&relay_to_b_, [=, this](ByteView f) { return b_->receive_packed_from_side(f, b_side); }},
             {&b_to_relay_, [=, this](ByteView f) { return relay_->rx_packed_from_side(relay_b, f); }},
             {&relay_to_a_, [=, this](ByteView f) { return a_->receive_packed_from_side(f, a_side); }}};
  }

  Router& a() { return *a_; }
  Router& b() { return *b_; }
  Relay& relay() { return *relay_; }

  void settle() {
    // Each round delivers every queued frame, then lets each node process its queues. It stops
    // once a round moved nothing and every deque is empty; after 64 rounds without that, the test
    // fails.
    for (int round = 0; round < 64; ++round) {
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
      EXPECT_TRUE(a_->process_all_queues_with_timeout(0).ok());
      const Result<void> relayed = relay_->process_all_queues();
      EXPECT_TRUE(relayed.ok()) << relayed.error().debug_string();
      EXPECT_TRUE(b_->process_all_queues_with_timeout(0).ok());
      if (moved == 0 && a_to_relay_.empty() && relay_to_a_.empty() && relay_to_b_.empty() && b_to_relay_.empty()) {
        return;
      }
    }
    ADD_FAILURE() << "the line did not settle";
  }

  uint64_t a_side = 0;
  std::vector<Packet> received;

 private:
  static SideTx wire(std::deque<SharedBytes>& queue) {
    // The side keeps a reference to a member deque, so it is valid only while the RelayLine lives.
    return std::make_shared<const PackedSideTx>([&queue](const SharedBytes& frame) -> Result<void> {
      queue.push_back(frame);
      return {};
    });
  }

  uint64_t* now_;
  std::deque<SharedBytes> a_to_relay_, relay_to_a_, relay_to_b_, b_to_relay_;
  std::unique_ptr<Router> a_;
  std::unique_ptr<Router> b_;
  std::unique_ptr<Relay> relay_;
  std::vector<std::pair<std::deque<SharedBytes>*, std::function<Result<void>(ByteView)>>> hops_;
};

// The parameter chooses reliable (true) or plain links for every side.
class RelayLineTest : public RelayPathTest, public ::testing::WithParamInterface<bool> {};

// What discovery would have told the line's source: the sink lies behind its side.
void seed_sink_route(RelayLine& line, uint64_t now) {
  RouterTestSeam::with_state(line.a(), [&](RouterState& s) {
    // Stands in for discovery. The sink "line-b" with endpoint 95 lies behind router a's side,
    // announced by the relay under its name "RELAY".
    SideTopology& route = s.discovery.routes[line.a_side];
    route.last_seen_ms = now;
    route.reachable_endpoint_ids = {95};
    AnnouncerEntry& announcer = route.announcers["RELAY"];
    announcer.last_seen_ms = now;
    announcer.reachable_endpoint_ids = {95};
    announcer.routers = {{.sender_id = "line-b", .endpoints = {95}}};
  });
}

TEST_P(RelayLineTest, PacketsCrossAndAcknowledgementsComeBack) {
  RelayLine line(&now_, GetParam());
  const uint32_t ty = relay_test_type(81, {95}, ReliableMode::Ordered);
  seed_sink_route(line, now_);
  for (uint8_t n = 0; n < 5; ++n) {
    const Packet packet = relay_packet(ty, {n}, "line-a");
    ASSERT_TRUE(RouterTestSeam::transmit(line.a(), RouteRequest{RouterItem(packet)}, false, false).ok());
  }
  // Router a waits on an end-to-end acknowledgement for each of the five packets.
  EXPECT_EQ(RouterTestSeam::with_state(line.a(), [](RouterState& s) { return s.reliable.end_to_end.size(); }), 5u);
  line.settle();
  ASSERT_EQ(line.received.size(), 5u);
  // All five arrive, in the order sent.
  for (uint8_t n = 0; n < 5; ++n) EXPECT_EQ(line.received[n].payload()[0], n);
  // Every acknowledgement came back through the relay.
  EXPECT_EQ(RouterTestSeam::with_state(line.a(), [](RouterState& s) { return s.reliable.end_to_end.size(); }), 0u);
  // The relay recorded all five acknowledgements passing back through it.
  RelayTestSeam::with_state(line.relay(), [](RelayState& s) { EXPECT_EQ(s.e2e_acks.size(), 5u); });
}

// Links that chunk their frames: the relay's sends go through the side's
// framing both ways, for what it forwards and for its own acknowledgements.
TEST_P(RelayLineTest, ChunkingLinksCarryPacketsAndAcknowledgements) {
  // Frames are cut into chunks of at most 24 bytes. The 40-byte payloads below therefore span
  // several chunks per packet.
  RelayLine line(&now_, GetParam(), {.kind = AddSideOptions::Kind::SmallPackets, .max_frame_bytes = 24});
  const uint32_t ty = relay_test_type(84, {95}, ReliableMode::Ordered);
  seed_sink_route(line, now_);
  for (uint8_t n = 0; n < 3; ++n) {
    const Packet packet = relay_packet(ty, std::vector<uint8_t>(40, n), "line-a");
    ASSERT_TRUE(RouterTestSeam::transmit(line.a(), RouteRequest{RouterItem(packet)}, false, false).ok());
  }
  line.settle();
  ASSERT_EQ(line.received.size(), 3u);
  for (uint8_t n = 0; n < 3; ++n) EXPECT_EQ(line.received[n].payload()[39], n);
  EXPECT_EQ(RouterTestSeam::with_state(line.a(), [](RouterState& s) { return s.reliable.end_to_end.size(); }), 0u);
  const RuntimeStats stats = line.relay().runtime_stats();
  ASSERT_EQ(stats.sides.size(), 2u);
  for (const SideStats& side : stats.sides) {
    // More chunk frames than packets on each relay side shows the relay's sends went through the
    // side's framing.
    EXPECT_GT(side.side_transport_chunk_frames, side.tx_packets) << side.side_name;
    EXPECT_GT(side.tx_packets, 0u) << side.side_name;
  }
}

INSTANTIATE_TEST_SUITE_P(Links, RelayLineTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
  return std::string(info.param ? "Reliable" : "Plain");
});

// A router holding a network variable answers a request with the very
// packet it published, which the relay has forwarded before: the answer
// still reaches the asker, once per request, as it does through a router.
TEST_P(RelayLineTest, AnAnswerToAVariableRequestCrossesTheRelayThatSawTheValue) {
  RelayLine line(&now_, GetParam());
  const uint32_t ty = relay_test_type(82, {95});
  const auto discover = [&] {
    // Twelve discovery rounds, 250 ms apart, each settled, so the routers learn each other through
    // the relay.
    for (int i = 0; i < 12; ++i) {
      now_ += 250;
      ASSERT_TRUE(line.a().poll_discovery().ok());
      ASSERT_TRUE(line.b().poll_discovery().ok());
      line.settle();
    }
  };
  ASSERT_TRUE(line.a().enable_network_variable(ty, true, false).ok());
  ASSERT_TRUE(line.b().enable_network_variable(ty, true, true).ok());
  discover();
  ASSERT_TRUE(line.b().set_network_variable(relay_packet(ty, {7}, "line-b")).ok());
  line.settle();
  // The published value crossed the relay and is cached at line-a.
  ASSERT_TRUE(line.a().cached_network_variable(ty).has_value());  // the value crossed the relay
  // "line-a" forgets it and asks again.
  line.a().disable_network_variable(ty);
  ASSERT_FALSE(line.a().cached_network_variable(ty).has_value());

  ASSERT_TRUE(line.a().enable_network_variable(ty, true, false).ok());
  // The answer is the same packet the relay already forwarded. It must not be dropped as a
  // duplicate.
  ASSERT_TRUE(line.a().get_network_variable(ty, std::nullopt).ok());  // asks
  line.settle();
  const std::optional<Packet> value = line.a().cached_network_variable(ty);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->payload()[0], 7);
}

// Side callbacks nested across nodes: router a's callback drives router b,
// whose callback drives a relay. Each node finds only its own callback
// running: asked to process its queues from inside it, it returns at once
// and keeps what it holds, while the others still send.
TEST_F(RelayPathTest, EachNodeKnowsItsOwnCallbackWhenCallbacksNest) {
  const uint32_t ty = relay_test_type(74);
  std::vector<std::string> events;
  auto a = testing::make_router(testing::named("nest-a"), &now_);
  auto b = testing::make_router(testing::named("nest-b"), &now_);
  auto relay = make_relay(&now_);
  auto tx_len = [](Router& router) {
    return RouterTestSeam::with_state(router, [](RouterState& s) { return s.tx_queue.len(); });
  };
  // Puts a packet with one value byte into a router's TX queue without sending it.
  auto queue = [&](Router& router, uint8_t value) {
    ASSERT_TRUE(
        RouterTestSeam::queue_transmit(router, RouteRequest{RouterItem(relay_packet(ty, {value}))}, false).ok());
  };
  auto side = [](auto&& on_frame) {
    return std::make_shared<const PackedSideTx>([on_frame](const SharedBytes& frame) -> Result<void> {
      // Each side callback reports the first payload byte of the frame it was handed.
      on_frame(unpack_packet(frame.span())->payload()[0]);
      return {};
    });
  };
  std::vector<size_t> seen_in_relay;
  FrameLog relay_in;
  relay->add_side("in", relay_in.tx(), false);
  relay->add_side("out", side([&](uint8_t value) {
                    events.push_back("relay" + std::to_string(value));
                    // Called from inside the relay's own send. Router a and router b are both in
                    // their own callbacks further up, so each should return at once.
                    EXPECT_TRUE(a->process_all_queues().ok());
                    EXPECT_TRUE(b->process_all_queues().ok());
                    // Records what a and b still hold at that moment.
                    seen_in_relay = {tx_len(*a), tx_len(*b)};
                  }),
                  false);
  testing::quiet_discovery(*relay);
  b->add_side("out", side([&](uint8_t value) {
                events.push_back("b" + std::to_string(value));
                // Only b's first frame drives the relay, so the relay callback runs once.
                if (value != 1) return;
                ASSERT_TRUE(relay->rx_packed_from_side(0, packed(relay_packet(ty, {9})).span()).ok());
                EXPECT_TRUE(relay->process_all_queues().ok());
              }),
              false);
  testing::quiet_discovery(*b, 0);
  a->add_side("out", side([&](uint8_t value) {
                events.push_back("a" + std::to_string(value));
                if (value == 1) {
                  EXPECT_TRUE(b->process_all_queues().ok());
                }
              }),
              false);
  testing::quiet_discovery(*a, 0);
  // Two frames each in a and b before anything is processed.
  queue(*a, 1);
  queue(*a, 2);
  queue(*b, 1);
  queue(*b, 2);

  ASSERT_TRUE(a->process_all_queues().ok());
  // a1's callback runs b, which sends b1; b1's callback sends relay9. Then b's loop goes on to b2,
  // and a's goes on to a2.
  EXPECT_EQ(events, (std::vector<std::string>{"a1", "b1", "relay9", "b2", "a2"}));
  // Inside the relay's callback a and b each held one send back.
  EXPECT_EQ(seen_in_relay, (std::vector<size_t>{1, 1}));
  // Both queues are empty once the outer loops finish.
  EXPECT_EQ(tx_len(*a), 0u);
  EXPECT_EQ(tx_len(*b), 0u);
}

}  // namespace
}  // namespace vorl
