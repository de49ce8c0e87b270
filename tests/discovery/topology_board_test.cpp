/*
 * Tests the helpers that clean, merge and compare topology boards. Normalising sorts and
 * de-duplicates each board's lists and keeps one board per sender, with senders ordered by raw
 * bytes. Equality compares lists as stored, so it acts as set equality only after normalising. The
 * diff of a previous and a current list yields the changed boards and the ids of senders that are
 * gone.
 */
#include "discovery/topology_board.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorl {
namespace {

using Strings = std::vector<std::string>;
using Ids = std::vector<uint32_t>;

// Fields in initialiser order: sender, endpoint ids, timesync sources, connections.
TopologyBoard board(std::string sender, Ids endpoints = {}, Strings sources = {}, Strings connections = {}) {
  return {std::move(sender), std::move(endpoints), std::move(sources), std::move(connections)};
}

TEST(NormalizeBoards, CleansEachBoardAndKeepsOneBoardPerSender) {
  struct Case {
    const char* what;
    std::vector<TopologyBoard> in;
    std::vector<TopologyBoard> out;
  };
  // In the one-board case, endpoints 200, 201 and 202 are dropped and 3 and 5 are sorted and
  // de-duplicated. The empty source name is kept and sorts first, and the board's own sender is
  // removed from its connections. Senders compare as unsigned bytes: 'B' (0x42) comes before 'a'
  // (0x61), a prefix comes before its extensions, and 0xC3 comes after 'z'.
  const Case cases[] = {
      {"empty list", {}, {}},
      {"one board's lists",
       {board("self", {5, 201, 3, 5, 200, 202}, {"b", "a", "b", ""}, {"self", "z", "a", "z"})},
       {board("self", {3, 5}, {"", "a", "b"}, {"a", "z"})}},
      {"sorted by sender bytes, prefix first",
       {board("b"), board("ab"), board("a"), board("B")},
       {board("B"), board("a"), board("ab"), board("b")}},
      {"a repeated sender id survives once",
       {board("n", {3}), board("m"), board("n", {3})},
       {board("m"), board("n", {3})}},
      {"bytes above 0x7F sort after ASCII", {board("\xC3\xA9"), board("z")}, {board("z"), board("\xC3\xA9")}},
  };
  for (const Case& c : cases) {
    std::vector<TopologyBoard> boards = c.in;
    normalize_boards(boards);
    EXPECT_EQ(boards, c.out) << c.what;
  }
}

// Which of the two boards from one sender survives is not fixed, so either is accepted.
TEST(NormalizeBoards, RepeatedSenderKeepsOneOfItsBoards) {
  std::vector<TopologyBoard> boards = {board("n", {3}), board("n", {5})};
  normalize_boards(boards);
  ASSERT_EQ(boards.size(), 1u);
  EXPECT_TRUE(boards[0].endpoints == Ids{3} || boards[0].endpoints == Ids{5});
}

// a and b hold the same members in different orders. They are unequal as stored and equal once
// each is normalised.
TEST(TopologyBoardEq, ComparesStoredOrderSoOnlyNormalisedBoardsCompareAsSets) {
  TopologyBoard a = board("n", {3, 5}, {"s", "t"}, {"x", "y"});
  TopologyBoard b = board("n", {5, 3}, {"t", "s"}, {"y", "x"});
  EXPECT_FALSE(a.eq(b));
  std::vector<TopologyBoard> both = {a, b};
  normalize_boards(both);  // one survives; normalise the other alone
  std::vector<TopologyBoard> only_b = {b};
  normalize_boards(only_b);
  EXPECT_TRUE(both[0].eq(only_b[0]));
  EXPECT_TRUE(a.eq(a.clone()));
  EXPECT_FALSE(a.eq(board("m", {3, 5}, {"s", "t"}, {"x", "y"})));
  EXPECT_FALSE(a.eq(board("n", {3, 5}, {"s", "t"}, {"x"})));
}

TEST(UnionBoardSummary, JoinsEndpointsAndSourcesOfEveryBoard) {
  const auto none = union_board_summary({});
  EXPECT_TRUE(none.endpoints.empty());
  EXPECT_TRUE(none.timesync_sources.empty());

  // Ids 201 and 202 are left out here too. Endpoint 3 and source gps, present on both boards,
  // appear once.
  const auto summary =
      union_board_summary({board("a", {10, 3, 201}, {"gps", "ntp"}), board("b", {202, 5, 3}, {"atomic", "gps"})});
  EXPECT_EQ(summary.endpoints, (Ids{3, 5, 10}));
  EXPECT_EQ(summary.timesync_sources, (Strings{"atomic", "gps", "ntp"}));
}

// The empty string sorts first, then uppercase before lowercase, by byte value.
TEST(SortDedupStrings, SortsByBytesAndDropsRepeats) {
  Strings names = {"b", "", "a", "b", "A", ""};
  sort_dedup_strings(names);
  EXPECT_EQ(names, (Strings{"", "A", "a", "b"}));
}

TEST(DiffBoards, ReportsChangedBoardsInCurrentOrderAndRemovedIdsInPreviousOrder) {
  const TopologyBoard a = board("a", {3});
  const TopologyBoard b = board("b", {3});
  const TopologyBoard b_changed = board("b", {3, 5});
  const TopologyBoard c = board("c");
  const TopologyBoard d = board("d");
  struct Case {
    const char* what;
    std::vector<TopologyBoard> previous, current, changed;
    Strings removed;
  };
  // When a sender repeats in previous, only its first board is compared. b differs from b_changed,
  // so b_changed is reported even though an identical board also came before.
  const Case cases[] = {
      {"changed, new and gone", {a, b}, {b_changed, c}, {b_changed, c}, {"a"}},
      {"nothing sent before", {}, {c, a}, {c, a}, {}},
      {"nothing to send now", {d, a, b}, {}, {}, {"d", "a", "b"}},
      {"unchanged boards are left out", {a, b}, {a, b}, {}, {}},
      {"the first previous board of a sender is the one compared", {b, b_changed}, {b_changed}, {b_changed}, {}},
  };
  for (const Case& c_ : cases) {
    const BoardDiff diff = diff_boards(c_.previous, c_.current);
    EXPECT_EQ(diff.changed, c_.changed) << c_.what;
    EXPECT_EQ(diff.removed, c_.removed) << c_.what;
  }
}

}  // namespace
}  // namespace vorl
