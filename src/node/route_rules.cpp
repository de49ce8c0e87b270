// The rules every node uses to decide which sides an item may take and how
// many of them it takes.
#include "node/route_rules.h"

#include <algorithm>

#include "base/checked_math.h"

namespace vorl {
namespace {

// Walks the sides in order and picks the one whose weight band holds `t`.
uint64_t pick_weighted(const std::vector<uint64_t>& sides, const std::vector<uint64_t>& weights, uint64_t t) {
  for (size_t i = 0; i < sides.size(); ++i) {
    if (t < weights[i]) return sides[i];
    t -= weights[i];
  }
  return sides.back();  // unreachable while t < the sum of the weights
}

}  // namespace

std::vector<uint64_t> apply_route_mode(RouteTables& routes, const std::map<uint64_t, SideLinkEstimate>& link_estimates,
                                       ItemSource source, std::vector<uint64_t> candidates, bool balance, uint64_t now_ms,
                                       bool advance) {
  if (candidates.size() < 2) return candidates;
  const auto mode = routes.modes.find(source);
  if (mode == routes.modes.end() ? !balance : mode->second == RouteSelectionMode::Fanout) return candidates;
  std::ranges::sort(candidates);

  if (mode != routes.modes.end() && mode->second == RouteSelectionMode::Failover) {
    return {*std::ranges::min_element(candidates, {},
                                      [&](uint64_t id) { return std::pair(routes.priority(source, id), id); })};
  }

  // Weighted round robin: by the configured weights, or (automatic balancing)
  // by measured headroom once every side has been probed, else in plain turn.
  std::vector<uint64_t> rotation = candidates;
  std::vector<uint64_t> weights;
  if (mode != routes.modes.end()) {
    for (uint64_t id : rotation) weights.push_back(routes.weight(source, id));
  } else {
    std::vector<uint64_t> unprobed;
    for (uint64_t id : rotation) {
      if (!link_estimates.contains(id)) unprobed.push_back(id);
    }
    if (!unprobed.empty()) {
      rotation = std::move(unprobed);
      weights.assign(rotation.size(), 1);
    } else {
      for (uint64_t id : rotation) weights.push_back(link_estimates.at(id).effective_weight(now_ms));
    }
  }
  uint64_t total = 0;
  for (uint64_t w : weights) total = saturating_add(total, w);
  if (total == 0) return {};
  uint64_t& cursor = routes.cursors[source];
  const uint64_t c = cursor;
  if (advance) {
    ++cursor;
  } else if (c == 0) {
    routes.cursors.erase(source);  // a query leaves no trace
  }
  return {pick_weighted(rotation, weights, c % total)};
}

}  // namespace vorl
