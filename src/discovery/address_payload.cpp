/*
 * Turns an AddressPayload into its version-2 wire bytes and back. The encoder writes the fields in
 * a fixed order, copying and normalising each list first so that equal payloads give equal bytes.
 * The decoder reads the same order, accepts version 1 by skipping the network-variable list,
 * normalises again and refuses trailing bytes. Registry lookups for endpoints and network
 * variables report unknown ids through the optional SchemaGap, which lets a caller tell a lack of
 * schema from a malformed payload.
 */
#include "discovery/address_payload.h"

#include "base/sorted_unique.h"
#include "config/builtin_schema.h"
#include "config/schema_registry.h"
#include "discovery/discovery_payloads.h"
#include "discovery/discovery_wire.h"
#include "discovery/topology_board.h"

namespace vorl {
namespace {

constexpr uint8_t kWrittenVersion = 2;
constexpr FixedText kStringTooLong = "discovery schema string too long";
// Error texts for the six link-capability fields, in the order read_link_capabilities reads them.
constexpr LinkCapabilityTexts kLinkTexts = {
    "discovery address link version",     "discovery address link flags",
    "discovery address link profile",     "discovery address link max frame",
    "discovery address link compact target", "discovery address link templates",
};

// Takes ids by value so sorting leaves the caller's list alone. The count written is the
// deduplicated size, so {5, 3, 5} goes out as count 2, then 3 and 5.
Result<void> append_ids(Bytes& out, std::vector<uint32_t> ids, FixedText count_too_large) {
  sort_unique(ids);
  VORL_TRY(append_discovery_count(out, ids.size(), count_too_large));
  for (const uint32_t id : ids) append_le(out, id);
  return {};
}

Result<std::vector<uint32_t>> read_network_variables(WireCursor& cursor, SchemaGap* gap) {
  VORL_TRY_ASSIGN(const uint32_t count, read_discovery_u32(cursor, "discovery address network variable count"));
  // The reservation is weighed against the bytes left before the loop, which is what lets the
  // reads below skip their own checks.
  VORL_TRY_ASSIGN(std::vector<uint32_t> ids, bounded_capacity_network_variables(cursor, count));
  const SchemaRegistry& registry = schema_registry();
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t id = cursor.read_u32().value();  // the count is bounded by the bytes left
    // An unregistered id refuses the whole payload and marks the gap; registered discovery types
    // pass this check and are then only dropped.
    if (!registry.data_type_exists(id)) {
      if (gap) gap->found = true;
      return TelemetryError::unpack("bad discovery network variable");
    }
    if (!is_discovery_type(id)) ids.push_back(id);
  }
  sort_unique(ids);
  return ids;
}

}  // namespace

Result<Bytes> encode_address_payload(const AddressPayload& address) {
  Bytes out;
  append_le(out, kWrittenVersion);
  append_le(out, address.mode);
  append_le(out, address.state);
  append_le(out, address.address);
  append_le(out, address.requested_address);
  append_le(out, address.birth_ms);
  append_le(out, address.owner_hash);
  VORL_TRY(append_discovery_string(out, address.hostname, kStringTooLong));

  // Works on a copy so the discovery endpoint can be removed without touching the caller's
  // payload.
  std::vector<uint32_t> endpoints = address.endpoints;
  std::erase(endpoints, kDiscoveryEndpoint);
  VORL_TRY(append_ids(out, std::move(endpoints), "discovery address endpoint count"));
  VORL_TRY(append_ids(out, address.network_variables, "discovery address network variable count"));

  // Sorted and deduplicated before counting, so the count matches the names that follow.
  std::vector<std::string> sources = address.timesync_sources;
  sort_dedup_strings(sources);
  VORL_TRY(append_discovery_count(out, sources.size(), "discovery address source count"));
  for (const std::string& source : sources) VORL_TRY(append_discovery_string(out, source, kStringTooLong));

  append_link_capabilities(out, address.link);
  return out;
}

// An encoding error is returned as is and no packet is made.
Result<Packet> build_address_packet(std::string_view sender, uint64_t timestamp_ms, const AddressPayload& address) {
  VORL_TRY_ASSIGN(const Bytes payload, encode_address_payload(address));
  return make_discovery_packet(kDiscoveryAddressType, sender, timestamp_ms, payload);
}

Result<AddressPayload> decode_address_payload(const Packet& packet, SchemaGap* gap) {
  VORL_TRY(expect_discovery_type(packet, kDiscoveryAddressType));
  WireCursor cursor(packet.payload());
  VORL_TRY_ASSIGN(const uint8_t version, read_discovery_u8(cursor, "discovery address version"));
  // Version 1 has the same layout without the network-variable list, which is then left empty.
  if (version != 1 && version != 2) return TelemetryError::unpack("discovery address version");

  AddressPayload address;
  VORL_TRY_ASSIGN(address.mode, read_discovery_u8(cursor, "discovery address mode"));
  VORL_TRY_ASSIGN(address.state, read_discovery_u8(cursor, "discovery address state"));
  VORL_TRY_ASSIGN(address.address, read_discovery_u32(cursor, "discovery address current"));
  VORL_TRY_ASSIGN(address.requested_address, read_discovery_u32(cursor, "discovery address requested"));
  VORL_TRY_ASSIGN(address.birth_ms, read_discovery_u64(cursor, "discovery address birth"));
  VORL_TRY_ASSIGN(address.owner_hash, read_discovery_u64(cursor, "discovery address owner"));
  VORL_TRY_ASSIGN(address.hostname, read_discovery_string(cursor, "discovery address hostname"));

  VORL_TRY_ASSIGN(address.endpoints, read_discovery_endpoint_list(cursor, "discovery address endpoint count", gap));
  sort_unique(address.endpoints);
  if (version == 2) {
    VORL_TRY_ASSIGN(address.network_variables, read_network_variables(cursor, gap));
  }
  VORL_TRY_ASSIGN(address.timesync_sources,
                  read_discovery_string_list(cursor, "discovery address source count", "discovery address source",
                                             EmptyStrings::Drop));
  sort_dedup_strings(address.timesync_sources);

  VORL_TRY_ASSIGN(address.link, read_link_capabilities(cursor, kLinkTexts));
  VORL_TRY(expect_discovery_end(cursor, "discovery address trailing bytes"));
  // Checked only after the whole record has parsed, so a truncated or over-long record reports its
  // own field text first.
  if (address.address == 0 || address.hostname.empty()) return TelemetryError::unpack("bad discovery address");
  return address;
}

}  // namespace vorl
