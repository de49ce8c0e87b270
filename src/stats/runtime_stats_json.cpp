/*
 * Serialises a RuntimeStats record into one compact JSON object by appending to a single string.
 * Each block writer opens with '{' and its first key, gives every later key a leading comma, and
 * closes with '}', so the order of statements fixes the key order. Arrays go through
 * write_json_array, with a callback that appends one element's object to the same string. The
 * route table entries share open_sourced_entry, which leaves the object open for the caller to add
 * its remaining keys and the closing brace. Optional numbers are passed straight to
 * write_json_number.
 */
#include "stats/runtime_stats_json.h"

#include "stats/json_text.h"

namespace vorl {
namespace {

// Leaves the object open with no closing brace; every caller must append its own keys, each with a
// leading comma, and then '}'.
void open_sourced_entry(std::string& out, const std::optional<uint64_t>& src_side_id) {
  out += "{\"src_side_id\":";
  write_json_number(out, src_side_id);
}

// Keys follow AdaptiveStats field order; the floors applied by adaptive_stats are not re-applied
// here.
void write_adaptive(std::string& out, const AdaptiveStats& a) {
  out += "{\"auto_balancing_enabled\":";
  write_json_bool(out, a.auto_balancing_enabled);
  out += ",\"estimated_capacity_bps\":";
  write_json_number(out, a.estimated_capacity_bps);
  out += ",\"peak_capacity_bps\":";
  write_json_number(out, a.peak_capacity_bps);
  out += ",\"current_usage_bps\":";
  write_json_number(out, a.current_usage_bps);
  out += ",\"peak_usage_bps\":";
  write_json_number(out, a.peak_usage_bps);
  out += ",\"available_headroom_bps\":";
  write_json_number(out, a.available_headroom_bps);
  out += ",\"effective_weight\":";
  write_json_number(out, a.effective_weight);
  out += ",\"last_observed_ms\":";
  write_json_number(out, a.last_observed_ms);
  out += ",\"sample_count\":";
  write_json_number(out, a.sample_count);
  out += '}';
}

// One element of a side's data_types array, written in DataTypeStats field order.
void write_data_type(std::string& out, const DataTypeStats& t) {
  out += "{\"data_type\":";
  write_json_number(out, t.data_type);
  out += ",\"tx_packets\":";
  write_json_number(out, t.tx_packets);
  out += ",\"tx_bytes\":";
  write_json_number(out, t.tx_bytes);
  out += ",\"rx_packets\":";
  write_json_number(out, t.rx_packets);
  out += ",\"rx_bytes\":";
  write_json_number(out, t.rx_bytes);
  out += ",\"relayed_tx_packets\":";
  write_json_number(out, t.relayed_tx_packets);
  out += ",\"relayed_tx_bytes\":";
  write_json_number(out, t.relayed_tx_bytes);
  out += ",\"relayed_rx_packets\":";
  write_json_number(out, t.relayed_rx_packets);
  out += ",\"relayed_rx_bytes\":";
  write_json_number(out, t.relayed_rx_bytes);
  out += ",\"tx_retries\":";
  write_json_number(out, t.tx_retries);
  out += ",\"handler_failures\":";
  write_json_number(out, t.handler_failures);
  out += '}';
}

// Keys follow SideStats field order: the settings and flags, then the counters, then the framing
// counters, then the nested adaptive object and data type array. The compact overhead optionals go
// to write_json_number as they are.
void write_side(std::string& out, const SideStats& s) {
  out += "{\"side_id\":";
  write_json_number(out, s.side_id);
  out += ",\"side_name\":";
  write_json_string(out, s.side_name);
  out += ",\"reliable_enabled\":";
  write_json_bool(out, s.reliable_enabled);
  out += ",\"link_local_enabled\":";
  write_json_bool(out, s.link_local_enabled);
  out += ",\"header_template_enabled\":";
  write_json_bool(out, s.header_template_enabled);
  out += ",\"max_frame_bytes\":";
  write_json_number(out, s.max_frame_bytes);
  out += ",\"compact_header_target_bytes\":";
  write_json_number(out, s.compact_header_target_bytes);
  out += ",\"max_side_transport_templates\":";
  write_json_number(out, s.max_side_transport_templates);
  out += ",\"side_transport_profile\":";
  write_json_string(out, s.side_transport_profile);
  out += ",\"ingress_enabled\":";
  write_json_bool(out, s.ingress_enabled);
  out += ",\"egress_enabled\":";
  write_json_bool(out, s.egress_enabled);
  out += ",\"tx_packets\":";
  write_json_number(out, s.tx_packets);
  out += ",\"tx_bytes\":";
  write_json_number(out, s.tx_bytes);
  out += ",\"rx_packets\":";
  write_json_number(out, s.rx_packets);
  out += ",\"rx_bytes\":";
  write_json_number(out, s.rx_bytes);
  out += ",\"relayed_tx_packets\":";
  write_json_number(out, s.relayed_tx_packets);
  out += ",\"relayed_tx_bytes\":";
  write_json_number(out, s.relayed_tx_bytes);
  out += ",\"relayed_rx_packets\":";
  write_json_number(out, s.relayed_rx_packets);
  out += ",\"relayed_rx_bytes\":";
  write_json_number(out, s.relayed_rx_bytes);
  out += ",\"local_delivery_packets\":";
  write_json_number(out, s.local_delivery_packets);
  out += ",\"tx_retries\":";
  write_json_number(out, s.tx_retries);
  out += ",\"tx_handler_failures\":";
  write_json_number(out, s.tx_handler_failures);
  out += ",\"local_handler_failures\":";
  write_json_number(out, s.local_handler_failures);
  out += ",\"total_handler_retries\":";
  write_json_number(out, s.total_handler_retries);
  out += ",\"side_transport_full_frames\":";
  write_json_number(out, s.side_transport_full_frames);
  out += ",\"side_transport_compact_frames\":";
  write_json_number(out, s.side_transport_compact_frames);
  out += ",\"side_transport_compact_delta_frames\":";
  write_json_number(out, s.side_transport_compact_delta_frames);
  out += ",\"side_transport_compact_omitted_timestamp_frames\":";
  write_json_number(out, s.side_transport_compact_omitted_timestamp_frames);
  out += ",\"side_transport_chunk_frames\":";
  write_json_number(out, s.side_transport_chunk_frames);
  out += ",\"side_transport_raw_bytes\":";
  write_json_number(out, s.side_transport_raw_bytes);
  out += ",\"side_transport_wire_bytes\":";
  write_json_number(out, s.side_transport_wire_bytes);
  out += ",\"side_transport_bytes_saved\":";
  write_json_number(out, s.side_transport_bytes_saved);
  out += ",\"side_transport_compact_target_misses\":";
  write_json_number(out, s.side_transport_compact_target_misses);
  out += ",\"side_transport_template_evictions\":";
  write_json_number(out, s.side_transport_template_evictions);
  out += ",\"side_transport_tx_template_count\":";
  write_json_number(out, s.side_transport_tx_template_count);
  out += ",\"side_transport_rx_template_count\":";
  write_json_number(out, s.side_transport_rx_template_count);
  out += ",\"side_transport_min_compact_overhead_bytes\":";
  write_json_number(out, s.side_transport_min_compact_overhead_bytes);
  out += ",\"side_transport_max_compact_overhead_bytes\":";
  write_json_number(out, s.side_transport_max_compact_overhead_bytes);
  out += ",\"adaptive\":";
  write_adaptive(out, s.adaptive);
  out += ",\"data_types\":";
  // The callback writes only the element object; it captures `out` by reference, so it appends to
  // the string being built.
  write_json_array(out, s.data_types, [&](const DataTypeStats& t) { write_data_type(out, t); });
  out += '}';
}

// The numeric mode code is written as its name, so code 1 comes out as "Weighted"; an absent mode
// is written as the literal null. The cursor is written in both cases, as 0 for a source that has
// a mode but no cursor.
void write_route_mode(std::string& out, const RouteModeStats& m) {
  open_sourced_entry(out, m.src_side_id);
  out += ",\"selection_mode\":";
  if (m.selection_mode) {
    write_json_string(out, route_selection_mode_name(*m.selection_mode));
  } else {
    out += "null";
  }
  out += ",\"cursor\":";
  write_json_number(out, m.cursor);
  out += '}';
}

// Every key is always written, including the replay and shared figures that the shared gatherer
// never fills, so they show 0 when the node leaves them unset.
void write_queues(std::string& out, const QueueStats& q) {
  out += "{\"rx_len\":";
  write_json_number(out, q.rx_len);
  out += ",\"rx_bytes\":";
  write_json_number(out, q.rx_bytes);
  out += ",\"tx_len\":";
  write_json_number(out, q.tx_len);
  out += ",\"tx_bytes\":";
  write_json_number(out, q.tx_bytes);
  out += ",\"replay_len\":";
  write_json_number(out, q.replay_len);
  out += ",\"replay_bytes\":";
  write_json_number(out, q.replay_bytes);
  out += ",\"recent_rx_len\":";
  write_json_number(out, q.recent_rx_len);
  out += ",\"recent_rx_bytes\":";
  write_json_number(out, q.recent_rx_bytes);
  out += ",\"reliable_rx_buffered_len\":";
  write_json_number(out, q.reliable_rx_buffered_len);
  out += ",\"reliable_rx_buffered_bytes\":";
  write_json_number(out, q.reliable_rx_buffered_bytes);
  out += ",\"shared_queue_bytes_used\":";
  write_json_number(out, q.shared_queue_bytes_used);
  out += '}';
}

// The end-to-end figures are written for both kinds of node; the kind that does not track a figure
// leaves it at 0.
void write_reliable(std::string& out, const ReliableStats& r) {
  out += "{\"reliable_return_route_count\":";
  write_json_number(out, r.reliable_return_route_count);
  out += ",\"end_to_end_pending_count\":";
  write_json_number(out, r.end_to_end_pending_count);
  out += ",\"end_to_end_pending_destination_count\":";
  write_json_number(out, r.end_to_end_pending_destination_count);
  out += ",\"end_to_end_acked_cache_count\":";
  write_json_number(out, r.end_to_end_acked_cache_count);
  out += '}';
}

// The interval and next announce time are optionals and pass through to write_json_number
// unchanged.
void write_discovery(std::string& out, const DiscoveryStats& d) {
  out += "{\"route_count\":";
  write_json_number(out, d.route_count);
  out += ",\"announcer_count\":";
  write_json_number(out, d.announcer_count);
  out += ",\"current_announce_interval_ms\":";
  write_json_number(out, d.current_announce_interval_ms);
  out += ",\"next_announce_ms\":";
  write_json_number(out, d.next_announce_ms);
  out += '}';
}

}  // namespace

std::string write_runtime_stats_json(const RuntimeStats& stats) {
  std::string out;
  // Capacity hint only: 3 sides reserve 512 + 3 × 1536 = 5120 bytes, and the string grows past
  // that if needed.
  out.reserve(512 + stats.sides.size() * 1536);
  out += "{\"sides\":";
  write_json_array(out, stats.sides, [&](const SideStats& s) { write_side(out, s); });
  out += ",\"route_modes\":";
  write_json_array(out, stats.route_modes, [&](const RouteModeStats& m) { write_route_mode(out, m); });
  out += ",\"route_overrides\":";
  // Each route table lambda follows open_sourced_entry with its remaining keys and must close the
  // object itself.
  write_json_array(out, stats.route_overrides, [&](const RouteOverrideStats& r) {
    open_sourced_entry(out, r.src_side_id);
    out += ",\"dst_side_id\":";
    write_json_number(out, r.dst_side_id);
    out += ",\"enabled\":";
    write_json_bool(out, r.enabled);
    out += '}';
  });
  out += ",\"typed_route_overrides\":";
  // Typed overrides add data_type between the source and the destination, matching the table's key
  // order.
  write_json_array(out, stats.typed_route_overrides, [&](const TypedRouteOverrideStats& r) {
    open_sourced_entry(out, r.src_side_id);
    out += ",\"data_type\":";
    write_json_number(out, r.data_type);
    out += ",\"dst_side_id\":";
    write_json_number(out, r.dst_side_id);
    out += ",\"enabled\":";
    write_json_bool(out, r.enabled);
    out += '}';
  });
  out += ",\"route_weights\":";
  write_json_array(out, stats.route_weights, [&](const RouteWeightStats& r) {
    open_sourced_entry(out, r.src_side_id);
    out += ",\"dst_side_id\":";
    write_json_number(out, r.dst_side_id);
    out += ",\"weight\":";
    write_json_number(out, r.weight);
    out += '}';
  });
  out += ",\"route_priorities\":";
  write_json_array(out, stats.route_priorities, [&](const RoutePriorityStats& r) {
    open_sourced_entry(out, r.src_side_id);
    out += ",\"dst_side_id\":";
    write_json_number(out, r.dst_side_id);
    out += ",\"priority\":";
    write_json_number(out, r.priority);
    out += '}';
  });
  out += ",\"queues\":";
  write_queues(out, stats.queues);
  out += ",\"reliable\":";
  write_reliable(out, stats.reliable);
  out += ",\"discovery\":";
  write_discovery(out, stats.discovery);
  out += ",\"total_handler_failures\":";
  write_json_number(out, stats.total_handler_failures);
  out += ",\"total_handler_retries\":";
  write_json_number(out, stats.total_handler_retries);
  // Closes the top-level object opened with the "sides" key.
  out += '}';
  return out;
}

}  // namespace vorl
