#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/bytes.h"
#include "config/result.h"
#include "packet/packet.h"
#include "wire_format/envelope_format.h"

namespace vorl {

// What an envelope carries besides the packet itself.
struct EnvelopeOptions {
  std::optional<ReliableHeader> reliable;     // the per-hop reliable section
  std::optional<PacketShape> contract_shape;  // a shape the receiver must use
  std::span<const uint64_t> destinations;     // destination node keys
  std::optional<uint32_t> e2e_key_id;         // seal the payload under this key
};

// Writes the envelope into one exactly sized shared buffer ending with its
// CRC-32. Fails with sealing's errors, and with Pack when the packet names
// all 256 wire endpoint ids (the count byte holds at most 255).
Result<SharedBytes> pack_envelope(const Packet& packet, const EnvelopeOptions& options);

// The plaintext envelope of a packet: a reliable section {seq 0, ack 0,
// flags 0x80} when its type is reliable now, its own shape override and
// destinations in the contract.
Result<SharedBytes> pack_packet(const Packet& packet);
// The same with a reliable section of the caller's choosing.
Result<SharedBytes> pack_packet_with_reliable(const Packet& packet, const ReliableHeader& reliable);

// The exact length of `pack_packet`'s result, without building it (the
// payload is compressed to learn its size).
uint64_t packed_len(const Packet& packet);
// The same, refusing what `pack_packet` refuses for the endpoint count (Pack).
Result<uint64_t> checked_packed_len(const Packet& packet);
// The largest length `pack_packet` gives for this packet under any nonce,
// refusing as `checked_packed_len` does: a buffer of this size holds the
// envelope of every packet made afresh from the same values, each of which
// draws a nonce of its own, written in 1 to 3 bytes.
Result<uint64_t> checked_packed_capacity(const Packet& packet);

// Whether the endpoint ids below 256 of the list and of the type's schema
// form the same set.
bool endpoints_match_schema(uint32_t ty, std::span<const uint32_t> endpoints);

}  // namespace vorl
