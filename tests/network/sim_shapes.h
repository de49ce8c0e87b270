#pragma once

// The networks the whole-network tests run streams across, each built on a
// fresh simulated network: the source is always the first router, the sink
// the last.
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/sim_network.h"

namespace vorl::testing::sim {

enum class Shape : uint8_t {
  RouterRelayRouter,        // r1 - relay - r2, only the first wire lossy
  RouterRelayRouterRouter,  // r1 - relay - r2 - r3
  ThreeRouters,             // r1 - r2 - r3
  FourRouters,              // r1 - r2 - r3 - r4
  Diamond,                  // r1 - {r2, r3} - r4
  RouterRelayRelayRouter,   // r1 - relay1 - relay2 - r2
  // r1 - r2 - r3 - r4, r2's host registering none of the application's
  // schema: it learns it from its neighbours.
  FourRoutersMiddleLearns,
  // r1 - relay - r2 - r3, the relay's host registering none of it.
  RouterRelayLearnsRouterRouter,
};

inline const char* shape_name(Shape shape) {
  switch (shape) {
    case Shape::RouterRelayRouter: return "router-relay-router";
    case Shape::RouterRelayRouterRouter: return "router-relay-router-router";
    case Shape::ThreeRouters: return "three-routers";
    case Shape::FourRouters: return "four-routers";
    case Shape::Diamond: return "diamond";
    case Shape::RouterRelayRelayRouter: return "router-relay-relay-router";
    case Shape::FourRoutersMiddleLearns: return "four-routers-middle-learns";
    case Shape::RouterRelayLearnsRouterRouter: return "router-relay-learns-router-router";
  }
  return "?";
}

struct BuiltShape {
  size_t source = 0;
  size_t sink = 0;
  size_t middle = 0;          // the node after the source
  std::vector<size_t> wires;  // in order from the source; wires[1] leads on from the middle
  uint32_t lossy_hops = 0;    // on one path from source to sink
  bool line = true;           // a single path: Ordered delivery keeps its order end to end
};

// A hop of a line; a learning one's host registers none of the
// application's schema.
enum class Hop : uint8_t { Router, Relay, LearningRouter, LearningRelay };

// A line of the hops in order, the last router serving the sink; the first
// `lossy_wires` wires lose frames, the rest are clean. Each relay has a name
// of its own.
inline void build_line(SimNetwork& net, BuiltShape& b, const std::string& tag, std::initializer_list<Hop> hops,
                       size_t lossy_wires) {
  std::vector<size_t> nodes;
  int routers = 0;
  int relays = 0;
  for (const Hop hop : hops) {
    const bool sink = nodes.size() + 1 == hops.size();
    const bool learns = hop == Hop::LearningRouter || hop == Hop::LearningRelay;
    const SimNetwork::Schema schema = learns ? SimNetwork::Schema::Learned : SimNetwork::Schema::Registered;
    if (hop == Hop::Relay || hop == Hop::LearningRelay) {
      nodes.push_back(net.add_relay(tag + "-relay" + std::to_string(++relays), schema));
    } else {
      nodes.push_back(net.add_router(tag + "-r" + std::to_string(++routers), sink, schema));
    }
  }
  for (size_t w = 0; w + 1 < nodes.size(); ++w) {
    b.wires.push_back(net.link({nodes[w], nodes[w + 1]}, w < lossy_wires ? lossy() : clean()));
  }
  b.source = nodes.front();
  b.middle = nodes[1];
  b.sink = nodes.back();
  b.lossy_hops = static_cast<uint32_t>(std::min(lossy_wires, b.wires.size()));
}

inline BuiltShape build_shape(SimNetwork& net, Shape shape) {
  BuiltShape b;
  const std::string tag = "sim" + std::to_string(static_cast<int>(shape));
  using enum Hop;
  switch (shape) {
    case Shape::RouterRelayRouter: build_line(net, b, tag, {Router, Relay, Router}, 1); break;
    case Shape::RouterRelayRouterRouter: build_line(net, b, tag, {Router, Relay, Router, Router}, 3); break;
    case Shape::ThreeRouters: build_line(net, b, tag, {Router, Router, Router}, 2); break;
    case Shape::FourRouters: build_line(net, b, tag, {Router, Router, Router, Router}, 3); break;
    case Shape::RouterRelayRelayRouter: build_line(net, b, tag, {Router, Relay, Relay, Router}, 3); break;
    case Shape::FourRoutersMiddleLearns: build_line(net, b, tag, {Router, LearningRouter, Router, Router}, 3); break;
    case Shape::RouterRelayLearnsRouterRouter:
      build_line(net, b, tag, {Router, LearningRelay, Router, Router}, 3);
      break;
    case Shape::Diamond: {
      b.source = net.add_router(tag + "-r1");
      b.middle = net.add_router(tag + "-r2");
      const size_t r3 = net.add_router(tag + "-r3");
      b.sink = net.add_router(tag + "-r4", true);
      b.wires = {net.link({b.source, b.middle}), net.link({b.middle, b.sink}), net.link({b.source, r3}),
                 net.link({r3, b.sink})};
      b.lossy_hops = 2;
      b.line = false;
      break;
    }
  }
  return b;
}

}  // namespace vorl::testing::sim
