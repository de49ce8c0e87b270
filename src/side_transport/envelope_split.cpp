/*
 * Cuts an envelope into the header parts that repeat between packets and the fields that change.
 * It hashes the repeating parts into the key under which templates are looked up, and
 * make_template turns the views into owning copies. Every view excludes the CRC-32 trailer, which
 * is never checked.
 */
#include "side_transport/envelope_split.h"

#include "wire_format/envelope_format.h"
#include "wire_format/envelope_reader.h"
#include "wire_format/uleb128.h"

namespace vorl {
namespace {

// Byte-wise mixing hash over a fixed seed and multiplier; the same byte sequence always yields the
// same key.
class KeyHash {
 public:
  void mix(uint8_t x) {
    h_ = (h_ ^ x) * 0x9e3779b1ull;
    h_ ^= h_ >> 27;
  }
  void mix(ByteView bytes) {
    for (uint8_t b : bytes) mix(b);
  }
  uint64_t value() const { return h_; }

 private:
  uint64_t h_ = 0xd1b54a329c7e01f3ull;
};

}  // namespace

HeaderTemplate EnvelopeSplit::make_template() const {
  return HeaderTemplate{.prefix = SharedBytes(prefix),
                        .suffix = SharedBytes(suffix),
                        .key_hash = key_hash,
                        .flags = template_flags,
                        .has_reliable = has_reliable,
                        .reliable_flags = reliable_flags,
                        .compact_reliable = compact_reliable};
}

Result<EnvelopeSplit> split_envelope_header(ByteView envelope) {
  if (envelope.size() < 8) return TelemetryError::unpack("short buffer");
  const size_t body_end = envelope.size() - kCrcSize;
  const ByteView body = envelope.first(body_end);
  EnvelopeSplit split;
  split.flags = envelope[0];
  // Byte 1, the endpoint-count byte, starts the prefix, so the data type is read from index 2.
  size_t at = 2;
  VORL_TRY_ASSIGN(const uint64_t ty, read_uleb128_at(body, at));
  if (ty >= kU32Limit || ty >= kWireTypeLimit) return TelemetryError::unpack("bad data type");
  split.ty = static_cast<uint32_t>(ty);
  // The prefix runs from byte 1 to the end of the type; with a two-byte type, at is 4 and the
  // prefix is bytes 1 to 3.
  split.prefix = envelope.subspan(1, at - 1);
  VORL_TRY_ASSIGN(split.payload_length, read_uleb128_at(body, at));
  VORL_TRY_ASSIGN(split.timestamp_ms, read_uleb128_at(body, at));
  if (split.flags & envelope_flag::kNonce) {
    VORL_TRY_ASSIGN(const uint64_t nonce, read_uleb128_at(body, at));
    if (nonce > 0xFFFF) return TelemetryError::unpack("packet nonce too large");
    split.nonce = static_cast<uint16_t>(nonce);
  }
  const size_t suffix_start = at;
  VORL_TRY_ASSIGN(const uint64_t address, read_uleb128_at(body, at));
  if (address >= kU32Limit) return TelemetryError::unpack("source address too large");
  if (split.flags & envelope_flag::kEndpointBits) {
    if (body_end - at < kEndpointBitSetSize) return TelemetryError::unpack("short buffer");
    at += kEndpointBitSetSize;
  }
  if (split.flags & envelope_flag::kContract) {
    VORL_TRY_ASSIGN(const uint64_t length, read_uleb128_at(body, at));
    if (body_end - at < length) return TelemetryError::unpack("short buffer");
    at += static_cast<size_t>(length);
  }
  size_t suffix_end = at;
  // When a reliable section is present, it ends the suffix and the tail begins after it; otherwise
  // the suffix ends after the contract.
  VORL_TRY_ASSIGN(const std::optional<ReliableSectionSpan> section, peek_header_unchecked(envelope));
  if (section) {
    suffix_end = section->offset;
    at = section->offset + section->length;
    if (at > body_end) return TelemetryError::unpack("short buffer");
    split.has_reliable = true;
    split.reliable_flags = section->header.flags;
    split.seq = section->header.seq;
    split.ack = section->header.ack;
    split.compact_reliable = (split.flags & envelope_flag::kCompactReliable) != 0;
  }
  split.suffix = envelope.subspan(suffix_start, suffix_end - suffix_start);
  split.rest = envelope.subspan(at, body_end - at);
  // The compressed and nonce bits can change per packet, so they are left out of the template
  // flags and the hash.
  split.template_flags = split.flags & static_cast<uint8_t>(~(envelope_flag::kCompressed | envelope_flag::kNonce));

  // The hash omits payload length, timestamp, nonce, seq and ack, so envelopes that differ only in
  // those share one key.
  KeyHash hash;
  hash.mix(split.template_flags);
  hash.mix(split.prefix);
  hash.mix(split.suffix);
  if (split.has_reliable) hash.mix(split.reliable_flags);
  split.key_hash = hash.value();
  return split;
}

}  // namespace vorl
