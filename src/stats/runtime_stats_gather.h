#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "queue/node_item.h"
#include "side_transport/side_template_cache.h"
#include "side_transport/side_transport_settings.h"
#include "stats/link_estimate.h"
#include "stats/runtime_stats.h"
#include "stats/traffic_counters.h"

namespace vorl {

// The steps of taking a runtime statistics record that both kinds of node
// share. They read what the node hands them and run under its state lock.

// The profile a side reports: its own only while it frames envelopes
// (a canonical code then counts as "template"), else "canonical".
std::string_view side_transport_profile_label(const SideTransportSettings& framing);

// Fills a side's framing settings, counters, template counts and link block;
// a missing counter entry, template cache or link estimate reads as empty.
// The caller fills the id, the name and the flags.
void fill_side_stats(SideStats& out, const SideTransportSettings& framing, const SideCounters* counters,
                     const SideTemplateCache* templates, const SideLinkEstimate* link, uint64_t now_ms);
AdaptiveStats adaptive_stats(const SideLinkEstimate* link, uint64_t now_ms);

// A route table's source as the record shows it: absent for the node itself.
inline std::optional<uint64_t> source_side_id(ItemSource source) {
  return source.is_side() ? std::optional<uint64_t>(source.side) : std::nullopt;
}

// Route tables, sorted by source (sides ascending, the node itself last),
// then by data type and destination.
std::vector<RouteOverrideStats> route_override_stats(const std::map<std::pair<ItemSource, uint64_t>, bool>& table);
std::vector<TypedRouteOverrideStats> typed_route_override_stats(
    const std::map<std::tuple<ItemSource, uint32_t, uint64_t>, bool>& table);
std::vector<RouteWeightStats> route_weight_stats(const std::map<std::pair<ItemSource, uint64_t>, uint32_t>& table);
std::vector<RoutePriorityStats> route_priority_stats(const std::map<std::pair<ItemSource, uint64_t>, uint32_t>& table);

// Moves the node's own entries behind the sides' ones, keeping the order of each.
template <typename Entry>
void put_local_source_last(std::vector<Entry>& entries) {
  std::stable_partition(entries.begin(), entries.end(), [](const Entry& e) { return e.src_side_id.has_value(); });
}

// Every source with a cursor (with its mode, if it has one), then every
// source with a mode but no cursor (at 0), sorted by source. `Mode` is the
// node's selection mode enum.
template <typename Mode>
std::vector<RouteModeStats> route_mode_stats(const std::map<ItemSource, uint64_t>& cursors,
                                             const std::map<ItemSource, Mode>& modes) {
  const auto mode_of = [&](ItemSource source) -> std::optional<uint8_t> {
    const auto found = modes.find(source);
    if (found == modes.end()) return std::nullopt;
    return static_cast<uint8_t>(found->second);
  };
  std::vector<RouteModeStats> out;
  out.reserve(cursors.size() + modes.size());
  for (const auto& [source, cursor] : cursors) out.push_back({source_side_id(source), mode_of(source), cursor});
  for (const auto& [source, mode] : modes) {
    if (!cursors.contains(source)) out.push_back({source_side_id(source), static_cast<uint8_t>(mode), 0});
  }
  // Both maps are in source order with the node itself first.
  const auto source_order = [](const RouteModeStats& e) {
    return std::pair(!e.src_side_id.has_value(), e.src_side_id.value_or(0));
  };
  std::stable_sort(out.begin(), out.end(),
                   [&](const RouteModeStats& x, const RouteModeStats& y) { return source_order(x) < source_order(y); });
  return out;
}

// The number of sides in a discovery table and of announcers over them.
template <typename TopologyTable>
void fill_discovery_counts(DiscoveryStats& out, const TopologyTable& routes) {
  out.route_count = routes.size();
  out.announcer_count = 0;
  for (const auto& [side, topology] : routes) {
    out.announcer_count = saturating_add(out.announcer_count, topology.announcers.size());
  }
}

// What both kinds of node hold under the same names and fill alike: the
// sides, the route tables, the RX and TX queues, the recent-id ring, the
// reorder buffers, the return routes, the discovery block and the handler
// totals. `State` is the node's state; the caller holds its lock and fills
// the rest (its own queues, its shared total, its end-to-end figures).
template <typename State>
void gather_shared_runtime_stats(RuntimeStats& stats, const State& state, uint64_t now_ms) {
  for (uint64_t id = 0; id < state.sides.size(); ++id) {
    const auto& slot = state.sides[id];
    if (!slot) continue;
    SideStats& side = stats.sides.emplace_back();
    side.side_id = id;
    side.side_name = slot->name.str();
    side.reliable_enabled = slot->reliable_enabled;
    side.link_local_enabled = slot->link_local_enabled;
    side.ingress_enabled = slot->ingress_enabled;
    side.egress_enabled = slot->egress_enabled;
    fill_side_stats(side, slot->framing, find_side_entry(state.stats.sides, id), find_side_entry(state.framing, id),
                    find_side_entry(state.link_estimates, id), now_ms);
  }

  const auto& routes = state.routes;
  stats.route_modes = route_mode_stats(routes.cursors, routes.modes);
  stats.route_overrides = route_override_stats(routes.overrides);
  stats.typed_route_overrides = typed_route_override_stats(routes.typed_overrides);
  stats.route_weights = route_weight_stats(routes.weights);
  stats.route_priorities = route_priority_stats(routes.priorities);

  QueueStats& queues = stats.queues;
  queues.rx_len = state.rx_queue.len();
  queues.rx_bytes = state.rx_queue.used_bytes();
  queues.tx_len = state.tx_queue.len();
  queues.tx_bytes = state.tx_queue.used_bytes();
  queues.recent_rx_len = state.recent_ids.len();
  queues.recent_rx_bytes = state.recent_ids.used_bytes();
  queues.reliable_rx_buffered_len = state.reliable.rx_buffered_frames();
  queues.reliable_rx_buffered_bytes = state.reliable.rx_buffered_bytes();

  stats.reliable.reliable_return_route_count = state.reliable.return_routes.size();

  fill_discovery_counts(stats.discovery, state.discovery.routes);
  stats.discovery.current_announce_interval_ms = state.discovery.current_announce_interval_ms;
  stats.discovery.next_announce_ms = state.discovery.next_announce_ms;

  stats.total_handler_failures = state.stats.totals.total_handler_failures.value;
  stats.total_handler_retries = state.stats.totals.total_handler_retries.value;
}

}  // namespace vorl
