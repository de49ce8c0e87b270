#include "router/side_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorl {
namespace {

std::vector<uint64_t> contents(const SideList& list) { return {list.begin(), list.end()}; }

// The list against a vector doing the same, on both sides of the inline
// capacity (4): filling, erasing, copying, growing again and clearing.
TEST(SideList, BehavesAsAVectorInlineAndOnTheHeap) {
  for (uint64_t count : {0u, 3u, 4u, 5u, 9u}) {
    SCOPED_TRACE(count);
    SideList list;
    std::vector<uint64_t> model;
    for (uint64_t i = 0; i < count; ++i) {
      list.push_back(i * 10);
      model.push_back(i * 10);
    }
    EXPECT_EQ(contents(list), model);
    EXPECT_EQ(list.to_vector(), model);
    const auto odd = [](uint64_t side) { return side % 20 != 0; };
    list.erase_if(odd);
    std::erase_if(model, odd);
    EXPECT_EQ(contents(list), model);
    EXPECT_EQ(list.size(), model.size());

    SideList copy = list;
    for (uint64_t i = 0; i < 6; ++i) {
      copy.push_back(100 + i);
      model.push_back(100 + i);
    }
    EXPECT_EQ(contents(copy), model);
    EXPECT_EQ(copy[model.size() - 1], model.back());
    EXPECT_EQ(list.size(), count == 0 ? 0u : (count + 1) / 2);  // the copy left its source alone

    copy.clear();
    EXPECT_TRUE(copy.empty());
    copy.push_back(7);
    EXPECT_EQ(contents(copy), std::vector<uint64_t>{7});
  }
}

TEST(SideList, ElementsCanBeChangedInPlace) {
  InlineList<uint8_t, 2> flags;
  for (int i = 0; i < 3; ++i) flags.push_back(0);  // the third moves them to the heap
  flags[0] = 1;
  flags[2] = 1;
  EXPECT_EQ(flags.to_vector(), (std::vector<uint8_t>{1, 0, 1}));
}

}  // namespace
}  // namespace vorl
