#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include "base/counter.h"
#include "base/shared_array.h"
#include "config/result.h"
#include "p2p/p2p_frames.h"
#include "p2p/p2p_handlers.h"

// The streams a router has open with its peers, under its own local ids, and
// what a received stream frame does to them. Pure state: the router holds the
// table under its state lock, sends the replies and calls the callbacks.

namespace vorl {

// One open stream.
struct P2pStream {
  SharedText peer_hostname;
  uint32_t peer_address = 0;
  uint32_t peer_stream_id = 0;  // 0 until the peer's accept reply arrives (opening side)
  uint32_t next_sequence = 1;   // of the next data, close or reset frame; never 0
  uint16_t local_port = 0;
  uint16_t peer_port = 0;
};

// Whether a frame comes from the stream's peer: same hostname byte for byte,
// from the stream's peer port to its local port.
bool is_from_stream_peer(const P2pStream& stream, const P2pMessageInfo& origin);

// The stream's sequence number for the next frame sent; advances it, skipping 0.
uint32_t take_stream_sequence(P2pStream& stream);

// The table of open streams by local id.
//
// Bounded, because every open frame a peer sends may create an entry: at most
// `max_streams` entries and `max_bytes` bytes, each entry counted at its peer
// hostname's length plus `kEntryBytes` (a hostname may be 65535 bytes long,
// so the count alone would not bound the memory). 1024 streams and 256 KiB
// leave ample room for real conversations between a few dozen routers while
// capping what a peer opening streams without end can take.
class P2pStreamTable {
 public:
  static constexpr size_t kDefaultMaxStreams = 1024;
  static constexpr uint64_t kDefaultMaxBytes = 256 * 1024;
  static constexpr uint64_t kEntryBytes = 64;
  using Streams = std::map<uint32_t, P2pStream>;

  explicit P2pStreamTable(size_t max_streams = kDefaultMaxStreams, uint64_t max_bytes = kDefaultMaxBytes);

  const Streams& streams() const { return streams_; }
  size_t size() const { return streams_.size(); }
  uint64_t bytes() const { return bytes_; }
  P2pStream* find(uint32_t id);
  // Whether a stream with a peer of that hostname would fit the bounds.
  bool has_room(std::string_view peer_hostname) const;
  // Adds the stream under a new local id. Io "p2p stream table full" past
  // the bounds; Io "p2p stream id exhausted" when every id is in use.
  Result<uint32_t> insert(P2pStream stream);
  // Whether there was such a stream.
  bool erase(uint32_t id);
  // The first stream, by ascending local id, that the peer opened under
  // `peer_stream_id` from the origin's address, hostname and ports.
  std::optional<uint32_t> find_by_peer(uint32_t peer_stream_id, const P2pMessageInfo& origin) const;

  // The counter new ids are taken from: its value c is the next candidate
  // (1 when c is 0) and then becomes c + 1, wrapping from 0xFFFFFFFF to 1;
  // candidates in use are skipped.
  uint32_t next_stream_id() const { return next_id_; }
  void set_next_stream_id(uint32_t value) { next_id_ = value; }

  // Open frames refused because the table was full.
  Counter refused_opens;

 private:
  Result<uint32_t> take_id();

  Streams streams_;
  uint32_t next_id_ = 1;
  uint64_t bytes_ = 0;
  size_t max_streams_;
  uint64_t max_bytes_;
};

// A frame to send back to a received frame's origin: sequence 0, no
// payload, to the origin's hostname, from its destination port to its source port.
struct P2pStreamReply {
  uint8_t kind = 0;
  uint32_t stream_id = 0;
  uint32_t peer_stream_id = 0;
};

// What one received frame caused: an event for the callbacks of the event's
// `local_port`, and a reply; either may be absent.
struct P2pStreamOutcome {
  std::optional<P2pStreamInfo> event;
  std::optional<P2pStreamReply> reply;
};

// Applies a received stream frame to the table. An accept names the
// opener's stream and raises Connected; an open creates a stream (or finds
// the one a repeated open made), raises Accepted on creation and is always
// answered with an accept, or with a reset when the table is full; data,
// close and reset raise Data, Closed and Reset, the last two removing the
// stream. Frames for unknown streams or from someone other than the stream's
// peer change nothing. Fails only when no id is left.
Result<P2pStreamOutcome> apply_p2p_stream_frame(P2pStreamTable& table, const P2pStreamFrame& frame,
                                                const P2pMessageInfo& origin);

}  // namespace vorl
