#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "config/builtin_schema.h"
#include "discovery/address_payload.h"
#include "discovery/discovery_payloads.h"
#include "discovery/schema_payload.h"
#include "packet/packet.h"

// What must hold of every discovery payload a reader accepts: the writer of
// its type turns the decoded value into a payload that reads back to the same
// value. Shared by the random test and the fuzz target.

namespace vorl::test {

inline bool same_endpoint(const EndpointRecord& a, const EndpointRecord& b) {
  return a.id == b.id && a.name == b.name && a.link_local_only == b.link_local_only;
}

// Descriptions are never written, so they take no part.
inline bool same_type(const DataTypeRecord& a, const DataTypeRecord& b) {
  return a.id == b.id && a.name == b.name && a.shape == b.shape && a.endpoints == b.endpoints &&
         a.reliable == b.reliable && a.e2e_encryption == b.e2e_encryption && a.priority == b.priority;
}

template <typename T, typename Same>
bool same_lists(const std::vector<T>& a, const std::vector<T>& b, Same same) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!same(a[i], b[i])) return false;
  }
  return true;
}

// Decodes `payload` as discovery type `ty`. Returns nullptr when all holds
// (whether the payload was accepted or refused), else what failed. `accepted`
// tells which.
inline const char* check_discovery_round_trip(uint32_t ty, ByteView payload, bool* accepted = nullptr) {
  constexpr std::array<uint32_t, 1> kDiscovery = {kDiscoveryEndpoint};
  const auto received =
      Packet::create(ty, kDiscovery, "peer", 1, 1, payload, PacketShape::dynamic_of(MessageDataType::Binary));
  if (!received) return "a packet of any bytes could not be made";
  const Packet& packet = *received;
  if (accepted) *accepted = false;

  // Decodes, rebuilds through `build`, decodes again and compares with `same`.
  const auto round_trip = [&](auto decode, auto build, auto same) -> const char* {
    auto decoded = decode(packet);
    if (!decoded) {
      const ErrorKind kind = decoded.error().kind();
      return kind == ErrorKind::Unpack ? nullptr : "a reader failed with something other than Unpack";
    }
    if (accepted) *accepted = true;
    auto rebuilt = build(*decoded);
    if (!rebuilt) return "a decoded value could not be written again";
    auto again = decode(*rebuilt);
    if (!again) return "a written value could not be read back";
    return same(*decoded, *again) ? nullptr : "a value read back differs from the one written";
  };
  const auto equal = [](const auto& a, const auto& b) { return a == b; };

  switch (ty) {
    case kDiscoveryAnnounceType:
      return round_trip([](const Packet& p) { return decode_announce_payload(p); },
                        [](const auto& ids) { return build_announce_packet("n", 2, ids); }, equal);
    case kDiscoveryTimesyncSourcesType:
      return round_trip(
          decode_timesync_sources_payload,
          [](const auto& sources) { return build_timesync_sources_packet("n", 2, sources); }, equal);
    case kDiscoveryTopologyType:
      return round_trip(
          [](const Packet& p) { return decode_topology_payload(p); },
          [](const TopologyPayload& topology) {
            return topology.form == TopologyPayload::Form::Full
                       ? build_topology_packet("n", 2, topology.boards)
                       : build_topology_delta_packet("n", 2, topology.boards, topology.removed);
          },
          equal);
    case kDiscoverySchemaType:
      return round_trip(
          decode_schema_payload,
          [](const SchemaPayload& schema) {
            return encode_schema_payload("n", 2, SchemaSnapshot{schema.endpoints, schema.types});
          },
          [](const SchemaPayload& a, const SchemaPayload& b) {
            return same_lists(a.endpoints, b.endpoints, same_endpoint) && same_lists(a.types, b.types, same_type);
          });
    case kManagedVariableRequestType:
      return round_trip(
          decode_managed_variable_request,
          [](uint32_t id) { return build_managed_variable_request_packet("n", 2, id); }, equal);
    case kDiscoveryLinkCapabilitiesType:
      return round_trip(
          decode_link_capabilities,
          [](const LinkCapabilities& link) { return build_link_capabilities_packet("n", 2, link); }, equal);
    case kDiscoveryAddressType:
      return round_trip([](const Packet& p) { return decode_address_payload(p); },
                        [](const AddressPayload& address) { return build_address_packet("n", 2, address); }, equal);
    default:
      return nullptr;
  }
}

// The discovery types whose payloads are read.
inline constexpr std::array<uint32_t, 7> kReadDiscoveryTypes = {
    kDiscoveryAnnounceType,      kDiscoveryTimesyncSourcesType,  kDiscoveryTopologyType, kDiscoverySchemaType,
    kManagedVariableRequestType, kDiscoveryLinkCapabilitiesType, kDiscoveryAddressType,
};

}  // namespace vorl::test
