// Routers that agree on one network time across links with a fixed delay.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/builtin_schema.h"
#include "router/router.h"
#include "wire_format/envelope_reader.h"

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
    routers_.push_back(std::make_unique<Router>(std::move(config), std::make_unique<OffsetClock>(&now_, clock_offset_ms)));
    return routers_.size() - 1;
  }
  Router& router(size_t node) { return *routers_[node]; }

  // Joins two routers; the side ids they got.
  std::pair<uint64_t, uint64_t> link(size_t a, size_t b) {
    auto there = std::make_shared<Wire>(this);
    auto back = std::make_shared<Wire>(this);
    const uint64_t side_a = router(a).add_side("to-" + std::to_string(b), there->tx(), false);
    const uint64_t side_b = router(b).add_side("to-" + std::to_string(a), back->tx(), false);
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
    r.with_state([&](RouterState& state) {
      SideTopology& route = state.discovery.routes[side];
      route.reachable_endpoint_ids = {kTimeSyncEndpoint};
      route.reachable_timesync_sources = {source};
      route.last_seen_ms = now;
      route.announcers[source] = AnnouncerEntry{.reachable_endpoint_ids = {kTimeSyncEndpoint},
                                                .reachable_timesync_sources = {source},
                                                .last_seen_ms = now};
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

}  // namespace
}  // namespace vorl
