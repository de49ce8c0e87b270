// The sending half of the router's discovery: when to announce, what each
// side gets on an announcement, and the leave message.
//
// Everything a side's announcement needs is decided under one hold of the
// state lock; the packets are built and handed to the transmit path after
// the lock is released.
#include <algorithm>
#include <utility>

#include "base/checked_math.h"
#include "base/sorted_unique.h"
#include "config/builtin_schema.h"
#include "discovery/schema_payload.h"
#include "discovery/topology_tables.h"
#include "node/announce_plan.h"
#include "router/router.h"

namespace vorl {
namespace {

// What one announcement sends on one side.
struct SideDiscoveryPlan {
  std::vector<uint32_t> endpoints;
  std::vector<uint32_t> network_variables;
  std::vector<std::string> timesync_sources;
  std::vector<TopologyBoard> changed_boards;  // every board for a full send
  std::vector<std::string> removed;
  uint64_t side = 0;
  LinkCapabilities link;
  SendKind kind = SendKind::Full;
  bool picked = false;  // the topology walk picks this router: the ADDRESS state byte
  bool carries_schema = false;

  bool carries_topology() const { return !changed_boards.empty() || !removed.empty(); }
};

// The network variables advertised on a side: the enabled ones here and
// what fresh neighbours on the other sides hold or asked for.
std::vector<uint32_t> advertised_network_variables(const RouterState& state, uint64_t side, uint64_t now_ms) {
  std::vector<uint32_t> types = state.netvars.enabled_type_ids();
  for (const auto& [other, route] : state.discovery.routes) {
    if (other == side || !is_fresh(route.last_seen_ms, now_ms)) continue;
    types.insert(types.end(), route.reachable_network_variables.begin(), route.reachable_network_variables.end());
  }
  sort_unique(types);
  return types;
}

}  // namespace

Result<void> Router::expire_discovery(RouterState& state, uint64_t now_ms) {
  if (!state.discovery.expire_topology(now_ms)) return {};
  VORL_TRY(process_end_to_end_acks(state));
  reset_discovery_schedule(state);
  return {};
}

bool Router::awaiting_discovery_acks(const RouterState& state, uint64_t side) {
  return vorl::awaiting_discovery_acks(state.reliable, side);
}

Result<bool> Router::poll_discovery() { return poll_discovery_at(clock_->now_ms()); }

SideTopology& Router::learned_route(RouterState& state, uint64_t side) {
  end_discovery_quiet();
  return state.discovery.routes[side];
}

Result<bool> Router::held_poll_discovery_at(uint64_t now) {
  std::vector<uint64_t> schema_asks;
  bool usable = false;
  {
    auto state = state_.lock();
    // With no route known nothing can expire or be evicted: the budget
    // total need not be summed.
    if (!state->discovery.routes.empty()) {
      VORL_TRY(expire_discovery(*state, now));
      state->evict_topology_over_budget();
    }
    DiscoveryState& discovery = state->discovery;
    if (!discovery.schema_wanted.empty()) schema_asks = discovery.take_schema_requests(now);
    const bool quiet = discovery.routes.empty() && discovery.schema_wanted.empty();
    discovery_quiet_until_ms_.store(quiet ? discovery.next_announce_ms : 0, std::memory_order_release);
    // Every logged packet passes here: the slots are walked, not copied.
    for (uint64_t side = 0; side < state->sides.size() && !usable && discovery.announcement_due(now); ++side) {
      usable = state->sides[side] && state->route_allowed(ItemSource::local(), kDiscoveryAnnounceType, side) &&
               !awaiting_discovery_acks(*state, side);
    }
  }
  VORL_TRY(send_schema_requests(schema_asks, now, true));
  if (!usable) return false;
  VORL_TRY(announce_discovery(false, true));
  return true;
}

Result<void> Router::announce_discovery(bool force_full, bool from_poll) {
  const uint64_t now = clock_->now_ms();
  {
    auto state = state_.lock();
    VORL_TRY(expire_discovery(*state, now));
    state->evict_topology_over_budget();
    if (state->sides_in_use().empty()) return {};
    state->discovery.advance_schedule(now, force_full);
  }
  return send_discovery(true, force_full, from_poll);
}

Result<void> Router::send_discovery(bool queue, bool include_schema, bool skip_sides_awaiting_acks) {
  const uint64_t now = clock_->now_ms();
  std::vector<SideDiscoveryPlan> plans;
  AddressPayload own_address;  // this router's own fields; each side adds its lists
  {
    auto state = state_.lock();
    VORL_TRY(expire_discovery(*state, now));
    state->evict_topology_over_budget();
    const bool picked = topology_walk(*state, now) == sender_id().view();
    const AddressRecord& own = state->address.own();
    own_address.mode = static_cast<uint8_t>(own.mode.value);
    own_address.address = own.address;
    own_address.requested_address = own.requested_address;
    own_address.birth_ms = own.birth_ms;
    own_address.owner_hash = own.owner_hash;
    own_address.hostname = own.hostname.str();
    for (uint64_t id : state->sides_in_use()) {
      if (skip_sides_awaiting_acks && awaiting_discovery_acks(*state, id)) continue;
      if (!state->route_allowed(ItemSource::local(), kDiscoveryAnnounceType, id)) continue;
      SideAnnounceSchedule& entry = state->discovery.schedules[id];
      const std::optional<SendKind> kind = next_send_kind(entry, side_is_slow(state->link_estimates, id, now), now);
      if (!kind) continue;
      const Side& side = *state->side(id);
      SideDiscoveryPlan plan{.side = id, .link = link_record(side), .kind = *kind, .picked = picked};
      if (*kind == SendKind::Full) plan.carries_schema = std::exchange(entry.schema_owed, false) || include_schema;
      if (*kind != SendKind::Slow) {
        // One snapshot serves the boards and both summaries: the time-sync
        // sources do not depend on link-local endpoints.
        const bool link_local = side.link_local_enabled;
        std::vector<TopologyBoard> snapshot = topology_snapshot(*state, now, link_local, true, id);
        plan.endpoints = vorl::advertised_summary(snapshot, link_local);
        plan.timesync_sources = vorl::advertised_timesync_sources(snapshot);
        plan.network_variables = advertised_network_variables(*state, id, now);
        if (!state->route_allowed(ItemSource::local(), kDiscoveryTopologyType, id)) snapshot.clear();
        BoardDiff diff = boards_to_send(entry, *kind, std::move(snapshot));
        plan.changed_boards = std::move(diff.changed);
        plan.removed = std::move(diff.removed);
      }
      plans.push_back(std::move(plan));
    }
  }

  const SharedText sender = sender_id();
  const auto send = [&](uint64_t side, Result<Packet> packet) -> Result<void> {
    if (!packet) return std::move(packet).error();
    return transmit_or_queue(DirectedRequest{ItemSource::local(), RouterItem(*std::move(packet)), side}, queue);
  };
  const auto address_of = [&](const SideDiscoveryPlan& plan) {
    AddressPayload payload = own_address;
    payload.state = plan.picked ? uint8_t{1} : uint8_t{0};
    payload.endpoints = plan.endpoints;
    payload.network_variables = plan.network_variables;
    payload.timesync_sources = plan.timesync_sources;
    payload.link = plan.link;
    return payload;
  };
  for (size_t i = 0; i < plans.size(); ++i) {
    const SideDiscoveryPlan& plan = plans[i];
    bool topology_out = !plan.carries_topology();
    Result<void> sent;
    if (plan.kind == SendKind::Slow) {
      sent = send(plan.side, build_announce_packet(sender.view(), now, {}));
    } else {
      sent = send(plan.side, build_address_packet(sender.view(), now, address_of(plan)));
      if (sent && !topology_out) {
        sent =
            send(plan.side, plan.kind == SendKind::Full
                                ? build_topology_packet(sender.view(), now, plan.changed_boards)
                                : build_topology_delta_packet(sender.view(), now, plan.changed_boards, plan.removed));
        topology_out = sent.ok();
      }
      if (sent && plan.carries_schema) sent = send(plan.side, build_schema_packet(sender.view(), now));
    }
    if (sent) continue;
    // The boards of the sides left without their TOPOLOGY already count as
    // sent: their neighbours get everything again with a full send.
    auto state = state_.lock();
    if (!topology_out) state->discovery.require_full_send(plan.side);
    for (size_t j = i + 1; j < plans.size(); ++j) {
      if (plans[j].carries_topology()) state->discovery.require_full_send(plans[j].side);
    }
    return sent;
  }
  return {};
}

Result<void> Router::announce_leave() {
  const SharedText sender = sender_id();
  VORL_TRY_ASSIGN(Packet leave, build_leave_packet(sender.view(), clock_->now_ms()));
  return transmit(RouteRequest{RouterItem(std::move(leave))}, false, false);
}

}  // namespace vorl
