#pragma once

// A whole network of routers and relays, each node in a process of its own
// (support/sim_node_host.cpp) as a deployment runs them: every node has its
// own address book and schema registry. This process joins them by
// simulated wires that lose, duplicate, delay and reorder frames with a
// seeded random sequence, on one clock the test advances. Nodes can be
// stopped, restarted as a new process under the same name on the same
// wires, or started late; a wire can go down for a while. What the sink's
// endpoint handler receives is recorded with the time it arrived.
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

#include "config/builtin_schema.h"
#include "support/sim_node_process.h"
#include "support/sim_schema.h"
#include "wire_format/envelope_reader.h"

namespace vorl::testing::sim {

constexpr uint64_t kStepMs = 10;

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
    for (auto& node : nodes_) node->stop();
  }

  // What a node's host registers of the application's schema itself; a node
  // without it learns it from its neighbours.
  enum class Schema : uint8_t { Registered, Learned };

  // A router named `name`; `sink` gives it the handler of the sink endpoint.
  size_t add_router(const std::string& name, bool sink = false, Schema schema = Schema::Registered) {
    return add_node(name, false, sink, schema);
  }
  size_t add_relay(const std::string& name = "RELAY", Schema schema = Schema::Registered) {
    return add_node(name, true, false, schema);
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
      wire->ports.push_back(Port{member, static_cast<uint32_t>(nodes_[member]->ports.size())});
      nodes_[member]->ports.push_back({index, wire->ports.size() - 1});
    }
    wires_.push_back(std::move(wire));
    for (size_t member : members) {
      if (nodes_[member]->up()) nodes_[member]->add_port(nodes_[member]->ports.back());
    }
    return index;
  }

  // --- events
  // Ends the node's process: what it held is gone, frames sent to it are dropped.
  void stop(size_t node) { nodes_[node]->stop(); }
  // A new process for the node, with the same name, on the same wires.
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
  // One step: every running node is handed the frames due to reach it, in
  // the order of the wires, and runs its periodic. The nodes work at once;
  // what they sent goes onto the wires in the order of the nodes, so a seed
  // gives the same run every time.
  void step() {
    now_ += kStepMs;
    ++step_;
    std::vector<std::vector<Arrival>> arrivals(nodes_.size());
    for (auto& wire : wires_) {
      while (!wire->in_flight.empty() && wire->in_flight.begin()->first <= step_) {
        const InFlight frame = wire->in_flight.begin()->second;
        wire->in_flight.erase(wire->in_flight.begin());
        const Port& port = wire->ports[frame.to_port];
        if (!nodes_[port.node]->up()) continue;
        note_acknowledgement(port.node, frame.bytes);
        arrivals[port.node].push_back({port.port_on_node, frame.bytes});
      }
    }
    for (size_t i = 0; i < nodes_.size(); ++i) nodes_[i]->post_step(now_, arrivals[i]);
    for (auto& node : nodes_) node->finish_step();
  }
  void run_for(uint64_t ms) {
    for (uint64_t t = 0; t < ms; t += kStepMs) step();
  }
  uint64_t now() const { return now_; }

  // --- what a test does and looks at
  // Logs a payload of `ty` on a running router, at once or through its
  // transmit queue; whether the router accepted it.
  bool log(size_t node, uint32_t ty, const std::vector<uint8_t>& payload, bool at_once) {
    return nodes_[node]->log(now_, ty, payload, at_once);
  }
  const std::string& name(size_t node) const { return nodes_[node]->name; }
  size_t node_count() const { return nodes_.size(); }
  const std::vector<Delivery>& deliveries() const { return deliveries_; }
  // Frames of this type are counted per wire and sending node.
  void watch_type(uint32_t ty) { watched_type_ = ty; }
  FrameCount frames(size_t wire, size_t from_node) const {
    const auto found = wires_[wire]->counts.find(from_node);
    return found == wires_[wire]->counts.end() ? FrameCount{} : found->second;
  }
  // The same over every wire of the node.
  FrameCount frames_from(size_t node) const {
    FrameCount total;
    for (size_t wire = 0; wire < wires_.size(); ++wire) {
      const FrameCount count = frames(wire, node);
      total.numbered += count.numbered;
      total.unnumbered += count.unnumbered;
    }
    return total;
  }
  // End-to-end acknowledgements that reached `node`: distinct packet ids.
  void watch_acknowledgements_to(size_t node) { acknowledged_node_ = node; }
  size_t acknowledgements() const { return acknowledged_ids_.size(); }
  // Frames of the watched type that senders gave up and receivers moved
  // past, over every node process that ever ran.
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
    for (const Board& board : nodes_[node]->topology()) {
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
      if (nodes_[i]->relay || !up(i)) continue;
      const Identity self = nodes_[i]->identity(name(i));
      if (self.sender_id != name(i)) out += name(i) + " is named " + self.sender_id + "; ";
      for (size_t hearer : address_hearers(i)) {
        const Identity seen = nodes_[hearer]->identity(name(i));
        if (self.resolved && seen.resolved && seen.birth_ms == self.birth_ms && seen.owner_hash == self.owner_hash)
          continue;
        out += name(hearer) + " resolves " + name(i) + " to " +
               (seen.resolved ? "birth " + std::to_string(seen.birth_ms) : std::string("nothing")) + "; ";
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
  std::string first_error;  // the first failed call's node and error

 private:
  struct Port {
    size_t node = 0;
    uint32_t port_on_node = 0;  // the node's own count of its wires, in the order they were added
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
  struct Arrival {
    uint32_t port = 0;
    SharedBytes frame;
  };
  struct Identity {
    std::string sender_id;
    bool resolved = false;
    uint64_t birth_ms = 0;
    uint64_t owner_hash = 0;
  };
  struct Board {
    std::string sender_id;
    std::vector<std::string> connections;
  };

  // One node: while up, a process of the node host runs it.
  class Node {
   public:
    Node(SimNetwork* network, std::string name, bool relay, bool sink, Schema schema)
        : name(std::move(name)), relay(relay), network_(network), sink_(sink), schema_(schema) {}

    bool up() const { return process_ != nullptr && !process_->gone(); }
    void stop() {
      if (!process_) return;
      network_->stopped_losses_ += counted_losses(network_->watched_type_);
      process_.reset();
    }
    void start(bool hears_first = false) {
      if (process_) return;
      process_ = NodeProcess::spawn(name);
      if (!process_) return;
      MessageWriter start(Command::Start);
      start.u8(relay ? 1 : 0).text(name).u8(sink_ ? 1 : 0).u8(schema_ == Schema::Registered ? 1 : 0);
      start.u8(hears_first ? 1 : 0).u64(network_->now_);
      call(start);
      for (const PortRef& port : ports) add_port(port);
    }
    void add_port(const PortRef& ref) {
      call(std::move(MessageWriter(Command::AddPort).u8(network_->wires_[ref.wire]->options.hop_by_hop ? 1 : 0)));
    }

    void post_step(uint64_t now_ms, const std::vector<Arrival>& arrivals) {
      stepping_ = false;
      if (!up()) return;
      MessageWriter step(Command::Step);
      step.u64(now_ms).u32(static_cast<uint32_t>(arrivals.size()));
      for (const Arrival& arrival : arrivals) step.u32(arrival.port).bytes(arrival.frame.data(), arrival.frame.size());
      stepping_ = process_->post(step);
    }
    void finish_step() {
      if (!stepping_) return;
      stepping_ = false;
      if (std::optional<MessageReader> reply = process_->receive()) take_common(*reply);
    }

    bool log(uint64_t now_ms, uint32_t ty, const std::vector<uint8_t>& payload, bool at_once) {
      MessageWriter log(Command::Log);
      log.u64(now_ms).u32(ty).u8(at_once ? 1 : 0).bytes(payload.data(), payload.size());
      std::optional<MessageReader> reply = call(log);
      return reply && reply->u8() != 0;
    }
    std::vector<Board> topology() {
      std::vector<Board> boards;
      std::optional<MessageReader> reply = call(std::move(MessageWriter(Command::Topology).u64(network_->now_)));
      if (!reply) return boards;
      const uint32_t count = reply->u32();
      for (uint32_t i = 0; i < count && !reply->bad(); ++i) {
        Board& board = boards.emplace_back(Board{reply->text(), {}});
        const uint32_t connections = reply->u32();
        for (uint32_t c = 0; c < connections && !reply->bad(); ++c) board.connections.push_back(reply->text());
      }
      return boards;
    }
    // Given up and skipped frames of `ty`, over this process's sides.
    uint64_t counted_losses(uint32_t ty) {
      std::optional<MessageReader> reply = call(std::move(MessageWriter(Command::Losses).u32(ty)));
      return reply ? reply->u64() : 0;
    }
    Identity identity(const std::string& hostname) {
      Identity out;
      std::optional<MessageReader> reply = call(std::move(MessageWriter(Command::Identity).text(hostname)));
      if (!reply) return out;
      out.sender_id = reply->text();
      out.resolved = reply->u8() != 0;
      out.birth_ms = reply->u64();
      out.owner_hash = reply->u64();
      return out;
    }

    const std::string name;
    const bool relay;
    std::vector<PortRef> ports;

   private:
    // The reply to a command, its common part already taken in.
    std::optional<MessageReader> call(const MessageWriter& command) {
      if (!up()) return std::nullopt;
      std::optional<MessageReader> reply = process_->call(command);
      if (reply) take_common(*reply);
      return reply;
    }
    // What the node sent goes onto its wires; what it delivered and the
    // calls that failed are counted.
    void take_common(MessageReader& reply) {
      const uint32_t frames = reply.u32();
      for (uint32_t i = 0; i < frames && !reply.bad(); ++i) {
        const uint32_t port = reply.u32();
        const std::vector<uint8_t> bytes = reply.bytes();
        if (port < ports.size()) network_->carry(ports[port].wire, ports[port].port, SharedBytes(ByteView(bytes)));
      }
      const uint32_t deliveries = reply.u32();
      for (uint32_t i = 0; i < deliveries && !reply.bad(); ++i) {
        const uint32_t seq = reply.u32();
        network_->deliveries_.push_back({seq, reply.u64()});
      }
      network_->receive_errors += reply.u32();
      network_->periodic_errors += reply.u32();
      const std::string error = reply.text();
      if (network_->first_error.empty()) network_->first_error = error;
      if (reply.bad()) ADD_FAILURE() << "node process " << name << " sent a short reply";
    }

    SimNetwork* network_;
    bool sink_;
    Schema schema_;
    std::unique_ptr<NodeProcess> process_;
    bool stepping_ = false;  // a step was posted and its reply not yet read
  };

  size_t add_node(const std::string& name, bool relay, bool sink, Schema schema) {
    // This process reads the frames it carries with the application's schema.
    register_stream_types();
    auto node = std::make_unique<Node>(this, name, relay, sink, schema);
    node->start();
    nodes_.push_back(std::move(node));
    return nodes_.size() - 1;
  }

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

  // An end-to-end acknowledgement reaching the watched node: type 1, an
  // 8-byte payload and a destination list naming the acknowledger.
  void note_acknowledgement(size_t node, const SharedBytes& frame) {
    if (node != acknowledged_node_) return;
    const Result<RouteHeader> header = peek_checked_route_header(frame.span());
    if (!header || header->ty != kReliableAckType) return;
    const Result<Packet> packet = unpack_packet(frame.span());
    if (!packet || packet->destinations().empty() || packet->data_size() != 8) return;
    acknowledged_ids_.insert(stream_seq(packet->payload().data(), 4) |
                             static_cast<uint64_t>(stream_seq(packet->payload().data() + 4, 4)) << 32);
  }

  uint32_t seed_;
  uint64_t now_;
  uint64_t step_ = 0;
  uint32_t watched_type_ = 0;
  uint64_t stopped_losses_ = 0;  // counted by node processes since stopped
  size_t acknowledged_node_ = SIZE_MAX;
  std::set<uint64_t> acknowledged_ids_;
  std::vector<Delivery> deliveries_;
  std::vector<std::unique_ptr<Wire>> wires_;
  std::vector<std::unique_ptr<Node>> nodes_;
};

}  // namespace vorl::testing::sim
