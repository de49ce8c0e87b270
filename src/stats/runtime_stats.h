#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorl {

// A snapshot of one node's sides, counters, route tables, queues and
// schedules, owned by the caller: it holds nothing of the node. Both kinds
// of node fill the same record; the fields one kind lacks stay 0.

// The counters of one data type on one side.
struct DataTypeStats {
  uint32_t data_type = 0;
  uint64_t tx_packets = 0;
  uint64_t tx_bytes = 0;
  uint64_t rx_packets = 0;
  uint64_t rx_bytes = 0;
  uint64_t relayed_tx_packets = 0;
  uint64_t relayed_tx_bytes = 0;
  uint64_t relayed_rx_packets = 0;
  uint64_t relayed_rx_bytes = 0;
  uint64_t tx_retries = 0;
  uint64_t handler_failures = 0;
  friend bool operator==(const DataTypeStats&, const DataTypeStats&) = default;
};

// What a side's link is measured to carry and how much is free; bytes per second.
struct AdaptiveStats {
  bool auto_balancing_enabled = true;
  uint64_t estimated_capacity_bps = 1;
  uint64_t peak_capacity_bps = 1;
  uint64_t current_usage_bps = 0;
  uint64_t peak_usage_bps = 0;
  uint64_t available_headroom_bps = 1;
  uint64_t effective_weight = 1;
  uint64_t last_observed_ms = 0;
  uint64_t sample_count = 0;
  friend bool operator==(const AdaptiveStats&, const AdaptiveStats&) = default;
};

// One live side: its settings and flags, its counters and its link.
struct SideStats {
  uint64_t side_id = 0;
  std::string side_name;
  bool reliable_enabled = false;
  bool link_local_enabled = false;
  bool header_template_enabled = false;
  uint64_t max_frame_bytes = 0;
  uint64_t compact_header_target_bytes = 0;
  uint64_t max_side_transport_templates = 0;
  std::string side_transport_profile;
  bool ingress_enabled = true;
  bool egress_enabled = true;

  uint64_t tx_packets = 0;
  uint64_t tx_bytes = 0;
  uint64_t rx_packets = 0;
  uint64_t rx_bytes = 0;
  uint64_t relayed_tx_packets = 0;
  uint64_t relayed_tx_bytes = 0;
  uint64_t relayed_rx_packets = 0;
  uint64_t relayed_rx_bytes = 0;
  uint64_t local_delivery_packets = 0;  // always 0 on a relay
  uint64_t tx_retries = 0;
  uint64_t tx_handler_failures = 0;
  uint64_t local_handler_failures = 0;  // always 0 on a relay
  uint64_t total_handler_retries = 0;
  uint64_t side_transport_full_frames = 0;
  uint64_t side_transport_compact_frames = 0;
  uint64_t side_transport_compact_delta_frames = 0;
  uint64_t side_transport_compact_omitted_timestamp_frames = 0;
  uint64_t side_transport_chunk_frames = 0;
  uint64_t side_transport_raw_bytes = 0;
  uint64_t side_transport_wire_bytes = 0;
  uint64_t side_transport_bytes_saved = 0;
  uint64_t side_transport_compact_target_misses = 0;
  uint64_t side_transport_template_evictions = 0;
  uint64_t side_transport_tx_template_count = 0;
  uint64_t side_transport_rx_template_count = 0;
  // Absent until the side has sent a compact frame.
  std::optional<uint64_t> side_transport_min_compact_overhead_bytes;
  std::optional<uint64_t> side_transport_max_compact_overhead_bytes;

  AdaptiveStats adaptive;
  std::vector<DataTypeStats> data_types;  // ascending data type
  friend bool operator==(const SideStats&, const SideStats&) = default;
};

// A source's selection mode (a `RouteSelectionMode` code: 0 Fanout,
// 1 Weighted, 2 Failover) and its rotation cursor. An absent source is the
// node itself.
struct RouteModeStats {
  std::optional<uint64_t> src_side_id;
  std::optional<uint8_t> selection_mode;
  uint64_t cursor = 0;
  friend bool operator==(const RouteModeStats&, const RouteModeStats&) = default;
};

struct RouteOverrideStats {
  std::optional<uint64_t> src_side_id;
  uint64_t dst_side_id = 0;
  bool enabled = false;
  friend bool operator==(const RouteOverrideStats&, const RouteOverrideStats&) = default;
};

struct TypedRouteOverrideStats {
  std::optional<uint64_t> src_side_id;
  uint32_t data_type = 0;
  uint64_t dst_side_id = 0;
  bool enabled = false;
  friend bool operator==(const TypedRouteOverrideStats&, const TypedRouteOverrideStats&) = default;
};

struct RouteWeightStats {
  std::optional<uint64_t> src_side_id;
  uint64_t dst_side_id = 0;
  uint32_t weight = 0;
  friend bool operator==(const RouteWeightStats&, const RouteWeightStats&) = default;
};

struct RoutePriorityStats {
  std::optional<uint64_t> src_side_id;
  uint64_t dst_side_id = 0;
  uint32_t priority = 0;
  friend bool operator==(const RoutePriorityStats&, const RoutePriorityStats&) = default;
};

struct QueueStats {
  uint64_t rx_len = 0;
  uint64_t rx_bytes = 0;
  uint64_t tx_len = 0;
  uint64_t tx_bytes = 0;
  uint64_t replay_len = 0;  // a relay's replay queue
  uint64_t replay_bytes = 0;
  uint64_t recent_rx_len = 0;
  uint64_t recent_rx_bytes = 0;
  uint64_t reliable_rx_buffered_len = 0;
  uint64_t reliable_rx_buffered_bytes = 0;
  uint64_t shared_queue_bytes_used = 0;  // the figure the shared queue budget is held to
  friend bool operator==(const QueueStats&, const QueueStats&) = default;
};

struct ReliableStats {
  uint64_t reliable_return_route_count = 0;
  uint64_t end_to_end_pending_count = 0;  // a router's
  uint64_t end_to_end_pending_destination_count = 0;
  uint64_t end_to_end_acked_cache_count = 0;  // a relay's
  friend bool operator==(const ReliableStats&, const ReliableStats&) = default;
};

struct DiscoveryStats {
  uint64_t route_count = 0;
  uint64_t announcer_count = 0;
  std::optional<uint64_t> current_announce_interval_ms;
  std::optional<uint64_t> next_announce_ms;
  friend bool operator==(const DiscoveryStats&, const DiscoveryStats&) = default;
};

struct RuntimeStats {
  std::vector<SideStats> sides;  // ascending side id
  std::vector<RouteModeStats> route_modes;
  std::vector<RouteOverrideStats> route_overrides;
  std::vector<TypedRouteOverrideStats> typed_route_overrides;
  std::vector<RouteWeightStats> route_weights;
  std::vector<RoutePriorityStats> route_priorities;
  QueueStats queues;
  ReliableStats reliable;
  DiscoveryStats discovery;
  uint64_t total_handler_failures = 0;
  uint64_t total_handler_retries = 0;
  friend bool operator==(const RuntimeStats&, const RuntimeStats&) = default;
};

// "Fanout", "Weighted" or "Failover" for a mode code 0 to 2.
std::string_view route_selection_mode_name(uint8_t mode);

}  // namespace vorl
