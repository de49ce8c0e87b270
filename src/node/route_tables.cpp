/*
 * Answers route-override, weight and priority queries for one source from its ordered maps, and
 * drops every entry naming a side when that side goes away.
 */
#include "node/route_tables.h"

namespace vorl {
namespace {

template <typename Map, typename Pred>
void erase_where(Map& map, Pred&& pred) {
  std::erase_if(map, [&](const auto& entry) { return pred(entry.first); });
}

}  // namespace

bool RouteTables::has_typed_overrides(ItemSource source, uint32_t ty) const {
  // Destination 0 sorts first, so this lands on the lowest entry for the source and type, if any
  // exists.
  auto it = typed_overrides.lower_bound({source, ty, 0});
  return it != typed_overrides.end() && std::get<0>(it->first) == source && std::get<1>(it->first) == ty;
}

// A plain override set to false closes the way for every type. The arrival side needs a plain
// override set to true. After that, any typed override for the source and type turns the typed
// entries into an allow list.
bool RouteTables::overrides_decide(ItemSource source, uint32_t ty, uint64_t egress, bool arrival) const {
  if (auto plain = overrides.find({source, egress}); plain != overrides.end()) {
    if (!plain->second) return false;
  } else if (arrival) {
    return false;  // nothing returns on its arrival side without an explicit override
  }
  if (!has_typed_overrides(source, ty)) return true;
  auto typed = typed_overrides.find({source, ty, egress});
  // With typed entries for type 5 from Local naming only side 2 as true, egress 3 is refused and
  // egress 2 is let through.
  return typed != typed_overrides.end() && typed->second;
}

bool RouteTables::route_configured(ItemSource source, uint32_t ty) const {
  // Destination 0 sorts first, so any plain override for the source, whatever its destination, is
  // found here.
  auto plain = overrides.lower_bound({source, 0});
  if (plain != overrides.end() && plain->first.first == source) return true;
  return has_typed_overrides(source, ty);
}

uint32_t RouteTables::weight(ItemSource source, uint64_t side) const {
  auto it = weights.find({source, side});
  // A side with no configured weight takes one turn in the weighted rotation.
  return it == weights.end() ? 1 : it->second;
}

uint32_t RouteTables::priority(ItemSource source, uint64_t side) const {
  auto it = priorities.find({source, side});
  // Failover takes the lowest priority value, so unset sides sort with priority 0, ahead of any
  // side given a higher number.
  return it == priorities.end() ? 0 : it->second;
}

void RouteTables::remove_side(uint64_t side) {
  // The side as a source is keyed by its ItemSource form, and as a destination by its bare id.
  const ItemSource source = ItemSource::from_side(side);
  erase_where(overrides, [&](const auto& key) { return key.first == source || key.second == side; });
  erase_where(typed_overrides, [&](const auto& key) { return std::get<0>(key) == source || std::get<2>(key) == side; });
  erase_where(weights, [&](const auto& key) { return key.first == source || key.second == side; });
  erase_where(priorities, [&](const auto& key) { return key.first == source || key.second == side; });
  modes.erase(source);
  cursors.erase(source);
}

}  // namespace vorl
