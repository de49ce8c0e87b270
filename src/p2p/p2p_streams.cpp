/*
 * Holds the open peer-to-peer streams under local ids and turns each received stream frame into at
 * most one event and one reply for the router to act on. apply_p2p_stream_frame sorts a frame by
 * its open and accept bits first, and by its reset, close and data bits after that. It finds
 * streams by local id through find or by the peer's id through find_by_peer, creates them through
 * insert and drops them through erase. insert and erase keep bytes_ equal to the summed
 * entry_bytes of the stored hostnames, and has_room weighs that sum against the table's bounds.
 */
#include "p2p/p2p_streams.h"

#include <utility>

namespace vorl {
namespace {

// An entry's charge against max_bytes: a 10-byte hostname counts 64 + 10 = 74 bytes, so long
// hostnames use up the budget sooner than the stream count does.
uint64_t entry_bytes(std::string_view hostname) { return P2pStreamTable::kEntryBytes + hostname.size(); }

// The two ids and the sequence come from the caller, taken from the frame, while the peer's name,
// address and ports come from the stream.
P2pStreamInfo event_of(P2pStreamEvent kind, uint32_t stream_id, uint32_t peer_stream_id, uint32_t sequence,
                       const P2pStream& stream) {
  return P2pStreamInfo{.kind = kind,
                       .stream_id = stream_id,
                       .peer_stream_id = peer_stream_id,
                       .sequence = sequence,
                       .peer_hostname = stream.peer_hostname,
                       .peer_address = stream.peer_address,
                       .local_port = stream.local_port,
                       .peer_port = stream.peer_port};
}

}  // namespace

std::string_view p2p_stream_event_name(P2pStreamEvent event) {
  switch (event) {
    case P2pStreamEvent::Accepted: return "Accepted";
    case P2pStreamEvent::Connected: return "Connected";
    case P2pStreamEvent::Data: return "Data";
    case P2pStreamEvent::Closed: return "Closed";
    case P2pStreamEvent::Reset: return "Reset";
  }
  // Reached only for a value outside the enumerators, such as one cast from a stray integer.
  return "Reset";
}

P2pMessageInfo p2p_message_info(const P2pMessageFrame& message) {
  return P2pMessageInfo{.source_hostname = SharedText(message.source_hostname),
                        .source_address = message.source_address,
                        .source_port = message.source_port,
                        .destination_port = message.destination_port};
}

// The address is not compared here; find_by_peer adds that test of its own.
bool is_from_stream_peer(const P2pStream& stream, const P2pMessageInfo& origin) {
  return stream.peer_hostname == origin.source_hostname.view() && stream.peer_port == origin.source_port &&
         stream.local_port == origin.destination_port;
}

uint32_t take_stream_sequence(P2pStream& stream) {
  const uint32_t sequence = stream.next_sequence;
  // Starting from 1, 0xFFFFFFFF is returned and followed by 1, so 0 is never handed out.
  stream.next_sequence = sequence == UINT32_MAX ? 1 : sequence + 1;
  return sequence;
}

P2pStreamTable::P2pStreamTable(size_t max_streams, uint64_t max_bytes)
    : max_streams_(max_streams), max_bytes_(max_bytes) {}

P2pStream* P2pStreamTable::find(uint32_t id) {
  auto found = streams_.find(id);
  return found == streams_.end() ? nullptr : &found->second;
}

bool P2pStreamTable::has_room(std::string_view peer_hostname) const {
  // Both bounds must hold: with the defaults, 1023 entries and 262000 bytes in use, a 100-byte
  // hostname would bring the total to 262164 bytes, above 262144, and is refused.
  return streams_.size() < max_streams_ && bytes_ + entry_bytes(peer_hostname) <= max_bytes_;
}

Result<uint32_t> P2pStreamTable::take_id() {
  // Every candidate in use is skipped; at most size() of them can be, so the
  // search ends after size() + 1 candidates.
  if (streams_.size() >= UINT32_MAX) return TelemetryError::io("p2p stream id exhausted");
  for (;;) {
    // A stored counter of 0, possible through set_next_stream_id, yields 1, because 0 in a frame's
    // peer id means the id is not known.
    const uint32_t candidate = next_id_ == 0 ? 1 : next_id_;
    next_id_ = candidate == UINT32_MAX ? 1 : candidate + 1;
    if (streams_.empty() || !streams_.contains(candidate)) return candidate;
  }
}

Result<uint32_t> P2pStreamTable::insert(P2pStream stream) {
  // The room check comes before take_id, so a refused insert leaves the id counter where it was.
  if (!has_room(stream.peer_hostname)) return TelemetryError::io("p2p stream table full");
  VORL_TRY_ASSIGN(const uint32_t id, take_id());
  // bytes_ grows only once an id is granted, so a failure leaves the table untouched.
  bytes_ += entry_bytes(stream.peer_hostname);
  streams_.emplace(id, std::move(stream));
  return id;
}

bool P2pStreamTable::erase(uint32_t id) {
  auto found = streams_.find(id);
  if (found == streams_.end()) return false;
  // Subtracts the same charge insert added for this hostname.
  bytes_ -= entry_bytes(found->second.peer_hostname);
  streams_.erase(found);
  return true;
}

std::optional<uint32_t> P2pStreamTable::find_by_peer(uint32_t peer_stream_id, const P2pMessageInfo& origin) const {
  // A linear scan in ascending local id; the address must match as well as the hostname and ports.
  for (const auto& [id, stream] : streams_) {
    if (stream.peer_stream_id == peer_stream_id && stream.peer_address == origin.source_address &&
        is_from_stream_peer(stream, origin)) {
      return id;
    }
  }
  return std::nullopt;
}

Result<P2pStreamOutcome> apply_p2p_stream_frame(P2pStreamTable& table, const P2pStreamFrame& frame,
                                                const P2pMessageInfo& origin) {
  using Kind = P2pStreamFrameKind;
  P2pStreamOutcome outcome;
  // Only the open and accept bits pick the branch: kind 0x13 counts as an accept reply and 0x11 as
  // an open, their data bit ignored, while a bare accept 0x02 matches neither and falls to the
  // checks below.
  const uint8_t opening = frame.kind & Kind::kAcceptReply;
  if (opening == Kind::kAcceptReply) {
    // The accept reply's peer id is the local id this router sent in its open.
    P2pStream* stream = table.find(frame.peer_stream_id);
    // An unknown id or a different sender leaves the outcome empty, with no reply.
    if (stream != nullptr && is_from_stream_peer(*stream, origin)) {
      stream->peer_stream_id = frame.stream_id;
      outcome.event =
          event_of(P2pStreamEvent::Connected, frame.peer_stream_id, frame.stream_id, frame.sequence, *stream);
    }
    return outcome;
  }
  if (opening == Kind::kOpen) {
    // A repeated open from the same peer finds the stream it already made, so it is answered again
    // without a second Accepted event.
    std::optional<uint32_t> local = table.find_by_peer(frame.stream_id, origin);
    if (!local) {
      if (!table.has_room(origin.source_hostname)) {
        // Refused, so that the opener does not wait on a stream that will never be.
        table.refused_opens.add();
        // Stream id 0 because no local id exists; the peer id names the opener's stream so the
        // opener can tell which one was refused.
        outcome.reply = P2pStreamReply{.kind = Kind::kReset, .stream_id = 0, .peer_stream_id = frame.stream_id};
        return outcome;
      }
      P2pStream stream{.peer_hostname = origin.source_hostname,
                       .peer_address = origin.source_address,
                       .peer_stream_id = frame.stream_id,
                       .next_sequence = 1,
                       .local_port = origin.destination_port,
                       .peer_port = origin.source_port};
      // insert checks the bounds again and can still fail when every id is taken; that error is
      // returned as it is.
      VORL_TRY_ASSIGN(local, table.insert(stream));
      // The event is built from the local copy, whose fields match what was inserted.
      outcome.event = event_of(P2pStreamEvent::Accepted, *local, frame.stream_id, frame.sequence, stream);
    }
    outcome.reply = P2pStreamReply{.kind = Kind::kAcceptReply, .stream_id = *local, .peer_stream_id = frame.stream_id};
    return outcome;
  }
  // Frames with none of these bits, such as kind 0, change nothing.
  if ((frame.kind & (Kind::kClose | Kind::kReset | Kind::kData)) == 0) return outcome;
  uint32_t id = frame.peer_stream_id;
  // Peer id 0 means the sender has not yet seen this router's accept reply, so the stream is
  // looked up by the sender's own id.
  if (id == 0) {
    const std::optional<uint32_t> found = table.find_by_peer(frame.stream_id, origin);
    if (!found) return outcome;
    id = *found;
  }
  const P2pStream* stream = table.find(id);
  // Even a known local id is acted on only when the frame comes from that stream's hostname and
  // ports.
  if (stream == nullptr || !is_from_stream_peer(*stream, origin)) return outcome;
  // Reset outranks close and close outranks data: kind 0x1C raises Reset.
  const P2pStreamEvent kind = (frame.kind & Kind::kReset) != 0   ? P2pStreamEvent::Reset
                              : (frame.kind & Kind::kClose) != 0 ? P2pStreamEvent::Closed
                                                                 : P2pStreamEvent::Data;
  outcome.event = event_of(kind, id, frame.stream_id, frame.sequence, *stream);
  // Erased only after event_of has copied the stream's fields; the stream pointer is invalid once
  // the entry is gone.
  if (kind != P2pStreamEvent::Data) table.erase(id);
  return outcome;
}

}  // namespace vorl
