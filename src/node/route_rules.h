#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "node/route_tables.h"
#include "node/side_slots.h"
#include "stats/link_estimate.h"

// The rules every node uses to decide which sides an item may take and how
// many of them it takes; the node's state lock is held by the caller.

namespace vorl {

// Whether an item may leave on the side it arrived on: a router lets a plain
// override enable exactly that, a relay never does.
enum class ArrivalSideRule : uint8_t { OverrideMayEnable, Never };

namespace route_rules_detail {
// The arrival side's part of the rule: the same for every way out.
inline bool source_open(const SideSlots& slots, ItemSource source) {
  if (!source.is_side()) return true;
  const Side* in = live_side(slots, source.side);
  return in != nullptr && in->ingress_enabled;
}
// The way out's part, for a side in use.
inline bool egress_open(const Side& out, const RouteTables& routes, ItemSource source, uint32_t ty, uint64_t egress,
                        ArrivalSideRule arrival) {
  if (!out.egress_enabled) return false;
  const bool arrival_side = source.is_side() && source.side == egress;
  if (arrival_side && arrival == ArrivalSideRule::Never) return false;
  return routes.overrides_allow(source, ty, egress, arrival_side);
}
}  // namespace route_rules_detail

// Whether an item of type `ty` from `source` may leave by `egress`: the
// egress side (and a side source) must be in use with its flag on; a false
// plain override wins over typed ones; typed overrides for a source and type
// form an allow list. Inline: every queued send asks it again.
inline bool route_allowed(const SideSlots& slots, const RouteTables& routes, ItemSource source, uint32_t ty,
                          uint64_t egress, ArrivalSideRule arrival) {
  const Side* out = live_side(slots, egress);
  return out != nullptr && route_rules_detail::source_open(slots, source) &&
         route_rules_detail::egress_open(*out, routes, source, ty, egress, arrival);
}

// Every live side that an item of type `ty` from `source` may leave by, in
// ascending id order, handed to `add`. `link_local_only()` is asked only of a
// side that would be taken but does not carry link-local traffic (the answer
// may cost a registry lookup): when true, that side is passed over. Inline,
// and a plain loop: it runs for every routed item.
template <typename LinkLocalOnly, typename Add>
void collect_allowed_sides(const SideSlots& slots, const RouteTables& routes, ItemSource source, uint32_t ty,
                           LinkLocalOnly&& link_local_only, ArrivalSideRule arrival, Add&& add) {
  if (!route_rules_detail::source_open(slots, source)) return;
  // The slots do not change in the walk, but `add` writes through a
  // reference, after which their bounds would be read again: they are read once.
  const std::optional<Side>* slot = slots.data();
  const uint64_t count = slots.size();
  for (uint64_t id = 0; id < count; ++id, ++slot) {
    if (!slot->has_value() || !route_rules_detail::egress_open(**slot, routes, source, ty, id, arrival)) continue;
    if (!(*slot)->link_local_enabled && link_local_only()) continue;
    add(id);
  }
}

// Reduces several allowed sides by the source's mode: all of them, one by
// weighted round robin, the first by priority, or (no mode, balance set) one
// weighted by measured link headroom, unmeasured sides first in plain turn.
// With `advance` clear the answer is the same but no cursor moves.
std::vector<uint64_t> apply_route_mode(RouteTables& routes, const std::map<uint64_t, SideLinkEstimate>& estimates,
                                       ItemSource source, std::vector<uint64_t> sides, bool balance, uint64_t now_ms,
                                       bool advance = true);

}  // namespace vorl
