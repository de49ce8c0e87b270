// Peer-to-peer messages: sending one to a router named by hostname or
// address, the port bindings, and taking in a received message.
#include "config/builtin_schema.h"
#include "p2p/p2p_frames.h"
#include "packet/node_key.h"
#include "router/router.h"

namespace vorl {

Result<void> Router::send_p2p_message(const PeerAddress& destination, uint16_t destination_port, uint16_t source_port,
                                      ByteView payload) {
  if (destination_port == 0) return TelemetryError::bad_arg();
  const AddressRecord own = state_.lock()->address.own();
  VORL_TRY_ASSIGN(SharedBytes frame,
                  encode_p2p_message_frame(destination_port, source_port, own.address, own.hostname, payload));
  const uint64_t key = node_key(destination.hostname);
  VORL_TRY_ASSIGN(Packet packet, Packet::create({.ty = kP2pMessageType,
                                                 .endpoints = SharedArray<uint32_t>{kDiscoveryEndpoint},
                                                 .sender = own.hostname,
                                                 .timestamp_ms = network_or_clock_ms(),
                                                 .nonce = next_packet_nonce(),
                                                 .payload = PayloadBuffer(std::move(frame)),
                                                 .destinations = SharedArray<uint64_t>{key}}));
  VORL_TRY_ASSIGN(RouterItem packed, pack_item(RouterItem(packet), std::span<const uint64_t>(&key, 1)));
  // A message to this router itself is delivered here; nothing is sent and
  // nothing is acknowledged.
  if (key == own_node_key()) return handle_p2p_frame(packet);
  // No duplicate record, no loopback and no end-to-end tracking: the message
  // is one packet, and only its receiver acknowledges it.
  return transmit(RouteRequest{std::move(packed)}, true, false);
}

Result<void> Router::send_p2p_to_hostname(std::string_view hostname, uint16_t destination_port, uint16_t source_port,
                                          ByteView payload) {
  const std::optional<PeerAddress> peer = resolve_hostname(hostname);
  if (!peer) return TelemetryError::bad_arg();
  return send_p2p_message(*peer, destination_port, source_port, payload);
}

Result<void> Router::send_p2p_to_address(uint32_t address, uint16_t destination_port, uint16_t source_port,
                                         ByteView payload) {
  const std::optional<PeerAddress> peer = resolve_address(address);
  if (!peer) return TelemetryError::bad_arg();
  return send_p2p_message(*peer, destination_port, source_port, payload);
}

void Router::bind_p2p_port(uint16_t port, P2pHandler handler) {
  state_.lock()->p2p.ports.bind(port, std::move(handler));
}

void Router::clear_p2p_port(uint16_t port) { state_.lock()->p2p.ports.clear(port); }

Result<void> Router::handle_p2p_frame(const Packet& packet) {
  VORL_TRY(take_p2p_frame(packet));
  return {};
}

Result<void> Router::receive_p2p_message(const Packet& packet, uint64_t packet_id, ItemSource source, bool queued) {
  VORL_TRY_ASSIGN(const bool taken, take_p2p_frame(packet));
  if (taken && source.is_side()) VORL_TRY(send_end_to_end_ack(packet_id, queued));
  return {};
}

Result<bool> Router::take_p2p_frame(const Packet& packet) {
  if (packet.ty() != kP2pMessageType) return false;
  VORL_TRY_ASSIGN(const P2pMessageFrame message, decode_p2p_message_frame(packet.payload()));
  // A frame that names another router than the packet's sender is not taken
  // as that router's: dropped, counted, and not acknowledged.
  if (!p2p_source_matches_sender(message.source_hostname, packet.sender().view())) {
    state_.lock()->p2p.forged_sources.add();
    return false;
  }
  if (is_p2p_stream_frame(message.payload)) {
    VORL_TRY(handle_p2p_stream_frame(message));
    return true;
  }
  const P2pPortTable<P2pHandler>::HandlerList handlers = state_.lock()->p2p.ports.handlers(message.destination_port);
  if (!handlers) return true;  // an unbound port drops the message silently
  const P2pMessageInfo info = p2p_message_info(message);
  for (const P2pHandler& handler : *handlers) VORL_TRY(handler(info, message.payload));
  return true;
}

}  // namespace vorl
