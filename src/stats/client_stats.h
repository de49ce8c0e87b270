#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stats/traffic_counters.h"

namespace vorl {

// Past this age a sender no longer counts as connected.
inline constexpr uint64_t kClientConnectedWindowMs = 30000;

// What a node knows of one other node, named by its sender id. Owned.
struct ClientStats {
  std::string sender_id;
  bool connected = false;
  std::vector<uint64_t> side_ids;            // ascending, unique
  std::vector<std::string> side_names;       // live sides only, by bytes, unique
  std::optional<uint64_t> last_seen_ms;
  std::optional<uint64_t> age_ms;
  std::vector<uint32_t> reachable_endpoint_ids;  // ascending, unique, 200 to 202 removed
  std::vector<std::string> reachable_timesync_sources;
  uint64_t packets_sent = 0;
  uint64_t packets_received = 0;
  uint64_t bytes_sent = 0;
  uint64_t bytes_received = 0;

  friend bool operator==(const ClientStats&, const ClientStats&) = default;
};

// Collects the sides on which a sender was heard, walked by the node under
// its state lock, and shapes the record. Both kinds of node use it, so the
// two records follow one rule.
class ClientStatsBuilder {
 public:
  // One side whose discovery entry holds the sender: `live_name` is the
  // side's name when the side is still in use, `counters` its traffic
  // entry when it has one.
  void add_side(uint64_t side_id, std::optional<std::string_view> live_name, uint64_t last_seen_ms,
                std::span<const uint32_t> endpoint_ids, std::span<const std::string> timesync_sources,
                const SideCounters* counters);

  // None when no side was added; else the record, aged to `now_ms`.
  std::optional<ClientStats> finish(std::string_view sender_id, uint64_t now_ms) &&;

 private:
  ClientStats stats_;
};

// What a node knows of `sender_id`, walked over its discovery tables in side
// order; nothing is expired first, so a sender gone quiet but not yet
// forgotten is still found, as not connected. `State` is the node's state,
// whose lock the caller holds.
template <typename State>
std::optional<ClientStats> gather_client_stats(const State& state, std::string_view sender_id, uint64_t now_ms) {
  const std::string key(sender_id);
  ClientStatsBuilder builder;
  for (const auto& [side_id, route] : state.discovery.routes) {
    const auto announcer = route.announcers.find(key);
    if (announcer == route.announcers.end()) continue;
    const auto* side = state.side(side_id);
    builder.add_side(side_id, side ? std::optional<std::string_view>(side->name.view()) : std::nullopt,
                     announcer->second.last_seen_ms, announcer->second.reachable_endpoint_ids,
                     announcer->second.reachable_timesync_sources, find_side_entry(state.stats.sides, side_id));
  }
  return std::move(builder).finish(sender_id, now_ms);
}

// The record as one compact JSON object, keys in a fixed order; the
// endpoint names are taken from the registry as it stands now.
std::string write_client_stats_json(const ClientStats& stats);
// The text a host gets for a sender the node does not know: "null".
std::string write_client_stats_json(const std::optional<ClientStats>& stats);

}  // namespace vorl
