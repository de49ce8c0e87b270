// One node of a simulated network, in a process of its own: a router or a
// relay with its own address book and schema registry, as a deployment runs
// it. The network (support/sim_network.h) drives it over standard input and
// output (support/sim_node_protocol.h): it sets the clock, hands in the
// frames the wires carry, runs periodic, and reads back what the node sent
// and what its sink handler received.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "clock/clock.h"
#include "config/schema_registry.h"
#include "relay/relay.h"
#include "router/router.h"
#include "support/relay_test_seam.h"
#include "support/router_test_seam.h"
#include "support/sim_node_protocol.h"
#include "support/sim_schema.h"

namespace vorl::testing::sim {
namespace {

// Gives the router or relay the time the network last sent, read through a pointer to the host's
// own clock field, so each command that sets that field moves the node's clock before the node
// runs; the field must outlive the clock.
class HostClock final : public Clock {
 public:
  explicit HostClock(const uint64_t* now) : now_(now) {}
  uint64_t now_ms() const override { return *now_; }

 private:
  const uint64_t* now_;
};

// A frame a side transmitted, with that side's port index, held until the next reply hands it to
// the network.
struct Outgoing {
  uint32_t port = 0;
  SharedBytes frame;
};

// After Start, exactly one of router_ and relay_ is set, and every later command picks between
// them by testing router_.
class NodeHost {
 public:
  void start(MessageReader& in) {
    const bool relay = in.u8() != 0;
    name_ = in.text();
    const bool sink = in.u8() != 0;
    const bool app_types = in.u8() != 0;
    // While set, step runs no periodic, so the node first hears its neighbours before it sends
    // anything of its own.
    waits_for_frame_ = in.u8() != 0;
    now_ = in.u64();
    // A node without the application's types registered here learns them from the frames its
    // neighbours send.
    if (app_types) register_stream_types();
    if (relay) {
      relay_ = std::make_unique<Relay>(std::make_unique<HostClock>(&now_), name_);
      return;
    }
    RouterConfig config;
    config.hostname = SharedText(name_);
    if (sink) {
      // The sink handler records the sequence number read from the payload with the current time;
      // the next reply passes them to the network and empties the list.
      config.handlers = std::make_shared<const std::vector<EndpointHandler>>(std::vector<EndpointHandler>{
          EndpointHandler::for_packets(kSinkEndpoint, [this](const Packet& p) -> Result<void> {
            const auto bytes = p.payload();
            deliveries_.emplace_back(stream_seq(bytes.data(), bytes.size()), now_);
            return {};
          })});
    }
    router_ = std::make_unique<Router>(std::move(config), std::make_unique<HostClock>(&now_));
  }

  void add_port(bool hop_by_hop) {
    // A side's port is the number of sides added before it, so it matches the network's per-node
    // port numbering only while AddPort commands arrive in the order the network added wires.
    const auto port = static_cast<uint32_t>(sides_.size());
    // Transmitting only queues the frame; it reaches a wire when the network reads the reply, so
    // nothing a node sends arrives within the same step.
    SideTx tx = std::make_shared<const PackedSideTx>([this, port](const SharedBytes& frame) -> Result<void> {
      outgoing_.push_back({port, frame});
      return {};
    });
    const std::string side_name = "wire-" + std::to_string(port);
    sides_.push_back(router_ ? router_->add_side(side_name, std::move(tx), hop_by_hop)
                             : relay_->add_side(side_name, std::move(tx), hop_by_hop));
  }

  void step(MessageReader& in) {
    now_ = in.u64();
    const uint32_t count = in.u32();
    for (uint32_t i = 0; i < count && !in.bad(); ++i) {
      const uint32_t port = in.u32();
      const std::vector<uint8_t> frame = in.bytes();
      // A frame for a port not yet added is dropped and does not end the wait for a first frame.
      if (port >= sides_.size()) continue;
      waits_for_frame_ = false;
      const ByteView bytes(frame.data(), frame.size());
      note(router_ ? router_->receive_packed_from_side(bytes, sides_[port])
                   : relay_->rx_packed_from_side(sides_[port], bytes),
           receive_errors_);
    }
    // Periodic runs once per step, after all of that step's arrivals, and a failure is counted
    // rather than stopping the host.
    if (!waits_for_frame_) note(router_ ? router_->periodic(0) : relay_->periodic(0), periodic_errors_);
  }

  bool log(MessageReader& in) {
    now_ = in.u64();
    const uint32_t ty = in.u32();
    const bool at_once = in.u8() != 0;
    const std::vector<uint8_t> payload = in.bytes();
    // A relay cannot log, so the answer is false.
    if (!router_) return false;
    return at_once ? router_->send_log_bytes(ty, payload).ok() : router_->queue_log_bytes(ty, payload).ok();
  }

  void topology(MessageReader& in, MessageWriter& out) {
    now_ = in.u64();
    const TopologySnapshot snapshot = router_ ? router_->export_topology() : relay_->export_topology();
    out.u32(static_cast<uint32_t>(snapshot.routers.size()));
    for (const TopologyBoard& board : snapshot.routers) {
      out.text(board.sender_id).u32(static_cast<uint32_t>(board.connections.size()));
      for (const std::string& other : board.connections) out.text(other);
    }
  }

  // Given up and skipped frames of `ty`, over this node's sides.
  uint64_t losses(uint32_t ty) {
    // Adds given-up and skipped counts for `ty` over every side; a side with no entry for `ty`
    // adds nothing.
    const auto sum = [ty](const TrafficCounters& stats) {
      uint64_t total = 0;
      for (const auto& [side, counters] : stats.sides) {
        if (const auto found = counters.reliable_losses.find(ty); found != counters.reliable_losses.end())
          total += found->second.given_up.value + found->second.skipped.value;
      }
      return total;
    };
    if (router_) return RouterTestSeam::with_state(*router_, [&](RouterState& s) { return sum(s.stats); });
    return RelayTestSeam::with_state(*relay_, [&](RelayState& s) { return sum(s.stats); });
  }

  void identity(MessageReader& in, MessageWriter& out) {
    const std::string hostname = in.text();
    if (!router_) {
      // A relay has no address book, so it reports its own sender id as unresolved with zero birth
      // and owner hash.
      out.text(relay_->sender_id().view()).u8(0).u64(0).u64(0);
      return;
    }
    const std::optional<PeerAddress> peer = router_->resolve_hostname(hostname);
    out.text(router_->sender_id().view()).u8(peer ? 1 : 0);
    out.u64(peer ? peer->birth_ms : 0).u64(peer ? peer->owner_hash : 0);
  }


  // What the node did since the last reply, which it starts.
  MessageWriter reply() {
    // Written in the field order that the network's take_common reads, then cleared, so each
    // frame, delivery and error is reported in exactly one reply.
    MessageWriter out;
    out.u32(static_cast<uint32_t>(outgoing_.size()));
    for (const Outgoing& sent : outgoing_) out.u32(sent.port).bytes(sent.frame.data(), sent.frame.size());
    out.u32(static_cast<uint32_t>(deliveries_.size()));
    for (const auto& [seq, at] : deliveries_) out.u32(seq).u64(at);
    out.u32(receive_errors_).u32(periodic_errors_).text(first_error_);
    outgoing_.clear();
    deliveries_.clear();
    receive_errors_ = 0;
    periodic_errors_ = 0;
    first_error_.clear();
    return out;
  }

 private:
  // Counts the failure under the given counter and keeps only the first error text since the last
  // reply.
  void note(const Result<void>& result, uint32_t& errors) {
    if (result) return;
    ++errors;
    if (first_error_.empty()) first_error_ = name_ + ": " + result.error().debug_string();
  }

  std::string name_;
  uint64_t now_ = 0;
  bool waits_for_frame_ = false;  // started hearing first, and nothing came in yet
  std::unique_ptr<Router> router_;
  std::unique_ptr<Relay> relay_;
  // The side ids that add_side returned, indexed by port.
  std::vector<uint64_t> sides_;  // by port
  std::vector<Outgoing> outgoing_;
  std::vector<std::pair<uint32_t, uint64_t>> deliveries_;
  uint32_t receive_errors_ = 0;
  uint32_t periodic_errors_ = 0;
  std::string first_error_;
};

// Handles one message per command, and each command, including Start and AddPort, gets one reply:
// the common part first, then that command's own fields.
int serve() {
  NodeHost host;
  for (;;) {
    std::optional<MessageReader> in = MessageReader::receive(STDIN_FILENO);
    // End of input or a failed read means the network closed the pipe, so the host ends with
    // status 0.
    if (!in) return 0;  // the network is gone
    const auto command = static_cast<Command>(in->u8());
    MessageWriter extra;
    switch (command) {
      case Command::Start: host.start(*in); break;
      case Command::AddPort: host.add_port(in->u8() != 0); break;
      case Command::Step: host.step(*in); break;
      case Command::Log: extra.u8(host.log(*in) ? 1 : 0); break;
      case Command::Topology: host.topology(*in, extra); break;
      case Command::Losses: extra.u64(host.losses(in->u32())); break;
      case Command::Identity: host.identity(*in, extra); break;
      case Command::Quit: return 0;
      default: std::fprintf(stderr, "sim node: unknown command\n"); return 2;
    }
    // A message that ran short is caught only after its command ran, and ends the host with status
    // 2, which the network's quit reports as a test failure.
    if (in->bad()) {
      std::fprintf(stderr, "sim node: a message ended early\n");
      return 2;
    }
    MessageWriter out = host.reply();
    out.append(extra);
    // If the reply cannot be written, the network has gone, so the host ends with status 0.
    if (!out.send(STDOUT_FILENO)) return 0;
  }
}

}  // namespace
}  // namespace vorl::testing::sim

int main() { return vorl::testing::sim::serve(); }
