#pragma once

// The networks the whole-network tests run streams across, each built on a
// fresh simulated network: the source is always the first router, the sink
// the last.
#include <cstdint>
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
};

inline const char* shape_name(Shape shape) {
  switch (shape) {
    case Shape::RouterRelayRouter: return "router-relay-router";
    case Shape::RouterRelayRouterRouter: return "router-relay-router-router";
    case Shape::ThreeRouters: return "three-routers";
    case Shape::FourRouters: return "four-routers";
    case Shape::Diamond: return "diamond";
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

inline BuiltShape build_shape(SimNetwork& net, Shape shape) {
  BuiltShape b;
  const std::string tag = "sim" + std::to_string(static_cast<int>(shape));
  switch (shape) {
    case Shape::RouterRelayRouter: {
      b.source = net.add_router(tag + "-r1");
      b.middle = net.add_relay();
      b.sink = net.add_router(tag + "-r2", true);
      b.wires = {net.link({b.source, b.middle}, lossy()), net.link({b.middle, b.sink}, clean())};
      b.lossy_hops = 1;
      break;
    }
    case Shape::RouterRelayRouterRouter: {
      b.source = net.add_router(tag + "-r1");
      b.middle = net.add_relay();
      const size_t r2 = net.add_router(tag + "-r2");
      b.sink = net.add_router(tag + "-r3", true);
      b.wires = {net.link({b.source, b.middle}), net.link({b.middle, r2}), net.link({r2, b.sink})};
      b.lossy_hops = 3;
      break;
    }
    case Shape::ThreeRouters: {
      b.source = net.add_router(tag + "-r1");
      b.middle = net.add_router(tag + "-r2");
      b.sink = net.add_router(tag + "-r3", true);
      b.wires = {net.link({b.source, b.middle}), net.link({b.middle, b.sink})};
      b.lossy_hops = 2;
      break;
    }
    case Shape::FourRouters: {
      b.source = net.add_router(tag + "-r1");
      b.middle = net.add_router(tag + "-r2");
      const size_t r3 = net.add_router(tag + "-r3");
      b.sink = net.add_router(tag + "-r4", true);
      b.wires = {net.link({b.source, b.middle}), net.link({b.middle, r3}), net.link({r3, b.sink})};
      b.lossy_hops = 3;
      break;
    }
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
