/*
 * Packs and unpacks the two peer-to-peer frame kinds as little-endian headers followed by variable
 * bytes. A message frame carries ports, a source address and a hostname before its payload. A
 * stream frame opens with four magic bytes and carries stream ids, a sequence and a length. Each
 * decoder accepts a buffer only when its header lengths account for every byte exactly.
 */
#include "p2p/p2p_frames.h"

#include <cstring>
#include <limits>
#include <string>

#include "base/utf8.h"
#include "packet/packet.h"

namespace vorl {
namespace {

constexpr uint8_t kStreamMagic[4] = {'V', 'Q', 'L', 'M'};
// Payload length is written as a 32-bit field, so anything longer is refused before packing.
constexpr uint64_t kMaxPayload = std::numeric_limits<uint32_t>::max();

}  // namespace

Result<SharedBytes> encode_p2p_message_frame(uint16_t destination_port, uint16_t source_port, uint32_t source_address,
                                             std::string_view source_hostname, ByteView payload) {
  // The hostname length is a 16-bit field, so a hostname over 65535 bytes is refused, not
  // truncated.
  if (source_hostname.size() > std::numeric_limits<uint16_t>::max()) {
    return TelemetryError::pack("p2p hostname too long");
  }
  if (payload.size() > kMaxPayload) return TelemetryError::pack("p2p payload too long");
  const size_t h = source_hostname.size();
  const size_t p = payload.size();
  // Header layout: version at 0, destination port at 1, source port at 3, address at 5, hostname
  // length at 9, payload length at 11. The hostname follows the header, and the payload follows
  // the hostname.
  return SharedBytes::build(kP2pMessageHeaderBytes + h + p, [&](uint8_t* out) {
    out[0] = kP2pFrameVersion;
    store_le(out + 1, destination_port);
    store_le(out + 3, source_port);
    store_le(out + 5, source_address);
    store_le(out + 9, static_cast<uint16_t>(h));
    store_le(out + 11, static_cast<uint32_t>(p));
    // The length guards skip the copy for empty parts, where the source pointer may be null.
    if (h > 0) std::memcpy(out + kP2pMessageHeaderBytes, source_hostname.data(), h);
    if (p > 0) std::memcpy(out + kP2pMessageHeaderBytes + h, payload.data(), p);
  });
}

Result<P2pMessageFrame> decode_p2p_message_frame(ByteView bytes) {
  if (bytes.size() < kP2pMessageHeaderBytes) return TelemetryError::unpack("p2p frame short");
  // Only the one current version is accepted, and any other first byte fails.
  if (bytes[0] != kP2pFrameVersion) return TelemetryError::unpack("p2p frame version");
  const uint64_t h = load_le<uint16_t>(bytes.data() + 9);
  const uint64_t p = load_le<uint32_t>(bytes.data() + 11);
  // Both lengths come off the wire: their sum is taken in 64 bits, where it
  // cannot wrap, and must account for every byte before any is handed out.
  if (kP2pMessageHeaderBytes + h + p != bytes.size()) return TelemetryError::unpack("p2p frame length");
  P2pMessageFrame frame;
  frame.destination_port = load_le<uint16_t>(bytes.data() + 1);
  frame.source_port = load_le<uint16_t>(bytes.data() + 3);
  frame.source_address = load_le<uint32_t>(bytes.data() + 5);
  // The hostname and payload are taken from the input bytes after the header, in that order.
  frame.source_hostname = as_text(bytes.subspan(kP2pMessageHeaderBytes, static_cast<size_t>(h)));
  frame.payload = bytes.subspan(kP2pMessageHeaderBytes + static_cast<size_t>(h));
  // The UTF-8 check comes after the length check, so a malformed length is reported first.
  if (!is_valid_utf8(frame.source_hostname)) return TelemetryError::unpack("p2p hostname utf8");
  return frame;
}

bool p2p_source_matches_sender(std::string_view source_hostname, std::string_view sender) {
  // A sender matches either by the exact hostname or in the "@addr:" form followed by the decimal
  // hash of the hostname. For example, a hash of 42 matches "@addr:42".
  if (source_hostname == sender) return true;
  constexpr std::string_view kPrefix = "@addr:";
  // Without the prefix, any sender other than the exact hostname fails.
  if (!sender.starts_with(kPrefix)) return false;
  return sender.substr(kPrefix.size()) == std::to_string(sender_address_hash(source_hostname));
}

bool is_p2p_stream_frame(ByteView message_payload) {
  // Only the leading magic bytes are compared, so the test is a cheap prefix check on the message
  // payload.
  return message_payload.size() >= sizeof kStreamMagic &&
         std::memcmp(message_payload.data(), kStreamMagic, sizeof kStreamMagic) == 0;
}

Result<SharedBytes> encode_p2p_stream_frame(uint8_t kind, uint32_t stream_id, uint32_t peer_stream_id,
                                            uint32_t sequence, ByteView payload) {
  if (payload.size() > kMaxPayload) return TelemetryError::pack("p2p stream payload too long");
  const size_t n = payload.size();
  // Stream header layout: magic at 0, version at 4, kind at 5, stream id at 6, peer stream id at
  // 10, sequence at 14, payload length at 18.
  return SharedBytes::build(kP2pStreamHeaderBytes + n, [&](uint8_t* out) {
    std::memcpy(out, kStreamMagic, sizeof kStreamMagic);
    out[4] = kP2pFrameVersion;
    out[5] = kind;
    store_le(out + 6, stream_id);
    store_le(out + 10, peer_stream_id);
    store_le(out + 14, sequence);
    store_le(out + 18, static_cast<uint32_t>(n));
    if (n > 0) std::memcpy(out + kP2pStreamHeaderBytes, payload.data(), n);
  });
}

Result<P2pStreamFrame> decode_p2p_stream_frame(ByteView bytes) {
  if (bytes.size() < kP2pStreamHeaderBytes) return TelemetryError::unpack("p2p stream frame short");
  // The version sits after the four magic bytes, at offset 4.
  if (bytes[4] != kP2pFrameVersion) return TelemetryError::unpack("p2p stream frame version");
  const uint64_t n = load_le<uint32_t>(bytes.data() + 18);
  // The length is read from 32 bits into a 64-bit value, so the sum cannot wrap. Trailing or
  // missing bytes both fail.
  if (kP2pStreamHeaderBytes + n != bytes.size()) return TelemetryError::unpack("p2p stream frame length");
  P2pStreamFrame frame;
  frame.kind = bytes[5];
  frame.stream_id = load_le<uint32_t>(bytes.data() + 6);
  frame.peer_stream_id = load_le<uint32_t>(bytes.data() + 10);
  frame.sequence = load_le<uint32_t>(bytes.data() + 14);
  // Everything after the header is the payload, which the length check has already matched to the
  // stated size.
  frame.payload = bytes.subspan(kP2pStreamHeaderBytes);
  return frame;
}

}  // namespace vorl
