#include "queue/recent_id_ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <vector>

#include "queue/memory_config.h"

namespace vorl {
namespace {

const TelemetryError kTooLarge = TelemetryError::packet_too_large("Item exceeds maximum byte budget");

TEST(RecentIdRing, DefaultRingForgetsTheOldestBeyond128Ids) {
  RecentIdRing ring(recent_ring_capacity(MemoryConfig{}));
  EXPECT_EQ(ring.max_items(), 128u);
  for (uint64_t id = 0; id < 130; ++id) ASSERT_TRUE(ring.push(id).ok());
  EXPECT_EQ(ring.len(), 128u);
  EXPECT_EQ(ring.used_bytes(), 1024u);
  EXPECT_FALSE(ring.contains(0));
  EXPECT_FALSE(ring.contains(1));
  EXPECT_TRUE(ring.contains(2));
  EXPECT_TRUE(ring.contains(129));
}

TEST(RecentIdRing, SingleIdRingKeepsTheLatest) {
  RecentIdRing ring(recent_ring_capacity({.max_recent_rx_ids = 1}));
  ASSERT_TRUE(ring.push(10).ok());
  ASSERT_TRUE(ring.push(11).ok());
  EXPECT_EQ(ring.len(), 1u);
  EXPECT_FALSE(ring.contains(10));
  EXPECT_TRUE(ring.contains(11));
}

TEST(RecentIdRing, CapacityBelowOneIdRefusesEveryPush) {
  for (const uint64_t capacity : {1, 7}) {
    RecentIdRing ring(capacity);
    EXPECT_EQ(ring.push(1).error(), kTooLarge);
    EXPECT_EQ(ring.len(), 0u);
    EXPECT_FALSE(ring.contains(1));
  }
}

TEST(RecentIdRing, PartialSlotIsNotUsed) {
  RecentIdRing ring(23);  // room for two ids
  for (uint64_t id = 1; id <= 3; ++id) ASSERT_TRUE(ring.push(id).ok());
  EXPECT_EQ(ring.len(), 2u);
  EXPECT_EQ(ring.used_bytes(), 16u);
  EXPECT_FALSE(ring.contains(1));
}

TEST(RecentIdRing, RemovalsAfterWrapAround) {
  RecentIdRing ring(4 * 8);
  // 1..6 wraps the storage; held oldest first: 3, 4, 5, 6. Then 4 again.
  for (const uint64_t id : {1, 2, 3, 4, 5, 6}) ASSERT_TRUE(ring.push(id).ok());
  ASSERT_TRUE(ring.remove_first(3));
  ASSERT_TRUE(ring.push(4).ok());  // held: 4, 5, 6, 4
  EXPECT_TRUE(ring.remove_first(4));
  EXPECT_FALSE(ring.remove_first(99));
  EXPECT_TRUE(ring.contains(4));  // the newer occurrence stays
  EXPECT_EQ(ring.len(), 3u);
  EXPECT_EQ(ring.used_bytes(), 24u);

  ASSERT_TRUE(ring.drop_oldest());  // 5
  EXPECT_FALSE(ring.contains(5));
  ASSERT_TRUE(ring.push(7).ok());
  ASSERT_TRUE(ring.push(8).ok());
  ASSERT_TRUE(ring.push(9).ok());  // full at 6, 4, 7, 8: 6 goes
  EXPECT_FALSE(ring.contains(6));
  for (const uint64_t id : {4, 7, 8, 9}) EXPECT_TRUE(ring.contains(id)) << id;

  while (ring.drop_oldest()) {
  }
  EXPECT_EQ(ring.len(), 0u);
  EXPECT_EQ(ring.used_bytes(), 0u);
  EXPECT_FALSE(ring.remove_first(4));
}

// Against a plain list of the held ids, oldest first: a long random run of
// pushes, removals and drops over few distinct ids (so that ids repeat and
// share probe runs) must agree on every answer.
TEST(RecentIdRing, AgreesWithAPlainListOverARandomRun) {
  for (const uint64_t slots : {1u, 5u, 16u, 128u}) {
    RecentIdRing ring(slots * 8);
    std::deque<uint64_t> held;
    std::mt19937_64 random(slots);
    for (int step = 0; step < 5000; ++step) {
      const uint64_t id = random() % (3 * slots + 2);
      switch (random() % 4) {
        case 0:
        case 1:
          ASSERT_TRUE(ring.push(id).ok());
          held.push_back(id);
          if (held.size() > slots) held.pop_front();
          break;
        case 2: {
          const auto first = std::find(held.begin(), held.end(), id);
          ASSERT_EQ(ring.remove_first(id), first != held.end()) << "step " << step;
          if (first != held.end()) held.erase(first);
          break;
        }
        default:
          ASSERT_EQ(ring.drop_oldest(), !held.empty());
          if (!held.empty()) held.pop_front();
      }
      ASSERT_EQ(ring.len(), held.size());
      ASSERT_EQ(ring.contains(id), std::find(held.begin(), held.end(), id) != held.end()) << "step " << step;
      if (step % 64 != 0) continue;
      for (uint64_t probe = 0; probe < 3 * slots + 2; ++probe) {
        ASSERT_EQ(ring.contains(probe), std::find(held.begin(), held.end(), probe) != held.end())
            << "step " << step << " id " << probe;
      }
    }
  }
}

// The router's use: look an id up, and record it when unseen, the oldest
// forgotten first when full; now and then a removal of an older id. Ids are
// drawn from a pool of spread 64-bit values, so that chains of one bucket
// mix ids of every age. Checked against a plain list after every step,
// bytes included.
TEST(RecentIdRing, LookupThenRecordAgreesWithAPlainListOverSpreadIds) {
  struct Case {
    uint64_t slots;
    uint64_t pool;  // distinct ids in use
  };
  for (const Case c : {Case{2, 3}, Case{7, 40}, Case{128, 160}, Case{128, 4096}}) {
    RecentIdRing ring(c.slots * 8);
    std::deque<uint64_t> held;
    std::mt19937_64 random(c.slots * 31 + c.pool);
    std::vector<uint64_t> pool(c.pool);
    for (uint64_t& id : pool) id = random();
    const auto held_has = [&](uint64_t id) { return std::find(held.begin(), held.end(), id) != held.end(); };
    for (int step = 0; step < 8000; ++step) {
      const uint64_t id = pool[random() % pool.size()];
      if (random() % 16 == 0) {
        const auto first = std::find(held.begin(), held.end(), id);
        ASSERT_EQ(ring.remove_first(id), first != held.end()) << "step " << step;
        if (first != held.end()) held.erase(first);
      } else {
        ASSERT_EQ(ring.contains(id), held_has(id)) << "step " << step;
        if (!held_has(id)) {
          ASSERT_TRUE(ring.push(id).ok());
          held.push_back(id);
          if (held.size() > c.slots) held.pop_front();
        }
      }
      ASSERT_EQ(ring.len(), held.size());
      ASSERT_EQ(ring.used_bytes(), held.size() * 8);
      if (step % 251 != 0) continue;
      for (const uint64_t probe : pool) ASSERT_EQ(ring.contains(probe), held_has(probe)) << "step " << step;
    }
  }
}

}  // namespace
}  // namespace vorl
