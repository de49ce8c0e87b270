// The runtime statistics snapshot of a relay.
#include "relay/relay.h"
#include "stats/runtime_stats_gather.h"

namespace vorl {

RuntimeStats Relay::runtime_stats() {
  // Read before any lock is taken, so that a host clock never runs under one here.
  const uint64_t now_ms = clock_->now_ms();
  RuntimeStats stats;
  auto state = state_.lock();
  gather_shared_runtime_stats(stats, *state, now_ms);
  stats.queues.replay_len = state->replay_queue.len();
  stats.queues.replay_bytes = state->replay_queue.used_bytes();
  stats.queues.shared_queue_bytes_used = state->shared_total();
  // A relay tracks no end-to-end sends of its own; it remembers acknowledgements.
  stats.reliable.end_to_end_acked_cache_count = state->e2e_acks.size();
  return stats;
}

}  // namespace vorl
