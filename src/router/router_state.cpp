/*
 * Keeps a router's receive and transmit queues, its recent-id ring, reliable buffers, schema and
 * topology under one shared byte budget. Each push first tries `admit_shared_budget`, which evicts
 * queue tails whose priority yields until the new cost fits or nothing more can go. Transmit
 * pushes first remove queued discovery packets they supersede. Transmit entries evicted through
 * the drop paths pass to `note_tx_dropped`. That call releases resend marks, forces the next
 * TOPOLOGY to a side to be full, and counts dropped reliable forwards while forgetting their
 * duplicate ids.
 */
#include "router/router_state.h"

#include <cstdio>

#include "base/checked_math.h"
#include "config/builtin_schema.h"
#include "config/runtime_tuning.h"
#include "config/schema_registry.h"
#include "queue/coalesce_key.h"
#include "queue/item_costs.h"
#include "wire_format/envelope_reader.h"

namespace vorl {
namespace {

// Only directed requests have a coalesce key; forward, route and retransmit entries never
// coalesce.
std::optional<CoalesceKey> coalesce_key(const TxQueueEntry& entry) {
  const auto* directed = std::get_if<DirectedRequest>(&entry.request);
  if (directed == nullptr) return std::nullopt;
  return coalesce_key(directed->item, directed->side);
}

// A TOPOLOGY delta builds on the one sent before it on the same side.
bool is_topology_delta(const Packet& packet) {
  // A payload shorter than four bytes is never a delta.
  const ByteView payload = packet.payload();
  return payload.size() >= 4 && payload[0] == 0 && payload[1] == 0 && payload[2] == 0 && payload[3] == 0;
}

// A tail may make room for an item of priority p when it is lower, or equal
// unless both are 254.
bool tail_yields(uint8_t tail, uint8_t p) { return tail < p || (tail == p && p != 254); }

}  // namespace

// Both queues take the same budget, starting size and growth step from the config.
RouterState::RouterState(const MemoryConfig& config)
    : memory(config),
      rx_queue(kRouterRxSlot, config.max_queue_budget, config.starting_queue_size, config.queue_grow_step),
      tx_queue(kRouterTxSlot, config.max_queue_budget, config.starting_queue_size, config.queue_grow_step),
      recent_ids(recent_ring_capacity(config)) {}

// If eviction can't make room, the error is returned and the item isn't queued.
Result<void> RouterState::push_rx(RxItem&& item) {
  const uint64_t cost = item_cost(item.item);
  const uint8_t priority = item.priority;
  VORL_TRY(admit_shared_budget(cost, priority));
  return rx_queue.push(std::move(item), cost, priority);
}

std::optional<uint64_t> own_topology_side(const DirectedRequest& request) {
  const Packet* packet = request.item.if_packet();
  // Only a packet this router sends itself (a non-side source) whose type is TOPOLOGY qualifies.
  if (request.source.is_side() || packet == nullptr || packet->ty() != kDiscoveryTopologyType) return std::nullopt;
  return request.side;
}

void RouterState::coalesce_tx(const RouterItem& item, uint64_t side) {
  const std::optional<CoalesceKey> key = coalesce_key(item, side);
  if (!key) return;
  // Every queued entry with an equal key is removed. This goes through `remove_if`, so these
  // removals skip `note_tx_dropped`.
  const bool removed = tx_queue.remove_if([&](const BoundedDeque<TxQueueEntry>::Entry& queued) {
    return coalesce_key(queued.item) == key;
  }) != 0;
  // A newer delta does not repeat what the replaced TOPOLOGY carried.
  if (removed && key->ty == kDiscoveryTopologyType && is_topology_delta(item.packet())) {
    discovery.require_full_send(key->side);
  }
}

template <typename Make>
Result<void> RouterState::admit_tx(uint64_t cost, uint8_t priority, Make&& make) {
  VORL_TRY(admit_shared_budget(cost, priority));
  // The callback runs for any entry the deque itself drops while pushing.
  return tx_queue.push_made(make, cost, priority,
                            [this](const BoundedDeque<TxQueueEntry>::Entry& dropped) { note_tx_dropped(dropped.item); });
}

Result<void> RouterState::push_tx(TxQueueEntry&& entry) {
  // Coalescing runs before admission, so the bytes of replaced entries are already freed when the
  // budget is checked.
  if (const auto* directed = std::get_if<DirectedRequest>(&entry.request)) coalesce_tx(directed->item, directed->side);
  return admit_tx(tx_entry_cost(entry), entry.priority, [&]() -> TxQueueEntry&& { return std::move(entry); });
}

Result<void> RouterState::push_tx(TxRequest&& request, bool skip_local, uint8_t priority) {
  if (const auto* directed = std::get_if<DirectedRequest>(&request)) coalesce_tx(directed->item, directed->side);
  return admit_tx(tx_entry_cost(request), priority,
                  [&] { return TxQueueEntry(std::move(request), skip_local, priority); });
}

Result<void> RouterState::push_directed_tx(ItemSource source, const RouterItem& item, uint64_t side,
                                           uint8_t priority, const std::optional<DecidedTypeFacts>& decided) {
  // Only packets coalesce: a forwarded frame spares the call.
  if (item.is_packet()) coalesce_tx(item, side);
  return admit_tx(directed_tx_entry_cost(item), priority,
                  [&] { return TxQueueEntry(source, item, side, priority, decided); });
}

bool RouterState::queued_awaits_history(uint64_t side, uint32_t ty) const {
  const AwaitedHistory key{side, ty};
  // One walk in queue order (indexing would find each entry's priority anew).
  for (const auto& queued : tx_queue) {
    if (queued.item.awaits_history == key) return true;
  }
  return false;
}

bool RouterState::history_full(const AwaitedHistory& link) {
  const auto& [side, ty] = link;
  // A history counts as full once it reaches `reliable_max_pending`.
  return reliable.tx_channel(side, ty).history.size() >= runtime_tuning().reliable_max_pending();
}

std::optional<TxQueueEntry> RouterState::pop_tx() {
  return moved_out<TxQueueEntry>([&](auto&& take) { take_tx(take); });
}

Result<bool> RouterState::check_recent_id(uint64_t id) {
  // A key already seen is reported as true and the ring is left unchanged.
  if (recent_ids.contains(id)) return true;
  while (recent_ids.len() >= memory.max_recent_rx_ids) recent_ids.drop_oldest();
  // The ring is counted by its capacity, so this adds no cost. It can still evict when the total
  // is already over budget, and priority 0 makes only priority-0 tails yield.
  VORL_TRY(admit_shared_budget(0, 0));
  VORL_TRY(recent_ids.push(id));
  return false;
}

// Each pass evicts one tail and recomputes the total. For example, with budget 1000, total 900 and
// cost 200 at priority 5, and tails at priority 3 in both queues, both yield; the tie evicts the
// rx tail first. The loop repeats until the item fits or neither tail yields.
Result<void> RouterState::evict_for_shared_budget(uint64_t cost, uint8_t priority) {
  // Rejecting an item larger than the whole budget up front means the loop can end by fitting.
  if (cost > memory.max_queue_budget) {
    return TelemetryError::packet_too_large("Item exceeds maximum shared queue budget");
  }
  while (saturating_add(shared_total(), cost) > memory.max_queue_budget) {
    const bool rx_yields = !rx_queue.empty() && tail_yields(rx_queue.back().priority, priority);
    const bool tx_yields = !tx_queue.empty() && tail_yields(tx_queue.back().priority, priority);
    if (!rx_yields && !tx_yields) return TelemetryError::io("shared priority queue saturated");
    // The lower tail goes; on a tie the receive queue's.
    if (rx_yields && (!tx_yields || rx_queue.back().priority <= tx_queue.back().priority)) {
      rx_queue.pop_back();
    } else {
      drop_tx_tail();
    }
  }
  return {};
}

void RouterState::drop_tx_tail() {
  std::optional<BoundedDeque<TxQueueEntry>::Entry> dropped = tx_queue.pop_back();
  if (dropped) note_tx_dropped(dropped->item);
}

// A forward whose route header fails to parse, or carries no reliable part, is left alone. A
// retransmit whose record is already gone is ignored.
void RouterState::release_resend_mark(const TxQueueEntry& entry) {
  if (const auto* forward = std::get_if<ForwardRequest>(&entry.request)) {
    const Result<RouteHeader> header = peek_checked_route_header(forward->frame.span());
    if (header && header->reliable) reliable.clear_requested(forward->side, header->ty, header->reliable->seq);
  } else if (const auto* resend = std::get_if<RetransmitRequest>(&entry.request)) {
    if (auto record = reliable.end_to_end.find(resend->packet_id); record != reliable.end_to_end.end())
      record->second.queued = false;
  }
}

void RouterState::note_tx_dropped(const TxQueueEntry& entry) {
  release_resend_mark(entry);
  const auto* directed = std::get_if<DirectedRequest>(&entry.request);
  if (directed == nullptr) return;
  // Later deltas build on a TOPOLOGY the neighbour never got: the next send
  // to that side is full.
  if (const std::optional<uint64_t> side = own_topology_side(*directed)) discovery.require_full_send(*side);
  if (entry.awaits_history) {
    note_forward_dropped(directed->item, entry.awaits_history->first, entry.awaits_history->second);
    return;
  }
  if (!directed->source.is_side()) return;  // not a forward
  const Result<uint32_t> ty = directed->item.data_type();
  // A type that can't be read, or isn't reliable, isn't counted.
  if (ty && schema_registry().data_type_is_reliable(*ty)) note_forward_dropped(directed->item, directed->side, *ty);
}

void RouterState::note_forward_dropped(const RouterItem& item, uint64_t side, uint32_t ty) {
  stats.note_reliable_forward_dropped(side, ty);
  // Only one occurrence of the key is removed from the ring.
  recent_ids.remove_first(item.duplicate_key());
}

uint64_t RouterState::evict_topology_over_budget() {
  for (;;) {
    const uint64_t total = shared_total();
    // The total returned may still exceed the budget once no route is left to evict. A warning is
    // printed for each route evicted.
    if (total <= memory.max_queue_budget || !evict_oldest_route(discovery.routes)) return total;
    std::fputs("vorlnet queue budget warning: topology route evicted because shared queue budget is full\n", stderr);
  }
}

}  // namespace vorl
