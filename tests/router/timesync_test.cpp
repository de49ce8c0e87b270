// Routers that agree on one network time across links with a fixed delay.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "config/builtin_schema.h"
#include "discovery/address_payload.h"
#include "router/router.h"
#include "router_fixture.h"
#include "support/router_test_seam.h"
#include "wire_format/envelope_reader.h"
#include "wire_format/envelope_writer.h"

namespace vorl {
namespace {

// Each router's own clock: the shared simulated time plus a fixed offset,
// so that no two routers read the same local time.
class OffsetClock final : public Clock {
 public:
  OffsetClock(const uint64_t* base, uint64_t offset) : base_(base), offset_(offset) {}
  uint64_t now_ms() const override { return *base_ + offset_; }

 private:
  const uint64_t* base_;
  uint64_t offset_;
};

// Routers joined by links that deliver every frame `delay_ms` after it was
// handed to the side, in order. Each millisecond the due frames arrive and
// every router runs `periodic`, as a host would.
class DelayedNetwork {
 public:
  struct Sent {
    uint32_t ty;
    std::string sender;
  };

  explicit DelayedNetwork(uint64_t delay_ms) : delay_ms_(delay_ms) {}

  size_t add(const std::string& name, std::optional<TimeSyncConfig> timesync, uint64_t clock_offset_ms) {
    RouterConfig config;
    config.hostname = SharedText(name);
    config.timesync = timesync;
    routers_.push_back(
        std::make_unique<Router>(std::move(config), std::make_unique<OffsetClock>(&now_, clock_offset_ms)));
    return routers_.size() - 1;
  }
  Router& router(size_t node) { return *routers_[node]; }

  // Joins two routers; the side ids they got. With `discovery` the routers
  // announce on the link and learn what lies behind it by themselves.
  std::pair<uint64_t, uint64_t> link(size_t a, size_t b, bool discovery = false) {
    auto there = std::make_shared<Wire>(this);
    auto back = std::make_shared<Wire>(this);
    const uint64_t side_a = router(a).add_side("to-" + std::to_string(b), there->tx(), false);
    const uint64_t side_b = router(b).add_side("to-" + std::to_string(a), back->tx(), false);
    // Otherwise the topology is written by hand (`learn_time_source`): the
    // routers' own announcements stay off these links.
    if (!discovery) {
      testing::quiet_discovery(router(a), side_a);
      testing::quiet_discovery(router(b), side_b);
    }
    there->to = &router(b);
    there->side = side_b;
    back->to = &router(a);
    back->side = side_a;
    wires_.push_back(there);
    wires_.push_back(back);
    return {side_a, side_b};
  }

  // The hosts call `periodic` every this many ms (frames arrive every ms).
  void set_periodic_every(uint64_t ms) { periodic_every_ms_ = ms; }

  void run_for(uint64_t ms, const std::function<void()>& each_ms = {}) {
    for (uint64_t i = 0; i < ms; ++i) {
      ++now_;
      for (auto& wire : wires_) wire->deliver(now_);
      for (auto& router : routers_) {
        if (now_ % periodic_every_ms_ != 0) break;
        const Result<void> r = router->periodic(0);
        ASSERT_TRUE(r.ok()) << r.error().debug_string();
      }
      if (each_ms) each_ms();
    }
  }

  // The frames carried into `node`, by data type and sender.
  std::vector<Sent> carried_to(size_t node) const {
    std::vector<Sent> out;
    for (const auto& wire : wires_) {
      if (wire->to == routers_[node].get()) out.insert(out.end(), wire->carried.begin(), wire->carried.end());
    }
    return out;
  }

  uint64_t now() const { return now_; }

  // What discovery learns from a time source's announcements: the side that
  // leads to it. Written by hand here, as discovery runs elsewhere; a router
  // with more than one side needs it to send its REQUESTs anywhere.
  void learn_time_source(size_t node, uint64_t side, const std::string& source) {
    Router& r = router(node);
    const uint64_t now = r.clock().now_ms();
    RouterTestSeam::with_state(r, [&](RouterState& state) {
      SideTopology& route = state.discovery.routes[side];
      route.reachable_endpoint_ids = {kTimeSyncEndpoint};
      route.reachable_timesync_sources = {source};
      route.last_seen_ms = now;
      route.announcers[source] = AnnouncerEntry{
          .reachable_endpoint_ids = {kTimeSyncEndpoint}, .reachable_timesync_sources = {source}, .last_seen_ms = now};
    });
  }

 private:
  struct Wire {
    explicit Wire(DelayedNetwork* net) : net(net) {}
    DelayedNetwork* net;
    Router* to = nullptr;
    uint64_t side = 0;
    std::deque<std::pair<uint64_t, SharedBytes>> in_flight;  // due time, frame
    std::vector<Sent> carried;

    SideTx tx() {
      return std::make_shared<const PackedSideTx>([this](const SharedBytes& frame) -> Result<void> {
        in_flight.emplace_back(net->now_ + net->delay_ms_, frame);
        return {};
      });
    }
    void deliver(uint64_t now) {
      while (!in_flight.empty() && in_flight.front().first <= now) {
        const SharedBytes frame = std::move(in_flight.front().second);
        in_flight.pop_front();
        if (const Result<Packet> p = unpack_packet(frame.span())) carried.push_back({p->ty(), p->sender().str()});
        const Result<void> r = to->receive_packed_from_side(frame.span(), side);
        EXPECT_TRUE(r.ok()) << r.error().debug_string();
      }
    }
  };

  uint64_t now_ = 0;
  uint64_t delay_ms_;
  uint64_t periodic_every_ms_ = 1;
  std::vector<std::shared_ptr<Wire>> wires_;  // outlive the routers whose callbacks point at them
  std::vector<std::unique_ptr<Router>> routers_;
};

// The gap between two routers' network times at one instant.
uint64_t gap(Router& a, Router& b) {
  const std::optional<uint64_t> x = a.network_time_ms();
  const std::optional<uint64_t> y = b.network_time_ms();
  if (!x || !y) return UINT64_MAX;
  return *x > *y ? *x - *y : *y - *x;
}

TimeSyncConfig leader() { return {.priority = 10, .role = TimeSyncRole::Contender}; }

size_t count(const std::vector<DelayedNetwork::Sent>& sent, uint32_t ty, const std::string& sender) {
  size_t n = 0;
  for (const auto& s : sent) n += (s.ty == ty && s.sender == sender) ? 1 : 0;
  return n;
}

TEST(TimeSyncNetwork, ChainConvergesOnOneSource) {
  constexpr uint64_t kDelayMs = 30;
  struct Case {
    uint64_t request_interval_ms;
    uint64_t periodic_every_ms;
  };
  // Requests as often as announces, and rarer: between two answers the
  // followers hear announces that are late by the way they travelled. Hosts
  // that call `periodic` seldom: a REQUEST decided on a received ANNOUNCE
  // must not wait for the next call.
  for (const Case& k : {Case{1000, 1}, Case{3000, 1}, Case{1000, 250}}) {
    const uint64_t request_interval_ms = k.request_interval_ms;
    SCOPED_TRACE(std::to_string(request_interval_ms) + " / " + std::to_string(k.periodic_every_ms));
    DelayedNetwork net(kDelayMs);
    net.set_periodic_every(k.periodic_every_ms);
    const TimeSyncConfig follower{.request_interval_ms = request_interval_ms};
    const size_t a = net.add("ts-a", leader(), 7'000'000);
    const size_t b = net.add("ts-b", follower, 123);
    const size_t c = net.add("ts-c", follower, 55'555);
    const uint64_t b_to_a = net.link(a, b).second;
    net.link(b, c);
    net.learn_time_source(b, b_to_a, "ts-a");
    net.router(a).set_local_network_time(local_datetime(2026, 12, 14, 12, 0, 0));
    EXPECT_FALSE(net.router(b).network_time().has_value());

    // A few request intervals settle it, first step and slewing included.
    net.run_for(5000);
    uint64_t worst = 0;
    net.run_for(6000, [&] {
      worst = std::max({worst, gap(net.router(a), net.router(b)), gap(net.router(a), net.router(c))});
    });
    EXPECT_LE(worst, kDelayMs / 2);

    // Only the leader announced; the router behind the second asked the leader too.
    EXPECT_GE(count(net.carried_to(b), kTimeSyncAnnounceType, "ts-a"), 10u);
    EXPECT_EQ(count(net.carried_to(a), kTimeSyncAnnounceType, "ts-b"), 0u);
    EXPECT_EQ(count(net.carried_to(c), kTimeSyncAnnounceType, "ts-b"), 0u);
    const size_t rounds = 11000 / request_interval_ms - 1;
    EXPECT_GE(count(net.carried_to(a), kTimeSyncRequestType, "ts-b"), rounds);
    EXPECT_GE(count(net.carried_to(a), kTimeSyncRequestType, "ts-c"), rounds);
    EXPECT_GE(count(net.carried_to(c), kTimeSyncResponseType, "ts-a"), rounds);

    const NetworkTime at_c = *net.router(c).network_time();
    EXPECT_EQ(at_c.datetime.year, 2026);
    EXPECT_EQ(at_c.datetime.hour, 12);
    EXPECT_EQ(at_c.datetime.minute, 0);
  }
}

TEST(TimeSyncNetwork, FollowersConvergeOverLinksWhereDiscoveryRuns) {
  // What discovery learns, not a hand-written table, steers the REQUESTs:
  // a follower next to the source and one behind it.
  struct Case {
    const char* what;
    TimeSyncConfig source;
    std::optional<TimeSyncConfig> middle;
    uint64_t time_given_at_ms;  // the source gets its time this late
  };
  const TimeSyncConfig follower{.request_interval_ms = 500};
  const Case cases[] = {
      {"contender source, follower between", leader(), follower, 0},
      {"fallback source that gets its time after discovery settled",
       {.priority = 10, .request_interval_ms = 500, .role = TimeSyncRole::Fallback}, follower, 3000},
      {"router between without time sync", leader(), std::nullopt, 0},
      {"consumer source promoted by its time, follower between", {.priority = 10}, follower, 2000},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    constexpr uint64_t kDelayMs = 10;
    DelayedNetwork net(kDelayMs);
    const size_t a = net.add("dt-a", k.source, 4'000'000);
    const size_t b = net.add("dt-b", k.middle, 77);
    const size_t c = net.add("dt-c", follower, 9'999);
    net.link(a, b, true);
    net.link(b, c, true);
    net.run_for(k.time_given_at_ms);
    net.router(a).set_local_network_time(local_datetime(2026, 12, 14, 12, 0, 0));

    net.run_for(8000);
    uint64_t worst = 0;
    net.run_for(4000, [&] {
      if (k.middle) worst = std::max(worst, gap(net.router(a), net.router(b)));
      worst = std::max(worst, gap(net.router(a), net.router(c)));
    });
    EXPECT_LE(worst, kDelayMs / 2);
    EXPECT_GE(count(net.carried_to(a), kTimeSyncRequestType, "dt-c"), 10u);
  }
}

TEST(TimeSyncNetwork, RequestThatFoundNoRouteIsSentAgain) {
  DelayedNetwork net(5);
  const size_t a = net.add("nr-a", leader(), 1000);
  const size_t b = net.add("nr-b", TimeSyncConfig{.source_timeout_ms = 2000}, 0);
  const auto [side_a, side_b] = net.link(a, b);
  net.router(a).set_local_network_time(local_datetime(2026, 1, 1, 0, 0, 0));
  ASSERT_TRUE(net.router(b).set_side_egress_enabled(side_b, false).ok());
  net.run_for(500);  // b heard the leader and asked into the void
  EXPECT_EQ(count(net.carried_to(a), kTimeSyncRequestType, "nr-b"), 0u);

  ASSERT_TRUE(net.router(b).set_side_egress_enabled(side_b, true).ok());
  net.run_for(3000);
  EXPECT_GE(count(net.carried_to(a), kTimeSyncRequestType, "nr-b"), 1u);
  EXPECT_LE(gap(net.router(a), net.router(b)), 2u);
}

TEST(TimeSyncNetwork, RoutersWithoutTimeSyncPassPacketsOnOrConsumeThem) {
  struct Case {
    const char* what;
    bool middle_built_with_timesync;
    bool middle_switched_off;
    bool end_follows;
  };
  const Case cases[] = {
      {"built without: forwards", false, false, true},
      {"built without, enabled later: still only forwards", false, true, true},
      {"switched off later: consumes", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DelayedNetwork net(2);
    const size_t a = net.add("pass-a", leader(), 0);
    const std::optional<TimeSyncConfig> middle =
        c.middle_built_with_timesync ? std::optional(TimeSyncConfig{}) : std::nullopt;
    const size_t b = net.add("pass-b", middle, 0);
    const size_t e = net.add("pass-e", TimeSyncConfig{}, 0);
    net.link(a, b);
    net.link(b, e);
    net.router(a).set_local_network_time(local_datetime(2026, 1, 1, 0, 0, 0));
    if (c.middle_switched_off) {
      net.router(b).configure_timesync(c.middle_built_with_timesync ? std::nullopt : std::optional(TimeSyncConfig{}));
    }
    net.run_for(2000);
    EXPECT_EQ(net.router(e).network_time_ms().has_value(), c.end_follows);
    if (c.end_follows) {
      EXPECT_LE(gap(net.router(a), net.router(e)), 1u);
    }
  }
}

// One router with two packet sides whose sends the test reads back.
class TimeSyncRouterTest : public ::testing::Test {
 protected:
  void build(std::optional<TimeSyncConfig> timesync) {
    RouterConfig config;
    config.hostname = SharedText("one");
    config.timesync = timesync;
    router_ = std::make_unique<Router>(std::move(config), std::make_unique<OffsetClock>(&now_, 0));
    for (auto* out : {&left_, &right_}) {
      sides_.push_back(router_->add_side("s", std::make_shared<const PacketSideTx>([out](const Packet& p) {
                                           out->push_back(p);
                                           return Result<void>();
                                         }),
                                         false));
      testing::quiet_discovery(*router_, sides_.back());
    }
  }
  Packet timesync_packet(uint32_t ty, std::vector<uint64_t> words, const std::string& sender) {
    std::vector<uint8_t> bytes(words.size() * 8);
    for (size_t i = 0; i < words.size(); ++i) store_le(bytes.data() + i * 8, words[i]);
    const uint32_t to[] = {kTimeSyncEndpoint};
    return Packet::create(ty, to, sender, now_, next_packet_nonce(), ByteView(bytes.data(), bytes.size()),
                          PacketShape::dynamic_of(MessageDataType::UInt64))
        .value();
  }

  uint64_t now_ = 50'000;
  std::unique_ptr<Router> router_;
  std::vector<uint64_t> sides_;
  std::vector<Packet> left_, right_;
};

TEST_F(TimeSyncRouterTest, SourceAnswersRequestsWhereTheyCameFromAndPassesThemOn) {
  build(TimeSyncConfig{.priority = 3, .role = TimeSyncRole::Contender});
  router_->set_local_network_time(civil_from_unix_ms(1'700'000'000'000));
  now_ += 10;
  ASSERT_TRUE(router_->receive_from_side(timesync_packet(kTimeSyncRequestType, {7, 123}, "asker"), sides_[0]).ok());
  ASSERT_EQ(left_.size(), 1u);
  EXPECT_EQ(left_[0].ty(), kTimeSyncResponseType);
  EXPECT_EQ(left_[0].sender(), "one");
  EXPECT_EQ(left_[0].data_as_u64().value(), (std::vector<uint64_t>{7, 123, 1'700'000'000'010, 1'700'000'000'010}));
  ASSERT_EQ(right_.size(), 1u);  // and the request itself travels on
  EXPECT_EQ(right_[0].ty(), kTimeSyncRequestType);

  // The tick queues an ANNOUNCE of the network time; the next one, at once, nothing.
  EXPECT_TRUE(router_->poll_timesync().value());
  EXPECT_FALSE(router_->poll_timesync().value());
  ASSERT_TRUE(router_->process_all_queues_with_timeout(0).ok());
  ASSERT_EQ(left_.size(), 2u);
  EXPECT_EQ(left_[1].ty(), kTimeSyncAnnounceType);
  EXPECT_EQ(left_[1].data_as_u64().value(), (std::vector<uint64_t>{3, 1'700'000'000'010}));
  EXPECT_EQ(left_[1].timestamp_ms(), 1'700'000'000'010u);
}

TEST_F(TimeSyncRouterTest, FollowerOnlyPassesRequestsOnAndRefusesBadPayloads) {
  build(TimeSyncConfig{});
  ASSERT_TRUE(router_->receive_from_side(timesync_packet(kTimeSyncRequestType, {7, 123}, "asker"), sides_[0]).ok());
  EXPECT_TRUE(left_.empty());
  ASSERT_EQ(right_.size(), 1u);

  const Result<void> bad =
      router_->receive_from_side(timesync_packet(kTimeSyncAnnounceType, {1, 2, 3}, "src"), sides_[0]);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), TelemetryError::size_mismatch(16, 24));
  EXPECT_EQ(right_.size(), 1u);  // neither applied nor forwarded
  EXPECT_FALSE(router_->network_time().has_value());

  ASSERT_TRUE(router_->receive_from_side(timesync_packet(kTimeSyncAnnounceType, {1, 90'000}, "src"), sides_[0]).ok());
  EXPECT_EQ(router_->network_time_ms(), 90'000u);
  EXPECT_EQ(right_.size(), 2u);
}

TEST_F(TimeSyncRouterTest, RequestFindsTheSourceWhoseNameTheWireLeftOut) {
  // From another process, envelopes carry only the sender's address: the
  // source's packets arrive from "@addr:N" until something names it. Its
  // ADDRESS names it and lists it as a time source on the left side.
  build(TimeSyncConfig{});
  const std::string unnamed = "@addr:" + std::to_string(sender_address_hash("src"));
  const AddressPayload address{.address = 4242, .hostname = "src", .timesync_sources = {"src"}};
  ASSERT_TRUE(router_->receive_from_side(build_address_packet(unnamed, now_, address).value(), sides_[0]).ok());

  ASSERT_TRUE(router_->receive_from_side(timesync_packet(kTimeSyncAnnounceType, {1, 90'000}, unnamed), sides_[0]).ok());
  const auto requests = [](const std::vector<Packet>& sent) {
    return std::ranges::count_if(sent, [](const Packet& p) { return p.ty() == kTimeSyncRequestType; });
  };
  ASSERT_EQ(requests(left_), 1);  // toward the source, not lost for want of a route
  EXPECT_EQ(requests(right_), 0);
  const Packet& request = *std::ranges::find_if(left_, [](const Packet& p) { return p.ty() == kTimeSyncRequestType; });
  const std::vector<uint64_t> asked = request.data_as_u64().value();

  now_ += 20;
  ASSERT_TRUE(
      router_->receive_from_side(timesync_packet(kTimeSyncResponseType, {asked[0], asked[1], 95'000, 95'000}, unnamed), sides_[0])
          .ok());
  // The answer is taken: the clock, set by the ANNOUNCE, now gains on its
  // own pace toward the estimate (95'010) instead of holding to 90'000.
  now_ += 1000;
  EXPECT_GT(router_->network_time_ms().value(), 91'020u);
}

TEST_F(TimeSyncRouterTest, SlowLinkPassesOneForwardedTimeSyncPacketPerTurn) {
  // The right link measures slow (100 bytes in a second): it carries one
  // time-sync packet per 30 s. Choosing it as a way out must not spend that
  // turn, or the send that follows finds it spent and nothing ever goes.
  enum class Arrival { FromSide, FromSideQueued, PackedFromSide, FromHost };
  struct Step {
    uint64_t advance_ms;
    size_t forwarded;  // requests on the right side so far
  };
  const Step steps[] = {{0, 1}, {10'000, 1}, {19'999, 1}, {1, 2}, {1, 2}};
  for (const Arrival arrival : {Arrival::FromSide, Arrival::FromSideQueued, Arrival::PackedFromSide, Arrival::FromHost}) {
    SCOPED_TRACE(static_cast<int>(arrival));
    now_ = 50'000;
    left_.clear();
    right_.clear();
    sides_.clear();
    build(TimeSyncConfig{});
    ASSERT_TRUE(router_->note_side_link_probe_sample(sides_[1], 100, now_ - 1000, now_).ok());
    // With no routes discovered, the host's packets travel on only where one
    // side alone is open to them.
    if (arrival == Arrival::FromHost) {
      ASSERT_TRUE(router_->set_route(ItemSource::local(), sides_[0], false).ok());
    }
    const auto requests = [](const std::vector<Packet>& sent) {
      return static_cast<size_t>(std::ranges::count_if(
          sent, [](const Packet& p) { return p.ty() == kTimeSyncRequestType && p.sender() == "asker"; }));
    };
    uint64_t nonce = 1;
    for (const Step& step : steps) {
      now_ += step.advance_ms;
      SCOPED_TRACE(now_);
      const Packet request = timesync_packet(kTimeSyncRequestType, {nonce++, now_}, "asker");
      switch (arrival) {
        case Arrival::FromSide: ASSERT_TRUE(router_->receive_from_side(request, sides_[0]).ok()); break;
        case Arrival::FromSideQueued:
          ASSERT_TRUE(router_->receive_queue_from_side(request, sides_[0]).ok());
          ASSERT_TRUE(router_->process_all_queues_with_timeout(0).ok());
          break;
        case Arrival::PackedFromSide:
          ASSERT_TRUE(router_->receive_packed_from_side(pack_packet(request).value().span(), sides_[0]).ok());
          break;
        case Arrival::FromHost: ASSERT_TRUE(router_->receive(request).ok()); break;
      }
      EXPECT_EQ(requests(right_), step.forwarded);
    }
    EXPECT_EQ(requests(left_), 0u);
  }
}

TEST_F(TimeSyncRouterTest, SlowLinkTurnSurvivesABusySideQueueingTheSend) {
  // A send made while another side's callback runs finds the first way out
  // busy, and it and the rest wait on the queue as directed sends. The right
  // link is slow (one time-sync packet per 30 s): the packet's turn, taken
  // when its ways out were chosen, must carry it out once, not stop it.
  enum class Way { Routed, Forwarded };
  struct Step {
    uint64_t advance_ms;
    size_t sent_right;  // new requests on the right side at this step
  };
  const Step steps[] = {{0, 1}, {10'000, 0}, {20'000, 1}};
  for (const Way way : {Way::Routed, Way::Forwarded}) {
    SCOPED_TRACE(static_cast<int>(way));
    now_ = 50'000;
    left_.clear();
    right_.clear();
    sides_.clear();
    build(TimeSyncConfig{});
    // A third side whose callback makes the send, so that the flag is held.
    std::optional<Packet> pending;
    std::optional<Result<void>> nested;
    uint64_t caller = 0;
    const auto send = [&](const RouterItem& item) {
      if (way == Way::Routed) return RouterTestSeam::transmit(*router_, RouteRequest{item}, true, false);
      return RouterTestSeam::forward_packed(*router_, item, ItemSource::from_side(caller), false);
    };
    caller = router_->add_side("caller", std::make_shared<const PacketSideTx>([&](const Packet&) {
                                 if (pending) nested = send(RouterItem(*std::exchange(pending, std::nullopt)));
                                 return Result<void>();
                               }),
                               false);
    testing::quiet_discovery(*router_, caller);
    ASSERT_TRUE(router_->note_side_link_probe_sample(sides_[1], 100, now_ - 1000, now_).ok());
    // Both links lead to time sources, and a request goes out on both.
    const ItemSource source = way == Way::Routed ? ItemSource::local() : ItemSource::from_side(caller);
    ASSERT_TRUE(router_->set_source_route_mode(source, RouteSelectionMode::Fanout).ok());
    const auto learn_routes = [&] {
      RouterTestSeam::with_state(*router_, [&](RouterState& state) {
        for (const uint64_t side : sides_) {
          SideTopology& route = state.discovery.routes[side];
          route.reachable_endpoint_ids = {kTimeSyncEndpoint};
          route.last_seen_ms = now_;
        }
      });
    };
    const auto requests = [](const std::vector<Packet>& sent) {
      return static_cast<size_t>(std::ranges::count_if(
          sent, [](const Packet& p) { return p.ty() == kTimeSyncRequestType && p.sender() == "asker"; }));
    };
    uint64_t nonce = 1;
    size_t right_before = 0;
    for (const Step& step : steps) {
      now_ += step.advance_ms;
      SCOPED_TRACE(now_);
      learn_routes();
      pending = timesync_packet(kTimeSyncRequestType, {nonce++, now_}, "asker");
      nested.reset();
      ASSERT_TRUE(RouterTestSeam::send_on_side(*router_, caller, RouterItem(*pending), false).ok());
      ASSERT_TRUE(nested.has_value());
      ASSERT_TRUE(nested->ok());
      EXPECT_EQ(requests(right_), right_before);  // the callback held the flag: all of it waits
      ASSERT_TRUE(router_->process_all_queues_with_timeout(0).ok());
      EXPECT_EQ(requests(right_) - right_before, step.sent_right);
      right_before = requests(right_);
    }
    EXPECT_EQ(requests(left_), std::size(steps));  // the fast link takes every one
  }
}

TEST_F(TimeSyncRouterTest, LocalTimeInPartsAndWhole) {
  build(std::nullopt);  // the host's own time needs no synchronisation
  router_->set_local_network_time(local_date(2024, 2, 29));
  std::optional<NetworkTime> time = router_->network_time();
  ASSERT_TRUE(time.has_value());
  EXPECT_EQ(time->datetime, local_date(2024, 2, 29));
  EXPECT_FALSE(time->unix_time_ms.has_value());

  router_->set_local_network_time(local_time_hms(23, 59, 59));
  now_ += 1500;  // the composition runs on from when the time of day was set
  time = router_->network_time();
  EXPECT_EQ(time->datetime, local_datetime_nanos(2024, 3, 1, 0, 0, 0, 500000000));
  EXPECT_EQ(time->unix_time_ms, unix_ms_of(time->datetime));

  router_->set_local_network_time(local_datetime(2030, 6, 1, 8, 0, 0));  // whole: sets the clock
  now_ += 250;
  EXPECT_EQ(router_->network_time_ms(), unix_ms_of(local_datetime(2030, 6, 1, 8, 0, 0)).value() + 250);
  router_->configure_timesync(TimeSyncConfig{});  // starts afresh: local times go too
  EXPECT_FALSE(router_->network_time().has_value());
}

}  // namespace
}  // namespace vorl
