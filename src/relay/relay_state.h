#pragma once

#include <cstdint>

#include <map>

#include "config/result.h"
#include "discovery/discovery_state.h"
#include "node/route_rules.h"
#include "node/side_slots.h"
#include "queue/bounded_deque.h"
#include "queue/memory_config.h"
#include "queue/node_item.h"
#include "queue/recent_id_ring.h"
#include "reliable/reliable_state.h"
#include "side_transport/side_template_cache.h"
#include "stats/link_estimate.h"
#include "stats/traffic_counters.h"
#include "timesync/timesync_state.h"

namespace vorl {

// A relay's queue entries.
struct RelayRxEntry {
  ItemSource source;
  RouterItem item;
  uint8_t priority = 0;
};
struct RelayTxEntry {
  uint64_t side = 0;  // egress
  RouterItem item;
  uint8_t priority = 0;
  ItemSource source;  // where the item came from: the route check at sending reads it
  // (side, data type) of a reliable link whose history must have room first.
  std::optional<std::pair<uint64_t, uint32_t>> awaits_history;
};
struct ReplayEntry {
  SharedBytes frame;  // with its CRC-32 trailer
  uint64_t side = 0;
  uint8_t priority = 0;
};

// What a relay counts against its shared queue budget, in tie-break order.
enum class SharedBudgetShare : uint8_t { RxQueue, TxQueue, ReplayQueue, RecentIds, ReorderBuffers, Topology };

// A relay queue entry's cost: a packed frame its length, a packet its queue cost.
uint64_t relay_item_cost(const RouterItem& item);

// The state a relay's queues and shared budget work on, under its state lock.
struct RelayState {
  explicit RelayState(const MemoryConfig& memory);

  MemoryConfig memory;
  SideSlots sides;
  std::map<uint64_t, SideTemplateCache> framing;
  TrafficCounters stats;
  std::map<uint64_t, SideLinkEstimate> link_estimates;
  RouteTables routes;
  // Slow sides and the time before which the time-sync link gate stays shut.
  TimeSyncSlowSides slow_sides;
  BoundedDeque<RelayRxEntry> rx_queue;
  BoundedDeque<RelayTxEntry> tx_queue;
  BoundedDeque<ReplayEntry> replay_queue;
  RecentIdRing recent_ids;
  ReliableState reliable;
  EndToEndAckCache e2e_acks;
  // The announce schedule and the topology tables (`discovery.routes`).
  DiscoveryState discovery;
  uint8_t tx_starvation = 0;  // front pops made while a lower priority waited

  const Side* side(uint64_t id) const { return live_side(sides, id); }
  Side* side(uint64_t id) { return live_side(sides, id); }
  // Whether the side is in use and takes what it receives.
  Result<void> check_ingress(uint64_t id) const;
  // The route check: nothing ever leaves on the side it arrived on.
  bool route_allowed(ItemSource source, uint32_t ty, uint64_t egress) const {
    return vorl::route_allowed(sides, routes, source, ty, egress, ArrivalSideRule::Never);
  }
  // A send's traffic counts and, while the side is in use, its link
  // estimate's sample of bytes moved from start_ms to end_ms.
  void note_sent(uint64_t side, uint32_t ty, uint64_t bytes, uint64_t start_ms, uint64_t end_ms) {
    if (this->side(side) != nullptr) link_estimates[side].note_sample(bytes, start_ms, end_ms);
    stats.note_relay_tx_stats(side, ty, bytes);
  }
  // The front entry, except that after eight front pops while a lower
  // priority waited, the oldest entry of the lowest priority. Entries waiting
  // for room in a reliable link's history are passed over while it is full.
  std::optional<RelayTxEntry> pop_tx();
  // The same entry handed to `take` in its queue slot; whether there was one.
  bool take_tx(FunctionRef<void(RelayTxEntry&)> take);
  bool waiting_for_history(const RelayTxEntry& entry);

  // Each reserves room in its own share, then queues by priority; the entry
  // is consumed either way.
  Result<void> push_rx(RelayRxEntry entry);
  // Replaces queued discovery packets of the same type, sender and side first.
  Result<void> push_tx(RelayTxEntry entry);
  Result<void> push_replay(ReplayEntry entry);

  // Makes room for `size` more bytes by evicting one unit at a time from the
  // largest share, else from the caller's own share; priorities play no part.
  Result<void> reserve_shared_budget(uint64_t size, SharedBudgetShare own);
  // Evicts topology records while over the budget.
  void enforce_shared_budget();
  bool evict_one_share(SharedBudgetShare share);
  bool evict_oldest_topology_entry();
  uint64_t shared_total() const;
  // The same, with the registry's share already read.
  uint64_t shared_total(uint64_t schema_bytes) const;
};

}  // namespace vorl
