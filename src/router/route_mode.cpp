// The rules every path uses to decide which sides an item may take and how
// many of them it takes.
#include <algorithm>

#include "base/checked_math.h"
#include "router/router_state.h"

namespace vorl {

// Both overloads return nullptr for an id that is not a live side; `check_ingress` relies on that.
const Side* RouterState::side(uint64_t id) const { return live_side(sides, id); }

Side* RouterState::side(uint64_t id) { return live_side(sides, id); }

std::vector<uint64_t> RouterState::sides_in_use() const { return live_side_ids(sides); }

// Fails with distinct errors for an unknown side and for a side whose ingress is switched off;
// succeeds only when both checks pass.
Result<void> RouterState::check_ingress(uint64_t id) const {
  const Side* found = side(id);
  if (found == nullptr) return TelemetryError::handler("router: invalid side id");
  if (!found->ingress_enabled) return TelemetryError::handler("router: ingress disabled for side id");
  return {};
}

// Always applies the OverrideMayEnable arrival rule, so route overrides can enable egress on the
// arrival side.
bool RouterState::route_allowed(ItemSource source, uint32_t ty, uint64_t egress) const {
  return vorl::route_allowed(sides, routes, source, ty, egress, ArrivalSideRule::OverrideMayEnable);
}

// Hands `advance` through unchanged, so callers choose whether the mode's state moves on this
// choice.
std::vector<uint64_t> RouterState::apply_route_mode(ItemSource source, std::vector<uint64_t> candidates, bool balance,
                                                    uint64_t now_ms, bool advance) {
  return vorl::apply_route_mode(routes, link_estimates, source, std::move(candidates), balance, now_ms, advance);
}

}  // namespace vorl
