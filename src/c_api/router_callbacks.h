#pragma once

#include <memory>

#include "clock/clock.h"
#include "netvar/network_variables.h"
#include "p2p/p2p_handlers.h"
#include "router/router_config.h"
#include "node/side.h"
#include "vorlnet/vorlnet.h"

// The host's C callbacks as the core's callables: each keeps the function and
// its user pointer, and turns a non-zero result into Io with a fixed text
// naming the callback's kind (the host's number stays here).
namespace vorl::capi {

SideTx packed_side_tx(PackedTxFn fn, void* user);
SideTx prioritized_side_tx(PrioritizedPackedTxFn fn, void* user);
SideTx packet_side_tx(PacketTxFn fn, void* user);
// A relay's sides: the same adaptors with the relay's failure texts.
SideTx relay_packed_side_tx(PackedTxFn fn, void* user);
SideTx relay_packet_side_tx(PacketTxFn fn, void* user);
EndpointHandler::PacketFn packet_handler(PacketHandlerFn fn, void* user);
EndpointHandler::PackedFn packed_handler(PackedHandlerFn fn, void* user);
P2pHandler p2p_handler(P2pHandlerFn fn, void* user);
P2pStreamHandler p2p_stream_handler(P2pStreamHandlerFn fn, void* user);
NetworkVariableCallback update_callback(NetworkVariableUpdateFn fn, void* user);
// A null function gives the monotonic clock counting from now.
std::unique_ptr<Clock> router_clock(NowMsFn fn, void* user);
// A relay keeps the host's function even when null: its time is then 0.
std::unique_ptr<Clock> relay_clock(NowMsFn fn, void* user);

}  // namespace vorl::capi
