#pragma once

// Routers joined by in-memory links: what one side's callback is handed
// waits in a mailbox until the test pumps it into the router at the other end.
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "router_fixture.h"

namespace vorl::testing {

class Network {
 public:
  struct Node {
    std::unique_ptr<Router> router;
    std::vector<Packet> received;  // by the handlers of its endpoints, in order
  };

  explicit Network(uint64_t* now) : now_(now) {}

  // A router named `name` with a packet handler on each endpoint listed.
  size_t add_node(const std::string& name, std::vector<uint32_t> handled = {}, uint8_t reliable = 1) {
    auto node = std::make_unique<Node>();
    RouterConfig config = named(name);
    config.reliable = reliable;
    std::vector<EndpointHandler> handlers;
    for (uint32_t id : handled) {
      (void)schema_registry().ensure_handler_endpoint(id);
      handlers.push_back(EndpointHandler::for_packets(id, [n = node.get()](const Packet& p) -> Result<void> {
        n->received.push_back(p);
        return {};
      }));
    }
    config.handlers = std::make_shared<const std::vector<EndpointHandler>>(std::move(handlers));
    node->router = make_router(std::move(config), now_);
    nodes_.push_back(std::move(node));
    return nodes_.size() - 1;
  }

  Router& router(size_t node) { return *nodes_[node]->router; }
  std::vector<Packet>& received(size_t node) { return nodes_[node]->received; }

  // Joins two nodes with a link; the side ids it got on each.
  std::pair<uint64_t, uint64_t> link(size_t a, size_t b, bool reliable = false) {
    auto there = std::make_shared<Wire>();
    auto back = std::make_shared<Wire>();
    const uint64_t side_a = router(a).add_side("to-" + std::to_string(b), there->tx(), reliable);
    const uint64_t side_b = router(b).add_side("to-" + std::to_string(a), back->tx(), reliable);
    there->to = &router(b);
    there->side = side_b;
    there->from_node = a;
    back->to = &router(a);
    back->side = side_a;
    back->from_node = b;
    wires_.push_back(there);
    wires_.push_back(back);
    return {side_a, side_b};
  }

  // Hands every frame in flight to its receiver until no link carries any;
  // the number of frames delivered.
  size_t pump() {
    size_t moved = 0;
    for (bool any = true; any;) {
      any = false;
      for (auto& wire : wires_) {
        while (!wire->in_flight.empty()) {
          SharedBytes frame = std::move(wire->in_flight.front());
          wire->in_flight.pop_front();
          const Result<void> r = wire->to->receive_packed_from_side(frame.span(), wire->side);
          EXPECT_TRUE(r.ok()) << r.error().debug_string();
          ++moved;
          any = true;
        }
      }
    }
    return moved;
  }

  // Pumps and runs every router's queues until all is quiet.
  void settle() {
    for (int round = 0; round < 64; ++round) {
      size_t moved = pump();
      for (auto& node : nodes_) {
        const Result<void> r = node->router->process_all_queues_with_timeout(0);
        EXPECT_TRUE(r.ok()) << r.error().debug_string();
      }
      moved += pump();
      if (moved == 0) return;
    }
    ADD_FAILURE() << "the network did not settle";
  }

  // Frames dropped by a link instead of carried: how many to drop next.
  void drop_next(size_t from, size_t to_node, size_t frames) {
    for (auto& wire : wires_) {
      if (wire->to == &router(to_node) && wire->from_node == from) wire->drop = frames;
    }
  }

 private:
  struct Wire {
    Router* to = nullptr;
    uint64_t side = 0;
    size_t from_node = SIZE_MAX;
    size_t drop = 0;
    std::deque<SharedBytes> in_flight;
    SideTx tx() {
      return std::make_shared<const PackedSideTx>([this](const SharedBytes& frame) -> Result<void> {
        if (drop > 0) {
          --drop;
          return {};
        }
        in_flight.push_back(frame);
        return {};
      });
    }
  };

  uint64_t* now_;
  std::vector<std::shared_ptr<Wire>> wires_;  // outlive the routers whose callbacks point at them
  std::vector<std::unique_ptr<Node>> nodes_;
};

}  // namespace vorl::testing
