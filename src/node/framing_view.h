#pragma once

#include <cstdint>
#include <map>

#include "discovery/topology.h"
#include "node/side_slots.h"
#include "side_transport/side_codec.h"
#include "side_transport/side_template_cache.h"
#include "stats/traffic_counters.h"

namespace vorl {

// One side's framing state as the side-transport codec sees it: the side's
// template cache and counters, its own template limit, and the smallest limit
// its link-capable peers advertised. Runs under the node's state lock.
SideFramingView side_framing_view(std::map<uint64_t, SideTemplateCache>& framing, TrafficCounters& stats,
                                  const SideSlots& slots, const TopologyTable& routes, uint64_t id);

}  // namespace vorl
