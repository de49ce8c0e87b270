// The runtime statistics snapshot of a router.
#include "router/router.h"
#include "router/send_internals.h"
#include "stats/runtime_stats_gather.h"

namespace vorl {
namespace {

template <typename Map>
const typename Map::mapped_type* find_entry(const Map& map, uint64_t key) {
  const auto found = map.find(key);
  return found == map.end() ? nullptr : &found->second;
}

}  // namespace

RuntimeStats Router::runtime_stats() {
  // Read before any lock is taken, so that a host clock never runs under one here.
  const uint64_t now_ms = clock_->now_ms();
  uint64_t deferred_len = 0;
  uint64_t deferred_bytes = 0;
  if (std::optional<BusyFlag> isr = BusyFlag::take(isr_busy_)) {
    deferred_len = isr_rx_queue_.len();
    deferred_bytes = isr_rx_queue_.used_bytes();
  }

  RuntimeStats stats;
  auto state = state_.lock();
  for (uint64_t id = 0; id < state->sides.size(); ++id) {
    const std::optional<Side>& slot = state->sides[id];
    if (!slot) continue;
    SideStats& side = stats.sides.emplace_back();
    side.side_id = id;
    side.side_name = slot->name.str();
    side.reliable_enabled = slot->reliable_enabled;
    side.link_local_enabled = slot->link_local_enabled;
    side.ingress_enabled = slot->ingress_enabled;
    side.egress_enabled = slot->egress_enabled;
    fill_side_stats(side, slot->framing, find_entry(state->stats.sides, id), find_entry(state->framing, id),
                    find_entry(state->link_estimates, id), now_ms);
  }

  const RouteTables& routes = state->routes;
  stats.route_modes = route_mode_stats(routes.cursors, routes.modes);
  stats.route_overrides = route_override_stats(routes.overrides);
  stats.typed_route_overrides = typed_route_override_stats(routes.typed_overrides);
  stats.route_weights = route_weight_stats(routes.weights);
  stats.route_priorities = route_priority_stats(routes.priorities);

  QueueStats& queues = stats.queues;
  queues.rx_len = saturating_add(state->rx_queue.len(), deferred_len);
  queues.rx_bytes = saturating_add(state->rx_queue.used_bytes(), deferred_bytes);
  queues.tx_len = state->tx_queue.len();
  queues.tx_bytes = state->tx_queue.used_bytes();
  queues.recent_rx_len = state->recent_ids.len();
  queues.recent_rx_bytes = state->recent_ids.used_bytes();
  queues.reliable_rx_buffered_len = state->reliable.rx_buffered_frames();
  queues.reliable_rx_buffered_bytes = state->reliable.rx_buffered_bytes();
  queues.shared_queue_bytes_used = state->shared_total();

  ReliableStats& reliable = stats.reliable;
  reliable.reliable_return_route_count = state->reliable.return_routes.size();
  reliable.end_to_end_pending_count = state->reliable.end_to_end.size();
  for (const auto& [packet_id, pending] : state->reliable.end_to_end) {
    reliable.end_to_end_pending_destination_count =
        saturating_add(reliable.end_to_end_pending_destination_count, pending.awaited.size());
  }

  fill_discovery_counts(stats.discovery, state->discovery.routes);
  stats.discovery.current_announce_interval_ms = state->discovery.current_announce_interval_ms;
  stats.discovery.next_announce_ms = state->discovery.next_announce_ms;

  stats.total_handler_failures = state->stats.totals.total_handler_failures.value;
  stats.total_handler_retries = state->stats.totals.total_handler_retries.value;
  return stats;
}

}  // namespace vorl
