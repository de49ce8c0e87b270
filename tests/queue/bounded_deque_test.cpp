/*
 * Tests BoundedDeque, a priority queue bounded by a byte budget, an item cap derived from a
 * per-slot size, and a slot capacity that grows by a clamped factor. The tests cover the growth
 * steps, the tail eviction rule that decides whether a push over a limit may displace entries,
 * removals that subtract each entry's cost from used_bytes, and the constructor's checks.
 * SortedListModel restates the ordering, eviction and starvation rules over a plain vector. The
 * last test runs random pushes, pops, removals and filters against both, and compares contents,
 * costs and priority presence after every step.
 */
#include "queue/bounded_deque.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "queue/memory_config.h"
#include "queue/starvation_pop.h"

namespace vorl {
namespace {

using IntQueue = BoundedDeque<int>;

// Iterating the queue yields entries in pop order, highest priority first.
std::vector<int> items_of(const IntQueue& queue) {
  std::vector<int> items;
  for (const auto& entry : queue) items.push_back(entry.item);
  return items;
}

// These are the two errors a push can return: saturation when the tail will not yield, and
// too-large when one item's cost exceeds the queue's byte budget.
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
  // Each expected step is about 3.2 times the last, rounded up: 1, 4, 13, 42, 135, 432. The next
  // step would pass the 556 item cap, so growth stops at the cap.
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
  // The factor is kept as a numerator over 1024, rounded down and clamped. 3.2 gives 3276, 16 and
  // above give 16384, and a step just above 1.0 (1.005 would give 1029) is raised to 1034. From
  // 1024 slots, one step of 1.005 therefore adds ten slots.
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
    // With step 1.0 the 1025th push finds the capacity full and, having equal priority, evicts the
    // tail, so the length stays 1024.
    EXPECT_EQ(queue.len(), c.step == 1.0 ? 1024u : 1025u);
  }
}

TEST(BoundedDeque, FixedStepKeepsRouterRxQueueAtOneItem) {
  const MemoryConfig config;
  // A step of exactly 1.0 keeps the capacity computed from the starting size, here one slot, for
  // the queue's whole life.
  IntQueue queue(kRouterRxSlot, config.max_queue_budget, config.starting_queue_size, 1.0);
  ASSERT_TRUE(queue.push(1, 10, 0).ok());
  ASSERT_TRUE(queue.push(2, 10, 5).ok());  // evicts 1
  // The tail now has priority 5, which is above the incoming 0, so nothing may be displaced.
  EXPECT_EQ(queue.push(3, 10, 0).error(), kSaturated);
  EXPECT_EQ(items_of(queue), std::vector<int>{2});
  EXPECT_EQ(queue.capacity(), 1u);
  EXPECT_EQ(queue.used_bytes(), 10u);
}

TEST(BoundedDeque, HighestPriorityFirstAndArrivalOrderAmongEquals) {
  // One starting slot with growth lets every push fit, so this test checks only ordering.
  IntQueue queue(1, 1000, 1, 3.2);
  const std::pair<int, uint8_t> pushes[] = {{1, 10}, {2, 254}, {3, 10}, {4, 0}, {5, 254}, {6, 255}, {7, 10}, {8, 0}};
  for (const auto& [item, priority] : pushes) ASSERT_TRUE(queue.push(item, 1, priority).ok());
  // 255 comes before 254, 254 before 10, and 10 before 0; within each priority, items keep their
  // push order.
  EXPECT_EQ(items_of(queue), (std::vector<int>{6, 2, 5, 1, 3, 7, 4, 8}));
  EXPECT_EQ(queue.front().priority, 255);
  EXPECT_EQ(queue.back().priority, 0);
}

// Whatever limit is reached (bytes, item count, fixed capacity), the tail
// decides: it yields to an item of equal or higher priority, except that two
// 254 items never displace each other.
TEST(BoundedDeque, TailEvictionRule) {
  enum class Limit { Bytes, Items, FixedCapacity };
  // Each variant reaches a different limit with one cost-10 item: a byte budget of 10, an item cap
  // of 199 / 100 = 1, or a single slot that a step of 1.0 never grows.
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
  // A push is admitted exactly when the tail's priority is at or below the incoming one, except
  // for 254 against 254; 255 against 255 is admitted.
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
      // Either way one cost-10 item remains, so the byte count stays at 10.
      EXPECT_EQ(queue.used_bytes(), 10u);
    }
  }
}

TEST(BoundedDeque, FailedPushKeepsTheEvictionsItMadeAndDropsItsItem) {
  // Shared pointers let the test count the references the queue still holds after the failed push.
  BoundedDeque<std::shared_ptr<int>> queue(1, 10, 10, 3.2);
  auto head = std::make_shared<int>(1);
  auto first_tail = std::make_shared<int>(2);
  auto second_tail = std::make_shared<int>(3);
  // Costs 4 + 3 + 3 fill the budget of 10.
  ASSERT_TRUE(queue.push(head, 4, 9).ok());
  ASSERT_TRUE(queue.push(first_tail, 3, 1).ok());
  ASSERT_TRUE(queue.push(second_tail, 3, 1).ok());
  auto incoming = std::make_shared<int>(4);
  // Needs 9 bytes: both priority-1 tails go, then the priority-9 head refuses.
  EXPECT_EQ(queue.push(incoming, 9, 5).error(), kSaturated);
  ASSERT_EQ(queue.len(), 1u);
  EXPECT_EQ(queue.front().item, head);
  // Only the head's cost of 4 is still counted; the two evictions are not undone.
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

  // Slot 5 with a budget of 10 gives a cap of two items, so the third push is refused by the item
  // limit while bytes are still free; the tail's priority 1 is above the incoming 0.
  IntQueue two_items(5, 10, 10, 3.2);
  ASSERT_EQ(two_items.max_items(), 2u);
  ASSERT_TRUE(two_items.push(1, 1, 1).ok());
  ASSERT_TRUE(two_items.push(2, 1, 1).ok());
  EXPECT_EQ(two_items.push(3, 1, 0).error(), kSaturated);
  EXPECT_EQ(items_of(two_items), (std::vector<int>{1, 2}));
}

TEST(BoundedDeque, RemovalsSubtractTheirCost) {
  // unique_ptr items show that a removal hands the entry back by move, together with its cost.
  BoundedDeque<std::unique_ptr<int>> queue(1, 100, 100, 3.2);
  // Costs 1 through 6 total 21.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(queue.push(std::make_unique<int>(i), uint64_t(i + 1), 0).ok());
  ASSERT_EQ(queue.used_bytes(), 21u);

  EXPECT_EQ(*queue.pop_front()->item, 0);
  EXPECT_EQ(*queue.pop_back()->item, 5);
  EXPECT_EQ(queue.used_bytes(), 14u);  // 2 + 3 + 4 + 5

  // remove takes an index in pop order. Index 1 is item 2 with cost 3, which takes 14 down to 11.
  auto removed = queue.remove(1);
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(*removed->item, 2);
  EXPECT_EQ(removed->cost, 3u);
  // After that removal three entries remain, so index 3 is past the end and nothing is returned.
  EXPECT_FALSE(queue.remove(3).has_value());
  EXPECT_EQ(queue.used_bytes(), 11u);

  // Left: 1, 3, 4 (costs 2, 4, 5).
  EXPECT_EQ(queue.remove_if([](const auto& entry) { return *entry.item % 2 == 1; }), 2u);
  // Items 1 and 3 are odd, so two entries go and their costs 2 + 4 come off, leaving item 4 with
  // cost 5.
  ASSERT_EQ(queue.len(), 1u);
  EXPECT_EQ(*queue.front().item, 4);
  EXPECT_EQ(queue.used_bytes(), 5u);

  queue.clear();
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(queue.used_bytes(), 0u);
  EXPECT_FALSE(queue.pop_front().has_value());
  EXPECT_FALSE(queue.pop_back().has_value());
  // On an empty queue the pop methods return an empty optional, but front() throws InternalFault.
  EXPECT_THROW((void)queue.front(), InternalFault);
}

TEST(BoundedDeque, ConstructionChecksAndInitialCapacity) {
  struct Case {
    uint64_t slot, max_bytes, starting;
    double step;
    std::string fault;  // empty: constructed
    uint64_t capacity, max_items;
  };
  // The starting-size check runs before the positive-budget check, as the second case shows with a
  // budget of 0 and 1 starting byte. NaN is rejected with the same message as a step below 1.0.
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
    // Capacity is starting / slot and max_items is max_bytes / slot, both rounded down and at
    // least 1. For example 1000/184 gives 5, 102400/184 gives 556 and 102400/192 gives 533, while
    // 100/184 rounds to 0, so both become 1.
    IntQueue queue(c.slot, c.max_bytes, c.starting, c.step);
    EXPECT_EQ(queue.capacity(), c.capacity);
    EXPECT_EQ(queue.max_items(), c.max_items);
    EXPECT_EQ(queue.max_bytes(), c.max_bytes);
  }
}

// The queue keeps its entries in one ring per priority. Every way in and out
// is checked here against a plain sorted list that follows the order rules
// directly: highest priority first, arrival order among equals, tail
// eviction, and the transmit pop that serves the oldest entry of the lowest
// priority after eight front pops made while it waited.
class SortedListModel {
 public:
  // Mirrors a queue entry: the item, its byte cost and its priority.
  struct Entry {
    int item;
    uint64_t cost;
    uint8_t priority;
  };

  // Inserting before the first entry of strictly lower priority keeps the vector sorted high to
  // low and places a new item after its equals, which preserves arrival order.
  void push(int item, uint64_t cost, uint8_t priority) {
    auto at = entries_.begin();
    while (at != entries_.end() && at->priority >= priority) ++at;
    entries_.insert(at, {item, cost, priority});
  }
  Entry take(size_t index) {
    const Entry entry = entries_[index];
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
    return entry;
  }
  // If something lower than the front waits and eight pops have already gone by, the oldest entry
  // of the lowest priority is served and the count resets. Otherwise the front is served; the
  // count rises by one, stopping at 255, while something lower waits, and drops to 0 when nothing
  // does.
  std::optional<int> pop_guarding_starvation(uint8_t& starvation) {
    if (entries_.empty()) return std::nullopt;
    const uint8_t front = entries_.front().priority;
    uint8_t lowest = front;
    for (const Entry& entry : entries_) lowest = std::min(lowest, entry.priority);
    if (lowest < front && starvation >= 8) {
      starvation = 0;
      // The loop always ends, because lowest was taken from these entries and so one of them has
      // that priority.
      for (size_t i = 0;; ++i) {
        if (entries_[i].priority == lowest) return take(i).item;
      }
    }
    starvation = lowest < front ? static_cast<uint8_t>(std::min(starvation + 1, 255)) : 0;
    return take(0).item;
  }
  std::vector<int> items() const {
    std::vector<int> items;
    for (const Entry& entry : entries_) items.push_back(entry.item);
    return items;
  }
  uint64_t used_bytes() const {
    uint64_t total = 0;
    for (const Entry& entry : entries_) total += entry.cost;
    return total;
  }
  std::vector<Entry>& entries() { return entries_; }

 private:
  std::vector<Entry> entries_;
};

TEST(BoundedDeque, TransmitPopOrderAcrossPriorities) {
  struct Case {
    std::string what;
    std::vector<std::pair<int, uint8_t>> pushes;  // item, priority
    std::vector<int> popped;
  };
  // In the third case, items 2 to 9 are eight pops at 250 while item 1 waits, so the ninth pop
  // serves item 1, then 10, then 11. In the fourth case item 1 at priority 5 is the lowest, so it
  // leaves ahead of item 2 at 100.
  const std::vector<Case> cases = {
      {"equal priorities leave in arrival order", {{1, 7}, {2, 7}, {3, 7}}, {1, 2, 3}},
      {"highest first, whatever the arrival", {{1, 3}, {2, 200}, {3, 3}, {4, 255}, {5, 200}}, {4, 2, 5, 1, 3}},
      {"the ninth pop serves the oldest of the lowest",
       {{1, 10}, {2, 250}, {3, 250}, {4, 250}, {5, 250}, {6, 250}, {7, 250}, {8, 250}, {9, 250}, {10, 250}, {11, 10}},
       {2, 3, 4, 5, 6, 7, 8, 9, 1, 10, 11}},
      {"a middle priority is not what the rule serves",
       {{1, 5}, {2, 100}, {3, 200}, {4, 200}, {5, 200}, {6, 200}, {7, 200}, {8, 200}, {9, 200}, {10, 200}, {11, 200}},
       {3, 4, 5, 6, 7, 8, 9, 10, 1, 11, 2}},
      {"the count is only kept while a lower priority waits",
       {{1, 9}, {2, 9}, {3, 9}, {4, 9}, {5, 9}, {6, 9}, {7, 9}, {8, 9}, {9, 9}, {10, 9}},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IntQueue queue(1, 1000, 1, 3.2);
    for (const auto& [item, priority] : c.pushes) ASSERT_TRUE(queue.push(item, 1, priority).ok());
    uint8_t starvation = 0;
    std::vector<int> popped;
    while (auto item = pop_guarding_starvation(queue, starvation, [](int) { return false; })) popped.push_back(*item);
    EXPECT_EQ(popped, c.popped);
    // Every item costs 1, so draining the queue must bring the used bytes back to 0.
    EXPECT_EQ(queue.used_bytes(), 0u);
  }
}

TEST(BoundedDeque, AgreesWithASortedListOverRandomOperations) {
  // A fixed seed makes any failing round reproducible.
  std::mt19937 random(20261215);
  const auto below = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    // A tight byte budget now and then, so that pushes evict tails and fail.
    const uint64_t budget = round % 3 == 0 ? 60 : 100000;
    // With one-byte slots the item cap equals the budget and every cost is at least 1, so the byte
    // budget is the limit that is met. A budget of 60 against costs of 1 to 9 fills within a few
    // pushes.
    IntQueue queue(1, budget, 1, 3.2);
    SortedListModel model;
    uint8_t starvation = 0;
    uint8_t model_starvation = 0;
    // A few priorities, so that runs of equals and the starvation rule both occur.
    const uint8_t priorities[] = {0, 3, 3, 100, 200, 253, 254, 255};
    for (int step = 0; step < 400; ++step) {
      const uint32_t op = below(10);
      if (op < 5) {
        const int item = round * 1000 + step;
        const uint64_t cost = 1 + below(9);
        const uint8_t priority = priorities[below(8)];
        std::vector<int> evicted;
        // The callback receives each entry the push evicts, in eviction order, including on a push
        // that is then refused.
        const Result<void> pushed =
            queue.push(item, cost, priority, [&](const IntQueue::Entry& entry) { evicted.push_back(entry.item); });
        // The model evicts its tail the same way: the lowest and newest, while it yields.
        std::vector<int> model_evicted;
        bool refused = false;
        // Like the queue, the model evicts from the tail until the new cost fits and keeps those
        // evictions if a tail refuses. It never needs a too-large check, because costs stay below
        // every budget used.
        while (model.used_bytes() + cost > budget && !model.entries().empty()) {
          const uint8_t tail = model.entries().back().priority;
          if (tail > priority || (tail == 254 && priority == 254)) {
            refused = true;
            break;
          }
          model_evicted.push_back(model.take(model.entries().size() - 1).item);
        }
        if (!refused) model.push(item, cost, priority);
        EXPECT_EQ(pushed.ok(), !refused);
        EXPECT_EQ(evicted, model_evicted);
      } else if (op < 8) {
        EXPECT_EQ(pop_guarding_starvation(queue, starvation, [](int) { return false; }),
                  model.pop_guarding_starvation(model_starvation));
        // The counters are compared as well, so a drift in the count shows up before it changes
        // which item leaves.
        EXPECT_EQ(starvation, model_starvation);
      } else if (op == 8 && !model.entries().empty()) {
        const size_t index = below(static_cast<uint32_t>(model.entries().size()));
        // Index access and index removal both follow pop order.
        EXPECT_EQ(queue.at(index).item, model.entries()[index].item);
        EXPECT_EQ(queue.remove(index)->item, model.take(index).item);
      } else if (op == 9) {
        // Removes either all odd or all even items, chosen at random.
        const int odd = static_cast<int>(below(2));
        const auto pick = [&](int item) { return item % 2 == odd; };
        const size_t removed = queue.remove_if([&](const IntQueue::Entry& entry) { return pick(entry.item); });
        EXPECT_EQ(removed,
                  static_cast<size_t>(std::erase_if(model.entries(), [&](const auto& e) { return pick(e.item); })));
      }
      // ASSERT ends the round at the first divergence, so later steps do not pile up failures.
      ASSERT_EQ(items_of(queue), model.items()) << "step " << step;
      ASSERT_EQ(queue.len(), model.entries().size());
      ASSERT_EQ(queue.used_bytes(), model.used_bytes());
      if (!queue.empty()) {
        EXPECT_EQ(queue.front().item, model.entries().front().item);
        EXPECT_EQ(queue.back().item, model.entries().back().item);
      }
      // At, between and across the 64-priority words of the bit set.
      for (const uint8_t at : {0, 1, 3, 63, 64, 101, 128, 200, 201, 253, 254, 255}) {
        // The model answers by scanning for any entry at or above the priority.
        const bool model_holds =
            std::ranges::any_of(model.entries(), [&](const auto& entry) { return entry.priority >= at; });
        EXPECT_EQ(queue.holds_at_or_above(at), model_holds) << "priority " << int{at};
      }
    }
  }
}

}  // namespace
}  // namespace vorl
