/*
 * Tests how a router's queue-processing calls order, time-limit and nest their work, and when
 * end-to-end tracking of a packet ends. QueueLoopTest builds one router whose side callback and
 * endpoint-90 handler each append "txN" or "rxN" to a shared event log and may advance a shared
 * clock, so order and time budgets can be read from the log. queue() fills both queues before each
 * processing call, and the optional hooks let a test re-enter the router from inside a callback.
 * EndToEndTest links routers in a network and plants a discovery record by hand, so the originator
 * knows which node serves the packet's endpoint.
 */
#include <gtest/gtest.h>

#include "config/builtin_schema.h"
#include "config/runtime_tuning.h"
#include "network_fixture.h"
#include "packet/node_key.h"
#include "support/router_test_seam.h"
#include "wire_format/envelope_writer.h"

namespace vorl {
namespace {

// Each call takes the next number from a static counter starting at 1700, so every call in this
// file registers a distinct type.
uint32_t data_type(std::vector<uint32_t> endpoints, ReliableMode reliable = ReliableMode::None) {
  static uint32_t next = 1700;
  return testing::register_test_type(next++, endpoints, reliable);
}

// The payload is the single byte value, which the callbacks read back as the N in "txN" or "rxN";
// each call asks next_packet_nonce for a nonce.
Packet packet(uint32_t ty, std::vector<uint32_t> endpoints, uint8_t value, std::string sender = "loop-peer") {
  return Packet::create(ty, endpoints, sender, 1, next_packet_nonce(), std::vector<uint8_t>{value}).value();
}

// A router with one side and a handler on endpoint 90; both write to one
// event log, and each may move the clock on.
class QueueLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runtime tuning is process-wide state, so it is saved here and restored in TearDown.
    saved_ = runtime_tuning().get();
    // Endpoint 91 has no handler here, so these packets go out through the side; endpoint 90
    // reaches the handler below.
    outbound_ = data_type({91});
    inbound_ = data_type({90});
    RouterConfig config = testing::named("loops");
    config.handlers = std::make_shared<const std::vector<EndpointHandler>>(
        std::vector<EndpointHandler>{EndpointHandler::for_packets(90, [this](const Packet& p) -> Result<void> {
          events_.push_back("rx" + std::to_string(p.payload()[0]));
          // Advancing the clock inside the handler stands for time spent handling, which uses up a
          // processing budget.
          now_ += rx_cost_ms_;
          if (on_rx_) on_rx_();
          return {};
        })});
    // The router reads time through &now_, so the tests control its clock directly.
    router_ = testing::make_router(std::move(config), &now_);
    router_->add_side("out", std::make_shared<const PackedSideTx>([this](const SharedBytes& f) -> Result<void> {
                        events_.push_back("tx" + std::to_string(unpack_packet(f.span())->payload()[0]));
                        now_ += tx_cost_ms_;
                        if (on_tx_) on_tx_();
                        return {};
                      }),
                      false);
    testing::quiet_discovery(*router_, 0);  // the events are this test's frames only
  }
  void TearDown() override { (void)runtime_tuning().set(saved_); }

  // Transmit items carry values 1..tx and receptions 1..rx, so the expected logs can name them in
  // order.
  void queue(size_t tx, size_t rx) {
    for (size_t i = 1; i <= tx; ++i) {
      ASSERT_TRUE(
          RouterTestSeam::queue_transmit(*router_, RouteRequest{RouterItem(packet(outbound_, {91}, uint8_t(i)))}, false)
              .ok());
    }
    for (size_t i = 1; i <= rx; ++i) ASSERT_TRUE(router_->receive_queue(packet(inbound_, {90}, uint8_t(i))).ok());
  }

  // The clock starts at 50,000 ms; only differences in it matter to these tests.
  uint64_t now_ = 50'000;
  uint64_t tx_cost_ms_ = 0;
  uint64_t rx_cost_ms_ = 0;
  // Called after each logged event, from inside the router's own callback.
  std::function<void()> on_tx_, on_rx_;
  std::vector<std::string> events_;
  uint32_t outbound_ = 0, inbound_ = 0;
  std::unique_ptr<Router> router_;
  RuntimeTuningConfig saved_;
};

TEST_F(QueueLoopTest, TimeoutsShapeTheOrderOfWork) {
  using Events = std::vector<std::string>;
  struct Case {
    uint32_t timeout;
    uint64_t tx_cost, rx_cost;
    size_t tx, rx;
    Events expected;
  };
  for (const Case& c : std::vector<Case>{
           // Until done, one by one in turn.
           {0, 0, 0, 3, 2, {"tx1", "rx1", "tx2", "rx2", "tx3"}},
           // A budget of 1: the transmit half is 0, so one entry goes; the
           // receive half is 1 and a still clock never uses it up.
           {1, 0, 0, 3, 2, {"tx1", "rx1", "rx2"}},
           {10, 0, 0, 3, 2, {"tx1", "tx2", "tx3", "rx1", "rx2"}},
           // 5 ms each way, checked after every item.
           {10, 2, 3, 5, 3, {"tx1", "tx2", "tx3", "rx1", "rx2"}},
       }) {
    // Each case clears the log and both queues, since a case cut short by its budget leaves items
    // queued (the second case leaves tx2 and tx3).
    events_.clear();
    router_->clear_queues();
    // Last case traced: transmits cost 2 ms, giving 2, 4 and then 6, which passes the 5 ms half,
    // so tx4 and tx5 wait; receptions cost 3 ms, giving 3 and then 6, so rx3 waits.
    tx_cost_ms_ = c.tx_cost;
    rx_cost_ms_ = c.rx_cost;
    queue(c.tx, c.rx);
    ASSERT_TRUE(router_->process_all_queues_with_timeout(c.timeout).ok());
    EXPECT_EQ(events_, c.expected) << "timeout " << c.timeout;
  }
}

// Empty queues and a periodic call with nothing due still succeed; then each half drains only its
// own queue, with 0 taking every queued item.
TEST_F(QueueLoopTest, EmptyQueuesAndTheSeparateHalves) {
  EXPECT_TRUE(router_->process_all_queues().ok());
  EXPECT_TRUE(router_->periodic(5).ok());
  queue(2, 2);
  ASSERT_TRUE(router_->process_tx_queue(0).ok());
  EXPECT_EQ(events_, (std::vector<std::string>{"tx1", "tx2"}));
  ASSERT_TRUE(router_->process_rx_queue(0).ok());
  EXPECT_EQ(events_, (std::vector<std::string>{"tx1", "tx2", "rx1", "rx2"}));
}

// A discovery announce from side 0 joins ten queued data receptions; a single transmit step
// consumes it, logs nothing, and counts it as one packet received on that side.
TEST_F(QueueLoopTest, ControlReceptionsGoFirst) {
  const uint64_t side = 0;
  queue(0, 10);
  const uint32_t to201[] = {kDiscoveryEndpoint};
  // The announced endpoint 90, written as four bytes with the low byte first.
  const std::vector<uint8_t> endpoint_90{90, 0, 0, 0};
  const Packet announce =
      Packet::create(kDiscoveryAnnounceType, to201, "loop-peer", 1, next_packet_nonce(), endpoint_90).value();
  ASSERT_TRUE(router_->receive_queue_from_side(announce, side).ok());
  EXPECT_EQ(RouterTestSeam::with_state(*router_, [](RouterState& s) { return s.rx_queue.len(); }), 11u);
  // One transmit step takes the announce, and only it, ahead of the data.
  ASSERT_TRUE(router_->process_tx_queue(0).ok());
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(RouterTestSeam::with_state(*router_, [](RouterState& s) { return s.rx_queue.len(); }), 10u);
  EXPECT_EQ(RouterTestSeam::with_state(*router_, [&](RouterState& s) { return s.stats.sides[side].rx_packets.value; }),
            1u);
}

// Packets 1 and 3 are local and packet 2 comes from side 0; once ingress is disabled, packet 2
// stops the call with the ingress error after rx1, and the next call goes on with rx3, so the
// failed item was removed rather than retried.
TEST_F(QueueLoopTest, AnErrorEndsTheCallAndLeavesTheRestQueued) {
  ASSERT_TRUE(router_->receive_queue(packet(inbound_, {90}, 1)).ok());
  ASSERT_TRUE(router_->receive_queue_from_side(packet(inbound_, {90}, 2), 0).ok());
  ASSERT_TRUE(router_->receive_queue(packet(inbound_, {90}, 3)).ok());
  ASSERT_TRUE(router_->set_side_ingress_enabled(0, false).ok());
  EXPECT_EQ(router_->process_rx_queue(0).error(), TelemetryError::handler("router: ingress disabled for side id"));
  EXPECT_EQ(events_, std::vector<std::string>{"rx1"});
  ASSERT_TRUE(router_->process_rx_queue(0).ok());
  EXPECT_EQ(events_, (std::vector<std::string>{"rx1", "rx3"}));
}

TEST_F(QueueLoopTest, ACallbackProcessingItsOwnRouterReturnsAtOnce) {
  std::vector<bool> nested_ok;
  size_t queued_during = 0;
  // The hook runs once per transmit, so nested_ok gets two entries; queued_during keeps only the
  // length seen during tx2's callback.
  on_tx_ = [&] {
    nested_ok.push_back(router_->process_all_queues_with_timeout(0).ok() && router_->periodic(0).ok() &&
                        router_->process_tx_queue(0).ok());
    queued_during = RouterTestSeam::with_state(*router_, [](RouterState& s) { return s.tx_queue.len(); });
  };
  queue(2, 0);
  ASSERT_TRUE(router_->process_all_queues().ok());
  EXPECT_EQ(events_, (std::vector<std::string>{"tx1", "tx2"}));
  EXPECT_EQ(nested_ok, (std::vector<bool>{true, true}));
  EXPECT_EQ(queued_during, 0u);  // the nested calls took nothing: tx2 was sent by the outer loop
}

TEST_F(QueueLoopTest, ReceptionsDuringACallbackAreQueuedButNotFromAHandler) {
  // From inside a side callback: queued, processed on the next pass.
  on_tx_ = [&] {
    ASSERT_TRUE(router_->receive(packet(inbound_, {90}, 7)).ok());
    EXPECT_EQ(events_.back(), "tx1");
  };
  queue(1, 0);
  ASSERT_TRUE(router_->process_all_queues().ok());
  EXPECT_EQ(events_, (std::vector<std::string>{"tx1", "rx7"}));

  // From inside a handler: at once, nested in the outer reception.
  on_tx_ = nullptr;
  events_.clear();
  bool once = true;
  on_rx_ = [&] {
    // Only the outer reception of 8 triggers a nested receive; without the flag, rx9's own handler
    // would receive again without end.
    if (!std::exchange(once, false)) return;
    ASSERT_TRUE(router_->receive(packet(inbound_, {90}, 9)).ok());
    events_.push_back("after");
  };
  ASSERT_TRUE(router_->receive(packet(inbound_, {90}, 8)).ok());
  EXPECT_EQ(events_, (std::vector<std::string>{"rx8", "rx9", "after"}));
}

// End to end: the originator tracks a packet for the node discovery says
// serves its endpoint, and forgets it once that node has acknowledged.
class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = runtime_tuning().get(); }
  void TearDown() override { (void)runtime_tuning().set(saved_); }

  // b, behind a's side, as discovery would have recorded it.
  static void learn(Router& a, uint64_t side, const std::string& b, uint32_t endpoint, uint64_t now) {
    // The route and the announcer entry both name b as serving the endpoint at time now, so a
    // knows whom to track the packet for.
    RouterTestSeam::with_state(a, [&](RouterState& s) {
      SideTopology& route = s.discovery.routes[side];
      route.last_seen_ms = now;
      route.reachable_endpoint_ids = {endpoint};
      AnnouncerEntry& announcer = route.announcers[b];
      announcer.last_seen_ms = now;
      announcer.reachable_endpoint_ids = {endpoint};
      announcer.routers = {{.sender_id = b, .endpoints = {endpoint}}};
    });
  }
  // The number of packets a is still tracking end to end.
  static size_t pending(Router& a) {
    return RouterTestSeam::with_state(a, [](RouterState& s) { return s.reliable.end_to_end.size(); });
  }

  uint64_t now_ = 90'000;
  RuntimeTuningConfig saved_;
};

TEST_F(EndToEndTest, AnAcknowledgedPacketIsForgotten) {
  testing::Network net(&now_);
  const size_t a = net.add_node("e2e-a");
  const size_t b = net.add_node("e2e-b", {92});
  const uint64_t ab = net.link(a, b).first;
  learn(net.router(a), ab, "e2e-b", 92, now_);
  const uint32_t ty = data_type({92});
  ASSERT_TRUE(
      RouterTestSeam::transmit(net.router(a), RouteRequest{RouterItem(packet(ty, {92}, 1, "e2e-a"))}, false, false)
          .ok());
  // The packet is tracked from the moment it is sent, before any reply exists.
  EXPECT_EQ(pending(net.router(a)), 1u);
  net.settle();
  ASSERT_EQ(net.received(b).size(), 1u);
  // The delivered packet lists exactly one destination.
  EXPECT_EQ(net.received(b)[0].destinations().span().size(), 1u);
  EXPECT_EQ(pending(net.router(a)), 0u);
}

TEST_F(EndToEndTest, AnUnansweredPacketIsResentThenDropped) {
  testing::Network net(&now_);
  const size_t a = net.add_node("quiet-a");
  const size_t b = net.add_node("quiet-b");  // serves nothing, so never answers
  const uint64_t ab = net.link(a, b).first;
  const uint32_t ty = data_type({93});
  learn(net.router(a), ab, "quiet-b", 93, now_);
  ASSERT_TRUE(
      RouterTestSeam::transmit(net.router(a), RouteRequest{RouterItem(packet(ty, {93}, 1, "quiet-a"))}, false, false)
          .ok());
  // Twelve periods of 200 ms move the clock 2,400 ms; refreshing the record each period keeps b
  // announced, so the resends stop by themselves: the side counts the first send plus eight
  // resends, and tracking then ends.
  for (int period = 0; period < 12; ++period) {
    now_ += 200;
    learn(net.router(a), ab, "quiet-b", 93, now_);  // still announced
    net.settle();
  }
  EXPECT_EQ(pending(net.router(a)), 0u);
  EXPECT_EQ(
      RouterTestSeam::with_state(net.router(a), [&](RouterState& s) { return s.stats.sides[ab].tx_packets.value; }),
      1u + 8u);
}

}  // namespace
}  // namespace vorl
