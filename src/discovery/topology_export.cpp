/*
 * Turns discovery tables into owned export records. collect_topology_entries copies each route
 * whose side has a live name, attaches that name, strips built-in endpoints and computes ages.
 * make_topology_snapshot pairs these records with the caller's router boards, derives the
 * advertised endpoints, timesync sources and links from those boards, and copies the announce
 * schedule.
 */
#include "discovery/topology_export.h"

#include "config/builtin_schema.h"

namespace vorl {
namespace {

// Clamps to zero when last_seen is ahead of now: last 5000 and now 4000 give 0 rather than a
// wrapped value.
uint64_t age(uint64_t last_seen_ms, uint64_t now_ms) { return now_ms > last_seen_ms ? now_ms - last_seen_ms : 0; }

// Takes the list by value, so the stored list is left unchanged.
std::vector<uint32_t> without_builtin_endpoints(std::vector<uint32_t> ids) {
  std::erase_if(ids, is_builtin_endpoint);
  return ids;
}

}  // namespace

std::vector<TopologyRoute> collect_topology_entries(const TopologyTable& routes,
                                                    const std::map<uint64_t, std::string>& live_side_names,
                                                    uint64_t now_ms) {
  std::vector<TopologyRoute> records;
  for (const auto& [side, route] : routes) {
    const auto name = live_side_names.find(side);
    // A side with records but no live name is left out of the export, though it stays in the
    // table.
    if (name == live_side_names.end()) continue;
    TopologyRoute record{.side_id = side,
                         .side_name = name->second,
                         .reachable_endpoint_ids = without_builtin_endpoints(route.reachable_endpoint_ids),
                         .reachable_network_variables = route.reachable_network_variables,
                         .reachable_timesync_sources = route.reachable_timesync_sources,
                         .last_seen_ms = route.last_seen_ms,
                         .age_ms = age(route.last_seen_ms, now_ms)};
    // The map runs in sender-id order, which fixes the order of the exported announcers.
    for (const auto& [sender, announcer] : route.announcers) {
      record.announcers.push_back(
          {.sender_id = sender,
           .reachable_endpoint_ids = without_builtin_endpoints(announcer.reachable_endpoint_ids),
           .reachable_network_variables = announcer.reachable_network_variables,
           .reachable_timesync_sources = announcer.reachable_timesync_sources,
           .routers = announcer.routers,
           .last_seen_ms = announcer.last_seen_ms,
           .age_ms = age(announcer.last_seen_ms, now_ms)});
    }
    records.push_back(std::move(record));
  }
  return records;
}

TopologySnapshot make_topology_snapshot(const DiscoveryState& discovery,
                                        const std::map<uint64_t, std::string>& live_side_names,
                                        std::vector<TopologyBoard> routers, uint64_t now_ms) {
  TopologySnapshot snapshot;
  snapshot.routes = collect_topology_entries(discovery.routes, live_side_names, now_ms);
  snapshot.routers = std::move(routers);
  // Reads snapshot.routers, because the parameter was just moved from. Link-local endpoints are
  // kept, while built-ins and the discovery endpoint are dropped.
  snapshot.advertised_endpoint_ids = advertised_summary(snapshot.routers, true);
  snapshot.advertised_timesync_sources = advertised_timesync_sources(snapshot.routers);
  // Each connection becomes a pair with the lesser name first, then the list is sorted and
  // deduplicated, so A listing B and B listing A yield a single link.
  snapshot.links = topology_links(snapshot.routers);
  snapshot.current_announce_interval_ms = discovery.current_announce_interval_ms;
  snapshot.next_announce_ms = discovery.next_announce_ms;
  return snapshot;
}

}  // namespace vorl
