// The sending half of the relay's discovery: when to announce, what each
// side is told, and the leave message. Every packet goes onto the TX queue;
// the next TX pass sends it.
#include <optional>
#include <set>

#include "config/builtin_schema.h"
#include "discovery/schema_payload.h"
#include "discovery/topology_tables.h"
#include "node/announce_plan.h"
#include "packet/node_key.h"
#include "queue/item_costs.h"
#include "relay/relay.h"
#include "reliable/end_to_end.h"

namespace vorl {
namespace {

// What one announcement sends on one side.
struct SideDiscoveryPlan {
  // Wire ids of the endpoints that this side's snapshot variant advertises. A Slow send leaves
  // this empty, because it builds no snapshot.
  std::vector<uint32_t> endpoints;
  std::vector<std::string> timesync_sources;
  std::vector<TopologyBoard> changed_boards;  // every board for a full send
  // Names of boards dropped since the last send. Only the delta topology packet carries them; a
  // full send passes just changed_boards.
  std::vector<std::string> removed;
  uint64_t side = 0;
  // Queued in a link-capabilities packet only when the kind is Full.
  LinkCapabilities link;
  // Slow sends one announce with no endpoints and nothing else; Full and the other kinds go
  // through the snapshot path.
  SendKind kind = SendKind::Full;
};

}  // namespace

// Returns false and leaves the acknowledgement cache and the schedule alone when nothing expired.
// Otherwise it prunes acknowledgers to the senders still in topology and schedules a burst.
bool Relay::expire_discovery(RelayState& state, uint64_t now_ms) {
  if (!state.discovery.expire_topology(now_ms)) return false;
  refresh_known_senders(state);
  schedule_discovery_burst(state, now_ms);
  return true;
}

// Gathers the node key of every board sender on every side and announcer, except the relay itself
// and end-to-end-ack senders, then passes that set to retain_keys on the acknowledgement cache.
void Relay::refresh_known_senders(RelayState& state) {
  const SharedText self = sender_id();
  std::set<uint64_t> known;
  for (const auto& [side, route] : state.discovery.routes) {
    for (const auto& [name, entry] : route.announcers) {
      for (const TopologyBoard& board : entry.routers) {
        if (board.sender_id == self.view() || is_e2e_ack_sender(board.sender_id)) continue;
        known.insert(node_key(board.sender_id));
      }
    }
  }
  state.e2e_acks.retain_keys(known);
}

// link_local picks which of the two snapshot variants is built.
std::vector<TopologyBoard> Relay::advertised_boards(const RelayState& state, uint64_t now_ms, bool link_local) const {
  // The relay's own board reaches nothing itself: it only connects.
  return topology_snapshot(state.discovery.routes, TopologyBoard{.sender_id = sender_id().str()}, now_ms, link_local,
                           std::nullopt);
}

// Returns true only when it queued an announcement. Schema requests and the announcement are
// queued after the lock is released, because announce_discovery takes the lock itself.
Result<bool> Relay::poll_discovery() {
  const uint64_t now = clock_->now_ms();
  bool usable = false;
  std::vector<uint64_t> schema_asks;
  {
    auto state = state_.lock();
    expire_discovery(*state, now);
    state->enforce_shared_budget();
    if (!state->discovery.schema_wanted.empty()) schema_asks = state->discovery.take_schema_requests(now);
    // One allowed side that is not awaiting discovery acks is enough; announce_discovery then
    // filters the sides one by one.
    if (state->discovery.announcement_due(now)) {
      for (uint64_t side : live_side_ids(state->sides)) {
        if (state->route_allowed(ItemSource::local(), kDiscoveryAnnounceType, side) &&
            !awaiting_discovery_acks(state->reliable, side)) {
          usable = true;
          break;
        }
      }
    }
  }
  VORL_TRY(queue_schema_requests(schema_asks, now));
  if (!usable) return false;
  VORL_TRY(announce_discovery(false, true));
  return true;
}

// Works in two phases. The first lock expires topology and builds one plan per due side; the
// second lock turns the plans into TX entries.
Result<void> Relay::announce_discovery(bool force_full, bool from_poll) {
  const uint64_t now = clock_->now_ms();
  std::vector<SideDiscoveryPlan> plans;
  {
    auto state = state_.lock();
    expire_discovery(*state, now);
    state->enforce_shared_budget();
    const std::vector<uint64_t> sides = live_side_ids(state->sides);
    // With no live side it returns before advance_schedule, so the schedule is not moved on.
    if (sides.empty()) return {};
    state->discovery.advance_schedule(now, force_full);
    // No side changes a snapshot: each variant is built once, when a side first needs it.
    std::optional<std::vector<TopologyBoard>> snapshots[2];
    // With three sides, two of them link-local, this builds two snapshots, not three.
    const auto snapshot = [&](bool link_local) -> const std::vector<TopologyBoard>& {
      std::optional<std::vector<TopologyBoard>>& built = snapshots[link_local ? 1 : 0];
      if (!built) built = advertised_boards(*state, now, link_local);
      return *built;
    };
    for (uint64_t id : sides) {
      // Only polling skips sides that are awaiting acks; the announce triggered from
      // dispatch_packet passes from_poll false and reaches them too.
      if (from_poll && awaiting_discovery_acks(state->reliable, id)) continue;
      if (!state->route_allowed(ItemSource::local(), kDiscoveryAnnounceType, id)) continue;
      SideAnnounceSchedule& entry = state->discovery.schedules[id];
      // An empty kind means this side is not due yet.
      const std::optional<SendKind> kind = next_send_kind(entry, side_is_slow(state->link_estimates, id, now), now);
      if (!kind) continue;
      const Side& side = *state->side(id);
      SideDiscoveryPlan plan{.side = id, .link = link_record(side), .kind = *kind};
      if (*kind != SendKind::Slow) {
        const bool link_local = side.link_local_enabled;
        const std::vector<TopologyBoard>& boards = snapshot(link_local);
        plan.endpoints = vorl::advertised_summary(boards, link_local);
        // Link-local endpoints are all that tell the variants apart: either gives the sources.
        plan.timesync_sources = vorl::advertised_timesync_sources(boards);
        // Diffs against this side's schedule entry, which gives every board for Full and only the
        // changes otherwise.
        BoardDiff diff = boards_to_send(entry, *kind, boards);
        plan.changed_boards = std::move(diff.changed);
        plan.removed = std::move(diff.removed);
      }
      plans.push_back(std::move(plan));
    }
  }

  auto state = state_.lock();
  for (const SideDiscoveryPlan& plan : plans) {
    const SharedText sender = sender_id();
    // A failing builder or push returns at once, so the rest of this plan and every later plan are
    // not queued.
    const auto queue = [&](Result<Packet> packet) -> Result<void> {
      if (!packet) return std::move(packet).error();
      RouterItem item(*std::move(packet));
      VORL_TRY_ASSIGN(const uint8_t priority, item_priority(item));
      return state->push_tx(RelayTxEntry{plan.side, std::move(item), priority, ItemSource::local()});
    };
    const bool full = plan.kind == SendKind::Full;
    if (plan.kind == SendKind::Slow) {
      VORL_TRY(queue(build_announce_packet(sender.view(), now, {})));
      continue;
    }
    // Packets for one side are pushed in a fixed order: schema (only when forced and Full), link
    // capabilities, announce, time-sync sources, topology.
    if (force_full && full) VORL_TRY(queue(build_schema_packet(sender.view(), now)));
    if (full) VORL_TRY(queue(build_link_capabilities_packet(sender.view(), now, plan.link)));
    // A Full send with no endpoints skips the announce; any other non-Slow send announces even an
    // empty list.
    if (!full || !plan.endpoints.empty()) VORL_TRY(queue(build_announce_packet(sender.view(), now, plan.endpoints)));
    if (!plan.timesync_sources.empty()) {
      VORL_TRY(queue(build_timesync_sources_packet(sender.view(), now, plan.timesync_sources)));
    }
    if (plan.changed_boards.empty() && plan.removed.empty()) continue;
    // Full carries the whole board list; a delta carries the changed boards plus the removed
    // names.
    VORL_TRY(queue(full ? build_topology_packet(sender.view(), now, plan.changed_boards)
                        : build_topology_delta_packet(sender.view(), now, plan.changed_boards, plan.removed)));
  }
  return {};
}

// Builds the leave packet and its priority once, then copies it into one TX entry per live side.
// With no live side nothing is queued, and a failed push stops the remaining sides.
Result<void> Relay::announce_leave() {
  // Named by the relay's own sender id, like every other packet it announces.
  VORL_TRY_ASSIGN(const Packet leave, build_leave_packet(sender_id().view(), clock_->now_ms()));
  const RouterItem item(leave);
  VORL_TRY_ASSIGN(const uint8_t priority, item_priority(item));
  auto state = state_.lock();
  for (uint64_t side : live_side_ids(state->sides)) {
    VORL_TRY(state->push_tx(RelayTxEntry{side, RouterItem(leave), priority, ItemSource::local()}));
  }
  return {};
}

}  // namespace vorl
