#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "discovery/topology_board.h"

namespace vorl {

// The most central node of the graph the boards describe (every board and
// every connection named is a node, connections go both ways, and `self` is
// a node too): the one that leaves the fewest nodes unreached, then has the
// smallest eccentricity, then the smallest sum of hop counts, then the
// smallest name in byte order. The order in which boards and connections are
// listed does not matter, so every router seeing the same topology picks the
// same node. One breadth-first search per node: quadratic in the nodes.
std::string topology_walk(const std::vector<TopologyBoard>& boards, std::string_view self);

}  // namespace vorl
