#include "queue/memory_config.h"

#include <algorithm>
#include <cmath>

#include "base/checked_math.h"

namespace vorl {

bool MemoryConfig::is_valid() const {
  return max_recent_rx_ids != 0 && starting_queue_size >= 1 && starting_queue_size <= max_queue_budget &&
         std::isfinite(queue_grow_step) && queue_grow_step >= 1.0;
}

uint64_t recent_ring_capacity(const MemoryConfig& config) {
  const auto wanted = checked_mul(config.max_recent_rx_ids, kRecentIdSlot);
  // An id count too large to express in bytes simply asks for the whole budget.
  const uint64_t bytes = wanted ? std::min(*wanted, config.max_queue_budget) : config.max_queue_budget;
  return std::max<uint64_t>(bytes, 1);
}

}  // namespace vorl
