/*
 * Copies one node side's framing settings, counters, template cache sizes and link estimate into a
 * caller-owned SideStats, and flattens the route tables into source-keyed entry lists.
 * fill_side_stats writes the framing fields and profile label first, then calls copy_side_counters
 * (which reuses copy_traffic for the side and for each data type), then the template counts, then
 * adaptive_stats. Each route table function builds one entry per map entry in map order, then
 * moves the node's own entries, those with no source side id, behind the sides' entries with
 * put_local_source_last.
 */
#include "stats/runtime_stats_gather.h"

#include <algorithm>

#include "base/checked_math.h"

namespace vorl {
namespace {

// The packet and byte counts both a side's and a data type's record hold.
template <typename Stats>
void copy_traffic(Stats& out, const PacketTraffic& in) {
  // Reads `.value` of each counter; works for any Stats with these eight fields, which SideStats
  // and DataTypeStats both have.
  out.tx_packets = in.tx_packets.value;
  out.tx_bytes = in.tx_bytes.value;
  out.rx_packets = in.rx_packets.value;
  out.rx_bytes = in.rx_bytes.value;
  out.relayed_tx_packets = in.relayed_tx_packets.value;
  out.relayed_tx_bytes = in.relayed_tx_bytes.value;
  out.relayed_rx_packets = in.relayed_rx_packets.value;
  out.relayed_rx_bytes = in.relayed_rx_bytes.value;
}

// Appends to out.data_types instead of replacing it, so it expects a SideStats whose data type
// list is still empty.
void copy_side_counters(SideStats& out, const SideCounters& in) {
  copy_traffic(out, in);
  out.local_delivery_packets = in.local_delivery_packets.value;
  out.tx_retries = in.tx_retries.value;
  out.tx_handler_failures = in.tx_handler_failures.value;
  out.local_handler_failures = in.local_handler_failures.value;
  out.total_handler_retries = in.total_handler_retries.value;
  const SideTransportCounters& t = in.transport;
  out.side_transport_full_frames = t.full_frames.value;
  out.side_transport_compact_frames = t.compact_frames.value;
  out.side_transport_compact_delta_frames = t.compact_delta_frames.value;
  out.side_transport_compact_omitted_timestamp_frames = t.compact_omitted_timestamp_frames.value;
  out.side_transport_chunk_frames = t.chunk_frames.value;
  out.side_transport_raw_bytes = t.raw_bytes.value;
  out.side_transport_wire_bytes = t.wire_bytes.value;
  out.side_transport_bytes_saved = t.bytes_saved.value;
  out.side_transport_compact_target_misses = t.compact_target_misses.value;
  out.side_transport_template_evictions = t.template_evictions.value;
  // Copied as optionals, so a side that has not yet sent a compact frame keeps both fields absent.
  out.side_transport_min_compact_overhead_bytes = t.min_compact_overhead_bytes;
  out.side_transport_max_compact_overhead_bytes = t.max_compact_overhead_bytes;
  out.data_types.reserve(in.data_types.size());
  for (const auto& [ty, counters] : in.data_types) {  // the map keeps them ascending
    DataTypeStats& entry = out.data_types.emplace_back();
    entry.data_type = ty;
    copy_traffic(entry, counters);
    entry.tx_retries = counters.tx_retries.value;
    entry.handler_failures = counters.handler_failures.value;
  }
}

// Plain entries of a two-key table, in table order.
template <typename Entry, typename Value>
std::vector<Entry> pair_table_stats(const std::map<std::pair<ItemSource, uint64_t>, Value>& table) {
  std::vector<Entry> out;
  out.reserve(table.size());
  // Aggregate-initialised as {source, destination, value}, so each Entry's fields must come in
  // that order; for RouteOverrideStats the value lands in `enabled`.
  for (const auto& [key, value] : table) out.push_back({source_side_id(key.first), key.second, value});
  // Example: map order [self→2, side 1→3, side 4→1] becomes [side 1→3, side 4→1, self→2]; the
  // partition is stable, so the sides keep their relative order.
  put_local_source_last(out);
  return out;
}

}  // namespace

std::string_view side_transport_profile_label(const SideTransportSettings& framing) {
  // Example: a side configured Canonical that frames envelopes reports the Template name; a side
  // that does not frame reports Canonical whatever its configured profile.
  if (!framing.frames_envelopes()) return side_transport_profile_name(SideTransportProfile::Canonical);
  const SideTransportProfile code = framing.side_transport_profile == SideTransportProfile::Canonical
                                        ? SideTransportProfile::Template
                                        : framing.side_transport_profile;
  return side_transport_profile_name(code);
}

AdaptiveStats adaptive_stats(const SideLinkEstimate* link, uint64_t now_ms) {
  // A null link reads as a default-built estimate, so every field below still comes from one
  // object.
  const SideLinkEstimate none;
  const SideLinkEstimate& e = link != nullptr ? *link : none;
  AdaptiveStats out;
  // Floored at 1, so a missing or zero estimate reports 1 rather than 0. Peak capacity is never
  // below this and peak usage never below current usage: estimate 0 and peak 0 give 1 and 1.
  out.estimated_capacity_bps = std::max<uint64_t>(e.estimated_capacity_bps, 1);
  out.peak_capacity_bps = std::max(e.peak_capacity_bps, out.estimated_capacity_bps);
  out.current_usage_bps = e.current_usage_bps(now_ms);
  out.peak_usage_bps = std::max(e.peak_usage_bps, out.current_usage_bps);
  // Headroom and weight come from the estimate's own methods at now_ms and are not clamped here.
  out.available_headroom_bps = e.available_headroom_bps(now_ms);
  out.effective_weight = e.effective_weight(now_ms);
  out.last_observed_ms = e.last_observed_ms;
  out.sample_count = e.sample_count;
  return out;
}

void fill_side_stats(SideStats& out, const SideTransportSettings& framing, const SideCounters* counters,
                     const SideTemplateCache* templates, const SideLinkEstimate* link, uint64_t now_ms) {
  out.header_template_enabled = framing.header_template_enabled;
  out.max_frame_bytes = framing.max_frame_bytes;
  out.compact_header_target_bytes = framing.compact_header_target_bytes;
  out.max_side_transport_templates = framing.max_side_transport_templates;
  out.side_transport_profile = side_transport_profile_label(framing);
  // Counters and template counts are copied only when their entries exist; otherwise those fields
  // keep their defaults.
  if (counters != nullptr) copy_side_counters(out, *counters);
  if (templates != nullptr) {
    out.side_transport_tx_template_count = templates->sent.size();
    out.side_transport_rx_template_count = templates->received.size();
  }
  out.adaptive = adaptive_stats(link, now_ms);
}

std::vector<RouteOverrideStats> route_override_stats(const std::map<std::pair<ItemSource, uint64_t>, bool>& table) {
  return pair_table_stats<RouteOverrideStats>(table);
}

std::vector<TypedRouteOverrideStats> typed_route_override_stats(
    const std::map<std::tuple<ItemSource, uint32_t, uint64_t>, bool>& table) {
  std::vector<TypedRouteOverrideStats> out;
  out.reserve(table.size());
  for (const auto& [key, enabled] : table) {
    // The map orders keys by source, then data type, then destination; the partition below keeps
    // that order within sides and within the node's own entries.
    const auto& [source, ty, destination] = key;
    out.push_back({source_side_id(source), ty, destination, enabled});
  }
  put_local_source_last(out);
  return out;
}

std::vector<RouteWeightStats> route_weight_stats(const std::map<std::pair<ItemSource, uint64_t>, uint32_t>& table) {
  return pair_table_stats<RouteWeightStats>(table);
}

std::vector<RoutePriorityStats> route_priority_stats(const std::map<std::pair<ItemSource, uint64_t>, uint32_t>& table) {
  return pair_table_stats<RoutePriorityStats>(table);
}

}  // namespace vorl
