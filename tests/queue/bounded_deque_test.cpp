#include "queue/bounded_deque.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "queue/memory_config.h"

namespace vorl {
namespace {

using IntQueue = BoundedDeque<int>;

std::vector<int> items_of(const IntQueue& queue) {
  std::vector<int> items;
  for (const auto& entry : queue) items.push_back(entry.item);
  return items;
}

const TelemetryError kSaturated = TelemetryError::io("priority queue saturated");
const TelemetryError kTooLarge = TelemetryError::packet_too_large("Item exceeds maximum byte budget");

TEST(BoundedDeque, RouterRxQueueGrowsByDefaultStepUpToItsItemCap) {
  const MemoryConfig config;
  IntQueue queue(kRouterRxSlot, config.max_queue_budget, config.starting_queue_size, config.queue_grow_step);
  EXPECT_EQ(queue.max_items(), 556u);
  std::vector<uint64_t> capacities = {queue.capacity()};
  for (int i = 0; i < 600; ++i) {
    ASSERT_TRUE(queue.push(i, 1, 0).ok()) << i;
    if (queue.capacity() != capacities.back()) capacities.push_back(queue.capacity());
  }
  EXPECT_EQ(capacities, (std::vector<uint64_t>{1, 4, 13, 42, 135, 432, 556}));
  // At the item cap the newest equal-priority item is the tail that gives way.
  EXPECT_EQ(queue.len(), 556u);
  EXPECT_EQ(queue.front().item, 0);
  EXPECT_EQ(queue.at(554).item, 554);
  EXPECT_EQ(queue.back().item, 599);
  EXPECT_EQ(queue.used_bytes(), 556u);
}

TEST(BoundedDeque, GrowthFactorIsClampedFixedPoint) {
  // From 1024 slots one growth step lands on the fixed-point numerator itself.
  struct Case {
    double step;
    uint64_t capacity_after_growth;
  };
  const Case cases[] = {
      {1.0, 1024},  // exactly 1.0: never grows
      {1.005, 1034}, {1.01, 1034},  {3.2, 3276},
      {16.0, 16384}, {20.0, 16384}, {std::numeric_limits<double>::infinity(), 16384},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    IntQueue queue(1, 1 << 20, 1024, c.step);
    ASSERT_EQ(queue.capacity(), 1024u);
    for (int i = 0; i < 1025; ++i) ASSERT_TRUE(queue.push(i, 1, 0).ok());
    EXPECT_EQ(queue.capacity(), c.capacity_after_growth);
    EXPECT_EQ(queue.len(), c.step == 1.0 ? 1024u : 1025u);
  }
}

TEST(BoundedDeque, FixedStepKeepsRouterRxQueueAtOneItem) {
  const MemoryConfig config;
  IntQueue queue(kRouterRxSlot, config.max_queue_budget, config.starting_queue_size, 1.0);
  ASSERT_TRUE(queue.push(1, 10, 0).ok());
  ASSERT_TRUE(queue.push(2, 10, 5).ok());  // evicts 1
  EXPECT_EQ(queue.push(3, 10, 0).error(), kSaturated);
  EXPECT_EQ(items_of(queue), std::vector<int>{2});
  EXPECT_EQ(queue.capacity(), 1u);
  EXPECT_EQ(queue.used_bytes(), 10u);
}

TEST(BoundedDeque, HighestPriorityFirstAndArrivalOrderAmongEquals) {
  IntQueue queue(1, 1000, 1, 3.2);
  const std::pair<int, uint8_t> pushes[] = {{1, 10}, {2, 254}, {3, 10}, {4, 0}, {5, 254}, {6, 255}, {7, 10}, {8, 0}};
  for (const auto& [item, priority] : pushes) ASSERT_TRUE(queue.push(item, 1, priority).ok());
  EXPECT_EQ(items_of(queue), (std::vector<int>{6, 2, 5, 1, 3, 7, 4, 8}));
  EXPECT_EQ(queue.front().priority, 255);
  EXPECT_EQ(queue.back().priority, 0);
}

// Whatever limit is reached (bytes, item count, fixed capacity), the tail
// decides: it yields to an item of equal or higher priority, except that two
// 254 items never displace each other.
TEST(BoundedDeque, TailEvictionRule) {
  enum class Limit { Bytes, Items, FixedCapacity };
  const auto full_queue = [](Limit limit, uint8_t tail_priority) {
    // Each queue holds exactly one item of cost 10.
    IntQueue queue = limit == Limit::Bytes   ? IntQueue(1, 10, 10, 3.2)
                     : limit == Limit::Items ? IntQueue(100, 199, 100, 3.2)
                                             : IntQueue(1, 100, 1, 1.0);
    EXPECT_TRUE(queue.push(1, 10, tail_priority).ok());
    return queue;
  };
  struct Case {
    uint8_t tail;
    uint8_t incoming;
    bool admitted;
  };
  const Case cases[] = {
      {254, 254, false}, {254, 255, true}, {254, 253, false}, {255, 253, false}, {255, 255, true},
      {0, 0, true},      {7, 8, true},     {8, 7, false},     {253, 253, true},
  };
  for (const Limit limit : {Limit::Bytes, Limit::Items, Limit::FixedCapacity}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "limit " << static_cast<int>(limit) << ", tail " << int{c.tail}
                                      << ", incoming " << int{c.incoming});
      IntQueue queue = full_queue(limit, c.tail);
      const auto result = queue.push(2, 10, c.incoming);
      if (c.admitted) {
        EXPECT_TRUE(result.ok());
        EXPECT_EQ(items_of(queue), std::vector<int>{2});
      } else {
        EXPECT_EQ(result.error(), kSaturated);
        EXPECT_EQ(items_of(queue), std::vector<int>{1});
      }
      EXPECT_EQ(queue.used_bytes(), 10u);
    }
  }
}

TEST(BoundedDeque, FailedPushKeepsTheEvictionsItMadeAndDropsItsItem) {
  BoundedDeque<std::shared_ptr<int>> queue(1, 10, 10, 3.2);
  auto head = std::make_shared<int>(1);
  auto first_tail = std::make_shared<int>(2);
  auto second_tail = std::make_shared<int>(3);
  ASSERT_TRUE(queue.push(head, 4, 9).ok());
  ASSERT_TRUE(queue.push(first_tail, 3, 1).ok());
  ASSERT_TRUE(queue.push(second_tail, 3, 1).ok());
  auto incoming = std::make_shared<int>(4);
  // Needs 9 bytes: both priority-1 tails go, then the priority-9 head refuses.
  EXPECT_EQ(queue.push(incoming, 9, 5).error(), kSaturated);
  ASSERT_EQ(queue.len(), 1u);
  EXPECT_EQ(queue.front().item, head);
  EXPECT_EQ(queue.used_bytes(), 4u);
  // Evicted and refused items are released, not kept anywhere.
  EXPECT_EQ(first_tail.use_count(), 1);
  EXPECT_EQ(second_tail.use_count(), 1);
  EXPECT_EQ(incoming.use_count(), 1);
}

TEST(BoundedDeque, LimitsAreInclusive) {
  IntQueue queue(1, 10, 10, 3.2);
  ASSERT_TRUE(queue.push(1, 10, 0).ok());
  queue.clear();
  ASSERT_TRUE(queue.push(1, 4, 0).ok());
  ASSERT_TRUE(queue.push(2, 6, 0).ok());  // exactly the remaining room: no eviction
  EXPECT_EQ(items_of(queue), (std::vector<int>{1, 2}));
  EXPECT_EQ(queue.used_bytes(), 10u);
  // Above the queue's own limit: refused before any eviction.
  EXPECT_EQ(queue.push(3, 11, 255).error(), kTooLarge);
  EXPECT_EQ(items_of(queue), (std::vector<int>{1, 2}));

  IntQueue two_items(5, 10, 10, 3.2);
  ASSERT_EQ(two_items.max_items(), 2u);
  ASSERT_TRUE(two_items.push(1, 1, 1).ok());
  ASSERT_TRUE(two_items.push(2, 1, 1).ok());
  EXPECT_EQ(two_items.push(3, 1, 0).error(), kSaturated);
  EXPECT_EQ(items_of(two_items), (std::vector<int>{1, 2}));
}

TEST(BoundedDeque, RemovalsSubtractTheirCost) {
  BoundedDeque<std::unique_ptr<int>> queue(1, 100, 100, 3.2);
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(queue.push(std::make_unique<int>(i), uint64_t(i + 1), 0).ok());
  ASSERT_EQ(queue.used_bytes(), 21u);

  EXPECT_EQ(*queue.pop_front()->item, 0);
  EXPECT_EQ(*queue.pop_back()->item, 5);
  EXPECT_EQ(queue.used_bytes(), 14u);  // 2 + 3 + 4 + 5

  auto removed = queue.remove(1);
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(*removed->item, 2);
  EXPECT_EQ(removed->cost, 3u);
  EXPECT_FALSE(queue.remove(3).has_value());
  EXPECT_EQ(queue.used_bytes(), 11u);

  // Left: 1, 3, 4 (costs 2, 4, 5).
  EXPECT_EQ(queue.remove_if([](const auto& entry) { return *entry.item % 2 == 1; }), 2u);
  ASSERT_EQ(queue.len(), 1u);
  EXPECT_EQ(*queue.front().item, 4);
  EXPECT_EQ(queue.used_bytes(), 5u);

  queue.clear();
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(queue.used_bytes(), 0u);
  EXPECT_FALSE(queue.pop_front().has_value());
  EXPECT_FALSE(queue.pop_back().has_value());
  EXPECT_THROW((void)queue.front(), InternalFault);
}

TEST(BoundedDeque, ConstructionChecksAndInitialCapacity) {
  struct Case {
    uint64_t slot, max_bytes, starting;
    double step;
    std::string fault;  // empty: constructed
    uint64_t capacity, max_items;
  };
  const Case cases[] = {
      {184, 100, 101, 3.2, "starting_bytes (101) must be less than max_bytes (100) to avoid conflicts"},
      {184, 0, 1, 0.5, "starting_bytes (1) must be less than max_bytes (0) to avoid conflicts"},
      {184, 0, 0, 3.2, "max_bytes must be greater than 0"},
      {184, 1000, 10, 0.999, "grow_mult must be at least 1.0"},
      {184, 1000, 10, std::nan(""), "grow_mult must be at least 1.0"},
      {184, 100, 100, 3.2, "", 1, 1},  // equal sizes accepted; a single slot below the slot size
      {184, 102400, 128, 1.0, "", 1, 556},
      {184, 102400, 1000, 3.2, "", 5, 556},
      {192, 102400, 102400, 3.2, "", 533, 533},
      {8, 1024, 1024, 3.2, "", 128, 128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.slot << " " << c.max_bytes << " " << c.starting << " " << c.step);
    if (!c.fault.empty()) {
      try {
        IntQueue queue(c.slot, c.max_bytes, c.starting, c.step);
        ADD_FAILURE() << "constructed";
      } catch (const InternalFault& fault) {
        EXPECT_EQ(std::string(fault.what()), c.fault);
      }
      continue;
    }
    IntQueue queue(c.slot, c.max_bytes, c.starting, c.step);
    EXPECT_EQ(queue.capacity(), c.capacity);
    EXPECT_EQ(queue.max_items(), c.max_items);
    EXPECT_EQ(queue.max_bytes(), c.max_bytes);
  }
}

}  // namespace
}  // namespace vorl
