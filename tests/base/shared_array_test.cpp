#include "base/shared_array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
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

// Lists on both sides of the inline limit (three u32 ids stay inside the
// handle, four take a block): every operation keeps the contents, and
// `shares_with` holds exactly for handles of one copy. Run under ASan, the
// table also checks that no block is freed early or leaked.
TEST(SharedArray, OperationsAcrossTheInlineLimit) {
  const std::vector<std::vector<uint32_t>> lists = {{}, {1}, {1, 2, 3}, {1, 2, 3, 4}, std::vector<uint32_t>(40, 9)};
  for (const std::vector<uint32_t>& ids : lists) {
    SCOPED_TRACE(ids.size());
    const auto holds = [&](const SharedArray<uint32_t>& array) {
      return std::vector<uint32_t>(array.begin(), array.end()) == ids;
    };
    SharedArray<uint32_t> original(ids);
    ASSERT_TRUE(holds(original));
    EXPECT_EQ(original.empty(), ids.empty());

    SharedArray<uint32_t> copy = original;
    EXPECT_TRUE(holds(copy));
    EXPECT_TRUE(copy.shares_with(original));

    // Equal contents built apart share only while they live in the handle.
    const SharedArray<uint32_t> twin(ids);
    EXPECT_EQ(twin, original);
    EXPECT_EQ(twin.shares_with(original), ids.size() <= 3);

    SharedArray<uint32_t> moved = std::move(copy);
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): documented state
    EXPECT_TRUE(holds(moved));
    EXPECT_TRUE(moved.shares_with(original));

    SharedArray<uint32_t>& alias = moved;
    moved = alias;
    EXPECT_TRUE(holds(moved));
    moved = std::move(alias);
    EXPECT_TRUE(holds(moved));

    // Replaced by each list in turn (inline by heap and back); the original
    // stays intact whatever its copies become.
    for (const std::vector<uint32_t>& other : lists) {
      moved = SharedArray<uint32_t>(other);
      EXPECT_EQ(std::vector<uint32_t>(moved.begin(), moved.end()), other);
      EXPECT_EQ(moved.shares_with(original), other == ids && ids.size() <= 3);
      EXPECT_EQ(moved == original, other == ids);
    }
    EXPECT_TRUE(holds(original));

    const SharedArray<uint32_t> built =
        SharedArray<uint32_t>::build(ids.size(), [&](uint32_t* out) { std::copy(ids.begin(), ids.end(), out); });
    EXPECT_EQ(built, original);
  }
}

TEST(SharedArray, UnequalShortListsNeverShare) {
  const SharedArray<uint32_t> a{1, 2};
  for (const SharedArray<uint32_t>& b : {SharedArray<uint32_t>{1}, SharedArray<uint32_t>{1, 2, 0},
                                         SharedArray<uint32_t>{2, 1}, SharedArray<uint32_t>{}}) {
    EXPECT_FALSE(a.shares_with(b));
    EXPECT_NE(a, b);
  }
}

TEST(SharedText, CopiesShareTheirBlock) {
  // Texts always live in blocks, however short.
  for (const std::string& raw : {std::string(), std::string("x"), std::string(15, 'a'), std::string(16, 'a'),
                                 std::string("0123456789\0abcd", 15), std::string(100, 'z')}) {
    SCOPED_TRACE(raw.size());
    SharedText text(raw);
    EXPECT_EQ(text.view(), raw);
    SharedText copy;
    copy = text;
    EXPECT_TRUE(copy.shares_with(text));
    EXPECT_EQ(SharedText(raw).shares_with(text), raw.empty());
    EXPECT_EQ(SharedText(raw), text);
    text = SharedText("other");  // the copy keeps its own contents
    EXPECT_EQ(copy.view(), raw);
    EXPECT_EQ(copy.str(), raw);
  }
  EXPECT_FALSE(SharedText("abc").shares_with(SharedText(std::string_view("abc\0", 4))));
}

}  // namespace
}  // namespace vorl
