/*
 * Tests a router's network variables: types it enables, keeps the latest value of in a cache,
 * announces through discovery and asks the network for with request packets. Most tests use one
 * router whose only side records every packet it sends in sent_, move time through now_, and read
 * or change the router's state through RouterTestSeam. hold_schedule and schedule_restarted show
 * whether a call restarted the announce schedule. The last test joins three routers in a line
 * through Network, so that a value set at one end is read, and refreshed on request, two hops
 * away.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/builtin_schema.h"
#include "discovery/discovery_payloads.h"
#include "network_fixture.h"
#include "queue/queue_priority.h"
#include "support/router_test_seam.h"
#include "wire_format/envelope_writer.h"

namespace vorl {
namespace {

using testing::make_router;
using testing::named;
using testing::Network;

// Every variable type the tests register is handled on this endpoint.
constexpr uint32_t kEndpoint = 44;
// Written into next_announce_ms by hold_schedule, so that a restart, which sets it to now_, can be
// seen.
constexpr uint64_t kNoAnnouncement = UINT64_MAX;

// Each call registers a new type id, counting up from 3300, so no two tests share a type; the
// counter lives as long as the process.
uint32_t variable_type() {
  static uint32_t next = 3300;
  return testing::register_test_type(next++, {kEndpoint});
}

// A one-byte packet for kEndpoint with a fresh nonce; value() unwraps the Result. The default
// sender "publisher" is the source a cached value is kept under, as the direct apply further down
// shows.
Packet value(uint32_t ty, uint8_t byte, uint64_t timestamp, std::string sender = "publisher") {
  const uint32_t endpoints[] = {kEndpoint};
  return Packet::create(ty, endpoints, sender, timestamp, next_packet_nonce(), std::vector<uint8_t>{byte}).value();
}

// A single router with one unreliable side that records what it sends, and a fresh variable type
// ty_ per test.
class NetworkVariableRouter : public ::testing::Test {
 protected:
  void SetUp() override {
    router_ = make_router(named("nv-node"), &now_);
    // Every packet the router sends through this side lands in sent_, in order.
    side_ = router_->add_side("out", std::make_shared<const PacketSideTx>([this](const Packet& p) -> Result<void> {
                                sent_.push_back(p);
                                return {};
                              }),
                              false);
    ty_ = variable_type();
  }

  // Marks the announce schedule so that a restart shows.
  void hold_schedule() {
    // After this, schedule_restarted is true only if a later call set next_announce_ms back to the
    // current clock.
    RouterTestSeam::with_state(*router_, [](RouterState& s) { s.discovery.next_announce_ms = kNoAnnouncement; });
  }
  bool schedule_restarted() {
    return RouterTestSeam::with_state(*router_, [&](RouterState& s) { return s.discovery.next_announce_ms == now_; });
  }
  std::vector<uint32_t> enabled() {
    return RouterTestSeam::with_state(*router_, [](RouterState& s) { return s.netvars.enabled_type_ids(); });
  }
  uint64_t stored_ms() {
    // Dereferences the cached entry, so call it only once ty_ has a value.
    return RouterTestSeam::with_state(*router_, [&](RouterState& s) { return s.netvars.cached(ty_)->stored_ms; });
  }
  size_t requests_sent() {
    // Only request packets are counted, so value packets in sent_ do not change it.
    return static_cast<size_t>(
        std::ranges::count_if(sent_, [](const Packet& p) { return p.ty() == kManagedVariableRequestType; }));
  }
  // Counts each callback call under its number.
  void count_callbacks(std::vector<int>& calls, int failing = 0) {
    // Registers two callbacks numbered 1 and 2 that record their number in calls, which must
    // outlive the router's use of them; the one numbered `failing` returns an io error, and the
    // default 0 makes neither fail.
    for (int i = 1; i <= 2; ++i) {
      ASSERT_TRUE(router_
                      ->on_network_variable_update(ty_,
                                                   [&calls, i, failing](const Packet&) -> Result<void> {
                                                     calls.push_back(i);
                                                     if (i == failing) return TelemetryError::io("handler says no");
                                                     return {};
                                                   })
                      .ok());
    }
  }
  // Hands p to the router as if it came in on side_.
  Result<void> arrive(const Packet& p) { return router_->receive_from_side(p, side_); }

  // Starts well above zero, so stored times and ages are plain differences.
  uint64_t now_ = 10'000;
  std::unique_ptr<Router> router_;
  uint64_t side_ = 0;
  uint32_t ty_ = 0;
  std::vector<Packet> sent_;
};

TEST_F(NetworkVariableRouter, TheLibrarysOwnTypesAreRefused) {
  // A request packet, whose own type is the request type, so set and seed must refuse it too.
  const Packet control = build_managed_variable_request_packet("x", 1, ty_).value();
  // Every type from 1 to 18 is refused by each network-variable call with invalid_type.
  for (uint32_t ty = 1; ty <= 18; ++ty) {
    EXPECT_EQ(router_->enable_network_variable(ty, true, true).error(), TelemetryError::invalid_type()) << ty;
    EXPECT_EQ(router_->get_network_variable(ty, std::nullopt).error(), TelemetryError::invalid_type()) << ty;
    EXPECT_EQ(router_->request_network_variable(ty).error(), TelemetryError::invalid_type()) << ty;
    EXPECT_EQ(router_->on_network_variable_update(ty, [](const Packet&) -> Result<void> { return {}; }).error(),
              TelemetryError::invalid_type())
        << ty;
  }
  EXPECT_EQ(router_->set_network_variable(control).error(), TelemetryError::invalid_type());
  EXPECT_EQ(router_->seed_network_variable(control).error(), TelemetryError::invalid_type());
  EXPECT_TRUE(enabled().empty());
  EXPECT_TRUE(sent_.empty());
  // The request type keeps its built-in queue priority rather than taking
  // kNetworkVariablePriority.
  EXPECT_EQ(RouterTestSeam::type_priority(*router_, kManagedVariableRequestType),
            type_queue_priority(kManagedVariableRequestType));
  // Type 0 is no control type.
  EXPECT_TRUE(router_->enable_network_variable(0, true, true).ok());
  EXPECT_EQ(enabled(), std::vector<uint32_t>{0});
}

TEST_F(NetworkVariableRouter, EnablingANewTypeRestartsTheScheduleAndSetsItsFlags) {
  hold_schedule();
  // Flags (true, false): reads allowed, sets refused. A first enable restarts the schedule, marks
  // the type and gives it kNetworkVariablePriority.
  ASSERT_TRUE(router_->enable_network_variable(ty_, true, false).ok());
  EXPECT_TRUE(schedule_restarted());
  EXPECT_TRUE(RouterTestSeam::is_network_variable_type(*router_, ty_));
  EXPECT_EQ(RouterTestSeam::type_priority(*router_, ty_), kNetworkVariablePriority);
  // The refused set stores nothing.
  EXPECT_EQ(router_->set_network_variable(value(ty_, 1, 5)).error(), TelemetryError::permission_denied());
  EXPECT_FALSE(router_->cached_network_variable(ty_).has_value());

  // Enabling again replaces the flags, quietly.
  hold_schedule();
  // Flags (false, true) now refuse get and request, and the refused reads send nothing.
  ASSERT_TRUE(router_->enable_network_variable(ty_, false, true).ok());
  EXPECT_FALSE(schedule_restarted());
  EXPECT_FALSE(router_->network_variable_readable(ty_));
  EXPECT_FALSE(RouterTestSeam::network_variable_readable_for_discovery(*router_, ty_));
  EXPECT_EQ(router_->get_network_variable(ty_, std::nullopt).error(), TelemetryError::permission_denied());
  EXPECT_EQ(router_->request_network_variable(ty_).error(), TelemetryError::permission_denied());
  EXPECT_TRUE(sent_.empty());

  // Refused reads still leave received values kept, and the cache shows them.
  ASSERT_TRUE(arrive(value(ty_, 7, 5)).ok());
  ASSERT_TRUE(router_->cached_network_variable(ty_).has_value());
  EXPECT_EQ(router_->cached_network_variable(ty_)->payload()[0], 7);
  ASSERT_TRUE(router_->set_network_variable(value(ty_, 8, 6)).ok());
  EXPECT_EQ(router_->cached_network_variable(ty_)->payload()[0], 8);
}

TEST_F(NetworkVariableRouter, AGetWithNothingCachedSendsTheRequest) {
  hold_schedule();
  // With nothing cached, get returns an empty optional and sends one request.
  const Result<std::optional<Packet>> got = router_->get_network_variable(ty_, std::nullopt);
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(got->has_value());
  // A read enables the type, without announcing it.
  EXPECT_EQ(enabled(), std::vector<uint32_t>{ty_});
  EXPECT_FALSE(schedule_restarted());

  ASSERT_EQ(sent_.size(), 1u);
  const Packet& request = sent_[0];
  EXPECT_EQ(request.ty(), kManagedVariableRequestType);
  EXPECT_EQ(request.endpoints().span().size(), 1u);
  // The request goes only to kDiscoveryEndpoint, from the router's own name, stamped with the
  // current clock and a nonce other than 0.
  EXPECT_EQ(request.endpoints()[0], kDiscoveryEndpoint);
  EXPECT_EQ(request.sender(), "nv-node");
  EXPECT_EQ(request.timestamp_ms(), now_);
  EXPECT_NE(request.nonce(), 0);
  EXPECT_FALSE(request.shape_override().has_value());
  EXPECT_TRUE(request.destinations().empty());
  // The payload is the type id in four little-endian bytes; ids from 3300 fit in two, so the top
  // two are 0. For 3300 (0x0CE4) it is {0xE4, 0x0C, 0, 0}.
  const uint8_t payload[] = {static_cast<uint8_t>(ty_), static_cast<uint8_t>(ty_ >> 8), 0, 0};
  EXPECT_TRUE(std::ranges::equal(request.payload(), payload));
  EXPECT_EQ(decode_managed_variable_request(request).value(), ty_);

  // A request needs no enabled type.
  const uint32_t other = variable_type();
  // A type that was never enabled can still be requested, and the request leaves it not enabled.
  ASSERT_TRUE(router_->request_network_variable(other).ok());
  EXPECT_EQ(requests_sent(), 2u);
  EXPECT_EQ(enabled(), std::vector<uint32_t>{ty_});
}

TEST_F(NetworkVariableRouter, AStalenessBoundAsksAgainButReturnsTheValueHeld) {
  // Stored at 10'000; after the clock moves to 11'500 the value is 1500 ms old.
  ASSERT_TRUE(router_->seed_network_variable(value(ty_, 3, 1)).ok());
  now_ += 1500;
  struct Case {
    std::optional<uint64_t> bound;
    size_t requests;
  };
  // A bound under the age (1000, 1499) sends one request; a bound at or over it (1500, 5000), or
  // none, sends nothing. Each case still returns the held value 3.
  const Case cases[] = {{1000, 1}, {1499, 1}, {1500, 0}, {5000, 0}, {std::nullopt, 0}};
  for (const Case& c : cases) {
    sent_.clear();
    const Result<std::optional<Packet>> got = router_->get_network_variable(ty_, c.bound);
    ASSERT_TRUE(got.ok());
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ((*got)->payload()[0], 3);
    EXPECT_EQ(requests_sent(), c.requests) << c.bound.value_or(0);
  }
  // A value stored "later" than the clock now is of age 0.
  RouterTestSeam::with_state(*router_, [&](RouterState& s) {
    (void)s.netvars.apply(value(ty_, 4, 2), network_variable_source("publisher"), now_ + 100);
  });
  sent_.clear();
  ASSERT_TRUE(router_->get_network_variable(ty_, 0).ok());
  EXPECT_EQ(requests_sent(), 0u);
}

TEST_F(NetworkVariableRouter, SeedingValidatesKeepsAndSendsNothing) {
  // A packet made while its type was unregistered, checked against the type
  // registered since.
  const uint32_t ty = 3390;
  // Built with one byte before 3390 is registered as a single UInt32; afterwards seed and set both
  // fail with size_mismatch(4, 1), enabling and caching nothing.
  const Packet wrong = value(ty, 1, 1);
  ASSERT_TRUE(schema_registry()
                  .register_data_type({.id = ty,
                                       .name = "NV_STATIC_3390",
                                       .shape = PacketShape::static_of(MessageDataType::UInt32, 1),
                                       .endpoints = std::vector<uint32_t>{kEndpoint}})
                  .ok());
  EXPECT_EQ(router_->seed_network_variable(wrong).error(), TelemetryError::size_mismatch(4, 1));
  EXPECT_EQ(router_->set_network_variable(wrong).error(), TelemetryError::size_mismatch(4, 1));
  EXPECT_TRUE(enabled().empty());
  EXPECT_FALSE(router_->cached_network_variable(ty).has_value());

  std::vector<int> calls;
  hold_schedule();
  // Both flags false still enable the type and restart the schedule.
  ASSERT_TRUE(router_->enable_network_variable(ty_, false, false).ok());
  EXPECT_TRUE(schedule_restarted());
  count_callbacks(calls);
  hold_schedule();
  // Seeding a type already enabled caches the value but runs no callbacks and sends nothing.
  ASSERT_TRUE(router_->seed_network_variable(value(ty_, 9, 1)).ok());
  EXPECT_FALSE(schedule_restarted());  // known already
  EXPECT_EQ(router_->cached_network_variable(ty_)->payload()[0], 9);
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(sent_.empty());

  // A new type seeded is announced.
  const uint32_t fresh = variable_type();
  // Seeding a type not yet enabled enables it, which restarts the schedule.
  ASSERT_TRUE(router_->seed_network_variable(value(fresh, 2, 1)).ok());
  EXPECT_TRUE(schedule_restarted());
}

TEST_F(NetworkVariableRouter, CallbacksRunOncePerChangeInRegistrationOrder) {
  std::vector<int> calls;
  hold_schedule();
  count_callbacks(calls);
  EXPECT_TRUE(schedule_restarted());  // registering enabled the type

  const Packet first = value(ty_, 1, 100);
  // A new value runs callbacks 1 and 2 once each, in the order they were registered.
  ASSERT_TRUE(arrive(first).ok());
  EXPECT_EQ(calls, (std::vector<int>{1, 2}));
  const uint64_t first_stored = stored_ms();

  // The same packet again: kept again, nobody told.
  now_ += 50;
  // The same packet again refreshes the stored time to the current clock (first_stored + 50) but,
  // as the value has not changed, runs no callback.
  ASSERT_TRUE(router_->receive(first).ok());
  EXPECT_EQ(calls.size(), 2u);
  EXPECT_EQ(stored_ms(), first_stored + 50);

  // An older value of the same source: ignored, stored time untouched.
  now_ += 50;
  // Timestamp 99 is older than 100 from the same source, so the packet changes neither value nor
  // stored time.
  ASSERT_TRUE(arrive(value(ty_, 2, 99)).ok());
  EXPECT_EQ(calls.size(), 2u);
  EXPECT_EQ(stored_ms(), first_stored + 50);
  EXPECT_EQ(router_->cached_network_variable(ty_)->payload()[0], 1);

  // Another source wins with an earlier timestamp.
  ASSERT_TRUE(arrive(value(ty_, 3, 50, "elsewhere")).ok());
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 1, 2}));
  EXPECT_EQ(router_->cached_network_variable(ty_)->payload()[0], 3);
}

TEST_F(NetworkVariableRouter, AFailingCallbackStopsTheRestAndTheReceive) {
  std::vector<int> calls;
  count_callbacks(calls, 1);
  // Callback 1 fails, so callback 2 never runs and the receive returns that error, though the
  // value was cached first.
  const Result<void> r = arrive(value(ty_, 5, 100));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), TelemetryError::io("handler says no"));
  EXPECT_EQ(calls, std::vector<int>{1});
  EXPECT_EQ(router_->cached_network_variable(ty_)->payload()[0], 5);  // kept all the same
}

TEST_F(NetworkVariableRouter, ACallbackMayCallTheRouterAndItsRegistrationsCountFromTheNextUpdate) {
  std::vector<uint8_t> seen;
  int late_calls = 0;
  // Each call reads the cache, which already holds the new value, and registers one more callback.
  // The one added during the first update runs only from the second, so late_calls goes 0, then 1.
  ASSERT_TRUE(router_
                  ->on_network_variable_update(ty_,
                                               [&](const Packet& p) -> Result<void> {
                                                 // No lock is held: the router can be read and changed here.
                                                 seen.push_back(router_->cached_network_variable(ty_)->payload()[0]);
                                                 EXPECT_EQ(p.payload()[0], seen.back());
                                                 return router_->on_network_variable_update(
                                                     ty_, [&](const Packet&) -> Result<void> {
                                                       ++late_calls;
                                                       return {};
                                                     });
                                               })
                  .ok());
  ASSERT_TRUE(arrive(value(ty_, 1, 1)).ok());
  EXPECT_EQ(late_calls, 0);
  ASSERT_TRUE(arrive(value(ty_, 2, 2)).ok());
  EXPECT_EQ(late_calls, 1);
  EXPECT_EQ(seen, (std::vector<uint8_t>{1, 2}));
}

TEST_F(NetworkVariableRouter, ASetValueIsSentWithoutLocalCallbacksALoggedOneCallsThem) {
  std::vector<int> calls;
  count_callbacks(calls);
  const Packet published = value(ty_, 4, 100, "nv-node");
  // A set caches the value and sends it out but runs no local callbacks.
  ASSERT_TRUE(router_->set_network_variable(published).ok());
  EXPECT_TRUE(calls.empty());
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].ty(), ty_);
  EXPECT_EQ(sent_[0].payload()[0], 4);
  EXPECT_EQ(router_->cached_network_variable(ty_)->timestamp_ms(), 100u);

  ASSERT_TRUE(
      RouterTestSeam::transmit(*router_, RouteRequest{RouterItem(value(ty_, 4, 101, "nv-node"))}, false, false).ok());
  EXPECT_EQ(calls, (std::vector<int>{1, 2}));
  EXPECT_EQ(sent_.size(), 2u);
}

TEST_F(NetworkVariableRouter, ASetWhileASideCallbackRunsIsQueuedAtVariablePriority) {
  ASSERT_TRUE(router_->enable_network_variable(ty_, true, true).ok());
  std::optional<Result<void>> inner;
  // While this side's callback runs, a set from inside it succeeds and caches 6 at once, but its
  // packet waits in tx_queue at kNetworkVariablePriority.
  const uint64_t busy = router_->add_side("busy", std::make_shared<const PacketSideTx>([&](const Packet&) {
                                            if (!inner) inner = router_->set_network_variable(value(ty_, 6, 200));
                                            return Result<void>();
                                          }),
                                          false);
  testing::quiet_discovery(*router_, busy);
  ASSERT_TRUE(RouterTestSeam::transmit(
                  *router_, DirectedRequest{ItemSource::local(), RouterItem(value(ty_, 1, 1)), busy}, false, false)
                  .ok());
  ASSERT_TRUE(inner.has_value());
  ASSERT_TRUE(inner->ok());
  EXPECT_EQ(router_->cached_network_variable(ty_)->payload()[0], 6);
  RouterTestSeam::with_state(*router_, [](RouterState& s) {
    ASSERT_EQ(s.tx_queue.len(), 1u);
    EXPECT_EQ(s.tx_queue.front().priority, kNetworkVariablePriority);
  });
}

TEST_F(NetworkVariableRouter, DisablingForgetsTheTypeAndAlwaysRestartsTheSchedule) {
  std::vector<int> calls;
  count_callbacks(calls);
  ASSERT_TRUE(arrive(value(ty_, 1, 1)).ok());
  hold_schedule();
  // Disabling drops the cached value, the type mark and its callbacks, and restarts the schedule.
  router_->disable_network_variable(ty_);
  EXPECT_TRUE(schedule_restarted());
  EXPECT_FALSE(router_->cached_network_variable(ty_).has_value());
  EXPECT_FALSE(RouterTestSeam::is_network_variable_type(*router_, ty_));
  // Values of a disabled type are neither cached nor handed to callbacks.
  ASSERT_TRUE(arrive(value(ty_, 2, 2)).ok());
  EXPECT_FALSE(router_->cached_network_variable(ty_).has_value());
  EXPECT_EQ(calls.size(), 2u);  // the first value only

  // Enabled again, the type starts afresh: no callbacks, no flags.
  ASSERT_TRUE(router_->enable_network_variable(ty_, true, true).ok());
  ASSERT_TRUE(arrive(value(ty_, 3, 3)).ok());
  EXPECT_EQ(calls.size(), 2u);
  EXPECT_EQ(router_->cached_network_variable(ty_)->payload()[0], 3);

  hold_schedule();
  // The schedule restarts even for a type that was never enabled.
  router_->disable_network_variable(4242);  // never enabled
  EXPECT_TRUE(schedule_restarted());
}

TEST_F(NetworkVariableRouter, PackedFramesAreAppliedOnlyWhenTheirCrcHolds) {
  std::vector<int> calls;
  count_callbacks(calls);
  const SharedBytes packed = pack_packet(value(ty_, 7, 10)).value();
  std::vector<uint8_t> damaged(packed.span().begin(), packed.span().end());
  // One bit in the middle of the frame is flipped. The receive's result is not checked: what
  // counts is that nothing is cached or called.
  damaged[damaged.size() / 2] ^= 0x40;
  (void)router_->receive_packed_from_side(damaged, side_);
  EXPECT_FALSE(router_->cached_network_variable(ty_).has_value());
  EXPECT_TRUE(calls.empty());

  ASSERT_TRUE(router_->receive_packed_from_side(packed.span(), side_).ok());
  ASSERT_TRUE(router_->cached_network_variable(ty_).has_value());
  EXPECT_EQ(router_->cached_network_variable(ty_)->payload()[0], 7);
  EXPECT_EQ(calls.size(), 2u);
}

// A queued frame is read under the hold that takes it off the queue: its
// variable is recognised there without taking the lock again.
TEST_F(NetworkVariableRouter, QueuedPackedFramesAreAppliedWhenTheQueueIsProcessed) {
  std::vector<int> calls;
  count_callbacks(calls);
  const SharedBytes packed = pack_packet(value(ty_, 9, 10)).value();
  // A queued frame caches nothing until process_rx_queue takes it off the queue.
  ASSERT_TRUE(router_->receive_packed_queue_from_side(packed.span(), side_).ok());
  EXPECT_FALSE(router_->cached_network_variable(ty_).has_value());

  ASSERT_TRUE(router_->process_rx_queue(0).ok());
  ASSERT_TRUE(router_->cached_network_variable(ty_).has_value());
  EXPECT_EQ(router_->cached_network_variable(ty_)->payload()[0], 9);
  EXPECT_EQ(calls.size(), 2u);
}

TEST_F(NetworkVariableRouter, TheMemoryLayoutCountsTheCache) {
  // One seeded value gives a cache length of 1 and packet_queue_cost(kept) bytes used.
  const Packet kept = value(ty_, 1, 1);
  ASSERT_TRUE(router_->seed_network_variable(kept).ok());
  const std::string layout = router_->export_memory_layout_json();
  EXPECT_NE(layout.find("\"network_variable_cache_len\":1"), std::string::npos) << layout;
  EXPECT_NE(layout.find("\"network_variable_cache_bytes_used\":" + std::to_string(packet_queue_cost(kept))),
            std::string::npos)
      << layout;
}

TEST(NetworkVariableLine, AValuePublishedAtOneEndIsReadTwoHopsAway) {
  uint64_t now = 50'000;
  Network net(&now);
  // Three routers in a line, a to b to c; only c registers a callback, which also enables the type
  // there.
  const size_t a = net.add_node("nv-line-a");
  const size_t b = net.add_node("nv-line-b");
  const size_t c = net.add_node("nv-line-c");
  net.link(a, b);
  net.link(b, c);
  const uint32_t ty = variable_type();
  int changes = 0;
  ASSERT_TRUE(net.router(c)
                  .on_network_variable_update(ty,
                                              [&](const Packet&) -> Result<void> {
                                                ++changes;
                                                return {};
                                              })
                  .ok());
  // a sets the value stamped with the current clock, and settle carries it through b to c, where
  // it counts as one change.
  ASSERT_TRUE(net.router(a).set_network_variable(value(ty, 42, now, "nv-line-a")).ok());
  net.settle();
  EXPECT_EQ(changes, 1);
  ASSERT_TRUE(net.router(c).cached_network_variable(ty).has_value());
  EXPECT_EQ(net.router(c).cached_network_variable(ty)->payload()[0], 42);
  // c keeps the source as the hash of the sender name "nv-line-a".
  EXPECT_EQ(RouterTestSeam::with_state(net.router(c), [&](RouterState& s) { return s.netvars.cached(ty)->source; }),
            sender_address_hash("nv-line-a"));
  // b forwards the value but keeps nothing: it has not enabled the type.
  EXPECT_FALSE(net.router(b).cached_network_variable(ty).has_value());

  // 400 ms later the value is 400 ms old: fresh under a bound of 400.
  now += 400;
  // Age is the clock minus the stored time: 50'400 minus 50'000 is 400, which a bound of 400
  // accepts.
  RouterTestSeam::with_state(net.router(c),
                             [&](RouterState& s) { EXPECT_EQ(s.netvars.cached_with_age(ty, now)->second, 400u); });
  const Result<std::optional<Packet>> read = net.router(c).get_network_variable(ty, 400);
  ASSERT_TRUE(read.ok());
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((*read)->payload()[0], 42);
  EXPECT_EQ(net.pump(), 0u);  // no request went out

  // Under a tighter bound the value is stale: c asks the network, a (which
  // holds it) answers through b, and c stores it anew without a change.
  ASSERT_TRUE(net.router(c).get_network_variable(ty, 100).ok());
  net.settle();
  RouterTestSeam::with_state(net.router(c),
                             [&](RouterState& s) { EXPECT_EQ(s.netvars.cached_with_age(ty, now)->second, 0u); });
  EXPECT_EQ(changes, 1);

  // b lets one repeat through per request: asked again later, it passes the
  // answer once more.
  now += 400;
  // 400 ms on, a second stale read brings a fresh answer again through b, which still caches
  // nothing.
  ASSERT_TRUE(net.router(c).get_network_variable(ty, 100).ok());
  net.settle();
  RouterTestSeam::with_state(net.router(c),
                             [&](RouterState& s) { EXPECT_EQ(s.netvars.cached_with_age(ty, now)->second, 0u); });
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(net.router(b).cached_network_variable(ty).has_value());
}

}  // namespace
}  // namespace vorl
