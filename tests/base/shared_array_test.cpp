#include "base/shared_array.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vorl {
namespace {

TEST(SharedArray, CopiesShareOneAllocationAndOutliveTheOriginal) {
  SharedArray<uint32_t> copy;
  {
    const std::vector<uint32_t> ids = {7, 202, 4000000000u};
    SharedArray<uint32_t> original(ids);
    copy = original;
    EXPECT_TRUE(copy.shares_with(original));
  }
  ASSERT_EQ(copy.size(), 3u);
  EXPECT_EQ(copy[0], 7u);
  EXPECT_EQ(copy[2], 4000000000u);
}

TEST(SharedArray, EqualityComparesContentsNotIdentity) {
  SharedArray<uint64_t> a{1, 2, 3};
  SharedArray<uint64_t> b{1, 2, 3};
  SharedArray<uint64_t> c{1, 2};
  EXPECT_FALSE(a.shares_with(b));
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(SharedArray<uint64_t>(), SharedArray<uint64_t>(std::vector<uint64_t>{}));
}

TEST(SharedArray, MovedFromHandleIsEmpty) {
  SharedArray<uint32_t> a{5};
  SharedArray<uint32_t> b(std::move(a));
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): documented state
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0], 5u);
}

TEST(SharedText, HoldsArbitraryBytesIncludingZeros) {
  const std::string raw("a\0b", 3);
  SharedText text(raw);
  EXPECT_EQ(text.size(), 3u);
  EXPECT_EQ(text.view(), raw);
  EXPECT_TRUE(SharedText("").empty());
  EXPECT_EQ(SharedText("x"), SharedText("x"));
}

}  // namespace
}  // namespace vorl
