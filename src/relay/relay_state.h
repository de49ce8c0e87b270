#pragma once

#include <cstdint>

#include "config/result.h"
#include "discovery/topology.h"
#include "queue/bounded_deque.h"
#include "queue/memory_config.h"
#include "queue/node_item.h"
#include "queue/recent_id_ring.h"
#include "reliable/reliable_state.h"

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
  BoundedDeque<RelayRxEntry> rx_queue;
  BoundedDeque<RelayTxEntry> tx_queue;
  BoundedDeque<ReplayEntry> replay_queue;
  RecentIdRing recent_ids;
  ReliableState reliable;
  RelayTopologyTable topology;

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
};

}  // namespace vorl
