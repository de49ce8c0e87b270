#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "config/builtin_schema.h"
#include "discovery/address_payload.h"
#include "discovery/discovery_payloads.h"
#include "discovery/discovery_test_support.h"
#include "discovery/schema_payload.h"

namespace vorl::test {

// Valid payloads of every read discovery type (against the test schema), as
// their writers make them, and the older versions the writers no longer make.
// The random test mutates them; the fuzz seeds are made of them.
inline std::vector<std::pair<uint32_t, Bytes>> valid_discovery_payloads() {
  register_test_schema();
  const auto payload = [](const Result<Packet>& packet) {
    return Bytes(packet->payload().begin(), packet->payload().end());
  };
  const std::vector<TopologyBoard> boards = {{"a", {3, 5}, {"gps"}, {"b", "c"}}, {"b", {10}, {}, {"a"}}};
  AddressPayload address{1, 1, 0x0A000001, 0x0A000001, 5, 6, "host", {3, 10}, {300, 301}, {"gps"}, {}};
  const std::string sources[] = {"atomic", "gps"};
  const std::string removed[] = {"gone", "x"};
  std::vector<std::pair<uint32_t, Bytes>> payloads = {
      {kDiscoveryAnnounceType, payload(build_announce_packet("n", 1, std::vector<uint32_t>{3, 5, 10}))},
      {kDiscoveryTimesyncSourcesType, payload(build_timesync_sources_packet("n", 1, sources))},
      {kDiscoveryTopologyType, payload(build_topology_packet("n", 1, boards))},
      {kDiscoveryTopologyType, payload(build_topology_delta_packet("n", 1, boards, removed))},
      {kDiscoverySchemaType, payload(build_schema_packet("n", 1))},
      {kManagedVariableRequestType, payload(build_managed_variable_request_packet("n", 1, 300))},
      {kDiscoveryLinkCapabilitiesType, payload(build_link_capabilities_packet("n", 1, {1, 2, 3, 4, 5, 6}))},
      {kDiscoveryAddressType, payload(build_address_packet("n", 1, address))},
  };
  // A version-1 address and a version-1 schema, which the writers no longer make.
  payloads.emplace_back(kDiscoveryAddressType, WireBytes()
                                                   .u8(1).u8(0).u8(0).u32(9).u32(9).u64(0).u64(0)
                                                   .str("h").u32(1).u32(5).u32(1).str("gps")
                                                   .raw(std::string(18, '\0')).bytes());
  payloads.emplace_back(kDiscoverySchemaType, WireBytes()
                                                  .u32(1).u32(1).u32(3).u8(1).str("ENDPOINT_THREE")
                                                  .u32(1).u32(300).str("T").u8(0).u32(2).u8(4).u8(0).u8(0).u8(1)
                                                  .u32(2).u32(3).u32(5).bytes());
  return payloads;
}

}  // namespace vorl::test
