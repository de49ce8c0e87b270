#pragma once

#include <cstdint>
#include <map>

namespace vorl {

// A router's peer-to-peer tables (bound ports, streams), kept under its state
// lock; empty until the host binds a port.
struct P2pState {
  std::map<uint16_t, bool> bound_ports;
};

}  // namespace vorl
