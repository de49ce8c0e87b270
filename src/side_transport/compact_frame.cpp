/*
 * Converts envelopes to and from side-transport frames. A Full frame carries the template id and
 * the whole envelope. A compact frame carries only the per-packet fields; decoding one rebuilds
 * the envelope by placing a stored HeaderTemplate's prefix and suffix between those fields and
 * recomputing the CRC-32. Both directions use one field order: flags, payload length, timestamp,
 * optional nonce, optional reliable seq and ack, then the tail bytes.
 */
#include "side_transport/compact_frame.h"

#include "wire_format/envelope_format.h"
#include "wire_format/uleb128.h"
#include "wire_format/wire_cursor.h"

namespace vorl {
namespace {

uint8_t* put_uleb(uint8_t* out, uint64_t value) { return out + encode_uleb128(value, out); }

uint8_t* put_bytes(uint8_t* out, ByteView bytes) {
  // The emptiness check keeps memcpy from being given the data pointer of an empty view.
  if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
  return out + bytes.size();
}

}  // namespace

Result<RebuiltEnvelope> decode_compact_frame(const HeaderTemplate& tmpl, uint8_t flags, ByteView fields,
                                             CompactTimestamp mode, std::optional<uint64_t> last_timestamp) {
  // Only the compressed and nonce bits may differ from the template; any other flag change means
  // the frame does not fit the stored header.
  if ((flags & static_cast<uint8_t>(~(envelope_flag::kCompressed | envelope_flag::kNonce))) != tmpl.flags) {
    return TelemetryError::unpack("side compact flags mismatch");
  }
  WireCursor cursor(fields);
  VORL_TRY_ASSIGN(const uint64_t payload_length, cursor.read_uleb128());
  uint64_t timestamp = 0;
  if (mode == CompactTimestamp::Absolute) {
    VORL_TRY_ASSIGN(timestamp, cursor.read_uleb128());
  } else {
    uint64_t delta = 0;
    if (mode == CompactTimestamp::Delta) {
      VORL_TRY_ASSIGN(delta, cursor.read_uleb128());
    }
    // Delta and Omitted both need the template's last timestamp; Omitted adds a delta of zero, so
    // it yields exactly that timestamp.
    if (!last_timestamp) return TelemetryError::unpack("missing side compact timestamp context");
    // Example: last 100 and delta 50 give 150; a delta that would wrap past UINT64_MAX is refused.
    if (delta > UINT64_MAX - *last_timestamp) return TelemetryError::unpack("side compact timestamp delta overflow");
    timestamp = *last_timestamp + delta;
  }
  const bool with_nonce = (flags & envelope_flag::kNonce) != 0;
  uint64_t nonce = 0;
  if (with_nonce) {
    VORL_TRY_ASSIGN(nonce, cursor.read_uleb128());
  }
  ReliableHeader reliable{.flags = tmpl.reliable_flags};
  if (tmpl.has_reliable) {
    VORL_TRY_ASSIGN(const uint64_t seq, cursor.read_uleb128());
    if (seq >= kU32Limit) return TelemetryError::unpack("side compact reliable seq too large");
    VORL_TRY_ASSIGN(const uint64_t ack, cursor.read_uleb128());
    if (ack >= kU32Limit) return TelemetryError::unpack("side compact reliable ack too large");
    reliable.seq = static_cast<uint32_t>(seq);
    reliable.ack = static_cast<uint32_t>(ack);
  }
  const ByteView rest = cursor.take(cursor.remaining()).value();

  // This is the exact envelope length without the CRC. It must match what the writer below
  // produces, because the CRC is stored at out + covered.
  const size_t covered =
      1 + tmpl.prefix.size() + uleb128_size(payload_length) + uleb128_size(timestamp) +
      (with_nonce ? uleb128_size(nonce) : 0) + tmpl.suffix.size() +
      (tmpl.has_reliable ? (tmpl.compact_reliable ? compact_reliable_size(reliable) : kFixedReliableSize) : 0) +
      rest.size();
  SharedBytes envelope = SharedBytes::build(covered + kCrcSize, [&](uint8_t* out) {
    uint8_t* at = out;
    *at++ = flags;
    at = put_bytes(at, tmpl.prefix.span());
    at = put_uleb(at, payload_length);
    // The envelope always holds the absolute timestamp, whatever form the frame used.
    at = put_uleb(at, timestamp);
    if (with_nonce) at = put_uleb(at, nonce);
    at = put_bytes(at, tmpl.suffix.span());
    if (tmpl.has_reliable) at = put_reliable_section(reliable, tmpl.compact_reliable, at);
    put_bytes(at, rest);
    store_le(out + covered, crc32(0, ByteView(out, covered)));
  });
  return RebuiltEnvelope{std::move(envelope), timestamp};
}

SharedBytes build_compact_frame(SideFrameKind kind, uint32_t id, const EnvelopeSplit& split, uint64_t timestamp) {
  const bool with_timestamp = kind != SideFrameKind::CompactOmittedTimestamp;
  const bool with_nonce = (split.flags & envelope_flag::kNonce) != 0;
  const size_t body = 1 + uleb128_size(id) + uleb128_size(split.payload_length) +
                      (with_timestamp ? uleb128_size(timestamp) : 0) + (with_nonce ? uleb128_size(split.nonce) : 0) +
                      (split.has_reliable ? uleb128_size(split.seq) + uleb128_size(split.ack) : 0) + split.rest.size();
  // Prefix, suffix and reliable flags are left out, because the receiver takes them from the
  // template stored under id.
  return build_side_frame_with(static_cast<uint8_t>(kind), body, [&](uint8_t* out) {
    *out++ = split.flags;
    out = put_uleb(out, id);
    out = put_uleb(out, split.payload_length);
    if (with_timestamp) out = put_uleb(out, timestamp);
    if (with_nonce) out = put_uleb(out, split.nonce);
    if (split.has_reliable) {
      out = put_uleb(out, split.seq);
      out = put_uleb(out, split.ack);
    }
    put_bytes(out, split.rest);
  });
}

SharedBytes build_full_frame(uint32_t id, ByteView envelope) {
  return build_side_frame_with(static_cast<uint8_t>(SideFrameKind::Full), uleb128_size(id) + envelope.size(),
                               [&](uint8_t* out) { put_bytes(put_uleb(out, id), envelope); });
}

}  // namespace vorl
