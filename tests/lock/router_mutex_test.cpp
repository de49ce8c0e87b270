/*
 * Tests RouterMutex. A fault raised while a guard is held poisons the mutex for good, and holders
 * are serialised across threads.
 */
#include "lock/router_mutex.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vorl {
namespace {

TEST(RouterMutex, FaultWhileHeldPoisonsEveryLaterLock) {
  RouterMutex<std::vector<int>> mutex(2, 7);
  {
    auto guard = mutex.lock();
    guard->push_back(8);
  }
  EXPECT_FALSE(mutex.poisoned());
  // The fault escapes while the guard is still alive, and that is what poisons the mutex.
  EXPECT_THROW(
      {
        auto guard = mutex.lock();
        guard->clear();
        raise_internal_fault("half-way through");
      },
      InternalFault);
  EXPECT_TRUE(mutex.poisoned());
  // Two attempts show that a refused lock does not clear the poisoning.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      auto guard = mutex.lock();
      ADD_FAILURE() << "locked a poisoned mutex";
    } catch (const InternalFault& fault) {
      EXPECT_EQ(std::string(fault.what()), "RouterMutex poisoned");
    }
  }
}

TEST(RouterMutex, SerialisesHolders) {
  RouterMutex<uint64_t> counter(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&counter] {
      for (int i = 0; i < 20000; ++i) {
        auto guard = counter.lock();
        *guard = *guard + 1;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 4 threads times 20000 increments. Any lost update would leave fewer than 80000.
  EXPECT_EQ(*counter.lock(), 80000u);
}

}  // namespace
}  // namespace vorl
