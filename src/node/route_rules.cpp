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

// The arrival side's part of the rule: the same for every way out.
bool source_open(const SideSlots& slots, ItemSource source) {
  if (!source.is_side()) return true;
  const Side* in = live_side(slots, source.side);
  return in != nullptr && in->ingress_enabled;
}

// The way out's part, for a side in use.
bool egress_open(const Side& out, const RouteTables& routes, ItemSource source, uint32_t ty, uint64_t egress,
                 ArrivalSideRule arrival) {
  if (!out.egress_enabled) return false;
  const bool arrival_side = source.is_side() && source.side == egress;
  if (arrival_side && arrival == ArrivalSideRule::Never) return false;
  return routes.overrides_allow(source, ty, egress, arrival_side);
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

bool route_allowed(const SideSlots& slots, const RouteTables& routes, ItemSource source, uint32_t ty, uint64_t egress,
                   ArrivalSideRule arrival) {
  const Side* out = live_side(slots, egress);
  return out != nullptr && source_open(slots, source) && egress_open(*out, routes, source, ty, egress, arrival);
}

void collect_allowed_sides(const SideSlots& slots, const RouteTables& routes, ItemSource source, uint32_t ty,
                           bool link_local_only, ArrivalSideRule arrival, FunctionRef<void(uint64_t)> add) {
  collect_allowed_sides(slots, routes, source, ty, [&] { return link_local_only; }, arrival, add);
}

void collect_allowed_sides(const SideSlots& slots, const RouteTables& routes, ItemSource source, uint32_t ty,
                           FunctionRef<bool()> link_local_only, ArrivalSideRule arrival,
                           FunctionRef<void(uint64_t)> add) {
  if (!source_open(slots, source)) return;
  for (uint64_t id = 0; id < slots.size(); ++id) {
    const Side* side = live_side(slots, id);
    if (side == nullptr || !egress_open(*side, routes, source, ty, id, arrival)) continue;
    if (!side->link_local_enabled && link_local_only()) continue;
    add(id);
  }
}

}  // namespace vorl
