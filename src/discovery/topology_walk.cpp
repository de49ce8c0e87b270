/*
 * Builds an undirected graph from the boards and picks its most central node by running one
 * breadth-first search from every node. Each board's sender and each connection it names become
 * keys, and every connection is added in both directions, so every neighbour is also a key.
 * `measure` scores a start node, and `topology_walk` keeps the lowest score, comparing names last.
 */
#include "discovery/topology_walk.h"

#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <tuple>

#include "base/sorted_unique.h"

namespace vorl {
namespace {

using Graph = std::map<std::string, std::vector<std::string>, std::less<>>;

// Lower is better in every field, compared in declaration order.
struct Centrality {
  uint64_t unreachable;
  uint64_t eccentricity;
  uint64_t distance_sum;
};

// Example on the path a-b-c: from a, b is at 1 and c at 2 (eccentricity 2, sum 3); from b, both
// are at 1 (eccentricity 1, sum 2), so b wins.
Centrality measure(const Graph& graph, const std::string& start) {
  std::map<std::string_view, uint64_t> distance{{start, 0}};
  std::deque<std::string_view> queue{start};
  uint64_t eccentricity = 0;
  uint64_t sum = 0;
  while (!queue.empty()) {
    const std::string_view node = queue.front();
    queue.pop_front();
    const uint64_t next = distance.at(node) + 1;
    // The lookup cannot miss, because each neighbour was inserted as a key too. The string_views
    // in `distance` and `queue` point into the graph, which is not changed while this runs.
    for (const std::string& neighbour : graph.find(node)->second) {
      // A node already given a distance was reached by a path no longer than this one, so it is
      // skipped.
      if (!distance.try_emplace(neighbour, next).second) continue;
      eccentricity = std::max(eccentricity, next);
      sum += next;
      queue.push_back(neighbour);
    }
  }
  const uint64_t unreachable = graph.size() > distance.size() ? graph.size() - distance.size() : 0;
  return {unreachable, eccentricity, sum};
}

}  // namespace

std::string topology_walk(const std::vector<TopologyBoard>& boards, std::string_view self) {
  Graph graph;
  for (const TopologyBoard& board : boards) {
    graph.try_emplace(board.sender_id);
    for (const std::string& connection : board.connections) {
      graph[board.sender_id].push_back(connection);
      graph[connection].push_back(board.sender_id);
    }
  }
  // `self` is always a node, so the graph is never empty and some node is always measured.
  graph.try_emplace(std::string(self));
  for (auto& [node, neighbours] : graph) sort_unique(neighbours);

  // All fields start at their maximum, so the first node measured always replaces this start
  // value.
  Centrality best{UINT64_MAX, UINT64_MAX, UINT64_MAX};
  std::string best_name(self);
  for (const auto& [node, neighbours] : graph) {
    const Centrality c = measure(graph, node);
    // Names come in ascending order, so on a full tie the best already held stays.
    if (std::tie(c.unreachable, c.eccentricity, c.distance_sum, node) <
        std::tie(best.unreachable, best.eccentricity, best.distance_sum, best_name)) {
      best = c;
      best_name = node;
    }
  }
  return best_name;
}

}  // namespace vorl
