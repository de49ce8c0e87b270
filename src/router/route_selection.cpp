// Which sides an item leaves a router by.
#include <algorithm>
#include <iterator>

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

// Where nothing tells the allowed sides apart, a choice would be a guess:
// one is taken, two or more none.
void keep_single_side(SideList& sides) {
  if (sides.size() != 1) sides.clear();
}

}  // namespace

bool read_registry_names_link_local(uint64_t version) {
  LinkLocalMemo& memo = link_local_memo;
  memo.any = schema_registry().read_catalog([](const SchemaCatalog& catalog) {
    return std::ranges::any_of(catalog.endpoints(), &EndpointRecord::link_local_only);
  });
  memo.read = true;
  memo.version = version;
  return memo.any;
}

bool Router::narrows_endpoints(std::span<const uint32_t> endpoints, bool narrow) const {
  return narrow && std::ranges::any_of(endpoints, [&](uint32_t id) { return needs_way_out(id); });
}

std::vector<uint32_t> Router::filter_locally_handled_endpoints(std::span<const uint32_t> endpoints, bool narrow) const {
  if (!narrows_endpoints(endpoints, narrow)) return {endpoints.begin(), endpoints.end()};
  std::vector<uint32_t> kept;
  for (uint32_t id : endpoints) {
    if (needs_way_out(id)) kept.push_back(id);
  }
  return kept;
}

void Router::allowed_egress_sides(const RouterState& state, ItemSource source, uint32_t ty,
                                  const LinkLocalQuery& link_local, SideList& sides) const {
  collect_allowed_sides(
      state.sides, state.routes, source, ty, [&] { return link_local.all_link_local(); },
      ArrivalSideRule::OverrideMayEnable, [&](uint64_t id) { sides.push_back(id); });
}

Router::Candidates Router::route_by_endpoints(const RouterState& state, ItemSource source, uint32_t ty,
                                              std::span<const uint32_t> endpoints,
                                              std::span<const uint64_t> destinations, bool narrow,
                                              const LinkLocalQuery& link_local,
                                              const std::optional<std::string>& hint, uint64_t now_ms) const {
  Candidates candidates;
  if (state.discovery.routes.empty()) return candidates;
  // The endpoints `filter_locally_handled_endpoints` keeps, asked one by one.
  const bool narrowed = narrows_endpoints(endpoints, narrow);
  const auto matching = [&](uint32_t id) { return contains(endpoints, id) && (!narrowed || needs_way_out(id)); };
  const bool netvar_route = network_variable_route(state, source, ty, now_ms);
  // Sides whose endpoints match but whose announcers reach no destination:
  // one alone is taken when no announcer reaches one.
  size_t fallbacks = 0;
  uint64_t fallback = 0;
  for (const auto& [side, route] : state.discovery.routes) {
    if (source.is_side() && source.side == side) continue;
    if (!is_fresh(route.last_seen_ms, now_ms)) continue;
    if (!state.route_allowed(source, ty, side)) continue;
    if (link_local.keeps_off(state.side(side))) continue;
    if (destinations.empty()) {
      if (netvar_route) {
        if (lists_network_variable(route, ty)) candidates.push_back({side, kExactMatch});
      } else if (hint &&
                 std::ranges::find(route.reachable_timesync_sources, *hint) != route.reachable_timesync_sources.end()) {
        candidates.push_back({side, kExactMatch});
      } else {
        uint64_t score = 0;
        for (uint32_t id : route.reachable_endpoint_ids) score += matching(id) ? 1 : 0;
        if (score > 0) candidates.push_back({side, score});
      }
      continue;
    }
    if (announcers_reach(route, destinations, now_ms, own_node_key())) {
      candidates.push_back({side, kExactMatch});
    } else if (std::ranges::any_of(route.reachable_endpoint_ids, matching)) {
      if (fallbacks++ == 0) fallback = side;
    }
  }
  if (!destinations.empty() && candidates.empty() && fallbacks == 1) candidates.push_back({fallback, kExactMatch});
  return candidates;
}

void Router::collect_route_targets(const RouterState& state, Candidates& candidates,
                                   std::span<const uint32_t> endpoints, std::span<const uint64_t> destinations,
                                   uint64_t now_ms) {
  if (endpoints.empty() || candidates.size() < 2) return;
  // For each destination (or, with none, for the item's endpoint set) the
  // nearest candidates are kept; the others go, unless no key reaches any.
  InlineList<uint8_t, 4> selected;  // flags: a list of bool would be packed bits
  for (size_t i = 0; i < candidates.size(); ++i) selected.push_back(0);
  bool any_selected = false;
  const size_t keys = destinations.empty() ? 1 : destinations.size();
  for (size_t k = 0; k < keys; ++k) {
    const std::optional<uint64_t> key = destinations.empty() ? std::nullopt : std::optional(destinations[k]);
    InlineList<std::optional<uint64_t>, 4> distances;
    std::optional<uint64_t> nearest;
    for (const Candidate& candidate : candidates) {
      std::optional<uint64_t> distance;
      const auto route = state.discovery.routes.find(candidate.side);
      if (route != state.discovery.routes.end()) distance = side_distance(route->second, key, endpoints, now_ms);
      if (distance && (!nearest || *distance < *nearest)) nearest = distance;
      distances.push_back(distance);
    }
    if (!nearest) continue;
    for (size_t i = 0; i < candidates.size(); ++i) {
      if (distances[i] != nearest) continue;
      selected[i] = 1;
      any_selected = true;
    }
  }
  if (!any_selected) return;
  Candidates kept;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (selected[i] != 0) kept.push_back(candidates[i]);
  }
  candidates = std::move(kept);
}

Result<std::optional<std::string>> Router::timesync_route_hint(const RouterState& state, const RouterItem& item,
                                                               uint32_t ty) {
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
  if (served_here_alone(ty, lists.endpoints, lists.destinations, is_network_variable_type(ty))) return SideList{};
  return route_item(item, lists.endpoints, lists.destinations, source, commit, commit, send_facts(ty),
                    clock_->now_ms());
}

Result<SideList> Router::route_item(const RouterItem& item, std::span<const uint32_t> endpoints,
                                    std::span<const uint64_t> destinations, ItemSource source, bool commit,
                                    bool spend_timesync_turn, const SendFacts& facts, uint64_t now) {
  SideList sides;
  SelectionTime reading(now);
  VORL_TRY(select_sides(*state_.lock(), item, endpoints, destinations, source, commit, spend_timesync_turn, facts,
                        reading, sides));
  return sides;
}

Result<void> Router::select_sides(RouterState& state, const RouterItem& item, std::span<const uint32_t> endpoints,
                                  std::span<const uint64_t> own_destinations, ItemSource source, bool commit,
                                  bool spend_timesync_turn, const SendFacts& facts, SelectionTime& now,
                                  SideList& sides) {
  const uint32_t ty = facts.ty;
  // The usual case, with no discovery record to weigh: an application item
  // takes the one side it may take, or stays. The steps below come to the
  // same answer, in many more steps.
  if (is_application_type(ty) && state.discovery.routes.empty()) {
    if (own_destinations.empty() && only_local_endpoints(endpoints)) return {};
    allowed_egress_sides(state, source, ty, LinkLocalQuery(endpoints), sides);
    keep_single_side(sides);
    return {};
  }
  // A packet addressed only to this node, for endpoints it does not handle
  // itself, is routed as if it named no destination.
  std::span<const uint64_t> destinations = own_destinations;
  if (only_to_this_node(endpoints, destinations)) destinations = {};
  // Delivered here, the packet is routed by the destinations left: none left,
  // it has reached every node it was for.
  std::vector<uint64_t> others;
  if (contains(destinations, own_node_key())) {
    if (destinations.size() == 1) return {};
    std::ranges::copy_if(destinations, std::back_inserter(others), [&](uint64_t key) { return key != own_node_key(); });
    destinations = others;
  }
  // Only type 1 acknowledges end to end: no other payload is read for it.
  std::optional<uint64_t> acked;
  if (ty == kReliableAckType) {
    VORL_TRY_ASSIGN(acked, parse_e2e_ack_payload(item));
  }
  const bool reliable = facts.reliable != ReliableMode::None;

  // Each step narrows `sides` in place: a slow link takes time
  // synchronisation only now and then (no other type is gated); a mode
  // chooses among two or more.
  const bool timesync = is_timesync_type(ty);
  const auto passes_gate = [&](uint64_t side) {
    return timesync_link_gate(state.timesync_slow_sides, state.link_estimates, side, ty, now(), spend_timesync_turn);
  };
  const auto gate = [&] {
    if (timesync) sides.erase_if([&](uint64_t side) { return !passes_gate(side); });
  };
  const auto reduce = [&](bool balance) {
    if (sides.size() >= 2) sides = SideList(state.apply_route_mode(source, sides.to_vector(), balance, now(), commit));
  };

  if (is_discovery_type(ty) || ty == kTimeSyncAnnounceType) {
    allowed_egress_sides(state, source, ty, LinkLocalQuery::none(), sides);
    if (ty == kTimeSyncAnnounceType) gate();
    reduce(false);
    return {};
  }

  const bool netvar_route =
      state.netvars.is_network_variable_type(ty) && network_variable_route(state, source, ty, now());
  if (only_local_endpoints(endpoints) && !(ty >= kReliableAckType && ty <= kTimeSyncResponseType) &&
      ty != kP2pMessageType && own_destinations.empty() && !netvar_route) {
    return {};  // everything it is for is handled here
  }
  // Only time-synchronisation traffic has a hint to read.
  std::optional<std::string> hint;
  if (timesync) {
    VORL_TRY_ASSIGN(hint, timesync_route_hint(state, item, ty));
  }
  if (acked) {
    if (const std::optional<uint64_t> back = state.reliable.return_routes.find(*acked)) {
      if (state.route_allowed(source, ty, *back)) {
        sides.push_back(*back);
        gate();
        return {};
      }
    }
  }
  const LinkLocalQuery link_local(endpoints);
  if (state.discovery.routes.empty()) {
    allowed_egress_sides(state, source, ty, link_local, sides);
    gate();
    keep_single_side(sides);
    return {};
  }

  const bool narrow = reliable && !acked && destinations.empty();
  Candidates candidates =
      route_by_endpoints(state, source, ty, endpoints, destinations, narrow, link_local, hint, now());
  if (timesync) candidates.erase_if([&](const Candidate& c) { return !passes_gate(c.side); });
  const bool served = std::ranges::any_of(candidates, [&](const Candidate& c) {
    const auto route = state.discovery.routes.find(c.side);
    return route != state.discovery.routes.end() && lists_network_variable(route->second, ty);
  });
  const bool heartbeat_type = facts.heartbeat;
  if (!served && !heartbeat_type) collect_route_targets(state, candidates, endpoints, destinations, now());

  if (!candidates.empty()) {
    if (std::ranges::any_of(candidates, [](const Candidate& c) { return c.score == kExactMatch; })) {
      candidates.erase_if([](const Candidate& c) { return c.score != kExactMatch; });
    }
    if (narrow) {
      const uint64_t best = std::ranges::max_element(candidates, {}, &Candidate::score)->score;
      candidates.erase_if([&](const Candidate& c) { return c.score != best; });
    }
    for (const Candidate& c : candidates) sides.push_back(c.side);
    if (served || heartbeat_type) return {};
    reduce(!state.routes.has_typed_overrides(source, ty) && destinations.empty());
    return {};
  }
  if (!source.is_side()) {
    if (narrow || !state.routes.local_route_configured(ty)) return {};
    allowed_egress_sides(state, source, ty, link_local, sides);
    gate();
    reduce(false);
    return {};
  }
  allowed_egress_sides(state, source, ty, link_local, sides);
  keep_single_side(sides);
  return {};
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

bool Router::sealing_available() const { return config_.e2e_mode != E2eMode::Off && crypto_key_source_present(); }

bool Router::type_requires_e2e(uint32_t ty) const { return e2e_required(ty) && sealing_available(); }

}  // namespace vorl
