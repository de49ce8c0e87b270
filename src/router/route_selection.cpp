// Which sides an item leaves a router by.
#include <algorithm>
#include <set>

#include "config/builtin_schema.h"
#include "config/schema_registry.h"
#include "crypto/e2e_crypto.h"
#include "node/topology_routes.h"
#include "reliable/end_to_end.h"
#include "router/router.h"
#include "router/send_internals.h"
#include "timesync/timesync_gate.h"
#include "wire_format/envelope_reader.h"

namespace vorl {
namespace {

constexpr uint64_t kExactMatch = UINT64_MAX;

bool lists_network_variable(const SideTopology& route, uint32_t ty) {
  return contains(route.reachable_network_variables, ty);
}

// Some fresh record, other than that of the arrival side, reaches the variable.
bool network_variable_route(const RouterState& state, ItemSource source, uint32_t ty, uint64_t now_ms) {
  for (const auto& [side, route] : state.discovery.routes) {
    if (source.is_side() && source.side == side) continue;
    if (is_fresh(route.last_seen_ms, now_ms) && lists_network_variable(route, ty)) return true;
  }
  return false;
}

}  // namespace

bool Router::has_local_handler(uint32_t endpoint) const {
  return std::ranges::binary_search(handled_endpoints_, endpoint);
}

bool Router::needs_way_out(uint32_t endpoint) const {
  return endpoint == kTimeSyncEndpoint || endpoint == kDiscoveryEndpoint || !has_local_handler(endpoint);
}

bool Router::only_local_endpoints(std::span<const uint32_t> endpoints) const {
  return std::ranges::none_of(endpoints, [&](uint32_t id) { return needs_way_out(id); });
}

std::vector<uint32_t> Router::filter_locally_handled_endpoints(std::span<const uint32_t> endpoints, bool narrow) const {
  std::vector<uint32_t> kept;
  if (narrow) {
    for (uint32_t id : endpoints) {
      if (needs_way_out(id)) kept.push_back(id);
    }
  }
  if (kept.empty()) kept.assign(endpoints.begin(), endpoints.end());
  return kept;
}

SideList Router::allowed_egress_sides(const RouterState& state, ItemSource source, uint32_t ty,
                                     bool link_local_only) const {
  SideList allowed;
  collect_allowed_sides(state.sides, state.routes, source, ty, link_local_only, ArrivalSideRule::OverrideMayEnable,
                        [&](uint64_t id) { allowed.push_back(id); });
  return allowed;
}

std::vector<Router::Candidate> Router::route_by_endpoints(const RouterState& state, ItemSource source, uint32_t ty,
                                                          std::span<const uint32_t> endpoints,
                                                          std::span<const uint64_t> destinations, bool narrow,
                                                          const std::optional<std::string>& hint,
                                                          uint64_t now_ms) const {
  std::vector<Candidate> candidates;
  if (state.discovery.routes.empty()) return candidates;
  const bool link_local_only = all_link_local(endpoints);
  const std::vector<uint32_t> matching = filter_locally_handled_endpoints(endpoints, narrow);
  const bool netvar_route = network_variable_route(state, source, ty, now_ms);
  std::vector<uint64_t> fallback;
  for (const auto& [side, route] : state.discovery.routes) {
    if (source.is_side() && source.side == side) continue;
    if (!is_fresh(route.last_seen_ms, now_ms)) continue;
    if (link_local_only) {
      const Side* out = state.side(side);
      if (out == nullptr || !out->link_local_enabled) continue;
    }
    if (!state.route_allowed(source, ty, side)) continue;
    if (destinations.empty()) {
      if (netvar_route) {
        if (lists_network_variable(route, ty)) candidates.push_back({side, kExactMatch});
      } else if (hint &&
                 std::ranges::find(route.reachable_timesync_sources, *hint) != route.reachable_timesync_sources.end()) {
        candidates.push_back({side, kExactMatch});
      } else {
        uint64_t score = 0;
        for (uint32_t id : route.reachable_endpoint_ids) score += contains(matching, id) ? 1 : 0;
        if (score > 0) candidates.push_back({side, score});
      }
      continue;
    }
    if (announcers_reach(route, destinations, now_ms)) {
      candidates.push_back({side, kExactMatch});
    } else if (shares_an_id(route.reachable_endpoint_ids, matching)) {
      fallback.push_back(side);
    }
  }
  if (!destinations.empty() && candidates.empty() && fallback.size() == 1)
    candidates.push_back({fallback[0], kExactMatch});
  return candidates;
}

void Router::collect_route_targets(const RouterState& state, std::vector<Candidate>& candidates,
                                   std::span<const uint32_t> endpoints, std::span<const uint64_t> destinations,
                                   uint64_t now_ms) {
  if (endpoints.empty() || candidates.size() < 2) return;
  std::vector<std::optional<uint64_t>> keys;
  for (uint64_t key : destinations) keys.emplace_back(key);
  if (keys.empty()) keys.emplace_back(std::nullopt);  // the item's endpoint set
  std::set<uint64_t> selected;
  for (const std::optional<uint64_t>& key : keys) {
    std::vector<std::pair<uint64_t, uint64_t>> reached;  // side, distance
    for (const Candidate& candidate : candidates) {
      const auto route = state.discovery.routes.find(candidate.side);
      if (route == state.discovery.routes.end()) continue;
      if (auto distance = side_distance(route->second, key, endpoints, now_ms)) {
        reached.emplace_back(candidate.side, *distance);
      }
    }
    if (reached.empty()) continue;
    const uint64_t nearest = std::ranges::min_element(reached, {}, &std::pair<uint64_t, uint64_t>::second)->second;
    for (const auto& [side, distance] : reached) {
      if (distance == nearest) selected.insert(side);
    }
  }
  if (selected.empty()) return;
  std::erase_if(candidates, [&](const Candidate& c) { return !selected.contains(c.side); });
}

Result<std::optional<std::string>> Router::timesync_route_hint(const RouterState& state, const RouterItem& item,
                                                               uint32_t ty) {
  if (ty < kTimeSyncAnnounceType || ty > kTimeSyncResponseType) return std::optional<std::string>();
  const SharedText own_sender = sender_id();
  std::optional<Packet> unpacked;
  if (!item.is_packet()) {
    VORL_TRY_ASSIGN(unpacked, item.unpack());
  }
  const Packet& packet = item.is_packet() ? item.packet() : *unpacked;
  std::optional<std::string> name;
  if (ty != kTimeSyncRequestType) {
    name = packet.sender().str();
  } else if (packet.sender() == own_sender) {
    name = timesync_.lock()->selected_source_name();
  }
  // Time sources are known by the sender text their packets arrived with,
  // which from a node whose name the wire left out is "@addr:N"; discovery
  // lists the names the nodes gave themselves. Compare in the latter.
  if (name) name = describe_topology_node(state, *name);
  return name;
}

Result<std::vector<uint64_t>> Router::select_routes(const RouterItem& item, ItemSource source) {
  VORL_TRY_ASSIGN(const SideList sides, route_item(item, source, true));
  return sides.to_vector();
}

Result<bool> Router::select_routes_for_item(const RouterItem& item, ItemSource source) {
  VORL_TRY_ASSIGN(const SideList sides, route_item(item, source, false));
  return !sides.empty();
}

Result<SideList> Router::route_item(const RouterItem& item, ItemSource source, bool commit) {
  VORL_TRY_ASSIGN(const ItemLists lists, item_lists(item));
  VORL_TRY_ASSIGN(const uint32_t ty, item.data_type());
  VORL_TRY_ASSIGN(const bool stays, served_here_alone(item, ty, lists.endpoints));
  if (stays) return SideList{};
  return route_item(item, lists.endpoints, source, commit, send_facts(ty), clock_->now_ms());
}

Result<bool> Router::served_here_alone(const RouterItem& item, uint32_t ty, std::span<const uint32_t> endpoints) {
  if (!is_application_type(ty) || !only_local_endpoints(endpoints)) return false;
  VORL_TRY_ASSIGN(const ItemLists lists, item_lists(item));
  return lists.destinations.empty() && !is_network_variable_type(ty);
}

bool Router::only_to_this_node(std::span<const uint32_t> endpoints, std::span<const uint64_t> destinations) const {
  return destinations.size() == 1 && destinations[0] == own_node_key() &&
         std::ranges::none_of(endpoints, [&](uint32_t id) { return has_local_handler(id); });
}

Result<SideList> Router::route_item(const RouterItem& item, std::span<const uint32_t> endpoints, ItemSource source,
                                    bool commit, const SendFacts& facts, uint64_t now) {
  const uint32_t ty = facts.ty;
  const SharedArray<uint64_t>* own_destinations = nullptr;
  if (const Packet* packet = item.if_packet()) {
    own_destinations = &packet->destinations();
  } else {
    VORL_TRY_ASSIGN(const EnvelopeHeader* header, item.packed_header());
    own_destinations = &header->destinations;
  }
  // A packet addressed only to this node, for endpoints it does not handle
  // itself, is routed as if it named no destination.
  std::span<const uint64_t> destinations = own_destinations->span();
  if (only_to_this_node(endpoints, destinations)) destinations = {};
  VORL_TRY_ASSIGN(const std::optional<uint64_t> acked, parse_e2e_ack_payload(item));
  const bool reliable = facts.reliable != ReliableMode::None;

  auto locked = state_.lock();
  RouterState& state = *locked;
  const auto gated = [&](SideList sides) {
    sides.erase_if([&](uint64_t side) {
      return !timesync_link_gate(state.timesync_slow_sides, state.link_estimates, side, ty, now, commit);
    });
    return sides;
  };
  // A mode chooses among two or more.
  const auto reduce = [&](SideList sides, bool balance) {
    if (sides.size() < 2) return sides;
    return SideList(state.apply_route_mode(source, sides.to_vector(), balance, now, commit));
  };

  if (ty >= kDiscoveryAnnounceType && ty <= kDiscoveryAddressType)
    return reduce(allowed_egress_sides(state, source, ty, false), false);
  if (ty == kTimeSyncAnnounceType) return reduce(gated(allowed_egress_sides(state, source, ty, false)), false);

  const bool netvar_route =
      state.netvars.is_network_variable_type(ty) && network_variable_route(state, source, ty, now);
  if (only_local_endpoints(endpoints) && !(ty >= kReliableAckType && ty <= kTimeSyncResponseType) &&
      ty != kP2pMessageType && own_destinations->empty() && !netvar_route) {
    return SideList{};  // everything it is for is handled here
  }
  VORL_TRY_ASSIGN(const std::optional<std::string> hint, timesync_route_hint(state, item, ty));
  if (acked) {
    if (const std::optional<uint64_t> back = state.reliable.return_routes.find(*acked)) {
      if (state.route_allowed(source, ty, *back)) return gated({*back});
    }
  }
  const bool link_local_only = all_link_local(endpoints);
  const auto single_allowed = [&](SideList sides) {
    if (sides.size() != 1) sides.clear();
    return sides;
  };
  if (state.discovery.routes.empty())
    return single_allowed(gated(allowed_egress_sides(state, source, ty, link_local_only)));

  const bool narrow = reliable && !acked && destinations.empty();
  std::vector<Candidate> candidates = route_by_endpoints(state, source, ty, endpoints, destinations, narrow, hint, now);
  std::erase_if(candidates, [&](const Candidate& c) {
    return !timesync_link_gate(state.timesync_slow_sides, state.link_estimates, c.side, ty, now, commit);
  });
  const bool served = std::ranges::any_of(candidates, [&](const Candidate& c) {
    const auto route = state.discovery.routes.find(c.side);
    return route != state.discovery.routes.end() && lists_network_variable(route->second, ty);
  });
  const bool heartbeat_type = facts.heartbeat;
  if (!served && !heartbeat_type) collect_route_targets(state, candidates, endpoints, destinations, now);

  if (!candidates.empty()) {
    if (std::ranges::any_of(candidates, [](const Candidate& c) { return c.score == kExactMatch; })) {
      std::erase_if(candidates, [](const Candidate& c) { return c.score != kExactMatch; });
    }
    if (narrow) {
      const uint64_t best = std::ranges::max_element(candidates, {}, &Candidate::score)->score;
      std::erase_if(candidates, [&](const Candidate& c) { return c.score != best; });
    }
    SideList sides;
    for (const Candidate& c : candidates) sides.push_back(c.side);
    if (served || heartbeat_type) return sides;
    const bool balance = !state.routes.has_typed_overrides(source, ty) && destinations.empty();
    return reduce(std::move(sides), balance);
  }
  if (!source.is_side()) {
    if (narrow || !state.routes.local_route_configured(ty)) return SideList{};
    return reduce(gated(allowed_egress_sides(state, source, ty, link_local_only)), false);
  }
  return single_allowed(allowed_egress_sides(state, source, ty, link_local_only));
}

void Router::filter_end_to_end_destinations(RouterState& state, uint32_t ty,
                                            std::map<uint64_t, uint64_t>& destinations) {
  if (schema_registry().heartbeat_type_id() == ty) {
    destinations.clear();  // heartbeats are never tracked
    return;
  }
  const uint64_t now = clock_->now_ms();
  const bool reliable = schema_registry().data_type_is_reliable(ty);
  std::erase_if(destinations, [&](const auto& entry) {
    const Side* side = state.side(entry.second);
    if (side == nullptr || side->kind() == SideTxKind::Packet) return true;
    return !reliable && state.discovery.side_has_fresh_announcer(entry.second, now);
  });
}

bool Router::e2e_required(uint32_t ty) const {
  if (!is_application_type(ty)) return false;
  const E2eEncryptionPolicy policy = schema_registry().read_catalog([&](const SchemaCatalog& catalog) {
    const DataTypeRecord* type = catalog.find_data_type(ty);
    return type ? type->e2e_encryption : E2eEncryptionPolicy::PreferOff;
  });
  return e2e_required_by(ty, policy);
}

bool Router::e2e_required_by(uint32_t ty, E2eEncryptionPolicy policy) const {
  if (!is_application_type(ty)) return false;
  switch (config_.e2e_mode) {
    case E2eMode::Off:
    case E2eMode::RequireOn: return policy == E2eEncryptionPolicy::RequireOn;
    case E2eMode::PreferOn: return policy != E2eEncryptionPolicy::PreferOff;
    case E2eMode::All: return true;
  }
  return true;
}

bool Router::sealing_available() const { return config_.e2e_mode != E2eMode::Off && crypto_key_source_present(); }

bool Router::type_requires_e2e(uint32_t ty) const { return e2e_required(ty) && sealing_available(); }

}  // namespace vorl
