#include "discovery/topology_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vorl {
namespace {

using Edge = std::pair<std::string, std::string>;

// The same graph written in one of several ways: each edge is listed by one
// end or the other, the boards come in a rotated order and the connection
// lists are reversed, by the bits of `variant`.
std::vector<TopologyBoard> boards_of(const std::vector<Edge>& edges, unsigned variant) {
  std::map<std::string, TopologyBoard> by_sender;
  for (size_t i = 0; i < edges.size(); ++i) {
    const auto& [a, b] = edges[i];
    const bool from_a = ((i + variant) % 2) == 0;
    TopologyBoard& board = by_sender[from_a ? a : b];
    board.sender_id = from_a ? a : b;
    board.connections.push_back(from_a ? b : a);
  }
  std::vector<TopologyBoard> boards;
  for (auto& [sender, board] : by_sender) {
    if (variant & 4) std::reverse(board.connections.begin(), board.connections.end());
    boards.push_back(std::move(board));
  }
  if (!boards.empty())
    std::rotate(boards.begin(), boards.begin() + static_cast<long>(variant % boards.size()), boards.end());
  return boards;
}

TEST(TopologyWalk, SameCentreWhateverTheOrder) {
  struct Case {
    const char* what;
    std::vector<Edge> edges;
    std::string self;
    std::string centre;
  };
  const std::vector<Case> cases = {
      {"nothing known", {}, "alone", "alone"},
      {"line", {{"A", "B"}, {"B", "C"}}, "A", "B"},
      {"longer line", {{"n1", "n2"}, {"n2", "n3"}, {"n3", "n4"}, {"n4", "n5"}}, "n5", "n3"},
      {"star", {{"leaf1", "hub"}, {"leaf2", "hub"}, {"hub", "leaf3"}, {"leaf4", "hub"}}, "leaf2", "hub"},
      {"square ring: all tie, smallest name", {{"A", "B"}, {"B", "C"}, {"C", "D"}, {"D", "A"}}, "C", "A"},
      {"ring of five", {{"e", "d"}, {"d", "c"}, {"c", "b"}, {"b", "a"}, {"a", "e"}}, "e", "a"},
      {"prefix wins a tie", {{"ab", "a"}}, "ab", "a"},
      {"tie on eccentricity broken by sum", {{"a", "m"}, {"m", "z"}, {"z", "y1"}, {"z", "y2"}}, "a", "z"},
      {"larger group wins", {{"a", "b"}, {"b", "c"}, {"x", "y"}}, "y", "b"},
      {"self apart from everyone", {{"p", "q"}, {"q", "r"}}, "m", "q"},
  };
  for (const Case& c : cases) {
    for (unsigned variant = 0; variant < 8; ++variant) {
      EXPECT_EQ(topology_walk(boards_of(c.edges, variant), c.self), c.centre) << c.what << ", variant " << variant;
    }
  }
}

TEST(TopologyWalk, NodesNamedOnlyAsConnectionsCount) {
  // Only "hub" has a board; its leaves are nodes all the same.
  const std::vector<TopologyBoard> boards{{.sender_id = "hub", .connections = {"a", "b", "c"}}};
  EXPECT_EQ(topology_walk(boards, "c"), "hub");
  // Duplicated boards and self-connections change nothing.
  const std::vector<TopologyBoard> noisy{{.sender_id = "b", .connections = {"b", "a"}},
                                         {.sender_id = "b", .connections = {"c"}},
                                         {.sender_id = "a", .connections = {"a"}}};
  EXPECT_EQ(topology_walk(noisy, "a"), "b");
}

}  // namespace
}  // namespace vorl
