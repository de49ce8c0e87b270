#pragma once

#include <cstdint>
#include <optional>

#include "address/address_state.h"
#include "config/result.h"
#include "discovery/discovery_state.h"
#include "netvar/network_variables.h"
#include "p2p/p2p_state.h"
#include "queue/bounded_deque.h"
#include "queue/memory_config.h"
#include "queue/node_item.h"
#include "queue/recent_id_ring.h"
#include "reliable/reliable_state.h"
#include "timesync/timesync_state.h"

namespace vorl {

// Everything of a router that its state lock guards.
struct RouterState {
  explicit RouterState(const MemoryConfig& memory);

  MemoryConfig memory;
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

  // Queue an item under the shared budget; the item is consumed either way.
  Result<void> push_rx(RxItem item);
  // Replaces queued discovery packets of the same type, sender and side first.
  Result<void> push_tx(TxQueueEntry entry);
  // The front entry, except that after eight front pops while a lower
  // priority waited, the oldest entry of the lowest priority.
  std::optional<TxQueueEntry> pop_tx();

  // Makes room for `cost` more bytes under the shared budget by evicting
  // queue tails of lower priority (or equal, unless both are 254).
  Result<void> admit_shared_budget(uint64_t cost, uint8_t priority);
  // The bytes counted against the shared budget: both queues, the whole
  // recent-id ring, buffered reliable frames, the schema and the topology.
  uint64_t shared_total() const;
  // Evicts the oldest topology records while over the budget; the final total.
  uint64_t evict_topology_over_budget();
};

}  // namespace vorl
