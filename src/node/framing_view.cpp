/*
 * Builds the view the side-transport codec works through for one side, from the node's framing
 * caches, traffic counters, side slots and topology routes. The cache and counter pointers are set
 * only when the side has a framing cache. The own template limit comes from the live side's
 * settings, and the peer limit is the smallest one announced.
 */
#include "node/framing_view.h"

#include <algorithm>

namespace vorl {

SideFramingView side_framing_view(std::map<uint64_t, SideTemplateCache>& framing, TrafficCounters& stats,
                                  const SideSlots& slots, const TopologyTable& routes, uint64_t id) {
  SideFramingView view;
  // With no framing cache for the id, the view keeps a null cache and null counters, and the stats
  // map gains no entry for it.
  if (auto cache = framing.find(id); cache != framing.end()) {
    view.cache = &cache->second;
    view.counters = &stats.sides[id].transport;
  }
  if (const Side* side = live_side(slots, id)) view.receive_template_limit = side->framing.max_side_transport_templates;
  // Peers that announce link capabilities may hold fewer templates.
  if (auto route = routes.find(id); route != routes.end()) {
    for (const auto& [sender, announcer] : route->second.announcers) {
      // An announcer counts only when it describes its link, sets the lowest flag bit, and gives a
      // nonzero limit.
      if (!announcer.link || (announcer.link->flags & 1) == 0 || announcer.link->max_side_transport_templates == 0) {
        continue;
      }
      const uint64_t advertised = announcer.link->max_side_transport_templates;
      // The first qualifying announcer sets the limit and later ones can only lower it: announcers
      // advertising 8 and then 4 leave 4. With none, the limit stays empty.
      view.peer_template_limit = std::min(view.peer_template_limit.value_or(advertised), advertised);
    }
  }
  return view;
}

}  // namespace vorl
