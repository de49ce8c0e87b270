// Routers: receiving and transmitting packets and envelopes.
#include <optional>

#include "c_api/c_boundary.h"
#include "c_api/c_io.h"
#include "c_api/node_functions.h"
#include "c_api/node_handles.h"
#include "router/router.h"

namespace vorl::capi {
namespace {

// An envelope to send: null is refused whatever the length.
int32_t transmit_envelope(RouterHandle* handle, const uint8_t* bytes, size_t len, bool queue) {
  // The byte check runs inside the callback, after with_node has taken the Router from the handle.
  // A null pointer is refused with kBadArg even when len is 0.
  return with_node(handle, [&](Router& router) -> int32_t {
    if (bytes == nullptr) return kBadArg;
    // The raw bytes are wrapped as a SharedBytes envelope item rather than a parsed Packet.
    // status_of maps the router's result to the C status code.
    return status_of(router.transmit_message(RouterItem(SharedBytes(ByteView(bytes, len))), queue));
  });
}

}  // namespace
}  // namespace vorl::capi

using vorl::ByteView;
using vorl::Packet;
using vorl::Router;
using vorl::RouterItem;
using vorl::capi::transmit_envelope;
using vorl::capi::with_bytes;
using vorl::capi::with_view;

extern "C" {

// Receives from no particular side. The _from_side variants below pass side_id to the router
// unchanged.
int32_t vorl_router_receive(RouterHandle* router, const PacketView* packet) {
  return with_view(router, packet, [](Router& r, const Packet& p) { return r.receive(p); });
}

int32_t vorl_router_receive_from_side(RouterHandle* router, uint32_t side_id, const PacketView* packet) {
  // side_id is captured by reference; the callback runs within this call, so the capture stays
  // valid.
  return with_view(router, packet, [&](Router& r, const Packet& p) { return r.receive_from_side(p, side_id); });
}

// with_bytes gives the router the packed bytes as a ByteView; no Packet is built here, the
// router's receive_packed handles the bytes.
int32_t vorl_router_receive_packed(RouterHandle* router, const uint8_t* bytes, size_t len) {
  return with_bytes(router, bytes, len, [](Router& r, ByteView b) { return r.receive_packed(b); });
}

int32_t vorl_router_receive_packed_from_side(RouterHandle* router, uint32_t side_id, const uint8_t* bytes, size_t len) {
  return with_bytes(router, bytes, len, [&](Router& r, ByteView b) { return r.receive_packed_from_side(b, side_id); });
}

// Same input handling as vorl_router_receive, but the packet goes through Router::receive_queue.
int32_t vorl_router_rx_packet_to_queue(RouterHandle* router, const PacketView* packet) {
  return with_view(router, packet, [](Router& r, const Packet& p) { return r.receive_queue(p); });
}

int32_t vorl_router_rx_packet_to_queue_from_side(RouterHandle* router, uint32_t side_id, const PacketView* packet) {
  return with_view(router, packet, [&](Router& r, const Packet& p) { return r.receive_queue_from_side(p, side_id); });
}

int32_t vorl_router_rx_packed_packet_to_queue(RouterHandle* router, const uint8_t* bytes, size_t len) {
  return with_bytes(router, bytes, len, [](Router& r, ByteView b) { return r.receive_packed_queue(b); });
}

int32_t vorl_router_rx_packed_packet_to_queue_from_side(RouterHandle* router, uint32_t side_id, const uint8_t* bytes,
                                                        size_t len) {
  return with_bytes(router, bytes, len,
                    [&](Router& r, ByteView b) { return r.receive_packed_queue_from_side(b, side_id); });
}

// The callback takes the Packet by value so it can be moved into the RouterItem. false selects the
// unqueued transmit; the _queue variant passes true.
int32_t vorl_router_transmit_message(RouterHandle* router, const PacketView* packet) {
  return with_view(router, packet,
                   [](Router& r, Packet p) { return r.transmit_message(RouterItem(std::move(p)), false); });
}

int32_t vorl_router_transmit_message_queue(RouterHandle* router, const PacketView* packet) {
  return with_view(router, packet,
                   [](Router& r, Packet p) { return r.transmit_message(RouterItem(std::move(p)), true); });
}

// Packed messages go through transmit_envelope, which refuses a null byte pointer before the
// router is called.
int32_t vorl_router_transmit_packed_message(RouterHandle* router, const uint8_t* bytes, size_t len) {
  return transmit_envelope(router, bytes, len, false);
}

int32_t vorl_router_transmit_packed_message_queue(RouterHandle* router, const uint8_t* bytes, size_t len) {
  return transmit_envelope(router, bytes, len, true);
}

}  // extern "C"
