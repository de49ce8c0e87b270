/*
 * Turns the core's runtime statistics, topology snapshot and client statistics into nested Python
 * dicts and lists. Each public function fills a DictFill, hands every sub-record to a helper that
 * returns a PyRef, and finishes the dict. topology_to_dict and client_stats_to_dict load an
 * EndpointNameTable from the registry once per call and pass it down, so every nested record names
 * its endpoints from the same table. Endpoint lists therefore appear twice, as names and as raw
 * ids.
 */
#include "python_api/stats_dicts.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "python_api/dict_fill.h"
#include "stats/endpoint_name_table.h"

namespace vorl::python {
namespace {

// Python values of the record's fields; each is null with the error pending
// when the interpreter cannot make it.
PyRef py_int(uint64_t value) { return PyRef(PyLong_FromUnsignedLongLong(value)); }
// An empty optional becomes None, which is how route entries show the node's own source.
PyRef py_int(const std::optional<uint64_t>& value) { return value ? py_int(*value) : PyRef::borrow(Py_None); }
// True and False are shared objects, so they are referenced rather than created.
PyRef py_bool(bool value) { return PyRef::borrow(value ? Py_True : Py_False); }
// The JSON writer turns a byte outside UTF-8 into U+FFFD; so does this.
PyRef py_str(std::string_view text) {
  return PyRef(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

// A list of `make(item)` for each item, in order.
template <typename Range, typename Make>
PyRef py_list(const Range& items, Make&& make) {
  // The list starts empty and grows by appending. On the first failure, at any item, the partial
  // list is dropped and a null PyRef is returned with the error pending.
  PyRef list(PyList_New(0));
  if (!list) return list;
  for (const auto& item : items) {
    PyRef value = make(item);
    if (!value || PyList_Append(list.get(), value.get()) != 0) return PyRef();
  }
  return list;
}

// There are two overloads because the records hold ids both as 32-bit and as 64-bit lists.
PyRef py_ints(std::span<const uint32_t> values) {
  return py_list(values, [](uint32_t v) { return py_int(v); });
}
PyRef py_ints(std::span<const uint64_t> values) {
  return py_list(values, [](uint64_t v) { return py_int(v); });
}
PyRef py_strs(std::span<const std::string> texts) {
  return py_list(texts, [](const std::string& t) { return py_str(t); });
}
// Endpoint ids are turned into names through the table, in the same order as the ids.
PyRef py_endpoint_names(const EndpointNameTable& names, std::span<const uint32_t> ids) {
  return py_strs(topology_endpoint_names(names, ids));
}

// --- runtime statistics

PyRef adaptive_dict(const AdaptiveStats& a) {
  DictFill d;
  d.set("auto_balancing_enabled", py_bool(a.auto_balancing_enabled))
      .set("estimated_capacity_bps", py_int(a.estimated_capacity_bps))
      .set("peak_capacity_bps", py_int(a.peak_capacity_bps))
      .set("current_usage_bps", py_int(a.current_usage_bps))
      .set("peak_usage_bps", py_int(a.peak_usage_bps))
      .set("available_headroom_bps", py_int(a.available_headroom_bps))
      .set("effective_weight", py_int(a.effective_weight))
      .set("last_observed_ms", py_int(a.last_observed_ms))
      .set("sample_count", py_int(a.sample_count));
  // finish is called on an rvalue, so `d` must not be used after this line.
  return std::move(d).finish();
}

PyRef data_type_dict(const DataTypeStats& t) {
  DictFill d;
  d.set("data_type", py_int(t.data_type))
      .set("tx_packets", py_int(t.tx_packets))
      .set("tx_bytes", py_int(t.tx_bytes))
      .set("rx_packets", py_int(t.rx_packets))
      .set("rx_bytes", py_int(t.rx_bytes))
      .set("relayed_tx_packets", py_int(t.relayed_tx_packets))
      .set("relayed_tx_bytes", py_int(t.relayed_tx_bytes))
      .set("relayed_rx_packets", py_int(t.relayed_rx_packets))
      .set("relayed_rx_bytes", py_int(t.relayed_rx_bytes))
      .set("tx_retries", py_int(t.tx_retries))
      .set("handler_failures", py_int(t.handler_failures));
  return std::move(d).finish();
}

// The keys of the JSON text, with the template limit and the two overhead
// keys moved as the dictionary has always had them.
PyRef side_dict(const SideStats& s) {
  DictFill d;
  d.set("side_id", py_int(s.side_id))
      .set("side_name", py_str(s.side_name))
      .set("reliable_enabled", py_bool(s.reliable_enabled))
      .set("link_local_enabled", py_bool(s.link_local_enabled))
      .set("header_template_enabled", py_bool(s.header_template_enabled))
      .set("max_frame_bytes", py_int(s.max_frame_bytes))
      .set("compact_header_target_bytes", py_int(s.compact_header_target_bytes))
      .set("side_transport_profile", py_str(s.side_transport_profile))
      .set("ingress_enabled", py_bool(s.ingress_enabled))
      .set("egress_enabled", py_bool(s.egress_enabled))
      .set("tx_packets", py_int(s.tx_packets))
      .set("tx_bytes", py_int(s.tx_bytes))
      .set("rx_packets", py_int(s.rx_packets))
      .set("rx_bytes", py_int(s.rx_bytes))
      .set("relayed_tx_packets", py_int(s.relayed_tx_packets))
      .set("relayed_tx_bytes", py_int(s.relayed_tx_bytes))
      .set("relayed_rx_packets", py_int(s.relayed_rx_packets))
      .set("relayed_rx_bytes", py_int(s.relayed_rx_bytes))
      .set("local_delivery_packets", py_int(s.local_delivery_packets))
      .set("tx_retries", py_int(s.tx_retries))
      .set("tx_handler_failures", py_int(s.tx_handler_failures))
      .set("local_handler_failures", py_int(s.local_handler_failures))
      .set("total_handler_retries", py_int(s.total_handler_retries))
      .set("side_transport_full_frames", py_int(s.side_transport_full_frames))
      .set("side_transport_compact_frames", py_int(s.side_transport_compact_frames))
      .set("side_transport_compact_delta_frames", py_int(s.side_transport_compact_delta_frames))
      .set("side_transport_compact_omitted_timestamp_frames", py_int(s.side_transport_compact_omitted_timestamp_frames))
      .set("side_transport_chunk_frames", py_int(s.side_transport_chunk_frames))
      .set("side_transport_raw_bytes", py_int(s.side_transport_raw_bytes))
      .set("side_transport_wire_bytes", py_int(s.side_transport_wire_bytes))
      .set("side_transport_bytes_saved", py_int(s.side_transport_bytes_saved))
      .set("side_transport_min_compact_overhead_bytes", py_int(s.side_transport_min_compact_overhead_bytes))
      .set("side_transport_max_compact_overhead_bytes", py_int(s.side_transport_max_compact_overhead_bytes))
      .set("side_transport_compact_target_misses", py_int(s.side_transport_compact_target_misses))
      .set("side_transport_template_evictions", py_int(s.side_transport_template_evictions))
      .set("side_transport_tx_template_count", py_int(s.side_transport_tx_template_count))
      .set("side_transport_rx_template_count", py_int(s.side_transport_rx_template_count))
      .set("max_side_transport_templates", py_int(s.max_side_transport_templates))
      .set("adaptive", adaptive_dict(s.adaptive))
      .set("data_types", py_list(s.data_types, data_type_dict));
  return std::move(d).finish();
}

// An entry of a route table starts with its source: None for the node's own.
DictFill sourced_entry(const std::optional<uint64_t>& src_side_id) {
  DictFill d;
  d.set("src_side_id", py_int(src_side_id));
  return d;
}

PyRef route_mode_dict(const RouteModeStats& m) {
  DictFill d = sourced_entry(m.src_side_id);
  // An unset selection mode becomes None; a set one becomes its name, not its number.
  d.set("selection_mode", m.selection_mode ? py_str(route_selection_mode_name(*m.selection_mode))
                                           : PyRef::borrow(Py_None))
      .set("cursor", py_int(m.cursor));
  return std::move(d).finish();
}

PyRef route_override_dict(const RouteOverrideStats& r) {
  DictFill d = sourced_entry(r.src_side_id);
  d.set("dst_side_id", py_int(r.dst_side_id)).set("enabled", py_bool(r.enabled));
  return std::move(d).finish();
}

PyRef typed_route_override_dict(const TypedRouteOverrideStats& r) {
  DictFill d = sourced_entry(r.src_side_id);
  d.set("data_type", py_int(r.data_type)).set("dst_side_id", py_int(r.dst_side_id)).set("enabled", py_bool(r.enabled));
  return std::move(d).finish();
}

PyRef route_weight_dict(const RouteWeightStats& r) {
  DictFill d = sourced_entry(r.src_side_id);
  d.set("dst_side_id", py_int(r.dst_side_id)).set("weight", py_int(r.weight));
  return std::move(d).finish();
}

PyRef route_priority_dict(const RoutePriorityStats& r) {
  DictFill d = sourced_entry(r.src_side_id);
  d.set("dst_side_id", py_int(r.dst_side_id)).set("priority", py_int(r.priority));
  return std::move(d).finish();
}

PyRef queues_dict(const QueueStats& q) {
  DictFill d;
  d.set("rx_len", py_int(q.rx_len))
      .set("rx_bytes", py_int(q.rx_bytes))
      .set("tx_len", py_int(q.tx_len))
      .set("tx_bytes", py_int(q.tx_bytes))
      .set("replay_len", py_int(q.replay_len))
      .set("replay_bytes", py_int(q.replay_bytes))
      .set("recent_rx_len", py_int(q.recent_rx_len))
      .set("recent_rx_bytes", py_int(q.recent_rx_bytes))
      .set("reliable_rx_buffered_len", py_int(q.reliable_rx_buffered_len))
      .set("reliable_rx_buffered_bytes", py_int(q.reliable_rx_buffered_bytes))
      .set("shared_queue_bytes_used", py_int(q.shared_queue_bytes_used));
  return std::move(d).finish();
}

PyRef reliable_dict(const ReliableStats& r) {
  DictFill d;
  d.set("reliable_return_route_count", py_int(r.reliable_return_route_count))
      .set("end_to_end_pending_count", py_int(r.end_to_end_pending_count))
      .set("end_to_end_pending_destination_count", py_int(r.end_to_end_pending_destination_count))
      .set("end_to_end_acked_cache_count", py_int(r.end_to_end_acked_cache_count));
  return std::move(d).finish();
}

PyRef discovery_dict(const DiscoveryStats& s) {
  DictFill d;
  d.set("route_count", py_int(s.route_count))
      .set("announcer_count", py_int(s.announcer_count))
      .set("current_announce_interval_ms", py_int(s.current_announce_interval_ms))
      .set("next_announce_ms", py_int(s.next_announce_ms));
  return std::move(d).finish();
}

// --- topology

PyRef board_dict(const EndpointNameTable& names, const TopologyBoard& board) {
  DictFill d;
  d.set("sender_id", py_str(board.sender_id))
      .set("reachable_endpoints", py_endpoint_names(names, board.endpoints))
      .set("reachable_endpoint_ids", py_ints(board.endpoints))
      .set("reachable_timesync_sources", py_strs(board.timesync_sources))
      .set("connections", py_strs(board.connections));
  return std::move(d).finish();
}

// Each board is converted with the same names table, keeping its endpoint names consistent with
// the top level.
PyRef boards_list(const EndpointNameTable& names, const std::vector<TopologyBoard>& boards) {
  return py_list(boards, [&](const TopologyBoard& board) { return board_dict(names, board); });
}

// The keys a route and an announcer share, from its endpoints to its
// time-sync sources.
template <typename Record>
void set_reach(DictFill& d, const EndpointNameTable& names, const Record& record) {
  d.set("reachable_endpoints", py_endpoint_names(names, record.reachable_endpoint_ids))
      .set("reachable_endpoint_ids", py_ints(record.reachable_endpoint_ids))
      .set("reachable_network_variables", py_ints(record.reachable_network_variables))
      .set("reachable_timesync_sources", py_strs(record.reachable_timesync_sources));
}

template <typename Record>
void set_times(DictFill& d, const Record& record) {
  d.set("last_seen_ms", py_int(record.last_seen_ms)).set("age_ms", py_int(record.age_ms));
}

PyRef announcer_dict(const EndpointNameTable& names, const TopologyAnnouncer& announcer) {
  DictFill d;
  d.set("sender_id", py_str(announcer.sender_id));
  // Announcer keys come in this order: the sender, its reach, its boards, then its times.
  set_reach(d, names, announcer);
  d.set("routers", boards_list(names, announcer.routers));
  set_times(d, announcer);
  return std::move(d).finish();
}

PyRef route_dict(const EndpointNameTable& names, const TopologyRoute& route) {
  DictFill d;
  d.set("side_id", py_int(route.side_id)).set("side_name", py_str(route.side_name));
  set_reach(d, names, route);
  // Nesting goes route, then announcers, then each announcer's router boards, all named from the
  // one table.
  d.set("announcers",
        py_list(route.announcers, [&](const TopologyAnnouncer& a) { return announcer_dict(names, a); }));
  set_times(d, route);
  return std::move(d).finish();
}

PyRef link_dict(const TopologyLink& link) {
  DictFill d;
  d.set("source", py_str(link.source)).set("target", py_str(link.target));
  return std::move(d).finish();
}

}  // namespace

// Runtime statistics hold no endpoint ids, so no names table is loaded.
PyRef runtime_stats_to_dict(const RuntimeStats& stats) {
  DictFill d;
  d.set("sides", py_list(stats.sides, side_dict))
      .set("route_modes", py_list(stats.route_modes, route_mode_dict))
      .set("route_overrides", py_list(stats.route_overrides, route_override_dict))
      .set("typed_route_overrides", py_list(stats.typed_route_overrides, typed_route_override_dict))
      .set("route_weights", py_list(stats.route_weights, route_weight_dict))
      .set("route_priorities", py_list(stats.route_priorities, route_priority_dict))
      .set("queues", queues_dict(stats.queues))
      .set("reliable", reliable_dict(stats.reliable))
      .set("discovery", discovery_dict(stats.discovery))
      .set("total_handler_failures", py_int(stats.total_handler_failures))
      .set("total_handler_retries", py_int(stats.total_handler_retries));
  return std::move(d).finish();
}

PyRef topology_to_dict(const TopologySnapshot& snapshot) {
  // Built once here and passed by reference to every board, route and announcer helper.
  const EndpointNameTable names = EndpointNameTable::from_registry();
  DictFill d;
  d.set("advertised_endpoints", py_endpoint_names(names, snapshot.advertised_endpoint_ids))
      .set("advertised_endpoint_ids", py_ints(snapshot.advertised_endpoint_ids))
      .set("advertised_timesync_sources", py_strs(snapshot.advertised_timesync_sources))
      .set("routers", boards_list(names, snapshot.routers))
      .set("links", py_list(snapshot.links, link_dict))
      .set("routes", py_list(snapshot.routes, [&](const TopologyRoute& r) { return route_dict(names, r); }))
      .set("current_announce_interval_ms", py_int(snapshot.current_announce_interval_ms))
      .set("next_announce_ms", py_int(snapshot.next_announce_ms));
  return std::move(d).finish();
}

PyRef client_stats_to_dict(const ClientStats& stats) {
  const EndpointNameTable names = EndpointNameTable::from_registry();
  DictFill d;
  d.set("sender_id", py_str(stats.sender_id))
      .set("connected", py_bool(stats.connected))
      .set("side_ids", py_ints(stats.side_ids))
      .set("side_names", py_strs(stats.side_names))
      .set("last_seen_ms", py_int(stats.last_seen_ms))
      .set("age_ms", py_int(stats.age_ms))
      .set("reachable_endpoints", py_strs(endpoint_names_for_ids(names, stats.reachable_endpoint_ids)))
      .set("reachable_endpoint_ids", py_ints(stats.reachable_endpoint_ids))
      .set("reachable_timesync_sources", py_strs(stats.reachable_timesync_sources))
      .set("packets_sent", py_int(stats.packets_sent))
      .set("packets_received", py_int(stats.packets_received))
      .set("bytes_sent", py_int(stats.bytes_sent))
      .set("bytes_received", py_int(stats.bytes_received));
  return std::move(d).finish();
}

}  // namespace vorl::python
