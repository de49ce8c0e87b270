// The runtime statistics snapshot of a router.
#include "router/router.h"
#include "router/send_internals.h"
#include "stats/runtime_stats_gather.h"

namespace vorl {

RuntimeStats Router::runtime_stats() {
  // Read before any lock is taken, so that a host clock never runs under one here.
  const uint64_t now_ms = clock_->now_ms();
  uint64_t deferred_len = 0;
  uint64_t deferred_bytes = 0;
  if (const auto isr = isr_rx_queue_.try_take()) {
    deferred_len = (*isr)->len();
    deferred_bytes = (*isr)->used_bytes();
  }

  RuntimeStats stats;
  auto state = state_.lock();
  gather_shared_runtime_stats(stats, *state, now_ms);

  QueueStats& queues = stats.queues;
  queues.rx_len = saturating_add(queues.rx_len, deferred_len);
  queues.rx_bytes = saturating_add(queues.rx_bytes, deferred_bytes);
  queues.shared_queue_bytes_used = state->shared_total();

  ReliableStats& reliable = stats.reliable;
  reliable.end_to_end_pending_count = state->reliable.end_to_end.size();
  for (const auto& [packet_id, pending] : state->reliable.end_to_end) {
    reliable.end_to_end_pending_destination_count =
        saturating_add(reliable.end_to_end_pending_destination_count, pending.awaited.size());
  }
  return stats;
}

}  // namespace vorl
