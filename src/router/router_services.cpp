// The router's side of its services: what the transmit and receive paths
// ask of end-to-end tracking and addressing.
#include <algorithm>

#include "base/sorted_unique.h"
#include "config/builtin_schema.h"
#include "config/runtime_tuning.h"
#include "config/schema_registry.h"
#include "packet/node_key.h"
#include "reliable/end_to_end.h"
#include "router/router.h"

namespace vorl {
Result<bool> Router::is_addressed_to_self(const RouterItem& item) {
  VORL_TRY_ASSIGN(const SharedArray<uint64_t> destinations, item.destinations());
  return is_addressed_to_self(destinations.span());
}

// An empty destination list means the item is addressed to every node, so it counts as addressed
// to this router. Otherwise this router's own node key must appear in the list.
bool Router::is_addressed_to_self(std::span<const uint64_t> destinations) const {
  return destinations.empty() || std::ranges::find(destinations, own_node_key()) != destinations.end();
}

// Maps a router's node key to the side that reaches it. It walks fresh discovery routes whose side
// is in use, passes the link-local check and allows a local item of this type. Under each fresh
// announcer, every board that serves at least one target endpoint yields a candidate. For a
// reliable, non-ack type only the boards with the highest count are kept: with counts 2, 3 and 3,
// the two boards counting 3 win.
Result<std::map<uint64_t, uint64_t>> Router::end_to_end_destinations(RouterState& state, const RouterItem& item) {
  VORL_TRY_ASSIGN(const SharedArray<uint32_t> endpoint_list, item.endpoints());
  VORL_TRY_ASSIGN(const uint32_t ty, item.data_type());
  const uint64_t now = clock_->now_ms();
  const std::span<const uint32_t> endpoints = endpoint_list.span();
  // This is false for an empty endpoint list. It is true only when every endpoint is known to the
  // catalog and is link-local only; in that case sides with link-local disabled are skipped.
  const bool all_link_local = !endpoints.empty() && schema_registry().read_catalog([&](const SchemaCatalog& c) {
    return std::ranges::all_of(endpoints, [&](uint32_t id) {
      const EndpointRecord* e = c.find_endpoint(id);
      return e != nullptr && e->link_local_only;
    });
  });
  VORL_TRY_ASSIGN(const std::optional<uint64_t> acked, parse_e2e_ack_payload(item));
  const bool best_match = schema_registry().data_type_is_reliable(ty) && !acked;
  const std::vector<uint32_t> targets = filter_locally_handled_endpoints(endpoints, best_match);
  // Never below 1, even when the tuning value is 0.
  const uint64_t limit = std::max<uint64_t>(1, runtime_tuning().reliable_max_end_to_end_pending());

  std::map<uint64_t, uint64_t> result;
  struct Match {
    uint64_t key;
    uint64_t side;
    uint64_t count;
  };
  std::vector<Match> matches;
  uint64_t best = 0;
  for (const auto& [side, route] : state.discovery.routes) {
    if (!is_fresh(route.last_seen_ms, now)) continue;
    const Side* live = state.side(side);
    if (live == nullptr || (all_link_local && !live->link_local_enabled)) continue;
    if (!state.route_allowed(ItemSource::local(), ty, side)) continue;
    for (const auto& [sender, announcer] : route.announcers) {
      if (!is_fresh(announcer.last_seen_ms, now)) continue;
      for (const TopologyBoard& board : announcer.routers) {
        if (is_never_destination(board.sender_id)) continue;
        // Deduplicating first keeps a board that lists an endpoint twice from counting it twice.
        const std::vector<uint32_t> served = sorted_unique(std::span<const uint32_t>(board.endpoints));
        const uint64_t count = static_cast<uint64_t>(std::ranges::count_if(
            served, [&](uint32_t id) { return std::ranges::find(targets, id) != targets.end(); }));
        if (count == 0) continue;
        const uint64_t key = node_key(board.sender_id);
        if (best_match) {
          matches.push_back({key, side, count});
          best = std::max(best, count);
        } else {
          // A key seen again on a later route overwrites the side, but it doesn't grow the map.
          // Once the map holds `limit` distinct keys, the walk stops there.
          result[key] = side;
          if (result.size() >= limit) return result;
        }
      }
    }
  }
  for (const Match& m : matches) {
    if (result.size() >= limit) break;
    // `emplace` keeps the first side recorded for a key; later matches of equal count for that key
    // are ignored.
    if (m.count == best) result.emplace(m.key, m.side);
  }
  return result;
}

Result<void> Router::track_end_to_end(const RouterItem& packed) {
  const uint64_t id = packed.item_id();
  const uint64_t now = clock_->now_ms();
  // For a frame rather than a packet, a header that fails to parse returns its error before the
  // lock is taken or any record changes.
  if (!packed.is_packet()) VORL_TRY(packed.packed_header());
  VORL_TRY_ASSIGN(const uint32_t ty, packed.data_type());
  auto state = state_.lock();
  using DestinationMap = std::map<uint64_t, uint64_t>;
  VORL_TRY_ASSIGN(DestinationMap destinations, end_to_end_destinations(*state, packed));
  filter_end_to_end_destinations(*state, ty, destinations);
  const uint64_t limit = std::max<uint64_t>(1, runtime_tuning().reliable_max_end_to_end_pending());
  ReliableState& reliable = state->reliable;
  // Drops an earlier entry of the same id, so re-tracking moves it to the back. It also drops ids
  // whose record is already gone, so that only live records count toward the limit.
  std::erase_if(reliable.end_to_end_order,
                [&](uint64_t held) { return held == id || !reliable.end_to_end.contains(held); });
  // Evicts the oldest records until one slot is free. For example, with limit 3 and order [a, b,
  // c], `a` is erased and `id` is appended after `c`.
  while (reliable.end_to_end_order.size() >= limit) {
    reliable.end_to_end.erase(reliable.end_to_end_order.front());
    reliable.end_to_end_order.pop_front();
  }
  reliable.end_to_end_order.push_back(id);
  const bool had_destinations = !destinations.empty();
  // Any earlier record for this id is replaced whole. A packet keeps no packed bytes here.
  // `had_destinations` records whether any destination was found before `destinations` is moved
  // into `awaited`.
  reliable.end_to_end[id] = EndToEndPending{.packed = packed.is_packet() ? SharedBytes() : packed.packed(),
                                            .awaited = std::move(destinations),
                                            .last_send_ms = now,
                                            .had_destinations = had_destinations};
  return {};
}

}  // namespace vorl
