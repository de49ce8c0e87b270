#include "queue/try_locked_queue.h"

#include <gtest/gtest.h>

namespace vorl {
namespace {

// The byte is a try-lock, and the length a consumer may look at without it
// is the one left at the last release.
TEST(TryLockedQueue, HoldIsExclusiveAndPublishesTheLengthOnRelease) {
  TryLockedQueue<int> queue(1, 100, 1, 2.0);
  EXPECT_TRUE(queue.seen_empty());
  {
    auto hold = queue.try_take();
    ASSERT_TRUE(hold.has_value());
    EXPECT_FALSE(queue.try_take().has_value());
    ASSERT_TRUE((*hold)->push(7, 1, 0).ok());
    EXPECT_TRUE(queue.seen_empty());  // not yet released
  }
  EXPECT_FALSE(queue.seen_empty());
  {
    auto hold = queue.try_take();
    ASSERT_TRUE(hold.has_value());
    EXPECT_EQ((*hold)->pop_front_item(), 7);
  }
  EXPECT_TRUE(queue.seen_empty());
  // A moved-from hold releases nothing; the byte is free once the new owner goes.
  {
    auto first = queue.try_take();
    ASSERT_TRUE(first.has_value());
    std::optional<TryLockedQueue<int>::Hold> moved(std::move(*first));
    first.reset();
    EXPECT_FALSE(queue.try_take().has_value());
  }
  EXPECT_TRUE(queue.try_take().has_value());
}

}  // namespace
}  // namespace vorl
