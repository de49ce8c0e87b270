// Routers that find each other by discovery alone: no table is written by
// hand. One fake clock, links carried in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "address/address_state.h"
#include "config/builtin_schema.h"
#include "router_fixture.h"
#include "support/router_test_seam.h"
#include "wire_format/envelope_reader.h"

namespace vorl {
namespace {

// Routers joined by links that carry every frame when the test pumps, and
// count what they carried by data type.
class Mesh {
 public:
  explicit Mesh(uint64_t* now) : now_(now) {}

  size_t add(const std::string& name, std::vector<uint32_t> handled = {}) {
    auto node = std::make_unique<Node>();
    std::vector<EndpointHandler> handlers;
    for (uint32_t id : handled) {
      EXPECT_TRUE(schema_registry().ensure_handler_endpoint(id).ok());
      handlers.push_back(EndpointHandler::for_packets(id, [n = node.get()](const Packet& p) -> Result<void> {
        ++n->received[p.ty()];
        return {};
      }));
    }
    RouterConfig config = RouterConfig::from_handlers(std::move(handlers));
    config.hostname = SharedText(name);
    node->router = testing::make_router(std::move(config), now_);
    nodes_.push_back(std::move(node));
    return nodes_.size() - 1;
  }
  Router& router(size_t node) { return *nodes_[node]->router; }
  size_t received(size_t node, uint32_t ty) { return nodes_[node]->received[ty]; }
  // Frames of the type carried into the node.
  size_t carried(size_t node, uint32_t ty) {
    size_t n = 0;
    for (const auto& wire : wires_) n += wire->to_node == node ? wire->carried[ty] : 0;
    return n;
  }

  void link(size_t a, size_t b, bool reliable = false) {
    auto there = std::make_shared<Wire>();
    auto back = std::make_shared<Wire>();
    there->to_node = b;
    back->to_node = a;
    there->from_node = a;
    back->from_node = b;
    there->side = router(b).add_side("to-" + std::to_string(a), back->tx(), reliable);
    back->side = router(a).add_side("to-" + std::to_string(b), there->tx(), reliable);
    wires_.push_back(there);
    wires_.push_back(back);
  }

  // One medium that every member hears every other on, through one side of
  // each: a radio channel, say. The side id each member got.
  std::vector<uint64_t> medium(const std::vector<size_t>& members, bool reliable) {
    std::vector<uint64_t> sides;
    std::vector<std::vector<std::shared_ptr<Wire>>> outgoing(members.size());
    for (size_t i = 0; i < members.size(); ++i) {
      for (size_t j = 0; j < members.size(); ++j) {
        if (i == j) continue;
        auto wire = std::make_shared<Wire>();
        wire->from_node = members[i];
        wire->to_node = members[j];
        outgoing[i].push_back(wire);
        wires_.push_back(wire);
      }
    }
    for (size_t i = 0; i < members.size(); ++i) {
      auto tx = std::make_shared<const PackedSideTx>([out = outgoing[i]](const SharedBytes& frame) -> Result<void> {
        for (const auto& wire : out) wire->in_flight.push_back(frame);
        return {};
      });
      sides.push_back(router(members[i]).add_side("medium", std::move(tx), reliable));
    }
    for (const auto& out : outgoing) {
      for (const auto& wire : out) {
        wire->side = sides[std::ranges::find(members, wire->to_node) - members.begin()];
      }
    }
    return sides;
  }

  // The node neither hears nor is heard, and its host stops calling it.
  void silence(size_t node) { nodes_[node]->silent = true; }

  void pump() {
    for (bool any = true; any;) {
      any = false;
      for (auto& wire : wires_) {
        while (!wire->in_flight.empty()) {
          const SharedBytes frame = std::move(wire->in_flight.front());
          wire->in_flight.pop_front();
          any = true;
          if (nodes_[wire->from_node]->silent || nodes_[wire->to_node]->silent) continue;
          if (const Result<EnvelopeHeader> header = unpack_header(frame.span())) ++wire->carried[header->ty];
          const Result<void> r = router(wire->to_node).receive_packed_from_side(frame.span(), wire->side);
          EXPECT_TRUE(r.ok()) << r.error().debug_string();
        }
      }
    }
  }

  // Every host calls `periodic` each `step_ms`, and the links carry
  // everything until they are quiet.
  void run(int periods, uint64_t step_ms = 250) {
    for (int i = 0; i < periods; ++i) {
      *now_ += step_ms;
      for (auto& node : nodes_) {
        if (node->silent) continue;
        const Result<void> r = node->router->periodic(0);
        EXPECT_TRUE(r.ok()) << r.error().debug_string();
      }
      pump();
    }
  }

  std::vector<std::string> known_routers(size_t node) {
    std::vector<std::string> names;
    for (const TopologyBoard& board : router(node).export_topology().routers) names.push_back(board.sender_id);
    return names;
  }

 private:
  struct Node {
    std::unique_ptr<Router> router;
    std::map<uint32_t, size_t> received;
    bool silent = false;
  };
  struct Wire {
    size_t from_node = 0, to_node = 0;
    uint64_t side = 0;
    std::deque<SharedBytes> in_flight;
    std::map<uint32_t, size_t> carried;
    SideTx tx() {
      return std::make_shared<const PackedSideTx>([this](const SharedBytes& frame) -> Result<void> {
        in_flight.push_back(frame);
        return {};
      });
    }
  };

  uint64_t* now_;
  std::vector<std::shared_ptr<Wire>> wires_;  // outlive the routers whose callbacks point at them
  std::vector<std::unique_ptr<Node>> nodes_;
};

uint32_t data_type_to(uint32_t endpoint) {
  static uint32_t next = 3650;
  return testing::register_test_type(next++, {endpoint});
}

Result<void> log_one(Router& router, uint32_t ty, uint8_t value) {
  const uint8_t bytes[] = {value};
  return router.send_log_bytes(ty, bytes);
}

// The line of the example: probe, a hop, and the ground that serves an endpoint.
TEST(DiscoveryNetwork, ALineLearnsEveryRouterItsEndpointsAndAddresses) {
  uint64_t now = 1'000'000;
  Mesh net(&now);
  const size_t probe = net.add("probe", {71});
  const size_t hop = net.add("hop");
  const size_t ground = net.add("ground", {70});
  net.link(probe, hop, true);  // acknowledged, as the example's radio
  net.link(hop, ground);
  net.run(12);

  const std::vector<std::string> everyone{"ground", "hop", "probe"};
  for (size_t node : {probe, hop, ground}) EXPECT_EQ(net.known_routers(node), everyone) << node;
  const TopologySnapshot seen_by_probe = net.router(probe).export_topology();
  EXPECT_EQ(seen_by_probe.advertised_endpoint_ids, (std::vector<uint32_t>{70, 71}));

  // Neighbours know each other's address records; a router two hops away
  // knows the name, which gives the address the other holds.
  EXPECT_EQ(net.router(probe).resolve_hostname("hop")->address, net.router(hop).current_address());
  EXPECT_EQ(net.router(hop).resolve_hostname("ground")->address, net.router(ground).current_address());
  EXPECT_EQ(net.router(ground).resolve_hostname("hop")->address, net.router(hop).current_address());
  EXPECT_EQ(derive_address("ground"), net.router(ground).current_address());

  // A packet logged on the hop goes only toward the side that serves it.
  const uint32_t to_ground = data_type_to(70);
  const uint32_t to_probe = data_type_to(71);
  ASSERT_TRUE(log_one(net.router(hop), to_ground, 1).ok());
  ASSERT_TRUE(log_one(net.router(hop), to_probe, 2).ok());
  net.pump();
  EXPECT_EQ(net.carried(ground, to_ground), 1u);
  EXPECT_EQ(net.carried(probe, to_ground), 0u);
  EXPECT_EQ(net.carried(probe, to_probe), 1u);
  EXPECT_EQ(net.carried(ground, to_probe), 0u);
  EXPECT_EQ(net.received(ground, to_ground), 1u);
  EXPECT_EQ(net.received(probe, to_probe), 1u);

  // And end to end along the line.
  ASSERT_TRUE(log_one(net.router(probe), to_ground, 3).ok());
  net.run(2);
  EXPECT_EQ(net.received(ground, to_ground), 2u);
}

TEST(DiscoveryNetwork, ADiamondDeliversEachPacketOnce) {
  uint64_t now = 2'000'000;
  Mesh net(&now);
  const size_t a = net.add("a");
  const size_t b = net.add("b");
  const size_t c = net.add("c");
  const size_t d = net.add("d", {72});
  net.link(a, b);
  net.link(a, c);
  net.link(b, d);
  net.link(c, d);
  net.run(12);
  for (size_t node : {a, b, c, d}) EXPECT_EQ(net.known_routers(node), (std::vector<std::string>{"a", "b", "c", "d"}));

  const uint32_t ty = data_type_to(72);
  for (uint8_t i = 0; i < 5; ++i) ASSERT_TRUE(log_one(net.router(a), ty, i).ok());
  net.run(2);
  EXPECT_EQ(net.received(d, ty), 5u);
}

// Three routers on one medium, each hearing the others directly: no relay
// passes anything on, so the medium is shared (each frame reaches two
// receivers). Its sides are added without hop-by-hop reliability: numbered
// discovery frames of several senders would collide in each receiver's one
// channel before the medium is recognised.
TEST(DiscoveryNetwork, ThreeRoutersOnOneMediumShareIt) {
  uint64_t now = 3'000'000;
  Mesh net(&now);
  const size_t a = net.add("a");
  const size_t b = net.add("b");
  const size_t c = net.add("c", {73});
  const std::vector<uint64_t> sides = net.medium({a, b, c}, false);
  net.run(12);
  for (size_t node : {a, b, c}) EXPECT_EQ(net.known_routers(node), (std::vector<std::string>{"a", "b", "c"}));

  const uint32_t ty = testing::register_test_type(3699, {73}, ReliableMode::Ordered);
  for (uint8_t i = 0; i < 4; ++i) ASSERT_TRUE(log_one(net.router(a), ty, i).ok());
  net.run(2);
  EXPECT_EQ(net.received(c, ty), 4u);
  for (size_t node : {a, b, c}) {
    RouterTestSeam::with_state(net.router(node), [&](RouterState& s) {
      EXPECT_TRUE(s.discovery.side_has_several_peers(sides[node], now)) << node;
      return 0;
    });
  }
  // Each is directly connected to both others.
  EXPECT_EQ(net.router(a).export_topology().links,
            (std::vector<TopologyLink>{{"a", "b"}, {"a", "c"}, {"b", "c"}}));
}

TEST(DiscoveryNetwork, ALeavingRouterIsForgottenAtOnceASilentOneAfterThirtySeconds) {
  uint64_t now = 3'000'000;
  Mesh net(&now);
  const size_t x = net.add("x");
  const size_t y = net.add("y");
  const size_t z = net.add("z");
  const size_t w = net.add("w");
  net.link(x, y);
  net.link(y, z);
  net.link(y, w);
  net.run(12);
  ASSERT_EQ(net.known_routers(x), (std::vector<std::string>{"w", "x", "y", "z"}));

  ASSERT_TRUE(net.router(z).announce_leave().ok());
  net.pump();
  net.silence(z);
  EXPECT_EQ(net.known_routers(y), (std::vector<std::string>{"w", "x", "y"}));
  EXPECT_EQ(net.known_routers(x), (std::vector<std::string>{"w", "x", "y"})) << "the leave travels on";

  // w just stops.
  net.run(1);
  const uint64_t last_heard = RouterTestSeam::with_state(
      net.router(y), [](RouterState& s) { return s.discovery.routes.at(2).announcers.at("w").last_seen_ms; });
  net.silence(w);
  const auto y_knows_w = [&] {
    const std::vector<std::string> names = net.known_routers(y);
    return std::ranges::find(names, "w") != names.end();
  };
  now = last_heard + 30000;
  ASSERT_TRUE(net.router(y).periodic(0).ok());
  EXPECT_TRUE(y_knows_w());
  now = last_heard + 30001;
  ASSERT_TRUE(net.router(y).periodic(0).ok());
  EXPECT_FALSE(y_knows_w());
}

// One process holds one registry: a type "only on one router" is registered
// while that router announces and removed before the other hears it.
TEST(DiscoveryNetwork, SchemasSpreadAndConflictsSettleTheSameWayOnBothSides) {
  uint64_t now = 4'000'000;
  Mesh net(&now);
  const size_t a = net.add("schema-a");
  const size_t b = net.add("schema-b");
  net.link(a, b);
  net.run(4);
  SchemaRegistry& registry = schema_registry();
  ASSERT_TRUE(registry.ensure_handler_endpoint(73).ok());
  const auto define = [&](uint32_t id, uint8_t priority) {
    const uint32_t endpoints[] = {73};
    ASSERT_TRUE(registry
                    .register_data_type({.id = id,
                                         .name = "DISCOVERED_" + std::to_string(id),
                                         .shape = PacketShape::dynamic_of(MessageDataType::UInt8),
                                         .endpoints = endpoints,
                                         .priority = priority})
                    .ok());
  };
  // What a announces now is in flight; then b's registry is set up.
  const auto announce_then = [&](const std::function<void()>& on_b) {
    ASSERT_TRUE(net.router(a).announce_discovery(true, false).ok());
    ASSERT_TRUE(net.router(a).process_all_queues_with_timeout(0).ok());
    on_b();
    net.pump();
  };

  define(3690, 10);
  announce_then([&] { ASSERT_TRUE(*registry.remove_data_type(3690)); });
  ASSERT_TRUE(registry.data_type_exists(3690));
  EXPECT_EQ(registry.data_type_info(3690).name.view(), "DISCOVERED_3690");

  // The two definitions of 3691 contest the same way whichever node holds which.
  define(3691, 10);
  announce_then([&] {
    ASSERT_TRUE(*registry.remove_data_type(3691));
    define(3691, 20);
  });
  const uint8_t first = registry.data_type_info(3691).priority;
  ASSERT_TRUE(*registry.remove_data_type(3691));
  define(3691, 20);
  announce_then([&] {
    ASSERT_TRUE(*registry.remove_data_type(3691));
    define(3691, 10);
  });
  EXPECT_EQ(registry.data_type_info(3691).priority, first);
}

}  // namespace
}  // namespace vorl
