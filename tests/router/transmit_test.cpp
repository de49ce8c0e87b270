/*
 * Exercises the router's transmit and forward paths: a packet given to the test seam reaches local
 * endpoint handlers, side callbacks, or both. Each `Link` records what its side callback was
 * handed and can be made to fail or to re-enter the router mid-send. Each `Handled` records what
 * the handlers on endpoints 70 and 71 received. The fixture saves runtime tuning and clears
 * software keys around each test, and hands out a new type id on every `type_to` call. Routers
 * built here read the fixture's `now_` as their clock. They also hold the `Handled` and `Link`
 * objects by reference, so those must outlive them.
 */
#include <gtest/gtest.h>

#include "config/runtime_tuning.h"
#include "crypto/key_sources.h"
#include "packet/node_key.h"
#include "router_fixture.h"
#include "side_transport/side_frame.h"
#include "support/router_test_seam.h"
#include "wire_format/envelope_reader.h"
#include "wire_format/envelope_writer.h"

namespace vorl {
namespace {

using testing::make_router;
using testing::named;

// What a side's callback was handed; it fails the first `failures` calls.
struct Link {
  // Every frame handed to a packed or prioritized callback, in call order. It is pushed before the
  // failure check, so failed attempts appear here too; two failures then a success leave three
  // frames.
  std::vector<SharedBytes> frames;
  // Filled only by the prioritized callback, so `frames[i]` and `priorities[i]` pair up when a
  // Link serves only a prioritized side.
  std::vector<uint8_t> priorities;
  std::vector<Packet> packets;
  // Number of upcoming callback calls that return an Io error; each failing call spends one, so a
  // large value makes every attempt of a send fail.
  int failures = 0;
  // Runs at the start of every callback, before the failure check, so a test can call back into
  // the router while a side send is in progress.
  std::function<void()> during_send;

  // Common tail of all three callback kinds: hook first, then the countdown of failures, otherwise
  // success.
  Result<void> take() {
    if (during_send) during_send();
    if (failures > 0) {
      --failures;
      return TelemetryError::io("router side tx error");
    }
    return {};
  }
  // The lambdas capture `this`, so the Link must stay alive as long as the router holding the
  // side.
  SideTx packed() {
    return std::make_shared<const PackedSideTx>([this](const SharedBytes& f) -> Result<void> {
      frames.push_back(f);
      return take();
    });
  }
  SideTx prioritized() {
    return std::make_shared<const PrioritizedPackedSideTx>([this](const SharedBytes& f, uint8_t p) -> Result<void> {
      frames.push_back(f);
      priorities.push_back(p);
      return take();
    });
  }
  SideTx packet() {
    return std::make_shared<const PacketSideTx>([this](const Packet& p) -> Result<void> {
      packets.push_back(p);
      return take();
    });
  }
};

// Handlers on endpoints 70 and 71 of the routers below; 72 has none.
struct Handled {
  // Each handler call is recorded before its result is decided, so failed attempts count toward
  // these sizes.
  std::vector<Packet> on70, on71;
  // Endpoint 70's handler fails this many upcoming calls with an Io error; endpoint 71's never
  // fails.
  int failures70 = 0;
};

class TransmitTest : public ::testing::Test {
 protected:
  // Tuning is saved here so a test that lowers a limit such as `reliable_max_pending` does not
  // affect later tests. Endpoints 70 to 72 are registered as handler endpoints before any router
  // is built, and the result is discarded.
  void SetUp() override {
    saved_ = runtime_tuning().get();
    for (uint32_t id : {70u, 71u, 72u}) (void)schema_registry().ensure_handler_endpoint(id);
  }
  // Keys registered by the sealing tests are cleared so a later router with the same key id finds
  // none.
  void TearDown() override {
    (void)runtime_tuning().set(saved_);
    crypto_key_sources().software_keys.clear();
  }

  // Both handlers capture `handled` by reference. The default name matches `packet()`'s default
  // sender, so packets made without a sender look locally originated to a default router.
  std::unique_ptr<Router> router(Handled& handled, std::string name = "tx-node", E2eMode e2e_mode = E2eMode::PreferOn) {
    RouterConfig config = named(name);
    config.e2e_mode = e2e_mode;
    config.handlers = std::make_shared<const std::vector<EndpointHandler>>(
        std::vector<EndpointHandler>{EndpointHandler::for_packets(70,
                                                                  [&handled](const Packet& p) -> Result<void> {
                                                                    handled.on70.push_back(p);
                                                                    if (handled.failures70 > 0) {
                                                                      --handled.failures70;
                                                                      return TelemetryError::io("packet handler error");
                                                                    }
                                                                    return {};
                                                                  }),
                                     EndpointHandler::for_packets(71, [&handled](const Packet& p) -> Result<void> {
                                       handled.on71.push_back(p);
                                       return {};
                                     })});
    return make_router(std::move(config), &now_);
  }

  // The static counter is shared by all tests in the process, so every call registers a new type
  // id starting at 1300 and no two tests reuse one.
  static uint32_t type_to(std::vector<uint32_t> endpoints, ReliableMode reliable = ReliableMode::None,
                          E2eEncryptionPolicy policy = E2eEncryptionPolicy::PreferOff) {
    static uint32_t next = 1300;
    return testing::register_test_type(next++, endpoints, reliable, policy);
  }

  // Each call takes a fresh nonce, so two calls with identical arguments still yield distinct
  // packets. Only a reused Packet object is a duplicate.
  static Packet packet(uint32_t ty, std::vector<uint32_t> endpoints, uint8_t value = 1, std::string sender = "tx-node",
                       std::vector<uint64_t> destinations = {}) {
    return Packet::create(ty, endpoints, sender, 1000, next_packet_nonce(), std::vector<uint8_t>{value}, std::nullopt,
                          SharedArray<uint64_t>(std::span<const uint64_t>(destinations)))
        .value();
  }

  // Wraps the packet as an undirected route request. Tests that need a specific side build a
  // `DirectedRequest` or call `send_on_side` instead.
  Result<void> send(Router& r, const Packet& p) {
    return RouterTestSeam::transmit(r, RouteRequest{RouterItem(p)}, false, false);
  }

  // Also used as the last-seen time when a test plants discovery entries, so those entries carry
  // the router's current time.
  uint64_t now_ = 5000;
  // Restored in TearDown.
  RuntimeTuningConfig saved_;
};

// A side added with no options sends exactly `pack_packet`'s bytes. A Template profile wraps the
// frame in side framing, and its stats record one packet, one full frame and one link sample.
TEST_F(TransmitTest, PacketGoesToItsSideWithTheSidesFraming) {
  Handled handled;
  auto r = router(handled);
  Link plain, templated;
  r->add_side("plain", plain.packed(), false);
  // Endpoint 72 has no handler on these routers, so this packet must leave through a side.
  const uint32_t ty = type_to({72});
  const Packet p = packet(ty, {72});
  ASSERT_TRUE(send(*r, p).ok());
  ASSERT_EQ(plain.frames.size(), 1u);
  // No side framing on a plain side: the frame is byte-for-byte the packed packet.
  EXPECT_TRUE(std::ranges::equal(plain.frames[0].span(), pack_packet(p)->span()));
  // The same packet again: a duplicate, nothing sent.
  ASSERT_TRUE(send(*r, p).ok());
  EXPECT_EQ(plain.frames.size(), 1u);

  // A second router with a different name, so its own packet is not a duplicate of anything it has
  // seen. Reusing `handled` is harmless because no test packet here targets 70 or 71.
  auto r2 = router(handled, "tx-templated");
  r2->add_side("t", templated.packed(), false,
               {.kind = AddSideOptions::Kind::Profile, .profile = SideTransportProfile::Template});
  ASSERT_TRUE(send(*r2, packet(ty, {72}, 2, "tx-templated")).ok());
  ASSERT_EQ(templated.frames.size(), 1u);
  EXPECT_TRUE(has_side_magic(templated.frames[0].span()));
  // Side 0 is the only side on `r2`, so its counters reflect exactly the one templated send.
  RouterTestSeam::with_state(*r2, [&](RouterState& s) {
    EXPECT_EQ(s.stats.sides[0].tx_packets.value, 1u);
    EXPECT_EQ(s.stats.sides[0].transport.full_frames.value, 1u);
    EXPECT_EQ(s.link_estimates.at(0).sample_count, 1u);
  });
}

// When a packet names both a locally handled endpoint and an unhandled one, the handler runs and
// the packet is also sent. When every endpoint is local, nothing goes to the side.
TEST_F(TransmitTest, LocalHandlersGetTheirOwnPackets) {
  Handled handled;
  auto r = router(handled);
  Link link;
  r->add_side("s", link.packed(), false);
  const uint32_t ty = type_to({70, 72});
  // Endpoint order in the packet (72 before 70) does not stop local delivery to 70.
  ASSERT_TRUE(send(*r, packet(ty, {72, 70})).ok());
  EXPECT_EQ(handled.on70.size(), 1u);
  EXPECT_EQ(link.frames.size(), 1u);  // 72 has no handler here: the packet travels
  // Only locally handled endpoints: delivered and not sent.
  ASSERT_TRUE(send(*r, packet(type_to({70}), {70})).ok());
  // The second packet's type only targets 70, so the side's frame count stays at one.
  EXPECT_EQ(handled.on70.size(), 2u);
  EXPECT_EQ(link.frames.size(), 1u);
}

// Two failures then success: three frames on the side and two retries counted, with `send` still
// succeeding.
TEST_F(TransmitTest, FailingSideIsRetriedThenReported) {
  Handled handled;
  auto r = router(handled, "retrying");
  Link link;
  r->add_side("s", link.packed(), false);
  link.failures = 2;
  const uint32_t ty = type_to({72});
  ASSERT_TRUE(send(*r, packet(ty, {72}, 1, "retrying")).ok());
  EXPECT_EQ(link.frames.size(), 3u);
  RouterTestSeam::with_state(*r, [](RouterState& s) { EXPECT_EQ(s.stats.sides[0].tx_retries.value, 2u); });

  // Always failing: HandlerError, counted, and no handler to tell: standard error.
  link.failures = 100;
  ::testing::internal::CaptureStderr();
  // The side's Io error surfaces as a handler error, and its text is printed to standard error
  // because this router has no endpoint to receive an error packet.
  EXPECT_EQ(send(*r, packet(ty, {72}, 2, "retrying")).error(), TelemetryError::handler("tx handler failed"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "TX Handler failed on device retrying: Io(\"router side tx error\")\n");
  RouterTestSeam::with_state(*r, [](RouterState& s) {
    EXPECT_EQ(s.stats.sides[0].tx_handler_failures.value, 1u);
    EXPECT_EQ(s.stats.totals.total_handler_failures.value, 1u);
  });
  // The side-busy flag is released on the failure path as well, so later sends are not queued
  // behind a dead send.
  EXPECT_FALSE(r->side_tx_busy());
}

// Endpoint 70 fails every attempt, so delivery stops before 71 sees the original. 71 instead gets
// an error packet describing the failure.
TEST_F(TransmitTest, FailingHandlerReportsToTheOtherHandlers) {
  Handled handled;
  auto r = router(handled, "reporter");
  handled.failures70 = 100;
  const uint32_t ty = type_to({70, 71});
  EXPECT_EQ(send(*r, packet(ty, {70, 71}, 1, "reporter")).error(), TelemetryError::handler("local handler failed"));
  EXPECT_EQ(handled.on70.size(), 3u);  // max_handler_retries attempts
  ASSERT_EQ(handled.on71.size(), 1u);  // the error packet, not the original (70's failure stopped delivery)
  const Packet& report = handled.on71[0];
  // Type 0 is what the router gives the error report it builds.
  EXPECT_EQ(report.ty(), 0u);
  EXPECT_EQ(report.data_as_string().value(),
            "Handler for endpoint ENDPOINT_70 failed on device reporter: Io(\"packet handler error\")");
  RouterTestSeam::with_state(*r, [](RouterState& s) {
    EXPECT_EQ(s.stats.totals.total_handler_failures.value, 1u);
    // Three attempts on 70 all count as retries here, against one counted failure.
    EXPECT_EQ(s.stats.totals.total_handler_retries.value, 3u);
  });

  // The failed packet was forgotten: sent again, it is delivered again.
  handled.failures70 = 1;
  const Packet again = packet(type_to({70}), {70}, 9, "reporter");
  ASSERT_TRUE(send(*r, again).ok());  // one failure, then success on the retry
  RouterTestSeam::with_state(*r, [](RouterState& s) { EXPECT_EQ(s.stats.totals.total_handler_retries.value, 4u); });

  // No other endpoint: the report goes to the failed packet's other endpoints,
  // here none, so to standard error.
  handled.failures70 = 100;
  ::testing::internal::CaptureStderr();
  // With only endpoint 70 on the type, no handler can take the report, so it goes to standard
  // error instead.
  EXPECT_FALSE(send(*r, packet(type_to({70}), {70}, 3, "reporter")).ok());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Handler for endpoint ENDPOINT_70 failed on device reporter: Io(\"packet handler error\")\n");
}

// Sending from inside a side callback must not re-enter the sides. The nested send is queued as
// one directed request per routed side, while the outer send still reaches both sides once.
TEST_F(TransmitTest, BusySidesQueueTheRest) {
  Handled handled;
  auto r = router(handled, "busy");
  Link a, b;
  r->add_side("a", a.packed(), false);
  r->add_side("b", b.packed(), false);
  const uint32_t ty = type_to({72});
  // Side routes and typed routes for local items both point at sides 0 and 1, so a local packet of
  // this type fans out to the two sides.
  ASSERT_TRUE(r->set_route(ItemSource::local(), 0, true).ok());
  ASSERT_TRUE(r->set_route(ItemSource::local(), 1, true).ok());
  // Without discovery a local packet needs an explicit route configuration
  // to reach two sides: fan out through a typed override.
  ASSERT_TRUE(r->set_typed_route(ItemSource::local(), ty, 0, true).ok());
  ASSERT_TRUE(r->set_typed_route(ItemSource::local(), ty, 1, true).ok());
  RouterTestSeam::with_state(
      *r, [](RouterState& s) { s.discovery.routes[9] = SideTopology{}; });  // topology known, nothing learned
  bool nested_done = false;
  // Only side a's callback re-enters, and `nested_done` limits that to the first call.
  a.during_send = [&] {
    if (nested_done) return;
    nested_done = true;
    // A send from inside a callback finds the flag held: both sides queued.
    EXPECT_TRUE(send(*r, packet(ty, {72}, 7, "busy")).ok());
  };
  ASSERT_TRUE(send(*r, packet(ty, {72}, 1, "busy")).ok());
  EXPECT_EQ(a.frames.size(), 1u);
  EXPECT_EQ(b.frames.size(), 1u);
  RouterTestSeam::with_state(*r, [](RouterState& s) {
    // One queued entry per side for the nested packet, each marked to skip local delivery, since
    // local handling already happened when it was first sent.
    ASSERT_EQ(s.tx_queue.len(), 2u);
    for (const auto& entry : s.tx_queue) {
      EXPECT_TRUE(entry.item.skip_local);
      EXPECT_TRUE(std::holds_alternative<DirectedRequest>(entry.item.request));
    }
  });
}

// On a reliable side the frame that fails every attempt keeps sequence 2 for all three tries and
// stays in history. The next packet takes 3.
TEST_F(TransmitTest, ReliableSidesNumberFramesAndKeepThemAfterFailures) {
  Handled handled;
  auto r = router(handled, "reliable");
  Link link;
  r->add_side("s", link.packed(), true);
  const uint32_t ty = type_to({72}, ReliableMode::Ordered);
  ASSERT_TRUE(send(*r, packet(ty, {72}, 1, "reliable")).ok());
  link.failures = 100;
  EXPECT_FALSE(send(*r, packet(ty, {72}, 2, "reliable")).ok());
  link.failures = 0;
  ASSERT_TRUE(send(*r, packet(ty, {72}, 3, "reliable")).ok());
  std::vector<uint32_t> seqs;
  // Sequence numbers are read straight from each recorded frame's header, failed attempts
  // included.
  for (const SharedBytes& frame : link.frames) seqs.push_back(peek_header_unchecked(frame.span()).value()->header.seq);
  EXPECT_EQ(seqs, (std::vector<uint32_t>{1, 2, 2, 2, 3}));  // the failed frame kept its number
  RouterTestSeam::with_state(*r, [&](RouterState& s) {
    const ReliableTxChannel& channel = s.reliable.tx_channel(0, ty);
    EXPECT_EQ(channel.history.size(), 3u);  // kept for a resend, failed one included
    EXPECT_EQ(channel.next_seq, 4u);
  });

  // A full history refuses further frames.
  RuntimeTuningConfig c = runtime_tuning().get();
  // History already holds three frames, so a limit of three makes the next reliable send fail.
  c.reliable_max_pending = 3;
  ASSERT_TRUE(runtime_tuning().set(c).ok());
  EXPECT_EQ(send(*r, packet(ty, {72}, 4, "reliable")).error(), TelemetryError::handler("tx handler failed"));
}

// Side 0 is given two announcers in its discovery entry. The test expects a reliable packet on it
// to go out with header flags exactly 0x80 and no sequence numbering, as its name states.
TEST_F(TransmitTest, SharedMediumSidesCarryNoSequenceNumbers) {
  Handled handled;
  auto r = router(handled, "shared");
  Link link;
  r->add_side("s", link.packed(), true);
  RouterTestSeam::with_state(*r, [&](RouterState& s) {
    SideTopology route;
    route.last_seen_ms = now_;
    // Both announcers are stamped with `now_`, the router's current time.
    route.announcers["a"] = {.address = 1, .last_seen_ms = now_};  // a router: its ADDRESS came
    route.announcers["b"] = {.address = 1, .last_seen_ms = now_};  // a router: its ADDRESS came
    s.discovery.routes[0] = route;
  });
  const uint32_t ty = type_to({72}, ReliableMode::Ordered);
  ASSERT_TRUE(RouterTestSeam::transmit(
                  *r, DirectedRequest{ItemSource::local(), RouterItem(packet(ty, {72}, 1, "shared")), 0}, false, false)
                  .ok());
  ASSERT_EQ(link.frames.size(), 1u);
  EXPECT_EQ(peek_header_unchecked(link.frames[0].span()).value()->header.flags, 0x80);
  // A hop-by-hop acknowledgement does not travel there; an end-to-end one does.
  const std::vector<uint8_t> two_words(8, 0);
  const Packet hop_ack = Packet::create(1, std::vector<uint32_t>{202}, "shared", 1, 1, two_words).value();
  const Packet e2e_ack = Packet::create(1, std::vector<uint32_t>{202}, "E2EACK:shared", 1, 1, two_words).value();
  // The plain-sender acknowledgement is dropped on this side, so the frame count stays at one.
  ASSERT_TRUE(RouterTestSeam::send_on_side(*r, 0, RouterItem(hop_ack), false).ok());
  EXPECT_EQ(link.frames.size(), 1u);
  ASSERT_TRUE(RouterTestSeam::send_on_side(*r, 0, RouterItem(e2e_ack), false).ok());
  EXPECT_EQ(link.frames.size(), 2u);
}

// A packet-callback side receives a Packet even when handed a packed item, with the same packet
// id. A prioritized side receives the type's schema priority, and an unknown side id is rejected.
TEST_F(TransmitTest, PacketAndPrioritySides) {
  Handled handled;
  auto r = router(handled, "kinds");
  Link packets, prioritized;
  r->add_side("p", packets.packet(), false);
  r->add_side("q", prioritized.prioritized(), false);
  const uint32_t ty = type_to({72});
  const Packet p = packet(ty, {72}, 5, "kinds");
  // The item given is packed bytes, not a Packet: side 0's callback still gets a Packet with the
  // same id.
  ASSERT_TRUE(RouterTestSeam::send_on_side(*r, 0, RouterItem(pack_packet(p).value()), false).ok());
  ASSERT_EQ(packets.packets.size(), 1u);
  EXPECT_EQ(packets.packets[0].packet_id(), p.packet_id());
  ASSERT_TRUE(RouterTestSeam::send_on_side(*r, 1, RouterItem(p), false).ok());
  EXPECT_EQ(prioritized.priorities, std::vector<uint8_t>{0});  // the type's schema priority
  EXPECT_EQ(RouterTestSeam::send_on_side(*r, 9, RouterItem(p), false).error(),
            TelemetryError::handler("router: invalid side id"));
}

// Each case gets its own type id (1391, then 1392), its own router named after the case, and a
// fresh pair of sides. Side 0 is plain and side 1 is prioritized, so the forward's priority can be
// read off `out`.
TEST_F(TransmitTest, AQueuedForwardGoesOutWithItsTypesFactsAsTheyStandThen) {
  // A forward waits on the transmit queue while its type is registered
  // again with another priority: it goes out at the new one. Left as it
  // was queued, it goes out at the one its route was decided with.
  const auto register_at = [](uint32_t ty, uint8_t priority) {
    // The type is registered at the given priority with endpoint 72 only, so nothing on these
    // routers handles it locally.
    const uint32_t endpoints[] = {72};
    return schema_registry()
        .register_data_type({.id = ty,
                             .name = "TEST_PRIORITY_" + std::to_string(ty),
                             .shape = PacketShape::dynamic_of(MessageDataType::UInt8),
                             .endpoints = endpoints,
                             .priority = priority})
        .ok();
  };
  struct Case {
    const char* name;
    std::optional<uint8_t> registered_again_at;
    uint8_t sent_at;
  } cases[] = {{"kept", std::nullopt, 40}, {"registered-again", 90, 90}};
  uint32_t ty = 1390;
  for (const Case& c : cases) {
    ++ty;
    ASSERT_TRUE(register_at(ty, 40)) << c.name;
    Handled handled;
    auto r = router(handled, c.name);
    Link in, out;
    r->add_side("in", in.packed(), false);
    r->add_side("out", out.prioritized(), false);
    const SharedBytes frame = pack_packet(packet(ty, {72}, 1, "elsewhere")).value();
    // Discovery announcements travel by both sides too: only the type's frames count.
    const auto of_type = [&](const SharedBytes& f) {
      // Frames whose route header does not parse count as not of this type.
      const Result<RouteHeader> header = peek_checked_route_header(f.span());
      return header && header->ty == ty;
    };
    const auto priorities_of_type = [&] {
      std::vector<uint8_t> found;
      for (size_t i = 0; i < out.frames.size(); ++i) {
        if (of_type(out.frames[i])) found.push_back(out.priorities[i]);
      }
      return found;
    };
    // The frame from "elsewhere" is received on side 0 and processed. Its forward to side 1 is
    // queued, not yet sent.
    ASSERT_TRUE(r->receive_packed_queue_from_side(frame.span(), 0).ok()) << c.name;
    ASSERT_TRUE(r->process_rx_queue(0).ok()) << c.name;
    ASSERT_TRUE(priorities_of_type().empty()) << c.name;  // queued for sending
    if (c.registered_again_at) {
      // Removing and registering again replaces the priority while the forward waits on the queue.
      ASSERT_TRUE(schema_registry().remove_data_type(ty).ok()) << c.name;
      ASSERT_TRUE(register_at(ty, *c.registered_again_at)) << c.name;
    }
    ASSERT_TRUE(r->process_tx_queue(0).ok()) << c.name;
    EXPECT_EQ(priorities_of_type(), std::vector<uint8_t>{c.sent_at}) << c.name;
    // The forward never goes back out the side it came in on.
    EXPECT_TRUE(std::ranges::none_of(in.frames, of_type)) << c.name;
  }
}

// Without a key, a router cannot send a type that requires sealing and reports a bad argument.
// With key 3 registered, the sealer's frame has bit 0x10 of its first byte set. An Off-mode relay
// rewriting a sealed frame addressed only to itself keeps it sealed under key 3 and clears its
// destination list.
TEST_F(TransmitTest, SealingGateAndSealedForwarding) {
  Handled handled;
  const uint32_t secret = type_to({72}, ReliableMode::None, E2eEncryptionPolicy::RequireOn);
  auto clear = router(handled, "no-key");
  Link link;
  clear->add_side("s", link.packed(), false);
  EXPECT_EQ(send(*clear, packet(secret, {72}, 1, "no-key")).error(), TelemetryError::bad_arg());

  // A 32-byte software key under id 3. The sealer is built by `make_router` directly, so it has no
  // endpoint handlers.
  ASSERT_TRUE(crypto_key_sources().software_keys.register_key(3, std::vector<uint8_t>(32, 7)).ok());
  RouterConfig sealing_config = named("sealer");
  sealing_config.e2e_key_id = 3;
  auto sealer = make_router(std::move(sealing_config), &now_);
  Link out;
  sealer->add_side("s", out.packed(), false);
  ASSERT_TRUE(send(*sealer, packet(secret, {72}, 1, "sealer")).ok());
  ASSERT_EQ(out.frames.size(), 1u);
  EXPECT_TRUE(out.frames[0][0] & 0x10);

  // A mode-0 router forwards it addressed only to itself: rewritten, still sealed.
  auto relay = router(handled, "hop", E2eMode::Off);
  // Destinations hold only the relay's own node key, so after rewriting the list comes out empty.
  const Packet addressed = packet(secret, {72}, 2, "sealer", {node_key("hop")});
  const SharedBytes sealed =
      pack_envelope(addressed, {.destinations = addressed.destinations().span(), .e2e_key_id = 3}).value();
  const RouterItem rewritten = RouterTestSeam::rewrite_for_forwarding(*relay, RouterItem(sealed)).value();
  EXPECT_TRUE(rewritten.packed()[0] & 0x10);
  EXPECT_TRUE(unpack_header(rewritten.packed().span())->destinations.empty());
  EXPECT_EQ(sealed_key_id(rewritten.packed().span()).value(), 3u);
}

// A received frame forwarded from side 0 goes only to side 1. With the last argument true it waits
// on the queue at priority 0; with false it goes out at once.
TEST_F(TransmitTest, ForwardingQueuesAtTheItemsPriority) {
  Handled handled;
  auto r = router(handled, "forwarder");
  Link a, b;
  r->add_side("a", a.packed(), false);
  r->add_side("b", b.packed(), false);
  const uint32_t ty = type_to({72});
  const RouterItem received(pack_packet(packet(ty, {72}, 1, "elsewhere")).value());
  ASSERT_TRUE(RouterTestSeam::forward_packed(*r, received, ItemSource::from_side(0), true).ok());
  RouterTestSeam::with_state(*r, [&](RouterState& s) {
    ASSERT_EQ(s.tx_queue.len(), 1u);
    EXPECT_EQ(s.tx_queue.front().priority, 0);  // not raised by 16
    EXPECT_EQ(std::get<DirectedRequest>(s.tx_queue.front().item.request).side, 1u);
  });
  // The same item forwarded again, immediately this time: b gets one frame and a none.
  ASSERT_TRUE(RouterTestSeam::forward_packed(*r, received, ItemSource::from_side(0), false).ok());
  EXPECT_EQ(b.frames.size(), 1u);
  EXPECT_TRUE(a.frames.empty());
}

// A forward reads the type's sealing policy as the registry holds it at that
// moment: a policy changed between two forwards of the same type decides
// the second one.
TEST_F(TransmitTest, ForwardingFollowsTheTypesCurrentPolicy) {
  // Each step changes the type's policy, then receives a new frame (distinct value, so never a
  // duplicate) on side 0. An Off-mode relay skips the forward only while the policy requires
  // sealing. The receive result is discarded because the refused step may report an error.
  Handled handled;
  auto r = router(handled, "policy-relay", E2eMode::Off);
  Link a, b;
  r->add_side("a", a.packed(), false);
  r->add_side("b", b.packed(), false);
  const uint32_t ty = type_to({72});
  struct Step {
    E2eEncryptionPolicy policy;
    size_t forwarded;  // frames on b afterwards
  };
  const Step steps[] = {{E2eEncryptionPolicy::PreferOff, 1},
                        {E2eEncryptionPolicy::RequireOn, 1},  // cannot be sealed here: not forwarded
                        {E2eEncryptionPolicy::PreferOff, 2},
                        {E2eEncryptionPolicy::PreferOff, 3}};
  uint8_t value = 0;
  for (const Step& step : steps) {
    ASSERT_TRUE(schema_registry().set_e2e_encryption_policy(ty, step.policy).ok());
    const SharedBytes frame = pack_packet(packet(ty, {72}, ++value, "elsewhere")).value();
    (void)r->receive_packed_from_side(frame.span(), 0);
    EXPECT_EQ(b.frames.size(), step.forwarded) << "step " << int(value);
  }
  EXPECT_TRUE(a.frames.empty());
}

// Routers of different sealing modes forwarding one type in turn on one
// thread each decide by their own mode, and by whether they can seal at
// that moment, whatever the other decided just before.
TEST_F(TransmitTest, ForwardsInTurnFollowEachRoutersSealingMode) {
  // Trace of the steps. The plain relay forwards unsealed (1). The sealing relay, still without
  // key 4, refuses (0). Once the key is registered it forwards sealed (1). Plain forwards unsealed
  // again (2). The key persists, so sealing forwards sealed (2). Plain finishes at 3. Each
  // router's count moves only on its own steps.
  const uint32_t ty = type_to({72}, ReliableMode::None, E2eEncryptionPolicy::PreferOn);
  Handled handled;
  auto plain = router(handled, "mode-off-relay", E2eMode::Off);  // never seals: the type need not travel sealed
  RouterConfig sealing_config = named("sealing-relay");
  sealing_config.e2e_key_id = 4;
  auto sealing = make_router(std::move(sealing_config), &now_);  // must seal: refuses while it has no key
  Link plain_in, plain_out, sealing_in, sealing_out;
  plain->add_side("in", plain_in.packed(), false);
  plain->add_side("out", plain_out.packed(), false);
  sealing->add_side("in", sealing_in.packed(), false);
  sealing->add_side("out", sealing_out.packed(), false);
  struct Step {
    bool by_sealing;
    bool key_registered_first;
    size_t forwarded;  // frames out of that router afterwards
    bool sealed;       // how the last of them went
  };
  const Step steps[] = {{false, false, 1, false}, {true, false, 0, false}, {true, true, 1, true},
                        {false, false, 2, false}, {true, false, 2, true},  {false, false, 3, false}};
  uint8_t value = 0;
  for (const Step& step : steps) {
    if (step.key_registered_first) {
      ASSERT_TRUE(crypto_key_sources().software_keys.register_key(4, std::vector<uint8_t>(32, 9)).ok());
    }
    Router& relay = step.by_sealing ? *sealing : *plain;
    const Link& out = step.by_sealing ? sealing_out : plain_out;
    const SharedBytes frame = pack_packet(packet(ty, {72}, ++value, "elsewhere")).value();
    (void)relay.receive_packed_from_side(frame.span(), 0);
    ASSERT_EQ(out.frames.size(), step.forwarded) << "step " << int(value);
    // Skipped when the router has sent nothing yet, as in the second step.
    if (!out.frames.empty()) {
      EXPECT_EQ((out.frames.back()[0] & 0x10) != 0, step.sealed) << "step " << int(value);
    }
  }
  // No forward goes back out its incoming side.
  EXPECT_TRUE(plain_in.frames.empty());
  EXPECT_TRUE(sealing_in.frames.empty());
}

}  // namespace
}  // namespace vorl
