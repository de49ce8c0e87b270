/*
 * Keeps the router's announce timer, per-side announce schedules, learned routes and pending
 * schema requests. reset_schedule restarts the timer, advance_schedule backs it off after each
 * announcement, and remove_side drops a side from all three maps.
 */
#include "discovery/discovery_state.h"

#include <algorithm>

#include "base/checked_math.h"
#include "discovery/topology_tables.h"

namespace vorl {

void DiscoveryState::reset_schedule(uint64_t now_ms, std::span<const uint64_t> live_sides) {
  current_announce_interval_ms = kInitialAnnounceIntervalMs;
  next_announce_ms = now_ms;
  for (uint64_t side : live_sides) {
    // operator[] makes an entry for a side not seen before, so every live side ends up with a
    // schedule.
    SideAnnounceSchedule& schedule = schedules[side];
    schedule.burst_pending = true;
    schedule.burst_left = kBurstSends;
  }
}

void DiscoveryState::advance_schedule(uint64_t now_ms, bool force_full) {
  if (force_full) {
    for (auto& [side, schedule] : schedules) schedule.initialized = false;
  }
  next_announce_ms = saturating_add(now_ms, current_announce_interval_ms);
  // Saturating math keeps due times from wrapping; e.g. interval 4000 at now 10000 gives next
  // 14000 and interval min(8000, 5000) = 5000.
  current_announce_interval_ms = std::min(saturating_mul(current_announce_interval_ms, 2), kMaxAnnounceIntervalMs);
}

bool DiscoveryState::side_has_several_peers(uint64_t side, uint64_t now_ms) const {
  return vorl::side_has_several_peers(routes, side, now_ms);
}

bool DiscoveryState::expire_topology(uint64_t now_ms) { return vorl::expire_topology(routes, now_ms); }

void DiscoveryState::require_full_send(uint64_t side) {
  // A side without an entry is not initialized: its first send is full anyway.
  if (auto entry = schedules.find(side); entry != schedules.end()) entry->second.initialized = false;
}

void DiscoveryState::owe_schema(uint64_t side) {
  // Unlike require_full_send, this creates the entry, so the schema flag is kept for a side that
  // had no schedule yet.
  SideAnnounceSchedule& schedule = schedules[side];
  schedule.initialized = false;
  schedule.schema_owed = true;
}

void DiscoveryState::want_schema(uint64_t side) { schema_wanted.try_emplace(side); }

std::vector<uint64_t> DiscoveryState::take_schema_requests(uint64_t now_ms) {
  std::vector<uint64_t> due;
  for (auto want = schema_wanted.begin(); want != schema_wanted.end();) {
    SchemaWant& side = want->second;
    if (side.requests >= kMaxSchemaRequests) {
      // What the neighbours sent after that many answers was read, or never will be.
      want = schema_wanted.erase(want);
      continue;
    }
    // The first request goes out at once, later ones once asked_ms plus 1000 has passed (asked at
    // 3000, due again at 4000); an entry is erased on the call after its eighth request.
    if (side.requests == 0 || now_ms >= saturating_add(side.asked_ms, kSchemaRequestIntervalMs)) {
      side.asked_ms = now_ms;
      ++side.requests;
      due.push_back(want->first);
    }
    ++want;
  }
  return due;
}

void DiscoveryState::remove_side(uint64_t side) {
  schedules.erase(side);
  schema_wanted.erase(side);
  routes.erase(side);
}

}  // namespace vorl
