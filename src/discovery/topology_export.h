#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "discovery/discovery_state.h"
#include "discovery/topology.h"
#include "discovery/topology_board.h"
#include "discovery/topology_tables.h"

namespace vorl {

// One sender heard on a side, as exported.
struct TopologyAnnouncer {
  std::string sender_id;
  std::vector<uint32_t> reachable_endpoint_ids;  // stored order, 200 to 202 removed
  std::vector<uint32_t> reachable_network_variables;
  std::vector<std::string> reachable_timesync_sources;
  std::vector<TopologyBoard> routers;
  uint64_t last_seen_ms = 0;
  uint64_t age_ms = 0;
};

// What discovery learnt behind one live side, as exported.
struct TopologyRoute {
  uint64_t side_id = 0;
  std::string side_name;
  std::vector<uint32_t> reachable_endpoint_ids;  // stored order, 200 to 202 removed
  std::vector<uint32_t> reachable_network_variables;
  std::vector<std::string> reachable_timesync_sources;
  std::vector<TopologyAnnouncer> announcers;  // by sender id
  uint64_t last_seen_ms = 0;
  uint64_t age_ms = 0;
};

// A node's view of the network, owned: nothing in it refers back into the node.
struct TopologySnapshot {
  std::vector<uint32_t> advertised_endpoint_ids;
  std::vector<std::string> advertised_timesync_sources;
  std::vector<TopologyBoard> routers;
  std::vector<TopologyLink> links;
  std::vector<TopologyRoute> routes;
  uint64_t current_announce_interval_ms = 0;
  uint64_t next_announce_ms = 0;
};

// One route record per table entry whose side is live (named in
// `live_side_names`), in side id order, ages counted to `now_ms`.
std::vector<TopologyRoute> collect_topology_entries(const TopologyTable& routes,
                                                    const std::map<uint64_t, std::string>& live_side_names,
                                                    uint64_t now_ms);

// A node's export: the route records of its live sides, the boards it
// advertises (`routers`, with link-local endpoints), what they reach and
// link, and where its schedule stands.
TopologySnapshot make_topology_snapshot(const DiscoveryState& discovery,
                                        const std::map<uint64_t, std::string>& live_side_names,
                                        std::vector<TopologyBoard> routers, uint64_t now_ms);

}  // namespace vorl
