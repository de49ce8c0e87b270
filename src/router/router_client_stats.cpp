// What a router knows of one other node.
#include "router/router.h"
#include "stats/client_stats.h"

namespace vorl {

std::optional<ClientStats> Router::client_stats(std::string_view sender_id) {
  // Read before any lock is taken, so that a host clock never runs under one here.
  const uint64_t now_ms = clock_->now_ms();
  const std::string key(sender_id);
  ClientStatsBuilder builder;
  auto state = state_.lock();
  // Nothing is expired first: a sender gone quiet but not yet forgotten is
  // still found, as not connected.
  for (const auto& [side_id, route] : state->discovery.routes) {
    const auto announcer = route.announcers.find(key);
    if (announcer == route.announcers.end()) continue;
    const Side* side = state->side(side_id);
    const auto counters = state->stats.sides.find(side_id);
    builder.add_side(side_id, side ? std::optional<std::string_view>(side->name.view()) : std::nullopt, announcer->second.last_seen_ms,
                     announcer->second.reachable_endpoint_ids, announcer->second.reachable_timesync_sources,
                     counters == state->stats.sides.end() ? nullptr : &counters->second);
  }
  return std::move(builder).finish(sender_id, now_ms);
}

}  // namespace vorl
