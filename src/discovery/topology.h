#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "discovery/link_capabilities.h"
#include "discovery/topology_board.h"

namespace vorl {

// Discovery forgets what it has not heard of for this long.
inline constexpr uint64_t kDiscoveryFreshnessMs = 30000;

// Whether a record last seen at `last_seen_ms` still counts at `now_ms`.
constexpr bool is_fresh(uint64_t last_seen_ms, uint64_t now_ms) {
  return (now_ms > last_seen_ms ? now_ms - last_seen_ms : 0) <= kDiscoveryFreshnessMs;
}

// What one sender announced on one side of a router.
struct AnnouncerEntry {
  std::vector<uint32_t> reachable_endpoint_ids;
  std::vector<uint32_t> address_endpoint_ids;
  std::vector<uint32_t> reachable_network_variables;
  std::vector<std::string> reachable_timesync_sources;
  std::vector<std::string> address_timesync_sources;
  std::vector<TopologyBoard> routers;
  std::optional<uint32_t> address;
  std::optional<LinkCapabilities> link;
  uint64_t last_seen_ms = 0;
  // The birth stamp and owner hash of its last ADDRESS (0 before one came):
  // another pair under the same name is a new process.
  uint64_t birth_ms = 0;
  uint64_t owner_hash = 0;
  // Its boards were replaced by a full TOPOLOGY after its last ADDRESS.
  // ADDRESS and TOPOLOGY ride separate channels, so a new process's first
  // (full) TOPOLOGY may come before its first ADDRESS: such boards are its own.
  bool full_boards_since_address = false;
  friend bool operator==(const AnnouncerEntry&, const AnnouncerEntry&) = default;
};

// A network variable asked for from a side.
struct NetworkVariableRequest {
  uint32_t data_type = 0;
  uint64_t requested_ms = 0;
  // A repeat of the value was let through toward this side since the
  // request came; the next request allows one more.
  bool answer_passed = false;
  friend bool operator==(const NetworkVariableRequest&, const NetworkVariableRequest&) = default;
};

// What a router learned behind one side.
struct SideTopology {
  std::vector<uint32_t> reachable_endpoint_ids;
  std::vector<uint32_t> reachable_network_variables;
  std::vector<NetworkVariableRequest> requested_network_variables;
  std::vector<std::string> reachable_timesync_sources;
  uint64_t last_seen_ms = 0;
  std::map<std::string, AnnouncerEntry> announcers;
  friend bool operator==(const SideTopology&, const SideTopology&) = default;
};

using TopologyTable = std::map<uint64_t, SideTopology>;

// The bytes the topology tables count against a node's shared queue budget.
uint64_t topology_estimated_bytes(const TopologyTable& routes);
// A relay's tables hold no network variables and count less per record.
uint64_t relay_topology_estimated_bytes(const TopologyTable& routes);

// Removes the record last seen longest ago (the first in side order among
// equals); false when there is none.
bool evict_oldest_route(TopologyTable& routes);

}  // namespace vorl
