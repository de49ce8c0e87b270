#pragma once

// Three nodes in a line (router - router - router, or router - relay -
// router) on simulated wires, with a clock the test advances, where links
// fail and nodes stop and start again: a restart is a new node object with
// the same hostname on the same wires. The first router logs a reliable
// type at 20 packets a second to the last one, which records what it gets.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "config/builtin_schema.h"
#include "config/runtime_tuning.h"
#include "config/schema_registry.h"
#include "relay/relay.h"
#include "relay/relay_fixture.h"
#include "router/router.h"
#include "router/router_fixture.h"
#include "support/router_test_seam.h"

namespace vorl::testing {

class HealingLine {
 public:
  static constexpr uint64_t kStepMs = 10;
  static constexpr uint64_t kSendEveryMs = 50;
  static constexpr uint32_t kSinkEndpoint = 91;
  static constexpr size_t kNodes = 3;

  struct Delivery {
    uint32_t number;
    uint64_t at_ms;
  };

  HealingLine(uint32_t ty, bool relay_in_middle, uint32_t seed, uint64_t start_ms)
      : ty_(ty), relay_in_middle_(relay_in_middle), now_(start_ms), random_(seed) {
    for (size_t link = 0; link + 1 < kNodes; ++link) {
      wires_[2 * link] = std::make_unique<Wire>(this, link + 1, 0);    // toward the sink
      wires_[2 * link + 1] = std::make_unique<Wire>(this, link, 1);  // back
    }
  }

  // Makes node `i` (again): a fresh object, with its sides added in the same order.
  void start(size_t i) {
    Node& node = nodes_[i];
    const std::string name = "heal-" + std::to_string(i);
    if (i == 1 && relay_in_middle_) {
      node.relay = std::make_unique<Relay>(std::make_unique<ManualClock>(&now_), "RELAY");
    } else {
      RouterConfig config;
      config.hostname = SharedText(name);
      if (i + 1 == kNodes) {
        (void)schema_registry().ensure_handler_endpoint(kSinkEndpoint);
        config.handlers = std::make_shared<const std::vector<EndpointHandler>>(
            std::vector<EndpointHandler>{EndpointHandler::for_packets(kSinkEndpoint, [this](const Packet& p) {
              delivered.push_back({load_le<uint32_t>(p.payload().data()), now_});
              return Result<void>{};
            })});
      }
      node.router = std::make_unique<Router>(std::move(config), std::make_unique<ManualClock>(&now_));
    }
    // Side 0 faces the source, side 1 the sink (the ends have one of them).
    if (i > 0) node.sides[0] = node.add_side("previous", wires_[2 * (i - 1) + 1]->tx());
    if (i + 1 < kNodes) node.sides[1] = node.add_side("next", wires_[2 * i]->tx());
    if (node.relay) keep_announcements_to_their_link(*node.relay, node.sides);
  }

  // Destroys node `i`; its counters are kept for the totals.
  void stop(size_t i) {
    note_counters(nodes_[i]);
    nodes_[i].router.reset();
    nodes_[i].relay.reset();
  }

  void set_link(size_t link, bool up) { links_up_[link] = up; }
  void set_logging(bool on) { logging_ = on; }
  // Whether a down link refuses frames (a socket told the peer is gone)
  // rather than losing them quietly (a radio out of reach).
  void set_refuse_when_down(bool refuse) { refuse_when_down_ = refuse; }

  // Runs until `until_ms`: frames due arrive, the source logs on its
  // schedule, and every node runs its regular call.
  void run_until(uint64_t until_ms) {
    while (now_ < until_ms) {
      now_ += kStepMs;
      ++step_;
      for (auto& wire : wires_) {
        while (!wire->in_flight.empty() && wire->in_flight.begin()->first <= step_) {
          const SharedBytes frame = wire->in_flight.begin()->second;
          wire->in_flight.erase(wire->in_flight.begin());
          Node& to = nodes_[wire->to];
          if (to.live() && !to.receive(frame, wire->side_of_receiver())) ++receive_errors;
        }
      }
      if (logging_ && nodes_[0].live() && now_ % kSendEveryMs == 0) log_one();
      for (Node& node : nodes_) {
        if (!node.live()) continue;
        if (Result<void> done = node.periodic(); !done) {
          if (periodic_errors++ == 0) first_periodic_error = done.error().debug_string();
        }
      }
    }
  }

  uint64_t now() const { return now_; }
  Router& source() { return *nodes_[0].router; }
  uint32_t logged() const { return next_number_; }
  // When each number was logged.
  const std::vector<uint64_t>& logged_at() const { return logged_at_; }
  // Frames of the stream given up by senders and moved past by receivers,
  // over every node that ever ran.
  uint64_t given_up() {
    uint64_t total = given_up_;
    for (Node& node : nodes_) total += counters_of(node).first;
    return total;
  }
  uint64_t skipped() {
    uint64_t total = skipped_;
    for (Node& node : nodes_) total += counters_of(node).second;
    return total;
  }

  std::vector<Delivery> delivered;
  size_t log_errors = 0;
  std::string first_log_error;
  std::string first_periodic_error;
  std::vector<uint32_t> refused;  // numbers whose log returned an error
  size_t periodic_errors = 0;
  size_t receive_errors = 0;

 private:
  struct Node {
    std::unique_ptr<Router> router;
    std::unique_ptr<Relay> relay;
    std::array<uint64_t, 2> sides{};

    bool live() const { return router || relay; }
    uint64_t add_side(const std::string& name, SideTx tx) {
      return router ? router->add_side(name, std::move(tx), true) : relay->add_side(name, std::move(tx), true);
    }
    Result<void> receive(const SharedBytes& frame, uint64_t side) {
      return router ? router->receive_packed_from_side(frame.span(), side) : relay->rx_packed_from_side(side, frame.span());
    }
    Result<void> periodic() { return router ? router->periodic(0) : relay->periodic(0); }
  };

  struct Wire {
    Wire(HealingLine* line, size_t to, size_t side_index) : line(line), to(to), side_index(side_index) {}
    HealingLine* line;
    size_t to;          // the node it leads to
    size_t side_index;  // that node's side it arrives on
    std::multimap<uint64_t, SharedBytes> in_flight;  // by the step it arrives at

    uint64_t side_of_receiver() const { return line->nodes_[to].sides[side_index]; }
    SideTx tx() {
      return std::make_shared<const PackedSideTx>([this](const SharedBytes& frame) -> Result<void> {
        return line->carry(*this, frame);
      });
    }
  };

  // Passed on, a router's announcements would make the relay's links look
  // like media shared with the router behind it, which get no hop-by-hop
  // service: the relay keeps them to the link they came by, as the main
  // example does, and tells of its neighbours in its own announcements.
  static void keep_announcements_to_their_link(Relay& relay, const std::array<uint64_t, 2>& sides) {
    for (const auto& [from, to] : {std::pair(sides[0], sides[1]), std::pair(sides[1], sides[0])}) {
      for (uint32_t ty = kDiscoveryAnnounceType; ty <= kDiscoveryAddressType; ++ty) {
        if (ty == kDiscoverySchemaType) continue;
        ASSERT_TRUE(relay.set_typed_route(ItemSource::from_side(from), ty, to, false).ok());
      }
    }
  }

  Result<void> carry(Wire& wire, const SharedBytes& frame) {
    const size_t link = wire.side_index == 0 ? wire.to - 1 : wire.to;
    const bool reachable = links_up_[link] && nodes_[wire.to].live();
    if (!reachable) {
      if (refuse_when_down_) return TelemetryError::io("peer unreachable");
      return {};
    }
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    std::uniform_int_distribution<uint64_t> delay(1, 3);
    if (chance(random_) < 0.05) return {};
    wire.in_flight.emplace(step_ + delay(random_), frame);
    return {};
  }

  void log_one() {
    uint8_t payload[4];
    store_le(payload, next_number_);
    const uint32_t to[] = {kSinkEndpoint};
    const Packet packet = Packet::create(ty_, to, "heal-source", now_, next_packet_nonce(), ByteView(payload)).value();
    logged_at_.push_back(now_);
    ++next_number_;
    if (Result<void> sent = nodes_[0].router->transmit_message(RouterItem(packet), false); !sent) {
      if (log_errors++ == 0) first_log_error = sent.error().debug_string();
      refused.push_back(next_number_ - 1);
    }
  }

  // (given up, skipped) of the stream's type on a node's sides.
  std::pair<uint64_t, uint64_t> counters_of(Node& node) {
    if (!node.router && !node.relay) return {0, 0};
    const auto sum = [&](const TrafficCounters& stats) {
      std::pair<uint64_t, uint64_t> out{0, 0};
      for (const auto& [side, counters] : stats.sides) {
        if (const auto losses = counters.reliable_losses.find(ty_); losses != counters.reliable_losses.end()) {
          out.first += losses->second.given_up.value;
          out.second += losses->second.skipped.value;
        }
      }
      return out;
    };
    if (node.router) return RouterTestSeam::with_state(*node.router, [&](RouterState& s) { return sum(s.stats); });
    return RelayTestSeam::with_state(*node.relay, [&](RelayState& s) { return sum(s.stats); });
  }
  void note_counters(Node& node) {
    const auto [given_up, skipped] = counters_of(node);
    given_up_ += given_up;
    skipped_ += skipped;
  }

  uint32_t ty_;
  bool relay_in_middle_;
  uint64_t now_;
  uint64_t step_ = 0;
  std::mt19937 random_;
  std::array<bool, kNodes - 1> links_up_{true, true};
  bool refuse_when_down_ = false;
  bool logging_ = true;
  std::array<std::unique_ptr<Wire>, 2 * (kNodes - 1)> wires_;
  std::array<Node, kNodes> nodes_;
  uint32_t next_number_ = 0;
  std::vector<uint64_t> logged_at_;
  uint64_t given_up_ = 0;
  uint64_t skipped_ = 0;
};

}  // namespace vorl::testing
