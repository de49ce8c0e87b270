#include "base/guarded.h"

#include <gtest/gtest.h>

#include <shared_mutex>
#include <stdexcept>

namespace vorl {
namespace {

TEST(Guarded, WriterLeavingByExceptionPoisonsTheLock) {
  Guarded<int> value(1);
  EXPECT_FALSE(value.poisoned());
  try {
    auto guard = value.lock();
    *guard = 2;
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(value.poisoned());
  auto guard = value.lock();
  EXPECT_TRUE(guard.poisoned());
  EXPECT_EQ(*guard, 2);  // the value stays reachable for those who can cope
}

TEST(Guarded, ExceptionsOutsideTheHoldOrInReadersDoNotPoison) {
  Guarded<int, std::shared_mutex> value(1);
  try {
    throw std::runtime_error("before");
  } catch (const std::runtime_error&) {
    // A guard taken and released while an exception is already in flight.
    auto guard = value.lock();
    *guard = 3;
  }
  try {
    auto guard = value.lock_shared();
    throw std::runtime_error("reader failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(value.poisoned());
  EXPECT_EQ(*value.lock_shared(), 3);
}

// Counts the holds taken and not yet released.
struct CountingMutex {
  static inline int held = 0;
  static inline int shared_held = 0;
  void lock() { ++held; }
  void unlock() { --held; }
  void lock_shared() { ++shared_held; }
  void unlock_shared() { --shared_held; }
};

TEST(Guarded, AMovedGuardIsReleasedOnceByItsLastOwner) {
  Guarded<int, CountingMutex> value(1);
  {
    auto first = value.lock();
    auto second = std::move(first);
    EXPECT_EQ(CountingMutex::held, 1);
    {
      auto last = std::move(second);
      *last = 2;
    }
    EXPECT_EQ(CountingMutex::held, 0);
  }
  EXPECT_EQ(CountingMutex::held, 0);  // the guards moved from released nothing
  {
    auto reader = value.lock_shared();
    auto moved = std::move(reader);
    EXPECT_EQ(*moved, 2);
    EXPECT_EQ(CountingMutex::shared_held, 1);
    EXPECT_EQ(CountingMutex::held, 0);
  }
  EXPECT_EQ(CountingMutex::shared_held, 0);
}

}  // namespace
}  // namespace vorl
