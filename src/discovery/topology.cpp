/*
 * Estimates how many bytes the topology tables hold, and evicts their stalest record. The helpers
 * walk each side's record and each announcer within it, adding a fixed amount per record and per
 * announcer, 4 bytes per id and the length of each name, all through saturating_add and
 * saturating_mul. The router estimate adds network-variable lists and larger fixed amounts than
 * the relay estimate.
 */
#include "discovery/topology.h"

#include <algorithm>

#include "base/checked_math.h"

namespace vorl {
namespace {

// Counts only the characters of each name: {"ab", "cde"} gives 5.
uint64_t name_bytes(const std::vector<std::string>& names) {
  uint64_t total = 0;
  for (const std::string& name : names) total = saturating_add(total, name.size());
  return total;
}

// Three ids count 12.
uint64_t id_bytes(const std::vector<uint32_t>& ids) { return saturating_mul(4, ids.size()); }

// No fixed amount per board: only its sender id, its endpoints at 4 bytes each and the lengths of
// its source and connection names.
uint64_t board_bytes(const std::vector<TopologyBoard>& boards) {
  uint64_t total = 0;
  for (const TopologyBoard& board : boards) {
    total = saturating_add(total, board.sender_id.size());
    total = saturating_add(total, id_bytes(board.endpoints));
    total = saturating_add(total, name_bytes(board.timesync_sources));
    total = saturating_add(total, name_bytes(board.connections));
  }
  return total;
}

// Each record counts a fixed amount plus 4 bytes per id and the length of
// each name it holds; a router's records hold network-variable lists that a
// relay's lack.
uint64_t estimate(const TopologyTable& routes, uint64_t per_route, uint64_t per_announcer, bool network_variables) {
  uint64_t total = 0;
  for (const auto& [side, route] : routes) {
    uint64_t record = per_route;
    record = saturating_add(record, id_bytes(route.reachable_endpoint_ids));
    record = saturating_add(record, name_bytes(route.reachable_timesync_sources));
    if (network_variables) {
      record = saturating_add(record, id_bytes(route.reachable_network_variables));
      // Each request counts 12 bytes, whatever it holds.
      record = saturating_add(record, saturating_mul(12, route.requested_network_variables.size()));
    }
    for (const auto& [sender, announcer] : route.announcers) {
      uint64_t entry = saturating_add(per_announcer, sender.size());
      entry = saturating_add(entry, id_bytes(announcer.reachable_endpoint_ids));
      entry = saturating_add(entry, id_bytes(announcer.address_endpoint_ids));
      if (network_variables) {
        entry = saturating_add(entry, id_bytes(announcer.reachable_network_variables));
      }
      entry = saturating_add(entry, name_bytes(announcer.reachable_timesync_sources));
      entry = saturating_add(entry, name_bytes(announcer.address_timesync_sources));
      entry = saturating_add(entry, board_bytes(announcer.routers));
      record = saturating_add(record, entry);
    }
    total = saturating_add(total, record);
  }
  return total;
}

bool evict_oldest(TopologyTable& routes) {
  // min_element keeps the first of equal minima and the map runs in ascending side id, so a tie
  // evicts the lowest side id; an empty table yields end().
  auto oldest = std::ranges::min_element(routes, {}, [](const auto& entry) { return entry.second.last_seen_ms; });
  if (oldest == routes.end()) return false;
  routes.erase(oldest);
  return true;
}

}  // namespace

// One route holding one announcer named "ab" and no lists counts 136 + 184 + 2 = 322 here, and 80
// + 136 + 2 = 218 for a relay.
uint64_t topology_estimated_bytes(const TopologyTable& routes) { return estimate(routes, 136, 184, true); }
uint64_t relay_topology_estimated_bytes(const TopologyTable& routes) { return estimate(routes, 80, 136, false); }

bool evict_oldest_route(TopologyTable& routes) { return evict_oldest(routes); }

}  // namespace vorl
