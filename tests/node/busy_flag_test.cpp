#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "node/busy_flag.h"

namespace vorl {
namespace {

bool held(const std::atomic<bool>& flag) { return SideTxBusyFlag::held_by_this_thread(flag); }

TEST(SideTxBusyFlagTest, ATakenFlagRefusesASecondTakeUntilReleased) {
  std::atomic<bool> flag{false};
  {
    std::optional<SideTxBusyFlag> busy = SideTxBusyFlag::take(flag);
    ASSERT_TRUE(busy);
    EXPECT_TRUE(flag.load());
    EXPECT_TRUE(held(flag));
    EXPECT_FALSE(SideTxBusyFlag::take(flag));
    // The refused take left the holder's record alone.
    EXPECT_TRUE(held(flag));
  }
  EXPECT_FALSE(flag.load());
  EXPECT_FALSE(held(flag));
  EXPECT_TRUE(SideTxBusyFlag::take(flag));
}

// Three nodes' flags taken one inside the other, then released in each
// order: every flag reads as held exactly while its own holder lives.
TEST(SideTxBusyFlagTest, NestedFlagsAreHeldExactlyWhileTheirHoldersLive) {
  struct Case {
    const char* name;
    int release_order[3];
  };
  const Case cases[] = {
      {"innermost first", {2, 1, 0}},
      {"outermost first", {0, 1, 2}},
      {"middle first", {1, 0, 2}},
      {"middle then innermost", {1, 2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> flags[3] = {false, false, false};
    // Holders do not move: each is built where it stays, and released by reset.
    std::unique_ptr<std::optional<SideTxBusyFlag>> holders[3];
    for (int i = 0; i < 3; ++i) {
      holders[i].reset(new std::optional<SideTxBusyFlag>(SideTxBusyFlag::take(flags[i])));
      ASSERT_TRUE(holders[i]->has_value());
    }
    bool live[3] = {true, true, true};
    for (int step = 0; step < 3; ++step) {
      const int i = c.release_order[step];
      holders[i].reset();
      live[i] = false;
      for (int j = 0; j < 3; ++j) {
        EXPECT_EQ(held(flags[j]), live[j]) << "flag " << j << " after releasing " << i;
        EXPECT_EQ(flags[j].load(), live[j]) << "flag " << j << " after releasing " << i;
      }
      // A flag taken again after an early release joins the chain and leaves it.
      if (step == 0) {
        std::optional<SideTxBusyFlag> again = SideTxBusyFlag::take(flags[i]);
        ASSERT_TRUE(again);
        EXPECT_TRUE(held(flags[i]));
      }
      EXPECT_FALSE(held(flags[i]));
    }
  }
}

TEST(SideTxBusyFlagTest, AnotherThreadSeesTheFlagTakenButNotAsItsOwn) {
  std::atomic<bool> flag{false};
  std::optional<SideTxBusyFlag> busy = SideTxBusyFlag::take(flag);
  ASSERT_TRUE(busy);
  bool held_there = true;
  bool taken_there = true;
  std::thread other([&] {
    held_there = held(flag);
    taken_there = SideTxBusyFlag::take(flag).has_value();
  });
  other.join();
  EXPECT_FALSE(held_there);
  EXPECT_FALSE(taken_there);
  EXPECT_TRUE(held(flag));
}

}  // namespace
}  // namespace vorl
