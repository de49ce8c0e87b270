#pragma once

#include <cstdint>
#include <map>
#include <tuple>
#include <utility>

#include "queue/node_item.h"

namespace vorl {

// How one source chooses among the sides its items may take.
enum class RouteSelectionMode : uint8_t { Fanout = 0, Weighted = 1, Failover = 2 };

// The host's constraints on where traffic goes, keyed by source (Local
// first, then sides by id). Modes, weights and priorities are read by route
// selection, overrides by `route_allowed`.
struct RouteTables {
  std::map<std::pair<ItemSource, uint64_t>, bool> overrides;
  std::map<std::tuple<ItemSource, uint32_t, uint64_t>, bool> typed_overrides;
  std::map<std::pair<ItemSource, uint64_t>, uint32_t> weights;
  std::map<std::pair<ItemSource, uint64_t>, uint32_t> priorities;
  std::map<ItemSource, RouteSelectionMode> modes;
  std::map<ItemSource, uint64_t> cursors;

  // Whether any typed override exists for the source and data type.
  bool has_typed_overrides(ItemSource source, uint32_t ty) const;
  // The decision of the overrides alone: nothing when they do not decide.
  // `arrival` tells whether the egress side is the side the item arrived on.
  bool overrides_allow(ItemSource source, uint32_t ty, uint64_t egress, bool arrival) const {
    // No override at all, the usual case: only the arrival side stays closed.
    // Inline: it is asked for every side of every send.
    if (overrides.empty() && typed_overrides.empty()) return !arrival;
    return overrides_decide(source, ty, egress, arrival);
  }
  // Whether the source has a plain override, or a typed one for `ty`.
  bool route_configured(ItemSource source, uint32_t ty) const;
  bool local_route_configured(uint32_t ty) const { return route_configured(ItemSource::local(), ty); }
  uint32_t weight(ItemSource source, uint64_t side) const;
  uint32_t priority(ItemSource source, uint64_t side) const;
  // Forgets every entry naming the side as source or destination.
  void remove_side(uint64_t side);

 private:
  // `overrides_allow` when some override exists.
  bool overrides_decide(ItemSource source, uint32_t ty, uint64_t egress, bool arrival) const;
};

}  // namespace vorl
