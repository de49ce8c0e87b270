#pragma once

#include <cstdint>
#include <string_view>

#include "node/side.h"
#include "node/side_slots.h"
#include "side_transport/side_template_cache.h"
#include "stats/traffic_counters.h"

// Steps of a node's side changes that a router and a relay take alike, over
// the fields their states share (`sides`, `stats`, `framing`, `discovery`);
// the caller holds the node's state lock.

namespace vorl {

// A new side's slot: framing settings from the options for a packed side,
// none for a packet side; a name that is not UTF-8 becomes empty.
Side make_side(std::string_view name, SideTx tx, bool reliable_enabled, const AddSideOptions& options);

// Puts the side into the lowest free slot with fresh counters and framing
// state; its id.
template <typename State>
uint64_t install_side(State& state, Side side) {
  const uint64_t id = occupy_free_slot(state.sides, std::move(side));
  state.stats.start_side(id);
  state.framing[id] = SideTemplateCache{};
  return id;
}

// Restarts the announce schedule: announce at once, with a burst owed on
// every side. Peers learn the new state afresh, so every side's templates
// start over.
template <typename State>
void restart_announcements(State& state, uint64_t now_ms) {
  state.discovery.reset_schedule(now_ms, live_side_ids(state.sides));
  for (auto& [side, cache] : state.framing) cache.clear_templates();
}

}  // namespace vorl
