#pragma once

#include <cstdint>
#include <optional>

#include "base/function_ref.h"
#include "config/result.h"
#include "node/route_tables.h"

namespace vorl {

// The host's route settings of a node, the same on a router and a relay.
// Each setter has the node check the sides it names (BadArg for a side not
// in use; a Side source too), change its route tables and restart its
// announce schedule, all under its state lock: `Node::change_routes`. A node
// that refuses route settings for unregistered data types says so in
// `Node::check_route_type`.
template <typename Node>
class RouteSettings {
 public:
  Result<void> set_route(ItemSource source, uint64_t destination, bool enabled) {
    return change(source, destination, [&](RouteTables& r) { r.overrides[{source, destination}] = enabled; });
  }
  Result<void> clear_route(ItemSource source, uint64_t destination) {
    return change(source, destination, [&](RouteTables& r) { r.overrides.erase({source, destination}); });
  }
  // Typed overrides of (source, type) form an allow list over the destinations.
  Result<void> set_typed_route(ItemSource source, uint32_t ty, uint64_t destination, bool enabled) {
    VORL_TRY(Node::check_route_type(ty));
    return change(source, destination,
                  [&](RouteTables& r) { r.typed_overrides[{source, ty, destination}] = enabled; });
  }
  Result<void> clear_typed_route(ItemSource source, uint32_t ty, uint64_t destination) {
    VORL_TRY(Node::check_route_type(ty));
    return change(source, destination, [&](RouteTables& r) { r.typed_overrides.erase({source, ty, destination}); });
  }
  Result<void> set_route_weight(ItemSource source, uint64_t destination, uint32_t weight) {
    return change(source, destination, [&](RouteTables& r) {
      r.weights[{source, destination}] = weight;
      r.cursors.erase(source);  // the rotation starts again
    });
  }
  Result<void> clear_route_weight(ItemSource source, uint64_t destination) {
    return change(source, destination, [&](RouteTables& r) {
      r.weights.erase({source, destination});
      r.cursors.erase(source);
    });
  }
  // The rotation keeps its place.
  Result<void> set_route_priority(ItemSource source, uint64_t destination, uint32_t priority) {
    return change(source, destination, [&](RouteTables& r) { r.priorities[{source, destination}] = priority; });
  }
  Result<void> clear_route_priority(ItemSource source, uint64_t destination) {
    return change(source, destination, [&](RouteTables& r) { r.priorities.erase({source, destination}); });
  }
  Result<void> set_source_route_mode(ItemSource source, RouteSelectionMode mode) {
    return change(source, std::nullopt, [&](RouteTables& r) {
      r.modes[source] = mode;
      r.cursors.erase(source);
    });
  }
  Result<void> clear_source_route_mode(ItemSource source) {
    return change(source, std::nullopt, [&](RouteTables& r) {
      r.modes.erase(source);
      r.cursors.erase(source);
    });
  }

 private:
  Result<void> change(ItemSource source, std::optional<uint64_t> destination, FunctionRef<void(RouteTables&)> work) {
    return static_cast<Node&>(*this).change_routes(source, destination, work);
  }
};

}  // namespace vorl
