#pragma once

// A whole network of routers and relays in one process, joined by simulated
// wires that lose, duplicate, delay and reorder frames with a seeded random
// sequence, on one clock the test advances. Nodes can be stopped, restarted
// with fresh state under the same name on the same wires, or started late;
// a wire can go down for a while. What the sink's endpoint handler receives
// is recorded with the time it arrived.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "config/schema_registry.h"
#include "relay/relay.h"
#include "relay/relay_fixture.h"
#include "router/router.h"
#include "router/router_fixture.h"
#include "support/router_test_seam.h"
#include "wire_format/envelope_reader.h"

namespace vorl::testing::sim {

constexpr uint64_t kStepMs = 10;
// The endpoint the sink serves and the stream's types go to.
constexpr uint32_t kSinkEndpoint = 91;

// One direction's behaviour of a wire, the same for every sender on it.
struct WireOptions {
  double loss = 0.30;
  double duplicate = 0.10;
  uint32_t min_delay_steps = 1;
  uint32_t max_delay_steps = 5;
  bool hop_by_hop = true;  // the sides on the wire use hop-by-hop reliability (both ways alike)
};
inline WireOptions lossy() { return {}; }
inline WireOptions clean() { return {.loss = 0, .duplicate = 0, .min_delay_steps = 1, .max_delay_steps = 1}; }

// What the sink's handler received, in order.
struct Delivery {
  uint32_t seq = 0;
  uint64_t at_ms = 0;
};

// Frames of the watched data type one node handed to one wire.
struct FrameCount {
  uint64_t numbered = 0;    // carrying a hop-by-hop sequence number
  uint64_t unnumbered = 0;  // without one, or marked unsequenced
};

class SimNetwork {
 public:
  explicit SimNetwork(uint32_t seed, uint64_t start_ms = 1'000'000) : seed_(seed), now_(start_ms) {}
  SimNetwork(const SimNetwork&) = delete;
  SimNetwork& operator=(const SimNetwork&) = delete;
  ~SimNetwork() {
    // The nodes go first: their side callbacks point into the wires.
    for (auto& node : nodes_) node->stop();
  }

  // A router named `name`; `sink` gives it the handler of the sink endpoint.
  size_t add_router(const std::string& name, bool sink = false) {
    auto node = std::make_unique<Node>(this, name, false, sink);
    node->start();
    nodes_.push_back(std::move(node));
    return nodes_.size() - 1;
  }
  size_t add_relay(const std::string& name = "RELAY") {
    auto node = std::make_unique<Node>(this, name, true, false);
    node->start();
    nodes_.push_back(std::move(node));
    return nodes_.size() - 1;
  }

  // One wire that every listed node transmits onto and every other listed
  // node hears: two nodes make a point-to-point link, more a shared medium.
  // Each node gets one side on it.
  size_t link(const std::vector<size_t>& members, WireOptions options = lossy()) {
    auto wire = std::make_unique<Wire>();
    wire->options = options;
    wire->random.seed(seed_ * 7919u + static_cast<uint32_t>(wires_.size()) * 104729u + 17u);
    const size_t index = wires_.size();
    for (size_t member : members) {
      wire->ports.push_back(Port{member, 0});
      nodes_[member]->ports.push_back({index, wire->ports.size() - 1});
    }
    wires_.push_back(std::move(wire));
    for (size_t member : members) {
      if (nodes_[member]->up()) nodes_[member]->add_side(nodes_[member]->ports.back());
    }
    return index;
  }

  // --- events
  // Destroys the node: what it held is gone, frames sent to it are dropped.
  void stop(size_t node) { nodes_[node]->stop(); }
  // A new node object with the same name, on the same wires, fresh state.
  void start(size_t node) { nodes_[node]->start(); }
  // Started, but its host runs nothing until a frame came in: the node hears
  // its neighbours before it first announces.
  void start_hearing_first(size_t node) { nodes_[node]->start(true); }
  void restart(size_t node) {
    stop(node);
    start(node);
  }
  bool up(size_t node) const { return nodes_[node]->up(); }
  // A wire that carries nothing, either way, while down.
  void set_outage(size_t wire, bool down) { wires_[wire]->down = down; }

  // --- time
  // One step: due frames reach their receivers, then every node's periodic.
  void step() {
    now_ += kStepMs;
    ++step_;
    for (auto& wire : wires_) {
      while (!wire->in_flight.empty() && wire->in_flight.begin()->first <= step_) {
        const InFlight frame = wire->in_flight.begin()->second;
        wire->in_flight.erase(wire->in_flight.begin());
        const Port& port = wire->ports[frame.to_port];
        Node& to = *nodes_[port.node];
        if (to.up() && !to.receive(frame.bytes, port.side)) ++receive_errors;
      }
    }
    for (auto& node : nodes_) {
      if (node->up() && !node->periodic()) ++periodic_errors;
    }
  }
  void run_for(uint64_t ms) {
    for (uint64_t t = 0; t < ms; t += kStepMs) step();
  }
  uint64_t now() const { return now_; }
  uint64_t* clock() { return &now_; }

  // --- what a test looks at
  Router* router(size_t node) { return nodes_[node]->router.get(); }
  const std::string& name(size_t node) const { return nodes_[node]->name; }
  size_t node_count() const { return nodes_.size(); }
  const std::vector<Delivery>& deliveries() const { return deliveries_; }
  // Frames of this type are counted per wire and sending node.
  void watch_type(uint32_t ty) { watched_type_ = ty; }
  FrameCount frames(size_t wire, size_t from_node) const {
    const auto found = wires_[wire]->counts.find(from_node);
    return found == wires_[wire]->counts.end() ? FrameCount{} : found->second;
  }
  // Frames of the watched type that senders gave up and receivers moved
  // past, over every node object that ever ran.
  uint64_t counted_losses() {
    uint64_t total = stopped_losses_;
    for (auto& node : nodes_) total += node->counted_losses(watched_type_);
    return total;
  }

  // Frames of the watched type that a node put onto a point-to-point wire
  // toward a neighbour nearer `source` (in wires): a stream from `source`
  // travelling back toward it.
  uint64_t frames_toward(size_t source) const {
    std::vector<size_t> hops(nodes_.size(), SIZE_MAX);
    std::vector<size_t> next{source};
    hops[source] = 0;
    for (size_t i = 0; i < next.size(); ++i) {
      for (const auto& wire : wires_) {
        const bool member = std::ranges::any_of(wire->ports, [&](const Port& p) { return p.node == next[i]; });
        if (!member) continue;
        for (const Port& p : wire->ports) {
          if (hops[p.node] != SIZE_MAX) continue;
          hops[p.node] = hops[next[i]] + 1;
          next.push_back(p.node);
        }
      }
    }
    uint64_t back = 0;
    for (const auto& wire : wires_) {
      if (wire->ports.size() != 2) continue;
      for (const auto& [from, count] : wire->counts) {
        const size_t to = wire->ports[0].node == from ? wire->ports[1].node : wire->ports[0].node;
        if (hops[to] < hops[from]) back += count.numbered + count.unnumbered;
      }
    }
    return back;
  }

  // The names each running node's discovery knows, and the links between
  // them (each as a sorted pair), from its exported topology.
  struct View {
    std::set<std::string> names;
    std::set<std::pair<std::string, std::string>> links;
  };
  View topology(size_t node) {
    View view;
    const TopologySnapshot snapshot = nodes_[node]->topology();
    for (const TopologyBoard& board : snapshot.routers) {
      view.names.insert(board.sender_id);
      for (const std::string& other : board.connections) view.links.insert(std::minmax(board.sender_id, other));
    }
    return view;
  }
  // The network as built, of the running nodes.
  View truth() const {
    View view;
    for (const auto& node : nodes_)
      if (node->up()) view.names.insert(node->name);
    for (const auto& wire : wires_) {
      for (const Port& a : wire->ports) {
        for (const Port& b : wire->ports) {
          if (a.node != b.node && nodes_[a.node]->up() && nodes_[b.node]->up())
            view.links.insert(std::minmax(nodes_[a.node]->name, nodes_[b.node]->name));
        }
      }
    }
    return view;
  }
  // Empty when every running node knows exactly the running nodes and the
  // wires between them; else what differs, node by node.
  std::string topology_disagreement() {
    const View expected = truth();
    std::string out;
    for (size_t i = 0; i < nodes_.size(); ++i) {
      if (!up(i)) continue;
      const View seen = topology(i);
      if (seen.names == expected.names && seen.links == expected.links) continue;
      out += name(i) + " knows {";
      for (const std::string& n : seen.names) out += n + " ";
      out += "} links {";
      for (const auto& [a, b] : seen.links) out += a + "-" + b + " ";
      out += "}; ";
    }
    return out;
  }

  // Empty when every node runs, topology_disagreement() is empty, and every
  // router keeps its own name (not renamed as a duplicate of itself) and is
  // resolved by each router that hears its ADDRESS to its current
  // incarnation; else what differs.
  std::string discovery_disagreement() {
    std::string out;
    for (size_t i = 0; i < nodes_.size(); ++i) {
      if (!up(i)) out += name(i) + " is not running; ";
    }
    out += topology_disagreement();
    for (size_t i = 0; i < nodes_.size(); ++i) {
      Router* own = router(i);
      if (own == nullptr) continue;
      if (own->sender_id().view() != name(i)) out += name(i) + " is named " + own->sender_id().str() + "; ";
      const std::optional<PeerAddress> self = own->resolve_hostname(name(i));
      for (size_t hearer : address_hearers(i)) {
        const std::optional<PeerAddress> seen = router(hearer)->resolve_hostname(name(i));
        if (self && seen && seen->birth_ms == self->birth_ms && seen->owner_hash == self->owner_hash) continue;
        out += name(hearer) + " resolves " + name(i) + " to " +
               (seen ? "birth " + std::to_string(seen->birth_ms) : std::string("nothing")) + "; ";
      }
    }
    return out;
  }
  // The running routers that hear the node's ADDRESS: on a wire with it, or
  // beyond running relays only, which pass it on.
  std::vector<size_t> address_hearers(size_t node) const {
    std::vector<bool> reached(nodes_.size(), false);
    std::vector<size_t> passing{node};
    std::vector<size_t> hearers;
    reached[node] = true;
    for (size_t k = 0; k < passing.size(); ++k) {
      for (const auto& wire : wires_) {
        if (std::ranges::none_of(wire->ports, [&](const Port& p) { return p.node == passing[k]; })) continue;
        for (const Port& p : wire->ports) {
          if (reached[p.node] || !up(p.node)) continue;
          reached[p.node] = true;
          (nodes_[p.node]->relay ? passing : hearers).push_back(p.node);
        }
      }
    }
    return hearers;
  }

  size_t receive_errors = 0;
  size_t periodic_errors = 0;

 private:
  struct Port {
    size_t node = 0;
    uint64_t side = 0;  // the side id on the node's current object
  };
  struct InFlight {
    size_t to_port = 0;
    SharedBytes bytes;
  };
  struct Wire {
    WireOptions options;
    std::vector<Port> ports;
    std::multimap<uint64_t, InFlight> in_flight;  // by the step it arrives at
    std::mt19937 random;
    bool down = false;
    std::map<size_t, FrameCount> counts;  // by sending node
  };
  struct PortRef {
    size_t wire = 0;
    size_t port = 0;
  };

  class Node {
   public:
    Node(SimNetwork* network, std::string name, bool relay, bool sink)
        : name(std::move(name)), network_(network), relay_(relay), sink_(sink) {}

    bool up() const { return router || relay; }
    void stop() {
      network_->stopped_losses_ += counted_losses(network_->watched_type_);
      router.reset();
      relay.reset();
    }
    void start(bool hears_first = false) {
      if (up()) return;
      waits_for_frame = hears_first;
      if (relay_) {
        relay = std::make_unique<Relay>(std::make_unique<ManualClock>(&network_->now_), name);
      } else {
        RouterConfig config;
        config.hostname = SharedText(name);
        if (sink_) {
          (void)schema_registry().ensure_handler_endpoint(kSinkEndpoint);
          SimNetwork* network = network_;
          config.handlers = std::make_shared<const std::vector<EndpointHandler>>(std::vector<EndpointHandler>{
              EndpointHandler::for_packets(kSinkEndpoint, [network](const Packet& p) -> Result<void> {
                const auto bytes = p.payload();
                uint32_t seq = 0;
                for (size_t i = 0; i < 4 && i < bytes.size(); ++i) seq |= static_cast<uint32_t>(bytes[i]) << (8 * i);
                network->deliveries_.push_back({seq, network->now_});
                return {};
              })});
        }
        router = std::make_unique<Router>(std::move(config), std::make_unique<ManualClock>(&network_->now_));
      }
      for (const PortRef& port : ports) add_side(port);
    }
    void add_side(const PortRef& ref) {
      SimNetwork* network = network_;
      const size_t wire = ref.wire;
      const size_t port = ref.port;
      SideTx tx = std::make_shared<const PackedSideTx>([network, wire, port](const SharedBytes& frame) -> Result<void> {
        network->carry(wire, port, frame);
        return {};
      });
      const std::string side_name = "wire-" + std::to_string(wire);
      const bool hop_by_hop = network_->wires_[wire]->options.hop_by_hop;
      network_->wires_[wire]->ports[port].side = router ? router->add_side(side_name, std::move(tx), hop_by_hop)
                                                        : relay->add_side(side_name, std::move(tx), hop_by_hop);
    }
    Result<void> receive(const SharedBytes& frame, uint64_t side) {
      waits_for_frame = false;
      return router ? router->receive_packed_from_side(frame.span(), side)
                    : relay->rx_packed_from_side(side, frame.span());
    }
    Result<void> periodic() {
      if (waits_for_frame) return {};
      return router ? router->periodic(0) : relay->periodic(0);
    }
    TopologySnapshot topology() { return router ? router->export_topology() : relay->export_topology(); }
    // Given up and skipped frames of `ty`, over this object's sides.
    uint64_t counted_losses(uint32_t ty) {
      const auto sum = [ty](const TrafficCounters& stats) {
        uint64_t total = 0;
        for (const auto& [side, counters] : stats.sides) {
          if (const auto losses = counters.reliable_losses.find(ty); losses != counters.reliable_losses.end())
            total += losses->second.given_up.value + losses->second.skipped.value;
        }
        return total;
      };
      if (router) return RouterTestSeam::with_state(*router, [&](RouterState& s) { return sum(s.stats); });
      if (relay) return RelayTestSeam::with_state(*relay, [&](RelayState& s) { return sum(s.stats); });
      return 0;
    }

    const std::string name;
    std::vector<PortRef> ports;
    std::unique_ptr<Router> router;
    std::unique_ptr<Relay> relay;
    bool waits_for_frame = false;  // started hearing first, and nothing came in yet

   private:
    SimNetwork* network_;
    bool relay_;
    bool sink_;
  };

  // A frame one port put on the wire reaches every other port, each copy
  // lost, doubled and delayed on its own.
  void carry(size_t wire_index, size_t from_port, const SharedBytes& frame) {
    Wire& wire = *wires_[wire_index];
    if (watched_type_ != 0) {
      if (const Result<RouteHeader> header = peek_checked_route_header(frame.span());
          header && header->ty == watched_type_) {
        FrameCount& count = wire.counts[wire.ports[from_port].node];
        const bool numbered = header->reliable && (header->reliable->flags & ReliableHeader::kUnsequenced) == 0;
        ++(numbered ? count.numbered : count.unnumbered);
      }
    }
    if (wire.down) return;
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    std::uniform_int_distribution<uint32_t> delay(wire.options.min_delay_steps, wire.options.max_delay_steps);
    for (size_t to = 0; to < wire.ports.size(); ++to) {
      if (to == from_port) continue;
      if (chance(wire.random) < wire.options.loss) continue;
      const int copies = chance(wire.random) < wire.options.duplicate ? 2 : 1;
      for (int i = 0; i < copies; ++i) wire.in_flight.emplace(step_ + delay(wire.random), InFlight{to, frame});
    }
  }

  uint32_t seed_;
  uint64_t now_;
  uint64_t step_ = 0;
  uint32_t watched_type_ = 0;
  uint64_t stopped_losses_ = 0;  // counted by node objects since stopped
  std::vector<Delivery> deliveries_;
  std::vector<std::unique_ptr<Wire>> wires_;
  std::vector<std::unique_ptr<Node>> nodes_;
};

}  // namespace vorl::testing::sim
