// End-to-end acknowledgements: answering them, crossing acknowledgers off,
// resending what stays unanswered, and the way back to each sender.
#include <algorithm>

#include "config/builtin_schema.h"
#include "config/runtime_tuning.h"
#include "packet/node_key.h"
#include "reliable/end_to_end.h"
#include "router/router.h"

namespace vorl {
namespace {

// A setting of zero is read as one, so the limit is never zero.
uint64_t end_to_end_limit() { return std::max<uint64_t>(1, runtime_tuning().reliable_max_end_to_end_pending()); }

// Every node discovery still sees, with the side it was last seen behind.
std::map<uint64_t, uint64_t> fresh_nodes(const TopologyTable& routes, uint64_t now) {
  const uint64_t limit = end_to_end_limit();
  std::map<uint64_t, uint64_t> fresh;
  for (const auto& [side, route] : routes) {
    if (!is_fresh(route.last_seen_ms, now)) continue;
    for (const auto& [sender, announcer] : route.announcers) {
      if (!is_fresh(announcer.last_seen_ms, now)) continue;
      for (const TopologyBoard& board : announcer.routers) {
        if (is_never_destination(board.sender_id)) continue;
        // A node listed on several sides keeps whichever side the walk meets last. Once the map
        // reaches the limit the walk stops, and nodes it did not reach count as not fresh.
        fresh[node_key(board.sender_id)] = side;
        if (fresh.size() >= limit) return fresh;
      }
    }
  }
  return fresh;
}

}  // namespace

Result<void> Router::send_end_to_end_ack(uint64_t packet_id, bool queue) {
  // With the reliable setting at zero, nothing is acknowledged end to end.
  if (config_.reliable == 0) return {};
  const SharedText own = sender_id();
  const uint64_t own_key = node_key(own);
  const std::span<const uint64_t> acknowledger(&own_key, 1);
  uint8_t payload[8];
  // The payload is the acknowledged id as eight little-endian bytes; handle_end_to_end_ack reads
  // it back the same way.
  store_le(payload, packet_id);
  VORL_TRY_ASSIGN(Packet ack,
                  build_own_packet(kReliableAckType, SharedText(std::string(kE2eAckSenderPrefix) + own.str()),
                                   PayloadBuffer(ByteView(payload)), SharedArray<uint64_t>(acknowledger)));
  VORL_TRY_ASSIGN(RouterItem packed, pack_item(RouterItem(std::move(ack)), acknowledger));
  RouteRequest request{std::move(packed)};
  // Sent as if taken from the queue: no loopback, no duplicate record, no tracking.
  if (queue) return queue_transmit(std::move(request), true);
  return transmit(std::move(request), true, true);
}

Result<bool> Router::handle_end_to_end_ack(const Packet& packet, uint64_t) {
  const uint64_t packet_id = load_le<uint64_t>(packet.payload().data());
  const SharedArray<uint64_t>& destinations = packet.destinations();
  const uint64_t own_key = node_key(sender_id());
  const std::optional<uint64_t> acknowledger = e2e_acknowledger(packet);
  // This router's own acknowledgement, come back around a loop, ends here:
  // passed on, it would lose its destination list (it names only this
  // router) and, with it, what tells it from a link's own control.
  if (acknowledger == own_key) return true;
  // An acknowledgement with no destination list counts as addressed to every node.
  const bool for_me = destinations.empty() || std::ranges::find(destinations, own_key) != destinations.end();

  auto state = state_.lock();
  auto& records = state->reliable.end_to_end;
  auto record = records.find(packet_id);
  // An id with no pending record is not crossed off here; false lets the caller forward or deliver
  // the packet.
  if (record == records.end()) return false;
  // An acknowledgement whose acknowledger cannot be read changes no record. The record goes once
  // its last awaited acknowledger has answered.
  if (acknowledger) {
    record->second.awaited.erase(*acknowledger);
    if (record->second.awaited.empty()) records.erase(record);
  }
  return for_me;
}

void Router::note_return_route(uint64_t side, uint64_t packet_id) {
  // The floor of one keeps at least one return route remembered.
  const uint64_t limit = std::max<uint64_t>(1, runtime_tuning().reliable_max_return_routes());
  state_.lock()->reliable.return_routes.note(packet_id, side, limit);
}

Result<void> Router::process_end_to_end_acks(RouterState& state) {
  auto& records = state.reliable.end_to_end;
  if (records.empty()) return {};  // nothing awaited: no node to look for
  const std::map<uint64_t, uint64_t> fresh = fresh_nodes(state.discovery.routes, clock_->now_ms());
  for (auto record = records.begin(); record != records.end();) {
    EndToEndPending& pending = record->second;
    // A record sent without destinations has no awaited set to refresh and is left as it is.
    if (!pending.had_destinations) {
      ++record;
      continue;
    }
    using DestinationMap = std::map<uint64_t, uint64_t>;
    VORL_TRY_ASSIGN(const DestinationMap now_reached, end_to_end_destinations(state, RouterItem(pending.packed)));
    // Each awaited node is given a side: first where the packet's destinations route now, else
    // where discovery last saw it. For example, with awaited {A, B, C}, routes A→2 and fresh B→5,
    // A gets side 2, B side 5, and C is erased.
    for (auto awaited = pending.awaited.begin(); awaited != pending.awaited.end();) {
      if (auto found = now_reached.find(awaited->first); found != now_reached.end()) {
        awaited->second = found->second;
      } else if (auto seen = fresh.find(awaited->first); seen != fresh.end()) {
        awaited->second = seen->second;
      } else {
        awaited = pending.awaited.erase(awaited);  // no longer reachable
        continue;
      }
      ++awaited;
    }
    // A record with nothing left to await is complete and goes.
    record = pending.awaited.empty() ? records.erase(record) : std::next(record);
  }
  return {};
}

Result<void> Router::schedule_retransmits() {
  const uint64_t period = runtime_tuning().reliable_retransmit_ms();
  const uint32_t max_retries = runtime_tuning().reliable_max_retries();
  std::vector<uint64_t> due;
  {
    auto state = state_.lock();
    const uint64_t now = clock_->now_ms();
    // Expiring topology here keeps the destination lookup below from using stale routes.
    if (state->discovery.expire_topology(now)) reset_discovery_schedule(*state);
    VORL_TRY(process_end_to_end_acks(*state));
    auto& records = state->reliable.end_to_end;
    for (auto record = records.begin(); record != records.end();) {
      EndToEndPending& pending = record->second;
      // A record already queued for resend, or sent less than one period ago, waits. For example,
      // with period 500, last send 1200 and now 1600, 400 < 500, so it is skipped.
      if (pending.queued || now - pending.last_send_ms < period) {
        ++record;
      } else if (pending.retries < max_retries) {
        ++pending.retries;
        due.push_back(record->first);
        ++record;
      } else {
        record = records.erase(record);
      }
    }
  }
  for (uint64_t packet_id : due) {
    {
      auto state = state_.lock();
      auto record = state->reliable.end_to_end.find(packet_id);
      // The lock was released between the scan and here, so each id is checked again: it may have
      // been answered or queued meanwhile.
      if (record == state->reliable.end_to_end.end() || record->second.queued) continue;
      // It is marked before the push so that another scan cannot queue it twice.
      record->second.queued = true;
    }
    Result<void> pushed = push_tx_queue(RetransmitRequest{packet_id}, true, 255);
    if (!pushed) {
      // Not queued after all: a later scan may try again.
      auto state = state_.lock();
      if (auto record = state->reliable.end_to_end.find(packet_id); record != state->reliable.end_to_end.end())
        record->second.queued = false;
      // The first failing push ends the loop. Later ids were never marked queued, so a later scan
      // finds them again.
      return pushed;
    }
  }
  return {};
}

}  // namespace vorl
