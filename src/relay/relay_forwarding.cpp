// Which sides a relay forwards a received item to.
#include <algorithm>

#include "config/builtin_schema.h"
#include "config/schema_registry.h"
#include "discovery/node_names.h"
#include "node/topology_routes.h"
#include "packet/node_key.h"
#include "relay/relay.h"
#include "reliable/end_to_end.h"
#include "reliable/unsequenced_form.h"
#include "timesync/timesync_gate.h"
#include "wire_format/envelope_reader.h"

namespace vorl {
namespace {

// True for any reliable mode other than None.
bool reliable_type(uint32_t ty) { return schema_registry().data_type_reliable_mode(ty) != ReliableMode::None; }

}  // namespace

Result<Relay::RouteInfo> Relay::queued_item_route_info(const RouterItem& item) {
  VORL_TRY_ASSIGN(const uint32_t ty, item.data_type());
  VORL_TRY_ASSIGN(const SharedArray<uint32_t> endpoints, item.endpoints());
  // Already ascending and without repeats.
  return RouteInfo{endpoints, ty};
}

bool Relay::has_explicit_route(const RelayState& state, uint64_t source, uint32_t ty) const {
  return state.routes.route_configured(ItemSource::from_side(source), ty);
}

// Passes the link-local flag as a predicate and ArrivalSideRule::Never, and collects each side id
// the helper yields, in its order.
std::vector<uint64_t> Relay::candidate_sides(const RelayState& state, uint64_t source, uint32_t ty,
                                             bool link_local_only) const {
  std::vector<uint64_t> sides;
  collect_allowed_sides(
      state.sides, state.routes, ItemSource::from_side(source), ty, [&] { return link_local_only; },
      ArrivalSideRule::Never, [&](uint64_t id) { sides.push_back(id); });
  return sides;
}

bool Relay::timesync_link_gate(RelayState& state, uint64_t side, uint32_t ty, uint64_t now_ms, bool commit) {
  return vorl::timesync_link_gate(state.slow_sides, state.link_estimates, side, ty, now_ms, commit);
}

// When now_ms is empty, the clock is read only if a time-sync type actually needs the gate.
std::vector<uint64_t> Relay::filter_link_gate(RelayState& state, uint32_t ty, std::optional<uint64_t> now_ms,
                                              std::vector<uint64_t> sides, bool commit) {
  // Only time-sync types are gated: every other type passes unread.
  if (!is_timesync_type(ty) || sides.empty()) return sides;
  const uint64_t now = now_ms ? *now_ms : clock_->now_ms();
  std::erase_if(sides, [&](uint64_t side) { return !timesync_link_gate(state, side, ty, now, commit); });
  return sides;
}

// A side that is unknown or not fresh reaches nothing, whatever its announcers list.
bool Relay::topology_reaches(const RelayState& state, uint64_t side, std::span<const uint64_t> destinations,
                             uint64_t now_ms, uint64_t self) const {
  const auto route = state.discovery.routes.find(side);
  if (route == state.discovery.routes.end() || !is_fresh(route->second.last_seen_ms, now_ms)) return false;
  return announcers_reach(route->second, destinations, now_ms, self);
}

// Keeps only the sides tied at the smallest distance. Distances {2, none, 1, 1} keep the last two,
// and a side with no distance is dropped once any side has one. With no known distance, fewer than
// two sides or no endpoints, the list is left unchanged.
void Relay::narrow_to_nearest(const RelayState& state, std::vector<uint64_t>& sides,
                              std::span<const uint32_t> endpoints, uint64_t now_ms) const {
  if (sides.size() < 2 || endpoints.empty()) return;
  std::vector<std::optional<uint64_t>> distances;
  std::optional<uint64_t> nearest;
  for (uint64_t side : sides) {
    std::optional<uint64_t> distance;
    if (auto route = state.discovery.routes.find(side); route != state.discovery.routes.end()) {
      distance = side_distance(route->second, std::nullopt, endpoints, now_ms);
    }
    if (distance && (!nearest || *distance < *nearest)) nearest = distance;
    distances.push_back(distance);
  }
  if (!nearest) return;
  std::vector<uint64_t> kept;
  for (size_t i = 0; i < sides.size(); ++i) {
    if (distances[i] == nearest) kept.push_back(sides[i]);
  }
  sides = std::move(kept);
}

std::vector<uint64_t> Relay::select_routes(RelayState& state, uint64_t source, std::vector<uint64_t> candidates,
                                           bool balancing, uint64_t now_ms) {
  return apply_route_mode(state.routes, state.link_estimates, ItemSource::from_side(source), std::move(candidates),
                          balancing, now_ms);
}

// A side is removed only when its fresh announcers list at least one node other than this relay
// and ack senders, and every such node is among the packet's acknowledgers. An unknown side, or
// one with a waiting node, stays. An acknowledgement packet itself, or a packet with no readable
// id or no acknowledgers, passes unchanged.
Result<std::vector<uint64_t>> Relay::prune_acknowledged_sides(const RelayState& state, std::vector<uint64_t> sides,
                                                              const RouterItem& item, uint32_t ty, uint64_t now_ms) {
  if (!reliable_type(ty) || state.e2e_acks.size() == 0 || state.discovery.routes.empty()) return sides;
  VORL_TRY_ASSIGN(const std::optional<uint64_t> acked, parse_e2e_ack_payload(item));
  if (acked) return sides;
  const std::optional<uint64_t> id = item.readable_id();
  const std::set<uint64_t>* acknowledgers = id ? state.e2e_acks.find(*id) : nullptr;
  if (acknowledgers == nullptr) return sides;
  const SharedText own = sender_id();
  std::vector<uint64_t> kept = sides;
  std::erase_if(kept, [&](uint64_t side) {
    const auto route = state.discovery.routes.find(side);
    if (route == state.discovery.routes.end()) return false;
    bool acknowledged = false;
    for (const auto& [sender, announcer] : route->second.announcers) {
      if (!is_fresh(announcer.last_seen_ms, now_ms)) continue;
      for (const TopologyBoard& board : announcer.routers) {
        if (board.sender_id == own.view() || is_e2e_ack_sender(board.sender_id)) continue;
        if (!acknowledgers->contains(node_key(board.sender_id))) return false;  // someone still waits there
        acknowledged = true;
      }
    }
    return acknowledged;
  });
  // Every node has acknowledged, yet the sender resends: an acknowledgement
  // was lost on its way back. The copy goes on so that they answer again;
  // held back, the sender would resend it until it gave up.
  if (kept.empty()) return sides;
  return kept;
}

// Tries in order: discovery types go to every allowed side. End-to-end acks go back the way their
// packet came. Before discovery, only a single candidate is used. After that, the topology walk
// decides, with an explicit route as the last resort.
Result<std::vector<uint64_t>> Relay::forward_received(const RouterItem& item, uint64_t s) {
  VORL_TRY_ASSIGN(const RouteInfo info, queued_item_route_info(item));
  const uint32_t t = info.ty;
  const std::span<const uint32_t> endpoints = info.endpoints.span();
  VORL_TRY_ASSIGN(const SharedArray<uint64_t> destinations, item.destinations());
  VORL_TRY_ASSIGN(const std::optional<uint64_t> acked, parse_e2e_ack_payload(item));
  // No link-local restriction, no link gate, no pruning, and no balancing.
  if (is_discovery_type(t)) {
    auto state = state_.lock();
    return select_routes(*state, s, candidate_sides(*state, s, t, false), false, clock_->now_ms());
  }

  // The name of a time source whose way is known: the sender of a time-sync
  // announcement or response.
  std::optional<std::string> time_source;
  if (t == kTimeSyncAnnounceType || t == kTimeSyncResponseType) {
    if (const Packet* packet = item.if_packet()) {
      time_source = packet->sender().str();
    } else {
      const Result<std::optional<ReliableHeader>> section = item.reliable_section();
      // A control frame whose trailer matches is never unpacked and names no time source. Any
      // other frame is unpacked, and a failed unpack returns its error.
      if (!(item.trailer_matches() && section && *section && (*section)->is_control())) {
        VORL_TRY_ASSIGN(const Packet packet, item.unpack());
        time_source = packet.sender().str();
      }
    }
  }

  // Selection only asks the time-sync link gate: the slow side's turn is used
  // up when the frame is actually sent (the transmit step applies the gate).
  constexpr bool kQuery = false;
  // The own key is read only when there are destinations; 0 otherwise.
  const uint64_t self = destinations.empty() ? 0 : own_node_key();
  auto locked = state_.lock();
  RelayState& state = *locked;
  // A source whose name the wire left out, or a packet a host handed over,
  // may send as "@addr:N"; discovery lists the names nodes gave themselves.
  // Compare in the latter.
  if (time_source) time_source = resolve_node_name(*time_source);
  // The acknowledgement goes only to the side its packet arrived on. With no return route, a
  // forbidden route or a closed gate, it is dropped.
  if (acked) {
    const std::optional<uint64_t> back = state.reliable.return_routes.find(*acked);
    if (back && state.route_allowed(ItemSource::from_side(s), t, *back) &&
        timesync_link_gate(state, *back, t, clock_->now_ms(), kQuery)) {
      return std::vector<uint64_t>{*back};
    }
    return std::vector<uint64_t>{};
  }
  const bool link_local = all_link_local(endpoints);
  const bool reliable = reliable_type(t);
  // Two or more candidates give an empty result here, as do zero.
  if (state.discovery.routes.empty()) {
    // Before discovery has learnt anything, only an unambiguous choice.
    std::vector<uint64_t> only =
        filter_link_gate(state, t, std::nullopt, candidate_sides(state, s, t, link_local), kQuery);
    if (only.size() != 1) only.clear();
    return only;
  }

  const uint64_t walk_now = clock_->now_ms();
  std::vector<uint64_t> toward_source;
  std::vector<uint64_t> toward_targets;
  std::vector<uint64_t> fallback;
  // With no destinations, a side that hears the time source goes in the first list, ahead of an
  // endpoint match. With destinations, the sides whose topology reaches them are targets, and
  // endpoint-only matches are fallbacks.
  for (const auto& [z, route] : state.discovery.routes) {
    if (z == s || !is_fresh(route.last_seen_ms, walk_now)) continue;
    if (link_local) {
      const Side* out = state.side(z);
      if (out == nullptr || !out->link_local_enabled) continue;
    }
    if (!state.route_allowed(ItemSource::from_side(s), t, z)) continue;
    const bool endpoint_match = !endpoints.empty() && shares_an_id(route.reachable_endpoint_ids, endpoints);
    if (destinations.empty()) {
      if (time_source && std::ranges::find(route.reachable_timesync_sources, *time_source) !=
                             route.reachable_timesync_sources.end()) {
        toward_source.push_back(z);
      } else if (endpoint_match) {
        toward_targets.push_back(z);
      }
    } else if (topology_reaches(state, z, destinations.span(), walk_now, self)) {
      toward_targets.push_back(z);
    } else if (endpoint_match) {
      fallback.push_back(z);
    }
  }

  // The walk's reading serves the whole selection: no host code runs meanwhile.
  const auto finish = [&](std::vector<uint64_t> sides) -> Result<std::vector<uint64_t>> {
    std::vector<uint64_t> open = filter_link_gate(state, t, walk_now, std::move(sides), kQuery);
    VORL_TRY_ASSIGN(open, prune_acknowledged_sides(state, std::move(open), item, t, walk_now));
    return select_routes(state, s, std::move(open), !reliable, walk_now);
  };
  // A single fallback stands in when nothing reaches the destinations; two or more fallbacks are
  // too ambiguous and are dropped.
  if (!destinations.empty() && toward_targets.empty() && fallback.size() == 1) toward_targets = fallback;
  if (destinations.empty() || !toward_targets.empty()) {
    // toward_source is filled only when there are no destinations, and when filled it wins over
    // the targets.
    if (!toward_source.empty()) return finish(std::move(toward_source));
    if (!toward_targets.empty()) {
      // Only targets are narrowed by distance; the time-source sides are all kept.
      narrow_to_nearest(state, toward_targets, endpoints, walk_now);
      return finish(std::move(toward_targets));
    }
  }

  // No way learnt: only an unambiguous or an explicitly configured one.
  std::vector<uint64_t> candidates = candidate_sides(state, s, t, link_local);
  // A single candidate is returned without the link gate, pruning or route selection.
  if (candidates.size() == 1) return candidates;
  if (!has_explicit_route(state, s, t)) return std::vector<uint64_t>{};
  // Several candidates pass only with a configured route, and then go through the gate and
  // unbalanced selection.
  return select_routes(state, s, filter_link_gate(state, t, walk_now, std::move(candidates), kQuery), false, walk_now);
}

// Returns empty for hop acknowledgement types, for unreliable types, and when none of the chosen
// sides has several peers heard lately. Otherwise it returns the sides already chosen, so dispatch
// does not select again.
Result<std::optional<std::vector<uint64_t>>> Relay::should_forward_duplicate(const RelayRxEntry& entry) {
  using Sides = std::optional<std::vector<uint64_t>>;
  VORL_TRY_ASSIGN(const RouteInfo info, queued_item_route_info(entry.item));
  if ((info.ty >= kReliableAckType && info.ty <= kReliablePartialAckType) || !reliable_type(info.ty)) return Sides();
  VORL_TRY_ASSIGN(std::vector<uint64_t> sides, forward_received(entry.item, entry.source.side));
  auto state = state_.lock();
  const uint64_t now = clock_->now_ms();
  if (std::ranges::none_of(sides, [&](uint64_t side) { return state->discovery.side_has_several_peers(side, now); })) {
    return Sides();
  }
  return Sides(std::move(sides));
}

// keep returns the item as it is. Otherwise the item is rewritten into its unsequenced form for
// its type's reliable mode.
Result<std::optional<RouterItem>> Relay::rewrite_forward_header(bool keep, const RouterItem& item) {
  if (keep) return std::optional<RouterItem>(item);
  // A frame that cannot be read goes as it is: sending it reports the fault.
  if (const SharedBytes* frame = item.if_packed(); frame && (frame->size() < 4 || !item.packed_header())) {
    return std::optional<RouterItem>(item);
  }
  VORL_TRY_ASSIGN(const uint32_t ty, item.data_type());
  return unsequenced_form(item, schema_registry().data_type_reliable_mode(ty));
}

}  // namespace vorl
