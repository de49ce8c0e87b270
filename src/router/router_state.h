#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "address/address_state.h"
#include "base/checked_math.h"
#include "config/result.h"
#include "config/schema_registry.h"
#include "discovery/discovery_state.h"
#include "discovery/topology.h"
#include "netvar/network_variables.h"
#include "node/route_rules.h"
#include "p2p/p2p_state.h"
#include "queue/bounded_deque.h"
#include "queue/memory_config.h"
#include "queue/node_item.h"
#include "queue/recent_id_ring.h"
#include "queue/starvation_pop.h"
#include "reliable/reliable_state.h"
#include "side_transport/side_template_cache.h"
#include "stats/link_estimate.h"
#include "stats/traffic_counters.h"
#include "timesync/timesync_state.h"

namespace vorl {

// Everything of a router that its state lock guards.
struct RouterState {
  explicit RouterState(const MemoryConfig& memory);

  MemoryConfig memory;
  // Side slots: a side's id is its index; a removed side leaves an empty slot.
  SideSlots sides;
  std::map<uint64_t, SideTemplateCache> framing;
  TrafficCounters stats;
  // Entries are erased only through `erase_link_estimate`, which forgets the
  // kept one.
  std::map<uint64_t, SideLinkEstimate> link_estimates;
  KeptLinkEstimate kept_link_estimate;
  RouteTables routes;
  BoundedDeque<RxItem> rx_queue;
  BoundedDeque<TxQueueEntry> tx_queue;
  RecentIdRing recent_ids;
  uint8_t tx_starvation = 0;  // front pops made while a lower priority waited

  AddressState address;
  NetworkVariableState netvars;
  P2pState p2p;
  ReliableState reliable;
  TimeSyncSlowSides timesync_slow_sides;
  DiscoveryState discovery;

  // A side in use, or null.
  const Side* side(uint64_t id) const;
  Side* side(uint64_t id);
  std::vector<uint64_t> sides_in_use() const;
  // The link estimate of side `id`, made by its first sample.
  SideLinkEstimate& link_estimate(uint64_t id) { return kept_link_estimate.find_or_make(link_estimates, id); }
  void erase_link_estimate(uint64_t id) {
    kept_link_estimate.forget();
    link_estimates.erase(id);
  }
  // Handler "router: invalid side id" or "router: ingress disabled for side
  // id" unless the side takes traffic in.
  Result<void> check_ingress(uint64_t id) const;

  // Whether an item of type `ty` from `source` may leave by `egress`: the
  // egress side (and a side source) must be in use with its flag on; a false
  // plain override wins over typed ones; typed overrides for a source and
  // type form an allow list; nothing goes back out on its arrival side
  // unless an override enables exactly that.
  bool route_allowed(ItemSource source, uint32_t ty, uint64_t egress) const;
  // Reduces several allowed sides by the source's mode: all of them, one by
  // weighted round robin, the first by priority, or (no mode, balance set)
  // one weighted by measured link headroom. With `advance` clear the answer
  // is the same but no cursor moves.
  std::vector<uint64_t> apply_route_mode(ItemSource source, std::vector<uint64_t> sides, bool balance, uint64_t now_ms,
                                         bool advance = true);

  // Queue an item under the shared budget; the caller hands it over either way.
  Result<void> push_rx(RxItem&& item);
  // Replaces queued discovery packets of the same type, sender and side first.
  Result<void> push_tx(TxQueueEntry&& entry);
  // The same for an entry of `request`, built in its queue slot.
  Result<void> push_tx(TxRequest&& request, bool skip_local, uint8_t priority);
  // The same for a directed send of `item` that skips local delivery, its
  // entry built in its queue slot: an item with its header facts is large,
  // and this spares moving it there from a temporary.
  // `decided`, the type's facts the forward was decided with, if they may serve its send.
  Result<void> push_directed_tx(ItemSource source, const RouterItem& item, uint64_t side, uint8_t priority,
                                const std::optional<DecidedTypeFacts>& decided);
  // The front entry, except that after eight front pops while a lower
  // priority waited, the oldest entry of the lowest priority.
  // Entries waiting for room in a reliable link's history are passed over
  // while that history is full.
  std::optional<TxQueueEntry> pop_tx();
  // The same, with `take(entry)` shown the entry in its slot, in the same
  // hold, to move out what it keeps; whether an entry was taken.
  template <typename Take>
  bool take_tx(Take&& take) {
    // An entry that waits for its link's history lets the next one go first.
    return take_next_ready(
        tx_queue, tx_starvation, [&](const TxQueueEntry& entry) { return waiting_for_history(entry); }, take);
  }
  // Whether a queued forward waits for room in the history of (side, ty).
  // Inline: every direct forward from a side asks, mostly of an empty queue.
  bool awaits_history(uint64_t side, uint32_t ty) const { return !tx_queue.empty() && queued_awaits_history(side, ty); }

  // Whether an item of this duplicate key (`RouterItem::duplicate_key`) was
  // seen recently; an unseen key is recorded, the oldest forgotten to make room.
  Result<bool> check_recent_id(uint64_t id);

  // Makes room for `cost` more bytes under the shared budget by evicting
  // queue tails of lower priority (or equal, unless both are 254). Inline:
  // asked for every queued item, and nearly always there is room, which
  // takes no eviction loop and no error paths.
  Result<void> admit_shared_budget(uint64_t cost, uint8_t priority) {
    // An item larger than the whole budget fails this test too.
    if (saturating_add(shared_total(), cost) <= memory.max_queue_budget) return {};
    return evict_for_shared_budget(cost, priority);
  }
  // The bytes counted against the shared budget: both queues, the whole
  // recent-id ring, buffered reliable frames, the schema and the topology.
  uint64_t shared_total() const { return shared_total(schema_registry().byte_size()); }
  // The same, with the registry's share already read. Inline with the
  // admission; the walks of reorder buffers and topology records, which
  // count nothing while there are none, are skipped then.
  uint64_t shared_total(uint64_t schema_bytes) const {
    uint64_t total = saturating_add(rx_queue.used_bytes(), tx_queue.used_bytes());
    total = saturating_add(total, recent_ids.capacity_bytes());
    if (!reliable.rx_channels.empty()) total = saturating_add(total, reliable.rx_buffered_bytes());
    total = saturating_add(total, schema_bytes);
    if (discovery.routes.empty()) return total;
    return saturating_add(total, topology_estimated_bytes(discovery.routes));
  }
  // Evicts the oldest topology records while over the budget; the final total.
  uint64_t evict_topology_over_budget();
  // A queued request dropped before it was carried out. A resend releases
  // the mark that kept its frame or record from being resent again; a
  // TOPOLOGY of this router's own makes the next send to its side full; a
  // forward of a reliable frame is counted as below.
  void note_tx_dropped(const TxQueueEntry& entry);
  void release_resend_mark(const TxQueueEntry& entry);
  // A forward of a reliable frame dropped for want of room. The frame was
  // acknowledged upstream and will not come again by that link: its loss is
  // counted, and it is no longer remembered as seen so that a copy coming
  // another way is taken in.
  void note_forward_dropped(const RouterItem& item, uint64_t side, uint32_t ty);

 private:
  // Drops the queued discovery packets that `item` supersedes on `side`.
  void coalesce_tx(const RouterItem& item, uint64_t side);
  // Queues the entry `make()` builds, once the shared budget has room.
  template <typename Make>
  Result<void> admit_tx(uint64_t cost, uint8_t priority, Make&& make);
  // Inline: asked of every entry popped, nearly all of which await nothing.
  bool waiting_for_history(const TxQueueEntry& entry) {
    return entry.awaits_history && history_full(*entry.awaits_history);
  }
  bool history_full(const AwaitedHistory& link);
  // awaits_history's walk of a queue that holds entries.
  bool queued_awaits_history(uint64_t side, uint32_t ty) const;
  // admit_shared_budget's answer once the budget lacks room for `cost`.
  [[gnu::noinline]] Result<void> evict_for_shared_budget(uint64_t cost, uint8_t priority);
  // Evicts the TX queue's tail to make room, counting a relayed frame it drops.
  void drop_tx_tail();
};

// The side of a TOPOLOGY this router sends itself, directed to one side.
std::optional<uint64_t> own_topology_side(const DirectedRequest& request);

}  // namespace vorl
