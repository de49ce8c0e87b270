#pragma once

#include <cstdint>

namespace vorl {

// Sizes every queue of one node. Given at construction and never changed.
struct MemoryConfig {
  uint64_t max_queue_budget = 102400;  // byte limit of each queue and of the shared budget
  uint64_t max_recent_rx_ids = 128;    // ids the recent-id ring keeps
  uint64_t starting_queue_size = 128;  // bytes of initial queue capacity
  double queue_grow_step = 3.2;        // capacity growth factor

  // The faces check this before building a node; the queue constructors treat
  // a violation as an internal fault.
  bool is_valid() const;
};

// Byte capacity of a node's recent-id ring: room for max_recent_rx_ids ids,
// never more than the queue budget, never 0.
uint64_t recent_ring_capacity(const MemoryConfig& config);

// Bytes per slot of each queue kind. These are fixed numbers of the format,
// not sizeof of our records: item limits and initial capacities derive from them.
inline constexpr uint64_t kRouterRxSlot = 184;
inline constexpr uint64_t kRouterTxSlot = 192;
inline constexpr uint64_t kRelayRxSlot = 32;
inline constexpr uint64_t kRelayTxSlot = 48;
inline constexpr uint64_t kReplaySlot = 32;
inline constexpr uint64_t kRecentIdSlot = 8;

}  // namespace vorl
