/*
 * Gathers, side by side, what a node heard of one sender, then tidies and ages the record and
 * writes it as JSON. add_side only appends and sums; the sorting, deduplication and removal of
 * built-in endpoints all wait for finish, which consumes the builder and gives none when no side
 * was added. Traffic totals saturate rather than wrap. The JSON writer looks endpoint names up in
 * the registry at the moment it writes.
 */
#include "stats/client_stats.h"

#include <algorithm>

#include "base/checked_math.h"
#include "config/builtin_schema.h"
#include "stats/endpoint_name_table.h"
#include "stats/json_text.h"

namespace vorl {
namespace {

// Sorts, then drops adjacent duplicates, so {3, 1, 3} becomes {1, 3}.
template <typename T>
void sort_unique(std::vector<T>& items) {
  std::ranges::sort(items);
  items.erase(std::unique(items.begin(), items.end()), items.end());
}

// Saturating: a sum past the largest u64 stays at that value.
void add_to(uint64_t& total, const Counter& counter) { total = saturating_add(total, counter.value); }

}  // namespace

void ClientStatsBuilder::add_side(uint64_t side_id, std::optional<std::string_view> live_name, uint64_t last_seen_ms,
                                  std::span<const uint32_t> endpoint_ids,
                                  std::span<const std::string> timesync_sources, const SideCounters* counters) {
  stats_.side_ids.push_back(side_id);
  // A side no longer in use still adds its id, but no name.
  if (live_name) stats_.side_names.emplace_back(*live_name);
  // Keeps the latest sighting over all sides: sides seen at 500 and 800 leave 800.
  if (!stats_.last_seen_ms || last_seen_ms > *stats_.last_seen_ms) stats_.last_seen_ms = last_seen_ms;
  stats_.reachable_endpoint_ids.insert(stats_.reachable_endpoint_ids.end(), endpoint_ids.begin(), endpoint_ids.end());
  stats_.reachable_timesync_sources.insert(stats_.reachable_timesync_sources.end(), timesync_sources.begin(),
                                           timesync_sources.end());
  if (counters) {
    add_to(stats_.packets_sent, counters->tx_packets);
    add_to(stats_.packets_received, counters->rx_packets);
    add_to(stats_.bytes_sent, counters->tx_bytes);
    add_to(stats_.bytes_received, counters->rx_bytes);
  }
}

std::optional<ClientStats> ClientStatsBuilder::finish(std::string_view sender_id, uint64_t now_ms) && {
  // With no side added, last_seen_ms was never set, so this return also guards the dereference
  // below.
  if (stats_.side_ids.empty()) return std::nullopt;
  // Built-in endpoints are removed before sorting, so they never reach the record.
  std::erase_if(stats_.reachable_endpoint_ids, is_builtin_endpoint);
  sort_unique(stats_.reachable_endpoint_ids);
  sort_unique(stats_.reachable_timesync_sources);
  sort_unique(stats_.side_ids);
  // Sorted apart from the ids: a name need not sit beside its side's id.
  sort_unique(stats_.side_names);
  const uint64_t last_seen = *stats_.last_seen_ms;
  // Clamped at 0 when the clock reads earlier than the last sighting; age 30000 still counts as
  // connected, 30001 does not.
  stats_.age_ms = now_ms > last_seen ? now_ms - last_seen : 0;
  stats_.connected = *stats_.age_ms <= kClientConnectedWindowMs;
  stats_.sender_id = std::string(sender_id);
  return std::move(stats_);
}

std::string write_client_stats_json(const ClientStats& stats) {
  // One registry snapshot serves every endpoint id in this record.
  const EndpointNameTable names = EndpointNameTable::from_registry();
  std::string out;
  out += "{\"sender_id\":";
  write_json_string(out, stats.sender_id);
  out += ",\"connected\":";
  write_json_bool(out, stats.connected);
  out += ",\"side_ids\":";
  write_json_array(out, stats.side_ids, [&](uint64_t id) { write_json_number(out, id); });
  out += ",\"side_names\":";
  write_json_string_array(out, stats.side_names);
  out += ",\"last_seen_ms\":";
  write_json_number(out, stats.last_seen_ms);
  out += ",\"age_ms\":";
  write_json_number(out, stats.age_ms);
  out += ",\"reachable_endpoints\":";
  write_endpoint_names_json(out, names, stats.reachable_endpoint_ids);
  out += ",\"reachable_endpoint_ids\":";
  write_json_u32_array(out, stats.reachable_endpoint_ids);
  out += ",\"reachable_timesync_sources\":";
  write_json_string_array(out, stats.reachable_timesync_sources);
  out += ",\"packets_sent\":";
  write_json_number(out, stats.packets_sent);
  out += ",\"packets_received\":";
  write_json_number(out, stats.packets_received);
  out += ",\"bytes_sent\":";
  write_json_number(out, stats.bytes_sent);
  out += ",\"bytes_received\":";
  write_json_number(out, stats.bytes_received);
  out += '}';
  return out;
}

std::string write_client_stats_json(const std::optional<ClientStats>& stats) {
  return stats ? write_client_stats_json(*stats) : std::string("null");
}

}  // namespace vorl
