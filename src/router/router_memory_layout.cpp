// How many bytes each of a router's stores uses and may use.
#include "config/schema_registry.h"
#include "router/router.h"
#include "router/send_internals.h"
#include "stats/memory_layout_json.h"

namespace vorl {

std::string Router::export_memory_layout_json() {
  // The deferred receive queue lives outside the state lock: read it only
  // when no one holds it, never waiting.
  uint64_t deferred_len = 0;
  uint64_t deferred_bytes = 0;
  if (const auto isr = isr_rx_queue_.try_take()) {
    deferred_len = (*isr)->len();
    deferred_bytes = (*isr)->used_bytes();
  }

  // Formatted under the lock so that every figure is of one moment; the
  // schema figure takes the registry lock inside it.
  auto state = state_.lock();
  const uint64_t budget = state->memory.max_queue_budget;
  const uint64_t schema_bytes = schema_registry().byte_size();
  MemoryLayoutText text("router");
  text.store("shared_queue", state->shared_total(schema_bytes), budget);
  text.store("rx_queue", state->rx_queue.used_bytes(), state->rx_queue.max_bytes(), state->rx_queue.len());
  text.store("isr_rx_queue", deferred_bytes, budget, deferred_len);
  text.store("tx_queue", state->tx_queue.used_bytes(), state->tx_queue.max_bytes(), state->tx_queue.len());
  text.store("recent_rx", state->recent_ids.used_bytes(), state->recent_ids.capacity_bytes(),
             state->recent_ids.len());
  text.store("reliable_rx_buffer", state->reliable.rx_buffered_bytes(), budget, state->reliable.rx_buffered_frames());
  text.store("discovery", topology_estimated_bytes(state->discovery.routes), budget);
  text.store("schema", schema_bytes, budget);
  text.store("network_variable_cache", state->netvars.cache_bytes(), budget, state->netvars.cache_len());
  return std::move(text).finish();
}

}  // namespace vorl
