/*
 * Host C function pointers become the core's callables: side transmitters, endpoint handlers,
 * network-variable update callbacks, p2p message and stream handlers, and clocks. Each adaptor
 * captures the function and its user pointer by value. It builds a borrowed view or passes raw
 * bytes, and maps the host's int result through outcome. Tx adaptors are wrapped in
 * shared_ptr-to-const side objects. Handlers are returned as plain lambdas. Every view is a local
 * of the call, so a pointer inside it lasts only while the host function runs.
 */
#include "c_api/router_callbacks.h"

#include <string_view>

#include "c_api/packet_views.h"

namespace vorl::capi {
namespace {

// Only 0 counts as success. Any other value, say -1 or 7, becomes the same Io error carrying the
// fixed text, and the host's number is dropped.
Result<void> outcome(int status, FixedText failure) {
  if (status == 0) return {};
  return TelemetryError::io(failure);
}

// Views borrow the packet's own storage (its endpoint ids are already one
// flat array), so a call builds nothing on the heap.
template <typename Fn>
Result<void> call_with_view(Fn fn, void* user, const Packet& packet, FixedText failure) {
  // view is a stack local, so the host must not keep &view or its pointers after fn returns.
  const PacketView view = view_of_packet(packet);
  return outcome(fn(&view, user), failure);
}

template <typename Fn>
Result<void> call_with_bytes(Fn fn, void* user, const SharedBytes& bytes, FixedText failure) {
  return outcome(fn(bytes.data(), bytes.size(), user), failure);
}

// failure is captured by value, so every frame sent by this side reports the same text.
SideTx packed_tx_reporting(PackedTxFn fn, void* user, FixedText failure) {
  return std::make_shared<const PackedSideTx>(
      [fn, user, failure](const SharedBytes& frame) { return call_with_bytes(fn, user, frame, failure); });
}

SideTx packet_tx_reporting(PacketTxFn fn, void* user, FixedText failure) {
  return std::make_shared<const PacketSideTx>(
      [fn, user, failure](const Packet& packet) { return call_with_view(fn, user, packet, failure); });
}

}  // namespace

// Router and relay adaptors differ only in the failure text they pass.
SideTx packed_side_tx(PackedTxFn fn, void* user) { return packed_tx_reporting(fn, user, "router side tx error"); }

SideTx packet_side_tx(PacketTxFn fn, void* user) { return packet_tx_reporting(fn, user, "router side tx error"); }

SideTx relay_packed_side_tx(PackedTxFn fn, void* user) { return packed_tx_reporting(fn, user, "relay tx error"); }

SideTx relay_packet_side_tx(PacketTxFn fn, void* user) {
  return packet_tx_reporting(fn, user, "relay packet tx error");
}

// The priority byte goes to the host between the frame length and the user pointer. The failure
// text matches the plain packed router side.
SideTx prioritized_side_tx(PrioritizedPackedTxFn fn, void* user) {
  return std::make_shared<const PrioritizedPackedSideTx>([fn, user](const SharedBytes& frame, uint8_t priority) {
    return outcome(fn(frame.data(), frame.size(), priority, user), "router side tx error");
  });
}

// Packet and packed handlers share the text "handler error", whatever endpoint they serve.
EndpointHandler::PacketFn packet_handler(PacketHandlerFn fn, void* user) {
  return [fn, user](const Packet& packet) { return call_with_view(fn, user, packet, "handler error"); };
}

EndpointHandler::PackedFn packed_handler(PackedHandlerFn fn, void* user) {
  return [fn, user](const SharedBytes& bytes) { return call_with_bytes(fn, user, bytes, "handler error"); };
}

NetworkVariableCallback update_callback(NetworkVariableUpdateFn fn, void* user) {
  return [fn, user](const Packet& value) {
    return call_with_view(fn, user, value, "network variable update handler error");
  };
}

P2pHandler p2p_handler(P2pHandlerFn fn, void* user) {
  return [fn, user](const P2pMessageInfo& info, ByteView payload) {
    // The hostname is passed as a pointer plus an explicit length taken from the view, and the
    // payload is passed the same way.
    const std::string_view hostname = info.source_hostname.view();
    const P2pMessageView view{.source_hostname = hostname.data(),
                              .source_hostname_len = hostname.size(),
                              .source_address = info.source_address,
                              .source_port = info.source_port,
                              .destination_port = info.destination_port,
                              .payload = payload.data(),
                              .payload_len = payload.size()};
    return outcome(fn(&view, user), "p2p handler error");
  };
}

P2pStreamHandler p2p_stream_handler(P2pStreamHandlerFn fn, void* user) {
  return [fn, user](const P2pStreamInfo& info, ByteView payload) {
    const std::string_view hostname = info.peer_hostname.view();
    // The host numbers the kinds from 1.
    const P2pStreamEventView view{.kind = static_cast<uint8_t>(static_cast<uint8_t>(info.kind) + 1),
                                  .stream_id = info.stream_id,
                                  .peer_stream_id = info.peer_stream_id,
                                  .sequence = info.sequence,
                                  .peer_hostname = hostname.data(),
                                  .peer_hostname_len = hostname.size(),
                                  .peer_address = info.peer_address,
                                  .local_port = info.local_port,
                                  .peer_port = info.peer_port,
                                  .payload = payload.data(),
                                  .payload_len = payload.size()};
    return outcome(fn(&view, user), "p2p stream handler error");
  };
}

// A null fn picks SystemClock. Any other fn goes through relay_clock and gets the host's callback.
std::unique_ptr<Clock> router_clock(NowMsFn fn, void* user) {
  if (fn == nullptr) return std::make_unique<SystemClock>();
  return relay_clock(fn, user);
}

// No null check here, so a relay always gets a CallbackClock.
std::unique_ptr<Clock> relay_clock(NowMsFn fn, void* user) { return std::make_unique<CallbackClock>(fn, user); }

}  // namespace vorl::capi
