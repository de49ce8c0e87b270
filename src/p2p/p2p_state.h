#pragma once

#include "base/counter.h"
#include "p2p/p2p_handlers.h"
#include "p2p/p2p_ports.h"
#include "p2p/p2p_streams.h"

namespace vorl {

// A router's peer-to-peer tables, kept under its state lock: the callbacks
// bound to message ports and to stream ports, and the open streams.
struct P2pState {
  P2pPortTable<P2pHandler> ports;
  P2pPortTable<P2pStreamHandler> stream_ports;
  P2pStreamTable streams;
  // Messages dropped because their source hostname was not their sender's.
  Counter forged_sources;
};

}  // namespace vorl
