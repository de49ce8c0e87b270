// End-to-end acknowledgements across a small network whose topology tables
// hold what discovery would have learnt: a packet for two remote nodes is
// finished when both answer, resent towards the one that stays silent, and
// given up after the retry limit; the answers find their way back along the
// sides their packet came in by.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "config/builtin_schema.h"
#include "config/runtime_tuning.h"
#include "discovery/topology_tables.h"
#include "network_fixture.h"
#include "packet/node_key.h"
#include "support/router_test_seam.h"

namespace vorl {
namespace {

using testing::Network;

constexpr uint32_t kServed = 95;  // the endpoint c and d handle

// `announcer` heard on `side` of `router` at `now`, reporting `boards`.
void hear(Router& router, uint64_t side, const std::string& announcer, std::vector<TopologyBoard> boards,
          uint64_t now) {
  RouterTestSeam::with_state(router, [&](RouterState& s) {
    SideTopology& route = s.discovery.routes[side];
    AnnouncerEntry& entry = route.announcers[announcer];
    entry.routers = std::move(boards);
    entry.last_seen_ms = now;
    normalize_announcer_entry(entry);
    recompute_side_summary(route);
  });
}

// a - b - c, b - e, and a - d: c and d serve the endpoint, b and e do not.
// b has a third side so that only its return route can send an answer the
// right way: by endpoints alone it would know no single side for it.
class EndToEndNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = runtime_tuning().get();
    static uint32_t next_type = 2100;
    ty_ = testing::register_test_type(next_type++, {kServed});
    a_ = net_.add_node("e2e-net-a");
    b_ = net_.add_node("e2e-net-b");
    c_ = net_.add_node("e2e-net-c", {kServed});
    d_ = net_.add_node("e2e-net-d", {kServed});
    e_ = net_.add_node("e2e-net-e");
    std::tie(ab_, ba_) = net_.link(a_, b_);
    std::tie(bc_, cb_) = net_.link(b_, c_);
    std::tie(be_, eb_) = net_.link(b_, e_);
    std::tie(ad_, da_) = net_.link(a_, d_);
    learn();
  }
  void TearDown() override { (void)runtime_tuning().set(saved_); }

  // What each router would have heard from its neighbours.
  void learn() {
    const std::vector<TopologyBoard> behind_b = {
        {.sender_id = "e2e-net-b", .connections = {"e2e-net-a", "e2e-net-c", "e2e-net-e"}},
        {.sender_id = "e2e-net-c", .endpoints = {kServed}, .connections = {"e2e-net-b"}},
        {.sender_id = "e2e-net-e", .connections = {"e2e-net-b"}}};
    hear(net_.router(a_), ab_, "e2e-net-b", behind_b, now_);
    hear(net_.router(a_), ad_, "e2e-net-d",
         {{.sender_id = "e2e-net-d", .endpoints = {kServed}, .connections = {"e2e-net-a"}}}, now_);
    hear(net_.router(b_), ba_, "e2e-net-a",
         {{.sender_id = "e2e-net-a", .connections = {"e2e-net-b", "e2e-net-d"}},
          {.sender_id = "e2e-net-d", .endpoints = {kServed}, .connections = {"e2e-net-a"}}},
         now_);
    hear(net_.router(b_), bc_, "e2e-net-c",
         {{.sender_id = "e2e-net-c", .endpoints = {kServed}, .connections = {"e2e-net-b"}}}, now_);
    hear(net_.router(b_), be_, "e2e-net-e", {{.sender_id = "e2e-net-e", .connections = {"e2e-net-b"}}}, now_);
  }

  // Sends one packet from a; its id.
  uint64_t send() {
    const uint32_t to[] = {kServed};
    const uint8_t payload[] = {42};
    const Packet packet = Packet::create(ty_, to, "e2e-net-a", now_, next_packet_nonce(), ByteView(payload)).value();
    const Result<void> sent = RouterTestSeam::transmit(net_.router(a_), RouteRequest{RouterItem(packet)}, false, false);
    EXPECT_TRUE(sent.ok()) << sent.error().debug_string();
    return packet.packet_id();
  }

  // The destinations a still waits on for `id`, with the side of each.
  std::map<uint64_t, uint64_t> awaited(uint64_t id) {
    return RouterTestSeam::with_state(net_.router(a_), [&](RouterState& s) {
      const auto record = s.reliable.end_to_end.find(id);
      return record == s.reliable.end_to_end.end() ? std::map<uint64_t, uint64_t>{} : record->second.awaited;
    });
  }
  size_t records() {
    return RouterTestSeam::with_state(net_.router(a_), [](RouterState& s) { return s.reliable.end_to_end.size(); });
  }
  uint64_t sent_on(size_t node, uint64_t side, uint32_t ty) {
    return RouterTestSeam::with_state(net_.router(node),
                                      [&](RouterState& s) { return s.stats.sides[side].type(ty).tx_packets.value; });
  }
  std::optional<uint64_t> return_route(size_t node, uint64_t id) {
    return RouterTestSeam::with_state(net_.router(node),
                                      [&](RouterState& s) { return s.reliable.return_routes.find(id); });
  }

  uint64_t now_ = 200'000;
  RuntimeTuningConfig saved_;
  Network net_{&now_};
  uint32_t ty_ = 0;
  size_t a_ = 0, b_ = 0, c_ = 0, d_ = 0, e_ = 0;
  uint64_t ab_ = 0, ba_ = 0, bc_ = 0, cb_ = 0, be_ = 0, eb_ = 0, ad_ = 0, da_ = 0;
};

TEST_F(EndToEndNetwork, FinishedWhenBothDestinationsAnswer) {
  const uint64_t id = send();
  // Tracked towards both nodes that serve the endpoint, each by its own side,
  // and addressed to them.
  EXPECT_EQ(awaited(id), (std::map<uint64_t, uint64_t>{{node_key("e2e-net-c"), ab_}, {node_key("e2e-net-d"), ad_}}));
  net_.settle();

  ASSERT_EQ(net_.received(c_).size(), 1u);
  ASSERT_EQ(net_.received(d_).size(), 1u);
  std::vector<uint64_t> addressed = {node_key("e2e-net-c"), node_key("e2e-net-d")};
  std::sort(addressed.begin(), addressed.end());
  const std::span<const uint64_t> carried = net_.received(c_)[0].destinations().span();
  EXPECT_EQ(std::vector<uint64_t>(carried.begin(), carried.end()), addressed);
  EXPECT_EQ(records(), 0u);

  // Each router on the way noted the side the packet came in by, and c's
  // answer took exactly that way back: c -> b -> a, never towards e.
  EXPECT_EQ(return_route(c_, id), cb_);
  EXPECT_EQ(return_route(b_, id), ba_);
  EXPECT_EQ(return_route(d_, id), da_);
  EXPECT_EQ(sent_on(c_, cb_, kReliableAckType), 1u);
  EXPECT_EQ(sent_on(b_, ba_, kReliableAckType), 1u);
  EXPECT_EQ(sent_on(b_, be_, kReliableAckType), 0u);
  EXPECT_EQ(sent_on(d_, da_, kReliableAckType), 1u);
  // Nothing was resent.
  now_ += 1000;
  net_.settle();
  EXPECT_EQ(sent_on(a_, ab_, ty_), 1u);
  EXPECT_EQ(sent_on(a_, ad_, ty_), 1u);
}

TEST_F(EndToEndNetwork, TheSilentDestinationGetsResendsUntilTheRetryLimit) {
  net_.drop_next(d_, a_, 1'000'000);  // nothing d says reaches a
  const uint64_t id = send();
  net_.settle();
  EXPECT_EQ(awaited(id), (std::map<uint64_t, uint64_t>{{node_key("e2e-net-d"), ad_}}));

  const uint32_t retries = runtime_tuning().reliable_max_retries();
  for (uint32_t period = 1; period <= retries + 1; ++period) {
    now_ += runtime_tuning().reliable_retransmit_ms();
    net_.settle();
    // Resent only towards d, which answers every copy (its answers are lost)
    // but hands the packet to its handler once.
    const uint64_t resends = std::min(period, retries);
    EXPECT_EQ(sent_on(a_, ad_, ty_), 1u + resends) << period;
    EXPECT_EQ(sent_on(d_, da_, kReliableAckType), 1u + resends) << period;
    // The record outlives the last resend by one period.
    EXPECT_EQ(records(), period <= retries ? 1u : 0u) << period;
  }
  EXPECT_EQ(sent_on(a_, ab_, ty_), 1u);
  EXPECT_EQ(net_.received(d_).size(), 1u);
  EXPECT_EQ(net_.received(c_).size(), 1u);
  now_ += 10 * runtime_tuning().reliable_retransmit_ms();
  net_.settle();
  EXPECT_EQ(sent_on(a_, ad_, ty_), 1u + retries);
}

TEST_F(EndToEndNetwork, ADestinationDiscoveryLosesIsCrossedOff) {
  RuntimeTuningConfig slow = saved_;
  slow.reliable_retransmit_ms = 120'000;  // no resend while the topology ages
  ASSERT_TRUE(runtime_tuning().set(slow).ok());
  net_.drop_next(d_, a_, 1'000'000);
  const uint64_t id = send();
  net_.settle();
  ASSERT_EQ(awaited(id).size(), 1u);
  now_ += 30'001;  // d has not been heard of for longer than the window
  net_.settle();
  EXPECT_EQ(records(), 0u);
  EXPECT_EQ(sent_on(a_, ad_, ty_), 1u);
}

// A logged value takes the same road as a transmitted packet: tracked towards
// both serving nodes, and finished by their answers; a queued one is not tracked.
TEST_F(EndToEndNetwork, ALoggedValueIsTrackedLikeATransmittedPacket) {
  const uint8_t value[] = {7};
  ASSERT_TRUE(net_.router(a_).send_log_bytes(ty_, value).ok());
  const std::map<uint64_t, uint64_t> tracked = RouterTestSeam::with_state(net_.router(a_), [](RouterState& s) {
    return s.reliable.end_to_end.size() == 1 ? s.reliable.end_to_end.begin()->second.awaited
                                             : std::map<uint64_t, uint64_t>{};
  });
  EXPECT_EQ(tracked, (std::map<uint64_t, uint64_t>{{node_key("e2e-net-c"), ab_}, {node_key("e2e-net-d"), ad_}}));
  net_.settle();
  EXPECT_EQ(records(), 0u);
  ASSERT_EQ(net_.received(c_).size(), 1u);
  EXPECT_EQ(net_.received(c_)[0].payload().size(), 1u);
  EXPECT_EQ(net_.received(d_).size(), 1u);

  ASSERT_TRUE(net_.router(a_).queue_log_bytes(ty_, value).ok());
  ASSERT_TRUE(net_.router(a_).process_tx_queue(0).ok());
  EXPECT_EQ(records(), 0u);
}

// Only user traffic is answered end to end: an acknowledgement reaching a
// handler of its endpoint is not itself acknowledged.
// a with sequenced links to c and d, which both serve the endpoint: an
// ordered packet logged at a is tracked towards both, on both links.
class EndToEndSequenced : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = runtime_tuning().get();
    static uint32_t next_type = 2180;
    ty_ = testing::register_test_type(next_type++, {kServed}, ReliableMode::Ordered);
    a_ = net_.add_node("e2e-seq-a");
    c_ = net_.add_node("e2e-seq-c", {kServed});
    d_ = net_.add_node("e2e-seq-d", {kServed});
    std::tie(ac_, std::ignore) = net_.link(a_, c_, true);
    std::tie(ad_, std::ignore) = net_.link(a_, d_, true);
    hear(net_.router(a_), ac_, "e2e-seq-c",
         {{.sender_id = "e2e-seq-c", .endpoints = {kServed}, .connections = {"e2e-seq-a"}}}, now_);
    hear(net_.router(a_), ad_, "e2e-seq-d",
         {{.sender_id = "e2e-seq-d", .endpoints = {kServed}, .connections = {"e2e-seq-a"}}}, now_);
  }
  void TearDown() override { (void)runtime_tuning().set(saved_); }

  Result<void> log(uint8_t value) {
    const uint8_t payload[] = {value};
    return net_.router(a_).send_log_bytes(ty_, payload);
  }
  size_t records() {
    return RouterTestSeam::with_state(net_.router(a_), [](RouterState& s) { return s.reliable.end_to_end.size(); });
  }
  uint64_t sent_on(uint64_t side) {
    return RouterTestSeam::with_state(net_.router(a_),
                                      [&](RouterState& s) { return s.stats.sides[side].type(ty_).tx_packets.value; });
  }
  std::vector<uint8_t> values(size_t node) {
    std::vector<uint8_t> out;
    for (const Packet& p : net_.received(node)) out.push_back(p.payload()[0]);
    return out;
  }
  // Every retry period and more, with the network settled after each.
  void wait_out_retries() {
    for (uint32_t i = 0; i < 3 * (runtime_tuning().reliable_max_retries() + 2); ++i) {
      now_ += runtime_tuning().reliable_retransmit_ms();
      net_.settle();
    }
  }

  uint64_t now_ = 300'000;
  RuntimeTuningConfig saved_;
  Network net_{&now_};
  uint32_t ty_ = 0;
  size_t a_ = 0, c_ = 0, d_ = 0;
  uint64_t ac_ = 0, ad_ = 0;
};

// A log refused because one link's history is full has no later effect: it
// is refused before any link takes it, and no record is left to resend it.
TEST_F(EndToEndSequenced, ARefusedLogIsNeverDeliveredLater) {
  RuntimeTuningConfig tuning = saved_;
  tuning.reliable_max_pending = 1;
  ASSERT_TRUE(runtime_tuning().set(tuning).ok());
  net_.drop_next(a_, d_, 1'000'000);  // d hears nothing: a's link to d stays full
  ASSERT_TRUE(log(1).ok());
  net_.settle();
  ASSERT_EQ(records(), 1u);
  const uint64_t to_c = sent_on(ac_);

  EXPECT_EQ(log(2).error(), TelemetryError::handler("tx handler failed"));
  EXPECT_EQ(sent_on(ac_), to_c);  // c's link had room, yet took nothing
  EXPECT_EQ(records(), 1u);       // nothing of the refused log is tracked

  net_.drop_next(a_, d_, 0);
  wait_out_retries();
  EXPECT_EQ(values(c_), std::vector<uint8_t>{1});
  EXPECT_EQ(values(d_), std::vector<uint8_t>{1});
}

// A sequenced link that took a tracked packet delivers it or gives it up:
// end-to-end resends leave it alone, and only the link's own resends carry
// the packet while the destination stays silent.
TEST_F(EndToEndSequenced, ResendsLeaveASequencedLinkAlone) {
  net_.drop_next(c_, a_, 1'000'000);  // nothing c says reaches a
  ASSERT_TRUE(log(1).ok());
  wait_out_retries();
  EXPECT_EQ(records(), 0u);
  EXPECT_EQ(sent_on(ac_), 1u + runtime_tuning().reliable_max_retries());
  EXPECT_EQ(sent_on(ad_), 1u);  // d has acknowledged: nothing more
  EXPECT_EQ(values(c_), std::vector<uint8_t>{1});
  EXPECT_EQ(values(d_), std::vector<uint8_t>{1});
}

// A router "ack-guard" with a handler of endpoint 202 (which acknowledgements
// go to) and two packet sides that keep what they are handed.
struct AckGuard {
  AckGuard() {
    RouterConfig config = testing::named("ack-guard");
    config.handlers = std::make_shared<const std::vector<EndpointHandler>>(
        std::vector<EndpointHandler>{EndpointHandler::for_packets(202, [this](const Packet&) -> Result<void> {
          ++handled;
          return {};
        })});
    router = testing::make_router(std::move(config), &now);
    for (const char* name : {"in", "out"}) {
      side = router->add_side(name, std::make_shared<const PacketSideTx>([this](const Packet& p) -> Result<void> {
                                sent.push_back(p);
                                return {};
                              }),
                              false);
    }
  }
  // An end-to-end acknowledgement of packet 0x1234 with these destinations.
  Packet ack(std::string_view sender, std::span<const uint64_t> destinations) const {
    uint8_t payload[8];
    store_le(payload, uint64_t{0x1234});
    const uint32_t to202[] = {202};
    return Packet::create(kReliableAckType, to202, sender, now, next_packet_nonce(), ByteView(payload), std::nullopt,
                          SharedArray<uint64_t>(destinations))
        .value();
  }

  uint64_t now = 1'000;
  size_t handled = 0;
  std::vector<Packet> sent;
  std::unique_ptr<Router> router;
  uint64_t side = 0;  // the last added: what tests hand in arrives there
};

TEST(EndToEndAnswers, AnAcknowledgementIsNotAnswered) {
  AckGuard guard;
  // From "elsewhere", the first destination, and addressed to this router too.
  const uint64_t destinations[] = {node_key("elsewhere"), node_key("ack-guard")};
  ASSERT_TRUE(guard.router->receive_from_side(guard.ack("E2EACK:elsewhere", destinations), guard.side).ok());
  EXPECT_EQ(guard.handled, 1u);
  for (const Packet& p : guard.sent) EXPECT_FALSE(p.sender().view().starts_with("E2EACK:ack-guard")) << p.to_string();
}

// Acknowledgements travel on past the originator, and one may come back to
// the router that sent it. Passed on from there without its destination
// list (which names only that router), it would look like a link's own
// control to every node in another process.
TEST(EndToEndAnswers, ARoutersOwnAcknowledgementComingBackEndsThere) {
  AckGuard guard;
  const uint64_t own[] = {node_key("ack-guard")};
  // As another process names it: "E2EACK:ack-guard" was never packed there.
  const std::string unnamed = "@addr:" + std::to_string(sender_address_hash("E2EACK:ack-guard"));
  ASSERT_TRUE(guard.router->receive_from_side(guard.ack(unnamed, own), guard.side).ok());
  EXPECT_EQ(guard.handled, 0u);
  EXPECT_TRUE(guard.sent.empty());
}

}  // namespace
}  // namespace vorl
