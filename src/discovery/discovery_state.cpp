#include "discovery/discovery_state.h"

namespace vorl {

void DiscoveryState::reset_schedule(uint64_t now_ms, std::span<const uint64_t> sides_in_use) {
  announce_interval_ms = kInitialAnnounceIntervalMs;
  next_announce_ms = now_ms;
  for (uint64_t side : sides_in_use) schedules[side] = {.pending_burst = true, .bursts_left = kBurstSends};
}

bool DiscoveryState::side_has_fresh_announcer(uint64_t side, uint64_t now_ms) const {
  const auto route = routes.find(side);
  if (route == routes.end()) return false;
  unsigned fresh = 0;
  for (const auto& [sender, announcer] : route->second.announcers) {
    if (is_fresh(announcer.last_seen_ms, now_ms) && ++fresh >= 2) return true;
  }
  return false;
}

bool DiscoveryState::expire_topology(uint64_t now_ms) {
  bool changed = false;
  for (auto route = routes.begin(); route != routes.end();) {
    changed |= std::erase_if(route->second.announcers,
                             [&](const auto& entry) { return !is_fresh(entry.second.last_seen_ms, now_ms); }) != 0;
    if (route->second.announcers.empty() && route->second.requested_network_variables.empty()) {
      route = routes.erase(route);
      changed = true;
    } else {
      ++route;
    }
  }
  return changed;
}

void DiscoveryState::remove_side(uint64_t side) {
  schedules.erase(side);
  routes.erase(side);
}

}  // namespace vorl
