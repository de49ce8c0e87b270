#pragma once

// Nodes in a line joined by lossy simulated wires, for the reliable links'
// loss tests of the router and of the relay: every packet must arrive, once,
// and in order where the type asks for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "config/builtin_schema.h"
#include "config/runtime_tuning.h"
#include "config/schema_registry.h"
#include "discovery/topology_tables.h"
#include "relay/relay.h"
#include "router/router.h"
#include "router/router_fixture.h"
#include "support/router_test_seam.h"
#include "wire_format/envelope_reader.h"

namespace vorl::testing {

constexpr uint64_t kStepMs = 10;
constexpr uint32_t kEndpoint = 88;
constexpr uint32_t kPackets = 2000;
constexpr size_t kInFlight = 32;

// Routers (and a relay at `relay_at`) in a line joined by wires that lose 30%
// of frames, carry 10% twice and hold each copy for 1 to 5 steps, so that
// frames overtake each other. The first and last nodes are routers. With
// `discovery` every step runs the routers' periodic work, announcements
// included (the relay announces in any case).
class LossyLine {
 public:
  LossyLine(size_t nodes, uint32_t seed, uint64_t* now, size_t relay_at = SIZE_MAX, bool discovery = false)
      : now_(now), random_(seed) {
    for (size_t i = 0; i < nodes; ++i) {
      auto node = std::make_unique<Node>();
      node->discovery = discovery;
      const std::string name = i == relay_at ? "RELAY" : "lossy-" + std::to_string(seed) + "-" + std::to_string(i);
      names_.push_back(name);
      if (i == relay_at) {
        node->relay = std::make_unique<Relay>(std::make_unique<ManualClock>(now_), "RELAY");
      } else {
        RouterConfig config;
        config.hostname = SharedText(name);
        if (i + 1 == nodes) {
          (void)schema_registry().ensure_handler_endpoint(kEndpoint);
          config.handlers = std::make_shared<const std::vector<EndpointHandler>>(std::vector<EndpointHandler>{
              EndpointHandler::for_packets(kEndpoint, [this](const Packet& p) -> Result<void> {
                received.push_back(static_cast<uint32_t>(p.payload()[0] | (p.payload()[1] << 8)));
                return {};
              })});
        }
        node->router = std::make_unique<Router>(std::move(config), std::make_unique<ManualClock>(now_));
      }
      nodes_.push_back(std::move(node));
    }
    for (size_t i = 0; i + 1 < nodes; ++i) {
      auto there = std::make_shared<Wire>(this);
      auto back = std::make_shared<Wire>(this);
      const uint64_t out = nodes_[i]->add_side("next", there->tx());
      const uint64_t in = nodes_[i + 1]->add_side("previous", back->tx());
      there->to = nodes_[i + 1].get();
      there->side = in;
      back->to = nodes_[i].get();
      back->side = out;
      if (i == 0) first_side = out;
      wires_.push_back(there);
      wires_.push_back(back);
    }
  }

  Router& first() { return *nodes_.front()->router; }

  // The links of a line: each node and the next, as an export names them.
  std::vector<TopologyLink> line_links() const {
    std::vector<TopologyLink> links;
    for (size_t i = 0; i + 1 < names_.size(); ++i) {
      links.push_back({std::min(names_[i], names_[i + 1]), std::max(names_[i], names_[i + 1])});
    }
    std::sort(links.begin(), links.end());
    return links;
  }

  // One step of simulated time: frames due are received, then every node
  // runs its queues and timers.
  void step() {
    *now_ += kStepMs;
    ++step_;
    for (auto& wire : wires_) {
      while (!wire->in_flight.empty() && wire->in_flight.begin()->first <= step_) {
        const SharedBytes frame = wire->in_flight.begin()->second;
        wire->in_flight.erase(wire->in_flight.begin());
        if (!wire->to->receive(frame, wire->side)) ++errors;
      }
    }
    for (auto& node : nodes_) {
      if (!node->process()) ++errors;
    }
  }

  uint64_t first_side = 0;
  uint32_t data_type = 0;
  std::vector<uint32_t> received;
  size_t errors = 0;
  size_t data_frames = 0;  // sequenced frames of the data type handed to any wire, copies included
  std::set<std::pair<const void*, uint32_t>> numbered;  // (wire, sequence number) seen once
  std::map<const void*, size_t> frames_per_wire;        // sequenced frames of the data type
  size_t unsequenced = 0;  // frames of the data type that crossed a wire without hop-by-hop service

 private:
  struct Node {
    std::unique_ptr<Router> router;
    std::unique_ptr<Relay> relay;
    bool discovery = false;

    uint64_t add_side(const std::string& name, SideTx tx) {
      return router ? router->add_side(name, std::move(tx), true) : relay->add_side(name, std::move(tx), true);
    }
    Result<void> receive(const SharedBytes& frame, uint64_t side) {
      return router ? router->receive_packed_from_side(frame.span(), side) : relay->rx_packed_from_side(side, frame.span());
    }
    Result<void> process() {
      if (relay) return relay->process_all_queues(0);
      return discovery ? router->periodic_no_timesync(0) : router->process_all_queues_with_timeout(0);
    }
  };
  struct Wire {
    explicit Wire(LossyLine* line) : line(line) {}
    LossyLine* line;
    Node* to = nullptr;
    uint64_t side = 0;
    std::multimap<uint64_t, SharedBytes> in_flight;  // by the step it arrives at

    SideTx tx() {
      return std::make_shared<const PackedSideTx>([this](const SharedBytes& frame) -> Result<void> {
        line->carry(*this, frame);
        return {};
      });
    }
  };

  void carry(Wire& wire, const SharedBytes& frame) {
    if (const Result<RouteHeader> header = peek_checked_route_header(frame.span()); header && header->ty == data_type) {
      if (header->reliable && !(header->reliable->flags & ReliableHeader::kUnsequenced)) {
        ++data_frames;
        ++frames_per_wire[&wire];
        numbered.emplace(&wire, header->reliable->seq);
      } else {
        ++unsequenced;
      }
    }
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    std::uniform_int_distribution<uint64_t> delay(1, 5);
    if (chance(random_) < 0.30) return;
    const int copies = chance(random_) < 0.10 ? 2 : 1;
    for (int i = 0; i < copies; ++i) wire.in_flight.emplace(step_ + delay(random_), frame);
  }

  uint64_t* now_;
  uint64_t step_ = 0;
  std::mt19937 random_;
  std::vector<std::shared_ptr<Wire>> wires_;  // outlive the nodes whose callbacks point at them
  std::vector<std::unique_ptr<Node>> nodes_;
  std::vector<std::string> names_;
};

// Sends kPackets packets of a new type of the mode from the first node over
// the line and checks that the last one receives each once (in order when
// ordered), every hop numbering and acknowledging them. With `discover_ms`
// the nodes first announce themselves for that long (discovery crosses a
// relay), and the first node's export must show the line as it is.
// Changes the runtime tuning: the caller restores it.
inline void run_loss_case(ReliableMode mode, size_t nodes, uint32_t seed, size_t relay_at = SIZE_MAX,
                          uint64_t discover_ms = 0) {
  static uint32_t next_type = 1950;
  const uint32_t ty = next_type++;
  const uint32_t to[] = {kEndpoint};
  (void)schema_registry().ensure_handler_endpoint(kEndpoint);
  ASSERT_TRUE(schema_registry()
                  .register_data_type({.id = ty,
                                       .name = "LOSSY_" + std::to_string(ty),
                                       .shape = PacketShape::dynamic_of(MessageDataType::UInt8),
                                       .endpoints = to,
                                       .reliable = mode})
                  .ok());
  // A wire that loses 30% of frames loses all nine sends a frame gets by
  // default (one and eight resends) once in 50000 frames: over a few
  // thousand packets per hop, a run in ten would see the link give up on one.
  // Giving up is the links' own rule; what is checked here is that nothing
  // is lost, repeated or reordered while they keep trying.
  RuntimeTuningConfig tuning = runtime_tuning().get();
  tuning.reliable_max_retries = 30;
  ASSERT_TRUE(runtime_tuning().set(tuning).ok());
  uint64_t now = 50'000;
  LossyLine line(nodes, seed, &now, relay_at, discover_ms != 0);
  line.data_type = ty;
  for (uint64_t t = 0; t < discover_ms; t += kStepMs) line.step();

  uint32_t sent = 0;
  uint64_t steps = 0;
  const auto held = [&] {
    return RouterTestSeam::with_state(
        line.first(), [&](RouterState& s) { return s.reliable.tx_channel(line.first_side, ty).history.size(); });
  };
  for (; steps < 100'000 && line.received.size() < kPackets; ++steps) {
    while (sent < kPackets && held() < kInFlight) {
      const uint8_t payload[] = {static_cast<uint8_t>(sent), static_cast<uint8_t>(sent >> 8)};
      const Packet packet =
          Packet::create(ty, to, "lossy-source", now, next_packet_nonce(), ByteView(payload)).value();
      ASSERT_TRUE(RouterTestSeam::send_on_side(line.first(), line.first_side, RouterItem(packet), false).ok());
      ++sent;
    }
    line.step();
  }
  // A few more steps: a late copy must not be delivered again.
  for (int i = 0; i < 100; ++i) line.step();

  std::printf("[ loss ] %s over %zu nodes: %zu retransmissions, %llu ms to complete\n",
              mode == ReliableMode::Ordered ? "ordered" : "unordered", nodes, line.data_frames - line.numbered.size(),
              static_cast<unsigned long long>(steps * kStepMs));
  EXPECT_EQ(line.errors, 0u);
  // Every hop numbered every frame, and its neighbour acknowledged them: a
  // frame nobody acknowledges is sent 31 times here.
  EXPECT_EQ(line.unsequenced, 0u);
  for (const auto& [wire, frames] : line.frames_per_wire) {
    EXPECT_LT(frames, 3 * kPackets);
  }
  if (discover_ms != 0) {
    EXPECT_EQ(line.first().export_topology().links, line.line_links());
  }
  ASSERT_EQ(line.received.size(), kPackets);
  std::vector<uint32_t> expected(kPackets);
  for (uint32_t i = 0; i < kPackets; ++i) expected[i] = i;
  if (mode == ReliableMode::Ordered) {
    EXPECT_EQ(line.received, expected);
  } else {
    std::vector<uint32_t> sorted = line.received;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, expected);
  }
}

}  // namespace vorl::testing
