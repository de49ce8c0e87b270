/*
 * Keeps a relay's receive, transmit and replay queues inside one shared byte budget. The same
 * budget also counts the recent-id ring at full capacity, the reliable reorder buffers, the schema
 * registry and the topology routes. Each push prices its entry, has reserve_shared_budget evict
 * one unit at a time until the sum fits, then queues the entry by priority. Transmit pops go
 * through a starvation-aware picker that passes over entries whose reliable link history is full.
 */
#include "relay/relay_state.h"

#include <cstdio>
#include <optional>
#include <string_view>

#include "base/checked_math.h"
#include "config/runtime_tuning.h"
#include "config/schema_registry.h"
#include "queue/coalesce_key.h"
#include "queue/queue_priority.h"
#include "queue/starvation_pop.h"

namespace vorl {
namespace {

constexpr const char* kWarning = "vorlnet queue budget warning: ";

void warn(const char* text) { std::fprintf(stderr, "%s%s\n", kWarning, text); }

// Reports whether a front entry existed; the popped entry itself is discarded.
template <typename Queue>
bool drop_front(Queue& queue) {
  return queue.pop_front().has_value();
}

std::optional<CoalesceKey> coalesce_key(const RelayTxEntry& entry) { return coalesce_key(entry.item, entry.side); }

}  // namespace

// A packet is priced by its queue cost and a packed frame by its byte length.
uint64_t relay_item_cost(const RouterItem& item) {
  if (const Packet* packet = item.if_packet()) return packet_queue_cost(*packet);
  return item.packed().size();
}

// All three queues share the same budget cap, starting size and grow step.
RelayState::RelayState(const MemoryConfig& config)
    : memory(config),
      rx_queue(kRelayRxSlot, config.max_queue_budget, config.starting_queue_size, config.queue_grow_step),
      tx_queue(kRelayTxSlot, config.max_queue_budget, config.starting_queue_size, config.queue_grow_step),
      replay_queue(kReplaySlot, config.max_queue_budget, config.starting_queue_size, config.queue_grow_step),
      recent_ids(recent_ring_capacity(config)) {}

Result<void> RelayState::push_rx(RelayRxEntry entry) {
  const uint64_t cost = relay_item_cost(entry.item);
  // On failure the entry is dropped, since it was taken by value.
  VORL_TRY(reserve_shared_budget(cost, SharedBudgetShare::RxQueue));
  // Read before the call because the order in which arguments are evaluated is unspecified, so
  // reading it inside the call could see a moved-from entry.
  const uint8_t priority = entry.priority;
  return rx_queue.push(std::move(entry), cost, priority);
}

Result<void> RelayState::push_tx(RelayTxEntry entry) {
  // The queued twin is removed before the budget check, so its bytes no longer count against the
  // new entry.
  if (const std::optional<CoalesceKey> key = coalesce_key(entry)) {
    tx_queue.remove_if(
        [&](const BoundedDeque<RelayTxEntry>::Entry& queued) { return coalesce_key(queued.item) == key; });
  }
  const uint64_t cost = relay_item_cost(entry.item);
  VORL_TRY(reserve_shared_budget(cost, SharedBudgetShare::TxQueue));
  const uint8_t priority = entry.priority;
  return tx_queue.push(std::move(entry), cost, priority);
}

Result<void> RelayState::push_replay(ReplayEntry entry) {
  const uint64_t cost = entry.frame.size();
  VORL_TRY(reserve_shared_budget(cost, SharedBudgetShare::ReplayQueue));
  const uint8_t priority = entry.priority;
  return replay_queue.push(std::move(entry), cost, priority);
}

uint64_t RelayState::shared_total() const { return shared_total(schema_registry().byte_size()); }

// Saturating sums mean an oversized share pins the total at its maximum instead of wrapping it to
// a small number that would pass the budget check.
uint64_t RelayState::shared_total(uint64_t schema_bytes) const {
  uint64_t total = saturating_add(rx_queue.used_bytes(), tx_queue.used_bytes());
  total = saturating_add(total, replay_queue.used_bytes());
  total = saturating_add(total, recent_ids.capacity_bytes());
  total = saturating_add(total, reliable.rx_buffered_bytes());
  total = saturating_add(total, schema_bytes);
  return saturating_add(total, relay_topology_estimated_bytes(discovery.routes));
}

bool RelayState::evict_oldest_topology_entry() {
  if (!evict_oldest_route(discovery.routes)) return false;
  warn("topology route evicted because shared queue budget is full");
  return true;
}

// Each case frees at most one unit; false means that share had nothing it could give up.
bool RelayState::evict_one_share(SharedBudgetShare share) {
  switch (share) {
    case SharedBudgetShare::RxQueue: return drop_front(rx_queue);
    case SharedBudgetShare::TxQueue: return drop_front(tx_queue);
    case SharedBudgetShare::ReplayQueue: return drop_front(replay_queue);
    // The ring is counted at its full capacity whatever it holds: forgetting
    // ids would free nothing and only weaken duplicate suppression.
    case SharedBudgetShare::RecentIds: return false;
    case SharedBudgetShare::ReorderBuffers: return reliable.evict_one_buffered_frame();
    case SharedBudgetShare::Topology:
      if (discovery.routes.empty()) return false;
      warn("topology data is using the largest queue budget share");
      return evict_oldest_topology_entry();
  }
  return false;
}

Result<void> RelayState::reserve_shared_budget(uint64_t size, SharedBudgetShare own) {
  // No amount of eviction could fit this item, so it fails at once.
  if (size > memory.max_queue_budget) {
    return TelemetryError::packet_too_large("Item exceeds maximum shared queue budget");
  }
  while (saturating_add(shared_total(), size) > memory.max_queue_budget) {
    // The largest share that holds something; on equal bytes the reorder
    // buffers lose to any other share, and among the others the later one wins.
    std::optional<SharedBudgetShare> largest;
    uint64_t largest_bytes = 0;
    // Ties work like this: with rx and tx both at 300 bytes, tx wins as the later share. Reorder
    // buffers at 300 would not displace tx, but topology at 300 would. Recent ids are never
    // considered.
    const auto consider = [&](SharedBudgetShare share, bool holds, uint64_t bytes) {
      if (!holds) return;
      const bool wins =
          !largest || bytes > largest_bytes || (bytes == largest_bytes && share != SharedBudgetShare::ReorderBuffers);
      if (wins) {
        largest = share;
        largest_bytes = bytes;
      }
    };
    consider(SharedBudgetShare::RxQueue, !rx_queue.empty(), rx_queue.used_bytes());
    consider(SharedBudgetShare::TxQueue, !tx_queue.empty(), tx_queue.used_bytes());
    consider(SharedBudgetShare::ReplayQueue, !replay_queue.empty(), replay_queue.used_bytes());
    const uint64_t buffered = reliable.rx_buffered_bytes();
    consider(SharedBudgetShare::ReorderBuffers, buffered != 0, buffered);
    consider(SharedBudgetShare::Topology, !discovery.routes.empty(), relay_topology_estimated_bytes(discovery.routes));

    // If the largest share cannot give anything up, the caller's own share is tried. When that
    // fails too, nothing more can be freed.
    if (largest && evict_one_share(*largest)) continue;
    if (!evict_one_share(own)) return TelemetryError::packet_too_large("Item exceeds maximum shared queue budget");
  }
  return {};
}

void RelayState::enforce_shared_budget() {
  // Only topology routes are evicted here; the loop stops once under budget or when no route is
  // left.
  while (shared_total() > memory.max_queue_budget && evict_oldest_topology_entry()) {
  }
}

std::optional<RelayTxEntry> RelayState::pop_tx() {
  return moved_out<RelayTxEntry>([&](auto&& take) { take_tx(take); });
}

bool RelayState::take_tx(FunctionRef<void(RelayTxEntry&)> take) {
  // The tx_starvation counter persists between calls and drives the lowest-priority pick.
  return take_next_ready(
      tx_queue, tx_starvation, [&](const RelayTxEntry& entry) { return waiting_for_history(entry); }, take);
}

bool RelayState::waiting_for_history(const RelayTxEntry& entry) {
  const auto full = [&](uint64_t side, uint32_t ty) {
    // find does not add a channel; a link with no channel is never full.
    const auto channel = reliable.tx_channels.find({side, ty});
    return channel != reliable.tx_channels.end() &&
           channel->second.history.size() >= runtime_tuning().reliable_max_pending();
  };
  if (entry.awaits_history) return full(entry.awaits_history->first, entry.awaits_history->second);
  // Every frame for a full link waits where it is, so that frames leave in
  // the order they came.
  const Side* out = side(entry.side);
  if (out == nullptr || !out->reliable_enabled || out->kind() == SideTxKind::Packet) return false;
  const Result<uint32_t> ty = entry.item.data_type();
  // An item whose data type cannot be read is never held back.
  return ty && full(entry.side, *ty) && schema_registry().data_type_is_reliable(*ty);
}

}  // namespace vorl
