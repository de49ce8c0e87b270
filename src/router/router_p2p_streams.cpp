// Peer-to-peer streams: opening, the commands on an open stream, and the
// stream frames a received message carries. The table logic is the stream
// table's; here the lock is taken, replies sent and callbacks called.
#include "p2p/p2p_frames.h"
#include "p2p/p2p_streams.h"
#include "router/router.h"

namespace vorl {
namespace {

using Kind = P2pStreamFrameKind;

// Builds a peer from a hostname and an address only; its other fields keep their defaults.
PeerAddress peer_named(SharedText hostname, uint32_t address) {
  PeerAddress peer;
  peer.hostname = std::move(hostname);
  peer.address = address;
  return peer;
}

}  // namespace

Result<void> Router::send_p2p_stream_frame(const PeerAddress& peer, uint16_t destination_port, uint16_t source_port,
                                           uint8_t kind, uint32_t stream_id, uint32_t peer_stream_id, uint32_t sequence,
                                           ByteView payload) {
  // A stream frame travels as the payload of an ordinary peer-to-peer message, so it takes the
  // same path, including direct delivery when the peer is this router.
  VORL_TRY_ASSIGN(const SharedBytes frame, encode_p2p_stream_frame(kind, stream_id, peer_stream_id, sequence, payload));
  return send_p2p_message(peer, destination_port, source_port, frame.span());
}

Result<uint32_t> Router::open_p2p_stream(const PeerAddress& peer, uint16_t destination_port, uint16_t source_port) {
  // Both ports must be nonzero. A new entry starts with peer stream id 0, meaning not yet
  // accepted, and next sequence 1.
  if (destination_port == 0 || source_port == 0) return TelemetryError::bad_arg();
  uint32_t id = 0;
  {
    auto state = state_.lock();
    // If the table refuses the entry, its error is returned and nothing is sent.
    VORL_TRY_ASSIGN(id, state->p2p.streams.insert(P2pStream{.peer_hostname = peer.hostname,
                                                            .peer_address = peer.address,
                                                            .peer_stream_id = 0,
                                                            .next_sequence = 1,
                                                            .local_port = source_port,
                                                            .peer_port = destination_port}));
  }
  // A failed send leaves the stream in the table: the host may still close it.
  VORL_TRY(send_p2p_stream_frame(peer, destination_port, source_port, Kind::kOpen, id, 0, 0, {}));
  return id;
}

Result<uint32_t> Router::open_p2p_stream_to_hostname(std::string_view hostname, uint16_t destination_port,
                                                     uint16_t source_port) {
  const std::optional<PeerAddress> peer = resolve_hostname(hostname);
  if (!peer) return TelemetryError::bad_arg();
  return open_p2p_stream(*peer, destination_port, source_port);
}

Result<uint32_t> Router::open_p2p_stream_to_address(uint32_t address, uint16_t destination_port, uint16_t source_port) {
  const std::optional<PeerAddress> peer = resolve_address(address);
  if (!peer) return TelemetryError::bad_arg();
  return open_p2p_stream(*peer, destination_port, source_port);
}

Result<void> Router::p2p_stream_command(uint32_t stream_id, uint8_t kind, ByteView payload) {
  // Open is not a command: only data, close and reset pass.
  if (kind != Kind::kData && kind != Kind::kClose && kind != Kind::kReset) return TelemetryError::bad_arg();
  P2pStream stream;
  uint32_t sequence = 0;
  {
    auto state = state_.lock();
    P2pStream* found = state->p2p.streams.find(stream_id);
    if (found == nullptr) return TelemetryError::bad_arg();
    // The sequence is taken and the stream copied under the lock, and both sends below use the
    // copy with the lock released.
    sequence = take_stream_sequence(*found);
    stream = *found;
  }
  // Only the peer's hostname steers the send, and the stream holds it.
  const PeerAddress peer = peer_named(stream.peer_hostname, stream.peer_address);
  if (stream.peer_stream_id == 0) {
    // Not accepted yet: the open goes again first, in case the first was lost.
    VORL_TRY(send_p2p_stream_frame(peer, stream.peer_port, stream.local_port, Kind::kOpen, stream_id, 0, 0, {}));
  }
  // Example: on a stream not yet accepted, a data command first sends an open with sequence 0,
  // then the data frame with peer stream id 0 and the taken sequence.
  VORL_TRY(send_p2p_stream_frame(peer, stream.peer_port, stream.local_port, kind, stream_id, stream.peer_stream_id,
                                 sequence, payload));
  // Close and reset remove the entry only after their frame has gone out; a failed send returns
  // first and leaves the entry in the table.
  if (kind != Kind::kData) state_.lock()->p2p.streams.erase(stream_id);
  return {};
}

void Router::bind_p2p_stream_port(uint16_t port, P2pStreamHandler handler) {
  state_.lock()->p2p.stream_ports.bind(port, std::move(handler));
}

void Router::clear_p2p_stream_port(uint16_t port) { state_.lock()->p2p.stream_ports.clear(port); }

Result<void> Router::handle_p2p_stream_frame(const P2pMessageFrame& message) {
  VORL_TRY_ASSIGN(const P2pStreamFrame frame, decode_p2p_stream_frame(message.payload));
  const P2pMessageInfo origin = p2p_message_info(message);
  P2pStreamOutcome outcome;
  P2pPortTable<P2pStreamHandler>::HandlerList handlers;
  {
    auto state = state_.lock();
    // The table applies the frame and may yield a reply, an event or both. Stream-port handlers
    // are looked up only for an event, by its local port.
    VORL_TRY_ASSIGN(outcome, apply_p2p_stream_frame(state->p2p.streams, frame, origin));
    if (outcome.event) handlers = state->p2p.stream_ports.handlers(outcome.event->local_port);
  }
  if (const std::optional<P2pStreamReply>& reply = outcome.reply) {
    // The reply goes back to the frame's source with the two ports swapped, sequence 0 and an
    // empty payload.
    VORL_TRY(send_p2p_stream_frame(peer_named(origin.source_hostname, origin.source_address), origin.source_port,
                                   origin.destination_port, reply->kind, reply->stream_id, reply->peer_stream_id, 0,
                                   {}));
  }
  // With no event, or no handler bound to its port, nothing more happens. Otherwise each handler
  // gets the event and the frame's payload, and the first error stops the rest.
  if (!outcome.event || !handlers) return {};
  for (const P2pStreamHandler& handler : *handlers) VORL_TRY(handler(*outcome.event, frame.payload));
  return {};
}

}  // namespace vorl
