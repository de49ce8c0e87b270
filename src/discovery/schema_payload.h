#pragma once

#include <cstdint>
#include <string_view>

#include "config/result.h"
#include "config/schema_registry.h"
#include "config/schema_types.h"
#include "packet/packet.h"

// The SCHEMA discovery payload (type 10), by which a node hands its whole
// registry to a neighbour. Version 3 is written; versions 1 to 3 are read
// (version 1 has no descriptions, versions 1 and 2 no encryption policy).
//
//   u32 version, u32 endpoint count, endpoint entries, u32 type count, type entries
//   endpoint: u32 id, u8 flags (non-zero: link-local only), string name,
//             string description (v2+)
//   type:     u32 id, string name, string description (v2+), u8 0 static / 1 dynamic,
//             u32 element count (0 for dynamic), u8 element kind (0-15), u8 class (0-2),
//             u8 reliable mode (0-2), u8 priority, u8 encryption policy (v3, 0-2),
//             u32 endpoint count, u32 endpoint ids

namespace vorl {

// Encodes the process registry's snapshot into a type-10 packet.
Result<Packet> build_schema_packet(std::string_view sender, uint64_t timestamp_ms);

// Descriptions are never sent, nor static types whose element count a u32
// cannot hold (the others are). Fails with Pack for a name or count that a
// u32 cannot hold: the peer would otherwise learn a different schema.
Result<Packet> encode_schema_payload(std::string_view sender, uint64_t timestamp_ms, const SchemaSnapshot& snapshot);

// Both lists in payload order, repeats kept; ids are not checked here (the
// merge decides what it takes). Descriptions of a version-1 payload are empty,
// the policy of versions 1 and 2 PreferOff. InvalidType for another data type,
// else Unpack naming the first field at fault.
Result<SchemaPayload> decode_schema_payload(const Packet& packet);

}  // namespace vorl
