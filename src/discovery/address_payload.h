#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/result.h"
#include "discovery/discovery_wire.h"
#include "discovery/link_capabilities.h"
#include "packet/packet.h"

// The ADDRESS discovery payload (type 17), by which a router announces its
// address, hostname and reach. Version 2 is written; versions 1 and 2 are read
// (version 1 has no network-variable list).
//
//   u8 version, u8 mode, u8 state, u32 address, u32 requested address,
//   u64 birth_ms, u64 owner hash, string hostname,
//   u32 count + u32 endpoint ids, u32 count + u32 network-variable type ids (v2),
//   u32 count + time-sync source strings, 18-byte link capabilities

namespace vorl {

struct AddressPayload {
  uint8_t mode = 0;   // the sender's address mode
  uint8_t state = 0;  // the sender's state byte
  uint32_t address = 0;
  uint32_t requested_address = 0;
  uint64_t birth_ms = 0;
  uint64_t owner_hash = 0;
  std::string hostname;
  std::vector<uint32_t> endpoints;
  std::vector<uint32_t> network_variables;
  std::vector<std::string> timesync_sources;
  LinkCapabilities link;
  friend bool operator==(const AddressPayload&, const AddressPayload&) = default;
};

// Version 2 of `address`, its lists sorted and unique and without endpoint
// 201. Pack for a hostname, name or count that a u32 cannot hold.
Result<Bytes> encode_address_payload(const AddressPayload& address);
Result<Packet> build_address_packet(std::string_view sender, uint64_t timestamp_ms, const AddressPayload& address);

// The whole record, or InvalidType for another data type, or Unpack naming
// the first field at fault. Endpoints must be registered and at most 255, and
// network variables registered data types: one that is not refuses the whole
// payload. 201 and network variables 7 to 17 are dropped; the lists come
// sorted and unique. An address of 0 or an empty hostname is refused. A
// refusal for an id the registry lacks is noted in `gap`.
Result<AddressPayload> decode_address_payload(const Packet& packet, SchemaGap* gap = nullptr);

}  // namespace vorl
