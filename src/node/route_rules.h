#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "base/function_ref.h"
#include "node/route_tables.h"
#include "node/side_slots.h"
#include "stats/link_estimate.h"

// The rules every node uses to decide which sides an item may take and how
// many of them it takes; the node's state lock is held by the caller.

namespace vorl {

// Whether an item may leave on the side it arrived on: a router lets a plain
// override enable exactly that, a relay never does.
enum class ArrivalSideRule : uint8_t { OverrideMayEnable, Never };

// Whether an item of type `ty` from `source` may leave by `egress`: the
// egress side (and a side source) must be in use with its flag on; a false
// plain override wins over typed ones; typed overrides for a source and type
// form an allow list.
bool route_allowed(const SideSlots& slots, const RouteTables& routes, ItemSource source, uint32_t ty,
                   uint64_t egress, ArrivalSideRule arrival);

// Every live side (with `link_local_enabled` set, when `link_local_only`) that
// an item of type `ty` from `source` may leave by, in ascending id order.
void collect_allowed_sides(const SideSlots& slots, const RouteTables& routes, ItemSource source, uint32_t ty,
                           bool link_local_only, ArrivalSideRule arrival, FunctionRef<void(uint64_t)> add);
// The same, asking `link_local_only` only of a side that would be taken but
// does not carry link-local traffic: the answer may cost a registry lookup.
void collect_allowed_sides(const SideSlots& slots, const RouteTables& routes, ItemSource source, uint32_t ty,
                           FunctionRef<bool()> link_local_only, ArrivalSideRule arrival,
                           FunctionRef<void(uint64_t)> add);

// Reduces several allowed sides by the source's mode: all of them, one by
// weighted round robin, the first by priority, or (no mode, balance set) one
// weighted by measured link headroom, unmeasured sides first in plain turn.
// With `advance` clear the answer is the same but no cursor moves.
std::vector<uint64_t> apply_route_mode(RouteTables& routes, const std::map<uint64_t, SideLinkEstimate>& estimates,
                                       ItemSource source, std::vector<uint64_t> sides, bool balance, uint64_t now_ms,
                                       bool advance = true);

}  // namespace vorl
