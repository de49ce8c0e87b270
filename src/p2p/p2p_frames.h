#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/bytes.h"
#include "config/result.h"

// The two layers of peer-to-peer traffic, all integers little-endian:
//
//   message frame (the payload of a VORLNET_P2P_MESSAGE packet):
//     u8 version (1), u16 destination port, u16 source port, u32 source
//     address, u16 hostname length h, u32 payload length p,
//     h bytes of source hostname (UTF-8), p bytes of payload
//   stream frame (the payload of a message that starts with "VQLM"):
//     "VQLM", u8 version (1), u8 kind, u32 stream id, u32 peer stream id,
//     u32 sequence, u32 payload length n, n bytes of payload
//
// Decoders check every length against the bytes present, in 64 bits, before
// they hand out a view; what they return points into the bytes given.

namespace vorl {

inline constexpr uint8_t kP2pFrameVersion = 1;
inline constexpr size_t kP2pMessageHeaderBytes = 15;
inline constexpr size_t kP2pStreamHeaderBytes = 22;

// The kind bits of a stream frame. An accept reply carries open and accept
// together; a frame is read by the first of accept, open, then the others.
struct P2pStreamFrameKind {
  static constexpr uint8_t kOpen = 0x01;
  static constexpr uint8_t kAccept = 0x02;
  static constexpr uint8_t kAcceptReply = kOpen | kAccept;
  static constexpr uint8_t kClose = 0x04;
  static constexpr uint8_t kReset = 0x08;
  static constexpr uint8_t kData = 0x10;
};

// A decoded message frame; the views point into the decoded bytes.
struct P2pMessageFrame {
  uint16_t destination_port = 0;
  uint16_t source_port = 0;
  uint32_t source_address = 0;
  std::string_view source_hostname;
  ByteView payload;
};

// Pack "p2p hostname too long" past 65535 bytes, "p2p payload too long" at
// 2^32 bytes or more.
Result<SharedBytes> encode_p2p_message_frame(uint16_t destination_port, uint16_t source_port, uint32_t source_address,
                                             std::string_view source_hostname, ByteView payload);
// Unpack "p2p frame short" (under 15 bytes), "p2p frame version", "p2p frame
// length" (not exactly 15 + h + p bytes), "p2p hostname utf8".
Result<P2pMessageFrame> decode_p2p_message_frame(ByteView bytes);

// Whether a message may be taken as coming from the router its frame names:
// the frame's source hostname is the packet's sender, or the sender is the
// "@addr:" stand-in a receiver gives the wire address of that very hostname
// when it has not recorded the name itself.
bool p2p_source_matches_sender(std::string_view source_hostname, std::string_view sender);

// Whether a message's payload is a stream frame: at least 4 bytes, "VQLM" first.
bool is_p2p_stream_frame(ByteView message_payload);

// A decoded stream frame; the payload points into the decoded bytes.
struct P2pStreamFrame {
  uint8_t kind = 0;
  uint32_t stream_id = 0;       // the sender's id of the stream
  uint32_t peer_stream_id = 0;  // the receiver's id, 0 while the sender does not know it
  uint32_t sequence = 0;
  ByteView payload;
};

// Pack "p2p stream payload too long" at 2^32 bytes or more.
Result<SharedBytes> encode_p2p_stream_frame(uint8_t kind, uint32_t stream_id, uint32_t peer_stream_id,
                                            uint32_t sequence, ByteView payload);
// Unpack "p2p stream frame short" (at most 21 bytes), "p2p stream frame
// version", "p2p stream frame length" (not exactly 22 + n bytes). The magic is
// the caller's test (`is_p2p_stream_frame`).
Result<P2pStreamFrame> decode_p2p_stream_frame(ByteView bytes);

}  // namespace vorl
