#pragma once

// Nodes in a line that find each other by discovery alone, on wires that
// carry each frame one step later and can be cut, with nodes that can be
// restarted (the node object destroyed and a new one made with the same
// name on the same wires) or started late. For the discovery recovery tests
// of the router and of the relay.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "relay/relay.h"
#include "router/router.h"
#include "router/router_fixture.h"

namespace vorl::testing {

class DiscoveryLine {
 public:
  static constexpr uint64_t kStepMs = 50;

  // Names the nodes; the one at `relay_at` is a relay. No node runs yet.
  DiscoveryLine(std::vector<std::string> names, uint64_t* now, size_t relay_at = SIZE_MAX, bool reliable = false)
      : names_(std::move(names)), now_(now), relay_at_(relay_at), reliable_(reliable), nodes_(names_.size()) {
    for (size_t i = 0; i + 1 < names_.size(); ++i) {
      links_.push_back({std::make_shared<Wire>(this, i + 1, true), std::make_shared<Wire>(this, i, false)});
    }
  }
  ~DiscoveryLine() {
    // The nodes go first: their side callbacks point at the wires.
    for (auto& node : nodes_) node.reset();
  }

  void start_all() {
    for (size_t i = 0; i < names_.size(); ++i) start(i);
  }

  // A new node object under the node's name, on the wires to its neighbours.
  // With `hears_first`, its host runs nothing until a frame came in: it
  // hears its neighbours before it first announces.
  void start(size_t i, bool hears_first = false) {
    auto node = std::make_unique<Node>();
    if (i == relay_at_) {
      node->relay = std::make_unique<Relay>(std::make_unique<ManualClock>(now_), names_[i]);
    } else {
      node->router = make_router(named(names_[i]), now_);
    }
    if (i > 0) node->side_to_previous = node->add_side("previous", links_[i - 1].back->tx(), reliable_);
    if (i + 1 < names_.size()) node->side_to_next = node->add_side("next", links_[i].forth->tx(), reliable_);
    node->waits_for_frame = hears_first;
    nodes_[i] = std::move(node);
  }

  // The node's process ends: nothing of it is left.
  void stop(size_t i) { nodes_[i].reset(); }

  // Every frame on the link between node i and node i + 1 is dropped, both ways.
  void cut(size_t i, bool down) { links_[i].down = down; }

  Router& router(size_t i) { return *nodes_[i]->router; }

  // One step of simulated time: what was sent in the last step arrives, then
  // every running node runs its queues and timers.
  void step() {
    *now_ += kStepMs;
    for (auto& link : links_) {
      for (Wire* wire : {link.forth.get(), link.back.get()}) {
        std::vector<SharedBytes> frames;
        frames.swap(wire->in_flight);
        Node* to = nodes_[wire->to].get();
        if (link.down || !to) continue;
        const uint64_t side = wire->forth ? to->side_to_previous : to->side_to_next;
        for (const SharedBytes& frame : frames) {
          if (!to->receive(frame, side)) ++errors;
          to->waits_for_frame = false;
        }
      }
    }
    for (auto& node : nodes_) {
      if (node && !node->waits_for_frame && !node->process()) ++errors;
    }
  }

  void run_for(uint64_t ms) {
    for (uint64_t end = *now_ + ms; *now_ < end;) step();
  }

  // What one node knows: the names of the boards it advertises and the links between them.
  struct View {
    std::set<std::string> nodes;
    std::set<std::pair<std::string, std::string>> links;
    bool operator==(const View&) const = default;
  };

  View view(size_t i) {
    Node& node = *nodes_[i];
    const TopologySnapshot snapshot = node.router ? node.router->export_topology() : node.relay->export_topology();
    View view;
    for (const TopologyBoard& board : snapshot.routers) view.nodes.insert(board.sender_id);
    for (const TopologyLink& link : snapshot.links) view.links.emplace(link.source, link.target);
    return view;
  }

  // The nodes and the links of the line.
  View whole() const {
    View view;
    view.nodes.insert(names_.begin(), names_.end());
    for (size_t i = 0; i + 1 < names_.size(); ++i) {
      view.links.insert(std::minmax(names_[i], names_[i + 1]));
    }
    return view;
  }

  // Whether two routers hear each other's ADDRESS: only relays, which pass it
  // on, stand between them.
  bool address_neighbours(size_t i, size_t j) const {
    if (i == j || i == relay_at_ || j == relay_at_) return false;
    for (size_t k = std::min(i, j) + 1; k < std::max(i, j); ++k) {
      if (k != relay_at_) return false;
    }
    return true;
  }

  // Every node runs and sees the whole line, every router keeps its name, and
  // resolves each router it hears to the record of that router's current
  // incarnation.
  bool agrees() {
    // Routers that hear each other through a relay count each other as
    // linked as well: every link of the line must be there, and every node
    // must see the same.
    const View line = whole();
    std::optional<View> first;
    for (size_t i = 0; i < nodes_.size(); ++i) {
      if (!nodes_[i]) return false;
      View seen = view(i);
      if (seen.nodes != line.nodes || !std::ranges::includes(seen.links, line.links)) return false;
      if (!first) {
        first = std::move(seen);
      } else if (seen != *first) {
        return false;
      }
    }
    for (size_t i = 0; i < nodes_.size(); ++i) {
      if (i == relay_at_) continue;
      if (router(i).sender_id().view() != names_[i]) return false;  // renamed as a duplicate of itself
      const std::optional<PeerAddress> own = router(i).resolve_hostname(names_[i]);
      for (size_t j = 0; j < nodes_.size(); ++j) {
        if (!address_neighbours(i, j)) continue;
        const std::optional<PeerAddress> seen = router(j).resolve_hostname(names_[i]);
        if (!seen || seen->birth_ms != own->birth_ms || seen->owner_hash != own->owner_hash) return false;
      }
    }
    return true;
  }

  // Steps until every node agrees, up to `limit_ms`: the time it took, or
  // nothing when they still disagree.
  std::optional<uint64_t> time_to_agree(uint64_t limit_ms) {
    const uint64_t start = *now_;
    while (!agrees()) {
      if (*now_ - start >= limit_ms) return std::nullopt;
      step();
    }
    return *now_ - start;
  }

  // Prints what each node knows, for a failure's message.
  void dump() {
    for (size_t i = 0; i < nodes_.size(); ++i) {
      if (!nodes_[i]) continue;
      const View v = view(i);
      std::printf("  %s knows", names_[i].c_str());
      for (const auto& name : v.nodes) std::printf(" %s", name.c_str());
      std::printf(" |");
      for (const auto& [a, b] : v.links) std::printf(" %s-%s", a.c_str(), b.c_str());
      if (i != relay_at_) {
        std::printf(" | named %s |", router(i).sender_id().str().c_str());
        for (size_t j = 0; j < nodes_.size(); ++j) {
          if (j == relay_at_) continue;
          const std::optional<PeerAddress> seen = router(i).resolve_hostname(names_[j]);
          std::printf(" %s:%llu", names_[j].c_str(), seen ? static_cast<unsigned long long>(seen->birth_ms) : 0ULL);
        }
      }
      std::printf("\n");
    }
  }

  size_t errors = 0;

 private:
  struct Node {
    std::unique_ptr<Router> router;
    std::unique_ptr<Relay> relay;
    uint64_t side_to_previous = 0;
    uint64_t side_to_next = 0;
    bool waits_for_frame = false;

    uint64_t add_side(const std::string& name, SideTx tx, bool reliable) {
      return router ? router->add_side(name, std::move(tx), reliable) : relay->add_side(name, std::move(tx), reliable);
    }
    bool receive(const SharedBytes& frame, uint64_t side) {
      return (router ? router->receive_packed_from_side(frame.span(), side)
                     : relay->rx_packed_from_side(side, frame.span()))
          .ok();
    }
    bool process() { return (router ? router->periodic(0) : relay->process_all_queues(0)).ok(); }
  };
  struct Wire {
    Wire(DiscoveryLine* line, size_t to, bool forth) : line(line), to(to), forth(forth) {}
    DiscoveryLine* line;
    size_t to;   // the node at the receiving end
    bool forth;  // towards the end of the line: it arrives on the receiver's side to its previous node
    std::vector<SharedBytes> in_flight;

    SideTx tx() {
      return std::make_shared<const PackedSideTx>([this](const SharedBytes& frame) -> Result<void> {
        in_flight.push_back(frame);
        return {};
      });
    }
  };
  struct Link {
    std::shared_ptr<Wire> forth;
    std::shared_ptr<Wire> back;
    bool down = false;
  };

  std::vector<std::string> names_;
  uint64_t* now_;
  size_t relay_at_;
  bool reliable_;
  std::vector<Link> links_;
  std::vector<std::unique_ptr<Node>> nodes_;
};

// The events a deployed network meets, each followed by a measure of how
// long its nodes take to agree on the whole network again.
enum class LineEvent { LateStart, RestartFirst, RestartMiddle, RestartLast, Outage, LongOutage };

inline const char* event_name(LineEvent event) {
  switch (event) {
    case LineEvent::LateStart: return "last node started 6 s late";
    case LineEvent::RestartFirst: return "first node restarted";
    case LineEvent::RestartMiddle: return "middle node restarted";
    case LineEvent::RestartLast: return "last node restarted";
    case LineEvent::Outage: return "20 s outage of the last link";
    case LineEvent::LongOutage: return "45 s outage of the last link";
  }
  return "";
}

// Three nodes in a line (a relay in the middle when `relay_in_middle`): the
// event, then the time from its end until every node agrees, up to
// `limit_ms`. Prints the figure.
inline std::optional<uint64_t> time_to_recover(LineEvent event, bool relay_in_middle, bool reliable,
                                               uint64_t limit_ms) {
  static int run = 0;
  const std::string prefix = "line" + std::to_string(++run) + "-";
  uint64_t now = 10'000;
  DiscoveryLine line({prefix + "a", prefix + "b", prefix + "c"}, &now, relay_in_middle ? 1 : SIZE_MAX, reliable);
  if (event == LineEvent::LateStart) {
    line.start(0);
    line.start(1);
    line.run_for(6'000);
    line.start(2);
  } else {
    line.start_all();
    EXPECT_TRUE(line.time_to_agree(30'000)) << "the line never agreed in the first place";
    line.run_for(20'000);
    if (event == LineEvent::Outage || event == LineEvent::LongOutage) {
      // Past the freshness window the nodes on either side forget each other.
      line.cut(1, true);
      line.run_for(event == LineEvent::Outage ? 20'000 : 45'000);
      line.cut(1, false);
    } else {
      const size_t node = event == LineEvent::RestartFirst ? 0 : event == LineEvent::RestartMiddle ? 1 : 2;
      line.stop(node);
      line.run_for(6'000);
      line.start(node);
    }
  }
  const std::optional<uint64_t> took = line.time_to_agree(limit_ms);
  EXPECT_EQ(line.errors, 0u);
  std::printf("[ discovery ] %s, %s, hop-by-hop reliability %s: ",
              relay_in_middle ? "router-relay-router" : "3 routers", event_name(event), reliable ? "on" : "off");
  if (took) {
    std::printf("topology agrees %llu ms after the event\n", static_cast<unsigned long long>(*took));
  } else {
    std::printf("topology still disagrees %llu ms after the event\n", static_cast<unsigned long long>(limit_ms));
    line.dump();
  }
  return took;
}

// Four nodes in a line (a relay second when `relay_second`): the first is
// restarted and hears its neighbour before it first announces, so its
// first announcement already names the neighbour. The time until every node
// agrees, up to `limit_ms`. Prints the figure.
inline std::optional<uint64_t> time_to_recover_hearing_first(bool relay_second, uint64_t limit_ms) {
  static int run = 0;
  const std::string prefix = "heard" + std::to_string(++run) + "-";
  uint64_t now = 10'000;
  DiscoveryLine line({prefix + "a", prefix + "b", prefix + "c", prefix + "d"}, &now, relay_second ? 1 : SIZE_MAX);
  line.start_all();
  EXPECT_TRUE(line.time_to_agree(30'000)) << "the line never agreed in the first place";
  line.run_for(20'000);
  line.stop(0);
  line.run_for(6'000);
  line.start(0, true);
  const std::optional<uint64_t> took = line.time_to_agree(limit_ms);
  EXPECT_EQ(line.errors, 0u);
  std::printf("[ discovery ] %s, first node restarted, hearing before it announces: topology %s %llu ms after\n",
              relay_second ? "router-relay-router-router" : "4 routers", took ? "agrees" : "still disagrees",
              static_cast<unsigned long long>(took.value_or(limit_ms)));
  return took;
}

}  // namespace vorl::testing
