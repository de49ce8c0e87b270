// The receiving half of the relay's discovery: what neighbours announce goes
// into the relay's topology tables and schemas into the registry. The relay
// answers nothing; a change restarts its own schedule, which tells its
// neighbours. What it cannot read for want of the schema it asks for, and
// passes on all the same.
#include <algorithm>

#include "config/builtin_schema.h"
#include "config/schema_merge.h"
#include "config/schema_registry.h"
#include "discovery/announcement_reading.h"
#include "discovery/node_names.h"
#include "discovery/schema_payload.h"
#include "discovery/topology_tables.h"
#include "queue/item_costs.h"
#include "relay/relay.h"
#include "wire_format/envelope_reader.h"

namespace vorl {
namespace {

void drop_link_local(bool link_local, std::vector<uint32_t>& endpoints) {
  if (!link_local) remove_link_local_endpoints(endpoints);
}

}  // namespace

Result<bool> Relay::handle_discovery_packet(const RelayRxEntry& entry) {
  std::optional<Packet> decoded;
  if (entry.item.is_packet()) {
    if (!is_discovery_type(entry.item.packet().ty())) return false;
    decoded = entry.item.packet();
  } else {
    VORL_TRY_ASSIGN(const uint32_t ty, entry.item.data_type());
    if (!is_discovery_type(ty)) return false;
    VORL_TRY_ASSIGN(const std::optional<ReliableHeader> reliable, entry.item.reliable_section());
    // A hop-by-hop acknowledgement frame carries no packet.
    if (reliable && (reliable->flags & ReliableHeader::kControl)) return false;
    VORL_TRY_ASSIGN(decoded, entry.item.unpack());
  }
  const Packet& packet = *decoded;
  const uint64_t now = clock_->now_ms();
  const uint32_t ty = packet.ty();
  if (ty == kDiscoveryLinkCapabilitiesType) {
    // Checked, not kept.
    VORL_TRY(decode_link_capabilities(packet));
    return false;
  }
  if (ty == kDiscoverySchemaType) {
    VORL_TRY(merge_discovered_schema(packet, now));
    return false;
  }
  VORL_TRY_ASSIGN(AnnouncementReading reading, read_announcement(packet));
  // Passed on all the same: the nodes beyond may read it.
  if (reading.lacks_schema) VORL_TRY(request_schema(entry.source.side, now));
  auto state = state_.lock();
  if (ty == kDiscoveryLeaveType) {
    remove_leaving_node(*state, packet.sender().view(), now);
    return false;
  }
  return store_announcer(*state, packet, std::move(reading), entry.source.side, now);
}

Result<void> Relay::request_schema(uint64_t side, uint64_t now_ms) {
  std::vector<uint64_t> asks;
  {
    auto state = state_.lock();
    state->discovery.want_schema(side);
    asks = state->discovery.take_schema_requests(now_ms);
  }
  return queue_schema_requests(asks, now_ms);
}

Result<void> Relay::queue_schema_requests(std::span<const uint64_t> sides, uint64_t now_ms) {
  if (sides.empty()) return {};
  const SharedText sender = sender_id();
  for (uint64_t side : sides) {
    VORL_TRY_ASSIGN(Packet request, build_discovery_request_packet(kDiscoverySchemaRequestType, sender.view(), now_ms));
    RouterItem item(std::move(request));
    VORL_TRY_ASSIGN(const uint8_t priority, item_priority(item));
    VORL_TRY(state_.lock()->push_tx(RelayTxEntry{side, std::move(item), priority, ItemSource::local()}));
  }
  return {};
}

Result<void> Relay::merge_discovered_schema(const Packet& packet, uint64_t now_ms) {
  VORL_TRY_ASSIGN(SchemaPayload schema, decode_schema_payload(packet));
  uint64_t budget = 0;
  {
    auto state = state_.lock();
    VORL_TRY(state->reserve_shared_budget(schema_payload_bytes(schema), SharedBudgetShare::Topology));
    budget = state->memory.max_queue_budget;
  }
  VORL_TRY_ASSIGN(const SchemaMergeReport report, schema_registry().merge_discovered_schema(std::move(schema), budget));
  if (!report.changed()) return {};
  auto state = state_.lock();
  state->enforce_shared_budget();
  schedule_discovery_burst(*state, now_ms);
  return {};
}

void Relay::remove_leaving_node(RelayState& state, std::string_view name, uint64_t now_ms) {
  TopologyTable& routes = state.discovery.routes;
  const TopologyTable before = routes;
  for (auto route = routes.begin(); route != routes.end();) {
    SideTopology& entry = route->second;
    entry.announcers.erase(std::string(name));
    for (auto& [sender, announcer] : entry.announcers) {
      std::erase_if(announcer.routers, [&](const TopologyBoard& board) { return board.sender_id == name; });
      for (TopologyBoard& board : announcer.routers) std::erase(board.connections, name);
      normalize_announcer_entry(announcer);
    }
    recompute_side_summary(entry);
    route = entry.announcers.empty() ? routes.erase(route) : std::next(route);
  }
  if (routes != before) schedule_discovery_burst(state, now_ms);
  expire_discovery(state, now_ms);
  refresh_known_senders(state);
}

Result<bool> Relay::store_announcer(RelayState& state, const Packet& packet, AnnouncementReading reading, uint64_t side,
                                    uint64_t now_ms) {
  const uint32_t ty = packet.ty();
  const std::string_view sender = packet.sender().view();
  std::optional<AddressPayload>& address = reading.address;
  std::optional<TopologyPayload>& topology = reading.topology;
  // A sender the process cannot name yet may still name itself among its boards.
  const std::string name = address
                               ? address->hostname
                               : resolve_node_name(sender, topology ? std::span<const TopologyBoard>(topology->boards)
                                                                    : std::span<const TopologyBoard>());

  // What this packet named may name what came before it.
  const bool renamed = name_address_aliases(state.discovery.routes);
  // Worked on a copy of the side, stored whole at the end.
  SideTopology route;
  if (const auto known = state.discovery.routes.find(side); known != state.discovery.routes.end()) {
    route = known->second;
  }
  if (name != sender) route.announcers.erase(std::string(sender));
  const Side* live = state.side(side);
  const bool link_local = live != nullptr && live->link_local_enabled;
  AnnouncerEntry entry;
  const auto known = route.announcers.find(name);
  // A neighbour new on this side, a new process under a known name, or one
  // that has just heard the relay again holds nothing that a delta could
  // build on: it gets a full send.
  bool needs_everything = known == route.announcers.end();
  if (!needs_everything) entry = known->second;
  const bool was_on_link = transmits_on_link(route, name, entry, now_ms);
  bool changed = false;
  // What it says is unreadable yet; that it announced tells that it is on
  // the link it came by, and this relay's board must say so before its
  // neighbours hear it passed on (see `transmits_on_link`).
  if (reading.lacks_schema) {
    changed = std::ranges::find(entry.routers, name, &TopologyBoard::sender_id) == entry.routers.end();
    board_entry(entry, name);
    normalize_announcer_entry(entry);
  } else {
    switch (ty) {
      case kDiscoveryAnnounceType: {
        std::vector<uint32_t>& ids = reading.endpoints;
        drop_link_local(link_local, ids);
        TopologyBoard& board = board_entry(entry, name);
        changed = board.endpoints != ids;
        board.endpoints = std::move(ids);
        normalize_announcer_entry(entry);
        break;
      }
      case kDiscoveryTimesyncSourcesType: {
        std::vector<std::string>& sources = reading.timesync_sources;
        TopologyBoard& board = board_entry(entry, name);
        changed = board.timesync_sources != sources;
        board.timesync_sources = std::move(sources);
        normalize_announcer_entry(entry);
        break;
      }
      case kDiscoveryTopologyType: {
        if (topology->form == TopologyPayload::Form::Full) state.discovery.read_full_topology(side);
        for (TopologyBoard& board : topology->boards) {
          board.sender_id = resolve_node_name(board.sender_id);
          for (std::string& connection : board.connections) connection = resolve_node_name(connection);
          drop_link_local(link_local, board.endpoints);
        }
        const std::vector<TopologyBoard> old = entry.routers;
        needs_everything |= apply_topology_newly_listing(entry, *topology, name, sender_id().view());
        changed = entry.routers != old;
        normalize_announcer_entry(entry);
        break;
      }
      case kDiscoveryAddressType: {
        drop_link_local(link_local, address->endpoints);
        const bool reborn = record_incarnation(entry, address->birth_ms, address->owner_hash);
        needs_everything |= reborn;
        changed = reborn || !(entry.address == address->address && entry.address_endpoint_ids == address->endpoints &&
                              entry.address_timesync_sources == address->timesync_sources);
        entry.address = address->address;
        entry.address_endpoint_ids = std::move(address->endpoints);
        entry.address_timesync_sources = std::move(address->timesync_sources);
        normalize_announcer_entry(entry);
        break;
      }
      case kManagedVariableRequestType: {
        // Remembered so that the answer, coming back the way the request
        // went, is let through the duplicate check once (see
        // `take_value_requests`). A request the relay cannot read is still
        // passed on: the nodes it goes to judge it.
        if (const Result<uint32_t> requested = decode_managed_variable_request(packet)) {
          note_value_request(route, *requested, now_ms);
        }
        break;
      }
      default: break;  // a request or a value only shows its sender is there
    }
  }
  entry.last_seen_ms = now_ms;
  AnnouncerEntry& stored = route.announcers[name] = std::move(entry);
  const bool newly_on_link = !was_on_link && transmits_on_link(route, name, stored, now_ms);
  recompute_side_summary(route);
  state.discovery.routes[side] = std::move(route);
  state.enforce_shared_budget();
  if (needs_everything) state.discovery.require_full_send(side);
  if (changed || renamed) schedule_discovery_burst(state, now_ms);
  expire_discovery(state, now_ms);
  refresh_known_senders(state);
  return newly_on_link;
}

TopologySnapshot Relay::export_topology() {
  const uint64_t now = clock_->now_ms();
  auto state = state_.lock();
  expire_discovery(*state, now);
  std::map<uint64_t, std::string> live_sides;
  for (uint64_t id : live_side_ids(state->sides)) live_sides.emplace(id, state->side(id)->name.str());
  return make_topology_snapshot(state->discovery, live_sides, advertised_boards(*state, now, true), now);
}

}  // namespace vorl
