#include "lock/node_mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace vorl {
namespace {

TEST(NodeMutex, TryLockFailsWhileHeldAndSucceedsOnceReleased) {
  NodeMutex mutex;
  ASSERT_TRUE(mutex.try_lock());
  EXPECT_FALSE(mutex.try_lock());
  std::thread([&] { EXPECT_FALSE(mutex.try_lock()); }).join();
  mutex.unlock();
  std::thread([&] {
    EXPECT_TRUE(mutex.try_lock());
    mutex.unlock();
  }).join();
}

// Holders that sleep inside the lock make the others wait in the kernel,
// so that every release of a contended lock must wake one of them: a lost
// wake-up hangs the test, a broken exclusion miscounts.
TEST(NodeMutex, SleepingWaitersAreWokenAndExcluded) {
  NodeMutex mutex;
  uint64_t count = 0;
  int inside = 0;
  bool overlapped = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        std::lock_guard<NodeMutex> hold(mutex);
        if (++inside != 1) overlapped = true;
        count = count + 1;
        if (i % 100 == t) std::this_thread::sleep_for(std::chrono::microseconds(200));
        --inside;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(count, 8000u);
  EXPECT_TRUE(mutex.try_lock());
}

}  // namespace
}  // namespace vorl
