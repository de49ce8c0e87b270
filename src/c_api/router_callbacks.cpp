#include "c_api/router_callbacks.h"

#include "c_api/packet_views.h"

namespace vorl::capi {
namespace {

Result<void> outcome(int status, FixedText failure) {
  if (status == 0) return {};
  return TelemetryError::io(failure);
}

// Views borrow the packet's own storage (its endpoint ids are already one
// flat array), so a call builds nothing on the heap.
template <typename Fn>
Result<void> call_with_view(Fn fn, void* user, const Packet& packet, FixedText failure) {
  const PacketView view = view_of_packet(packet);
  return outcome(fn(&view, user), failure);
}

template <typename Fn>
Result<void> call_with_bytes(Fn fn, void* user, const SharedBytes& bytes, FixedText failure) {
  return outcome(fn(bytes.data(), bytes.size(), user), failure);
}

SideTx packed_tx_reporting(PackedTxFn fn, void* user, FixedText failure) {
  return std::make_shared<const PackedSideTx>(
      [fn, user, failure](const SharedBytes& frame) { return call_with_bytes(fn, user, frame, failure); });
}

SideTx packet_tx_reporting(PacketTxFn fn, void* user, FixedText failure) {
  return std::make_shared<const PacketSideTx>(
      [fn, user, failure](const Packet& packet) { return call_with_view(fn, user, packet, failure); });
}

}  // namespace

SideTx packed_side_tx(PackedTxFn fn, void* user) { return packed_tx_reporting(fn, user, "router side tx error"); }

SideTx packet_side_tx(PacketTxFn fn, void* user) { return packet_tx_reporting(fn, user, "router side tx error"); }

SideTx relay_packed_side_tx(PackedTxFn fn, void* user) { return packed_tx_reporting(fn, user, "relay tx error"); }

SideTx relay_packet_side_tx(PacketTxFn fn, void* user) {
  return packet_tx_reporting(fn, user, "relay packet tx error");
}

SideTx prioritized_side_tx(PrioritizedPackedTxFn fn, void* user) {
  return std::make_shared<const PrioritizedPackedSideTx>([fn, user](const SharedBytes& frame, uint8_t priority) {
    return outcome(fn(frame.data(), frame.size(), priority, user), "router side tx error");
  });
}

EndpointHandler::PacketFn packet_handler(PacketHandlerFn fn, void* user) {
  return [fn, user](const Packet& packet) { return call_with_view(fn, user, packet, "handler error"); };
}

EndpointHandler::PackedFn packed_handler(PackedHandlerFn fn, void* user) {
  return [fn, user](const SharedBytes& bytes) { return call_with_bytes(fn, user, bytes, "handler error"); };
}

std::unique_ptr<Clock> router_clock(NowMsFn fn, void* user) {
  if (fn == nullptr) return std::make_unique<SystemClock>();
  return relay_clock(fn, user);
}

std::unique_ptr<Clock> relay_clock(NowMsFn fn, void* user) { return std::make_unique<CallbackClock>(fn, user); }

}  // namespace vorl::capi
