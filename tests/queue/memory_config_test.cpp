/*
 * Checks MemoryConfig validation and the byte capacity given to the ring of recently received ids.
 * That capacity is eight bytes per id, clamped to the queue budget, with an overflowing product
 * falling back to the budget.
 */
#include "queue/memory_config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/checked_math.h"

namespace vorl {
namespace {

TEST(MemoryConfig, Validity) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    MemoryConfig config;
    bool valid;
  };
  // A starting size equal to the budget is valid, and a step must be finite and at least 1.0. The
  // largest 64-bit sizes are accepted.
  const Case cases[] = {
      {"defaults", {}, true},
      {"no recent ids", {.max_recent_rx_ids = 0}, false},
      {"starting 0", {.starting_queue_size = 0}, false},
      {"starting 1", {.starting_queue_size = 1}, true},
      {"starting equals budget", {.max_queue_budget = 500, .starting_queue_size = 500}, true},
      {"starting above budget", {.max_queue_budget = 500, .starting_queue_size = 501}, false},
      {"step 1.0", {.queue_grow_step = 1.0}, true},
      {"step below 1.0", {.queue_grow_step = 0.9999}, false},
      {"step NaN", {.queue_grow_step = std::nan("")}, false},
      {"step infinite", {.queue_grow_step = kInf}, false},
      {"huge values",
       {.max_queue_budget = kU64Max, .max_recent_rx_ids = kU64Max, .starting_queue_size = kU64Max},
       true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.config.is_valid(), c.valid) << c.what;
}

TEST(MemoryConfig, RecentRingCapacity) {
  struct Case {
    uint64_t ids;
    uint64_t budget;
    uint64_t capacity;
  };
  // (2^61 - 1) × 8 is 2^64 - 8, which fits and equals kU64Max - 7. 2^61 × 8 does not fit, so the
  // budget is returned instead. 128 × 8 = 1024 stays under the default-sized budget.
  const Case cases[] = {
      {128, 102400, 1024},                  // the default ring: 128 ids
      {1, 102400, 8},                       //
      {12800, 102400, 102400},              // exactly the budget
      {12801, 102400, 102400},              // clamped to the budget
      {uint64_t{1} << 61, 102400, 102400},  // ids x 8 overflows: the budget
      {(uint64_t{1} << 61) - 1, kU64Max, kU64Max - 7},
      {128, 7, 7},  // too small for one id; pushes fail later
  };
  for (const auto& c : cases) {
    EXPECT_EQ(recent_ring_capacity({.max_queue_budget = c.budget, .max_recent_rx_ids = c.ids}), c.capacity)
        << c.ids << " ids, budget " << c.budget;
  }
}

}  // namespace
}  // namespace vorl
