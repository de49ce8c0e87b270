/*
 * Writes the per-hop reliable section in its fixed or compact form and builds the other small
 * envelope pieces: the endpoint bit set, the end-to-end nonce and the associated data for sealing.
 * Only the compact form's length depends on the values.
 */
#include "wire_format/envelope_format.h"

#include "wire_format/uleb128.h"

namespace vorl {

bool compact_has_seq(const ReliableHeader& header) { return !(header.is_control() && header.seq == 0); }
bool compact_has_ack(const ReliableHeader& header) { return !(!header.is_control() && header.ack == 0); }

// Example: a data frame with seq 300 and ack 0 takes 1 + 2 + 0 = 3 bytes.
size_t compact_reliable_size(const ReliableHeader& header) {
  return 1 + (compact_has_seq(header) ? uleb128_size(header.seq) : 0) +
         (compact_has_ack(header) ? uleb128_size(header.ack) : 0);
}

uint8_t* put_reliable_section(const ReliableHeader& header, bool compact, uint8_t* out) {
  if (!compact) {
    *out++ = header.flags;
    store_le(out, header.seq);
    store_le(out + 4, header.ack);
    return out + 8;
  }
  const bool has_seq = compact_has_seq(header);
  const bool has_ack = compact_has_ack(header);
  *out++ = static_cast<uint8_t>((header.flags & 0x83) | (has_seq ? 0x04 : 0) | (has_ack ? 0x08 : 0));
  if (has_seq) out += encode_uleb128(header.seq, out);
  if (has_ack) out += encode_uleb128(header.ack, out);
  return out;
}

void write_reliable_section(const ReliableHeader& header, bool compact, Bytes& out) {
  // Two bytes beyond the fixed form: a forced compact section can reach 1 + 5 + 5 = 11 bytes.
  uint8_t section[kFixedReliableSize + 2];
  uint8_t* end = put_reliable_section(header, compact, section);
  out.insert(out.end(), +section, end);
}

EndpointBitSet EndpointBitSet::of(std::span<const uint32_t> endpoints) {
  EndpointBitSet set;
  for (uint32_t id : endpoints) {
    // Ids of 256 and above are dropped, and a repeated id is counted once.
    if (id >= kWireEndpointLimit) continue;
    uint8_t& byte = set.bits[id / 8];
    const auto bit = static_cast<uint8_t>(1u << (id % 8));
    if ((byte & bit) == 0) {
      byte |= bit;
      ++set.count;
    }
  }
  return set;
}

EndpointBitSet EndpointBitSet::from_wire(ByteView wire_bits) {
  EndpointBitSet set;
  // Needs at least 32 bytes; the count is the popcount of the four 64-bit words.
  std::memcpy(set.bits.data(), wire_bits.data(), kEndpointBitSetSize);
  for (uint32_t word = 0; word < kEndpointBitSetSize / 8; ++word) {
    set.count += static_cast<unsigned>(std::popcount(load_le<uint64_t>(set.bits.data() + 8 * word)));
  }
  return set;
}

std::array<uint8_t, kE2eNonceSize> e2e_nonce(uint32_t ty, uint64_t timestamp_ms, uint16_t nonce) {
  std::array<uint8_t, kE2eNonceSize> out{};
  store_le(out.data(), ty);
  // Bits above 47 of the timestamp are not carried.
  store_le(out.data() + 4, static_cast<uint32_t>(timestamp_ms));
  store_le(out.data() + 8, static_cast<uint16_t>(timestamp_ms >> 32));
  store_le(out.data() + 10, nonce);
  return out;
}

void e2e_associated_data(ByteView fields_before_reliable, Bytes& out) {
  out.assign(fields_before_reliable.begin(), fields_before_reliable.end());
  // The compact bit can change at each hop along with the section.
  if (!out.empty()) out[0] &= static_cast<uint8_t>(~envelope_flag::kCompactReliable);
}

}  // namespace vorl
