// How many bytes each of a relay's stores uses and may use.
#include "config/schema_registry.h"
#include "discovery/topology.h"
#include "relay/relay.h"
#include "stats/memory_layout_json.h"

namespace vorl {

std::string Relay::export_memory_layout_json() {
  // Formatted under the lock so that every figure is of one moment; the
  // schema figure takes the registry lock inside it.
  auto state = state_.lock();
  const uint64_t budget = state->memory.max_queue_budget;
  const uint64_t schema_bytes = schema_registry().byte_size();
  MemoryLayoutText text("relay");
  text.store("shared_queue", state->shared_total(schema_bytes), budget);
  text.store("rx_queue", state->rx_queue.used_bytes(), state->rx_queue.max_bytes(), state->rx_queue.len());
  text.store("tx_queue", state->tx_queue.used_bytes(), state->tx_queue.max_bytes(), state->tx_queue.len());
  text.store("replay_queue", state->replay_queue.used_bytes(), state->replay_queue.max_bytes(),
             state->replay_queue.len());
  text.store("recent_rx", state->recent_ids.used_bytes(), state->recent_ids.capacity_bytes(),
             state->recent_ids.len());
  text.store("reliable_rx_buffer", state->reliable.rx_buffered_bytes(), budget, state->reliable.rx_buffered_frames());
  text.store("discovery", relay_topology_estimated_bytes(state->discovery.routes), budget);
  text.store("schema", schema_bytes, budget);
  return std::move(text).finish();
}

}  // namespace vorl
