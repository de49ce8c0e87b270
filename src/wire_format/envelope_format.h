#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/bytes.h"
#include "config/schema_types.h"

namespace vorl {

// Bits of an envelope's first byte.
namespace envelope_flag {
inline constexpr uint8_t kCompressed = 0x01;  // the payload (or sealed plaintext) is a zstd frame
inline constexpr uint8_t kContract = 0x04;
inline constexpr uint8_t kNonce = 0x08;
inline constexpr uint8_t kEndToEnd = 0x10;  // an end-to-end section replaces the payload
inline constexpr uint8_t kEndpointBits = 0x20;
inline constexpr uint8_t kCompactReliable = 0x40;
}  // namespace envelope_flag

// Bits of a contract's contents byte.
namespace contract_content {
inline constexpr uint8_t kDestinations = 0x01;
inline constexpr uint8_t kShape = 0x02;
inline constexpr uint8_t kReliable = 0x04;
}  // namespace contract_content

inline constexpr size_t kEndpointBitSetSize = 32;
inline constexpr uint32_t kWireEndpointLimit = 256;  // endpoint ids the envelope carries
inline constexpr uint64_t kWireTypeLimit = 4096;     // data type ids the readers accept
inline constexpr size_t kE2eNonceSize = 12;
inline constexpr size_t kMaxE2eTagSize = 32;
inline constexpr size_t kCrcSize = 4;

// The per-hop reliable section: flags, sequence number, acknowledgement.
struct ReliableHeader {
  static constexpr uint8_t kControl = 0x01;    // acknowledges only, carries no packet
  static constexpr uint8_t kUnordered = 0x02;  // acknowledged and delivered on arrival
  static constexpr uint8_t kUnsequenced = 0x80;

  uint8_t flags = 0;
  uint32_t seq = 0;
  uint32_t ack = 0;

  bool is_control() const { return (flags & kControl) != 0; }
  friend bool operator==(const ReliableHeader&, const ReliableHeader&) = default;
};

// The compact form leaves `seq` out only on a control frame with seq 0, and
// `ack` out only on a data frame with ack 0.
bool compact_has_seq(const ReliableHeader& header);
bool compact_has_ack(const ReliableHeader& header);
size_t compact_reliable_size(const ReliableHeader& header);
inline constexpr size_t kFixedReliableSize = 9;
// Compact when it takes at most 8 bytes, else the fixed 9-byte form.
inline bool prefers_compact(const ReliableHeader& header) { return compact_reliable_size(header) <= 8; }
inline size_t reliable_section_size(const ReliableHeader& header) {
  return prefers_compact(header) ? compact_reliable_size(header) : kFixedReliableSize;
}

// Writes the section at `out` (room for 9 bytes) and returns the end.
uint8_t* put_reliable_section(const ReliableHeader& header, bool compact, uint8_t* out);
void write_reliable_section(const ReliableHeader& header, bool compact, Bytes& out);

// The endpoint ids below 256 of a list, as the envelope's bit set.
struct EndpointBitSet {
  std::array<uint8_t, kEndpointBitSetSize> bits{};
  unsigned count = 0;

  static EndpointBitSet of(std::span<const uint32_t> endpoints);
  static EndpointBitSet from_wire(ByteView bits);
  bool contains(uint32_t id) const { return id < kWireEndpointLimit && (bits[id / 8] >> (id % 8)) & 1; }
  // Calls visit(id) for every member in ascending order, word by word.
  template <typename Visit>
  void for_each(Visit&& visit) const {
    for (uint32_t word = 0; word < kEndpointBitSetSize / 8; ++word) {
      for (uint64_t w = load_le<uint64_t>(bits.data() + 8 * word); w != 0; w &= w - 1) {
        visit(word * 64 + static_cast<uint32_t>(std::countr_zero(w)));
      }
    }
  }
  friend bool operator==(const EndpointBitSet&, const EndpointBitSet&) = default;
};

// The contract shape byte: kind in bits 0-3, class in bits 4-5, 0x40 for Static.
inline uint8_t shape_byte(const PacketShape& shape) {
  return static_cast<uint8_t>(static_cast<uint8_t>(shape.element_kind) |
                              (static_cast<uint8_t>(shape.message_class) << 4) | (shape.is_static() ? 0x40 : 0));
}

// The 12-byte end-to-end nonce: type, timestamp bits 0-47, packet nonce.
std::array<uint8_t, kE2eNonceSize> e2e_nonce(uint32_t ty, uint64_t timestamp_ms, uint16_t nonce);

// What sealing authenticates besides the payload: the envelope's fields up to
// the reliable section, with the compact-reliable bit masked out. The reliable
// section is rewritten at every hop, so it cannot be covered.
void e2e_associated_data(ByteView fields_before_reliable, Bytes& out);

}  // namespace vorl
