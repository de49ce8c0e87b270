// The receiving half of the router's discovery: what neighbours announce
// goes into the topology tables, schemas into the registry, requests are
// answered. Whatever changes what this router advertises restarts its
// announce schedule, so that its own neighbours hear of it at once.
#include <algorithm>

#include "config/builtin_schema.h"
#include "config/schema_registry.h"
#include "discovery/node_names.h"
#include "discovery/schema_payload.h"
#include "discovery/topology_tables.h"
#include "packet/node_key.h"
#include "queue/queue_priority.h"
#include "router/router.h"

namespace vorl {
namespace {

bool link_local_side(const RouterState& state, uint64_t side) {
  const Side* live = state.side(side);
  return live != nullptr && live->link_local_enabled;
}

}  // namespace

std::string Router::describe_topology_node(const RouterState& state, std::string_view name,
                                           std::span<const TopologyBoard> boards) const {
  if (const std::optional<uint32_t> address = named_address(name)) {
    const auto& addresses = state.address.address_table();
    if (const auto found = addresses.find(*address); found != addresses.end()) return found->second.hostname.str();
  }
  return resolve_node_name(name, boards);
}

Result<bool> Router::handle_discovery_packet(const Packet& packet, ItemSource source, bool from_queue) {
  const uint32_t ty = packet.ty();
  if (ty < kDiscoveryAnnounceType || ty > kDiscoveryAddressType) return false;
  // Injected by the host: it describes no link.
  if (!source.is_side()) return true;
  const uint64_t side = source.side;
  VORL_TRY_ASSIGN(AnnouncementReading reading, read_announcement(packet));
  if (reading.lacks_schema) return request_schema(side, from_queue);
  if (reading.address) return store_peer_address(packet, side, *std::move(reading.address), from_queue);
  std::string name;
  {
    auto state = state_.lock();
    // A sender the process cannot name yet may still name itself among its boards.
    name = describe_topology_node(
        *state, packet.sender().view(),
        reading.topology ? std::span<const TopologyBoard>(reading.topology->boards) : std::span<const TopologyBoard>());
  }
  if (name == sender_id().view()) return true;  // this router's own, come back

  switch (ty) {
    case kDiscoverySchemaType: return merge_discovered_schema(packet);
    case kDiscoveryTopologyRequestType:
    case kDiscoverySchemaRequestType: return answer_discovery_request(ty, side, name, from_queue);
    case kManagedVariableRequestType: return answer_managed_variable_request(packet, side, from_queue);
    case kDiscoveryLeaveType: return remove_leaving_node(name);
    case kDiscoveryLinkCapabilitiesType: {
      // Checked, not kept: the link record that counts comes with ADDRESS.
      VORL_TRY(decode_link_capabilities(packet));
      return true;
    }
    default: return store_announcer(packet, side, name, std::move(reading));
  }
}

Result<bool> Router::request_schema(uint64_t side, bool from_queue) {
  const uint64_t now = clock_->now_ms();
  std::vector<uint64_t> asks;
  {
    auto state = state_.lock();
    end_discovery_quiet();  // the poll asks again while the announcements stay unreadable
    state->discovery.want_schema(side);
    asks = state->discovery.take_schema_requests(now);
  }
  VORL_TRY(send_schema_requests(asks, now, from_queue));
  return true;
}

Result<void> Router::send_schema_requests(std::span<const uint64_t> sides, uint64_t now_ms, bool queue) {
  if (sides.empty()) return {};
  const SharedText sender = sender_id();
  for (uint64_t side : sides) {
    VORL_TRY_ASSIGN(Packet request, build_discovery_request_packet(kDiscoverySchemaRequestType, sender.view(), now_ms));
    VORL_TRY(transmit_or_queue(DirectedRequest{ItemSource::local(), RouterItem(std::move(request)), side}, queue));
  }
  return {};
}

Result<bool> Router::store_announcer(const Packet& packet, uint64_t side, const std::string& name,
                                     AnnouncementReading reading) {
  const uint32_t ty = packet.ty();
  std::vector<uint32_t>& endpoints = reading.endpoints;
  std::vector<std::string>& sources = reading.timesync_sources;
  std::optional<TopologyPayload>& topology = reading.topology;

  auto state = state_.lock();
  const uint64_t now = clock_->now_ms();
  const bool link_local = link_local_side(*state, side);
  if (topology) {
    for (TopologyBoard& board : topology->boards) {
      board.sender_id = describe_topology_node(*state, board.sender_id);
      for (std::string& connection : board.connections) connection = describe_topology_node(*state, connection);
      if (!link_local) remove_link_local_endpoints(board.endpoints);
    }
  }
  // What this packet named may name what came before it.
  const bool renamed = name_address_aliases(state->discovery.routes);
  SideTopology& route = learned_route(*state, side);
  auto [at, created] = route.announcers.try_emplace(name);
  AnnouncerEntry& announcer = at->second;
  // A neighbour new on this side, or one that has just heard this router
  // again, holds nothing that a delta could build on.
  bool needs_everything = created;
  bool changed = renamed;
  std::optional<std::vector<TopologyBoard>> boards_before;
  if (ty == kDiscoveryAnnounceType) {
    if (!link_local) remove_link_local_endpoints(endpoints);
    TopologyBoard& board = board_entry(announcer, name);
    changed |= board.endpoints != endpoints;
    board.endpoints = std::move(endpoints);
  } else if (ty == kDiscoveryTimesyncSourcesType) {
    TopologyBoard& board = board_entry(announcer, name);
    changed |= board.timesync_sources != sources;
    board.timesync_sources = std::move(sources);
  } else if (topology) {
    if (topology->form == TopologyPayload::Form::Full) state->discovery.read_full_topology(side);
    boards_before = announcer.routers;
    needs_everything |= apply_topology_newly_listing(announcer, *topology, name, sender_id().view());
  }
  // A managed variable's value only shows that its sender is still there.
  if (ty != kManagedVariableValueType) normalize_announcer_entry(announcer);
  // Compared in normal form: the same boards in another order are no change.
  if (boards_before) changed |= announcer.routers != *boards_before;
  announcer.last_seen_ms = now;
  recompute_side_summary(route);
  if (needs_everything) state->discovery.require_full_send(side);
  state->evict_topology_over_budget();
  VORL_TRY(process_end_to_end_acks(*state));
  if (changed) reset_discovery_schedule(*state);
  return true;
}

Result<bool> Router::merge_discovered_schema(const Packet& packet) {
  VORL_TRY_ASSIGN(SchemaPayload schema, decode_schema_payload(packet));
  const uint64_t budget = state_.lock()->memory.max_queue_budget;
  VORL_TRY_ASSIGN(const SchemaMergeReport report, schema_registry().merge_discovered_schema(std::move(schema), budget));
  if (!report.changed()) return true;
  // The registry grew: queued items of lower priority make room for it.
  auto state = state_.lock();
  VORL_TRY(state->admit_shared_budget(0, 254));
  state->evict_topology_over_budget();
  return true;
}

Result<bool> Router::answer_discovery_request(uint32_t ty, uint64_t side, const std::string& name, bool from_queue) {
  const uint64_t now = clock_->now_ms();
  bool answer = false;
  {
    auto state = state_.lock();
    VORL_TRY(expire_discovery(*state, now));
    // The requesting side gets everything at the next send, answered here or
    // not. A neighbour there that asks for the schema (it cannot read what
    // this router announces without it) is answered at once, with it.
    if (ty == kDiscoverySchemaRequestType && hears_announcer(state->discovery.routes, side, name, now)) {
      state->discovery.owe_schema(side);
      answer = true;
    } else {
      state->discovery.schedules[side].initialized = false;
    }
    answer = answer || should_answer_discovery_request(*state, name, now);
  }
  if (!answer) return true;
  VORL_TRY(send_discovery(from_queue, ty == kDiscoverySchemaRequestType, false));
  return true;
}

Result<bool> Router::answer_managed_variable_request(const Packet& packet, uint64_t side, bool from_queue) {
  VORL_TRY_ASSIGN(const uint32_t ty, decode_managed_variable_request(packet));
  {
    auto state = state_.lock();
    const uint64_t now = clock_->now_ms();
    SideTopology& route = learned_route(*state, side);
    const bool fresh_request = note_value_request(route, ty, now);
    recompute_side_summary(route);
    state->evict_topology_over_budget();
    VORL_TRY(process_end_to_end_acks(*state));
    if (fresh_request) reset_discovery_schedule(*state);
  }
  if (network_variable_readable_for_discovery(ty)) {
    if (std::optional<Packet> value = cached_network_variable(ty)) {
      VORL_TRY(
          transmit_or_queue(DirectedRequest{ItemSource::local(), RouterItem(*std::move(value)), side}, from_queue));
      return true;
    }
  }
  return false;  // others on the way may hold it
}

Result<bool> Router::remove_leaving_node(const std::string& name) {
  auto state = state_.lock();
  bool changed = false;
  TopologyTable& routes = state->discovery.routes;
  for (auto route = routes.begin(); route != routes.end();) {
    SideTopology& entry = route->second;
    bool touched = entry.announcers.erase(name) != 0;
    for (auto& [sender, announcer] : entry.announcers) {
      bool board_changed =
          std::erase_if(announcer.routers, [&](const TopologyBoard& board) { return board.sender_id == name; }) != 0;
      for (TopologyBoard& board : announcer.routers) {
        board_changed |= std::erase(board.connections, name) != 0;
      }
      if (board_changed) normalize_announcer_entry(announcer);
      touched |= board_changed;
    }
    if (touched) {
      recompute_side_summary(entry);
      changed = true;
    }
    // A side left empty goes; one still holding variable requests stays.
    if (touched && entry.announcers.empty() && entry.requested_network_variables.empty()) {
      route = routes.erase(route);
    } else {
      ++route;
    }
  }
  if (changed) {
    reset_discovery_schedule(*state);
    VORL_TRY(process_end_to_end_acks(*state));
  }
  return true;
}

Result<bool> Router::store_peer_address(const Packet& packet, uint64_t side, AddressPayload address, bool from_queue) {
  VORL_TRY(receive_peer_address(address));
  const std::string& key = address.hostname;
  std::vector<uint32_t> new_variables;
  {
    auto state = state_.lock();
    const uint64_t now = clock_->now_ms();
    if (!link_local_side(*state, side)) remove_link_local_endpoints(address.endpoints);
    const bool renamed = name_address_aliases(state->discovery.routes);
    SideTopology& route = learned_route(*state, side);
    const std::vector<uint32_t> known_variables = route.reachable_network_variables;
    // A sender first heard under its raw name is now known by its hostname.
    if (key != packet.sender().view()) route.announcers.erase(packet.sender().str());
    auto [at, created] = route.announcers.try_emplace(key);
    AnnouncerEntry& announcer = at->second;
    // New here, or a new process under a known name: it gets a full send.
    const bool needs_everything = record_incarnation(announcer, address.birth_ms, address.owner_hash) || created;
    bool changed = needs_everything || renamed;
    const auto assign = [&changed](auto& field, auto&& value) {
      if (field == value) return;
      field = std::move(value);
      changed = true;
    };
    assign(announcer.address, std::optional<uint32_t>(address.address));
    assign(announcer.address_endpoint_ids, std::move(address.endpoints));
    assign(announcer.address_timesync_sources, std::move(address.timesync_sources));
    assign(announcer.reachable_network_variables, std::move(address.network_variables));
    assign(announcer.link, std::optional<LinkCapabilities>(address.link));
    normalize_announcer_entry(announcer);
    announcer.last_seen_ms = now;
    recompute_side_summary(route);
    for (uint32_t ty : route.reachable_network_variables) {
      if (!std::ranges::binary_search(known_variables, ty)) new_variables.push_back(ty);
    }
    if (needs_everything) state->discovery.require_full_send(side);
    state->evict_topology_over_budget();
    VORL_TRY(process_end_to_end_acks(*state));
    if (changed) reset_discovery_schedule(*state);
  }
  // What a neighbour newly holds or wants, this router sends what it has of it.
  for (uint32_t ty : new_variables) {
    if (!network_variable_readable_for_discovery(ty)) continue;
    std::optional<Packet> value = cached_network_variable(ty);
    if (!value) continue;
    DirectedRequest request{ItemSource::local(), RouterItem(*std::move(value)), side};
    if (from_queue) {
      VORL_TRY(push_tx_queue(std::move(request), true, kNetworkVariablePriority));
    } else {
      VORL_TRY(transmit(std::move(request), true, false));
    }
  }
  return true;
}

}  // namespace vorl
